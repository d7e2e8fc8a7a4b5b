// FIR filtering on path 5 against a double-precision convolution (every tap count and block
// the forms switch at, misaligned sources), across random block splits, and the pieces of its
// FFT convolution: the end-pair transforms, the spectrum product and the complex product.
#include <kernels/kernels.h>

#include "avx/avx_api.h"
#include "avx/avx_kernels.h"
#include "core/cpu.h"
#include "core/dispatch.h"
#include "fft/KernelRecordLayout.h"
#include "kernel_test_util.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using ktest::HaveAvx;

// GTEST_SKIP returns from the function it is expanded in, so this has to be a macro used directly
// in a test body; inside a helper it would leave only the helper and the test would run on. The
// path is set before any state is created, because a state records the path it was made on.
#define REQUIRE_PATH5()                                                                                                \
    do {                                                                                                               \
        if (!HaveAvx())                                                                                                \
            GTEST_SKIP() << "no AVX on this processor";                                                                \
        kern::SetCpuPathForTest(CpuPathAvx);                                                                           \
    } while (0)

// Draws in order from a generator seeded here, so the same seed and length give the same values on
// every run, and a failure can be repeated from the numbers in its trace.
std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(gen);
    return v;
}

// y and sum |h||x| per output in double; history newest first.
struct Reference {
    std::vector<double> y, magnitude;
};
// Direct sum of h[k] * x[i - k], going into history where the index falls below zero. history must
// reach back as far as the taps do, at least h.size() - 1 entries.
Reference Convolve(const std::vector<float>& h, const std::vector<float>& x, const std::vector<float>& history)
{
    Reference r{std::vector<double>(x.size()), std::vector<double>(x.size())};
    for (size_t i = 0; i < x.size(); ++i) {
        double acc = 0, mag = 0;
        for (size_t k = 0; k < h.size(); ++k) {
            // Signed, since i - k goes negative for the first outputs. For i = 0 and k = 1 the
            // index is -1 and maps to history[0], the newest old sample; -3 maps to history[2].
            const long idx = static_cast<long>(i) - static_cast<long>(k);
            const double s = idx >= 0 ? x[static_cast<size_t>(idx)] : history[static_cast<size_t>(-1 - idx)];
            // Each product of two floats is exact in double (24 + 24 significant bits), so only
            // the additions round here and the reference is far closer than the bound it serves.
            acc += h[k] * s;
            mag += std::fabs(h[k] * s);
        }
        r.y[i] = acc;
        r.magnitude[i] = mag;
    }
    return r;
}

// The first output outside 4 L 2^-24 sum |h||x| of the convolution, or -1.
long FirstMiss(const float* y, const Reference& want, size_t a)
{
    // The allowance grows with the tap count and is taken relative to the sum of magnitudes, not
    // to the output, so an output that nearly cancels is not held to an impossible precision. One
    // tap allows 4 * 2^-24 = 2^-22 of the magnitude.
    const double unit = 4.0 * static_cast<double>(a) * std::ldexp(1.0, -24);
    // The comparison is negated so that a NaN output counts as a miss; written as a plain "greater
    // than", it would pass.
    for (size_t i = 0; i < want.y.size(); ++i)
        if (!(std::fabs(y[i] - want.y[i]) <= unit * want.magnitude[i]))
            return static_cast<long>(i);
    return -1;
}

// The delay line expected after filtering x, newest first; h is the history from before the call,
// not the taps. When the block is shorter than the line, older samples move down: a = 5 with 3
// samples gives x[2], x[1], x[0], h[0], h[1].
std::vector<float> HistoryAfter(const std::vector<float>& x, const std::vector<float>& h, size_t a)
{
    std::vector<float> d;
    for (size_t j = 0; j < a; ++j)
        d.push_back(j < x.size() ? x[x.size() - 1 - j] : h[j - x.size()]);
    return d;
}

