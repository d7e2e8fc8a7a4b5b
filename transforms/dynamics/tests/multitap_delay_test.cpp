// The multi-tap delay: echo positions of its presets, recirculations against sox's
// echo and ffmpeg's aecho spelled out as further echoes, the feedback low-pass against
// scipy's lfilter, its presets against the committed bytes, named parameters, settings
// checks and damaged input.
#include "AmbienceTestSupport.h"
#include "EffectJudges.h"
#include "MultiTapDelayTransform.h"

#include "com/atl/object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace {

using ambience_test::As;
using ambience_test::Str;

// Drives the multi-tap delay transform through its COM interfaces and judges its audio against
// hand-computed echo positions, sox, ffmpeg, a Python model, or a second instance of the
// transform. Tests hold their transforms in this struct, whose constructor creates one and whose
// smart pointer releases it. Settings go in as a preset, a parameter block, a named parameter or a
// stream; Initialize then fixes rate and channel count, and judge::Process runs interleaved
// samples through. The cast to the concrete class is valid because the object was created from
// that same class.
struct Echo {
    Echo()
    {
        EXPECT_EQ(
            com::atl::CreateInstance<CSDelayTransform>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t)),
            S_OK);
    }
    void Preset(int i)
    {
        auto presets = As<IStaticFilterPreset>(t, IID_IStaticFilterPreset);
        EXPECT_EQ(presets->UsePreset(i), S_OK);
    }
    CSDelayTransform* impl() const { return static_cast<CSDelayTransform*>(t.p); }
    CComPtr<IAudioTransform> t;
};

// Every sample above 1e-6 of one channel, by frame.
std::map<int, float> Nonzero(const std::vector<float>& out, int channels, int channel)
{
    std::map<int, float> found;
    // Samples are interleaved, so frame f of a channel sits at f * channels + channel. The buffer
    // must hold whole frames, since the loop bound checks just the first sample of a frame.
    for (std::size_t f = 0; f * channels < out.size(); ++f)
        if (std::fabs(out[f * channels + channel]) > 1e-6f)
            found[static_cast<int>(f)] = out[f * channels + channel];
    return found;
}

} // namespace

TEST(MultiTapDelay, PresetEchoesArriveAtTheirFrames)
{
    struct Case {
        int preset, channels, impulseChannel, frames;
        std::map<int, float> expected; // on the impulse's channel
    };
    const Case cases[] = {
        {0, 1, 0, 20000, {{0, 1.0f}, {4410, 0.75f}}},
        {1, 1, 0, 60000, {{0, 1.0f}, {13230, 0.5f}, {26460, 0.25f}, {39690, 0.125f}, {52920, 0.0625f}}},
        // Bouncing: lines twice the delay, channel 1 written half a line ahead.
        {3, 2, 1, 60000, {{0, 1.0f}, {10584, 0.6f}, {31752, 0.36f}, {52920, 0.216f}}},
        {3, 2, 0, 60000, {{0, 1.0f}, {21168, 0.6f}, {42336, 0.36f}}},
        // No tap in use: the dry signal alone.
        {5, 2, 0, 20000, {{0, 1.0f}}},
    };
    for (const auto& c : cases) {
        Echo e;
        e.Preset(c.preset);
        ASSERT_EQ(e.t->Initialize(44100, static_cast<SHORT>(c.channels)), S_OK);
        if (c.preset == 3) {
            EXPECT_EQ(e.impl()->GetLine(0, 1).GetLength(), 21168);
        }
        std::vector<float> in(static_cast<std::size_t>(c.frames * c.channels), 0.0f);
        in[static_cast<std::size_t>(c.impulseChannel)] = 1.0f;
        const auto out = judge::Process(e.t, in, c.channels, 7000);
        const auto found = Nonzero(out, c.channels, c.impulseChannel);
        // Equal sizes, together with the lookup of each expected frame below, rule out stray
        // echoes.
        ASSERT_EQ(found.size(), c.expected.size()) << "preset " << c.preset;
        for (const auto& [frame, gain] : c.expected) {
            ASSERT_TRUE(found.count(frame)) << "preset " << c.preset << " frame " << frame;
            EXPECT_NEAR(found.at(frame), gain, 1e-6) << "preset " << c.preset << " frame " << frame;
        }
        if (c.channels == 2) {
            EXPECT_TRUE(Nonzero(out, 2, 1 - c.impulseChannel).empty()) << "channels never mix";
        }
        // Starts as a non-null dummy so that the null check proves GetEndOfStream wrote the
        // pointer.
        SAFEARRAY* tail = reinterpret_cast<SAFEARRAY*>(1);
        EXPECT_EQ(e.t->GetEndOfStream(&tail), S_OK);
        EXPECT_EQ(tail, nullptr);
    }
}

