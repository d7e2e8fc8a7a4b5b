// Path 4 (SSE4.1) against FFTW, the baseline and path 2: its real FFT (path 2's algorithms
// with its own plan and split threshold), its spec sizes, its block copy, and the operations
// it runs on other paths' kernels giving those paths' bits.
#include <kernels/kernels.h>

#include "core/cpu.h"
#include "core/dispatch.h"
#include "fft/FftInternal.h"
#include "fft/KernelRecordLayout.h"
#include "filters/FilterInternal.h"
#include "estimate_model.h"
#include "fft_test_util.h"
#include "kernel_test_util.h"
#include "sse41/sse41_kernels.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

// Asks for the processor's feature bit, not for the path in force, so SetUp can decide before it
// switches anything.
bool CanRunPath4()
{
    uint64_t mask = 0;
    kern::GetCpuFeatures(&mask);
    return (mask & kern::CpuFeatureSse41) != 0;
}

// Fixture that runs each test body with path 4 in force. The path is process-wide, so a test or
// helper that switches it must put path 4 back before it goes on, and TearDown then restores
// whatever was set before the test.
class Path4 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once, so the path is not switched and the test body
        // does not run. GoogleTest still calls TearDown afterwards.
        if (!CanRunPath4())
            GTEST_SKIP() << "this processor has no SSE4.1";
        // The setter hands back the path it replaces, which is the only record of what TearDown
        // has to restore.
        old_ = kern::SetCpuPathForTest(CpuPathSse41);
    }
    void TearDown() override { kern::SetCpuPathForTest(old_); }
    // Path in force before the test. It stays 0 when SetUp skips, and TearDown then passes that 0
    // on.
    int32_t old_ = 0;
};

// Owns one real FFT spec from construction to the end of the scope. The path in force at
// construction decides which path builds it, so callers switch first and create afterwards. It
// must not be copied, because both copies would release the same pointer. A failed creation is
// reported but does not stop the test, as a constructor cannot use the ASSERT macros.
struct Spec {
    FftRealSpec* spec = nullptr;
    explicit Spec(int32_t order, int32_t flag) { EXPECT_EQ(FftRealCreateSpec(&spec, order, flag, 0), StatusOk); }
    ~Spec() { FftRealReleaseSpec(spec); }
};

// Runs a forward real FFT wholly on one path: switch, build the spec, transform, release, switch
// back. The result holds 2^order + 2 floats, that is 2^(order-1) + 1 complex bins; order 3 gives
// 10 floats for 5 bins. At order 0 there are 3 floats, of which only the first two are the single
// bin.
std::vector<float> ForwardOnPath(int32_t path, int32_t order, int32_t flag, const std::vector<float>& x, bool inPlace)
{
    // The switch comes before the spec is built, since spec and transform must belong to the same
    // path.
    const int32_t old = kern::SetCpuPathForTest(path);
    // The fill of -7 makes an element that the transform leaves unwritten stand out in the
    // comparisons.
    std::vector<float> out((size_t{1} << order) + 2, -7.0f);
    {
        // The inner scope ends the spec's life before the path is put back, so it is also released
        // under the path that built it.
        Spec s(order, flag);
        if (inPlace) {
            // In place, the samples take the front of the result buffer, whose two extra floats
            // give room for the last bin.
            std::copy(x.begin(), x.end(), out.begin());
            EXPECT_EQ(FftRealForward(out.data(), out.data(), s.spec, nullptr), StatusOk);
        } else {
            EXPECT_EQ(FftRealForward(x.data(), out.data(), s.spec, nullptr), StatusOk);
        }
    }
    kern::SetCpuPathForTest(old);
    return out;
}

// Counterpart of ForwardOnPath: takes 2^order + 2 floats of bins and returns 2^order samples.
// Unless the flag asks for scaling, the samples come back multiplied by 2^order.
std::vector<float> InverseOnPath(int32_t path, int32_t order, int32_t flag, const std::vector<float>& bins)
{
    const int32_t old = kern::SetCpuPathForTest(path);
    std::vector<float> out(size_t{1} << order);
    {
        Spec s(order, flag);
        EXPECT_EQ(FftRealInverse(bins.data(), out.data(), s.spec, nullptr), StatusOk);
    }
    kern::SetCpuPathForTest(old);
    return out;
}

// Stricter than comparing floats: +0.0 and -0.0 differ, while two NaNs match if their bits do.
// Vectors of different length are never equal.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Checks each order four ways: against FFTW, against the baseline, by a round trip through the
// inverse, and in place against out of place. The bounds grow with the order because rounding
// errors build up over more stages.
TEST_F(Path4, RealFftWithinTheBoundsOfFftwAndTheBaselineAtEveryBoundaryOrder)
{
    // Orders 0 to 8 run without a gap across the end of the baseline's range at 6, and 17 to 21
    // surround the orders where the plan changes.
    for (int32_t order : {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 17, 18, 19, 20, 21}) {
        SCOPED_TRACE(order);
        const int64_t n = int64_t{1} << order;
        const std::vector<float> x = ffttest::Noise(n, 40 + static_cast<uint32_t>(order));
        const std::vector<float> got = ForwardOnPath(CpuPathSse41, order, FftScaleNone, x, false);
        const std::vector<float> want = ffttest::FftwForward(x);
        // Order 0 has one complex bin, hence 2 floats; higher orders have n / 2 + 1 bins, hence n
        // + 2 floats.
        const int64_t floats = order == 0 ? 2 : n + 2;
        const auto e = ffttest::Compare(got.data(), want.data(), floats);
        // At order 8 this gives 4e-7 * 3 = 1.2e-6 for the RMS error, and the looser limit on the
        // largest error is 4e-6 * 5 = 2e-5.
        const double bound = 4e-7 * (1.0 + static_cast<double>(order) / 4.0);
        EXPECT_LE(e.rms, bound);
        EXPECT_LE(e.max, 4e-6 * (1.0 + static_cast<double>(order) / 2.0));
        // The first and the last bin of a real signal's spectrum are real, and their imaginary
        // parts must be exactly zero, not merely small.
        EXPECT_EQ(got[1], 0.0f);
        // At order 0 the index n + 1 is 2, which lies behind the single bin.
        if (order > 0) {
            EXPECT_EQ(got[n + 1], 0.0f);
        }
        const std::vector<float> base = ForwardOnPath(CpuPathSse2, order, FftScaleNone, x, false);
        EXPECT_LE(ffttest::Compare(got.data(), base.data(), floats).rms, bound);
        // Orders 0 to 6 run the baseline's kernels.
        if (order <= 6) {
            EXPECT_TRUE(SameBits(got, base));
        }
        // The inverse, scaled, gives the samples back.
        const std::vector<float> back = InverseOnPath(CpuPathSse41, order, FftScaleInverse, got);
        // Twice the one-way bound, because the samples have passed through two transforms and
        // carry the error of both.
        EXPECT_LE(ffttest::Compare(back.data(), x.data(), n).rms, 2 * bound);
        // In place and out of place give the same bits.
        EXPECT_TRUE(SameBits(ForwardOnPath(CpuPathSse41, order, FftScaleNone, x, true), got));
    }
}

