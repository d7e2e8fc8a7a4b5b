#include "Denoiser.h"

#include <algorithm>
#include <cmath>

#include "BandResponses.h"
#include "SignalOps.h"

namespace vorn::audio {

namespace {
const float ranges[Denoiser::numParameters][3] = {
    {-24, 12, 0},     {-48, 0, -48}, {0, 500, 200},     {0, 500, 200},    {0, 2, 0},    {0.1f, 5, 1}, {0, 1, 0},
    {20, 20000, 100}, {-10, 10, 0},  {3, 96, 12},       {20, 20000, 500}, {-10, 10, 0}, {0.1f, 3, 1}, {20, 20000, 2000},
    {-10, 10, 0},     {0.1f, 3, 1},  {20, 20000, 8000}, {-10, 10, 0},     {3, 96, 12},  {0, 1, 0}};
}

Denoiser::Denoiser()
{
    for (int i = 0; i < numParameters; ++i)
        values[i] = ranges[i][2];
}

bool Denoiser::prepare(int channels, double rate)
{
    numChannels = channels;
    sampleRate = rate;
    fftSize = nearestPowerOfTwo(static_cast<int>(rate / 25));
    overlap = fftSize / (fftSize / 4);
    prepareWindows();
    binFrequencies.resize(static_cast<size_t>(fftSize / 2 + 1));
    for (int k = 0; k <= fftSize / 2; ++k)
        binFrequencies[static_cast<size_t>(k)] =
            static_cast<float>(rate) * static_cast<float>(k) / static_cast<float>(fftSize);
    return true;
}

void Denoiser::getParameterRange(int index, float& minimum, float& maximum)
{
    if (index < 0 || index >= numParameters)
        badIndex();
    minimum = ranges[index][0];
    maximum = ranges[index][1];
}

float Denoiser::getParameter(int index)
{
    if (index < 0 || index >= numParameters)
        badIndex();
    return values[index];
}

void Denoiser::setParameter(int index, float v)
{
    if (index < 0 || index >= numParameters)
        badIndex();
    if (index == NoiseProfileMode) {
        // A mode outside 0..2 would synthesise no frame at all.
        const int mode = std::clamp(roundToInt(v), 0, 2);
        values[index] = static_cast<float>(mode);
        if (mode == 2)
            learnRestart = true;
    } else if (index == EnableEmphasisFilter || index == ResidualMode) {
        values[index] = v > 0.5f ? 1.0f : 0.0f;
    } else {
        values[index] = v;
    }
}

void Denoiser::reset()
{
    BaseSpectralProcessor::reset();
    smoothedGains = nullptr;
    profileMean = nullptr;
    profileVariance = nullptr;
    estimator.reset();
    previousLevel = 0.0f;
    elapsedTime = 0.0f;
}

SignalDataPtr Denoiser::load(const SignalDataPtr& handle)
{
    std::lock_guard<std::mutex> lock(handleLock);
    return handle;
}

void Denoiser::store(SignalDataPtr& handle, SignalDataPtr v)
{
    std::lock_guard<std::mutex> lock(handleLock);
    handle = std::move(v);
}

SignalDataPtr Denoiser::getNoiseProfile(bool thresholdCurve)
{
    return cloneSignal(load(thresholdCurve ? threshold : noiseProfile));
}

SignalDataPtr Denoiser::getMagnitude() { return cloneSignal(load(magnitude)); }

bool Denoiser::setNoiseProfile(const SignalDataPtr& profile)
{
    store(noiseProfile, cloneSignal(profile));
    updateThreshold();
    return true;
}

float Denoiser::levelRatio(const SignalDataPtr& frame)
{
    float level = 0.0f;
    for (float r : channelRms(frame))
        level += r;
    const float ratio = previousLevel > 0 ? level / previousLevel : (level > 0 ? 10.0f : 1.0f);
    previousLevel = level;
    return ratio;
}

SignalDataPtr Denoiser::resampleProfile(const SignalDataPtr& old, int bins)
{
    auto out = createSignalBlock(numChannels, bins);
    const int oldChannels = vorn::audio::numChannels(old), oldBins = numSamples(old);
    if (oldChannels == 0 || oldBins == 0) {
        clearSignal(out);
        return out;
    }
    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < bins; ++j)
            channel(out, c)[j] = channel(old, c % oldChannels)[static_cast<int64_t>(j) * oldBins / bins];
    return out;
}

SignalDataPtr Denoiser::shapedProfile()
{
    auto profile = load(noiseProfile);
    const int bins = static_cast<int>(binFrequencies.size());
    if (vorn::audio::numChannels(profile) == numChannels && numSamples(profile) == bins)
        return profile;
    // Blocks of other shapes are never combined. An installed profile keeps its own shape, as
    // the host's project or the profile file holds it (so saving it again gives the same
    // bytes, and a change of rate never resamples a resampled copy); the engine works on a
    // copy in its own shape, made once per installed block.
    if (resampledFrom != profile || vorn::audio::numChannels(resampledProfile) != numChannels ||
        numSamples(resampledProfile) != bins) {
        resampledProfile = resampleProfile(profile, bins);
        resampledFrom = profile;
    }
    return resampledProfile;
}

