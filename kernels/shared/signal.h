// Random fill and the tone recurrence, run unchanged by every path that has them (see
// shared/windows.h for the rules of kernels/shared/).
//
// Thread: any thread; no state beyond the caller's seed and phase, one thread's at a time.
#ifndef HARMOLITH_KERNELS_SHARED_SIGNAL_H
#define HARMOLITH_KERNELS_SHARED_SIGNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kern {
namespace {
namespace shared {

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

inline void RandomUniformKernel(float* dst, int32_t len, float low, float high, int32_t* seed)
{
    CombinedGenerator gen(*seed);
    const double mid = static_cast<double>(low + high) * 0.5;
    const double scale = static_cast<double>(high - low) * __builtin_bit_cast(double, uint64_t{0x3DF0000000000007});
    for (int32_t k = 0; k < len; ++k)
        dst[k] = static_cast<float>(mid + scale * static_cast<double>(gen.Next()));
    *seed = gen.Seed();
}

// Marsaglia's polar method over the same generator; rejected candidates use up their two
// values. len at least 1.
inline void RandomGaussianKernel(float* dst, int32_t len, float mean, float stdDev, int32_t* seed)
{
    CombinedGenerator gen(*seed);
    const double scale = __builtin_bit_cast(double, uint64_t{0x3DFFFFFFFFFFFD09});
    const double sigma = stdDev;
    double a, b, r;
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
}

// dst[i] = c * dst[i-8] - dst[i-16] in single precision, from the 16 floats before dst.
inline void ToneRecurrenceKernel(float* dst, size_t count, float c)
{
    for (size_t i = 0; i < count; ++i) {
        const float p = c * dst[static_cast<ptrdiff_t>(i) - 8];
        dst[i] = p - dst[static_cast<ptrdiff_t>(i) - 16];
    }
}

} // namespace shared
} // namespace
} // namespace kern

#endif