// Where both paths use the same plan their results must match bit for bit, under three scalings.
// Where the plans differ only the RMS distance is limited, since another order of operations
// rounds differently.
TEST_F(Path4, PathTwosBitsWhereThePlansAgree)
{
    uint64_t mask = 0;
    kern::GetCpuFeatures(&mask);
    // Orders 18, 20 and 22 are the neighbours of the two orders where the plans differ, so a
    // switch point that moves by one order breaks the bit comparison.
    for (int32_t order : {7, 10, 16, 18, 19, 20, 21, 22}) {
        SCOPED_TRACE(order);
        const std::vector<float> x = ffttest::Noise(int64_t{1} << order, 90 + static_cast<uint32_t>(order));
        for (int32_t flag : {FftScaleNone, FftScaleForward, FftScaleSqrt}) {
            const std::vector<float> p4 = ForwardOnPath(CpuPathSse41, order, flag, x, false);
            const std::vector<float> p2 = ForwardOnPath(CpuPathSsse3, order, flag, x, false);
            // Path 2 splits with two-level twiddles from order 19 and cuts order 21 into 64
            // rows; path 4 from order 20, and 16 rows up to order 21.
            if (order == 19 || order == 21) {
                EXPECT_LE(ffttest::Compare(p4.data(), p2.data(), static_cast<int64_t>(p4.size())).rms, 1e-6);
            } else {
                EXPECT_TRUE(SameBits(p4, p2)) << flag;
            }
        }
    }
}

// Inputs whose spectrum can be worked out by hand, so exact values are asked for instead of error
// bounds.
TEST_F(Path4, OrderOneDcAndAlternatingInputs)
{
    // The bins are 1 + 2 = 3 and 1 - 2 = -1, each followed by a zero imaginary part. The unscaled
    // inverse gives 3 - 1 = 2 and 3 + 1 = 4, twice the input.
    const std::vector<float> one = ForwardOnPath(CpuPathSse41, 1, FftScaleNone, {1.0f, 2.0f}, false);
    EXPECT_EQ(one, (std::vector<float>{3.0f, 0.0f, -1.0f, 0.0f}));
    EXPECT_EQ(InverseOnPath(CpuPathSse41, 1, FftScaleNone, one), (std::vector<float>{2.0f, 4.0f}));
    for (int32_t order : {5, 9, 19}) {
        const int64_t n = int64_t{1} << order;
        // A constant puts all its energy in bin 0, and a signal of alternating sign puts it in bin
        // n / 2, whose real part is float n of the result. Each sum is 0.25 * n, a power of two
        // that a float holds exactly; order 5 gives 8 and order 19 gives 131072.
        std::vector<float> dc(n, 0.25f), alt(n);
        for (int64_t i = 0; i < n; ++i)
            alt[i] = i % 2 ? -0.25f : 0.25f;
        const std::vector<float> d = ForwardOnPath(CpuPathSse41, order, FftScaleNone, dc, false);
        EXPECT_EQ(d[0], 0.25f * static_cast<float>(n));
        EXPECT_EQ(d[1], 0.0f);
        EXPECT_EQ(d[n + 1], 0.0f);
        const std::vector<float> a = ForwardOnPath(CpuPathSse41, order, FftScaleNone, alt, false);
        EXPECT_EQ(a[n], 0.25f * static_cast<float>(n));
    }
}

// Spec, init and work bytes by path 4's formulas.
int64_t F32(int64_t x) { return x & ~int64_t{31}; }
// Rounds down to a multiple of 64, as F32 does for 32. The formulas add their slack before the
// call, so F64(4 * 32 + 62) = F64(190) = 128.
int64_t F64(int64_t x) { return x & ~int64_t{63}; }
// Adds up the spec bytes (d) and the largest work need of a complex plan of order m. The plan
// splits off 2^c rows and goes on with order r = m - c. Spec bytes of the levels add up, whereas
// work is a maximum, because the levels share one buffer. For m = 18, r is 14: d starts at 131104,
// grows by 1048576 and, at the top, by 262176 to 1441856, while work stays 131072.
void PlanSizes(int32_t m, bool top, int64_t* d, int64_t* work)
{
    // Up to m = 20 the cut is into 16 rows and the level needs at least 8 * 2^10 = 8192 work
    // bytes; above that it is 256 rows and 131072 bytes.
    const int32_t c = m <= 20 ? 4 : 8, t = m <= 20 ? 10 : 14, r = m - c;
    // The rest is a plain iterative plan up to order 17. With c = 8 a rest of 18 first appears at
    // m = 26, so that is where a second level begins.
    if (r <= 17) {
        *d = F32(8 * (int64_t{1} << r) + 39);
        *work = F32(8 * (int64_t{1} << r) + 31);
    } else {
        // The inner call overwrites d and work, so it has to come before this level adds its own
        // share.
        PlanSizes(r, false, d, work);
    }
    *d += 8 * (int64_t{1} << (m - 1));
    *work = std::max(*work, 8 * (int64_t{1} << t));
    // The remaining bytes belong to the real transform around the plan and are counted once, at
    // the outermost level.
    if (!top)
        return;
    // Here m is the real order less one, so the change at 19 is the one at real order 20. Below it
    // the term is the same one that orders 7 to 18 use.
    if (m < 19) {
        *d += F32((int64_t{1} << m) + 35);
    } else {
        *d += 4 * (int64_t{1} << (m - 12)) + 4128;
        *work = std::max<int64_t>(*work, 65536);
    }
}

