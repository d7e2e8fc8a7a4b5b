// Sums, norm, extremes, the DFT bin and the median filter against plain references.
#include <kernels/kernels.h>

#include "core/dispatch.h"
#include "kernel_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <random>
#include <sstream>

namespace {

using ktest::Bits;
using ktest::FromBits;
using ktest::Placed;

// The lengths sit on and beside multiples of 4, 8, 16 and 32 and beside 32768, so block loops run
// with and without leftover elements; 65537 is one past 2^16.
constexpr int32_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 32767, 32768, 32769, 65537};

// Every float placed at each byte offset the operations can see differently.
constexpr size_t kOffsets[] = {0, 1, 2, 3, 4, 8, 12, 16, 20};

// The samples are integers from -8 to 8, so no partial sum exceeds 65537 * 8 = 524296 in
// magnitude. That is below 2^24, up to which a float holds every integer, and so each summation
// order must give the same result.
TEST(VectorSum, IntegersSumExactlyOnEveryLengthAndAddress)
{
    // Small integers keep every partial sum exact, so any lost or repeated element shows.
    for (int32_t n : kLengths) {
        // Seeding with the length gives each length its own data and the same data on every run.
        std::mt19937 rng(static_cast<uint32_t>(n));
        std::vector<float> x(n);
        double exact = 0;
        // The cast to int comes before the subtraction because rng() is unsigned: 3 - 8 would
        // otherwise wrap instead of giving -5.
        for (auto& v : x)
            exact += (v = static_cast<float>(static_cast<int>(rng() % 17) - 8));
        for (size_t off : kOffsets) {
            Placed p(4 * n, off);
            // The samples go in as bytes, since offsets 1, 2 and 3 leave the floats misaligned for
            // ordinary float stores.
            std::memcpy(p.Data(), x.data(), 4 * n);
            // The braces give both named hints the type of the literal 0, which the deduced list
            // needs. The expected sum is the same for all three.
            for (int32_t hint : {int32_t{AlgHintFast}, int32_t{AlgHintAccurate}, 0}) {
                float s = -1;
                ASSERT_EQ(VectorSum(p.as<float>(), n, &s, hint), StatusOk);
                ASSERT_EQ(s, static_cast<float>(exact)) << n << " off " << off << " hint " << hint;
            }
            // No norm is negative, so an output that was never written fails the comparison.
            float norm = -1;
            ASSERT_EQ(VectorNormL2(p.as<float>(), n, &norm), StatusOk);
            double sq = 0;
            for (float v : x)
                sq += static_cast<double>(v) * v;
            // The squares add up to at most 65537 * 64 = 4194368, also below 2^24, so the cast to
            // float is exact and the only rounding left is that of the square root.
            ASSERT_EQ(norm, std::sqrt(static_cast<float>(sq))) << n << " off " << off;
        }
    }
}

