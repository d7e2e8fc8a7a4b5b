// Precision conversions, run unchanged by every path that has them (see shared/windows.h
// for the rules of kernels/shared/): exact widening, and narrowing that saturates at the
// largest finite float (a NaN gives it too).
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_CONVERT_H
#define HARMOLITH_KERNELS_SHARED_CONVERT_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace kern {
namespace {
namespace shared {

// Widening; a destination that does not fit the cache is written past it once, after the
// destination is aligned, more than streamAbove + 8 elements remain.
inline void ConvertFloatToDoubleKernel(const float* src, double* dst, size_t count, size_t streamAbove)
{
    while (count > 0 && (reinterpret_cast<uintptr_t>(dst) & 15) != 0) {
        *dst++ = *src++;
        --count;
    }
    if (count >= 8) {
        const bool stream = count - 8 > streamAbove;
        for (; count >= 8; count -= 8, src += 8, dst += 8) {
            __m128 a = _mm_loadu_ps(src);
            __m128 b = _mm_loadu_ps(src + 4);
            __m128d r0 = _mm_cvtps_pd(a);
            __m128d r1 = _mm_cvtps_pd(_mm_movehl_ps(a, a));
            __m128d r2 = _mm_cvtps_pd(b);
            __m128d r3 = _mm_cvtps_pd(_mm_movehl_ps(b, b));
            if (stream) {
                _mm_stream_pd(dst, r0);
                _mm_stream_pd(dst + 2, r1);
                _mm_stream_pd(dst + 4, r2);
                _mm_stream_pd(dst + 6, r3);
            } else {
                _mm_store_pd(dst, r0);
                _mm_store_pd(dst + 2, r1);
                _mm_store_pd(dst + 4, r2);
                _mm_store_pd(dst + 6, r3);
            }
        }
        if (stream)
            _mm_sfence();
    }
    for (; count > 0; --count)
        *dst++ = *src++;
}

// 3.402823466e38: rounds to the largest finite float; a NaN compares false and gives it.
inline __m128d NarrowBound() { return _mm_set1_pd(__builtin_bit_cast(double, uint64_t{0x47EFFFFFDFF07036})); }
inline __m128d NarrowBoundNeg() { return _mm_set1_pd(-__builtin_bit_cast(double, uint64_t{0x47EFFFFFDFF07036})); }

inline float NarrowOne(double x)
{
    // minsd keeps its first operand only when it is less: a NaN gives the bound.
    __m128d y = _mm_min_sd(_mm_set_sd(x), NarrowBound());
    y = _mm_max_sd(y, NarrowBoundNeg());
    return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), y));
}
inline void ConvertDoubleToFloatKernel(const double* src, float* dst, size_t count)
{
    while (count > 0 && (reinterpret_cast<uintptr_t>(src) & 15) != 0) {
        *dst++ = NarrowOne(*src++);
        --count;
    }
    for (; count >= 8; count -= 8, src += 8, dst += 8) {
        __m128d v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = _mm_max_pd(_mm_min_pd(_mm_load_pd(src + 2 * i), NarrowBound()), NarrowBoundNeg());
        __m128 lo = _mm_movelh_ps(_mm_cvtpd_ps(v[0]), _mm_cvtpd_ps(v[1]));
        __m128 hi = _mm_movelh_ps(_mm_cvtpd_ps(v[2]), _mm_cvtpd_ps(v[3]));
        _mm_storeu_ps(dst, lo);
        _mm_storeu_ps(dst + 4, hi);
    }
    for (; count > 0; --count)
        *dst++ = NarrowOne(*src++);
}

} // namespace shared
} // namespace
} // namespace kern

#endif
