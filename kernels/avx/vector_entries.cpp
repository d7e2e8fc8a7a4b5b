// The API-level vector functions of path 5 that have kernels of their own: the checks are
// the baseline's, in its order; the kernels are path 5's, or the SSSE3 paths' where path 5
// runs those unchanged (absolute value, complex magnitude and phase).
#include "avx/avx_kernels.h"
#include "core/checks.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "ssse3/ssse3_kernels.h"

namespace kern {
namespace {

template <void (*Kernel)(const float*, float*, int64_t) noexcept>
void InPlace32(const float* src, float* target, int32_t len)
{
    Kernel(src, target, len);
}

void ScaleKernel(float factor, float* vec, int32_t len) { ScaleFloatsAvx(factor, vec, len); }

} // namespace

int32_t VectorAddInPlaceAvx(const float* src, float* target, int32_t len) noexcept
{
    return CheckedSourceDestination<InPlace32<VectorAddInPlaceKernelAvx>>(src, target, len);
}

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
    if (factor == 1.0f)
        return StatusOk;
    if (factor == 0.0f) {
        BlockZero(vec, 4 * static_cast<size_t>(len));
        return StatusOk;
    }
    ScaleKernel(factor, vec, len);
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

int32_t VectorFlipAvx(const float* src, float* dst, int32_t len) noexcept
{
    return CheckedSourceDestination<VectorFlipKernelAvx>(src, dst, len);
}

int32_t VectorFlipInPlaceAvx(float* vec, int32_t len) noexcept
{
    return CheckedVector<VectorFlipInPlaceKernelAvx>(vec, len);
}

} // namespace kern
