// Bit models of the kernels that refine the processor's reciprocal and reciprocal-square-root
// estimates. Only the estimates' error bound is fixed and their bits differ between processor
// makers, so a test never records such results: it compares with these models, which take the
// estimate from the same instruction on the running processor and refine it in the kernel's
// order, every step a rounded single-precision operation (contraction is off project-wide, so
// the compiler fuses none of them). Elements the kernels compute exactly (correctly rounded
// roots, IEEE quotients) are modelled by the exact operation, so an expectation built here
// holds on every processor.
//
// Thread: any thread; the models keep no state.
#ifndef HARMOLITH_KERNELS_TESTS_ESTIMATE_MODEL_H
#define HARMOLITH_KERNELS_TESTS_ESTIMATE_MODEL_H

#include <kernels/kernels.h>

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ktest {

// The instruction form a kernel takes an element's estimate from: scalar, 128-bit, 256-bit.
enum class Form { Scalar, Packed, Wide };

__attribute__((target("avx"))) inline float RcpWide(float x)
{
    return _mm256_cvtss_f32(_mm256_rcp_ps(_mm256_set1_ps(x)));
}

inline float RcpEstimate(float x, Form form)
{
    switch (form) {
    case Form::Scalar: return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
    case Form::Wide: return RcpWide(x);
    default: return _mm_cvtss_f32(_mm_rcp_ps(_mm_set1_ps(x)));
    }
}

inline float RsqrtEstimate(float x, Form form)
{
    if (form == Form::Scalar)
        return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    return _mm_cvtss_f32(_mm_rsqrt_ps(_mm_set1_ps(x)));
}

// The model's value and the kernel's agree: the same bits, or both NaN where the model does not
// fix a NaN's payload.
inline bool SameAsModel(float got, float want)
{
    return std::bit_cast<uint32_t>(got) == std::bit_cast<uint32_t>(want) || (got != got && want != want);
}

inline float ExactSqrt(float x) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }

// r = estimate, v = x r, y = (3 - r v) (v * 0.5). The form (r v - 3) (v * -0.5) of paths 2 to
// 5 gives the same bits: each factor only changes its sign.
inline float SqrtRefined(float x, Form form = Form::Packed)
{
    const float r = RsqrtEstimate(x, form);
    const float v = x * r;
    return (3.0f - r * v) * (v * 0.5f);
}

// h (2 - x h) with h the estimate of 1/x.
inline float ReciprocalRefined(float x, Form form)
{
    const float h = RcpEstimate(x, form);
    return h * (2.0f - x * h);
}

// n / d as q0 + (e q0 + q0) e with r the estimate of 1/d, e = 1 - d r, q0 = n r. The order of
// paths 2 and 3, e' = d r - 1 and ((e' q0) - q0) e' + q0, gives the same bits (e' = -e exactly).
inline float QuotientRefined(float n, float d, Form form)
{
    const float r = RcpEstimate(d, form);
    const float e = 1.0f - d * r;
    const float q0 = n * r;
    return q0 + (e * q0 + q0) * e;
}

// One element of the exponential's groups of four (the Pade quotient by the refined reciprocal).
inline float ExpGroupElement(float x)
{
    const int32_t b = std::bit_cast<int32_t>(x);
    if (x != x && b < 0) // a NaN with the sign bit set stays a NaN (which one is not modelled)
        return x;
    if (b > 0x42AE3333)
        return std::bit_cast<float>((b & 0x7FC00000) == 0x7FC00000 ? 0x7FC00000u : 0x7F800000u);
    if (x <= std::bit_cast<float>(0xC2AEAC4Au))
        return 0.0f;
    const float t = x * std::bit_cast<float>(0x3FB8AA3Bu);
    const float n = (t + 12582912.0f) - 12582912.0f;
    const float r = (x + n * std::bit_cast<float>(0xBF318000u)) + n * std::bit_cast<float>(0x395E8083u);
    const float s = r * r + 10.0f;
    const float g = r * (s + 50.0f), h = 12.0f * s;
    const float p = g + h, q = h - g;
    const float pow2 = std::bit_cast<float>(static_cast<uint32_t>(static_cast<int32_t>(n) + 127) << 23);
    return (ReciprocalRefined(q, Form::Packed) * p) * pow2;
}

