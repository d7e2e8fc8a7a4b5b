// Window kernels (Hamming, Hann, Blackman, Bartlett, Kaiser) and the double-precision
// exponential of the Kaiser scale, run unchanged by every path that has them.
//
// Code of kernels/shared/ is compiled into each path's unit that includes it, with that
// unit's flags: everything here has internal linkage (anonymous namespace), so no path can
// end up running another path's instance. It uses no standard-library template that could
// be emitted out of line.
//
// Thread: any thread; the code keeps no state beyond the buffers, tables and records it
// is given.
#ifndef HARMOLITH_KERNELS_SHARED_WINDOWS_H
#define HARMOLITH_KERNELS_SHARED_WINDOWS_H

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

namespace kern {
namespace {
namespace shared {

inline float WindowBits(uint32_t b) { return __builtin_bit_cast(float, b); }

// Hamming 0.46 and 0.54 as the doubles nearest to them.
inline double HammingCosineWeight() { return __builtin_bit_cast(double, uint64_t{0x3FDD70A3D70A3D71}); }
inline double HammingConstant() { return __builtin_bit_cast(double, uint64_t{0x3FE147AE147AE148}); }

// Weights B - A cos(k theta) from two interleaved recurrences stepping by 2 theta; b is
// A cos(theta), t1 = 2 cos(theta), t2 = 2 cos(2 theta). Each weight is computed once and
// applied to element k and its mirror. Source and destination pointers address elements 0
// and n-1 (the operations pass the vector as both); an odd middle is not touched.
inline void RaisedCosineKernel(const float* srcFront, const float* srcBack, float* front, float* back, int32_t n,
                               double b, double t1, double t2, double a0, double bias)
{
    const int32_t m = n / 2;
    double a[4];
    for (int32_t k = 0; k < m; ++k) {
        double ak;
        if (k == 0)
            ak = a0;
        else if (k == 1)
            ak = (t1 * a0) - b;
        else if (k < 4)
            ak = (t1 * a[(k - 1) & 3]) - a[(k - 2) & 3];
        else
            ak = (t2 * a[(k - 2) & 3]) - a[k & 3];
        a[k & 3] = ak;
        const float w = static_cast<float>(bias - ak);
        front[k] = srcFront[k] * w;
        back[-k] = srcBack[-k] * w;
    }
}

inline void WindowHammingKernel(const float* srcFront, const float* srcBack, float* front, float* back, int32_t n,
                                double b, double t1, double t2)
{
    RaisedCosineKernel(srcFront, srcBack, front, back, n, b, t1, t2, HammingCosineWeight(), HammingConstant());
}

inline void WindowHannKernel(const float* srcFront, const float* srcBack, float* front, float* back, int32_t n,
                             double b, double t1, double t2)
{
    RaisedCosineKernel(srcFront, srcBack, front, back, n, b, t1, t2, 0.5, 0.5);
}

// Pairs k = 0 .. m-1 from both ends; b = 0.5 cos(theta), t1 = 2 cos(theta).
inline void WindowBlackmanKernel(float* front, float* back, float alpha, int32_t m, double b, double t1)
{
    const double da = alpha;
    double prev = b, x = 0.5; // x(-1), x(0)
    auto advance = [&]() {
        const double next = (t1 * x) - prev;
        prev = x;
        x = next;
    };
    int32_t k = 0;
    if (m <= 512) {
        const float ap5 = alpha + 0.5f, m4a = -4.0f * alpha;
        for (; k + 4 <= m; k += 4) {
            for (int32_t j = 0; j < 4; ++j, advance()) {
                const float xf = static_cast<float>(x);
                const float w = ((xf * xf) * m4a) + (ap5 - xf);
                front[k + j] = front[k + j] * w;
                back[-(k + j)] = back[-(k + j)] * w;
            }
        }
        for (; k < m; ++k, advance()) {
            const double xd = static_cast<float>(x);
            const double w = ((da + 0.5) - xd) - ((xd * xd) * (4.0 * da));
            front[k] = static_cast<float>(front[k] * w);
            back[-k] = static_cast<float>(back[-k] * w);
        }
    } else {
        for (; k < m; ++k, advance()) {
            const double w = ((da + 0.5) - x) - ((x * x) * (4.0 * da));
            front[k] = static_cast<float>(front[k] * w);
            back[-k] = static_cast<float>(back[-k] * w);
        }
    }
    // The weight of the ends is 0 in exact arithmetic; the single-precision evaluation can
    // leave a residue.
    front[0] = 0.0f;
    back[0] = 0.0f;
}

// Pairs k = 0 .. m-1 from both ends weighted by k times the step s.
inline void WindowBartlettKernel(float* front, float* back, int32_t m, float s)
{
    int32_t k = 0;
    double wd = 0.0;
    if (m <= 640) {
        const float s4 = 4.0f * s;
        float w[4] = {0.0f * s, 1.0f * s, 2.0f * s, 3.0f * s};
        for (; k + 4 <= m; k += 4) {
            for (int32_t j = 0; j < 4; ++j) {
                front[k + j] = front[k + j] * w[j];
                back[-(k + j)] = back[-(k + j)] * w[j];
                w[j] = w[j] + s4;
            }
        }
        wd = k == 0 ? 0.0 : static_cast<double>(w[0]);
    }
    for (; k < m; ++k, wd += s) {
        front[k] = static_cast<float>(front[k] * wd);
        back[-k] = static_cast<float>(back[-k] * wd);
    }
}

inline double ExpDoubleOne(double x)
{
    const uint64_t bits = __builtin_bit_cast(uint64_t, x);
    const uint32_t highMag = static_cast<uint32_t>(bits >> 32) & 0x7FFFFFFFu;
    if (highMag >= 0x40862E42u) {
        if (__builtin_isnan(x))
            return x + x; // quiet, sign kept
        return (bits >> 63) ? 0.0 : INFINITY;
    }
    const double k = std::nearbyint(x * 1.4426950408889634);
    const double hi = x - k * __builtin_bit_cast(double, uint64_t{0x3FE62E42FEE00000});
    const double lo = k * __builtin_bit_cast(double, uint64_t{0x3DEA39EF35793C76});
    const double r = hi - lo;
    const double z = r * r;
    const double P1 = __builtin_bit_cast(double, uint64_t{0x3FC555555555553E});
    const double P2 = __builtin_bit_cast(double, uint64_t{0xBF66C16C16BEBD93});
    const double P3 = __builtin_bit_cast(double, uint64_t{0x3F11566AAF25DE2C});
    const double P4 = __builtin_bit_cast(double, uint64_t{0xBEBBBD41C5D26BF1});
    const double P5 = __builtin_bit_cast(double, uint64_t{0x3E66376972BEA4D0});
    const double c = r - z * (P1 + z * (P2 + z * (P3 + z * (P4 + z * P5))));
    const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    return std::ldexp(y, static_cast<int>(k));
}

inline void VectorExpDoubleKernel(const double* src, double* dst, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        dst[i] = ExpDoubleOne(src[i]);
}

// I0 for the Kaiser weights; the 9.8.1/9.8.2 polynomials with single-precision coefficients.
constexpr float kI0Small[6] = {3.5156229f, 3.0899424f, 1.2067492f, 0.2659732f, 0.0360768f, 0.0045813f};
constexpr float kI0Large[9] = {0.39894228f,  0.01328592f, 0.00225319f,  -0.00157565f, 0.00916281f,
                               -0.02057706f, 0.02635537f, -0.01647633f, 0.00392377f};

inline float I0SmallPoly(float t)
{
    float p = kI0Small[5];
    for (int i = 4; i >= 0; --i)
        p = kI0Small[i] + t * p;
    return 1.0f + t * p;
}
inline double I0SmallPoly(double t)
{
    double p = kI0Small[5];
    for (int i = 4; i >= 0; --i)
        p = static_cast<double>(kI0Small[i]) + t * p;
    return 1.0 + t * p;
}
inline float I0LargePoly(float u)
{
    float p = kI0Large[8];
    for (int i = 7; i >= 0; --i)
        p = kI0Large[i] + u * p;
    return p;
}
inline double I0LargePoly(double u)
{
    double p = kI0Large[8];
    for (int i = 7; i >= 0; --i)
        p = static_cast<double>(kI0Large[i]) + u * p;
    return p;
}

inline float KaiserRcp(float x) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x))); }
inline float KaiserRsqrt(float x) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x))); }

