// Path 5's IIR kernels: the one-sample step of the transposed direct form II with the delay
// line updated four values per 256-bit operation, and the chunk driver around the SSSE3
// block kernels, which path 5 runs unchanged. Every product, sum and difference is formed
// in the order of paths 2 and 3, so the results are theirs bit for bit.
#include "avx/avx_kernels.h"
#include "ssse3/ssse3_kernels.h"

#include <immintrin.h>

namespace kern {
namespace {

inline const double* StoredTaps(const IirRecord* s) { return IirArray<const double>(s, s->taps); }
inline double* DelayLine(IirRecord* s) { return IirArray<double>(s, s->delayLine); }

// y = b0 x + z0; z(k) = ((b(k+1) x) - (a(k+1) y)) + z(k+1): groups of four read z(k+1 ..
// k+4) before they store z(k .. k+3); then a pair, then a single value; zN = 0 ends it.
inline void Step(double x, double* y, IirRecord* state)
{
    const int32_t n = state->delayCount;
    const double* b = StoredTaps(state);
    const double* a = b + n;
    double* z = DelayLine(state);
    const double out = b[0] * x + z[0];
    const __m256d xx = _mm256_set1_pd(x), yy = _mm256_set1_pd(out);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d bk = _mm256_loadu_pd(b + k + 1), ak = _mm256_loadu_pd(a + k + 1);
        const __m256d next = _mm256_loadu_pd(z + k + 1);
        _mm256_storeu_pd(z + k, _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(bk, xx), _mm256_mul_pd(ak, yy)), next));
    }
    if (k + 2 <= n) {
        const __m128d bk = _mm_loadu_pd(b + k + 1), ak = _mm_loadu_pd(a + k + 1);
        const __m128d next = _mm_loadu_pd(z + k + 1);
        _mm_storeu_pd(z + k, _mm_add_pd(_mm_sub_pd(_mm_mul_pd(bk, _mm256_castpd256_pd128(xx)),
                                                   _mm_mul_pd(ak, _mm256_castpd256_pd128(yy))),
                                        next));
        k += 2;
    }
    if (k < n)
        z[k] = (b[k + 1] * x - a[k + 1] * out) + z[k + 1];
    *y = out;
}

} // namespace

void IirStepDirectAvx(double x, double* y, IirRecord* state) noexcept
{
    Step(x, y, state);
    _mm256_zeroupper();
}

void IirFilterChunkAvx(IirRecord* state, const double* x, double* y, int32_t c) noexcept
{
    const int32_t n = state->delayCount;
    if (4 * int64_t{n} >= c) {
        for (int32_t t = 0; t < c; ++t)
            Step(x[t], y + t, state);
        _mm256_zeroupper();
        return;
    }
    const double* b = StoredTaps(state);
    const double* a = b + n;
    double* z = DelayLine(state);
    double* work = IirArray<double>(state, state->workArea);
    // Every input of the chunk is read before its own output is written, so y may be x.
    IirBlockFeedForwardSsse3(x, work, c - n, IirArray<const double>(state, state->numeratorPairs), n);
    for (int32_t t = 0; t < n; ++t)
        Step(x[t], y + t, state);
    _mm256_zeroupper();
    for (int32_t i = 0; i < n; ++i) {
        double acc = 0.0;
        for (int32_t m = n; m >= i + 1; --m)
            acc = acc + b[m] * x[c + i - m];
        z[i] = acc;
    }
    IirBlockFeedbackSsse3(work, y, c - n, IirArray<const double>(state, state->lookAhead), n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t m = n; m >= i + 1; --m)
            z[i] = z[i] - a[m] * y[c + i - m];
}

} // namespace kern
