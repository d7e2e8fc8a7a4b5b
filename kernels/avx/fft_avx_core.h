// The complex FFT passes of path 5, one template for both directions, compiled into the
// forward and the inverse unit (internal linkage; included only by *_avx.cpp units).
//
// Layouts: interleaved (re, im) values; `split-4` blocks of 4 reals then 4 imaginaries after
// the radix-4 first pass; `split-8` blocks of 8 reals then 8 imaginaries for every later
// stage. Position p of a buffer always holds logical element p.
//
// A twiddled radix-4 stage of group size F = 4L combines the quarters q0 (A), q1 (C: inputs
// congruent to 2 mod 4), q2 (B: 1 mod 4) and q3 (D) of a group:
//   forward  t1 = W^2k q1, t2 = W^k q2, t3 = W^3k q3,
//            q0 = (A + t1) + (t2 + t3), q1 = (A - t1) - i (t2 - t3),
//            q2 = (A + t1) - (t2 + t3), q3 = (A - t1) + i (t2 - t3);
//   inverse  the conjugate twiddles, +i where the forward has -i.
// Twiddle blocks of 48 floats per 8 butterflies: re, im of W^k, W^2k, W^3k (24 floats per 4
// butterflies for the 16-point stage).
//
// Thread: any thread; a pass reads the spec's constant tables and writes only the
// caller's buffers.
#ifndef HARMOLITH_KERNELS_AVX_FFT_AVX_CORE_H
#define HARMOLITH_KERNELS_AVX_FFT_AVX_CORE_H

