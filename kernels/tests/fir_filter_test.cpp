// FIR states and filtering against a double-precision direct convolution.
#include <kernels/kernels.h>

#include "core/dispatch.h"
#include "fft/FftInternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// A fixed seed gives the same samples on each run, so a failing case can be repeated. Values lie
// in [-1, 1), the input range that RelativeError assumes.
std::vector<float> Noise(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(gen);
    return v;
}

// y[i] = sum h[k] * s[i-k] in double, with history[j] = s[-1-j] (newest first).
std::vector<double> Convolve(const std::vector<float>& h, const std::vector<float>& x,
                             const std::vector<float>& history)
{
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        double acc = 0;
        for (size_t k = 0; k < h.size(); ++k) {
            // Signed on purpose: i - k goes below zero for samples before the input. With i = 1
            // and k = 3, idx is -2 and the sample is history[1]. Anything older than the given
            // history counts as 0, so an empty history means silence before the input.
            const long idx = static_cast<long>(i) - static_cast<long>(k);
            const double s =
                idx >= 0
                    ? x[static_cast<size_t>(idx)]
                    : (static_cast<size_t>(-1 - idx) < history.size() ? history[static_cast<size_t>(-1 - idx)] : 0.0);
            acc += h[k] * s;
        }
        y[i] = acc;
    }
    return y;
}

// Largest error relative to the largest output a tap set can give for |x| <= 1.
double RelativeError(const std::vector<float>& got, const std::vector<double>& want, const std::vector<float>& h)
{
    // The sum of |h| bounds the output for inputs within [-1, 1], so one tolerance fits both short
    // and long tap sets. It must not be zero, so the taps need at least one nonzero value.
    double gain = 0, err = 0;
    for (float v : h)
        gain += std::fabs(v);
    for (size_t i = 0; i < want.size(); ++i)
        err = std::fmax(err, std::fabs(got[i] - want[i]));
    return err / gain;
}

// Filters x in consecutive blocks, cycling through the lengths in calls and cutting the last block
// to what is left. For 3000 samples, {1, 7, 600, 33, 1500, 2} runs once, then 1, 7, 600, 33 and a
// final 216. The lengths must be positive, or done would not advance.
std::vector<float> FilterInCalls(FirState* state, const std::vector<float>& x, const std::vector<int>& calls)
{
    // The fill value makes samples that a call failed to write show up as large errors.
    std::vector<float> y(x.size(), 99.0f);
    size_t done = 0;
    for (size_t c = 0; done < x.size(); ++c) {
        const int len = std::min<int>(calls[c % calls.size()], static_cast<int>(x.size() - done));
        EXPECT_EQ(FirFilter(x.data() + done, y.data() + done, len, state), StatusOk);
        done += len;
    }
    return y;
}

// FirGetDelayLine is given no length, so n must be the tap count the state was created with.
std::vector<float> DelayLine(FirState* state, int n)
{
    std::vector<float> d(static_cast<size_t>(n));
    EXPECT_EQ(FirGetDelayLine(state, d.data()), StatusOk);
    return d;
}

