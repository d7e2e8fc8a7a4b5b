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
    virtual void reset();

    const float peakWeight = 0.5f;
    const float magnitudeSpreadWeight = 0.5f;
    const float phaseSpreadWeight = 0.5f;
    const int medianLength = 41;
    const int historyLength = 2;
    size_t historySize() const { return magnitudeHistory.size(); }

private:
    static SignalDataPtr historySpread(const std::list<SignalDataPtr>& history);

    std::list<SignalDataPtr> magnitudeHistory;
    std::list<SignalDataPtr> phaseHistory;
    SignalDataPtr previousPhase;
};

} // namespace vorn::audio

#endif
