// The modulator: its delay tracks and notches measured from the audio (numpy/scipy)
// against the configuration's formulas and sox's flanger, its presets against the
// committed bytes, named parameters, settings checks and repeatable passes.
#include "AmbienceTestSupport.h"
#include "EffectJudges.h"
#include "ModulatorTransform.h"

#include "com/atl/object.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace {

using ambience_test::As;
using ambience_test::Str;

struct Modulator {
    Modulator()
    {
        EXPECT_EQ(
            com::atl::CreateInstance<CSModulatorTransform>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t)),
            S_OK);
    }
    CSModulatorTransform* impl() const { return static_cast<CSModulatorTransform*>(t.p); }
    CComPtr<IAudioTransform> t;
};

// low end (ms), high end (ms), period (s) of the delay track of channel 0.
std::array<double, 3> Track(const judge::TempDir& dir, const std::vector<float>& audio, int channels, double lo,
                            double hi, double frequency)
{
    const std::string path = dir.File("track.raw");
    judge::WriteRaw(path, audio);
    std::istringstream out(judge::Run(std::string(TRANSFORMS_PYTHON3) + " " + TRANSFORMS_TEST_DIR +
                                      "/../dynamics/tests/modulator_judge.py track '" + path + "' 44100 " +
                                      std::to_string(channels) + " 0 " + std::to_string(lo) + " " + std::to_string(hi) +
                                      " " + std::to_string(frequency)));
    std::array<double, 3> r{};
    out >> r[0] >> r[1] >> r[2];
    return r;
}

} // namespace

// A delay voice swings between h + 1 - D and h + 1 + D frames, h the larger of base
// delay and depth in whole frames and D the depth in frames; sox's flanger between
// its delay and delay + depth.
TEST(ModulatorEffect, DelayTracksFollowTheirSettingsAndSox)
{
    judge::TempDir dir;
    const std::vector<float> noise = judge::SoxSignal(dir, "noise", 20.0, 44100, 1);
    const double rate = 44100.0;
    auto ends = [&](float base, float depth) {
        const double h = std::trunc(rate * std::max(base, depth) / 1000.0f);
        const double d = rate * depth / 1000.0f;
        return std::pair<double, double>{(h + 1 - d) * 1000.0 / rate, (h + 1 + d) * 1000.0 / rate};
    };
    {
        Modulator m;
        judge::SetBlock(m.t, SModulatorSettings{0.5f, 0.5f, 2.0f, 0.5f, 3.0f, 0.0f, 1, 0});
        ASSERT_EQ(m.t->Initialize(44100, 1), S_OK);
        const auto ours = Track(dir, judge::Process(m.t, noise, 1), 1, 0.5, 6.0, 0.5);
        const auto [lo, hi] = ends(3.0f, 2.0f);
        EXPECT_NEAR(ours[0], lo, 0.1);
        EXPECT_NEAR(ours[1], hi, 0.1);
        EXPECT_NEAR(ours[2], 2.0, 0.04);
        // sox: delay = base - depth, depth = 2 x depth, no regeneration, all wet.
        const auto sox =
            Track(dir, judge::Sox(dir, noise, 44100, 1, "flanger 1 4 0 100 0.5 sine 25 lin"), 1, 0.5, 6.0, 0.5);
        EXPECT_NEAR(ours[0], sox[0], 0.1);
        EXPECT_NEAR(ours[1], sox[1], 0.1);
        EXPECT_NEAR(ours[2], sox[2], 0.02 * sox[2]);
    }
    {
        // The chorus's three voices: 1, 0.685 and 0.5275 times the delay, rates 1, 1.1
        // and 1.2 times the frequency; voice 0 alone in the window of its delays.
        Modulator m;
        judge::SetBlock(m.t, SModulatorSettings{0.5f, 0.5f, 0.3f, 1.0f, 8.0f, 0.0f, 0, 0});
        ASSERT_EQ(m.t->Initialize(44100, 1), S_OK);
        const std::vector<float> out = judge::Process(m.t, noise, 1);
        const float bases[3] = {8.0f, 8.0f * (0.63f / 2.0f + 0.37f), 8.0f * (0.63f / 4.0f + 0.37f)};
        for (int v = 0; v < 3; ++v) {
            const auto [lo, hi] = ends(bases[v], 0.3f);
            const auto track = Track(dir, out, 1, lo - 0.2, hi + 0.2, 1.0 + v / 10.0);
            EXPECT_NEAR(track[0], lo, 0.1) << "voice " << v;
            EXPECT_NEAR(track[1], hi, 0.1) << "voice " << v;
            EXPECT_NEAR(track[2], 1.0 / (1.0 + v / 10.0), 0.02 / (1.0 + v / 10.0)) << "voice " << v;
        }
    }
}