// The phase of one element: the refined reciprocal of the larger part (exact division outside
// [2^-125, 2^125], where the estimate overflows or flushes to zero; 1 for two infinite parts),
// the rational arctangent with its quotient by the refined reciprocal, then the quadrant.
inline float Phase(float re, float im, Form form)
{
    const uint32_t rb = std::bit_cast<uint32_t>(re), ib = std::bit_cast<uint32_t>(im);
    const bool swap = static_cast<int32_t>(ib & 0x7FFFFFFFu) > static_cast<int32_t>(rb & 0x7FFFFFFFu);
    float hi = std::bit_cast<float>((swap ? ib : rb) & 0x7FFFFFFFu);
    const float lo = std::bit_cast<float>((swap ? rb : ib) & 0x7FFFFFFFu);
    if (hi == 0.0f)
        hi = 2.0f;
    float t;
    if (hi >= 0x1p-125f && hi <= 0x1p125f)
        t = lo * ReciprocalRefined(hi, form);
    else if (hi == INFINITY && lo == INFINITY)
        t = 1.0f;
    else
        t = lo / hi;
    const float z = t * t;
    auto bits = [](uint32_t v) { return std::bit_cast<float>(v); };
    const float p = ((bits(0x3C0C443Bu) * z + bits(0x3E8F9E4Bu)) * z + bits(0x3F8F63D4u)) * z + 1.0f;
    const float q = ((bits(0x3D48C6ABu) * z + bits(0x3F10A5DFu)) * z + bits(0x3FBA0E7Du)) * z + 1.0f;
    float a = ReciprocalRefined(q, form) * (p * t);
    if (swap)
        a = bits(0x3FC90FDBu) - a;
    if (rb & 0x80000000u)
        a = bits(0x40490FDBu) - a;
    return std::bit_cast<float>(std::bit_cast<uint32_t>(a) | (ib & 0x80000000u));
}

// The phases of n elements: groups of four by the packed estimate, the last n mod 4 by the
// scalar one.
inline std::vector<float> PhaseModel(const KernelComplex* in, size_t n)
{
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = Phase(in[i].re, in[i].im, i < n / 4 * 4 ? Form::Packed : Form::Scalar);
    return out;
}

inline bool PositiveNormal(float x)
{
    const int32_t b = std::bit_cast<int32_t>(x);
    return b >= 0x00800000 && b < 0x7F800000;
}

inline size_t AddressMod(const void* p, size_t m) { return reinterpret_cast<uintptr_t>(p) % m; }

// The square roots of the path's kernel for a source and destination at these addresses:
// blocks of positive normal elements by the refined estimate, everything else correctly
// rounded. Paths 0 and 1: one element at a time until the source is on a 16-byte boundary,
// then groups of 8; paths 2 to 5: one at a time until bits 2 and 3 of the destination address
// are clear, then blocks of 16.
inline std::vector<float> SqrtModel(const float* in, size_t n, const void* src, const void* dst, int32_t path)
{
    const bool baseline = path <= CpuPathSse2;
    const size_t block = baseline ? 8 : 16;
    auto headDone = [&](size_t i) {
        return baseline ? AddressMod(static_cast<const char*>(src) + 4 * i, 16) == 0
                        : (AddressMod(static_cast<const char*>(dst) + 4 * i, 16) & 12) == 0;
    };
    std::vector<float> out(n);
    size_t i = 0;
    for (; i < n && !headDone(i); ++i)
        out[i] = ExactSqrt(in[i]);
    for (; i + block <= n; i += block) {
        bool estimate = true;
        for (size_t k = 0; k < block; ++k)
            estimate = estimate && PositiveNormal(in[i + k]);
        for (size_t k = 0; k < block; ++k)
            out[i + k] = estimate ? SqrtRefined(in[i + k]) : ExactSqrt(in[i + k]);
    }
    for (; i < n; ++i)
        out[i] = ExactSqrt(in[i]);
    return out;
}

// The magnitudes for a destination at this address: one element at a time until it is on a
// 16-byte boundary (the estimate for a finite sum of at least the smallest normal), then groups
// of 8 and a last shorter group, each by the estimate when all its sums are finite and above
// the smallest normal, else correctly rounded. Aligned groups take the packed estimate.
inline std::vector<float> MagnitudeModel(const KernelComplex* in, size_t n, const void* dst)
{
    auto sum = [&](size_t i) { return in[i].re * in[i].re + in[i].im * in[i].im; };
    auto finite = [](float p) { return (std::bit_cast<uint32_t>(p) & 0x7F800000u) != 0x7F800000u; };
    std::vector<float> out(n);
    size_t i = 0;
    for (; i < n && AddressMod(static_cast<const char*>(dst) + 4 * i, 16) != 0; ++i) {
        const float p = sum(i);
        out[i] = p >= 0x1p-126f && finite(p) ? SqrtRefined(p, Form::Scalar) : ExactSqrt(p);
    }
    const Form groups = AddressMod(static_cast<const char*>(dst) + 4 * i, 16) == 0 ? Form::Packed : Form::Scalar;
    for (; i < n; i += 8) {
        const size_t m = n - i < 8 ? n - i : 8;
        bool estimate = true;
        for (size_t k = 0; k < m; ++k)
            estimate = estimate && sum(i + k) > 0x1p-126f && finite(sum(i + k));
        for (size_t k = 0; k < m; ++k)
            out[i + k] = estimate ? SqrtRefined(sum(i + k), m == 8 ? groups : Form::Scalar) : ExactSqrt(sum(i + k));
    }
    return out;
}

