// The inverse real FFT of path 5: direct kernels of orders 0..4 on the end-pair layout, the
// table-free complex inverse kernels of orders 5..7, the iterative and recursive complex
// inverse FFT and the inverse real split.
#include "avx/avx_api.h"
#include "avx/avx_kernels.h"
#include "avx/fft_avx_core.h"

namespace kern {
namespace {

constexpr float kC8 = 0.9238795f; // cos(pi/8)
constexpr float kS8 = 0.38268343f; // sin(pi/8)
constexpr float kR = 0.70710677f; // sqrt(1/2)
constexpr float kSqrt2 = 1.4142135f;

inline float Sc(float x, const float* f) { return f != nullptr ? x * *f : x; }

// The 8-point inverse from the first-level values: a = p0 + p1, b = p0 - p1, r2 = 2 R2,
// i2 = 2 I2, and the mirrored sums and differences of bins 1 and 3.
void Inverse8(float a, float b, float r2, float i2, float s13, float d13, float sI13, float dI13, float* y, int st)
{
    const float e0 = a + r2, e1 = a - r2, o0 = b - i2, o1 = b + i2;
    const float s = 2.0f * s13, t = 2.0f * dI13;
    const float u = kSqrt2 * (d13 - sI13), v = (0.0f - kSqrt2) * (d13 + sI13);
    y[0] = e0 + s;
    y[4 * st] = e0 - s;
    y[2 * st] = e1 - t;
    y[6 * st] = e1 + t;
    y[st] = o0 + u;
    y[5 * st] = o0 - u;
    y[3 * st] = o1 + v;
    y[7 * st] = o1 - v;
}

void Inverse8Of(const float* p, float* y, int st, const float* f)
{
    Inverse8(Sc(p[0] + p[1], f), Sc(p[0] - p[1], f), Sc(2.0f * p[4], f), Sc(2.0f * p[5], f), Sc(p[2] + p[6], f),
             Sc(p[2] - p[6], f), Sc(p[3] + p[7], f), Sc(p[3] - p[7], f), y, st);
}

// Even outputs: the 8-point inverse of G_k = X_k + conj X_(8-k); odd outputs: of
// H_k = (X_k - conj X_(8-k)) exp(+i pi k / 8).
void Inverse16(const float* p, float* y, const float* f)
{
    const float a = Sc(p[0] + p[1], f), b = Sc(p[0] - p[1], f);
    const float c = Sc(2.0f * p[8], f), d = Sc(2.0f * p[9], f);
    float sR[4], dR[4], sI[4], dI[4];
    for (int k = 1; k <= 3; ++k) {
        const float rk = p[2 * k], ik = p[2 * k + 1], rm = p[2 * (8 - k)], im = p[2 * (8 - k) + 1];
        sR[k] = Sc(rk + rm, f);
        dR[k] = Sc(rk - rm, f);
        sI[k] = Sc(ik + im, f);
        dI[k] = Sc(ik - im, f);
    }
    // G = [a, c, (sR1, dI1), (sR2, dI2), (sR3, dI3)].
    const float g[8] = {a, c, sR[1], dI[1], sR[2], dI[2], sR[3], dI[3]};
    const float h1r = dR[1] * kC8 - sI[1] * kS8, h1i = dR[1] * kS8 + sI[1] * kC8;
    const float h2r = (dR[2] - sI[2]) * kR, h2i = (dR[2] + sI[2]) * kR;
    const float h3r = dR[3] * kS8 - sI[3] * kC8, h3i = dR[3] * kC8 + sI[3] * kS8;
    const float h[8] = {b, 0.0f - d, h1r, h1i, h2r, h2i, h3r, h3i};
    float even[8], odd[8];
    for (int part = 0; part < 2; ++part) {
        const float* q = part == 0 ? g : h;
        Inverse8(q[0] + q[1], q[0] - q[1], 2.0f * q[4], 2.0f * q[5], q[2] + q[6], q[2] - q[6], q[3] + q[7], q[3] - q[7],
                 part == 0 ? even : odd, 1);
    }
    for (int j = 0; j < 8; ++j) {
        y[2 * j] = even[j];
        y[2 * j + 1] = odd[j];
    }
}

} // namespace

void FftRealDirectInverseAvx(const float* src, float* dst, int32_t order, const float* f) noexcept
{
    switch (order) {
    case 0: dst[0] = Sc(src[0], f); return;
    case 1: {
        const float p0 = src[0], p1 = src[1];
        dst[0] = Sc(p0 + p1, f);
        dst[1] = Sc(p0 - p1, f);
        return;
    }
    case 2: {
        const float a = Sc(src[0] + src[1], f), b = Sc(src[0] - src[1], f);
        const float r = Sc(2.0f * src[2], f), i = Sc(2.0f * src[3], f);
        dst[0] = a + r;
        dst[2] = a - r;
        dst[1] = b - i;
        dst[3] = b + i;
        return;
    }
    case 3: {
        float y[8];
        Inverse8Of(src, y, 1, f);
        for (int i = 0; i < 8; ++i)
            dst[i] = y[i];
        return;
    }
    default: {
        float y[16];
        Inverse16(src, y, f);
        for (int i = 0; i < 16; ++i)
            dst[i] = y[i];
        return;
    }
    }
}

void FftComplexInverseSmallAvx(const float* src, float* dst, int32_t m, const float* factor) noexcept
{
    switch (m) {
    case 4: avx::Small16<true>(src, dst, nullptr, factor); break;
    case 5: avx::Small32<true>(src, dst, factor); break;
    default: avx::Small64<true>(src, dst, factor); break;
    }
    _mm256_zeroupper();
}

void FftComplexInverseIterativeAvx(const float* src, float* dst, int32_t points, const float* twiddles,
                                   const int32_t* bitReverse, float* work) noexcept
{
    avx::FftIterative<true>(src, dst, points, twiddles, bitReverse, work);
    _mm256_zeroupper();
}

void FftComplexInverseRecursiveAvx(const FftRealSpec* spec, const float* src, float* dst, int32_t m,
                                   float* work) noexcept
{
    avx::FftRecursive<true>(spec, src, dst, m, work,
                            [](const float* s, float* d, int64_t bytes) { CopyBytesAvx(s, d, bytes); });
    _mm256_zeroupper();
}

void RealSplitInverseAvx(const float* src, float* dst, int32_t points, int32_t /*flag*/, const float* table) noexcept
{
    avx::RealSplitInverse(src, dst, points, table);
    _mm256_zeroupper();
}

} // namespace kern
