// The reverb against a numpy model of its signal path, its early taps, presets,
// settings checks and named parameters.
#include "AmbienceTestSupport.h"
#include "EffectJudges.h"
#include "ReverbTransform.h"

#include "com/atl/object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// A reverb made directly from its class instead of by CLSID, so that impl() can reach accessors
// that are on no interface.
struct Reverb {
    Reverb()
    {
        // A constructor cannot use the fatal ASSERT macros, because they return from the function.
        EXPECT_EQ(
            com::atl::CreateInstance<CSReverbTransform>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t)),
            S_OK);
    }
    // The cast is valid because the constructor created exactly this class.
    CSReverbTransform* impl() const { return static_cast<CSReverbTransform*>(t.p); }
    CComPtr<IAudioTransform> t;
};

using ambience_test::As;
using ambience_test::Str;

} // namespace

// Settings set before Initialize (as a render does) shape the whole path; noise then
// silence, so the late tail is compared too, across block boundaries.
TEST(ReverbEffect, MatchesTheNumpyModelOfItsSignalPath)
{
    judge::TempDir dir;
    struct Case {
        int channels;
        SReverbSettings b;
    };
    // The stereo case has every path on, with pre-delay and damping. The mono case mutes the dry
    // signal and uses the largest room with neither of the two, so the late lines are at their
    // longest.
    const Case cases[] = {
        {2, {0.8f, 0.7f, 0.35f, 0.5f, 0.9f, 0.02f, 0.3f, 50.0f, 8000.0f, 1.0f, 1.0f}},
        {1, {2.4f, 0.0f, 0.6f, 0.8f, 2.9876f, 0.0f, 0.0f, 50.0f, 8000.0f, 1.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        CComPtr<IAudioTransform> t = judge::CreateEffect(CLSID_CSReverbTransform);
        ASSERT_NE(t, nullptr);
        judge::SetBlock(t, c.b);
        ASSERT_EQ(t->Initialize(44100, static_cast<SHORT>(c.channels)), S_OK);
        std::vector<float> input = judge::SoxSignal(dir, "noise", 0.05, 44100, c.channels);
        // The noise is 0.05 s, or 2205 frames; the rest of the 14000 is silence in which the tail
        // rings.
        input.resize(static_cast<std::size_t>(14000 * c.channels), 0.0f);
        // 14000 frames in blocks of 4096 make three full blocks and one of 1712, so the lines are
        // carried over three boundaries and a short block is covered.
        const std::vector<float> ours = judge::Process(t, input, c.channels, 4096);
        char args[256];
        // Nine significant digits bring a float back exactly, so both sides compute with the same
        // settings. The shelf fields are not passed to the model, so the cases must keep both
        // shelf gains at 1, where the input filters are flat.
        std::snprintf(args, sizeof args, "44100 %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g", c.channels, c.b.revTime,
                      c.b.dryLevel, c.b.erLevel, c.b.revLevel, c.b.roomSize, c.b.preDelay, c.b.hfDamp);
        const std::string in = dir.File("rv-in.raw"), out = dir.File("rv-out.raw");
        judge::WriteRaw(in, input);
        judge::Run(std::string(TRANSFORMS_PYTHON3) + " " + TRANSFORMS_TEST_DIR +
                   "/../dynamics/tests/reverb_model.py '" + in + "' '" + out + "' " + args);
        const std::vector<float> model = judge::ReadRaw(out);
        ASSERT_EQ(model.size(), ours.size());
        EXPECT_LT(judge::MaxAbsDiff(ours, model), 2e-5) << c.channels << " channels";
        // The tail rings well after the input stopped.
        double tail = 0.0;
        // The last 2000 samples are 1000 stereo or 2000 mono frames, long after the noise ended at
        // frame 2205.
        for (std::size_t i = input.size() - 2000; i < input.size(); ++i)
            tail = std::max(tail, std::fabs(static_cast<double>(ours[i])));
        EXPECT_GT(tail, 1e-4);
    }
}

TEST(ReverbEffect, EarlyReflectionsArriveAtTheirTapFrames)
{
    Reverb r;
    // Dry and late levels are 0 and the shelves are flat, so only the early taps are heard, at
    // their bare gains.
    judge::SetBlock(r.t, SReverbSettings{1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.02f, 0.1f, 50.0f, 8000.0f, 1.0f, 1.0f});
    ASSERT_EQ(r.t->Initialize(44100, 2), S_OK);
    std::vector<float> input(2 * 2000, 0.0f);
    // Only the left channel gets the impulse, yet four taps are expected on the right as well. The
    // pre-delay of 0.02 s is 882 frames and the first taps come at 657 and 745, so it does not
    // hold the early reflections back.
    input[0] = 1.0f;
    const std::vector<float> out = judge::Process(r.t, input, 2);
    const struct {
        int channel, frame;
        float gain;
    } taps[] = {{0, 745, 0.34f}, {0, 1168, 0.26f}, {0, 1283, 0.17f}, {0, 1367, 0.23f},
                {1, 657, 0.31f}, {1, 1027, 0.3f},  {1, 1331, 0.22f}, {1, 1393, 0.17f}};
    int nonZero = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        nonZero += std::fabs(out[i]) > 1e-6f;
    // Exactly eight samples may differ from zero, so a leak from the dry or late path would show
    // even where no tap is checked.
    EXPECT_EQ(nonZero, 8);
    // Samples are interleaved: frame 745 on the left is sample 1490.
    for (const auto& tap : taps)
        EXPECT_NEAR(out[2 * tap.frame + tap.channel], tap.gain, 1e-5) << tap.frame;
    // No tail is added at the end of the stream.
    SAFEARRAY* end = reinterpret_cast<SAFEARRAY*>(1);
    // The pointer starts out non-null, so the null found afterwards was written by the call.
    EXPECT_EQ(r.t->GetEndOfStream(&end), S_OK);
    EXPECT_EQ(end, nullptr);
}

TEST(ReverbEffect, PresetsAndSettingsChecks)
{
    Reverb r;
    auto presets = As<IStaticFilterPreset>(r.t, IID_IStaticFilterPreset);
    LONG count = 0;
    EXPECT_EQ(presets->GetPresetCount(&count), S_OK);
    EXPECT_EQ(count, 9);
    wchar_t name[64];
    EXPECT_EQ(presets->GetPresetName(7, reinterpret_cast<LPWSTR>(name), 64), S_OK);
    for (LONG i = 0; i < 9; ++i) {
        ASSERT_EQ(presets->UsePreset(i), S_OK);
        const auto b = judge::GetBlock<SReverbSettings>(r.t);
        // The block is eleven floats, 44 bytes without padding, so comparing the bytes is exact.
        EXPECT_EQ(std::memcmp(&b, &CSReverbTransform::kPresets[i], sizeof b), 0) << i;
    }
    EXPECT_EQ(presets->UsePreset(9), E_INVALIDARG);
    EXPECT_EQ(presets->UsePreset(-1), E_INVALIDARG);
    presets.Release();
    // The first reverb now holds preset 8, so the default block has to be read from a new one.
    Reverb fresh;
    const auto d = judge::GetBlock<SReverbSettings>(fresh.t);
    EXPECT_EQ(std::memcmp(&d, &CSReverbTransform::kPresets[3], sizeof d), 0);

    // Non-finite blocks are refused whole; out-of-range fields are held to the controls' ranges.
    SReverbSettings bad = CSReverbTransform::kPresets[0];
    // A single NaN is enough to have the whole block refused.
    bad.hfDamp = std::nanf("");
    EXPECT_EQ(r.t->SetParameters(reinterpret_cast<BYTE*>(&bad)), E_INVALIDARG);
    // Nearly every field is out of range. The room's lower limit 0.5109 is the cube root of 10/75,
    // fader position 10, and the gain limits 0.1 and 3.1623 are -20 dB and +10 dB.
    judge::SetBlock(r.t, SReverbSettings{0.0f, 5.0f, -1.0f, 1.0f, 0.0f, 60.0f, 2.0f, 0.0f, 1e9f, 0.0f, 100.0f});
    const auto c = judge::GetBlock<SReverbSettings>(r.t);
    EXPECT_FLOAT_EQ(c.revTime, 0.1f);
    EXPECT_FLOAT_EQ(c.dryLevel, 1.0f);
    EXPECT_FLOAT_EQ(c.erLevel, 0.0f);
    EXPECT_FLOAT_EQ(c.roomSize, 0.5109f);
    EXPECT_FLOAT_EQ(c.preDelay, 0.1f);
    EXPECT_FLOAT_EQ(c.hfDamp, 0.5f);
    EXPECT_FLOAT_EQ(c.lowShelf, 10.0f);
    EXPECT_FLOAT_EQ(c.lowGain, 0.1f);
    EXPECT_FLOAT_EQ(c.hiGain, 3.1623f);
    EXPECT_EQ(r.t->Initialize(44100, 9), E_INVALIDARG);
    EXPECT_EQ(r.t->Initialize(100, 2), E_INVALIDARG);
}

TEST(ReverbEffect, RoomChangesAndTheFrameCounter)
{
    Reverb r;
    ASSERT_EQ(r.t->Initialize(44100, 2), S_OK);
    // Initialize applies the stored room (0.9) to the lines and the all-pass.
    EXPECT_EQ(r.impl()->GetLineLength(0), static_cast<std::int32_t>(44100 * 0.024968 * 0.9f));
    // Lengths are cut, not rounded: the first line is 990.98 frames and becomes 990, and the
    // all-pass is 198.45 and becomes 198. The float products are kept as written because a
    // different precision can move a length by one frame.
    EXPECT_EQ(r.impl()->GetAllPassLength(), static_cast<std::int32_t>(44100.0 * (0.9f * 0.005f)));
    std::vector<float> noise(2 * 4096);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::sin(0.37f * static_cast<float>(i));
    // Feeds 512 frames of silence and returns the output's peak. Each call moves the reverb on, so
    // the order of the calls matters.
    auto late = [&] {
        std::vector<float> silent(2 * 512, 0.0f);
        const auto out = judge::Process(r.t, silent, 2);
        double m = 0.0;
        for (float v : out)
            m = std::max(m, std::fabs(static_cast<double>(v)));
        return m;
    };
    judge::Process(r.t, noise, 2);
    // SetValue of the room keeps the late lines ringing; SetParameters with a new room empties them.
    auto params = As<IPlugInParams>(r.t, IID_IPlugInParams);
    // Half of the logarithmic range from 10 to 2000 is position 141.4, a room of about 1.24.
    EXPECT_EQ(params->SetValue(6, 0.5f, FALSE), S_OK);
    EXPECT_GT(late(), 1e-3);
    SReverbSettings b = judge::GetBlock<SReverbSettings>(r.t);
    // The room must differ from the 1.24 just set, or nothing would be emptied. The early taps
    // reach back 657 frames and more, so near silence here means that their history is gone too.
    b.roomSize = 1.5f;
    judge::SetBlock(r.t, b);
    EXPECT_LT(late(), 1e-12);
    // Past 2^31 frames the positions stay inside the lines.
    r.impl()->SetFrameCounter((std::int64_t{1} << 31) + 5);
    // The counter now lies beyond the largest 32-bit signed value; a position computed in 32 bits
    // would turn negative and index outside the lines.
    judge::Process(r.t, noise, 2);
    EXPECT_GT(r.impl()->GetFrameCounter(), std::int64_t{1} << 31);
}

TEST(ReverbEffect, NamedParametersAndInputResponse)
{
    Reverb r;
    ASSERT_EQ(r.t->Initialize(44100, 2), S_OK);
    auto params = As<IPlugInParams>(r.t, IID_IPlugInParams);
    LONG n = 0;
    EXPECT_EQ(params->GetParamCount(&n), S_OK);
    EXPECT_EQ(n, 11);
    BSTR text = nullptr;
    struct {
        LONG index;
        float value;
        const char* display;
    } shown[] = {{2, 0.0f, "-oo"}, {2, 1.0f, "0.0"}, {0, 0.5f, "4.05"}, {1, 0.5f, " 50"}, {5, 0.5f, " 50"}};
    // Values are set on a scale from 0 to 1: a half for parameter 0, which runs from 0.1 to 8 s,
    // is 0.1 + 0.5 x 7.9 = 4.05.
    for (const auto& s : shown) {
        EXPECT_EQ(params->SetValue(s.index, s.value, TRUE), S_OK);
        EXPECT_EQ(params->GetParamDisplay(s.index, &text), S_OK);
        EXPECT_EQ(Str(text), s.display) << s.index;
    }
    SReverbSettings b = CSReverbTransform::kPresets[3];
    // 0.005 is -46 dB, below the fader's range, and shows as its lowest position, -40.1. Only a
    // level of exactly 0 shows as -oo.
    b.dryLevel = 0.005f;
    judge::SetBlock(r.t, b);
    params->GetParamDisplay(2, &text);
    EXPECT_EQ(Str(text), "-40.1");
    params->GetParamDisplay(6, &text);
    EXPECT_EQ(Str(text), "  55");
    float v = 0.0f;
    params->GetValue(6, &v);
    // The value comes from the exact position 75 x 0.9^3 = 54.675, not from the 55 on display, and
    // is about 0.3206; 55 would give 0.3218 and fail.
    EXPECT_NEAR(v, (std::log(54.675) - std::log(10.0)) / (std::log(2000.0) - std::log(10.0)), 1e-5);
    params->GetValue(9, &v);
    // A gain of 0.15 is -16.48 dB, and -16.48 / 30 + 0.6667 = 0.117, the same scale as the graph's
    // gain axis.
    EXPECT_NEAR(v, 20.0 * std::log10(0.15) / 30.0 + 0.6666667, 1e-6);
    EXPECT_EQ(params->SetValue(3, std::nanf(""), FALSE), E_INVALIDARG);
    params->GetParamLabel(5, &text);
    EXPECT_EQ(Str(text), "%%");
    params->GetParamName(10, &text);
    EXPECT_EQ(Str(text), "HiGain");
    params->GetParamName(11, &text);
    EXPECT_EQ(Str(text), "");

    auto reverb = As<IReverbTransform>(r.t, IID_IReverbTransform);
    float amplitude = 0.0f;
    EXPECT_EQ(reverb->GetInputResponse(30.0f, &amplitude), S_OK);
    EXPECT_LT(amplitude, 0.35f); // inside the low shelf
    EXPECT_EQ(reverb->GetInputResponse(1000.0f, &amplitude), S_OK);
    EXPECT_NEAR(amplitude, 1.0f, 0.1f);
    EXPECT_EQ(reverb->GetInputResponse(20000.0f, &amplitude), S_OK);
    EXPECT_LT(amplitude, 0.35f); // inside the high shelf
    // With both gains at 1 the shelves must pass every frequency unchanged, even those inside
    // them.
    b.lowGain = b.hiGain = 1.0f;
    judge::SetBlock(r.t, b);
    for (float f : {20.0f, 440.0f, 15000.0f}) {
        reverb->GetInputResponse(f, &amplitude);
        EXPECT_NEAR(amplitude, 1.0f, 1e-5) << f;
    }
}

// At room size 1 the lines have their base lengths and the all-pass 5 ms (220 frames at
// 44.1 kHz, 239 at 48 kHz); a PreDelay of 0 still delays by one frame.
TEST(ReverbEffect, LengthsAtRoomSizeOne)
{
    // Line delays in seconds. The first gives 44100 x 0.024968 = 1101.09, so 1101 frames.
    const double times[16] = {0.024968, 0.026743, 0.028556, 0.029574, 0.031785, 0.033768, 0.035862, 0.037093,
                              0.03965,  0.041957, 0.043689, 0.046893, 0.048892, 0.051385, 0.054852, 0.057384};
    // The 5 ms is a float slightly below 0.005, so 48000 times it stays just under 240 and is cut
    // to 239. At 44100 Hz it is 220.5, cut to 220.
    for (auto [rate, allPass] : {std::pair<LONG, std::int32_t>{44100, 220}, {48000, 239}}) {
        Reverb r;
        judge::SetBlock(r.t, SReverbSettings{1.0f, 1.0f, 0.25f, 0.25f, 1.0f, 0.0f, 0.1f, 50.0f, 6000.0f, 1.0f, 1.0f});
        ASSERT_EQ(r.t->Initialize(rate, 2), S_OK);
        EXPECT_EQ(r.impl()->GetAllPassLength(), allPass) << rate;
        EXPECT_EQ(r.impl()->GetPreDelayLength(), 1) << rate;
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(r.impl()->GetLineLength(k), static_cast<std::int32_t>(rate * times[k])) << rate << " line " << k;
    }
}

// Counts the settings callbacks the reverb makes.
static int g_callbacks = 0;
// The arguments are ignored, as the test only needs to know how often it was called.
static void CountCallback(void*, void*, void*) { ++g_callbacks; }

// A stored chain: short or damaged streams keep the block, longer ones are read for its
// 44 bytes, and a load with another room size keeps the late lines ringing. Only a load
// that took a block tells the host through the settings callback.
TEST(ReverbEffect, StreamsKeepTheBlockOrLoadItWithoutEmptyingTheLines)
{
    Reverb r;
    ASSERT_EQ(r.t->Initialize(44100, 2), S_OK);
    CComQIPtr<ITransformCallback> callback(r.t);
    ASSERT_TRUE(callback);
    int instance = 0;
    g_callbacks = 0;
    // The IUnknown pointers are disguises for a plain function and a plain variable, so calling
    // AddRef or Release on them would crash.
    callback->SetCallback(reinterpret_cast<IUnknown*>(&CountCallback), reinterpret_cast<IUnknown*>(&instance));
    const std::vector<BYTE> stored = ambience_test::StreamBytes(r.t);
    ASSERT_EQ(stored.size(), 44u);
    SReverbSettings other = CSReverbTransform::kPresets[6];
    std::vector<BYTE> bytes(sizeof other);
    std::memcpy(bytes.data(), &other, sizeof other);
    // One byte short of the 44 a block takes.
    EXPECT_NE(ambience_test::LoadStream(r.t, std::vector<BYTE>(bytes.begin(), bytes.end() - 1)), S_OK);
    EXPECT_EQ(ambience_test::StreamBytes(r.t), stored);
    std::vector<BYTE> damaged = bytes;
    const float nan = std::nanf("");
    // Offset 16 is the fifth float, the room size.
    std::memcpy(damaged.data() + 16, &nan, 4);
    EXPECT_EQ(ambience_test::LoadStream(r.t, damaged), E_INVALIDARG);
    EXPECT_EQ(ambience_test::StreamBytes(r.t), stored);
    // Checked before the good load, so that the count of 1 below belongs to that load alone.
    EXPECT_EQ(g_callbacks, 0);

    std::vector<float> noise(2 * 4096);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::sin(0.37f * static_cast<float>(i));
    // The lines are filled while the default room of 0.9 is in force; the load below brings preset
    // 6 with another room.
    judge::Process(r.t, noise, 2);
    std::vector<BYTE> longer = bytes;
    // Twenty trailing bytes make 64; saving again must give just the 44 of the block.
    longer.insert(longer.end(), 20, 0xAB);
    EXPECT_EQ(ambience_test::LoadStream(r.t, longer), S_OK);
    EXPECT_EQ(ambience_test::StreamBytes(r.t), bytes);
    EXPECT_EQ(g_callbacks, 1);
    callback->ClearCallback();
    const std::vector<float> silent(2 * 512, 0.0f);
    double late = 0.0;
    for (float v : judge::Process(r.t, silent, 2))
        late = std::max(late, std::fabs(static_cast<double>(v)));
    // If the load had emptied the lines, silent input would give silent output here.
    EXPECT_GT(late, 1e-3);
}