// The summation orders decide the last bits: an independent numpy model of each order
// must give the same bits at every address class.
TEST(VectorSum, BitsMatchTheSummationOrdersOfAReferenceModel)
{
    // Each pair is a length and a start position counted in floats: lane 3 puts the first sample
    // 12 bytes along.
    std::vector<std::pair<int, int>> cases;
    for (int n : {1, 2, 3, 5, 8, 9, 15, 16, 17, 31, 100, 1000, 32768, 32769, 40000})
        for (int lane = 0; lane < 4; ++lane)
            cases.emplace_back(n, lane);
    // Paths 2 and 3 keep their totals in x87 extended precision and sum an unaligned head
    // before the fast blocks; path 4 runs their fast sum and norm; path 5 widens to double
    // with heads of its own.
    const bool ssse3 = kern::CurrentPath() == CpuPathSsse3 || kern::CurrentPath() == CpuPathSsse3Movbe ||
                       kern::CurrentPath() == CpuPathSse41;
    const bool avx = kern::CurrentPath() == CpuPathAvx;
    std::string args = ssse3 ? "7 --ssse3" : avx ? "7 --avx" : "7";
    // A case of 5 elements in lane 2 adds " 5:2". The output is read back in the order of this
    // list, so both loops must walk the same cases.
    for (auto [n, lane] : cases)
        args += " " + std::to_string(n) + ":" + std::to_string(lane);
    std::istringstream out(ktest::RunPython("ref_sums.py", args));
    for (auto [n, lane] : cases) {
        // The script answers each case with two lines: the samples as bit patterns, then the
        // patterns of the accurate sum, the fast sum and the norm, in that order.
        std::string dataLine, sumsLine;
        ASSERT_TRUE(std::getline(out, dataLine) && std::getline(out, sumsLine)) << "reference script failed";
        const auto data = ktest::ParseNumbers(dataLine), sums = ktest::ParseNumbers(sumsLine);
        ASSERT_EQ(data.size(), static_cast<size_t>(n));
        ASSERT_EQ(sums.size(), 3u);
        Placed p(4 * n, 4 * static_cast<size_t>(lane));
        for (int i = 0; i < n; ++i) {
            // The parsed number is the pattern of a float and not its value, so it is copied in as
            // a 32-bit word; a numeric conversion would change the sample.
            const uint32_t b = static_cast<uint32_t>(data[i]);
            std::memcpy(p.Data() + 4 * i, &b, 4);
        }
        float accurate, fast, norm;
        ASSERT_EQ(VectorSum(p.as<float>(), n, &accurate, AlgHintAccurate), StatusOk);
        ASSERT_EQ(VectorSum(p.as<float>(), n, &fast, AlgHintFast), StatusOk);
        ASSERT_EQ(VectorNormL2(p.as<float>(), n, &norm), StatusOk);
        // Comparing patterns exposes a difference in the last bit. These are EXPECTs, so one wrong
        // sum does not hide the others of the same case.
        EXPECT_EQ(Bits(accurate), static_cast<uint32_t>(sums[0])) << "accurate n " << n << " lane " << lane;
        EXPECT_EQ(Bits(fast), static_cast<uint32_t>(sums[1])) << "fast n " << n << " lane " << lane;
        EXPECT_EQ(Bits(norm), static_cast<uint32_t>(sums[2])) << "norm n " << n << " lane " << lane;
    }
}

// The cases start at 2^24 = 16777216, where neighbouring floats are 2 apart, so adding 1 in single
// precision is lost while adding it in a wider type is kept.
TEST(VectorSum, RoundingFollowsTheSummationScheme)
{
    alignas(16) float x[8] = {16777216.0f, 1.0f, 1.0f};
    float s;
    // In wider precision 16777216 + 1 + 1 = 16777218, which a float can hold, so the final
    // rounding keeps both ones.
    VectorSum(x, 3, &s, AlgHintAccurate);
    EXPECT_EQ(s, 16777218.0f);
    // Here each 1 is added in single precision: 16777217 lies halfway between two floats and
    // rounds to the even one, 16777216, twice over.
    VectorSum(x, 3, &s, AlgHintFast);
    EXPECT_EQ(s, 16777216.0f);
    // From y + 1 on come the same three values as in x, so only the address can change the fast
    // result.
    alignas(16) float y[8] = {0, 16777216.0f, 1.0f, 1.0f};
    VectorSum(y + 1, 3, &s, AlgHintFast); // 4 bytes past a 16-byte boundary: one by one in double
    // (path 5 sums such a head in single precision).
    EXPECT_EQ(s, kern::CurrentPath() == CpuPathAvx ? 16777216.0f : 16777218.0f);
    float one = 3.5f;
    // A single element comes back unchanged whatever the hint, as there is nothing to add to it.
    for (int32_t hint : {int32_t{AlgHintFast}, 7}) {
        VectorSum(&one, 1, &s, hint);
        EXPECT_EQ(s, 3.5f);
    }
    // Random data: the accurate sum within one rounding of the exact sum of its doubles.
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(100000);
    // mag adds up the magnitudes. Values of both signs largely cancel in exact, so mag is the fair
    // scale for the rounding error of a single precision sum.
    long double exact = 0, mag = 0;
    for (auto& e : v)
        exact += (e = u(rng)), mag += std::fabs(e);
    VectorSum(v.data(), 100000, &s, AlgHintAccurate);
    // The tolerance follows the sum itself, which may be small after cancellation; the added 1e-9
    // keeps it above zero even for a sum near 0.
    EXPECT_NEAR(s, static_cast<double>(exact), 1e-6 * std::fabs(static_cast<double>(exact)) + 1e-9);
    VectorSum(v.data(), 100000, &s, AlgHintFast);
    // The fast sum gets a tolerance scaled by mag: magnitudes averaging 0.5 over 100000 samples
    // give about 50000, hence about 0.05.
    EXPECT_NEAR(s, static_cast<double>(exact), 1e-6 * static_cast<double>(mag));
    float n;
    // 9 + 16 = 25 gives a norm of 5, and the single -2 shows that one element yields its magnitude
    // and not the element itself.
    const float three_four[2] = {3, 4}, minus_two = -2;
    VectorNormL2(three_four, 2, &n);
    EXPECT_EQ(n, 5.0f);
    VectorNormL2(&minus_two, 1, &n);
    EXPECT_EQ(n, 2.0f);
}

