// Exponential, logarithm and sum of squares, run unchanged by every path that has them
// (see shared/windows.h for the rules of kernels/shared/).
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_ELEMENTARY_H
#define HARMOLITH_KERNELS_SHARED_ELEMENTARY_H

#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kern {
namespace {
namespace shared {

inline float ElemBits(uint32_t b) { return __builtin_bit_cast(float, b); }
inline uint32_t ElemBitsOf(float f) { return __builtin_bit_cast(uint32_t, f); }

// Four elements by the Pade approximant; inputs above 87.1 overflow, at or below
// -87.3365 underflow to +0 (no subnormal result is ever stored).
inline __m128 ExpGroup(__m128 x)
{
    const __m128i bits = _mm_castps_si128(x);
    const __m128i over = _mm_cmpgt_epi32(bits, _mm_set1_epi32(0x42AE3333));
    const __m128i quiet = _mm_cmpeq_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7FC00000)), _mm_set1_epi32(0x7FC00000));
    const __m128 overValue = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(quiet, _mm_set1_epi32(0x7FC00000)),
                                                           _mm_andnot_si128(quiet, _mm_set1_epi32(0x7F800000))));
    const __m128 under = _mm_cmple_ps(x, _mm_set1_ps(ElemBits(0xC2AEAC4A)));

    const __m128 t = _mm_mul_ps(x, _mm_set1_ps(ElemBits(0x3FB8AA3B)));
    const __m128 shifter = _mm_set1_ps(12582912.0f);
    const __m128 n = _mm_sub_ps(_mm_add_ps(t, shifter), shifter);
    const __m128 r = _mm_add_ps(_mm_add_ps(x, _mm_mul_ps(n, _mm_set1_ps(ElemBits(0xBF318000)))),
                                _mm_mul_ps(n, _mm_set1_ps(ElemBits(0x395E8083))));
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
    y = _mm_andnot_ps(under, y); // +0
    const __m128 overMask = _mm_castsi128_ps(over);
    return _mm_or_ps(_mm_and_ps(overMask, overValue), _mm_andnot_ps(overMask, y));
}

inline float ExpSingle(float x)
{
    const int32_t b = __builtin_bit_cast(int32_t, x);
    if (b >= 0x42AE3333)
        return b >= 0x7FC00000 ? ElemBits(0x7FC00000) : ElemBits(0x7F800000);
    const int32_t mag = b & 0x7FFFFFFF;
    if (mag >= 0x42AEAC4A)
        return mag >= 0x7FC00000 ? ElemBits(0xFFC00000) : 0.0f;
    const double t = static_cast<double>(x) * 1.4426950408889634;
    const double n = std::nearbyint(t);
    return static_cast<float>(std::ldexp(std::exp2(t - n), static_cast<int>(n)));
}

inline void VectorExpKernel(const float* src, float* dst, size_t len)
{
    // The kernel's own invalid and underflow flags (from lanes that are replaced anyway)
    // are not the caller's business; the caller's own flags are put back as they were.
    const uint32_t entry = _mm_getcsr();
    size_t i = 0;
    for (; i + 4 <= len; i += 4)
        _mm_storeu_ps(dst + i, ExpGroup(_mm_loadu_ps(src + i)));
    for (; i < len; ++i)
        dst[i] = ExpSingle(src[i]);
    constexpr uint32_t kRestored = (1u << 0) | (1u << 4);
    _mm_setcsr((_mm_getcsr() & ~kRestored) | (entry & kRestored));
}

// Four elements at once: x = 2^e * f with f in [0.7071, 1.4142).
struct LnParts4 {
    __m128i e;
    __m128 f;
};

inline LnParts4 LnSplit4(__m128 x)
{
    const __m128i b = _mm_castps_si128(x);
    __m128i e = _mm_srai_epi32(
        _mm_sub_epi32(_mm_and_si128(b, _mm_set1_epi32(static_cast<int>(0xFF800000u))), _mm_set1_epi32(0x3F000000)), 23);
    const __m128i m = _mm_and_si128(b, _mm_set1_epi32(0x007FFFFF));
    const __m128i low = _mm_cmplt_epi32(m, _mm_set1_epi32(0x003504F2)); // all ones where below
    e = _mm_add_epi32(e, low);
    const __m128i exponent =
        _mm_or_si128(_mm_and_si128(low, _mm_set1_epi32(0x3F800000)), _mm_andnot_si128(low, _mm_set1_epi32(0x3F000000)));
    return {e, _mm_castsi128_ps(_mm_or_si128(m, exponent))};
}

inline __m128 LnPoly4(__m128 s, __m128i e)
{
    const __m128 z = _mm_mul_ps(s, s);
    __m128 p = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(ElemBits(0x3E7353DA)), z), _mm_set1_ps(ElemBits(0x3E920CCA)));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(ElemBits(0x3ECCCD95)));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(ElemBits(0x3F2AAAAA)));
    p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(2.0f));
    return _mm_add_ps(_mm_mul_ps(p, s), _mm_mul_ps(_mm_cvtepi32_ps(e), _mm_set1_ps(ElemBits(0x3F317218))));
}

// Lanes whose exponent is outside [-62, 63] are looked at by themselves: zero, every value
// with the sign bit set, subnormals, infinities, NaNs and the extreme normals.
inline int SpecialLanes(__m128i e)
{
    const __m128i out = _mm_or_si128(_mm_cmplt_epi32(e, _mm_set1_epi32(-62)), _mm_cmpgt_epi32(e, _mm_set1_epi32(63)));
    return _mm_movemask_ps(_mm_castsi128_ps(out));
}

