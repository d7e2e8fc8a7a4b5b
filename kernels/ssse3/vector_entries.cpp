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

// ---- Square root, exponential, logarithm, norm, square -----------------------------------

int32_t VectorSqrtSsse3(const float* src, float* dst, int32_t len) noexcept
{
    // A nonzero status from the check is returned as it is, before the kernel touches either
    // vector.
    if (const int32_t status = CheckPointersThenLength(len, src, dst))
        return status;
    // The kernel's return value only selects the status; it is not an error code itself and must
    // not be passed on.
    return VectorSqrtKernelSsse3(src, dst, len) ? StatusSqrtNegative : StatusOk;
}

int32_t VectorSqrtInPlaceSsse3(float* srcDst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, srcDst))
        return status;
    // Source and destination are the same vector, so the kernel has to work with both pointers
    // equal.
    return VectorSqrtKernelSsse3(srcDst, srcDst, len) ? StatusSqrtNegative : StatusOk;
}

int32_t VectorExpSsse3(const float* src, float* dst, int32_t len) noexcept
{
    // The kernel is a template argument, bound at compile time; the wrapper puts the checks in
    // front of it and supplies the status.
    return CheckedSourceDestination<VectorExpKernelSsse3>(src, dst, len);
}

int32_t VectorLnSsse3(const float* src, float* dst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, dst))
        return status;
    // Blocks of at most 256 share one scratch; the first block that meets a zero or negative
    // element decides the warning.
    alignas(32) int32_t scratch[256];
    // Holds the first nonzero kernel result: 2 for a zero, any other nonzero value for a negative
    // element.
    int kept = 0;
    // A length of 600 runs as 256, 256 and 88 elements. The loop goes on after a warning, so the
    // later blocks are computed as well.
    for (int32_t off = 0; off < len; off += 256) {
        const int32_t n = len - off < 256 ? len - off : 256;
        const int r = VectorLnKernelSsse3(src + off, dst + off, n, scratch);
        // Later results never replace an earlier one: a block returning 2 followed by one
        // reporting a negative element still gives StatusLnZero.
        if (!kept)
            kept = r;
    }
    return kept == 0 ? StatusOk : kept == 2 ? StatusLnZero : StatusLnNegative;
}

int32_t VectorNormL2Ssse3(const float* src, int32_t len, float* norm) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, norm))
        return status;
    // The sum is held in single precision before the root is taken: elements 3 and 4 give 25, then
    // 5. The result is written only after the checks have passed.
    const float sum = SumOfSquaresKernelSsse3(src, len);
    *norm = __builtin_sqrtf(sum);
    return StatusOk;
}

int32_t VectorSquareSsse3(const float* src, float* dst, int32_t len) noexcept
{
    // Uses the same wrapper as the exponential, since the kernel has no warning to report.
    return CheckedSourceDestination<VectorSquareKernelSsse3>(src, dst, len);
}

// ---- Complex magnitude, phase, build, product, division ---------------------------------

int32_t ComplexMagnitudeSsse3(const KernelComplex* src, float* dst, int32_t len) noexcept
{
    // Source and destination differ in element type: len counts complex values read and floats
    // written, so the source spans twice as many floats.
    return CheckedSourceDestination<ComplexMagnitudeKernelSsse3>(src, dst, len);
}

int32_t ComplexPhaseSsse3(const KernelComplex* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<ComplexPhaseKernelSsse3>(src, dst, len);
}

int32_t ComplexFromPartsSsse3(const float* re, const float* im, KernelComplex* dst, int32_t len) noexcept
{
    // The order of the three kernels matters: both parts, real part only, imaginary part only. A
    // null re or im is therefore a valid call that selects one of the latter two.
    return CheckedComplexFromParts<ComplexFromPartsKernelSsse3, ComplexFromRealKernelSsse3, ComplexFromImagKernelSsse3>(
        re, im, dst, len);
}

