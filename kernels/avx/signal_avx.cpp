// Path 5's instances of the code every path runs for windows, the uniform and Gaussian
// random fills, the tone recurrence, the single DFT bin and the median filter (shared/), so
// its numbers are those of paths 2 and 3.
#include "avx/avx_kernels.h"

#include "shared/signal.h"
#include "shared/statistics.h"
#include "shared/windows.h"
#include "ssse3/median_kernel.h"

namespace kern {

void WindowHammingKernelAvx(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, int32_t n,
                            double a, double b, double c) noexcept
{
    shared::WindowHammingKernel(srcFront, srcBack, dstFront, dstBack, n, a, b, c);
}

void WindowHannKernelAvx(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, int32_t n,
                         double a, double b, double c) noexcept
{
    shared::WindowHannKernel(srcFront, srcBack, dstFront, dstBack, n, a, b, c);
}

void WindowBlackmanKernelAvx(float* front, float* back, float alpha, int32_t pairs, double a, double b) noexcept
{
    shared::WindowBlackmanKernel(front, back, alpha, pairs, a, b);
}

void RandomUniformKernelAvx(float* dst, int32_t n, float low, float high, int32_t* seed) noexcept
{
    shared::RandomUniformKernel(dst, n, low, high, seed);
}

void GoertzelKernelAvx(const float* src, int32_t n, KernelComplex* dst, float relFreq) noexcept
{
    shared::GoertzelBinKernel(src, n, dst, relFreq);
}

int32_t MedianFilterKernelAvx(float* x, int32_t len, int32_t mask) noexcept
{
    return MedianFilterKernelOf<false>(x, len, mask);
}

} // namespace kern