#include "avx/fft_small_twiddles.h"
#include "fft/KernelRecordLayout.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// The vector types are template arguments of the complex helpers; their alignment attribute
// does not take part in overloading, which is all the warning is about.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace kern {
namespace {
namespace avx {

using V8 = __m256;
using V4 = __m128;

inline V8 Add(V8 a, V8 b) { return _mm256_add_ps(a, b); }
inline V8 Sub(V8 a, V8 b) { return _mm256_sub_ps(a, b); }
inline V8 Mul(V8 a, V8 b) { return _mm256_mul_ps(a, b); }
inline V4 Add(V4 a, V4 b) { return _mm_add_ps(a, b); }
inline V4 Sub(V4 a, V4 b) { return _mm_sub_ps(a, b); }
inline V4 Mul(V4 a, V4 b) { return _mm_mul_ps(a, b); }
inline V8 Splat8(float x) { return _mm256_set1_ps(x); }
inline V4 Splat4(float x) { return _mm_set1_ps(x); }
template <typename V> inline V Splat(float x);
template <> inline V8 Splat<V8>(float x) { return Splat8(x); }
template <> inline V4 Splat<V4>(float x) { return Splat4(x); }

inline constexpr float kSqrtHalf = 0.70710677f;

// A complex vector in split form.
template <typename V> struct Cx {
    V re, im;
};
template <typename V> inline Cx<V> CAdd(Cx<V> a, Cx<V> b) { return {Add(a.re, b.re), Add(a.im, b.im)}; }
template <typename V> inline Cx<V> CSub(Cx<V> a, Cx<V> b) { return {Sub(a.re, b.re), Sub(a.im, b.im)}; }
// a times w, or times conj(w) for the inverse.
template <bool kInv, typename V> inline Cx<V> CMul(Cx<V> a, V wr, V wi)
{
    if (kInv)
        return {Add(Mul(a.re, wr), Mul(a.im, wi)), Sub(Mul(a.im, wr), Mul(a.re, wi))};
    return {Sub(Mul(a.re, wr), Mul(a.im, wi)), Add(Mul(a.re, wi), Mul(a.im, wr))};
}
// a - i b (forward) or a + i b (inverse), and the other one.
template <bool kInv, typename V> inline Cx<V> CMinusIB(Cx<V> a, Cx<V> b)
{
    if (kInv)
        return {Sub(a.re, b.im), Add(a.im, b.re)};
    return {Add(a.re, b.im), Sub(a.im, b.re)};
}
template <bool kInv, typename V> inline Cx<V> CPlusIB(Cx<V> a, Cx<V> b) { return CMinusIB<!kInv>(a, b); }
// b rotated by W_8 (forward) or its conjugate: sqrt(1/2) (1 -+ i) b.
template <bool kInv, typename V> inline Cx<V> CRot8(Cx<V> b)
{
    const V r = Splat<V>(kSqrtHalf);
    if (kInv)
        return {Mul(Sub(b.re, b.im), r), Mul(Add(b.re, b.im), r)};
    return {Mul(Add(b.re, b.im), r), Mul(Sub(b.im, b.re), r)};
}
// The 4-point DFT of (z0, z1, z2, z3) in natural input order, in place.
template <bool kInv, typename V> inline void Dft4(Cx<V>& z0, Cx<V>& z1, Cx<V>& z2, Cx<V>& z3)
{
    const Cx<V> a = CAdd(z0, z2), b = CSub(z0, z2), c = CAdd(z1, z3), d = CSub(z1, z3);
    z0 = CAdd(a, c);
    z2 = CSub(a, c);
    z1 = CMinusIB<kInv>(b, d);
    z3 = CPlusIB<kInv>(b, d);
}
// The 8-point DFT of z[0..7] in natural input order, in place.
template <bool kInv, typename V> inline void Dft8(Cx<V>* z)
{
    Cx<V> e0 = z[0], e1 = z[2], e2 = z[4], e3 = z[6];
    Cx<V> o0 = z[1], o1 = z[3], o2 = z[5], o3 = z[7];
    Dft4<kInv>(e0, e1, e2, e3);
    Dft4<kInv>(o0, o1, o2, o3);
    const Cx<V> w1 = CRot8<kInv>(o1);
    // W_8^2 o2 is -i o2 (forward), +i o2 (inverse).
    const Cx<V> w3 = [&] {
        const V r = Splat<V>(kSqrtHalf);
        // W_8^3 = sqrt(1/2) (-1 - i); its conjugate sqrt(1/2) (-1 + i).
        if (kInv)
            return Cx<V>{Mul(Sub(Sub(Splat<V>(0.0f), o3.re), o3.im), r), Mul(Sub(o3.re, o3.im), r)};
        return Cx<V>{Mul(Sub(o3.im, o3.re), r), Mul(Sub(Sub(Splat<V>(0.0f), o3.re), o3.im), r)};
    }();
    z[0] = CAdd(e0, o0);
    z[4] = CSub(e0, o0);
    z[1] = CAdd(e1, w1);
    z[5] = CSub(e1, w1);
    z[2] = CMinusIB<kInv>(e2, o2);
    z[6] = CPlusIB<kInv>(e2, o2);
    z[3] = CAdd(e3, w3);
    z[7] = CSub(e3, w3);
}

// ---- Layout conversions -----------------------------------------------------------------

// 8 interleaved values at p (any alignment) into split form.
inline Cx<V8> LoadInterleaved8(const float* p)
{
    const V8 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
    const V8 lo = _mm256_permute2f128_ps(a, b, 0x20), hi = _mm256_permute2f128_ps(a, b, 0x31);
    return {_mm256_shuffle_ps(lo, hi, 0x88), _mm256_shuffle_ps(lo, hi, 0xDD)};
}
inline void StoreInterleaved8(float* p, Cx<V8> v)
{
    const V8 lo = _mm256_unpacklo_ps(v.re, v.im), hi = _mm256_unpackhi_ps(v.re, v.im);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}
inline Cx<V4> LoadInterleaved4(const float* p)
{
    const V4 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    return {_mm_shuffle_ps(a, b, 0x88), _mm_shuffle_ps(a, b, 0xDD)};
}
inline void StoreInterleaved4(float* p, Cx<V4> v)
{
    _mm_storeu_ps(p, _mm_unpacklo_ps(v.re, v.im));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(v.re, v.im));
}
// A split-8 block at position p (a multiple of 8) of a 32-byte-aligned buffer.
inline Cx<V8> LoadSplit8(const float* buf, int64_t p)
{
    return {_mm256_load_ps(buf + 2 * p), _mm256_load_ps(buf + 2 * p + 8)};
}
inline void StoreSplit8(float* buf, int64_t p, Cx<V8> v)
{
    _mm256_store_ps(buf + 2 * p, v.re);
    _mm256_store_ps(buf + 2 * p + 8, v.im);
}

// 8 x 8 transpose of rows r[0..7].
inline void Transpose8(V8* r)
{
    const V8 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const V8 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const V8 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const V8 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const V8 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const V8 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const V8 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const V8 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}
inline void Transpose4(V4* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }

// ---- First passes ------------------------------------------------------------------------

// rev_{m-2}(r) = table[r] / 2; rev_{m-3}(r) = table[2r] / 2.
// Even m: group g = rev_{m-2}(r) receives the 4-point DFT of z[r + q M/4] in split-4; eight
// consecutive columns r at a time.
template <bool kInv> void BitReversePass4(const float* src, float* buf, const int32_t* bitrev, int64_t points)
{
    const int64_t quarter = points / 4;
    for (int64_t r0 = 0; r0 < quarter; r0 += 8) {
        Cx<V8> z[4];
        for (int q = 0; q < 4; ++q)
            z[q] = LoadInterleaved8(src + 2 * (r0 + q * quarter));
        Dft4<kInv>(z[0], z[1], z[2], z[3]);
        V8 rows[8] = {z[0].re, z[1].re, z[2].re, z[3].re, z[0].im, z[1].im, z[2].im, z[3].im};
        Transpose8(rows);
        for (int t = 0; t < 8; ++t) {
            const int64_t g = bitrev[r0 + t] / 2;
            _mm256_store_ps(buf + 8 * g, rows[t]);
        }
    }
}
// Odd m: group g = rev_{m-3}(r) receives the 8-point DFT of z[r + q M/8] in split-8.
template <bool kInv> void BitReversePass8(const float* src, float* buf, const int32_t* bitrev, int64_t points)
{
    const int64_t eighth = points / 8;
    for (int64_t r0 = 0; r0 < eighth; r0 += 8) {
        Cx<V8> z[8];
        for (int q = 0; q < 8; ++q)
            z[q] = LoadInterleaved8(src + 2 * (r0 + q * eighth));
        Dft8<kInv>(z);
        V8 re[8], im[8];
        for (int q = 0; q < 8; ++q) {
            re[q] = z[q].re;
            im[q] = z[q].im;
        }
        Transpose8(re);
        Transpose8(im);
        for (int t = 0; t < 8; ++t) {
            const int64_t g = bitrev[2 * (r0 + t)] / 2;
            _mm256_store_ps(buf + 16 * g, re[t]);
            _mm256_store_ps(buf + 16 * g + 8, im[t]);
        }
    }
}
// The same first passes on data already in bit-reversed order: groups of 4 (or 8)
// consecutive interleaved values (any alignment of src) into the aligned buffer.
template <bool kInv> void FirstPass4(const float* src, float* buf, int64_t count)
{
    for (int64_t p = 0; p < count; p += 64) {
        // Rows of two groups each, transposed: row j (< 4) holds value j of the even groups,
        // row 4 + j value j of the odd ones.
        V8 re[8], im[8];
        for (int g = 0; g < 8; ++g) {
            const Cx<V8> v = LoadInterleaved8(src + 2 * (p + 8 * g));
            re[g] = v.re;
            im[g] = v.im;
        }
        Transpose8(re);
        Transpose8(im);
        for (int h = 0; h < 8; h += 4) {
            // Memory order A, C, B, D: inputs 0, 2, 1, 3.
            Cx<V8> z0{re[h], im[h]}, z1{re[h + 2], im[h + 2]}, z2{re[h + 1], im[h + 1]}, z3{re[h + 3], im[h + 3]};
            Dft4<kInv>(z0, z1, z2, z3);
            re[h] = z0.re, im[h] = z0.im, re[h + 1] = z1.re, im[h + 1] = z1.im;
            re[h + 2] = z2.re, im[h + 2] = z2.im, re[h + 3] = z3.re, im[h + 3] = z3.im;
        }
        Transpose8(re);
        Transpose8(im);
        for (int g = 0; g < 8; ++g) {
            float* out = buf + 2 * (p + 8 * g);
            _mm256_store_ps(out, _mm256_permute2f128_ps(re[g], im[g], 0x20));
            _mm256_store_ps(out + 8, _mm256_permute2f128_ps(re[g], im[g], 0x31));
        }
    }
}
template <bool kInv> void FirstPass8(const float* src, float* buf, int64_t count)
{
    for (int64_t p = 0; p < count; p += 64) {
        // Eight groups of 8: row q holds value q of each group.
        V8 re[8], im[8];
        for (int g = 0; g < 8; ++g) {
            const Cx<V8> v = LoadInterleaved8(src + 2 * (p + 8 * g));
            re[g] = v.re;
            im[g] = v.im;
        }
        Transpose8(re);
        Transpose8(im);
        // Memory position j holds input rev3(j).
        static constexpr int kRev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        Cx<V8> z[8];
        for (int q = 0; q < 8; ++q)
            z[q] = {re[kRev3[q]], im[kRev3[q]]};
        Dft8<kInv>(z);
        for (int q = 0; q < 8; ++q) {
            re[q] = z[q].re;
            im[q] = z[q].im;
        }
        Transpose8(re);
        Transpose8(im);
        for (int g = 0; g < 8; ++g) {
            _mm256_store_ps(buf + 2 * (p + 8 * g), re[g]);
            _mm256_store_ps(buf + 2 * (p + 8 * g) + 8, im[g]);
        }
    }
}

// ---- Twiddled stages ---------------------------------------------------------------------

// The F = 16 stage over count values: split-4 in, split-8 out, one 24-float block.
template <bool kInv> void Radix4Pass16(float* buf, const float* tw, int64_t count)
{
    const V4 w1r = _mm_load_ps(tw), w1i = _mm_load_ps(tw + 4), w2r = _mm_load_ps(tw + 8), w2i = _mm_load_ps(tw + 12),
             w3r = _mm_load_ps(tw + 16), w3i = _mm_load_ps(tw + 20);
    for (int64_t p = 0; p < count; p += 16) {
        float* g = buf + 2 * p;
        const Cx<V4> a = {_mm_load_ps(g), _mm_load_ps(g + 4)};
        const Cx<V4> t1 = CMul<kInv>(Cx<V4>{_mm_load_ps(g + 8), _mm_load_ps(g + 12)}, w2r, w2i);
        const Cx<V4> t2 = CMul<kInv>(Cx<V4>{_mm_load_ps(g + 16), _mm_load_ps(g + 20)}, w1r, w1i);
        const Cx<V4> t3 = CMul<kInv>(Cx<V4>{_mm_load_ps(g + 24), _mm_load_ps(g + 28)}, w3r, w3i);
        const Cx<V4> s0 = CAdd(a, t1), s1 = CSub(a, t1), s2 = CAdd(t2, t3), s3 = CSub(t2, t3);
        const Cx<V4> q0 = CAdd(s0, s2), q2 = CSub(s0, s2), q1 = CMinusIB<kInv>(s1, s3), q3 = CPlusIB<kInv>(s1, s3);
        _mm_store_ps(g, q0.re);
        _mm_store_ps(g + 4, q1.re);
        _mm_store_ps(g + 8, q0.im);
        _mm_store_ps(g + 12, q1.im);
        _mm_store_ps(g + 16, q2.re);
        _mm_store_ps(g + 20, q3.re);
        _mm_store_ps(g + 24, q2.im);
        _mm_store_ps(g + 28, q3.im);
    }
}

struct Tw8 {
    V8 w1r, w1i, w2r, w2i, w3r, w3i;
};
inline Tw8 LoadTw(const float* t)
{
    return {_mm256_load_ps(t),      _mm256_load_ps(t + 8),  _mm256_load_ps(t + 16),
            _mm256_load_ps(t + 24), _mm256_load_ps(t + 32), _mm256_load_ps(t + 40)};
}

// One radix-4 butterfly of 8 lanes on split-8 blocks at positions p, p+L, p+2L, p+3L.
template <bool kInv> inline void Butterfly(const float* in, float* out, int64_t p, int64_t span, const Tw8& w)
{
    const Cx<V8> a = LoadSplit8(in, p);
    const Cx<V8> t1 = CMul<kInv>(LoadSplit8(in, p + span), w.w2r, w.w2i);
    const Cx<V8> t2 = CMul<kInv>(LoadSplit8(in, p + 2 * span), w.w1r, w.w1i);
    const Cx<V8> t3 = CMul<kInv>(LoadSplit8(in, p + 3 * span), w.w3r, w.w3i);
    const Cx<V8> s0 = CAdd(a, t1), s1 = CSub(a, t1), s2 = CAdd(t2, t3), s3 = CSub(t2, t3);
    StoreSplit8(out, p, CAdd(s0, s2));
    StoreSplit8(out, p + span, CMinusIB<kInv>(s1, s3));
    StoreSplit8(out, p + 2 * span, CSub(s0, s2));
    StoreSplit8(out, p + 3 * span, CPlusIB<kInv>(s1, s3));
}

// A stage of span L (a multiple of 8) over `groups` groups of 4L values; returns the twiddle
// position of the next stage size.
template <bool kInv> const float* Radix4Pass(float* buf, const float* tw, int64_t span, int64_t groups)
{
    if (groups == 1 || span >= 64) {
        for (int64_t g = 0; g < groups; ++g) {
            const int64_t base = 4 * span * g;
            for (int64_t k = 0; k < span; k += 8)
                Butterfly<kInv>(buf, buf, base + k, span, LoadTw(tw + 6 * k));
        }
    } else {
        // Short spans: every group reuses the same few twiddle blocks.
        for (int64_t k = 0; k < span; k += 8) {
            const Tw8 w = LoadTw(tw + 6 * k);
            for (int64_t g = 0; g < groups; ++g)
                Butterfly<kInv>(buf, buf, 4 * span * g + k, span, w);
        }
    }
    return tw + 6 * span;
}

// The last stage (span L, one group) from the split-8 buffer into dst, interleaved or
// split-8 (the same memory when buf is dst).
template <bool kInv, bool kInterleavedOut>
void Radix4LastPass(const float* buf, float* out, const float* tw, int64_t span)
{
    for (int64_t k = 0; k < span; k += 8) {
        const Tw8 w = LoadTw(tw + 6 * k);
        const Cx<V8> a = LoadSplit8(buf, k);
        const Cx<V8> t1 = CMul<kInv>(LoadSplit8(buf, k + span), w.w2r, w.w2i);
        const Cx<V8> t2 = CMul<kInv>(LoadSplit8(buf, k + 2 * span), w.w1r, w.w1i);
        const Cx<V8> t3 = CMul<kInv>(LoadSplit8(buf, k + 3 * span), w.w3r, w.w3i);
        const Cx<V8> s0 = CAdd(a, t1), s1 = CSub(a, t1), s2 = CAdd(t2, t3), s3 = CSub(t2, t3);
        const Cx<V8> q[4] = {CAdd(s0, s2), CMinusIB<kInv>(s1, s3), CSub(s0, s2), CPlusIB<kInv>(s1, s3)};
        for (int j = 0; j < 4; ++j) {
            float* o = out + 2 * (k + j * span);
            if (kInterleavedOut) {
                StoreInterleaved8(o, q[j]);
            } else {
                _mm256_storeu_ps(o, q[j].re);
                _mm256_storeu_ps(o + 8, q[j].im);
            }
        }
    }
}

// Every twiddled stage of a block of at most 2048 values whose first pass is done, stage by
// stage over the whole block, its joining stage included; returns the twiddle position
// after it.
template <bool kInv> const float* StagesSmallBlock(float* buf, int64_t size, const float* tw, bool evenLog)
{
    int64_t span;
    if (evenLog) {
        Radix4Pass16<kInv>(buf, tw, size);
        tw += 24;
        span = 16;
    } else {
        tw = Radix4Pass<kInv>(buf, tw, 8, size / 32);
        span = 32;
    }
    while (4 * span <= size) {
        tw = Radix4Pass<kInv>(buf, tw, span, size / (4 * span));
        span *= 4;
    }
    return tw;
}

inline bool EvenLog(int64_t size) { return (__builtin_ctzll(static_cast<unsigned long long>(size)) & 1) == 0; }

// Completes a block whose first pass is done: up to 2048 values stage by stage, larger ones
// depth first, each quarter completely and then one joining stage. Every block restarts
// at the table's start; stages of equal size read the same blocks.
template <bool kInv> const float* CompleteBlock(float* buf, int64_t size, const float* tw, bool evenLog)
{
    if (size <= 2048)
        return StagesSmallBlock<kInv>(buf, size, tw, evenLog);
    const int64_t quarter = size / 4;
    const float* next = tw;
    for (int j = 0; j < 4; ++j)
        next = CompleteBlock<kInv>(buf + 2 * quarter * j, quarter, tw, evenLog);
    return Radix4Pass<kInv>(buf, next, quarter, 1);
}

// The four quarters of a transform whose first pass is done, then its last stage into out.
template <bool kInv, bool kInterleavedOut>
void CompleteTransform(float* buf, float* out, int64_t points, const float* tw, bool evenLog)
{
    const int64_t quarter = points / 4;
    const float* next = tw;
    for (int j = 0; j < 4; ++j)
        next = CompleteBlock<kInv>(buf + 2 * quarter * j, quarter, tw, evenLog);
    Radix4LastPass<kInv, kInterleavedOut>(buf, out, next, quarter);
}

// The iterative transform of M = 2^m points (m = 7..18) from src to dst (the same or not);
// natural order in and out, interleaved. Runs in dst when it is 32-byte aligned and apart
// from src, else in the work buffer (M values).
template <bool kInv>
void FftIterative(const float* src, float* dst, int64_t points, const float* tw, const int32_t* bitrev, float* work)
{
    const bool direct = (reinterpret_cast<uintptr_t>(dst) & 31) == 0 && dst != src;
    float* buf = direct ? dst : work;
    const bool even = EvenLog(points);
    if (even)
        BitReversePass4<kInv>(src, buf, bitrev, points);
    else
        BitReversePass8<kInv>(src, buf, bitrev, points);
    CompleteTransform<kInv, true>(buf, dst, points, tw, even);
}

// ---- Large orders: tiles, leaves, column passes ------------------------------------------

// rows x cols values, row r at src + r * stride (values), into the contiguous dst.
inline void GatherColumns(const float* src, float* dst, int64_t stride, int64_t rows, int64_t cols)
{
    for (int64_t r = 0; r < rows; ++r) {
        const float* s = src + 2 * r * stride;
        float* d = dst + 2 * r * cols;
        for (int64_t c = 0; c < 2 * cols; c += 16) {
            _mm256_store_ps(d + c, _mm256_loadu_ps(s + c));
            _mm256_store_ps(d + c + 8, _mm256_loadu_ps(s + c + 8));
        }
    }
}
// The reverse copy; split-8 groups become interleaved on the way when asked.
inline void ScatterColumns(float* dst, const float* src, int64_t stride, int64_t rows, int64_t cols, bool interleave)
{
    for (int64_t r = 0; r < rows; ++r) {
        float* d = dst + 2 * r * stride;
        const float* s = src + 2 * r * cols;
        for (int64_t c = 0; c < 2 * cols; c += 16) {
            if (interleave) {
                StoreInterleaved8(d + c, Cx<V8>{_mm256_load_ps(s + c), _mm256_load_ps(s + c + 8)});
            } else {
                _mm256_storeu_ps(d + c, _mm256_load_ps(s + c));
                _mm256_storeu_ps(d + c + 8, _mm256_load_ps(s + c + 8));
            }
        }
    }
}
// In-place 12-bit reversal of a 4096-value tile by the swap list: position
// 2048 h + 2 a + l goes to 2048 l + 2 rev10(a) + h.
inline void ReverseTile(float* tile, const int32_t* swaps)
{
    auto swap = [tile](int64_t x, int64_t y) {
        const __m128 a = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(tile + 2 * x)));
        const __m128 b = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(tile + 2 * y)));
        _mm_store_sd(reinterpret_cast<double*>(tile + 2 * x), _mm_castps_pd(b));
        _mm_store_sd(reinterpret_cast<double*>(tile + 2 * y), _mm_castps_pd(a));
    };
    const int32_t* p = swaps;
    for (; *p != 0; p += 2) {
        const int64_t a = p[0] / 4, b = p[1] / 4;
        swap(2 * a, 2 * b);
        swap(2 * a + 1, 2048 + 2 * b);
        swap(2048 + 2 * a, 2 * b + 1);
        swap(2049 + 2 * a, 2049 + 2 * b);
    }
    // The terminating 0 stands for a = 0; the self-reversed values follow it.
    for (;;) {
        const int64_t a = *p / 4;
        swap(2 * a + 1, 2048 + 2 * a);
        ++p;
        if (*p == 0)
            break;
    }
}

