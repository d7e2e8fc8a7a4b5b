// Direct real kernels (orders 0..4) and the 16- and 32-point complex kernels (orders 5, 6).
#include "fft/FftInternal.h"

#include <array>

namespace kern {
namespace {

constexpr float kC8 = 0.70710677f; // cos(pi/4)
constexpr float kC16 = 0.9238795f; // cos(pi/8)
constexpr float kS16 = 0.38268343f; // sin(pi/8)

// cos and sin of 2*pi*j/16, j = 0..15, from the three constants.
struct Unit16 {
    float c[16], s[16];
};
constexpr Unit16 MakeUnit16()
{
    Unit16 u{};
    const float first[5] = {1.0f, kC16, kC8, kS16, 0.0f}; // cos(j*pi/8), j = 0..4
    for (int j = 0; j < 16; ++j) {
        int q = j / 4, r = j % 4;
        float cr = first[r], sr = first[4 - r];
        float c = 0, s = 0;
        switch (q) {
        case 0:
            c = cr;
            s = sr;
            break;
        case 1:
            c = -sr;
            s = cr;
            break;
        case 2:
            c = -cr;
            s = -sr;
            break;
        default:
            c = sr;
            s = -cr;
            break;
        }
        u.c[j] = c;
        u.s[j] = s;
    }
    return u;
}
constexpr Unit16 kUnit16 = MakeUnit16();

// Forward real DFT of n = 2, 4, 8 or 16 samples into pack order; the inputs are local.
void RealDftPack(const float* x, int n, float* out)
{
    if (n == 2) {
        out[0] = x[0] + x[1];
        out[1] = x[0] - x[1];
        return;
    }
    if (n == 4) {
        const float s02 = x[0] + x[2], s31 = x[3] + x[1];
        out[0] = s02 + s31;
        out[1] = s02 - s31;
        out[2] = x[0] - x[2];
        out[3] = x[3] - x[1];
        return;
    }
    // Sums and differences half a period apart: even bins from the sums, odd from the rest.
    const int h = n / 2;
    float a[8], d[8];
    for (int i = 0; i < h; ++i) {
        a[i] = x[i] + x[i + h];
        d[i] = x[i] - x[i + h];
    }
    float even[8];
    RealDftPack(a, h, even);
    out[0] = even[0];
    out[1] = even[1];
    for (int j = 1; j < h / 2; ++j) {
        out[4 * j] = even[2 * j];
        out[4 * j + 1] = even[2 * j + 1];
    }
    const int stride = 16 / n;
    for (int k = 1; k < h; k += 2) {
        float re = 0.0f, im = 0.0f;
        for (int i = 0; i < h; ++i) {
            const int j = (i * k * stride) & 15;
            re += d[i] * kUnit16.c[j];
            im -= d[i] * kUnit16.s[j];
        }
        out[2 * k] = re;
        out[2 * k + 1] = im;
    }
}

// Unnormalised inverse real DFT of n = 2, 4, 8 or 16 points from pack order.
void RealIdftPack(const float* p, int n, float* x)
{
    if (n == 2) {
        x[0] = p[0] + p[1];
        x[1] = p[0] - p[1];
        return;
    }
    if (n == 4) {
        const float s = p[0] + p[1], d = p[0] - p[1];
        const float r2 = p[2] + p[2], i2 = p[3] + p[3];
        x[0] = s + r2;
        x[2] = s - r2;
        x[1] = d - i2;
        x[3] = d + i2;
        return;
    }
    const int h = n / 2;
    float half[8];
    half[0] = p[0];
    half[1] = p[1];
    for (int j = 1; j < h / 2; ++j) {
        half[2 * j] = p[4 * j];
        half[2 * j + 1] = p[4 * j + 1];
    }
    float a[8];
    RealIdftPack(half, h, a);
    const int stride = 16 / n;
    for (int i = 0; i < h; ++i) {
        float acc = 0.0f;
        for (int k = 1; k < h; k += 2) {
            const int j = (i * k * stride) & 15;
            acc += p[2 * k] * kUnit16.c[j] - p[2 * k + 1] * kUnit16.s[j];
        }
        const float d = acc + acc;
        x[i] = a[i] + d;
        x[i + h] = a[i] - d;
    }
}

// Tables of the 16- and 32-point complex kernels, which run the iterative transform's
// passes on constant tables: S32[i] = sin(2*pi*i/32), i = 0..8, and every factor taken
// from it by quarter-wave symmetry (so W^0 and W^(N/4) have exact zeros).
struct SmallTables {
    float tw16[24];
    float tw32[48];
    int32_t bitrev16[8];
    int32_t bitrev32[16];
};
constexpr float Sin32(int a)
{ // sin(2*pi*a/32), a = 0..31
    // sin(2*pi*i/32), i = 0..8, the nearest floats, as literals every compiler folds alike.
    constexpr float q[9] = {0x0p+0f,        0x1.8f8b84p-3f, 0x1.87de2ap-2f, 0x1.1c73b4p-1f, 0x1.6a09e6p-1f,
                            0x1.a9b662p-1f, 0x1.d906bcp-1f, 0x1.f6297cp-1f, 0x1p+0f};
    if (a <= 8)
        return q[a];
    if (a <= 16)
        return q[16 - a];
    if (a <= 24)
        return -q[a - 16];
    return -q[32 - a];
}
constexpr float Cos32(int a) { return Sin32((a + 8) % 32); }
constexpr void Twiddles(int span, float* out)
{
    const int unit = 32 / span;
    for (int j = 0; j < span / 16; ++j)
        for (int q = 1; q <= 3; ++q) {
            for (int t = 0; t < 4; ++t) {
                const int a = ((4 * j + t) * q * unit) % 32;
                out[t] = Cos32(a);
                const float sn = Sin32(a);
                out[4 + t] = sn == 0.0f ? 0.0f : -sn;
            }
            out += 8;
        }
}
constexpr int Rev(int x, int bits)
{
    int r = 0;
    for (int i = 0; i < bits; ++i)
        r |= ((x >> i) & 1) << (bits - 1 - i);
    return r;
}
constexpr SmallTables MakeSmallTables()
{
    SmallTables t{};
    Twiddles(16, t.tw16);
    Twiddles(32, t.tw32);
    for (int i = 0; i < 4; ++i)
        t.bitrev16[i] = 2 * Rev(i, 2);
    for (int i = 0; i < 8; ++i)
        t.bitrev32[i] = 2 * Rev(i, 3);
    return t;
}
constexpr SmallTables kSmall = MakeSmallTables();

void ComplexSmall(const float* src, float* dst, int points, bool inverse, const float* factor)
{
    // In place the passes need room of their own: the 32 elements fit on the stack.
    alignas(32) float work[64];
    const float* tw = points == 16 ? kSmall.tw16 : kSmall.tw32;
    const int32_t* bitrev = points == 16 ? kSmall.bitrev16 : kSmall.bitrev32;
    if (inverse)
        FftComplexInverseIterative(src, dst, points, tw, bitrev, work);
    else
        FftComplexForwardIterative(src, dst, points, tw, bitrev, work);
    if (factor != nullptr)
        FftScaleFloats(dst, 2 * points, *factor);
}

} // namespace

void FftRealOnePointKernel(const float* src, float* dst) noexcept { dst[0] = src[0]; }
void FftRealOnePointScaledKernel(const float* src, float* dst, float factor) noexcept { dst[0] = src[0] * factor; }
void FftRealTwoPointKernel(const float* src, float* dst) noexcept
{
    const float x0 = src[0], x1 = src[1];
    dst[0] = x0 + x1;
    dst[1] = x0 - x1;
}
void FftRealFourPointKernel(const float* src, float* dst) noexcept
{
    float x[4] = {src[0], src[1], src[2], src[3]};
    RealDftPack(x, 4, dst);
}
void FftRealFourPointScaledKernel(const float* src, float* dst, float factor) noexcept
{
    const float s02 = (src[0] + src[2]) * factor, s31 = (src[3] + src[1]) * factor;
    const float d02 = (src[0] - src[2]) * factor, d31 = (src[3] - src[1]) * factor;
    dst[0] = s02 + s31;
    dst[1] = s02 - s31;
    dst[2] = d02;
    dst[3] = d31;
}

void FftRealSmallKernel(const float* src, float* dst, int32_t order, const float* factor) noexcept
{
    const int n = 1 << order;
    float x[16] = {};
    for (int i = 0; i < n; ++i)
        x[i] = src[i];
    if (factor != nullptr) {
        // The scaled members multiply the first sums and differences; scaling the samples
        // first is the same product taken one step earlier.
        for (int i = 0; i < n; ++i)
            x[i] *= *factor;
    }
    float out[16] = {};
    RealDftPack(x, n, out);
    for (int i = 0; i < n; ++i)
        dst[i] = out[i];
}

void FftRealSmallInverseKernel(float* data, int32_t order, const float* factor) noexcept
{
    const int n = 1 << order;
    float p[16] = {};
    for (int i = 0; i < n; ++i)
        p[i] = factor != nullptr ? data[i] * *factor : data[i];
    float x[16] = {};
    RealIdftPack(p, n, x);
    for (int i = 0; i < n; ++i)
        data[i] = x[i];
}

void FftComplexSmallKernel(const float* src, float* dst, int32_t points) noexcept
{
    ComplexSmall(src, dst, points, false, nullptr);
}
void FftComplexSmallScaledKernel(const float* src, float* dst, int32_t points, float factor) noexcept
{
    ComplexSmall(src, dst, points, false, &factor);
}
void FftComplexSmallInverseKernel(const float* src, float* dst, int32_t points) noexcept
{
    ComplexSmall(src, dst, points, true, nullptr);
}
void FftComplexSmallInverseScaledKernel(const float* src, float* dst, int32_t points, float factor) noexcept
{
    ComplexSmall(src, dst, points, true, &factor);
}

} // namespace kern