// Recirculations spelled out as taps: sox's echo takes seven, ffmpeg's aecho as many.
TEST(MultiTapDelay, RecirculationsMatchSoxEchoAndFfmpegAecho)
{
    judge::TempDir dir;
    std::vector<float> noise = judge::SoxSignal(dir, "noise", 2.5, 44100, 2);
    for (float& v : noise)
        v *= 0.8f; // the echoes sum to below 1: no clipping in sox
    Echo e;
    e.Preset(1); // 300 ms, gains 0.5^k
    ASSERT_EQ(e.t->Initialize(44100, 2), S_OK);
    const auto ours = judge::Process(e.t, noise, 2);
    // Both tools take every echo straight from the input instead of feeding it back, so
    // recirculation k becomes an echo at k * 300 ms with gain 0.5^k, ending at 2100 ms and
    // 0.0078125. The two leading ones are input and output gain.
    const auto sox = judge::Sox(dir, noise, 44100, 2,
                                "echo 1 1 300 0.5 600 0.25 900 0.125 1200 0.0625 1500 0.03125 1800 0.015625 2100 "
                                "0.0078125");
    const auto ffmpeg = judge::Ffmpeg(dir, noise, 44100, 2,
                                      "aecho=1:1:300|600|900|1200|1500|1800|2100:0.5|0.25|0.125|0.0625|0.03125|0."
                                      "015625|0.0078125");
    // Up to the eighth recirculation, which the spelled-out taps leave out.
    const std::size_t n = 2 * 8 * 13230;
    // n counts samples of both channels: 8 * 13230 = 105840 frames, or 2.4 s, which fits in the
    // 2.5 s of noise and stops just before the eighth recirculation begins. The tools may write a
    // tail beyond the input, hence GE.
    ASSERT_GE(sox.size(), n);
    ASSERT_GE(ffmpeg.size(), n);
    EXPECT_LT(judge::MaxAbsDiff(ours, sox, n), 1e-6);
    EXPECT_LT(judge::MaxAbsDiff(ours, ffmpeg, n), 1e-6);
}

TEST(MultiTapDelay, FeedbackLowPassMatchesLfilter)
{
    judge::TempDir dir;
    const std::vector<float> noise = judge::SoxSignal(dir, "noise", 1.0, 48000, 2);
    Echo e;
    // Preset 0 has one tap in use, so setting index 0 of the arrays and the two levels describes
    // the whole effect to be modelled.
    SDelaySettings b = CSDelayTransform::Preset(0);
    b.delay[0] = 25.0f;
    b.feedBack[0] = 0.7f;
    b.lowPass[0] = 1;
    b.cutOff[0] = 3000.0f;
    b.gain[0] = 0.8f;
    b.effLevel = 0.9f;
    b.dryLevel = 0.6f;
    judge::SetBlock(e.t, b);
    ASSERT_EQ(e.t->Initialize(48000, 2), S_OK);
    const auto ours = judge::Process(e.t, noise, 2, 5000);
    const std::string in = dir.File("lp-in.raw"), out = dir.File("lp-out.raw");
    judge::WriteRaw(in, noise);
    // The model gets the same settings in its own units: 25 ms at 48000 Hz is 1200 frames, and the
    // echo's gain is effLevel times the tap's gain, 0.9 * 0.8 = 0.72.
    judge::Run(std::string(TRANSFORMS_PYTHON3) + " " + TRANSFORMS_TEST_DIR +
               "/../dynamics/tests/echo_model.py lowpass_tap '" + in + "' '" + out + "' 48000 2 1200 0.6 " +
               std::to_string(0.9f * 0.8f) + " 0.7 3000");
    const auto model = judge::ReadRaw(out);
    ASSERT_EQ(model.size(), ours.size());
    EXPECT_LT(judge::MaxAbsDiff(ours, model), 1e-6);
}

