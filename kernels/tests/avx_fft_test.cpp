// Path 5's real FFT: its spec sizes and tables, results against FFTW and the baseline, and
// the layout rules (in place, misaligned data, the work buffer). Each test selects path 5
// itself, so the whole file runs on it whatever the forced path.
#include <kernels/kernels.h>

#include "avx/avx_api.h"
#include "core/cpu.h"
#include "core/dispatch.h"
#include "fft/KernelRecordLayout.h"
#include "fft_test_util.h"
#include "kernel_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace {

using ktest::HaveAvx;

// GTEST_SKIP returns from the enclosing function, so this has to stand in the test body itself,
// ahead of the first Spec. In a helper it would end only the helper.
#define REQUIRE_PATH5()                                                                                                \
    do {                                                                                                               \
        if (!HaveAvx())                                                                                                \
            GTEST_SKIP() << "no AVX on this processor";                                                                \
        kern::SetCpuPathForTest(CpuPathAvx);                                                                           \
    } while (0)

// Owns one spec for a scope. It must not be copied, since both copies would release the same
// pointer. The constructor uses EXPECT, so a failed creation is recorded but the test carries on.
struct Spec {
    FftRealSpec* p = nullptr;
    Spec(int order, int flag) { EXPECT_EQ(FftRealCreateSpec(&p, order, flag, AlgHintFast), StatusOk); }
    ~Spec() { FftRealReleaseSpec(p); }
};

// An array of n floats placed `offset` bytes past a 32-byte boundary.
struct Offset {
    // The 64 spare floats are 256 bytes. Rounding up takes at most 31 and the largest offset used
    // here is 16, so n floats from p still fit. p points into storage, so a copied Offset would
    // still refer to the first one's memory.
    std::vector<float> storage;
    float* p;
    Offset(int64_t n, int offsetBytes) : storage(static_cast<size_t>(n) + 64)
    {
        // Rounds up to a multiple of 32: an address of 40 gives 71, masked to 64, while 64 gives
        // 95 and stays 64.
        uintptr_t a = (reinterpret_cast<uintptr_t>(storage.data()) + 31) & ~uintptr_t{31};
        p = reinterpret_cast<float*>(a + static_cast<uintptr_t>(offsetBytes));
    }
};