inline float LnSpecial(float x, float y, int& note)
{
    const uint32_t b = ElemBitsOf(x);
    if (b == 0) {
        if (!note)
            note = 2;
        return ElemBits(0xFF800000);
    }
    if (b & 0x80000000u) {
        if (!note)
            note = 4;
        return ElemBits(0xFFC00000);
    }
    if ((b & 0x7FC00000u) == 0x7FC00000u)
        return x;
    return y;
}

inline void LnStore4(const float* src, float* dst, __m128 y, __m128i e, int& note)
{
    _mm_storeu_ps(dst, y);
    if (int lanes = SpecialLanes(e)) {
        for (int j = 0; j < 4; ++j)
            if (lanes & (1 << j))
                dst[j] = LnSpecial(src[j], dst[j], note);
    }
}

// The small way: up to four elements, s by one correctly rounded division each.
inline void LnSmall(const float* src, float* dst, size_t count, int& note)
{
    float in[4] = {1.0f, 1.0f, 1.0f, 1.0f}, out[4];
    std::memcpy(in, src, count * sizeof(float));
    const LnParts4 p = LnSplit4(_mm_loadu_ps(in));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 s = _mm_div_ps(_mm_sub_ps(p.f, one), _mm_add_ps(p.f, one));
    _mm_storeu_ps(out, LnPoly4(s, p.e));
    const int lanes = SpecialLanes(p.e);
    for (size_t j = 0; j < count; ++j)
        dst[j] = (lanes & (1 << j)) ? LnSpecial(src[j], out[j], note) : out[j];
}

inline int VectorLnKernel(const float* src, float* dst, size_t len, int32_t* scratch)
{
    // The exponents need no scratch here: each group finishes before the next starts, which
    // gives the same values as parking them. The grouped way shares one division between the
    // elements k and k+4 of a group of eight, which can change the last bit of s; which way
    // an element takes depends on the addresses.
    (void)scratch;
    // The grouped way stores a group before it settles the group's special elements from
    // the source, so it serves only a destination that does not overlap the source.
    const uintptr_t s0 = reinterpret_cast<uintptr_t>(src), d0 = reinterpret_cast<uintptr_t>(dst);
    const bool overlap = s0 < d0 + 4 * len && d0 < s0 + 4 * len;
    const bool grouped = len >= 32 && !overlap && (s0 & 15) == (d0 & 15) && (d0 & 3) == 0;
    int note = 0;
    size_t i = 0;
    const __m128 one = _mm_set1_ps(1.0f);
    if (grouped) {
        for (; i < len && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; ++i)
            LnSmall(src + i, dst + i, 1, note);
        for (; i + 8 <= len; i += 8) {
            const LnParts4 a = LnSplit4(_mm_load_ps(src + i));
            const LnParts4 b = LnSplit4(_mm_load_ps(src + i + 4));
            const __m128 ap = _mm_add_ps(a.f, one), bp = _mm_add_ps(b.f, one);
            const __m128 d = _mm_div_ps(one, _mm_mul_ps(ap, bp));
            const __m128 sa = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(a.f, one), bp), d);
            const __m128 sb = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(b.f, one), ap), d);
            LnStore4(src + i, dst + i, LnPoly4(sa, a.e), a.e, note);
            LnStore4(src + i + 4, dst + i + 4, LnPoly4(sb, b.e), b.e, note);
        }
    }
    for (; i + 4 <= len; i += 4)
        LnSmall(src + i, dst + i, 4, note);
    if (i < len)
        LnSmall(src + i, dst + i, len - i, note);
    return note;
}

// The single-precision sum of squares (every square rounded before it is added), in two
// groups of four lanes; an address 4 to 12 bytes past a 16-byte boundary takes the first
// one to three elements into the low lanes first. The norm takes its root.
inline float SumOfSquaresKernel(const float* x, size_t n)
{
    float u[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
    size_t i = 0;
    const uintptr_t a = reinterpret_cast<uintptr_t>(x);
    if ((a & 3) == 0 && (a & 15) != 0) {
        const size_t p = 4 - ((a / 4) % 4);
        if (n > p) {
            if (p >= 2) {
                u[0] = u[0] + x[0] * x[0];
                u[1] = u[1] + x[1] * x[1];
                i = 2;
            }
            if (p & 1) {
                u[0] = u[0] + x[i] * x[i];
                ++i;
            }
        }
    }
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 4; ++j) {
            u[j] = u[j] + x[i + j] * x[i + j];
            v[j] = v[j] + x[i + 4 + j] * x[i + 4 + j];
        }
    if (n - i >= 4) {
        for (int j = 0; j < 4; ++j)
            u[j] = u[j] + x[i + j] * x[i + j];
        i += 4;
    }
    if (n - i >= 2) {
        u[0] = u[0] + x[i] * x[i];
        u[1] = u[1] + x[i + 1] * x[i + 1];
        i += 2;
    }
    if (n - i == 1)
        u[0] = u[0] + x[i] * x[i];
    float w[4];
    for (int j = 0; j < 4; ++j)
        w[j] = u[j] + v[j];
    return (w[0] + w[2]) + (w[1] + w[3]);
}

} // namespace shared
} // namespace
} // namespace kern

#endif
