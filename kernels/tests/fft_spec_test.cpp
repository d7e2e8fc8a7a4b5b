// Real-FFT specs: the size table, specs in caller memory, release, and the tables.
#include <kernels/kernels.h>

#include "core/dispatch.h"
#include "fft/FftInternal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Sizes {
    int32_t spec, init, work;
};
// The sizes every caller of the baseline set-up relies on, order by order.
constexpr Sizes kSizeTable[30] = {{116, 0, 0},
                                  {116, 0, 0},
                                  {116, 0, 0},
                                  {116, 0, 0},
                                  {116, 0, 0},
                                  {256, 0, 0},
                                  {384, 0, 0},
                                  {1280, 0, 544},
                                  {2368, 0, 1056},
                                  {4544, 0, 2080},
                                  {8896, 0, 4128},
                                  {17600, 2112, 8224},
                                  {35008, 4160, 16416},
                                  {69824, 8256, 32800},
                                  {139456, 16448, 65568},
                                  {278720, 32832, 131104},
                                  {557248, 65600, 262176},
                                  {884928, 131136, 32800},
                                  {1642816, 262208, 65568},
                                  {1202624, 524352, 131104},
                                  {2187968, 1048640, 65568},
                                  {4355264, 2097216, 131104},
                                  {8689856, 4194368, 262176},
                                  {16965824, 8388672, 131104},
                                  {33910976, 16777280, 262176},
                                  {67571904, 33554496, 131104},
                                  {135123136, 67108928, 131104},
                                  {270225600, 134217792, 131104},
                                  {540233920, 268435520, 131104},
                                  {1080447168, 536870976, 131104}};

TEST(FftSpec, SizesFollowTheTableForEveryOrder)
{
    // The baseline set-up and kernels, on specs of the baseline path.
    kern::SetCpuPathForTest(CpuPathSse2);
    for (int order = 0; order <= 29; ++order) {
        for (int flag : {FftScaleForward, FftScaleInverse, FftScaleSqrt, FftScaleNone}) {
            Sizes s{-1, -1, -1};
            ASSERT_EQ(kern::FftRealGetSpecSizes(order, flag, 0, &s.spec, &s.init, &s.work), StatusOk);
            EXPECT_EQ(s.spec, kSizeTable[order].spec) << "order " << order;
            EXPECT_EQ(s.init, kSizeTable[order].init) << "order " << order;
            EXPECT_EQ(s.work, kSizeTable[order].work) << "order " << order;
        }
    }
    // The stored work size of real specs gives the same work column (orders above 24 are
    // created by the large tests).
    for (int order = 0; order <= 24; ++order) {
        FftRealSpec* spec = nullptr;
        ASSERT_EQ(FftRealCreateSpec(&spec, order, FftScaleNone, AlgHintFast), StatusOk);
        int32_t work = -1;
        ASSERT_EQ(FftRealGetWorkSize(spec, &work), StatusOk);
        EXPECT_EQ(work, kSizeTable[order].work) << "order " << order;
        // The last table ends inside the reported size less the alignment slack, so a spec
        // in caller memory of that size never runs past it.
        const kern::SpecView v{spec};
        if (order >= 5) {
            const int64_t n = int64_t{1} << order;
            const int64_t region = order <= 18 ? 2 * n : (1024 + n / 4096) * 8;
            const int64_t end =
                reinterpret_cast<const char*>(v.splitInverseTable()) - reinterpret_cast<const char*>(spec) + region;
            EXPECT_LE(end, kSizeTable[order].spec - 32) << "order " << order;
        }
        EXPECT_EQ(FftRealReleaseSpec(spec), StatusOk);
    }
}

