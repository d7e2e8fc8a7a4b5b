// Magnitude responses of the six equalizer band types at a list of frequencies. The
// equalizer designs its filter from them and the curve editors draw them, so what is shown
// and what is heard follow the same formulas. Single precision; 0 Hz relies on infinities.
#ifndef HARMOLITH_PLUGINS_BANDRESPONSES_H
#define HARMOLITH_PLUGINS_BANDRESPONSES_H

#include <vector>

#include "SignalData.h"

namespace vorn::audio {

using FrequencyList = std::vector<float>;

SignalDataPtr peakFilterResponse(const FrequencyList& frequencies, float gainDb, float frequency, float bandwidth,
                                 float order);
SignalDataPtr notchFilterResponse(const FrequencyList& frequencies, float frequency, float bandwidth, float order);
SignalDataPtr lowShelfResponse(const FrequencyList& frequencies, float gainDb, float frequency, float order);
SignalDataPtr highShelfResponse(const FrequencyList& frequencies, float gainDb, float frequency, float order);
SignalDataPtr highPassResponse(const FrequencyList& frequencies, float frequency, float order);
SignalDataPtr lowPassResponse(const FrequencyList& frequencies, float frequency, float order);

} // namespace vorn::audio

#endif
