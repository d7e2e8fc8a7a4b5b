// All-pole models by the autocorrelation method and the Levinson-Durbin recursion, and gap
// filling from both sides of a gap. Sums and the recursion run in double precision.
#ifndef HARMOLITH_PLUGINS_LINEARPREDICTION_H
#define HARMOLITH_PLUGINS_LINEARPREDICTION_H

#include "SignalData.h"

namespace vorn::audio {

// Per channel, count coefficients a[0] = 1 .. a[count-1]; a channel whose recursion fails
// gets 1, 0, 0, ... (a model that predicts 0).
SignalDataPtr linearPredictionCoefficients(const SignalDataPtr& block, int32_t count);
bool levinsonDurbin(const float* samples, int32_t n, double* coefficients, int32_t order);
// Overwrites [start, end) of output's channel with the cross-faded forward and backward
// predictions from input; needs start >= count and end + count <= numSamples(input).
void predictSamples(const SignalDataPtr& input, const SignalDataPtr& output, const SignalDataPtr& coefficients,
                    int32_t ch, int32_t start, int32_t end, float offsetFactor);

} // namespace vorn::audio

#endif
