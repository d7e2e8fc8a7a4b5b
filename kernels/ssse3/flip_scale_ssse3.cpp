// Reversal, scaling and the in-place add, subtract and multiply of paths 2 and 3. The
// reversals are the code every path runs (shared/flip.h); the arithmetic is one IEEE
// single-precision operation per element, as on the baseline.
#include "ssse3/ssse3_kernels.h"

#include "shared/flip.h"
#include "ssse3/scale_loop.h"

#include <xmmintrin.h>

namespace kern {
namespace {

struct AddOp {
    static __m128 Apply(__m128 s, __m128 t) { return _mm_add_ps(s, t); }
    static float Apply(float s, float t) { return s + t; }
};
struct SubtractOp {
    static __m128 Apply(__m128 s, __m128 t) { return _mm_sub_ps(t, s); }
    static float Apply(float s, float t) { return t - s; }
};
struct MultiplyOp {
    static __m128 Apply(__m128 s, __m128 t) { return _mm_mul_ps(t, s); }
    static float Apply(float s, float t) { return t * s; }
};

// srcDst[i] = Op(src[i], srcDst[i]). Alignment is taken from the vector written; src is
// prefetched a line ahead. src may be srcDst itself: each block loads before it stores.
template <typename Op> void InPlace(const float* src, float* srcDst, size_t n)
{
    if (n < 11) {
        for (size_t i = 0; i < n; ++i)
            srcDst[i] = Op::Apply(src[i], srcDst[i]);
        return;
    }
    const bool aligned4 = (reinterpret_cast<uintptr_t>(srcDst) & 3) == 0;
    if (aligned4) {
        for (; n > 0 && (reinterpret_cast<uintptr_t>(srcDst) & 15) != 0; ++src, ++srcDst, --n)
            *srcDst = Op::Apply(*src, *srcDst);
    }
    const bool alignedSrc = (reinterpret_cast<uintptr_t>(src) & 15) == 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm_prefetch(reinterpret_cast<const char*>(src + i) + 64, _MM_HINT_T0);
        __m128 s0, s1;
        if (aligned4 && alignedSrc) {
            s0 = _mm_load_ps(src + i);
            s1 = _mm_load_ps(src + i + 4);
        } else {
            s0 = _mm_loadu_ps(src + i);
            s1 = _mm_loadu_ps(src + i + 4);
        }
        if (aligned4) {
            const __m128 r0 = Op::Apply(s0, _mm_load_ps(srcDst + i)), r1 = Op::Apply(s1, _mm_load_ps(srcDst + i + 4));
            _mm_store_ps(srcDst + i, r0);
            _mm_store_ps(srcDst + i + 4, r1);
        } else {
            const __m128 r0 = Op::Apply(s0, _mm_loadu_ps(srcDst + i));
            const __m128 r1 = Op::Apply(s1, _mm_loadu_ps(srcDst + i + 4));
            _mm_storeu_ps(srcDst + i, r0);
            _mm_storeu_ps(srcDst + i + 4, r1);
        }
    }
    for (; i < n; ++i)
        srcDst[i] = Op::Apply(src[i], srcDst[i]);
}

} // namespace

void VectorFlipInPlaceKernelSsse3(float* data, int32_t n) noexcept
{
    shared::VectorFlipInPlaceKernel(data, static_cast<size_t>(n));
}

void VectorFlipKernelSsse3(const float* src, float* dst, int32_t n) noexcept
{
    shared::VectorFlipKernel(src, dst, static_cast<size_t>(n));
}

void VectorScaleKernelSsse3(float factor, float* data, int32_t n) noexcept
{
    ScaleInPlaceLoop(factor, data, static_cast<size_t>(n));
}

void VectorAddInPlaceKernelSsse3(const float* src, float* srcDst, int64_t n) noexcept
{
    InPlace<AddOp>(src, srcDst, static_cast<size_t>(n));
}

void VectorSubtractInPlaceKernelSsse3(const float* src, float* srcDst, int64_t n) noexcept
{
    InPlace<SubtractOp>(src, srcDst, static_cast<size_t>(n));
}

void VectorMultiplyInPlaceKernelSsse3(const float* src, float* srcDst, int64_t n) noexcept
{
    InPlace<MultiplyOp>(src, srcDst, static_cast<size_t>(n));
}

} // namespace kern
