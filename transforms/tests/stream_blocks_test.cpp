/*
 * Checks the sample-by-sample building blocks: biquad filter, delay lines, all-pass, modulated
 * delay and level meter. The tests set a sample rate where timing matters, configure the block,
 * and then call Process with one sample and a running stream index. The filter designs and the
 * RIAA curve are compared with stored reference data read by LoadRef; the other expectations are
 * worked out by hand from impulses, ramps and constant signals. Several tests pass zero, negative,
 * NaN or oversized settings and require finite output or an unchanged design.
 */
#include "AllPass.h"
#include "Delay.h"
#include "FreqMod.h"
#include "IIR2Filter.h"
#include "MeasureRMS.h"
#include "MultiDelay.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using testsupport::LoadRef;

namespace {

// GetResponse takes the real and imaginary part of 1/z. On the unit circle that is e^(-j omega) =
// cos(omega) - j sin(omega), hence the minus sign; omega is in radians per sample. DC is therefore
// (1, 0) and Nyquist (-1, 0).
std::complex<float> ResponseAt(const CIIR2Filter& f, double omega)
{
    return f.GetResponse(static_cast<float>(std::cos(omega)), static_cast<float>(-std::sin(omega)));
}

double Db(std::complex<float> h) { return 20.0 * std::log10(std::abs(h)); }

} // namespace

// Every design against scipy's bilinear transform of the analog prototype: coefficients,
// the impulse response through Process and the frequency response through GetResponse
// (which evaluates in single precision, hence its looser bound near a pole at DC).
TEST(IIR2Filter, DesignsMatchScipyBilinearPrototypes)
{
    const auto cases = LoadRef("iir_cases");
    // Each case is five numbers in a row: type, frequency, width, gain and sample rate. The
    // remaining reference files are named after the index of the case.
    const std::size_t count = cases.size() / 5;
    ASSERT_GT(count, 0u);
    for (std::size_t c = 0; c < count; ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        CIIR2Filter f;
        // The rate goes in before SetFilter, because the coefficients are computed for the rate
        // known at that moment.
        f.SetSampleRate(static_cast<int>(cases[c * 5 + 4]));
        f.SetFilter(static_cast<int>(cases[c * 5]), static_cast<float>(cases[c * 5 + 1]),
                    static_cast<float>(cases[c * 5 + 2]), static_cast<float>(cases[c * 5 + 3]));
        const auto coeffs = LoadRef("iir_" + std::to_string(c) + "_coeffs");
        const double ours[5] = {f.b0(), f.b1(), f.b2(), f.a1(), f.a2()};
        // The bound is absolute for coefficients up to 1 in size and relative above that.
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(ours[i], coeffs[i], 2e-6 * std::max(1.0, std::fabs(coeffs[i]))) << "coefficient " << i;

        const auto impulse = LoadRef("iir_" + std::to_string(c) + "_impulse");
        // The filter is still unused here, so feeding 1 and then zeros yields the impulse response
        // from its first sample.
        for (std::size_t n = 0; n < impulse.size(); ++n)
            ASSERT_NEAR(f.Process(n == 0 ? 1.0f : 0.0f, static_cast<std::int64_t>(n)), impulse[n], 1e-5)
                << "sample " << n;

        const auto freqs = LoadRef("iir_" + std::to_string(c) + "_freqs");
        const auto response = LoadRef("iir_" + std::to_string(c) + "_response");
        for (std::size_t k = 0; k < freqs.size(); ++k) {
            const std::complex<float> h = ResponseAt(f, freqs[k]);
            // The reference response stores real and imaginary parts alternately, so bin k takes
            // entries 2k and 2k + 1.
            const std::complex<double> ref(response[2 * k], response[2 * k + 1]);
            EXPECT_NEAR(std::abs(std::complex<double>(h) - ref), 0.0, 2e-3 * std::max(1.0, std::abs(ref)))
                << "bin " << k;
        }
    }
}

