#include "NoiseEstimator.h"

#include <kernels/kernels.h>

#include <cmath>

#include "SignalOps.h"

namespace vorn::audio {

void NoiseEstimator::reset()
{
    magnitudeHistory.clear();
    phaseHistory.clear();
    previousPhase = nullptr;
}

SignalDataPtr NoiseEstimator::historySpread(const std::list<SignalDataPtr>& history)
{
    auto mean = cloneSignal(history.front());
    for (auto it = std::next(history.begin()); it != history.end(); ++it)
        addSignalsInPlace(mean, *it);
    scaleSignalInPlace(mean, 1.0f / static_cast<float>(history.size()));
    auto acc = createSignalBlock(numChannels(mean), numSamples(mean));
    clearSignal(acc);
    for (const auto& x : history)
        addSignalsInPlace(acc, squareSignal(subtractSignals(x, mean)));
    return scaleSignalInPlace(sqrtSignal(acc), 1.0f / static_cast<float>(history.size()));
}

SignalDataPtr NoiseEstimator::estimate(const SpectrumDataPtr& spectrum)
{
    const int channels = numChannels(spectrum), bins = numSamples(spectrum);
    auto magnitude = spectrumMagnitude(spectrum);
    auto h = cloneSignal(magnitude);
    auto logMagnitude = createSignalBlock(channels, bins);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < bins; ++k)
            channel(logMagnitude, c)[k] = std::log10(channel(magnitude, c)[k] + 0.000001f);
    magnitudeHistory.push_back(logMagnitude);
    auto median = createSignalBlock(channels, bins);
    for (int c = 0; c < channels; ++c)
        FilterMedian(channel(magnitude, c), channel(median, c), bins, medianLength);
    auto phase = spectrumPhase(spectrum);
    SignalDataPtr advance;
    if (numChannels(previousPhase) >= 1) {
        advance = subtractSignals(phase, previousPhase);
        const float twoPi = 6.2831855f;
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < bins; ++k) {
                float& d = channel(advance, c)[k];
                if (static_cast<double>(d) > M_PI)
                    d -= twoPi;
                if (static_cast<double>(d) < -M_PI)
                    d += twoPi;
            }
    } else {
        advance = createSignalBlock(channels, bins);
        clearSignal(advance);
    }
    phaseHistory.push_back(advance);
    previousPhase = phase;
    if (static_cast<int>(magnitudeHistory.size()) < historyLength)
        return median;

    auto spreadMagnitude = historySpread(magnitudeHistory);
    auto spreadPhase = historySpread(phaseHistory);
    auto ratio = limitSignalBelow(combineSignals(magnitude, median), 1.0f);
    auto score =
        addSignals(scaledSignal(spreadMagnitude, magnitudeSpreadWeight), scaledSignal(spreadPhase, phaseSpreadWeight));
    for (int c = 0; c < channels; ++c) {
        float* s = channel(score, c);
        const float* r = channel(ratio, c);
        for (int k = 0; k < bins; ++k)
            s[k] = (s[k] + 1.0f) - r[k] * peakWeight;
    }
    for (int c = 0; c < channels; ++c) {
        float* hc = channel(h, c);
        const float* med = channel(median, c);
        const float* s = channel(score, c);
        int run = 1;
        for (int o = 5; o < bins - 4; ++o) {
            if (s[o] < 0.5f) {
                ++run;
            } else if (run > 0) {
                const int from = std::max(0, o - run - 4);
                const float start = std::min(hc[from], med[from]);
                const float end = std::min(hc[o + 4], med[o + 4]);
                const float slope = (end - start) / static_cast<float>(run + 8);
                for (int j = 0; j <= run + 7 && from + j < o + 4; ++j)
                    hc[from + j] = start + slope * static_cast<float>(j);
                run = 0;
            }
        }
    }
    while (static_cast<int>(magnitudeHistory.size()) >= historyLength) {
        magnitudeHistory.pop_front();
        if (!phaseHistory.empty())
            phaseHistory.pop_front();
    }
    return h;
}

} // namespace vorn::audio
