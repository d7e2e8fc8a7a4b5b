// Baseline allocation, copy, zero, set and precision conversion.
#include "core/core_ops.h"
#include "core/memory.h"

#include <emmintrin.h>

#include <bit>
#include <cstring>

namespace kern {

void* AlignedAllocSse2(int32_t size) noexcept { return AllocateAligned32(size); }

void AlignedFreeSse2(void* block) noexcept { FreeAligned32(block); }

int32_t VectorCopySse2(const float* src, float* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    BlockCopy(src, dst, size_t{4} * static_cast<size_t>(len));
    return StatusOk;
}

int32_t ComplexCopySse2(const KernelComplex* src, KernelComplex* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    BlockCopy(src, dst, size_t{8} * static_cast<size_t>(len));
    return StatusOk;
}

int32_t VectorZeroSse2(float* vec, int32_t len) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    BlockZero(vec, size_t{4} * static_cast<size_t>(len));
    return StatusOk;
}

int32_t VectorSetSse2(float value, float* vec, int32_t len) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    BlockFill32(std::bit_cast<uint32_t>(value), vec, static_cast<size_t>(len));
    return StatusOk;
}

void ConvertFloatToDoubleKernel(const float* src, double* dst, size_t count) noexcept
{
    while (count > 0 && (reinterpret_cast<uintptr_t>(dst) & 15) != 0) {
        *dst++ = *src++;
        --count;
    }
    if (count >= 8) {
        // A destination that does not fit the cache is written past it.
        const bool stream = count - 8 > 43690;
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

namespace {
// 3.402823466e38: rounds to the largest finite float; a NaN compares false and gives it.
const __m128d kNarrowBound = _mm_set1_pd(std::bit_cast<double>(uint64_t{0x47EFFFFFDFF07036}));
const __m128d kNarrowBoundNeg = _mm_set1_pd(-std::bit_cast<double>(uint64_t{0x47EFFFFFDFF07036}));

inline float NarrowOne(double x)
{
    // minsd keeps its first operand only when it is less: a NaN gives the bound.
    __m128d y = _mm_min_sd(_mm_set_sd(x), kNarrowBound);
    y = _mm_max_sd(y, kNarrowBoundNeg);
    return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), y));
}
} // namespace

void ConvertDoubleToFloatKernel(const double* src, float* dst, size_t count) noexcept
{
    while (count > 0 && (reinterpret_cast<uintptr_t>(src) & 15) != 0) {
        *dst++ = NarrowOne(*src++);
        --count;
    }
    for (; count >= 8; count -= 8, src += 8, dst += 8) {
        __m128d v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = _mm_max_pd(_mm_min_pd(_mm_load_pd(src + 2 * i), kNarrowBound), kNarrowBoundNeg);
        __m128 lo = _mm_movelh_ps(_mm_cvtpd_ps(v[0]), _mm_cvtpd_ps(v[1]));
        __m128 hi = _mm_movelh_ps(_mm_cvtpd_ps(v[2]), _mm_cvtpd_ps(v[3]));
        _mm_storeu_ps(dst, lo);
        _mm_storeu_ps(dst + 4, hi);
    }
    for (; count > 0; --count)
        *dst++ = NarrowOne(*src++);
}

namespace {

// Widening to doubles streams its stores when, after the destination is aligned, the
// remaining count less 8 exceeds 52428.
template <bool kScaled> void Int16ToDouble(const int16_t* src, double* dst, size_t count, double scale)
{
    auto one = [&](int16_t v) { return kScaled ? static_cast<double>(v) * scale : static_cast<double>(v); };
    while (count > 0 && (reinterpret_cast<uintptr_t>(dst) & 15) != 0) {
        *dst++ = one(*src++);
        --count;
    }
    const bool stream = count >= 8 && count - 8 > 52428;
    for (; count >= 2; count -= 2, src += 2, dst += 2) {
        const __m128d v = _mm_set_pd(one(src[1]), one(src[0]));
        if (stream)
            _mm_stream_pd(dst, v);
        else
            _mm_store_pd(dst, v);
    }
    if (stream)
        _mm_sfence();
    if (count)
        *dst = one(*src);
}

} // namespace

void ConvertInt16ToDoubleScaledKernel(const int16_t* src, double* dst, size_t count, const double* scale) noexcept
{
    Int16ToDouble<true>(src, dst, count, *scale);
}

void ConvertInt16ToDoubleKernel(const int16_t* src, double* dst, size_t count) noexcept
{
    Int16ToDouble<false>(src, dst, count, 1.0);
}

void ConvertInt16ToFloatScaledKernel(const int16_t* src, float* dst, size_t count, const float* scale) noexcept
{
    const float s = *scale;
    for (size_t i = 0; i < count; ++i)
        dst[i] = static_cast<float>(src[i]) * s;
}

void ConvertInt16ToFloatKernel(const int16_t* src, float* dst, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i)
        dst[i] = static_cast<float>(src[i]);
}

int32_t ConvertFloatToDoubleSse2(const float* src, double* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    ConvertFloatToDoubleKernel(src, dst, static_cast<size_t>(len));
    return StatusOk;
}

int32_t ConvertDoubleToFloatSse2(const double* src, float* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    ConvertDoubleToFloatKernel(src, dst, static_cast<size_t>(len));
    return StatusOk;
}

} // namespace kern
