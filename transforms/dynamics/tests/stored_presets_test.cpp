// The reverb's, the limiters' and the equalizer's built-in presets as they are stored:
// the committed bytes, and a stream reloaded into a new instance that sounds the same.
#include "AmbienceTestSupport.h"
#include "EffectJudges.h"

#include <gtest/gtest.h>

#include <cstring>

// For each preset, one instance takes it by index and writes its stream, and a second instance
// gets its settings only from those bytes. Equal streams, parameter blocks and processed noise
// then show that the stream carries what the sound depends on.
TEST(StoredPresets, ReverbLimitersAndEqualizerWriteTheirFixtureAndReloadIdentically)
{
    judge::TempDir dir;
    const std::vector<float> noise = judge::SoxSignal(dir, "noise", 0.5);
    const struct {
        const char* name;
        const CLSID* clsid;
        std::size_t count, bytes;
    } classes[] = {
        {"CSReverbTransform", &CLSID_CSReverbTransform, 9, 44},
        {"CSLimiterTransform", &CLSID_CSLimiterTransform, 2, 16},
        {"CLimiterTransform", &CLSID_CLimiterTransform, 2, 16},
        {"CSEqualizerTransform", &CLSID_CSEqualizerTransform, 4, 84},
    };
    for (const auto& c : classes) {
        const auto fixtures = ambience_test::PresetFixtures(c.name);
        // Checked before the loop, which indexes fixtures by preset number up to this count.
        ASSERT_EQ(fixtures.size(), c.count) << c.name;
        for (std::size_t i = 0; i < c.count; ++i) {
            SCOPED_TRACE(std::string(c.name) + " preset " + std::to_string(i));
            CComPtr<IAudioTransform> used = judge::CreateEffect(*c.clsid);
            CComPtr<IAudioTransform> loaded = judge::CreateEffect(*c.clsid);
            ASSERT_TRUE(used && loaded);
            ASSERT_EQ(used->Initialize(44100, 2), S_OK);
            auto presets = ambience_test::As<IStaticFilterPreset>(used, IID_IStaticFilterPreset);
            ASSERT_EQ(presets->UsePreset(static_cast<LONG>(i)), S_OK);
            presets.Release();
            const std::vector<BYTE> stored = ambience_test::StreamBytes(used);
            // Must hold before a and b are compared below: GetParameters hands back bare pointers
            // with no length, and memcmp reads this many bytes from each.
            ASSERT_EQ(stored.size(), c.bytes);
            EXPECT_EQ(stored, fixtures[i]);
            // A chain reloaded from the stream: the same block, the same output.
            ASSERT_EQ(loaded->Initialize(44100, 2), S_OK);
            ASSERT_EQ(ambience_test::LoadStream(loaded, stored), S_OK);
            EXPECT_EQ(ambience_test::StreamBytes(loaded), stored);
            BYTE* a = nullptr;
            BYTE* b = nullptr;
            ASSERT_EQ(used->GetParameters(&a), S_OK);
            ASSERT_EQ(loaded->GetParameters(&b), S_OK);
            EXPECT_EQ(std::memcmp(a, b, c.bytes), 0);
            // The caller owns both returned blocks and frees them with the COM task allocator.
            CoTaskMemFree(a);
            CoTaskMemFree(b);
            // Both instances start from Reset and get the same noise in the same block size, so a
            // difference in output points to the settings and not to earlier state.
            ASSERT_EQ(used->Reset(), S_OK);
            ASSERT_EQ(loaded->Reset(), S_OK);
            const std::vector<float> x = judge::Process(used, noise, 2, 4096);
            const std::vector<float> y = judge::Process(loaded, noise, 2, 4096);
            ASSERT_EQ(x.size(), y.size());
            EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(float)), 0);
        }
    }
}
