/*
 * Pins down the sample arithmetic between floats and stored PCM, first for whole buffers, then for
 * single integer samples, then for dithering. Expected results are written as little-endian bytes,
 * so scale, rounding, clipping and word length are checked together. The dither tests set up a
 * DitherState before any block is passed through it, because the state carries error and noise
 * from one call to the next. Most comparisons are exact, since a change of one step would alter
 * stored audio.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/Converters.h"

using namespace engine;

namespace {

// Sizes the output by the storage word rather than the nominal depth: one 12-bit sample takes 2
// bytes and one 20-bit sample takes 3.
std::vector<std::uint8_t> ToPcm(int bits, std::vector<float> in)
{
    std::vector<std::uint8_t> out(in.size() * static_cast<std::size_t>(StorageBitsFor(bits) / 8));
    ConvertFloatToPcm(bits, in.data(), in.size(), out.data());
    return out;
}

float FromPcm(int bits, std::vector<std::uint8_t> bytes)
{
    // Lies far outside the range a conversion can give, so a converter that wrote nothing would
    // fail the comparison.
    float f = -99.0f;
    ConvertPcmToFloat(bits, bytes.data(), 1, &f);
    return f;
}

} // namespace

TEST(Converters, FloatToPcmEdges)
{
    struct Case {
        int bits;
        float v;
        std::vector<std::uint8_t> bytes;
    };
    // Widths of 8 and 16 bits scale by 127 and 32767, so -1.0 stops one step above the minimum,
    // which only clipping reaches. At 24 bits the scale is 8388608: -1.0 is the minimum itself and
    // +1.0 has to be clipped to 8388607.
    const Case cases[] = {
        {8, 0.0f, {128}},
        {8, 1.0f, {255}},
        {8, -1.0f, {1}},
        {8, 2.0f, {255}},
        {8, -2.0f, {0}},
        {16, 0.0f, {0, 0}},
        {16, 1.0f, {0xFF, 0x7F}},
        {16, -1.0f, {0x01, 0x80}},
        {16, -2.0f, {0x00, 0x80}},
        {16, 0.5f, {0x00, 0x40}},
        {24, 1.0f, {0xFF, 0xFF, 0x7F}},
        {24, -1.0f, {0x00, 0x00, 0x80}},
        {24, 0.5f, {0x00, 0x00, 0x40}},
        {24, 1.0f / 8388608.0f, {0x01, 0x00, 0x00}},
        {24, 0.4f / 8388608.0f, {0x00, 0x00, 0x00}},
        {24, 2.0f, {0xFF, 0xFF, 0x7F}},
        {24, -2.0f, {0x00, 0x00, 0x80}},
        // 0.9999999995 x 2147483647 truncates to 2147483645, so +1.0 never wraps.
        {32, 1.0f, {0xFD, 0xFF, 0xFF, 0x7F}},
        {32, -1.0f, {0x01, 0x00, 0x00, 0x80}},
        // Word length selection: 12 bits use the 16-bit form, 20 bits the 24-bit form.
        {12, 1.0f, {0xFF, 0x7F}},
        {20, 1.0f, {0xFF, 0xFF, 0x7F}},
        {3, 0.0f, {128}},
        // A NaN sample is stored as silence at every word length.
        {8, NAN, {128}},
        {16, NAN, {0, 0}},
        {24, NAN, {0, 0, 0}},
        {32, NAN, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToPcm(c.bits, {c.v}), c.bytes) << "bits " << c.bits << " value " << c.v;
}

TEST(Converters, PcmToFloatEdges)
{
    EXPECT_EQ(FromPcm(8, {128}), 0.0f);
    EXPECT_EQ(FromPcm(8, {255}), 1.0f);
    // The lowest 8-bit code is 128 steps below the midpoint and the divisor is 127, so it reads
    // slightly beyond -1.0.
    EXPECT_FLOAT_EQ(FromPcm(8, {0}), -128.0f / 127.0f);
    EXPECT_EQ(FromPcm(16, {0xFF, 0x7F}), 1.0f);
    EXPECT_EQ(FromPcm(24, {0x00, 0x00, 0x80}), -1.0f);
    // A 24-bit value is read as the top three bytes of a 32-bit word and divided by 2^31, so full
    // scale stays just under 1.0.
    EXPECT_FLOAT_EQ(FromPcm(24, {0xFF, 0xFF, 0x7F}), 8388607.0f * 256.0f / 2147483648.0f);
    EXPECT_EQ(FromPcm(32, {0x00, 0x00, 0x00, 0x80}), -1.0f);
    EXPECT_EQ(FromPcm(20, {0x00, 0x00, 0x80}), -1.0f);
}

TEST(Converters, EveryIntegerComesBackExactly)
{
    // Every stored value of 8, 16 and 24 bits, read and written again at its width.
    for (int bits : {8, 16, 24}) {
        const std::size_t width = static_cast<std::size_t>(bits / 8);
        const std::int64_t values = std::int64_t{1} << bits;
        std::vector<std::uint8_t> in(static_cast<std::size_t>(values) * width), back(in.size());
        // Counts through all bit patterns, low byte first. At 16 bits, x = 0x8000 is stored as 00
        // 80 and stands for -32768, so negative samples are covered too.
        for (std::int64_t x = 0; x < values; ++x)
            for (std::size_t b = 0; b < width; ++b)
                in[static_cast<std::size_t>(x) * width + b] = static_cast<std::uint8_t>(x >> (8 * b));
        std::vector<float> f(static_cast<std::size_t>(values));
        ConvertPcmToFloat(bits, in.data(), f.size(), f.data());
        ConvertFloatToPcm(bits, f.data(), f.size(), back.data());
        // Compared as a bool, because EXPECT_EQ would try to print vectors of up to 50 million
        // bytes on failure.
        EXPECT_TRUE(back == in) << "bits " << bits;
    }
}

TEST(Converters, IntegerSamplesShareTheStoredScale)
{
    // A signed sample reads as the converter reads it in its storage word (narrower depths
    // left-justified), and writes back to itself.
    struct Case {
        int bits;
        std::int32_t x;
        std::vector<std::uint8_t> stored;
    };
    // Narrow depths are shifted up to fill their word: 12-bit 2047 times 16 is 0x7FF0, stored as
    // F0 7F. 8-bit words are also offset by 128, so 4-bit -1 becomes -16 and then 112, or 0x70.
    const Case cases[] = {
        {8, -128, {0x00}},
        {8, 127, {0xFF}},
        {8, 0, {0x80}},
        {16, 16384, {0x00, 0x40}},
        {16, -32768, {0x00, 0x80}},
        {16, 32767, {0xFF, 0x7F}},
        {24, 4194304, {0x00, 0x00, 0x40}},
        {24, -8388608, {0x00, 0x00, 0x80}},
        {24, 8388607, {0xFF, 0xFF, 0x7F}},
        {12, -2048, {0x00, 0x80}},
        {12, 2047, {0xF0, 0x7F}},
        {20, 1, {0x10, 0x00, 0x00}},
        {4, -1, {0x70}},
    };
    for (const Case& c : cases) {
        const float f = IntSampleToFloat(c.bits, c.x);
        EXPECT_EQ(f, FromPcm(c.bits, c.stored)) << "bits " << c.bits << " x " << c.x;
        EXPECT_EQ(FloatToIntSample(c.bits, f), c.x) << "bits " << c.bits << " x " << c.x;
    }
    // Writing: the nearest step, clipped to the depth's range.
    struct Write {
        int bits;
        float v;
        std::int32_t x;
    };
    // Ties go upward: 0.5 x 32767 = 16383.5 gives 16384, while -16383.5 gives -16383. For 12 bits,
    // the 16-bit result 32767 loses its low four bits and leaves 2047.
    const Write writes[] = {
        {16, 0.5f, 16384},
        {16, -0.5f, -16383},
        {16, -1.0f, -32767},
        {16, 2.0f, 32767},
        {16, -2.0f, -32768},
        {8, 0.5f, 64},
        {8, -1.0f, -127},
        {8, -2.0f, -128},
        {24, 0.5f, 4194304},
        {24, -1.0f, -8388608},
        {24, 1.0f, 8388607},
        {16, NAN, 0},
        // Below its storage word a depth keeps the word's top bits.
        {12, 1.0f, 2047},
        {12, -2.0f, -2048},
    };
    for (const Write& w : writes)
        EXPECT_EQ(FloatToIntSample(w.bits, w.v), w.x) << "bits " << w.bits << " v " << w.v;
}

TEST(Dither, PlainRequantisingLandsOnTheGrid)
{
    DitherState st{};
    InitDitherState(&st, 0, 1, 16);
    EXPECT_EQ(st.scale, 32767);
    EXPECT_EQ(st.offset, -32768);
    float v = 0.25f;
    DitherBlock(&st, &v, 1);
    // 0.25 x 32767 = 8191.75, which rounds to step 8192 and is divided by the scale again. Storing
    // it then gives 0x2000 exactly.
    EXPECT_NEAR(v, 8192.0f / 32767.0f, 1e-7);
    EXPECT_EQ(ToPcm(16, {v}), (std::vector<std::uint8_t>{0x00, 0x20}));
}

TEST(Dither, InitialCoefficientsAreTheSpecifiedFloats)
{
    DitherState st{};
    InitDitherState(&st, 1, 2, 16);
    const std::uint32_t want[3] = {0x3FCFBE77u, 0xBF7B645Au, 0x3DDF3B64u};
    const float got[3] = {st.channel[1].c0, st.channel[1].c1, st.channel[1].c2};
    for (int i = 0; i < 3; ++i) {
        std::uint32_t bits;
        // Compares bit patterns, since a float comparison with tolerance would let a coefficient
        // be off in its last bits. Reading the second channel shows that it is initialised as
        // well.
        std::memcpy(&bits, &got[i], 4);
        EXPECT_EQ(bits, want[i]);
    }
}

TEST(Dither, ShapingCarriesErrorsAcrossBlocks)
{
    std::vector<float> signal(600);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] =
            0.3f * static_cast<float>(std::sin(0.01 * static_cast<double>(i))) + 0.0001f * static_cast<float>(i % 7);
    for (int mode : {1, 2}) {
        DitherState whole{}, split{};
        InitDitherState(&whole, mode, 2, 12);
        InitDitherState(&split, mode, 2, 12);
        std::vector<float> a = signal, b = signal;
        DitherBlock(&whole, a.data(), 300);
        // Uneven block sizes, including a single frame, that add up to the 300 stereo frames in
        // the 600 samples.
        const std::size_t sizes[] = {1, 7, 64, 100, 128};
        std::size_t frame = 0;
        for (std::size_t s : sizes) {
            DitherBlock(&split, b.data() + frame * 2, s);
            frame += s;
        }
        ASSERT_EQ(frame, 300u);
        EXPECT_EQ(a, b) << "mode " << mode;
        // Every output value sits on the 12-bit grid.
        for (float v : a) {
            // 12 bits give a scale of 2^11 - 1 = 2047, so a quantised value times 2047 must be a
            // whole number up to float rounding.
            const double q = static_cast<double>(v) * 2047.0;
            EXPECT_NEAR(q, std::round(q), 1e-3);
        }
    }
}

TEST(Dither, EachStateHasItsOwnNoise)
{
    // Two streams dithered in turn get the same noise as each dithered alone, and the C library's
    // generator is not consumed.
    std::vector<float> x(256, 0.1f);
    DitherState alone{}, a{}, b{};
    InitDitherState(&alone, 2, 1, 16);
    InitDitherState(&a, 2, 1, 16);
    InitDitherState(&b, 2, 1, 16);
    std::vector<float> ref = x, ya = x, yb = x;
    DitherBlock(&alone, ref.data(), 256);
    std::srand(7);
    const int before = std::rand();
    // Seeding again rewinds the generator, so the next rand call must repeat the value just taken
    // unless the dithering below has drawn from it.
    std::srand(7);
    for (std::size_t i = 0; i < 256; ++i) {
        DitherBlock(&a, &ya[i], 1);
        DitherBlock(&b, &yb[i], 1);
    }
    EXPECT_EQ(std::rand(), before);
    EXPECT_EQ(ya, ref);
    EXPECT_EQ(yb, ref);
}

TEST(Dither, MoreThanEightChannelsIsLeftAlone)
{
    DitherState st{};
    InitDitherState(&st, 1, 9, 16);
    // Two frames of nine channels, with a value off the 16-bit grid so that any requantising would
    // show.
    std::vector<float> x(18, 0.123456f);
    DitherBlock(&st, x.data(), 2);
    EXPECT_EQ(x, std::vector<float>(18, 0.123456f));
}
