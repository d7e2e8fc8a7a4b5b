/*
 * Turns each spectral frame into a noise-reduced one by scaling every bin with a gain between a
 * floor and 1. processSpectrum drives a frame: it brings the noise profile up to date for the
 * current mode, multiplies profile, emphasis curve and reduction into a threshold, and derives
 * from magnitude and threshold the gains that applyGains smooths over time. The profile, threshold
 * and magnitude handles are shared with the editor, so they go through load and store, and a
 * published block is not written again. prepare must run before frames arrive, because the bin
 * count and channel count shape every block.
 */
#include "Denoiser.h"

#include <kernels/kernels.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BandResponses.h"
#include "SignalOps.h"

namespace vorn::audio {

namespace {
// One row per parameter in the order of the Parameter enum, holding minimum, maximum and default.
// The index is the only link between the two lists, so a parameter inserted in one has to be
// inserted at the same place in the other.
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
    // A frame spans about 1/25 s. At 44100 Hz, 44100 / 25 = 1764 becomes 2048, the hop is a
    // quarter of that (512 samples), and overlap comes out as 4.
    fftSize = nearestPowerOfTwo(static_cast<int>(rate / 25));
    overlap = fftSize / (fftSize / 4);
    prepareWindows();
    emphasis = nullptr;
    // A real signal's spectrum has fftSize / 2 + 1 bins, from 0 Hz up to and including half the
    // rate: 1025 bins about 21.5 Hz apart for 2048 points at 44100 Hz. The size of this vector
    // also serves as the engine's bin count in shapedProfile and updateThreshold.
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
        // Each write of mode 2 asks for a restart, even when the mode is already 2. Code that
        // merely refreshes a control must therefore not write the mode back, or the average
        // learned so far is dropped.
        if (mode == 2)
            learnRestart = true;
    } else if (index == EnableEmphasisFilter || index == ResidualMode) {
        values[index] = v > 0.5f ? 1.0f : 0.0f;
    } else {
        values[index] = v;
    }
}

// Forgets the history of the signal but keeps the parameters, the noise profile and the threshold.
// Null smoothedGains and profileMean make the next frame seed them directly instead of blending
// with old audio, and a zero elapsedTime lets the adaptive profile settle quickly again.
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

// The returned handle is copied before the lock is released, so a store on another thread cannot
// come in the middle of the copy. The lock covers the handle only; the block behind it needs none
// because it is not modified once published.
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

// Only the handle is fetched under the lock. The longer copy of the samples runs after load has
// released it, so the audio thread is not held up for that time.
SignalDataPtr Denoiser::getNoiseProfile(bool thresholdCurve)
{
    return cloneSignal(load(thresholdCurve ? threshold : noiseProfile));
}

SignalDataPtr Denoiser::getMagnitude() { return cloneSignal(load(magnitude)); }

// Installs a private copy, so later changes to the caller's block cannot reach the engine, and
// remakes the threshold at once rather than at the next frame. In adaptive mode the next frame
// replaces the installed profile with its own estimate.
bool Denoiser::setNoiseProfile(const SignalDataPtr& profile)
{
    store(noiseProfile, cloneSignal(profile));
    updateThreshold();
    return true;
}

// Compares the summed channel RMS with that of the previous frame: 0.1 followed by 0.13 gives 1.3.
// Sound after silence gives 10, which applyGains treats as a full transient, and silence after
// silence gives 1. It has to run exactly once per frame because it also stores the level for the
// next comparison.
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
    // The qualified name is needed because the member numChannels hides the free function inside
    // this class.
    const int oldChannels = vorn::audio::numChannels(old), oldBins = numSamples(old);
    if (oldChannels == 0 || oldBins == 0) {
        clearSignal(out);
        return out;
    }
    // Each new bin takes the old bin at the same relative position, rounded down: going from 4
    // bins to 8, bin 5 reads 5 * 4 / 8 = 2. The 64-bit product cannot overflow int. Channels wrap
    // around, so a mono profile fills both channels of a stereo engine.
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
        // The source handle is kept as the key of this copy, so a newly installed block is
        // resampled again even when it has the same shape as the last one.
        resampledProfile = resampleProfile(profile, bins);
        resampledFrom = profile;
    }
    return resampledProfile;
}

