// Per-bin noise-floor estimate of one analysis frame: bins that look like wanted signal
// (steady magnitude, steady phase advance, a peak over the neighbours) are cut out and
// bridged by straight lines between the noise-like bins on either side.
#ifndef HARMOLITH_PLUGINS_NOISEESTIMATOR_H
#define HARMOLITH_PLUGINS_NOISEESTIMATOR_H

#include <list>

#include "SignalData.h"

namespace vorn::audio {

class NoiseEstimator {
public:
    virtual ~NoiseEstimator() = default;
    SignalDataPtr estimate(const SpectrumDataPtr& spectrum);
    // The same, given the spectrum's magnitude (which the caller needs as well). The block
    // returned is the estimator's own and is reused by its next call unless still held.
    SignalDataPtr estimate(const SpectrumDataPtr& spectrum, const SignalDataPtr& magnitude);
    virtual void reset();

    const float peakWeight = 0.5f;
    const float magnitudeSpreadWeight = 0.5f;
    const float phaseSpreadWeight = 0.5f;
    const int medianLength = 41;
    const int historyLength = 2;
    size_t historySize() const { return magnitudeHistory.size(); }

private:
    const SignalDataPtr& historySpread(const std::list<SignalDataPtr>& history, SignalDataPtr& result);

    std::list<SignalDataPtr> magnitudeHistory;
    std::list<SignalDataPtr> phaseHistory;
    SignalDataPtr previousPhase;
    // Blocks kept from one frame to the next so a frame allocates nothing: those that left
    // the histories, and scratch space.
    SignalDataPtr spareLogMagnitude, spareAdvance, sparePhase;
    SignalDataPtr estimateBlock, medianBlock, mean, sum, difference, square, spreadMagnitude, spreadPhase, quotient,
        ratioBlock, scoreBlock, phaseScore;
};

} // namespace vorn::audio

#endif
