// The forward real FFT of path 5: direct kernels of orders 0..4, the table-free complex
// kernels of orders 5..7, the iterative complex FFT of orders 8..19 and the real split.
#include "avx/avx_api.h"
#include "avx/avx_kernels.h"
#include "avx/fft_avx_core.h"

namespace kern {
namespace {

constexpr float kC8 = 0.9238795f; // cos(pi/8)
constexpr float kS8 = 0.38268343f; // sin(pi/8)
constexpr float kR = 0.70710677f; // sqrt(1/2)

inline float Sc(float x, const float* f) { return f != nullptr ? x * *f : x; }

// Real DFT of 8 samples x[0], x[s], ... into the end-pair values e[0..7]; the factor enters
// on the first add/subtract level.
void Real8(const float* x, int s, float* e, const float* f)
{
    const float a0 = Sc(x[0] + x[4 * s], f), a1 = Sc(x[0] - x[4 * s], f);
    const float a2 = Sc(x[2 * s] + x[6 * s], f), a3 = Sc(x[2 * s] - x[6 * s], f);
    const float b0 = Sc(x[s] + x[5 * s], f), b1 = Sc(x[s] - x[5 * s], f);
    const float b2 = Sc(x[3 * s] + x[7 * s], f), b3 = Sc(x[3 * s] - x[7 * s], f);
    const float e0 = a0 + a2, e2 = a0 - a2, o0 = b0 + b2, o2 = b0 - b2;
    // E1 = (a1, -a3), O1 = (b1, -b3); W_8 O1 = sqrt(1/2) ((b1 - b3) - i (b1 + b3)).
    const float tr = (b1 - b3) * kR, ti = (0.0f - (b1 + b3)) * kR;
    e[0] = e0 + o0;
    e[1] = e0 - o0;
    e[2] = a1 + tr;
    e[3] = ti - a3;
    e[4] = e2;
    e[5] = 0.0f - o2;
    e[6] = a1 - tr;
    e[7] = ti + a3;
}

void Real16(const float* x, float* e, const float* f)
{
    float ev[8], od[8];
    Real8(x, 2, ev, f);
    Real8(x + 1, 2, od, f);
    // X_k = E_k + W16^k O_k (k = 1..3), X_(8-k) = conj(E_k - W16^k O_k), X4 = (E4, -O4).
    const float wr[4] = {1.0f, kC8, kR, kS8}, wi[4] = {0.0f, -kS8, -kR, -kC8};
    e[0] = ev[0] + od[0];
    e[1] = ev[0] - od[0];
    e[8] = ev[1];
    e[9] = 0.0f - od[1];
    for (int k = 1; k <= 3; ++k) {
        const float er = ev[2 * k], ei = ev[2 * k + 1], orr = od[2 * k], oi = od[2 * k + 1];
        const float pr = orr * wr[k] - oi * wi[k], pi = orr * wi[k] + oi * wr[k];
        e[2 * k] = er + pr;
        e[2 * k + 1] = ei + pi;
        e[2 * (8 - k)] = er - pr;
        e[2 * (8 - k) + 1] = pi - ei;
    }
}

} // namespace

void FftRealDirectForwardAvx(const float* src, float* dst, int32_t order, const float* f) noexcept
{
    switch (order) {
    case 0: dst[0] = Sc(src[0], f); return;
    case 1: {
        const float x0 = src[0], x1 = src[1];
        dst[0] = Sc(x0 + x1, f);
        dst[1] = Sc(x0 - x1, f);
        return;
    }
    case 2: {
        const float a = Sc(src[0] + src[2], f), b = Sc(src[0] - src[2], f);
        const float c = Sc(src[1] + src[3], f), d = Sc(src[3] - src[1], f);
        dst[0] = a + c;
        dst[1] = a - c;
        dst[2] = b;
        dst[3] = d;
        return;
    }
    case 3: {
        float e[8];
        Real8(src, 1, e, f);
        for (int i = 0; i < 8; ++i)
            dst[i] = e[i];
        return;
    }
    default: {
        float e[16];
        Real16(src, e, f);
        for (int i = 0; i < 16; ++i)
            dst[i] = e[i];
        return;
    }
    }
}

void FftComplexSmallAvx(const float* src, float* dst, int32_t m, const float* factor) noexcept
{
    switch (m) {
    case 4: avx::Small16<false>(src, dst, factor, nullptr); break;
    case 5: avx::Small32<false>(src, dst, factor); break;
    default: avx::Small64<false>(src, dst, factor); break;
    }
    _mm256_zeroupper();
}

void FftComplexIterativeAvx(const float* src, float* dst, int32_t points, const float* twiddles,
                            const int32_t* bitReverse, float* work) noexcept
{
    avx::FftIterative<false>(src, dst, points, twiddles, bitReverse, work);
    _mm256_zeroupper();
}

void FftComplexRecursiveAvx(const FftRealSpec* spec, const float* src, float* dst, int32_t m, float* work) noexcept
{
    avx::FftRecursive<false>(spec, src, dst, m, work,
                             [](const float* s, float* d, int64_t bytes) { CopyBytesAvx(s, d, bytes); });
    _mm256_zeroupper();
}

void RealSplitForwardAvx(float* data, int32_t points, int32_t /*direction*/, const float* table) noexcept
{
    avx::RealSplitForward(data, points, table);
    _mm256_zeroupper();
}

void ScaleFloatsAvx(float factor, float* data, int64_t n) noexcept
{
    avx::ScaleFloats(factor, data, n);
    _mm256_zeroupper();
}

} // namespace kern