// The quotient of one element whose divisor is zero: paths 2, 3 and 5 give 0x7FBFFFFF for a zero
// or NaN dividend, the baseline the default NaN 0x7FC00000; otherwise infinity with the
// dividend's sign.
inline float ZeroDivisorQuotient(float x, int32_t path)
{
    const bool ownPattern = path == CpuPathSsse3 || path == CpuPathSsse3Movbe || path == CpuPathAvx;
    if (x == 0.0f || x != x)
        return std::bit_cast<float>(ownPattern ? 0x7FBFFFFFu : 0x7FC00000u);
    return x > 0.0f ? INFINITY : -INFINITY;
}

// The in-place quotients x / d of the path's division for a destination at this address.
// Baseline (paths 0, 1, 4): groups of 8 from the first element, then groups of 4, 2 and 1; a
// group without a zero divisor divides by the refined estimate where 2^-125 <= |d| <= 2^125 and
// the dividend is finite (packed in groups of 8), exactly elsewhere; a group with one divides
// exactly (a NaN divisor giving the default NaN). Paths 2 and 3: exact up to the destination's
// 16-byte boundary, blocks of 16 by the estimate when all divisors lie in (2^-126, 2^126) and
// all dividends are finite, the rest exact. Path 5: the estimate for every divisor in
// (2^-126, 2^126), exact division elsewhere.
inline std::vector<float> DivideModel(const float* d, const float* x, size_t n, const void* dst, int32_t path)
{
    std::vector<float> q(n);
    auto exact = [&](size_t i) { return d[i] == 0.0f ? ZeroDivisorQuotient(x[i], path) : x[i] / d[i]; };
    auto magnitude = [](float v) { return std::bit_cast<uint32_t>(v) & 0x7FFFFFFFu; };
    if (path == CpuPathAvx) {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t m = magnitude(d[i]);
            q[i] = d[i] == 0.0f                         ? exact(i)
                   : m > 0x00800000u && m < 0x7E800000u ? QuotientRefined(x[i], d[i], Form::Wide)
                                                        : x[i] / d[i];
        }
        return q;
    }
    if (path == CpuPathSsse3 || path == CpuPathSsse3Movbe) {
        size_t i = 0;
        for (; i < n && (AddressMod(static_cast<const char*>(dst) + 4 * i, 16) & 12) != 0; ++i)
            q[i] = exact(i);
        for (; i + 16 <= n; i += 16) {
            bool fast = true;
            for (size_t k = i; k < i + 16; ++k)
                fast = fast && magnitude(d[k]) > 0x00800000u && magnitude(d[k]) < 0x7E800000u &&
                       magnitude(x[k]) < 0x7F800000u;
            for (size_t k = i; k < i + 16; ++k)
                q[k] = fast ? QuotientRefined(x[k], d[k], Form::Packed) : exact(k);
        }
        for (; i < n; ++i)
            q[i] = exact(i);
        return q;
    }
    auto group = [&](size_t i, size_t m, Form form) {
        bool zero = false;
        for (size_t k = i; k < i + m; ++k)
            zero = zero || d[k] == 0.0f;
        for (size_t k = i; k < i + m; ++k) {
            const float ad = d[k] < 0.0f ? -d[k] : d[k];
            if (zero)
                q[k] = d[k] != d[k] ? std::bit_cast<float>(0x7FC00000u) : exact(k);
            else if (ad >= 0x1p-125f && ad <= 0x1p125f && magnitude(x[k]) < 0x7F800000u)
                q[k] = QuotientRefined(x[k], d[k], form);
            else
                q[k] = x[k] / d[k];
        }
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        group(i, 8, Form::Packed);
    for (size_t m : {size_t{4}, size_t{2}, size_t{1}})
        if (n - i >= m)
            group(i, m, Form::Scalar), i += m;
    return q;
}

} // namespace ktest

#endif