// Recomputes the three sizes from the formulas for every order that is accepted and compares them
// exactly, then checks the refusals. A change of any table's size or alignment slack must be made
// in these formulas too.
TEST_F(Path4, SpecSizesFollowThePathsFormulas)
{
    // Order 29 is the last one accepted; 30 is refused below.
    for (int32_t n = 0; n <= 29; ++n) {
        SCOPED_TRACE(n);
        const int64_t big = int64_t{1} << n, half = big / 2;
        int64_t spec, init = 0, work = 0;
        // Orders 0 to 4 share one fixed size, and up to order 6 neither init nor work memory is
        // needed, so both stay 0.
        if (n <= 4) {
            spec = 116;
        } else if (n <= 6) {
            spec = F64(4 * big + 62) + 128;
        } else {
            // Order 7 traced: d = F32(551) + F32(99) = 544 + 96 = 640 and work = F32(543) = 512.
            // The spec is then 512 + 640 + 128 = 1280 bytes, and the reported work is 544.
            int64_t d;
            if (n <= 18) {
                d = F32(8 * half + 39) + F32(half + 35);
                work = F32(8 * half + 31);
            } else {
                // The real transform of order n runs a complex one of half the length, hence n -
                // 1.
                PlanSizes(n - 1, true, &d, &work);
            }
            // From order 20 the first term shrinks from 4 bytes per sample to one byte per 256
            // samples plus a constant: at order 20 it is 20480 bytes instead of 4194304.
            spec = (n >= 20 ? F64(big / 256 + 16446) : F64(4 * big + 62)) + d + 128;
            if (n > 10)
                init = F32(big + 35) + 32;
        }
        // Only a work buffer that exists gets the 32 extra bytes. A need of zero must be reported
        // as zero.
        if (work > 0)
            work += 32;
        // Starting from -1 keeps a size that was never written from passing as a valid 0.
        int32_t s = -1, i = -1, w = -1;
        ASSERT_EQ(kern::FftRealGetSpecSizesSse41(n, FftScaleForward, 0, &s, &i, &w), StatusOk);
        EXPECT_EQ(s, spec);
        EXPECT_EQ(i, init);
        EXPECT_EQ(w, work);
    }
    // Order 30 with flag 3 is wrong twice and must report the flag, which fixes the order of the
    // checks. With a valid flag, the orders just outside 0 to 29 are refused.
    int32_t a, b, c;
    EXPECT_EQ(kern::FftRealGetSpecSizesSse41(30, 3, 0, &a, &b, &c), StatusFftFlagError);
    EXPECT_EQ(kern::FftRealGetSpecSizesSse41(30, 1, 0, &a, &b, &c), StatusFftOrderError);
    EXPECT_EQ(kern::FftRealGetSpecSizesSse41(-1, 1, 0, &a, &b, &c), StatusFftOrderError);
    EXPECT_EQ(kern::FftRealGetSpecSizesSse41(5, 1, 0, nullptr, &b, &c), StatusNullPointer);
}

// The table stores the bins in the order the kernel loads them, so bin 2 comes before bin 1. For
// length 32 the first three entries are about 0.46194, 0.30866 and 0.49039.
TEST_F(Path4, SplitTableOfOrderFiveStartsWithTheSecondBin)
{
    Spec s(5, FftScaleNone);
    const float* t = kern::SpecView{s.spec}.splitForwardTable();
    // The expected values repeat the rounding steps: the sine is rounded to float first, the
    // subtraction is done in double, and the result is rounded again. Doing it all in one
    // precision could change the last bit.
    EXPECT_EQ(t[0], 0.5f * static_cast<float>(std::cos(6.283185307179586 * 2 / 32)));
    EXPECT_EQ(t[1], static_cast<float>(
                        0.5 - 0.5 * static_cast<double>(static_cast<float>(std::sin(6.283185307179586 * 2 / 32)))));
    EXPECT_EQ(t[2], 0.5f * static_cast<float>(std::cos(6.283185307179586 / 32)));
}

// Every twiddle of a path-4 spec, in the complex, level and inverse split tables, is a signed
// copy of an entry of the order's quarter-wave sine table, never -0.0; the sine table lies
// within 1 ULP of the long-double sine. Orders on both sides of the iterative, two-level and
// split switches.
TEST_F(Path4, TwiddlesAreSignedCopiesOfTheSineTable)
{
    // The orders start above 10 because smaller ones need no init memory, and the sine table is
    // read from that memory after the init call.
    for (int32_t order : {11, 12, 17, 18, 19, 20, 21, 22}) {
        SCOPED_TRACE(order);
        int32_t specBytes = 0, initBytes = 0, workBytes = 0;
        ASSERT_EQ(kern::FftRealGetSpecSizesSse41(order, FftScaleNone, 0, &specBytes, &initBytes, &workBytes), StatusOk);
        // The spec is built inside this memory and not allocated by the library, so it is not
        // released, and both buffers must outlive the scans below.
        std::vector<unsigned char> memory(static_cast<size_t>(specBytes) + 32), init(static_cast<size_t>(initBytes));
        FftRealSpec* spec = nullptr;
        ASSERT_EQ(kern::FftRealInitSpecSse41(&spec, order, FftScaleNone, 0, memory.data(), init.data()), StatusOk);
        const int64_t big = int64_t{1} << order;
        // The table starts at the first 32-byte boundary inside init. At order 11 it has 513
        // floats, or 2052 bytes; with up to 31 bytes skipped this fits the 2112 bytes reported.
        const auto* sine =
            reinterpret_cast<const float*>((reinterpret_cast<uintptr_t>(init.data()) + 31) & ~uintptr_t{31});
        std::vector<uint32_t> entries;
        const long double pi = 3.141592653589793238462643383279502884L;
        // The quarter wave includes both ends, from sin(0) to sin(pi / 2), so there are big / 4 +
        // 1 entries.
        for (int64_t j = 0; j <= big / 4; ++j) {
            const long double exact = sinl(2 * pi * static_cast<long double>(j) / static_cast<long double>(big));
            ASSERT_LE(ktest::UlpError(sine[j], static_cast<double>(exact)), 1.0) << "S[" << j << "]";
            ASSERT_EQ(ktest::Bits(sine[j]) >> 31, 0u) << "S[" << j << "]";
            entries.push_back(ktest::Bits(sine[j]));
        }
        // The scans look up bit patterns by binary search, which needs them sorted as integers. A
        // linear search would be far too slow at order 22, with over a million entries.
        std::sort(entries.begin(), entries.end());
        const kern::SpecView v{spec};
        // Checks every float from one table's start to the next one's, so anything lying between
        // two tables is checked as well. A failed ASSERT leaves only this lambda, not the test.
        auto scan = [&](const float* from, const float* to, const char* what) {
            ASSERT_LT(from, to) << what;
            for (const float* f = from; f < to; ++f) {
                const uint32_t b = ktest::Bits(*f);
                // Tested before the lookup, because clearing the sign bit there would make -0.0
                // look like +0.0.
                ASSERT_NE(b, 0x80000000u) << what << " at " << (f - from);
                ASSERT_TRUE(std::binary_search(entries.begin(), entries.end(), b & 0x7FFFFFFFu))
                    << what << " at " << (f - from) << ": " << *f;
            }
        };
        scan(v.twiddleTable(), v.splitForwardTable(), "complex and level twiddles");
        scan(v.splitInverseTable(), reinterpret_cast<const float*>(memory.data() + specBytes), "inverse split");
        // One level table from complex order 18 on; a nested one only from 26 (order 27, a
        // large case).
        EXPECT_EQ(v.levelTwiddleTable(0) != nullptr, order > 18);
        EXPECT_EQ(v.levelTwiddleTable(1), nullptr);
    }
}

