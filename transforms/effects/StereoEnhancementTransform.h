// Stereo enhancer: each channel's 2 kHz band cross-faded with a 20 ms delayed copy,
// added on the first channel and subtracted on the others.
// Thread: Transform on the streaming thread; the depth (one float, read once per
// block) is set from the UI thread.
#pragma once

#include "BlockTransform.h"
#include "Delay.h"
#include "IIR2Filter.h"

struct StereoEnhancementBlock {
    float depth;
};
static_assert(sizeof(StereoEnhancementBlock) == 4);

class CStereoEnhancementTransform
    : public CBlockTransform<StereoEnhancementBlock>,
      public CComCoClass<CStereoEnhancementTransform, &CLSID_CStereoEnhancementTransform> {
public:
    static constexpr int kMaxChannels = 8;

    HRESULT FinalConstruct();

    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(242, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CStereoEnhancementPage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    STDMETHOD(UsePreset)(LONG index) override;

    std::int32_t GetDelayLength(int channel) const { return m_delays[channel].GetLength(); }

private:
    CIIR2Filter m_bands[kMaxChannels];
    CDelay m_delays[kMaxChannels];
    std::int64_t m_position = 0;
};
