/*
 * Splits a stream into overlapping blocks and repairs clicks and crackles in each. process queues
 * the input and, once enough samples wait, fits a short predictor, marks events by prediction
 * error, patches the clicks, fits a longer predictor to the patched audio and repairs the original
 * block again, then gates the spectrum around crackles. The middle of a block, between two context
 * margins, goes out; its tail is kept so that a repair crossing the edge continues in the next
 * block. prepare has to run first because it sets the sizes, then reset, which prefills the input
 * queue.
 */
#include "Declicker.h"

#include <algorithm>
#include <cmath>

#include <kernels/kernels.h>

#include "LinearPrediction.h"
#include "SignalOps.h"

namespace vorn::audio {

bool Declicker::prepare(int channels, double rate)
{
    // The members are set before makeSmoothingKernel runs below, since it sizes its block by
    // numChannels.
    numChannels = channels;
    sampleRate = rate;
    const double fs = rate;
    smoothingLength = std::max(1, static_cast<int>(fs * smoothingMs / 1000));
    const int e = std::max(1, static_cast<int>(fs * maximumClickLengthMs / 1000));
    const int m = static_cast<int>(marginFraction * e);
    // The guard keeps the scan in detectEvents far enough from the block end that its look-ahead
    // of half a smoothing length and the click margin stay inside the block. At 48 kHz it is 24 +
    // 240 = 264 samples.
    detectionGuard = std::max(smoothingLength, m + std::max(shortPredictorLength, longPredictorLength));
    // Context has to hold a margin, the long predictor's history and the longest click: 24 + 240 +
    // 480 = 744 samples at 48 kHz.
    contextLength = std::max(smoothingLength, m + longPredictorLength + e);
    int n = nearestPowerOfTwo(static_cast<int>(fs / 25));
    // process advances by blockSize - 2 * contextLength, so that difference must stay positive. At
    // 48 kHz a block of 2048 leaves a hop of 2048 - 1488 = 560.
    while (2 * contextLength >= n)
        n *= 2;
    blockSize = n;
    smoothingKernel = makeSmoothingKernel(smoothingLength);
    carryEnd.assign(static_cast<size_t>(channels), 0);
    return true;
}

// Rows follow the index order of getParameter and setParameter, so the three must change together.
void Declicker::getParameterRange(int index, float& minimum, float& maximum)
{
    static const float ranges[numParameters][2] = {{0, 1}, {0, 100}, {0.1f, 10}, {0, 1},
                                                   {0, 1}, {0, 100}, {0, 100},   {0, 1}};
    if (index < 0 || index >= numParameters)
        badIndex();
    minimum = ranges[index][0];
    maximum = ranges[index][1];
}

float Declicker::getParameter(int index)
{
    switch (index) {
    case 0: return enableDeclick ? 1.0f : 0.0f;
    case 1: return clickSensitivity;
    case 2: return clickLengthMs;
    case 3: return detectDropouts ? 1.0f : 0.0f;
    case 4: return enableDecrackle ? 1.0f : 0.0f;
    case 5: return crackleSensitivity;
    case 6: return crackleReduction;
    case 7: return residualMode ? 1.0f : 0.0f;
    default: badIndex();
    }
}

// Switches count as on above 0.5. Numbers are stored as given, without clamping to
// getParameterRange.
void Declicker::setParameter(int index, float value)
{
    switch (index) {
    case 0: enableDeclick = value > 0.5f; break;
    case 1: clickSensitivity = value; break;
    case 2: clickLengthMs = value; break;
    case 3: detectDropouts = value > 0.5f; break;
    case 4: enableDecrackle = value > 0.5f; break;
    case 5: crackleSensitivity = value; break;
    case 6: crackleReduction = value; break;
    case 7: residualMode = value > 0.5f; break;
    default: badIndex();
    }
}

void Declicker::reset()
{
    inputQueue.clear();
    outputQueue.clear();
    // These zeros give the first real sample a full left context, so the first block's output
    // begins exactly at it.
    auto zeros = createSignalBlock(numChannels, contextLength);
    clearSignal(zeros);
    inputQueue.push(zeros);
    carryEnd.assign(static_cast<size_t>(numChannels), 0);
    // The tail belongs to the stream before the reset; the next one starts without it.
    previousTail = nullptr;
}

SignalDataPtr Declicker::makeSmoothingKernel(int length)
{
    auto k = createSignalBlock(numChannels, length);
    // Using i + 1 over length + 1 avoids zero taps at the ends. The taps sum to (length + 1) / (2
    // * length), about 0.52 for 24 taps, so smoothing also roughly halves the level that the click
    // threshold is compared with.
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < length; ++i)
            channel(k, c)[i] = static_cast<float>((0.5 - 0.5 * std::cos(2 * M_PI * (i + 1) / (length + 1))) / length);
    return k;
}

