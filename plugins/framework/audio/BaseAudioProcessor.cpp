/*
 * Supplies the defaults for audio processors and the overlap-add loop for spectral ones. process
 * queues input, cuts it into overlapping windowed frames and hands each spectrum to
 * processSpectrum; synthesizeFrame turns a spectrum back into a frame on outputFrames, from which
 * process sums finished hops. prepare must set numChannels before prepareWindows, which builds
 * both windows per channel.
 */
#include "BaseAudioProcessor.h"

#include <stdexcept>

#include "SignalOps.h"

namespace vorn::audio {

void BaseAudioProcessor::badIndex() { throw std::out_of_range("Parameter index"); }

bool BaseAudioProcessor::prepare(int channels, double rate)
{
    numChannels = channels;
    sampleRate = rate;
    return true;
}

void BaseAudioProcessor::getParameterRange(int, float&, float&) { badIndex(); }
// No return value is needed because badIndex always throws.
float BaseAudioProcessor::getParameter(int) { badIndex(); }
void BaseAudioProcessor::setParameter(int, float) { badIndex(); }

void BaseSpectralProcessor::prepareWindows()
{
    const int n = fftSize;
    // The window spans two hops, centred in the frame: n = 4096 with overlap 8 gives 1024 samples
    // starting at 1536.
    const int length = 2 * n / overlap;
    auto w = makeSqrtHannWindow(length);
    auto centred = createSignalBlock(1, n);
    clearSignal(centred);
    copyIntoSignal(centred, (n - length) / 2, w, 0, length);
    double sum = 0.0;
    const float* p = channel(centred, 0);
    for (int i = 0; i < n; ++i)
        sum += p[i];
    const float g = static_cast<float>(2.0 / sum);
    analysisWindow = replicateFirstChannel(numChannels, scaledSignal(centred, g));
    // g times h is 1/n, so the analysis scale cancels out once both windows are applied.
    const float h = 1.0f / (static_cast<float>(n) * g);
    synthesisWindow = replicateFirstChannel(numChannels, scaledSignal(centred, h));
}

void BaseSpectralProcessor::reset()
{
    inputQueue.clear();
    outputFrames.clear();
    firstFrame = true;
}

void BaseSpectralProcessor::synthesizeFrame(const SpectrumDataPtr& spectrum)
{
    auto frame = fft.inverse(spectrum);
    multiplySignalsInPlace(frame, synthesisWindow);
    outputFrames.push_back(frame);
}

SignalDataPtr BaseSpectralProcessor::process(const SignalDataPtr& input)
{
    const int n = fftSize, hop = fftSize / overlap;
    inputQueue.push(input);
    // Exactly n queued samples still wait for more. Each pass drops only one hop, leaving the rest
    // for the next overlapping frame.
    while (inputQueue.size() > n) {
        auto frame = inputQueue.peek(n);
        inputQueue.discard(hop);
        if (firstFrame) {
            // Adds the frames that would have begun before the input, zero-filled in front. With
            // overlap 4 they hold the first one, two and three hops, in that order.
            for (int i = 1; i < overlap; ++i) {
                auto start = createSignalBlock(numChannels, n);
                clearSignal(start);
                copyIntoSignal(start, n - i * hop, frame, 0, i * hop);
                multiplySignalsInPlace(start, analysisWindow);
                multiplySignalsInPlace(start, synthesisWindow);
                outputFrames.push_back(start);
            }
            firstFrame = false;
        }
        // The peeked frame is a copy of its own: windowed in place.
        const auto& windowed = multiplySignalsInPlace(frame, analysisWindow);
        auto spectrum = fft.forward(windowed);
        processSpectrum(spectrum, windowed);
    }
    const int frames = static_cast<int>(outputFrames.size());
    // Each frame beyond overlap yields one hop; with fewer, the result is empty.
    auto result = createSignalBlock(numChannels, frames > overlap ? (frames - overlap) * hop : 0);
    int position = 0;
    auto sum = createSignalBlock(numChannels, hop);
    while (static_cast<int>(outputFrames.size()) > overlap) {
        clearSignal(sum);
        int d = 0;
        for (auto it = outputFrames.begin(); d < overlap; ++it, ++d) {
            // Picks the same stretch of time from each frame: with overlap 4, the oldest gives its
            // fourth hop and the newest its first.
            const int from = hop * (overlap - 1 - d);
            for (int c = 0; c < numChannels; ++c) {
                float* dst = channel(sum, c);
                const float* src = channel(*it, c) + from;
                for (int k = 0; k < hop; ++k)
                    dst[k] += src[k];
            }
        }
        copySignalAt(result, position, sum);
        position += hop;
        outputFrames.pop_front();
    }
    return result;
}

} // namespace vorn::audio
