#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/Converters.h"

using namespace engine;

namespace {

std::vector<std::uint8_t> ToPcm(int bits, std::vector<float> in)
{
    std::vector<std::uint8_t> out(in.size() * static_cast<std::size_t>(StorageBitsFor(bits) / 8));
    ConvertFloatToPcm(bits, in.data(), in.size(), out.data());
    return out;
}

float FromPcm(int bits, std::vector<std::uint8_t> bytes)
{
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
    EXPECT_FLOAT_EQ(FromPcm(8, {0}), -128.0f / 127.0f);
    EXPECT_EQ(FromPcm(16, {0xFF, 0x7F}), 1.0f);
    EXPECT_EQ(FromPcm(24, {0x00, 0x00, 0x80}), -1.0f);
    EXPECT_FLOAT_EQ(FromPcm(24, {0xFF, 0xFF, 0x7F}), 8388607.0f * 256.0f / 2147483648.0f);
    EXPECT_EQ(FromPcm(32, {0x00, 0x00, 0x00, 0x80}), -1.0f);
    EXPECT_EQ(FromPcm(20, {0x00, 0x00, 0x80}), -1.0f);
}

TEST(Converters, RoundTripOnTheGrid)
{
    // 8 and 16 bits come back exactly. The 24-bit form truncates v x (2^31 - 1), so a positive
    // value comes back one step lower; negative values come back exactly.
    for (int bits : {8, 16, 24}) {
        const std::int64_t lo = bits == 8 ? 0 : -(std::int64_t{1} << (bits - 1));
        const std::int64_t hi = bits == 8 ? 255 : (std::int64_t{1} << (bits - 1)) - 1;
        const std::int64_t step = bits == 24 ? 997 : 1;
        for (std::int64_t x = lo; x <= hi; x += step) {
            std::vector<std::uint8_t> in(static_cast<std::size_t>(bits / 8));
            for (std::size_t b = 0; b < in.size(); ++b)
                in[b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(x) >> (8 * b));
            float f;
            ConvertPcmToFloat(bits, in.data(), 1, &f);
            std::vector<std::uint8_t> back = ToPcm(bits, {f});
            std::int64_t y = 0;
            for (std::size_t b = back.size(); b-- > 0;)
                y = (y << 8) | back[b];
            if (bits == 24 && (y & 0x800000))
                y -= 0x1000000;
            if (bits == 16 && (y & 0x8000))
                y -= 0x10000;
            const std::int64_t want = (bits == 24 && x > 0) ? x - 1 : x;
            ASSERT_EQ(y, want) << "bits " << bits << " x " << x;
        }
    }
}

TEST(Dither, PlainRequantisingLandsOnTheGrid)
{
    DitherState st{};
    InitDitherState(&st, 0, 1, 16);
    EXPECT_EQ(st.scale, 32767);
    EXPECT_EQ(st.offset, -32768);
    float v = 0.25f;
    DitherBlock(&st, &v, 1);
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
    std::vector<float> x(18, 0.123456f);
    DitherBlock(&st, x.data(), 2);
    EXPECT_EQ(x, std::vector<float>(18, 0.123456f));
}
