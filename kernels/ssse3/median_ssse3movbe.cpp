// Path 3's median filter: the network bodies compare order keys as integers.
#include "ssse3/ssse3_kernels.h"

#include "ssse3/median_kernel.h"

namespace kern {

int32_t MedianFilterKernelSsse3Movbe(float* x, int32_t len, int32_t mask) noexcept
{
    return MedianFilterKernelOf<true>(x, len, mask);
}

} // namespace kern
