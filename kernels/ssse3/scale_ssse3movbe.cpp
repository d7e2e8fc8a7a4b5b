// Path 3's in-place scaling (the real FFT's 1/N and 1/sqrt(N) factors and
// VectorScaleInPlace).
#include "ssse3/ssse3_kernels.h"

#include "ssse3/scale_loop.h"

namespace kern {

void VectorScaleKernelSsse3Movbe(float factor, float* data, int32_t n) noexcept
{
    ScaleInPlaceLoop(factor, data, static_cast<size_t>(n));
}

} // namespace kern
