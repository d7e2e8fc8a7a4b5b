// Volume: every sample times one constant gain.
// Thread: Transform on the streaming thread; the page sets the gain from the UI thread
// (a whole float, read for every sample, so a change applies from the next sample).
#pragma once

#include "BlockTransform.h"

struct VolumeBlock {
    float gain;
};
static_assert(sizeof(VolumeBlock) == 4);

class CVolumeTransform : public CBlockTransform<VolumeBlock>,
                         public CComCoClass<CVolumeTransform, &CLSID_CVolumeTransform> {
public:
    HRESULT FinalConstruct();

    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override { return S_OK; }
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(197, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CVolumePage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    STDMETHOD(UsePreset)(LONG index) override;
};