TEST(FftSpec, SizeQueryChecksInItsOrder)
{
    int32_t a, b, c;
    EXPECT_EQ(kern::FftRealGetSpecSizes(-1, 8, 0, &a, &b, &c), StatusFftOrderError);
    EXPECT_EQ(kern::FftRealGetSpecSizes(31, 8, 0, &a, &b, &c), StatusFftOrderError);
    EXPECT_EQ(kern::FftRealGetSpecSizes(30, 8, 0, &a, &b, &c), StatusFftOrderError);
    EXPECT_EQ(kern::FftRealGetSpecSizes(30, 8, 0, nullptr, &b, &c), StatusNullPointer);
    EXPECT_EQ(kern::FftRealGetSpecSizes(30, 3, 0, &a, &b, &c), StatusFftFlagError);
    EXPECT_EQ(kern::FftRealGetSpecSizes(5, 8, 0, &a, nullptr, &c), StatusNullPointer);
}

TEST(FftSpec, CallerMemorySpecIsOnlyMarkedInvalidOnRelease)
{
    int32_t specBytes, initBytes, workBytes;
    ASSERT_EQ(kern::FftRealGetSpecSizes(12, FftScaleInverse, 0, &specBytes, &initBytes, &workBytes), StatusOk);
    std::vector<unsigned char> memory(static_cast<size_t>(specBytes) + 3), init(static_cast<size_t>(initBytes) + 3);
    FftRealSpec* spec = nullptr;
    // Misaligned memory on purpose: the spec starts at its first 32-byte boundary.
    ASSERT_EQ(kern::FftRealInitSpec(&spec, 12, FftScaleInverse, 0, memory.data() + 3, init.data() + 3), StatusOk);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(spec) % 32, 0u);
    EXPECT_FALSE(kern::SpecView{spec}.ownedByCreate());

    std::vector<float> x(4098, 1.0f), y(4098, 2.0f);
    ASSERT_EQ(FftRealForward(x.data(), y.data(), spec, nullptr), StatusOk);
    EXPECT_EQ(FftRealReleaseSpec(spec), StatusOk); // must not free caller memory
    EXPECT_EQ(FftRealReleaseSpec(spec), StatusKindMismatch);
    std::fill(y.begin(), y.end(), 2.0f);
    EXPECT_EQ(FftRealForward(x.data(), y.data(), spec, nullptr), StatusKindMismatch);
    EXPECT_EQ(FftRealInverse(x.data(), y.data(), spec, nullptr), StatusKindMismatch);
    EXPECT_EQ(y[0], 2.0f);
}

TEST(FftSpec, FailedSetUpNeverLeavesAValidLookingSpec)
{
    std::vector<unsigned char> memory(20000, 0xAB);
    FftRealSpec* spec = nullptr;
    // Order 11 needs an init buffer.
    EXPECT_EQ(kern::FftRealInitSpec(&spec, 11, FftScaleNone, 0, memory.data(), nullptr), StatusNullPointer);
    EXPECT_EQ(spec, nullptr);
    const void* header = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(memory.data()) + 31) & ~uintptr_t{31});
    EXPECT_NE(kern::LoadI32(header, kern::kSpecKind), kern::FftRealSpecKind);
    EXPECT_EQ(FftRealForward(reinterpret_cast<float*>(memory.data()), reinterpret_cast<float*>(memory.data()),
                             reinterpret_cast<const FftRealSpec*>(header), nullptr),
              StatusKindMismatch);
    // A rejected flag leaves kind 0; orders 5..10 need no init buffer.
    EXPECT_EQ(kern::FftRealInitSpec(&spec, 8, 3, 0, memory.data(), nullptr), StatusFftFlagError);
    EXPECT_EQ(kern::LoadI32(header, kern::kSpecKind), 0);
    EXPECT_EQ(spec, nullptr);
    EXPECT_EQ(kern::FftRealInitSpec(&spec, 10, FftScaleNone, 0, memory.data(), nullptr), StatusOk);
    EXPECT_EQ(kern::FftRealInitSpec(nullptr, 10, FftScaleNone, 0, memory.data(), nullptr), StatusNullPointer);
    EXPECT_EQ(kern::FftRealInitSpec(&spec, 30, FftScaleNone, 0, memory.data(), nullptr), StatusFftOrderError);
    EXPECT_EQ(kern::FftRealInitSpec(&spec, 10, FftScaleNone, 0, nullptr, nullptr), StatusNullPointer);
}

