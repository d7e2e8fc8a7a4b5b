#include <cmath>

#include "testsupport/Collector.h"
#include "DeviceTestSupport.h"
#include "testsupport/MmeTestSupport.h"
#include "AudioGrabber.h"
#include "devices/GrabberStatus.h"

using namespace devtest;
using mmetest::ScopedEnv;
using mmetest::TempDir;

namespace {

// Reads the whole file's worth of samples in blocks of the given size.
std::vector<float> Record(IAudioReader* reader, std::size_t total, std::size_t block)
{
    std::vector<float> got;
    while (got.size() < total) {
        FloatBlock b(std::min(block, total - got.size()));
        EXPECT_EQ(reader->ReadAudio(1, b.get()), S_OK);
        got.insert(got.end(), b.Data(), b.Data() + b.Count());
    }
    return got;
}

} // namespace

// Recording from the capture device's input file gives the file's samples back.
TEST(Grabber, RecordsTheInputFile)
{
    TempDir dir;
    const std::string in = dir.File("in.wav");
    const DWORD rate = 48000;
    auto samples = mmetest::Sine16(rate, 2, rate / 2, 440.0, 0.6);
    mmetest::WriteWav16(in, rate, 2, samples);
    ScopedEnv input("HARMOLITH_MME_CAPTURE_INPUT", in);
    const int threads = mmetest::ThreadCount();

    auto grabber = Create<IAudioGrabber>(CLSID_CAudioGrabber);
    ASSERT_EQ(grabber->SetFormat(rate, 2, 16), S_OK);
    auto reader = CComQIPtr<IAudioReader>(grabber);
    LONG r = 0;
    SHORT ch = 0;
    ASSERT_EQ(reader->GetFormat(&r, &ch), S_OK);
    EXPECT_EQ(r, LONG(rate));
    EXPECT_EQ(ch, 2);
    ULONGLONG handle = 0;
    ASSERT_EQ(reader->OpenDevice(&handle), S_OK);
    EXPECT_EQ(handle, 1u);
    EXPECT_EQ(reader->OpenDevice(&handle), E_FAIL); // one recording per grabber
    // Whole frames in blocks that do not divide the device's 40 ms buffers.
    auto got = Record(reader.p, samples.size(), 4410);
    ASSERT_EQ(got.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(got[i], float(samples[i]) / 32767.0f) << "sample " << i;
    LONG overruns = -1;
    ASSERT_EQ(CComQIPtr<IAudioGrabberStatus>(grabber)->GetOverrunCount(&overruns), S_OK);
    EXPECT_EQ(overruns, 0);
    EXPECT_EQ(reader->Seek(1, 0), E_NOTIMPL);
    LONGLONG count = 0;
    EXPECT_EQ(reader->GetSampleCount(&count), E_NOTIMPL);
    ASSERT_EQ(reader->CloseDevice(1), S_OK);
    EXPECT_EQ(reader->CloseDevice(1), S_OK);
    EXPECT_EQ(mmetest::ThreadCount(), threads);
}

// A format set while recording applies at the next open: the running buffers are still
// read as the format they were opened with, and no further than they reach.
TEST(Grabber, FormatSetWhileRecordingAppliesAtNextOpen)
{
    TempDir dir;
    const std::string in = dir.File("in.wav");
    const DWORD rate = 8000;
    auto samples = mmetest::Sine16(rate, 1, rate / 4, 440.0, 0.6);
    mmetest::WriteWav16(in, rate, 1, samples);
    ScopedEnv input("HARMOLITH_MME_CAPTURE_INPUT", in);
    auto grabber = Create<IAudioGrabber>(CLSID_CAudioGrabber);
    ASSERT_EQ(grabber->SetFormat(rate, 1, 16), S_OK);
    auto reader = CComQIPtr<IAudioReader>(grabber);
    ULONGLONG handle = 0;
    ASSERT_EQ(reader->OpenDevice(&handle), S_OK);
    ASSERT_EQ(grabber->SetFormat(rate, 8, 32), S_OK);
    auto got = Record(reader.p, samples.size(), 320);
    ASSERT_EQ(got.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(got[i], float(samples[i]) / 32767.0f) << "sample " << i;
    ASSERT_EQ(reader->CloseDevice(1), S_OK);
}

// A reader that falls a whole queue behind loses the queued audio; the loss is counted and
// recording goes on with the newest audio.
TEST(Grabber, OverrunIsCounted)
{
    CAudioQueue queue;
    queue.Reallocate(100, 0);
    std::vector<float> block(40);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = float(i);
    EXPECT_FALSE(engine::CAudioGrabber::WriteCountingOverrun(queue, block.data(), 40));
    EXPECT_FALSE(engine::CAudioGrabber::WriteCountingOverrun(queue, block.data(), 40));
    EXPECT_TRUE(engine::CAudioGrabber::WriteCountingOverrun(queue, block.data(), 40));
    ASSERT_EQ(queue.GetCount(), 40); // only the newest block is left
    std::vector<float> out(40);
    queue.Read(out.data(), 40);
    EXPECT_EQ(out, block);
}

// A device that stops returning buffers (the input has ended) fails the read after a bounded
// wait instead of hanging the recorder; a read larger than the device can hold is refused.
TEST(Grabber, StalledDeviceAndOversizedRead)
{
    TempDir dir;
    const std::string in = dir.File("short.wav");
    mmetest::WriteWav16(in, 8000, 1, std::vector<std::int16_t>(400, 5));
    ScopedEnv input("HARMOLITH_MME_CAPTURE_INPUT", in);
    auto grabber = Create<IAudioGrabber>(CLSID_CAudioGrabber);
    ASSERT_EQ(grabber->SetFormat(8000, 1, 16), S_OK);
    auto reader = CComQIPtr<IAudioReader>(grabber);
    ULONGLONG handle = 0;
    ASSERT_EQ(reader->OpenDevice(&handle), S_OK);
    FloatBlock tooBig(8000 * 10);
    EXPECT_EQ(reader->ReadAudio(1, tooBig.get()), E_INVALIDARG);
    FloatBlock first(320); // the first 40 ms buffer is full
    ASSERT_EQ(reader->ReadAudio(1, first.get()), S_OK);
    FloatBlock more(8000); // far more than the file holds
    EXPECT_EQ(reader->ReadAudio(1, more.get()), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    ASSERT_EQ(reader->CloseDevice(1), S_OK);
    EXPECT_EQ(reader->ReadAudio(1, first.get()), E_FAIL); // closed
}

TEST(Grabber, FormatsAndRefusal)
{
    TempDir dir;
    const std::string in = dir.File("mono.wav");
    mmetest::WriteWav16(in, 22050, 1, std::vector<std::int16_t>(2205, 100));
    ScopedEnv input("HARMOLITH_MME_CAPTURE_INPUT", in);
    auto grabber = Create<IAudioGrabber>(CLSID_CAudioGrabber);
    auto reader = CComQIPtr<IAudioReader>(grabber);
    ULONGLONG handle = 0;
    // The default format (44.1 kHz stereo) is not the file's: both opens are refused, and
    // the device says why.
    EXPECT_EQ(reader->OpenDevice(&handle), E_FAIL);
    EXPECT_EQ(ErrorText(), u"The device cannot use this audio format.");
    ASSERT_EQ(grabber->SetFormat(22050, 0, 16), S_OK);
    EXPECT_EQ(reader->OpenDevice(&handle), E_FAIL);
    {
        // A device that opens only the extensible form is reached by the retry.
        ScopedEnv accept("HARMOLITH_MME_CAPTURE_ACCEPT", "extensible");
        ASSERT_EQ(grabber->SetFormat(22050, 1, 16), S_OK);
        ASSERT_EQ(reader->OpenDevice(&handle), S_OK);
        FloatBlock b(2205);
        ASSERT_EQ(reader->ReadAudio(1, b.get()), S_OK);
        EXPECT_EQ(b.Data()[2204], 100.0f / 32767.0f);
        ASSERT_EQ(reader->CloseDevice(1), S_OK);
    }
    auto list = CComQIPtr<IDeviceListInfo>(grabber);
    LONG count = 0;
    ASSERT_EQ(list->GetDeviceCount(&count), S_OK);
    EXPECT_EQ(count, LONG(waveInGetNumDevs()));
    CComBSTR name;
    ASSERT_EQ(list->GetDeviceName(count - 1, &name), S_OK);
    EXPECT_EQ(std::u16string(name), u"[MME] Capture Device");
}

// A recorder's loop: grabber blocks copied into an audio pool give the file's samples back
// from the pool's reader.
TEST(Grabber, RecordingIntoThePool)
{
    TempDir dir;
    const std::string in = dir.File("take.wav");
    const std::size_t frames = 22050;
    auto samples = mmetest::Sine16(44100, 2, frames, 880.0, 0.5);
    mmetest::WriteWav16(in, 44100, 2, samples);
    ScopedEnv input("HARMOLITH_MME_CAPTURE_INPUT", in);
    auto grabber = Create<IAudioGrabber>(CLSID_CAudioGrabber);
    ASSERT_EQ(grabber->SetFormat(44100, 2, 16), S_OK);
    auto reader = CComQIPtr<IAudioReader>(grabber);
    CComPtr<IAudioWriter> pool;
    ASSERT_EQ(engine::CreateEngineObject(CLSID_CAudioPool, &pool), S_OK);
    ASSERT_EQ(pool->SetFormat(44100, 2), S_OK);
    ASSERT_EQ(pool->OpenDevice(), S_OK);
    ULONGLONG handle = 0;
    ASSERT_EQ(reader->OpenDevice(&handle), S_OK);
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min<std::size_t>(1764, frames - done);
        FloatBlock b(n * 2);
        ASSERT_EQ(reader->ReadAudio(handle, b.get()), S_OK);
        ASSERT_EQ(pool->WriteAudio(b.get()), S_OK);
        done += n;
    }
    ASSERT_EQ(reader->CloseDevice(handle), S_OK);
    ASSERT_EQ(pool->CloseDevice(), S_OK);
    CComPtr<IAudioReader> take;
    ASSERT_EQ(CComQIPtr<IAudioPool>(pool)->CreateLastReader(&take), S_OK);
    LONGLONG length = 0;
    ASSERT_EQ(take->GetSampleCount(&length), S_OK);
    ASSERT_EQ(length, LONGLONG(frames));
    ULONGLONG h = 0;
    ASSERT_EQ(take->OpenDevice(&h), S_OK);
    ASSERT_EQ(take->Seek(h, 0), S_OK);
    FloatBlock all(frames * 2);
    ASSERT_EQ(take->ReadAudio(h, all.get()), S_OK);
    take->CloseDevice(h);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(std::lround(all.Data()[i] * 32767.0f), samples[i]) << i;
}