TEST(AvxFir, EveryTapCountBlockAndSourceOffsetMatchesTheConvolution)
{
    REQUIRE_PATH5();
    const int32_t tapCounts[] = {1, 2, 3, 4, 5, 6, 7, 31, 32, 63, 64, 65, 66, 127, 128, 133, 134, 300, 1000};
    for (int32_t a : tapCounts) {
        const std::vector<float> h = Noise(static_cast<size_t>(a), 10u + a);
        const std::vector<float> history = Noise(static_cast<size_t>(a), 20u + a);
        for (int32_t n : {1, 7, 8, 13, 33, 34, 511, 512, 725, 726, 1749, 4096}) {
            const std::vector<float> x = Noise(static_cast<size_t>(n), 30u + n);
            const Reference want = Convolve(h, x, history);
            const std::vector<float> after = HistoryAfter(x, history, static_cast<size_t>(a));
            // Offsets are in bytes from a 32-byte boundary. The first four keep float alignment; 1
            // puts every sample across float boundaries.
            for (size_t off : {0, 4, 8, 12, 1}) {
                SCOPED_TRACE(testing::Message() << "taps " << a << " block " << n << " offset " << off);
                // A new state for each offset, because filtering moves the delay line on and a
                // reused state would start from the last block's samples instead of history.
                FirState* s = nullptr;
                ASSERT_EQ(FirCreate(&s, h.data(), a, history.data()), StatusOk);
                // The 64 spare bytes cover the rounding up (at most 31) and the largest offset
                // (12).
                std::vector<unsigned char> in(4 * static_cast<size_t>(n) + 64);
                // Rounds up to a multiple of 32, so that off alone decides the alignment: an
                // address ending in 0x09 becomes one ending in 0x20.
                unsigned char* base =
                    reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(in.data()) + 31) & ~uintptr_t{31});
                float* src = reinterpret_cast<float*>(base + off);
                std::memcpy(src, x.data(), 4 * static_cast<size_t>(n));
                std::vector<float> y(static_cast<size_t>(n));
                ASSERT_EQ(FirFilter(src, y.data(), n, s), StatusOk);
                EXPECT_EQ(FirstMiss(y.data(), want, static_cast<size_t>(a)), -1);
                std::vector<float> d(static_cast<size_t>(a));
                ASSERT_EQ(FirGetDelayLine(s, d.data()), StatusOk);
                // Exact equality is right here: the line holds copies of samples, with no
                // arithmetic on them.
                EXPECT_TRUE(d == after);
                EXPECT_EQ(FirRelease(s), StatusOk);
            }
        }
    }
}

// One input is fed to a state in blocks of random length. Outputs are held to the convolution's
// error bound rather than to the bits of another split, while the final delay line must match
// exactly.
TEST(AvxFir, RandomSplitsGiveTheSameOutputsAndHistory)
{
    REQUIRE_PATH5();
    const std::vector<float> x = Noise(10000, 7);
    std::mt19937 rng(3);
    for (int32_t a : {5, 40, 64, 300}) {
        const std::vector<float> h = Noise(static_cast<size_t>(a), 8u + a);
        // The zero line stands for the null one passed to FirCreate below, so the reference starts
        // from silence as the state does.
        const std::vector<float> none(static_cast<size_t>(a), 0.0f);
        const Reference want = Convolve(h, x, none);
        const std::vector<float> after = HistoryAfter(x, none, static_cast<size_t>(a));
        for (int split = 0; split < 3; ++split) {
            SCOPED_TRACE(testing::Message() << "taps " << a << " split " << split);
            FirState* s = nullptr;
            ASSERT_EQ(FirCreate(&s, h.data(), a, nullptr), StatusOk);
            std::vector<float> y(x.size());
            for (size_t done = 0; done < x.size();) {
                // Split 0 uses blocks of 1 to 20 samples, the others 1 to 1500. The 1 + keeps each
                // block non-empty so the loop advances, and the minimum trims the last one to end
                // exactly at x.size().
                const size_t len = std::min<size_t>(1 + rng() % (split == 0 ? 20 : 1500), x.size() - done);
                ASSERT_EQ(FirFilter(x.data() + done, y.data() + done, static_cast<int32_t>(len), s), StatusOk);
                done += len;
            }
            EXPECT_EQ(FirstMiss(y.data(), want, static_cast<size_t>(a)), -1);
            std::vector<float> d(static_cast<size_t>(a));
            ASSERT_EQ(FirGetDelayLine(s, d.data()), StatusOk);
            EXPECT_TRUE(d == after);
            FirRelease(s);
        }
    }
}

