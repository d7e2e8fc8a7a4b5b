// Signal generator: overwrites every whole frame with a sine (constant, linear or
// exponential sweep across the section) or with white, pink or brown noise from one
// generator per channel.
// Thread: Transform on the streaming thread; the block is set from the UI thread.
#pragma once

#include "BlockTransform.h"
#include "NoiseGenerator.h"

#include <vector>

struct SignalGeneratorBlock {
    std::int32_t type; // 0 sine, 1 white, 2 pink, 3 brown noise
    float amplitude;
    std::int32_t sweep; // 0 constant, 1 linear, 2 exponential
    float start;
    float end;
};
static_assert(sizeof(SignalGeneratorBlock) == 20);

namespace generator {
// The sine's phase in cycles at frame p (rate, section length L in frames).
double Phase(const SignalGeneratorBlock& b, double p, double rate, double L);
} // namespace generator

class CSignalGeneratorTransform : public CBlockTransform<SignalGeneratorBlock>,
                                  public CComCoClass<CSignalGeneratorTransform, &CLSID_CSignalGeneratorTransform> {
public:
    static constexpr int kMaxChannels = 8;

    HRESULT FinalConstruct();

    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(199, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CSignalGeneratorPage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    STDMETHOD(UsePreset)(LONG index) override;

private:
    // False when a generator's state cannot be made (it then gives silence).
    [[nodiscard]] bool SeedNoise();
    // The noise types' block (silence for an unknown type) into `data`, `n` channels.
    HRESULT GenerateNoise(const SignalGeneratorBlock& b, float* data, LONG frames, int n);

    std::int64_t m_frame = 0;
    CNoiseGenerator m_noise[kMaxChannels];
    std::vector<float> m_buffer;
};