// One radix-4 pass over a gathered column block in split-8: span h, `groups` groups; with
// one group the last pass of a level, two radix-2 levels with the half table.
template <bool kInv> void ColumnPass(float* block, int64_t h, int64_t groups, const float* tw)
{
    if (groups > 1) {
        for (int64_t k = 0; k < h; k += 8) {
            const Tw8 w = LoadTw(tw + 6 * k);
            for (int64_t g = 0; g < groups; ++g)
                Butterfly<kInv>(block, block, 4 * h * g + k, h, w);
        }
        return;
    }
    const V8 r = Splat8(kSqrtHalf);
    for (int64_t k = 0; k < h / 2; k += 8) {
        const float* t = tw + 4 * k;
        const V8 t1r = _mm256_load_ps(t), t1i = _mm256_load_ps(t + 8);
        const V8 t2r = _mm256_load_ps(t + 16), t2i = _mm256_load_ps(t + 24);
        for (int half = 0; half < 2; ++half) {
            V8 ar = t1r, ai = t1i, br = t2r, bi = t2i;
            if (half == 1) {
                // T1 times sqrt(1/2) (1 - i); T2 times -i.
                ar = Mul(Add(t1r, t1i), r);
                ai = Mul(Sub(t1i, t1r), r);
                br = t2i;
                bi = Sub(_mm256_setzero_ps(), t2r);
            }
            const int64_t p = k + half * (h / 2);
            const Cx<V8> a = LoadSplit8(block, p);
            const Cx<V8> c = CMul<kInv>(LoadSplit8(block, p + h), br, bi);
            const Cx<V8> b = LoadSplit8(block, p + 2 * h);
            const Cx<V8> d = CMul<kInv>(LoadSplit8(block, p + 3 * h), br, bi);
            const Cx<V8> s = CAdd(a, c), s2 = CSub(a, c);
            const Cx<V8> u = CMul<kInv>(CAdd(b, d), ar, ai), u2 = CMul<kInv>(CSub(b, d), ar, ai);
            StoreSplit8(block, p, CAdd(s, u));
            StoreSplit8(block, p + 2 * h, CSub(s, u));
            StoreSplit8(block, p + h, CMinusIB<kInv>(s2, u2));
            StoreSplit8(block, p + 3 * h, CPlusIB<kInv>(s2, u2));
        }
    }
}

