// Windows against their defining formulas in double precision (Kaiser against the
// standard library's Bessel function), with the special lengths and end rules.
#include <kernels/kernels.h>

#include "core/dispatch.h"
#include "kernel_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

namespace {

using ktest::Bits;
using ktest::FromBits;

constexpr double kPi = 3.14159265358979323846;
// The list starts at 4 because length 3 has end rules of its own, tested separately below.
constexpr int32_t kLengths[] = {4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 64, 65, 1025, 1026, 1027, 1281, 1282, 4097};

// A window applied to ones leaves its own weights in the vector.
std::vector<float> Ones(int32_t n) { return std::vector<float>(static_cast<size_t>(n), 1.0f); }

// Pairs a window routine with the formula it is checked against. The formula is only evaluated on
// the first half, since the test mirrors the rest.
struct Window {
    const char* name;
    std::function<int32_t(float*, int32_t)> apply;
    // Both arguments are double, so the divisions inside the formulas are not integer divisions.
    std::function<double(double k, double n)> weight;
};

// The order matters: the expected rows for length 5 are matched by position, loops starting at 1
// skip Hamming, and entries 1 and 4 are picked as Hann and Bartlett.
const Window kWindows[] = {
    {"hamming", WindowHammingInPlace, [](double k, double n) { return 0.54 - 0.46 * std::cos(2 * kPi * k / (n - 1)); }},
    {"hann", WindowHannInPlace, [](double k, double n) { return 0.5 - 0.5 * std::cos(2 * kPi * k / (n - 1)); }},
    {"blackman", [](float* v, int32_t n) { return WindowBlackmanInPlace(v, n, -0.16f); },
     [](double k, double n) {
         // Widening the float gives the formula exactly the parameter the kernel receives; the
         // double -0.16 is a slightly different number.
         const double a = static_cast<double>(-0.16f);
         // For n = 5 and k = 1 the cosines are 0 and -1, so this gives 0.42 - 0.08 = 0.34.
         return (a + 1) / 2 - 0.5 * std::cos(2 * kPi * k / (n - 1)) - (a / 2) * std::cos(4 * kPi * k / (n - 1));
     }},
    {"blackman 0.16", [](float* v, int32_t n) { return WindowBlackmanInPlace(v, n, 0.16f); },
     [](double k, double n) {
         const double a = static_cast<double>(0.16f);
         // With the positive parameter the same point gives 0.58 + 0.08 = 0.66.
         return (a + 1) / 2 - 0.5 * std::cos(2 * kPi * k / (n - 1)) - (a / 2) * std::cos(4 * kPi * k / (n - 1));
     }},
    {"bartlett", KERN_CALL(WindowBartlettInPlace),
     [](double k, double n) { return k < n / 2 ? 2 * k / (n - 1) : 2 * (n - 1 - k) / (n - 1); }},
};

TEST(Windows, WeightsFollowTheFormulaOnEveryLength)
{
    for (const Window& w : kWindows) {
        for (int32_t n : kLengths) {
            SCOPED_TRACE(std::string(w.name) + " n=" + std::to_string(n));
            auto v = Ones(n);
            ASSERT_EQ(w.apply(v.data(), n), StatusOk);
            for (int32_t k = 0; k < n; ++k) {
                // Indices past the middle are mirrored, so for n = 5 index 3 uses the weight of
                // index 1. The centre of an odd length is expected to be 1 without asking the
                // formula.
                const double want = (n % 2 && k == n / 2) ? 1.0 : w.weight(k < n / 2 ? k : n - 1 - k, n);
                ASSERT_NEAR(v[k], want, 2e-6) << k;
                // Mirrored samples must agree to the bit, which the tolerance above would not
                // show.
                ASSERT_EQ(Bits(v[k]), Bits(v[n - 1 - k])) << "symmetric at " << k;
            }
        }
    }
}

// Hamming, Hann, Blackman and Bartlett are fixed to the bit by their precision rules; an
// independent numpy model must agree on random data, on both sides of every switch.
TEST(Windows, BitsMatchAReferenceModel)
{
    std::vector<std::string> cases;
    for (int n : {3, 4, 5, 6, 7, 8, 9, 10, 11, 17, 100, 1025, 1026, 1281, 1282, 2001}) {
        cases.push_back("hamming:" + std::to_string(n));
        cases.push_back("hann:" + std::to_string(n));
        // Path 5 computes its own triangle step.
        cases.push_back((kern::CurrentPath() == CpuPathAvx ? "bartlett5:" : "bartlett:") + std::to_string(n));
        // The parameter travels as text: the script reads it from the case name, and the loop
        // below parses it from after the last colon.
        cases.push_back("blackman:" + std::to_string(n) + ":0.16");
        cases.push_back("blackman:" + std::to_string(n) + ":-0.16");
    }
    std::string args = "5";
    for (const auto& c : cases)
        args += " " + c;
    std::istringstream out(ktest::RunPython("ref_models.py", args));
    for (const auto& c : cases) {
        // The first line holds the random input and the second the expected output, both as bit
        // patterns.
        std::string inLine, outLine;
        ASSERT_TRUE(std::getline(out, inLine) && std::getline(out, outLine)) << "reference script failed";
        const auto in = ktest::ParseNumbers(inLine), want = ktest::ParseNumbers(outLine);
        std::vector<float> v(in.size());
        for (size_t i = 0; i < in.size(); ++i)
            v[i] = FromBits(static_cast<uint32_t>(in[i]));
        const int32_t n = static_cast<int32_t>(v.size());
        int32_t st;
        // rfind with position 0 tests for a prefix, so "bartlett5:" also takes the Bartlett
        // branch.
        if (c.rfind("hamming", 0) == 0)
            st = WindowHammingInPlace(v.data(), n);
        else if (c.rfind("hann", 0) == 0)
            st = WindowHannInPlace(v.data(), n);
        else if (c.rfind("bartlett", 0) == 0)
            st = KERN_CALL(WindowBartlettInPlace)(v.data(), n);
        else
            st = WindowBlackmanInPlace(v.data(), n, std::stof(c.substr(c.rfind(':') + 1)));
        ASSERT_EQ(st, StatusOk) << c;
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(Bits(v[i]), static_cast<uint32_t>(want[i])) << c << " at " << i;
    }
}

TEST(Windows, SpecialLengthsEndsAndCentre)
{
    // Length 5 of ones.
    const float want[][5] = {{0.08f, 0.54f, 1, 0.54f, 0.08f},
                             {0, 0.5f, 1, 0.5f, 0},
                             {0, 0.34f, 1, 0.34f, 0},
                             {0, 0.66f, 1, 0.66f, 0},
                             {0, 0.5f, 1, 0.5f, 0}};
    // Row i of the table belongs to entry i of kWindows, so a window added there needs a row here
    // too.
    for (size_t i = 0; i < std::size(kWindows); ++i) {
        auto v = Ones(5);
        ASSERT_EQ(kWindows[i].apply(v.data(), 5), StatusOk);
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(v[k], want[i][k], 1e-7) << kWindows[i].name << " " << k;
    }
    auto h = Ones(5);
    WindowHammingInPlace(h.data(), 5);
    // The loop above allows 1e-7; these two checks pin the exact floats.
    EXPECT_EQ(Bits(h[0]), 0x3DA3D70Au);
    EXPECT_EQ(Bits(h[1]), 0x3F0A3D71u);
    auto hann4 = Ones(4);
    WindowHannInPlace(hann4.data(), 4);
    EXPECT_EQ(hann4[0], 0.0f);
    // Hann at k = 1 of 4 is 0.5 - 0.5 * cos(120 degrees) = 0.75.
    EXPECT_NEAR(hann4[1], 0.75f, 1e-7);
    // Length 3: Hann, Blackman and Bartlett clear the ends (even NaN or infinite ones) and
    // keep the centre; Hamming scales the ends by 0.08.
    for (size_t i = 1; i < std::size(kWindows); ++i) {
        // Multiplying a NaN or an infinity by 0 gives NaN, so ends of exactly +0 show that they
        // are written and not scaled.
        float v[3] = {NAN, FromBits(0x7FC0BEEFu), -INFINITY};
        ASSERT_EQ(kWindows[i].apply(v, 3), StatusOk);
        EXPECT_EQ(Bits(v[0]), 0u);
        EXPECT_EQ(Bits(v[1]), 0x7FC0BEEFu);
        EXPECT_EQ(Bits(v[2]), 0u);
    }
    float h3[3] = {2, 5, -1};
    WindowHammingInPlace(h3, 3);
    EXPECT_EQ(h3[0], 2 * FromBits(0x3DA3D70Au));
    EXPECT_EQ(h3[1], 5.0f);
    // Odd lengths keep the centre bit for bit; Blackman ends are exactly +0 from 3 on.
    for (int32_t n : {7, 9, 1027}) {
        for (const Window& w : kWindows) {
            auto v = Ones(n);
            // A NaN with its sign and some low bits set matches only if the centre sample keeps
            // its exact pattern.
            v[n / 2] = FromBits(0xFFC00123u);
            v[0] = -3.0f;
            w.apply(v.data(), n);
            EXPECT_EQ(Bits(v[n / 2]), 0xFFC00123u) << w.name;
        }
    }
    for (int32_t n = 3; n < 40; ++n) {
        std::vector<float> v(n, -7.0f);
        // Scaling by +0 would turn the infinity into NaN and the -7 at the other end into -0; the
        // pattern 0 rules out both.
        v[0] = INFINITY;
        WindowBlackmanInPlace(v.data(), n, 0.16f);
        EXPECT_EQ(Bits(v[0]), 0u);
        EXPECT_EQ(Bits(v[n - 1]), 0u);
    }
    // Hann and Bartlett ends from 4 on are the samples times +0.
    for (auto apply : {kWindows[1].apply, kWindows[4].apply}) {
        // These ends are multiplied: -2 * +0 is -0, and infinity * 0 is NaN.
        float v[6] = {-2, 1, 1, 1, 1, INFINITY};
        apply(v, 6);
        EXPECT_EQ(Bits(v[0]), 0x80000000u);
        EXPECT_TRUE(std::isnan(v[5]));
    }
    // Too short, or null: nothing written.
    for (const Window& w : kWindows) {
        // 2 is the longest length these windows refuse. The null call also has a bad length, and
        // the pointer is the one reported.
        float v[2] = {3, 4};
        EXPECT_EQ(w.apply(v, 2), StatusSizeError);
        EXPECT_EQ(w.apply(nullptr, 0), StatusNullPointer);
        EXPECT_EQ(v[0], 3.0f);
    }
}

// At the centre, k = (n - 1) / 2, both arguments are equal and the weight is 1. At the ends the
// upper argument is 0, so the weight is 1 / I0(|alpha| (n - 1) / 2). The sign of alpha has no
// effect.
double KaiserWeight(double k, double n, double alpha)
{
    return std::cyl_bessel_i(0.0, std::fabs(alpha) * std::sqrt(k * (n - 1 - k))) /
           std::cyl_bessel_i(0.0, std::fabs(alpha) * (n - 1) / 2);
}

TEST(WindowKaiser, WeightsAgainstTheBesselFunction)
{
    auto kaiser = KERN_CALL(WindowKaiserInPlace);
    for (float alpha : {0.0f, 0.3f, -1.0f, 2.5f, 0.07f}) {
        for (int32_t n : {2, 3, 4, 5, 8, 9, 10, 33, 64, 101}) {
            // Pairs beyond the limit of 38 are skipped, as the kernel refuses them: 2.5 with n =
            // 33 gives 40.
            if (std::fabs(alpha) * (n - 1) * 0.5 > 38.0)
                continue;
            auto v = Ones(n);
            ASSERT_EQ(kaiser(v.data(), n, alpha), StatusOk);
            for (int32_t k = 0; k < n; ++k) {
                const double want = (n % 2 && k == n / 2) ? 1.0 : KaiserWeight(k, n, alpha);
                // End weights can be tiny, so the tolerance is relative to the weight, with a very
                // small absolute part added.
                ASSERT_NEAR(v[k], want, 2e-6 * want + 1e-12) << "alpha " << alpha << " n " << n << " k " << k;
            }
        }
    }
    float two[2] = {1, 1};
    // With two samples both are ends: the weight is 1 / I0(0.5) here and 1 / I0(5) for alpha 10.
    kaiser(two, 2, 1.0f);
    EXPECT_NEAR(two[0], 0.9403062f, 1e-7);
    two[0] = two[1] = 1;
    kaiser(two, 2, 10.0f);
    EXPECT_NEAR(two[1], 0.0367109f, 1e-7);
    float one = 5.0f;
    // Unlike the other windows, this one accepts a single sample and keeps it.
    EXPECT_EQ(kaiser(&one, 1, 3.0f), StatusOk);
    EXPECT_EQ(one, 5.0f);
    auto v = Ones(77);
    EXPECT_EQ(kaiser(v.data(), 77, 1.0f), StatusOk); // exactly 38 passes
    // The accepted call has changed v, so it is refilled; the check of v[0] then shows that the
    // refused call wrote nothing. 1.0001 * 38 is just over the limit, and the negative sign does
    // not help.
    v = Ones(77);
    EXPECT_EQ(kaiser(v.data(), 77, -1.0001f), StatusKaiserAlphaError);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(kaiser(nullptr, 0, 1.0f), StatusNullPointer);
    EXPECT_EQ(kaiser(v.data(), 0, 1.0f), StatusSizeError);
}

} // namespace