int32_t ComplexMultiplyInPlaceSsse3(const KernelComplex* src, KernelComplex* target, int32_t len) noexcept
{
    // The target is both a factor and the destination, while src is left as the other factor.
    return CheckedSourceDestination<ComplexMultiplyInPlaceKernelSsse3>(src, target, len);
}

int32_t ComplexDivideInPlaceSsse3(const KernelComplex* divisor, KernelComplex* target, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, divisor, target))
        return status;
    // The target is passed twice, as dividend and as destination. A nonzero kernel result turns
    // into the StatusDivideByZero status here, which CheckedSourceDestination has no place for.
    return ComplexDivideKernelSsse3(divisor, target, target, len) ? StatusDivideByZero : StatusOk;
}

// ---- Element-wise arithmetic --------------------------------------------------------------

int32_t VectorDivideInPlaceSsse3(const float* divisor, float* target, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, divisor, target))
        return status;
    // Same argument order as the complex division: the divisor comes first, then the target as
    // dividend and again as destination.
    return DivideElementsKernelSsse3(divisor, target, target, len) ? StatusDivideByZero : StatusOk;
}

int32_t VectorSubtractInPlaceSsse3(const float* src, float* target, int32_t len) noexcept
{
    return CheckedSourceDestination<VectorSubtractInPlaceKernelSsse3>(src, target, len);
}

int32_t VectorMultiplyInPlaceSsse3(const float* src, float* target, int32_t len) noexcept
{
    return CheckedSourceDestination<VectorMultiplyInPlaceKernelSsse3>(src, target, len);
}

int32_t ComplexAddInPlaceSsse3(const KernelComplex* src, KernelComplex* target, int32_t len) noexcept
{
    // Complex addition works on real and imaginary parts independently, so the plain float kernel
    // serves; len complex values are 2 * len floats.
    return CheckedComplexParts<VectorAddInPlaceKernelSsse3>(src, target, len);
}

int32_t ComplexSubtractInPlaceSsse3(const KernelComplex* src, KernelComplex* target, int32_t len) noexcept
{
    // Shares its float kernel with VectorSubtractInPlaceSsse3, so a change to that kernel affects
    // both functions.
    return CheckedComplexParts<VectorSubtractInPlaceKernelSsse3>(src, target, len);
}

namespace {

// A factor of 1 leaves the vector alone, a zero of either sign clears it without a single
// multiplication (infinities and NaNs become +0 too); anything else, NaN included, scales.
template <void (*Kernel)(float, float*, int32_t) noexcept> int32_t ScaleInPlace(float factor, float* vec, int32_t len)
{
    // The checks precede the shortcuts, so a bad pointer or length is refused even when the factor
    // is 1 and nothing would be done.
    if (const int32_t status = CheckPointersThenLength(len, vec))
        return status;
    if (factor == 1.0f)
        return StatusOk;
    // The comparison is true for -0 as well, and false for NaN, which therefore reaches the
    // kernel.
    if (factor == 0.0f)
        return VectorZeroSsse3(vec, len);
    Kernel(factor, vec, len);
    return StatusOk;
}

} // namespace

// The two scaling entries differ only in the kernel they bind; the handling of factors 1 and 0 is
// common to both.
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

// ---- Limits -----------------------------------------------------------------------------

namespace {

// The in-place counterpart of CheckedLimit: it validates the relation code and turns it into the
// kernel's flag.
int32_t LimitToLevelInPlaceSsse3(float* vec, int32_t len, float level, int32_t relation)
{
    if (const int32_t status = CheckPointersThenLength(len, vec))
        return status;
    // Tested after pointer and length, so a call with several bad arguments reports those first.
    if (relation != 0 && relation != 4)
        return StatusBadRelation;
    // The kernel takes the level first and a flag in place of the relation: true for 4, false for
    // 0.
    LimitToLevelInPlaceKernelSsse3(level, vec, len, relation == 4);
    return StatusOk;
}

} // namespace