// A leaf of e = 2^15 .. 2^18 values already in bit-reversed order, in place; split-8 or
// interleaved out. Runs in the work buffer when data is not 32-byte aligned.
template <bool kInv> void FftLeaf(float* data, int64_t e, const float* tw, float* work, bool interleavedOut)
{
    float* buf = (reinterpret_cast<uintptr_t>(data) & 31) == 0 ? data : work;
    const bool even = EvenLog(e);
    if (even)
        FirstPass4<kInv>(data, buf, e);
    else
        FirstPass8<kInv>(data, buf, e);
    if (interleavedOut)
        CompleteTransform<kInv, true>(buf, data, e, tw, even);
    else
        CompleteTransform<kInv, false>(buf, data, e, tw, even);
}

// Outer log c of a level of 2^m points.
inline int32_t LevelSplit(int32_t m) { return m <= 22 ? 4 : 8; }

inline void ScaleFloats(float factor, float* data, int64_t n)
{
    const V8 f = Splat8(factor);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(data + i, Mul(_mm256_loadu_ps(data + i), f));
    for (; i < n; ++i)
        data[i] = data[i] * factor;
}

// One level of 2^m values in bit-reversed order, in place: leaves (or an inner level),
// then the c/2 outer passes over 64-column blocks.
template <bool kInv>
void FftLevel(const SpecView& spec, float* data, int32_t m, int depth, float* work, bool scale, float factor)
{
    const int32_t c = LevelSplit(m);
    const int64_t rows = int64_t{1} << c, e = int64_t{1} << (m - c);
    for (int64_t b = 0; b < rows; ++b) {
        float* block = data + 2 * b * e;
        if (m - c <= 18) {
            FftLeaf<kInv>(block, e, spec.twiddleTable(), work, false);
            if (scale)
                ScaleFloats(factor, block, 2 * e);
        } else {
            FftLevel<kInv>(spec, block, m - c, depth + 1, work, scale, factor);
        }
    }
    const float* tw = spec.levelTwiddleTable(depth);
    for (int64_t t0 = 0; t0 < e; t0 += 64) {
        GatherColumns(data + 2 * t0, work, e, rows, 64);
        for (int32_t s = 0; s < c / 2; ++s) {
            const int64_t h = int64_t{64} << (2 * s), groups = rows >> (2 * (s + 1));
            ColumnPass<kInv>(work, h, groups, tw);
            tw += groups > 1 ? 6 * h : 2 * h;
        }
        ScatterColumns(data + 2 * t0, work, e, rows, 64, depth == 0);
    }
}