void Denoiser::updateThreshold()
{
    const int bins = static_cast<int>(binFrequencies.size());
    if (bins == 0 || numChannels == 0)
        return;
    auto profile = shapedProfile();
    const float reductionGain = std::pow(10.0f, value(Reduction) / 20.0f);
    SignalDataPtr t;
    if (value(EnableEmphasisFilter) > 0.5f) {
        auto curve =
            lowShelfResponse(binFrequencies, value(LowShelfGain), value(LowShelfFrequency), value(LowShelfSlope) / 6);
        multiplySignalsInPlace(curve, peakFilterResponse(binFrequencies, value(LowMidGain), value(LowMidFrequency),
                                                         value(LowMidBandWidth), 2));
        multiplySignalsInPlace(curve, peakFilterResponse(binFrequencies, value(HighMidGain), value(HighMidFrequency),
                                                         value(HighMidBandWidth), 2));
        multiplySignalsInPlace(curve, highShelfResponse(binFrequencies, value(HighShelfGain), value(HighShelfFrequency),
                                                        value(HighShelfSlope) / 6));
        t = scaledSignal(multiplySignals(replicateFirstChannel(numChannels, curve), profile), reductionGain);
    } else {
        t = scaledSignal(profile, reductionGain);
    }
    store(threshold, t);
}

void Denoiser::processSpectrum(const SpectrumDataPtr& spectrum, const SignalDataPtr& frame)
{
    const float ratio = levelRatio(frame);
    const int bins = numSamples(spectrum);
    auto profile = load(noiseProfile);
    if (vorn::audio::numChannels(profile) == 0 || numSamples(profile) == 0) {
        // No profile yet (or an empty one installed): zeros of the engine's shape.
        store(noiseProfile, resampleProfile(profile, bins));
        updateThreshold();
    }
    const int mode = static_cast<int>(value(NoiseProfileMode));
    if (mode == 0)
        updateAdaptiveProfile(spectrum);
    else if (mode == 2)
        learnProfile(spectrum);
    if (mode == 2)
        synthesizeFrame(spectrum);
    else
        synthesizeFrame(applyGains(ratio, spectrum));
    elapsedTime += static_cast<float>(fftSize / overlap) / static_cast<float>(sampleRate);
}

void Denoiser::updateAdaptiveProfile(const SpectrumDataPtr& spectrum)
{
    auto e = estimator.estimate(spectrum);
    const float t = std::min(value(AdaptationTime), elapsedTime);
    const float c =
        static_cast<float>(1.0 - std::pow(10.0, -0.3 * fftSize / (overlap * static_cast<double>(t) * sampleRate)));
    auto eDb = gainToDecibels(limitSignalBelow(e, 1e-5f));
    if (!profileMean) {
        profileMean = eDb;
        profileVariance = createSignalBlock(numChannels, numSamples(spectrum));
        fillSignal(profileVariance, -1, 0, -1, 22.09f);
    } else {
        profileMean = addSignals(scaledSignal(eDb, c), scaledSignal(profileMean, 1.0f - c));
        auto d = subtractSignals(eDb, profileMean);
        profileVariance = addSignals(scaledSignal(limitSignalAbove(squareSignal(d), 56.0f), c),
                                     scaledSignal(profileVariance, 1.0f - c));
    }
    auto sigma = limitSignalBelow(sqrtSignal(profileVariance), 4.7f);
    store(noiseProfile, scaledSignal(decibelsToGain(subtractSignals(profileMean, scaledSignal(sigma, 4.0f))),
                                     std::pow(10.0f, 1.09f)));
}

void Denoiser::learnProfile(const SpectrumDataPtr& spectrum)
{
    if (learnRestart.exchange(false))
        learnCount = 0;
    auto m = spectrumMagnitude(spectrum);
    if (learnCount == 0) {
        store(noiseProfile, m);
    } else {
        const float n = static_cast<float>(learnCount);
        store(noiseProfile,
              addSignals(scaledSignal(m, 1.0f / (n + 1.0f)), scaledSignal(shapedProfile(), n / (n + 1.0f))));
    }
    ++learnCount;
    updateThreshold();
}

SpectrumDataPtr Denoiser::applyGains(float ratio, const SpectrumDataPtr& spectrum)
{
    const double hopSeconds = overlap * sampleRate;
    const double attack = value(AttackTime) / 1000.0, release = value(ReleaseTime) / 1000.0;
    float cA = static_cast<float>(1.0 - std::pow(10.0, -0.3 * fftSize / (attack * hopSeconds)));
    const float cR = static_cast<float>(1.0 - std::pow(10.0, -0.3 * fftSize / (release * hopSeconds)));
    if (ratio > cA + transientLow)
        cA = std::min((ratio - transientLow) / (transientHigh - transientLow), 1.0f);
    auto m = spectrumMagnitude(spectrum);
    store(magnitude, m);
    updateThreshold();
    const float floor = std::pow(10.0f, value(MaximumAttenuation) / 20.0f);
    auto g = clampSignal(combineSignals(subtractSignals(m, load(threshold)), m), floor, 1.0f);
    if (!smoothedGains) {
        smoothedGains = g;
    } else {
        auto delta = subtractSignals(g, smoothedGains);
        auto rise = scaledSignal(limitSignalBelow(delta, 0.0f), cA);
        auto fall = scaledSignal(limitSignalAbove(delta, 0.0f), cR);
        smoothedGains = addSignalsInPlace(addSignals(smoothedGains, rise), fall);
    }
    auto gains = toSpectrumBlock(smoothedGains);
    if (value(ResidualMode) > 0.5f)
        return subtractSpectra(spectrum, multiplySpectra(spectrum, gains));
    return multiplySpectra(spectrum, gains);
}

} // namespace vorn::audio
