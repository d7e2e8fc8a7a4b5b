// Chorus: two slowly wandering modulated delay voices per channel (centres 30 and
// 45 ms), added to the dry signal.
// Thread: Transform and SetParameters each hold the base's lock for their whole run,
// so a change from the UI thread applies from the next block. Initialize and Reset are
// not called while a block runs.
#pragma once

#include "BlockTransform.h"
#include "FreqMod.h"

#include <vector>

struct ChorusBlock {
    float dry;
    float level;
    float depthMs;
    float frequency;
    float feedback;
};
static_assert(sizeof(ChorusBlock) == 20);

class CChorusTransform : public CBlockTransform<ChorusBlock>,
                         public CComCoClass<CChorusTransform, &CLSID_CChorusTransform> {
public:
    HRESULT FinalConstruct();

    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(174, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CChorusPage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    STDMETHOD(UsePreset)(LONG index) override;

    std::size_t GetVoiceCount() const { return m_voices.size(); }
    const CFreqMod& GetVoice(std::size_t i) const { return m_voices[i]; }

protected:
    ChorusBlock Snapshot() override;

private:
    void ConfigureVoices();

    std::int64_t m_position = 0;
    std::vector<CFreqMod> m_voices;
};
