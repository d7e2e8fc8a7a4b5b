/*
 * Tests of the waveIn calls against two devices: one that records from a WAV file named by an
 * environment variable, and a null device that records silence. Each recording test opens a device
 * with a Collector as its callback, queues buffers through InBuffers, starts, and then compares
 * what the collector saw with the headers it queued. Buffers still queued keep a device from
 * closing, so the recording tests reset first, then unprepare, then close. The format test queues
 * nothing and checks only which result each open gives.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>

#include "testsupport/Collector.h"
#include "testsupport/MmeTestSupport.h"

using namespace mmetest;

namespace {

// Looks a device up by its exact name. With no match it returns 0xFFFFFFFE, one below WAVE_MAPPER,
// so a missing device is not mistaken for a request for the mapper.
UINT InputNamed(const std::u16string& name)
{
    const UINT n = waveInGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        WAVEINCAPSW caps{};
        if (waveInGetDevCapsW(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
            return i;
    }
    return WAVE_MAPPER - 1;
}

// Owns the headers and the memory they point to, so it has to outlive their time in the device's
// queue. Each header has its own allocation because the device and the collector know it by
// address, which must not change when the vector grows.
struct InBuffers {
    std::vector<std::unique_ptr<WAVEHDR>> headers;
    std::vector<std::vector<char>> data;
    void Add(HWAVEIN h, std::size_t count, std::size_t bytes)
    {
        for (std::size_t i = 0; i < count; ++i) {
            // The filler is not zero, so a test that expects silence can tell recorded zeros from
            // bytes the device never wrote.
            data.emplace_back(bytes, '\x55');
            auto hdr = std::make_unique<WAVEHDR>();
            std::memset(hdr.get(), 0, sizeof(WAVEHDR));
            hdr->lpData = data.back().data();
            hdr->dwBufferLength = static_cast<DWORD>(bytes);
            ASSERT_EQ(waveInPrepareHeader(h, hdr.get(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(waveInAddBuffer(h, hdr.get(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            headers.push_back(std::move(hdr));
        }
    }
    void Unprepare(HWAVEIN h)
    {
        for (auto& hdr : headers)
            EXPECT_EQ(waveInUnprepareHeader(h, hdr.get(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
};

} // namespace

// Recording from the capture device's input file gives the file's samples back, in
// buffer order; the last buffer holds what remained and then the device has no more.
TEST(WaveInCapture, RecordsTheInputFile)
{
    TempDir dir;
    const std::string in = dir.File("input.wav");
    const std::size_t frames = 11025 + 3;
    auto samples = Sine16(44100, 2, frames, 440.0, 0.7);
    WriteWav16(in, 44100, 2, samples);
    ScopedEnv input("HARMOLITH_MME_CAPTURE_INPUT", in);
    const int threadsBefore = ThreadCount();

    Collector collector;
    WAVEFORMATEX f = PcmFormat(44100, 2, 16);
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, collector.Callback(), collector.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    InBuffers buffers;
    const std::size_t bytes = 1764 * 4;
    buffers.Add(h, 8, bytes); // more than the file fills
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    // Rounds up: 11028 frames of 4 bytes are 44112 bytes, which fill six buffers of 7056 and leave
    // 1776 for the seventh. The eighth stays queued.
    const std::size_t filled = (frames * 4 + bytes - 1) / bytes;
    ASSERT_TRUE(collector.WaitFor(filled));
    std::vector<char> got;
    for (std::size_t i = 0; i < filled; ++i) {
        ASSERT_EQ(collector.done[i], buffers.headers[i].get());
        const WAVEHDR* hdr = buffers.headers[i].get();
        got.insert(got.end(), hdr->lpData, hdr->lpData + hdr->dwBytesRecorded);
    }
    // The sizes must agree before the memcmp, which reads this many bytes from both sides.
    ASSERT_EQ(got.size(), samples.size() * 2);
    EXPECT_EQ(std::memcmp(got.data(), samples.data(), got.size()), 0);
    MMTIME t{};
    t.wType = TIME_SAMPLES;
    ASSERT_EQ(waveInGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.u.sample, frames);

    // The eighth buffer is still queued, so close refuses until the reset below hands it back,
    // empty.
    EXPECT_EQ(waveInClose(h), WAVERR_STILLPLAYING);
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(collector.Count(), buffers.headers.size());
    EXPECT_EQ(buffers.headers.back()->dwBytesRecorded, 0u);
    buffers.Unprepare(h);
    ASSERT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// A format that differs from the file's is refused as a bad format, while a missing or damaged
// file gives MMSYSERR_NOTENABLED whatever the format.
TEST(WaveInCapture, OpensOnlyTheFilesOwnFormat)
{
    TempDir dir;
    const std::string in = dir.File("input.wav");
    WriteWav16(in, 22050, 1, std::vector<std::int16_t>(100, 1));
    WAVEFORMATEX other = PcmFormat(44100, 1, 16);
    WAVEFORMATEX same = PcmFormat(22050, 1, 16);
    HWAVEIN h = nullptr;
    const UINT capture = InputNamed(u"Capture Device");
    {
        ScopedEnv input("HARMOLITH_MME_CAPTURE_INPUT", in);
        EXPECT_EQ(waveInOpen(&h, WAVE_MAPPER, &other, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
        // A query only asks whether the format would open, so it needs no handle and leaves
        // nothing to close.
        EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &same, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
        // The extensible form of the same samples opens too.
        auto x = ExtensibleFormat(22050, 1, 16, false, SPEAKER_FRONT_CENTER);
        ASSERT_EQ(waveInOpen(&h, capture, &x.Format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
        WAVEFORMATEX none = PcmFormat(22050, 0, 16);
        EXPECT_EQ(waveInOpen(&h, capture, &none, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    }
    {
        ScopedEnv input("HARMOLITH_MME_CAPTURE_INPUT", dir.File("missing.wav"));
        EXPECT_EQ(waveInOpen(&h, capture, &same, 0, 0, CALLBACK_NULL), MMSYSERR_NOTENABLED);
    }
    {
        // A damaged file: a data chunk before any format chunk.
        const std::string bad = dir.File("bad.wav");
        FILE* fp = fopen(bad.c_str(), "wb");
        // The length is given as 24 because the text holds zero bytes. The RIFF size of 16 is
        // those 24 less the 8-byte header.
        fwrite("RIFF\x10\0\0\0WAVEdata\x04\0\0\0abcd", 1, 24, fp);
        fclose(fp);
        ScopedEnv input("HARMOLITH_MME_CAPTURE_INPUT", bad);
        EXPECT_EQ(waveInOpen(&h, capture, &same, 0, 0, CALLBACK_NULL), MMSYSERR_NOTENABLED);
    }
    // With no input file set, the answer is MMSYSERR_NODRIVER, distinct from that for an unusable
    // file.
    EXPECT_EQ(waveInOpen(&h, capture, &same, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
}

// Stop hands back the buffer being filled with what it holds; the null device records
// silence.
TEST(WaveInNull, StopReturnsThePartialBuffer)
{
    Collector collector;
    WAVEFORMATEX f = PcmFormat(8000, 1, 16);
    HWAVEIN h = nullptr;
    ASSERT_EQ(
        waveInOpen(&h, InputNamed(u"Null Device"), &f, collector.Callback(), collector.Instance(), CALLBACK_FUNCTION),
        MMSYSERR_NOERROR);
    InBuffers buffers;
    buffers.Add(h, 2, 8000 * 2 * 10); // ten seconds each
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    MMTIME t{};
    // Waits up to about 20 seconds for the position to move, so that the stop finds some data in
    // the first buffer.
    for (int i = 0; i < 20000; ++i) {
        // Set on every pass, since the call may change wType to report another unit.
        t.wType = TIME_SAMPLES;
        waveInGetPosition(h, &t, sizeof t);
        if (t.u.sample > 0)
            break;
        usleep(1000);
    }
    ASSERT_GT(t.u.sample, 0u);
    ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
    // Only the buffer being filled comes back; the second stays queued until the reset, which has
    // to precede unpreparing it.
    ASSERT_EQ(collector.Count(), 1u);
    const WAVEHDR* first = buffers.headers[0].get();
    EXPECT_TRUE(first->dwFlags & WHDR_DONE);
    EXPECT_GT(first->dwBytesRecorded, 0u);
    EXPECT_LT(first->dwBytesRecorded, first->dwBufferLength);
    // A partial buffer still ends on a whole 16-bit sample.
    EXPECT_EQ(first->dwBytesRecorded % 2, 0u);
    for (DWORD i = 0; i < first->dwBytesRecorded; ++i)
        ASSERT_EQ(first->lpData[i], 0);
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    buffers.Unprepare(h);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(h), MMSYSERR_INVALHANDLE);
}
