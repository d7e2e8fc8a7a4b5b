// Path 5's sums, which widen to double precision: the accurate kernel in two four-lane
// double chains, the fast one in four eight-lane single chains widened every 8192 elements.
#include "avx/avx_kernels.h"

#include <immintrin.h>

namespace kern {
namespace {

// VectorSumKernelAvx picks one of two summation orders by the hint, and both return a double. Each
// brings the pointer to a 32-byte boundary with a scalar head, runs aligned vector loads, and then
// adds the leftovers. This plain loop serves as the accurate path's head and as the fallback for
// pointers not aligned to 4 bytes, where no whole number of floats reaches a boundary. Rounding
// depends on the order of additions, so regrouping them can change the result.
double Sequential(const float* x, int64_t n)
{
    double s = 0.0;
    for (int64_t i = 0; i < n; ++i)
        s = s + static_cast<double>(x[i]);
    return s;
}

inline __m256d Lo(__m256 v) { return _mm256_cvtps_pd(_mm256_castps256_ps128(v)); }
inline __m256d Hi(__m256 v) { return _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)); }
inline double Horizontal(__m256d t)
{
    alignas(32) double l[4];
    _mm256_store_pd(l, t);
    return (l[0] + l[1]) + (l[2] + l[3]);
}

double Accurate(const float* x, int64_t n)
{
    if (n < 1)
        return 0.0;
    const uintptr_t address = reinterpret_cast<uintptr_t>(x);
    const int64_t a = static_cast<int64_t>(address & 31);
    // The number of floats before the next 32-byte boundary: a = 20 gives h = 3. With n = 30, e
    // becomes 27, so three blocks cover elements 3 to 26 and the last three are added singly.
    const int64_t h = a != 0 ? (32 - a) / 4 : 0;
    if ((address & 3) != 0 || n < h + 8)
        return Sequential(x, n);
    const int64_t e = n - ((n - h) % 8);
    const double s = Sequential(x, h);
    // The head's sum enters lane 0, so it is counted once when the lanes are combined.
    __m256d b = _mm256_setr_pd(s, 0.0, 0.0, 0.0), c = _mm256_setzero_pd();
    for (int64_t i = h; i < e; i += 8) {
        const __m256 v = _mm256_load_ps(x + i);
        b = _mm256_add_pd(b, Lo(v));
        c = _mm256_add_pd(c, Hi(v));
    }
    alignas(32) double d[4];
    _mm256_store_pd(d, _mm256_add_pd(b, c));
    double total = (d[0] + d[2]) + (d[1] + d[3]);
    for (int64_t i = e; i < n; ++i)
        total = total + static_cast<double>(x[i]);
    return total;
}

double Fast(const float* x, int64_t n)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(x);
    if ((address & 3) != 0)
        return Sequential(x, n);
    const int64_t a = static_cast<int64_t>(address & 31);
    __m256d t = _mm256_setzero_pd();
    if (a != 0) {
        // The head is capped at n, so a short vector may end here; n then becomes 0 and the later
        // steps add only zeros.
        const int64_t h = 8 - a / 4 < n ? 8 - a / 4 : n;
        float head = 0.0f;
        for (int64_t i = 0; i < h; ++i)
            head = head + x[i];
        t = _mm256_setr_pd(static_cast<double>(head), 0.0, 0.0, 0.0);
        x += h;
        n -= h;
    }
    const __m256 zero = _mm256_setzero_ps();
    // Each of the four chains takes 256 vectors, 8192 elements in all, before being widened.
    // Restarting from zero limits how far a single-precision lane grows and how much rounding it
    // gathers.
    for (int64_t block = 0; block < n / 8192; ++block) {
        __m256 e0 = zero, e1 = zero, e2 = zero, e3 = zero;
        for (int pass = 0; pass < 256; ++pass, x += 32) {
            e0 = _mm256_add_ps(e0, _mm256_load_ps(x));
            e1 = _mm256_add_ps(e1, _mm256_load_ps(x + 8));
            e2 = _mm256_add_ps(e2, _mm256_load_ps(x + 16));
            e3 = _mm256_add_ps(e3, _mm256_load_ps(x + 24));
        }
        const __m256 f = _mm256_add_ps(_mm256_add_ps(e0, e2), _mm256_add_ps(e1, e3));
        t = _mm256_add_pd(t, _mm256_add_pd(Lo(f), Hi(f)));
    }
    const int64_t r = n % 8192;
    __m256 h0 = zero, h1 = zero, h2 = zero, h3 = zero;
    for (int64_t pass = 0; pass < r / 32; ++pass, x += 32) {
        h0 = _mm256_add_ps(h0, _mm256_load_ps(x));
        h1 = _mm256_add_ps(h1, _mm256_load_ps(x + 8));
        h2 = _mm256_add_ps(h2, _mm256_load_ps(x + 16));
        h3 = _mm256_add_ps(h3, _mm256_load_ps(x + 24));
    }
    h0 = _mm256_add_ps(h0, h2);
    h1 = _mm256_add_ps(h1, h3);
    // The bits of r below 32 select the remaining pieces: r = 61 is one pass of 32, then 16 + 8 +
    // 4 + 1. Going from large to small keeps x aligned for the vector loads; pieces under 8 are
    // added as scalars.
    if (r & 16) {
        h0 = _mm256_add_ps(h0, _mm256_load_ps(x));
        h1 = _mm256_add_ps(h1, _mm256_load_ps(x + 8));
        x += 16;
    }
    h0 = _mm256_add_ps(h0, h1);
    if (r & 8) {
        h0 = _mm256_add_ps(h0, _mm256_load_ps(x));
        x += 8;
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, h0);
    if (r & 4) {
        for (int k = 0; k < 4; ++k)
            lanes[k] = lanes[k] + x[k];
        x += 4;
    }
    if (r & 2) {
        lanes[0] = lanes[0] + x[0];
        lanes[1] = lanes[1] + x[1];
        x += 2;
    }
    if (r & 1)
        lanes[0] = lanes[0] + x[0];
    const __m256 hv = _mm256_load_ps(lanes);
    t = _mm256_add_pd(t, _mm256_add_pd(Lo(hv), Hi(hv)));
    return Horizontal(t);
}

} // namespace

double VectorSumKernelAvx(const float* src, int32_t n, int32_t hint) noexcept
{
    // A hint other than AlgHintFast selects the accurate sum.
    const double total = hint == AlgHintFast ? Fast(src, n) : Accurate(src, n);
    _mm256_zeroupper();
    return total;
}

} // namespace kern