TEST(MultiTapDelay, PresetsMatchTheirStoredBytesAndReloadIdentically)
{
    judge::TempDir dir;
    const std::vector<float> noise = judge::SoxSignal(dir, "noise", 0.5);
    const auto fixtures = ambience_test::PresetFixtures("CSDelayTransform");
    ASSERT_EQ(fixtures.size(), 5u);
    Echo e;
    for (int i = 0; i < 5; ++i) {
        e.Preset(i);
        const std::vector<BYTE> stored = ambience_test::StreamBytes(e.t);
        // Fixture i belongs to preset i, so the order of the fixtures matters as well as their
        // bytes.
        EXPECT_EQ(stored, fixtures[i]) << "preset " << i;
        Echo copy;
        ASSERT_EQ(ambience_test::LoadStream(copy.t, stored), S_OK);
        EXPECT_EQ(ambience_test::StreamBytes(copy.t), stored);
        ASSERT_EQ(e.t->Initialize(44100, 2), S_OK);
        ASSERT_EQ(copy.t->Initialize(44100, 2), S_OK);
        const auto a = judge::Process(e.t, noise, 2), c = judge::Process(copy.t, noise, 2);
        // Compares raw bytes, four per float sample, so even a last-bit difference or a zero of
        // the other sign fails.
        EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * 4), 0) << "preset " << i;
    }
    Echo fresh;
    EXPECT_EQ(ambience_test::StreamBytes(fresh.t), fixtures[0]) << "a new echo holds \"Reset\"";
}

TEST(MultiTapDelay, NamedParameters)
{
    Echo e;
    auto p = As<IPlugInParams>(e.t, IID_IPlugInParams);
    LONG n = 0;
    EXPECT_EQ(p->GetParamCount(&n), S_OK);
    EXPECT_EQ(n, 55);
    BSTR text = nullptr;
    // Six groups of eight per-tap parameters come first, so an index is 8 * group + tap: FeedBack8
    // is 8 * 2 + 7 = 23. Seven global ones follow from 48 to 54, and 55, the first index past the
    // end, gives an empty name.
    const std::pair<LONG, const char*> names[] = {
        {0, "Delay1"},    {7, "Delay8"},    {8, "Gain1"},  {23, "FeedBack8"}, {24, "LowPass1"}, {32, "CutOff1"},
        {47, "CBounce8"}, {48, "DryLevel"}, {51, "Tempo"}, {54, "Range"},     {55, ""}};
    for (const auto& [i, name] : names) {
        p->GetParamName(i, &text);
        EXPECT_EQ(Str(text), name);
    }
    // Display and label of the "Reset" preset (one tap of 100 ms), then in tempo mode.
    struct Row {
        LONG index;
        const char* display;
        const char* label;
    };
    // A parameter without effect shows no value and says why in its label: Delay2 is inactive with
    // one tap in use, and the cut-off is off while its low-pass is. Index 60 is out of range and
    // yields two empty strings.
    const Row plain[] = {{0, "100.0", "ms"}, {1, "", "inactive"}, {8, " 75", "%%"},  {16, "  0", "%%"}, {24, "Off", ""},
                         {32, "", "Off"},    {40, "Off", ""},     {48, "0.0", "dB"}, {50, "ms", ""},    {51, "", "Off"},
                         {52, "1", "Taps"},  {53, "", "Off"},     {54, "1.0", "ms"}, {60, "", ""}};
    for (const auto& r : plain) {
        p->GetParamDisplay(r.index, &text);
        EXPECT_EQ(Str(text), r.display) << r.index;
        p->GetParamLabel(r.index, &text);
        EXPECT_EQ(Str(text), r.label) << r.index;
    }
    float v = -1.0f;
    p->GetValue(0, &v);
    // Delays run from 0.1 to 5000 ms and map linearly to 0..1, so 100 ms gives 99.9 / 4999.9.
    EXPECT_NEAR(v, (100.0f - 0.1f) / 4999.9f, 1e-7);
    // The validate flag keeps the tempo while tempo mode is off; without it the tempo
    // changes and every delay keeps its length in beats.
    EXPECT_EQ(p->SetValue(51, 1.0f, TRUE), S_OK);
    EXPECT_EQ(judge::GetBlock<SDelaySettings>(e.t).tempo, 120.0f);
    // Tempo is 40 + 280 * value, so 80 / 280 is the 120 already set, and nothing changes.
    EXPECT_EQ(p->SetValue(51, 80.0f / 280.0f, FALSE), S_OK);
    auto b = judge::GetBlock<SDelaySettings>(e.t);
    EXPECT_FLOAT_EQ(b.tempo, 120.0f);
    // Value 20 / 280 is 60 beats per minute. The 100 ms delay was 0.2 beats of 500 ms; a beat now
    // lasts 1000 ms, so the same 0.2 beats become 200 ms.
    EXPECT_EQ(p->SetValue(51, 20.0f / 280.0f, FALSE), S_OK);
    b = judge::GetBlock<SDelaySettings>(e.t);
    EXPECT_FLOAT_EQ(b.tempo, 60.0f);
    EXPECT_FLOAT_EQ(b.delay[0], 200.0f);
    EXPECT_FLOAT_EQ(b.range, 2000.0f);
    EXPECT_EQ(p->SetValue(50, 0.0f, FALSE), S_OK); // tempo mode
    const Row tempo[] = {
        {0, "0.20", "beats"}, {50, "BPM", ""}, {51, "60.00", "BMP"}, {53, "No snap", ""}, {54, "2.0", "beats"}};
    for (const auto& r : tempo) {
        p->GetParamDisplay(r.index, &text);
        EXPECT_EQ(Str(text), r.display) << r.index;
        p->GetParamLabel(r.index, &text);
        EXPECT_EQ(Str(text), r.label) << r.index;
    }
    // Seven snap modes share 0..1 equally. Value 0.5 times 7 is 3.5, which falls in mode 3, and
    // reading back returns the middle of that mode's share, (3 + 0.5) / 7.
    EXPECT_EQ(p->SetValue(53, 3.5f / 7.0f, FALSE), S_OK);
    p->GetParamDisplay(53, &text);
    EXPECT_EQ(Str(text), "Snap 1/8");
    p->GetValue(53, &v);
    EXPECT_FLOAT_EQ(v, 7.0f / 14.0f);
    // Tap count: 1.0 gives eight, 0 one; values outside 0..1 held to it, NaN refused.
    EXPECT_EQ(p->SetValue(52, 1.0f, FALSE), S_OK);
    EXPECT_EQ(judge::GetBlock<SDelaySettings>(e.t).inUse, 8);
    EXPECT_EQ(p->SetValue(52, -5.0f, FALSE), S_OK);
    EXPECT_EQ(judge::GetBlock<SDelaySettings>(e.t).inUse, 1);
    // Silence has no finite decibel value, so it shows as -oo. It reads back slightly below 0
    // instead of as the 0 that was set.
    EXPECT_EQ(p->SetValue(48, 0.0f, FALSE), S_OK);
    p->GetParamDisplay(48, &text);
    EXPECT_EQ(Str(text), "-oo");
    p->GetValue(48, &v);
    EXPECT_NEAR(v, -0.0025f, 1e-6);
    // Index 36 is 32 + 4, the cut-off of the fifth tap, and 1.0 selects its upper limit.
    EXPECT_EQ(p->SetValue(36, 1.0f, FALSE), S_OK);
    EXPECT_FLOAT_EQ(judge::GetBlock<SDelaySettings>(e.t).cutOff[4], 20000.0f);
    EXPECT_EQ(p->SetValue(0, std::numeric_limits<float>::quiet_NaN(), FALSE), E_INVALIDARG);
}

