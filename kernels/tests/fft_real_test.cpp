// Real FFT against FFTW for every order 0 to 24 and every scaling flag, in place and out
// of place; round trips; the layout of the packed spectrum.
#include "fft_test_util.h"

#include "core/dispatch.h"
#include "fft/FftInternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using ffttest::Compare;

// Relative to the reference's RMS and peak; our error and FFTW's own grow with log2 N.
double RmsBound(int order) { return 4e-7 * (1 + order / 4.0); }
// Looser than the RMS bound, because a single bin can stray further than the average. At order 24
// the two bounds are 2.8e-6 and 5.2e-5.
double MaxBound(int order) { return 4e-6 * (1 + order / 2.0); }

constexpr int32_t kFlags[4] = {FftScaleForward, FftScaleInverse, FftScaleSqrt, FftScaleNone};

// Owns a spec and a work buffer for one scope. The destructor releases the spec, so a test that
// leaves early through an ASSERT leaks nothing. It must not be copied, since both copies would
// release the same spec.
struct Spec {
    FftRealSpec* p = nullptr;
    std::vector<char> work;
    explicit Spec(int order, int flag)
    {
        // EXPECT is used because a fatal ASSERT returns from the function, which GoogleTest does
        // not allow in a constructor.
        EXPECT_EQ(FftRealCreateSpec(&p, order, flag, AlgHintFast), StatusOk);
        int32_t bytes = 0;
        EXPECT_EQ(FftRealGetWorkSize(p, &bytes), StatusOk);
        // One byte more, handed over one byte in: the transform must align it itself.
        work.resize(static_cast<size_t>(bytes) + 1);
    }
    ~Spec() { FftRealReleaseSpec(p); }
    // A spec that needs no work memory leaves a buffer of one byte, and the transform then gets
    // null.
    void* misalignedWork() { return work.size() > 1 ? work.data() + 1 : nullptr; }
};

// One input and one FFTW reference serve all four flags. FFTW does not scale, so each comparison
// passes the factor that the spec applies in that direction.
void CheckOrder(int order)
{
    const int64_t n = int64_t{1} << order;
    const std::vector<float> x = ffttest::Noise(n, 1000 + order);
    const std::vector<float> ref = ffttest::FftwForward(x);
    for (int32_t flag : kFlags) {
        SCOPED_TRACE(testing::Message() << "order " << order << " flag " << flag);
        Spec spec(order, flag);
        const kern::SpecView view{spec.p};
        const double fwdScale = view.scaleForward() ? view.scaleFactor() : 1.0;
        const double invScale = view.scaleInverse() ? view.scaleFactor() : 1.0;

        // Out of place into a guarded buffer, with a misaligned caller work buffer.
        std::vector<float> out(static_cast<size_t>(n) + 4, 123.0f);
        ASSERT_EQ(FftRealForward(x.data(), out.data(), spec.p, spec.misalignedWork()), StatusOk);
        // N + 2 floats, or 2 when N = 1.
        const int64_t packed = n == 1 ? 2 : n + 2;
        const ffttest::Error e = Compare(out.data(), ref.data(), packed, fwdScale);
        EXPECT_LT(e.rms, RmsBound(order));
        EXPECT_LT(e.max, MaxBound(order));
        // The imaginary parts of bin 0 and bin N/2 must be exactly zero for a real signal. For N =
        // 1 the two checks look at the same float.
        EXPECT_EQ(out[1], 0.0f);
        EXPECT_EQ(out[packed - 1], 0.0f);
        // The buffer has n + 4 floats. For N = 8 the spectrum fills 10 of 12, and the last two
        // must keep their 123.
        EXPECT_EQ(out[packed], 123.0f) << "wrote past the packed spectrum";
        EXPECT_EQ(out[packed + 1], 123.0f);

        // In place with no work buffer gives the same numbers.
        std::vector<float> inPlace(static_cast<size_t>(packed));
        // Only the N samples are copied. The rest of the buffer is the extra room that the packed
        // spectrum needs.
        std::copy(x.begin(), x.end(), inPlace.begin());
        ASSERT_EQ(FftRealForward(inPlace.data(), inPlace.data(), spec.p, nullptr), StatusOk);
        // Exact equality: neither the missing work buffer nor the shared source and destination
        // may change a single result.
        EXPECT_TRUE(std::equal(inPlace.begin(), inPlace.end(), out.begin()));

        // Inverse against FFTW's c2r of the same bins; the imaginary parts of bins 0 and
        // N/2 are not read.
        std::vector<float> bins(out.begin(), out.begin() + n + 2);
        // With N = 1 the copy of three floats picked up a guard value of 123 after the only bin,
        // so it is cleared.
        if (n == 1)
            bins[2] = 0.0f;
        const std::vector<float> invRef = ffttest::FftwInverse(bins, static_cast<int>(n));
        // The junk goes in after the FFTW reference was computed. An inverse that read these
        // imaginary parts would then miss the reference.
        bins[1] = 77.0f;
        // For N = 1 there is no separate bin N/2, so only the float at index 1 is spoiled.
        if (n > 1)
            bins[n + 1] = -55.0f;
        std::vector<float> back(static_cast<size_t>(n) + 2, 123.0f);
        ASSERT_EQ(FftRealInverse(bins.data(), back.data(), spec.p, spec.misalignedWork()), StatusOk);
        const ffttest::Error ei = Compare(back.data(), invRef.data(), n, invScale);
        EXPECT_LT(ei.rms, RmsBound(order));
        EXPECT_LT(ei.max, MaxBound(order));
        EXPECT_EQ(back[n], 123.0f) << "inverse wrote past N floats";
        // Copies the bins with their junk, so the in-place inverse has to ignore it as well.
        std::vector<float> backInPlace(bins);
        ASSERT_EQ(FftRealInverse(backInPlace.data(), backInPlace.data(), spec.p, nullptr), StatusOk);
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + n, backInPlace.begin()));

        // Round trip: N times the input unscaled, the input itself for the other flags.
        const double trip = fwdScale * invScale * static_cast<double>(n);
        const double expect = flag == FftScaleNone ? static_cast<double>(n) : 1.0;
        // Checks the stored factors themselves, apart from the transforms. With FftScaleSqrt at
        // order 3 this is 0.35355338 * 0.35355338 * 8, which is 1 within the tolerance.
        EXPECT_NEAR(trip, expect, 1e-5 * expect);
        const ffttest::Error er = Compare(back.data(), x.data(), n, expect);
        // The signal has passed through two transforms, so it may carry the error of both.
        EXPECT_LT(er.rms, 2 * RmsBound(order));
    }
}

