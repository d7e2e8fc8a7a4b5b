// Path 2's median filter: the networks compare the values as floats.
#include "ssse3/ssse3_kernels.h"

#include "ssse3/median_kernel.h"

namespace kern {

int32_t MedianFilterKernelSsse3(float* x, int32_t len, int32_t mask) noexcept
{
    return MedianFilterKernelOf<false>(x, len, mask);
}

void MedianFixedNetworkSsse3(float* x, int32_t len, int32_t half) noexcept
{
    shared::MedianFixedNetwork<false>(x, static_cast<size_t>(len), half);
}

} // namespace kern