// The transform of 2^m values (m = 19..28) from src to dst (the same or not).
template <bool kInv, typename CopyBytes>
void FftRecursive(const FftRealSpec* record, const float* src, float* dst, int32_t m, float* work, CopyBytes copy)
{
    const SpecView spec{record};
    const int32_t* order = spec.bitReverseTable();
    const int64_t points = int64_t{1} << m, stride = points / 64, tiles = points / 4096;
    const int32_t* swaps = order + tiles;
    float* first = work;
    float* second = work + 8192;
    auto move = [&](const float* from, int64_t fromCol, float* buf) {
        GatherColumns(from + 2 * fromCol, buf, stride, 64, 64);
        ReverseTile(buf, swaps);
    };
    if (src != dst && m < 23) {
        for (int64_t i = 0; i < tiles; ++i) {
            move(src, order[i], first);
            ScatterColumns(dst + 128 * i, first, stride, 64, 64, false);
        }
    } else {
        if (src != dst) {
            const int64_t piece = int64_t{1} << 23;
            for (int64_t at = 0; at < points; at += piece)
                copy(src + 2 * at, dst + 2 * at, 8 * (points - at < piece ? points - at : piece));
        }
        for (int64_t i = 0; i < tiles; ++i) {
            const int64_t f = 64 * i, p = order[i];
            if (f > p)
                continue;
            move(dst, f, first);
            if (f == p) {
                ScatterColumns(dst + 2 * f, first, stride, 64, 64, false);
                continue;
            }
            move(dst, p, second);
            ScatterColumns(dst + 2 * p, first, stride, 64, 64, false);
            ScatterColumns(dst + 2 * f, second, stride, 64, 64, false);
        }
    }
    const bool scale = kInv ? spec.scaleInverse() : spec.scaleForward();
    FftLevel<kInv>(spec, dst, m, 0, work, scale, spec.scaleFactor());
}

