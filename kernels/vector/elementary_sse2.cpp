// Baseline square root, exponential and logarithm.
#include "vector/vector_ops.h"

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace kern {

namespace {

constexpr uint32_t kMxcsrDaz = 1u << 6;
constexpr uint32_t kMxcsrMasks = 0x1F80u;
constexpr uint32_t kMxcsrInvalid = 1u << 0;
constexpr uint32_t kMxcsrUnderflow = 1u << 4;
constexpr uint32_t kMxcsrInexact = 1u << 5;
constexpr uint32_t kMxcsrFlags = 0x3Fu;

inline float Bits(uint32_t b) { return std::bit_cast<float>(b); }
inline uint32_t BitsOf(float f) { return std::bit_cast<uint32_t>(f); }

inline float SqrtExact(float x) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }

// One Newton step on the reciprocal-square-root estimate; for positive normal finite x.
inline __m128 SqrtRefined(__m128 x) {
  const __m128 r = _mm_rsqrt_ps(x);
  const __m128 v = _mm_mul_ps(x, r);
  return _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(r, v)), _mm_mul_ps(v, _mm_set1_ps(0.5f)));
}

// Normal, finite and positive in all four lanes (the integer compare treats every pattern
// with the sign bit set as smaller).
inline int NormalFiniteMask(__m128 x) {
  const __m128i b = _mm_castps_si128(x);
  const __m128i ge = _mm_cmpgt_epi32(b, _mm_set1_epi32(0x007FFFFF));
  const __m128i lt = _mm_cmplt_epi32(b, _mm_set1_epi32(0x7F800000));
  return _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(ge, lt)));
}

}  // namespace

int VectorSqrtKernel(const float* src, float* dst, size_t len) noexcept {
  // Subnormal inputs are taken at their value, so denormals-are-zero is off for the run.
  // The caller's whole control word comes back at exit (only the inexact flag raised here
  // survives): a caller that runs with denormals-are-zero keeps it.
  const uint32_t entry = _mm_getcsr();
  if ((entry & kMxcsrMasks) == kMxcsrMasks) _mm_setcsr(entry & ~kMxcsrDaz);
  int negative = 0;
  size_t i = 0;
  for (; i < len && (reinterpret_cast<uintptr_t>(src + i) & 15) != 0; ++i) {
    const float x = src[i];
    negative |= x < 0.0f;
    dst[i] = SqrtExact(x);
  }
  for (; i + 8 <= len; i += 8) {
    const __m128 a = _mm_load_ps(src + i);
    const __m128 b = _mm_load_ps(src + i + 4);
    if ((NormalFiniteMask(a) & NormalFiniteMask(b)) == 0xF) {
      _mm_storeu_ps(dst + i, SqrtRefined(a));
      _mm_storeu_ps(dst + i + 4, SqrtRefined(b));
    } else {
      const __m128 z = _mm_setzero_ps();
      negative |= _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(a, z), _mm_cmplt_ps(b, z))) != 0;
      _mm_storeu_ps(dst + i, _mm_sqrt_ps(a));
      _mm_storeu_ps(dst + i + 4, _mm_sqrt_ps(b));
    }
  }
  for (; i < len; ++i) {
    const float x = src[i];
    negative |= x < 0.0f;
    dst[i] = SqrtExact(x);
  }
  _mm_setcsr(entry | (_mm_getcsr() & kMxcsrInexact));
  return negative;
}

int VectorSqrtInPlaceKernel(float* srcDst, size_t len) noexcept { return VectorSqrtKernel(srcDst, srcDst, len); }

int32_t VectorSqrtSse2(const float* src, float* dst, int32_t len) noexcept {
  if (!src || !dst) return StatusNullPointer;
  if (len < 1) return StatusSizeError;
  return VectorSqrtKernel(src, dst, static_cast<size_t>(len)) ? StatusSqrtNegative : StatusOk;
}

int32_t VectorSqrtInPlaceSse2(float* srcDst, int32_t len) noexcept {
  if (!srcDst) return StatusNullPointer;
  if (len < 1) return StatusSizeError;
  return VectorSqrtInPlaceKernel(srcDst, static_cast<size_t>(len)) ? StatusSqrtNegative : StatusOk;
}

