// Real FFT of orders 25 to 29 (two-level large-order transforms) against FFTW, on the
// baseline and on paths 4 and 5. Up to 2^29 samples: several gigabytes, so this runs only
// under the CTest label "large".
#include "fft_test_util.h"

#include "core/cpu.h"
#include "core/dispatch.h"
#include "fft/FftInternal.h"

#include <gtest/gtest.h>

namespace {

// An order and the work size that FftRealGetWorkSize must report for it on the baseline; other
// paths are not held to this number.
struct Sizes {
    int32_t order, work;
};
constexpr Sizes kWork[] = {{25, 131104}, {26, 131104}, {27, 131104}, {28, 131104}, {29, 131104}};
// Indexed by order % 4, so the five orders cover all four flags: 25 takes FftScaleInverse, 26
// FftScaleSqrt, 27 FftScaleNone, 28 FftScaleForward and 29 FftScaleInverse again.
constexpr int32_t kFlags[4] = {FftScaleForward, FftScaleInverse, FftScaleSqrt, FftScaleNone};

// On the given path (0 and 1 share the baseline's plan and its work sizes).
void LargeOrdersMatchFftw(int32_t path)
{
    const int32_t old = kern::SetCpuPathForTest(path);
    for (const Sizes& s : kWork) {
        const int order = s.order;
        const int32_t flag = kFlags[order % 4];
        SCOPED_TRACE(testing::Message() << "order " << order << " flag " << flag);
        const int64_t n = int64_t{1} << order;
        FftRealSpec* spec = nullptr;
        ASSERT_EQ(FftRealCreateSpec(&spec, order, flag, 0), StatusOk);
        int32_t work = 0;
        ASSERT_EQ(FftRealGetWorkSize(spec, &work), StatusOk);
        const kern::SpecView v{spec};
        if (path <= CpuPathSse2) {
            EXPECT_EQ(work, s.work);
            EXPECT_NE(v.levelTwiddleTable(1), nullptr) << "two levels from order 25";
        } else if (path == CpuPathSse41) {
            // Path 4 nests its second level from complex order 26 on.
            EXPECT_NE(v.levelTwiddleTable(0), nullptr);
            // The complex order is one less than the real order. Real order 26 therefore has only
            // the first level, and 27, complex order 26, is the first with both.
            EXPECT_EQ(v.levelTwiddleTable(1) != nullptr, order >= 27);
        }
        // A direction that the spec does not scale counts as 1, so fwdScale times invScale times n
        // is the gain of a round trip.
        const double fwdScale = v.scaleForward() ? v.scaleFactor() : 1.0;
        const double invScale = v.scaleInverse() ? v.scaleFactor() : 1.0;

        std::vector<float> x = ffttest::Noise(n, static_cast<uint32_t>(order));
        std::vector<float> y(static_cast<size_t>(n) + 2);
        {
            // The block frees the reference before the inverse runs; at order 29 it alone takes
            // about 2 GiB.
            const std::vector<float> ref = ffttest::FftwForward(x);
            ASSERT_EQ(FftRealForward(x.data(), y.data(), spec, nullptr), StatusOk);
            const ffttest::Error e = ffttest::Compare(y.data(), ref.data(), n + 2, fwdScale);
            // At order 29 the bounds come to 3.3e-6 for the RMS error and 6.2e-5 for the largest
            // one.
            EXPECT_LT(e.rms, 4e-7 * (1 + order / 4.0));
            EXPECT_LT(e.max, 4e-6 * (1 + order / 2.0));
        }
        // In place back to the signal.
        ASSERT_EQ(FftRealInverse(y.data(), y.data(), spec, nullptr), StatusOk);
        const double trip = flag == FftScaleNone ? static_cast<double>(n) : 1.0;
        EXPECT_NEAR(fwdScale * invScale * static_cast<double>(n), trip, 1e-5 * trip);
        const ffttest::Error er = ffttest::Compare(y.data(), x.data(), n, trip);
        EXPECT_LT(er.rms, 8e-7 * (1 + order / 4.0));
        EXPECT_EQ(FftRealReleaseSpec(spec), StatusOk);
    }
    kern::SetCpuPathForTest(old);
}

// Asks for all the given bits at once, so a combined mask passes only if each feature is present.
bool Runs(uint64_t features)
{
    uint64_t mask = 0;
    kern::GetCpuFeatures(&mask);
    return (mask & features) == features;
}

TEST(FftRealLarge, OrdersTwentyFiveToTwentyNineMatchFftw) { LargeOrdersMatchFftw(CpuPathSse2); }

TEST(FftRealLarge, PathFourOrdersTwentyFiveToTwentyNineMatchFftw)
{
    // Forcing a path that the processor lacks would end in an illegal instruction, so the test is
    // skipped instead.
    if (!Runs(kern::CpuFeatureSse41))
        GTEST_SKIP() << "this processor has no SSE4.1";
    LargeOrdersMatchFftw(CpuPathSse41);
}

TEST(FftRealLarge, PathFiveOrdersTwentyFiveToTwentyNineMatchFftw)
{
    if (!Runs(kern::CpuFeatureAvx | kern::CpuFeatureOsAvx))
        GTEST_SKIP() << "no AVX on this processor";
    LargeOrdersMatchFftw(CpuPathAvx);
}

} // namespace
