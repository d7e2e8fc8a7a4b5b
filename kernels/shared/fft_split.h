// The forward split and the inverse pre-split of the real FFT on tables in the quad-split
// layout (blocks of four first values, then four second values, for k = 4j+2, 4j+1, 4j+4,
// 4j+3), one-level below `twoLevelFrom` complex points and from a fine and a coarse table
// above; run unchanged by every path with that layout (see shared/windows.h for the rules
// of kernels/shared/).
//
// Split, for k = 1 .. M/2 with a = Z[k], b = Z[M-k]: X[k] = (b.re + p, q - b.im),
// X[M-k] = (a.re - p, q - a.im) with d = a.re - b.re, s = a.im + b.im, p = s A + d B,
// q = s B - d A and (A, B) = (0.5 cos, 0.5 - 0.5 sin) of 2 pi k / N. Pre-split: Z(k) =
// (Ar + Q, P + Ai), Z(M-k) = (Ar - Q, P - Ai) with (c, s) = (cos, -sin), P = Br c + Bi s,
// Q = Br s - Bi c. Both read all eight bins of a step before they write one.
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_FFT_SPLIT_H
#define HARMOLITH_KERNELS_SHARED_FFT_SPLIT_H

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace kern {
namespace {
namespace shared {

// Four bins k..k+3 from the front and M-k..M-k-3 from the back, as separate real and
// imaginary vectors (the back in descending bin order, so lane i pairs k+i with M-k-i).
struct BinQuads {
    __m128 are, aim, bre, bim;
};
inline BinQuads LoadBins(const float* z, int64_t k, int64_t m)
{
    const __m128 f0 = _mm_loadu_ps(z + 2 * k), f1 = _mm_loadu_ps(z + 2 * k + 4);
    const __m128 b0 = _mm_loadu_ps(z + 2 * (m - k - 3)), b1 = _mm_loadu_ps(z + 2 * (m - k - 1));
    return {_mm_shuffle_ps(f0, f1, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(f0, f1, _MM_SHUFFLE(3, 1, 3, 1)),
            _mm_shuffle_ps(b1, b0, _MM_SHUFFLE(0, 2, 0, 2)), _mm_shuffle_ps(b1, b0, _MM_SHUFFLE(1, 3, 1, 3))};
}
// Stores the front bins first: at k = M/2 both quads hold that bin and the back value wins.
inline void StoreBins(float* z, int64_t k, int64_t m, __m128 fre, __m128 fim, __m128 bre, __m128 bim)
{
    _mm_storeu_ps(z + 2 * k, _mm_unpacklo_ps(fre, fim));
    _mm_storeu_ps(z + 2 * k + 4, _mm_unpackhi_ps(fre, fim));
    const __m128 rre = _mm_shuffle_ps(bre, bre, _MM_SHUFFLE(0, 1, 2, 3));
    const __m128 rim = _mm_shuffle_ps(bim, bim, _MM_SHUFFLE(0, 1, 2, 3));
    _mm_storeu_ps(z + 2 * (m - k - 3), _mm_unpacklo_ps(rre, rim));
    _mm_storeu_ps(z + 2 * (m - k - 3) + 4, _mm_unpackhi_ps(rre, rim));
}
// The table block of k = 4j+1..4j+4 holds its lanes in the order k = 2, 1, 4, 3.
inline __m128 BlockLanes(const float* p)
{
    const __m128 v = _mm_loadu_ps(p);
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
}
// Twiddles of bins k..k+3 (k = 4j+1) from the coarse and fine tables of orders 19..29.
inline void LargeTwiddles(const float* table, int64_t k, __m128* wr, __m128* wi)
{
    const int64_t q = (k - 1) / 1024, r = k - 1024 * q;
    const float* coarse = table + 2048;
    const __m128 fr = BlockLanes(table + 2 * (r - 1)), fi = BlockLanes(table + 2 * (r - 1) + 4);
    const __m128 cr = _mm_set1_ps(coarse[2 * q]), ci = _mm_set1_ps(coarse[2 * q + 1]);
    *wr = _mm_sub_ps(_mm_mul_ps(cr, fr), _mm_mul_ps(ci, fi));
    *wi = _mm_add_ps(_mm_mul_ps(fi, cr), _mm_mul_ps(fr, ci));
}

inline void FftRealSplitQuad(float* z, int64_t points, const float* table, int64_t twoLevelFrom)
{
    const int64_t m = points;
    if (m < twoLevelFrom) {
        for (int64_t k = 1; k <= m / 2; k += 4) {
            const BinQuads b = LoadBins(z, k, m);
            const __m128 ak = BlockLanes(table + 2 * (k - 1)), bk = BlockLanes(table + 2 * (k - 1) + 4);
            const __m128 d = _mm_sub_ps(b.are, b.bre), s = _mm_add_ps(b.aim, b.bim);
            const __m128 p = _mm_add_ps(_mm_mul_ps(s, ak), _mm_mul_ps(d, bk));
            const __m128 q = _mm_sub_ps(_mm_mul_ps(s, bk), _mm_mul_ps(d, ak));
            StoreBins(z, k, m, _mm_add_ps(b.bre, p), _mm_sub_ps(q, b.bim), _mm_sub_ps(b.are, p), _mm_sub_ps(q, b.aim));
        }
        return;
    }
    const __m128 half = _mm_set1_ps(0.5f);
    for (int64_t k = 1; k <= m / 2; k += 4) {
        BinQuads b = LoadBins(z, k, m);
        b.are = _mm_mul_ps(half, b.are);
        b.aim = _mm_mul_ps(half, b.aim);
        b.bre = _mm_mul_ps(half, b.bre);
        b.bim = _mm_mul_ps(half, b.bim);
        __m128 wr, wi;
        LargeTwiddles(table, k, &wr, &wi);
        const __m128 sr = _mm_add_ps(b.are, b.bre), dr = _mm_sub_ps(b.are, b.bre);
        const __m128 si = _mm_add_ps(b.aim, b.bim), di = _mm_sub_ps(b.aim, b.bim);
        const __m128 p = _mm_add_ps(_mm_mul_ps(si, wr), _mm_mul_ps(dr, wi));
        const __m128 q = _mm_sub_ps(_mm_mul_ps(si, wi), _mm_mul_ps(dr, wr));
        StoreBins(z, k, m, _mm_add_ps(sr, p), _mm_add_ps(q, di), _mm_sub_ps(sr, p), _mm_sub_ps(q, di));
    }
}

inline void FftRealJoinQuad(const float* packed, float* dst, int64_t points, const float* table, int64_t twoLevelFrom)
{
    const int64_t m = points;
    const bool large = m >= twoLevelFrom;
    for (int64_t k = 1; k <= m / 2; k += 4) {
        const BinQuads b = LoadBins(packed, k, m);
        __m128 ak, bk;
        if (!large) {
            ak = BlockLanes(table + 2 * (k - 1));
            bk = BlockLanes(table + 2 * (k - 1) + 4);
        } else {
            LargeTwiddles(table, k, &ak, &bk);
        }
        const __m128 sr = _mm_add_ps(b.are, b.bre), dr = _mm_sub_ps(b.are, b.bre);
        const __m128 si = _mm_add_ps(b.aim, b.bim), di = _mm_sub_ps(b.aim, b.bim);
        const __m128 u = _mm_sub_ps(_mm_mul_ps(dr, bk), _mm_mul_ps(si, ak));
        const __m128 w = _mm_add_ps(_mm_mul_ps(dr, ak), _mm_mul_ps(si, bk));
        StoreBins(dst, k, m, _mm_add_ps(sr, u), _mm_add_ps(w, di), _mm_sub_ps(sr, u), _mm_sub_ps(w, di));
    }
}

} // namespace shared
} // namespace
} // namespace kern

#endif
