// The effect library's kernel extras: the same bits on every processor path this machine
// runs, the decimator's blocks and phases, the Gaussian generator's pairs and its
// distribution (judged by scipy's Kolmogorov-Smirnov test), and the argument checks.
#include <kernels/kernels.h>

#include "core/cpu.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "kernel_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The two baseline paths need no feature bit, so the list is never empty. It starts with
// CpuPathBelowSse2, which makes that path the reference in SameOnEveryPath.
std::vector<int32_t> RunnablePaths()
{
    uint64_t m = 0;
    kern::GetCpuFeatures(&m);
    std::vector<int32_t> paths = {CpuPathBelowSse2, CpuPathSse2};
    if (m & kern::CpuFeatureSsse3)
        paths.push_back(CpuPathSsse3);
    // This path needs both features; SSSE3 alone is not enough.
    if ((m & kern::CpuFeatureSsse3) && (m & kern::CpuFeatureMovbe))
        paths.push_back(CpuPathSsse3Movbe);
    if (m & kern::CpuFeatureSse41)
        paths.push_back(CpuPathSse41);
    // AVX needs the operating system to save the wide registers as well as a processor that has
    // the instructions, so both bits are required.
    if ((m & kern::CpuFeatureAvx) && (m & kern::CpuFeatureOsAvx))
        paths.push_back(CpuPathAvx);
    return paths;
}

// A fixed seed gives the same values on each call, in [-2, 2). Callers use different seeds to get
// unrelated inputs.
std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(gen);
    return v;
}

// Runs f on every path and checks that all give the first path's bits.
template <typename F> void SameOnEveryPath(const char* name, F f)
{
    // Empty means that no reference has been taken yet, so f has to return at least one float;
    // otherwise each path would become the first again.
    std::vector<float> first;
    for (int32_t path : RunnablePaths()) {
        // Redirects the library calls inside f. The last path of the list stays selected when the
        // loop ends.
        kern::SetCpuPathForTest(path);
        const std::vector<float> got = f();
        if (first.empty())
            first = got;
        ASSERT_EQ(got.size(), first.size()) << name << " path " << path;
        // Compares bytes and not values: 0.0 and -0.0 differ here, and a NaN matches only a NaN
        // with the same bits.
        ASSERT_EQ(std::memcmp(got.data(), first.data(), 4 * got.size()), 0) << name << " path " << path;
    }
}