TEST(FftSpec, TablesHoldTheirDocumentedValues)
{
    // The baseline set-up and kernels, on specs of the baseline path.
    kern::SetCpuPathForTest(CpuPathSse2);
    FftRealSpec* spec = nullptr;
    // Order 19: both split tables are the same 1024 fine + N/4096 coarse entries.
    ASSERT_EQ(FftRealCreateSpec(&spec, 19, FftScaleNone, 0), StatusOk);
    kern::SpecView v{spec};
    const size_t entries = 1024 + (size_t{1} << 19) / 4096;
    EXPECT_EQ(std::memcmp(v.splitForwardTable(), v.splitInverseTable(), 8 * entries), 0);
    const float* coarse = v.splitForwardTable() + 2048;
    EXPECT_EQ(coarse[0], 1.0f);
    EXPECT_FALSE(std::signbit(coarse[1])) << "W^0 must have +0.0 as its imaginary part";
    EXPECT_NE(v.levelTwiddleTable(0), nullptr);
    EXPECT_EQ(v.levelTwiddleTable(1), nullptr);
    FftRealReleaseSpec(spec);

    // Order 8: the first twiddle group's k = 0 lanes are exactly 1 and +0.0; the forward
    // split table's last block ends with A = B = 0 at k = N/4.
    ASSERT_EQ(FftRealCreateSpec(&spec, 8, FftScaleNone, 0), StatusOk);
    v = kern::SpecView{spec};
    const float* tw = v.twiddleTable();
    for (int q = 0; q < 3; ++q) {
        EXPECT_EQ(tw[8 * q], 1.0f);
        EXPECT_FALSE(std::signbit(tw[8 * q + 4]));
    }
    const int32_t* br = v.bitReverseTable();
    EXPECT_EQ(br[0], 0);
    EXPECT_EQ(br[1], 2 * 16); // rev over 5 bits of 1 is 16
    EXPECT_EQ(br[128 / 4], 0); // the closing entry
    const float* split = v.splitForwardTable();
    // k = 64 = N/4 is the third lane of the last block of four.
    EXPECT_EQ(split[15 * 8 + 2], 0.0f);
    EXPECT_EQ(split[15 * 8 + 6], 0.0f);
    FftRealReleaseSpec(spec);
}

} // namespace

namespace {

// Records remember the path that made them, so a record made before the processor check
// (or under another path) is still read by its own path's kernels.
TEST(KernelRecords, RememberTheirCreatingPathAcrossPathChanges)
{
    const int32_t old = kern::SetCpuPathForTest(CpuPathBelowSse2);
    FftRealSpec* spec = nullptr;
    ASSERT_EQ(FftRealCreateSpec(&spec, 9, FftScaleNone, 0), StatusOk);
    const float taps[3] = {1, 2, 3};
    FirState* fir = nullptr;
    ASSERT_EQ(FirCreate(&fir, taps, 3, nullptr), StatusOk);
    EXPECT_EQ(kern::SpecPathOf(spec), CpuPathBelowSse2);
    EXPECT_EQ(kern::FirPathOf(fir), CpuPathBelowSse2);
    kern::SetCpuPathForTest(CpuPathAvx);
    std::vector<float> x(514, 1.0f), y(514);
    EXPECT_EQ(FftRealForward(x.data(), y.data(), spec, nullptr), StatusOk);
    EXPECT_EQ(y[0], 512.0f);
    EXPECT_EQ(FirFilter(x.data(), y.data(), 4, fir), StatusOk);
    EXPECT_EQ(y[3], 6.0f);
    EXPECT_EQ(FirRelease(fir), StatusOk);
    EXPECT_EQ(FftRealReleaseSpec(spec), StatusOk);
    kern::SetCpuPathForTest(old);
}

} // namespace