SignalDataPtr Declicker::makeFadeWindow(int length)
{
    auto w = createSignalBlock(1, length);
    // An inverted bell: near 1 at the ends and, for an odd length, exactly 0 in the centre.
    for (int i = 0; i < length; ++i)
        channel(w, 0)[i] = static_cast<float>(0.5 + 0.5 * std::cos(2 * M_PI * (i + 1) / (length + 1)));
    return w;
}

SignalDataPtr Declicker::firFilter(const SignalDataPtr& taps, const SignalDataPtr& x)
{
    FirKernel kernel;
    kernel.setImpulse(taps);
    return kernel.filter(x);
}

void Declicker::detectEvents(const SignalDataPtr& block, const SignalDataPtr& predictor,
                             std::vector<ClickEvent>& clicks, std::vector<CrackleEvent>& crackles,
                             std::vector<float>& residualRms, std::vector<int>& clickEnd)
{
    const int n = blockSize, c0 = contextLength, guard = detectionGuard, l = smoothingLength;
    auto forwardError = absSignal(firFilter(predictor, block));
    // Filtering the reversed block and reversing the result gives the error of predicting each
    // sample from its future.
    auto backwardError = absSignal(reverseSignal(firFilter(predictor, reverseSignal(block))));
    // A click disturbs the forward error after it and the backward error before it; their
    // geometric mean is large only where both are, which narrows the mark to the click itself.
    auto detection = sqrtSignal(multiplySignals(forwardError, backwardError));
    residualRms = channelRms(detection);
    // Filled before the early return because process reads an entry per channel even when
    // detection is off.
    clickEnd.assign(static_cast<size_t>(numChannels), 0);
    // Read once, so a switch flipped by another thread can't change the rules halfway through a
    // scan.
    const bool declick = enableDeclick, decrackle = enableDecrackle;
    if (!declick && !decrackle)
        return;
    // The sum also reacts where only one direction fails to predict, a place where the product can
    // be close to zero.
    auto clickSource = detectDropouts ? addSignals(forwardError, backwardError) : detection;
    auto smoothed = firFilter(smoothingKernel, clickSource);
    auto sourceRms = channelRms(clickSource);
    // Repairs are sized for the longest click; a longer setting would reach past the block.
    const float lengthMs = std::min(clickLengthMs.load(), maximumClickLengthMs);
    const int maxLen = std::max(1, static_cast<int>(lengthMs * static_cast<float>(sampleRate) / 1000));
    const int margin = static_cast<int>(marginFraction * maxLen);
    for (int ch = 0; ch < numChannels; ++ch) {
        // Sensitivity lowers the threshold by 0.2 dB per percent: 30 gives 8 - 6 = 2 dB, or 1.26
        // times the channel's RMS. The crackle level below is absolute instead: 30 gives -30 dB,
        // about 0.032.
        const float threshold =
            sourceRms[static_cast<size_t>(ch)] * std::pow(10.0f, (8.0f - 0.2f * clickSensitivity.load()) / 20.0f);
        const float crackleLevel = std::pow(10.0f, (-0.4f * crackleSensitivity.load() - 18.0f) / 20.0f);
        const float* sm = channel(smoothed, ch);
        const float* det = channel(detection, ch);
        float peak = 0;
        int peakPos = -1, run = 0, hold = 0;
        for (int pos = c0; pos < n - guard; ++pos) {
            // Reading half a kernel ahead makes up for the delay of the smoothing filter.
            const float v = sm[pos + l / 2];
            if (v > peak)
                peak = v, peakPos = pos;
            if (run > 0) {
                if (v < threshold) {
                    // run counts the samples from the crossing up to pos, so pos - run is the
                    // first one. A run over 100 to 104 closes at 105 with run 5, and the margin
                    // widens it on both sides.
                    int end = pos + margin, start = pos - run - margin;
                    if (end - start > maxLen) {
                        // Too long a span is cut to maxLen around its peak: with maxLen 96, a span
                        // of 896 to 1100 peaking at 1000 becomes 952 to 1048. If the cut span
                        // would reach the tail, it is moved back to end just before it.
                        start = std::max(start, peakPos - maxLen / 2);
                        end = start + maxLen;
                        if (end >= n - c0) {
                            end = n - c0 - 1;
                            start = end - maxLen;
                        }
                    }
                    clicks.push_back({ch, start, end});
                    if (start < n - c0)
                        clickEnd[static_cast<size_t>(ch)] = end;
                    peak = 0;
                    run = 0;
                    // Skips both click and crackle detection just after a repair. A 2 ms limit at
                    // 48 kHz gives a margin of 4, hence 8 samples.
                    hold = 2 * margin;
                } else {
                    ++run;
                }
            } else if (hold > 0) {
                --hold;
            } else if (v > threshold && declick) {
                run = 1;
            } else if (det[pos] > crackleLevel && decrackle) {
                crackles.push_back({ch, pos});
            }
        }
    }
}