// Calls the path 5 functions by name instead of through the dispatch tables, so no path has to be
// selected first.
TEST(AvxFftSpec, SizesFollowTheTable)
{
    struct Row {
        int order;
        int32_t spec, init, work;
    };
    // Sizes in bytes, with N = 2^order. From order 11 the init size is N + 64, as in 2048 + 64 =
    // 2112. The work size is 4N + 32 for orders 8 to 19, as in 1024 + 32 = 1056, and drops at
    // order 20.
    const Row rows[] = {{0, 116, 0, 0},
                        {4, 116, 0, 0},
                        {5, 256, 0, 0},
                        {6, 384, 0, 0},
                        {7, 640, 0, 0},
                        {8, 2368, 0, 1056},
                        {10, 8896, 0, 4128},
                        {11, 17600, 2112, 8224},
                        {17, 1114304, 131136, 524320},
                        {18, 1197248, 262208, 1048608},
                        {19, 2377920, 524352, 2097184},
                        {20, 2384576, 1048640, 262176},
                        {23, 18931904, 8388672, 2097184},
                        {24, 33910976, 16777280, 262176},
                        {28, 540430528, 268435520, 262176},
                        {29, 1080840384, 536870976, 524320}};
    for (const Row& r : rows) {
        // The sizes must not depend on the scaling flag, so each row is checked with all four.
        for (int flag : {FftScaleForward, FftScaleInverse, FftScaleSqrt, FftScaleNone}) {
            // Starting at -1 shows up an output that was never written, which a start of 0 would
            // hide in the rows that expect 0.
            int32_t s = -1, i = -1, w = -1;
            ASSERT_EQ(kern::FftRealGetSpecSizesAvx(r.order, flag, 0, &s, &i, &w), StatusOk);
            EXPECT_EQ(s, r.spec) << "order " << r.order;
            EXPECT_EQ(i, r.init) << "order " << r.order;
            EXPECT_EQ(w, r.work) << "order " << r.order;
        }
    }
    int32_t a, b, c;
    // These calls pin the order of the checks. An order of -1 or 31 is refused before the null
    // pointer is noticed. Order 30 passes that first test, so a null pointer and then a bad flag
    // are reported ahead of it, and only a call with nothing else wrong gets the order error.
    EXPECT_EQ(kern::FftRealGetSpecSizesAvx(-1, 8, 0, &a, &b, &c), StatusFftOrderError);
    EXPECT_EQ(kern::FftRealGetSpecSizesAvx(31, 8, 0, nullptr, &b, &c), StatusFftOrderError);
    EXPECT_EQ(kern::FftRealGetSpecSizesAvx(30, 8, 0, nullptr, &b, &c), StatusNullPointer);
    EXPECT_EQ(kern::FftRealGetSpecSizesAvx(30, 3, 0, &a, &b, &c), StatusFftFlagError);
    EXPECT_EQ(kern::FftRealGetSpecSizesAvx(30, 8, 0, &a, &b, &c), StatusFftOrderError);
    // Set-up in caller memory: order 11 needs the init buffer, orders up to 10 do not.
    std::vector<unsigned char> memory(20000);
    // Init places the spec in the caller's memory, so the vector frees it and no release call
    // follows. The 20000 bytes cover the 17600 that order 11 needs.
    FftRealSpec* spec = nullptr;
    EXPECT_EQ(kern::FftRealInitSpecAvx(&spec, 11, FftScaleNone, 0, memory.data(), nullptr), StatusNullPointer);
    EXPECT_EQ(kern::FftRealInitSpecAvx(&spec, 10, FftScaleNone, 0, memory.data(), nullptr), StatusOk);
    EXPECT_EQ(kern::FftRealInitSpecAvx(&spec, 10, 3, 0, memory.data(), nullptr), StatusFftFlagError);
    EXPECT_EQ(kern::FftRealInitSpecAvx(&spec, 30, 8, 0, memory.data(), nullptr), StatusFftOrderError);
}