TEST(FirFilter, MatchesDirectConvolutionOnBothFormsAndAcrossCalls)
{
    // Tap counts both sides of the FFT switch (64), calls both sides of 512.
    const std::vector<std::vector<int>> patterns = {{3000}, {511}, {512}, {100}, {1, 7, 600, 33, 1500, 2}, {579, 580}};
    // At 3000 samples the input is shorter than the 4096-tap set, so that case still has old
    // history in its delay line at the end.
    const std::vector<float> x = Noise(3000, 1);
    for (int n : {1, 5, 8, 63, 64, 127, 1000, 4096}) {
        const std::vector<float> h = Noise(static_cast<size_t>(n), 100 + n);
        const std::vector<float> history = Noise(static_cast<size_t>(n), 200 + n);
        // One reference serves all the patterns, because the way the input is split into calls
        // must not change the output beyond rounding.
        const std::vector<double> want = Convolve(h, x, history);
        for (const auto& calls : patterns) {
            SCOPED_TRACE(testing::Message() << "taps " << n << " first call " << calls[0]);
            FirState* state = nullptr;
            ASSERT_EQ(FirCreate(&state, h.data(), n, history.data()), StatusOk);
            const std::vector<float> y = FilterInCalls(state, x, calls);
            EXPECT_LT(RelativeError(y, want, h), 2e-6);
            // The delay line ends as the last n samples (of the old history and the input).
            const std::vector<float> d = DelayLine(state, n);
            // Newest first, and compared exactly because the samples are stored, not computed.
            // With 4096 taps, d[2999] is x[0] and d[3000] is history[0].
            for (size_t j = 0; j < static_cast<size_t>(n); ++j)
                ASSERT_EQ(d[j], j < x.size() ? x[x.size() - 1 - j] : history[j - x.size()]);
            EXPECT_EQ(FirRelease(state), StatusOk);
        }
    }
}

TEST(FirFilter, FftFormIsChosenByTapsAndBlockLength)
{
    FirState* state = nullptr;
    // A length of -1 stands for the direct form, which has no FFT spec. The other lengths are the
    // first power of two above twice the taps: 127 taps give 256, while 128 give 512.
    for (auto [n, length] :
         std::vector<std::pair<int, int>>{{1, -1}, {63, -1}, {64, 256}, {127, 256}, {128, 512}, {1000, 2048}}) {
        const std::vector<float> h = Noise(static_cast<size_t>(n), 3);
        ASSERT_EQ(FirCreate(&state, h.data(), n, nullptr), StatusOk);
        const auto* rec = reinterpret_cast<const kern::FirRecord*>(state);
        EXPECT_EQ(rec->fftLength, length) << n;
        EXPECT_EQ(rec->fftSpec != nullptr, length > 0);
        // The taps rounded up to a multiple of four, plus one: 1 tap gives 5, 63 give 65 and 1000
        // give 1001.
        EXPECT_EQ(rec->directBlockBound, ((n + 3) / 4) * 4 + 1);
        FirRelease(state);
    }
}

TEST(FirFilter, TapReplacementKeepsTheHistory)
{
    const std::vector<float> x = Noise(2000, 4);
    for (int n : {8, 64, 1000}) {
        SCOPED_TRACE(n);
        const std::vector<float> h1 = Noise(static_cast<size_t>(n), 5), h2 = Noise(static_cast<size_t>(n), 6);
        FirState* state = nullptr;
        ASSERT_EQ(FirCreate(&state, h1.data(), n, nullptr), StatusOk);
        std::vector<float> y(2000);
        ASSERT_EQ(FirFilter(x.data(), y.data(), 1200, state), StatusOk);
        // The call takes no count, so h2 must have as many taps as h1.
        ASSERT_EQ(FirSetTaps(h2.data(), state), StatusOk);
        ASSERT_EQ(FirFilter(x.data() + 1200, y.data() + 1200, 800, state), StatusOk);
        const std::vector<float> first(x.begin(), x.begin() + 1200), rest(x.begin() + 1200, x.end());
        // Reversed to put x[1199] at history[0], the order Convolve expects. This needs n to be no
        // more than the 1200 samples already filtered.
        std::vector<float> history(first.rbegin(), first.rbegin() + n);
        // The empty history matches the null delay line given to FirCreate.
        const std::vector<double> want1 = Convolve(h1, first, {}), want2 = Convolve(h2, rest, history);
        EXPECT_LT(RelativeError(std::vector<float>(y.begin(), y.begin() + 1200), want1, h1), 2e-6);
        EXPECT_LT(RelativeError(std::vector<float>(y.begin() + 1200, y.end()), want2, h2), 2e-6);
        FirRelease(state);
    }
}

