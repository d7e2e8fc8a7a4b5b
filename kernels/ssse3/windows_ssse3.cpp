// Window kernels of paths 2 and 3: this unit's instance of the code every path runs
// (shared/windows.h).
#include "ssse3/ssse3_kernels.h"

#include "shared/windows.h"

namespace kern {

// The three coefficients arrive ready made from the caller. Source and destination have separate
// front and back pointers.
void WindowHammingKernelSsse3(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, int32_t n,
                              double a, double b, double c) noexcept
{
    shared::WindowHammingKernel(srcFront, srcBack, dstFront, dstBack, n, a, b, c);
}

void WindowHannKernelSsse3(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, int32_t n,
                           double a, double b, double c) noexcept
{
    shared::WindowHannKernel(srcFront, srcBack, dstFront, dstBack, n, a, b, c);
}

// Has no separate source: the values are read and written through the same front and back
// pointers, and the length counts pairs, not elements.
void WindowBlackmanKernelSsse3(float* front, float* back, float alpha, int32_t pairs, double a, double b) noexcept
{
    shared::WindowBlackmanKernel(front, back, alpha, pairs, a, b);
}

void WindowBartlettKernelSsse3(float* front, float* back, int32_t pairs, float step) noexcept
{
    shared::WindowBartlettKernel(front, back, pairs, step);
}

// Takes alpha and scale in single precision, unlike the double coefficients of the Hamming and
// Hann kernels.
void WindowKaiserKernelSsse3(const float* srcFront, const float* srcBack, float* dstFront, float* dstBack, int32_t n,
                             float alpha, float scale) noexcept
{
    shared::WindowKaiserKernel(srcFront, srcBack, dstFront, dstBack, n, alpha, scale);
}

// Reached through VectorExpDoubleSsse3, the exponential handed to the Kaiser window.
void VectorExpDoubleKernelSsse3(const double* src, double* dst, int32_t count) noexcept
{
    shared::VectorExpDoubleKernel(src, dst, count);
}

} // namespace kern