// Five notches at f, 2f .. 16f with f = 2^depth * 125 * s + 375 Hz, s the oscillator,
// and s negated on the next channel: at the sine's two turning points the channels
// have swapped their sets.
TEST(ModulatorEffect, PhaserNotchesSweepOppositeWaysOnNeighbouringChannels)
{
    judge::TempDir dir;
    const std::vector<float> noise = judge::SoxSignal(dir, "noise", 10.5, 44100, 2);
    Modulator m;
    judge::SetBlock(m.t, SModulatorSettings{0.0f, 1.0f, 1.0f, 0.1f, 0.0f, 0.0f, 2, 0});
    ASSERT_EQ(m.t->Initialize(44100, 2), S_OK);
    const std::vector<float> out = judge::Process(m.t, noise, 2);
    const std::string in = dir.File("ph-in.raw"), res = dir.File("ph-out.raw");
    judge::WriteRaw(in, noise);
    judge::WriteRaw(res, out);
    const double high[5] = {625, 1250, 2500, 5000, 10000}, low[5] = {125, 250, 500, 1000, 2000};
    struct {
        int channel;
        double t;
        const double* expected;
    } cases[] = {{0, 5.0, low}, {1, 5.0, high}, {0, 10.0, high}, {1, 10.0, low}};
    for (const auto& c : cases) {
        std::string args;
        for (int k = 0; k < 5; ++k)
            args += " " + std::to_string(c.expected[k]);
        std::istringstream found(judge::Run(std::string(TRANSFORMS_PYTHON3) + " " + TRANSFORMS_TEST_DIR +
                                            "/../dynamics/tests/modulator_judge.py notches '" + in + "' '" + res +
                                            "' 44100 2 " + std::to_string(c.channel) + " " + std::to_string(c.t) +
                                            args));
        double f[5], bin = 0;
        for (double& v : f)
            found >> v;
        found >> bin;
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(f[k], c.expected[k], bin) << "channel " << c.channel << " at " << c.t << " s";
    }
}

TEST(ModulatorEffect, PresetsMatchTheirStoredBytesAndReloadIdentically)
{
    judge::TempDir dir;
    const std::vector<float> noise = judge::SoxSignal(dir, "noise", 0.5);
    const auto fixtures = ambience_test::PresetFixtures("CSModulatorTransform");
    ASSERT_EQ(fixtures.size(), 7u);
    Modulator m;
    auto presets = As<IStaticFilterPreset>(m.t, IID_IStaticFilterPreset);
    LONG count = 0;
    presets->GetPresetCount(&count);
    EXPECT_EQ(count, 7);
    wchar_t name[64];
    ASSERT_EQ(presets->GetPresetName(6, reinterpret_cast<LPWSTR>(name), 64), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"Sweeping phaser");
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(presets->UsePreset(i), S_OK);
        const std::vector<BYTE> stored = ambience_test::StreamBytes(m.t);
        EXPECT_EQ(stored, fixtures[i]) << "preset " << i;
        Modulator copy;
        ASSERT_EQ(ambience_test::LoadStream(copy.t, stored), S_OK);
        EXPECT_EQ(ambience_test::StreamBytes(copy.t), stored);
        ASSERT_EQ(m.t->Initialize(44100, 2), S_OK);
        ASSERT_EQ(copy.t->Initialize(44100, 2), S_OK);
        const auto a = judge::Process(m.t, noise, 2), b = judge::Process(copy.t, noise, 2);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0) << "preset " << i;
    }
    // Another index leaves the block as it was.
    const std::vector<BYTE> before = ambience_test::StreamBytes(m.t);
    EXPECT_EQ(presets->UsePreset(7), S_OK);
    EXPECT_EQ(presets->UsePreset(-1), S_OK);
    EXPECT_EQ(ambience_test::StreamBytes(m.t), before);
    presets.Release();
    Modulator fresh;
    EXPECT_EQ(ambience_test::StreamBytes(fresh.t), fixtures[0]) << "a new modulator holds \"Reset\"";
}

