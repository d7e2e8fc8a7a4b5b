// Element-wise division of paths 2 and 3: blocks of 16 whose divisors all lie safely inside
// the normal range (and whose dividends are finite) divide by the refined reciprocal
// estimate; everything else divides exactly. A zero divisor gives a fixed result and is
// reported; the caller's invalid-operation and divide-by-zero flags survive the call.
#include "ssse3/ssse3_kernels.h"

#include <pmmintrin.h>

#include <cstring>

namespace kern {
namespace {

constexpr uint32_t kMxcsrInvalid = 1u << 0;
constexpr uint32_t kMxcsrDivideByZero = 1u << 2;

// The result of one lane whose divisor is zero: 0x7FBFFFFF for a zero or NaN dividend,
// else infinity with the dividend's sign.
inline float DivideZeroResultSsse3(float x)
{
    if (x == 0.0f || x != x)
        return __builtin_bit_cast(float, 0x7FBFFFFFu);
    return __builtin_bit_cast(float, (__builtin_bit_cast(uint32_t, x) & 0x80000000u) | 0x7F800000u);
}

// Four quotients by IEEE division, lane by lane where a divisor is zero.
inline __m128 DivideQuadExactSsse3(__m128 x, __m128 d, int& zero)
{
    if (_mm_movemask_ps(_mm_cmpeq_ps(d, _mm_setzero_ps())) == 0)
        return _mm_div_ps(x, d);
    zero = 1;
    alignas(16) float xs[4], ds[4], q[4];
    _mm_store_ps(xs, x);
    _mm_store_ps(ds, d);
    for (int k = 0; k < 4; ++k)
        q[k] = ds[k] == 0.0f ? DivideZeroResultSsse3(xs[k]) : xs[k] / ds[k];
    return _mm_load_ps(q);
}

// 2^-126 < |d| < 2^126 in every lane, and every dividend finite: the reciprocal estimate
// neither overflows nor flushes to zero, and the correction cannot meet an infinity.
inline bool FastLanes(__m128 x, __m128 d)
{
    const __m128i ad = _mm_and_si128(_mm_castps_si128(d), _mm_set1_epi32(0x7FFFFFFF));
    const __m128i ax = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7FFFFFFF));
    const __m128i ok = _mm_and_si128(
        _mm_and_si128(_mm_cmpgt_epi32(ad, _mm_set1_epi32(0x00800000)), _mm_cmplt_epi32(ad, _mm_set1_epi32(0x7E800000))),
        _mm_cmplt_epi32(ax, _mm_set1_epi32(0x7F800000)));
    return _mm_movemask_ps(_mm_castsi128_ps(ok)) == 0xF;
}

// q0 (1 - e + e^2) for q0 = x r, e = d r - 1, each step rounded in this order.
inline __m128 DivideRefined(__m128 x, __m128 d)
{
    const __m128 r = _mm_rcp_ps(d);
    const __m128 t = _mm_mul_ps(d, r);
    const __m128 q0 = _mm_mul_ps(r, x);
    const __m128 e = _mm_sub_ps(t, _mm_set1_ps(1.0f));
    return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(e, q0), q0), e), q0);
}

inline __m128 LoadAny(const float* p, bool aligned) { return aligned ? _mm_load_ps(p) : _mm_loadu_ps(p); }
inline void StoreAny(float* p, __m128 v, bool aligned)
{
    if (aligned)
        _mm_store_ps(p, v);
    else
        _mm_storeu_ps(p, v);
}

inline __m128 LoadPair(const float* p) { return _mm_castpd_ps(_mm_load1_pd(reinterpret_cast<const double*>(p))); }

} // namespace

int DivideElementsKernelSsse3(const float* divisor, const float* dividend, float* dst, int32_t count) noexcept
{
    const uint32_t entry = _mm_getcsr();
    int zero = 0;
    size_t n = static_cast<size_t>(count);
    for (; n > 0 && (reinterpret_cast<uintptr_t>(dst) & 12) != 0; --n, ++divisor, ++dividend, ++dst) {
        const float d = *divisor, x = *dividend;
        if (d == 0.0f) {
            *dst = DivideZeroResultSsse3(x);
            zero = 1;
        } else {
            *dst = x / d;
        }
    }
    const bool storeAligned = (reinterpret_cast<uintptr_t>(dst) & 15) == 0;
    const bool loadDivisor = storeAligned && (reinterpret_cast<uintptr_t>(divisor) & 15) == 0;
    const bool loadDividend = storeAligned && (reinterpret_cast<uintptr_t>(dividend) & 15) == 0;
    for (; n >= 16; n -= 16, divisor += 16, dividend += 16, dst += 16) {
        __m128 d[4], x[4];
        bool fast = true;
        for (int q = 0; q < 4; ++q) {
            d[q] = LoadAny(divisor + 4 * q, loadDivisor);
            x[q] = LoadAny(dividend + 4 * q, loadDividend);
            fast = fast && FastLanes(x[q], d[q]);
        }
        for (int q = 0; q < 4; ++q)
            StoreAny(dst + 4 * q, fast ? DivideRefined(x[q], d[q]) : DivideQuadExactSsse3(x[q], d[q], zero),
                     storeAligned);
    }
    // The tail divides exactly: 8, 4, a pair, a single element, never reading past the end.
    for (; n >= 4; n -= 4, divisor += 4, dividend += 4, dst += 4)
        _mm_storeu_ps(dst, DivideQuadExactSsse3(_mm_loadu_ps(dividend), _mm_loadu_ps(divisor), zero));
    if (n >= 2) {
        const __m128 q = DivideQuadExactSsse3(LoadPair(dividend), LoadPair(divisor), zero);
        _mm_store_sd(reinterpret_cast<double*>(dst), _mm_castps_pd(q));
        n -= 2, divisor += 2, dividend += 2, dst += 2;
    }
    if (n == 1)
        _mm_store_ss(dst, DivideQuadExactSsse3(_mm_set1_ps(*dividend), _mm_set1_ps(*divisor), zero));
    const uint32_t now = _mm_getcsr();
    constexpr uint32_t kKept = kMxcsrInvalid | kMxcsrDivideByZero;
    if ((now & kKept) != (entry & kKept))
        _mm_setcsr((now & ~kKept) | (entry & kKept));
    return zero;
}

} // namespace kern