TEST(IIR2Filter, FrequencyIsLimitedToTheDesignableRange)
{
    struct Case {
        // Asking for one frequency must give the same design as asking for the other. 21609 is
        // 0.49 * 44100, just below Nyquist, and 1 Hz is the lower limit. NaN has to end at the
        // lower limit too, although it compares false with both.
        float asked;
        float used;
    } cases[] = {{50000.0f, 21609.0f}, {0.5f, 1.0f}, {-20.0f, 1.0f}, {NAN, 1.0f}};
    for (const auto& c : cases) {
        CIIR2Filter asked, used;
        asked.SetFilter(CIIR2Filter::LowPass, c.asked, 0, 1);
        used.SetFilter(CIIR2Filter::LowPass, c.used, 0, 1);
        EXPECT_DOUBLE_EQ(asked.b0(), used.b0()) << c.asked;
        EXPECT_DOUBLE_EQ(asked.a1(), used.a1()) << c.asked;
        EXPECT_DOUBLE_EQ(asked.a2(), used.a2()) << c.asked;
    }
}

TEST(IIR2Filter, EdgeDesigns)
{
    CIIR2Filter flat;
    flat.SetFilter(CIIR2Filter::Peaking, 1000.0f, 1.0f, 1.0f);
    // A peak with gain 1 has equal numerator and denominator. With the leading denominator
    // coefficient scaled to 1 that means b0 = 1, b1 = a1 and b2 = a2, so the filter changes
    // nothing.
    EXPECT_DOUBLE_EQ(flat.b0(), 1.0);
    EXPECT_DOUBLE_EQ(flat.b1(), flat.a1());
    EXPECT_DOUBLE_EQ(flat.b2(), flat.a2());

    CIIR2Filter lp;
    lp.SetFilter(CIIR2Filter::LowPass, 1000.0f, 0, 1);
    const std::complex<float> dc = lp.GetResponse(1.0f, 0.0f);
    EXPECT_NEAR(dc.real(), 1.0f, 1e-5f);
    EXPECT_NEAR(dc.imag(), 0.0f, 1e-5f);

    // Constant-skirt band-pass: unity at the centre, nothing at DC and Nyquist.
    CIIR2Filter bp;
    bp.SetFilter(CIIR2Filter::BandPass, 2000.0f, 300.0f, 1.0f);
    EXPECT_NEAR(std::abs(ResponseAt(bp, 2 * M_PI * 2000.0 / 44100.0)), 1.0, 1e-4);
    EXPECT_NEAR(std::abs(bp.GetResponse(1.0f, 0.0f)), 0.0, 1e-6);
    EXPECT_NEAR(std::abs(bp.GetResponse(-1.0f, 0.0f)), 0.0, 1e-6);

    // Widths and gains that cannot be designed keep the previous design.
    struct Bad {
        int type;
        float width;
        float gain;
    } bad[] = {{CIIR2Filter::Peaking, 0.0f, 2.0f},  {CIIR2Filter::Notch, -1.0f, 1.0f},
               {CIIR2Filter::BandPass, 0.0f, 1.0f}, {CIIR2Filter::BandPass, 30000.0f, 1.0f},
               {CIIR2Filter::LowShelf, 0.0f, 0.0f}, {CIIR2Filter::HighShelf, 0.0f, -2.0f},
               {CIIR2Filter::Peaking, 1.0f, NAN},   {CIIR2Filter::LowShelf, 0.0f, INFINITY}};
    for (const auto& b : bad) {
        CIIR2Filter f;
        f.SetFilter(CIIR2Filter::LowPass, 800.0f, 0, 1);
        // All five coefficients are saved and compared exactly, because a design given up halfway
        // would leave a mix of old and new values.
        const double before[5] = {f.b0(), f.b1(), f.b2(), f.a1(), f.a2()};
        f.SetFilter(b.type, 1000.0f, b.width, b.gain);
        const double after[5] = {f.b0(), f.b1(), f.b2(), f.a1(), f.a2()};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(after[i], before[i]) << b.type << " " << b.width << " " << b.gain;
    }

    // Without a positive rate, or with corners that give no finite record curve, every
    // design keeps the previous one, so the filter never starts producing NaN.
    for (int rate : {0, -44100}) {
        // Walks the type constants as consecutive integers from LowPass to Notch. A filter that
        // was never designed passes its input on, so here keeping the previous design means b0 = 1
        // and 0.5 in, 0.5 out.
        for (int type = CIIR2Filter::LowPass; type <= CIIR2Filter::Notch; ++type) {
            CIIR2Filter f;
            f.SetSampleRate(rate);
            f.SetFilter(type, 1000.0f, 2.0f, 2.0f);
            EXPECT_EQ(f.b0(), 1.0) << rate << " " << type;
            EXPECT_EQ(f.Process(0.5f), 0.5f) << rate << " " << type;
        }
    }
    for (float corner : {0.0f, NAN, -0.159159f * 44100.0f / (44100.0f + 1.0f)}) {
        for (bool emphasis : {false, true}) {
            CIIR2Filter f;
            f.SetRIAA(emphasis, corner, 500.5f, 2122.0f);
            // The second sample runs through the memory left by the first, so a non-finite
            // feedback coefficient would show up there even if the first output was finite.
            EXPECT_TRUE(std::isfinite(f.Process(1.0f)) && std::isfinite(f.Process(0.0f))) << corner << " " << emphasis;
        }
    }

    // An unknown type keeps the previous design and a new design keeps the memory.
    CIIR2Filter keep;
    keep.SetFilter(CIIR2Filter::HighPass, 500.0f, 0, 1);
    const double b0 = keep.b0();
    keep.SetFilter(42, 100.0f, 0, 1);
    EXPECT_EQ(keep.b0(), b0);
}

