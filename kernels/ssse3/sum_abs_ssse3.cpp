// Sums, absolute value and extremes of paths 2 and 3. The sums run in the x87 unit at the
// precision its control word selects (the kernels never change it) and are rounded once by
// the caller.
#include "ssse3/ssse3_kernels.h"

#include "shared/statistics.h"

#include <pmmintrin.h>
#include <xmmintrin.h>

namespace kern {
namespace {

// True when the address has bit 2 or 3 set, so stepping by whole floats while it holds takes at
// most three steps: from 0x1004 it stops at 0x1010. Bits 0 and 1 are not looked at, so 0x1001
// gives false.
inline bool HasBit2Or3(const float* p) { return (reinterpret_cast<uintptr_t>(p) & 12) != 0; }

// Eight partial sums that move one slot on with every group of eight; slot s lives in
// cell (s - rotation) mod 8. The rest goes to the slot that would take the next group's
// first element.
long double SumAccurate(const float* x, size_t n)
{
    long double cell[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    size_t rotation = 0;
    size_t i = 0;
    // With n = 16, element 8 (j = 0, rotation 1) goes to cell (0 - 1) & 7 = 7, and element 9 joins
    // element 0 in cell 0. The unsigned wrap-around is harmless because only the low three bits
    // count.
    for (; i + 8 <= n; i += 8, ++rotation)
        for (size_t j = 0; j < 8; ++j)
            cell[(j - rotation) & 7] += x[i + j];
    auto slot = [&](size_t s) -> long double& { return cell[(s - rotation) & 7]; };
    // The rest shares one slot instead of spreading out: for n = 11, elements 8, 9 and 10 all land
    // in cell 7.
    for (; i < n; ++i)
        slot(0) += x[i];
    // The bracketing is part of the result, since floating-point addition is not associative;
    // regrouping can change the last bits.
    return ((slot(4) + slot(0)) + (slot(2) + slot(6))) + ((slot(1) + slot(5)) + (slot(3) + slot(7)));
}

// One block of the fast sum: sixteen single-precision lanes, then the rest; the two
// half-sums are lanes 0 + 2 and 1 + 3.
template <bool kAligned> void SumBlock(const float* x, size_t c, float& h0, float& h1)
{
    // Stays zero when c is 0, so an empty block yields two zero half-sums.
    __m128 v = _mm_setzero_ps();
    size_t i = 0;
    if (c >= 16) {
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
        for (; i + 16 <= c; i += 16) {
            if (kAligned) {
                // The prefetches may point past the end of the vector; a prefetch is a hint and
                // does not fault.
                _mm_prefetch(reinterpret_cast<const char*>(x + i) + 128, _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(x + i) + 160, _MM_HINT_T0);
                // The aligned loads fault unless x is a multiple of 16, which SumFast establishes
                // before choosing this instance.
                a0 = _mm_add_ps(a0, _mm_load_ps(x + i));
                a1 = _mm_add_ps(a1, _mm_load_ps(x + i + 4));
                a2 = _mm_add_ps(a2, _mm_load_ps(x + i + 8));
                a3 = _mm_add_ps(a3, _mm_load_ps(x + i + 12));
            } else {
                a0 = _mm_add_ps(a0, _mm_loadu_ps(x + i));
                a1 = _mm_add_ps(a1, _mm_loadu_ps(x + i + 4));
                a2 = _mm_add_ps(a2, _mm_loadu_ps(x + i + 8));
                a3 = _mm_add_ps(a3, _mm_loadu_ps(x + i + 12));
            }
        }
        v = _mm_add_ps(_mm_add_ps(a0, a2), _mm_add_ps(a1, a3));
    }
    for (; i + 4 <= c; i += 4)
        v = _mm_add_ps(v, _mm_loadu_ps(x + i));
    // Loads two floats into lanes 0 and 1 and zeros into the others. For c = 23, elements 20 and
    // 21 go here and element 22 is added to lane 0 below.
    if (c - i >= 2) {
        v = _mm_add_ps(v, _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(x + i))));
        i += 2;
    }
    if (c - i == 1)
        v = _mm_add_ss(v, _mm_load_ss(x + i));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    h0 = lanes[0] + lanes[2];
    h1 = lanes[1] + lanes[3];
}

// Single elements are added until the address reaches a 16-byte boundary, then blocks go through
// SumBlock and their half-sums gather in extended precision.
long double SumFast(const float* x, size_t n)
{
    // Steps of four bytes never change the two low address bits, so this answer still holds after
    // the loop below; if true, x is then a multiple of 16.
    const bool aligned4 = (reinterpret_cast<uintptr_t>(x) & 3) == 0;
    long double total = 0;
    while (HasBit2Or3(x)) {
        if (n == 0)
            return total;
        total += *x++;
        --n;
    }
    // A multiple of 16 floats, so the next block keeps the alignment. Restarting the float lanes
    // for each block keeps them from growing over the whole vector.
    constexpr size_t kBlock = 32768;
    for (;;) {
        const size_t c = n < kBlock ? n : kBlock;
        float h0, h1;
        if (aligned4)
            SumBlock<true>(x, c, h0, h1);
        else
            SumBlock<false>(x, c, h0, h1);
        total += h0;
        total += h1;
        // When n is an exact multiple of kBlock, one more pass with c = 0 adds zeros and returns
        // here.
        if (c < kBlock)
            return total;
        x += kBlock;
        n -= kBlock;
    }
}

// Clears the sign bit alone, so -0 becomes +0 and a NaN keeps its payload.
const __m128 kAbsMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));

} // namespace

