/*
 * Computes equalizer magnitudes as linear factors, one per listed frequency. Each public function
 * turns its settings into constants, and evaluate applies a per-frequency formula built on
 * peakShape or ratioShape; shaped then turns that into a boost or cut for the peak and shelf
 * types.
 */
#include "BandResponses.h"

#include <cmath>

namespace vorn::audio {

namespace {

struct Gain {
    float d;
    bool boost;
};

// The sign only picks boost or cut: +6 and -6 dB both give d of about 0.995. At 0 dB d is 0, so
// the response is 1 everywhere.
Gain gainOf(float gainDb)
{
    const float g = std::pow(10.0f, std::fabs(gainDb) / 20.0f);
    return {g - 1.0f, gainDb > 0.0f};
}

// Boost: D / w + 1; cut: its reciprocal.
float shaped(Gain g, float w)
{
    // With w = 1 this is the full gain; as w grows towards infinity it falls to 1, meaning no
    // change.
    const float h = g.d / w + 1.0f;
    return g.boost ? h : 1.0f / h;
}

float peakShape(float f, float fc, float q, float order)
{
    // Squared in double because nearby squares, around 4e8 at 20 kHz, would lose their small
    // difference in float.
    const float difference = static_cast<float>(static_cast<double>(fc) * fc - static_cast<double>(f) * f);
    const float u = q * std::fabs(difference) / (fc * f);
    return std::sqrt(std::pow(u, order) + 1.0f);
}

// Bandwidth is in octaves: 1 gives sqrt(2) / (2 - 1), about 1.414.
float bandQ(float bandwidth)
{
    const float q = std::pow(2.0f, bandwidth);
    return std::sqrt(q) / (q - 1.0f);
}

float ratioShape(float x, float order) { return std::sqrt(std::pow(x, 2.0f * order) + 1.0f); }

template <typename Fn> SignalDataPtr evaluate(const FrequencyList& frequencies, Fn fn)
{
    auto out = createSignalBlock(1, static_cast<int32_t>(frequencies.size()));
    for (size_t i = 0; i < frequencies.size(); ++i)
        channel(out, 0)[i] = fn(frequencies[i]);
    return out;
}

} // namespace

SignalDataPtr peakFilterResponse(const FrequencyList& frequencies, float gainDb, float frequency, float bandwidth,
                                 float order)
{
    const Gain g = gainOf(gainDb);
    const float q = bandQ(bandwidth);
    return evaluate(frequencies, [&](float f) { return shaped(g, peakShape(f, frequency, q, order)); });
}

SignalDataPtr notchFilterResponse(const FrequencyList& frequencies, float frequency, float bandwidth, float order)
{
    const float q = bandQ(bandwidth);
    return evaluate(frequencies, [&](float f) { return 1.0f - 1.0f / peakShape(f, frequency, q, order); });
}

SignalDataPtr lowShelfResponse(const FrequencyList& frequencies, float gainDb, float frequency, float order)
{
    const Gain g = gainOf(gainDb);
    return evaluate(frequencies, [&](float f) { return shaped(g, ratioShape(f / frequency, order)); });
}

SignalDataPtr highShelfResponse(const FrequencyList& frequencies, float gainDb, float frequency, float order)
{
    const Gain g = gainOf(gainDb);
    return evaluate(frequencies, [&](float f) { return shaped(g, ratioShape(frequency / f, order)); });
}

SignalDataPtr highPassResponse(const FrequencyList& frequencies, float frequency, float order)
{
    // At 0 Hz this is 1 - 1/1 = 0; at the set frequency it is 1 - 1/sqrt(2), about 0.29.
    return evaluate(frequencies, [&](float f) { return 1.0f - 1.0f / ratioShape(f / frequency, order); });
}

SignalDataPtr lowPassResponse(const FrequencyList& frequencies, float frequency, float order)
{
    return evaluate(frequencies, [&](float f) { return 1.0f - 1.0f / ratioShape(frequency / f, order); });
}

} // namespace vorn::audio
