// Baseline complex magnitude and phase (the kernels every path runs: shared/complex_polar.h).
#include "vector/vector_ops.h"

#include "shared/complex_polar.h"

namespace kern {

// Forwards complex magnitude and phase to the shared kernels behind a thin checking layer. The
// Sse2 entries test the pointers first, then the length, and call the kernel wrappers, which do no
// checks of their own.
void ComplexMagnitudeKernel(const KernelComplex* src, float* dst, size_t len) noexcept
{
    shared::ComplexMagnitudeKernel(src, dst, len);
}

void ComplexPhaseKernel(const KernelComplex* src, float* dst, size_t len) noexcept
{
    shared::ComplexPhaseKernel(src, dst, len);
}

int32_t ComplexMagnitudeSse2(const KernelComplex* src, float* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    // len is at least 1 here, so the cast cannot turn a negative count into a huge size_t.
    ComplexMagnitudeKernel(src, dst, static_cast<size_t>(len));
    return StatusOk;
}

int32_t ComplexPhaseSse2(const KernelComplex* src, float* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    ComplexPhaseKernel(src, dst, static_cast<size_t>(len));
    return StatusOk;
}

} // namespace kern
