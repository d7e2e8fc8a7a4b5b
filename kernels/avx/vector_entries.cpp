// The API-level vector functions of path 5 that have kernels of their own: the checks are
// the baseline's, in its order; the kernels are path 5's, or the SSSE3 paths' where path 5
// runs those unchanged (absolute value, complex magnitude and phase).
#include "avx/avx_api.h"
#include "avx/avx_kernels.h"
#include "core/checks.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "ssse3/ssse3_kernels.h"

namespace kern {
namespace {

// Each entry point validates its arguments, runs a kernel and turns any kernel flag into a status
// code. Most hand this to the templates of core/checks.h, which take the kernel as a template
// argument; those with an extra status or result write the sequence out. A failed check returns
// before any element is touched, whereas warnings such as StatusDivideByZero come from the
// kernel's return value, after it has been called. This adapter widens the 32-bit length for
// kernels that count in 64 bits.
template <void (*Kernel)(const float*, float*, int64_t) noexcept>
void InPlace32(const float* src, float* target, int32_t len)
{
    Kernel(src, target, len);
}

void ScaleKernel(float factor, float* vec, int32_t len) { ScaleFloatsAvx(factor, vec, len); }

} // namespace

// Null pointers are reported before a bad length, so a null src with len 0 gives
// StatusNullPointer.
int32_t VectorAddInPlaceAvx(const float* src, float* target, int32_t len) noexcept
{
    return CheckedSourceDestination<InPlace32<VectorAddInPlaceKernelAvx>>(src, target, len);
}

// The source is subtracted from the target: src 2 and target 5 leave 3 in target.
int32_t VectorSubtractInPlaceAvx(const float* src, float* target, int32_t len) noexcept
{
    return CheckedSourceDestination<InPlace32<VectorSubtractInPlaceKernelAvx>>(src, target, len);
}

int32_t VectorMultiplyInPlaceAvx(const float* src, float* target, int32_t len) noexcept
{
    return CheckedSourceDestination<InPlace32<VectorMultiplyInPlaceKernelAvx>>(src, target, len);
}

// A factor of 1 leaves the vector alone, a zero of either sign clears it without a single
// multiplication; anything else, NaN included, scales.
int32_t VectorScaleInPlaceAvx(float factor, float* vec, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, vec))
        return status;
    // This exit comes after the checks, so a null vector or a length below 1 is still an error
    // when the factor is 1.
    if (factor == 1.0f)
        return StatusOk;
    // Negative zero compares equal to 0.0f and lands here too. Clearing differs from multiplying
    // for infinite or NaN elements, whose product with zero would be NaN.
    if (factor == 0.0f)
        return VectorZeroAvx(vec, len);
    ScaleKernel(factor, vec, len);
    return StatusOk;
}

// ---- Square root, exponential, logarithm, norm: the computations of paths 2 and 3 -------

int32_t VectorSqrtAvx(const float* src, float* dst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, dst))
        return status;
    // A nonzero kernel result becomes StatusSqrtNegative; it is known only once the kernel has
    // returned.
    return VectorSqrtKernelSsse3(src, dst, len) ? StatusSqrtNegative : StatusOk;
}

int32_t VectorSqrtInPlaceAvx(float* srcDst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, srcDst))
        return status;
    // The same pointer serves as source and destination, so the kernel must read each element
    // before overwriting it.
    return VectorSqrtKernelSsse3(srcDst, srcDst, len) ? StatusSqrtNegative : StatusOk;
}

int32_t VectorExpAvx(const float* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<VectorExpKernelSsse3>(src, dst, len);
}

int32_t VectorLnAvx(const float* src, float* dst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, dst))
        return status;
    // Blocks of at most 256 share one scratch; the first block that meets a zero or negative
    // element decides the warning.
    alignas(32) int32_t scratch[256];
    int kept = 0;
    // A length of 600 runs as blocks of 256, 256 and 88. The last block is cut to what remains, so
    // neither the vectors nor the scratch is overrun.
    for (int32_t off = 0; off < len; off += 256) {
        const int32_t n = len - off < 256 ? len - off : 256;
        const int r = VectorLnKernelSsse3(src + off, dst + off, n, scratch);
        // Later blocks are still computed after a warning, but cannot replace the first nonzero
        // code.
        if (!kept)
            kept = r;
    }
    // Code 2 reports a zero element; any other nonzero code reports a negative one.
    return kept == 0 ? StatusOk : kept == 2 ? StatusLnZero : StatusLnNegative;
}

// The norm is the square root of the kernel's sum of squares, and *norm is written only once the
// checks have passed.
int32_t VectorNormL2Avx(const float* src, int32_t len, float* norm) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, norm))
        return status;
    *norm = __builtin_sqrtf(SumOfSquaresKernelSsse3(src, len));
    return StatusOk;
}

int32_t VectorSquareAvx(const float* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<VectorSquareKernelAvx>(src, dst, len);
}

int32_t VectorAbsAvx(const float* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<VectorAbsKernelSsse3>(src, dst, len);
}

int32_t ComplexMagnitudeAvx(const KernelComplex* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<ComplexMagnitudeKernelSsse3>(src, dst, len);
}

int32_t ComplexPhaseAvx(const KernelComplex* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<ComplexPhaseKernelSsse3>(src, dst, len);
}

