// System audio effects run as effects through the wrapper, judged by ffmpeg's ladspa filter
// on the same plug-in and settings and by applyplugin on 16-bit WAV; the latency of a
// plug-in that reports one is taken out, so the output is aligned and as long as the input;
// the wrapper's stored stream reloads into a new wrapper with identical output.
#include "LadspaTestSupport.h"

#include <cmath>

using namespace ladspatest;

namespace {

class LadspaEffect : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = PluginFolder();
        ASSERT_EQ(RegisterEffects(folder), S_OK);
        input = SoxNoise(folder, 3.0);
        ASSERT_EQ(input.size(), 44100u * 3 * 2);
        WriteFloats(folder + "/in.f32", input);
    }
    void TearDown() override { RemoveTree(folder); }

    // ffmpeg's ladspa filter over the same input, as raw floats.
    std::vector<float> Ffmpeg(const std::string& args)
    {
        const std::string out = folder + "/ffmpeg.f32";
        EXPECT_EQ(Shell("ffmpeg -nostdin -v error -y -f f32le -ar 44100 -ac 2 -i '" + folder + "/in.f32' -af '" + args +
                        "' -f f32le -c:a pcm_f32le '" + out + "'"),
                  0)
            << args;
        return ReadFloats(out);
    }

    CComPtr<IAudioTransform> Effect(const CLSID& clsid)
    {
        auto t = NewWrapper();
        EXPECT_EQ(DX(t)->CreateDXFilterFromCLSID(clsid), S_OK);
        EXPECT_EQ(t->Initialize(44100, 2), S_OK);
        return t;
    }

    std::string folder;
    std::vector<float> input;
};

} // namespace

TEST_F(LadspaEffect, AmpIsIdenticalToFfmpegs)
{
    for (float gain : {0.0f, 6.0f, -12.5f}) {
        auto t = Effect(kAmp);
        auto plugin = PluginOf(t);
        ASSERT_TRUE(plugin);
        ASSERT_EQ(plugin->SetControl(0, gain), S_OK);
        const std::vector<float> ours = RunThrough(t, input, 2);
        char args[160];
        std::snprintf(args, sizeof args, "ladspa=file=%s/amp_1181.so:plugin=amp:controls=c0=%.9g", SYSTEM_LADSPA_DIR,
                      gain);
        const std::vector<float> judge = Ffmpeg(args);
        ASSERT_EQ(ours.size(), input.size());
        ASSERT_EQ(judge.size(), input.size());
        for (std::size_t i = 0; i < ours.size(); ++i)
            ASSERT_EQ(ours[i], judge[i]) << "gain " << gain << " sample " << i;
    }
}

TEST_F(LadspaEffect, LimiterMatchesFfmpegOnceAlignedAndKeepsTheLength)
{
    auto t = Effect(kLimiter);
    auto plugin = PluginOf(t);
    ASSERT_TRUE(plugin);
    plugin->SetControl(0, 10.0f); // input gain, so the limiter works
    plugin->SetControl(1, -3.0f);
    plugin->SetControl(2, 0.2f);
    std::size_t fromBlocks = 0;
    const std::vector<float> ours = RunThrough(t, input, 2, &fromBlocks);
    ASSERT_EQ(ours.size(), input.size()) << "as long as the input";
    LONG latency = 0;
    ASSERT_EQ(plugin->GetLatency(&latency), S_OK);
    EXPECT_GT(latency, 0);
    EXPECT_LE(fromBlocks, input.size() - 2 * static_cast<std::size_t>(latency))
        << "the blocks give fewer frames, the rest comes at the end of the stream";
    char args[200];
    std::snprintf(args, sizeof args,
                  "ladspa=file=%s/fast_lookahead_limiter_1913.so:plugin=fastLookaheadLimiter:controls=c0=10|c1=-3|"
                  "c2=0.2:latency=1",
                  SYSTEM_LADSPA_DIR);
    const std::vector<float> judge = Ffmpeg(args);
    ASSERT_GE(judge.size(), ours.size() / 2);
    // Aligned, the two agree up to the last `latency` frames, which both make by running
    // silence through the plug-in, ffmpeg in calls of other sizes.
    ASSERT_EQ(judge.size(), ours.size());
    const std::size_t n = ours.size() - 2 * static_cast<std::size_t>(latency);
    float worst = 0;
    for (std::size_t i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(ours[i] - judge[i]));
    EXPECT_LE(worst, 1e-6f);
    float peak = 0;
    for (float v : ours)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, std::pow(10.0f, -3.0f / 20.0f) + 1e-4f);
}

