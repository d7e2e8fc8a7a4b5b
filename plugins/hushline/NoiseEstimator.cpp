/*
 * Estimates the noise under a signal from one frame's magnitudes and what the frame before left
 * behind. The log magnitude and phase advance of a frame join two short histories; their spreads
 * and the magnitude's ratio to a running median give every bin a score, and runs of low scores are
 * replaced by straight lines. Until two frames are there, the median itself is the answer. Because
 * of this carried state, frames must come in time order, with a reset between unrelated signals.
 */
#include "NoiseEstimator.h"

#include <kernels/kernels.h>

#include <cmath>

#include "SignalOps.h"

namespace vorn::audio {

// Makes the next call act like the first one, which returns the median. The scratch blocks may
// stay, since they are overwritten before they are read.
void NoiseEstimator::reset()
{
    magnitudeHistory.clear();
    phaseHistory.clear();
    previousPhase = nullptr;
}

// Each step is the kernel call the block arithmetic of SignalOps makes, on blocks kept from
// the last frame instead of new ones, so the results are the same to the bit.
const SignalDataPtr& NoiseEstimator::historySpread(const std::list<SignalDataPtr>& history, SignalDataPtr& result)
{
    // The history must not be empty: its front is read here and its size is a divisor below.
    const int32_t channels = numChannels(history.front()), bins = numSamples(history.front());
    const SignalDataPtr& m = reusableSignal(mean, channels, bins);
    const SignalDataPtr& acc = reusableSignal(sum, channels, bins);
    const SignalDataPtr& d = reusableSignal(difference, channels, bins);
    const SignalDataPtr& sq = reusableSignal(square, channels, bins);
    const SignalDataPtr& out = reusableSignal(result, channels, bins);
    const float scale = 1.0f / static_cast<float>(history.size());
    for (int32_t c = 0; c < channels; ++c) {
        float* mc = channel(m, c);
        VectorCopy(channel(history.front(), c), mc, bins);
        for (auto it = std::next(history.begin()); it != history.end(); ++it)
            VectorAddInPlace(channel(*it, c), mc, bins);
        VectorScaleInPlace(scale, mc, bins);
        float* ac = channel(acc, c);
        VectorZero(ac, bins);
        for (const auto& x : history) {
            VectorCopy(channel(x, c), channel(d, c), bins);
            VectorSubtractInPlace(mc, channel(d, c), bins);
            VectorSquare(channel(d, c), channel(sq, c), bins);
            VectorAddInPlace(channel(sq, c), ac, bins);
        }
        // The scale is applied after the root, so the result is the root of the summed squares
        // divided by the count. Values 1 and 3 have mean 2 and squares summing to 2, giving 1.414
        // / 2 = 0.707. The score weights work on this scale.
        VectorSqrt(ac, channel(out, c), bins);
        VectorScaleInPlace(scale, channel(out, c), bins);
    }
    return out;
}

// Shares the histories with the overload below, so a caller may switch between the two forms from
// frame to frame.
SignalDataPtr NoiseEstimator::estimate(const SpectrumDataPtr& spectrum)
{
    return estimate(spectrum, spectrumMagnitude(spectrum));
}

SignalDataPtr NoiseEstimator::estimate(const SpectrumDataPtr& spectrum, const SignalDataPtr& magnitude)
{
    const int channels = numChannels(spectrum), bins = numSamples(spectrum);
    const SignalDataPtr& h = reusableSignal(estimateBlock, channels, bins);
    // Held by value, as are phase and advance, because these blocks are moved into the histories
    // and previousPhase. The references beside them name scratch blocks that stay in their
    // members.
    SignalDataPtr logMagnitude = reusableSignal(spareLogMagnitude, channels, bins);
    const SignalDataPtr& median = reusableSignal(medianBlock, channels, bins);
    SignalDataPtr phase = reusableSignal(sparePhase, channels, bins);
    SignalDataPtr advance = reusableSignal(spareAdvance, channels, bins);
    for (int c = 0; c < channels; ++c) {
        const float* mc = channel(magnitude, c);
        VectorCopy(mc, channel(h, c), bins);
        float* lc = channel(logMagnitude, c);
        // The offset keeps the logarithm finite: a bin of 0 becomes -6. Taking logs makes the
        // spread measure relative change, so loud and quiet bins are judged alike.
        for (int k = 0; k < bins; ++k)
            lc[k] = std::log10(mc[k] + 0.000001f);
        // A narrow peak fills far less than half of the 41-bin window and so hardly moves the
        // median, which follows the floor around it.
        FilterMedian(mc, channel(median, c), bins, medianLength);
        ComplexPhase(reinterpret_cast<const KernelComplex*>(channel(spectrum, c)), channel(phase, c), bins);
    }
    magnitudeHistory.push_back(std::move(logMagnitude));
    if (numChannels(previousPhase) >= 1) {
        const float twoPi = 6.2831855f;
        for (int c = 0; c < channels; ++c) {
            float* ad = channel(advance, c);
            VectorCopy(channel(phase, c), ad, bins);
            VectorSubtractInPlace(channel(previousPhase, c), ad, bins);
            // Wraps the phase step into -pi to pi, so that a -6.0 becomes 0.283. One turn is
            // enough while both phases lie within that range themselves.
            for (int k = 0; k < bins; ++k) {
                float& d = ad[k];
                if (static_cast<double>(d) > M_PI)
                    d -= twoPi;
                if (static_cast<double>(d) < -M_PI)
                    d += twoPi;
            }
        }
    } else {
        // The first frame has no earlier phase. A zero advance is stored so that both histories
        // stay equally long.
        clearSignal(advance);
    }
    phaseHistory.push_back(std::move(advance));
    // The old block goes to the spare before the new phase takes its place; in the other order it
    // would be lost for reuse.
    sparePhase = std::move(previousPhase);
    previousPhase = std::move(phase);
    if (static_cast<int>(magnitudeHistory.size()) < historyLength)
        return median;

    const SignalDataPtr& spreadM = historySpread(magnitudeHistory, spreadMagnitude);
    const SignalDataPtr& spreadP = historySpread(phaseHistory, spreadPhase);
    const SignalDataPtr& q = reusableSignal(quotient, channels, bins);
    const SignalDataPtr& ratio = reusableSignal(ratioBlock, channels, bins);
    const SignalDataPtr& score = reusableSignal(scoreBlock, channels, bins);
    const SignalDataPtr& p = reusableSignal(phaseScore, channels, bins);
    for (int c = 0; c < channels; ++c) {
        VectorCopy(channel(magnitude, c), channel(q, c), bins);
        VectorDivideInPlace(channel(median, c), channel(q, c), bins);
        VectorLimitBelow(channel(q, c), channel(ratio, c), bins, 1.0f);
        float* s = channel(score, c);
        VectorCopy(channel(spreadM, c), s, bins);
        VectorScaleInPlace(magnitudeSpreadWeight, s, bins);
        VectorCopy(channel(spreadP, c), channel(p, c), bins);
        VectorScaleInPlace(phaseSpreadWeight, channel(p, c), bins);
        VectorAddInPlace(channel(p, c), s, bins);
        const float* r = channel(ratio, c);
        // Below 0.5 counts as wanted signal. A bin at or under its median has ratio 1 and scores
        // at least 0.5 whatever its spreads, so it is kept as noise. A perfectly steady bin at
        // twice its median scores 1 - 2 x 0.5 = 0.
        for (int k = 0; k < bins; ++k)
            s[k] = (s[k] + 1.0f) - r[k] * peakWeight;
    }
    for (int c = 0; c < channels; ++c) {
        float* hc = channel(h, c);
        const float* med = channel(median, c);
        const float* s = channel(score, c);
        // Starting at 1 makes the first line begin at bin 0: if bin 5 is noise-like, it runs from
        // bin 0 to its end point at bin 9.
        int run = 1;
        // These limits keep o + 4 inside the block. With nine bins or fewer the loop does not run
        // and the magnitudes come back unchanged.
        for (int o = 5; o < bins - 4; ++o) {
            if (s[o] < 0.5f) {
                ++run;
            } else if (run > 0) {
                // The line reaches four bins beyond the run, where a peak's skirts still show.
                // With bins 20 to 22 low, o is 23 and run 3: the line starts at bin 16, aims at
                // bin 27 and overwrites 16 to 26.
                const int from = std::max(0, o - run - 4);
                // Taking the smaller of magnitude and median keeps a peak at an end point from
                // lifting the whole line.
                const float start = std::min(hc[from], med[from]);
                const float end = std::min(hc[o + 4], med[o + 4]);
                const float slope = (end - start) / static_cast<float>(run + 8);
                for (int j = 0; j <= run + 7 && from + j < o + 4; ++j)
                    hc[from + j] = start + slope * static_cast<float>(j);
                run = 0;
            }
        }
    }
    // Leaves one entry in the history, so the next frame makes a pair again. The blocks taken out
    // become the next frame's spares.
    while (static_cast<int>(magnitudeHistory.size()) >= historyLength) {
        spareLogMagnitude = std::move(magnitudeHistory.front());
        magnitudeHistory.pop_front();
        if (!phaseHistory.empty()) {
            spareAdvance = std::move(phaseHistory.front());
            phaseHistory.pop_front();
        }
    }
    return h;
}

} // namespace vorn::audio