// ---- Complex sum, difference, product, division and building; copying limits, extremes ---

int32_t ComplexAddInPlaceAvx(const KernelComplex* src, KernelComplex* target, int32_t len) noexcept
{
    // Real and imaginary parts add independently, so the float kernel runs over both as one array.
    // This template tests the length first: a null pointer with len 0 gives StatusSizeError,
    // unlike in the entries that test pointers first.
    return CheckedComplexParts<VectorAddInPlaceKernelAvx>(src, target, len);
}

int32_t ComplexSubtractInPlaceAvx(const KernelComplex* src, KernelComplex* target, int32_t len) noexcept
{
    return CheckedComplexParts<VectorSubtractInPlaceKernelAvx>(src, target, len);
}

// A complex product mixes the two parts, so this needs a complex kernel and cannot reuse the
// part-by-part route of the sum and difference.
int32_t ComplexMultiplyInPlaceAvx(const KernelComplex* src, KernelComplex* target, int32_t len) noexcept
{
    return CheckedSourceDestination<ComplexMultiplyInPlaceKernelAvx>(src, target, len);
}

int32_t ComplexDivideInPlaceAvx(const KernelComplex* divisor, KernelComplex* target, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, divisor, target))
        return status;
    // The target is passed both as the operand to be divided and as the destination.
    return ComplexDivideKernelAvx(divisor, target, target, len) ? StatusDivideByZero : StatusOk;
}

namespace {
// These two adapters pass null for the absent part, giving the shared kernel the three-argument
// forms that the checking template expects.
void FromRealAvx(const float* re, KernelComplex* dst, int32_t n) { ComplexFromPartsKernelAvx(re, nullptr, dst, n); }
void FromImagAvx(const float* im, KernelComplex* dst, int32_t n) { ComplexFromPartsKernelAvx(nullptr, im, dst, n); }
} // namespace

// The destination and length are checked first; if both parts are null, the result is
// StatusNullPointer and dst is left untouched.
int32_t ComplexFromPartsAvx(const float* re, const float* im, KernelComplex* dst, int32_t len) noexcept
{
    return CheckedComplexFromParts<ComplexFromPartsKernelAvx, FromRealAvx, FromImagAvx>(re, im, dst, len);
}

// Relation 4 reaches the kernel as a true flag and lowers elements above the level: with level 2,
// 5 becomes 2 and 1 stays.
int32_t VectorLimitAboveAvx(const float* src, float* dst, int32_t len, float level) noexcept
{
    return CheckedLimit<LimitToLevelKernelAvx>(src, dst, len, level, 4);
}

// The same kernel with relation 0, hence a false flag: with level 2, 1 becomes 2 and 5 stays.
int32_t VectorLimitBelowAvx(const float* src, float* dst, int32_t len, float level) noexcept
{
    return CheckedLimit<LimitToLevelKernelAvx>(src, dst, len, level, 0);
}

int32_t VectorMaxAvx(const float* src, int32_t len, float* result) noexcept
{
    return CheckedReduction<VectorMaxKernelAvx>(src, len, result);
}

int32_t VectorMinAvx(const float* src, int32_t len, float* result) noexcept
{
    return CheckedReduction<VectorMinKernelAvx>(src, len, result);
}

// ---- Division, limit, sum -----------------------------------------------------------------

int32_t DivideElementsAvx(const float* divisor, const float* dividend, float* dst, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, divisor, dividend, dst))
        return status;
    return DivideElementsKernelAvx(divisor, dividend, dst, len) != 0 ? StatusDivideByZero : StatusOk;
}

// The target serves as dividend and destination of DivideElementsAvx, which repeats the checks on
// the same pointers and returns the final status, including StatusDivideByZero.
int32_t VectorDivideInPlaceAvx(const float* divisor, float* target, int32_t len) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, divisor, target))
        return status;
    return DivideElementsAvx(divisor, target, target, len);
}

int32_t LimitAboveInPlaceAvx(float* vec, int32_t len, float level, int32_t relation) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, vec))
        return status;
    // An unsupported relation is reported only when the pointer and length are valid, and before
    // the vector is changed.
    if (relation != 0 && relation != 4)
        return StatusBadRelation;
    LimitAboveInPlaceKernelAvx(vec, len, level);
    return StatusOk;
}

int32_t VectorLimitAboveInPlaceAvx(float* vec, int32_t len, float level) noexcept
{
    return LimitAboveInPlaceAvx(vec, len, level, 4);
}

// The hint is not validated; the kernel treats values other than AlgHintFast as a request for the
// accurate sum. The double total is rounded to float once, when it is stored.
int32_t VectorSumAvx(const float* src, int32_t len, float* sum, int32_t hint) noexcept
{
    if (const int32_t status = CheckPointersThenLength(len, src, sum))
        return status;
    *sum = static_cast<float>(VectorSumKernelAvx(src, len, hint));
    return StatusOk;
}

int32_t VectorFlipAvx(const float* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<VectorFlipKernelAvx>(src, dst, len);
}

// The single-vector template checks one pointer and then the length, so the reversal kernel
// receives a length of at least 1 and its cast to size_t cannot wrap.
int32_t VectorFlipInPlaceAvx(float* vec, int32_t len) noexcept
{
    return CheckedVector<VectorFlipInPlaceKernelAvx>(vec, len);
}

} // namespace kern
