// Modulator: a chorus of three modulated delay voices per channel, a flanger of one
// voice with feedback, or a phaser of five swept notches per channel whose sweep runs
// the other way on every other channel. One low-frequency oscillator shape drives the
// modulation; dry and effect signal are mixed with their own levels.
// A tiny offset on about half the samples keeps the recursive parts out of denormals;
// it and the wandering oscillator draw from the instance's own generator, restarted
// by Initialize and Reset, so every pass over the same audio gives the same output.
// Thread: Transform on the streaming thread; settings, presets and named parameters
// from any thread, all under the transform's lock.
#pragma once

#include "DescribedTransform.h"
#include "FreqMod.h"
#include "IIR2Filter.h"

#include "com/atl/dispatch.h"
#include "win/random.h"

#include <vector>

struct SModulatorSettings {
    float dryLevel;
    float effectLevel;
    float depth; // ms of delay swing, or octaves of sweep in phaser mode
    float frequency; // Hz
    float delay; // ms
    float feedback;
    std::int32_t mode; // 0 chorus, 1 flanger, 2 phaser
    std::int32_t source; // 0 sine, 1 random, 2 triangle, 3 rectangle
};
static_assert(sizeof(SModulatorSettings) == 32);

class CSModulatorTransform : public CDescribedTransform<CSModulatorTransform, SModulatorSettings>,
                             public CComCoClass<CSModulatorTransform, &CLSID_CSModulatorTransform>,
                             public IProvideClassInfoImpl<&CLSID_CSModulatorTransform> {
public:
    enum Mode { Chorus = 0, Flanger = 1, Phaser = 2 };
    enum Source { Sine = 0, Random = 1, Triangle = 2, Rectangle = 3 };
    static constexpr int kVoices = 3;
    static constexpr int kStages = 5;
    static constexpr int kMaxChannels = 8;
    static constexpr int kPresetCount = 7;
    static const SModulatorSettings kPresets[kPresetCount];

    BEGIN_COM_MAP(CSModulatorTransform)
    COM_INTERFACE_ENTRY(IPlugInParams)
    COM_INTERFACE_ENTRY_CHAIN(CBaseTransform)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    HRESULT FinalConstruct();

    // IAudioTransform
    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(283, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CSModulatorPage, pPages); }

    static std::span<const params::Param<SModulatorSettings>> Params();
    // An index outside the list keeps the block, and still configures and refreshes.
    static std::optional<SModulatorSettings> PresetFor(LONG index);
    static constexpr params::UnknownPreset kUnknownPreset = params::UnknownPreset::Reapply;
    // Configures the voices from the block (under the lock).
    void Apply() { Configure(); }
    // For the tests: the running voices and notch stages.
    const CFreqMod* GetVoice(int channel, int v) const
    {
        return m_voices.empty() ? nullptr : &m_voices[channel * kVoices + v];
    }
    const CIIR2Filter* GetStage(int channel, int s) const
    {
        return m_stages.empty() ? nullptr : &m_stages[channel * kStages + s];
    }
    std::int64_t GetFrameCounter() const { return m_frame; }

private:
    // The configuration rule over m_block; the caller holds the lock.
    void Configure();
    void ProcessPhaser(float* frame, int channels);
    void ProcessDelays(float* frame, int channels, int voices, float scale);

    bool m_ready = false; // a valid Initialize has built the voices
    std::int64_t m_frame = 0;
    win::MsvcRandom m_random;
    std::vector<CFreqMod> m_voices; // channel-major, kVoices each
    std::vector<CIIR2Filter> m_stages; // channel-major, kStages each
};
