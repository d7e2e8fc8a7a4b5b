/*
 * Checks the signal-processing building blocks against reference arrays loaded by name and against
 * values that can be worked out by hand. Each test builds its own objects, runs them on known
 * input and compares sample by sample, with a tolerance that is absolute for values near 1 and
 * relative where the scale varies. The filters are probed with impulses, whose output is the
 * impulse response itself. Noise cannot be compared by sample, so it goes through a temporary file
 * to a Python script that returns its spectral slope.
 */
#include "FFTFilter.h"
#include "FFTSpec.h"
#include "FIRFilter.h"
#include "Lpc.h"
#include "NoiseGenerator.h"
#include "TestSupport.h"
#include "Windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using testsupport::LoadRef;
using testsupport::LoadRefFloat;

TEST(Windows, MatchScipy)
{
    // An even and an odd length, since only the odd one has a single middle sample: index 7 of 15.
    for (int n : {16, 15}) {
        for (int type = 1; type <= 5; ++type) {
            for (int beta : {3, 8}) {
                // Only type 5 has beta in its reference name, so the other types run once, with
                // beta 3.
                if (type != 5 && beta == 8)
                    continue;
                const std::string name = type == 5 ? "window_5_" + std::to_string(n) + "_" + std::to_string(beta)
                                                   : "window_" + std::to_string(type) + "_" + std::to_string(n);
                SCOPED_TRACE(name);
                const auto ref = LoadRef(name);
                // Prefilled far from any window value, so a sample that MakeWindow leaves
                // unwritten fails the comparison.
                std::vector<float> w(n, -7.0f);
                MakeWindow(type, w.data(), n, static_cast<float>(beta));
                for (int i = 0; i < n; ++i)
                    EXPECT_NEAR(w[i], ref[i], 1e-6) << i;
            }
        }
    }
    std::vector<float> hann(4);
    MakeWindow(WindowHann, hann.data(), 4, 0.0f);
    // The periodic form, 0.5 - 0.5 cos(2 pi i / 4). A symmetric window would divide by 3 and give
    // 0, 0.75, 0.75, 0.
    EXPECT_EQ(hann, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f}));

    std::vector<float> kaiser(15);
    MakeWindow(WindowKaiser, kaiser.data(), 15, 8.0f);
    EXPECT_FLOAT_EQ(kaiser[7], 1.0f);
    // The end value is 1 / I0(8), about 1 / 427.6 = 0.00234.
    EXPECT_NEAR(kaiser[0], 0.00234, 1e-5);
    EXPECT_NEAR(kaiser[14], 0.00234, 1e-5);

    std::vector<float> untouched(8, 3.0f);
    // 9 is no known type, and the buffer must stay as it was.
    MakeWindow(9, untouched.data(), 8, 0.0f);
    EXPECT_EQ(untouched, std::vector<float>(8, 3.0f));
    float single = 0.0f;
    // With one sample the usual n - 1 divisor would be zero; the result must be 1.
    MakeWindow(WindowKaiser, &single, 1, 8.0f);
    EXPECT_EQ(single, 1.0f);
}

TEST(Windows, BesselI0MatchesScipy)
{
    const auto x = LoadRef("bessel_x");
    const auto i0 = LoadRef("bessel_i0");
    // Compared as a ratio, because I0 grows almost exponentially and an absolute tolerance would
    // not suit both ends.
    for (std::size_t k = 0; k < x.size(); ++k)
        EXPECT_NEAR(static_cast<double>(BesselI0(x[k])) / i0[k], 1.0, 3e-7) << x[k];
    EXPECT_EQ(BesselI0(0.0L), 1.0L);
    // The arguments lie on either side of 3.75, so a relative jump there of more than 5e-7 fails.
    EXPECT_NEAR(static_cast<double>(BesselI0(3.7499999L) / BesselI0(3.75L)), 1.0, 5e-7);
}

TEST(FFTSpec, RoundTripAndRefusal)
{
    FFTSpec spec;
    // 1000 is not a power of two.
    EXPECT_FALSE(InitFFTSpec(1000, spec));
    EXPECT_FALSE(spec.valid);
    ASSERT_TRUE(InitFFTSpec(256, spec));
    ASSERT_TRUE(InitFFTSpec(512, spec)); // re-initialising releases the first set-up
    // Two floats more than the 512 samples: a real transform of 512 has 257 complex bins, which
    // take 514 floats in place.
    std::vector<float> x(514), y;
    for (int i = 0; i < 512; ++i)
        x[i] = std::sin(0.3f * i) + 0.1f * (i % 7);
    y = x;
    ForwardFFT(spec, y.data());
    InverseFFT(spec, y.data());
    // No factor is applied here, so the forward and inverse transforms together must have unit
    // gain.
    for (int i = 0; i < 512; ++i)
        EXPECT_NEAR(y[i], x[i], 1e-5f) << i;
    ReleaseFFTSpec(spec);
    EXPECT_FALSE(spec.valid);
}