// The planted extremes, 2e6 and -2e6, lie outside the random range of -1e6 to 1e6, so a kernel
// that skips either position returns a visibly different value.
TEST(Extremes, LargestAndSmallestOnEveryLengthAndAddress)
{
    auto vmax = KERN_CALL(VectorMax), vmin = KERN_CALL(VectorMin);
    for (int32_t n : kLengths) {
        // This keeps the lengths up to 100 and drops those from 32767 on.
        if (n > 5000)
            continue;
        std::mt19937 rng(static_cast<uint32_t>(n) + 99);
        std::uniform_real_distribution<float> u(-1e6f, 1e6f);
        std::vector<float> x(n);
        for (auto& v : x)
            v = u(rng);
        // The maximum is planted at the first, middle and last position; for n = 1 all three are
        // index 0.
        for (int32_t where : {0, n / 2, n - 1}) {
            auto y = x;
            y[where] = 2e6f;
            // The minimum goes just after the maximum and wraps round: for n = 5 and where = 4 it
            // lands at index 0. For n = 1 that neighbour is the maximum itself, so it is left
            // alone.
            y[(where + 1) % n] = n > 1 ? -2e6f : y[(where + 1) % n];
            for (size_t off : kOffsets) {
                // Adding 16 bytes keeps the offset modulo 16 and changes it modulo 32, which
                // matters to code working on 32-byte blocks.
                for (size_t extra : {0u, 16u}) {
                    Placed p(4 * n, off + extra);
                    std::memcpy(p.Data(), y.data(), 4 * n);
                    float mx, mn;
                    ASSERT_EQ(vmax(p.as<float>(), n, &mx), StatusOk);
                    ASSERT_EQ(vmin(p.as<float>(), n, &mn), StatusOk);
                    ASSERT_EQ(mx, *std::max_element(y.begin(), y.end())) << n << " " << off;
                    ASSERT_EQ(mn, *std::min_element(y.begin(), y.end())) << n << " " << off;
                }
            }
        }
    }
    // Ties take the later value, so the sign of a zero follows the order.
    for (size_t off : kOffsets) {
        Placed p(8, off);
        float* z = p.as<float>();
        // The two zeros compare equal, so only their bit patterns show which one was returned.
        const float a[2] = {0.0f, -0.0f}, b[2] = {-0.0f, 0.0f};
        float r;
        std::memcpy(z, a, 8);
        vmax(z, 2, &r);
        EXPECT_EQ(Bits(r), 0x80000000u) << off;
        vmin(z, 2, &r);
        EXPECT_EQ(Bits(r), 0x80000000u) << off;
        // With the order reversed the later zero is +0, whose pattern is all clear.
        std::memcpy(z, b, 8);
        vmax(z, 2, &r);
        EXPECT_EQ(Bits(r), 0u) << off;
    }
}

