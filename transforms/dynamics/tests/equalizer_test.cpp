// The parametric equalizer against RBJ cookbook biquads in scipy (responses and
// output), its presets and named parameters, the band rules (frequency limit, a shelf
// that is off, codes that pass), reproducible passes and bad input.
#include "EffectJudges.h"
#include "EqualizerTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Each object owns a new effect instance, so no settings or filter history pass from one test to
// the next.
struct Equalizer {
    Equalizer() : t(judge::CreateEffect(CLSID_CSEqualizerTransform)) {}
    CComPtr<IAudioTransform> t;
};

// The result of QueryInterface is dropped, and an interface that is not offered comes back as a
// null pointer. Callers here use the pointer at once, so ask only for interfaces the effect has.
template <class I> CComPtr<I> As(IUnknown* u, REFIID iid)
{
    CComPtr<I> p;
    u->QueryInterface(iid, reinterpret_cast<void**>(&p));
    return p;
}

// Writes four numbers for each of the six bands, in the order type, frequency, width, gain. Nine
// significant digits are enough to restore a float exactly, so the model works with the same
// values as the effect.
std::string Bands(const SEqualizerSettings& b)
{
    std::string s;
    char buffer[128];
    for (int k = 0; k < 6; ++k) {
        std::snprintf(buffer, sizeof buffer, " %d %.9g %.9g %.9g", b.type[k], b.frequency[k], b.width[k], b.gain[k]);
        s += buffer;
    }
    return s;
}

// Builds the model's command line: mode, rate, master gain, the 24 band values, then rest. The
// caller puts quotes around the file names in rest, since nothing is quoted here.
std::string Model(const std::string& mode, int rate, const SEqualizerSettings& b, const std::string& rest)
{
    char head[64];
    std::snprintf(head, sizeof head, " %s %d %.9g", mode.c_str(), rate, b.master);
    return std::string(TRANSFORMS_PYTHON3) + " " + TRANSFORMS_TEST_DIR + "/../dynamics/tests/equalizer_model.py" +
           head + Bands(b) + " " + rest;
}

// Takes the string's ownership.
std::u16string Str(BSTR b)
{
    // Attach takes the string without copying it, and held frees it on return, after the
    // characters have been copied into the result. A null string gives an empty one.
    CComBSTR held;
    held.Attach(b);
    return b ? std::u16string(b) : std::u16string();
}

SEqualizerSettings Mixed()
{
    SEqualizerSettings b = CSEqualizerTransform::Defaults();
    const std::int8_t types[6] = {4, 6, 6, 7, 5, 1};
    const float freqs[6] = {100.0f, 1000.0f, 3000.0f, 6000.0f, 8000.0f, 18000.0f};
    const float widths[6] = {1.0f, 0.5f, 2.0f, 1.0f, 1.0f, 1.0f};
    const float gains[6] = {2.0f, 0.35481339f, 1.5848932f, 1.0f, 0.5f, 1.0f};
    for (int k = 0; k < 6; ++k) {
        b.type[k] = types[k];
        b.frequency[k] = freqs[k];
        b.width[k] = widths[k];
        b.gain[k] = gains[k];
    }
    b.master = 0.8f;
    return b;
}

} // namespace

