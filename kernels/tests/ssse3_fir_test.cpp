// FIR filtering of paths 2 to 4 (and the baseline beside them) against a double-precision
// convolution, the state's layouts, the block move and the spectrum product.
#include <kernels/kernels.h>

#include "core/cpu.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "fft/KernelRecordLayout.h"
#include "kernel_test_util.h"
#include "ssse3/ssse3_api.h"
#include "ssse3/ssse3_kernels.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using ktest::Placed;

// The baseline, the SSSE3 paths and, where the processor has SSE4.1, path 4 (whose states
// use the same layout over its own kernels and a path-4 spec).
std::vector<int32_t> PathsOfThisCpu(bool withBaseline)
{
    uint64_t mask = 0;
    // Paths 2 and 3 go in without a feature check, so the tests take a processor that can run
    // both; the mask decides about path 4 alone.
    kern::GetCpuFeatures(&mask);
    std::vector<int32_t> paths;
    if (withBaseline)
        paths.push_back(CpuPathSse2);
    paths.push_back(CpuPathSsse3);
    paths.push_back(CpuPathSsse3Movbe);
    if (mask & kern::CpuFeatureSse41)
        paths.push_back(CpuPathSse41);
    return paths;
}
const std::vector<int32_t> kPaths = PathsOfThisCpu(true);

std::vector<float> Noise(size_t n, uint32_t seed)
{
    // The generator starts afresh from the seed on each call, so equal arguments give equal values
    // and a failing case repeats from run to run.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(gen);
    return v;
}

// The exact convolution in double and, per output, the sum of |h[k] x[i-k]| that bounds the
// single-precision rounding; history is newest first.
struct Reference {
    std::vector<double> y, magnitude;
};
// Output i needs x[i-k]; where that index is negative the value comes from the history, with -1 at
// history[0] and -2 at history[1]. The history must hold at least h.size() - 1 values: with three
// taps the oldest one reached is x[-2] = history[1], so history[2] never enters an output.
Reference Convolve(const std::vector<float>& h, const std::vector<float>& x, const std::vector<float>& history)
{
    Reference r{std::vector<double>(x.size()), std::vector<double>(x.size())};
    for (size_t i = 0; i < x.size(); ++i) {
        double acc = 0, mag = 0;
        for (size_t k = 0; k < h.size(); ++k) {
            // Signed arithmetic is needed here: with size_t the difference 0 - 1 would wrap to a
            // huge index instead of selecting the history.
            const long idx = static_cast<long>(i) - static_cast<long>(k);
            const double s = idx >= 0 ? x[static_cast<size_t>(idx)] : history[static_cast<size_t>(-1 - idx)];
            acc += h[k] * s;
            mag += std::fabs(h[k] * s);
        }
        r.y[i] = acc;
        r.magnitude[i] = mag;
    }
    return r;
}

// Index of the first output outside 4 a 2^-24 sum |h||x| of the convolution, or -1.
long FirstMiss(const float* y, const Reference& want, size_t a)
{
    // The allowance grows with the tap count, as each tap adds a product and an addition that
    // round. Three taps give 12 * 2^-24, about 7.2e-7 of the summed magnitudes.
    const double unit = 4.0 * static_cast<double>(a) * std::ldexp(1.0, -24);
    // The comparison is negated so that a NaN output, for which <= is false, counts as a miss.
    // Where the magnitude sum is zero, the output has to equal the reference exactly.
    for (size_t i = 0; i < want.y.size(); ++i)
        if (!(std::fabs(y[i] - want.y[i]) <= unit * want.magnitude[i]))
            return static_cast<long>(i);
    return -1;
}

// The history a state holds after the inputs x followed its creation history h (newest first).
std::vector<float> HistoryAfter(const std::vector<float>& x, const std::vector<float>& h, size_t a)
{
    // A block shorter than the line leaves old values in it, moved back by the block's length: x =
    // {1, 10} after h = {3, 5, 7} gives {10, 1, 3}. Once x has at least a values, h no longer
    // matters.
    std::vector<float> d;
    for (size_t j = 0; j < a; ++j)
        d.push_back(j < x.size() ? x[x.size() - 1 - j] : h[j - x.size()]);
    return d;
}