SignalDataPtr Declicker::repairClicks(const SignalDataPtr& block, const SignalDataPtr& predictor,
                                      const std::vector<ClickEvent>& clicks)
{
    // Repairs go into a copy, so block stays intact for the second pass and for residual mode.
    auto result = cloneSignal(block);
    for (const auto& click : clicks)
        predictSamples(block, result, predictor, click.channel, click.start, click.end, 0.0f);
    return result;
}

SignalDataPtr Declicker::decrackle(const SignalDataPtr& work, const std::vector<CrackleEvent>& crackles,
                                   const std::vector<float>& residualRms)
{
    const int n = blockSize, bins = n / 2 + 1;
    auto x = fft.forward(work);
    // The floor keeps every magnitude above zero before it is used to form the gain.
    auto m = limitSignalBelow(spectrumMagnitude(x), std::pow(10.0f, -9.6f));
    auto t = createSignalBlock(numChannels, bins);
    const float reduction = crackleReduction;
    for (int c = 0; c < numChannels; ++c)
        fillSignal(t, c, 0, -1, residualRms[static_cast<size_t>(c)] * reduction);
    // Bins weaker than the threshold go negative in the subtraction and clamp to gain 0; no bin is
    // amplified.
    auto g = clampSignal(combineSignals(subtractSignals(m, t), m), 0.0f, 1.0f);
    auto p = scaledSignal(fft.inverse(multiplySpectra(x, toSpectrumBlock(g))), 1.0f / static_cast<float>(n));
    int q = std::max(1, static_cast<int>(fadeMs * sampleRate / 1000 + 0.5));
    // An odd length gives the window a centre sample to put on the event. At 48 kHz, 9.6 rounds to
    // 10 and becomes 11, reaching 5 samples to each side.
    if (q % 2 == 0)
        ++q;
    if (numSamples(fadeWindow) != q)
        fadeWindow = makeFadeWindow(q);
    auto mask = createSignalBlock(numChannels, n);
    fillSignal(mask, -1, 0, -1, 1.0f);
    const int half = (q - 1) / 2;
    for (const auto& event : crackles)
        for (int i = -half; i <= half; ++i) {
            const int at = event.position + i;
            // Multiplying lets the fades of neighbouring crackles overlap without the mask leaving
            // 0 to 1.
            if (at >= 0 && at < n)
                channel(mask, event.channel)[at] *= channel(fadeWindow, 0)[i + half];
        }
    auto inverse = createSignalBlock(numChannels, n);
    fillSignal(inverse, -1, 0, -1, 1.0f);
    subtractSignalsInPlace(inverse, mask);
    // Crossfades from work to the gated signal p at each crackle. Without crackles the mask stays
    // 1 and work passes through.
    return addSignalsInPlace(multiplySignals(mask, work), multiplySignalsInPlace(inverse, p));
}

