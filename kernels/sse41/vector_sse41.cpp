// Path 4's instances of the uniform random fill and the single DFT bin every path runs
// (shared/, the baseline's values), its median-filter kernel over the SSSE3 paths' networks
// and the baseline's running window, and its summation selector.
#include "sse41/sse41_kernels.h"

#include "shared/signal.h"
#include "shared/statistics.h"
#include "ssse3/ssse3_kernels.h"
#include "vector/vector_ops.h"

namespace kern {

void RandomUniformFillKernelSse41(float* dst, int32_t len, float low, float high, int32_t* seed) noexcept
{
    shared::RandomUniformKernel(dst, len, low, high, seed);
}

void GoertzelBinKernelSse41(const float* src, int32_t len, KernelComplex* result, float relFreq) noexcept
{
    shared::GoertzelBinKernel(src, len, result, relFreq);
}

// Width m (the mask, or one less when even) of 3 to 9 runs path 2's networks; wider windows
// the baseline's running window.
int32_t FilterMedianKernelSse41(float* signal, int32_t len, int32_t mask) noexcept
{
    const int32_t status = (mask % 2 == 0) ? StatusEvenMaskReduced : StatusOk;
    const int32_t m = mask % 2 == 0 ? mask - 1 : mask;
    if (m == 1 || len <= 2)
        return status;
    if (m <= 9) {
        MedianFixedNetworkSsse3(signal, len, m / 2);
        return status;
    }
    const int32_t r = MedianRunningWindowSse2(signal, len, m);
    return r == StatusOk ? status : r;
}

long double VectorSumKernelSse41(const float* src, int32_t len, int32_t hint) noexcept
{
    return hint == AlgHintFast ? VectorSumKernelSsse3(src, len, AlgHintFast)
                               : static_cast<long double>(VectorSumAccurateKernelSse2(src, len));
}

} // namespace kern
