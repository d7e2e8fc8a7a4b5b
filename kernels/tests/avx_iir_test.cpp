// IIR filtering on path 5 gives path 2's outputs and delay lines bit for bit (block form and
// sample by sample), and its states are made, cleared and refused as on path 2.
#include <kernels/kernels.h>

#include "core/cpu.h"
#include "core/dispatch.h"
#include "kernel_test_util.h"
#include "fft/KernelRecordLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using ktest::HaveAvx;

std::vector<double> Noise(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(n);
    for (auto& x : v)
        x = dist(gen);
    return v;
}

// A stable filter of order n: poles well inside the unit circle.
std::vector<double> Taps(int n, uint32_t seed)
{
    // The layout is b0 to bn, then a0 to an, 2n + 2 values in all, which puts a0 at index n + 1.
    std::vector<double> t = Noise(2 * static_cast<size_t>(n) + 2, seed);
    // An a0 other than 1 makes division by it matter; with 1, a filter that left it out would give
    // the same outputs.
    t[static_cast<size_t>(n) + 1] = 1.5;
    // Each feedback tap stays within 0.3 / k. For order 8 their magnitudes sum to at most 0.3 *
    // 2.72 = 0.82, less than a0 = 1.5, which is enough to keep all poles inside the unit circle.
    for (int k = 1; k <= n; ++k)
        t[static_cast<size_t>(n + 1 + k)] *= 0.3 / k;
    return t;
}

struct Filtered {
    std::vector<double> y, delay;
};
// Makes a state on the given path, filters x in one call or one sample per call, and copies the
// delay line out of the record before releasing it. The path must be set before IirCreate, since
// the state keeps the path it was created on.
Filtered Filter(int32_t path, int n, const std::vector<double>& taps, const std::vector<double>& x, bool sampleBySample)
{
    kern::SetCpuPathForTest(path);
    IirState* s = nullptr;
    // The fixed seed gives both paths the same non-zero starting line.
    const std::vector<double> start = Noise(static_cast<size_t>(n), 99);
    EXPECT_EQ(IirCreate(&s, taps.data(), n, start.data()), StatusOk);
    Filtered r{std::vector<double>(x.size()), {}};
    if (sampleBySample) {
        for (size_t i = 0; i < x.size(); ++i)
            EXPECT_EQ(IirFilter(x.data() + i, r.y.data() + i, 1, s), StatusOk);
    } else {
        EXPECT_EQ(IirFilter(x.data(), r.y.data(), static_cast<int32_t>(x.size()), s), StatusOk);
    }
    const auto* rec = reinterpret_cast<const kern::IirRecord*>(s);
    EXPECT_EQ(rec->path, path);
    const double* z = kern::IirArray<const double>(rec, rec->delayLine);
    // The record's line has one slot more than the order, and all n + 1 are taken.
    r.delay.assign(z, z + n + 1);
    EXPECT_EQ(IirRelease(s), StatusOk);
    return r;
}

TEST(AvxIir, OutputsAndDelayLinesArePathTwosBits)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    const std::vector<double> x = Noise(3000, 5);
    for (int n = 1; n <= 8; ++n) {
        const std::vector<double> taps = Taps(n, 10u + static_cast<uint32_t>(n));
        for (bool single : {false, true}) {
            // The paths are compared within one mode; block form and single samples are not
            // compared with each other.
            const Filtered want = Filter(CpuPathSsse3, n, taps, x, single);
            const Filtered got = Filter(CpuPathAvx, n, taps, x, single);
            ASSERT_EQ(std::memcmp(want.y.data(), got.y.data(), 8 * x.size()), 0) << "order " << n;
            ASSERT_EQ(std::memcmp(want.delay.data(), got.delay.data(), 8 * want.delay.size()), 0) << "order " << n;
            // The extra slot past the order must still be zero after filtering.
            EXPECT_EQ(got.delay[static_cast<size_t>(n)], 0.0);
        }
    }
}

TEST(AvxIir, LargeOrdersStartFromAClearedLineAndBadTapsAreRefused)
{
    if (!HaveAvx())
        GTEST_SKIP() << "no AVX on this processor";
    kern::SetCpuPathForTest(CpuPathAvx);
    // 262144 doubles are exactly 2 MiB and the next order goes 8 bytes past that, so the clearing
    // of the line is checked on both sides of the size.
    for (int n : {262144, 262145}) {
        std::vector<double> taps(2 * static_cast<size_t>(n) + 2, 0.0);
        // With b0 = a0 = 1 and all else zero the taps are valid, and only the cleared line is
        // under test.
        taps[0] = 1.0;
        taps[static_cast<size_t>(n) + 1] = 1.0;
        IirState* s = nullptr;
        ASSERT_EQ(IirCreate(&s, taps.data(), n, nullptr), StatusOk);
        const auto* rec = reinterpret_cast<const kern::IirRecord*>(s);
        const double* z = kern::IirArray<const double>(rec, rec->delayLine);
        for (int i = 0; i <= n; ++i)
            ASSERT_EQ(z[i], 0.0) << "order " << n;
        EXPECT_EQ(IirSetDelayLine(s, nullptr), StatusOk);
        IirRelease(s);
    }
    // a0 = 0: creation fails with nothing returned, a change of taps is refused and the
    // filtering goes on as before.
    std::vector<double> taps = Taps(3, 1), zeroA0 = taps;
    // Index 4 is a0 for order 3. Negative zero equals zero in a comparison, so it has to be
    // refused too.
    zeroA0[4] = -0.0;
    // Starts non-null so that the null check below proves that the failed creation wrote the
    // pointer.
    IirState* bad = reinterpret_cast<IirState*>(&taps);
    EXPECT_EQ(IirCreate(&bad, zeroA0.data(), 3, nullptr), StatusZeroCoefficient);
    EXPECT_EQ(bad, nullptr);
    IirState* s = nullptr;
    ASSERT_EQ(IirCreate(&s, taps.data(), 3, nullptr), StatusOk);
    const std::vector<double> x = Noise(100, 2);
    std::vector<double> y1(100), y2(100);
    ASSERT_EQ(IirFilter(x.data(), y1.data(), 50, s), StatusOk);
    // Refused between the two halves of the input: had it touched the taps or the delay line, the
    // second 50 outputs would differ from the undisturbed run below.
    EXPECT_EQ(IirSetTaps(zeroA0.data(), s), StatusZeroCoefficient);
    ASSERT_EQ(IirFilter(x.data() + 50, y1.data() + 50, 50, s), StatusOk);
    IirRelease(s);
    ASSERT_EQ(IirCreate(&s, taps.data(), 3, nullptr), StatusOk);
    // Split at 50 like the first run, so the refused call is the only difference between them.
    ASSERT_EQ(IirFilter(x.data(), y2.data(), 50, s), StatusOk);
    ASSERT_EQ(IirFilter(x.data() + 50, y2.data() + 50, 50, s), StatusOk);
    EXPECT_EQ(std::memcmp(y1.data(), y2.data(), 8 * 100), 0);
    IirRelease(s);
    s = nullptr;
    EXPECT_EQ(IirCreate(&s, taps.data(), 0, nullptr), StatusIirOrderError);
    // The state is still null after the failed creation, and that is reported even though the
    // length is 0 as well.
    EXPECT_EQ(IirFilter(x.data(), y2.data(), 0, s), StatusNullPointer);
}

} // namespace
