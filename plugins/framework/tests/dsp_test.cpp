// Signal blocks, block arithmetic, FFT wrapper, linear prediction, the spectral framework and
// the FIR bank, against the behaviour their users rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "BandResponses.h"
#include "BaseAudioProcessor.h"
#include "FirKernel.h"
#include "LinearPrediction.h"
#include "RealFft.h"
#include "SignalOps.h"

using namespace vorn::audio;

namespace {

// Sample i of channel c is start + i + 1000 * c, so an expected value shows both where it came
// from and which channel. Whole numbers of this size are exact in a float, which permits
// EXPECT_EQ.
SignalDataPtr ramp(int channels, int n, float start = 0.0f)
{
    auto b = createSignalBlock(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            channel(b, c)[i] = start + static_cast<float>(i) + 1000.0f * c;
    return b;
}

// A null block counts as zero channels and zero samples, whereas an empty block keeps its channel
// count but has no data pointer. Pushing an empty block is enough to give the queue its channel
// count.
TEST(SignalBlocks, NullAndEmptyBlocks)
{
    SignalDataPtr none;
    EXPECT_EQ(numChannels(none), 0);
    EXPECT_EQ(numSamples(none), 0);
    EXPECT_EQ(cloneSignal(none), nullptr);
    auto empty = createSignalBlock(3, 0);
    EXPECT_EQ(numChannels(empty), 3);
    EXPECT_EQ(channel(empty, 0), nullptr);
    SignalDataQueue queue;
    EXPECT_EQ(queue.peek(4), nullptr);
    queue.push(empty);
    EXPECT_EQ(queue.channelCount(), 3);
    EXPECT_EQ(queue.size(), 0);
}

TEST(SignalBlocks, QueueKeepsOneStreamAcrossBlocks)
{
    SignalDataQueue queue;
    for (int k = 0; k < 3; ++k) {
        // The starts 0, 100 and 200 make the three blocks one continuous ramp from 0 to 299.
        auto b = ramp(2, 100, 100.0f * k);
        queue.push(b);
        fillSignal(b, -1, 0, -1, -7.0f); // the queue holds its own copy
    }
    // Taking 150 samples crosses from the first block into the second; the last one in channel 1
    // is 149 + 1000. What remains has to begin at 150.
    auto first = queue.pop(150);
    EXPECT_EQ(queue.size(), 150);
    EXPECT_EQ(channel(first, 1)[149], 1149.0f);
    auto rest = queue.peek(150);
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(channel(rest, 0)[i], 150.0f + i);
    queue.discard(150);
    EXPECT_EQ(queue.size(), 0);
}

TEST(SignalBlocks, FillAndRanges)
{
    auto b = ramp(2, 10);
    // Channel -1 selects all channels and end -1 runs to the end of the block. Index 3 keeps its
    // ramp value because filling starts at 4.
    fillSignal(b, -1, 4, -1, 9.0f);
    EXPECT_EQ(channel(b, 1)[3], 1003.0f);
    EXPECT_EQ(channel(b, 0)[9], 9.0f);
    // The end is exclusive: samples 2, 3 and 4 are copied, so index 0 in channel 1 is 1002.
    auto r = copySignalRange(b, 2, 5);
    EXPECT_EQ(numSamples(r), 3);
    EXPECT_EQ(channel(r, 1)[0], 1002.0f);
    auto w = replicateFirstChannel(3, r);
    EXPECT_EQ(channel(w, 2)[1], 3.0f);
}

TEST(SignalOps, TableOfResults)
{
    auto a = createSignalBlock(1, 3);
    float* p = channel(a, 0);
    // Gain is 10^(dB / 20), so 0 dB gives 1, 20 dB gives 10 and -6.0206 dB gives one half.
    p[0] = 0, p[1] = 20, p[2] = -6.0206f;
    auto g = decibelsToGain(a);
    EXPECT_NEAR(channel(g, 0)[0], 1.0f, 1e-6);
    EXPECT_NEAR(channel(g, 0)[1], 10.0f, 1e-5);
    EXPECT_NEAR(channel(g, 0)[2], 0.5f, 1e-6);
    p[0] = -3, p[1] = 0.5f, p[2] = 7;
    auto c = clampSignal(a, -1, 1);
    EXPECT_EQ(channel(c, 0)[0], -1.0f);
    EXPECT_EQ(channel(c, 0)[1], 0.5f);
    EXPECT_EQ(channel(c, 0)[2], 1.0f);
    // Alternating +1 and -1 has a mean of 0 but a root mean square of 1, which tells the two
    // apart.
    auto alt = createSignalBlock(1, 4);
    for (int i = 0; i < 4; ++i)
        channel(alt, 0)[i] = i % 2 ? -1.0f : 1.0f;
    EXPECT_FLOAT_EQ(channelRms(alt)[0], 1.0f);
    // The plain product leaves its operand at 7 and returns 49 in a new block; the in-place form
    // returns the very block it was given, now holding 49.
    auto m = multiplySignals(a, a);
    EXPECT_EQ(channel(a, 0)[2], 7.0f);
    EXPECT_EQ(channel(m, 0)[2], 49.0f);
    EXPECT_EQ(multiplySignalsInPlace(a, a), a);
    EXPECT_EQ(channel(a, 0)[2], 49.0f);
}

TEST(SignalOps, Scalars)
{
    // Nearest is by distance: 1764 is 284 below 2048 but 740 above 1024. Ties go down, so 3 gives
    // 2 and 6 gives 4, and 0 stays 0.
    const std::pair<int, int> powers[] = {{1764, 2048}, {1920, 2048}, {3840, 4096}, {882, 1024},
                                          {3, 2},       {6, 4},       {1, 1},       {0, 0}};
    for (auto [n, p] : powers)
        EXPECT_EQ(nearestPowerOfTwo(n), p) << n;
    // Halves round away from zero on both sides, unlike the round-half-to-even default of many
    // maths routines.
    EXPECT_EQ(roundToInt(-0.5), -1);
    EXPECT_EQ(roundToInt(0.49), 0);
    EXPECT_EQ(roundToInt(2.5), 3);
    EXPECT_EQ(roundToInt(-2.5), -3);
}

TEST(RealFftWrapper, UnscaledRoundTripAndLazySetUp)
{
    RealFft fft;
    auto x = ramp(2, 2048);
    auto spectrum = fft.forward(x);
    // A real transform of N samples has N / 2 + 1 distinct bins: 2048 / 2 + 1 = 1025.
    EXPECT_EQ(numSamples(spectrum), 1025);
    auto back = fft.inverse(spectrum);
    // Neither direction divides by N, so the round trip returns 2048 times the input and the
    // tolerance is scaled by the same factor.
    for (int i = 0; i < 2048; i += 97)
        EXPECT_NEAR(channel(back, 1)[i], 2048.0f * channel(x, 1)[i], 2048.0f * 2e-3f);
    auto ones = createSignalBlock(1, 1024);
    fillSignal(ones, -1, 0, -1, 1.0f);
    // Reusing the object with another length has to resize it. A constant signal puts its sum,
    // 1024, in bin 0 and nothing in the others.
    auto s = fft.forward(ones);
    EXPECT_EQ(fft.size(), 1024);
    EXPECT_NEAR(channel(s, 0)[0].real(), 1024.0f, 1e-3);
    EXPECT_NEAR(std::abs(channel(s, 0)[5]), 0.0f, 1e-3);
    // Five points of a symmetric Hann window are 0, 0.5, 1, 0.5, 0; the square root turns 0.5 into
    // 0.7071.
    auto w = makeSqrtHannWindow(5);
    EXPECT_NEAR(channel(w, 0)[1], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(channel(w, 0)[2], 1.0f, 1e-6);
    EXPECT_NEAR(channel(w, 0)[4], 0.0f, 1e-6);
}

TEST(LinearPredictionModel, SilenceAndSinusoid)
{
    // Silence has no energy to normalise by, so the model must fall back to a leading 1 followed
    // by zeros.
    auto silent = createSignalBlock(1, 256);
    clearSignal(silent);
    auto c = linearPredictionCoefficients(silent, 4);
    EXPECT_EQ(channel(c, 0)[0], 1.0f);
    EXPECT_EQ(channel(c, 0)[3], 0.0f);

    const double w = 0.5; // well inside the band, where the short fit is well conditioned
    auto sine = createSignalBlock(1, 4000);
    for (int i = 0; i < 4000; ++i)
        channel(sine, 0)[i] = static_cast<float>(std::sin(w * i));
    // A sine obeys x[n] = 2cos(w)x[n-1] - x[n-2], so the three coefficients are 1, -2cos(w) and 1.
    // The count includes the leading 1; for w = 0.5 the middle one is about -1.755.
    auto a = linearPredictionCoefficients(sine, 3);
    EXPECT_NEAR(channel(a, 0)[1], -2 * std::cos(w), 1e-2);
    EXPECT_NEAR(channel(a, 0)[2], 1.0, 1e-2);
    auto repaired = cloneSignal(sine);
    // The gap is zeroed only in the copy, while the model comes from the intact sine. Samples 2000
    // to 2009 therefore have to be rebuilt by prediction to come within the tolerance.
    fillSignal(repaired, 0, 2000, 2010, 0.0f);
    auto model = linearPredictionCoefficients(sine, 24);
    predictSamples(sine, repaired, model, 0, 2000, 2010, 0.0f);
    for (int i = 2000; i < 2010; ++i)
        EXPECT_NEAR(channel(repaired, 0)[i], channel(sine, 0)[i], 3e-3) << i;
    // A one-sample gap is the forward prediction alone.
    auto one = cloneSignal(sine);
    predictSamples(sine, one, model, 0, 3000, 3001, 0.0f);
    EXPECT_NEAR(channel(one, 0)[3000], channel(sine, 0)[3000], 1e-3);
}

// Hands each spectrum to synthesis unchanged, so any difference between input and output comes
// from the framing, windowing and overlap-add of the base class.
class PassThrough : public BaseSpectralProcessor {
public:
    bool prepare(int channels, double rate) override
    {
        numChannels = channels;
        sampleRate = rate;
        fftSize = 2048;
        overlap = 4;
        prepareWindows();
        return true;
    }
    SignalDataPtr window() const { return analysisWindow; }

protected:
    void processSpectrum(const SpectrumDataPtr& spectrum, const SignalDataPtr&) override { synthesizeFrame(spectrum); }
};

// Feeds a sine through a fresh processor, cycling through the given block sizes and shortening the
// last one to reach total exactly. With 4096 and 20000 that is four full blocks and one of 3616.
// The list must hold positive sizes, or pos would never advance.
std::vector<float> runPassThrough(const std::vector<int>& blocks, int total)
{
    PassThrough p;
    p.prepare(1, 44100);
    std::vector<float> out;
    int pos = 0;
    for (size_t k = 0; pos < total; ++k) {
        int n = std::min(blocks[k % blocks.size()], total - pos);
        auto in = createSignalBlock(1, n);
        // The phase uses the absolute position, so the input is the same however it is cut up.
        for (int i = 0; i < n; ++i)
            channel(in, 0)[i] = static_cast<float>(std::sin(0.01 * (pos + i)));
        auto result = p.process(in);
        // The channel count has to be right even when a call returns no samples yet.
        EXPECT_EQ(numChannels(result), 1);
        for (int i = 0; i < numSamples(result); ++i)
            out.push_back(channel(result, 0)[i]);
        pos += n;
    }
    return out;
}

TEST(SpectralFramework, ReproducesTheInputWhateverTheBlocks)
{
    PassThrough p;
    p.prepare(1, 44100);
    // 2560 equals one frame of 2048 plus one hop of 2048 / 4 = 512.
    EXPECT_EQ(p.getLatency(), 2560);
    const float* w = channel(p.window(), 0);
    // The window is non-zero only strictly between 512 and 1535, the middle half of the frame.
    EXPECT_EQ(w[512], 0.0f);
    EXPECT_GT(w[513], 0.0f);
    EXPECT_GT(w[1534], 0.0f);
    EXPECT_EQ(w[1535], 0.0f);

    auto a = runPassThrough({4096}, 20000);
    auto b = runPassThrough({1}, 20000);
    auto c = runPassThrough({100}, 20000);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), c.size());
    // Equality is exact, not approximate: block size must not change a single bit of the output.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    // From the third hop on the output is the input delayed by one frame (N samples).
    for (size_t i = 1024; i < a.size(); i += 37)
        ASSERT_NEAR(a[i], std::sin(0.01 * static_cast<double>(i)), 2e-3) << i;
    EXPECT_THROW(p.getParameter(99), std::out_of_range);
}

TEST(FirBank, StreamsAcrossBlocksAndKeepsHistory)
{
    auto taps = createSignalBlock(2, 33);
    // The taps differ per channel, so filtering with the wrong channel's impulse would show.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 33; ++i)
            channel(taps, c)[i] = 1.0f / (1 + i + c);
    auto x = ramp(2, 1000);
    FirKernel whole, parts;
    whole.setImpulse(taps);
    parts.setImpulse(taps);
    auto all = whole.filter(x);
    for (int start = 0; start < 1000; start += 100) {
        // Each 100-sample part needs the tail of the previous one, as the impulse has 33 taps. A
        // filter that forgot its history would differ at the start of every part after the first.
        auto y = parts.filter(copySignalRange(x, start, start + 100));
        for (int i = 0; i < 100; ++i)
            ASSERT_NEAR(channel(y, 1)[i], channel(all, 1)[start + i], 1e-2f);
    }
    auto history = copySignalRange(x, 0, 33);
    parts.loadHistory(history);
    auto back = parts.getHistory();
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ(channel(back, 1)[i], channel(history, 1)[i]);
    // A single tap of 1 is the identity, with no added delay.
    auto unit = createSignalBlock(2, 1);
    fillSignal(unit, -1, 0, -1, 1.0f);
    FirKernel identity;
    identity.setImpulse(unit);
    auto same = identity.filter(x);
    EXPECT_EQ(channel(same, 1)[999], channel(x, 1)[999]);
}

// The expected numbers follow from x, the frequency over the centre or cut-off, with a low-pass
// shape of 1 / sqrt(1 + x^4). The high-pass is one minus that shape taken at 1 / x: at 500 Hz, 1 -
// 1 / sqrt(1.0625)... is matched by x = 0.5, giving 0.02986.
TEST(BandResponses, PublishedExamples)
{
    const FrequencyList f = {1000.0f, 1414.2f, 500.0f, 250.0f, 0.0f};
    auto peak = peakFilterResponse(f, 12, 1000, 1, 2);
    // At the centre the full 12 dB applies, 10^(12 / 20) = 3.981. At 1414.2 Hz the excess over 1
    // is scaled by 0.7071: 1 + 2.981 * 0.7071 = 3.108.
    EXPECT_NEAR(channel(peak, 0)[0], 3.981f, 1e-3);
    EXPECT_NEAR(channel(peak, 0)[1], 3.108f, 1e-3);
    EXPECT_NEAR(channel(peakFilterResponse(f, -12, 1000, 1, 2), 0)[0], 0.2512f, 1e-4);
    auto hp = highPassResponse(f, 1000, 2);
    EXPECT_NEAR(channel(hp, 0)[0], 0.2929f, 1e-4);
    EXPECT_NEAR(channel(hp, 0)[2], 0.02986f, 1e-5);
    EXPECT_NEAR(channel(hp, 0)[3], 0.00195f, 1e-5);
    EXPECT_EQ(channel(hp, 0)[4], 0.0f);
    auto shelf = lowShelfResponse(f, 6, 1000, 2);
    // 6 dB is a gain of 1.9953, reached in full at 0 Hz; at the corner it is 1 + 0.9953 * 0.7071 =
    // 1.7038.
    EXPECT_NEAR(channel(shelf, 0)[0], 1.7038f, 1e-4);
    EXPECT_NEAR(channel(shelf, 0)[4], 1.9953f, 1e-4);
    auto notch = notchFilterResponse({1000.0f, 1000.0f * std::sqrt(2.0f)}, 1000, 1, 3);
    EXPECT_EQ(channel(notch, 0)[0], 0.0f);
    EXPECT_NEAR(channel(notch, 0)[1], 1 - 1 / std::sqrt(2.0f), 1e-4);
    // A gain of 0 dB has to give exactly 1 at every frequency, including 0 Hz.
    auto flat = peakFilterResponse(f, 0, 1000, 1, 2);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(channel(flat, 0)[i], 1.0f);
    EXPECT_EQ(numSamples(lowPassResponse({}, 100, 2)), 0);
}

} // namespace