int32_t VectorLimitAboveSsse3(const float* src, float* dst, int32_t len, float level) noexcept
{
    // Relation 4 is the code of the upper limit and 0 that of the lower one; the same kernel
    // handles both.
    return CheckedLimit<LimitToLevelKernelSsse3>(src, dst, len, level, 4);
}

int32_t VectorLimitBelowSsse3(const float* src, float* dst, int32_t len, float level) noexcept
{
    return CheckedLimit<LimitToLevelKernelSsse3>(src, dst, len, level, 0);
}

int32_t VectorLimitAboveInPlaceSsse3(float* vec, int32_t len, float level) noexcept
{
    return LimitToLevelInPlaceSsse3(vec, len, level, 4);
}

// ---- Windows ------------------------------------------------------------------------------

int32_t WindowHammingInPlaceSsse3(float* vec, int32_t len) noexcept
{
    // The window entries hand their kernel to windowapi, which stands between the public arguments
    // and the front and back pointers the kernels take.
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
// Gives the Kaiser window a double-precision exponential with its checks in front, in the form of
// a function that can be a template argument.
int32_t VectorExpDoubleSsse3(const double* src, double* dst, int32_t count) noexcept
{
    return windowapi::ExpDoubleChecked<VectorExpDoubleKernelSsse3>(src, dst, count);
}
} // namespace

int32_t WindowKaiserInPlaceSsse3(float* vec, int32_t len, float alpha) noexcept
{
    // Needs two functions, the window kernel and the exponential above; both must belong to these
    // paths.
    return windowapi::Kaiser<WindowKaiserKernelSsse3, VectorExpDoubleSsse3>(vec, len, alpha);
}

// ---- Sums, extremes, the DFT bin --------------------------------------------------------

int32_t VectorSumSsse3(const float* src, int32_t len, float* sum, int32_t hint) noexcept
{
    // Past this check the kernel's extended-precision sum is rounded to float a single time, by
    // the cast in the assignment.
    if (const int32_t status = CheckPointersThenLength(len, src, sum))
        return status;
    *sum = static_cast<float>(VectorSumKernelSsse3(src, len, hint));
    return StatusOk;
}

int32_t VectorMaxSsse3(const float* src, int32_t len, float* result) noexcept
{
    // The extreme kernels return the value itself, not a status, hence a wrapper of its own that
    // takes the result pointer.
    return CheckedReduction<VectorMaxKernelSsse3>(src, len, result);
}

int32_t VectorMinSsse3(const float* src, int32_t len, float* result) noexcept
{
    return CheckedReduction<VectorMinKernelSsse3>(src, len, result);
}

int32_t GoertzelBinSsse3(const float* src, int32_t len, KernelComplex* result, float relFreq) noexcept
{
    return CheckedGoertzel<GoertzelKernelSsse3>(src, len, result, relFreq);
}

// ---- Median ---------------------------------------------------------------------------------

int32_t MedianInPlaceSsse3(float* x, int32_t len, int32_t mask) noexcept
{
    // Median entries come in pairs because paths 2 and 3 use different kernels; the checks are the
    // same.
    return CheckedMedianInPlace<MedianFilterKernelSsse3>(x, len, mask);
}

int32_t MedianInPlaceSsse3Movbe(float* x, int32_t len, int32_t mask) noexcept
{
    return CheckedMedianInPlace<MedianFilterKernelSsse3Movbe>(x, len, mask);
}

int32_t FilterMedianSsse3(const float* src, float* dst, int32_t len, int32_t mask) noexcept
{
    // Built from a copy and the in-place filter: the source is copied to dst and filtered there.
    // If the filter then fails, dst holds the copied source.
    return CheckedMedian<CopyBytesSsse3, MedianInPlaceSsse3>(src, dst, len, mask);
}

int32_t FilterMedianSsse3Movbe(const float* src, float* dst, int32_t len, int32_t mask) noexcept
{
    // Both the copy and the filter are the Movbe ones; keep them together when changing either.
    return CheckedMedian<CopyBytesSsse3Movbe, MedianInPlaceSsse3Movbe>(src, dst, len, mask);
}

} // namespace kern