// The plain definition in double precision: each sample times exp(-i w k), with w = 2 pi f, added
// up. The samples are complex, because each has a small imaginary offset in addition to its real
// value.
std::complex<double> ReferenceBin(const std::vector<float>& x, float f)
{
    const double w = static_cast<double>(f) * 2 * 3.14159265358979323846;
    const double offset = static_cast<double>(FromBits(0x33D6BF95u));
    std::complex<double> sum = 0;
    for (size_t k = 0; k < x.size(); ++k) {
        // For an odd length the first sample gets no offset. So one sample gives an imaginary part
        // of 0, two give twice the offset and four give four times, as the exact checks in the
        // next test expect at f = 0.
        const double im = (k == 0 && x.size() % 2) ? 0.0 : offset;
        sum += std::complex<double>(x[k], im) * std::polar(1.0, -w * static_cast<double>(k));
    }
    return sum;
}

// Lengths 1 to 8 cover each remainder modulo 4 and modulo 8 at least once, and the longer ones let
// rounding errors build up.
TEST(GoertzelBin, MatchesTheDirectSumForEveryRemainder)
{
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int32_t n : {1, 2, 3, 4, 5, 6, 7, 8, 13, 64, 257, 1000, 4099}) {
        std::vector<float> x(n);
        for (auto& v : x)
            v = u(rng);
        // The last frequency is the largest float below 1, the top of the accepted range; 1.0
        // itself is refused further down.
        for (float f : {0.0f, 0.1f, 0.25f, 0.3333f, 0.5f, 0.77f, std::nextafter(1.0f, 0.0f)}) {
            KernelComplex r;
            ASSERT_EQ(GoertzelBin(x.data(), n, &r, f), StatusOk);
            const auto want = ReferenceBin(x, f);
            // The tolerance grows with the number of terms: about 3e-6 for one sample and about
            // 8.2e-3 for 4099.
            const double tol = 2e-6 * n + 1e-6;
            ASSERT_NEAR(r.re, want.real(), tol) << n << " f " << f;
            ASSERT_NEAR(r.im, want.imag(), tol) << n << " f " << f;
        }
    }
    const float off = FromBits(0x33D6BF95u);
    float x = 0.75f;
    KernelComplex r;
    // With one sample only k = 0 contributes and its factor is 1, so the frequency has no effect
    // and the result is exact.
    GoertzelBin(&x, 1, &r, 0.3f);
    EXPECT_EQ(r.re, 0.75f);
    EXPECT_EQ(r.im, 0.0f);
    const float ab[2] = {2.0f, -0.5f};
    // At frequency 0 every factor is 1: the real part is 2 - 0.5 = 1.5 and the two offsets simply
    // add.
    GoertzelBin(ab, 2, &r, 0.0f);
    EXPECT_EQ(r.re, 1.5f);
    EXPECT_EQ(r.im, off + off);
    const float ones[4] = {1, 1, 1, 1};
    GoertzelBin(ones, 4, &r, 0.0f);
    EXPECT_EQ(r.re, 4.0f);
    EXPECT_EQ(r.im, 4 * off);
    // The nines mark the output, and the last check of the test shows that the refused calls left
    // the real part alone.
    r = {9, 9};
    EXPECT_EQ(GoertzelBin(ones, 4, &r, 1.0f), StatusRelFreqError);
    EXPECT_EQ(GoertzelBin(ones, 4, &r, -0.1f), StatusRelFreqError);
    // Both the pointer and the length are wrong here, and the pointer is the one reported.
    EXPECT_EQ(GoertzelBin(ones, 0, nullptr, 0.1f), StatusNullPointer);
    EXPECT_EQ(GoertzelBin(ones, 0, &r, 0.1f), StatusSizeError);
    EXPECT_EQ(r.re, 9.0f);
}