// A new pass after Reset, or after a cancel, equals a fresh instance: voices, notches,
// frame counter and generator restart. The random oscillator and the phaser show it.
TEST(ModulatorEffect, ResetGivesTheOutputOfAFreshInstance)
{
    judge::TempDir dir;
    const std::vector<float> noise = judge::SoxSignal(dir, "noise", 1.0);
    for (int preset : {0, 3, 5}) {
        Modulator a, b;
        for (IAudioTransform* t : {a.t.p, b.t.p}) {
            auto presets = As<IStaticFilterPreset>(t, IID_IStaticFilterPreset);
            presets->UsePreset(preset);
            presets.Release();
            ASSERT_EQ(t->Initialize(44100, 2), S_OK);
        }
        const auto first = judge::Process(a.t, noise, 2, 4096);
        judge::Process(a.t, std::vector<float>(noise.begin(), noise.begin() + 30000), 2);
        ASSERT_EQ(a.t->Reset(), S_OK);
        EXPECT_EQ(a.impl()->GetFrameCounter(), 0);
        const auto again = judge::Process(a.t, noise, 2, 1000);
        const auto fresh = judge::Process(b.t, noise, 2, 16384);
        EXPECT_EQ(std::memcmp(first.data(), again.data(), first.size() * 4), 0) << "preset " << preset;
        EXPECT_EQ(std::memcmp(first.data(), fresh.data(), first.size() * 4), 0) << "preset " << preset;
    }
}

TEST(ModulatorEffect, NamedParameters)
{
    Modulator m;
    auto p = As<IPlugInParams>(m.t, IID_IPlugInParams);
    LONG n = 0;
    EXPECT_EQ(p->GetParamCount(&n), S_OK);
    EXPECT_EQ(n, 8);
    BSTR text = nullptr;
    const char* names[] = {"Mode", "Source", "ModDepth", "ModFreq", "DryLevel", "EffLevel", "FeedBack", "Delay", ""};
    for (LONG i = 0; i < 9; ++i) {
        p->GetParamName(i, &text);
        EXPECT_EQ(Str(text), names[i]);
    }
    // Settings in, value, display and label out (chorus unless the row sets the mode).
    struct Row {
        LONG index;
        SModulatorSettings b;
        float value;
        const char* display;
        const char* label;
    };
    const SModulatorSettings chorus = CSModulatorTransform::kPresets[0];
    SModulatorSettings phaser = chorus, quiet = chorus, off = chorus;
    phaser.mode = 2;
    quiet.dryLevel = 0.005f;
    off.dryLevel = 0.0f;
    const Row rows[] = {
        {0, chorus, 0.0f, "Chorus", ""},
        {0, phaser, 1.0f, "Phaser", ""},
        {1, chorus, 0.66f, "Random", ""},
        {2, chorus, 0.7f / 4.7f, "1.00", "ms"},
        {2, phaser, 1.0f, "1.00", "oct."},
        {3, chorus, 0.9f / 9.9f, "1.00", "Hz"},
        {4, chorus, 1.0f - 6.0206f / 40.0f, "-6.0", "dB"},
        {4, quiet, -0.0025f, "-40.1", "dB"},
        {4, off, -0.0025f, "-oo", "dB"},
        {6, chorus, 0.0f, "0.0", "%%"},
        {6, phaser, 0.0f, "", "inactive"},
        {7, chorus, 0.25f, "25.0", "ms"},
        {7, phaser, 0.25f, "", "inactive"},
    };
    for (const auto& r : rows) {
        judge::SetBlock(m.t, r.b);
        float v = -1.0f;
        p->GetValue(r.index, &v);
        EXPECT_NEAR(v, r.value, 1e-4) << r.index;
        p->GetParamDisplay(r.index, &text);
        EXPECT_EQ(Str(text), r.display) << r.index;
        p->GetParamLabel(r.index, &text);
        EXPECT_EQ(Str(text), r.label) << r.index;
    }
    // Setters: the table's steps, values outside 0..1 held to it, NaN refused.
    struct Set {
        LONG index;
        float v;
        std::size_t offset;
        float expected;
    };
    judge::SetBlock(m.t, chorus);
    const Set sets[] = {
        {1, 0.1f, 28, 3.0f}, {1, 0.3f, 28, 0.0f},  {1, 0.9f, 28, 2.0f},  {0, 0.5f, 24, 1.0f},
        {2, 1.0f, 8, 5.0f},  {3, 2.0f, 12, 10.0f}, {4, 0.0f, 0, 0.0f},   {5, 0.925f, 4, 0.70794578f},
        {6, 1.0f, 20, 0.3f}, {7, 0.5f, 16, 50.0f}, {0, 0.9f, 24, 2.0f},  {2, 1.0f, 8, 1.0f},
        {6, 0.0f, 20, 0.3f}, {7, 0.0f, 16, 50.0f}, {0, -3.0f, 24, 0.0f},
    };
    for (const auto& s : sets) {
        EXPECT_EQ(p->SetValue(s.index, s.v, FALSE), S_OK);
        const auto b = judge::GetBlock<SModulatorSettings>(m.t);
        float got = 0.0f;
        if (s.offset >= 24) {
            std::int32_t code = 0;
            std::memcpy(&code, reinterpret_cast<const char*>(&b) + s.offset, 4);
            got = static_cast<float>(code);
        } else {
            std::memcpy(&got, reinterpret_cast<const char*>(&b) + s.offset, 4);
        }
        EXPECT_FLOAT_EQ(got, s.expected) << s.index << " <- " << s.v;
    }
    EXPECT_EQ(p->SetValue(3, std::numeric_limits<float>::quiet_NaN(), FALSE), E_INVALIDARG);
}