namespace {

// Four elements by the Pade approximant; inputs above 87.1 overflow, at or below
// -87.3365 underflow to +0 (no subnormal result is ever stored).
inline __m128 ExpGroup(__m128 x) {
  const __m128i bits = _mm_castps_si128(x);
  const __m128i over = _mm_cmpgt_epi32(bits, _mm_set1_epi32(0x42AE3333));
  const __m128i quiet = _mm_cmpeq_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7FC00000)), _mm_set1_epi32(0x7FC00000));
  const __m128 overValue = _mm_castsi128_ps(
      _mm_or_si128(_mm_and_si128(quiet, _mm_set1_epi32(0x7FC00000)), _mm_andnot_si128(quiet, _mm_set1_epi32(0x7F800000))));
  const __m128 under = _mm_cmple_ps(x, _mm_set1_ps(Bits(0xC2AEAC4A)));

  const __m128 t = _mm_mul_ps(x, _mm_set1_ps(Bits(0x3FB8AA3B)));
  const __m128 shifter = _mm_set1_ps(12582912.0f);
  const __m128 n = _mm_sub_ps(_mm_add_ps(t, shifter), shifter);
  const __m128 r = _mm_add_ps(_mm_add_ps(x, _mm_mul_ps(n, _mm_set1_ps(Bits(0xBF318000)))),
                              _mm_mul_ps(n, _mm_set1_ps(Bits(0x395E8083))));
  const __m128 s = _mm_add_ps(_mm_mul_ps(r, r), _mm_set1_ps(10.0f));
  const __m128 s50 = _mm_mul_ps(r, _mm_add_ps(s, _mm_set1_ps(50.0f)));
  const __m128 s12 = _mm_mul_ps(_mm_set1_ps(12.0f), s);
  const __m128 p = _mm_add_ps(s50, s12);
  const __m128 q = _mm_sub_ps(s12, s50);
  const __m128 qe = _mm_rcp_ps(q);
  const __m128 qr = _mm_mul_ps(qe, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(q, qe)));
  // 2^n built in the exponent field; lanes outside the range are replaced below.
  const __m128i ni = _mm_cvtps_epi32(n);
  const __m128 pow2 = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(ni, _mm_set1_epi32(127)), 23));
  __m128 y = _mm_mul_ps(_mm_mul_ps(qr, p), pow2);
  y = _mm_andnot_ps(under, y);  // +0
  const __m128 overMask = _mm_castsi128_ps(over);
  return _mm_or_ps(_mm_and_ps(overMask, overValue), _mm_andnot_ps(overMask, y));
}

inline float ExpSingle(float x) {
  const int32_t b = std::bit_cast<int32_t>(x);
  if (b >= 0x42AE3333) return b >= 0x7FC00000 ? Bits(0x7FC00000) : Bits(0x7F800000);
  const int32_t mag = b & 0x7FFFFFFF;
  if (mag >= 0x42AEAC4A) return mag >= 0x7FC00000 ? Bits(0xFFC00000) : 0.0f;
  const double t = static_cast<double>(x) * 1.4426950408889634;
  const double n = std::nearbyint(t);
  return static_cast<float>(std::ldexp(std::exp2(t - n), static_cast<int>(n)));
}

}  // namespace

void VectorExpKernel(const float* src, float* dst, size_t len) noexcept {
  // The kernel's own invalid and underflow flags (from lanes that are replaced anyway)
  // are not the caller's business; the caller's own flags are put back as they were.
  const uint32_t entry = _mm_getcsr();
  size_t i = 0;
  for (; i + 4 <= len; i += 4) _mm_storeu_ps(dst + i, ExpGroup(_mm_loadu_ps(src + i)));
  for (; i < len; ++i) dst[i] = ExpSingle(src[i]);
  constexpr uint32_t kRestored = kMxcsrInvalid | kMxcsrUnderflow;
  _mm_setcsr((_mm_getcsr() & ~kRestored) | (entry & kRestored));
}

