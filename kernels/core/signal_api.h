// The API-level functions of the random fills and the tone, written once for every path:
// the checks and the tone's set-up, then the path's kernels. Included by baseline units.
//
// Thread: any thread; no state beyond the caller's seed, phase or Gaussian state, which
// belong to one thread at a time.
#ifndef HARMOLITH_KERNELS_CORE_SIGNAL_API_H
#define HARMOLITH_KERNELS_CORE_SIGNAL_API_H

#include <kernels/kernels.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kern {
namespace signalapi {

using RandomKernelFn = void (*)(float*, int32_t, float, float, int32_t*);
using ToneRecurrenceFn = void (*)(float*, size_t, float);

template <RandomKernelFn Kernel>
static inline int32_t RandomFill(float* dst, int32_t len, float a, float b, int32_t* seed) noexcept
{
    if (!dst || !seed)
        return StatusNullPointer;
    if (len < 1)
        return StatusSizeError;
    Kernel(dst, len, a, b, seed);
    return StatusOk;
}

template <ToneRecurrenceFn Recurrence>
static inline int32_t Tone(float* dst, int32_t len, float magnitude, float relFreq, float* phase, int32_t hint) noexcept
{
    constexpr double kTwoPi = 6.283185307179586;
    constexpr double kInvTwoPi = 0.15915494309189535;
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
            Recurrence(dst + directEnd, blockEnd - directEnd, c);
    }
    return StatusOk;
}

} // namespace signalapi
} // namespace kern

#endif
