// Complex magnitude and phase, run unchanged by every path that has them (see
// shared/windows.h for the rules of kernels/shared/). The square root and the divisions
// are refined hardware estimates; the exact forms take over where the estimates fail (a
// tiny, infinite or NaN square for the magnitude, which decides for a whole group; a larger
// part outside [2^-125, 2^125] for the phase), so every path gives the same bits.
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_COMPLEX_POLAR_H
#define HARMOLITH_KERNELS_SHARED_COMPLEX_POLAR_H

#include <kernels/kernels.h>

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kern {
namespace {
namespace shared {

inline float PolarBits(uint32_t b) { return __builtin_bit_cast(float, b); }

constexpr float kPolarSmallestNormal = 1.1754943508222875e-38f;

inline float SquaredMagnitude(const KernelComplex& c) { return c.re * c.re + c.im * c.im; }

inline float SqrtEstimateRefined(float p)
{
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(p)));
    const float v = p * r;
    return (3.0f - r * v) * (v * 0.5f);
}

inline float SqrtExact(float p) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(p))); }

inline bool Finite(float p) { return (__builtin_bit_cast(uint32_t, p) & 0x7F800000u) != 0x7F800000u; }

// One group: the refined estimate for all when every sum is a finite normal above the
// smallest normal, else the correctly rounded root for all.
inline void MagnitudeGroupScalar(const KernelComplex* src, float* dst, size_t n)
{
    float p[8];
    bool estimate = true;
    for (size_t k = 0; k < n; ++k) {
        p[k] = SquaredMagnitude(src[k]);
        estimate = estimate && p[k] > kPolarSmallestNormal && Finite(p[k]);
    }
    for (size_t k = 0; k < n; ++k)
        dst[k] = estimate ? SqrtEstimateRefined(p[k]) : SqrtExact(p[k]);
}

inline __m128 SquaredMagnitudeFour(const KernelComplex* src)
{
    const __m128 a = _mm_loadu_ps(&src[0].re), b = _mm_loadu_ps(&src[2].re);
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
}

// Greater than the smallest normal and finite, in all four lanes.
inline bool EstimateUsable(__m128 p)
{
    const __m128 ok =
        _mm_and_ps(_mm_cmpgt_ps(p, _mm_set1_ps(kPolarSmallestNormal)), _mm_cmplt_ps(p, _mm_set1_ps(INFINITY)));
    return _mm_movemask_ps(ok) == 0xF;
}

inline __m128 SqrtEstimateRefinedFour(__m128 p)
{
    const __m128 r = _mm_rsqrt_ps(p);
    const __m128 v = _mm_mul_ps(p, r);
    return _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(r, v)), _mm_mul_ps(v, _mm_set1_ps(0.5f)));
}

inline void MagnitudeGroupOfEight(const KernelComplex* src, float* dst)
{
    const __m128 p0 = SquaredMagnitudeFour(src), p1 = SquaredMagnitudeFour(src + 4);
    if (EstimateUsable(p0) && EstimateUsable(p1)) {
        _mm_store_ps(dst, SqrtEstimateRefinedFour(p0));
        _mm_store_ps(dst + 4, SqrtEstimateRefinedFour(p1));
    } else {
        _mm_store_ps(dst, _mm_sqrt_ps(p0));
        _mm_store_ps(dst + 4, _mm_sqrt_ps(p1));
    }
}

inline float Reciprocal(float x)
{
    const float h = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
    return h * (2.0f - x * h);
}

inline float PhaseOne(float re, float im)
{
    const uint32_t rb = __builtin_bit_cast(uint32_t, re), ib = __builtin_bit_cast(uint32_t, im);
    const int32_t ar = static_cast<int32_t>(rb & 0x7FFFFFFFu), ai = static_cast<int32_t>(ib & 0x7FFFFFFFu);
    const bool imGreater = ai > ar;
    float hi = __builtin_bit_cast(float, static_cast<uint32_t>(imGreater ? ai : ar));
    const float lo = __builtin_bit_cast(float, static_cast<uint32_t>(imGreater ? ar : ai));
    if (hi == 0.0f)
        hi = 2.0f;
    float t;
    // The refined reciprocal estimate is only usable inside [2^-125, 2^125]: below it the
    // estimate overflows, above it flushes to zero. Outside, divide exactly; an infinite hi
    // with an infinite lo is the diagonal.
    if (hi >= 0x1p-125f && hi <= 0x1p125f) {
        t = lo * Reciprocal(hi);
    } else if (__builtin_isinf(hi) && __builtin_isinf(lo)) {
        t = 1.0f;
    } else {
        t = lo / hi;
    }
    const float z = t * t;
    const float p = ((PolarBits(0x3C0C443B) * z + PolarBits(0x3E8F9E4B)) * z + PolarBits(0x3F8F63D4)) * z + 1.0f;
    const float q = ((PolarBits(0x3D48C6AB) * z + PolarBits(0x3F10A5DF)) * z + PolarBits(0x3FBA0E7D)) * z + 1.0f;
    float a = Reciprocal(q) * (p * t);
    if (imGreater)
        a = PolarBits(0x3FC90FDB) - a;
    if (rb & 0x80000000u)
        a = PolarBits(0x40490FDB) - a;
    if (ib & 0x80000000u)
        a = __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, a) | 0x80000000u);
    return a;
}