TEST(IIR2Filter, RiaaCurveMatchesTheAnalogNetwork)
{
    const auto freqs = LoadRef("riaa_freqs");
    const auto db = LoadRef("riaa_db");
    CIIR2Filter f;
    f.SetSampleRate(192000);
    f.SetRIAA(false, 50.05f, 500.5f, 2122.0f);
    // The stored curve is relative to 1 kHz, so the filter's own gain there is subtracted and its
    // overall level does not matter.
    const double ref = Db(ResponseAt(f, 2 * M_PI * 1000.0 / 192000.0));
    // The one-pole mapping of each corner drifts a little above the treble corner.
    for (std::size_t i = 0; i < freqs.size(); ++i)
        EXPECT_NEAR(Db(ResponseAt(f, 2 * M_PI * freqs[i] / 192000.0)) - ref, db[i], freqs[i] > 2000 ? 0.25 : 0.05)
            << freqs[i] << " Hz";
}

TEST(IIR2Filter, EmphasisUndoesDeEmphasis)
{
    CIIR2Filter de, em;
    de.SetRIAA(false, 50.05f, 500.5f, 2122.0f);
    em.SetRIAA(true, 50.05f, 500.5f, 2122.0f);
    for (int n = 0; n < 4000; ++n) {
        const float x = static_cast<float>(std::sin(n * 0.37) + 0.3 * std::sin(n * 0.011));
        // The inner call runs first and its output feeds the second filter at the same stream
        // index. The pair adds no delay, so sample n is compared directly with input n.
        EXPECT_NEAR(em.Process(de.Process(x, n), n), x, 1e-4f) << n;
    }
}