// The bin's arithmetic order is fixed; an independent numpy model (with the same C library
// cosine and sine) must give the same bits for every remainder of the length.
TEST(GoertzelBin, BitsMatchAReferenceModel)
{
    std::vector<std::pair<int, float>> cases;
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 63, 64, 1001})
        for (float f : {0.0f, 0.0625f, 0.3f, 0.5f, 0.9f})
            cases.emplace_back(n, f);
    std::string args = "11";
    char buf[64];
    for (auto [n, f] : cases) {
        // Nine significant digits are enough to restore any float, so the script works with the
        // same frequency: 0.3f prints as 0.300000012.
        std::snprintf(buf, sizeof buf, " goertzel:%d:%.9g", n, static_cast<double>(f));
        args += buf;
    }
    std::istringstream out(ktest::RunPython("ref_models.py", args));
    for (auto [n, f] : cases) {
        // Each case again takes two lines: the input patterns, then the patterns of the real and
        // the imaginary part.
        std::string inLine, outLine;
        ASSERT_TRUE(std::getline(out, inLine) && std::getline(out, outLine)) << "reference script failed";
        const auto in = ktest::ParseNumbers(inLine), want = ktest::ParseNumbers(outLine);
        std::vector<float> x(in.size());
        for (size_t i = 0; i < in.size(); ++i)
            x[i] = FromBits(static_cast<uint32_t>(in[i]));
        KernelComplex r;
        ASSERT_EQ(GoertzelBin(x.data(), n, &r, f), StatusOk);
        EXPECT_EQ(Bits(r.re), static_cast<uint32_t>(want[0])) << n << " f " << f;
        EXPECT_EQ(Bits(r.im), static_cast<uint32_t>(want[1])) << n << " f " << f;
    }
}

// Where a call has both a null pointer and a bad length, the pointer is reported. The output
// starts at 7 and must still be 7 after all the refused calls.
TEST(StatisticsChecks, PointersThenLength)
{
    float v = 1, out = 7;
    EXPECT_EQ(VectorSum(nullptr, 1, &out, 0), StatusNullPointer);
    EXPECT_EQ(VectorSum(&v, 0, nullptr, 0), StatusNullPointer);
    EXPECT_EQ(VectorSum(&v, 0, &out, 0), StatusSizeError);
    EXPECT_EQ(VectorNormL2(&v, -1, &out), StatusSizeError);
    EXPECT_EQ(VectorNormL2(&v, 1, nullptr), StatusNullPointer);
    EXPECT_EQ(KERN_CALL(VectorMax)(nullptr, 1, &out), StatusNullPointer);
    EXPECT_EQ(KERN_CALL(VectorMin)(&v, 0, &out), StatusSizeError);
    EXPECT_EQ(out, 7.0f);
}

// Sorts out each window separately, slow but independent of any sliding update. It needs mask >=
// 1, since h is negative for 0.
std::vector<float> ReferenceMedian(const std::vector<float>& x, int32_t mask)
{
    // An even mask is lowered by one: 4 becomes 3 with h = 1, and 2 becomes 1 with h = 0, which
    // returns the input.
    const int32_t m = mask % 2 ? mask : mask - 1, h = (m - 1) / 2, n = static_cast<int32_t>(x.size());
    std::vector<float> out(x.size());
    for (int32_t i = 0; i < n; ++i) {
        std::vector<float> w;
        // Positions beyond an end repeat the end sample: for i = 0 and h = 1 the window holds
        // samples 0, 0 and 1. It always has 2h + 1 entries, so index h is the middle.
        for (int32_t j = i - h; j <= i + h; ++j)
            w.push_back(x[std::clamp(j, 0, n - 1)]);
        // NaNs rank above every number and equal to each other. Plain < is no valid ordering once
        // NaNs are present, and nth_element requires one.
        std::nth_element(w.begin(), w.begin() + h, w.end(),
                         [](float a, float b) { return !std::isnan(a) && (std::isnan(b) || a < b); });
        out[i] = w[h];
    }
    return out;
}

