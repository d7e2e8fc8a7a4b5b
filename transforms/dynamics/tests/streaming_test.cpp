// Every dynamics and ambience effect as a stream: impulse trains in random blocks plus
// the end of the stream (latency withheld and returned, every impulse at its own frame,
// Reset equal to a fresh instance), and damaged samples leaving as silence.
#include "EffectJudges.h"
#include "Zezevezovi5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace {

struct Effect {
    const char* name;
    const CLSID* clsid;
    LONG preset; // -1: the creation settings
    int rate;
    std::size_t latency; // frames
};

const Effect kEffects[] = {
    {"reverb", &CLSID_CSReverbTransform, -1, 44100, 0},
    {"reverb, small room", &CLSID_CSReverbTransform, 1, 48000, 0},
    {"limiter", &CLSID_CSLimiterTransform, -1, 44100, 132},       // 3 ms
    {"limiter, 7 ms", &CLSID_CSLimiterTransform, 1, 48000, 336},  // 7 ms
    {"older limiter", &CLSID_CLimiterTransform, -1, 44100, 132},
    {"older limiter, 7 ms", &CLSID_CLimiterTransform, 1, 44100, 308},
    {"equalizer", &CLSID_CSEqualizerTransform, 3, 44100, 0},
    {"dynamics", &CLSID_CSDynamicsTransform, -1, 44100, 0},
    {"dynamics, compressor", &CLSID_CSDynamicsTransform, 2, 44100, 0},
    {"older dynamics", &CLSID_CDynamicsTransform, -1, 44100, 0},
    {"older dynamics, preset 1", &CLSID_CDynamicsTransform, 1, 44100, 0},
    {"compressor", &CLSID_CSCompressorTransform, -1, 44100, 2048},
    {"compressor, preset 2", &CLSID_CSCompressorTransform, 2, 48000, 2048},
    {"chorus", &CLSID_CSModulatorTransform, -1, 44100, 0},
    {"flanger", &CLSID_CSModulatorTransform, 4, 44100, 0},
    {"phaser", &CLSID_CSModulatorTransform, 5, 44100, 0},
    {"multi-tap delay", &CLSID_CSDelayTransform, 1, 44100, 0},
    {"multi-tap delay, six taps", &CLSID_CSDelayTransform, 4, 44100, 0},
};

CComPtr<IAudioTransform> Make(const Effect& e, SHORT channels)
{
    CComPtr<IAudioTransform> t = judge::CreateEffect(*e.clsid);
    EXPECT_NE(t, nullptr) << e.name;
    if (!t)
        return nullptr;
    if (e.preset >= 0) {
        CComPtr<IStaticFilterPreset> presets;
        EXPECT_EQ(t->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets)), S_OK);
        if (presets) {
            EXPECT_EQ(presets->UsePreset(e.preset), S_OK);
        }
    }
    EXPECT_EQ(t->Initialize(e.rate, channels), S_OK) << e.name;
    // A host starts every pass so (the older dynamics processor's detector starts at
    // full scale only from Reset).
    EXPECT_EQ(t->Reset(), S_OK);
    return t;
}

struct Streamed {
    std::vector<float> samples; // blocks' output, then the end of the stream's
    std::size_t tailFrames = 0; // frames returned by GetEndOfStream
    std::size_t shortFrames = 0; // frames the blocks returned fewer than they were given
};

// Blocks of 1 to 40000 frames, drawn log-uniformly so that blocks shorter than a
// latency are common too.
std::vector<std::size_t> RandomBlocks(std::uint32_t seed, std::size_t total)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> exponent(0.0, std::log(40000.0));
    std::vector<std::size_t> blocks;
    for (std::size_t sum = 0; sum < total;) {
        const std::size_t n = std::min<std::size_t>(40000, static_cast<std::size_t>(std::exp(exponent(random))));
        blocks.push_back(std::max<std::size_t>(1, n));
        sum += blocks.back();
    }
    return blocks;
}

