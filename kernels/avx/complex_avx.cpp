// Path 5's conversions, copying limits, complex products, division and building, and its
// instances of the extremes every path runs (shared/). Each element is the baseline's: the
// same IEEE single-precision operations in the same pairing, and no fused products.
#include "avx/avx_kernels.h"

#include "shared/complex_divide.h"
#include "shared/convert.h"
#include "shared/ordered.h"
#include "shared/statistics.h"

#include <immintrin.h>

#include <cstring>

namespace kern {
namespace {

// The baseline widens past the cache from the same count on.
constexpr size_t kWidenStreamAbove = 43690;

template <bool kMin> inline __m256 Limit8(__m256 x, __m256 l)
{
    return kMin ? _mm256_min_ps(x, l) : _mm256_max_ps(x, l);
}
template <bool kMin> inline float Limit1(float x, float l)
{
    const __m128 v = _mm_set_ss(x), w = _mm_set_ss(l);
    return _mm_cvtss_f32(kMin ? _mm_min_ss(v, w) : _mm_max_ss(v, w));
}

// The element is the first operand, so an element equal to the level and a NaN element give
// the level, and a NaN level gives itself.
template <bool kMin> void LimitCopy(float level, const float* src, float* dst, size_t n)
{
    const __m256 l = _mm256_set1_ps(level);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 a = Limit8<kMin>(_mm256_loadu_ps(src + i), l);
        const __m256 b = Limit8<kMin>(_mm256_loadu_ps(src + i + 8), l);
        _mm256_storeu_ps(dst + i, a);
        _mm256_storeu_ps(dst + i + 8, b);
    }
    for (; i < n; ++i)
        dst[i] = Limit1<kMin>(src[i], level);
}

// The baseline's product b = a b in its pairing: (br ar + -(bi ai), br ai + bi ar), the
// difference as a sum with the sign-flipped product (which decides a NaN's sign), four
// elements per step, then a pair, then a last element as br ar - bi ai; the operands in
// that order (shared/ordered.h).
inline __m256 MultiplyFour(__m256 a, __m256 b, __m256 negEven)
{
    const __m256 re = _mm256_moveldup_ps(b), im = _mm256_movehdup_ps(b);
    const __m256 swapped = _mm256_permute_ps(a, _MM_SHUFFLE(2, 3, 0, 1));
    return shared::AddOrdered(shared::MulOrdered(re, a), _mm256_xor_ps(shared::MulOrdered(im, swapped), negEven));
}

inline __m128 MultiplyTwo(__m128 a, __m128 b, __m128 negEven)
{
    const __m128 re = _mm_moveldup_ps(b), im = _mm_movehdup_ps(b);
    const __m128 swapped = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
    return shared::AddOrdered(shared::MulOrdered(re, a), _mm_xor_ps(shared::MulOrdered(im, swapped), negEven));
}

// Parts move as 32-bit patterns, never as floats: -0, payloads and denormals pass. A null
// part is the zero pattern.
inline uint32_t Word(const float* p, size_t k)
{
    uint32_t v = 0;
    if (p)
        std::memcpy(&v, p + k, 4);
    return v;
}

void FromParts(const float* re, const float* im, KernelComplex* dst, size_t n)
{
    size_t k = 0;
    if (re && im) {
        for (; k + 8 <= n; k += 8) {
            const __m256 r = _mm256_loadu_ps(re + k), i = _mm256_loadu_ps(im + k);
            const __m256 lo = _mm256_unpacklo_ps(r, i), hi = _mm256_unpackhi_ps(r, i);
            _mm256_storeu_ps(&dst[k].re, _mm256_permute2f128_ps(lo, hi, 0x20));
            _mm256_storeu_ps(&dst[k + 4].re, _mm256_permute2f128_ps(lo, hi, 0x31));
        }
    }
    for (; k < n; ++k) {
        const uint32_t r = Word(re, k), i = Word(im, k);
        std::memcpy(&dst[k].re, &r, 4);
        std::memcpy(&dst[k].im, &i, 4);
    }
}

} // namespace

void ConvertFloatToDoubleKernelAvx(const float* src, double* dst, int32_t n) noexcept
{
    shared::ConvertFloatToDoubleKernel(src, dst, static_cast<size_t>(n), kWidenStreamAbove);
}

void ConvertDoubleToFloatKernelAvx(const double* src, float* dst, int32_t n) noexcept
{
    shared::ConvertDoubleToFloatKernel(src, dst, static_cast<size_t>(n));
}

void LimitToLevelKernelAvx(float level, const float* src, float* dst, int32_t n, int32_t minimum) noexcept
{
    if (minimum)
        LimitCopy<true>(level, src, dst, static_cast<size_t>(n));
    else
        LimitCopy<false>(level, src, dst, static_cast<size_t>(n));
    _mm256_zeroupper();
}

void ComplexMultiplyInPlaceKernelAvx(const KernelComplex* a, KernelComplex* b, int32_t n) noexcept
{
    const __m256 negEven = _mm256_castsi256_ps(_mm256_set1_epi64x(static_cast<long long>(0x80000000u)));
    int32_t k = 0;
    for (; k + 4 <= n; k += 4)
        _mm256_storeu_ps(&b[k].re, MultiplyFour(_mm256_loadu_ps(&a[k].re), _mm256_loadu_ps(&b[k].re), negEven));
    if (k + 2 <= n) {
        const __m128 r = MultiplyTwo(_mm_loadu_ps(&a[k].re), _mm_loadu_ps(&b[k].re), _mm256_castps256_ps128(negEven));
        _mm_storeu_ps(&b[k].re, r);
        k += 2;
    }
    if (k < n) {
        const float ar = a[k].re, ai = a[k].im, br = b[k].re, bi = b[k].im;
        b[k].re = shared::MulOrdered(br, ar) - shared::MulOrdered(bi, ai);
        b[k].im = shared::AddOrdered(shared::MulOrdered(br, ai), shared::MulOrdered(bi, ar));
    }
    _mm256_zeroupper();
}

int ComplexDivideKernelAvx(const KernelComplex* divisor, const KernelComplex* dividend, KernelComplex* dst,
                           int32_t n) noexcept
{
    return shared::ComplexDivideKernel(divisor, dividend, dst, static_cast<size_t>(n));
}

void ComplexFromPartsKernelAvx(const float* re, const float* im, KernelComplex* dst, int32_t n) noexcept
{
    FromParts(re, im, dst, static_cast<size_t>(n));
    _mm256_zeroupper();
}

float VectorMaxKernelAvx(const float* src, int32_t n) noexcept
{
    return shared::VectorMaxKernel(src, static_cast<size_t>(n));
}

float VectorMinKernelAvx(const float* src, int32_t n) noexcept
{
    return shared::VectorMinKernel(src, static_cast<size_t>(n));
}

} // namespace kern
