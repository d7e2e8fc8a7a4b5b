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

#include <emmintrin.h>

#include <cstring>

namespace kern {
namespace {

// Radix-8 factors W_8^k = C0[k] + i*C1[k]; 0x3F3504F4 as the kernels have always used.
const float kHalfSqrt2Radix8 = [] {
  uint32_t bits = 0x3F3504F4u;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}();
// The derived last-column-stage factor (1 - i)/sqrt(2) uses 0x3F3504F3.
const float kHalfSqrt2Column = [] {
  uint32_t bits = 0x3F3504F3u;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}();

struct Cx {
  float re, im;
};
inline Cx Add(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
inline Cx Sub(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }

inline bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

// Four-point step of (a, b, c, d) = (z0, z2, z1, z3) into natural order.
template <bool Inverse>
inline void FourPoint(Cx a, Cx b, Cx c, Cx d, Cx out[4]) {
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

inline void StoreQuad(float* wa, int64_t block, const Cx o[4]) {
  float* q = wa + 8 * block;
  for (int t = 0; t < 4; ++t) {
    q[t] = o[t].re;
    q[4 + t] = o[t].im;
  }
}

// Radix-8 step on z0..z7 (natural order) into two quad blocks.
template <bool Inverse>
inline void EightPoint(const Cx z[8], Cx lo[4], Cx hi[4]) {
  static const float c0[4] = {1.0f, kHalfSqrt2Radix8, 0.0f, -kHalfSqrt2Radix8};
  static const float c1[4] = {0.0f, -kHalfSqrt2Radix8, -1.0f, -kHalfSqrt2Radix8};
  Cx e[4], o[4];
  FourPoint<Inverse>(z[0], z[4], z[2], z[6], e);
  FourPoint<Inverse>(z[1], z[5], z[3], z[7], o);
  for (int k = 0; k < 4; ++k) {
    Cx p;
    if (!Inverse) p = {c0[k] * o[k].re - c1[k] * o[k].im, c0[k] * o[k].im + c1[k] * o[k].re};
    else p = {c0[k] * o[k].re + c1[k] * o[k].im, c0[k] * o[k].im - c1[k] * o[k].re};
    lo[k] = Add(e[k], p);
    hi[k] = Sub(e[k], p);
  }
}

inline Cx LoadCx(const float* x, int64_t e) { return {x[2 * e], x[2 * e + 1]}; }

// First pass reading the source through the bit-reversal table; returns the span after it.
template <bool Inverse>
int64_t FirstPassGather(const float* src, float* wa, int64_t points, const int32_t* bitrev) {
  if ((__builtin_ctzll(static_cast<unsigned long long>(points)) & 1) == 0) {
    const int64_t quarter = points / 4;
    for (int64_t u = 0; u < quarter; ++u) {
      const int64_t base = bitrev[u] / 2;
      Cx o[4];
      FourPoint<Inverse>(LoadCx(src, base), LoadCx(src, base + 2 * quarter), LoadCx(src, base + quarter),
                         LoadCx(src, base + 3 * quarter), o);
      StoreQuad(wa, u, o);
    }
    return 4;
  }
  const int64_t eighth = points / 8;
  for (int64_t v = 0; v < eighth; ++v) {
    const int64_t base = bitrev[2 * v] / 2;
    Cx z[8], lo[4], hi[4];
    for (int s = 0; s < 8; ++s) z[s] = LoadCx(src, base + s * eighth);
    EightPoint<Inverse>(z, lo, hi);
    StoreQuad(wa, 2 * v, lo);
    StoreQuad(wa, 2 * v + 1, hi);
  }
  return 8;
}

// First pass over data already in bit-reversed order, group by group (in place allowed).
template <bool Inverse>
int64_t FirstPassConsecutive(const float* data, float* wa, int64_t points) {
  if ((__builtin_ctzll(static_cast<unsigned long long>(points)) & 1) == 0) {
    for (int64_t u = 0; u < points / 4; ++u) {
      const int64_t e = 4 * u;
      Cx o[4];
      FourPoint<Inverse>(LoadCx(data, e), LoadCx(data, e + 1), LoadCx(data, e + 2), LoadCx(data, e + 3), o);
      StoreQuad(wa, u, o);
    }
    return 4;
  }
  for (int64_t v = 0; v < points / 8; ++v) {
    Cx z[8], lo[4], hi[4];
    // Consecutive elements e0..e7 are z0, z4, z2, z6, z1, z5, z3, z7.
    static const int kSlot[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int t = 0; t < 8; ++t) z[kSlot[t]] = LoadCx(data, 8 * v + t);
    EightPoint<Inverse>(z, lo, hi);
    StoreQuad(wa, 2 * v, lo);
    StoreQuad(wa, 2 * v + 1, hi);
  }
  return 8;
}

// Complex products of four lanes by a twiddle (or its conjugate).
template <bool Inverse>
inline void Mul(__m128 ar, __m128 ai, __m128 tr, __m128 ti, __m128* rr, __m128* ri) {
  if (!Inverse) {
    *rr = _mm_sub_ps(_mm_mul_ps(ar, tr), _mm_mul_ps(ai, ti));
    *ri = _mm_add_ps(_mm_mul_ps(ai, tr), _mm_mul_ps(ar, ti));
  } else {
    *rr = _mm_add_ps(_mm_mul_ps(ar, tr), _mm_mul_ps(ai, ti));
    *ri = _mm_sub_ps(_mm_mul_ps(ai, tr), _mm_mul_ps(ar, ti));
  }
}

// Writes one output quad either as a quad block or as four interleaved pairs.
inline void PutQuad(float* dst, __m128 re, __m128 im, bool interleave) {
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
void Radix4Pass(const float* in, float* out, int64_t l, int64_t groups, const float* tw, bool interleave) {
  for (int64_t g = 0; g < groups; ++g) {
    const int64_t base = g * 4 * l;
    for (int64_t qq = 0; qq < l / 4; ++qq) {
      const float* t = tw + 24 * qq;
      const __m128 t1r = _mm_loadu_ps(t), t1i = _mm_loadu_ps(t + 4);
      const __m128 t2r = _mm_loadu_ps(t + 8), t2i = _mm_loadu_ps(t + 12);
      const __m128 t3r = _mm_loadu_ps(t + 16), t3i = _mm_loadu_ps(t + 20);
      int64_t f[4];
      for (int p = 0; p < 4; ++p) f[p] = 2 * (base + p * l + 4 * qq);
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
template <bool Inverse>
void LastColumnPass(float* buf, int64_t l, const float* list) {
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
      for (int p = 0; p < 4; ++p) f[p] = 2 * (p * l + q);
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
void RemainingPasses(float* wa, float* dst, int64_t points, int64_t l, const float* tw, bool interleave) {
  while (4 * l < points) {
    Radix4Pass<Inverse>(wa, wa, l, points / (4 * l), tw, false);
    tw += 6 * l;
    l *= 4;
  }
  Radix4Pass<Inverse>(wa, dst, l, 1, tw, interleave);
}

template <bool Inverse>
void Iterative(const float* src, float* dst, int64_t points, const float* tw, const int32_t* bitrev, float* work) {
  if (points == 8) {
    // One radix-8 step in natural order; every input is read before any output is written.
    Cx z[8], lo[4], hi[4];
    for (int s = 0; s < 8; ++s) z[s] = LoadCx(src, s);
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
  const int64_t l = FirstPassGather<Inverse>(src, wa, points, bitrev);
  RemainingPasses<Inverse>(wa, dst, points, l, tw, true);
}

template <bool Inverse>
void Passes(float* data, int64_t points, const float* tw, float* work, bool interleave) {
  float* wa = Aligned16(data) ? data : work;
  const int64_t l = FirstPassConsecutive<Inverse>(data, wa, points);
  RemainingPasses<Inverse>(wa, data, points, l, tw, interleave);
}

inline int Rev2(int x) { return ((x & 1) << 1) | ((x >> 1) & 1); }

// Copies rows x cols 8-byte elements of a matrix (row stride in elements) into a buffer.
void GatherColumns(const float* matrix, float* buf, int64_t stride, int64_t rows, int64_t cols) {
  for (int64_t i = 0; i < rows; ++i) std::memcpy(buf + 2 * i * cols, matrix + 2 * i * stride, 8 * static_cast<size_t>(cols));
}

void ScatterColumns(float* matrix, const float* buf, int64_t stride, int64_t rows, int64_t cols, bool interleave) {
  for (int64_t i = 0; i < rows; ++i) {
    float* d = matrix + 2 * i * stride;
    const float* s = buf + 2 * i * cols;
    if (!interleave) {
      std::memcpy(d, s, 8 * static_cast<size_t>(cols));
    } else {
      for (int64_t q = 0; q < cols / 4; ++q) {
        const __m128 re = _mm_loadu_ps(s + 8 * q), im = _mm_loadu_ps(s + 8 * q + 4);
        _mm_storeu_ps(d + 8 * q, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(d + 8 * q + 4, _mm_unpackhi_ps(re, im));
      }
    }
  }
}

void ScaleRow(float* row, int64_t floats, bool scale, float factor) {
  if (scale) FftScaleFloats(row, floats, factor);
}

// One level of 2^ml points on data in bit-reversed order: rows, then column stages.
template <bool Inverse>
void Level(const SpecView& spec, float* data, int32_t ml, int depth, float* work) {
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
void GatherTile(const float* data, float* buf, int64_t points, int64_t j) {
  GatherColumns(data + 2 * 64 * j, buf, points / 64, 64, 64);
}
void ScatterTile(float* data, const float* buf, int64_t points, int64_t j) {
  ScatterColumns(data + 2 * 64 * j, buf, points / 64, 64, 64, false);
}

void LargePermutation(const float* src, float* dst, int32_t m, const int32_t* bitrev, float* work) {
  const int64_t points = int64_t{1} << m;
  if (m == 16) {
    if (src != dst) BlockCopy(src, dst, 8 * static_cast<size_t>(points));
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
    const int64_t chunk = 524288;  // elements: 4 MB per copy
    for (int64_t at = 0; at < points; at += chunk)
      BlockCopy(src + 2 * at, dst + 2 * at, 8 * static_cast<size_t>(chunk < points - at ? chunk : points - at));
  }
  for (int64_t j = 0; j < tiles; ++j) {
    const int64_t partner = bitrev[j] / 64;
    if (partner < j) continue;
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

}  // namespace

void FftBitReverseInPlace(float* data, int32_t points, const int32_t* bitrev) noexcept {
  uint64_t* d = reinterpret_cast<uint64_t*>(data);
  if (points == 8) {
    uint64_t t = d[1];
    d[1] = d[4];
    d[4] = t;
    t = d[3];
    d[3] = d[6];
    d[6] = t;
    return;
  }
  // Elements are moved as 8-byte units: the bytes arrive unchanged.
  const int64_t q = points / 4;
  uint64_t a[16], b[16];
  for (int64_t j = points / 16 - 1; j >= 0; --j) {
    const int64_t partner = bitrev[j] / 8;
    if (partner < j) continue;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) std::memcpy(&a[4 * r + c], &d[r * q + 4 * j + c], 8);
    if (partner == j) {
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) std::memcpy(&d[Rev2(c) * q + 4 * j + Rev2(r)], &a[4 * r + c], 8);
      continue;
    }
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) std::memcpy(&b[4 * r + c], &d[r * q + 4 * partner + c], 8);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        std::memcpy(&d[Rev2(c) * q + 4 * partner + Rev2(r)], &a[4 * r + c], 8);
        std::memcpy(&d[Rev2(c) * q + 4 * j + Rev2(r)], &b[4 * r + c], 8);
      }
  }
}

void FftBitReverseCopy(const float* src, float* dst, int32_t points, const int32_t* bitrev) noexcept {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  unsigned char* d = reinterpret_cast<unsigned char*>(dst);
  if (points == 8) {
    static const int kFrom[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i) std::memcpy(d + 8 * i, s + 8 * kFrom[i], 8);
    return;
  }
  const int64_t q = points / 4;
  for (int64_t j = 0; j < points / 16; ++j) {
    const int64_t partner = bitrev[j] / 8;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        std::memcpy(d + 8 * (Rev2(c) * q + 4 * partner + Rev2(r)), s + 8 * (r * q + 4 * j + c), 8);
  }
}

void FftBitReverseSwapList(float* data, int32_t count, const int32_t* list) noexcept {
  if (count < 4) return;
  uint64_t* d = reinterpret_cast<uint64_t*>(data);
  const int64_t h = count / 2;
  int64_t i = 0;
  for (; list[i] != 0; i += 2) {
    const int64_t a = list[i] / 2, b = list[i + 1] / 2;
    const uint64_t oa0 = d[a], oa1 = d[a + 1], oah0 = d[h + a], oah1 = d[h + a + 1];
    const uint64_t ob0 = d[b], ob1 = d[b + 1], obh0 = d[h + b], obh1 = d[h + b + 1];
    d[a] = ob0;
    d[a + 1] = obh0;
    d[h + a] = ob1;
    d[h + a + 1] = obh1;
    d[b] = oa0;
    d[b + 1] = oah0;
    d[h + b] = oa1;
    d[h + b + 1] = oah1;
  }
  // The closing 0 designates element 0; the entries after it up to the next 0 designate
  // the other elements whose middle bits read the same both ways.
  do {
    const int64_t a = list[i] / 2;
    const uint64_t t = d[a + 1];
    d[a + 1] = d[h + a];
    d[h + a] = t;
    ++i;
  } while (list[i] != 0);
}

void FftComplexForwardIterative(const float* src, float* dst, int32_t points, const float* tw,
                                const int32_t* bitrev, float* work) noexcept {
  Iterative<false>(src, dst, points, tw, bitrev, work);
}
void FftComplexInverseIterative(const float* src, float* dst, int32_t points, const float* tw,
                                const int32_t* bitrev, float* work) noexcept {
  Iterative<true>(src, dst, points, tw, bitrev, work);
}
void FftPassesForward(float* data, int32_t points, const float* tw, float* work, int32_t interleave) noexcept {
  Passes<false>(data, points, tw, work, interleave == 1);
}
void FftPassesInverse(float* data, int32_t points, const float* tw, float* work, int32_t interleave) noexcept {
  Passes<true>(data, points, tw, work, interleave == 1);
}

void FftComplexForwardLarge(const FftRealSpec* spec, const float* src, float* dst, int32_t m, float* work) noexcept {
  const SpecView v{spec};
  LargePermutation(src, dst, m, v.bitReverseTable(), work);
  Level<false>(v, dst, m, 0, work);
}
void FftComplexInverseLarge(const FftRealSpec* spec, const float* src, float* dst, int32_t m, float* work) noexcept {
  const SpecView v{spec};
  LargePermutation(src, dst, m, v.bitReverseTable(), work);
  Level<true>(v, dst, m, 0, work);
}

void FftScaleFloats(float* data, int64_t n, float factor) noexcept {
  for (int64_t i = 0; i < n; ++i) data[i] = data[i] * factor;
}

}  // namespace kern