TEST(AvxFftSpec, TablesHoldTheirDocumentedValues)
{
    REQUIRE_PATH5();
    {
        Spec s(8, FftScaleNone);
        // Each entry is the 5-bit reversal of its index, doubled: 1 reverses to 16 and is stored
        // as 32, 2 reverses to 8 and is stored as 16. Entry 32, after the 32 reversed indices, is
        // 0.
        const int32_t* rev = kern::SpecView{s.p}.bitReverseTable();
        EXPECT_EQ(rev[0], 0);
        EXPECT_EQ(rev[1], 32);
        EXPECT_EQ(rev[2], 16);
        EXPECT_EQ(rev[31], 62);
        EXPECT_EQ(rev[32], 0);
        // The spec keeps 4N = 1024 here, 32 less than the 1056 the size query reports for order 8.
        EXPECT_EQ(kern::SpecView{s.p}.workBytes(), 1024);
    }
    {
        Spec s(5, FftScaleNone);
        const float* t = kern::SpecView{s.p}.splitForwardTable();
        const double pi2 = 6.283185307179586;
        // The expected pair for angle 2*pi*j/32. The sine is rounded to float before the double
        // subtraction, and since the comparisons are exact, that rounding order matters.
        auto entry = [&](int j) {
            return std::pair<float, float>{
                0.5f * static_cast<float>(std::cos(pi2 * j / 32)),
                static_cast<float>(0.5 - 0.5 * static_cast<double>(static_cast<float>(std::sin(pi2 * j / 32))))};
        };
        // Neighbouring pairs are stored swapped: j runs 2, 1 at the start and 8, 7 at the end.
        EXPECT_EQ(t[0], entry(2).first);
        EXPECT_EQ(t[1], entry(2).second);
        EXPECT_EQ(t[2], entry(1).first);
        EXPECT_EQ(t[3], entry(1).second);
        // Compared by bits with zero and not with entry(8), because std::cos of a rounded pi/2 is
        // tiny but not zero. The bit test also refuses -0.
        EXPECT_EQ(ktest::Bits(t[12]), 0u); // j = 8: (0, 0) exactly
        EXPECT_EQ(ktest::Bits(t[13]), 0u);
        EXPECT_EQ(t[14], entry(7).first);
    }
    {
        Spec s(18, FftScaleNone);
        for (const float* t : {kern::SpecView{s.p}.splitForwardTable(), kern::SpecView{s.p}.splitInverseTable()}) {
            // In both directions' tables, float 2048 starts a pair of exactly (1, +0).
            EXPECT_EQ(t[2048], 1.0f);
            EXPECT_EQ(ktest::Bits(t[2049]), 0u);
        }
    }
    // Every twiddle of the radix-4, level and split tables is one sine-table entry or its
    // negation, and a zero is +0.
    for (int order : {12, 20}) {
        Spec s(order, FftScaleNone);
        const int64_t n = int64_t{1} << order;
        // Holds bit patterns, so membership means an exact match with no tolerance.
        std::set<uint32_t> allowed;
        for (int64_t j = 0; j < n / 8; ++j) {
            const float v = static_cast<float>(std::sin(static_cast<double>(j) * (6.283185307179586 / n)));
            allowed.insert(ktest::Bits(v));
            // Subtracting from 0.0f turns a zero into +0, where a plain minus sign would give -0.
            allowed.insert(ktest::Bits(0.0f - v));
        }
        // The upper half of the quarter wave comes from the cosine of the complementary angle,
        // which keeps the argument within pi/4. At j = n/4 it is cos(0), exactly 1.
        for (int64_t j = n / 8; j <= n / 4; ++j) {
            const float v = static_cast<float>(std::cos(static_cast<double>(n / 4 - j) * (6.283185307179586 / n)));
            allowed.insert(ktest::Bits(v));
            allowed.insert(ktest::Bits(0.0f - v));
        }
        allowed.erase(0x80000000u);
        const kern::SpecView v{s.p};
        const float* tw = v.twiddleTable();
        const int64_t twFloats = order == 12 ? n / 2 : 2 * 32768; // within the stages' extent
        // An odd step visits both even and odd positions, so both halves of the pairs are sampled
        // without reading every float.
        for (int64_t i = 0; i < twFloats; i += 7)
            ASSERT_TRUE(allowed.count(ktest::Bits(tw[i]))) << "order " << order << " twiddle " << i;
        const float* inv = v.splitInverseTable();
        for (int64_t i = 0; i < (order < 18 ? n / 2 : 2048); ++i)
            ASSERT_TRUE(allowed.count(ktest::Bits(inv[i]))) << "order " << order << " split " << i;
        if (order == 20) {
            const float* level = v.levelTwiddleTable(0);
            for (int64_t i = 0; i < n / 2; i += 5)
                ASSERT_TRUE(allowed.count(ktest::Bits(level[i]))) << "level " << i;
        }
    }
}