// ---- Small complex transforms (M = 16, 32, 64), table-free -------------------------------

// The twiddles kTw16, kTw32 and kTw64 are in avx/fft_small_twiddles.h.

// Input j = j1 + R1 j2 (rows j2 of R1 lanes), output k = k2 + R2 k1. scaleIn and scaleOut
// say where a factor enters (null: unscaled).
template <bool kInv> void Small16(const float* src, float* dst, const float* scaleIn, const float* scaleOut)
{
    Cx<V4> z[4];
    for (int j2 = 0; j2 < 4; ++j2) {
        z[j2] = LoadInterleaved4(src + 8 * j2);
        if (scaleIn != nullptr)
            z[j2] = {Mul(z[j2].re, Splat4(*scaleIn)), Mul(z[j2].im, Splat4(*scaleIn))};
    }
    Dft4<kInv>(z[0], z[1], z[2], z[3]);
    for (int k2 = 1; k2 < 4; ++k2)
        z[k2] = CMul<kInv>(z[k2], _mm_loadu_ps(kTw16.re[k2]), _mm_loadu_ps(kTw16.im[k2]));
    V4 re[4] = {z[0].re, z[1].re, z[2].re, z[3].re}, im[4] = {z[0].im, z[1].im, z[2].im, z[3].im};
    Transpose4(re);
    Transpose4(im);
    for (int j = 0; j < 4; ++j)
        z[j] = {re[j], im[j]};
    Dft4<kInv>(z[0], z[1], z[2], z[3]);
    for (int k1 = 0; k1 < 4; ++k1) {
        if (scaleOut != nullptr)
            z[k1] = {Mul(z[k1].re, Splat4(*scaleOut)), Mul(z[k1].im, Splat4(*scaleOut))};
        StoreInterleaved4(dst + 8 * k1, z[k1]);
    }
}
template <bool kInv> void Small32(const float* src, float* dst, const float* scaleIn)
{
    Cx<V8> z[4];
    for (int j2 = 0; j2 < 4; ++j2) {
        z[j2] = LoadInterleaved8(src + 16 * j2);
        if (scaleIn != nullptr)
            z[j2] = {Mul(z[j2].re, Splat8(*scaleIn)), Mul(z[j2].im, Splat8(*scaleIn))};
    }
    Dft4<kInv>(z[0], z[1], z[2], z[3]);
    for (int k2 = 1; k2 < 4; ++k2)
        z[k2] = CMul<kInv>(z[k2], _mm256_loadu_ps(kTw32.re[k2]), _mm256_loadu_ps(kTw32.im[k2]));
    V4 lo[2][4], hi[2][4];
    for (int k2 = 0; k2 < 4; ++k2) {
        lo[0][k2] = _mm256_castps256_ps128(z[k2].re);
        hi[0][k2] = _mm256_extractf128_ps(z[k2].re, 1);
        lo[1][k2] = _mm256_castps256_ps128(z[k2].im);
        hi[1][k2] = _mm256_extractf128_ps(z[k2].im, 1);
    }
    for (int part = 0; part < 2; ++part) {
        Transpose4(lo[part]);
        Transpose4(hi[part]);
    }
    Cx<V4> w[8];
    for (int j1 = 0; j1 < 4; ++j1) {
        w[j1] = {lo[0][j1], lo[1][j1]};
        w[4 + j1] = {hi[0][j1], hi[1][j1]};
    }
    Dft8<kInv>(w);
    for (int k1 = 0; k1 < 8; ++k1)
        StoreInterleaved4(dst + 8 * k1, w[k1]);
}
template <bool kInv> void Small64(const float* src, float* dst, const float* scaleIn)
{
    Cx<V8> z[8];
    for (int j2 = 0; j2 < 8; ++j2) {
        z[j2] = LoadInterleaved8(src + 16 * j2);
        if (scaleIn != nullptr)
            z[j2] = {Mul(z[j2].re, Splat8(*scaleIn)), Mul(z[j2].im, Splat8(*scaleIn))};
    }
    Dft8<kInv>(z);
    for (int k2 = 1; k2 < 8; ++k2)
        z[k2] = CMul<kInv>(z[k2], _mm256_loadu_ps(kTw64.re[k2]), _mm256_loadu_ps(kTw64.im[k2]));
    V8 re[8], im[8];
    for (int k2 = 0; k2 < 8; ++k2) {
        re[k2] = z[k2].re;
        im[k2] = z[k2].im;
    }
    Transpose8(re);
    Transpose8(im);
    for (int j1 = 0; j1 < 8; ++j1)
        z[j1] = {re[j1], im[j1]};
    Dft8<kInv>(z);
    for (int k1 = 0; k1 < 8; ++k1)
        StoreInterleaved8(dst + 16 * k1, z[k1]);
}

