/*
 * Wraps the kernel library's real FFT and builds windows. forward and inverse compare the incoming
 * shape with the current size and rebuild the spec and work buffer when it differs, then transform
 * channel after channel through that one work buffer. Alternating between sizes on one object
 * therefore repeats the setup each time.
 */
#include "RealFft.h"

#include <kernels/kernels.h>

namespace vorn::audio {

RealFft::~RealFft() { release(); }

void RealFft::release()
{
    if (spec_)
        FftRealReleaseSpec(spec_);
    AlignedFree(workBuffer_);
    spec_ = nullptr;
    workBuffer_ = nullptr;
    size_ = 0;
}

void RealFft::setup(int32_t n)
{
    release();
    size_ = n;
    order_ = 0;
    // Takes the base-2 logarithm, rounded down, so n has to be a power of two: 1024 gives order
    // 10, but 1000 would give 9, a transform of 512.
    for (int32_t m = n; m > 1; m /= 2)
        ++order_;
    FftRealCreateSpec(&spec_, order_, FftScaleNone, AlgHintFast);
    int32_t workSize = 0;
    if (spec_)
        FftRealGetWorkSize(spec_, &workSize);
    workBuffer_ = workSize > 0 ? AlignedAlloc(workSize) : nullptr;
}

SpectrumDataPtr RealFft::forward(const SignalDataPtr& block)
{
    if (numSamples(block) != size_)
        setup(numSamples(block));
    auto out = createSpectrumBlock(numChannels(block), size_ / 2 + 1);
    for (int32_t c = 0; c < numChannels(block); ++c)
        FftRealForward(channel(block, c), reinterpret_cast<float*>(channel(out, c)), spec_, workBuffer_);
    return out;
}

SignalDataPtr RealFft::inverse(const SpectrumDataPtr& spectrum)
{
    // Recovers the block size from the bin count: 513 bins give 1024 samples.
    if (numSamples(spectrum) != size_ / 2 + 1)
        setup(2 * numSamples(spectrum) - 2);
    auto out = createSignalBlock(numChannels(spectrum), size_);
    for (int32_t c = 0; c < numChannels(spectrum); ++c)
        FftRealInverse(reinterpret_cast<const float*>(channel(spectrum, c)), channel(out, c), spec_, workBuffer_);
    return out;
}

namespace {
SignalDataPtr ones(int32_t n)
{
    auto w = createSignalBlock(1, n);
    VectorSet(1.0f, channel(w, 0), n);
    return w;
}
} // namespace

SignalDataPtr makeHannWindow(int32_t n)
{
    // The window kernels work in place on existing samples, so applying one to ones leaves the
    // window itself.
    auto w = ones(n);
    WindowHannInPlace(channel(w, 0), n);
    return w;
}

SignalDataPtr makeSqrtHannWindow(int32_t n)
{
    auto w = makeHannWindow(n);
    VectorSqrtInPlace(channel(w, 0), n);
    return w;
}

SignalDataPtr makeHammingWindow(int32_t n)
{
    auto w = ones(n);
    WindowHammingInPlace(channel(w, 0), n);
    return w;
}

SignalDataPtr makeBlackmanWindow(int32_t n, float alpha)
{
    auto w = ones(n);
    WindowBlackmanInPlace(channel(w, 0), n, alpha);
    return w;
}

} // namespace vorn::audio