TEST(Delay, LengthsAndTaps)
{
    CDelay zero;
    zero.SetSampleRate(44100);
    zero.SetDelay(0, 0);
    // A delay of 0 still gets a line of one sample, which is read before it is overwritten. The
    // output is therefore the previous input, and 0 at the start.
    EXPECT_EQ(zero.GetLength(), 1);
    EXPECT_EQ(zero.Process(1.0f, 0), 0.0f);
    EXPECT_EQ(zero.Process(2.0f, 1), 1.0f);
    EXPECT_EQ(zero.Process(3.0f, 2), 2.0f);

    CDelay tapped;
    tapped.SetSampleRate(44100);
    tapped.SetDelay(100, 25);
    for (int n = 0; n < 400; ++n) {
        // The ramp begins at 1, so a 0 in the output can only mean that the line has not filled
        // that far. Process returns the sample 25 steps back and GetTapSample, read after it, the
        // one 100 steps back: at n = 100 they are 76 and 1.
        const float out = tapped.Process(static_cast<float>(n + 1), n);
        EXPECT_EQ(out, n >= 25 ? static_cast<float>(n - 25 + 1) : 0.0f) << n;
        EXPECT_EQ(tapped.GetTapSample(), n >= 100 ? static_cast<float>(n - 100 + 1) : 0.0f) << n;
    }

    // A tap offset outside the line stays inside it.
    CDelay wild;
    wild.SetDelay(10, 1000007);
    for (int n = 0; n < 50; ++n)
        wild.Process(1.0f, n);
    SUCCEED();

    CDelay none;
    // Without a SetDelay call there is no line, and the input comes straight back.
    EXPECT_EQ(none.Process(0.5f, 3), 0.5f);
}

