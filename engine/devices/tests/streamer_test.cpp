/*
 * Runs the audio streamer and the audio scrubber through their COM interfaces against fake readers
 * and writers, then checks what arrived at the writer. The streamer tests start a task, poll it
 * until it has stopped and only then look at the writer's blocks and counters. One of them streams
 * into a playback device instead and compares the captured wave file with the reader's ramp. The
 * scrubber test holds the scrubbing thread inside WriteAudio, so that its block arrives at a known
 * grain.
 */
#include <unistd.h>

#include <cmath>
#include <condition_variable>

#include "DeviceTestSupport.h"
#include "testsupport/MmeTestSupport.h"

using namespace devtest;

namespace {

// Polls about once a millisecond, for at least 20 seconds before giving up. The ASSERT macros
// return from this helper only, so a test that calls it goes on to its next line even after a
// timeout.
void WaitForEnd(ICoreTask* task)
{
    VARIANT_BOOL running = VARIANT_TRUE;
    for (int i = 0; i < 20000 && running; ++i) {
        ASSERT_EQ(task->QueryIsTaskRunning(&running), S_OK);
        if (running)
            usleep(1000);
    }
    ASSERT_EQ(running, VARIANT_FALSE);
}

} // namespace

// 50 ms blocks over the range with a short last block, the reader's frames in order, the
// writer set to the reader's format, opened and closed; the loop flag changes nothing.
TEST(Streamer, StreamsTheRangeInFiftyMillisecondBlocks)
{
    // A pair of input range and the range that must really be streamed. An end of 0 means the
    // reader's length, so 1000 to 0 becomes 1000 to 120000; an end before the begin, as in 6000 to
    // 5000, is pulled up to the begin and streams nothing.
    struct Case {
        LONGLONG begin, end;
        VARIANT_BOOL loop;
        LONGLONG expectBegin, expectEnd;
    };
    for (Case c : {Case{0, 100000, VARIANT_FALSE, 0, 100000}, Case{0, 100000, VARIANT_TRUE, 0, 100000},
                   Case{1000, 0, VARIANT_FALSE, 1000, 120000}, Case{5000, 5000, VARIANT_FALSE, 5000, 5000},
                   Case{6000, 5000, VARIANT_FALSE, 6000, 6000}}) {
        SCOPED_TRACE(c.begin);
        SCOPED_TRACE(c.end);
        RampReader reader(44100, 2, 120000);
        CollectingWriter writer;
        auto streamer = Create<IAudioStreamer>(CLSID_CAudioStreamer);
        ASSERT_EQ(streamer->Initialize(&reader, &writer), S_OK);
        ASSERT_EQ(streamer->SetStreamingRange(c.begin, c.end, c.loop), S_OK);
        ASSERT_EQ(streamer->Start(), S_OK);
        WaitForEnd(streamer.p);
        EXPECT_EQ(writer.rate, 44100);
        EXPECT_EQ(writer.channels, 2);
        EXPECT_EQ(writer.opens, 1);
        EXPECT_EQ(writer.closes, 1);
        EXPECT_EQ(reader.closes, 1);
        const LONGLONG frames = c.expectEnd - c.expectBegin;
        // 50 ms at 44100 Hz are 2205 frames, and the division rounds up. 100000 frames give 102204
        // / 2205 = 46 blocks, and an empty range gives 2204 / 2205 = 0.
        ASSERT_EQ(writer.blocks.size(), std::size_t((frames + 2204) / 2205));
        LONGLONG f = c.expectBegin;
        for (std::size_t b = 0; b < writer.blocks.size(); ++b) {
            const auto& block = writer.blocks[b];
            // Sizes count samples of both channels, so a full block has 4410. Taking 1 off before
            // the remainder and adding it afterwards keeps the last block between 1 and 2205
            // frames, so an exact multiple of 2205 expects a full block and not an empty one.
            ASSERT_EQ(block.size(), b + 1 < writer.blocks.size() ? 4410u : std::size_t((frames - 1) % 2205 + 1) * 2);
            // Steps by two samples, so only the first channel is compared. f runs on across the
            // blocks, which shows a gap or a repeated frame at a block border.
            for (std::size_t i = 0; i < block.size(); i += 2, ++f)
                ASSERT_EQ(block[i], RampReader::Sample(f, 0));
        }
        EXPECT_EQ(f, c.expectEnd);
        // 45 full blocks hold 99225 frames, which leaves 775 for the last one.
        if (c.end == 100000) {
            EXPECT_EQ(writer.blocks.back().size(), 775u * 2);
        }
        FLOAT progress = 0;
        ASSERT_EQ(streamer->GetProgress(&progress), S_OK);
        // For an empty range only the success of the call is checked, not the value.
        if (frames > 0) {
            EXPECT_FLOAT_EQ(progress, 1.0f);
        }
        CComBSTR name;
        ASSERT_EQ(streamer->GetName(&name), S_OK);
        EXPECT_EQ(std::u16string(name), u"Processing");
    }
}

