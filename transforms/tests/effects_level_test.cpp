// Volume, volume fade and volume curve: created by CLSID from the library, judged by
// ffmpeg, sox and numpy on sox-made stereo noise and sines.
#include "EffectJudges.h"
#include "VolumeCurveTransform.h"
#include "VolumeFadeTransform.h"
#include "VolumeTransform.h"
#include "com/atl/object.h"

#include <cstring>
#include <limits>

using judge::CreateEffect;
using judge::MaxAbsDiff;

namespace {

struct Effect {
    explicit Effect(REFCLSID clsid) : t(CreateEffect(clsid)) {}
    IAudioTransform* operator->() const { return t; }
    CComPtr<IAudioTransform> t;
};

template <class I> CComPtr<I> As(IUnknown* u)
{
    CComPtr<I> p;
    u->QueryInterface(com::IidOf<I>(), reinterpret_cast<void**>(&p));
    return p;
}

} // namespace

TEST(VolumeEffect, PresetsMatchFfmpegAndSox)
{
    judge::TempDir dir;
    for (const char* kind : {"noise", "sines"}) {
        const auto input = judge::SoxSignal(dir, kind, 1.0);
        for (LONG preset = 1; preset <= 4; ++preset) {
            SCOPED_TRACE(std::string(kind) + " preset " + std::to_string(preset));
            Effect e(CLSID_CVolumeTransform);
            ASSERT_NE(e.t, nullptr);
            e->Initialize(44100, 2);
            As<IStaticFilterPreset>(e.t)->UsePreset(preset);
            const float g = judge::GetBlock<VolumeBlock>(e.t).gain;
            char gain[64];
            std::snprintf(gain, sizeof gain, "%.9g", g);
            const auto ours = judge::Process(e.t, input, 2);
            const auto ff = judge::Ffmpeg(dir, input, 44100, 2, std::string("volume=") + gain + ":precision=float");
            ASSERT_EQ(ff.size(), ours.size());
            EXPECT_EQ(MaxAbsDiff(ours, ff), 0.0);
            const auto sx = judge::Sox(dir, input, 44100, 2, std::string("vol ") + gain);
            ASSERT_EQ(sx.size(), ours.size());
            // sox works in 32-bit integers; where our output exceeds 1 it clips.
            double worst = 0.0;
            for (std::size_t i = 0; i < ours.size(); ++i)
                if (std::fabs(ours[i]) < 1.0f)
                    worst = std::max(worst, std::fabs(double(ours[i]) - sx[i]));
            EXPECT_LE(worst, std::ldexp(1.0, -24));
        }
    }
}

TEST(VolumeEffect, PresetGainsAndEdges)
{
    Effect e(CLSID_CVolumeTransform);
    ASSERT_NE(e.t, nullptr);
    // The default leaves audio bit-identical.
    std::vector<float> in = {0.25f, -0.5f, 1.0f, 0.125f, 0.75f};
    e->Initialize(44100, 2);
    auto out = judge::Process(e.t, in, 2);
    EXPECT_EQ(out, in);
    auto presets = As<IStaticFilterPreset>(e.t);
    const float expected[] = {1.0f, 0.50118720f, 0.70794576f, 1.41253757f, 1.99526227f};
    for (LONG i = 0; i < 5; ++i) {
        presets->UsePreset(i);
        EXPECT_FLOAT_EQ(judge::GetBlock<VolumeBlock>(e.t).gain, expected[i]);
    }
    // Outside 0-4 nothing changes; no clipping; the partial last frame stays.
    EXPECT_EQ(presets->UsePreset(7), S_OK);
    EXPECT_FLOAT_EQ(judge::GetBlock<VolumeBlock>(e.t).gain, expected[4]);
    out = judge::Process(e.t, in, 2);
    EXPECT_FLOAT_EQ(out[2], 1.99526227f);
    EXPECT_EQ(out[4], 0.75f);
    // A NaN block is refused and the old gain kept.
    VolumeBlock bad{std::numeric_limits<float>::quiet_NaN()};
    EXPECT_EQ(e->SetParameters(reinterpret_cast<BYTE*>(&bad)), E_INVALIDARG);
    EXPECT_FLOAT_EQ(judge::GetBlock<VolumeBlock>(e.t).gain, expected[4]);
    // Finite values are taken as they are.
    judge::SetBlock(e.t, VolumeBlock{-1e20f});
    EXPECT_EQ(judge::GetBlock<VolumeBlock>(e.t).gain, -1e20f);
}

struct FadeCase {
    std::int16_t function;
    std::int16_t direction;
    const char* ffmpegCurve; // nullptr: judged by numpy
};