// Copies short, odd and very large blocks between all pairs of 16-byte offsets, checking the
// bytes, the returned destination and the guard bytes on both sides. The statuses come from
// CopyBytesSse41, as the block copy itself returns a pointer.
TEST_F(Path4, BlockCopyEqualsMemcpyAtEveryOffsetAndKeepsItsGuards)
{
    std::vector<int64_t> counts;
    for (int64_t c = 1; c <= 130; ++c)
        counts.push_back(c);
    // Sizes next to 4 KiB and 1 MiB, and one of 12 MiB, reach the copy's behaviour on large
    // blocks.
    for (int64_t c : {4095, 4097, (1 << 20) - 1, 1 << 20, 12 << 20})
        counts.push_back(c);
    std::mt19937 rng(5);
    // The spare bytes cover the largest offsets: the source starts up to 15 bytes in, the
    // destination up to 16 + 15, with guards behind it.
    std::vector<unsigned char> src((12 << 20) + 64), dst((12 << 20) + 96);
    for (auto& b : src)
        b = static_cast<unsigned char>(rng());
    for (int64_t count : counts) {
        // Large blocks use offsets 0, 5, 10 and 15 only, 16 pairs instead of 256, to keep the run
        // time down.
        const int step = count > 4097 ? 5 : 1;
        for (int so = 0; so < 16; so += step)
            for (int d = 0; d < 16; d += step) {
                // Refilled for each copy, so that bytes from the copy before cannot hide a missing
                // write. The count + 48 bytes leave at least 17 guard bytes behind the block.
                std::memset(dst.data(), 0xA5, count + 48);
                void* r = kern::BlockCopySse41(src.data() + so, dst.data() + 16 + d, static_cast<size_t>(count));
                ASSERT_EQ(r, dst.data() + 16 + d);
                ASSERT_EQ(std::memcmp(dst.data() + 16 + d, src.data() + so, count), 0) << count << " " << so << d;
                for (int g = 0; g < 16 + d; ++g)
                    ASSERT_EQ(dst[g], 0xA5);
                ASSERT_EQ(dst[16 + d + count], 0xA5);
            }
    }
    EXPECT_EQ(kern::CopyBytesSse41(nullptr, dst.data(), 4), StatusNullPointer);
    EXPECT_EQ(kern::CopyBytesSse41(src.data(), nullptr, 4), StatusNullPointer);
    EXPECT_EQ(kern::CopyBytesSse41(src.data(), dst.data(), 0), StatusSizeError);
}

// The direction of the aligned copy follows the low address bits: distances around 4 KiB
// give the same bytes.
TEST_F(Path4, BlockCopyDirectionCasesGiveTheSameBytes)
{
    std::vector<unsigned char> buf(1 << 17);
    // Moves to a page boundary inside the buffer, so that the low 12 address bits of source and
    // destination are known.
    unsigned char* base = buf.data() + 4096 - (reinterpret_cast<uintptr_t>(buf.data()) & 4095);
    // The base distance of 24576 is six pages, so only dist shows in the low 12 bits. There -3936
    // looks like 160 and -3937 like 159, which puts values on each side of 160 with the
    // destination moved either way.
    for (int64_t dist : {0, 160, 161, -3936, -3937}) {
        // Adding 9000 keeps the seed positive; the smallest is 5063.
        std::mt19937 rng(static_cast<uint32_t>(dist + 9000));
        std::vector<unsigned char> src(20000);
        for (auto& b : src)
            b = static_cast<unsigned char>(rng());
        std::memcpy(base, src.data(), src.size());
        // Even at -3937 the destination starts 20639 bytes after the source, beyond its 20000
        // bytes, so the blocks do not overlap.
        unsigned char* to = base + 24576 + dist;
        EXPECT_EQ(kern::BlockCopySse41(base, to, src.size()), to);
        EXPECT_EQ(std::memcmp(to, src.data(), src.size()), 0) << dist;
    }
}

