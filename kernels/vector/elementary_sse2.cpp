// Baseline square root, exponential and logarithm (the exponential and the logarithm are
// the kernels every path runs: shared/elementary.h).
#include "vector/vector_ops.h"

#include "shared/elementary.h"

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace kern {

namespace {

constexpr uint32_t kMxcsrDaz = 1u << 6;
constexpr uint32_t kMxcsrMasks = 0x1F80u;
constexpr uint32_t kMxcsrInvalid = 1u << 0;
constexpr uint32_t kMxcsrUnderflow = 1u << 4;
constexpr uint32_t kMxcsrInexact = 1u << 5;
constexpr uint32_t kMxcsrFlags = 0x3Fu;

inline float Bits(uint32_t b) { return std::bit_cast<float>(b); }
inline uint32_t BitsOf(float f) { return std::bit_cast<uint32_t>(f); }

inline float SqrtExact(float x) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }

// One Newton step on the reciprocal-square-root estimate; for positive normal finite x.
inline __m128 SqrtRefined(__m128 x)
{
    const __m128 r = _mm_rsqrt_ps(x);
    const __m128 v = _mm_mul_ps(x, r);
    return _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(r, v)), _mm_mul_ps(v, _mm_set1_ps(0.5f)));
}

// Normal, finite and positive in all four lanes (the integer compare treats every pattern
// with the sign bit set as smaller).
inline int NormalFiniteMask(__m128 x)
{
    const __m128i b = _mm_castps_si128(x);
    const __m128i ge = _mm_cmpgt_epi32(b, _mm_set1_epi32(0x007FFFFF));
    const __m128i lt = _mm_cmplt_epi32(b, _mm_set1_epi32(0x7F800000));
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(ge, lt)));
}

} // namespace

int VectorSqrtKernel(const float* src, float* dst, size_t len) noexcept
{
    // Subnormal inputs are taken at their value, so denormals-are-zero is off for the run.
    // The caller's whole control word comes back at exit (only the inexact flag raised here
    // survives): a caller that runs with denormals-are-zero keeps it.
    const uint32_t entry = _mm_getcsr();
    if ((entry & kMxcsrMasks) == kMxcsrMasks)
        _mm_setcsr(entry & ~kMxcsrDaz);
    int negative = 0;
    size_t i = 0;
    for (; i < len && (reinterpret_cast<uintptr_t>(src + i) & 15) != 0; ++i) {
        const float x = src[i];
        negative |= x < 0.0f;
        dst[i] = SqrtExact(x);
    }
    for (; i + 8 <= len; i += 8) {
        const __m128 a = _mm_load_ps(src + i);
        const __m128 b = _mm_load_ps(src + i + 4);
        if ((NormalFiniteMask(a) & NormalFiniteMask(b)) == 0xF) {
            _mm_storeu_ps(dst + i, SqrtRefined(a));
            _mm_storeu_ps(dst + i + 4, SqrtRefined(b));
        } else {
            const __m128 z = _mm_setzero_ps();
            negative |= _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(a, z), _mm_cmplt_ps(b, z))) != 0;
            _mm_storeu_ps(dst + i, _mm_sqrt_ps(a));
            _mm_storeu_ps(dst + i + 4, _mm_sqrt_ps(b));
        }
    }
    for (; i < len; ++i) {
        const float x = src[i];
        negative |= x < 0.0f;
        dst[i] = SqrtExact(x);
    }
    _mm_setcsr(entry | (_mm_getcsr() & kMxcsrInexact));
    return negative;
}

int VectorSqrtInPlaceKernel(float* srcDst, size_t len) noexcept { return VectorSqrtKernel(srcDst, srcDst, len); }

int32_t VectorSqrtSse2(const float* src, float* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    return VectorSqrtKernel(src, dst, static_cast<size_t>(len)) ? StatusSqrtNegative : StatusOk;
}

int32_t VectorSqrtInPlaceSse2(float* srcDst, int32_t len) noexcept
{
    if (!srcDst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    return VectorSqrtInPlaceKernel(srcDst, static_cast<size_t>(len)) ? StatusSqrtNegative : StatusOk;
}

void VectorExpKernel(const float* src, float* dst, size_t len) noexcept { shared::VectorExpKernel(src, dst, len); }

int32_t VectorExpSse2(const float* src, float* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    VectorExpKernel(src, dst, static_cast<size_t>(len));
    return StatusOk;
}

int VectorLnKernel(const float* src, float* dst, size_t len, int32_t* scratch) noexcept
{
    return shared::VectorLnKernel(src, dst, len, scratch);
}

int32_t VectorLnSse2(const float* src, float* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    alignas(32) int32_t scratch[LnBlockLength];
    int kept = 0;
    for (int32_t off = 0; off < len; off += LnBlockLength) {
        const int32_t n = len - off < LnBlockLength ? len - off : LnBlockLength;
        const int r = VectorLnKernel(src + off, dst + off, static_cast<size_t>(n), scratch);
        if (!kept)
            kept = r;
    }
    return kept == 0 ? StatusOk : kept == 2 ? StatusLnZero : StatusLnNegative;
}

} // namespace kern