// Forward and inverse of one order against FFTW and against the baseline path.
void CheckAgainstJudges(int order)
{
    const int64_t n = int64_t{1} << order;
    // The bounds widen with the order, as rounding error builds up over more stages. Order 8
    // allows an rms of 1.2e-6 and a maximum of 2e-5.
    const double rmsBound = 4e-7 * (1 + order / 4.0), maxBound = 4e-6 * (1 + order / 2.0);
    const std::vector<float> x = ffttest::Noise(n, 11 + static_cast<uint32_t>(order));
    // A real transform of N points yields N/2 + 1 complex bins, which is N + 2 floats: 10 for N =
    // 8.
    std::vector<float> ours(static_cast<size_t>(n) + 2), base(static_cast<size_t>(n) + 2), back(static_cast<size_t>(n));
    Spec s(order, FftScaleNone);
    ASSERT_EQ(FftRealForward(x.data(), ours.data(), s.p, nullptr), StatusOk);
    // The baseline spec has to be created and run while the baseline path is selected. s belongs
    // to path 5, so it is used again only after the switch back.
    kern::SetCpuPathForTest(CpuPathSse2);
    {
        Spec b(order, FftScaleNone);
        ASSERT_EQ(FftRealForward(x.data(), base.data(), b.p, nullptr), StatusOk);
    }
    kern::SetCpuPathForTest(CpuPathAvx);
    const std::vector<float> judge = ffttest::FftwForward(x);
    const std::pair<const std::vector<float>*, const char*> judges[] = {{&judge, "FFTW"}, {&base, "baseline"}};
    for (const auto& [want, name] : judges) {
        const ffttest::Error e = ffttest::Compare(ours.data(), want->data(), n + 2);
        EXPECT_LT(e.rms, rmsBound) << "forward order " << order << " against " << name;
        EXPECT_LT(e.max, maxBound) << "forward order " << order << " against " << name;
    }
    // The inverse starts from FFTW's spectrum, not from ours, so an error in the forward transform
    // can't carry over into this check.
    ASSERT_EQ(FftRealInverse(judge.data(), back.data(), s.p, nullptr), StatusOk);
    const std::vector<float> inverse = ffttest::FftwInverse(judge, static_cast<int>(n));
    const ffttest::Error e = ffttest::Compare(back.data(), inverse.data(), n);
    EXPECT_LT(e.rms, rmsBound) << "inverse order " << order;
    EXPECT_LT(e.max, maxBound) << "inverse order " << order;
}

TEST(AvxFft, MatchesFftwAndTheBaselineForOrders0To22)
{
    REQUIRE_PATH5();
    // A failed ASSERT in the helper returns only from the helper, so the remaining orders still
    // run.
    for (int order = 0; order <= 22; ++order)
        CheckAgainstJudges(order);
}

TEST(AvxFft, PlacementAndAlignmentGiveIdenticalBits)
{
    REQUIRE_PATH5();
    for (int order : {4, 5, 7, 8, 9, 12, 13, 17, 18, 19, 20}) {
        const int64_t n = int64_t{1} << order;
        for (int flag : {FftScaleNone, FftScaleSqrt}) {
            Spec s(order, flag);
            const std::vector<float> x = ffttest::Noise(n + 2, 5);
            // The reference is a separate destination on a 32-byte boundary. The other placements
            // must reproduce it bit for bit, without any tolerance.
            Offset refOut(n + 2, 0);
            ASSERT_EQ(FftRealForward(x.data(), refOut.p, s.p, nullptr), StatusOk);
            std::vector<float> refBack(static_cast<size_t>(n));
            ASSERT_EQ(FftRealInverse(refOut.p, refBack.data(), s.p, nullptr), StatusOk);
            // Offsets 4, 8 and 16 move the data one, two and four floats off the 32-byte boundary,
            // while 0 leaves in-place operation as the only difference.
            for (int off : {0, 4, 8, 16}) {
                // Room for n + 2 floats is needed even for the input, because the in-place
                // spectrum is two floats longer than the signal.
                Offset a(n + 2, off), b(n + 2, off);
                std::memcpy(a.p, x.data(), 4 * static_cast<size_t>(n));
                ASSERT_EQ(FftRealForward(a.p, a.p, s.p, nullptr), StatusOk); // in place
                ASSERT_EQ(std::memcmp(a.p, refOut.p, 4 * static_cast<size_t>(n + 2)), 0)
                    << "forward order " << order << " offset " << off;
                ASSERT_EQ(FftRealForward(x.data(), b.p, s.p, nullptr), StatusOk);
                ASSERT_EQ(std::memcmp(b.p, refOut.p, 4 * static_cast<size_t>(n + 2)), 0);
                // a now holds the spectrum just proved equal to refOut, so this inverse has the
                // same input as the reference one.
                ASSERT_EQ(FftRealInverse(a.p, a.p, s.p, nullptr), StatusOk);
                ASSERT_EQ(std::memcmp(a.p, refBack.data(), 4 * static_cast<size_t>(n)), 0)
                    << "inverse order " << order << " offset " << off;
            }
        }
    }
}