// The single-precision weight of one pair.
inline float KaiserWeightSingle(float y, float scale)
{
    float i0;
    if (y < 3.75f) {
        const float a = y * WindowBits(0x3E888889);
        i0 = I0SmallPoly(a * a);
    } else {
        const float yy = y == 0.0f ? 1.0f : y;
        const float r0 = KaiserRcp(yy);
        const float u = 3.75f * (r0 * (2.0f - yy * r0));
        const float q = I0LargePoly(u);
        const float shifter = 12582912.0f;
        const float kk = (yy * WindowBits(0x3FB8AA3B) + shifter) - shifter;
        const float r = (yy + kk * WindowBits(0xBF318000)) + kk * WindowBits(0x395E8083);
        const float h = r * r + 10.0f;
        const float g = (h + 50.0f) * r;
        const float f = h * 12.0f;
        const float den = f - g;
        const float d0 = KaiserRcp(den);
        const float d = (2.0f - den * d0) * d0;
        const float er = (f + g) * d;
        const float ey = er * __builtin_bit_cast(float, static_cast<uint32_t>(static_cast<int32_t>(kk) + 127) << 23);
        const float q0 = KaiserRsqrt(yy);
        const float isq = ((3.0f - (q0 * q0) * yy) * q0) * 0.5f;
        i0 = (isq * ey) * q;
    }
    return i0 * scale;
}

// Pair k weighted by I0(|alpha| sqrt(k (n-1-k))) times scale: groups of four pairs in single
// precision, the pairs left over one by one in double.
inline void WindowKaiserKernel(const float* srcFront, const float* srcBack, float* front, float* back, int32_t n,
                               float alpha, float scale)
{
    const int32_t m = n / 2;
    const float nm1 = static_cast<float>(n) - 1.0f;
    int32_t k = 0;
    for (; k + 4 <= m; k += 4) {
        for (int32_t j = 0; j < 4; ++j) {
            const float kf = static_cast<float>(k + j);
            const float y = __builtin_fabsf(_mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss((nm1 - kf) * kf))) * alpha);
            const float w = KaiserWeightSingle(y, scale);
            front[k + j] = srcFront[k + j] * w;
            back[-(k + j)] = srcBack[-(k + j)] * w;
        }
    }
    for (; k < m; ++k) {
        const double kd = static_cast<float>(k);
        const double y = __builtin_fabs(static_cast<double>(alpha) * std::sqrt((static_cast<double>(nm1) - kd) * kd));
        double wi0;
        if (static_cast<float>(y) < 3.75f) {
            const double a = y * static_cast<double>(WindowBits(0x3E888889));
            wi0 = I0SmallPoly(a * a);
        } else {
            wi0 = (std::exp(y) * I0LargePoly(3.75 / y)) / std::sqrt(y);
        }
        const double w = wi0 * static_cast<double>(scale);
        front[k] = static_cast<float>(srcFront[k] * w);
        back[-k] = static_cast<float>(srcBack[-k] * w);
    }
}

} // namespace shared
} // namespace
} // namespace kern

#endif