TEST(ModulatorEffect, SettingsFormatsAndDamagedSamples)
{
    Modulator m;
    // Before a valid Initialize audio passes unchanged.
    std::vector<float> ramp(2 * 500);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = std::sin(0.05f * static_cast<float>(i));
    EXPECT_EQ(judge::Process(m.t, ramp, 2), ramp);
    EXPECT_EQ(m.t->Initialize(44100, 9), E_INVALIDARG);
    EXPECT_EQ(m.t->Initialize(999, 2), E_INVALIDARG);
    EXPECT_EQ(m.t->Initialize(768001, 2), E_INVALIDARG);
    EXPECT_EQ(judge::Process(m.t, ramp, 2), ramp);

    // Fields held to the controls' ranges, codes to their sets; NaN refuses the block.
    judge::SetBlock(m.t, SModulatorSettings{2.0f, -1.0f, 50.0f, 0.0f, 1e9f, 0.9f, 7, -2});
    const auto c = judge::GetBlock<SModulatorSettings>(m.t);
    EXPECT_EQ(c.dryLevel, 1.0f);
    EXPECT_EQ(c.effectLevel, 0.0f);
    EXPECT_EQ(c.depth, 5.0f);
    EXPECT_EQ(c.frequency, 0.1f);
    EXPECT_EQ(c.delay, 100.0f);
    EXPECT_EQ(c.feedback, 0.3f);
    EXPECT_EQ(c.mode, 2);
    EXPECT_EQ(c.source, 0);
    SModulatorSettings bad = c;
    bad.frequency = std::numeric_limits<float>::infinity();
    EXPECT_EQ(m.t->SetParameters(reinterpret_cast<BYTE*>(&bad)), E_INVALIDARG);
    // A short stream keeps the block.
    const std::vector<BYTE> shortBlock(31, 0);
    EXPECT_TRUE(FAILED(ambience_test::LoadStream(m.t, shortBlock)));
    EXPECT_EQ(judge::GetBlock<SModulatorSettings>(m.t).depth, 5.0f);
    // In phaser mode the next configuration limits the depth to one octave.
    ASSERT_EQ(m.t->Initialize(44100, 2), S_OK);
    EXPECT_EQ(judge::GetBlock<SModulatorSettings>(m.t).depth, 1.0f);
    // Twice, stereo then mono: the arrays follow the channel count.
    ASSERT_EQ(m.t->Initialize(48000, 1), S_OK);
    EXPECT_NE(m.impl()->GetStage(0, 4), nullptr);

    // A damaged sample leaves as 0; the rest is processed as if it were 0.
    for (int mode : {0, 1, 2}) {
        Modulator a, b;
        for (IAudioTransform* t : {a.t.p, b.t.p}) {
            judge::SetBlock(t, SModulatorSettings{0.5f, 0.5f, 1.0f, 1.0f, 10.0f, 0.3f, mode, 0});
            ASSERT_EQ(t->Initialize(44100, 2), S_OK);
        }
        std::vector<float> damaged = ramp, clean = ramp;
        damaged[101] = std::numeric_limits<float>::quiet_NaN();
        damaged[400] = std::numeric_limits<float>::infinity();
        clean[101] = clean[400] = 0.0f;
        const auto x = judge::Process(a.t, damaged, 2), y = judge::Process(b.t, clean, 2);
        EXPECT_EQ(x[101], 0.0f);
        EXPECT_EQ(x[400], 0.0f);
        std::vector<float> yy = y;
        yy[101] = yy[400] = 0.0f;
        EXPECT_EQ(x, yy) << "mode " << mode;
    }
}