// Masks up to 101 meet vectors as short as one element, so windows also reach past both ends at
// once.
TEST(FilterMedian, EqualsTheMedianOfEveryClampedWindow)
{
    std::mt19937 rng(8);
    for (int32_t n : {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 20, 21, 40, 1000}) {
        std::vector<float> x(n);
        for (auto& v : x)
            v = static_cast<float>(static_cast<int>(rng() % 50)); // many ties
        for (int32_t mask : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 25, 31, 101}) {
            const auto want = ReferenceMedian(x, mask);
            // The samples run from 0 to 49, so an output left at -1 fails the comparison.
            std::vector<float> got(n, -1.0f);
            const int32_t st = FilterMedian(x.data(), got.data(), n, mask);
            // An even mask still filters; its status only reports that the mask was reduced.
            ASSERT_EQ(st, mask % 2 ? StatusOk : StatusEvenMaskReduced);
            ASSERT_EQ(got, want) << "n " << n << " mask " << mask;
            auto in = x;
            // In place, outputs replace samples that later windows still need, so the filter must
            // hold on to the old values.
            ASSERT_EQ(FilterMedian(in.data(), in.data(), n, mask), st);
            ASSERT_EQ(in, want) << "in place, n " << n << " mask " << mask;
        }
    }
    // Worked by hand for mask 3: the windows {1,1,9}, {1,9,2}, {9,2,8}, {2,8,3} and {8,3,3} have
    // the medians 1, 2, 8, 3 and 3.
    const float s[5] = {1, 9, 2, 8, 3};
    float d[5];
    EXPECT_EQ(FilterMedian(s, d, 5, 3), StatusOk);
    EXPECT_EQ(std::vector<float>(d, d + 5), (std::vector<float>{1, 2, 8, 3, 3}));
    EXPECT_EQ(FilterMedian(s, d, 5, 4), StatusEvenMaskReduced);
    EXPECT_EQ(std::vector<float>(d, d + 5), (std::vector<float>{1, 2, 8, 3, 3}));
}

TEST(FilterMedian, NaNSamplesStayInsideTheirWindows)
{
    // The outgoing value is found by its bit pattern, so a NaN leaves the sorted window as
    // every other value does; every output is one of its window's input samples.
    std::mt19937 rng(12);
    for (int32_t mask : {3, 5, 9, 11, 17, 33}) {
        std::vector<float> x(500);
        // About one sample in seven is a NaN with random low bits, so that different NaNs can be
        // told apart by their patterns.
        for (auto& v : x)
            v = (rng() % 7 == 0) ? FromBits(0x7FC00000u | (rng() & 0xFFFF)) : static_cast<float>(rng() % 100);
        std::vector<float> y(500);
        ASSERT_EQ(FilterMedian(x.data(), y.data(), 500, mask), StatusOk);
        // The first window holds h + 1 copies of the end sample among its 2h + 1 entries, so its
        // median is that sample; the same goes for the last window.
        EXPECT_EQ(Bits(y[0]), Bits(x[0]));
        EXPECT_EQ(Bits(y[499]), Bits(x[499]));
        const int32_t h = (mask - 1) / 2;
        for (int32_t i = 1; i < 499; ++i) {
            bool found = false;
            // The search stops at the ends of the vector, because clamping only repeats samples
            // already in this range.
            for (int32_t j = std::max(0, i - h); j <= std::min(499, i + h) && !found; ++j)
                found = Bits(x[j]) == Bits(y[i]);
            ASSERT_TRUE(found) << "mask " << mask << " i " << i;
        }
        // With NaNs ordered above every number, each output is its window's median.
        const auto want = ReferenceMedian(x, mask);
        // Two NaNs count as a match whatever their bits, since the reference ranks all NaNs as
        // equal and may pick another one of them.
        for (int32_t i = 0; i < 500; ++i)
            ASSERT_TRUE(Bits(y[i]) == Bits(want[i]) || (std::isnan(y[i]) && std::isnan(want[i])))
                << "mask " << mask << " i " << i;
    }
}

// Null pointers come before sizes, and a mask of 0 is a size error just like a negative length.
// The refused calls must leave d at 9.
TEST(FilterMedian, Checks)
{
    float v[3] = {1, 2, 3}, d[3] = {9, 9, 9};
    EXPECT_EQ(FilterMedian(v, nullptr, 0, 0), StatusNullPointer);
    EXPECT_EQ(FilterMedian(nullptr, d, 3, 3), StatusNullPointer);
    EXPECT_EQ(FilterMedian(v, d, 3, 0), StatusSizeError);
    EXPECT_EQ(FilterMedian(v, d, -1, 3), StatusSizeError);
    EXPECT_EQ(d[0], 9.0f);
    // Mask 2 is reduced to 1, a window of one sample, so the output equals the input.
    EXPECT_EQ(FilterMedian(v, d, 3, 2), StatusEvenMaskReduced);
    EXPECT_EQ(std::vector<float>(d, d + 3), std::vector<float>(v, v + 3));
}

} // namespace