TEST(FirFilter, DelayLineGetSetAndSimpleTaps)
{
    const float h[3] = {0.0f, 1.0f, 0.0f}; // one sample of delay
    const float d[3] = {7.0f, 8.0f, 9.0f}; // newest first
    FirState* state = nullptr;
    ASSERT_EQ(FirCreate(&state, h, 3, d), StatusOk);
    EXPECT_EQ(DelayLine(state, 3), std::vector<float>(d, d + 3));
    const float x[4] = {1, 2, 3, 4};
    float y[4];
    ASSERT_EQ(FirFilter(x, y, 4, state), StatusOk);
    // Only h[1] is nonzero, so y[0] is the newest history sample, 7, and the 4 stays in the delay
    // line for a later call.
    EXPECT_EQ(std::vector<float>(y, y + 4), (std::vector<float>{7, 1, 2, 3}));
    EXPECT_EQ(DelayLine(state, 3), (std::vector<float>{4, 3, 2}));
    ASSERT_EQ(FirSetDelayLine(state, d), StatusOk);
    EXPECT_EQ(DelayLine(state, 3), std::vector<float>(d, d + 3));
    // A null delay line is valid here and clears the history to zeros.
    ASSERT_EQ(FirSetDelayLine(state, nullptr), StatusOk);
    EXPECT_EQ(DelayLine(state, 3), (std::vector<float>{0, 0, 0}));
    FirRelease(state);

    // A single tap: the output is the input scaled; the delay line holds the last input.
    const float g = 0.5f;
    ASSERT_EQ(FirCreate(&state, &g, 1, nullptr), StatusOk);
    ASSERT_EQ(FirFilter(x, y, 4, state), StatusOk);
    EXPECT_EQ(std::vector<float>(y, y + 4), (std::vector<float>{0.5f, 1, 1.5f, 2}));
    EXPECT_EQ(DelayLine(state, 1), std::vector<float>{4});
    FirRelease(state);
}

TEST(FirFilter, BadInputIsRefusedAndNothingIsWritten)
{
    const float h[4] = {1, 2, 3, 4};
    FirState* state = nullptr;
    EXPECT_EQ(FirCreate(nullptr, h, 4, nullptr), StatusNullPointer);
    // Both arguments are bad; the expected status shows that the null check comes before the
    // length check.
    EXPECT_EQ(FirCreate(&state, nullptr, 0, nullptr), StatusNullPointer);
    EXPECT_EQ(FirCreate(&state, h, 0, nullptr), StatusFirLengthError);
    EXPECT_EQ(FirCreate(&state, h, -4, nullptr), StatusFirLengthError);
    // Sizes beyond what one block can hold are refused without overflowing.
    EXPECT_EQ(FirCreate(&state, h, INT32_MAX, nullptr), StatusAllocFailed);
    EXPECT_EQ(FirCreate(&state, h, 200000000, nullptr), StatusAllocFailed);
    EXPECT_EQ(state, nullptr);

    ASSERT_EQ(FirCreate(&state, h, 4, nullptr), StatusOk);
    const float x[2] = {1, 1};
    float y[2] = {5, 5};
    EXPECT_EQ(FirFilter(nullptr, y, 2, state), StatusNullPointer);
    EXPECT_EQ(FirFilter(x, nullptr, 2, state), StatusNullPointer);
    EXPECT_EQ(FirFilter(x, y, 2, nullptr), StatusNullPointer);
    EXPECT_EQ(FirFilter(x, y, 0, state), StatusSizeError);
    EXPECT_EQ(FirSetTaps(nullptr, state), StatusNullPointer);
    EXPECT_EQ(FirSetTaps(h, nullptr), StatusNullPointer);
    EXPECT_EQ(FirGetDelayLine(state, nullptr), StatusNullPointer);
    EXPECT_EQ(FirGetDelayLine(nullptr, y), StatusNullPointer);
    // Null is allowed for the delay line but not for the state, so the state must be checked
    // first.
    EXPECT_EQ(FirSetDelayLine(nullptr, nullptr), StatusNullPointer);
    EXPECT_EQ(FirRelease(nullptr), StatusNullPointer);
    EXPECT_EQ(y[0], 5.0f);
    // The refused calls must not have shifted any input into the history either.
    EXPECT_EQ(DelayLine(state, 4), (std::vector<float>{0, 0, 0, 0}));

    uint32_t foreign[64] = {0x46493333u}; // a kind no operation makes
    auto* other = reinterpret_cast<FirState*>(foreign);
    EXPECT_EQ(FirFilter(x, y, 2, other), StatusKindMismatch);
    EXPECT_EQ(FirSetTaps(h, other), StatusKindMismatch);
    EXPECT_EQ(FirGetDelayLine(other, y), StatusKindMismatch);
    EXPECT_EQ(FirSetDelayLine(other, nullptr), StatusKindMismatch);
    // This record lies on the stack, so release has to reject its kind before freeing anything.
    EXPECT_EQ(FirRelease(other), StatusKindMismatch);
    EXPECT_EQ(y[0], 5.0f);
    FirRelease(state);
}