TEST(MultiTapDelay, SettingsFormatsAndDamagedSamples)
{
    Echo e;
    // The odd extra sample makes a partial stereo frame after 3000 whole ones.
    std::vector<float> ramp(2 * 3000 + 1);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = std::sin(0.05f * static_cast<float>(i));
    // Before a valid Initialize audio passes unchanged.
    EXPECT_EQ(judge::Process(e.t, ramp, 2), ramp);
    // Zero channels, nine channels and a rate of 800000 are each refused, and a refused call
    // leaves the transform passing audio through.
    EXPECT_EQ(e.t->Initialize(44100, 0), E_INVALIDARG);
    EXPECT_EQ(e.t->Initialize(44100, 9), E_INVALIDARG);
    EXPECT_EQ(e.t->Initialize(800000, 2), E_INVALIDARG);
    EXPECT_EQ(judge::Process(e.t, ramp, 2), ramp);

    // Finite values outside their range are accepted and held to the nearest limit, as the block
    // read back shows.
    SDelaySettings b = CSDelayTransform::Preset(0);
    b.inUse = 40;
    b.delay[0] = 0.0f;
    b.delay[1] = 1e9f;
    b.feedBack[2] = 3.0f;
    b.gain[3] = -1.0f;
    b.cutOff[4] = 1e6f;
    b.tempo = 0.0f;
    b.snapMode = 99;
    judge::SetBlock(e.t, b);
    const auto c = judge::GetBlock<SDelaySettings>(e.t);
    EXPECT_EQ(c.inUse, 8);
    EXPECT_EQ(c.delay[0], 0.1f);
    EXPECT_EQ(c.delay[1], 5000.0f);
    EXPECT_EQ(c.feedBack[2], 1.0f);
    EXPECT_EQ(c.gain[3], 0.0f);
    EXPECT_EQ(c.cutOff[4], 20000.0f);
    EXPECT_EQ(c.tempo, 40.0f);
    EXPECT_EQ(c.snapMode, 6u);
    // Infinity is refused outright instead of being held to a limit.
    SDelaySettings bad = c;
    bad.range = std::numeric_limits<float>::infinity();
    EXPECT_EQ(e.t->SetParameters(reinterpret_cast<BYTE*>(&bad)), E_INVALIDARG);
    EXPECT_TRUE(FAILED(ambience_test::LoadStream(e.t, std::vector<BYTE>(171, 0))));
    EXPECT_EQ(judge::GetBlock<SDelaySettings>(e.t).inUse, 8) << "a short stream keeps the block";
    // A longer stream is read for the block's bytes only.
    std::vector<BYTE> longer = ambience_test::PresetFixtures("CSDelayTransform")[1];
    // The 0xFF padding must not reach the settings; a delay of 300 ms shows that preset 1 was
    // loaded.
    longer.resize(200, 0xFF);
    EXPECT_EQ(ambience_test::LoadStream(e.t, longer), S_OK);
    EXPECT_EQ(judge::GetBlock<SDelaySettings>(e.t).delay[0], 300.0f);

    // The partial last frame is left alone; damaged samples leave as 0 and are
    // processed as if they were 0.
    Echo a, z;
    // The low-pass is switched on because a filter keeps state: one NaN let into it or into a
    // fed-back line would spoil the output from then on. The raw pointers are borrowed from a and
    // z, which outlive the loop.
    for (IAudioTransform* t : {a.t.p, z.t.p}) {
        SDelaySettings s = CSDelayTransform::Preset(4);
        s.lowPass[0] = 1;
        judge::SetBlock(t, s);
        ASSERT_EQ(t->Initialize(44100, 2), S_OK);
    }
    std::vector<float> damaged = ramp, clean = ramp;
    // Both indices are odd, so the damage is on channel 1, in frames 5 and 1000.
    damaged[11] = std::numeric_limits<float>::quiet_NaN();
    damaged[2001] = -std::numeric_limits<float>::infinity();
    clean[11] = clean[2001] = 0.0f;
    const auto x = judge::Process(a.t, damaged, 2), y = judge::Process(z.t, clean, 2);
    EXPECT_EQ(x.back(), ramp.back());
    EXPECT_EQ(x[11], 0.0f);
    EXPECT_EQ(x[2001], 0.0f);
    // At the damaged positions the clean run may still output echoes, whereas the damaged run
    // gives 0, so these two samples are levelled first. All others must be equal, which also
    // excludes NaN, since NaN never equals itself.
    std::vector<float> yy = y;
    yy[11] = yy[2001] = 0.0f;
    EXPECT_EQ(x, yy);
}