TEST(EqualizerEffect, ResponsesAndOutputMatchTheCookbookBiquads)
{
    judge::TempDir dir;
    struct Case {
        int rate, channels;
        SEqualizerSettings b;
    };
    SEqualizerSettings cut = Mixed();
    cut.gain[0] = 0.0f; // the low shelf off: a high-pass
    cut.type[2] = 6;
    cut.gain[2] = 0.0f; // a peak at gain 0: a wide notch
    cut.gain[4] = 3.1622777f;
    const Case cases[] = {{44100, 2, Mixed()}, {48000, 1, cut}, {44100, 2, CSEqualizerTransform::Defaults()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Equalizer e;
        // The block is stored before the rate is known, so the coefficients must follow from the
        // later Initialize.
        judge::SetBlock(e.t, c.b);
        ASSERT_EQ(e.t->Initialize(c.rate, static_cast<SHORT>(c.channels)), S_OK);
        // Responses on a logarithmic grid, away from the notches' floors.
        std::vector<float> freqs;
        // Each frequency is 1.17 times the last, from 20 Hz to below 45% of the rate. At 44100 Hz
        // the limit is 19845 Hz, which gives 44 points.
        for (double f = 20.0; f < 0.45 * c.rate; f *= 1.17)
            freqs.push_back(static_cast<float>(f));
        judge::WriteRaw(dir.File("freqs.f32"), freqs);
        judge::Run(Model("response", c.rate, c.b, "'" + dir.File("freqs.f32") + "' '" + dir.File("h.f64") + "'"));
        std::ifstream in(dir.File("h.f64"), std::ios::binary);
        std::vector<double> expected(freqs.size());
        // The model writes one 8-byte double per frequency. A shorter file sets the stream's fail
        // state, which the next check catches.
        in.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * 8));
        ASSERT_TRUE(in.good());
        auto eq = As<ISEqualizerTransform>(e.t, IID_ISEqualizerTransform);
        for (std::size_t i = 0; i < freqs.size(); ++i) {
            // Below 0.01, or -40 dB, a tiny absolute error becomes a large one in decibels, so
            // these points are left out.
            if (expected[i] < 0.01)
                continue;
            FLOAT a = 0.0f;
            ASSERT_EQ(eq->GetFreqResponse(freqs[i], &a), S_OK);
            // The tolerance of 0.0001 dB is a relative error of about 0.0000115.
            EXPECT_NEAR(20.0 * std::log10(a), 20.0 * std::log10(expected[i]), 1e-4) << freqs[i] << " Hz";
        }
        // The output of noise.
        const std::vector<float> noise = judge::SoxSignal(dir, "noise", 0.5, c.rate, c.channels);
        const std::vector<float> ours = judge::Process(e.t, noise, c.channels);
        judge::WriteRaw(dir.File("x.f32"), noise);
        judge::Run(Model("filter", c.rate, c.b,
                         std::to_string(c.channels) + " '" + dir.File("x.f32") + "' '" + dir.File("y.f32") + "'"));
        const std::vector<float> model = judge::ReadRaw(dir.File("y.f32"));
        // Equal lengths are required before the samples are compared, so the effect may neither
        // drop frames nor add a tail.
        ASSERT_EQ(model.size(), ours.size());
        // The limit is -90 dB of full scale, about 0.0000316, for the single worst sample.
        EXPECT_LT(judge::MaxAbsDiff(ours, model), std::pow(10.0, -90.0 / 20.0));
    }
}

TEST(EqualizerEffect, PresetsAndBandRules)
{
    Equalizer e;
    ASSERT_EQ(e.t->Initialize(44100, 2), S_OK);
    auto eq = As<ISEqualizerTransform>(e.t, IID_ISEqualizerTransform);
    auto presets = As<IStaticFilterPreset>(e.t, IID_IStaticFilterPreset);
    FLOAT a = 0.0f;
    eq->GetFreqResponse(1000.0f, &a);
    // The defaults are flat, so the response at 1 kHz is exactly the master gain of 1.
    EXPECT_FLOAT_EQ(a, 1.0f);
    ASSERT_EQ(presets->UsePreset(1), S_OK);
    eq->GetFreqResponse(15.0f, &a);
    EXPECT_NEAR(a, 2.0f, 0.02f) << "Low boost well below 100 Hz";
    SEqualizerSettings b = judge::GetBlock<SEqualizerSettings>(e.t);
    EXPECT_EQ(b.gain[0], 2.0f);
    EXPECT_EQ(b.frequency[0], 100.0f);
    ASSERT_EQ(presets->UsePreset(3), S_OK);
    b = judge::GetBlock<SEqualizerSettings>(e.t);
    EXPECT_EQ(b.gain[5], 1.8f);
    ASSERT_EQ(presets->UsePreset(7), S_OK);
    b = judge::GetBlock<SEqualizerSettings>(e.t);
    const SEqualizerSettings d = CSEqualizerTransform::Defaults();
    // The comparison covers the whole structure byte by byte, so a field added later is checked
    // too.
    EXPECT_EQ(std::memcmp(&b, &d, sizeof b), 0) << "any other index restores the defaults";

    // A frequency past half the rate is stored back as half the rate.
    b.frequency[2] = 30000.0f;
    judge::SetBlock(e.t, b);
    EXPECT_EQ(judge::GetBlock<SEqualizerSettings>(e.t).frequency[2], 22050.0f);
    // A low shelf that is off is a high-pass at its frequency.
    b = d;
    b.gain[0] = 0.0f;
    b.frequency[0] = 200.0f;
    judge::SetBlock(e.t, b);
    FLOAT low = 0.0f, high = 0.0f;
    eq->GetFreqResponse(20.0f, &low);
    eq->GetFreqResponse(5000.0f, &high);
    // 20 Hz is a tenth of the corner frequency, where a second-order high-pass lets through about
    // (20 / 200)^2 = 0.01. The limit of 0.02 leaves room above that, but a first-order slope, at
    // about 0.1, would fail.
    EXPECT_LT(low, 0.02f);
    EXPECT_NEAR(high, 1.0f, 1e-3f);
    // Codes no page offers (band-pass, unknown) pass the audio.
    b = d;
    b.type[1] = 3;
    b.type[2] = 99;
    // The gain of 4 makes the check meaningful: 150 Hz is the second band's default frequency, so
    // a filter working there would move the response well away from 1.
    b.gain[1] = b.gain[2] = 4.0f;
    judge::SetBlock(e.t, b);
    eq->GetFreqResponse(150.0f, &a);
    EXPECT_NEAR(a, 1.0f, 1e-6f);
}

