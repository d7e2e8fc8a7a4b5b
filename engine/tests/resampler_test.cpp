/*
 * Checks CAudioResampler's output counts, timing, channel mixing and end of stream. Init sets
 * rates and channel counts, PutInput queues interleaved samples, GetOutput takes whatever frames
 * can already be computed, and Flush releases the rest at the end. The queue starts with 76
 * prefilled frames, and an output frame needs input ahead of it, so 75 input frames stay
 * unanswered until Flush.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <vector>

#include "shared/AudioResampler.h"

namespace {

// Sizes are in samples, not frames, and the result holds only what is ready after this input; the
// remainder stays queued in r.
std::vector<float> Feed(CAudioResampler& r, const std::vector<float>& in)
{
    r.PutInput(in.data(), in.size());
    std::vector<float> out;
    r.GetOutput(out);
    return out;
}

} // namespace

TEST(Resampler, EqualRatesMapChannelsWithTheSpecifiedDelay)
{
    CAudioResampler r;
    r.Init(44100, 44100, 1, 2);
    std::vector<float> in(1000);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i) * 0.001f;
    // 1000 frames join the 76 of the prefill. Each output frame uses up one, and output stops with
    // 151 left: 1076 - 925 = 151.
    const auto out = Feed(r, in);
    ASSERT_EQ(out.size(), 925u * 2);
    for (std::size_t i = 0; i < 925; ++i) {
        ASSERT_EQ(out[2 * i], in[i]) << i; // the prefill lines up with the window centre
        ASSERT_EQ(out[2 * i + 1], out[2 * i]);
    }
    EXPECT_EQ(r.QueuedFrames(), 151u);
}

TEST(Resampler, InitWithTheSameFormatKeepsQueuedInput)
{
    CAudioResampler r;
    r.Init(48000, 44100, 2, 2);
    std::vector<float> in(2 * 60, 0.5f);
    EXPECT_TRUE(Feed(r, in).empty()); // fewer than 76 frames: nothing comes out yet
    // The 76 prefilled frames plus the 60 just put in.
    EXPECT_EQ(r.QueuedFrames(), 136u);
    r.Init(48000, 44100, 2, 2);
    EXPECT_EQ(r.QueuedFrames(), 136u);
    r.Init(48000, 44100, 1, 2); // another input layout: old frames are not reinterpreted
    EXPECT_EQ(r.QueuedFrames(), 76u);
}

// The step is the input distance per output frame in units of 1/4096, rounded down: 44100 x 4096 /
// 48000 = 3763.2 gives 3763, and halving the rate gives exactly 8192.
TEST(Resampler, StepsAndTables)
{
    CAudioResampler r;
    r.Init(44100, 48000, 2, 2);
    EXPECT_EQ(r.Step(), 3763);
    r.Init(96000, 48000, 1, 1);
    EXPECT_EQ(r.Step(), 8192);
    const float* phase0 = r.Table();
    EXPECT_EQ(phase0[75], 0.5f);
    // Index 75 is the centre of the window. A low-pass at half the band has its zero crossings at
    // even distances from the centre, so those entries must vanish; the centre itself is 0.5.
    for (int j = -74; j <= 74; j += 2) {
        if (j != 0) {
            EXPECT_NEAR(phase0[75 + j], 0.0f, 1e-6) << j;
        }
    }
}

// Rows are input channels and columns are outputs. Input 2 goes to both sides, input 3 to neither,
// and 4 and 5 to one side each.
TEST(Resampler, DownmixMatrix)
{
    CAudioResampler r;
    r.Init(44100, 44100, 6, 2);
    const float h = 0.7071f;
    const float want[6][2] = {{1, 0}, {0, 1}, {h, h}, {0, 0}, {h, 0}, {0, h}};
    for (int b = 0; b < 6; ++b)
        for (int o = 0; o < 2; ++o)
            EXPECT_EQ(r.m_matrix[b][o], want[b][o]) << b << "," << o;
    std::vector<float> in(6 * 300);
    for (std::size_t f = 0; f < 300; ++f)
        for (int c = 0; c < 6; ++c)
            in[f * 6 + c] = static_cast<float>(c + 1);
    // Each channel holds a constant, its number plus one, so an output value is simply the
    // weighted sum of the matrix column. Frame 100 lies more than 75 frames from either end of the
    // input, clear of the prefill.
    const auto out = Feed(r, in);
    ASSERT_GE(out.size(), 2u * 200);
    EXPECT_FLOAT_EQ(out[2 * 100], 1.0f + 3 * h + 5 * h);
    EXPECT_FLOAT_EQ(out[2 * 100 + 1], 2.0f + 3 * h + 6 * h);
}

TEST(Resampler, SinesLandAtTheSpecifiedTimes)
{
    // Output frame k is the input at time k * step / 4096 - 1 input frames.
    struct Case {
        int in, out;
        double hz;
        double tolerance;
    };
    const Case cases[] = {{44100, 48000, 1000.0, 2e-3}, {48000, 44100, 3000.0, 2e-3}, {96000, 48000, 5000.0, 2e-3}};
    for (const Case& c : cases) {
        CAudioResampler r;
        r.Init(c.in, c.out, 1, 1);
        std::vector<float> out, all;
        for (int block = 0; block < 8; ++block) {
            std::vector<float> in(1024);
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] =
                    static_cast<float>(0.5 * std::sin(2 * M_PI * c.hz * static_cast<double>(block * 1024 + i) / c.in));
            r.PutInput(in.data(), in.size());
            r.GetOutput(out);
            // GetOutput has to replace the contents of out, not add to them, or earlier blocks
            // would be repeated in all.
            all.insert(all.end(), out.begin(), out.end());
        }
        // The expected times use the rounded step, not the ratio of the rates. For 44100 to 48000
        // the two differ by about 0.00005 input frames per output frame, which would grow to some
        // 0.4 frames by the end of the run.
        const double step = r.Step() / 4096.0;
        ASSERT_GT(all.size(), 4000u);
        double worst = 0;
        // The first outputs are skipped because their window still reaches into the prefill, where
        // there is no sine.
        for (std::size_t k = 200; k < all.size(); ++k) {
            const double t = static_cast<double>(k) * step - 1.0;
            worst = std::max(worst, std::abs(all[k] - 0.5 * std::sin(2 * M_PI * c.hz * t / c.in)));
        }
        EXPECT_LT(worst, c.tolerance) << c.in << " -> " << c.out;
    }
}

// Pins the weight of every input and output pair for each mapping in the table, including pairs
// without a downmix rule, where equal channel numbers are joined and the others dropped or left
// silent: 6 to 4 loses inputs 4 and 5, and 5 to 7 leaves outputs 5 and 6 empty.
TEST(Resampler, DefaultMatrixForEveryListedMapping)
{
    const float h = 0.7071f;
    struct Entry {
        int b, o;
        float v;
    };
    struct Case {
        int in, out;
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        {1, 1, {{0, 0, 1}}},
        {1, 4, {{0, 0, 1}, {0, 1, 1}}},
        {2, 1, {{0, 0, h}, {1, 0, h}}},
        {2, 6, {{0, 0, 1}, {1, 1, 1}}},
        {6, 1, {{0, 0, h}, {1, 0, h}, {2, 0, 1}, {4, 0, 0.5f}, {5, 0, 0.5f}}},
        {6, 2, {{0, 0, 1}, {1, 1, 1}, {2, 0, h}, {2, 1, h}, {4, 0, h}, {5, 1, h}}},
        {8, 1, {{0, 0, h}, {1, 0, h}, {2, 0, 1}, {4, 0, 0.5f}, {5, 0, 0.5f}, {6, 0, 0.5f}, {7, 0, 0.5f}}},
        {8, 2, {{0, 0, 1}, {1, 1, 1}, {2, 0, h}, {2, 1, h}, {4, 0, 0.5f}, {5, 1, 0.5f}, {6, 0, 0.5f}, {7, 1, 0.5f}}},
        {8, 6, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, h}, {5, 5, h}, {6, 4, h}, {7, 5, h}}},
        {6, 4, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}}},
        {3, 2, {{0, 0, 1}, {1, 1, 1}}},
        {5, 7, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 1}}},
    };
    for (const Case& c : cases) {
        CAudioResampler r;
        r.Init(44100, 44100, static_cast<std::int16_t>(c.in), static_cast<std::int16_t>(c.out));
        // Starts at zero, so a pair that is not listed is required to have no weight.
        float want[8][8] = {};
        for (const Entry& e : c.entries)
            want[e.b][e.o] = e.v;
        for (int b = 0; b < c.in; ++b)
            for (int o = 0; o < c.out; ++o)
                EXPECT_EQ(r.m_matrix[b][o], want[b][o]) << c.in << "->" << c.out << " [" << b << "][" << o << "]";
    }
}

// Flush releases the last 75 input frames: ceil(L x 4096 / step) frames in all, L at equal
// rates, whatever the block partition.
TEST(Resampler, FlushEndsTheStreamWithEveryInputFrame)
{
    struct Case {
        int from, to;
        std::int16_t in, out;
        std::size_t frames, block;
    };
    for (const Case c : {Case{44100, 48000, 2, 2, 100000, 16384}, Case{44100, 48000, 1, 1, 10, 10},
                         Case{48000, 44100, 2, 1, 33333, 4096}, Case{44100, 22050, 1, 1, 44101, 1000},
                         Case{44100, 44100, 6, 2, 5000, 777}}) {
        CAudioResampler r;
        r.Init(c.from, c.to, c.in, c.out);
        std::vector<float> in(c.frames * c.in);
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
        std::size_t got = 0;
        std::vector<float> out;
        for (std::size_t at = 0; at < c.frames; at += c.block) {
            // The last block may be short: 5000 frames in blocks of 777 end with one of 338.
            const std::size_t n = std::min(c.block, c.frames - at);
            r.PutInput(in.data() + at * c.in, n * c.in);
            r.GetOutput(out);
            got += out.size();
        }
        r.Flush(out);
        got += out.size();
        const std::int64_t step = (static_cast<std::int64_t>(c.from) * 4096) / c.to;
        // Adding step - 1 before dividing rounds up: 10 frames from 44100 to 48000 give 40960 /
        // 3763 = 10.9, so 11 frames. That case is also shorter than the 75-frame look-ahead, so
        // all its output comes from Flush.
        const std::int64_t want = c.from == c.to ? static_cast<std::int64_t>(c.frames)
                                                 : (static_cast<std::int64_t>(c.frames) * 4096 + step - 1) / step;
        EXPECT_EQ(static_cast<std::int64_t>(got), want * c.out) << c.from << " -> " << c.to << ", " << c.frames;
    }
    // At equal rates the flushed tail is the input's tail itself.
    CAudioResampler r;
    r.Init(44100, 44100, 1, 1);
    std::vector<float> in(200);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i);
    const auto head = Feed(r, in);
    std::vector<float> tail;
    r.Flush(tail);
    // Of 200 frames, 125 come out at once and 75 on Flush, with none lost or repeated at the join.
    ASSERT_EQ(head.size() + tail.size(), in.size());
    for (std::size_t i = 0; i < tail.size(); ++i)
        EXPECT_EQ(tail[i], in[head.size() + i]);
    // Before Init there is nothing to drain.
    CAudioResampler empty;
    // tail still holds the samples of the previous flush, so this also requires Flush to empty it
    // when there is nothing to give.
    empty.Flush(tail);
    EXPECT_TRUE(tail.empty());
}
