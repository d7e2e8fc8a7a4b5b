/*
 * Sample-wise arithmetic on blocks and spectra, built on the vector kernels. The in-place forms
 * overwrite their first operand and return its handle; most of the plain forms clone that operand
 * and pass the clone to the in-place form. Other conversions write into a new block of the same
 * shape. Two small integer rounding helpers close the file.
 */
#include "SignalOps.h"

#include <kernels/kernels.h>

#include <cmath>
#include <cstdlib>

namespace vorn::audio {

namespace {

KernelComplex* kc(Complex* p) { return reinterpret_cast<KernelComplex*>(p); }

// Passes b as the source and a as the block to be overwritten. Channel count and length come from
// a, so b must have at least as many of both. The result is a reference to the caller's own
// handle, not a new one.
template <typename Fn> const SignalDataPtr& inPlace(const SignalDataPtr& a, const SignalDataPtr& b, Fn fn)
{
    for (int32_t c = 0; c < numChannels(a); ++c)
        fn(channel(b, c), channel(a, c), a->numSamples);
    return a;
}

template <typename Fn> SignalDataPtr unary(const SignalDataPtr& a, Fn fn)
{
    auto out = createSignalBlock(numChannels(a), numSamples(a));
    for (int32_t c = 0; c < numChannels(a); ++c)
        fn(channel(a, c), channel(out, c), a->numSamples);
    return out;
}

} // namespace

const SignalDataPtr& addSignalsInPlace(const SignalDataPtr& a, const SignalDataPtr& b)
{
    return inPlace(a, b, VectorAddInPlace);
}
const SignalDataPtr& subtractSignalsInPlace(const SignalDataPtr& a, const SignalDataPtr& b)
{
    return inPlace(a, b, VectorSubtractInPlace);
}
const SignalDataPtr& multiplySignalsInPlace(const SignalDataPtr& a, const SignalDataPtr& b)
{
    return inPlace(a, b, VectorMultiplyInPlace);
}
const SignalDataPtr& combineSignalsInPlace(const SignalDataPtr& a, const SignalDataPtr& b)
{
    return inPlace(a, b, VectorDivideInPlace);
}
const SignalDataPtr& scaleSignalInPlace(const SignalDataPtr& a, float c)
{
    for (int32_t i = 0; i < numChannels(a); ++i)
        VectorScaleInPlace(c, channel(a, i), a->numSamples);
    return a;
}
const SpectrumDataPtr& multiplySpectraInPlace(const SpectrumDataPtr& a, const SpectrumDataPtr& b)
{
    for (int32_t c = 0; c < numChannels(a); ++c)
        ComplexMultiplyInPlace(kc(channel(b, c)), kc(channel(a, c)), a->numSamples);
    return a;
}
const SpectrumDataPtr& subtractSpectraInPlace(const SpectrumDataPtr& a, const SpectrumDataPtr& b)
{
    for (int32_t c = 0; c < numChannels(a); ++c)
        ComplexSubtractInPlace(kc(channel(b, c)), kc(channel(a, c)), a->numSamples);
    return a;
}

SignalDataPtr addSignals(const SignalDataPtr& a, const SignalDataPtr& b)
{
    // The reference returned refers to the temporary clone, but it is copied into the return value
    // before that temporary dies. Binding such a result to a reference elsewhere would leave it
    // dangling.
    return addSignalsInPlace(cloneSignal(a), b);
}
SignalDataPtr subtractSignals(const SignalDataPtr& a, const SignalDataPtr& b)
{
    return subtractSignalsInPlace(cloneSignal(a), b);
}
SignalDataPtr multiplySignals(const SignalDataPtr& a, const SignalDataPtr& b)
{
    return multiplySignalsInPlace(cloneSignal(a), b);
}
SignalDataPtr combineSignals(const SignalDataPtr& a, const SignalDataPtr& b)
{
    return combineSignalsInPlace(cloneSignal(a), b);
}
void scaleSignal(const SignalDataPtr& a, float c, SignalDataPtr& result)
{
    // The clone is taken before the assignment, so result may be the same handle as a. Other
    // holders of the old block keep the unscaled samples.
    result = scaleSignalInPlace(cloneSignal(a), c);
}
SignalDataPtr scaledSignal(const SignalDataPtr& a, float c) { return scaleSignalInPlace(cloneSignal(a), c); }
SpectrumDataPtr multiplySpectra(const SpectrumDataPtr& a, const SpectrumDataPtr& b)
{
    return multiplySpectraInPlace(cloneSpectrum(a), b);
}
SpectrumDataPtr subtractSpectra(const SpectrumDataPtr& a, const SpectrumDataPtr& b)
{
    return subtractSpectraInPlace(cloneSpectrum(a), b);
}

SignalDataPtr spectrumMagnitude(const SpectrumDataPtr& s)
{
    auto out = createSignalBlock(numChannels(s), numSamples(s));
    for (int32_t c = 0; c < numChannels(s); ++c)
        ComplexMagnitude(kc(channel(s, c)), channel(out, c), s->numSamples);
    return out;
}
SignalDataPtr spectrumPhase(const SpectrumDataPtr& s)
{
    auto out = createSignalBlock(numChannels(s), numSamples(s));
    for (int32_t c = 0; c < numChannels(s); ++c)
        ComplexPhase(kc(channel(s, c)), channel(out, c), s->numSamples);
    return out;
}
SignalDataPtr absSignal(const SignalDataPtr& a) { return unary(a, VectorAbs); }
SignalDataPtr squareSignal(const SignalDataPtr& a) { return unary(a, VectorSquare); }
SignalDataPtr sqrtSignal(const SignalDataPtr& a) { return unary(a, VectorSqrt); }
SignalDataPtr reverseSignal(const SignalDataPtr& a) { return unary(a, VectorFlip); }
SignalDataPtr limitSignalAbove(const SignalDataPtr& a, float level)
{
    // The lambda carries the level, because unary passes just source, destination and length.
    return unary(a, [level](const float* s, float* d, int32_t n) { return VectorLimitAbove(s, d, n, level); });
}
SignalDataPtr limitSignalBelow(const SignalDataPtr& a, float level)
{
    return unary(a, [level](const float* s, float* d, int32_t n) { return VectorLimitBelow(s, d, n, level); });
}
SignalDataPtr clampSignal(const SignalDataPtr& a, float low, float high)
{
    // The lower limit goes first and makes the copy, so the upper one can work in place. If low
    // exceeds high, high wins.
    auto out = limitSignalBelow(a, low);
    for (int32_t c = 0; c < numChannels(out); ++c)
        VectorLimitAboveInPlace(channel(out, c), out->numSamples, high);
    return out;
}
SignalDataPtr decibelsToGain(const SignalDataPtr& a)
{
    // exp(x * ln(10) / 20) equals 10^(x / 20): 20 dB becomes exp(2.3026) = 10, and -6 dB about
    // 0.501.
    const float factor = static_cast<float>(std::log(10.0) / 20.0);
    auto scaled = scaledSignal(a, factor);
    return unary(scaled, VectorExp);
}
SignalDataPtr gainToDecibels(const SignalDataPtr& a)
{
    // The inverse of decibelsToGain: 20 / ln(10) is about 8.686, so a gain of 0.5 gives -0.693 *
    // 8.686 = -6.02 dB.
    const float factor = static_cast<float>(20.0 / std::log(10.0));
    auto out = unary(a, VectorLn);
    return scaleSignalInPlace(out, factor);
}
std::vector<float> channelSums(const SignalDataPtr& a)
{
    std::vector<float> sums(static_cast<size_t>(numChannels(a)), 0.0f);
    for (int32_t c = 0; c < numChannels(a); ++c)
        VectorSum(channel(a, c), a->numSamples, &sums[static_cast<size_t>(c)], AlgHintFast);
    return sums;
}
std::vector<float> channelRms(const SignalDataPtr& a)
{
    std::vector<float> rms(static_cast<size_t>(numChannels(a)), 0.0f);
    for (int32_t c = 0; c < numChannels(a); ++c) {
        float norm = 0.0f;
        VectorNormL2(channel(a, c), a->numSamples, &norm);
        // The norm is the root of the summed squares, so dividing by the root of the length gives
        // the RMS: samples 3 and 4 have norm 5 and RMS 3.54. The block needs at least one sample,
        // as the length is the divisor.
        rms[static_cast<size_t>(c)] = norm / std::sqrt(static_cast<float>(a->numSamples));
    }
    return rms;
}

// Rounds halves away from zero, since the cast cuts towards zero: 2.5 gives 3 and -2.5 gives -3.
// The result has to fit an int.
int roundToInt(double x) { return static_cast<int>(x >= 0 ? x + 0.5 : x - 0.5); }

// Doubles p until it reaches n, then picks the closer of p and its half. For 100 that is 128 (28
// away) over 64 (36 away). A tie goes to the smaller, so 48 gives 32, and zero or a negative n
// gives 0.
int nearestPowerOfTwo(int n)
{
    int candidate = 0;
    // p is wider than int because it reaches 2^31 for n above 2^30. The result itself fits an int
    // for n up to 3 * 2^29.
    for (long long p = 1;; p *= 2) {
        long long half = p / 2;
        candidate = static_cast<int>(std::llabs(p - n) < std::llabs(half - n) ? p : half);
        if (p >= n)
            break;
    }
    return candidate;
}

} // namespace vorn::audio
