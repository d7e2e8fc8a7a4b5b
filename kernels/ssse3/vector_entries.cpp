// API-level functions of paths 2 and 3 for the vector families (elementary functions,
// complex operations, element-wise arithmetic, windows, sums, extremes, the DFT bin and the
// median): the checks, written once (core/checks.h, vector/window_api.h), in front of the
// SSSE3 kernels. Paths 2 and 3 share every function but the scaling and the median.
#include "core/checks.h"
#include "core/dispatch.h"
#include "ssse3/ssse3_api.h"
#include "ssse3/ssse3_kernels.h"
#include "vector/window_api.h"

namespace kern {

// ---- Complex magnitude, phase, build, product, division ---------------------------------

int32_t ComplexMagnitudeSsse3(const KernelComplex* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<ComplexMagnitudeKernelSsse3>(src, dst, len);
}

int32_t ComplexPhaseSsse3(const KernelComplex* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<ComplexPhaseKernelSsse3>(src, dst, len);
}

int32_t ComplexFromPartsSsse3(const float* re, const float* im, KernelComplex* dst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, dst))
        return status;
    if (im != nullptr) {
        if (re != nullptr)
            ComplexFromPartsKernelSsse3(re, im, dst, len);
        else
            ComplexFromImagKernelSsse3(im, dst, len);
        return StatusOk;
    }
    if (re == nullptr)
        return StatusNullPointer;
    ComplexFromRealKernelSsse3(re, dst, len);
    return StatusOk;
}

int32_t ComplexMultiplyInPlaceSsse3(const KernelComplex* src, KernelComplex* target, int32_t len) noexcept
{
    return CheckedSourceDestination<ComplexMultiplyInPlaceKernelSsse3>(src, target, len);
}

int32_t ComplexDivideInPlaceSsse3(const KernelComplex* divisor, KernelComplex* target, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, divisor, target))
        return status;
    return ComplexDivideKernelSsse3(divisor, target, target, len) ? StatusDivideByZero : StatusOk;
}

// ---- Element-wise arithmetic --------------------------------------------------------------

int32_t VectorSubtractInPlaceSsse3(const float* src, float* target, int32_t len) noexcept
{
    return CheckedSourceDestination<VectorSubtractInPlaceKernelSsse3>(src, target, len);
}

int32_t VectorMultiplyInPlaceSsse3(const float* src, float* target, int32_t len) noexcept
{
    return CheckedSourceDestination<VectorMultiplyInPlaceKernelSsse3>(src, target, len);
}

// The complex sum and difference work part by part on 2 x length floats (a 64-bit count),
// and test the length before the pointers.
int32_t ComplexAddInPlaceSsse3(const KernelComplex* src, KernelComplex* target, int32_t len) noexcept
{
    if (len < 1)
        return StatusSizeError;
    if (!src || !target)
        return StatusNullPointer;
    VectorAddInPlaceKernelSsse3(&src->re, &target->re, 2 * int64_t{len});
    return StatusOk;
}

int32_t ComplexSubtractInPlaceSsse3(const KernelComplex* src, KernelComplex* target, int32_t len) noexcept
{
    if (len < 1)
        return StatusSizeError;
    if (!src || !target)
        return StatusNullPointer;
    VectorSubtractInPlaceKernelSsse3(&src->re, &target->re, 2 * int64_t{len});
    return StatusOk;
}

namespace {

// A factor of 1 leaves the vector alone, a zero of either sign clears it without a single
// multiplication (infinities and NaNs become +0 too); anything else, NaN included, scales.
template <void (*Kernel)(float, float*, int32_t) noexcept> int32_t ScaleInPlace(float factor, float* vec, int32_t len)
{
    if (const int32_t status = CheckPointersThenLength(len, vec))
        return status;
    if (factor == 1.0f)
        return StatusOk;
    if (factor == 0.0f)
        return VectorZeroSsse3(vec, len);
    Kernel(factor, vec, len);
    return StatusOk;
}

} // namespace

int32_t VectorScaleInPlaceSsse3(float factor, float* vec, int32_t len) noexcept
{
    return ScaleInPlace<VectorScaleKernelSsse3>(factor, vec, len);
}

int32_t VectorScaleInPlaceSsse3Movbe(float factor, float* vec, int32_t len) noexcept
{
    return ScaleInPlace<VectorScaleKernelSsse3Movbe>(factor, vec, len);
}

