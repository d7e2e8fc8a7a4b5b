// Volume fade: a gain from 0 to 1 (in) or 1 to 0 (out) across the announced section,
// in one of four shapes.
// Thread: Transform on the streaming thread; the block (two shorts, read for every
// frame) is set from the UI thread.
#pragma once

#include "BlockTransform.h"

struct VolumeFadeBlock {
    std::int16_t function; // 0 linear, 1 logarithmic, 2 exponential, 3 sinusoidal
    std::int16_t direction; // 0 in, anything else out
};
static_assert(sizeof(VolumeFadeBlock) == 4);

namespace fade {
// The gain of a position fraction h for a fade function; the page draws with it too.
// Functions outside 0-3 fade linearly.
float Gain(int function, float h);
} // namespace fade

class CVolumeFadeTransform : public CBlockTransform<VolumeFadeBlock>,
                             public CComCoClass<CVolumeFadeTransform, &CLSID_CVolumeFadeTransform> {
public:
    HRESULT FinalConstruct();

    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(205, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CVolumeFadePage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    STDMETHOD(UsePreset)(LONG index) override;

private:
    std::int64_t m_position = 0;
};