TEST(EqualizerEffect, NamedParameters)
{
    Equalizer e;
    ASSERT_EQ(e.t->Initialize(44100, 2), S_OK);
    auto params = As<IPlugInParams>(e.t, IID_IPlugInParams);
    LONG n = 0;
    params->GetParamCount(&n);
    // Six bands with four parameters each, plus the master gain. The indexes run by kind and then
    // by band: gains from 0, frequencies from 6, widths from 12, types from 18, and the master
    // gain at 24.
    EXPECT_EQ(n, 25);
    struct Row {
        LONG index;
        const char16_t* name;
        const char16_t* label;
        const char16_t* display;
    };
    // The last row asks for index 30, past the end, and expects the answers of the master gain
    // rather than an error.
    for (const Row& r :
         {Row{0, u"Gain1", u"dB", u"0.0"}, Row{7, u"Freq.2", u"Hz", u" 150"}, Row{12, u"BandWid1", u"oct.", u"1.00"},
          Row{18, u"Type1", u"", u"LowShelf"}, Row{23, u"Type6", u"", u"HiShelf"}, Row{24, u"MastGain", u"dB", u"0.0"},
          Row{30, u"MastGain", u"dB", u"0.0"}}) {
        SCOPED_TRACE(r.index);
        BSTR s = nullptr;
        params->GetParamName(r.index, &s);
        EXPECT_EQ(Str(s), r.name);
        params->GetParamLabel(r.index, &s);
        EXPECT_EQ(Str(s), r.label);
        params->GetParamDisplay(r.index, &s);
        EXPECT_EQ(Str(s), r.display);
    }
    float v = -1.0f;
    params->GetValue(0, &v);
    // The gain scale is linear in decibels: 0.5 is 0 dB, and 1.0, set further down, gives 10^0.75
    // = 5.623, which is +15 dB.
    EXPECT_FLOAT_EQ(v, 0.5f);
    params->GetValue(12, &v);
    EXPECT_FLOAT_EQ(v, 27.0f / 87.0f);
    ASSERT_EQ(params->SetValue(18, 0.2f, FALSE), S_OK);
    // The value 0.2 selects type code 6, and that code must read back as the same 0.2, so a host
    // that saves and restores the value keeps the type.
    EXPECT_EQ(judge::GetBlock<SEqualizerSettings>(e.t).type[0], 6);
    params->GetValue(18, &v);
    EXPECT_FLOAT_EQ(v, 0.2f);
    ASSERT_EQ(params->SetValue(6, 1.0f, FALSE), S_OK);
    // The top of the frequency scale is half the rate, here 22050 Hz.
    EXPECT_NEAR(judge::GetBlock<SEqualizerSettings>(e.t).frequency[0], 22050.0f, 0.05f);
    ASSERT_EQ(params->SetValue(0, 1.0f, FALSE), S_OK);
    EXPECT_NEAR(judge::GetBlock<SEqualizerSettings>(e.t).gain[0], std::pow(10.0, 0.75), 1e-5);
    EXPECT_EQ(params->SetValue(0, NAN, FALSE), E_INVALIDARG);
    // A band of code 3 reports nothing.
    SEqualizerSettings b = judge::GetBlock<SEqualizerSettings>(e.t);
    b.type[4] = 3;
    judge::SetBlock(e.t, b);
    // A value that no parameter would report. It must still be there after the call, which shows
    // that GetValue left it alone; index 22 is 18 + 4, the type of the fifth band.
    v = -7.0f;
    params->GetValue(22, &v);
    EXPECT_EQ(v, -7.0f);
}

