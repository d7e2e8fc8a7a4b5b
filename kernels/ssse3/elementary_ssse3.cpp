// Exponential, logarithm, sum of squares and square of paths 2 and 3 (path 5 computes the
// same): the first three are the baseline's computations, this unit's instances of
// shared/elementary.h; the square is one single-precision product per element.
#include "ssse3/ssse3_kernels.h"

#include "shared/elementary.h"

#include <xmmintrin.h>

namespace kern {

// Three entry points widen their element count to size_t and pass straight through to the shared
// templates. The square is done here in stages: single elements until dst reaches a 16-byte
// boundary, blocks of 32, then a shrinking tail. Those stages share one set of src, dst and n,
// each resuming where the previous one stopped.
void VectorExpKernelSsse3(const float* src, float* dst, int32_t n) noexcept
{
    shared::VectorExpKernel(src, dst, static_cast<size_t>(n));
}

int VectorLnKernelSsse3(const float* src, float* dst, int32_t n, int32_t* scratch) noexcept
{
    return shared::VectorLnKernel(src, dst, static_cast<size_t>(n), scratch);
}

float SumOfSquaresKernelSsse3(const float* src, int32_t n) noexcept
{
    return shared::SumOfSquaresKernel(src, static_cast<size_t>(n));
}

namespace {

// The arguments are references, so the caller's tail starts at the first element not squared, with
// n below 32.
template <bool kAlignedLoad, bool kAlignedStore, bool kPrefetch>
void SquareBlocks(const float*& src, float*& dst, size_t& n)
{
    for (; n >= 32; n -= 32, src += 32, dst += 32) {
        if (kPrefetch) {
            // A block spans 128 bytes, so these two hints reach five blocks ahead; prefetching
            // past the end does not fault.
            _mm_prefetch(reinterpret_cast<const char*>(src) + 128 + 512, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(src) + 128 + 576, _MM_HINT_T0);
        }
        // All 32 inputs are read before any store, so dst may equal src.
        __m128 v[8];
        for (int q = 0; q < 8; ++q) {
            v[q] = kAlignedLoad ? _mm_load_ps(src + 4 * q) : _mm_loadu_ps(src + 4 * q);
            v[q] = _mm_mul_ps(v[q], v[q]);
        }
        for (int q = 0; q < 8; ++q) {
            if (kAlignedStore)
                _mm_store_ps(dst + 4 * q, v[q]);
            else
                _mm_storeu_ps(dst + 4 * q, v[q]);
        }
    }
}

} // namespace

void VectorSquareKernelSsse3(const float* src, float* dst, int32_t count) noexcept
{
    size_t n = static_cast<size_t>(count);
    // A dst ending in 0x4 takes three single steps.
    for (; n > 0 && (reinterpret_cast<uintptr_t>(dst) & 12) != 0; --n, ++src, ++dst)
        *dst = *src * *src;
    // With elements left, this holds only if dst is not 4-byte aligned, which single steps cannot
    // cure.
    if ((reinterpret_cast<uintptr_t>(dst) & 15) != 0)
        SquareBlocks<false, false, false>(src, dst, n);
    else if ((reinterpret_cast<uintptr_t>(src) & 15) != 0)
        SquareBlocks<false, true, true>(src, dst, n);
    else if (n >= 4096)
        SquareBlocks<true, true, true>(src, dst, n);
    else
        SquareBlocks<true, true, false>(src, dst, n);
    // Each step runs at most once: 29 left goes 16, 8, 4, then 1.
    for (size_t step = 16; step >= 2; step /= 2) {
        if (n >= step) {
            for (size_t k = 0; k < step; ++k)
                dst[k] = src[k] * src[k];
            src += step, dst += step, n -= step;
        }
    }
    if (n == 1)
        *dst = *src * *src;
}

} // namespace kern