// Reset empties every line, of taps not in use too, and restarts the generator: a new
// pass equals a fresh instance, even once a change puts an idle tap back in use.
TEST(MultiTapDelay, ResetGivesTheOutputOfAFreshInstance)
{
    judge::TempDir dir;
    const std::vector<float> noise = judge::SoxSignal(dir, "noise", 1.0);
    Echo a, b;
    for (IAudioTransform* t : {a.t.p, b.t.p}) {
        judge::SetBlock(t, CSDelayTransform::Preset(4));
        ASSERT_EQ(t->Initialize(44100, 2), S_OK);
    }
    // Fills the delay lines and advances the generator; the output itself is not needed.
    judge::Process(a.t, noise, 2);
    // Reset runs while one tap is in use, so the other taps' lines still hold old noise at that
    // moment. Had Reset skipped them, restoring preset 4 would let that noise be heard.
    SDelaySettings one = CSDelayTransform::Preset(4);
    one.inUse = 1;
    judge::SetBlock(a.t, one);
    ASSERT_EQ(a.t->Reset(), S_OK);
    judge::SetBlock(a.t, CSDelayTransform::Preset(4));
    const auto again = judge::Process(a.t, noise, 2, 3000);
    const auto fresh = judge::Process(b.t, noise, 2);
    EXPECT_EQ(std::memcmp(again.data(), fresh.data(), again.size() * 4), 0);
}