inline __m128 Blend(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

inline __m128 ReciprocalFour(__m128 x)
{
    const __m128 h = _mm_rcp_ps(x);
    return _mm_mul_ps(h, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(x, h)));
}

// Four phases with the steps of PhaseOne, lane by lane.
inline void PhaseFour(const KernelComplex* src, float* dst)
{
    const __m128 a = _mm_loadu_ps(&src[0].re), b = _mm_loadu_ps(&src[2].re);
    const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 ar = _mm_and_ps(re, absMask), ai = _mm_and_ps(im, absMask);
    const __m128 imGreater = _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_castps_si128(ai), _mm_castps_si128(ar)));
    __m128 hi = Blend(imGreater, ai, ar);
    const __m128 lo = Blend(imGreater, ar, ai);
    hi = Blend(_mm_cmpeq_ps(hi, _mm_setzero_ps()), _mm_set1_ps(2.0f), hi);
    const __m128 inRange =
        _mm_and_ps(_mm_cmpge_ps(hi, _mm_set1_ps(0x1p-125f)), _mm_cmple_ps(hi, _mm_set1_ps(0x1p125f)));
    __m128 t = _mm_mul_ps(lo, ReciprocalFour(hi));
    if (_mm_movemask_ps(inRange) != 0xF) {
        const __m128 inf = _mm_set1_ps(INFINITY);
        const __m128 bothInf = _mm_and_ps(_mm_cmpeq_ps(hi, inf), _mm_cmpeq_ps(lo, inf));
        const __m128 exact = Blend(bothInf, _mm_set1_ps(1.0f), _mm_div_ps(lo, hi));
        t = Blend(inRange, t, exact);
    }
    const __m128 z = _mm_mul_ps(t, t);
    auto poly = [&](float c3, float c2, float c1) {
        __m128 p = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(c3), z), _mm_set1_ps(c2));
        p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(c1));
        return _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(1.0f));
    };
    const __m128 p = poly(PolarBits(0x3C0C443B), PolarBits(0x3E8F9E4B), PolarBits(0x3F8F63D4));
    const __m128 q = poly(PolarBits(0x3D48C6AB), PolarBits(0x3F10A5DF), PolarBits(0x3FBA0E7D));
    __m128 angle = _mm_mul_ps(ReciprocalFour(q), _mm_mul_ps(p, t));
    angle = Blend(imGreater, _mm_sub_ps(_mm_set1_ps(PolarBits(0x3FC90FDB)), angle), angle);
    const __m128 reNegative = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(re), 31));
    angle = Blend(reNegative, _mm_sub_ps(_mm_set1_ps(PolarBits(0x40490FDB)), angle), angle);
    const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
    _mm_storeu_ps(dst, _mm_or_ps(angle, _mm_and_ps(im, signMask)));
}

inline void ComplexMagnitudeKernel(const KernelComplex* src, float* dst, size_t len)
{
    size_t i = 0;
    for (; i < len && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; ++i) {
        const float p = SquaredMagnitude(src[i]);
        dst[i] = (p >= kPolarSmallestNormal && Finite(p)) ? SqrtEstimateRefined(p) : SqrtExact(p);
    }
    // dst + i is 16-byte aligned here unless dst is not even 4-byte aligned.
    if ((reinterpret_cast<uintptr_t>(dst + i) & 15) == 0)
        for (; i + 8 <= len; i += 8)
            MagnitudeGroupOfEight(src + i, dst + i);
    for (; i + 8 <= len; i += 8)
        MagnitudeGroupScalar(src + i, dst + i, 8);
    if (i < len)
        MagnitudeGroupScalar(src + i, dst + i, len - i);
}

inline void ComplexPhaseKernel(const KernelComplex* src, float* dst, size_t len)
{
    size_t i = 0;
    for (; i + 4 <= len; i += 4)
        PhaseFour(src + i, dst + i);
    for (; i < len; ++i)
        dst[i] = PhaseOne(src[i].re, src[i].im);
}

} // namespace shared
} // namespace
} // namespace kern

#endif
