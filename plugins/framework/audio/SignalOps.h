// Whole-block arithmetic: one kernel-library call per channel. In-place forms run over the
// left block's channels and samples; by-value forms work on a clone of the left block; the
// rest return new blocks of the input's shape. Nothing here checks shapes or statuses.
#ifndef HARMOLITH_PLUGINS_SIGNALOPS_H
#define HARMOLITH_PLUGINS_SIGNALOPS_H

#include <vector>

#include "SignalData.h"

namespace vorn::audio {

const SignalDataPtr& addSignalsInPlace(const SignalDataPtr& a, const SignalDataPtr& b);
const SignalDataPtr& subtractSignalsInPlace(const SignalDataPtr& a, const SignalDataPtr& b);
const SignalDataPtr& multiplySignalsInPlace(const SignalDataPtr& a, const SignalDataPtr& b);
const SignalDataPtr& combineSignalsInPlace(const SignalDataPtr& a, const SignalDataPtr& b);
const SignalDataPtr& scaleSignalInPlace(const SignalDataPtr& a, float c);
const SpectrumDataPtr& multiplySpectraInPlace(const SpectrumDataPtr& a, const SpectrumDataPtr& b);
const SpectrumDataPtr& subtractSpectraInPlace(const SpectrumDataPtr& a, const SpectrumDataPtr& b);

SignalDataPtr addSignals(const SignalDataPtr& a, const SignalDataPtr& b);
SignalDataPtr subtractSignals(const SignalDataPtr& a, const SignalDataPtr& b);
SignalDataPtr multiplySignals(const SignalDataPtr& a, const SignalDataPtr& b);
SignalDataPtr combineSignals(const SignalDataPtr& a, const SignalDataPtr& b);
void scaleSignal(const SignalDataPtr& a, float c, SignalDataPtr& result);
SignalDataPtr scaledSignal(const SignalDataPtr& a, float c);
SpectrumDataPtr multiplySpectra(const SpectrumDataPtr& a, const SpectrumDataPtr& b);
SpectrumDataPtr subtractSpectra(const SpectrumDataPtr& a, const SpectrumDataPtr& b);

SignalDataPtr spectrumMagnitude(const SpectrumDataPtr& s);
SignalDataPtr spectrumPhase(const SpectrumDataPtr& s);
SignalDataPtr absSignal(const SignalDataPtr& a);
SignalDataPtr squareSignal(const SignalDataPtr& a);
SignalDataPtr sqrtSignal(const SignalDataPtr& a);
SignalDataPtr reverseSignal(const SignalDataPtr& a);
SignalDataPtr limitSignalAbove(const SignalDataPtr& a, float level);
SignalDataPtr limitSignalBelow(const SignalDataPtr& a, float level);
SignalDataPtr clampSignal(const SignalDataPtr& a, float low, float high);
SignalDataPtr decibelsToGain(const SignalDataPtr& a);
SignalDataPtr gainToDecibels(const SignalDataPtr& a);
std::vector<float> channelSums(const SignalDataPtr& a);
std::vector<float> channelRms(const SignalDataPtr& a);

// Halves away from zero: 2.5 -> 3, -2.5 -> -3.
int roundToInt(double x);
// The power of two nearest to n, the smaller on a tie: 1764 -> 2048, 6 -> 4, 0 -> 0.
int nearestPowerOfTwo(int n);

} // namespace vorn::audio

#endif
