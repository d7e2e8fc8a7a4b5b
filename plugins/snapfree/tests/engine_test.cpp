// The click remover without a host: sizes, parameters, transparency and repairs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Declicker.h"
#include "SignalOps.h"

using namespace vorn::audio;

namespace {

TEST(DeclickerEngine, SizesPerRate)
{
    // In each row the latency is the block size plus the context: 2048 + 703 = 2751 at 44100 Hz,
    // 4096 + 1248 = 5344 at 96000 Hz.
    const struct {
        double rate;
        int n, c, d, latency;
    } cases[] = {{44100, 2048, 703, 262, 2751},
                 {48000, 2048, 744, 264, 2792},
                 {22050, 1024, 471, 251, 1495},
                 {96000, 4096, 1248, 264 + 24, 5344},
                 {8000, 1024, 324, 244, 1348}};
    for (auto c : cases) {
        Declicker d;
        EXPECT_EQ(d.getLatency(), 0);
        d.prepare(2, c.rate);
        EXPECT_EQ(d.getBlockSize(), c.n) << c.rate;
        EXPECT_EQ(d.getContextLength(), c.c) << c.rate;
        EXPECT_EQ(d.getLatency(), c.latency) << c.rate;
    }
}

TEST(DeclickerEngine, Parameters)
{
    Declicker d;
    float lo, hi;
    d.getParameterRange(2, lo, hi);
    EXPECT_FLOAT_EQ(lo, 0.1f);
    EXPECT_FLOAT_EQ(hi, 10.0f);
    // A switch is held as 0 or 1, and 0.5 counts as off; the sensitivity below comes back just as
    // it was set.
    d.setParameter(0, 0.5f);
    EXPECT_EQ(d.getParameter(0), 0.0f);
    d.setParameter(1, 150);
    EXPECT_EQ(d.getParameter(1), 150.0f);
    EXPECT_THROW(d.getParameterRange(8, lo, hi), std::out_of_range);
    float crackle, click;
    // No audio has run yet, so there are no rates to take, but the click rate is still written, as
    // 0.
    EXPECT_FALSE(d.takeEventRates(crackle, click));
    EXPECT_EQ(click, 0.0f);
}

SignalDataPtr speechLike(int n, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    auto b = createSignalBlock(1, n);
    for (int i = 0; i < n; ++i)
        channel(b, 0)[i] = 0.3f * std::sin(0.05f * i) + 0.2f * std::sin(0.013f * i) + noise(random);
    return b;
}

// Joins the engine's outputs end to end. The engine sends no leading zeros for its delay, so
// sample i of the result belongs to input sample i and the latency shows only as missing samples
// at the end.
std::vector<float> runEngine(Declicker& d, const SignalDataPtr& input, int block)
{
    std::vector<float> out;
    for (int pos = 0; pos < numSamples(input); pos += block) {
        auto result = d.process(copySignalRange(input, pos, std::min(numSamples(input), pos + block)));
        for (int i = 0; i < numSamples(result); ++i)
            out.push_back(channel(result, 0)[i]);
    }
    return out;
}

TEST(DeclickerEngine, FirstOutputAndTransparency)
{
    Declicker d;
    d.prepare(1, 44100);
    d.reset();
    auto input = speechLike(20000, 1);
    // The engine needs one sample more than its block of 2048 before it gives anything. The first
    // output is then 2048 - 2 * 703 = 642 samples, the block without a context at either side.
    EXPECT_EQ(d.process(copySignalRange(input, 0, 2048)), nullptr);
    auto first = d.process(copySignalRange(input, 2048, 2049));
    EXPECT_EQ(numSamples(first), 642);
    EXPECT_EQ(numSamples(d.process(copySignalRange(input, 2049, 2050))), 0);

    // Both stages off: the delayed input exactly; residual on as well: zeros.
    for (bool residual : {false, true}) {
        Declicker off;
        off.prepare(1, 44100);
        off.reset();
        off.setParameter(0, 0);
        off.setParameter(4, 0);
        off.setParameter(7, residual ? 1.0f : 0.0f);
        auto out = runEngine(off, input, 1000);
        // Without a minimum length an engine that returned nothing would pass the loop below.
        ASSERT_GT(out.size(), 10000u);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], residual ? 0.0f : channel(input, 0)[i]) << i;
    }
}

TEST(DeclickerEngine, RepairsClicksAndCapsTheirLength)
{
    auto clean = speechLike(60000, 2);
    auto clicked = cloneSignal(clean);
    for (int k = 1; k < 10; ++k)
        for (int i = 0; i < 8; ++i)
            channel(clicked, 0)[k * 5500 + i] += (i % 2 ? -0.7f : 0.8f);
    // Parameter 2 ends at 10 ms, so the second length lies far beyond it; the repair has to work
    // just as well there.
    for (float length : {2.0f, 1e6f}) {
        Declicker d;
        d.prepare(1, 44100);
        d.reset();
        d.setParameter(2, length);
        d.setParameter(4, 0);
        auto out = runEngine(d, clicked, 4096);
        double before = 0, after = 0;
        // The window reaches 88 samples, about 2 ms, to each side of a click's start, so harm done
        // to good samples around the click counts against the repair too.
        for (int k = 1; k < 10; ++k)
            for (int i = -88; i < 88; ++i) {
                const size_t at = static_cast<size_t>(k * 5500 + i);
                if (at >= out.size())
                    continue;
                const double e0 = channel(clicked, 0)[at] - channel(clean, 0)[at];
                const double e1 = out[at] - channel(clean, 0)[at];
                before += e0 * e0;
                after += e1 * e1;
            }
        // More than 6 dB means that less than about a quarter of the clicks' energy is left.
        EXPECT_GT(10 * std::log10(before / after), 6.0) << length;
        float crackle, click;
        EXPECT_TRUE(d.takeEventRates(crackle, click));
        EXPECT_GT(click, 0.0f);
    }
}

TEST(DeclickerEngine, SilenceStaysSilent)
{
    Declicker d;
    d.prepare(2, 48000);
    d.reset();
    auto silence = createSignalBlock(2, 10000);
    clearSignal(silence);
    auto out = d.process(silence);
    for (int i = 0; i < numSamples(out); ++i)
        ASSERT_EQ(channel(out, 1)[i], 0.0f);
}

} // namespace