// Operations path 4 runs on the baseline's or path 2's kernels give those paths' bits.
TEST_F(Path4, OperationsOnOtherPathsKernelsGiveTheirBits)
{
    // 1037 is 64 * 16 + 13, so loops over 4, 8 or 16 elements all leave a tail.
    const int32_t len = 1037;
    std::vector<float> x = ffttest::Noise(len + 3, 3), y = ffttest::Noise(len + 3, 4);
    // At least 0.5 everywhere, which keeps the logarithm and the divisor away from zero and
    // negative values.
    for (auto& v : y)
        v = std::fabs(v) + 0.5f;
    // Runs one operation on one path into a zeroed buffer, starting one float in so that the
    // output is not 16-byte aligned. The status goes on the end as one more element, so comparing
    // two results also compares the statuses and the elements around the output.
    auto run = [&](int32_t path, auto&& f) {
        std::vector<float> out(len + 3, 0.0f);
        const int32_t old = kern::SetCpuPathForTest(path);
        const int32_t status = f(out.data() + 1);
        kern::SetCpuPathForTest(old);
        out.push_back(static_cast<float>(status));
        return out;
    };
    // One operation and the path whose bits path 4 must give. The function is called once per
    // path, so it has to prepare its own input and keep no state between calls.
    struct Case {
        const char* name;
        int32_t other;
        std::function<int32_t(float*)> f;
    };
    const float* xs = x.data() + 1;
    const float* ys = y.data() + 1;
    const Case cases[] = {
        {"exp", CpuPathSse2, [&](float* o) { return VectorExp(xs, o, len); }},
        {"ln", CpuPathSse2, [&](float* o) { return VectorLn(ys, o, len); }},
        {"abs", CpuPathSsse3, [&](float* o) { return VectorAbs(xs, o, len); }},
        {"flip", CpuPathSsse3, [&](float* o) { return VectorFlip(xs, o, len); }},
        {"square", CpuPathSse2, [&](float* o) { return VectorSquare(xs, o, len); }},
        {"limit", CpuPathSsse3, [&](float* o) { return VectorLimitAbove(xs, o, len, 0.25f); }},
        {"magnitude", CpuPathSse2,
         [&](float* o) { return ComplexMagnitude(reinterpret_cast<const KernelComplex*>(xs), o, len / 2); }},
        {"phase", CpuPathSse2,
         [&](float* o) { return ComplexPhase(reinterpret_cast<const KernelComplex*>(xs), o, len / 2); }},
        {"hann", CpuPathSse2,
         [&](float* o) {
             // In-place operations destroy their input, so each run starts from a fresh copy.
             std::copy(xs, xs + len, o);
             return WindowHannInPlace(o, len);
         }},
        {"scale", CpuPathSse2,
         [&](float* o) {
             std::copy(xs, xs + len, o);
             return VectorScaleInPlace(0.3f, o, len);
         }},
        {"divide", CpuPathSse2,
         [&](float* o) {
             std::copy(xs, xs + len, o);
             return VectorDivideInPlace(ys, o, len);
         }},
        {"sum fast", CpuPathSsse3, [&](float* o) { return VectorSum(xs, len, o, AlgHintFast); }},
        {"sum accurate", CpuPathSse2, [&](float* o) { return VectorSum(xs, len, o, AlgHintAccurate); }},
        {"norm", CpuPathSsse3, [&](float* o) { return VectorNormL2(xs, len, o); }},
        {"median", CpuPathSsse3, [&](float* o) { return FilterMedian(xs, o, len, 9); }},
        {"median 3", CpuPathSse2, [&](float* o) { return FilterMedian(xs, o, len, 3); }},
        {"median 4", CpuPathSse2, [&](float* o) { return FilterMedian(xs, o, len, 4); }},
        {"median 7", CpuPathSse2, [&](float* o) { return FilterMedian(xs, o, len, 7); }},
        {"median 12", CpuPathSse2, [&](float* o) { return FilterMedian(xs, o, len, 12); }},
        {"median 101", CpuPathSse2, [&](float* o) { return FilterMedian(xs + 2, o, len - 2, 101); }},
        {"limit below", CpuPathSse2, [&](float* o) { return VectorLimitBelow(xs, o, len - 1, -0.5f); }},
        {"limit in place", CpuPathSse2,
         [&](float* o) {
             std::copy(xs, xs + len, o);
             return VectorLimitAbove(o, o, len, 0.0f);
         }},
        {"max", CpuPathSse2, [&](float* o) { return KERN_CALL(VectorMax)(xs, len, o); }},
        {"min", CpuPathSse2, [&](float* o) { return KERN_CALL(VectorMin)(xs + 1, len - 2, o); }},
        {"sum accurate short", CpuPathSse2, [&](float* o) { return VectorSum(xs, 7, o, 2); }},
        {"sum fast unaligned", CpuPathSsse3, [&](float* o) { return VectorSum(xs + 2, len - 5, o, AlgHintFast); }},
        {"uniform", CpuPathSse2,
         [&](float* o) {
             int32_t seed = 0;
             const int32_t st = RandomUniformFill(o, len, -1.0f, 3.0f, &seed);
             // The updated seed goes into the spare element behind the samples, so the generator's
             // state after the call is compared too.
             o[len] = static_cast<float>(seed);
             return st;
         }},
        {"uniform one", CpuPathSse2,
         [&](float* o) {
             // The new seed is added to the status, so both paths must agree on it although only
             // one sample is written.
             int32_t seed = -5;
             return RandomUniformFill(o, 1, 0.0f, 1.0f, &seed) + seed;
         }},
        {"goertzel", CpuPathSse2,
         [&](float* o) {
             // Seven lengths write a pair each, so 14 floats of the buffer are used. The first
             // failing length ends the case with its status.
             for (int32_t n : {1, 2, 3, 4, 5, 1000, len}) {
                 KernelComplex r{};
                 if (const int32_t st = GoertzelBin(xs, n, &r, 0.173f))
                     return st;
                 *o++ = r.re;
                 *o++ = r.im;
             }
             // The braces make this an int32_t like the early return, since a lambda's deduced
             // return types must be identical.
             return int32_t{StatusOk};
         }},
        {"copy", CpuPathSse2, [&](float* o) { return VectorCopy(xs, o, len); }},
    };
    for (const Case& c : cases) {
        const std::vector<float> p4 = run(CpuPathSse41, c.f), other = run(c.other, c.f);
        EXPECT_TRUE(SameBits(p4, other)) << c.name;
    }
    // A failed check writes nothing and gives path 1's status.
    std::vector<float> guard(8, 9.0f);
    EXPECT_EQ(VectorCopy(nullptr, guard.data(), 4), StatusNullPointer);
    EXPECT_EQ(VectorCopy(xs, guard.data(), 0), StatusSizeError);
    EXPECT_EQ(VectorScaleInPlace(2.0f, guard.data(), -1), StatusSizeError);
    EXPECT_EQ(VectorSquare(xs, nullptr, 4), StatusNullPointer);
    EXPECT_EQ(guard, std::vector<float>(8, 9.0f));
}