int32_t VectorExpSse2(const float* src, float* dst, int32_t len) noexcept {
  if (!src || !dst) return StatusNullPointer;
  if (len < 1) return StatusSizeError;
  VectorExpKernel(src, dst, static_cast<size_t>(len));
  return StatusOk;
}

namespace {

struct LnParts {
  int32_t e;
  float f;
};

inline LnParts LnSplit(uint32_t b) {
  int32_t e = static_cast<int32_t>((b & 0xFF800000u) - 0x3F000000u) >> 23;
  const uint32_t m = b & 0x007FFFFFu;
  float f;
  if (m < 0x003504F2u) {
    e -= 1;
    f = Bits(m | 0x3F800000u);
  } else {
    f = Bits(m | 0x3F000000u);
  }
  return {e, f};
}

inline float LnPoly(float s, int32_t e) {
  const float z = s * s;
  float p = Bits(0x3E7353DA) * z + Bits(0x3E920CCA);
  p = p * z + Bits(0x3ECCCD95);
  p = p * z + Bits(0x3F2AAAAA);
  p = p * z + 2.0f;
  return p * s + static_cast<float>(e) * Bits(0x3F317218);
}

}  // namespace

int VectorLnKernel(const float* src, float* dst, size_t len, int32_t* scratch) noexcept {
  // First pass: exponents to the scratch and the s values to the destination. The grouped
  // way shares one division between the elements k and k+4 of a group of eight, which can
  // change the last bit of s; which way an element takes depends on the addresses.
  const bool grouped = len >= 32 && (reinterpret_cast<uintptr_t>(src) & 15) == (reinterpret_cast<uintptr_t>(dst) & 15) &&
                       (reinterpret_cast<uintptr_t>(dst) & 3) == 0;
  size_t i = 0;
  auto small = [&](size_t k) {
    const LnParts p = LnSplit(BitsOf(src[k]));
    scratch[k] = p.e;
    dst[k] = (p.f - 1.0f) / (p.f + 1.0f);
  };
  if (grouped) {
    for (; i < len && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; ++i) small(i);
    for (; i + 8 <= len; i += 8) {
      for (size_t j = 0; j < 4; ++j) {
        const LnParts a = LnSplit(BitsOf(src[i + j]));
        const LnParts b = LnSplit(BitsOf(src[i + 4 + j]));
        const float ap = a.f + 1.0f, bp = b.f + 1.0f;
        const float d = 1.0f / (ap * bp);
        scratch[i + j] = a.e;
        scratch[i + 4 + j] = b.e;
        dst[i + j] = ((a.f - 1.0f) * bp) * d;
        dst[i + 4 + j] = ((b.f - 1.0f) * ap) * d;
      }
    }
  }
  for (; i < len; ++i) small(i);
  // Second pass: the polynomial, then the special elements in index order.
  int note = 0;
  for (size_t k = 0; k < len; ++k) {
    const int32_t e = scratch[k];
    float y = LnPoly(dst[k], e);
    if (e < -62 || e > 63) {
      const uint32_t b = BitsOf(src[k]);
      if (b == 0) {
        y = Bits(0xFF800000);
        if (!note) note = 2;
      } else if (b & 0x80000000u) {
        y = Bits(0xFFC00000);
        if (!note) note = 4;
      } else if ((b & 0x7FC00000u) == 0x7FC00000u) {
        y = src[k];
      }
    }
    dst[k] = y;
  }
  return note;
}

int32_t VectorLnSse2(const float* src, float* dst, int32_t len) noexcept {
  if (!src || !dst) return StatusNullPointer;
  if (len < 1) return StatusSizeError;
  alignas(32) int32_t scratch[LnBlockLength];
  int kept = 0;
  for (int32_t off = 0; off < len; off += LnBlockLength) {
    const int32_t n = len - off < LnBlockLength ? len - off : LnBlockLength;
    const int r = VectorLnKernel(src + off, dst + off, static_cast<size_t>(n), scratch);
    if (!kept) kept = r;
  }
  return kept == 0 ? StatusOk : kept == 2 ? StatusLnZero : StatusLnNegative;
}

}  // namespace kern