TEST(AvxFft, AnAlignedSeparateDestinationLeavesTheWorkBufferAlone)
{
    REQUIRE_PATH5();
    // Order 8 is the first in the size table with a work buffer.
    for (int order = 8; order <= 19; ++order) {
        const int64_t n = int64_t{1} << order;
        Spec s(order, FftScaleForward);
        int32_t bytes = 0;
        ASSERT_EQ(FftRealGetWorkSize(s.p, &bytes), StatusOk);
        // Filled with a known byte so that a write to the buffer shows up as a changed value.
        std::vector<unsigned char> work(static_cast<size_t>(bytes), 0x5A);
        const std::vector<float> x = ffttest::Noise(n, 3);
        Offset dst(n + 2, 0);
        ASSERT_EQ(FftRealForward(x.data(), dst.p, s.p, work.data()), StatusOk);
        for (unsigned char c : work)
            ASSERT_EQ(c, 0x5A) << "order " << order;
        // In place the work buffer carries the transform; the result is the same.
        Offset same(n + 2, 0);
        std::memcpy(same.p, x.data(), 4 * static_cast<size_t>(n));
        ASSERT_EQ(FftRealForward(same.p, same.p, s.p, work.data()), StatusOk);
        ASSERT_EQ(std::memcmp(same.p, dst.p, 4 * static_cast<size_t>(n + 2)), 0);
    }
}