TEST(FftReal, MatchesFftwForEveryOrderUpTo24AndEveryFlag)
{
    for (int order = 0; order <= 24; ++order)
        CheckOrder(order);
}

TEST(FftReal, SmallOrdersFollowTheirDefinitions)
{
    Spec s0(0, FftScaleForward);
    // At order 0 the result is the sample and a zero imaginary part, so the 9 in the second float
    // has to be overwritten.
    float one[2] = {3.5f, 9.0f};
    ASSERT_EQ(FftRealForward(one, one, s0.p, nullptr), StatusOk);
    EXPECT_EQ(one[0], 3.5f); // factor 1.0 at order 0
    EXPECT_EQ(one[1], 0.0f);
    EXPECT_EQ(kern::SpecView{s0.p}.scaleFactor(), 1.0f);
    EXPECT_TRUE(kern::SpecView{s0.p}.scaleForward());

    Spec s1(1, FftScaleNone);
    const float two[2] = {2.0f, 5.0f};
    float packed[4] = {9, 9, 9, 9};
    // Two samples give their sum and their difference: 2 + 5 = 7 in bin 0 and 2 - 5 = -3 in bin 1.
    ASSERT_EQ(FftRealForward(two, packed, s1.p, nullptr), StatusOk);
    EXPECT_EQ(packed[0], 7.0f);
    EXPECT_EQ(packed[1], 0.0f);
    EXPECT_EQ(packed[2], -3.0f);
    EXPECT_EQ(packed[3], 0.0f);

    Spec s3(3, FftScaleSqrt);
    // 1 / sqrt(8) for N = 8. The comparison is exact, so the factor must be the correctly rounded
    // float.
    EXPECT_EQ(kern::SpecView{s3.p}.scaleFactor(), 0.35355338f);
}

