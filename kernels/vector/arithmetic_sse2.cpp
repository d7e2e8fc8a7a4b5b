// Baseline element-wise arithmetic on float and complex vectors.
#include "vector/vector_ops.h"

#include "core/core_ops.h"
#include "shared/complex_divide.h"
#include "shared/flip.h"
#include "shared/ordered.h"

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

namespace kern {

namespace {

// Callers must have rejected lengths below 1, since a negative length would turn into a huge
// count.
inline size_t Count(int32_t len) { return static_cast<size_t>(len); }

// Runs op(source, target) over the vector and stores the result in target. The source is the first
// argument, which matters to operations such as subtraction.
template <typename Op> inline void InPlace(const float* src, float* target, size_t len, Op op)
{
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        // Both loads come before the stores, so source and target may be the same vector.
        const __m128 s0 = _mm_loadu_ps(src + i), s1 = _mm_loadu_ps(src + i + 4);
        const __m128 t0 = _mm_loadu_ps(target + i), t1 = _mm_loadu_ps(target + i + 4);
        _mm_storeu_ps(target + i, op(s0, t0));
        _mm_storeu_ps(target + i + 4, op(s1, t1));
    }
    // The leftover elements go through the same op in the lowest lane, so their rounding matches
    // that of the blocks.
    for (; i < len; ++i)
        _mm_store_ss(target + i, op(_mm_load_ss(src + i), _mm_load_ss(target + i)));
}

// These inclusive limits on the divisor's magnitude serve both the scalar and the vector route. At
// the upper one the reciprocal, 2^-125, is still a normal float.
constexpr float kFastLow = 0x1p-125f;
constexpr float kFastHigh = 0x1p125f;

// Divisors the reciprocal estimate handles: finite normal magnitudes well inside the range
// (a subnormal estimate overflows, a huge one flushes to zero). An infinite or NaN dividend
// is divided exactly too: the correction term would turn it into a NaN.
inline bool FastDivisible(float d, float n)
{
    // A NaN divisor fails both comparisons and so is left to exact division.
    const float ad = std::fabs(d);
    return ad >= kFastLow && ad <= kFastHigh && std::isfinite(n);
}

// The pattern is spelled out to fix the sign: x86 sets the sign bit in the NaN it makes for 0 / 0,
// and this one has it clear.
inline float QuietNaN() { return std::bit_cast<float>(0x7FC00000u); }

// Refines the estimate r of 1 / d. With e = 1 - d * r the true quotient is q0 / (1 - e), and the
// code takes q0 * (1 + e + e * e). An e of 0.01 would leave a relative error near 1e-6, and the
// estimate is far closer. VectorDivideBlock evaluates the same expression in the same order, so
// change both together.
inline float FastQuotient(float n, float d)
{
    const float r = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(d)));
    const float e = 1.0f - d * r;
    const float q0 = n * r;
    return q0 + (e * q0 + q0) * e;
}

// One group of up to eight elements; returns 1 when a zero divisor was met.
int DivideGroup(const float* d, const float* n, float* q, size_t count)
{
    // The whole group is searched first, because a single zero divisor moves every element of it
    // to exact division. Its neighbours may then differ in the last bit from the fast result, so
    // group sizes affect the output.
    bool zero = false;
    for (size_t k = 0; k < count; ++k)
        zero = zero || d[k] == 0.0f;
    if (!zero) {
        for (size_t k = 0; k < count; ++k)
            q[k] = FastDivisible(d[k], n[k]) ? FastQuotient(n[k], d[k]) : n[k] / d[k];
        return 0;
    }
    for (size_t k = 0; k < count; ++k) {
        const float dk = d[k], nk = n[k];
        if (dk != 0.0f && !std::isnan(dk)) {
            q[k] = nk / dk;
        } else if (std::isnan(dk)) {
            // Only groups with a zero divisor give this fixed NaN; elsewhere a NaN divisor goes
            // through ordinary division.
            q[k] = QuietNaN();
        } else {
            // The sign of a zero divisor is ignored.
            q[k] = nk > 0.0f ? INFINITY : nk < 0.0f ? -INFINITY : QuietNaN();
        }
    }
    // The status does not mean an abort: all quotients of the group have been written.
    return 1;
}