// The square root: blocks of 16 from the refined estimate (the model's bits on this
// processor), exact wherever a block falls back and in head and tail; statuses and the
// caller's control word.
TEST_F(Path4, SquareRootBlocksSpecialsAndTheControlWord)
{
    alignas(16) float src[64 + 8], dst[64 + 8];
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> u(0.001f, 1000.0f);
    for (int off : {0, 1, 2, 3}) {
        for (float& v : src)
            v = u(rng);
        const int count = 61;
        // Source and destination are shifted by the same amount, so one head of 4 - off elements
        // aligns both.
        float* d = dst + off;
        // One zero in the second block (after the head of 4 - off elements).
        const int head = (4 - off) % 4;
        // Element head + 21 lies in block 21 / 16 = 1, so that block alone must fall back to the
        // exact root.
        src[off + head + 16 + 5] = 0.0f;
        ASSERT_EQ(VectorSqrt(src + off, d, count), StatusOk);
        for (int i = 0; i < count; ++i) {
            const float want = std::sqrt(src[off + i]);
            // With off = 1 the head is 3 and three blocks cover elements 3 to 50. Of these, 19 to
            // 34 are exact because of the zero, and 51 to 60 are the tail.
            const bool estimated = i >= head && i < head + 16 * ((count - head) / 16) && (i - head) / 16 != 1;
            if (estimated) {
                EXPECT_EQ(ktest::Bits(d[i]), ktest::Bits(ktest::SqrtRefined(src[off + i]))) << off << " " << i;
            } else {
                EXPECT_EQ(d[i], want) << off << " " << i;
            }
        }
    }
    // Specials: -0 stays -0 without a warning; a negative anywhere warns; a negative NaN
    // only as the last single element.
    const float nnan = ktest::FromBits(0xFFC00001u);
    // Position of the special value, number of elements, the value itself, and the expected
    // status.
    struct Case {
        int at, count;
        float value;
        int32_t status;
    };
    // The arrays are aligned, so 33 elements make two blocks of 16 and one single element.
    // Positions 3, 20 and 31 lie in blocks and 32 is the single one, which is why the same
    // negative NaN passes at 20 and warns at 32.
    for (const Case& c :
         {Case{3, 33, -0.0f, StatusOk}, Case{20, 33, -1.0f, StatusSqrtNegative},
          Case{31, 33, -1.0f, StatusSqrtNegative}, Case{32, 33, nnan, StatusSqrtNegative}, Case{20, 33, nnan, StatusOk},
          Case{0, 1, -0.0f, StatusOk}, Case{0, 1, nnan, StatusSqrtNegative}, Case{20, 33, INFINITY, StatusOk}}) {
        for (int i = 0; i < 40; ++i)
            src[i] = 4.0f;
        src[c.at] = c.value;
        EXPECT_EQ(VectorSqrt(src, dst, c.count), c.status) << c.at << " " << c.value;
        // A negative gives NaN; -0, +infinity and a NaN come back as they are.
        if (c.value < 0.0f) {
            EXPECT_TRUE(std::isnan(dst[c.at])) << c.at;
        } else {
            EXPECT_EQ(ktest::Bits(dst[c.at]), ktest::Bits(c.value)) << c.at;
        }
        // The first block of 16 is exact when it holds the special value, else all 4s from
        // the estimate.
        if (c.count > 1) {
            const float other = c.at < 16 ? 2.0f : ktest::SqrtRefined(4.0f);
            EXPECT_EQ(ktest::Bits(dst[c.at == 0 ? 1 : 0]), ktest::Bits(other)) << c.at;
        }
    }
    // The caller's flags stay, the call adds none of invalid or divide-by-zero, and an
    // unmasked invalid exception does not trap.
    const unsigned int old = _mm_getcsr();
    // The first word masks every exception and has the invalid and underflow flags already set,
    // which must survive. The second unmasks invalid and sets the denormal flag, so an invalid
    // operation under the caller's word would trap.
    for (unsigned int word : {0x1F80u | 0x01u | 0x10u, (0x1F80u & ~0x0080u) | 0x02u}) {
        _mm_setcsr(word);
        // Negatives at every fifth element and zeros at the other multiples of seven, so each
        // block of 16 holds both.
        for (int i = 0; i < 40; ++i)
            src[i] = i % 5 == 0 ? -1.0f : (i % 7 == 0 ? 0.0f : 2.0f);
        const int32_t status = VectorSqrtInPlace(src, 40);
        const unsigned int after = _mm_getcsr();
        // The old word is restored before any check, so that GoogleTest's own code does not run
        // with invalid unmasked.
        _mm_setcsr(old);
        EXPECT_EQ(status, StatusSqrtNegative);
        // The inexact flag (0x20) is left out of the comparison, as ordinary rounding may set it.
        EXPECT_EQ(after & ~0x20u, word & ~0x20u) << std::hex << word << " " << after;
    }
}

// Form 1 of the direct kernel against a scalar model of its fixed order: source peel to
// 16 bytes, blocks of four outputs in chunks of 68 positions reduced as
// (l0 + l2) + (l1 + l3), the last (n mod 4) + 4 outputs (or all, below 8) by the plain sum.
TEST_F(Path4, DirectFormOverShiftedRowsFollowsItsFixedOrder)
{
    // Chosen around the chunk length: 65 taps give rows of 68 positions, exactly one chunk, and 66
    // give 72, so a second chunk of 4 follows.
    for (int32_t a : {32, 65, 66, 200}) {
        // Rows must hold a taps shifted by up to 3 places, rounded up to a multiple of 4. For a =
        // 32 that is 35, rounded to 36.
        const int32_t m = (a + 6) & ~3;
        const std::vector<float> h = ffttest::Noise(a, 11u + static_cast<uint32_t>(a));
        std::vector<float> storage(4 * static_cast<size_t>(m) + 8, 0.0f);
        float* rows = storage.data() + ((16 - (reinterpret_cast<uintptr_t>(storage.data()) & 15)) & 15) / 4;
        // Row c holds the taps in reverse, moved right by c, with zeros around them. Four
        // neighbouring outputs can then all read from the same aligned source position.
        for (int32_t c = 0; c < 4; ++c)
            for (int32_t j = 0; j < a; ++j)
                rows[static_cast<size_t>(c * m + c + j)] = h[static_cast<size_t>(a - 1 - j)];
        // The lengths lie around the limit of 8: 7 outputs are all plain sums, while aligned 8 and
        // 11 leave one block of four and 12 leaves two.
        for (int32_t n : {7, 8, 11, 12, 100, 1000}) {
            const std::vector<float> xs = ffttest::Noise(n + a + 8, 5u + static_cast<uint32_t>(n));
            for (int32_t off = 0; off < 4; ++off) {
                SCOPED_TRACE(testing::Message() << "taps " << a << " outputs " << n << " offset " << off);
                std::vector<float> buf(static_cast<size_t>(n + a + 16));
                float* x = buf.data() + ((16 - (reinterpret_cast<uintptr_t>(buf.data()) & 15)) & 15) / 4 + off;
                std::copy(xs.begin(), xs.begin() + (n + a - 1), x);
                std::vector<float> y(static_cast<size_t>(n)), want(static_cast<size_t>(n));
                kern::FirDirectSse41(rows, x, y.data(), n, a, 1);
                // Plain sum over row 0, the unshifted one, from left to right. Float addition
                // depends on the order, so the model must add exactly as the kernel does.
                auto plain = [&](int32_t i) {
                    float acc = 0.0f;
                    for (int32_t j = 0; j < a; ++j)
                        acc = acc + rows[static_cast<size_t>(j)] * x[i + j];
                    return acc;
                };
                int32_t i = 0;
                // Advances to an aligned source and, once fewer than 8 outputs are left, runs to
                // the end. Afterwards left is therefore either 0 or at least 8.
                while (i < n && ((reinterpret_cast<uintptr_t>(x + i) & 15) != 0 || n - i < 8)) {
                    want[static_cast<size_t>(i)] = plain(i);
                    ++i;
                }
                // Holding back 4 more outputs than the remainder keeps the reads in range. The
                // last block starts at n - 8 or earlier and a row has at most a + 6 positions, so
                // the last index read is n + a - 3, within the n + a - 1 samples.
                const int32_t left = n - i, blocks = left - (left % 4 + 4);
                for (int32_t b = i; b < i + blocks; b += 4)
                    for (int32_t c = 0; c < 4; ++c) {
                        float out = 0.0f;
                        for (int32_t p0 = 0; p0 < m; p0 += 68) {
                            float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                            for (int32_t p = p0; p < std::min(p0 + 68, m); p += 4)
                                for (int32_t k = 0; k < 4; ++k)
                                    lane[k] = lane[k] + rows[static_cast<size_t>(c * m + p + k)] * x[b + p + k];
                            const float v = (lane[0] + lane[2]) + (lane[1] + lane[3]);
                            // The first chunk is assigned, not added to zero, because 0.0 + -0.0
                            // would lose the sign.
                            out = p0 == 0 ? v : out + v;
                        }
                        want[static_cast<size_t>(b + c)] = out;
                    }
                for (int32_t k = i + (left >= 8 ? blocks : left); k < n; ++k)
                    want[static_cast<size_t>(k)] = plain(k);
                EXPECT_TRUE(SameBits(y, want));
            }
        }
    }
}

