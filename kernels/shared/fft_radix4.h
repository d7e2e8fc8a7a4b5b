// The iterative radix-4 complex FFT of the SSSE3 kernel set (paths 2 and 3, and path 4's
// build): decimation in time over the block-split layout (32-byte blocks of four real
// parts, then the four imaginary parts), radix-4 passes of span 4, 16, ... and a radix-2
// last pass for an odd order, the early passes run on 2048-point blocks for large sizes
// (see shared/windows.h for the rules of kernels/shared/).
//
// A radix-4 pass of span c combines, in each group of 4c positions of the bit-reversed
// sequence P and for k < c, a = P[k], b = P[k+c], e = P[k+2c], f = P[k+3c] with
// w = e^(-2 pi i / 4c): u = a +- w^2k b, t = w^k e +- w^3k f, then u0 + t0, u1 - i t1,
// u0 - t0, u1 + i t1 at k, k+c, k+2c, k+3c. The inverse conjugates the twiddles and
// exchanges -i and +i. The twiddle table holds one record per pass after the first, in
// pass order: for a radix-4 pass c/4 blocks of 24 floats (w^k, w^2k, w^3k for four k,
// real parts then imaginary parts), for the radix-2 pass (M/2)/4 blocks of 8 floats
// (v^k, v = e^(-2 pi i / M)).
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_FFT_RADIX4_H
#define HARMOLITH_KERNELS_SHARED_FFT_RADIX4_H

#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