TEST_F(LadspaEffect, ApplypluginAgreesWithinOneStepOn16BitAudio)
{
    // applyplugin runs one instance over a mono file.
    const std::string wav = folder + "/in16.wav", judged = folder + "/out16.wav";
    ASSERT_EQ(Shell("sox -R -t f32 -r 44100 -c 2 '" + folder + "/in.f32' -b 16 -e signed-integer '" + wav +
                    "' remix 1 vol 0.5 2>/dev/null"),
              0);
    ASSERT_EQ(
        Shell("applyplugin '" + wav + "' '" + judged + "' " + SYSTEM_LADSPA_DIR + "/amp_1181.so amp 4.5 >/dev/null"),
        0);
    ASSERT_EQ(Shell("sox '" + wav + "' -t f32 '" + folder + "/in16.f32'"), 0);
    ASSERT_EQ(Shell("sox '" + judged + "' -t f32 '" + folder + "/out16.f32'"), 0);
    const std::vector<float> in16 = ReadFloats(folder + "/in16.f32");
    const std::vector<float> theirs = ReadFloats(folder + "/out16.f32");
    auto t = NewWrapper();
    ASSERT_EQ(DX(t)->CreateDXFilterFromCLSID(kAmp), S_OK);
    ASSERT_EQ(t->Initialize(44100, 1), S_OK);
    PluginOf(t)->SetControl(0, 4.5f);
    const std::vector<float> ours = RunThrough(t, in16, 1);
    ASSERT_EQ(ours.size(), in16.size());
    ASSERT_GE(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const float mine = std::clamp(ours[i], -1.0f, 32767.0f / 32768.0f);
        ASSERT_LE(std::fabs(mine - theirs[i]) * 32768.0f, 1.0f) << i;
    }
}

TEST_F(LadspaEffect, AReportedLatencyIsTakenOutAndDeliveredAtTheEnd)
{
    // Our gain plug-in comes 100 frames late and says so: the output is the gain exactly,
    // aligned, the blocks giving 100 frames fewer and the end of the stream the rest.
    const std::vector<float> mono(input.begin(), input.begin() + 40000);
    auto t = NewWrapper();
    ASSERT_EQ(DX(t)->CreateDXFilterFromCLSID(kGainLatency), S_OK);
    ASSERT_EQ(t->Initialize(44100, 1), S_OK);
    PluginOf(t)->SetControl(0, 0.5f);
    for (int run = 0; run < 2; ++run) {
        std::size_t fromBlocks = 0;
        const std::vector<float> out = RunThrough(t, mono, 1, &fromBlocks);
        ASSERT_EQ(out.size(), mono.size()) << run;
        EXPECT_LE(fromBlocks, mono.size() - 100) << run;
        for (std::size_t i = 0; i < mono.size(); ++i)
            ASSERT_EQ(out[i], mono[i] * 0.5f) << run << " " << i;
    }
    LONG latency = 0;
    PluginOf(t)->GetLatency(&latency);
    EXPECT_EQ(latency, 100);
    // Shorter than the latency: still as long as the input.
    const std::vector<float> few(mono.begin(), mono.begin() + 30);
    const std::vector<float> out = RunThrough(t, few, 1);
    ASSERT_EQ(out.size(), few.size());
    for (std::size_t i = 0; i < few.size(); ++i)
        EXPECT_EQ(out[i], few[i] * 0.5f);
}

TEST_F(LadspaEffect, AWrapperStreamReloadsIntoANewWrapperWithIdenticalOutput)
{
    auto t = Effect(kLimiter);
    PluginOf(t)->SetControl(0, 8.0f);
    PluginOf(t)->SetControl(2, 0.05f);
    CComPtr<IStream> saved = StreamOf({});
    ASSERT_EQ(t->WriteToStream(saved), S_OK);
    const std::vector<BYTE> bytes = BytesOf(saved);
    ASSERT_EQ(bytes.size(), 16u + 24u);
    EXPECT_EQ(std::memcmp(bytes.data(), &kLimiter, 16), 0) << "the class first";
    LONG max = 0;
    ASSERT_EQ(t->GetMaxSettingsLength(&max), S_OK);
    EXPECT_EQ(max, 40);
    CComBSTR name;
    ASSERT_EQ(t->GetName(&name), S_OK);
    EXPECT_EQ(std::u16string(name), u"Fast Lookahead limiter");

    auto fresh = NewWrapper();
    ASSERT_EQ(fresh->ReadFromStream(StreamOf(bytes)), S_OK);
    ASSERT_EQ(fresh->Initialize(44100, 2), S_OK);
    EXPECT_EQ(RunThrough(fresh, input, 2), RunThrough(t, input, 2));

    // Another plug-in's data under this class, or a cut stream: refused, nothing made.
    std::vector<BYTE> foreign = bytes;
    const std::uint32_t amp = 1181;
    std::memcpy(foreign.data() + 20, &amp, 4);
    auto none = NewWrapper();
    EXPECT_EQ(none->ReadFromStream(StreamOf(foreign)), E_FAIL);
    EXPECT_EQ(none->ReadFromStream(StreamOf(std::vector<BYTE>(bytes.begin(), bytes.begin() + 30))), E_FAIL);
    EXPECT_FALSE(PluginOf(none));
    // An unregistered class that looks like a plug-in's: refused.
    std::vector<BYTE> unknown = bytes;
    const CLSID other = ladspa::ClassOf(1913, "notInstalled");
    std::memcpy(unknown.data(), &other, 16);
    EXPECT_EQ(none->ReadFromStream(StreamOf(unknown)), E_FAIL);
}
