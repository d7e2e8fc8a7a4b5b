// Baseline complex FFT: bit reversal, the iterative radix-4 transforms and the
// cache-blocked large-order transforms.
//
// Between passes the data are in the quad-block layout (four real parts, then the four
// imaginary parts of four consecutive elements, 32 bytes), so every butterfly works on
// four elements per instruction and the twiddle tables are read as whole vectors. A quad
// block occupies the same 32 bytes as its four interleaved pairs, which is what lets a
// first pass, a final pass or a column scatter work in place.
#include "fft/FftInternal.h"

#include "core/memory.h"
#include "shared/fft_bitreverse.h"

#include <emmintrin.h>

#include <bit>
#include <cstring>

namespace kern {
namespace {

// Radix-8 factors W_8^k = C0[k] + i*C1[k] use 0x3F3504F4 (0.70710683); the factor
// (1 - i)/sqrt(2) derived in the last column stage uses 0x3F3504F3 (0.70710677).
constexpr float kHalfSqrt2Radix8 = std::bit_cast<float>(0x3F3504F4u);
constexpr float kHalfSqrt2Column = std::bit_cast<float>(0x3F3504F3u);

struct Cx {
    float re, im;
};
inline Cx Add(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
inline Cx Sub(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

// Four-point step of (a, b, c, d) = (z0, z2, z1, z3) into natural order.
template <bool Inverse> inline void FourPoint(Cx a, Cx b, Cx c, Cx d, Cx out[4])
{
    const Cx apb = Add(a, b), amb = Sub(a, b), cpd = Add(c, d), cmd = Sub(c, d);
    out[0] = Add(apb, cpd);
    out[2] = Sub(apb, cpd);
    // -i*(c - d) = (cmd.im, -cmd.re)
    const Cx minusI = {cmd.im, -cmd.re};
    if (!Inverse) {
        out[1] = Add(amb, minusI);
        out[3] = Sub(amb, minusI);
    } else {
        out[1] = Sub(amb, minusI);
        out[3] = Add(amb, minusI);
    }
}

// Radix-8 step on z0..z7 (natural order) into two quad blocks.
template <bool Inverse> inline void EightPoint(const Cx z[8], Cx lo[4], Cx hi[4])
{
    static const float c0[4] = {1.0f, kHalfSqrt2Radix8, 0.0f, -kHalfSqrt2Radix8};
    static const float c1[4] = {0.0f, -kHalfSqrt2Radix8, -1.0f, -kHalfSqrt2Radix8};
    Cx e[4], o[4];
    FourPoint<Inverse>(z[0], z[4], z[2], z[6], e);
    FourPoint<Inverse>(z[1], z[5], z[3], z[7], o);
    for (int k = 0; k < 4; ++k) {
        Cx p;
        if (!Inverse)
            p = {c0[k] * o[k].re - c1[k] * o[k].im, c0[k] * o[k].im + c1[k] * o[k].re};
        else
            p = {c0[k] * o[k].re + c1[k] * o[k].im, c0[k] * o[k].im - c1[k] * o[k].re};
        lo[k] = Add(e[k], p);
        hi[k] = Sub(e[k], p);
    }
}

inline Cx LoadCx(const float* x, int64_t e) { return {x[2 * e], x[2 * e + 1]}; }

// The first passes run four independent steps side by side, one per lane, and transpose
// the results into quad blocks; each lane does exactly the scalar step's arithmetic.
struct V {
    __m128 re, im;
};
inline V Add(V a, V b) { return {_mm_add_ps(a.re, b.re), _mm_add_ps(a.im, b.im)}; }
inline V Sub(V a, V b) { return {_mm_sub_ps(a.re, b.re), _mm_sub_ps(a.im, b.im)}; }

// Elements e0..e3 (8 bytes each) as one vector of real parts and one of imaginary parts.
// Elements are only 4-byte aligned in a caller's buffer, hence the byte copies (which
// compile to plain 8-byte loads).
inline __m128 Load2(const float* x, int64_t e0, int64_t e1)
{
    double d0, d1;
    std::memcpy(&d0, x + 2 * e0, 8);
    std::memcpy(&d1, x + 2 * e1, 8);
    return _mm_castpd_ps(_mm_set_pd(d1, d0));
}
inline V Load4(const float* x, int64_t e0, int64_t e1, int64_t e2, int64_t e3)
{
    const __m128 a = Load2(x, e0, e1), b = Load2(x, e2, e3);
    return {_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))};
}

template <bool Inverse> inline void FourPointV(V a, V b, V c, V d, V out[4])
{
    const V apb = Add(a, b), amb = Sub(a, b), cpd = Add(c, d), cmd = Sub(c, d);
    out[0] = Add(apb, cpd);
    out[2] = Sub(apb, cpd);
    if (!Inverse) {
        out[1] = {_mm_add_ps(amb.re, cmd.im), _mm_sub_ps(amb.im, cmd.re)};
        out[3] = {_mm_sub_ps(amb.re, cmd.im), _mm_add_ps(amb.im, cmd.re)};
    } else {
        out[1] = {_mm_sub_ps(amb.re, cmd.im), _mm_add_ps(amb.im, cmd.re)};
        out[3] = {_mm_add_ps(amb.re, cmd.im), _mm_sub_ps(amb.im, cmd.re)};
    }
}

// out[t] holds output t of four steps (lane = step); step i becomes quad block first + i*stride.
inline void StoreTransposed(float* wa, int64_t first, int64_t stride, const V out[4])
{
    __m128 r0 = out[0].re, r1 = out[1].re, r2 = out[2].re, r3 = out[3].re;
    __m128 i0 = out[0].im, i1 = out[1].im, i2 = out[2].im, i3 = out[3].im;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
    const __m128 re[4] = {r0, r1, r2, r3}, im[4] = {i0, i1, i2, i3};
    for (int i = 0; i < 4; ++i) {
        float* q = wa + 8 * (first + i * stride);
        _mm_storeu_ps(q, re[i]);
        _mm_storeu_ps(q + 4, im[i]);
    }
}

template <bool Inverse> inline void EightPointV(const V z[8], V lo[4], V hi[4])
{
    static const float c0[4] = {1.0f, kHalfSqrt2Radix8, 0.0f, -kHalfSqrt2Radix8};
    static const float c1[4] = {0.0f, -kHalfSqrt2Radix8, -1.0f, -kHalfSqrt2Radix8};
    V e[4], o[4];
    FourPointV<Inverse>(z[0], z[4], z[2], z[6], e);
    FourPointV<Inverse>(z[1], z[5], z[3], z[7], o);
    for (int k = 0; k < 4; ++k) {
        const __m128 a = _mm_set1_ps(c0[k]), b = _mm_set1_ps(c1[k]);
        V p;
        if (!Inverse) {
            p = {_mm_sub_ps(_mm_mul_ps(a, o[k].re), _mm_mul_ps(b, o[k].im)),
                 _mm_add_ps(_mm_mul_ps(a, o[k].im), _mm_mul_ps(b, o[k].re))};
        } else {
            p = {_mm_add_ps(_mm_mul_ps(a, o[k].re), _mm_mul_ps(b, o[k].im)),
                 _mm_sub_ps(_mm_mul_ps(a, o[k].im), _mm_mul_ps(b, o[k].re))};
        }
        lo[k] = Add(e[k], p);
        hi[k] = Sub(e[k], p);
    }
}

inline bool EvenPower(int64_t points) { return (__builtin_ctzll(static_cast<unsigned long long>(points)) & 1) == 0; }

template <bool Inverse>
void Radix4Pass(const float* in, float* out, int64_t l, int64_t groups, const float* tw, bool interleave);

// From this size on the radix-4 first pass is fused with the span-4 pass (radix 16): each
// group of 16 is finished while it is in cache. The arithmetic is that of the two passes.
constexpr int64_t kFusedRadix16Points = 16384;

// First pass reading the source through the bit-reversal table; returns the span after it
// (16 when it consumed the first twiddle section).
template <bool Inverse>
int64_t FirstPassGather(const float* src, float* wa, int64_t points, const int32_t* bitrev, const float* tw)
{
    if (EvenPower(points)) {
        const int64_t quarter = points / 4;
        const bool fused = points >= kFusedRadix16Points;
        for (int64_t u = 0; u < quarter; u += 4) {
            const int64_t b0 = bitrev[u] / 2, b1 = bitrev[u + 1] / 2, b2 = bitrev[u + 2] / 2, b3 = bitrev[u + 3] / 2;
            V z[4];
            for (int s = 0; s < 4; ++s)
                z[s] = Load4(src, b0 + s * quarter, b1 + s * quarter, b2 + s * quarter, b3 + s * quarter);
            V o[4];
            FourPointV<Inverse>(z[0], z[2], z[1], z[3], o);
            StoreTransposed(wa, u, 1, o);
            if (fused)
                Radix4Pass<Inverse>(wa + 8 * u, wa + 8 * u, 4, 1, tw, false);
        }
        return fused ? 16 : 4;
    }
    const int64_t eighth = points / 8;
    for (int64_t v = 0; v < eighth; v += 4) {
        const int64_t b0 = bitrev[2 * v] / 2, b1 = bitrev[2 * v + 2] / 2, b2 = bitrev[2 * v + 4] / 2,
                      b3 = bitrev[2 * v + 6] / 2;
        V z[8], lo[4], hi[4];
        for (int s = 0; s < 8; ++s)
            z[s] = Load4(src, b0 + s * eighth, b1 + s * eighth, b2 + s * eighth, b3 + s * eighth);
        EightPointV<Inverse>(z, lo, hi);
        StoreTransposed(wa, 2 * v, 2, lo);
        StoreTransposed(wa, 2 * v + 1, 2, hi);
    }
    return 8;
}

// First pass over data already in bit-reversed order. Four groups are read before any of
// their blocks is written, and each block takes the bytes its elements came from, so the
// pass may work in place.
template <bool Inverse> int64_t FirstPassConsecutive(const float* data, float* wa, int64_t points)
{
    if (EvenPower(points)) {
        for (int64_t u = 0; u < points / 4; u += 4) {
            const int64_t e = 4 * u;
            V z[4];
            for (int t = 0; t < 4; ++t)
                z[t] = Load4(data, e + t, e + 4 + t, e + 8 + t, e + 12 + t);
            V o[4];
            // Consecutive elements e0..e3 are z0, z2, z1, z3: (a, b, c, d) = (e0, e1, e2, e3).
            FourPointV<Inverse>(z[0], z[1], z[2], z[3], o);
            StoreTransposed(wa, u, 1, o);
        }
        return 4;
    }
    for (int64_t v = 0; v < points / 8; v += 4) {
        const int64_t e = 8 * v;
        // Consecutive elements e0..e7 are z0, z4, z2, z6, z1, z5, z3, z7.
        static const int kSlot[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        V z[8], lo[4], hi[4];
        for (int t = 0; t < 8; ++t)
            z[kSlot[t]] = Load4(data, e + t, e + 8 + t, e + 16 + t, e + 24 + t);
        EightPointV<Inverse>(z, lo, hi);
        StoreTransposed(wa, 2 * v, 2, lo);
        StoreTransposed(wa, 2 * v + 1, 2, hi);
    }
    return 8;
}

// Complex products of four lanes by a twiddle (or its conjugate).
template <bool Inverse> inline void Mul(__m128 ar, __m128 ai, __m128 tr, __m128 ti, __m128* rr, __m128* ri)
{
    if (!Inverse) {
        *rr = _mm_sub_ps(_mm_mul_ps(ar, tr), _mm_mul_ps(ai, ti));
        *ri = _mm_add_ps(_mm_mul_ps(ai, tr), _mm_mul_ps(ar, ti));
    } else {
        *rr = _mm_add_ps(_mm_mul_ps(ar, tr), _mm_mul_ps(ai, ti));
        *ri = _mm_sub_ps(_mm_mul_ps(ai, tr), _mm_mul_ps(ar, ti));
    }
}

// Writes one output quad either as a quad block or as four interleaved pairs.
inline void PutQuad(float* dst, __m128 re, __m128 im, bool interleave)
{
    if (interleave) {
        _mm_storeu_ps(dst, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(dst + 4, _mm_unpackhi_ps(re, im));
    } else {
        _mm_storeu_ps(dst, re);
        _mm_storeu_ps(dst + 4, im);
    }
}

// One radix-4 pass of span l over groups of 4l elements. in is in the quad-block layout;
// out receives the quad-block layout or interleaved pairs at the same element positions.
// The twiddles (24 floats per four butterflies) are the same for every group.
template <bool Inverse>
void Radix4Pass(const float* in, float* out, int64_t l, int64_t groups, const float* tw, bool interleave)
{
    for (int64_t g = 0; g < groups; ++g) {
        const int64_t base = g * 4 * l;
        for (int64_t qq = 0; qq < l / 4; ++qq) {
            const float* t = tw + 24 * qq;
            const __m128 t1r = _mm_loadu_ps(t), t1i = _mm_loadu_ps(t + 4);
            const __m128 t2r = _mm_loadu_ps(t + 8), t2i = _mm_loadu_ps(t + 12);
            const __m128 t3r = _mm_loadu_ps(t + 16), t3i = _mm_loadu_ps(t + 20);
            int64_t f[4];
            for (int p = 0; p < 4; ++p)
                f[p] = 2 * (base + p * l + 4 * qq);
            const __m128 a0r = _mm_loadu_ps(in + f[0]), a0i = _mm_loadu_ps(in + f[0] + 4);
            const __m128 a1r = _mm_loadu_ps(in + f[1]), a1i = _mm_loadu_ps(in + f[1] + 4);
            const __m128 a2r = _mm_loadu_ps(in + f[2]), a2i = _mm_loadu_ps(in + f[2] + 4);
            const __m128 a3r = _mm_loadu_ps(in + f[3]), a3i = _mm_loadu_ps(in + f[3] + 4);
            __m128 b1r, b1i, b2r, b2i, b3r, b3i;
            Mul<Inverse>(a1r, a1i, t2r, t2i, &b1r, &b1i);
            Mul<Inverse>(a2r, a2i, t1r, t1i, &b2r, &b2i);
            Mul<Inverse>(a3r, a3i, t3r, t3i, &b3r, &b3i);
            const __m128 spr = _mm_add_ps(a0r, b1r), spi = _mm_add_ps(a0i, b1i);
            const __m128 smr = _mm_sub_ps(a0r, b1r), smi = _mm_sub_ps(a0i, b1i);
            const __m128 tpr = _mm_add_ps(b2r, b3r), tpi = _mm_add_ps(b2i, b3i);
            const __m128 tmr = _mm_sub_ps(b2r, b3r), tmi = _mm_sub_ps(b2i, b3i);
            PutQuad(out + f[0], _mm_add_ps(spr, tpr), _mm_add_ps(spi, tpi), interleave);
            PutQuad(out + f[2], _mm_sub_ps(spr, tpr), _mm_sub_ps(spi, tpi), interleave);
            if (!Inverse) {
                // (A0 - B1) -/+ i*(B2 - B3)
                PutQuad(out + f[1], _mm_add_ps(smr, tmi), _mm_sub_ps(smi, tmr), interleave);
                PutQuad(out + f[3], _mm_sub_ps(smr, tmi), _mm_add_ps(smi, tmr), interleave);
            } else {
                PutQuad(out + f[1], _mm_sub_ps(smr, tmi), _mm_add_ps(smi, tmr), interleave);
                PutQuad(out + f[3], _mm_add_ps(smr, tmi), _mm_sub_ps(smi, tmr), interleave);
            }
        }
    }
}

// The last column stage (one group): only the first half of the entries has stored
// factors T1, T2 (16 floats per four entries); the second half derives them.
template <bool Inverse> void LastColumnPass(float* buf, int64_t l, const float* list)
{
    const __m128 k = _mm_set1_ps(kHalfSqrt2Column);
    for (int half = 0; half < 2; ++half) {
        for (int64_t qq = 0; qq < l / 8; ++qq) {
            const float* t = list + 16 * qq;
            __m128 t1r = _mm_loadu_ps(t), t1i = _mm_loadu_ps(t + 4);
            __m128 t2r = _mm_loadu_ps(t + 8), t2i = _mm_loadu_ps(t + 12);
            if (half == 1) {
                const __m128 r1 = _mm_mul_ps(_mm_add_ps(t1r, t1i), k);
                const __m128 i1 = _mm_mul_ps(_mm_sub_ps(t1i, t1r), k);
                t1r = r1;
                t1i = i1;
                const __m128 r2 = t2i, i2 = _mm_sub_ps(_mm_setzero_ps(), t2r);
                t2r = r2;
                t2i = i2;
            }
            const int64_t q = half * (l / 2) + 4 * qq;
            int64_t f[4];
            for (int p = 0; p < 4; ++p)
                f[p] = 2 * (p * l + q);
            const __m128 a0r = _mm_loadu_ps(buf + f[0]), a0i = _mm_loadu_ps(buf + f[0] + 4);
            const __m128 a1r = _mm_loadu_ps(buf + f[1]), a1i = _mm_loadu_ps(buf + f[1] + 4);
            const __m128 a2r = _mm_loadu_ps(buf + f[2]), a2i = _mm_loadu_ps(buf + f[2] + 4);
            const __m128 a3r = _mm_loadu_ps(buf + f[3]), a3i = _mm_loadu_ps(buf + f[3] + 4);
            __m128 p3r, p3i, b1r, b1i;
            Mul<Inverse>(a3r, a3i, t2r, t2i, &p3r, &p3i);
            Mul<Inverse>(a1r, a1i, t2r, t2i, &b1r, &b1i);
            const __m128 sr = _mm_add_ps(a2r, p3r), si = _mm_add_ps(a2i, p3i);
            const __m128 dr = _mm_sub_ps(a2r, p3r), di = _mm_sub_ps(a2i, p3i);
            __m128 ur, ui, vr, vi;
            Mul<Inverse>(sr, si, t1r, t1i, &ur, &ui);
            Mul<Inverse>(dr, di, t1r, t1i, &vr, &vi);
            const __m128 spr = _mm_add_ps(a0r, b1r), spi = _mm_add_ps(a0i, b1i);
            const __m128 smr = _mm_sub_ps(a0r, b1r), smi = _mm_sub_ps(a0i, b1i);
            PutQuad(buf + f[0], _mm_add_ps(spr, ur), _mm_add_ps(spi, ui), false);
            PutQuad(buf + f[2], _mm_sub_ps(spr, ur), _mm_sub_ps(spi, ui), false);
            if (!Inverse) {
                PutQuad(buf + f[1], _mm_add_ps(smr, vi), _mm_sub_ps(smi, vr), false);
                PutQuad(buf + f[3], _mm_sub_ps(smr, vi), _mm_add_ps(smi, vr), false);
            } else {
                PutQuad(buf + f[1], _mm_sub_ps(smr, vi), _mm_add_ps(smi, vr), false);
                PutQuad(buf + f[3], _mm_add_ps(smr, vi), _mm_sub_ps(smi, vr), false);
            }
        }
    }
}

// Radix-4 passes after the first pass, up to and including the final pass of span M/4.
template <bool Inverse>
void RemainingPasses(float* wa, float* dst, int64_t points, int64_t l, const float* tw, bool interleave)
{
    while (4 * l < points) {
        Radix4Pass<Inverse>(wa, wa, l, points / (4 * l), tw, false);
        tw += 6 * l;
        l *= 4;
    }
    Radix4Pass<Inverse>(wa, dst, l, 1, tw, interleave);
}

template <bool Inverse>
void Iterative(const float* src, float* dst, int64_t points, const float* tw, const int32_t* bitrev, float* work)
{
    if (points == 8) {
        // One radix-8 step in natural order; every input is read before any output is written.
        Cx z[8], lo[4], hi[4];
        for (int s = 0; s < 8; ++s)
            z[s] = LoadCx(src, s);
        EightPoint<Inverse>(z, lo, hi);
        for (int k = 0; k < 4; ++k) {
            dst[2 * k] = lo[k].re;
            dst[2 * k + 1] = lo[k].im;
            dst[2 * (k + 4)] = hi[k].re;
            dst[2 * (k + 4) + 1] = hi[k].im;
        }
        return;
    }
    float* wa = (dst != src && Aligned16(dst)) ? dst : work;
    const int64_t l = FirstPassGather<Inverse>(src, wa, points, bitrev, tw);
    RemainingPasses<Inverse>(wa, dst, points, l, l == 16 ? tw + 24 : tw, true);
}

template <bool Inverse> void Passes(float* data, int64_t points, const float* tw, float* work, bool interleave)
{
    float* wa = Aligned16(data) ? data : work;
    const int64_t l = FirstPassConsecutive<Inverse>(data, wa, points);
    RemainingPasses<Inverse>(wa, data, points, l, tw, interleave);
}

inline void GatherColumns(const float* matrix, float* buf, int64_t stride, int64_t rows, int64_t cols)
{
    shared::FftTileGather(matrix, buf, stride, rows, cols);
}

inline void ScatterColumns(float* matrix, const float* buf, int64_t stride, int64_t rows, int64_t cols, bool interleave)
{
    shared::FftTileScatter(matrix, buf, stride, rows, cols, interleave);
}

void ScaleRow(float* row, int64_t floats, bool scale, float factor)
{
    if (scale)
        FftScaleFloats(row, floats, factor);
}

// One level of 2^ml points on data in bit-reversed order: rows, then column stages.
template <bool Inverse> void Level(const SpecView& spec, float* data, int32_t ml, int depth, float* work)
{
    const int32_t c = FftLevelRowExponent(ml), r = ml - c, b = FftLevelBlockExponent(ml);
    const int64_t rows = int64_t{1} << c, cols = int64_t{1} << r, e = int64_t{1} << (b - c);
    const bool scale = Inverse ? spec.scaleInverse() : spec.scaleForward();
    const float factor = spec.scaleFactor();
    for (int64_t i = 0; i < rows; ++i) {
        float* row = data + 2 * i * cols;
        if (r <= 15) {
            Passes<Inverse>(row, cols, spec.twiddleTable(), work, false);
            ScaleRow(row, 2 * cols, scale, factor);
        } else {
            Level<Inverse>(spec, row, r, depth + 1, work);
        }
    }
    const float* list = spec.levelTwiddleTable(depth);
    for (int64_t k0 = 0; k0 < cols; k0 += e) {
        GatherColumns(data + 2 * k0, work, cols, rows, e);
        for (int s = 1; s <= c / 2; ++s) {
            const int64_t l = e << (2 * (s - 1));
            const int64_t h = rows >> (2 * s);
            if (h > 1) {
                Radix4Pass<Inverse>(work, work, l, h, list, false);
                list += 6 * l;
            } else {
                LastColumnPass<Inverse>(work, l, list);
                list += 2 * l;
            }
        }
        ScatterColumns(data + 2 * k0, work, cols, rows, e, depth == 0);
    }
}

// Tile of the large permutation: 64 x 64 elements t*(M/64) + 64j + s.
void GatherTile(const float* data, float* buf, int64_t points, int64_t j)
{
    GatherColumns(data + 2 * 64 * j, buf, points / 64, 64, 64);
}
void ScatterTile(float* data, const float* buf, int64_t points, int64_t j)
{
    ScatterColumns(data + 2 * 64 * j, buf, points / 64, 64, 64, false);
}

void LargePermutation(const float* src, float* dst, int32_t m, const int32_t* bitrev, float* work)
{
    const int64_t points = int64_t{1} << m;
    if (m == 16) {
        if (src != dst)
            BlockCopy(src, dst, 8 * static_cast<size_t>(points));
        FftBitReverseInPlace(dst, static_cast<int32_t>(points), bitrev);
        return;
    }
    const int64_t tiles = int64_t{1} << (m - 12);
    const int32_t* levelTwo = bitrev + tiles;
    float* buf1 = work;
    float* buf2 = work + 2 * 4096;
    if (src != dst && m <= 18) {
        for (int64_t j = 0; j < tiles; ++j) {
            const int64_t partner = bitrev[j] / 64;
            GatherTile(src, buf1, points, partner);
            FftBitReverseSwapList(buf1, 4096, levelTwo);
            ScatterTile(dst, buf1, points, j);
        }
        return;
    }
    if (src != dst) {
        const int64_t chunk = 524288; // elements: 4 MB per copy
        for (int64_t at = 0; at < points; at += chunk)
            BlockCopy(src + 2 * at, dst + 2 * at, 8 * static_cast<size_t>(chunk < points - at ? chunk : points - at));
    }
    for (int64_t j = 0; j < tiles; ++j) {
        const int64_t partner = bitrev[j] / 64;
        if (partner < j)
            continue;
        GatherTile(dst, buf1, points, j);
        FftBitReverseSwapList(buf1, 4096, levelTwo);
        if (partner == j) {
            ScatterTile(dst, buf1, points, j);
            continue;
        }
        GatherTile(dst, buf2, points, partner);
        FftBitReverseSwapList(buf2, 4096, levelTwo);
        ScatterTile(dst, buf1, points, partner);
        ScatterTile(dst, buf2, points, j);
    }
}

} // namespace

void FftBitReverseInPlace(float* data, int32_t points, const int32_t* bitrev) noexcept
{
    shared::FftBitReverseInPlace(data, points, bitrev);
}

void FftBitReverseCopy(const float* src, float* dst, int32_t points, const int32_t* bitrev) noexcept
{
    shared::FftBitReverseCopy(src, dst, points, bitrev);
}

void FftBitReverseSwapList(float* data, int32_t count, const int32_t* list) noexcept
{
    shared::FftBitReverseSwapList(data, count, list);
}

void FftComplexForwardIterative(const float* src, float* dst, int32_t points, const float* tw, const int32_t* bitrev,
                                float* work) noexcept
{
    Iterative<false>(src, dst, points, tw, bitrev, work);
}
void FftComplexInverseIterative(const float* src, float* dst, int32_t points, const float* tw, const int32_t* bitrev,
                                float* work) noexcept
{
    Iterative<true>(src, dst, points, tw, bitrev, work);
}
void FftPassesForward(float* data, int32_t points, const float* tw, float* work, int32_t interleave) noexcept
{
    Passes<false>(data, points, tw, work, interleave == 1);
}
void FftPassesInverse(float* data, int32_t points, const float* tw, float* work, int32_t interleave) noexcept
{
    Passes<true>(data, points, tw, work, interleave == 1);
}

void FftComplexForwardLarge(const FftRealSpec* spec, const float* src, float* dst, int32_t m, float* work) noexcept
{
    const SpecView v{spec};
    LargePermutation(src, dst, m, v.bitReverseTable(), work);
    Level<false>(v, dst, m, 0, work);
}
void FftComplexInverseLarge(const FftRealSpec* spec, const float* src, float* dst, int32_t m, float* work) noexcept
{
    const SpecView v{spec};
    LargePermutation(src, dst, m, v.bitReverseTable(), work);
    Level<true>(v, dst, m, 0, work);
}

void FftScaleFloats(float* data, int64_t n, float factor) noexcept
{
    for (int64_t i = 0; i < n; ++i)
        data[i] = data[i] * factor;
}

} // namespace kern
