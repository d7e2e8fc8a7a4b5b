// Block copy, scaling and squaring loops of path 4: the algorithms of the SSSE3 paths,
// compiled for SSE4.1.
#include "sse41/sse41_kernels.h"

#include "shared/block_copy_merge.h"
#include "ssse3/scale_loop.h"

#include <xmmintrin.h>

namespace kern {

void* BlockCopySse41(const void* src, void* dst, size_t n) noexcept { return merge::BlockCopyMerge(src, dst, n); }

void VectorScaleKernelSse41(float factor, float* data, int32_t n) noexcept
{
    ScaleInPlaceLoop(factor, data, static_cast<size_t>(n));
}

void VectorSquareKernelSse41(const float* src, float* dst, int32_t count) noexcept
{
    size_t n = static_cast<size_t>(count), i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(src + i);
        _mm_storeu_ps(dst + i, _mm_mul_ps(v, v));
    }
    for (; i < n; ++i)
        dst[i] = src[i] * src[i];
}

} // namespace kern