TEST(AvxFir, TheExamples)
{
    REQUIRE_PATH5();
    // A delay line (1, 2, 3) on three taps: held as (3, 2, 1), read back as given, and the
    // sample 0 then gives h1 * 1 + h2 * 2.
    const float h3[3] = {0.5f, 0.25f, 2.0f}, line[3] = {1.0f, 2.0f, 3.0f};
    FirState* s = nullptr;
    ASSERT_EQ(FirCreate(&s, h3, 3, line), StatusOk);
    const auto* r = reinterpret_cast<const kern::FirRecord*>(s);
    EXPECT_EQ(r->path, CpuPathAvx);
    const float* held = kern::FirArray<float>(r, r->delayBuffer);
    EXPECT_EQ(std::vector<float>(held, held + 3), (std::vector<float>{3, 2, 1}));
    float back[3];
    ASSERT_EQ(FirGetDelayLine(s, back), StatusOk);
    EXPECT_EQ(std::vector<float>(back, back + 3), (std::vector<float>{1, 2, 3}));
    const float zero = 0.0f;
    // Starts at a value the filter cannot give here, so an output left unwritten is noticed.
    float y = -1.0f;
    ASSERT_EQ(FirFilter(&zero, &y, 1, s), StatusOk);
    // 0.5 * 0 + 0.25 * 1 + 2 * 2 = 4.25, exact in float, so no tolerance is needed. The oldest
    // sample, 3, lies beyond the reach of three taps.
    EXPECT_EQ(y, 0.25f * 1.0f + 2.0f * 2.0f);
    FirRelease(s);

    // End-pair transforms of 256 points: an impulse gives 1, 1, then (1, 0) pairs; ones give
    // 256, 0, then zeros; the inverse (scaled by 1/N) gives the input back.
    FftRealSpec* spec = nullptr;
    ASSERT_EQ(FftRealCreateSpec(&spec, 8, FftScaleInverse, 0), StatusOk);
    std::vector<float> v(256, 0.0f), t(256);
    v[0] = 1.0f;
    ASSERT_EQ(kern::FftRealForwardPackAvx(v.data(), t.data(), spec, nullptr), StatusOk);
    // The end-pair layout keeps the two purely real bins, 0 and N/2, in t[0] and t[1]; bins 1 to
    // 127 follow as (re, im) at 2k and 2k + 1.
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_EQ(t[1], 1.0f);
    for (int k = 1; k < 128; ++k) {
        ASSERT_EQ(t[2 * k], 1.0f);
        ASSERT_EQ(t[2 * k + 1], 0.0f);
    }
    std::fill(v.begin(), v.end(), 1.0f);
    ASSERT_EQ(kern::FftRealForwardPackAvx(v.data(), t.data(), spec, nullptr), StatusOk);
    EXPECT_EQ(t[0], 256.0f);
    EXPECT_EQ(t[1], 0.0f);
    const std::vector<float> noise = Noise(256, 5);
    ASSERT_EQ(kern::FftRealForwardPackAvx(noise.data(), t.data(), spec, nullptr), StatusOk);
    // The inverse runs in place, so this also covers source and target being the same buffer.
    ASSERT_EQ(kern::FftRealInversePackAvx(t.data(), t.data(), spec, nullptr), StatusOk);
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR(t[i], noise[i], 1e-6);
    EXPECT_EQ(kern::FftRealForwardPackAvx(nullptr, t.data(), spec, nullptr), StatusNullPointer);
    EXPECT_EQ(kern::FftRealForwardPackAvx(noise.data(), t.data(), nullptr, nullptr), StatusNullPointer);
    FftRealReleaseSpec(spec);

    // The spectrum product: element 0 alone and three pairs from element 1 for N = 7;
    // elements 0 and 1 alone and three pairs from element 2 for N = 8.
    const float hs[8] = {2, 3, 1, 2, 3, 4, 5, 6};
    // Multiplying re + i im by 1 + i gives (re - im, re + im), so a swapped part or a wrong sign
    // changes the result: the pair (3, 1) gives (2, 4).
    float d7[7] = {1, 1, 1, 1, 1, 1, 1}, d8[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(kern::SpectrumMultiplyPackAvx(hs, d7, 7), StatusOk);
    EXPECT_EQ(std::vector<float>(d7, d7 + 7), (std::vector<float>{2, 2, 4, -1, 5, -1, 9}));
    ASSERT_EQ(kern::SpectrumMultiplyPackAvx(hs, d8, 8), StatusOk);
    EXPECT_EQ(std::vector<float>(d8, d8 + 8), (std::vector<float>{2, 3, -1, 3, -1, 7, -1, 11}));
    EXPECT_EQ(kern::SpectrumMultiplyPackAvx(nullptr, d8, 8), StatusNullPointer);
    EXPECT_EQ(kern::SpectrumMultiplyPackAvx(hs, d8, 0), StatusSizeError);

    // FirSetTaps on 100 taps: the FFT form then gives what a new state with those taps and
    // the same history gives.
    const std::vector<float> ha = Noise(100, 1), hb = Noise(100, 2), hist = Noise(100, 3), x = Noise(2000, 4);
    FirState *changed = nullptr, *fresh = nullptr;
    ASSERT_EQ(FirCreate(&changed, ha.data(), 100, hist.data()), StatusOk);
    ASSERT_EQ(FirCreate(&fresh, hb.data(), 100, hist.data()), StatusOk);
    ASSERT_EQ(FirSetTaps(hb.data(), changed), StatusOk);
    std::vector<float> y1(x.size()), y2(x.size());
    ASSERT_EQ(FirFilter(x.data(), y1.data(), 2000, changed), StatusOk);
    ASSERT_EQ(FirFilter(x.data(), y2.data(), 2000, fresh), StatusOk);
    // If changing the taps disturbed the history, the first 99 outputs, which still reach into it,
    // would differ.
    EXPECT_EQ(std::memcmp(y1.data(), y2.data(), 4 * y1.size()), 0);
    FirRelease(changed);
    FirRelease(fresh);
}

TEST(AvxFir, ComplexProductIsTheSameAtEveryOffset)
{
    REQUIRE_PATH5();
    for (int64_t n : {1, 3, 4, 5, 8, 13}) {
        const std::vector<float> a = Noise(2 * static_cast<size_t>(n), 1), b = Noise(2 * static_cast<size_t>(n), 2);
        // Starts as a copy of b because the kernel writes the product over its second operand.
        std::vector<float> want(b);
        for (int64_t k = 0; k < n; ++k) {
            const float ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
            // The result is compared by bits, so the kernel's two products and one sum must round
            // just as this scalar form does.
            want[2 * k] = ar * br - ai * bi;
            want[2 * k + 1] = ai * br + ar * bi;
        }
        // Offsets count floats, so an odd one places a complex value off its own 8-byte alignment;
        // source and target are shifted independently.
        for (size_t oa : {0, 1, 2, 3})
            for (size_t ob : {0, 1, 2, 3}) {
                std::vector<float> sa(2 * static_cast<size_t>(n) + 8), sb(2 * static_cast<size_t>(n) + 8);
                std::copy(a.begin(), a.end(), sa.begin() + static_cast<long>(oa));
                std::copy(b.begin(), b.end(), sb.begin() + static_cast<long>(ob));
                kern::ComplexMultiplyKernelAvx(sa.data() + oa, sb.data() + ob, n);
                ASSERT_EQ(std::memcmp(sb.data() + ob, want.data(), 8 * static_cast<size_t>(n)), 0)
                    << "n " << n << " offsets " << oa << " " << ob;
            }
    }
}

TEST(AvxFir, TheInputIsNeverReadOutsideItsBlock)
{
    REQUIRE_PATH5();
    const size_t pageBytes = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Four pages hold the largest block, 1024 floats or 4096 bytes, with the page after them kept
    // as a guard.
    const size_t bytes = 4 * pageBytes;
    void* map = mmap(nullptr, bytes + pageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    unsigned char* base = static_cast<unsigned char*>(map);
    // With all access removed, a load that goes even one byte past the block faults and ends the
    // test process.
    ASSERT_EQ(mprotect(base + bytes, pageBytes, PROT_NONE), 0);
    for (int32_t a : {3, 31, 32, 33, 64, 100}) {
        const std::vector<float> h = Noise(static_cast<size_t>(a), 2u + a);
        for (int32_t n : {1, 6, 9, 37, 200, 511, 512, 1024}) {
            const std::vector<float> x = Noise(static_cast<size_t>(n), 4u + n);
            const Reference want = Convolve(h, x, std::vector<float>(static_cast<size_t>(a), 0.0f));
            // The block ends exactly at the guard page, so its start varies with n: one sample
            // sits at 28 mod 32, six samples at 8 mod 32.
            float* in = reinterpret_cast<float*>(base + bytes) - n;
            std::memcpy(in, x.data(), 4 * static_cast<size_t>(n));
            FirState* s = nullptr;
            ASSERT_EQ(FirCreate(&s, h.data(), a, nullptr), StatusOk);
            std::vector<float> y(static_cast<size_t>(n));
            ASSERT_EQ(FirFilter(in, y.data(), n, s), StatusOk);
            EXPECT_EQ(FirstMiss(y.data(), want, static_cast<size_t>(a)), -1) << "taps " << a << " block " << n;
            FirRelease(s);
        }
    }
    munmap(map, bytes + pageBytes);
}

} // namespace
