// The noise-reduction engine: spectral gating against a noise profile that is adaptive
// (estimated from the signal), frozen, or learned from noise alone, shaped by an optional
// four-band emphasis curve, with attack and release smoothing of the gains.
//
// Threads: the framework's process (audio thread) runs processSpectrum. Parameters are
// atomics. The profile, threshold and magnitude blocks are replaced whole, never changed in
// place, and their handles are exchanged under a short lock so the editor's copy is atomic.
// setNoiseProfile is called under the processor's callback lock.
#ifndef HARMOLITH_PLUGINS_DENOISER_H
#define HARMOLITH_PLUGINS_DENOISER_H

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "BaseAudioProcessor.h"
#include "NoiseEstimator.h"

namespace vorn::audio {

class Denoiser : public BaseSpectralProcessor {
public:
    static constexpr int numParameters = 20;
    enum Parameter {
        Reduction,
        MaximumAttenuation,
        AttackTime,
        ReleaseTime,
        NoiseProfileMode,
        AdaptationTime,
        EnableEmphasisFilter,
        LowShelfFrequency,
        LowShelfGain,
        LowShelfSlope,
        LowMidFrequency,
        LowMidGain,
        LowMidBandWidth,
        HighMidFrequency,
        HighMidGain,
        HighMidBandWidth,
        HighShelfFrequency,
        HighShelfGain,
        HighShelfSlope,
        ResidualMode
    };

    Denoiser();
    bool prepare(int numChannels, double sampleRate) override;
    void getParameterRange(int index, float& minimum, float& maximum) override;
    float getParameter(int index) override;
    void setParameter(int index, float value) override;
    void reset() override;

    SignalDataPtr getNoiseProfile(bool thresholdCurve);
    SignalDataPtr getMagnitude();
    bool setNoiseProfile(const SignalDataPtr& profile);
    int getFftSize() const { return fftSize; }
    const std::vector<float>& getBinFrequencies() const { return binFrequencies; }

protected:
    void processSpectrum(const SpectrumDataPtr& spectrum, const SignalDataPtr& frame) override;

private:
    float levelRatio(const SignalDataPtr& frame);
    void updateAdaptiveProfile(const SpectrumDataPtr& spectrum, const SignalDataPtr& magnitude);
    void learnProfile(const SignalDataPtr& magnitude);
    void updateThreshold();
    const SignalDataPtr& emphasisCurve();
    SpectrumDataPtr applyGains(float ratio, const SpectrumDataPtr& spectrum, const SignalDataPtr& magnitude);
    SignalDataPtr resampleProfile(const SignalDataPtr& profile, int bins);
    // The noise profile in the engine's shape (audio thread, or under the callback lock).
    SignalDataPtr shapedProfile();
    SignalDataPtr load(const SignalDataPtr& handle);
    void store(SignalDataPtr& handle, SignalDataPtr value);
    float value(Parameter p) const { return values[p].load(); }

    std::array<std::atomic<float>, numParameters> values;
    const float transientLow = 1.15f;
    const float transientHigh = 1.4f;
    SignalDataPtr smoothedGains;
    SignalDataPtr noiseProfile;
    // The installed profile of another shape that resampledProfile was made from.
    SignalDataPtr resampledFrom;
    SignalDataPtr resampledProfile;
    SignalDataPtr profileMean;
    SignalDataPtr profileVariance;
    SignalDataPtr threshold;
    SignalDataPtr magnitude;
    // The emphasis curve per channel and the band values it was made for.
    SignalDataPtr emphasis;
    std::array<float, 12> emphasisKey{};
    // Blocks kept from one frame to the next, so a frame allocates only what it publishes.
    std::array<SignalDataPtr, 14> scratch;
    std::array<SpectrumDataPtr, 2> spectrumScratch;
    float previousLevel = 0.0f;
    // Setting the mode to learn asks the audio thread to restart the average at its next frame.
    std::atomic<bool> learnRestart{false};
    int learnCount = 0;
    std::vector<float> binFrequencies;
    float elapsedTime = 0.0f;
    NoiseEstimator estimator;
    std::mutex handleLock;
};

} // namespace vorn::audio

#endif
