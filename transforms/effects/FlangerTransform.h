// Flanger: one sine-swept short delay voice per channel mixed with the dry signal;
// with the stereo flag each further channel sweeps at 0.9 times the previous rate.
// Thread: Transform and SetParameters each hold the base's lock for their whole run.
// Initialize and Reset are not called while a block runs.
#pragma once

#include "BlockTransform.h"
#include "FreqMod.h"

#include <vector>

struct FlangerBlock {
    float dry;
    float level;
    float depthMs;
    float frequency;
    float feedback;
    std::uint8_t stereo;
    std::uint8_t padding[3];
};
static_assert(sizeof(FlangerBlock) == 24);

class CFlangerTransform : public CBlockTransform<FlangerBlock>,
                          public CComCoClass<CFlangerTransform, &CLSID_CFlangerTransform> {
public:
    HRESULT FinalConstruct();

    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(178, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CFlangerPage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    STDMETHOD(UsePreset)(LONG index) override;

    std::size_t GetVoiceCount() const { return m_voices.size(); }
    const CFreqMod& GetVoice(std::size_t i) const { return m_voices[i]; }

protected:
    FlangerBlock Snapshot() override;

private:
    void ConfigureVoices();

    std::int64_t m_position = 0;
    std::vector<CFreqMod> m_voices;
};
