// The threading contract under ThreadSanitizer: the document's thread edits an edited audio
// while it plays through the capture device and while another thread reads it, and edits a
// timeline while its mix reader renders. Every block must come from one state of the model, and
// the sanitizer must find no race (this program is built with -fsanitize=thread, together with
// the engine's sources, so every access of the engine is checked).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "ComSupport.h"
#include "timelinetest/Helpers.h"
#include "timelinetest/Sources.h"
#include "TimelineBlocks.h"
#include "TimelineObjects.h"
#include "testsupport/MmeTestSupport.h"

using testing_timeline::ClipSource;
using testing_timeline::MemReader;

namespace {

constexpr LONG kRate = 44100;
constexpr SHORT kChannels = 2;

// A document of `segments` pieces of one source that holds one value throughout, `frames` long
// in all: a block read from one state of it holds that value only.
CComPtr<IEditedAudio> ConstantDocument(float value, int segments, LONGLONG frames)
{
    CComPtr<IEditedAudio> doc;
    EXPECT_EQ(engine::CreateEngineObject(CLSID_CEditedAudio, &doc), S_OK);
    EXPECT_EQ(doc->SetFormat(kRate, kChannels, 16), S_OK);
    CComPtr<MemReader> source = com::atl::NewObject<MemReader>(
        std::vector<float>(static_cast<std::size_t>(frames) * kChannels, value), kChannels);
    const LONGLONG piece = frames / segments;
    for (int i = 0; i < segments; ++i)
        EXPECT_EQ(doc->AppendSegment(source.p, i * piece, (i + 1) * piece), S_OK);
    return doc;
}

// One block holds one value: it was read from one state of the document.
bool OneValue(const float* data, std::size_t count, float* value)
{
    for (std::size_t i = 1; i < count; ++i)
        if (data[i] != data[0])
            return false;
    *value = count ? data[0] : 0.0f;
    return true;
}

} // namespace