// Four quotients by the fast route, with exact division in the lanes it cannot serve.
inline __m128 VectorDivideBlock(__m128 n, __m128 d)
{
    const __m128 r = _mm_rcp_ps(d);
    const __m128 e = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(d, r));
    const __m128 q0 = _mm_mul_ps(n, r);
    const __m128 q = _mm_add_ps(q0, _mm_mul_ps(_mm_add_ps(_mm_mul_ps(e, q0), q0), e));
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 ad = _mm_and_ps(d, absMask);
    // A lane qualifies if its divisor is within the limits and its dividend is finite. Comparisons
    // with NaN are false, so a NaN on either side falls back to exact division.
    const __m128 safe =
        _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(ad, _mm_set1_ps(kFastLow)), _mm_cmple_ps(ad, _mm_set1_ps(kFastHigh))),
                   _mm_cmplt_ps(_mm_and_ps(n, absMask), _mm_set1_ps(INFINITY)));
    if (_mm_movemask_ps(safe) == 0xF)
        return q;
    // Each lane takes q where its mask is set and the exact quotient elsewhere.
    return _mm_or_ps(_mm_and_ps(safe, q), _mm_andnot_ps(safe, _mm_div_ps(n, d)));
}

// A group of eight; returns 1 when a zero divisor was met.
int DivideEight(const float* d, const float* n, float* q)
{
    const __m128 d0 = _mm_loadu_ps(d), d1 = _mm_loadu_ps(d + 4);
    const __m128 z = _mm_setzero_ps();
    // A zero of either sign in any of the eight lanes hands over the whole group, before anything
    // is stored.
    if (_mm_movemask_ps(_mm_or_ps(_mm_cmpeq_ps(d0, z), _mm_cmpeq_ps(d1, z))) != 0)
        return DivideGroup(d, n, q, 8);
    // Both halves of the dividend are loaded before the first store, so q may be the dividend
    // itself.
    const __m128 n0 = _mm_loadu_ps(n), n1 = _mm_loadu_ps(n + 4);
    _mm_storeu_ps(q, VectorDivideBlock(n0, d0));
    _mm_storeu_ps(q + 4, VectorDivideBlock(n1, d1));
    return 0;
}

// The quotients of len elements; returns 1 when a zero divisor was met.
int VectorDivideKernel(const float* divisor, const float* dividend, float* dst, size_t n)
{
    int zero = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        zero |= DivideEight(divisor + i, dividend + i, dst + i);
    // Up to seven elements remain and are split by size: 7 into 4, 2 and 1, and 5 into 4 and 1.
    // The split also decides which elements share the effect of a zero divisor.
    for (size_t g : {size_t{4}, size_t{2}, size_t{1}}) {
        if (n - i >= g) {
            zero |= DivideGroup(divisor + i, dividend + i, dst + i, g);
            i += g;
        }
    }
    return zero;
}

} // namespace

void VectorAddInPlaceKernel(const float* src, float* target, size_t len) noexcept
{
    InPlace(src, target, len, [](__m128 s, __m128 t) { return _mm_add_ps(s, t); });
}

// The result is target minus source; the lambda swaps its operands because InPlace passes the
// source first.
void VectorSubtractInPlaceKernel(const float* src, float* target, size_t len) noexcept
{
    InPlace(src, target, len, [](__m128 s, __m128 t) { return _mm_sub_ps(t, s); });
}

void VectorMultiplyInPlaceKernel(const float* src, float* target, size_t len) noexcept
{
    InPlace(src, target, len, [](__m128 s, __m128 t) { return _mm_mul_ps(t, s); });
}

// Multiplies whatever the factor is; the shortcuts for 0 and 1 belong to VectorScaleInPlaceSse2.
void VectorScaleInPlaceKernel(float factor, float* vec, size_t len) noexcept
{
    const __m128 f = _mm_set1_ps(factor);
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        _mm_storeu_ps(vec + i, _mm_mul_ps(_mm_loadu_ps(vec + i), f));
        _mm_storeu_ps(vec + i + 4, _mm_mul_ps(_mm_loadu_ps(vec + i + 4), f));
    }
    for (; i < len; ++i)
        vec[i] = vec[i] * factor;
}

