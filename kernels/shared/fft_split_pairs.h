// The real split and the inverse pre-split on interleaved, pair-swapped tables with SSE3
// complex arithmetic, four pairs per step: paths 2 and 4 run this one code, each compiled
// into its path's unit, with their own threshold of the two-level twiddles (see
// shared/windows.h for the rules of kernels/shared/).
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_FFT_SPLIT_PAIRS_H
#define HARMOLITH_KERNELS_SHARED_FFT_SPLIT_PAIRS_H

#include <pmmintrin.h>

#include <cstdint>

namespace kern {
namespace {
namespace shared {
namespace pairs {

const __m128 kConjugate =
    _mm_castsi128_ps(_mm_set_epi32(static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u), 0));

inline __m128 SwapPairs(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)); } // two complex swapped
inline __m128 SwapParts(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); } // re <-> im
inline __m128 Conj(__m128 v) { return _mm_xor_ps(v, kConjugate); }
inline __m128 NegateRe(__m128 v) { return _mm_xor_ps(v, SwapParts(kConjugate)); }

// (t.re d.re - t.im d.im, t.re d.im + t.im d.re) for two pairs.
inline __m128 Multiply(__m128 t, __m128 d)
{
    return _mm_addsub_ps(_mm_mul_ps(_mm_moveldup_ps(t), d), _mm_mul_ps(_mm_movehdup_ps(t), SwapParts(d)));
}
// (t.re d.re + t.im d.im, t.re d.im - t.im d.re): d times the conjugate of t.
inline __m128 MultiplyConj(__m128 t, __m128 d)
{
    const __m128 negIm = _mm_xor_ps(_mm_movehdup_ps(t), _mm_set1_ps(-0.0f));
    return _mm_addsub_ps(_mm_mul_ps(_mm_moveldup_ps(t), d), _mm_mul_ps(negIm, SwapParts(d)));
}
// -i v.
inline __m128 MinusI(__m128 v) { return Conj(SwapParts(v)); }

// The pair-swapped table entries of k .. k+3 (stored as k+1, k, k+3, k+2) in natural order.
inline void TableQuad(const float* t, __m128& t01, __m128& t23)
{
    t01 = SwapPairs(_mm_load_ps(t));
    t23 = SwapPairs(_mm_load_ps(t + 4));
}

// Bins k .. k+3 (front) and M-k .. M-k-3 (back, in that order) as pairs.
struct Bins {
    __m128 f01, f23, b01, b23;
};
inline Bins LoadBins(const float* z, int64_t k, int64_t m)
{
    return {_mm_loadu_ps(z + 2 * k), _mm_loadu_ps(z + 2 * k + 4), SwapPairs(_mm_loadu_ps(z + 2 * (m - k - 1))),
            SwapPairs(_mm_loadu_ps(z + 2 * (m - k - 3)))};
}
// The front first: at k = M/2 both hold that bin and the back value wins.
inline void StoreBins(float* z, int64_t k, int64_t m, const Bins& b)
{
    _mm_storeu_ps(z + 2 * k, b.f01);
    _mm_storeu_ps(z + 2 * k + 4, b.f23);
    _mm_storeu_ps(z + 2 * (m - k - 1), SwapPairs(b.b01));
    _mm_storeu_ps(z + 2 * (m - k - 3), SwapPairs(b.b23));
}

// Two-level twiddles w = coarse[n] fine[i] of k .. k+3 (k = 1024 n + i + 1).
inline void LargeTwiddles(const float* table, int64_t k, __m128& w01, __m128& w23)
{
    const int64_t n = (k - 1) / 1024, i = k - 1 - 1024 * n;
    const float* coarse = table + 2048;
    const __m128 c = _mm_castpd_ps(_mm_load1_pd(reinterpret_cast<const double*>(coarse + 2 * n)));
    __m128 f01, f23;
    TableQuad(table + 2 * i, f01, f23);
    w01 = Multiply(c, f01);
    w23 = Multiply(c, f23);
}

// One-level: X[k] = conj(b) + E, X[M-k] = conj(a - E), E = -i t (a - conj(b)).
inline void SplitPair(__m128 a, __m128 b, __m128 t, __m128& front, __m128& back)
{
    const __m128 bc = Conj(b);
    const __m128 e = MinusI(Multiply(t, _mm_sub_ps(a, bc)));
    front = _mm_add_ps(bc, e);
    back = Conj(_mm_sub_ps(a, e));
}

// Two-level: S = A + conj(B), P = -i w (A - conj(B)), X[k] = S + P, X[M-k] = conj(S - P).
inline void SplitPairLarge(__m128 a, __m128 b, __m128 w, __m128& front, __m128& back)
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 ha = _mm_mul_ps(half, a), hb = Conj(_mm_mul_ps(half, b));
    const __m128 s = _mm_add_ps(ha, hb);
    const __m128 p = MinusI(Multiply(w, _mm_sub_ps(ha, hb)));
    front = _mm_add_ps(s, p);
    back = Conj(_mm_sub_ps(s, p));
}

// Pre-split: Z(k) = A + i conj(T) B, Z(M-k) = conj(A - i conj(T) B) with A = a + conj(b),
// B = a - conj(b) and T = (cos, -sin).
inline void JoinPair(__m128 a, __m128 b, __m128 t, __m128& front, __m128& back)
{
    const __m128 bc = Conj(b);
    const __m128 sum = _mm_add_ps(a, bc), diff = _mm_sub_ps(a, bc);
    const __m128 rotated = NegateRe(SwapParts(MultiplyConj(t, diff))); // (Q, P)
    front = _mm_add_ps(sum, rotated);
    back = Conj(_mm_sub_ps(sum, rotated));
}

} // namespace pairs

inline void FftRealSplitPairs(float* z, int32_t points, const float* table, int64_t twoLevelFrom)
{
    const int64_t m = points;
    const bool large = m >= twoLevelFrom;
    for (int64_t k = 1; k <= m / 2; k += 4) {
        pairs::Bins b = pairs::LoadBins(z, k, m);
        __m128 t01, t23;
        if (large)
            pairs::LargeTwiddles(table, k, t01, t23);
        else
            pairs::TableQuad(table + 2 * (k - 1), t01, t23);
        if (large) {
            pairs::SplitPairLarge(b.f01, b.b01, t01, b.f01, b.b01);
            pairs::SplitPairLarge(b.f23, b.b23, t23, b.f23, b.b23);
        } else {
            pairs::SplitPair(b.f01, b.b01, t01, b.f01, b.b01);
            pairs::SplitPair(b.f23, b.b23, t23, b.f23, b.b23);
        }
        pairs::StoreBins(z, k, m, b);
    }
}

inline void FftRealJoinPairs(const float* packed, float* dst, int32_t points, const float* table, int64_t twoLevelFrom)
{
    const int64_t m = points;
    const bool large = m >= twoLevelFrom;
    for (int64_t k = 1; k <= m / 2; k += 4) {
        pairs::Bins b = pairs::LoadBins(packed, k, m);
        __m128 t01, t23;
        if (large)
            pairs::LargeTwiddles(table, k, t01, t23);
        else
            pairs::TableQuad(table + 2 * (k - 1), t01, t23);
        pairs::JoinPair(b.f01, b.b01, t01, b.f01, b.b01);
        pairs::JoinPair(b.f23, b.b23, t23, b.f23, b.b23);
        pairs::StoreBins(dst, k, m, b);
    }
}

} // namespace shared
} // namespace
} // namespace kern

#endif