class OnPath {
public:
    // SetCpuPathForTest hands back the path it replaces, which the destructor reinstates. An
    // ASSERT that leaves the test early therefore does not carry the chosen path into the next
    // test.
    explicit OnPath(int32_t path) : old_(kern::SetCpuPathForTest(path)) {}
    ~OnPath() { kern::SetCpuPathForTest(old_); }

private:
    int32_t old_;
};

TEST(Ssse3Fir, EveryTapCountBlockAndAddressMatchesTheConvolution)
{
    const int32_t tapCounts[] = {1, 2, 3, 4, 31, 32, 63, 64, 65, 66, 68, 69, 127, 128, 200, 300};
    for (int32_t a : tapCounts) {
        const std::vector<float> h = Noise(static_cast<size_t>(a), 10u + a);
        const std::vector<float> history = Noise(static_cast<size_t>(a), 20u + a);
        // The tap count rounded up to a multiple of four, plus one: 5 for one tap, 69 for 66. The
        // layout test finds the same 5 in directBlockBound, so the blocks of limit and limit + 1
        // lie at that bound and just past it.
        const int32_t limit = ((a + 3) & ~3) + 1;
        for (int32_t n : {1, 7, 8, limit, limit + 1, 511, 512, 725, 726, 4096}) {
            const std::vector<float> x = Noise(static_cast<size_t>(n), 30u + n);
            const Reference want = Convolve(h, x, history);
            const std::vector<float> after = HistoryAfter(x, history, static_cast<size_t>(a));
            for (size_t off : {0, 4, 8, 12}) {
                for (int32_t path : kPaths) {
                    SCOPED_TRACE(testing::Message()
                                 << "taps " << a << " block " << n << " offset " << off << " path " << path);
                    OnPath on(path);
                    FirState* s = nullptr;
                    ASSERT_EQ(FirCreate(&s, h.data(), a, history.data()), StatusOk);
                    // Input and output always differ by 8 bytes modulo 16: off 4 puts the output
                    // at 12, off 12 puts it at 4. Whichever of the two a kernel aligns, the other
                    // stays unaligned.
                    Placed in(4 * static_cast<size_t>(n), off), out(4 * static_cast<size_t>(n), (off + 8) & 15);
                    std::memcpy(in.Data(), x.data(), 4 * static_cast<size_t>(n));
                    ASSERT_EQ(FirFilter(in.as<float>(), out.as<float>(), n, s), StatusOk);
                    EXPECT_EQ(FirstMiss(out.as<float>(), want, static_cast<size_t>(a)), -1);
                    EXPECT_TRUE(in.GuardsIntact() && out.GuardsIntact());
                    std::vector<float> d(static_cast<size_t>(a));
                    ASSERT_EQ(FirGetDelayLine(s, d.data()), StatusOk);
                    // The delay line holds copied inputs, not computed values, so it has to match
                    // exactly where the outputs get a tolerance.
                    EXPECT_TRUE(d == after);
                    EXPECT_EQ(FirRelease(s), StatusOk);
                }
            }
        }
    }
}