const SignalDataPtr& Denoiser::emphasisCurve()
{
    // Each group of three is gain, frequency, width or slope, which is the argument order of the
    // response functions and not the order of the enum, where frequency comes first.
    const std::array<float, 12> key = {value(LowShelfGain),      value(LowShelfFrequency), value(LowShelfSlope),
                                       value(LowMidGain),        value(LowMidFrequency),   value(LowMidBandWidth),
                                       value(HighMidGain),       value(HighMidFrequency),  value(HighMidBandWidth),
                                       value(HighShelfGain),     value(HighShelfFrequency), value(HighShelfSlope)};
    // The curve follows the twelve band values and the bins alone: made again only when one
    // of them changes (prepare forgets it), not for every frame.
    if (!emphasis || std::memcmp(key.data(), emphasisKey.data(), sizeof key) != 0) {
        // The four responses are linear factors, so multiplying them adds the bands' decibels. The
        // shelf slope is divided by 6 before it is passed on, so the default of 12 becomes 2.
        auto curve = lowShelfResponse(binFrequencies, key[0], key[1], key[2] / 6);
        multiplySignalsInPlace(curve, peakFilterResponse(binFrequencies, key[3], key[4], key[5], 2));
        multiplySignalsInPlace(curve, peakFilterResponse(binFrequencies, key[6], key[7], key[8], 2));
        multiplySignalsInPlace(curve, highShelfResponse(binFrequencies, key[9], key[10], key[11] / 6));
        emphasis = replicateFirstChannel(numChannels, curve);
        emphasisKey = key;
    }
    return emphasis;
}

// The kernel calls of the block arithmetic in SignalOps, step for step, into blocks kept
// from one frame to the next (so the output is the same to the bit); only the blocks the
// editor may hold (magnitude, profile, threshold) are new for each frame.
void Denoiser::updateThreshold()
{
    const int bins = static_cast<int>(binFrequencies.size());
    // A profile can be installed before prepare has run; without bins or channels there is no
    // shape to build a threshold in.
    if (bins == 0 || numChannels == 0)
        return;
    auto profile = shapedProfile();
    // Decibels to a linear factor: 0 gives 1 and 6 gives about 2. A larger Reduction raises the
    // threshold, so more of the signal falls under it.
    const float reductionGain = std::pow(10.0f, value(Reduction) / 20.0f);
    const int channels = vorn::audio::numChannels(profile), size = numSamples(profile);
    auto t = createSignalBlock(channels, size);
    const SignalDataPtr* curve = value(EnableEmphasisFilter) > 0.5f ? &emphasisCurve() : nullptr;
    for (int c = 0; c < channels; ++c) {
        float* tc = channel(t, c);
        if (curve) {
            VectorCopy(channel(*curve, c), tc, size);
            VectorMultiplyInPlace(channel(profile, c), tc, size);
        } else {
            VectorCopy(channel(profile, c), tc, size);
        }
        VectorScaleInPlace(reductionGain, tc, size);
    }
    store(threshold, t);
}

