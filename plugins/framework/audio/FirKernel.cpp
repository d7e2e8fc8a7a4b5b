/*
 * Runs one kernel FIR state per channel, all with the same tap count. An impulse must be set
 * before filtering, because setImpulse creates the states that filter, loadHistory, getHistory and
 * clearHistory work on. The kernel's delay line and the history blocks run in opposite time order,
 * so history is flipped on its way in and out.
 */
#include "FirKernel.h"

#include <kernels/kernels.h>

namespace vorn::audio {

FirKernel::~FirKernel() { releaseStates(); }

void FirKernel::releaseStates()
{
    for (FirState* s : states)
        FirRelease(s);
    states.clear();
}

void FirKernel::setImpulse(const SignalDataPtr& impulse)
{
    taps = numSamples(impulse);
    numChannels = vorn::audio::numChannels(impulse);
    states.assign(static_cast<size_t>(numChannels), nullptr);
    for (int32_t c = 0; c < numChannels; ++c)
        FirCreate(&states[static_cast<size_t>(c)], channel(impulse, c), taps, nullptr);
}

void FirKernel::updateImpulse(const SignalDataPtr& impulse)
{
    // Setting taps in place leaves the delay lines alone, so the output carries on from the past
    // input.
    if (numSamples(impulse) == taps && vorn::audio::numChannels(impulse) == numChannels) {
        for (int32_t c = 0; c < numChannels; ++c)
            FirSetTaps(channel(impulse, c), states[static_cast<size_t>(c)]);
        return;
    }
    // setImpulse overwrites the state pointers, so the old states have to be released first.
    releaseStates();
    setImpulse(impulse);
}

SignalDataPtr FirKernel::filter(const SignalDataPtr& input)
{
    auto out = createSignalBlock(vorn::audio::numChannels(input), numSamples(input));
    // Input channels beyond the impulse's channels are not filtered, and their output samples stay
    // uninitialised.
    for (int32_t c = 0; c < vorn::audio::numChannels(input) && c < numChannels; ++c)
        FirFilter(channel(input, c), channel(out, c), numSamples(input), states[static_cast<size_t>(c)]);
    return out;
}

void FirKernel::loadHistory(const SignalDataPtr& history)
{
    auto block = createSignalBlock(numChannels, taps);
    clearSignal(block);
    // Right-aligns a short history behind zeros: with 4 taps, history h0 h1 becomes 0 0 h0 h1,
    // then h1 h0 0 0 after the flip.
    copySignalAt(block, taps - numSamples(history), history);
    for (int32_t c = 0; c < numChannels; ++c) {
        VectorFlipInPlace(channel(block, c), taps);
        FirSetDelayLine(states[static_cast<size_t>(c)], channel(block, c));
    }
}

SignalDataPtr FirKernel::getHistory()
{
    auto block = createSignalBlock(numChannels, taps);
    for (int32_t c = 0; c < numChannels; ++c) {
        FirGetDelayLine(states[static_cast<size_t>(c)], channel(block, c));
        VectorFlipInPlace(channel(block, c), taps);
    }
    return block;
}

void FirKernel::clearHistory()
{
    auto zeros = createSignalBlock(1, taps);
    clearSignal(zeros);
    for (int32_t c = 0; c < numChannels; ++c)
        FirSetDelayLine(states[static_cast<size_t>(c)], channel(zeros, 0));
}

} // namespace vorn::audio
