// Square roots of paths 2 and 3 (path 5 runs the same computation): blocks of 16 positive
// normal numbers from the reciprocal-square-root estimate with one Newton step, everything
// else correctly rounded. Exceptions are masked and subnormal inputs taken at their value
// (denormals-are-zero off) while the kernel runs; the caller's control word comes back with
// only the flags the call may raise added to the caller's own.
#include "ssse3/ssse3_kernels.h"

#include <xmmintrin.h>

namespace kern {
namespace {

constexpr uint32_t kMasks = 0x1F80u;
constexpr uint32_t kDenormalsAreZero = 1u << 6;
constexpr uint32_t kFlagsClearedForTheRun = 0x1Fu; // invalid, denormal, divide, overflow, underflow
constexpr uint32_t kFlagsTheCallRaises = (1u << 1) | (1u << 3) | (1u << 4) | (1u << 5); // DE, OE, UE, PE

inline __m128 Exact(__m128 x) { return _mm_sqrt_ps(x); }

inline int NegativeLanes(__m128 x) { return _mm_movemask_ps(_mm_cmplt_ps(x, _mm_setzero_ps())); }

// y = (t - 3) (s * -0.5) with r the estimate, s = x r, t = r s; marks lanes whose s * -0.5
// has an all-ones exponent (x not a positive normal number).
inline __m128 Refined(__m128 x, int& special)
{
    const __m128 r = _mm_rsqrt_ps(x);
    const __m128 s = _mm_mul_ps(x, r);
    const __m128 t = _mm_mul_ps(r, s);
    const __m128 h = _mm_mul_ps(s, _mm_set1_ps(-0.5f));
    const __m128i e = _mm_and_si128(_mm_castps_si128(h), _mm_set1_epi32(0x7F800000));
    special |= _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(e, _mm_set1_epi32(0x7F800000))));
    return _mm_mul_ps(_mm_sub_ps(t, _mm_set1_ps(3.0f)), h);
}

template <bool kAlignedLoad, bool kAlignedStore> int Blocks(const float*& src, float*& dst, size_t& n)
{
    int negative = 0;
    for (; n >= 16; n -= 16, src += 16, dst += 16) {
        _mm_prefetch(reinterpret_cast<const char*>(src) + 96, _MM_HINT_T0);
        __m128 x[4], y[4];
        int special = 0;
        for (int q = 0; q < 4; ++q) {
            x[q] = kAlignedLoad ? _mm_load_ps(src + 4 * q) : _mm_loadu_ps(src + 4 * q);
            y[q] = Refined(x[q], special);
        }
        if (special) {
            // The source again (the destination may be the source), all 16 exact.
            for (int q = 0; q < 4; ++q) {
                x[q] = kAlignedLoad ? _mm_load_ps(src + 4 * q) : _mm_loadu_ps(src + 4 * q);
                negative |= NegativeLanes(x[q]);
                y[q] = Exact(x[q]);
            }
        }
        for (int q = 0; q < 4; ++q) {
            if (kAlignedStore)
                _mm_store_ps(dst + 4 * q, y[q]);
            else
                _mm_storeu_ps(dst + 4 * q, y[q]);
        }
    }
    return negative;
}

} // namespace

int VectorSqrtKernelSsse3(const float* src, float* dst, int32_t count) noexcept
{
    const uint32_t entry = _mm_getcsr();
    if ((entry & kMasks) != kMasks)
        _mm_setcsr((entry | kMasks) & ~(kFlagsClearedForTheRun | kDenormalsAreZero));
    else if (entry & kDenormalsAreZero)
        _mm_setcsr(entry & ~kDenormalsAreZero);
    size_t n = static_cast<size_t>(count);
    int negative = 0;
    for (; n > 0 && (reinterpret_cast<uintptr_t>(dst) & 12) != 0; --n, ++src, ++dst) {
        const __m128 x = _mm_load_ss(src);
        negative |= NegativeLanes(x) & 1;
        _mm_store_ss(dst, _mm_sqrt_ss(x));
    }
    if ((reinterpret_cast<uintptr_t>(dst) & 15) != 0)
        negative |= Blocks<false, false>(src, dst, n);
    else if ((reinterpret_cast<uintptr_t>(src) & 15) == 0)
        negative |= Blocks<true, true>(src, dst, n);
    else
        negative |= Blocks<false, true>(src, dst, n);
    // The rest, correctly rounded: 8, 4, 2, then one.
    for (size_t step = 8; step >= 4; step /= 2) {
        if (n >= step) {
            for (size_t k = 0; k < step; k += 4) {
                const __m128 x = _mm_loadu_ps(src + k);
                negative |= NegativeLanes(x);
                _mm_storeu_ps(dst + k, Exact(x));
            }
            src += step, dst += step, n -= step;
        }
    }
    if (n >= 2) {
        const __m128 x = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(src)));
        negative |= NegativeLanes(x) & 3;
        _mm_store_sd(reinterpret_cast<double*>(dst), _mm_castps_pd(Exact(x)));
        src += 2, dst += 2, n -= 2;
    }
    if (n == 1) {
        // Here the sign bit decides: a NaN with its sign bit set counts, -0 does not.
        const uint32_t b = __builtin_bit_cast(uint32_t, *src);
        negative |= (b & 0x80000000u) != 0 && b != 0x80000000u;
        _mm_store_ss(dst, _mm_sqrt_ss(_mm_load_ss(src)));
    }
    const uint32_t now = _mm_getcsr();
    if ((now & ~(1u << 5)) != (entry & ~(1u << 5)))
        _mm_setcsr(entry | (now & kFlagsTheCallRaises));
    return negative != 0;
}

} // namespace kern