TEST(Ssse3Fir, RandomSplitsGiveTheSameOutputsAndHistory)
{
    const std::vector<float> x = Noise(10000, 7);
    std::mt19937 rng(3);
    for (int32_t a : {5, 40, 64, 300}) {
        const std::vector<float> h = Noise(static_cast<size_t>(a), 8u + a);
        // The reference takes explicit zeros while the state is created with a null history, so
        // the test also holds null to mean an all-zero delay line.
        const std::vector<float> none(static_cast<size_t>(a), 0.0f);
        const Reference want = Convolve(h, x, none);
        const std::vector<float> after = HistoryAfter(x, none, static_cast<size_t>(a));
        for (int32_t path : PathsOfThisCpu(false)) {
            OnPath on(path);
            for (int split = 0; split < 4; ++split) {
                SCOPED_TRACE(testing::Message() << "taps " << a << " path " << path << " split " << split);
                FirState* s = nullptr;
                ASSERT_EQ(FirCreate(&s, h.data(), a, nullptr), StatusOk);
                std::vector<float> y(x.size());
                for (size_t done = 0; done < x.size();) {
                    // The added 1 excludes empty blocks and the minimum trims the last one to the
                    // signal's end: 9990 done and a draw of 15 leave 10. Split 0 stays within 1 to
                    // 20 samples, the others range up to 1500.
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
}

TEST(Ssse3Fir, StateLayoutsAndTheExamples)
{
    for (int32_t path : {CpuPathSsse3, CpuPathSsse3Movbe}) {
        SCOPED_TRACE(path);
        OnPath on(path);
        // One tap: rows of four floats with the tap at 0, 5, 10 and 15, direct limit 5.
        const float one = 0.75f;
        FirState* s = nullptr;
        ASSERT_EQ(FirCreate(&s, &one, 1, nullptr), StatusOk);
        const auto* r = reinterpret_cast<const kern::FirRecord*>(s);
        EXPECT_EQ(r->path, path);
        EXPECT_EQ(r->directBlockBound, 5);
        const float* rows = kern::FirArray<float>(r, r->reversedTaps);
        for (int p = 0; p < 16; ++p)
            EXPECT_EQ(rows[p], p % 5 == 0 ? one : 0.0f) << p;
        FirRelease(s);
        // Shifted rows of 70 taps (row length 76) and the broadcast copies.
        const std::vector<float> h = Noise(70, 1);
        ASSERT_EQ(FirCreate(&s, h.data(), 70, nullptr), StatusOk);
        r = reinterpret_cast<const kern::FirRecord*>(s);
        rows = kern::FirArray<float>(r, r->reversedTaps);
        const float* four = kern::FirArray<float>(r, r->fourFoldTaps);
        // Row q starts with q zeros, then runs from h[69] down to h[0], then has zeros again. In
        // row 3, h[69] is at index 3 and h[0] at 72; 70 taps and the largest shift make 73,
        // rounded up to the row length 76.
        for (int q = 0; q < 4; ++q)
            for (int p = 0; p < 76; ++p)
                ASSERT_EQ(rows[76 * q + p], p >= q && p - q < 70 ? h[69 - (p - q)] : 0.0f) << q << " " << p;
        for (int j = 0; j < 4 * 70; ++j)
            ASSERT_EQ(four[j], h[j / 4]);
        // The FFT form runs on a spec of path 3's set-up on both paths.
        ASSERT_NE(r->fftSpec, nullptr);
        EXPECT_EQ(kern::SpecPathOf(r->fftSpec), CpuPathSsse3Movbe);
        FirRelease(s);
        // Three taps with the delay line [d0, d1, d2]: y[0] = h0 x0 + h1 d0 + h2 d1.
        const float h3[3] = {0.5f, 0.25f, 2.0f}, d3[3] = {3.0f, 5.0f, 7.0f}, x[2] = {1.0f, 10.0f};
        float y[2];
        ASSERT_EQ(FirCreate(&s, h3, 3, d3), StatusOk);
        // Both outputs come to 11.25: 0.5 + 0.75 + 10 and 5 + 0.25 + 6. All terms are exact in
        // single precision, so equality holds whatever the order of addition. The oldest delay
        // value, 7, reaches neither output.
        ASSERT_EQ(FirFilter(x, y, 2, s), StatusOk);
        EXPECT_EQ(y[0], 0.5f * 1.0f + 0.25f * 3.0f + 2.0f * 5.0f);
        EXPECT_EQ(y[1], 0.5f * 10.0f + 0.25f * 1.0f + 2.0f * 3.0f);
        float d[3];
        ASSERT_EQ(FirGetDelayLine(s, d), StatusOk);
        // Two new inputs push out the two oldest values, 5 and 7, and 3 moves to the end.
        EXPECT_EQ(d[0], 10.0f);
        EXPECT_EQ(d[1], 1.0f);
        EXPECT_EQ(d[2], 3.0f);
        FirRelease(s);
    }
}

// Two inaccessible pages around one readable page; the input is put at either end of it.
class GuardedPage {
public:
    GuardedPage()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // All three pages start without access and the middle one is opened afterwards, so its two
        // neighbours are sure to belong to this mapping and to fault on a read.
        void* p = mmap(nullptr, 3 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
        if (base_ != nullptr && mprotect(base_ + page_, page_, PROT_READ | PROT_WRITE) != 0) {
            munmap(base_, 3 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedPage()
    {
        if (base_ != nullptr)
            munmap(base_, 3 * page_);
    }
    float* AtStart() const { return reinterpret_cast<float*>(base_ + page_); }
    // The last float ends on the page boundary, so reading one byte further faults. With 4096-byte
    // pages, Ending(6) starts at byte 4072 of the page.
    float* Ending(size_t floats) const { return reinterpret_cast<float*>(base_ + 2 * page_) - floats; }
    size_t Floats() const { return page_ / 4; }
    bool ok() const { return base_ != nullptr; }

private:
    size_t page_ = 0;
    unsigned char* base_ = nullptr;
};

TEST(Ssse3Fir, TheInputIsNeverReadOutsideItsBlock)
{
    GuardedPage page;
    ASSERT_TRUE(page.ok());
    for (int32_t path : PathsOfThisCpu(false)) {
        OnPath on(path);
        for (int32_t a : {3, 31, 32, 33, 64, 100}) {
            const std::vector<float> h = Noise(static_cast<size_t>(a), 2u + a);
            for (int32_t n : {1, 6, 9, 37, 200, 511, 512, static_cast<int32_t>(page.Floats())}) {
                if (n > static_cast<int32_t>(page.Floats()))
                    continue;
                const std::vector<float> x = Noise(static_cast<size_t>(n), 4u + n);
                const Reference want = Convolve(h, x, std::vector<float>(static_cast<size_t>(a), 0.0f));
                // The end placement catches reads past the block and the start placement reads
                // before it. A stray read stops the test program with a fault instead of failing
                // an expectation.
                for (float* in : {page.Ending(static_cast<size_t>(n)), page.AtStart()}) {
                    SCOPED_TRACE(testing::Message() << "taps " << a << " block " << n << " path " << path);
                    std::memcpy(in, x.data(), 4 * static_cast<size_t>(n));
                    FirState* s = nullptr;
                    ASSERT_EQ(FirCreate(&s, h.data(), a, nullptr), StatusOk);
                    std::vector<float> y(static_cast<size_t>(n));
                    ASSERT_EQ(FirFilter(in, y.data(), n, s), StatusOk);
                    EXPECT_EQ(FirstMiss(y.data(), want, static_cast<size_t>(a)), -1);
                    FirRelease(s);
                }
            }
        }
    }
}

TEST(Ssse3Fir, FailuresLeaveNothingAndAFailedSpectrumFallsBackToTheDirectForm)
{
    const std::vector<float> h = Noise(100, 9), x = Noise(2000, 10);
    for (int32_t path : PathsOfThisCpu(false)) {
        SCOPED_TRACE(path);
        OnPath on(path);
        const int64_t live = kern::LiveAllocationsForTest();
        int dummy = 0;
        FirState* s = reinterpret_cast<FirState*>(&dummy);
        // The FFT record's own failure comes out as a null pointer status on paths 2 and 3 and as
        // the creation's -9 on path 4; the block's as -9.
        kern::FailAllocationsForTest(0);
        EXPECT_EQ(FirCreate(&s, h.data(), 100, nullptr), path == CpuPathSse41 ? StatusAllocFailed : StatusNullPointer);
        EXPECT_EQ(s, nullptr);
        // The argument is the number of allocations let through before one fails: 0 hits the
        // first, 1 the second, and -1 switches failing off. At 100 taps the FFT record comes
        // first; at 10 taps the first failure already gives -9 on each path.
        kern::FailAllocationsForTest(1);
        s = reinterpret_cast<FirState*>(&dummy);
        EXPECT_EQ(FirCreate(&s, h.data(), 100, nullptr), StatusAllocFailed);
        EXPECT_EQ(s, nullptr);
        kern::FailAllocationsForTest(0);
        EXPECT_EQ(FirCreate(&s, h.data(), 10, nullptr), StatusAllocFailed);
        kern::FailAllocationsForTest(-1);
        EXPECT_EQ(kern::LiveAllocationsForTest(), live);

        // A tap spectrum that cannot be transformed (here: no work buffer, and none to be
        // had) releases the spec once; the state filters on in the direct form.
        ASSERT_EQ(FirCreate(&s, h.data(), 100, nullptr), StatusOk);
        auto* r = reinterpret_cast<kern::FirRecord*>(s);
        ASSERT_GT(r->fftWorkSize, 0);
        // Clearing the field behind the API makes the state look as if it had no work buffer, so
        // FirSetTaps has to ask for one, which the next line refuses.
        r->fftWork = 0;
        kern::FailAllocationsForTest(0);
        EXPECT_EQ(FirSetTaps(h.data(), s), StatusAllocFailed);
        kern::FailAllocationsForTest(-1);
        EXPECT_EQ(r->fftSpec, nullptr);
        EXPECT_EQ(r->fftLength, -1);
        std::vector<float> y(x.size());
        ASSERT_EQ(FirFilter(x.data(), y.data(), static_cast<int32_t>(x.size()), s), StatusOk);
        EXPECT_EQ(FirstMiss(y.data(), Convolve(h, x, std::vector<float>(100, 0.0f)), 100), -1);
        EXPECT_EQ(FirRelease(s), StatusOk);
        EXPECT_EQ(kern::LiveAllocationsForTest(), live);
    }
}

TEST(Ssse3Fir, BlockMoveEqualsMemmoveInBothDirections)
{
    std::vector<unsigned char> pattern(700);
    // 37 is odd, so 256 consecutive bytes of the pattern all differ and a byte moved to a wrong
    // place shows.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<unsigned char>(i * 37 + 11);
    alignas(16) unsigned char buffer[700];
    alignas(16) unsigned char want[700];
    for (size_t bytes : {1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 200, 333, 500}) {
        for (size_t from = 0; from < 24; ++from) {
            for (size_t to : {size_t{0}, size_t{1}, size_t{4}, size_t{8}, size_t{12}, size_t{13}, from + 4, from + 64,
                              from + 3, from + 16, from + 150}) {
                if (to + bytes > sizeof buffer || from + bytes > sizeof buffer)
                    continue;
                std::memcpy(buffer, pattern.data(), sizeof buffer);
                std::memcpy(want, pattern.data(), sizeof want);
                // A destination above an overlapping source, such as from + 4, needs copying from
                // the back; one below it needs copying from the front. memmove gives the right
                // bytes for both.
                std::memmove(want + to, want + from, bytes);
                kern::BlockMoveSsse3(buffer + from, buffer + to, bytes);
                ASSERT_EQ(std::memcmp(buffer, want, sizeof buffer), 0)
                    << bytes << " bytes from " << from << " to " << to;
            }
        }
    }
    // The delay-line move: the last N floats to the front, and its statuses.
    alignas(16) float f[100];
    for (int i = 0; i < 100; ++i)
        f[i] = static_cast<float>(i);
    EXPECT_EQ(kern::VectorMoveSsse3(f + 37, f, 63), StatusOk);
    for (int i = 0; i < 63; ++i)
        ASSERT_EQ(f[i], static_cast<float>(37 + i));
    EXPECT_EQ(kern::VectorMoveSsse3(nullptr, f, 1), StatusNullPointer);
    EXPECT_EQ(kern::VectorMoveSsse3(f, nullptr, 1), StatusNullPointer);
    EXPECT_EQ(kern::VectorMoveSsse3(f, f + 1, 0), StatusSizeError);
}

TEST(Ssse3Fir, ComplexProductsAndThePackedSpectrumProduct)
{
    const std::vector<float> a = Noise(64, 1), b = Noise(64, 2);
    // Products and sums have to round one by one here: fusing them into a multiply-add could
    // change the last bit and break the bitwise comparison below.
    auto product = [](float sr, float si, float dr, float di, float* out) {
        out[0] = sr * dr - si * di;
        out[1] = si * dr + sr * di;
    };
    alignas(16) float s[80], d[80];
    for (size_t count : {0, 1, 3, 4, 5, 17}) {
        for (size_t so : {0, 2, 1}) {
            for (size_t dof : {0, 2, 1}) {
                std::memcpy(s + so, a.data(), 4 * 2 * count);
                std::memcpy(d + dof, b.data(), 4 * 2 * count);
                kern::ComplexMultiplyBlockSsse3(s + so, d + dof, static_cast<int64_t>(count));
                for (size_t k = 0; k < count; ++k) {
                    float w[2];
                    product(a[2 * k], a[2 * k + 1], b[2 * k], b[2 * k + 1], w);
                    ASSERT_EQ(ktest::Bits(d[dof + 2 * k]), ktest::Bits(w[0])) << count << " " << k;
                    ASSERT_EQ(ktest::Bits(d[dof + 2 * k + 1]), ktest::Bits(w[1])) << count << " " << k;
                }
            }
        }
        // Each value squared in place.
        std::memcpy(d, a.data(), 4 * 2 * count);
        // Source and target are the same memory, so both parts of a value must be read before
        // either is written; otherwise the imaginary part would use the new real part.
        kern::ComplexMultiplyBlockSsse3(d, d, static_cast<int64_t>(count));
        for (size_t k = 0; k < count; ++k) {
            float w[2];
            product(a[2 * k], a[2 * k + 1], a[2 * k], a[2 * k + 1], w);
            ASSERT_EQ(d[2 * k], w[0]);
            ASSERT_EQ(d[2 * k + 1], w[1]);
        }
    }
    // Packed spectra: DC, then Nyquist for even lengths, then the pairs.
    for (int32_t n : {1, 2, 3, 8, 9, 64}) {
        std::vector<float> t = Noise(static_cast<size_t>(n), 3), v = Noise(static_cast<size_t>(n), 4), w = v;
        ASSERT_EQ(kern::SpectrumMultiplyPackedSsse3(t.data(), v.data(), n), StatusOk);
        w[0] = w[0] * t[0];
        int32_t first = 1;
        if (n % 2 == 0) {
            w[1] = w[1] * t[1];
            first = 2;
        }
        // Length 8 has pairs at 2-3, 4-5 and 6-7 after DC and Nyquist; length 9 has them at 1-2 to
        // 7-8. Lengths 1 and 2 have no pair, so the loop body is skipped.
        for (int32_t k = first; k + 1 < n; k += 2) {
            float p[2];
            product(t[k], t[k + 1], w[k], w[k + 1], p);
            w[k] = p[0];
            w[k + 1] = p[1];
        }
        EXPECT_TRUE(v == w) << n;
    }
    float one = 1.0f;
    EXPECT_EQ(kern::SpectrumMultiplyPackedSsse3(nullptr, &one, 1), StatusNullPointer);
    EXPECT_EQ(kern::SpectrumMultiplyPackedSsse3(&one, &one, 0), StatusSizeError);
}

} // namespace