TEST(KernelExtras, EveryPathGivesTheSameBits)
{
    // The lengths lie below, on and just above a multiple of eight, so both full groups and
    // leftovers occur: 33 is four groups of eight and one element.
    for (int32_t n : {1, 7, 8, 9, 33, 1000}) {
        // 2n floats, so the same data can be read as n complex numbers or as a downsampling input
        // of 2n samples.
        const std::vector<float> a = Noise(2 * static_cast<size_t>(n), 1), b = Noise(2 * static_cast<size_t>(n), 2);
        SameOnEveryPath("multiply", [&] {
            // The product overwrites its first operand, so each path needs a fresh copy of a.
            std::vector<float> d(a);
            EXPECT_EQ(VectorMultiply(d.data(), b.data(), d.data(), n), StatusOk); // dst = a
            return d;
        });
        SameOnEveryPath("add", [&] {
            std::vector<float> d(static_cast<size_t>(n));
            EXPECT_EQ(VectorAdd(a.data(), b.data(), d.data(), n), StatusOk);
            return d;
        });
        SameOnEveryPath("complex multiply", [&] {
            std::vector<float> d(2 * static_cast<size_t>(n));
            EXPECT_EQ(ComplexMultiply(reinterpret_cast<const KernelComplex*>(a.data()),
                                      reinterpret_cast<const KernelComplex*>(b.data()),
                                      reinterpret_cast<KernelComplex*>(d.data()), n),
                      StatusOk);
            return d;
        });
        SameOnEveryPath("downsample", [&] {
            // More room than a factor of 3 can fill. The tail stays zero and so compares equal
            // unless some path writes there.
            std::vector<float> d(2 * static_cast<size_t>(n) + 2);
            int32_t count = -1, phase = 1;
            EXPECT_EQ(VectorDownsample(a.data(), 2 * n, d.data(), &count, 3, &phase), StatusOk);
            // The count and the phase left for the next block join the compared data. For n = 1
            // the two inputs give sample 1, and the next index 4 becomes phase 4 - 2 = 2.
            d.push_back(static_cast<float>(count));
            d.push_back(static_cast<float>(phase));
            return d;
        });
        SameOnEveryPath("gaussian", [&] {
            // Each path starts from a new state with the same seed, because generating advances
            // the state.
            RandomGaussianState* s = nullptr;
            EXPECT_EQ(RandomGaussianStateCreate(&s, 0.5f, 2.0f, 12345), StatusOk);
            std::vector<float> d(static_cast<size_t>(n));
            EXPECT_EQ(RandomGaussianGenerate(d.data(), n, s), StatusOk);
            EXPECT_EQ(RandomGaussianStateRelease(s), StatusOk);
            return d;
        });
    }
    // The in-place transforms are each path's transforms with source = destination.
    for (int32_t path : RunnablePaths()) {
        kern::SetCpuPathForTest(path);
        for (int order : {0, 3, 6, 9, 12, 17}) {
            const int64_t n = int64_t{1} << order;
            FftRealSpec* spec = nullptr;
            ASSERT_EQ(FftRealCreateSpec(&spec, order, FftScaleSqrt, AlgHintFast), StatusOk);
            // z starts as the source, so floats a transform does not write (order 0) compare equal.
            std::vector<float> x = Noise(static_cast<size_t>(n) + 2, 3), y(x), z(x);
            // z is the out-of-place spectrum and serves as the reference for y. Both must match
            // before the inverses below, which start from them.
            ASSERT_EQ(FftRealForward(x.data(), z.data(), spec, nullptr), StatusOk);
            ASSERT_EQ(FftRealForwardInPlace(y.data(), spec, nullptr), StatusOk);
            ASSERT_EQ(std::memcmp(y.data(), z.data(), 4 * static_cast<size_t>(n + 2)), 0) << path << " " << order;
            // Overwrites x, whose signal is no longer needed, with the reference for the in-place
            // inverse.
            ASSERT_EQ(FftRealInverse(z.data(), x.data(), spec, nullptr), StatusOk);
            ASSERT_EQ(FftRealInverseInPlace(y.data(), spec, nullptr), StatusOk);
            // Only n floats are samples; the last two of each buffer lie outside the inverse's
            // result and are not compared.
            ASSERT_EQ(std::memcmp(y.data(), x.data(), 4 * static_cast<size_t>(n)), 0) << path << " " << order;
            FftRealReleaseSpec(spec);
        }
    }
}

TEST(KernelExtras, DownsampleKeepsItsPhaseAcrossBlocks)
{
    // A ramp whose values are their own indexes, so each output tells which input was taken.
    std::vector<float> s(20);
    for (int i = 0; i < 20; ++i)
        s[static_cast<size_t>(i)] = static_cast<float>(i);
    float d[10];
    int32_t count = 0, phase = 2;
    ASSERT_EQ(VectorDownsample(s.data(), 10, d, &count, 3, &phase), StatusOk);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<float>(d, d + 3), (std::vector<float>{2, 5, 8}));
    // After index 8 the next sample would be 11, which is index 1 of the following block of 10.
    EXPECT_EQ(phase, 1);
    ASSERT_EQ(VectorDownsample(s.data() + 10, 10, d, &count, 3, &phase), StatusOk);
    EXPECT_EQ(std::vector<float>(d, d + 3), (std::vector<float>{11, 14, 17}));
    // Random splits give the samples of one call.
    const std::vector<float> x = Noise(5000, 4);
    std::mt19937 rng(5);
    for (int32_t factor : {1, 2, 5, 48}) {
        std::vector<float> whole(x.size()), parts;
        int32_t n = 0, p = 0;
        ASSERT_EQ(VectorDownsample(x.data(), 5000, whole.data(), &n, factor, &p), StatusOk);
        // The buffer was sized for factor 1, where each input is kept; the count cuts it to the
        // samples really written.
        whole.resize(static_cast<size_t>(n));
        p = 0;
        for (size_t done = 0; done < x.size();) {
            // Blocks of 1 to 100 samples, cut at the end of the input. With factor 48 many blocks
            // yield no sample at all, and p alone carries the position over them.
            const size_t len = std::min<size_t>(1 + rng() % 100, x.size() - done);
            std::vector<float> out(len);
            int32_t got = 0;
            ASSERT_EQ(VectorDownsample(x.data() + done, static_cast<int32_t>(len), out.data(), &got, factor, &p),
                      StatusOk);
            parts.insert(parts.end(), out.begin(), out.begin() + got);
            done += len;
        }
        EXPECT_EQ(parts, whole) << "factor " << factor;
    }
    // A phase must lie in 0 to factor - 1, so with factor 3 both 3 and -1 are refused.
    phase = 3;
    EXPECT_EQ(VectorDownsample(s.data(), 10, d, &count, 3, &phase), StatusSamplePhaseError);
    phase = -1;
    EXPECT_EQ(VectorDownsample(s.data(), 10, d, &count, 3, &phase), StatusSamplePhaseError);
    phase = 0;
    EXPECT_EQ(VectorDownsample(s.data(), 10, d, &count, 0, &phase), StatusSampleFactorError);
    EXPECT_EQ(VectorDownsample(s.data(), 0, d, &count, 3, &phase), StatusSizeError);
    EXPECT_EQ(VectorDownsample(s.data(), 10, d, nullptr, 3, &phase), StatusNullPointer);
    // A phase past the block skips it whole.
    phase = 40;
    EXPECT_EQ(VectorDownsample(s.data(), 10, d, &count, 50, &phase), StatusOk);
    EXPECT_EQ(count, 0);
    // 40 - 10 = 30 samples are still to be skipped in the next block.
    EXPECT_EQ(phase, 30);
}

