// The renderer plays a timeline's mix through a playback device into the capture device.
#include <unistd.h>

#include "DeviceTestSupport.h"
#include "timelinetest/Helpers.h"
#include "testsupport/MmeTestSupport.h"
#include "timelinetest/Sources.h"

using namespace devtest;
using testing_timeline::ClipSource;

namespace {

// Writes each mono sample to left and right of an interleaved array: {a, b} becomes {a, a, b, b}.
std::vector<float> Stereo(const std::vector<float>& mono)
{
    std::vector<float> s(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i)
        s[2 * i] = s[2 * i + 1] = mono[i];
    return s;
}

// Holds a timeline and a renderer for one test. The destructor stops playback before it detaches
// the source and empties the timeline, so the tracks are not cleared under a running stream.
struct Session {
    CComPtr<ITimeline> timeline = testing_timeline::Make<ITimeline>(CLSID_CTimeline);
    CComPtr<IAudioRenderer> renderer = Create<IAudioRenderer>(CLSID_CAudioRenderer);
    ~Session()
    {
        renderer->Stop();
        renderer->AttachToSource(nullptr);
        timeline->Clear();
    }
    // The samples are interleaved stereo, while the position counts frames: 2000 samples make a
    // clip of 1000 frames.
    void AddTrack(std::vector<float> samples, LONGLONG at)
    {
        auto track = testing_timeline::Make<ITimelineTrack>(CLSID_CTimelineTrack);
        timeline->AddTrack(99, track.p);
        track->AddClip(at, ClipSource::Make(std::move(samples), 2).p, nullptr);
    }
    // Reads the reference signal straight from the timeline in one block, through a mix reader of
    // its own and without a device. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    std::vector<float> Mix(LONGLONG frames)
    {
        auto mix = testing_timeline::Make<IMixReader>(CLSID_CMixReader);
        mix->Attach(timeline.p);
        mix->SetFormat(44100, 2);
        auto r = CComQIPtr<IAudioReader>(mix);
        ULONGLONG h = 0;
        EXPECT_EQ(r->OpenDevice(&h), S_OK);
        FloatBlock b(std::size_t(frames) * 2);
        EXPECT_EQ(r->ReadAudio(h, b.get()), S_OK);
        r->CloseDevice(h);
        return std::vector<float>(b.Data(), b.Data() + b.Count());
    }
    void WaitUntilDone()
    {
        VARIANT_BOOL rendering = VARIANT_TRUE, locked;
        LONGLONG pos;
        // Polls about once a millisecond and gives up after 20000 tries, so a renderer that never
        // finishes fails the test after some 20 seconds instead of hanging it.
        for (int i = 0; i < 20000 && rendering; ++i) {
            ASSERT_EQ(renderer->GetRenderingStatus(&rendering, &locked, &pos), S_OK);
            if (rendering)
                usleep(1000);
        }
        ASSERT_EQ(rendering, VARIANT_FALSE);
    }
};

} // namespace

// The capture holds the mix reader's output from the start; the device drops at most what
// it still held when the streamer closed it (its 50 ms buffer and one block).
TEST(Renderer, PlaysTheTimelineMix)
{
    // The folder and the variable are declared before the session and so outlive it: the device is
    // still able to finish its file while the session shuts down.
    mmetest::TempDir dir;
    const std::string out = dir.File("mix.wav");
    mmetest::ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
    Session s;
    s.AddTrack(Stereo(testing_timeline::Tone(44100, 440.0, 0.3f)), 0);
    s.AddTrack(Stereo(testing_timeline::Tone(22050, 1000.0, 0.2f)), 11025);
    LONGLONG total = 0;
    ASSERT_EQ(s.timeline->GetTotalDuration(&total), S_OK);
    // The second clip ends at 11025 + 22050 = 33075, inside the first, so the total is the first
    // clip's length.
    ASSERT_EQ(total, 44100);
    auto device = Create<IAudioPlayback>(CLSID_CAudioPlayback);
    ASSERT_EQ(device->SetFormat(44100, 2, 32), S_OK);
    ASSERT_EQ(s.renderer->SetPlaybackDevice(device.p), S_OK);
    ASSERT_EQ(s.timeline->SetPlaybackRenderer(s.renderer.p), S_OK);
    ASSERT_EQ(s.renderer->Start(0, 0), S_OK); // the whole timeline at the default format
    s.WaitUntilDone();
    const auto mix = s.Mix(total);
    auto wav = mmetest::ReadWav(out);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->rate, 44100u);
    EXPECT_EQ(wav->channels, 2);
    const std::size_t captured = wav->data.size() / 4;
    EXPECT_LE(captured, mix.size());
    // In samples, not frames: 50 ms at 44100 Hz is 2205 frames or 4410 samples, doubled for the
    // one block. Of 88200 samples at least 79380 must be in the file.
    EXPECT_GE(captured, mix.size() - 2 * 2 * 2205);
    for (std::size_t i = 0; i < captured; ++i) {
        float v;
        std::memcpy(&v, wav->data.data() + i * 4, 4);
        // The comparison is exact, since both paths should run the same mix and the 32-bit format
        // needs no conversion.
        ASSERT_EQ(v, mix[i]) << i;
    }
}

TEST(Renderer, RangesAndErrors)
{
    Session s;
    s.AddTrack(std::vector<float>(2000, 0.1f), 0);
    VARIANT_BOOL rendering, locked;
    LONGLONG pos = 0;
    EXPECT_EQ(s.renderer->Start(0, 100), E_FAIL); // no device
    EXPECT_EQ(s.renderer->GetRenderingStatus(&rendering, &locked, &pos), E_FAIL);
    auto device = Create<IAudioPlayback>(CLSID_CAudioPlayback);
    ASSERT_EQ(s.renderer->SetPlaybackDevice(device.p), S_OK);
    ASSERT_EQ(s.renderer->AttachToSource(s.timeline.p), S_OK);
    // An end before the start is accepted as an empty range, not refused as an error.
    ASSERT_EQ(s.renderer->Start(1000, 500), S_OK); // nothing to stream
    s.WaitUntilDone();
    EXPECT_EQ(s.renderer->Stop(), S_OK);
    ASSERT_EQ(s.renderer->GetRenderingStatus(&rendering, &locked, &pos), S_OK);
    EXPECT_EQ(pos, 1000); // the device counts from the start position
    {
        mmetest::ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", "/nonexistent-folder/x.wav");
        EXPECT_EQ(s.renderer->Start(0, 100), E_FAIL); // the device cannot open
    }
}