TEST(VolumeFadeEffect, ShapesMatchFfmpegAndNumpy)
{
    judge::TempDir dir;
    const FadeCase cases[] = {
        {0, 0, "tri"},   {0, 1, "tri"},   {3, 0, "hsin"},  {3, 1, "hsin"}, {1, 0, nullptr},
        {1, 1, nullptr}, {2, 0, nullptr}, {2, 1, nullptr}, {9, 0, "tri"},
    };
    for (const char* kind : {"noise", "sines"}) {
        const auto input = judge::SoxSignal(dir, kind, 1.0);
        const LONGLONG length = static_cast<LONGLONG>(input.size() / 2);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind) + " function " + std::to_string(c.function) + " direction " +
                         std::to_string(c.direction));
            Effect e(CLSID_CVolumeFadeTransform);
            ASSERT_NE(e.t, nullptr);
            e->SetSection(0, length);
            e->Initialize(44100, 2);
            judge::SetBlock(e.t, VolumeFadeBlock{c.function, c.direction});
            const auto ours = judge::Process(e.t, input, 2);
            if (c.ffmpegCurve) {
                const std::string filter = std::string("afade=t=") + (c.direction ? "out" : "in") +
                                           ":ss=0:ns=" + std::to_string(length) + ":curve=" + c.ffmpegCurve;
                const auto ff = judge::Ffmpeg(dir, input, 44100, 2, filter);
                ASSERT_EQ(ff.size(), ours.size());
                // The gain is rounded to float at each step of its formula: within one
                // float step of 1 (1.2e-7), or two steps of the sample where larger.
                const auto within = [&](const std::vector<float>& ref) {
                    for (std::size_t i = 0; i < ours.size(); ++i) {
                        const double step = std::fabs(std::nextafter(ref[i], 2.0f) - ref[i]);
                        if (std::fabs(double(ours[i]) - ref[i]) > std::max(1.2e-7, 2 * step))
                            return false;
                    }
                    return true;
                };
                EXPECT_TRUE(within(ff));
                if (c.function == 0 || c.function == 3) {
                    const std::string effect =
                        std::string("fade ") + (c.function == 0 ? "t " : "h ") +
                        (c.direction ? "0 " + std::to_string(length) + "s " + std::to_string(length) + "s"
                                     : std::to_string(length) + "s");
                    const auto sx = judge::Sox(dir, input, 44100, 2, effect);
                    ASSERT_EQ(sx.size(), ours.size());
                    EXPECT_TRUE(within(sx)) << MaxAbsDiff(ours, sx);
                }
            } else {
                const auto ref = judge::Numpy(dir, input, "fade",
                                              std::to_string(c.function) + " " + std::to_string(c.direction) + " " +
                                                  std::to_string(length) + " 2");
                ASSERT_EQ(ref.size(), ours.size());
                for (std::size_t i = 0; i < ours.size(); ++i) {
                    const float step = std::fabs(std::nextafter(ref[i], 2.0f) - ref[i]);
                    ASSERT_LE(std::fabs(ours[i] - ref[i]), 2 * step) << i;
                }
            }
        }
    }
}

