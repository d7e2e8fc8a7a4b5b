// Square root of path 4: blocks of 16 elements by the reciprocal-square-root estimate and
// one Newton step, computed again exactly when a block holds a zero, a negative, a NaN, an
// infinity or a subnormal; head, tail and last element exact.
//
// Exceptions are masked while the kernel runs, so neither the estimate on special elements
// nor an exact root of a negative can trap; on return the caller's control and status word
// comes back with only the denormal, overflow, underflow and precision flags the call
// raised added to it (the invalid and divide-by-zero flags of the estimate never reach the
// caller).
#include "sse41/sse41_kernels.h"

#include <pmmintrin.h>
#include <smmintrin.h>

#include <cstring>

namespace kern {
namespace {

inline uint32_t BitsOf(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

template <bool kLoadAligned, bool kStoreAligned> inline __m128 Load(const float* p)
{
    if (kLoadAligned)
        return _mm_load_ps(p);
    return _mm_castsi128_ps(_mm_lddqu_si128(reinterpret_cast<const __m128i*>(p)));
}
template <bool kStoreAligned> inline void Store(float* p, __m128 v)
{
    if (kStoreAligned)
        _mm_store_ps(p, v);
    else
        _mm_storeu_ps(p, v);
}

// One vector by the estimate: y = (b - 3) (-0.5 a), a = x r, b = r a; e = -0.5 a tells
// whether the block must be done again.
inline __m128 Estimate(__m128 x, __m128& e)
{
    const __m128 r = _mm_rsqrt_ps(x);
    const __m128 a = _mm_mul_ps(x, r);
    const __m128 b = _mm_mul_ps(r, a);
    const __m128 c = _mm_sub_ps(b, _mm_set1_ps(3.0f));
    e = _mm_mul_ps(a, _mm_set1_ps(-0.5f));
    return _mm_mul_ps(c, e);
}

inline __m128i ExponentAllSet(__m128 e)
{
    const __m128i mask = _mm_set1_epi32(0x7F800000);
    return _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(e), mask), mask);
}

template <bool kLoadAligned, bool kStoreAligned>
inline void Blocks(const float*& src, float*& dst, size_t& n, uint32_t& flags)
{
    for (; n >= 16; n -= 16, src += 16, dst += 16) {
        _mm_prefetch(reinterpret_cast<const char*>(src) + 96, _MM_HINT_T0);
        __m128 x[4], y[4], e[4];
        for (int q = 0; q < 4; ++q) {
            x[q] = Load<kLoadAligned, kStoreAligned>(src + 4 * q);
            y[q] = Estimate(x[q], e[q]);
        }
        const __m128i special = _mm_or_si128(_mm_or_si128(ExponentAllSet(e[0]), ExponentAllSet(e[1])),
                                             _mm_or_si128(ExponentAllSet(e[2]), ExponentAllSet(e[3])));
        if (!_mm_testz_si128(special, special)) {
            __m128 negative = _mm_setzero_ps();
            for (int q = 0; q < 4; ++q) {
                x[q] = Load<kLoadAligned, kStoreAligned>(src + 4 * q);
                y[q] = _mm_sqrt_ps(x[q]);
                negative = _mm_or_ps(negative, _mm_cmplt_ps(x[q], _mm_setzero_ps()));
            }
            flags |= static_cast<uint32_t>(_mm_movemask_ps(negative));
        }
        for (int q = 0; q < 4; ++q)
            Store<kStoreAligned>(dst + 4 * q, y[q]);
    }
}

inline void Exact4(const float* src, float* dst, uint32_t& flags)
{
    const __m128 x = _mm_loadu_ps(src);
    _mm_storeu_ps(dst, _mm_sqrt_ps(x));
    flags |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmplt_ps(x, _mm_setzero_ps())));
}

} // namespace

int VectorSqrtKernelSse41(const float* src, float* dst, int32_t count) noexcept
{
    const unsigned int entry = _mm_getcsr();
    _mm_setcsr((entry | 0x1F80u) & ~0x3Fu);
    uint32_t flags = 0;
    size_t n = static_cast<size_t>(count);
    // Head: up to the destination's 16-byte boundary (bits 2 and 3 of its address).
    for (; n > 0 && (reinterpret_cast<uintptr_t>(dst) & 12) != 0; --n, ++src, ++dst) {
        const float x = *src;
        *dst = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x)));
        if (x < 0.0f)
            flags = 1;
    }
    if (n > 0) {
        const bool dstAligned = (reinterpret_cast<uintptr_t>(dst) & 15) == 0;
        const bool srcAligned = (reinterpret_cast<uintptr_t>(src) & 15) == 0;
        if (!dstAligned)
            Blocks<false, false>(src, dst, n, flags);
        else if (!srcAligned)
            Blocks<false, true>(src, dst, n, flags);
        else
            Blocks<true, true>(src, dst, n, flags);
        if (n >= 8) {
            Exact4(src, dst, flags);
            Exact4(src + 4, dst + 4, flags);
            src += 8, dst += 8, n -= 8;
        }
        if (n >= 4) {
            Exact4(src, dst, flags);
            src += 4, dst += 4, n -= 4;
        }
        if (n >= 2) {
            const __m128 x = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(src)));
            _mm_store_sd(reinterpret_cast<double*>(dst), _mm_castps_pd(_mm_sqrt_ps(x)));
            flags |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmplt_ps(x, _mm_setzero_ps())));
            src += 2, dst += 2, n -= 2;
        }
        if (n == 1) {
            // The last single element counts its sign bit, a negative NaN included; -0 does
            // not count.
            const float x = *src;
            *dst = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x)));
            const uint32_t b = BitsOf(x);
            if (b != 0x80000000u)
                flags |= b >> 31;
        }
    }
    _mm_setcsr(entry | (_mm_getcsr() & 0x3Au));
    return static_cast<int>(flags);
}

} // namespace kern
