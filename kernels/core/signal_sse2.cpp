// Baseline random fill and tone generation.
#include "core/core_ops.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace kern {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kInvTwoPi = 0.15915494309189535;

// The combined generator: a congruential sequence that restarts at every call, plus a
// subtract-with-borrow sequence continued through the caller's seed.
class CombinedGenerator {
public:
    explicit CombinedGenerator(int32_t seed)
    {
        const uint32_t s = static_cast<uint32_t>(seed);
        u1_ = s; // u(n-1)
        u2_ = 69069u * s + 1013904243u; // u(n-2)
        u3_ = 69069u * u2_ + 1013904243u; // u(n-3)
    }
    // v(k) = L(k) + u(k+1) as a signed value.
    int32_t Next()
    {
        // t(n) = u(n-2) - u(n-3) - B(n-1)
        const uint32_t t = u2_ - u3_ - borrow_;
        borrow_ = static_cast<int32_t>(t) < 0 ? 1u : 0u;
        const uint32_t u = t - 18u * borrow_;
        u3_ = u2_;
        u2_ = u1_;
        u1_ = u;
        const int32_t v = static_cast<int32_t>(l_ + u);
        l_ = 69069u * l_ + 1013904243u;
        return v;
    }
    // The last subtract-with-borrow value drawn: the caller's next seed.
    int32_t Seed() const { return static_cast<int32_t>(u1_); }

private:
    uint32_t l_ = 2061989128u;
    uint32_t u1_, u2_, u3_;
    uint32_t borrow_ = 1;
};

} // namespace

void RandomUniformKernel(float* dst, int32_t len, float low, float high, int32_t* seed) noexcept
{
    CombinedGenerator gen(*seed);
    const double mid = static_cast<double>(low + high) * 0.5;
    const double scale = static_cast<double>(high - low) * std::bit_cast<double>(uint64_t{0x3DF0000000000007});
    for (int32_t k = 0; k < len; ++k)
        dst[k] = static_cast<float>(mid + scale * static_cast<double>(gen.Next()));
    *seed = gen.Seed();
}

int32_t RandomUniformFillSse2(float* dst, int32_t len, float low, float high, int32_t* seed) noexcept
{
    if (!dst || !seed)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    RandomUniformKernel(dst, len, low, high, seed);
    return StatusOk;
}

int32_t RandomGaussianFillSse2(float* dst, int32_t len, float mean, float stdDev, int32_t* seed) noexcept
{
    if (!dst || !seed)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    CombinedGenerator gen(*seed);
    const double scale = std::bit_cast<double>(uint64_t{0x3DFFFFFFFFFFFD09});
    const double sigma = stdDev;
    double a, b, r;
    // Marsaglia's polar method; rejected candidates use up their two values.
    auto draw = [&]() {
        for (;;) {
            a = static_cast<double>(gen.Next()) * scale;
            b = static_cast<double>(gen.Next()) * scale;
            const double s = a * a + b * b;
            if (s >= 1.0 || s == 0.0)
                continue;
            r = std::sqrt((std::log(s) * -2.0) / s);
            return;
        }
    };
    draw();
    int32_t i = 0;
    for (; i + 1 < len; i += 2) {
        dst[i] = static_cast<float>(b * sigma * r) + mean;
        dst[i + 1] = static_cast<float>(a * sigma * r) + mean;
        draw();
    }
    if (i < len)
        dst[i] = static_cast<float>(b * sigma * r) + mean;
    *seed = gen.Seed();
    return StatusOk;
}

void ToneRecurrenceKernel(float* dst, size_t count, float c) noexcept
{
    for (size_t i = 0; i < count; ++i) {
        const float p = c * dst[static_cast<ptrdiff_t>(i) - 8];
        dst[i] = p - dst[static_cast<ptrdiff_t>(i) - 16];
    }
}

void ToneRecurrenceFromKernel(const float* start, float* dst, size_t count, float c) noexcept
{
    float history[16];
    std::memcpy(history, start, sizeof history);
    for (size_t i = 0; i < count; ++i) {
        const float older = i >= 16 ? dst[i - 16] : history[i];
        const float recent = i >= 8 ? dst[i - 8] : history[i + 8];
        const float p = c * recent;
        dst[i] = p - older;
    }
}

int32_t ToneGenerateSse2(float* dst, int32_t len, float magnitude, float relFreq, float* phase, int32_t hint) noexcept
{
    if (!phase)
        return StatusNullPointer;
    // Plain comparisons: a NaN passes them, as callers of the original checks expect.
    if (magnitude <= 0.0f)
        return StatusMagnitudeError;
    if (relFreq < 0.0f || relFreq >= 0.5f)
        return StatusToneFreqError;
    const float phi = *phase;
    if (phi < 0.0f || static_cast<double>(phi) >= kTwoPi)
        return StatusPhaseError;
    if (!dst)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;

    const double w = static_cast<double>(relFreq) * kTwoPi;
    const double m = magnitude;
    const double ph = phi;
    const double x = static_cast<double>(len) * w + ph;
    const float p = static_cast<float>(x - std::floor(x * kInvTwoPi) * kTwoPi);
    *phase = (p < 0.0f || static_cast<double>(p) >= kTwoPi) ? 0.0f : p;

    const double t = 2.0 * std::cos(w);
    const size_t n = static_cast<size_t>(len);
    if (hint != AlgHintFast) {
        // Two interleaved chains: even and odd samples each step by 2w.
        double y[4];
        y[0] = std::cos(ph) * m;
        dst[0] = static_cast<float>(y[0]);
        if (n == 1)
            return StatusOk;
        y[1] = std::cos(ph + w) * m;
        dst[1] = static_cast<float>(y[1]);
        if (n == 2)
            return StatusOk;
        y[2] = y[1] * t - y[0];
        dst[2] = static_cast<float>(y[2]);
        if (n == 3)
            return StatusOk;
        y[3] = t * y[2] - y[1];
        dst[3] = static_cast<float>(y[3]);
        const double big = t * t - 2.0;
        for (size_t i = 4; i < n; ++i) {
            const double v = y[(i - 2) & 3] * big - y[i & 3];
            y[i & 3] = v;
            dst[i] = static_cast<float>(v);
        }
        return StatusOk;
    }
    // Blocks of 1024 restart from exact cosines, which bounds the error the single-precision
    // eight-step recurrence accumulates.
    const double q = t * t * (t * t - 4.0) + 2.0; // 2 cos(4w)
    const float c = static_cast<float>(q * q - 2.0); // 2 cos(8w)
    for (size_t b = 0; b < n; b += 1024) {
        const size_t blockEnd = b + 1024 < n ? b + 1024 : n;
        double y0 = std::cos(static_cast<double>(b) * w + ph) * m;
        dst[b] = static_cast<float>(y0);
        if (b + 1 >= blockEnd)
            continue;
        double y1 = std::cos(static_cast<double>(b + 1) * w + ph) * m;
        dst[b + 1] = static_cast<float>(y1);
        const size_t directEnd = b + 16 < blockEnd ? b + 16 : blockEnd;
        for (size_t i = b + 2; i < directEnd; ++i) {
            const double y2 = t * y1 - y0;
            dst[i] = static_cast<float>(y2);
            y0 = y1;
            y1 = y2;
        }
        if (directEnd < blockEnd)
            ToneRecurrenceKernel(dst + directEnd, blockEnd - directEnd, c);
    }
    return StatusOk;
}

} // namespace kern
