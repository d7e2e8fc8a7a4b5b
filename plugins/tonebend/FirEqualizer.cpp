/*
 * Turns band settings into FIR taps and runs audio through them. Parameter writes only store a
 * value and, for band settings, raise a flag; process takes that flag, redesigns on the calling
 * thread and blends the old filter into the new one. prepare has to come first, because it sets
 * the lengths and bin frequencies that every design reads. Once the leading delay has been
 * dropped, the scaled output also feeds overlapping analysis frames, whose smoothed magnitudes
 * getDisplaySpectrum hands out as copies.
 */
#include "FirEqualizer.h"

#include <algorithm>
#include <cmath>

#include "BandResponses.h"
#include "SignalOps.h"

namespace vorn::audio {

FirEqualizer::FirEqualizer()
{
    // Type codes as designFilter reads them: a low shelf, four peaks and a high shelf, all
    // starting at 0 dB gain.
    const int types[numBands] = {0, 1, 1, 1, 1, 2};
    const float frequencies[numBands] = {50, 150, 500, 1500, 5000, 12000};
    for (int b = 0; b < numBands; ++b) {
        bandTypes[b] = types[b];
        bandFrequencies[b] = frequencies[b];
        bandGains[b] = 0.0f;
        bandWidths[b] = 1.0f;
        bandSlopes[b] = 12.0f;
    }
}

bool FirEqualizer::prepare(int channels, double rate)
{
    numChannels = channels;
    sampleRate = rate;
    firLength = roundToInt(rate * 0.24);
    // The nearest power of two can lie below the filter length, so it is doubled then. At 44100 Hz
    // the filter has 10584 taps; a nearest power of 8192 becomes 16384.
    int n = nearestPowerOfTwo(firLength);
    if (n < firLength)
        n *= 2;
    fftSize = n;
    // Half the filter length is the delay of the centred taps; process removes that many samples
    // from the start of its output.
    samplesToDrop = firLength / 2;
    analysisSize = n;
    filterChanged = true;
    binFrequencies.resize(static_cast<size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
        binFrequencies[static_cast<size_t>(k)] = static_cast<float>(rate * k / n);
    // The analysis state is made for one shape; a new shape starts it again.
    analysisQueue.clear();
    analysisWindow = nullptr;
    {
        std::lock_guard<std::mutex> lock(displayLock);
        displaySpectrum = nullptr;
    }
    // Comes last because the design reads fftSize, firLength and binFrequencies set above.
    designFilter();
    return true;
}

void FirEqualizer::getParameterRange(int index, float& minimum, float& maximum)
{
    if (index < 0 || index >= numParameters)
        badIndex();
    // Indices 0 to 29 are five groups of six, one entry per band: type, frequency, gain, width,
    // slope. Index 8, for example, is the frequency of the third band. Indices 30 to 32 are single
    // values.
    if (index < 6) {
        minimum = 0, maximum = 5;
    } else if (index < 12) {
        // The upper limit follows the sample rate; a rate of 1 or less counts as not yet set and
        // gives 20000.
        minimum = 20, maximum = sampleRate <= 1.0 ? 20000.0f : static_cast<float>(sampleRate / 2);
    } else if (index < 18) {
        minimum = -16, maximum = 16;
    } else if (index < 24) {
        minimum = 0.1f, maximum = 3;
    } else if (index < 30) {
        minimum = 3, maximum = 120;
    } else if (index == 30) {
        minimum = -16, maximum = 16;
    } else if (index == 31) {
        minimum = 0, maximum = 1;
    } else {
        minimum = 0, maximum = 96;
    }
}

void FirEqualizer::getStoredParameterRange(int index, float& minimum, float& maximum)
{
    getParameterRange(index, minimum, maximum);
    // A band frequency reaches half the rate it was set at, up to half of 384 kHz.
    if (index >= 6 && index < 12)
        maximum = 192000.0f;
}

float FirEqualizer::getParameter(int index)
{
    if (index < 0 || index >= numParameters)
        badIndex();
    if (index < 6)
        return static_cast<float>(bandTypes[index].load());
    if (index < 12)
        return bandFrequencies[index - 6];
    if (index < 18)
        return bandGains[index - 12];
    if (index < 24)
        return bandWidths[index - 18];
    if (index < 30)
        return bandSlopes[index - 24];
    if (index == 30)
        return masterGain;
    if (index == 31)
        return showSpectrum ? 1.0f : 0.0f;
    return displayDecay;
}

void FirEqualizer::setParameter(int index, float value)
{
    if (index < 0 || index >= numParameters)
        badIndex();
    if (index < 6)
        bandTypes[index] = roundToInt(value);
    else if (index < 12)
        bandFrequencies[index - 6] = value;
    else if (index < 18)
        bandGains[index - 12] = value;
    else if (index < 24)
        bandWidths[index - 18] = value;
    else if (index < 30)
        bandSlopes[index - 24] = value;
    else if (index == 30)
        masterGain = value;
    else if (index == 31)
        showSpectrum = value > 0.5f;
    else
        displayDecay = value;
    // Raised after the value is stored, so the block that takes the flag also sees the new value.
    // Indices 30 and up need no redesign, since process reads them directly.
    if (index < 30)
        filterChanged = true;
}

// Starts a new stream with the same taps: the delay is dropped again and old input no longer rings
// into the output. Before prepare there is no filter length, and the kernel is left alone.
void FirEqualizer::reset()
{
    samplesToDrop = firLength / 2;
    if (firLength > 0)
        kernel.clearHistory();
}

void FirEqualizer::designFilter()
{
    const int n = fftSize, length = firLength;
    auto response = createSignalBlock(1, n / 2 + 1);
    // The product starts at 1/n rather than 1 to carry the scale of the inverse transform.
    fillSignal(response, -1, 0, -1, 1.0f / static_cast<float>(n));
    for (int b = 0; b < numBands; ++b) {
        // Each 6 dB of slope counts as one order, so the default 12 gives order 2.
        const float order = bandSlopes[b] / 6.0f;
        const float f = bandFrequencies[b], gain = bandGains[b], width = bandWidths[b];
        SignalDataPtr band;
        switch (bandTypes[b].load()) {
        case 0: band = lowShelfResponse(binFrequencies, gain, f, order); break;
        case 1: band = peakFilterResponse(binFrequencies, gain, f, width, order); break;
        case 2: band = highShelfResponse(binFrequencies, gain, f, order); break;
        case 3: band = highPassResponse(binFrequencies, f, order); break;
        case 4: band = notchFilterResponse(binFrequencies, f, width, order); break;
        case 5: band = lowPassResponse(binFrequencies, f, order); break;
        default: break; // a type outside 0..5 leaves the band flat
        }
        if (band)
            multiplySignalsInPlace(response, band);
    }
    // The response has no phase, so the impulse is centred on sample 0 and its earlier half wraps
    // to the end of the block. The two copies swap the halves to put the peak at tap length / 2.
    // With n = 16384 and length = 10584, samples 11092 to 16383 become taps 0 to 5291, and sample
    // 0 becomes tap 5292.
    auto impulse = designFft.inverse(toSpectrumBlock(response));
    auto taps = createSignalBlock(1, length);
    const int half = length / 2;
    copyIntoSignal(taps, 0, impulse, n - half, n);
    copyIntoSignal(taps, half, impulse, 0, half);
    // An odd length leaves one tap beyond the two halves; 0 keeps the response.
    if (length > 2 * half)
        channel(taps, 0)[length - 1] = 0.0f;
    currentTaps = taps;
    kernel.updateImpulse(replicateFirstChannel(numChannels, taps));
}

SignalDataPtr FirEqualizer::designTaps() { return cloneSignal(currentTaps); }

void FirEqualizer::prepareCrossfade(int n)
{
    // The qualified name is needed because the member numChannels hides the free function. The
    // fades are kept until the block size or channel count changes.
    if (numChannels == vorn::audio::numChannels(fadeIn) && numSamples(fadeIn) == n)
        return;
    // The rising half of a window of 2n points fades the new filter in, the falling half fades the
    // old one out.
    auto w = makeHannWindow(2 * n);
    fadeIn = replicateFirstChannel(numChannels, copySignalRange(w, 0, n));
    fadeOut = replicateFirstChannel(numChannels, copySignalRange(w, n, 2 * n));
}

SignalDataPtr FirEqualizer::process(const SignalDataPtr& input)
{
    const int n = numSamples(input);
    SignalDataPtr output;
    // Take the change first: a change made while the filter is designed belongs to the next block.
    if (filterChanged.exchange(false)) {
        // Both filters must run over this block from the same past input. Filtering moves the
        // history on, so it is saved before the old taps run and put back before the new ones do.
        auto history = kernel.getHistory();
        auto old = kernel.filter(input);
        designFilter();
        kernel.loadHistory(history);
        auto fresh = kernel.filter(input);
        if (n >= 2) {
            prepareCrossfade(n);
            output = addSignals(multiplySignals(old, fadeOut), multiplySignals(fresh, fadeIn));
        } else {
            // The Hann window needs 3 points; a 1-sample block takes the new filter alone.
            output = fresh;
        }
    } else {
        output = kernel.filter(input);
    }
    // A block that lies wholly inside the delay yields null. At 44100 Hz, 5292 samples go: with
    // blocks of 512, ten calls return null and the eleventh returns its last 340 samples.
    if (samplesToDrop > 0) {
        if (samplesToDrop < n)
            output = copySignalRange(output, samplesToDrop, n);
        else
            output = nullptr;
        samplesToDrop = std::max(samplesToDrop - n, 0);
    }
    if (!output)
        return nullptr;
    output = scaledSignal(output, std::pow(10.0f, masterGain.load() / 20.0f));
    if (showSpectrum && spectrumClients > 0) {
        analysisQueue.push(output);
        while (analysisQueue.size() > analysisSize) {
            // Frames start 1/25 s apart and overlap: at 44100 Hz each one moves on by 1764
            // samples, so peek leaves the frame queued and only the hop is discarded.
            const int hop = static_cast<int>(sampleRate / 25);
            analyseFrame(analysisQueue.peek(analysisSize), hop);
            analysisQueue.discard(hop);
        }
    }
    return output;
}

void FirEqualizer::analyseFrame(const SignalDataPtr& frame, int hop)
{
    if (vorn::audio::numChannels(analysisWindow) != numChannels || numSamples(analysisWindow) != analysisSize) {
        auto w = makeBlackmanWindow(analysisSize, 0.16f);
        // Dividing by the sum makes the window's weights add up to 1 whatever analysisSize is.
        const float s = channelSums(w)[0];
        analysisWindow = scaledSignal(replicateFirstChannel(numChannels, w), 1.0f / s);
    }
    auto magnitude = spectrumMagnitude(analysisFft.forward(multiplySignals(frame, analysisWindow)));
    // Taken only after the transform, so a reader of the spectrum never waits for the FFT.
    std::lock_guard<std::mutex> lock(displayLock);
    if (!displaySpectrum) {
        displaySpectrum = magnitude;
        return;
    }
    // The decay in dB per second becomes the share of the old spectrum kept over one hop. With 12
    // dB and a hop of 0.04 s, a is 10^(-0.024), about 0.946, so k moves the display about 5%
    // towards the new frame. A decay of 0 gives k = 0 and holds the display still.
    const float a =
        std::pow(10.0f, displayDecay.load() * static_cast<float>(-hop) / static_cast<float>(sampleRate) / 20.0f);
    const float k = 1.0f - a;
    // A new block, so a copy the editor holds is never changed under it.
    displaySpectrum =
        addSignalsInPlace(cloneSignal(displaySpectrum), scaledSignal(subtractSignals(magnitude, displaySpectrum), k));
}

SignalDataPtr FirEqualizer::getDisplaySpectrum()
{
    // Held while cloning, since analyseFrame and prepare replace the pointer under the same lock.
    std::lock_guard<std::mutex> lock(displayLock);
    return cloneSignal(displaySpectrum);
}

} // namespace vorn::audio
