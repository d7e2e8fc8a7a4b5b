// Baseline random fill and tone generation. The kernels are shared with the other paths
// (shared/signal.h), the checks and the tone's set-up with their API-level functions
// (core/signal_api.h).
#include "core/core_ops.h"

#include "core/signal_api.h"
#include "shared/signal.h"

#include <cstring>

namespace kern {

// Binds the shared random and tone kernels to the baseline entry points. The fill and tone
// functions go through the signalapi templates, which check arguments before a kernel runs,
// whereas the functions named Kernel check nothing and leave that to their caller.
void RandomUniformKernel(float* dst, int32_t len, float low, float high, int32_t* seed) noexcept
{
    shared::RandomUniformKernel(dst, len, low, high, seed);
}

int32_t RandomUniformFillSse2(float* dst, int32_t len, float low, float high, int32_t* seed) noexcept
{
    return signalapi::RandomFill<shared::RandomUniformKernel>(dst, len, low, high, seed);
}

int32_t RandomGaussianFillSse2(float* dst, int32_t len, float mean, float stdDev, int32_t* seed) noexcept
{
    return signalapi::RandomFill<shared::RandomGaussianKernel>(dst, len, mean, stdDev, seed);
}

void ToneRecurrenceKernel(float* dst, size_t count, float c) noexcept { shared::ToneRecurrenceKernel(dst, count, c); }

void ToneRecurrenceFromKernel(const float* start, float* dst, size_t count, float c) noexcept
{
    float history[16];
    // Reads 16 floats from start even when count is 0. Working from a copy lets dst overwrite
    // them.
    std::memcpy(history, start, sizeof history);
    for (size_t i = 0; i < count; ++i) {
        // Each output is c times the value 8 back minus the value 16 back; at i = 10 that is c *
        // dst[2] - history[10].
        const float older = i >= 16 ? dst[i - 16] : history[i];
        const float recent = i >= 8 ? dst[i - 8] : history[i + 8];
        const float p = c * recent;
        dst[i] = p - older;
    }
}

int32_t ToneGenerateSse2(float* dst, int32_t len, float magnitude, float relFreq, float* phase, int32_t hint) noexcept
{
    return signalapi::Tone<shared::ToneRecurrenceKernel>(dst, len, magnitude, relFreq, phase, hint);
}

} // namespace kern
