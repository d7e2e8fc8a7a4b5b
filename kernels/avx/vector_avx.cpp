// Path 5's element-wise kernels: the in-place add, subtract and multiply, the scaling and
// the square (one IEEE single-precision operation per element, so the baseline's results),
// and its own instances of the reversals every path runs (shared/flip.h).
#include "avx/avx_kernels.h"

#include "shared/flip.h"

#include <immintrin.h>

namespace kern {
namespace {

struct AddOp {
    static __m256 Apply(__m256 s, __m256 t) { return _mm256_add_ps(t, s); }
    static float Apply(float s, float t) { return t + s; }
};
struct SubtractOp {
    static __m256 Apply(__m256 s, __m256 t) { return _mm256_sub_ps(t, s); }
    static float Apply(float s, float t) { return t - s; }
};
struct MultiplyOp {
    static __m256 Apply(__m256 s, __m256 t) { return _mm256_mul_ps(t, s); }
    static float Apply(float s, float t) { return t * s; }
};

// srcDst[i] = Op(src[i], srcDst[i]); src may be srcDst: each block loads before it stores.
template <typename Op> void InPlace(const float* src, float* srcDst, int64_t n)
{
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 r0 = Op::Apply(_mm256_loadu_ps(src + i), _mm256_loadu_ps(srcDst + i));
        const __m256 r1 = Op::Apply(_mm256_loadu_ps(src + i + 8), _mm256_loadu_ps(srcDst + i + 8));
        _mm256_storeu_ps(srcDst + i, r0);
        _mm256_storeu_ps(srcDst + i + 8, r1);
    }
    for (; i < n; ++i)
        srcDst[i] = Op::Apply(src[i], srcDst[i]);
}

} // namespace

void VectorAddInPlaceKernelAvx(const float* src, float* srcDst, int64_t n) noexcept
{
    InPlace<AddOp>(src, srcDst, n);
    _mm256_zeroupper();
}

void VectorSubtractInPlaceKernelAvx(const float* src, float* srcDst, int64_t n) noexcept
{
    InPlace<SubtractOp>(src, srcDst, n);
    _mm256_zeroupper();
}

void VectorMultiplyInPlaceKernelAvx(const float* src, float* srcDst, int64_t n) noexcept
{
    InPlace<MultiplyOp>(src, srcDst, n);
    _mm256_zeroupper();
}

void VectorSquareKernelAvx(const float* src, float* dst, int32_t n) noexcept
{
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(src + i);
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(x, x));
    }
    for (; i < n; ++i)
        dst[i] = src[i] * src[i];
    _mm256_zeroupper();
}

void VectorFlipInPlaceKernelAvx(float* data, int32_t n) noexcept
{
    shared::VectorFlipInPlaceKernel(data, static_cast<size_t>(n));
}

void VectorFlipKernelAvx(const float* src, float* dst, int32_t n) noexcept
{
    shared::VectorFlipKernel(src, dst, static_cast<size_t>(n));
}

} // namespace kern
