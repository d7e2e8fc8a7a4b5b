// The complex product of path 5's FFT convolution: b[k] = a[k] b[k], computed as
// (a.re b.re - a.im b.im, a.im b.re + a.re b.im), four pairs per step in the 128-bit
// add-subtract form, the rest one by one in the same order.
#include "avx/avx_kernels.h"

#include <pmmintrin.h>

namespace kern {

void ComplexMultiplyKernelAvx(const float* a, float* b, int64_t n) noexcept
{
    int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        for (int h = 0; h < 2; ++h) {
            const __m128 av = _mm_loadu_ps(a + 2 * k + 4 * h), bv = _mm_loadu_ps(b + 2 * k + 4 * h);
            const __m128 t1 = _mm_mul_ps(av, _mm_moveldup_ps(bv));
            const __m128 t2 = _mm_mul_ps(_mm_shuffle_ps(av, av, _MM_SHUFFLE(2, 3, 0, 1)), _mm_movehdup_ps(bv));
            _mm_storeu_ps(b + 2 * k + 4 * h, _mm_addsub_ps(t1, t2));
        }
    }
    for (; k < n; ++k) {
        const float ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        b[2 * k] = ar * br - ai * bi;
        b[2 * k + 1] = ai * br + ar * bi;
    }
}

} // namespace kern