TEST(FFTFilter, PartitionedConvolutionMatchesFftconvolve)
{
    const auto input = LoadRefFloat("conv_input");
    const auto response = LoadRefFloat("conv_response");
    const auto expected = LoadRef("conv_output");
    CFFTFilter f;
    ASSERT_TRUE(f.Init(static_cast<int>(response.size())));
    EXPECT_EQ(f.GetPartitionCount(), 3);
    f.SetImpulseResponse(response.data());
    std::vector<float> out(input);
    // Process gets a pointer and no length, so the input must be a whole number of kBlock samples.
    for (std::size_t b = 0; b < out.size(); b += CFFTFilter::kBlock)
        f.Process(out.data() + b);
    double peak = 0;
    for (double v : expected)
        peak = std::max(peak, std::fabs(v));
    // The tolerance follows the largest expected sample, because rounding errors grow with the
    // level of the output.
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], expected[i], 2e-5 * peak) << i;
}

TEST(FFTFilter, ImpulsesPassAndDelayAcrossBlocks)
{
    // The gain expected of the filter: a unit tap comes out at about 0.0221 of the input.
    const float scale = 1.0f / std::sqrt(2048.0f);
    struct Case {
        int length;
        int delay;
        int partitions;
    } cases[] = {{1, 0, 1}, {1501, 1500, 2}, {1025, 1024, 2}};
    // The single tap is the last one of each response. 1025 is the edge case: its tap at 1024
    // already needs a second partition.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<float> h(c.length, 0.0f);
        h[c.delay] = 1.0f;
        CFFTFilter f;
        ASSERT_TRUE(f.Init(c.length));
        EXPECT_EQ(f.GetPartitionCount(), c.partitions);
        f.SetImpulseResponse(h.data());
        std::vector<float> x(4 * 2048);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = std::sin(0.01f * i) + 0.25f * std::cos(0.7f * i);
        std::vector<float> y(x);
        for (std::size_t b = 0; b < y.size(); b += 2048)
            f.Process(y.data() + b);
        for (std::size_t i = 0; i < y.size(); ++i) {
            // Before the delay has passed the output must be silent, so the filter's history has
            // to start at zero. With delay 1500, sample 1500 is the first to carry input, x[0] *
            // scale.
            const float want = i >= static_cast<std::size_t>(c.delay) ? x[i - c.delay] * scale : 0.0f;
            ASSERT_NEAR(y[i], want, 2e-6f) << i;
        }
    }
    CFFTFilter none;
    EXPECT_FALSE(none.Init(0));
}

TEST(FIRFilter, DesignMatchesNumpy)
{
    const auto magnitude = LoadRef("fir_magnitude");
    const auto taps = LoadRef("fir_taps");
    CFIRFilter fir;
    // 48 is refused as no power of two, and the same object must still accept 64.
    EXPECT_FALSE(fir.Create(48));
    ASSERT_TRUE(fir.Create(64));
    // 33 pairs of real and imaginary parts for bins 0 to 32 of a 64-point transform. Only the even
    // slots are filled, so the phase is zero.
    std::vector<float> response(66, 0.0f);
    for (int k = 0; k <= 32; ++k)
        response[2 * k] = static_cast<float>(magnitude[k]);
    ASSERT_TRUE(fir.SetFrequencyResponse(response.data()));
    std::vector<float> impulse(64, 0.0f), out(64);
    impulse[0] = 1.0f;
    fir.Filter(impulse.data(), out.data(), 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(out[i], taps[i], 1e-6) << i;

    // Flat response: a windowed impulse at N/2; designing again replaces the taps.
    std::vector<float> flat(66, 0.0f);
    // Equal magnitude in every bin is the spectrum of one impulse at sample 0. Moved by N/2 it
    // lands on tap 32, so the window leaves that tap and zeroes elsewhere.
    for (int k = 0; k <= 32; ++k)
        flat[2 * k] = 1.0f;
    ASSERT_TRUE(fir.SetFrequencyResponse(flat.data()));
    CFIRFilter fresh;
    ASSERT_TRUE(fresh.Create(64));
    ASSERT_TRUE(fresh.SetFrequencyResponse(flat.data()));
    // Measured on the new filter because fir has already been fed an impulse.
    fresh.Filter(impulse.data(), out.data(), 64);
    std::vector<float> window(64);
    MakeWindow(WindowKaiser, window.data(), 64, 8.0f);
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(out[i], i == 32 ? window[32] : 0.0f, 1e-6f) << i;
}

namespace {

// Writes 2^21 samples as raw floats to a temporary file and returns the slope that the script
// prints. The generator never learns the rate: it only turns the band edges into fractions, so 100
// Hz at 44100 becomes 0.002268.
double MeasureSlope(int colour, int rate, double lo, double hi)
{
    CNoiseGenerator gen;
    EXPECT_TRUE(gen.Init(colour, 0.0f, 1.0f));
    std::vector<float> noise(1 << 21);
    for (std::size_t b = 0; b < noise.size(); b += 4096)
        gen.Generate(noise.data() + b, 4096);
    // An array and not a pointer to a literal, because mkstemp writes the final name over the Xs.
    char path[] = "/tmp/transforms-noise-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, noise.data(), noise.size() * sizeof(float)),
              static_cast<ssize_t>(noise.size() * sizeof(float)));
    close(fd);
    const std::string out = testsupport::RunPython(
        "spectral_slope.py", std::string(path) + " " + std::to_string(lo / rate) + " " + std::to_string(hi / rate));
    unlink(path);
    // Throws if the script printed no number, which fails the test.
    return std::stod(out);
}

} // namespace

