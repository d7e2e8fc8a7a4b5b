// Path 5's element-wise division: a reciprocal estimate refined once, q = q0 + ((q0 m + q0) m)
// with q0 = r x and m = 1 - d r, eight lanes at a time. Divisors whose estimate is not
// usable (magnitude at most 2^-126 or at least 2^126, infinities, NaNs) are divided exactly
// instead; a zero divisor gives the pattern 0x7FBFFFFF for a zero or NaN dividend and an
// infinity with the dividend's sign otherwise.
#include "avx/avx_kernels.h"

#include <immintrin.h>

namespace kern {
namespace {

inline __m256 Step(__m256 d, __m256 x, int* zeroSeen)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 z = _mm256_cmp_ps(d, zero, _CMP_EQ_OQ);
    const __m256 d1 = _mm256_blendv_ps(d, one, z);
    const __m256 r = _mm256_rcp_ps(d1);
    const __m256 m = _mm256_sub_ps(one, _mm256_mul_ps(d1, r));
    const __m256 q0 = _mm256_mul_ps(r, x);
    __m256 q = _mm256_add_ps(q0, _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(q0, m), q0), m));
    const __m256 mag = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), d1);
    const __m256 usable = _mm256_and_ps(_mm256_cmp_ps(mag, _mm256_set1_ps(0x1p-126f), _CMP_GT_OQ),
                                        _mm256_cmp_ps(mag, _mm256_set1_ps(0x1p126f), _CMP_LT_OQ));
    q = _mm256_blendv_ps(_mm256_div_ps(x, d1), q, usable);
    const int zmask = _mm256_movemask_ps(z);
    if (zmask != 0) {
        *zeroSeen = 1;
        const __m256 undefined = _mm256_or_ps(_mm256_cmp_ps(x, zero, _CMP_EQ_OQ), _mm256_cmp_ps(x, x, _CMP_UNORD_Q));
        const __m256 inf = _mm256_or_ps(_mm256_and_ps(x, _mm256_set1_ps(-0.0f)), _mm256_set1_ps(__builtin_inff()));
        const __m256 pattern = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FBFFFFF));
        q = _mm256_blendv_ps(q, _mm256_blendv_ps(inf, pattern, undefined), z);
    }
    return q;
}

} // namespace

int DivideElementsKernelAvx(const float* divisor, const float* dividend, float* dst, int32_t n) noexcept
{
    int zeroSeen = 0;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(dst + i, Step(_mm256_loadu_ps(divisor + i), _mm256_loadu_ps(dividend + i), &zeroSeen));
    if (i < n) {
        // The last elements through temporaries filled with 1.0.
        alignas(32) float d[8] = {1, 1, 1, 1, 1, 1, 1, 1}, x[8] = {1, 1, 1, 1, 1, 1, 1, 1}, q[8];
        for (int32_t k = 0; k < n - i; ++k) {
            d[k] = divisor[i + k];
            x[k] = dividend[i + k];
        }
        _mm256_store_ps(q, Step(_mm256_load_ps(d), _mm256_load_ps(x), &zeroSeen));
        for (int32_t k = 0; k < n - i; ++k)
            dst[i + k] = q[k];
    }
    _mm256_zeroupper();
    return zeroSeen;
}

// (L < x) ? L : x with the level first: an equal element, a NaN element and every element
// under a NaN level stay as they are.
void LimitAboveInPlaceKernelAvx(float* vec, int32_t n, float level) noexcept
{
    const __m256 l = _mm256_set1_ps(level);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(vec + i, _mm256_min_ps(l, _mm256_loadu_ps(vec + i)));
    for (; i < n; ++i)
        vec[i] = level < vec[i] ? level : vec[i];
    _mm256_zeroupper();
}

} // namespace kern