namespace kern {
namespace {
namespace shared {

constexpr size_t kFftBlockPoints = 2048;

struct FftQuad {
    __m128 re, im;
};

inline FftQuad FftQuadAdd(FftQuad a, FftQuad b) { return {_mm_add_ps(a.re, b.re), _mm_add_ps(a.im, b.im)}; }
inline FftQuad FftQuadSub(FftQuad a, FftQuad b) { return {_mm_sub_ps(a.re, b.re), _mm_sub_ps(a.im, b.im)}; }

// a w (forward) or a conj(w) (inverse), each product rounded before the sum.
template <bool kInverse> inline FftQuad FftQuadMul(FftQuad a, __m128 wr, __m128 wi)
{
    if (!kInverse)
        return {_mm_sub_ps(_mm_mul_ps(a.re, wr), _mm_mul_ps(a.im, wi)),
                _mm_add_ps(_mm_mul_ps(a.im, wr), _mm_mul_ps(a.re, wi))};
    return {_mm_add_ps(_mm_mul_ps(a.re, wr), _mm_mul_ps(a.im, wi)),
            _mm_sub_ps(_mm_mul_ps(a.im, wr), _mm_mul_ps(a.re, wi))};
}

// The radix-4 butterfly on twiddled legs: y0 = a + b + (e + f), y2 = a + b - (e + f),
// y1 = (a - b) -+ i (e - f), y3 = (a - b) +- i (e - f) (upper signs forward).
template <bool kInverse> inline void FftButterfly4(FftQuad a, FftQuad b, FftQuad e, FftQuad f, FftQuad y[4])
{
    const FftQuad u0 = FftQuadAdd(a, b), u1 = FftQuadSub(a, b), t0 = FftQuadAdd(e, f), t1 = FftQuadSub(e, f);
    y[0] = FftQuadAdd(u0, t0);
    y[2] = FftQuadSub(u0, t0);
    if (!kInverse) {
        y[1] = {_mm_add_ps(u1.re, t1.im), _mm_sub_ps(u1.im, t1.re)};
        y[3] = {_mm_sub_ps(u1.re, t1.im), _mm_add_ps(u1.im, t1.re)};
    } else {
        y[1] = {_mm_sub_ps(u1.re, t1.im), _mm_add_ps(u1.im, t1.re)};
        y[3] = {_mm_add_ps(u1.re, t1.im), _mm_sub_ps(u1.im, t1.re)};
    }
}

inline FftQuad FftLoadQuad(const float* p) { return {_mm_load_ps(p), _mm_load_ps(p + 4)}; }
inline void FftStoreQuad(float* p, FftQuad v)
{
    _mm_store_ps(p, v.re);
    _mm_store_ps(p + 4, v.im);
}
// Four interleaved points to a quad, any alignment.
inline FftQuad FftLoadInterleaved(const float* p)
{
    const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    return {_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
}
// A quad as four interleaved points, any alignment.
inline void FftStoreInterleaved(float* p, FftQuad v)
{
    _mm_storeu_ps(p, _mm_unpacklo_ps(v.re, v.im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(v.re, v.im));
}
inline void FftStoreOut(float* p, FftQuad v, bool interleave)
{
    if (interleave)
        FftStoreInterleaved(p, v);
    else
        FftStoreQuad(p, v);
}

// One radix-4 pass of span c over `groups` groups of 4c points of block-split data at in,
// written to out at the same positions (block-split, or interleaved points).
template <bool kInverse>
inline void FftRadix4Pass(const float* in, float* out, size_t span, size_t groups, const float* tw, bool interleave)
{
    for (size_t g = 0; g < groups; ++g) {
        const size_t base = 2 * g * 4 * span;
        for (size_t q = 0; q < span / 4; ++q) {
            const float* t = tw + 24 * q;
            const size_t f0 = base + 8 * q, f1 = f0 + 2 * span, f2 = f1 + 2 * span, f3 = f2 + 2 * span;
            const FftQuad a = FftLoadQuad(in + f0);
            const FftQuad b = FftQuadMul<kInverse>(FftLoadQuad(in + f1), _mm_load_ps(t + 8), _mm_load_ps(t + 12));
            const FftQuad e = FftQuadMul<kInverse>(FftLoadQuad(in + f2), _mm_load_ps(t), _mm_load_ps(t + 4));
            const FftQuad f = FftQuadMul<kInverse>(FftLoadQuad(in + f3), _mm_load_ps(t + 16), _mm_load_ps(t + 20));
            FftQuad y[4];
            FftButterfly4<kInverse>(a, b, e, f, y);
            FftStoreOut(out + f0, y[0], interleave);
            FftStoreOut(out + f1, y[1], interleave);
            FftStoreOut(out + f2, y[2], interleave);
            FftStoreOut(out + f3, y[3], interleave);
        }
    }
}

// The radix-2 last pass of an odd order: P[k] = a + v^k b, P[k + M/2] = a - v^k b.
template <bool kInverse>
inline void FftRadix2Pass(const float* in, float* out, size_t points, const float* tw, bool interleave)
{
    const size_t half = points / 2;
    for (size_t q = 0; q < half / 4; ++q) {
        const float* t = tw + 8 * q;
        const FftQuad a = FftLoadQuad(in + 8 * q);
        const FftQuad b = FftQuadMul<kInverse>(FftLoadQuad(in + 2 * half + 8 * q), _mm_load_ps(t), _mm_load_ps(t + 4));
        FftStoreOut(out + 8 * q, FftQuadAdd(a, b), interleave);
        FftStoreOut(out + 2 * half + 8 * q, FftQuadSub(a, b), interleave);
    }
}

// Floats of the twiddle record of the radix-4 pass of span c.
inline size_t FftRadix4RecordFloats(size_t span) { return 6 * span; }

// The passes after the first from span `first` on: blocked on 2048 points for the spans up
// to 256 when the transform is larger, then over the whole array; the last writes out.
// wa holds the block-split data; tw points at the record of span `first`.
template <bool kInverse>
inline void FftPassesFrom(float* wa, float* out, size_t points, size_t first, const float* tw, bool interleave)
{
    const bool odd = (__builtin_ctzll(static_cast<unsigned long long>(points)) & 1) != 0;
    // The last radix-4 span: M/4 (even order) or M/8 before the radix-2 pass (odd order).
    const size_t lastRadix4 = odd ? points / 8 : points / 4;
    size_t span = first;
    if (points > kFftBlockPoints) {
        const float* blockTw = tw;
        size_t s = first;
        for (; s <= 256 && s < lastRadix4; s *= 4)
            blockTw += FftRadix4RecordFloats(s);
        for (size_t b = 0; b < points; b += kFftBlockPoints) {
            const float* t = tw;
            for (size_t c = first; c < s; c *= 4) {
                FftRadix4Pass<kInverse>(wa + 2 * b, wa + 2 * b, c, kFftBlockPoints / (4 * c), t, false);
                t += FftRadix4RecordFloats(c);
            }
        }
        span = s;
        tw = blockTw;
    }
    for (; span < lastRadix4; span *= 4) {
        FftRadix4Pass<kInverse>(wa, wa, span, points / (4 * span), tw, false);
        tw += FftRadix4RecordFloats(span);
    }
    if (odd) {
        if (span == lastRadix4) {
            FftRadix4Pass<kInverse>(wa, wa, span, points / (4 * span), tw, false);
            tw += FftRadix4RecordFloats(span);
        }
        FftRadix2Pass<kInverse>(wa, out, points, tw, interleave);
    } else {
        FftRadix4Pass<kInverse>(wa, out, span, 1, tw, interleave);
    }
}

inline void FftTranspose(__m128& a, __m128& b, __m128& c, __m128& d) { _MM_TRANSPOSE4_PS(a, b, c, d); }

// The first pass of the natural-order kernels: span 1, reading the source through the
// bit-reversal table (entry t = 2 rev(t) over m - 2 bits). Step t reads four consecutive
// points of each leg at rev(t), rev(t) + M/2, M/4, 3M/4 and writes the groups t,
// t + M/8, t + M/16, t + 3M/16 (lane u: group t + rev2(u) M/16). Exactly M/16 steps: the
// table's entry 0 is 0 like its terminator.
template <bool kInverse>
inline void FftFirstPassGather(const float* src, float* wa, size_t points, const int32_t* bitrev)
{
    const size_t sixteenth = points / 16, quarter = points / 4, half = points / 2;
    for (size_t t = 0; t < sixteenth; ++t) {
        const float* x = src + bitrev[t]; // 2 rev(t) floats: point rev(t)
        const FftQuad a = FftLoadInterleaved(x), b = FftLoadInterleaved(x + 2 * half);
        const FftQuad e = FftLoadInterleaved(x + 2 * quarter), f = FftLoadInterleaved(x + 2 * (quarter + half));
        FftQuad y[4];
        FftButterfly4<kInverse>(a, b, e, f, y);
        __m128 r0 = y[0].re, r1 = y[1].re, r2 = y[2].re, r3 = y[3].re;
        __m128 i0 = y[0].im, i1 = y[1].im, i2 = y[2].im, i3 = y[3].im;
        FftTranspose(r0, r1, r2, r3);
        FftTranspose(i0, i1, i2, i3);
        // Lane u belongs to group t + rev2(u) M/16: u = 0, 1, 2, 3 -> 0, 2, 1, 3.
        FftStoreQuad(wa + 8 * t, {r0, i0});
        FftStoreQuad(wa + 8 * (t + 2 * sixteenth), {r1, i1});
        FftStoreQuad(wa + 8 * (t + sixteenth), {r2, i2});
        FftStoreQuad(wa + 8 * (t + 3 * sixteenth), {r3, i3});
    }
}

// The first pass of the kernels for bit-reversed input, fused with the span-4 pass: 16
// consecutive points at a time (four groups), interleaved in, block-split out. All 16 are
// read before any is written, so it may run in place.
template <bool kInverse>
inline void FftFirstPassConsecutive(const float* data, float* wa, size_t points, const float* tw4)
{
    const __m128 w1r = _mm_load_ps(tw4), w1i = _mm_load_ps(tw4 + 4);
    const __m128 w2r = _mm_load_ps(tw4 + 8), w2i = _mm_load_ps(tw4 + 12);
    const __m128 w3r = _mm_load_ps(tw4 + 16), w3i = _mm_load_ps(tw4 + 20);
    for (size_t s = 0; s < points; s += 16) {
        const float* x = data + 2 * s;
        FftQuad g[4];
        for (int j = 0; j < 4; ++j)
            g[j] = FftLoadInterleaved(x + 8 * j); // group j: its four points in the lanes
        // Lanes become groups: leg i of every group in one quad.
        FftTranspose(g[0].re, g[1].re, g[2].re, g[3].re);
        FftTranspose(g[0].im, g[1].im, g[2].im, g[3].im);
        FftQuad y[4];
        FftButterfly4<kInverse>(g[0], g[1], g[2], g[3], y);
        // Back to lanes within a group: y_i[j] is P'[4j + i]; block j holds P'[4j .. 4j+3].
        FftTranspose(y[0].re, y[1].re, y[2].re, y[3].re);
        FftTranspose(y[0].im, y[1].im, y[2].im, y[3].im);
        const FftQuad b = FftQuadMul<kInverse>(y[1], w2r, w2i);
        const FftQuad e = FftQuadMul<kInverse>(y[2], w1r, w1i);
        const FftQuad f = FftQuadMul<kInverse>(y[3], w3r, w3i);
        FftQuad z[4];
        FftButterfly4<kInverse>(y[0], b, e, f, z);
        float* o = wa + 2 * s;
        for (int j = 0; j < 4; ++j)
            FftStoreQuad(o + 8 * j, z[j]);
    }
}

// The natural-order kernel: the DFT (or the unnormalised inverse) of M = 2^m points
// (m >= 4) from src to dst, both interleaved; src may be dst. It works in dst when the two
// differ and dst lies on a 16-byte boundary, else in work (M points, 32-byte aligned).
template <bool kInverse>
inline void FftComplexNatural(const float* src, float* dst, size_t points, const float* tw, const int32_t* bitrev,
                              float* work)
{
    float* wa = (src != dst && (reinterpret_cast<uintptr_t>(dst) & 15) == 0) ? dst : work;
    FftFirstPassGather<kInverse>(src, wa, points, bitrev);
    FftPassesFrom<kInverse>(wa, dst, points, 4, tw, true);
}

// The kernel for input already in bit-reversed order, in place; interleaved output for
// interleave, block-split otherwise. M >= 64.
template <bool kInverse>
inline void FftComplexBitReversed(float* data, size_t points, const float* tw, float* work, bool interleave)
{
    float* wa = (reinterpret_cast<uintptr_t>(data) & 15) == 0 ? data : work;
    if (points > kFftBlockPoints) {
        // Block by block, so that the fused first pass leaves each block in the cache.
        for (size_t b = 0; b < points; b += kFftBlockPoints)
            FftFirstPassConsecutive<kInverse>(data + 2 * b, wa + 2 * b, kFftBlockPoints, tw);
    } else {
        FftFirstPassConsecutive<kInverse>(data, wa, points, tw);
    }
    FftPassesFrom<kInverse>(wa, data, points, 16, tw + FftRadix4RecordFloats(4), interleave);
}

} // namespace shared
} // namespace
} // namespace kern

#endif