TEST(NoiseGenerator, ColoursHaveTheirSpectralSlopes)
{
    // Pink falls by 3 dB and brown by 6 dB per octave; white is flat. Brown is judged
    // at its nominal rate of 10 kHz, above its 1 Hz high-pass.
    EXPECT_NEAR(MeasureSlope(CNoiseGenerator::White, 44100, 100, 15000), 0.0, 0.3);
    // A power ratio of 1/2 per octave, 10 log10(0.5) = -3.01 dB; brown falls by 1/4, hence -6.02.
    EXPECT_NEAR(MeasureSlope(CNoiseGenerator::Pink, 44100, 50, 15000), -3.01, 0.3);
    EXPECT_NEAR(MeasureSlope(CNoiseGenerator::Brown, 10000, 20, 2000), -6.02, 0.4);
}

TEST(NoiseGenerator, ReturnValuesAndReseeding)
{
    CNoiseGenerator pink;
    ASSERT_TRUE(pink.Init(CNoiseGenerator::Pink, 0.0f, 1.0f));
    std::vector<float> a(1000), b(1000);
    EXPECT_EQ(pink.Generate(a.data(), 1000), 1000);
    CNoiseGenerator white;
    ASSERT_TRUE(white.Init(CNoiseGenerator::White, 0.0f, 1.0f));
    // White returns 0 although it does write samples: MeasureSlope ignores the return value and
    // still gets its noise. The value is therefore no sample count for every colour.
    EXPECT_EQ(white.Generate(a.data(), 1000), 0);
    ASSERT_TRUE(white.Init(CNoiseGenerator::White, 0.0f, 1.0f));
    white.Generate(b.data(), 1000);
    // A second Init on the same object must not repeat an earlier sequence.
    EXPECT_NE(a, b);
}

TEST(Lpc, MatchesYuleWalkerSolution)
{
    const auto x = LoadRefFloat("lpc_input");
    const auto a = LoadRef("lpc_coeffs");
    const double refError = LoadRef("lpc_error")[0];
    // Order 6 needs seven slots, since index 0 holds the leading coefficient.
    std::vector<double> ours(7);
    double error = 0;
    ASSERT_TRUE(ComputeLpcCoefficients(x.data(), static_cast<int>(x.size()), ours.data(), 6, &error));
    for (int i = 0; i <= 6; ++i)
        EXPECT_NEAR(ours[i], a[i], 1e-7) << i;
    EXPECT_NEAR(error / refError, 1.0, 1e-9);

    std::vector<float> constant(256, 0.5f);
    double c[2];
    ASSERT_TRUE(ComputeLpcCoefficients(constant.data(), 256, c, 1, &error));
    EXPECT_EQ(c[0], 1.0);
    // With plain autocorrelation sums r0 = 256 * 0.25 = 64 and r1 = 255 * 0.25 = 63.75, so the
    // coefficient is -63.75 / 64 = -0.996, not quite -1.
    EXPECT_NEAR(c[1], -1.0, 0.01);

    // All autocorrelations are zero here, so an unguarded recursion would divide 0 by 0 and give
    // NaN.
    std::vector<float> silence(64, 0.0f);
    double s[5];
    EXPECT_TRUE(ComputeLpcCoefficients(silence.data(), 64, s, 4, &error));
    for (double v : s)
        EXPECT_TRUE(std::isfinite(v));
}