TEST(FftReal, AnImpulseAndAConstantTransformExactly)
{
    // The complex test below uses different baseline kernels up to order 15, at 16 and from 17 on;
    // these orders reach all three ranges.
    for (int order : {7, 10, 16, 17, 19}) {
        const int64_t n = int64_t{1} << order;
        Spec spec(order, FftScaleNone);
        std::vector<float> x(static_cast<size_t>(n) + 2, 0.0f), y(static_cast<size_t>(n) + 2);
        x[0] = 1.0f;
        ASSERT_EQ(FftRealForward(x.data(), y.data(), spec.p, nullptr), StatusOk);
        for (int64_t k = 0; k <= n / 2; ++k) {
            // An impulse at sample 0 has the value 1 in each bin, because its phase factor is 1 at
            // all frequencies.
            ASSERT_NEAR(y[2 * k], 1.0f, 1e-6) << "order " << order << " bin " << k;
            ASSERT_NEAR(y[2 * k + 1], 0.0f, 1e-6);
        }
        std::fill(x.begin(), x.end(), 1.0f);
        ASSERT_EQ(FftRealForward(x.data(), y.data(), spec.p, nullptr), StatusOk);
        // Bin 0 is the sum of n ones. That is a power of two and so exact in a float, which allows
        // an exact comparison.
        EXPECT_EQ(y[0], static_cast<float>(n));
        double rest = 0;
        // Starts at 2 to leave out bin 0; all other bins of a constant are zero. The bound is
        // absolute, against a peak of 524288 at order 19.
        for (int64_t i = 2; i < n + 2; ++i)
            rest = std::max(rest, std::fabs(static_cast<double>(y[i])));
        EXPECT_LT(rest, 1e-3) << "order " << order;
    }
}

TEST(FftReal, BadInputIsRefusedAndNothingIsWritten)
{
    FftRealSpec* spec = nullptr;
    EXPECT_EQ(FftRealCreateSpec(nullptr, 5, FftScaleNone, 0), StatusNullPointer);
    // Orders 0 to 29 are valid, so these are the nearest values on either side and one beyond.
    for (int order : {-1, 30, 31})
        EXPECT_EQ(FftRealCreateSpec(&spec, order, FftScaleNone, 0), StatusFftOrderError);
    for (int flag : {0, 3, 5, 16, -1})
        EXPECT_EQ(FftRealCreateSpec(&spec, 5, flag, 0), StatusFftFlagError);
    // None of the refused calls may have stored a spec.
    EXPECT_EQ(spec, nullptr);

    Spec good(8, FftScaleNone);
    // y keeps its 5 through all the refused transforms; the last check of the test relies on that.
    std::vector<float> x(258, 1.0f), y(258, 5.0f);
    EXPECT_EQ(FftRealForward(x.data(), y.data(), nullptr, nullptr), StatusNullPointer);
    EXPECT_EQ(FftRealForward(nullptr, y.data(), good.p, nullptr), StatusNullPointer);
    EXPECT_EQ(FftRealForward(x.data(), nullptr, good.p, nullptr), StatusNullPointer);
    EXPECT_EQ(FftRealInverse(nullptr, y.data(), good.p, nullptr), StatusNullPointer);
    EXPECT_EQ(FftRealInverse(x.data(), nullptr, good.p, nullptr), StatusNullPointer);
    // The spec is checked before the data pointers.
    uint32_t foreign[32] = {0x46493031u};
    // The array starts with a word that is not the mark of a real FFT spec. It is large enough for
    // the library to read that word before it refuses the pointer.
    const auto* wrong = reinterpret_cast<const FftRealSpec*>(foreign);
    EXPECT_EQ(FftRealForward(nullptr, nullptr, wrong, nullptr), StatusKindMismatch);
    EXPECT_EQ(FftRealInverse(x.data(), y.data(), wrong, nullptr), StatusKindMismatch);
    int32_t size = 7;
    EXPECT_EQ(FftRealGetWorkSize(wrong, &size), StatusKindMismatch);
    EXPECT_EQ(FftRealGetWorkSize(nullptr, &size), StatusNullPointer);
    EXPECT_EQ(FftRealGetWorkSize(good.p, nullptr), StatusNullPointer);
    // Neither failing query may have touched the output, which still holds its 7.
    EXPECT_EQ(size, 7);
    EXPECT_EQ(FftRealReleaseSpec(nullptr), StatusNullPointer);
    EXPECT_EQ(FftRealReleaseSpec(reinterpret_cast<FftRealSpec*>(foreign)), StatusKindMismatch);
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 5.0f; }));
}