// ---- Real split ---------------------------------------------------------------------------

inline V8 SwapPairs(V8 v) { return _mm256_permute_ps(v, 0xB1); } // (re, im) -> (im, re)
inline V8 SwapComplex(V8 v) { return _mm256_permute_ps(v, 0x4E); } // values 0,1,2,3 -> 1,0,3,2
inline V8 Reverse4(V8 v) { return SwapComplex(_mm256_permute2f128_ps(v, v, 0x01)); }
inline V8 NegOdd(V8 v) { return _mm256_xor_ps(v, _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f)); }

// The eight bins k .. k+7 (k = 8i + 1) and their partners M-k .. M-k-7 (lane-matched).
struct Bins8 {
    V8 f0, f1, b0, b1;
};
inline Bins8 LoadBins8(const float* z, int64_t k, int64_t m)
{
    const float* back = z + 2 * (m - k - 7);
    return {_mm256_loadu_ps(z + 2 * k), _mm256_loadu_ps(z + 2 * k + 8), Reverse4(_mm256_loadu_ps(back + 8)),
            Reverse4(_mm256_loadu_ps(back))};
}
inline void StoreBins8(float* z, int64_t k, int64_t m, V8 f0, V8 f1, V8 b0, V8 b1)
{
    _mm256_storeu_ps(z + 2 * k, f0);
    _mm256_storeu_ps(z + 2 * k + 8, f1);
    float* back = z + 2 * (m - k - 7);
    _mm256_storeu_ps(back + 8, Reverse4(b0));
    _mm256_storeu_ps(back, Reverse4(b1));
}
// Four table entries in natural order from the pair-swapped table.
inline V8 TableEntries(const float* t) { return SwapComplex(_mm256_loadu_ps(t)); }
// W = C * F for a broadcast C = (cr, ci).
inline V8 TwoLevel(V8 cr, V8 ci, V8 f) { return _mm256_addsub_ps(Mul(f, cr), Mul(SwapPairs(f), ci)); }