void Denoiser::processSpectrum(const SpectrumDataPtr& spectrum, const SignalDataPtr& frame)
{
    // Taken in every mode, learning included, so that previousLevel belongs to the frame just
    // before when applyGains next uses the ratio.
    const float ratio = levelRatio(frame);
    const int bins = numSamples(spectrum);
    auto profile = load(noiseProfile);
    if (vorn::audio::numChannels(profile) == 0 || numSamples(profile) == 0) {
        // No profile yet (or an empty one installed): zeros of the engine's shape.
        store(noiseProfile, resampleProfile(profile, bins));
        updateThreshold();
    }
    // Every mode needs the magnitude; made once per frame.
    auto m = spectrumMagnitude(spectrum);
    // Read once, so the profile step and the choice of output below agree even if the mode changes
    // during the frame. Learning passes the input through without gains.
    const int mode = static_cast<int>(value(NoiseProfileMode));
    if (mode == 0)
        updateAdaptiveProfile(spectrum, m);
    else if (mode == 2)
        learnProfile(m);
    if (mode == 2)
        synthesizeFrame(spectrum);
    else
        synthesizeFrame(applyGains(ratio, spectrum, m));
    elapsedTime += static_cast<float>(fftSize / overlap) / static_cast<float>(sampleRate);
}

void Denoiser::updateAdaptiveProfile(const SpectrumDataPtr& spectrum, const SignalDataPtr& m)
{
    auto e = estimator.estimate(spectrum, m);
    // The averaging time grows with the time since reset up to AdaptationTime, so early frames
    // count more. After t seconds an old value keeps 10^-0.3, about half, of its weight; with t =
    // 1 s, 2048 points, overlap 4 and 44100 Hz, c is about 0.008 per frame.
    const float t = std::min(value(AdaptationTime), elapsedTime);
    const float c =
        static_cast<float>(1.0 - std::pow(10.0, -0.3 * fftSize / (overlap * static_cast<double>(t) * sampleRate)));
    const int channels = vorn::audio::numChannels(e), bins = numSamples(e);
    const float toDecibels = static_cast<float>(20.0 / std::log(10.0));
    const float fromDecibels = static_cast<float>(std::log(10.0) / 20.0);
    // eDb = 20 log10(max(e, 1e-5))
    const SignalDataPtr& limited = reusableSignal(scratch[0], channels, bins);
    const SignalDataPtr& eDb = reusableSignal(scratch[1], channels, bins);
    for (int ch = 0; ch < channels; ++ch) {
        // The limit of 1e-5 is -100 dB and keeps the logarithm finite for silent bins.
        VectorLimitBelow(channel(e, ch), channel(limited, ch), bins, 1e-5f);
        VectorLn(channel(limited, ch), channel(eDb, ch), bins);
        VectorScaleInPlace(toDecibels, channel(eDb, ch), bins);
    }
    // First frame after a reset: the mean starts at the estimate itself and the variance at 22.09
    // = 4.7^2, the square of the lower limit applied to sigma further down.
    if (!profileMean) {
        profileMean = cloneSignal(eDb);
        profileVariance = createSignalBlock(numChannels, numSamples(spectrum));
        fillSignal(profileVariance, -1, 0, -1, 22.09f);
    } else {
        // mean = eDb c + mean (1 - c); variance = min((eDb - mean)^2, 56) c + variance (1 - c)
        const SignalDataPtr& mean = reusableSignal(scratch[2], channels, bins);
        const SignalDataPtr& d = reusableSignal(scratch[3], channels, bins);
        const SignalDataPtr& squared = reusableSignal(scratch[4], channels, bins);
        const SignalDataPtr& variance = reusableSignal(scratch[5], channels, bins);
        for (int ch = 0; ch < channels; ++ch) {
            float* mc = channel(mean, ch);
            VectorCopy(channel(eDb, ch), mc, bins);
            VectorScaleInPlace(c, mc, bins);
            VectorScaleInPlace(1.0f - c, channel(profileMean, ch), bins);
            VectorAddInPlace(channel(profileMean, ch), mc, bins);
            float* dc = channel(d, ch);
            VectorCopy(channel(eDb, ch), dc, bins);
            // The deviation is taken from the mean just updated, so mc has to be complete before
            // this line.
            VectorSubtractInPlace(mc, dc, bins);
            VectorSquare(dc, channel(squared, ch), bins);
            float* vc = channel(variance, ch);
            VectorLimitAbove(channel(squared, ch), vc, bins, 56.0f);
            VectorScaleInPlace(c, vc, bins);
            VectorScaleInPlace(1.0f - c, channel(profileVariance, ch), bins);
            VectorAddInPlace(channel(profileVariance, ch), vc, bins);
        }
        // Exchanging handles makes the new averages current without copying or allocating, and the
        // old blocks become scratch for the next frame. After this point read profileMean and
        // profileVariance, not mean and variance, whose scratch slots now hold the old blocks.
        std::swap(profileMean, scratch[2]);
        std::swap(profileVariance, scratch[5]);
    }
    // profile = 10^1.09 exp((mean - 4 max(sqrt(variance), 4.7)) ln 10 / 20)
    const SignalDataPtr& root = reusableSignal(scratch[6], channels, bins);
    const SignalDataPtr& sigma = reusableSignal(scratch[7], channels, bins);
    const SignalDataPtr& level = reusableSignal(scratch[8], channels, bins);
    auto profile = createSignalBlock(channels, bins);
    // 10^1.09 is +21.8 dB. A steady bin, with sigma at its limit of 4.7, loses 4 * 4.7 = 18.8 dB
    // and so lands 3 dB above its mean; at the variance cap of 56, sigma is 7.48 and the profile
    // lies about 8.1 dB below the mean.
    const float profileGain = std::pow(10.0f, 1.09f);
    for (int ch = 0; ch < channels; ++ch) {
        VectorSqrt(channel(profileVariance, ch), channel(root, ch), bins);
        float* sc = channel(sigma, ch);
        VectorLimitBelow(channel(root, ch), sc, bins, 4.7f);
        VectorScaleInPlace(4.0f, sc, bins);
        float* lc = channel(level, ch);
        VectorCopy(channel(profileMean, ch), lc, bins);
        VectorSubtractInPlace(sc, lc, bins);
        VectorScaleInPlace(fromDecibels, lc, bins);
        VectorExp(lc, channel(profile, ch), bins);
        VectorScaleInPlace(profileGain, channel(profile, ch), bins);
    }
    store(noiseProfile, std::move(profile));
}