Streamed Stream(IAudioTransform* t, const std::vector<float>& input, int channels,
                const std::vector<std::size_t>& blockFrames, bool toTheEnd = true)
{
    Streamed s;
    std::size_t at = 0;
    for (std::size_t k = 0; at < input.size(); ++k) {
        const std::size_t n = std::min(blockFrames[k % blockFrames.size()] * channels, input.size() - at);
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(n), input.data() + at);
        SAFEARRAY* result = nullptr;
        EXPECT_EQ(t->Transform(in, &result), S_OK);
        CAudioArrayAccess a(result ? result : in);
        const auto count = static_cast<std::size_t>(a.Count());
        s.samples.insert(s.samples.end(), a.Data(), a.Data() + count);
        EXPECT_LE(count, n);
        s.shortFrames += (n - std::min(n, count)) / channels;
        if (result)
            SafeArrayDestroy(result);
        SafeArrayDestroy(in);
        at += n;
    }
    if (!toTheEnd)
        return s;
    SAFEARRAY* tail = nullptr;
    EXPECT_EQ(t->GetEndOfStream(&tail), S_OK);
    if (tail) {
        CAudioArrayAccess a(tail);
        s.samples.insert(s.samples.end(), a.Data(), a.Data() + a.Count());
        s.tailFrames = static_cast<std::size_t>(a.Count()) / channels;
        SafeArrayDestroy(tail);
    }
    return s;
}

bool BitIdentical(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

} // namespace

TEST(DynamicsAndAmbienceStreams, LatencyIsWithheldAndReturnedSoEveryImpulseAnswersAtItsFrame)
{
    const int channels = 2;
    const std::size_t frames = 200000, spacing = 4999;
    std::vector<float> impulses(channels * frames, 0.0f);
    std::vector<std::size_t> at;
    for (std::size_t f = 17; f < frames; f += spacing) {
        impulses[channels * f] = 0.9f;
        impulses[channels * f + 1] = -0.5f;
        at.push_back(f);
    }
    std::uint32_t seed = 11;
    for (const Effect& e : kEffects) {
        SCOPED_TRACE(e.name);
        CComPtr<IAudioTransform> t = Make(e, channels);
        ASSERT_NE(t, nullptr);
        const std::vector<std::size_t> blocks = RandomBlocks(seed++, frames);
        const Streamed first = Stream(t, impulses, channels, blocks);
        // What the first blocks withheld, GetEndOfStream returns: the effect's latency.
        EXPECT_EQ(first.shortFrames, e.latency);
        EXPECT_EQ(first.tailFrames, e.latency);
        ASSERT_EQ(first.samples.size(), impulses.size());
        // Each impulse answers at its own frame: nothing from half the spacing before it
        // to 64 frames after it is louder, on either channel (an effect early or late by
        // its latency would answer elsewhere), and the left answers with its sign.
        for (std::size_t f : at) {
            for (int c = 0; c < channels; ++c) {
                const std::size_t from = f > spacing / 2 ? f - spacing / 2 : 0;
                std::size_t loudest = from;
                for (std::size_t g = from; g <= f + 64; ++g)
                    if (std::fabs(first.samples[channels * g + c]) > std::fabs(first.samples[channels * loudest + c]))
                        loudest = g;
                ASSERT_EQ(loudest, f) << "impulse at " << f << ", channel " << c;
            }
            EXPECT_GT(first.samples[channels * f], 0.1f) << f;
        }
        // A pass cancelled halfway, Reset, and a new pass in the same blocks: the fresh
        // instance's pass.
        Stream(t, std::vector<float>(impulses.begin(), impulses.begin() + impulses.size() / 2), channels,
               RandomBlocks(seed++, frames), false);
        ASSERT_EQ(t->Reset(), S_OK);
        const Streamed again = Stream(t, impulses, channels, blocks);
        EXPECT_TRUE(BitIdentical(again.samples, first.samples));
        EXPECT_EQ(again.tailFrames, e.latency);
    }
}

