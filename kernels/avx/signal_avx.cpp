// Path 5's instances of the code every path runs for windows, the uniform and Gaussian
// random fills, the tone recurrence, the single DFT bin and the median filter (shared/), so
// its numbers are those of paths 2 and 3; and its own triangle window.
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

void WindowKaiserKernelAvx(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, int32_t n,
                           float alpha, float scale) noexcept
{
    shared::WindowKaiserKernel(srcFront, srcBack, dstFront, dstBack, n, alpha, scale);
}

void VectorExpDoubleKernelAvx(const double* src, double* dst, int32_t count) noexcept
{
    shared::VectorExpDoubleKernel(src, dst, count);
}

// The ends become +0; pair k from both ends is weighted by k times the step 2/(n-1), each a
// single-precision quotient or product; an odd length's middle element keeps its value.
void WindowBartlettKernelAvx(float* vec, int32_t n) noexcept
{
    vec[0] = 0.0f;
    vec[n - 1] = 0.0f;
    if (n == 3)
        return;
    const float step = 2.0f / static_cast<float>(n - 1);
    float* back = vec + n - 1;
    for (int32_t k = 1; k < n / 2; ++k) {
        const float w = static_cast<float>(k) * step;
        vec[k] = vec[k] * w;
        back[-k] = back[-k] * w;
    }
}

void RandomUniformKernelAvx(float* dst, int32_t n, float low, float high, int32_t* seed) noexcept
{
    shared::RandomUniformKernel(dst, n, low, high, seed);
}

void RandomGaussianKernelAvx(float* dst, int32_t n, float mean, float stdDev, int32_t* seed) noexcept
{
    shared::RandomGaussianKernel(dst, n, mean, stdDev, seed);
}

void ToneRecurrenceKernelAvx(float* dst, size_t count, float c) noexcept
{
    shared::ToneRecurrenceKernel(dst, count, c);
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
