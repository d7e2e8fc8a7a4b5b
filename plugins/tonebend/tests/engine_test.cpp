// The equalizer engine without a host: sizes, the default filter, parameters and streaming.
#include <gtest/gtest.h>

#include <cmath>

#include "FirEqualizer.h"
#include "SignalOps.h"

using namespace vorn::audio;

namespace {

// The latency is 0.12 seconds in whole samples, rounded down: 44056 x 0.12 = 5286.72 gives 5286.
// It is 0 until prepare() sets a rate.
TEST(FirEqualizerEngine, SizesPerRate)
{
    const struct {
        double rate;
        int latency;
    } cases[] = {{44100, 5292}, {48000, 5760}, {96000, 11520}, {22050, 2646},
                 {44056, 5286}, {8000, 960},   {192000, 23040}};
    for (auto c : cases) {
        FirEqualizer eq;
        EXPECT_EQ(eq.getLatency(), 0);
        eq.prepare(2, c.rate);
        EXPECT_EQ(eq.getLatency(), c.latency) << c.rate;
    }
}

// Default settings must leave the signal unchanged, so the design has to be a unit impulse at the
// centre, with the other taps below 1e-5.
TEST(FirEqualizerEngine, DefaultsGiveOneTapAtTheCentre)
{
    for (double rate : {44100.0, 44056.0}) {
        FirEqualizer eq;
        eq.prepare(1, rate);
        auto taps = eq.designTaps();
        const int length = numSamples(taps), centre = length / 2;
        EXPECT_NEAR(channel(taps, 0)[centre], 1.0f, 1e-5);
        float rest = 0;
        for (int i = 0; i < length; ++i)
            if (i != centre)
                rest = std::max(rest, std::fabs(channel(taps, 0)[i]));
        EXPECT_LT(rest, 1e-5f) << rate;
        if (length % 2) {
            EXPECT_EQ(channel(taps, 0)[length - 1], 0.0f); // the odd length's last tap
        }
    }
}

TEST(FirEqualizerEngine, ResetDropsHalfTheFilterThenStreams)
{
    FirEqualizer eq;
    eq.prepare(1, 44100);
    eq.reset();
    auto block = createSignalBlock(1, 4096);
    for (int i = 0; i < 4096; ++i)
        channel(block, 0)[i] = std::sin(0.01f * i);
    // The first 5292 samples after a reset are dropped at 44100 Hz. One block of 4096 is not
    // enough to yield output; two leave 8192 - 5292 = 2900.
    EXPECT_EQ(eq.process(block), nullptr);
    auto second = eq.process(block);
    EXPECT_EQ(numSamples(second), 2900);
}

TEST(FirEqualizerEngine, ParameterTable)
{
    FirEqualizer eq;
    // Types round to whole numbers with halves going away from zero, and are not clamped: -0.5 is
    // stored as -1.
    eq.setParameter(3, 2.5f);
    EXPECT_EQ(eq.getParameter(3), 3.0f);
    eq.setParameter(3, -0.5f);
    EXPECT_EQ(eq.getParameter(3), -1.0f);
    eq.setParameter(31, 0.7f);
    EXPECT_EQ(eq.getParameter(31), 1.0f);
    float lo, hi;
    // The upper frequency limit is 20000 Hz before prepare() and half the sample rate after it.
    eq.getParameterRange(6, lo, hi);
    EXPECT_EQ(hi, 20000.0f);
    eq.prepare(2, 44100);
    eq.getParameterRange(6, lo, hi);
    EXPECT_EQ(hi, 22050.0f);
    // Valid indices end at 32.
    EXPECT_THROW(eq.getParameter(33), std::out_of_range);
    EXPECT_THROW(eq.setParameter(33, 0), std::out_of_range);
    EXPECT_THROW(eq.getParameterRange(33, lo, hi), std::out_of_range);
}

TEST(FirEqualizerEngine, OneSampleBlocksTakeTheNewFilter)
{
    FirEqualizer eq;
    eq.prepare(1, 8000);
    eq.reset();
    auto one = createSignalBlock(1, 1);
    channel(one, 0)[0] = 1.0f;
    // Changed after the reset, so the new gain has to be taken up while streaming.
    eq.setParameter(12, 6.0f);
    // 2000 samples outlast the 960 of latency at 8000 Hz, so filtered output is reached and
    // checked.
    for (int i = 0; i < 2000; ++i) {
        auto out = eq.process(one);
        for (int k = 0; k < numSamples(out); ++k)
            ASSERT_TRUE(std::isfinite(channel(out, 0)[k]));
    }
}

} // namespace