// Keeps the plain average of all frames since the restart: with 3 frames learned, the new one
// weighs 1/4 and the old profile 3/4. The exchange reads and clears the request in one step, so a
// request arriving later is seen at the next frame. shapedProfile supplies the old average because
// the sum needs equal shapes, and the threshold is remade here because applyGains does not run in
// this mode.
void Denoiser::learnProfile(const SignalDataPtr& m)
{
    if (learnRestart.exchange(false))
        learnCount = 0;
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

SpectrumDataPtr Denoiser::applyGains(float ratio, const SpectrumDataPtr& spectrum, const SignalDataPtr& m)
{
    // This is overlap times rate, so fftSize divided by it is the hop in seconds: 2048 / (4 *
    // 44100) = 0.0116. An attack of 200 ms then gives cA of about 0.039; a time of 0 sends the
    // exponent to minus infinity and the coefficient to 1, which means no smoothing.
    const double hopSeconds = overlap * sampleRate;
    const double attack = value(AttackTime) / 1000.0, release = value(ReleaseTime) / 1000.0;
    float cA = static_cast<float>(1.0 - std::pow(10.0, -0.3 * fftSize / (attack * hopSeconds)));
    const float cR = static_cast<float>(1.0 - std::pow(10.0, -0.3 * fftSize / (release * hopSeconds)));
    // A sudden rise in level opens the gains faster, so onsets are not swallowed: a ratio of 1.3
    // gives (1.3 - 1.15) / 0.25 = 0.6, and 1.4 or more gives 1. The condition ensures the
    // replacement is never smaller than the normal cA.
    if (ratio > cA + transientLow)
        cA = std::min((ratio - transientLow) / (transientHigh - transientLow), 1.0f);
    // From here the editor may read m, so the code below only reads it as well. The threshold is
    // remade before it is loaded, so it reflects this frame's profile and the current parameters.
    store(magnitude, m);
    updateThreshold();
    const float floor = std::pow(10.0f, value(MaximumAttenuation) / 20.0f);
    const auto t = load(threshold);
    const int channels = vorn::audio::numChannels(m), bins = numSamples(m);
    // g = clamp((m - t) / m, floor, 1)
    const SignalDataPtr& quotient = reusableSignal(scratch[9], channels, bins);
    const SignalDataPtr& g = reusableSignal(scratch[10], channels, bins);
    for (int ch = 0; ch < channels; ++ch) {
        // With m = 1 and t = 0.25 the gain is 0.75. With m = 0.1 and t = 0.4 the quotient is -3,
        // which the lower limit turns into the floor; a MaximumAttenuation of 0 dB makes the floor
        // 1 and leaves every bin as it was.
        float* qc = channel(quotient, ch);
        VectorCopy(channel(m, ch), qc, bins);
        VectorSubtractInPlace(channel(t, ch), qc, bins);
        VectorDivideInPlace(channel(m, ch), qc, bins);
        VectorLimitBelow(qc, channel(g, ch), bins, floor);
        VectorLimitAboveInPlace(channel(g, ch), bins, 1.0f);
    }
    if (!smoothedGains) {
        // A copy is needed because g is scratch that the next frame overwrites.
        smoothedGains = cloneSignal(g);
    } else {
        // smoothed = (smoothed + max(g - smoothed, 0) cA) + min(g - smoothed, 0) cR
        const SignalDataPtr& delta = reusableSignal(scratch[11], channels, bins);
        const SignalDataPtr& rise = reusableSignal(scratch[12], channels, bins);
        const SignalDataPtr& fall = reusableSignal(scratch[13], channels, bins);
        for (int ch = 0; ch < channels; ++ch) {
            // For each bin either rise or fall is zero, so an opening gain moves by cA and a
            // closing one by cR. From 0.2 towards 1 with cA = 0.6 the result is 0.2 + 0.8 * 0.6 =
            // 0.68. delta is complete before sc changes.
            float* dc = channel(delta, ch);
            float* sc = channel(smoothedGains, ch);
            VectorCopy(channel(g, ch), dc, bins);
            VectorSubtractInPlace(sc, dc, bins);
            VectorLimitBelow(dc, channel(rise, ch), bins, 0.0f);
            VectorScaleInPlace(cA, channel(rise, ch), bins);
            VectorLimitAbove(dc, channel(fall, ch), bins, 0.0f);
            VectorScaleInPlace(cR, channel(fall, ch), bins);
            VectorAddInPlace(channel(rise, ch), sc, bins);
            VectorAddInPlace(channel(fall, ch), sc, bins);
        }
    }
    const SpectrumDataPtr& gains = reusableSpectrum(spectrumScratch[0], channels, bins);
    const SpectrumDataPtr& product = reusableSpectrum(spectrumScratch[1], channels, bins);
    const bool residual = value(ResidualMode) > 0.5f;
    for (int ch = 0; ch < channels; ++ch) {
        auto* gc = reinterpret_cast<KernelComplex*>(channel(gains, ch));
        auto* pc = reinterpret_cast<KernelComplex*>(channel(product, ch));
        auto* xc = reinterpret_cast<KernelComplex*>(channel(spectrum, ch));
        ComplexFromParts(channel(smoothedGains, ch), nullptr, gc, bins);
        ComplexCopy(xc, pc, bins);
        ComplexMultiplyInPlace(gc, pc, bins);
        // The removed part in place of the input spectrum, which nothing reads after this frame.
        if (residual)
            ComplexSubtractInPlace(pc, xc, bins);
    }
    // The product lives in a scratch block that the next frame reuses, so the caller has to
    // consume it within this frame, as processSpectrum does.
    return residual ? spectrum : product;
}

} // namespace vorn::audio