// Complex transforms on a spec's tables against FFTW's complex DFT.
std::vector<float> FftwComplex(const std::vector<float>& z, int sign)
{
    const int m = static_cast<int>(z.size() / 2);
    std::vector<float> in(z), out(z.size());
    // FFTW_ESTIMATE plans without writing to the arrays, so the input can be filled beforehand. A
    // measuring plan would overwrite it. The transform is unscaled in both directions.
    fftwf_plan p = fftwf_plan_dft_1d(m, reinterpret_cast<fftwf_complex*>(in.data()),
                                     reinterpret_cast<fftwf_complex*>(out.data()), sign, FFTW_ESTIMATE);
    fftwf_execute(p);
    fftwf_destroy_plan(p);
    return out;
}

TEST(FftComplex, IterativeAndLargeTransformsMatchFftwAndDoNotDependOnAlignment)
{
    // The baseline kernels, on specs of the baseline path.
    kern::SetCpuPathForTest(CpuPathSse2);
    // The loop counts real orders. A real transform of order 7 rests on a complex one of 64
    // points, so this covers 2^6 to 2^20 points with the tables each spec already holds.
    for (int order = 7; order <= 21; ++order) {
        const int32_t m = order - 1;
        const int64_t points = int64_t{1} << m;
        SCOPED_TRACE(testing::Message() << "points " << points);
        Spec spec(order, FftScaleNone);
        const kern::SpecView v{spec.p};
        const std::vector<float> z = ffttest::Noise(2 * points, 77 + order);
        const std::vector<float> fwdRef = FftwComplex(z, FFTW_FORWARD);
        const std::vector<float> invRef = FftwComplex(z, FFTW_BACKWARD);
        std::vector<float> work(spec.work.size() / 4 + 8);
        // Rounds up to a 32-byte boundary, which costs at most 31 bytes; the 8 extra floats above
        // provide them.
        float* w = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(work.data()) + 31) & ~uintptr_t{31});
        auto run = [&](bool inverse, const float* src, float* dst) {
            // The kernel follows the size: up to 16384 points the iterative one, at 32768 the bit
            // reversal and passes called one by one, and from 65536 the large one. The spec's
            // tables are laid out for its own order, so the branch has to fit the order.
            if (order <= 15) {
                if (inverse)
                    kern::FftComplexInverseIterative(src, dst, static_cast<int32_t>(points), v.twiddleTable(),
                                                     v.bitReverseTable(), w);
                else
                    kern::FftComplexForwardIterative(src, dst, static_cast<int32_t>(points), v.twiddleTable(),
                                                     v.bitReverseTable(), w);
            } else if (order == 16) {
                // These two steps work in place only, so a separate destination gets a copy first.
                // The passes expect bit-reversed input, hence the reversal comes before them.
                if (src != dst)
                    std::memcpy(dst, src, 8 * static_cast<size_t>(points));
                kern::FftBitReverseInPlace(dst, static_cast<int32_t>(points), v.bitReverseTable());
                if (inverse)
                    kern::FftPassesInverse(dst, static_cast<int32_t>(points), v.twiddleTable(), w, 1);
                else
                    kern::FftPassesForward(dst, static_cast<int32_t>(points), v.twiddleTable(), w, 1);
            } else {
                if (inverse)
                    kern::FftComplexInverseLarge(spec.p, src, dst, m, w);
                else
                    kern::FftComplexForwardLarge(spec.p, src, dst, m, w);
            }
        };
        for (bool inverse : {false, true}) {
            // The 8 spare floats cover the rounding to 16 bytes, at most 3 floats, and the shift
            // by 2 more for the misaligned case.
            std::vector<float> aligned(2 * points + 8), misaligned(2 * points + 8), inPlace(z);
            std::vector<float> src(z);
            float* al = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(aligned.data()) + 15) & ~uintptr_t{15});
            // 8-byte aligned only
            float* mis =
                reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(misaligned.data()) + 15) & ~uintptr_t{15}) + 2;
            // The aligned result is the one compared with FFTW; the other two runs are compared
            // with it.
            run(inverse, src.data(), al);
            EXPECT_EQ(src, z) << "out of place must leave the source alone";
            run(inverse, src.data(), mis);
            run(inverse, inPlace.data(), inPlace.data());
            const ffttest::Error e = Compare(al, inverse ? invRef.data() : fwdRef.data(), 2 * points);
            EXPECT_LT(e.rms, RmsBound(order));
            EXPECT_LT(e.max, MaxBound(order));
            // Bits and not tolerances: alignment may change which loads are used, but not the
            // arithmetic or its order.
            EXPECT_EQ(std::memcmp(al, mis, 8 * static_cast<size_t>(points)), 0);
            EXPECT_EQ(std::memcmp(al, inPlace.data(), 8 * static_cast<size_t>(points)), 0);
        }
    }
}