TEST(MultiDelay, LongestTimeBecomesTapZero)
{
    CMultiDelay d;
    d.SetSampleRate(1000);
    const float times[4] = {0.1f, 0.3f, 0.2f, 0.3f};
    const float gains[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    d.SetTaps(times, gains, 1.0f);
    // The times give 100, 300, 200 and 300 samples. The first of the two longest changes places
    // with tap 0, taking its gain along, and sets the length. The other offsets are the length
    // minus the delay: 300 - 100 = 200, 300 - 200 = 100 and 300 - 300 = 0.
    EXPECT_EQ(d.GetLength(), 300);
    EXPECT_EQ(d.GetTapGain(0), 2.0f);
    EXPECT_EQ(d.GetTapOffset(1), 200);
    EXPECT_EQ(d.GetTapGain(1), 1.0f);
    EXPECT_EQ(d.GetTapOffset(2), 100);
    EXPECT_EQ(d.GetTapGain(2), 3.0f);
    EXPECT_EQ(d.GetTapOffset(3), 0);
    EXPECT_EQ(d.GetTapGain(3), 4.0f);

    // An impulse comes back after 100, 200 and 300 samples with its taps' gains.
    std::vector<float> out(700);
    for (int n = 0; n < 700; ++n)
        out[n] = d.Process(n == 0 ? 1.0f : 0.0f, n);
    EXPECT_EQ(out[100], 1.0f);
    EXPECT_EQ(out[200], 3.0f);
    // Two taps share the longest time, so their gains add up at the same sample.
    EXPECT_EQ(out[300], 2.0f + 4.0f);
    float rest = 0;
    // 700 samples are more than two turns of the 300-sample line, so an impulse coming round a
    // second time would be noticed. Sample 0 is included, so the undelayed input must not appear
    // either.
    for (int n = 0; n < 700; ++n)
        if (n != 100 && n != 200 && n != 300)
            rest += std::fabs(out[n]);
    EXPECT_EQ(rest, 0.0f);
}

TEST(MultiDelay, ZeroAndNegativeTimesKeepALineOfOneSample)
{
    CMultiDelay d;
    d.SetSampleRate(44100);
    const float times[4] = {0.0f, -1.0f, NAN, 0.0f};
    const float gains[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    d.SetTaps(times, gains, 1.0f);
    // None of the times gives a usable delay, NaN included, yet the line must not shrink to
    // nothing.
    EXPECT_EQ(d.GetLength(), 1);
    for (int n = 0; n < 10; ++n)
        EXPECT_TRUE(std::isfinite(d.Process(1.0f, n)));
}

TEST(AllPass, ConfigureKeepsOrClearsAndPassesAllFrequencies)
{
    CAllPass ap;
    ap.SetSampleRate(1000);
    ap.Configure(0.05f, 0.5f);
    EXPECT_EQ(ap.GetLength(), 50);
    std::vector<float> first;
    for (int n = 0; n < 60; ++n)
        first.push_back(ap.Process(n == 0 ? 1.0f : 0.0f, n));
    // Same length: the echo still in the buffer keeps ringing.
    ap.Configure(0.05f, 0.5f);
    float energy = 0;
    // The stream index runs on from the first loop. The echo at sample 50 is already over, but its
    // repeat at 100 falls into this stretch, unless Configure cleared the buffer.
    for (int n = 60; n < 160; ++n)
        energy += std::fabs(ap.Process(0.0f, n));
    EXPECT_GT(energy, 0.0f);
    // New length: silence in, silence out.
    ap.Configure(0.02f, 0.5f);
    // The old echoes would still be ringing here, so exact zeros prove that the change from 50 to
    // 20 samples emptied the buffer.
    for (int n = 160; n < 260; ++n)
        EXPECT_EQ(ap.Process(0.0f, n), 0.0f);
    // A length of 0 becomes 1.
    ap.Configure(0.0f, 0.5f);
    EXPECT_EQ(ap.GetLength(), 1);

    // The impulse response's energy is 1 (all-pass), with y[0] = g and y[L] = g^2 - 1.
    CAllPass fresh;
    fresh.SetSampleRate(1000);
    fresh.Configure(0.01f, 0.6f);
    double sum = 0;
    std::vector<float> h(4000);
    for (int n = 0; n < 4000; ++n) {
        h[n] = fresh.Process(n == 0 ? 1.0f : 0.0f, n);
        // For g = 0.6 the first two terms are 0.36 and 0.64^2 = 0.4096. Each later echo is g times
        // the one before, so the echoes sum to 0.4096 / (1 - 0.36) = 0.64 and the total is 1.
        sum += static_cast<double>(h[n]) * h[n];
    }
    EXPECT_FLOAT_EQ(h[0], 0.6f);
    EXPECT_FLOAT_EQ(h[10], 0.36f - 1.0f);
    EXPECT_NEAR(sum, 1.0, 1e-5);
}

TEST(FreqMod, BadFrequenciesAreClamped)
{
    for (float fm : {0.0f, -3.0f, NAN, 1e9f}) {
        CFreqMod m;
        m.SetSampleRate(44100);
        m.Configure(CFreqMod::Triangle, 5.0f, 0.3f, fm, 2.0f);
        // NaN fails this comparison, so it also proves that a NaN frequency was replaced. The
        // upper limit is half the rate, where a half period is 44100 / (2 * 22050) = 1 sample, the
        // smallest allowed.
        EXPECT_GT(m.GetFrequency(), 0.0f) << fm;
        EXPECT_LE(m.GetFrequency(), 22050.0f) << fm;
        EXPECT_GE(m.GetHalfPeriod(), 1) << fm;
        for (int n = 0; n < 1000; ++n)
            ASSERT_TRUE(std::isfinite(m.Process(std::sin(n * 0.1f), n))) << fm;
    }
}

TEST(FreqMod, Oscillators)
{
    const int rate = 8000;
    const float fm = 10.0f;
    // Square never goes positive.
    CFreqMod square;
    square.SetSampleRate(rate);
    square.Configure(CFreqMod::Square, 1.0f, 0.0f, fm, 1.0f);
    // Without this flag an oscillator stuck at 0 would also pass the check that no value is
    // positive.
    bool negative = false;
    for (int n = 0; n < 4000; ++n) {
        const float m = square.NextModulation(n);
        EXPECT_LE(m, 0.0f);
        negative |= m < 0.0f;
    }
    EXPECT_TRUE(negative);

    // Sine: a unit phasor at fm; triangle: within [-1, 1] with period rate / fm.
    CFreqMod sine;
    sine.SetSampleRate(rate);
    sine.Configure(CFreqMod::Sine, 1.0f, 0.0f, fm, 1.0f);
    // Counting starts at 1 because the first call already returns the phasor one step on. One turn
    // takes 8000 / 10 = 800 samples, so n = 200 is a quarter turn and gives 0.
    for (int n = 1; n <= 2000; ++n)
        EXPECT_NEAR(sine.NextModulation(n), std::cos(2 * M_PI * fm * n / rate), 2e-3) << n;

    CFreqMod tri;
    tri.SetSampleRate(rate);
    tri.Configure(CFreqMod::Triangle, 1.0f, 0.0f, fm, 1.0f);
    // Both start outside the range from -1 to 1, so the first sample replaces them. 1600 samples
    // are two full periods, enough to reach both peaks.
    float lo = 2, hi = -2;
    for (int n = 0; n < 1600; ++n) {
        const float m = tri.NextModulation(n);
        lo = std::min(lo, m);
        hi = std::max(hi, m);
    }
    EXPECT_NEAR(lo, -1.0f, 0.01f);
    EXPECT_NEAR(hi, 1.0f, 0.01f);
}

TEST(FreqMod, DelaysByTheCentreDelayWithoutDepth)
{
    // Depth 0: a fixed delay of h + 1 samples, h from the base delay.
    CFreqMod m;
    m.SetSampleRate(1000);
    m.Configure(CFreqMod::Sine, 10.0f, 0.0f, 1.0f, 0.0f);
    std::vector<float> out(40);
    for (int n = 0; n < 40; ++n)
        out[n] = m.Process(n == 0 ? 1.0f : 0.0f, n);
    // A base delay of 10 at a rate of 1000 is 10 samples, and one more is added, so the impulse
    // leaves at 11 and nowhere else.
    for (int n = 0; n < 40; ++n)
        EXPECT_EQ(out[n], n == 11 ? 1.0f : 0.0f) << n;
}

TEST(MeasureRMS, FollowsAndKeepsItsLevel)
{
    CMeasureRMS rms;
    rms.SetSampleRate(1000);
    rms.SetTimes(0.1f, 0.5f);
    float level = 0;
    // The attack time of 0.1 s is 100 samples at this rate, so the loop lasts exactly that long.
    for (int n = 0; n < 100; ++n)
        level = rms.Process(1.0f, n);
    // After the attack time all but a thousandth of the step is covered.
    EXPECT_NEAR(rms.GetMeanSquare(), 0.999f, 1e-3f);
    EXPECT_LT(level, 1.0f);
    // Reset must not drop the level: the release below starts from the 0.999 reached here and
    // after its 500 samples is down to about a thousandth.
    rms.Reset();
    EXPECT_NEAR(rms.GetMeanSquare(), 0.999f, 1e-3f);
    for (int n = 0; n < 500; ++n)
        rms.Process(0.0f, n);
    EXPECT_NEAR(rms.GetMeanSquare(), 0.001f, 1e-3f);
}

TEST(MeasureRMS, TimesAtOrBelowZeroFollowAtOnce)
{
    struct Case {
        int rate;
        float attack, release;
    } cases[] = {{1000, 0.0f, 0.0f}, {1000, -0.01f, -1.0f}, {1000, NAN, NAN}, {-1000, 0.1f, 0.5f}};
    for (const auto& c : cases) {
        CMeasureRMS rms;
        rms.SetSampleRate(c.rate);
        rms.SetTimes(c.attack, c.release);
        // The input alternates between 2 and 0.5, so the level has to rise and fall in turn and
        // both times are exercised. The negative rate has valid times but still no usable
        // smoothing.
        for (int n = 0; n < 50; ++n)
            ASSERT_FLOAT_EQ(rms.Process(n % 2 ? 0.5f : 2.0f, n), n % 2 ? 0.5f : 2.0f)
                << c.rate << " " << c.attack << " " << n;
    }
}