TEST(FftFolded, RoundTripAndSpectrumProduct)
{
    // The baseline set-up and kernels, on specs of the baseline path.
    kern::SetCpuPathForTest(CpuPathSse2);
    FftRealSpec* spec = nullptr;
    // Scaling in the inverse alone makes the round trip return x and leaves the forward spectrum
    // of a unit impulse at exactly 1 in every bin.
    ASSERT_EQ(FftRealCreateSpec(&spec, 9, FftScaleInverse, 0), StatusOk);
    const std::vector<float> x = Noise(512, 8);
    std::vector<float> f(512), back(512);
    ASSERT_EQ(kern::FftRealForwardFolded(x.data(), f.data(), spec, nullptr), StatusOk);
    std::vector<float> packed(514);
    ASSERT_EQ(FftRealForward(x.data(), packed.data(), spec, nullptr), StatusOk);
    EXPECT_EQ(f[0], packed[0]);
    // Bins 0 and 256 of a real input have no imaginary part. The folded form puts the real part of
    // bin 256 in slot 1, so 512 floats hold what takes 514 in the packed form.
    EXPECT_EQ(f[1], packed[512]);
    EXPECT_TRUE(std::equal(f.begin() + 2, f.end(), packed.begin() + 2));
    // The spectrum of a unit impulse leaves a product unchanged.
    std::vector<float> impulse(512, 0.0f), hs(512);
    impulse[0] = 1.0f;
    kern::FftRealForwardFolded(impulse.data(), hs.data(), spec, nullptr);
    std::vector<float> product(f);
    // The product replaces the second argument, hence the copy of f. Slots 0 and 1 multiply as two
    // separate reals, the rest as complex pairs.
    ASSERT_EQ(kern::SpectrumMultiplyFolded(hs.data(), product.data(), 512), StatusOk);
    EXPECT_EQ(product, f);
    ASSERT_EQ(kern::FftRealInverseFolded(f.data(), back.data(), spec, nullptr), StatusOk);
    for (int i = 0; i < 512; ++i)
        ASSERT_NEAR(back[i], x[i], 1e-6);
    EXPECT_EQ(kern::FftRealInverseFolded(f.data(), back.data(), nullptr, nullptr), StatusNullPointer);
    float one[2] = {2, 3}, two[2] = {5, 7};
    // A count of 1 touches just the first float: 2 * 5 = 10, and the 7 stays.
    EXPECT_EQ(kern::SpectrumMultiplyFolded(one, two, 1), StatusOk);
    EXPECT_EQ(two[0], 10.0f);
    EXPECT_EQ(two[1], 7.0f);
    EXPECT_EQ(kern::SpectrumMultiplyFolded(one, two, 0), StatusSizeError);
    EXPECT_EQ(kern::SpectrumMultiplyFolded(nullptr, two, 2), StatusNullPointer);
    FftRealReleaseSpec(spec);
}

} // namespace
