// SetParameters from a second thread while Transform runs, for the effects whose
// parameters reach state the running block uses (voices, filter designs, curve
// points), under ThreadSanitizer.
#include "AudioArray.h"
#include "ChorusTransform.h"
#include "DistortionTransform.h"
#include "FlangerTransform.h"
#include "PhonoTransform.h"
#include "VolumeCurveTransform.h"
#include "com/atl/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Alternates the given blocks on a second thread while 40 blocks of audio run here. The vector
// comes by value, so the thread can hand out mutable pointers into a copy that outlives it. With
// two blocks the index modulo the size gives 0, 1, 0, 1 and so on.
template <class T, class Block> void Race(std::vector<Block> blocks)
{
    CComPtr<IAudioTransform> t;
    ASSERT_EQ(com::atl::CreateInstance<T>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t)), S_OK);
    // Section and format are set before the thread starts, so SetParameters is the only call that
    // overlaps Transform.
    t->SetSection(0, 44100);
    t->Initialize(44100, 2);
    // Atomic because one thread reads it while the other writes it; a plain bool would be a data
    // race of its own.
    std::atomic<bool> done{false};
    std::thread page([&] {
        for (int i = 0; !done; ++i)
            t->SetParameters(reinterpret_cast<BYTE*>(&blocks[static_cast<std::size_t>(i) % blocks.size()]));
    });
    // 4096 interleaved stereo frames, refilled into a fresh array for each of the 40 blocks.
    std::vector<float> audio(2 * 4096);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    for (int block = 0; block < 40; ++block) {
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(audio.size()), audio.data());
        SAFEARRAY* out = nullptr;
        EXPECT_EQ(t->Transform(in, &out), S_OK);
        CAudioArrayAccess access(in);
        for (LONG i = 0; i < access.Count(); ++i)
            ASSERT_TRUE(std::isfinite(access.Data()[i]));
        SafeArrayDestroy(in);
    }
    // Must come before the join: the loop on the other thread ends only when it sees this flag.
    done = true;
    page.join();
}

} // namespace

TEST(EffectsUnderTsan, ChorusVoicesReconfigure)
{
    Race<CChorusTransform>(std::vector<ChorusBlock>{{0.5f, 0.5f, 1.0f, 1.0f, 0.3f}, {0.5f, 0.5f, 4.0f, 8.0f, 0.0f}});
}

TEST(EffectsUnderTsan, FlangerVoicesReconfigure)
{
    Race<CFlangerTransform>(std::vector<FlangerBlock>{{0.5f, 0.5f, 1.5f, 1.0f, 0.0f, 1, {0, 0, 0}},
                                                      {0.0f, 1.0f, 4.0f, 0.55f, 0.4f, 0, {0, 0, 0}}});
}

TEST(EffectsUnderTsan, VolumeCurvePointsChange)
{
    // Value-initialised, so a.points[0][0] is 0 and a is a level line from (0, 0.5) to (1, 0.5).
    VolumeCurveBlock a{}, b{};
    a.count = 2;
    a.points[1][0] = 1.0f;
    a.points[0][1] = a.points[1][1] = 0.5f;
    b.count = 64;
    for (int i = 0; i < 64; ++i) {
        // Dividing by 63.0 puts the 64 points evenly from 0 to exactly 1; an integer division
        // would give 0 for all but the last.
        b.points[i][0] = static_cast<float>(i / 63.0);
        b.points[i][1] = static_cast<float>(i % 2);
    }
    Race<CVolumeCurveTransform>(std::vector<VolumeCurveBlock>{a, b});
}

TEST(EffectsUnderTsan, PhonoDirectionSwitches)
{
    // The blocks differ only in their first value, so nothing but the direction changes between
    // calls.
    Race<CPhonoTransform>(
        std::vector<PhonoBlock>{{0, {0, 0, 0}, 50.05f, 500.5f, 2122.0f}, {1, {0, 0, 0}, 50.05f, 500.5f, 2122.0f}});
}

TEST(EffectsUnderTsan, DistortionFiltersRedesign)
{
    Race<CDistortionTransform>(
        std::vector<DistortionBlock>{{1.0f, 0.0f, 1.0f, 5000.0f}, {10.0f, 0.5f, 0.25f, 1000.0f}});
}