// Forward: X[k] = conj(Z[M-k]) + P, X[M-k] = conj(Z[k] - P), P = T_k (Z[k] - conj(Z[M-k])),
// T_k = (v, -u) for the entry (u, v) = (0.5 cos, 0.5 - 0.5 sin); k = 1 .. M/2, in place.
inline void SplitForwardOne(V8 a, V8 b, V8 t, V8* front, V8* back)
{
    const V8 u = _mm256_moveldup_ps(t), v = _mm256_movehdup_ps(t);
    const V8 cb = NegOdd(b);
    const V8 d = Sub(a, cb);
    const V8 p = Add(Mul(d, v), NegOdd(Mul(SwapPairs(d), u)));
    *front = Add(cb, p);
    *back = NegOdd(Sub(a, p));
}
// Large form: F = Z[k]/2, B = Z[M-k]/2, X[k] = (F + conj B) - i W (F - conj B),
// X[M-k] = conj((F + conj B) + i W (F - conj B)).
inline void SplitForwardTwo(V8 a, V8 b, V8 w, V8* front, V8* back)
{
    const V8 half = Splat8(0.5f);
    const V8 f = Mul(a, half), cb = NegOdd(Mul(b, half));
    const V8 s = Add(f, cb), d = Sub(f, cb);
    const V8 q = _mm256_addsub_ps(Mul(d, _mm256_moveldup_ps(w)), Mul(SwapPairs(d), _mm256_movehdup_ps(w)));
    const V8 iq = NegOdd(SwapPairs(q)); // -i Q = (Qi, -Qr)
    *front = Add(s, iq);
    *back = NegOdd(Sub(s, iq));
}
inline void RealSplitForward(float* z, int64_t m, const float* table)
{
    if (m < (int64_t{1} << 17)) {
        for (int64_t k = 1; k <= m / 2; k += 8) {
            const Bins8 x = LoadBins8(z, k, m);
            const float* t = table + 2 * (k - 1);
            V8 f0, f1, b0, b1;
            SplitForwardOne(x.f0, x.b0, TableEntries(t), &f0, &b0);
            SplitForwardOne(x.f1, x.b1, TableEntries(t + 8), &f1, &b1);
            StoreBins8(z, k, m, f0, f1, b0, b1);
        }
        return;
    }
    const float* coarse = table + 2048;
    for (int64_t q = 0; q < m / 2048; ++q) {
        const V8 cr = Splat8(coarse[2 * q]), ci = Splat8(coarse[2 * q + 1]);
        for (int64_t r = 1; r <= 1024; r += 8) {
            const int64_t k = 1024 * q + r;
            const Bins8 x = LoadBins8(z, k, m);
            const float* t = table + 2 * (r - 1);
            V8 f0, f1, b0, b1;
            SplitForwardTwo(x.f0, x.b0, TwoLevel(cr, ci, TableEntries(t)), &f0, &b0);
            SplitForwardTwo(x.f1, x.b1, TwoLevel(cr, ci, TableEntries(t + 8)), &f1, &b1);
            StoreBins8(z, k, m, f0, f1, b0, b1);
        }
    }
}

// Inverse: S = A + B, D = A - B (A = X[k], B = conj X[M-k]), T = i conj(w) D,
// Z[k] = S + T, Z[M-k] = conj(S - T); elements 1 .. M-1 of dst from src.
inline void SplitInverseOne(V8 a, V8 b, V8 w, V8* front, V8* back)
{
    const V8 cb = NegOdd(b);
    const V8 s = Add(a, cb), d = Sub(a, cb);
    const V8 t = _mm256_addsub_ps(Mul(d, _mm256_movehdup_ps(w)), Mul(SwapPairs(d), _mm256_moveldup_ps(w)));
    *front = Add(s, t);
    *back = NegOdd(Sub(s, t));
}
inline void RealSplitInverse(const float* src, float* dst, int64_t m, const float* table)
{
    const bool large = m >= (int64_t{1} << 17);
    const float* coarse = table + 2048;
    for (int64_t k = 1; k <= m / 2; k += 8) {
        const Bins8 x = LoadBins8(src, k, m);
        V8 w0, w1;
        if (!large) {
            w0 = TableEntries(table + 2 * (k - 1));
            w1 = TableEntries(table + 2 * (k - 1) + 8);
        } else {
            const int64_t q = (k - 1) / 1024, r = k - 1024 * q;
            const V8 cr = Splat8(coarse[2 * q]), ci = Splat8(coarse[2 * q + 1]);
            w0 = TwoLevel(cr, ci, TableEntries(table + 2 * (r - 1)));
            w1 = TwoLevel(cr, ci, TableEntries(table + 2 * (r - 1) + 8));
        }
        V8 f0, f1, b0, b1;
        SplitInverseOne(x.f0, x.b0, w0, &f0, &b0);
        SplitInverseOne(x.f1, x.b1, w1, &f1, &b1);
        StoreBins8(dst, k, m, f0, f1, b0, b1);
    }
}

} // namespace avx
} // namespace
} // namespace kern

#pragma GCC diagnostic pop

#endif