// While one thread reads blocks and the playback thread plays the document through the capture
// device, the document's thread replaces the whole content again and again (each CopyAll is one
// edit). No block mixes two states.
TEST(Threads, EditedAudioEditedWhileReadAndPlayed)
{
    mmetest::TempDir dir;
    mmetest::ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", dir.File("played.wav"));
    mmetest::ScopedEnv pace("HARMOLITH_MME_CAPTURE_PACE", "realtime");
    const LONGLONG frames = kRate * 2;
    auto a = ConstantDocument(0.25f, 200, frames);
    auto b = ConstantDocument(0.5f, 300, frames);
    auto doc = ConstantDocument(0.25f, 200, frames);

    CComPtr<IAudioPlayback> device;
    ASSERT_EQ(engine::CreateEngineObject(CLSID_CAudioPlayback, &device), S_OK);
    ASSERT_EQ(doc->SetPlaybackDevice(device.p), S_OK);
    ASSERT_EQ(doc->Play(0, frames, 0xFFFFFFFF, VARIANT_TRUE), S_OK);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, blocks{0}, failed{0};
    std::thread reader([&] {
        CComQIPtr<IAudioReader> r(doc.p);
        ULONGLONG h = 0;
        if (r->OpenDevice(&h) != S_OK) {
            ++failed;
            return;
        }
        com::AudioBlock block;
        LONGLONG position = 0;
        while (!done) {
            SAFEARRAY* psa = block.Array(2205 * kChannels);
            if (r->Seek(h, position) != S_OK || r->ReadAudio(h, psa) != S_OK) {
                ++failed;
                break;
            }
            float value = 0.0f;
            if (!OneValue(block.Data(), block.Count(), &value) || (value != 0.25f && value != 0.5f))
                ++torn;
            ++blocks;
            position = (position + 2205) % (frames - 2205);
        }
        r->CloseDevice(h);
    });

    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ((i % 2 ? a : b)->CopyAll(doc.p), S_OK);
        LONGLONG n = 0;
        ASSERT_EQ(CComQIPtr<IAudioReader>(doc.p)->GetSampleCount(&n), S_OK);
        ASSERT_EQ(n, frames); // both contents are this long
        if (i % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    while (blocks < 50 && !failed)
        std::this_thread::yield();
    done = true;
    reader.join();
    VARIANT_BOOL playing = VARIANT_FALSE, locked = VARIANT_FALSE;
    LONGLONG position = 0;
    EXPECT_EQ(doc->GetPlayStatus(&playing, &locked, &position), S_OK);
    EXPECT_EQ(playing, VARIANT_TRUE);
    EXPECT_EQ(doc->StopPlay(), S_OK);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(torn, 0);
}

// While the render thread reads a four-track mix, the document's thread moves, adds and
// removes clips and changes volume and mute. Every block is finite and no block fails.
TEST(Threads, TimelineEditedWhileTheMixRenders)
{
    using testing_timeline::Make;
    auto timeline = Make<ITimeline>(CLSID_CTimeline);
    std::vector<CComPtr<ITimelineTrack>> tracks;
    std::vector<ULONGLONG> clips;
    for (int t = 0; t < 4; ++t) {
        auto track = Make<ITimelineTrack>(CLSID_CTimelineTrack);
        ASSERT_EQ(timeline->AddTrack(t, track.p), S_OK);
        for (int c = 0; c < 4; ++c) {
            ULONGLONG h = 0;
            auto source = ClipSource::Make(std::vector<float>(kRate / 2 * kChannels, 0.1f * (t + 1)), kChannels);
            ASSERT_EQ(track->AddClip(c * kRate / 2 + t * 1000, source.p, &h), S_OK);
            clips.push_back(h);
        }
        tracks.push_back(track);
    }
    auto mix = Make<IMixReader>(CLSID_CMixReader);
    ASSERT_EQ(mix->Attach(timeline.p), S_OK);
    ASSERT_EQ(mix->SetFormat(kRate, kChannels), S_OK);
    CComQIPtr<IAudioReader> r(mix);
    ULONGLONG h = 0;
    ASSERT_EQ(r->OpenDevice(&h), S_OK);

    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, blocks{0};
    std::thread render([&] {
        com::AudioBlock block;
        LONGLONG position = 0;
        while (!done) {
            SAFEARRAY* psa = block.Array(1024 * kChannels);
            if (r->Seek(h, position) != S_OK || r->ReadAudio(h, psa) != S_OK) {
                ++bad;
                break;
            }
            for (std::size_t i = 0; i < block.Count(); ++i)
                if (!std::isfinite(block.Data()[i]))
                    ++bad;
            ++blocks;
            position = (position + 1024) % (kRate * 2);
        }
    });

    for (int i = 0; i < 400; ++i) {
        ITimelineTrack* track = tracks[static_cast<std::size_t>(i % 4)].p;
        ULONGLONG first = 0;
        ASSERT_EQ(track->GetFirstHandle(&first), S_OK);
        switch (i % 5) {
        case 0: {
            LONGLONG b = 0, e = 0;
            ASSERT_EQ(track->GetClipBounds(first, &b, &e), S_OK);
            ASSERT_EQ(track->SetClipBounds(first, b + 64, e + 64), S_OK);
            break;
        }
        case 1: {
            auto source = ClipSource::Make(std::vector<float>(4096 * kChannels, 0.05f), kChannels);
            ULONGLONG added = 0;
            ASSERT_EQ(track->AddClip((i * 997) % (kRate * 2), source.p, &added), S_OK);
            break;
        }
        case 2: {
            LONG count = 0;
            ASSERT_EQ(track->GetClipCount(&count), S_OK);
            if (count > 2) {
                ASSERT_EQ(track->RemoveClip(first), S_OK);
            }
            break;
        }
        case 3: {
            std::uint8_t volume[4];
            win::WriteLEFloat(volume, 0.5f + 0.001f * static_cast<float>(i));
            ASSERT_EQ(CComQIPtr<IAbstractData>(track)->SetData(engine::GUID_TrackVolume, volume, 4), S_OK);
            break;
        }
        default: {
            std::uint8_t mute = static_cast<std::uint8_t>(i % 2);
            ASSERT_EQ(CComQIPtr<IAbstractData>(track)->SetData(engine::GUID_TrackMute, &mute, 1), S_OK);
            ASSERT_EQ(track->SetClipStartOffset(first, i % 100), S_OK);
            break;
        }
        }
        if (i % 40 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    while (blocks < 50 && !bad)
        std::this_thread::yield();
    done = true;
    render.join();
    EXPECT_EQ(r->CloseDevice(h), S_OK);
    EXPECT_EQ(bad, 0);
}