TEST(Streamer, SetupFailureIsReturnedByStart)
{
    RampReader reader(44100, 2, 1000);
    // Makes the reader's format query fail, so the error has to come back from Start itself and no
    // block may reach the writer.
    reader.formatResult = E_UNEXPECTED;
    RampReader empty(44100, 2, 0); // outlives the streamer, which holds it at the end
    CollectingWriter writer;
    auto streamer = Create<IAudioStreamer>(CLSID_CAudioStreamer);
    ASSERT_EQ(streamer->Initialize(&reader, &writer), S_OK);
    EXPECT_EQ(streamer->Start(), E_UNEXPECTED);
    WaitForEnd(streamer.p);
    EXPECT_TRUE(writer.blocks.empty());
    FLOAT progress;
    // The same streamer takes a new source after the failed start. With a reader of zero frames
    // there is no length to divide by, and progress is an error.
    ASSERT_EQ(streamer->Initialize(&empty, &writer), S_OK);
    EXPECT_EQ(streamer->GetProgress(&progress), E_FAIL);
    EXPECT_EQ(Create<IAudioStreamer>(CLSID_CAudioStreamer)->Start(), E_FAIL); // nothing to stream
}

TEST(Streamer, RateBelowTwentyHertzStillAdvances)
{
    // At 10 Hz, 50 ms are half a frame, which rounds down to a block of 0 frames. The streamer has
    // to use at least one frame per block or it would never reach the end.
    RampReader reader(10, 1, 25);
    CollectingWriter writer;
    auto streamer = Create<IAudioStreamer>(CLSID_CAudioStreamer);
    ASSERT_EQ(streamer->Initialize(&reader, &writer), S_OK);
    ASSERT_EQ(streamer->Start(), S_OK);
    WaitForEnd(streamer.p);
    // The blocks are joined before the comparison, so the test fixes the audio and its order but
    // not the block size.
    std::vector<float> got;
    for (const auto& b : writer.blocks)
        got.insert(got.end(), b.begin(), b.end());
    ASSERT_EQ(got.size(), 25u);
    for (std::size_t f = 0; f < got.size(); ++f)
        EXPECT_EQ(got[f], RampReader::Sample(LONGLONG(f), 0));
}

// The streamer into a playback device: what the capture device heard is the reader's audio
// from the start (the device drops what is still queued when the streamer closes it).
TEST(Streamer, PlaysThroughTheCaptureDevice)
{
    mmetest::TempDir dir;
    const std::string out = dir.File("streamed.wav");
    mmetest::ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
    RampReader reader(8000, 1, 8000);
    auto device = Create<IAudioPlayback>(CLSID_CAudioPlayback);
    ASSERT_EQ(device->SetFormat(8000, 1, 32), S_OK);
    ASSERT_EQ(device->SetBufferLength(50), S_OK);
    auto streamer = Create<IAudioStreamer>(CLSID_CAudioStreamer);
    ASSERT_EQ(streamer->Initialize(&reader, device.p), S_OK);
    ASSERT_EQ(streamer->SetStreamingRange(0, 0, VARIANT_FALSE), S_OK);
    ASSERT_EQ(streamer->Start(), S_OK);
    WaitForEnd(streamer.p);
    auto wav = mmetest::ReadWav(out);
    ASSERT_TRUE(wav);
    // The device was set to 32-bit mono, so one frame is 4 bytes. The count may fall short of
    // 8000, but what was captured must match from frame 0 without a gap.
    const std::size_t frames = wav->data.size() / 4;
    EXPECT_LE(frames, 8000u);
    EXPECT_GT(frames, 0u);
    for (std::size_t i = 0; i < frames; ++i) {
        float v;
        std::memcpy(&v, wav->data.data() + i * 4, 4);
        ASSERT_EQ(v, RampReader::Sample(LONGLONG(i), 0));
    }
}