// A damaged float file: NaN and infinities come out as 0, and every other sample is what
// the same audio with silence in their place gives.
TEST(DynamicsAndAmbienceStreams, DamagedSamplesLeaveAsSilenceAndTheRestIsProcessedNormally)
{
    const int channels = 2;
    const std::size_t frames = 30000;
    std::vector<float> clean(channels * frames);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-0.7f, 0.7f);
    for (float& v : clean)
        v = noise(random);
    std::vector<float> damaged = clean;
    const std::size_t bad[] = {channels * 100, channels * 100 + 1, channels * 4000 + 1, channels * 4001,
                               channels * 20000, channels * (frames - 1) + 1};
    const float values[] = {NAN, INFINITY, -INFINITY, NAN, -NAN, INFINITY};
    for (std::size_t k = 0; k < std::size(bad); ++k) {
        damaged[bad[k]] = values[k];
        clean[bad[k]] = 0.0f;
    }
    for (const Effect& e : kEffects) {
        SCOPED_TRACE(e.name);
        CComPtr<IAudioTransform> a = Make(e, channels);
        CComPtr<IAudioTransform> b = Make(e, channels);
        ASSERT_TRUE(a && b);
        const std::vector<std::size_t> blocks = {4096, 777, 16384};
        const Streamed ours = Stream(a, damaged, channels, blocks);
        Streamed silent = Stream(b, clean, channels, blocks);
        ASSERT_EQ(ours.samples.size(), damaged.size());
        for (std::size_t i : bad) {
            EXPECT_EQ(ours.samples[i], 0.0f) << "sample " << i;
            silent.samples[i] = 0.0f;
        }
        EXPECT_TRUE(BitIdentical(ours.samples, silent.samples));
    }
}

// Formats outside 1-8 channels and 1000-768000 Hz are refused; until a valid Initialize
// the audio passes unchanged; arrays that are not one-dimensional floats are refused.
TEST(DynamicsAndAmbienceStreams, FormatsAndArraysOutsideTheContract)
{
    std::vector<float> audio(2 * 1000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.8f * std::sin(0.05f * static_cast<float>(i));
    auto passes = [&](IAudioTransform* t) {
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(audio.size()), audio.data());
        SAFEARRAY* out = nullptr;
        EXPECT_EQ(t->Transform(in, &out), S_OK);
        CAudioArrayAccess a(out ? out : in);
        const bool same = a.Count() == static_cast<LONG>(audio.size()) &&
                          std::memcmp(a.Data(), audio.data(), audio.size() * sizeof(float)) == 0;
        if (out)
            SafeArrayDestroy(out);
        SafeArrayDestroy(in);
        return same;
    };
    for (const Effect& e : kEffects) {
        if (e.preset >= 0)
            continue; // one row per class
        SCOPED_TRACE(e.name);
        CComPtr<IAudioTransform> t = judge::CreateEffect(*e.clsid);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(passes(t));
        for (auto [rate, channels] : {std::pair<LONG, SHORT>{44100, 0}, {44100, 9}, {44100, -1}, {999, 2},
                                      {768001, 2}, {0, 2}}) {
            EXPECT_EQ(t->Initialize(rate, channels), E_INVALIDARG) << rate << " Hz, " << channels;
            EXPECT_TRUE(passes(t)) << rate << " Hz, " << channels;
        }
        ASSERT_EQ(t->Initialize(44100, 2), S_OK);
        SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
        EXPECT_EQ(t->Transform(nullptr, &out), E_INVALIDARG);
        SAFEARRAY* doubles = SafeArrayCreateVector(VT_R8, 0, 64);
        out = nullptr;
        EXPECT_EQ(t->Transform(doubles, &out), E_INVALIDARG);
        EXPECT_EQ(out, nullptr);
        SafeArrayDestroy(doubles);
        SAFEARRAYBOUND bounds[2] = {{32, 0}, {2, 0}};
        SAFEARRAY* square = SafeArrayCreate(VT_R4, 2, bounds);
        EXPECT_EQ(t->Transform(square, &out), E_INVALIDARG);
        EXPECT_EQ(out, nullptr);
        SafeArrayDestroy(square);
    }
}

// Scripts find the response queries by name, at the first member's number of their
// interface's dispatch table.
TEST(DynamicsAndAmbienceStreams, ResponseQueriesAreFoundByName)
{
    const struct {
        const CLSID* clsid;
        const char16_t* name;
    } cases[] = {{&CLSID_CSReverbTransform, u"GetInputResponse"}, {&CLSID_CSEqualizerTransform, u"GetFreqResponse"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name == std::u16string(u"GetFreqResponse") ? "equalizer" : "reverb");
        CComPtr<IAudioTransform> t = judge::CreateEffect(*c.clsid);
        ASSERT_NE(t, nullptr);
        CComPtr<IDispatch> dispatch;
        ASSERT_EQ(t->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
        t.Release();
        LPOLESTR name = const_cast<LPOLESTR>(c.name);
        DISPID id = 0;
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        EXPECT_EQ(id, 1610743808);
    }
}
