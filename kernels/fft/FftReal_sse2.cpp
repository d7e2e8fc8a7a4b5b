// Real FFT forward and inverse of the baseline paths, the folded transforms of the FIR
// filters and the spectrum product.
#include "fft/FftInternal.h"
#include "fft/FftApiCommon.h"

#include "core/memory.h"
#include "shared/fft_split.h"

#include <emmintrin.h>

#include <cstring>

namespace kern {
namespace {

// Forward transform into the folded layout (dst floats 0..N-1).
int32_t ForwardFolded(const float* src, float* dst, const FftRealSpec* spec, void* workBuffer)
{
    // Orders up to 4, at most 16 samples, finish before any work space is set up, so that route
    // cannot return StatusAllocFailed.
    const SpecView v{spec};
    const int32_t order = v.order();
    const bool scaled = v.scaleForward();
    float factor = v.scaleFactor();
    if (order <= 4) {
        SmallRealForward(src, dst, order, scaled, factor);
        return StatusOk;
    }
    // The check comes before the first write to dst, so an allocation failure leaves the caller's
    // output as it was.
    WorkSpace work(workBuffer, v.workBytes());
    if (work.failed())
        return StatusAllocFailed;
    // The N real samples are read as N/2 complex points, even samples as real parts and odd ones
    // as imaginary parts. Order 10 gives n = 1024 and points = 512.
    const int64_t n = int64_t{1} << order;
    const int32_t points = static_cast<int32_t>(n / 2);
    if (order <= 6) {
        if (scaled)
            FftComplexSmallScaledKernel(src, dst, points, factor);
        else
            FftComplexSmallKernel(src, dst, points);
    } else if (order <= 15) {
        FftComplexForwardIterative(src, dst, points, v.twiddleTable(), v.bitReverseTable(), work.get());
        if (scaled)
            FftScaleFloats(dst, n, factor);
    } else if (order == 16) {
        // The butterfly passes run inside dst, so the data must be there in bit-reversed order
        // first. Equal pointers need the swapping form, because a plain copy would overwrite
        // points it has yet to read.
        if (src == dst)
            FftBitReverseInPlace(dst, points, v.bitReverseTable());
        else
            FftBitReverseCopy(src, dst, points, v.bitReverseTable());
        FftPassesForward(dst, points, v.twiddleTable(), work.get(), 1);
        if (scaled)
            FftScaleFloats(dst, n, factor);
    } else {
        // The complex transform has half the length, hence order - 1: order 17 runs 65536 complex
        // points.
        FftComplexForwardLarge(reinterpret_cast<const FftRealSpec*>(v.p), src, dst, order - 1, work.get());
    }
    // Bin 0 of the half-length transform holds the sum of the even samples in a and of the odd
    // samples in b. Their sum is bin 0 of the real spectrum and their difference is bin N/2. With
    // a = 10 and b = 6, dst starts 16, 4. Both bins are purely real, so they share one complex
    // slot.
    const float a = dst[0], b = dst[1];
    dst[0] = a + b;
    dst[1] = a - b;
    FftRealSplitKernel(dst, points, v.splitForwardTable());
    return StatusOk;
}

// Inverse transform from a spectrum whose bin N/2 is nyquist (dst floats 0..N-1 written).
int32_t InverseFrom(const float* src, float nyquist, float* dst, const FftRealSpec* spec, void* workBuffer)
{
    const SpecView v{spec};
    const int32_t order = v.order();
    const bool scaled = v.scaleInverse();
    float factor = v.scaleFactor();
    const int64_t n = int64_t{1} << order;
    if (order <= 4) {
        SmallRealInverse(src, nyquist, dst, order, scaled, factor);
        return StatusOk;
    }
    WorkSpace work(workBuffer, v.workBytes());
    if (work.failed())
        return StatusAllocFailed;
    const int32_t points = static_cast<int32_t>(n / 2);
    // Read before the join writes dst, so the value survives when src and dst are the same buffer.
    const float x0 = src[0];
    FftRealJoinKernel(src, dst, points, v.splitInverseTable());
    // Reverses the forward sum and difference without halving: 16 and 4 give 20 and 12, twice the
    // original 10 and 6. It must follow the join, so that these values are the ones left in the
    // first slot.
    dst[0] = x0 + nyquist;
    dst[1] = x0 - nyquist;
    if (order <= 6) {
        if (scaled)
            FftComplexSmallInverseScaledKernel(dst, dst, points, factor);
        else
            FftComplexSmallInverseKernel(dst, dst, points);
    } else if (order <= 15) {
        FftComplexInverseIterative(dst, dst, points, v.twiddleTable(), v.bitReverseTable(), work.get());
        if (scaled)
            FftScaleFloats(dst, n, factor);
    } else if (order == 16) {
        // The join has already moved the data into dst, so the in-place reversal is enough here,
        // whatever src was.
        FftBitReverseInPlace(dst, points, v.bitReverseTable());
        FftPassesInverse(dst, points, v.twiddleTable(), work.get(), 1);
        if (scaled)
            FftScaleFloats(dst, n, factor);
    } else {
        FftComplexInverseLarge(reinterpret_cast<const FftRealSpec*>(v.p), dst, dst, order - 1, work.get());
    }
    return StatusOk;
}

} // namespace

void FftRealSplitKernel(float* z, int32_t points, const float* table) noexcept
{
    shared::FftRealSplitQuad(z, points, table, int64_t{1} << 18);
}

void FftRealJoinKernel(const float* packed, float* dst, int32_t points, const float* table) noexcept
{
    shared::FftRealJoinQuad(packed, dst, points, table, int64_t{1} << 18);
}

int32_t FftRealForwardSse2(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return PublicForward(src, dst, spec, work, ForwardFolded);
}

int32_t FftRealInverseSse2(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    // InverseFrom takes bin N/2 as an argument, which lets this entry and the folded one share it
    // although their spectra store that bin differently.
    return PublicInverse(src, dst, spec, work, InverseFrom);
}

int32_t FftRealForwardFolded(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return CheckedPackedForward(src, dst, spec, work, ForwardFolded);
}

int32_t FftRealInverseFolded(const float* src, float* dst, const FftRealSpec* spec, void* work) noexcept
{
    return CheckedPackedInverse(src, dst, spec, work, InverseFrom);
}

// Multiplies the folded spectrum y by h in place; h is only read.
int32_t SpectrumMultiplyFolded(const float* h, float* y, int32_t n) noexcept
{
    if (h == nullptr || y == nullptr)
        return StatusNullPointer;
    if (n < 1)
        return StatusSizeError;
    y[0] = y[0] * h[0];
    int32_t first = 1;
    // With even n, index 1 is the real bin N/2 and needs a real product. Odd n has no such bin: n
    // = 5 leaves the pairs (1,2) and (3,4), while n = 8 starts its pairs at 2.
    if (n % 2 == 0) {
        y[1] = y[1] * h[1];
        first = 2;
    }
    for (int32_t i = first; i + 1 < n; i += 2) {
        // All four values are loaded first because the new y[i] would otherwise enter the
        // imaginary part. For h = 1+2i and y = 3+4i the result is -5+10i.
        const float yr = y[i], yi = y[i + 1], hr = h[i], hi = h[i + 1];
        y[i] = hr * yr - hi * yi;
        y[i + 1] = hr * yi + hi * yr;
    }
    return StatusOk;
}

} // namespace kern