TEST(VolumeFadeEffect, GainTableAndSectionEdges)
{
    // h = 0.001, 0.01, 0.1, 0.5 and the curve ends.
    EXPECT_EQ(fade::Gain(1, 0.001f), 0.0f);
    EXPECT_NEAR(fade::Gain(1, 0.01f), 1.0f / 3.0f, 1e-6);
    EXPECT_NEAR(fade::Gain(1, 0.1f), 2.0f / 3.0f, 1e-6);
    EXPECT_NEAR(fade::Gain(2, 0.0f), 0.001f, 1e-9);
    EXPECT_FLOAT_EQ(fade::Gain(3, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(fade::Gain(0, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(fade::Gain(7, 0.25f), 0.25f); // unknown functions fade linearly

    Effect e(CLSID_CVolumeFadeTransform);
    ASSERT_NE(e.t, nullptr);
    e->Initialize(44100, 1);
    e->SetSection(0, 100);
    // Linear fade in over 100 frames; then a 10-frame call that starts at the last
    // frame runs on past the end with gains from 1.0 upward.
    const std::vector<float> ones(99, 1.0f);
    auto out = judge::Process(e.t, ones, 1);
    for (int k = 0; k < 99; ++k)
        EXPECT_FLOAT_EQ(out[k], k / 100.0f);
    out = judge::Process(e.t, std::vector<float>(10, 1.0f), 1);
    for (int k = 0; k < 10; ++k)
        EXPECT_FLOAT_EQ(out[k], (99 + k) / 100.0f);
    // The next call starts a new pass.
    out = judge::Process(e.t, std::vector<float>(2, 1.0f), 1);
    EXPECT_EQ(out[0], 0.0f);
    // An empty or reversed section passes the audio unchanged.
    for (auto section : {std::pair<LONGLONG, LONGLONG>{5, 5}, {9, 3}}) {
        e->SetSection(section.first, section.second);
        e->Reset();
        out = judge::Process(e.t, {0.5f, -0.25f}, 1);
        EXPECT_EQ(out, (std::vector<float>{0.5f, -0.25f}));
    }
}

namespace {
std::string CurveArgs(LONGLONG length, const VolumeCurveBlock& b)
{
    std::string args = std::to_string(length) + " 2";
    char buffer[64];
    for (int i = 0; i < b.count; ++i) {
        std::snprintf(buffer, sizeof buffer, " %.9g %.9g", b.points[i][0], b.points[i][1]);
        args += buffer;
    }
    return args;
}
} // namespace

TEST(VolumeCurveEffect, PresetsAndALongCurveMatchNumpyWalk)
{
    judge::TempDir dir;
    const auto input = judge::SoxSignal(dir, "noise", 1.0);
    const LONGLONG length = static_cast<LONGLONG>(input.size() / 2);
    std::vector<VolumeCurveBlock> curves;
    for (LONG preset = 0; preset < 4; ++preset) {
        Effect e(CLSID_CVolumeCurveTransform);
        As<IStaticFilterPreset>(e.t)->UsePreset(preset);
        curves.push_back(judge::GetBlock<VolumeCurveBlock>(e.t));
    }
    VolumeCurveBlock wavy{};
    wavy.count = 100;
    for (int i = 0; i < 100; ++i) {
        wavy.points[i][0] = static_cast<float>(i / 99.0);
        wavy.points[i][1] = static_cast<float>(0.5 + 0.45 * std::sin(i * 0.37));
    }
    curves.push_back(wavy);
    for (std::size_t k = 0; k < curves.size(); ++k) {
        SCOPED_TRACE(k);
        Effect e(CLSID_CVolumeCurveTransform);
        ASSERT_NE(e.t, nullptr);
        e->SetSection(0, length);
        EXPECT_EQ(e->Initialize(44100, 2), S_OK);
        judge::SetBlock(e.t, curves[k]);
        const auto ours = judge::Process(e.t, input, 2);
        const auto ref = judge::Numpy(dir, input, "curve", CurveArgs(length, curves[k]));
        ASSERT_EQ(ref.size(), ours.size());
        EXPECT_LE(MaxAbsDiff(ours, ref), 1e-6);
    }
}

TEST(VolumeCurveEffect, WalkEdges)
{
    Effect e(CLSID_CVolumeCurveTransform);
    ASSERT_NE(e.t, nullptr);
    EXPECT_EQ(e->Initialize(44100, 1), E_FAIL); // not stereo, yet mono is still processed
    e->SetSection(0, 1000);
    As<IStaticFilterPreset>(e.t)->UsePreset(3);
    const auto out = judge::Process(e.t, std::vector<float>(1000, 1.0f), 1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[50], 0.5f, 1e-5);
    EXPECT_FLOAT_EQ(out[100], 1.0f);
    EXPECT_FLOAT_EQ(out[898], 1.0f);
    // 0.899999976 x 1000 truncates to 899: the fall starts there in steps of 1/101.
    EXPECT_FLOAT_EQ(out[899], 1.0f);
    EXPECT_NEAR(out[900], 1.0f - 1.0f / 101.0f, 1e-5);
    EXPECT_NEAR(out[999], 1.0f - 100.0f / 101.0f, 1e-5);

    // A count past the slots and a last point short of the end: the walk holds the
    // last level and never reads past the points it has.
    VolumeCurveBlock b{};
    b.count = 3;
    b.points[0][0] = 0.0f, b.points[0][1] = 0.25f;
    b.points[1][0] = 0.5f, b.points[1][1] = 0.25f;
    b.points[2][0] = 0.6f, b.points[2][1] = 0.125f;
    b.points[3][0] = 0.7f, b.points[3][1] = 100.0f; // beyond the count: never read
    judge::SetBlock(e.t, b);
    e->Reset();
    const auto held = judge::Process(e.t, std::vector<float>(1000, 1.0f), 1);
    EXPECT_FLOAT_EQ(held[999], 0.25f);
    EXPECT_FLOAT_EQ(held[700], 0.25f);
    // The stored form zeroes the reserved bytes and the unused slots.
    b.reserved = 77;
    judge::SetBlock(e.t, b);
    const auto stored = judge::GetBlock<VolumeCurveBlock>(e.t);
    EXPECT_EQ(stored.reserved, 0);
    EXPECT_EQ(stored.points[3][1], 0.0f);
    // Counts outside 2-128 are clamped on use.
    b.count = 30000;
    for (auto& p : b.points)
        p[0] = 1.0f, p[1] = 0.5f;
    b.points[0][0] = 0.0f;
    judge::SetBlock(e.t, b);
    e->Reset();
    EXPECT_EQ(judge::Process(e.t, {0.5f, 0.5f}, 1), (std::vector<float>{0.5f, 0.5f}));
    // An empty section passes unchanged.
    e->SetSection(10, 10);
    e->Reset();
    EXPECT_EQ(judge::Process(e.t, {0.5f, 0.75f}, 1), (std::vector<float>{0.5f, 0.75f}));
}
