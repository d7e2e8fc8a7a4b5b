// Uniform and Gaussian random fill, the tone recurrence and the single DFT bin of paths 2
// and 3: this unit's instances of the code every path runs (shared/signal.h,
// shared/statistics.h), so the numbers are those of the baseline.
#include "ssse3/ssse3_kernels.h"

#include "shared/signal.h"
#include "shared/statistics.h"

namespace kern {

void RandomUniformKernelSsse3(float* dst, int32_t n, float low, float high, int32_t* seed) noexcept
{
    shared::RandomUniformKernel(dst, n, low, high, seed);
}

void RandomGaussianKernelSsse3(float* dst, int32_t n, float mean, float stdDev, int32_t* seed) noexcept
{
    shared::RandomGaussianKernel(dst, n, mean, stdDev, seed);
}

void ToneRecurrenceKernelSsse3(float* dst, size_t count, float c) noexcept
{
    shared::ToneRecurrenceKernel(dst, count, c);
}

void GoertzelKernelSsse3(const float* src, int32_t n, KernelComplex* dst, float relFreq) noexcept
{
    shared::GoertzelBinKernel(src, n, dst, relFreq);
}

} // namespace kern