// Any hint other than AlgHintFast takes the accurate sum. n must not be negative, as the cast
// would make it huge.
long double VectorSumKernelSsse3(const float* src, int32_t n, int32_t hint) noexcept
{
    return hint == AlgHintFast ? SumFast(src, static_cast<size_t>(n)) : SumAccurate(src, static_cast<size_t>(n));
}

void VectorAbsKernelSsse3(const float* src, float* dst, int32_t count) noexcept
{
    size_t n = static_cast<size_t>(count);
    while (HasBit2Or3(dst)) {
        if (n == 0)
            return;
        *dst++ = __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, *src++) & 0x7FFFFFFFu);
        --n;
    }
    // False here only if dst is not a multiple of 4, because the loop above has cleared bits 2 and
    // 3.
    const bool alignedDst = (reinterpret_cast<uintptr_t>(dst) & 15) == 0;
    const bool alignedSrc = (reinterpret_cast<uintptr_t>(src) & 15) == 0;
    for (; n >= 16; n -= 16, src += 16, dst += 16) {
        // All sixteen values are loaded before any is stored, so src and dst may be the same
        // vector.
        __m128 v[4];
        for (int q = 0; q < 4; ++q) {
            if (!alignedDst)
                v[q] = _mm_loadu_ps(src + 4 * q);
            else if (!alignedSrc)
                v[q] = _mm_castsi128_ps(_mm_lddqu_si128(reinterpret_cast<const __m128i*>(src + 4 * q)));
            else
                v[q] = _mm_load_ps(src + 4 * q);
            v[q] = _mm_and_ps(v[q], kAbsMask);
        }
        for (int q = 0; q < 4; ++q) {
            if (alignedDst)
                _mm_store_ps(dst + 4 * q, v[q]);
            else
                _mm_storeu_ps(dst + 4 * q, v[q]);
        }
    }
    // Fewer than 16 elements remain, and the bits of n name the pieces: 13 runs as 8 + 4 + 1. The
    // steps below advance the pointers but leave n as it is.
    if (n & 8) {
        _mm_storeu_ps(dst, _mm_and_ps(_mm_loadu_ps(src), kAbsMask));
        _mm_storeu_ps(dst + 4, _mm_and_ps(_mm_loadu_ps(src + 4), kAbsMask));
        src += 8, dst += 8;
    }
    if (n & 4) {
        _mm_storeu_ps(dst, _mm_and_ps(_mm_loadu_ps(src), kAbsMask));
        src += 4, dst += 4;
    }
    // Moves eight bytes each way, so nothing beyond the pair is read or written.
    if (n & 2) {
        const __m128 v = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(src)));
        _mm_store_sd(reinterpret_cast<double*>(dst), _mm_castps_pd(_mm_and_ps(v, kAbsMask)));
        src += 2, dst += 2;
    }
    if (n & 1)
        _mm_store_ss(dst, _mm_and_ps(_mm_load_ss(src), kAbsMask));
}

float VectorMaxKernelSsse3(const float* src, int32_t n) noexcept
{
    return shared::VectorMaxKernel(src, static_cast<size_t>(n));
}

float VectorMinKernelSsse3(const float* src, int32_t n) noexcept
{
    return shared::VectorMinKernel(src, static_cast<size_t>(n));
}

} // namespace kern