int32_t VectorAbsSsse3(const float* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<VectorAbsKernelSsse3>(src, dst, len);
}

int32_t VectorFlipSsse3(const float* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<VectorFlipKernelSsse3>(src, dst, len);
}

int32_t VectorFlipInPlaceSsse3(float* vec, int32_t len) noexcept
{
    return CheckedVector<VectorFlipInPlaceKernelSsse3>(vec, len);
}

// ---- Windows ------------------------------------------------------------------------------

int32_t WindowHammingInPlaceSsse3(float* vec, int32_t len) noexcept
{
    return windowapi::Hamming<WindowHammingKernelSsse3>(vec, len);
}

int32_t WindowHannInPlaceSsse3(float* vec, int32_t len) noexcept
{
    return windowapi::Hann<WindowHannKernelSsse3>(vec, len);
}

int32_t WindowBlackmanInPlaceSsse3(float* vec, int32_t len, float alpha) noexcept
{
    return windowapi::Blackman<WindowBlackmanKernelSsse3>(vec, len, alpha);
}

int32_t WindowBartlettInPlaceSsse3(float* vec, int32_t len) noexcept
{
    return windowapi::Bartlett<WindowBartlettKernelSsse3>(vec, len);
}

namespace {
int32_t VectorExpDoubleSsse3(const double* src, double* dst, int32_t count) noexcept
{
    return windowapi::ExpDoubleChecked<VectorExpDoubleKernelSsse3>(src, dst, count);
}
} // namespace

int32_t WindowKaiserInPlaceSsse3(float* vec, int32_t len, float alpha) noexcept
{
    return windowapi::Kaiser<WindowKaiserKernelSsse3, VectorExpDoubleSsse3>(vec, len, alpha);
}

// ---- Sums, extremes, the DFT bin --------------------------------------------------------

int32_t VectorSumSsse3(const float* src, int32_t len, float* sum, int32_t hint) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, sum))
        return status;
    *sum = static_cast<float>(VectorSumKernelSsse3(src, len, hint));
    return StatusOk;
}

int32_t VectorMaxSsse3(const float* src, int32_t len, float* result) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, result))
        return status;
    *result = VectorMaxKernelSsse3(src, len);
    return StatusOk;
}

int32_t VectorMinSsse3(const float* src, int32_t len, float* result) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, result))
        return status;
    *result = VectorMinKernelSsse3(src, len);
    return StatusOk;
}

int32_t GoertzelBinSsse3(const float* src, int32_t len, KernelComplex* result, float relFreq) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, result))
        return status;
    // Ordered comparisons: a NaN frequency passes and gives a NaN bin.
    if (relFreq < 0.0f || relFreq >= 1.0f)
        return StatusRelFreqError;
    GoertzelKernelSsse3(src, len, result, relFreq);
    return StatusOk;
}

// ---- Median ---------------------------------------------------------------------------------

int32_t MedianInPlaceSsse3(float* x, int32_t len, int32_t mask) noexcept
{
    if (!x)
        return StatusNullPointer;
    if (len < 1 || mask < 1)
        return StatusSizeError;
    return MedianFilterKernelSsse3(x, len, mask);
}

int32_t MedianInPlaceSsse3Movbe(float* x, int32_t len, int32_t mask) noexcept
{
    if (!x)
        return StatusNullPointer;
    if (len < 1 || mask < 1)
        return StatusSizeError;
    return MedianFilterKernelSsse3Movbe(x, len, mask);
}

namespace {

// The source is copied whole (a 64-bit byte count) and filtered in place.
template <int32_t (*Copy)(const void*, void*, int64_t) noexcept, int32_t (*InPlace)(float*, int32_t, int32_t) noexcept>
int32_t Median(const float* src, float* dst, int32_t len, int32_t mask)
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1 || mask < 1)
        return StatusSizeError;
    const int32_t copied = Copy(src, dst, int64_t{4} * len);
    if (copied != StatusOk)
        return copied;
    return InPlace(dst, len, mask);
}

} // namespace

int32_t FilterMedianSsse3(const float* src, float* dst, int32_t len, int32_t mask) noexcept
{
    return Median<CopyBytesSsse3, MedianInPlaceSsse3>(src, dst, len, mask);
}

int32_t FilterMedianSsse3Movbe(const float* src, float* dst, int32_t len, int32_t mask) noexcept
{
    return Median<CopyBytesSsse3Movbe, MedianInPlaceSsse3Movbe>(src, dst, len, mask);
}

} // namespace kern