TEST(KernelExtras, GaussianDeviatesComeInPairsAndAreNormal)
{
    RandomGaussianState *a = nullptr, *b = nullptr;
    ASSERT_EQ(RandomGaussianStateCreate(&a, -1.5f, 3.0f, 777), StatusOk);
    ASSERT_EQ(RandomGaussianStateCreate(&b, -1.5f, 3.0f, 777), StatusOk);
    // a is asked for one deviate twice and b for two at once. Equal bytes mean that the state
    // keeps the second deviate of a pair for the next call.
    float one[2], two[2];
    ASSERT_EQ(RandomGaussianGenerate(one, 1, a), StatusOk);
    ASSERT_EQ(RandomGaussianGenerate(one + 1, 1, a), StatusOk);
    ASSERT_EQ(RandomGaussianGenerate(two, 2, b), StatusOk);
    EXPECT_EQ(std::memcmp(one, two, sizeof one), 0);
    const int32_t n = 1000000;
    std::vector<float> x(static_cast<size_t>(n));
    ASSERT_EQ(RandomGaussianGenerate(x.data(), n, a), StatusOk);
    // One file per process: the suite runs on several forced paths at once.
    const std::string path = testing::TempDir() + "/gaussian_deviates_" + std::to_string(getpid()) + ".f32";
    // The samples go to Python as raw floats. The file is closed before the script runs, so that
    // buffered data has reached it.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(x.data(), 4, x.size(), f), x.size());
    std::fclose(f);
    // The mean and deviation passed here must match those given to RandomGaussianStateCreate
    // above, or the test judges against the wrong distribution.
    const double p = std::stod(ktest::RunPython("ref_normal_ks.py", path + " -1.5 3.0"));
    // Even perfect normal samples fall below 0.001 for about one seed in a thousand. The seed is
    // fixed, so the outcome does not vary from run to run, but a new seed could fail by chance.
    EXPECT_GT(p, 0.001);
    std::remove(path.c_str());
    // Another record kind: -17, nothing written.
    int32_t other[16] = {41};
    float untouched = 9.0f;
    EXPECT_EQ(RandomGaussianGenerate(&untouched, 1, reinterpret_cast<RandomGaussianState*>(other)), StatusKindMismatch);
    EXPECT_EQ(untouched, 9.0f);
    EXPECT_EQ(RandomGaussianStateRelease(reinterpret_cast<RandomGaussianState*>(other)), StatusKindMismatch);
    EXPECT_EQ(RandomGaussianGenerate(&untouched, 0, a), StatusSizeError);
    EXPECT_EQ(RandomGaussianStateCreate(nullptr, 0, 1, 1), StatusNullPointer);
    EXPECT_EQ(RandomGaussianStateRelease(a), StatusOk);
    EXPECT_EQ(RandomGaussianStateRelease(b), StatusOk);
    // A failed allocation returns no state.
    RandomGaussianState* none = reinterpret_cast<RandomGaussianState*>(other);
    // 0 makes the very next allocation fail; -1 puts normal allocation back, and must follow
    // before anything else allocates through the library.
    kern::FailAllocationsForTest(0);
    EXPECT_EQ(RandomGaussianStateCreate(&none, 0, 1, 1), StatusAllocFailed);
    kern::FailAllocationsForTest(-1);
    // The pointer started out non-null, so this also shows that a failed create does not write to
    // its output.
    EXPECT_EQ(none, reinterpret_cast<RandomGaussianState*>(other));
}

} // namespace