TEST(EqualizerEffect, ReproduciblePassesAndBadInput)
{
    judge::TempDir dir;
    const std::vector<float> noise = judge::SoxSignal(dir, "noise", 0.3);
    Equalizer a, b;
    for (IAudioTransform* t : {a.t, b.t}) {
        judge::SetBlock(t, Mixed());
        ASSERT_EQ(t->Initialize(44100, 2), S_OK);
    }
    // The same noise goes through in blocks of 1000, then in the default size, then in blocks of
    // 777 on another instance. Equal bytes show that the output depends neither on how the audio
    // is cut nor on what was played before.
    const std::vector<float> first = judge::Process(a.t, noise, 2, 1000);
    // Reset has to clear the filter history; otherwise the second pass would begin with the
    // remains of the first and its opening samples would differ.
    ASSERT_EQ(a.t->Reset(), S_OK);
    const std::vector<float> again = judge::Process(a.t, noise, 2);
    const std::vector<float> fresh = judge::Process(b.t, noise, 2, 777);
    EXPECT_EQ(std::memcmp(first.data(), again.data(), first.size() * 4), 0);
    EXPECT_EQ(std::memcmp(first.data(), fresh.data(), first.size() * 4), 0);

    // Non-finite settings are refused with the old block kept.
    SEqualizerSettings bad = Mixed();
    bad.width[3] = INFINITY;
    EXPECT_EQ(a.t->SetParameters(reinterpret_cast<BYTE*>(&bad)), E_INVALIDARG);
    // Mixed sets this width to 1, so reading 1 back shows that nothing of the refused block was
    // stored.
    EXPECT_EQ(judge::GetBlock<SEqualizerSettings>(a.t).width[3], 1.0f);
    // Out of range: clamped.
    bad = Mixed();
    bad.gain[1] = 100.0f;
    bad.width[1] = 0.0f;
    bad.frequency[1] = -5.0f;
    judge::SetBlock(a.t, bad);
    const SEqualizerSettings kept = judge::GetBlock<SEqualizerSettings>(a.t);
    // The three limits seen here are a gain of at most +15 dB, or 5.6234, a width of at least 1/7
    // octave and a frequency of at least 10 Hz. Finite values beyond them are moved to the limit
    // instead of refused.
    EXPECT_NEAR(kept.gain[1], 5.6234133f, 1e-6f);
    EXPECT_NEAR(kept.width[1], 1.0f / 7.0f, 1e-6f);
    EXPECT_EQ(kept.frequency[1], 10.0f);
    // Formats, and audio before a valid Initialize.
    Equalizer c;
    // Nine channels and a rate of 800000 Hz are each refused, and the effect is then still without
    // a format.
    EXPECT_EQ(c.t->Initialize(44100, 9), E_INVALIDARG);
    EXPECT_EQ(c.t->Initialize(800000, 2), E_INVALIDARG);
    std::vector<float> x = {0.5f, -0.25f, 0.125f, 1.0f};
    // Without a format the samples must come back bit for bit unchanged.
    EXPECT_EQ(judge::Process(c.t, x, 2), x);
    // Damaged samples leave as silence; the audio after them is filtered normally.
    ASSERT_EQ(c.t->Initialize(44100, 1), S_OK);
    std::vector<float> damaged(2000, 0.25f);
    // A recursive filter feeds its output back, so one NaN kept in its history would spoil every
    // later sample.
    damaged[700] = NAN;
    const std::vector<float> y = judge::Process(c.t, damaged, 1);
    EXPECT_EQ(y[700], 0.0f);
    for (float s : y)
        EXPECT_TRUE(std::isfinite(s));
    // The last sample comes 1299 samples after the damaged one. With the flat defaults a constant
    // input of 0.25 must have returned to 0.25 by then.
    EXPECT_NEAR(y[1999], 0.25f, 1e-6f);
}