// The public pattern for real vectors: a null pointer is reported before a bad length, and nothing
// is written on either error.
int32_t VectorAddInPlaceSse2(const float* src, float* target, int32_t len) noexcept
{
    if (!src || !target)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    VectorAddInPlaceKernel(src, target, Count(len));
    return StatusOk;
}

int32_t VectorSubtractInPlaceSse2(const float* src, float* target, int32_t len) noexcept
{
    if (!src || !target)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    VectorSubtractInPlaceKernel(src, target, Count(len));
    return StatusOk;
}

int32_t VectorMultiplyInPlaceSse2(const float* src, float* target, int32_t len) noexcept
{
    if (!src || !target)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    VectorMultiplyInPlaceKernel(src, target, Count(len));
    return StatusOk;
}

// StatusDivideByZero comes back after the full vector has been processed, so dst holds all the
// quotients. dst may be the dividend, because each element or block of it is read before its
// result is stored.
int32_t VectorDivideCore(const float* divisor, const float* dividend, float* dst, int32_t len) noexcept
{
    if (!divisor || !dividend || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    return VectorDivideKernel(divisor, dividend, dst, Count(len)) ? StatusDivideByZero : StatusOk;
}

int32_t VectorDivideInPlaceSse2(const float* divisor, float* target, int32_t len) noexcept
{
    if (!divisor || !target)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    // The target serves as both dividend and destination.
    return VectorDivideCore(divisor, target, target, len);
}

int32_t VectorScaleInPlaceSse2(float factor, float* vec, int32_t len) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    // The shortcut comes after the checks, so bad arguments are reported even for a factor of 1.
    if (factor == 1.0f)
        return StatusOk;
    // -0.0f compares equal to 0 and takes this route too, so the samples are not multiplied and
    // their signs play no part.
    if (factor == 0.0f)
        return VectorZeroSse2(vec, len);
    VectorScaleInPlaceKernel(factor, vec, Count(len));
    return StatusOk;
}

namespace {

// Clears the sign bit, so -0 becomes +0 and a NaN keeps its other bits. The tail does the same on
// integers.
void VectorAbsKernel(const float* src, float* dst, size_t n)
{
    const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(dst + i, _mm_and_ps(_mm_loadu_ps(src + i), mask));
    for (; i < n; ++i)
        dst[i] = std::bit_cast<float>(std::bit_cast<uint32_t>(src[i]) & 0x7FFFFFFFu);
}

void VectorSquareKernel(const float* src, float* dst, size_t n)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(src + i);
        _mm_storeu_ps(dst + i, _mm_mul_ps(x, x));
    }
    for (; i < n; ++i)
        dst[i] = src[i] * src[i];
}

// Reads backwards from the end while writing forwards. For n = 10 the blocks read samples 6 to 9,
// then 2 to 5, and the tail copies 1 and 0. src and dst must not overlap: with n = 8 in place, the
// first store would destroy samples 0 to 3 before they are read.
void VectorFlipKernel(const float* src, float* dst, size_t n)
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(src + n - 4 - i);
        _mm_storeu_ps(dst + i, _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)));
    }
    for (; i < n; ++i)
        std::memcpy(dst + i, src + n - 1 - i, 4);
}

} // namespace

int32_t VectorAbsSse2(const float* src, float* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    VectorAbsKernel(src, dst, Count(len));
    return StatusOk;
}

int32_t VectorSquareSse2(const float* src, float* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    VectorSquareKernel(src, dst, Count(len));
    return StatusOk;
}