// Path 4's states: their records say path 4, the FFT form starts at 64 taps on blocks of
// 512, and the state is released by the baseline's function.
TEST_F(Path4, FirStatesAndTheFftForm)
{
    for (int32_t a : {31, 32, 63, 64, 128}) {
        const std::vector<float> h = ffttest::Noise(a, 3u + static_cast<uint32_t>(a));
        FirState* s = nullptr;
        ASSERT_EQ(FirCreate(&s, h.data(), a, nullptr), StatusOk);
        const kern::FirRecord* r = reinterpret_cast<const kern::FirRecord*>(s);
        EXPECT_EQ(r->path, CpuPathSse41);
        // Below 64 taps the state has no FFT and records -1; 64 taps give length 256 and 128 taps
        // give 512.
        EXPECT_EQ(r->fftLength, a == 64 ? 256 : a == 128 ? 512 : -1) << a;
        // One sample below the FFT form's block length and exactly one block.
        for (int32_t n : {511, 512}) {
            const std::vector<float> x = ffttest::Noise(n, 9);
            std::vector<float> y(static_cast<size_t>(n)), base(static_cast<size_t>(n));
            ASSERT_EQ(FirFilter(x.data(), y.data(), n, s), StatusOk);
            // The reference state is created, used and released while the baseline is set, and
            // path 4 is back before s is used again.
            const int32_t old = kern::SetCpuPathForTest(CpuPathSse2);
            FirState* b = nullptr;
            ASSERT_EQ(FirCreate(&b, h.data(), a, nullptr), StatusOk);
            ASSERT_EQ(FirFilter(x.data(), base.data(), n, b), StatusOk);
            FirRelease(b);
            kern::SetCpuPathForTest(old);
            // Clears the history left by this length, so that the next one starts like the newly
            // created reference state.
            ASSERT_EQ(FirSetDelayLine(s, nullptr), StatusOk);
            // Only the RMS distance is limited, since the FFT form rounds differently from a
            // direct sum.
            EXPECT_LE(ffttest::Compare(y.data(), base.data(), n).rms, 1e-6) << a << " " << n;
        }
        EXPECT_EQ(FirRelease(s), StatusOk);
    }
    FirState* s = reinterpret_cast<FirState*>(1);
    EXPECT_EQ(FirCreate(&s, nullptr, 4, nullptr), StatusNullPointer);
    EXPECT_EQ(FirCreate(&s, ffttest::Noise(4, 1).data(), 0, nullptr), StatusFirLengthError);
}

// Path 4 builds the baseline's IIR states itself: the same block, tables and filter bits,
// with records of its own path; a zero a0 of either sign is refused with nothing changed.
TEST_F(Path4, IirStatesGiveTheBaselinesBits)
{
    std::mt19937 gen(21);
    std::uniform_real_distribution<double> small(-0.2, 0.2);
    for (int32_t order : {1, 2, 3, 4, 5, 12}) {
        std::vector<double> taps(2 * static_cast<size_t>(order) + 2), delay(static_cast<size_t>(order));
        for (auto& t : taps)
            t = small(gen);
        taps[static_cast<size_t>(order) + 1] = 1.5; // a0
        for (auto& d : delay)
            d = small(gen);
        // Lengths on both sides of 4 * order and of 1024, plus a single sample and a long run.
        for (int32_t len : {1, 4 * order, 4 * order + 1, 1024, 1025, 5000}) {
            std::vector<double> x(static_cast<size_t>(len));
            for (auto& v : x)
                v = small(gen) * 5.0;
            // Creates, filters and releases one state on the given path and sets path 4 again, as
            // the fixture expects. It returns the output and copies the final delay line into
            // line.
            auto run = [&](int32_t path, std::vector<double>& line) {
                kern::SetCpuPathForTest(path);
                IirState* st = nullptr;
                EXPECT_EQ(IirCreate(&st, taps.data(), order, delay.data()), StatusOk);
                EXPECT_EQ(kern::IirPathOf(st), path);
                std::vector<double> y(x.size());
                EXPECT_EQ(IirFilter(x.data(), y.data(), len, st), StatusOk);
                const auto* rec = reinterpret_cast<const kern::IirRecord*>(st);
                const double* d = kern::IirArray<double>(rec, rec->delayLine);
                // Copied before the release, because d points into the state's own memory. The
                // line holds order + 1 values, one more than the caller supplies.
                line.assign(d, d + order + 1);
                EXPECT_EQ(IirRelease(st), StatusOk);
                kern::SetCpuPathForTest(CpuPathSse41);
                return y;
            };
            std::vector<double> line1, line4;
            const std::vector<double> y1 = run(CpuPathSse2, line1), y4 = run(CpuPathSse41, line4);
            ASSERT_EQ(std::memcmp(y1.data(), y4.data(), 8 * y1.size()), 0) << "order " << order << " len " << len;
            ASSERT_EQ(std::memcmp(line1.data(), line4.data(), 8 * line1.size()), 0) << "order " << order;
        }
        // Retapping: a zero a0 changes nothing; new taps give the baseline's tables.
        IirState* st = nullptr;
        ASSERT_EQ(IirCreate(&st, taps.data(), order, nullptr), StatusOk);
        const auto* rec = reinterpret_cast<const kern::IirRecord*>(st);
        const int32_t bytes = static_cast<int32_t>(rec->workArea);
        // Snapshot of the state up to its work area, taken so that a refused call can be shown to
        // have written nothing there.
        std::vector<unsigned char> before(reinterpret_cast<const unsigned char*>(rec),
                                          reinterpret_cast<const unsigned char*>(rec) + bytes);
        for (double zero : {0.0, -0.0}) {
            std::vector<double> bad(taps);
            bad[static_cast<size_t>(order) + 1] = zero;
            EXPECT_EQ(IirSetTaps(bad.data(), st), StatusZeroCoefficient);
            EXPECT_EQ(std::memcmp(before.data(), rec, static_cast<size_t>(bytes)), 0);
            // Starts as a non-null pointer, so the null found afterwards must come from the failed
            // call itself.
            IirState* none = reinterpret_cast<IirState*>(&before);
            EXPECT_EQ(IirCreate(&none, bad.data(), order, nullptr), StatusZeroCoefficient);
            EXPECT_EQ(none, nullptr);
        }
        std::vector<double> retap(taps);
        retap[0] = 0.75;
        EXPECT_EQ(IirSetTaps(retap.data(), st), StatusOk);
        // The reference tables are built by the baseline from the new taps, so retapping must
        // match creating a state afresh.
        kern::SetCpuPathForTest(CpuPathSse2);
        IirState* base = nullptr;
        ASSERT_EQ(IirCreate(&base, retap.data(), order, nullptr), StatusOk);
        const auto* brec = reinterpret_cast<const kern::IirRecord*>(base);
        const size_t n = static_cast<size_t>(order);
        // Compares one table of both states bit for bit. The member pointer picks the offset
        // field, and each record applies its own offset. At order 2 the sizes are 5 taps, 3 delay
        // values, 6 pair values and 20 look-ahead values.
        auto same = [&](uint32_t kern::IirRecord::*region, size_t values) {
            return std::memcmp(kern::IirArray<double>(rec, rec->*region), kern::IirArray<double>(brec, brec->*region),
                               8 * values) == 0;
        };
        EXPECT_TRUE(same(&kern::IirRecord::taps, 2 * n + 1)) << "order " << order;
        EXPECT_TRUE(same(&kern::IirRecord::delayLine, n + 1)) << "order " << order;
        EXPECT_TRUE(same(&kern::IirRecord::numeratorPairs, 2 * n + 2)) << "order " << order;
        EXPECT_TRUE(same(&kern::IirRecord::lookAhead, 4 * n + 12)) << "order " << order;
        IirRelease(base);
        kern::SetCpuPathForTest(CpuPathSse41);
        IirRelease(st);
    }
}

