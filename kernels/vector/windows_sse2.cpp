// Baseline windows (Hamming, Hann, Blackman, Bartlett, Kaiser) and the double exponential.
// The kernels are shared with the other paths (shared/windows.h), the checks with their
// API-level functions (vector/window_api.h).
#include "vector/vector_ops.h"

#include "shared/windows.h"
#include "vector/window_api.h"

namespace kern {

int32_t WindowHammingInPlaceSse2(float* vec, int32_t len) noexcept
{
    return windowapi::Hamming<shared::WindowHammingKernel>(vec, len);
}

int32_t WindowHannInPlaceSse2(float* vec, int32_t len) noexcept
{
    return windowapi::Hann<shared::WindowHannKernel>(vec, len);
}

int32_t WindowBlackmanInPlaceSse2(float* vec, int32_t len, float alpha) noexcept
{
    return windowapi::Blackman<shared::WindowBlackmanKernel>(vec, len, alpha);
}

int32_t WindowBartlettInPlaceSse2(float* vec, int32_t len) noexcept
{
    return windowapi::Bartlett<shared::WindowBartlettKernel>(vec, len);
}

int32_t VectorExpDouble(const double* src, double* dst, int32_t count) noexcept
{
    return windowapi::ExpDoubleChecked<shared::VectorExpDoubleKernel>(src, dst, count);
}

int32_t WindowKaiserInPlaceSse2(float* vec, int32_t len, float alpha) noexcept
{
    return windowapi::Kaiser<shared::WindowKaiserKernel, VectorExpDouble>(vec, len, alpha);
}

} // namespace kern