TEST(AvxFft, SmallCasesAndTheEndBins)
{
    REQUIRE_PATH5();
    {
        Spec s(0, FftScaleNone);
        // For N = 1 the only bin is the sample itself with a zero imaginary part. The 7 and the 9s
        // are markers that show a stray read or write.
        float x[2] = {2.5f, 7.0f}, y[2] = {9.0f, 9.0f};
        ASSERT_EQ(FftRealForward(x, y, s.p, nullptr), StatusOk);
        EXPECT_EQ(y[0], 2.5f);
        EXPECT_EQ(y[1], 0.0f);
        float z[2] = {9.0f, 9.0f};
        ASSERT_EQ(FftRealInverse(y, z, s.p, nullptr), StatusOk);
        EXPECT_EQ(z[0], 2.5f);
        EXPECT_EQ(z[1], 9.0f); // only dst[0] is written
    }
    {
        Spec s(1, FftScaleNone);
        const float x[2] = {1.0f, 2.0f};
        float y[4];
        ASSERT_EQ(FftRealForward(x, y, s.p, nullptr), StatusOk);
        // The two bins are 1 + 2 = 3 and 1 - 2 = -1, each with a zero imaginary part.
        EXPECT_EQ(std::vector<float>(y, y + 4), (std::vector<float>{3, 0, -1, 0}));
        const float bins[4] = {3.0f, 123.0f, -1.0f, 456.0f};
        float back[2];
        ASSERT_EQ(FftRealInverse(bins, back, s.p, nullptr), StatusOk);
        // 3 + (-1) = 2 and 3 - (-1) = 4, which is N = 2 times the original input because this flag
        // applies no scaling. The 123 and 456 must have no effect.
        EXPECT_EQ(back[0], 2.0f);
        EXPECT_EQ(back[1], 4.0f);
    }
    {
        Spec s(2, FftScaleNone);
        const float one[6] = {1, 0, 0, 0, 0, 0}, bin1[6] = {0, 0, 1, 0, 0, 0};
        float y[4];
        ASSERT_EQ(FftRealInverse(one, y, s.p, nullptr), StatusOk);
        EXPECT_EQ(std::vector<float>(y, y + 4), (std::vector<float>{1, 1, 1, 1}));
        ASSERT_EQ(FftRealInverse(bin1, y, s.p, nullptr), StatusOk);
        // Bin 1 also stands for its conjugate mirror, bin 3, so the result is 2*cos(pi*k/2): 2, 0,
        // -2, 0.
        EXPECT_EQ(std::vector<float>(y, y + 4), (std::vector<float>{2, 0, -2, 0}));
    }
    // The imaginary parts of bins 0 and N/2 are never read; an impulse gives all bins (1, 0).
    for (int order : {3, 4, 5, 6, 7, 8, 11, 18, 20}) {
        const int64_t n = int64_t{1} << order;
        Spec s(order, FftScaleNone);
        std::vector<float> bins = ffttest::Noise(n + 2, 9), a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
        bins[1] = 0.0f;
        bins[static_cast<size_t>(n) + 1] = 0.0f;
        ASSERT_EQ(FftRealInverse(bins.data(), a.data(), s.p, nullptr), StatusOk);
        // NaN spreads through arithmetic, so if either value were used, the output would no longer
        // match the run with zeros.
        bins[1] = std::nanf("");
        bins[static_cast<size_t>(n) + 1] = std::nanf("");
        ASSERT_EQ(FftRealInverse(bins.data(), b.data(), s.p, nullptr), StatusOk);
        ASSERT_EQ(std::memcmp(a.data(), b.data(), 4 * static_cast<size_t>(n)), 0) << "order " << order;
        std::vector<float> impulse(static_cast<size_t>(n), 0.0f), y(static_cast<size_t>(n) + 2);
        impulse[0] = 1.0f;
        ASSERT_EQ(FftRealForward(impulse.data(), y.data(), s.p, nullptr), StatusOk);
        for (int64_t k = 0; k <= n / 2; ++k) {
            ASSERT_EQ(y[2 * k], 1.0f) << "order " << order << " bin " << k;
            ASSERT_EQ(y[2 * k + 1], 0.0f) << "order " << order << " bin " << k;
        }
        std::vector<float> ones(static_cast<size_t>(n), 1.0f);
        ASSERT_EQ(FftRealForward(ones.data(), y.data(), s.p, nullptr), StatusOk);
        // Bin 0 is the sum of the samples. N is at most 2^20 here, which a float holds exactly, so
        // equality is a fair test.
        EXPECT_EQ(y[0], static_cast<float>(n)) << "order " << order;
    }
}

TEST(AvxFft, ScalingFlagsScaleEachDirection)
{
    REQUIRE_PATH5();
    for (int order : {3, 6, 9, 16, 20}) {
        const int64_t n = int64_t{1} << order;
        const std::vector<float> x = ffttest::Noise(n, 21);
        // FftScaleNone is left out because its round trip returns N times the input, as the order
        // 1 case above shows.
        for (int flag : {FftScaleForward, FftScaleInverse, FftScaleSqrt}) {
            Spec s(order, flag);
            std::vector<float> y(static_cast<size_t>(n) + 2), z(static_cast<size_t>(n));
            ASSERT_EQ(FftRealForward(x.data(), y.data(), s.p, nullptr), StatusOk);
            ASSERT_EQ(FftRealInverse(y.data(), z.data(), s.p, nullptr), StatusOk);
            // Every flag's round trip scales by 1/N in all.
            const ffttest::Error e = ffttest::Compare(z.data(), x.data(), n);
            EXPECT_LT(e.rms, 4e-7 * (1 + order / 4.0)) << "order " << order << " flag " << flag;
        }
    }
}

} // namespace