int32_t VectorFlipSse2(const float* src, float* dst, int32_t len) noexcept
{
    if (!src || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    VectorFlipKernel(src, dst, Count(len));
    return StatusOk;
}

// Reversing in place has its own kernel, since VectorFlipKernel would overwrite samples it still
// has to read.
int32_t VectorFlipInPlaceSse2(float* vec, int32_t len) noexcept
{
    if (!vec)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    shared::VectorFlipInPlaceKernel(vec, Count(len));
    return StatusOk;
}

// The complex sum and difference work part by part on 2 x length floats; the count is
// formed in 64 bits (2 x length does not fit in 32 bits from 2^30 elements on).
int32_t ComplexAddInPlaceSse2(const KernelComplex* src, KernelComplex* target, int32_t len) noexcept
{
    // The length is checked before the pointers here, so a null pointer with length 0 gives
    // StatusSizeError, where the real-valued functions give StatusNullPointer.
    if (len < 1)
        return StatusSizeError;
    if (!src || !target)
        return StatusNullPointer;
    VectorAddInPlaceKernel(&src->re, &target->re, 2 * Count(len));
    return StatusOk;
}

int32_t ComplexSubtractInPlaceSse2(const KernelComplex* src, KernelComplex* target, int32_t len) noexcept
{
    // The order of checks follows ComplexAddInPlaceSse2 and not the multiplication below.
    if (len < 1)
        return StatusSizeError;
    if (!src || !target)
        return StatusNullPointer;
    VectorSubtractInPlaceKernel(&src->re, &target->re, 2 * Count(len));
    return StatusOk;
}

namespace {

void ComplexMultiplyInPlaceKernel(const KernelComplex* src, KernelComplex* target, size_t n)
{
    // Two elements per step: (a c - b d, a d + b c), the difference formed as a c + (-(b d)),
    // which rounds the same. The operands keep their order (shared/ordered.h): it decides
    // which NaN a product or sum of two gives.
    const __m128 negEven =
        _mm_castsi128_ps(_mm_set_epi32(0, static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u)));
    size_t k = 0;
    for (; k + 2 <= n; k += 2) {
        const __m128 t = _mm_loadu_ps(&target[k].re), s = _mm_loadu_ps(&src[k].re);
        // With a + bi in target and c + di in src, re holds a, a, im holds b, b and swapped holds
        // d, c for each element. For (1 + 2i)(3 + 4i), p1 is 3, 4 and p2 is -8, 6, which add up to
        // -5 + 10i.
        const __m128 re = _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 im = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 swapped = _mm_shuffle_ps(s, s, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 p1 = shared::MulOrdered(re, s), p2 = _mm_xor_ps(shared::MulOrdered(im, swapped), negEven);
        _mm_storeu_ps(&target[k].re, shared::AddOrdered(p1, p2));
    }
    for (; k < n; ++k) {
        // All four parts are copied first, because target[k].re is overwritten before the
        // imaginary part is computed from the old value.
        const float a = target[k].re, b = target[k].im, c = src[k].re, d = src[k].im;
        target[k].re = shared::MulOrdered(a, c) - shared::MulOrdered(b, d);
        target[k].im = shared::AddOrdered(shared::MulOrdered(a, d), shared::MulOrdered(b, c));
    }
}

} // namespace

int32_t ComplexMultiplyInPlaceSse2(const KernelComplex* src, KernelComplex* target, int32_t len) noexcept
{
    if (!src || !target)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    ComplexMultiplyInPlaceKernel(src, target, Count(len));
    return StatusOk;
}

int32_t ComplexDivideCore(const KernelComplex* divisor, const KernelComplex* dividend, KernelComplex* dst,
                          int32_t len) noexcept
{
    if (!divisor || !dividend || !dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    return shared::ComplexDivideKernel(divisor, dividend, dst, Count(len)) ? StatusDivideByZero : StatusOk;
}

int32_t ComplexDivideInPlaceSse2(const KernelComplex* divisor, KernelComplex* target, int32_t len) noexcept
{
    if (!divisor || !target)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    // As in the real version, the target is both dividend and destination.
    return ComplexDivideCore(divisor, target, target, len);
}

int32_t ComplexFromPartsSse2(const float* re, const float* im, KernelComplex* dst, int32_t len) noexcept
{
    if (!dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    // One missing part is allowed, but not both. This check follows the length check, so two
    // missing parts with length 0 give StatusSizeError.
    if (!re && !im)
        return StatusNullPointer;
    const size_t n = Count(len);
    for (size_t k = 0; k < n; ++k) {
        // Words are moved unchanged; a missing part is +0.
        uint32_t r = 0, i = 0;
        if (re)
            std::memcpy(&r, re + k, 4);
        if (im)
            std::memcpy(&i, im + k, 4);
        std::memcpy(&dst[k].re, &r, 4);
        std::memcpy(&dst[k].im, &i, 4);
    }
    return StatusOk;
}

} // namespace kern
