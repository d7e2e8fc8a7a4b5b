// The four-band compressor: every channel is split at three crossovers by linear-phase
// FIR filters of 4096 taps whose brick-wall responses sum to a delay of 2048 frames;
// each band follows its peak over the channels with its own attack and release,
// passes a hard-knee downward curve and a make-up gain, and the bands are summed
// again. The filters' delay is withheld from the first blocks and the held frames
// leave through GetEndOfStream, so the output lines up with the input. After every
// block the bands' gains go to the page's meters.
// Thread: Transform and GetEndOfStream on the streaming thread; settings, presets and
// the stream load from any thread, all under the transform's lock; meters are sent
// after the lock is released.
#pragma once

#include "DescribedTransform.h"
#include "FIRFilter.h"

#include "com/atl/dispatch.h"
#include "win/random.h"

#include <array>
#include <deque>
#include <memory>
#include <vector>

struct SCompressorSettings {
    float threshold[4]; // dBFS
    float gain[4]; // make-up, linear
    float slope[4]; // 1 / ratio; 0 is an infinite ratio
    float attack[4]; // seconds
    float release[4]; // seconds
    float crossover[3]; // Hz
};
static_assert(sizeof(SCompressorSettings) == 92);

class CSCompressorTransform : public CDescribedTransform<CSCompressorTransform, SCompressorSettings>,
                              public CComCoClass<CSCompressorTransform, &CLSID_CSCompressorTransform>,
                              public IProvideClassInfoImpl<&CLSID_CSCompressorTransform> {
public:
    static constexpr int kBands = 4;
    static constexpr int kMaxChannels = 8;
    static constexpr int kTaps = 4096;
    static constexpr int kLatency = kTaps / 2;
    static constexpr int kBins = kTaps / 2 + 1;
    static constexpr int kPresetCount = 4;

    BEGIN_COM_MAP(CSCompressorTransform)
    COM_INTERFACE_ENTRY_CHAIN(CBaseTransform)
    COM_INTERFACE_ENTRY(IPlugInParams)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    HRESULT FinalConstruct();

    static SCompressorSettings Preset(int index);
    static std::span<const params::Param<SCompressorSettings>> Params();
    // Every index gives a block: one outside the list gives "Reset".
    static std::optional<SCompressorSettings> PresetFor(LONG index) { return Preset(static_cast<int>(index)); }
    // Redesigns the bands' filters from the block (under the lock).
    void Apply();
    // The bins [lower, upper) of 0..2048 each band passes at a rate: every bin in
    // exactly one band, whatever the crossovers' order.
    static std::array<std::pair<int, int>, kBands> BandBins(const SCompressorSettings& b, LONG rate);
    // The taps the band's filters run (for the tests' judges).
    std::vector<float> BandTaps(int band);

    // IAudioTransform
    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(GetEndOfStream)(SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(319, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CSCompressorPage, pPages); }

private:
    // New filters (silent delay lines) for the format, designed from the block.
    [[nodiscard]] bool BuildFilters();
    // False when a filter's FFT cannot be set up, which only its first design does.
    [[nodiscard]] bool DesignFilters();
    // frames of input through the bands into m_mix (channels x frames).
    void ProcessFrames(const float* input, LONG frames);
    // The mix from the first frame not withheld: the frames it leaves.
    [[nodiscard]] LONG Deliver(LONG frames);
    void SendMeters();

    bool m_ready = false; // a valid Initialize has set the format
    std::vector<std::unique_ptr<CFIRFilter>> m_filters; // band b, channel c at c + channels x b
    float m_envelope[kBands] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::uint64_t m_inFrames = 0, m_outFrames = 0;
    LONG m_withheld = kLatency; // start-up frames still to drop
    win::MsvcRandom m_random;
    std::vector<float> m_scratch, m_mix;
    std::vector<std::vector<float>> m_bandSignal;
    // Damaged input samples (frame x channels + channel, counted from Reset) whose
    // output, kLatency frames later in the mix, still has to be silenced.
    std::deque<std::uint64_t> m_damaged;
    std::uint64_t m_filtered = 0; // frames through the bands since Reset
    std::vector<std::array<float, kBands>> m_meters; // reports collected under the lock
};