TEST(FftComplex, AnAlignedSeparateDestinationLeavesTheWorkBufferAlone)
{
    // The baseline kernels, on specs of the baseline path.
    kern::SetCpuPathForTest(CpuPathSse2);
    FftRealSpec* spec = nullptr;
    ASSERT_EQ(FftRealCreateSpec(&spec, 12, FftScaleNone, 0), StatusOk);
    const kern::SpecView v{spec};
    const std::vector<float> z = ffttest::Noise(2 * 2048, 3);
    std::vector<float> dst(2 * 2048 + 4), work(2 * 2048 + 8, 42.0f);
    float* d = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(dst.data()) + 15) & ~uintptr_t{15});
    kern::FftComplexForwardIterative(z.data(), d, 2048, v.twiddleTable(), v.bitReverseTable(), work.data());
    // The fill of 42 survives only if the transform wrote nothing to the work buffer.
    EXPECT_TRUE(std::all_of(work.begin(), work.end(), [](float w) { return w == 42.0f; }));
    // Two floats further on, the destination is only 8-byte aligned. This run has to use the work
    // buffer, which also proves that the check above can fail.
    kern::FftComplexForwardIterative(z.data(), d + 2, 2048, v.twiddleTable(), v.bitReverseTable(), work.data());
    EXPECT_FALSE(std::all_of(work.begin(), work.end(), [](float w) { return w == 42.0f; }));
    FftRealReleaseSpec(spec);
}

TEST(FftComplex, EightPointsAndBitReversals)
{
    // The baseline kernels, on specs of the baseline path.
    kern::SetCpuPathForTest(CpuPathSse2);
    const std::vector<float> z = ffttest::Noise(16, 5);
    const std::vector<float> ref = FftwComplex(z, FFTW_FORWARD);
    std::vector<float> out(16), inPlace(z);
    // Eight points need neither tables nor work memory, so null for all three must work, in place
    // as well.
    kern::FftComplexForwardIterative(z.data(), out.data(), 8, nullptr, nullptr, nullptr);
    kern::FftComplexForwardIterative(inPlace.data(), inPlace.data(), 8, nullptr, nullptr, nullptr);
    EXPECT_LT(Compare(out.data(), ref.data(), 16).max, 1e-6);
    EXPECT_EQ(out, inPlace);

    // Bit reversal: twice is the identity, the copy agrees, and the swap list of the
    // two-level table equals the block reversal of 4096 elements.
    std::vector<int32_t> table(4096 / 4 + 16);
    kern::FftBuildBitReverseTable(12, table.data());
    const std::vector<float> data = ffttest::Noise(2 * 4096, 9);
    std::vector<float> a(data), b(data.size()), c(data);
    kern::FftBitReverseInPlace(a.data(), 4096, table.data());
    kern::FftBitReverseCopy(data.data(), b.data(), 4096, table.data());
    EXPECT_EQ(a, b);
    for (int j = 0; j < 4096; ++j) {
        int r = 0;
        // Moves bit 0 to bit 11, bit 1 to bit 10 and so on: j = 1 becomes 2048, and j = 6 (bits 1
        // and 2) becomes 1024 + 512 = 1536.
        for (int bit = 0; bit < 12; ++bit)
            r |= ((j >> bit) & 1) << (11 - bit);
        // An element is a pair of floats, and both parts have to move together.
        ASSERT_EQ(a[2 * r], data[2 * j]);
        ASSERT_EQ(a[2 * r + 1], data[2 * j + 1]);
    }
    Spec big(18, FftScaleNone);
    // Real order 18 means complex order 17. The swap list for blocks of 4096 = 2^12 elements
    // therefore starts 1 << 5 = 32 entries into the table.
    const int32_t* levelTwo = kern::SpecView{big.p}.bitReverseTable() + (1 << (17 - 12));
    kern::FftBitReverseSwapList(c.data(), 4096, levelTwo);
    EXPECT_EQ(c, a);
    // Reversing the bits twice gives the original index, so a second pass restores the data
    // exactly.
    kern::FftBitReverseInPlace(a.data(), 4096, table.data());
    EXPECT_EQ(a, data);
}

} // namespace