namespace {

// Holds the scrubbing thread at its first grain until the test lets it go on, and keeps
// the first few grains.
class GateWriterImpl : public Fake<IAudioWriter> {
public:
    // Guards open and grains, which the test and the scrubbing thread share. The condition
    // variable serves both directions: a new grain for the test, the opened gate for the thread.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<std::vector<float>> grains;
    int opens = 0, closes = 0;
    STDMETHODIMP WriteAudio(SAFEARRAY* psa) override
    {
        const auto* d = static_cast<const float*>(psa->pvData);
        std::unique_lock<std::mutex> lock(mutex);
        // Grains after the sixth are dropped, because the thread runs freely once the gate is
        // open.
        if (grains.size() < 6)
            grains.emplace_back(d, d + psa->rgsabound[0].cElements);
        // Notifies before waiting, so the test can see the grain while the thread is still held
        // here. The wait gives up the mutex, returns at once when the gate is already open, and
        // ends after 20 seconds so that a failed test can't hang.
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
        return S_OK;
    }
    STDMETHODIMP OpenDevice() override
    {
        ++opens;
        return S_OK;
    }
    STDMETHODIMP CloseDevice() override
    {
        ++closes;
        return S_OK;
    }
    STDMETHODIMP SetFormat(LONG, SHORT) override { return S_OK; }
    STDMETHODIMP QueryIsReady(LONG* ready) override
    {
        *ready = 1;
        return S_OK;
    }
};
using GateWriter = CComObjectStackEx<GateWriterImpl>;

} // namespace

// B = 1024 from 1025; each pass emits 512 frames; the first pass is silent; a block that is
// not replaced repeats every 512 frames, each frame the sum of two sine-windowed halves.
TEST(Scrubber, GrainsAreHalfBlocksOfWindowedAudio)
{
    // Declared before the scrubber, so it is destroyed after it.
    GateWriter writer;
    auto scrubber = Create<IAudioScrubber>(CLSID_CAudioScrubber);
    EXPECT_EQ(scrubber->Start(&writer, 1025, 44100, 0), E_INVALIDARG);
    ASSERT_EQ(scrubber->Start(&writer, 1025, 44100, 2), S_OK);
    EXPECT_EQ(writer.opens, 1);
    {
        // Once the first grain is in, the thread is held in WriteAudio. The block written next
        // therefore comes too late for the silent pass and is in place for the second one.
        std::unique_lock<std::mutex> lock(writer.mutex);
        ASSERT_TRUE(writer.changed.wait_for(lock, std::chrono::seconds(20), [&] { return writer.grains.size() == 1; }));
    }
    FloatBlock ones(std::vector<float>(1025 * 2, 1.0f));
    ASSERT_EQ(scrubber->WriteBlock(ones.get()), S_OK);
    {
        std::unique_lock<std::mutex> lock(writer.mutex);
        writer.open = true;
        writer.changed.notify_all();
        ASSERT_TRUE(writer.changed.wait_for(lock, std::chrono::seconds(20), [&] { return writer.grains.size() == 6; }));
    }
    ASSERT_EQ(scrubber->Stop(), S_OK);
    EXPECT_EQ(writer.closes, 1);
    const auto& g = writer.grains;
    for (const auto& grain : g)
        ASSERT_EQ(grain.size(), 512u * 2);
    for (float v : g[0])
        ASSERT_EQ(v, 0.0f);
    // The second grain has only the rising half window, since the pass before it left silence to
    // add. From the third on both halves overlap: at i = 0 the sum is 0 + 1 = 1, at i = 256 it is
    // 0.7071 + 0.7071 = 1.4142. One check reads the left channel and the other the right.
    for (int i = 0; i < 512; ++i) {
        const double w1 = std::sin(M_PI * i / 1024.0), w2 = std::sin(M_PI * (i + 512) / 1024.0);
        ASSERT_NEAR(g[1][2 * i], w1, 1e-6);
        ASSERT_NEAR(g[2][2 * i + 1], w1 + w2, 1e-6);
    }
    EXPECT_EQ(g[2], g[3]);
    EXPECT_EQ(g[3], g[5]);
    EXPECT_EQ(scrubber->Stop(), S_OK); // a second Stop does nothing
}
