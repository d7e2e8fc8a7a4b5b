// Channel mixer: every output channel a weighted sum of the frame's input channels,
// from an 8 x 8 matrix (row = input, column = output).
// Thread: Transform on the streaming thread; the page copies the matrix in from the
// UI thread, so one block may mix old and new gains.
#pragma once

#include "BlockTransform.h"

struct ChannelMixerBlock {
    float gain[8][8]; // [input][output]
};
static_assert(sizeof(ChannelMixerBlock) == 256);

class CChannelMixerTransform : public CBlockTransform<ChannelMixerBlock>,
                               public CComCoClass<CChannelMixerTransform, &CLSID_CChannelMixerTransform> {
public:
    static constexpr int kMaxChannels = 8;

    HRESULT FinalConstruct();

    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override { return S_OK; }
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(187, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CChannelMixerPage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    STDMETHOD(UsePreset)(LONG index) override;
};