SignalDataPtr Declicker::process(const SignalDataPtr& input)
{
    const int n = blockSize, c0 = contextLength, hop = n - 2 * c0;
    inputQueue.push(input);
    bool finished = false;
    while (inputQueue.size() > c0 + n) {
        auto block = inputQueue.peek(n);
        // The free function is qualified because the member numChannels hides it. The window is
        // rebuilt when prepare has changed the size or channel count.
        if (numSamples(analysisWindow) != n || vorn::audio::numChannels(analysisWindow) != numChannels)
            analysisWindow = replicateFirstChannel(numChannels, makeHammingWindow(n));
        auto shortPredictor =
            linearPredictionCoefficients(multiplySignals(block, analysisWindow), shortPredictorLength);
        std::vector<ClickEvent> clicks;
        std::vector<CrackleEvent> crackles;
        std::vector<float> residualRms;
        std::vector<int> clickEnd;
        detectEvents(block, shortPredictor, clicks, crackles, residualRms, clickEnd);
        auto patched = repairClicks(block, shortPredictor, clicks);
        // Fitted to the patched audio so that the clicks don't skew the longer model; the patch
        // itself is then dropped and the repair starts again from block.
        auto longPredictor =
            linearPredictionCoefficients(multiplySignals(patched, analysisWindow), longPredictorLength);
        auto work = repairClicks(block, longPredictor, clicks);
        work = decrackle(work, crackles, residualRms);
        if (residualMode)
            work = subtractSignals(block, work);
        crackleCount += static_cast<int64_t>(crackles.size());
        clickCount += static_cast<int64_t>(clicks.size());
        countedSamples += n - 2 * detectionGuard;
        // The carry is taken from the first block after a reset on, so a fresh instance and
        // one prepared again repair the same clicks.
        for (int ch = 0; ch < numChannels; ++ch) {
            // Block position c0 is where the previous tail begins, and the tail holds c0 samples,
            // hence the cap at 2 * c0.
            const int e = std::min(carryEnd[static_cast<size_t>(ch)], 2 * c0);
            if (e > c0 && numSamples(previousTail) > 0)
                VectorCopy(channel(previousTail, ch), channel(work, ch) + c0, e - c0);
            // Moves the click end into the next block's coordinates by subtracting the hop. With a
            // hop of 560, an end at 1400 becomes 840, so 840 - 744 = 96 samples come from the
            // tail.
            carryEnd[static_cast<size_t>(ch)] = clickEnd[static_cast<size_t>(ch)] + 2 * c0 - n;
        }
        previousTail = copySignalRange(work, n - c0, n);
        outputQueue.push(copySignalRange(work, c0, n - c0));
        inputQueue.discard(hop);
        finished = true;
    }
    (void)finished;
    if (outputQueue.channelCount() < 0)
        return nullptr;
    // The length varies from call to call: it is whatever the blocks finished in this call
    // produced, possibly nothing.
    return outputQueue.pop(outputQueue.size());
}

bool Declicker::takeEventRates(float& crackleRate, float& clickRate)
{
    // exchange reads and clears in one step, so an event added meanwhile is kept for the next
    // call.
    const int64_t counted = countedSamples.exchange(0);
    const int64_t crackle = crackleCount.exchange(0), click = clickCount.exchange(0);
    if (counted < 1) {
        crackleRate = clickRate = 0.0f;
        return false;
    }
    // Gives events per second and channel: 100 clicks in 48000 counted samples of two channels at
    // 48 kHz make 50.
    const double scale = sampleRate / (static_cast<double>(counted) * numChannels);
    crackleRate = static_cast<float>(crackle * scale);
    clickRate = static_cast<float>(click * scale);
    return true;
}

} // namespace vorn::audio