// Compares a cascade of two second-order sections with the baseline's, in its tables and in its
// output, then checks refused taps and the order-0 gain filter.
TEST_F(Path4, CascadeStatesAndTheOrderZeroGain)
{
    // Six values per section, b0 to b2 and then a0 to a2, so the a0 values are 1.0 and 4.0 and the
    // second b0 is the 2.0 at index 6. The delay line has two values per section.
    const double taps[12] = {0.5, 0.2, 0.1, 1.0, -0.3, 0.1, 2.0, -1.0, 0.5, 4.0, 0.4, 0.2};
    const double delay[4] = {0.1, -0.2, 0.3, 0.05};
    kern::IirRecord* four = nullptr;
    ASSERT_EQ(kern::IirCreateKernelSse41(&four, taps, 2, delay, kern::IirKindII14), StatusOk);
    kern::SetCpuPathForTest(CpuPathSse2);
    IirState* base = nullptr;
    ASSERT_EQ(kern::IirCreateCascade(&base, taps, 2, delay), StatusOk);
    kern::SetCpuPathForTest(CpuPathSse41);
    // The counts below cover both sections, so 10 taps are 2 * 5: each section stores one value
    // fewer than the six supplied.
    const auto* brec = reinterpret_cast<const kern::IirRecord*>(base);
    // Taps, delay line, pairs, look-ahead rows and step table of both sections.
    for (auto [region, values] :
         {std::pair{&kern::IirRecord::taps, 10}, std::pair{&kern::IirRecord::delayLine, 4},
          std::pair{&kern::IirRecord::numeratorPairs, 12}, std::pair{&kern::IirRecord::lookAhead, 40},
          std::pair{&kern::IirRecord::stepTable, 12}})
        EXPECT_EQ(std::memcmp(kern::IirArray<double>(four, four->*region), kern::IirArray<double>(brec, brec->*region),
                              8 * static_cast<size_t>(values)),
                  0);
    std::vector<double> x(1500), y4(x.size()), y1(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(0.01 * static_cast<double>(i * i));
    auto* st4 = reinterpret_cast<IirState*>(four);
    // The states are not reset between lengths, so each call continues from the delay line the
    // last one left, and a difference there would show in the next output.
    for (int32_t len : {3, 8, 9, 1500}) {
        ASSERT_EQ(IirFilter(x.data(), y4.data(), len, st4), StatusOk);
        ASSERT_EQ(IirFilter(x.data(), y1.data(), len, base), StatusOk);
        EXPECT_EQ(std::memcmp(y4.data(), y1.data(), 8 * static_cast<size_t>(len)), 0) << len;
    }
    // A zero b0 in the second section refuses the set before any section is written.
    double bad[12];
    std::memcpy(bad, taps, sizeof bad);
    // A changed first section makes a partial update visible: if sections were written as they
    // were checked, the 9.0 would already be stored when the second was refused.
    bad[0] = 9.0;
    bad[6] = -0.0;
    const std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(four),
                                            reinterpret_cast<unsigned char*>(four) + four->workArea);
    EXPECT_EQ(IirSetTaps(bad, st4), StatusZeroCoefficient);
    EXPECT_EQ(std::memcmp(before.data(), four, before.size()), 0);
    IirRelease(st4);
    IirRelease(base);

    // The order-0 filter: a gain of 1 copies bits, a zero gain clears, others scale.
    std::vector<double> src = {1.5, -0.0, std::nan(""), 1e-310, -3.25, 7.0, 0.1};
    // One guard element on each side of the seven outputs.
    std::vector<double> dst(src.size() + 2, 9.0);
    ASSERT_EQ(kern::IirFilterGainSse41(src.data(), 1.0, dst.data() + 1, 7), StatusOk);
    EXPECT_EQ(std::memcmp(dst.data() + 1, src.data(), 56), 0);
    // The outputs must be +0.0 in all their bits. Multiplying would give -0.0 for 1.5 and keep the
    // NaN, so a zero gain has to be handled apart.
    ASSERT_EQ(kern::IirFilterGainSse41(src.data(), -0.0, dst.data() + 1, 7), StatusOk);
    for (size_t i = 1; i <= 7; ++i)
        EXPECT_EQ(std::bit_cast<uint64_t>(dst[i]), 0u);
    EXPECT_EQ(dst[0], 9.0);
    EXPECT_EQ(dst[8], 9.0);
    EXPECT_EQ(kern::IirFilterGainSse41(nullptr, 2.0, dst.data(), 7), StatusNullPointer);
    EXPECT_EQ(kern::IirFilterGainSse41(src.data(), 2.0, dst.data(), 0), StatusSizeError);
    // Scaling at 4 and 5 elements and destinations 0 and 8 bytes past 16.
    alignas(16) double out[16];
    for (int32_t count : {1, 4, 5, 7})
        for (int32_t at : {0, 1}) {
            std::fill(std::begin(out), std::end(out), 9.0);
            ASSERT_EQ(kern::IirFilterGainSse41(src.data(), -2.5, out + at, count), StatusOk);
            for (int32_t i = 0; i < count; ++i)
                EXPECT_EQ(std::bit_cast<uint64_t>(out[at + i]),
                          std::bit_cast<uint64_t>(-2.5 * src[static_cast<size_t>(i)]));
            // The element right behind the output must keep its fill, which shows that an odd last
            // element is stored alone.
            EXPECT_EQ(out[at + count], 9.0);
        }
}

} // namespace
