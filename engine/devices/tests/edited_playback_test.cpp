#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>

#include <cmath>

#include "com/atl/connpt.h"
#include "testsupport/Collector.h"
#include "DeviceTestSupport.h"
#include "testsupport/MmeTestSupport.h"

using namespace devtest;
using mmetest::ScopedEnv;
using mmetest::TempDir;

namespace {

// A source of exact 16-bit values, interleaved.
class SourceReaderImpl : public Fake<IAudioReader> {
public:
    SourceReaderImpl(LONG rate, SHORT channels, std::vector<float> samples)
        : rate(rate),
          channels(channels),
          samples(std::move(samples))
    {}
    LONG rate;
    SHORT channels;
    std::vector<float> samples;
    std::size_t position = 0;
    std::function<void(ULONG)> onRead; // sees each read's element count first
    STDMETHODIMP ReadAudio(ULONGLONG, SAFEARRAY* psa) override
    {
        if (onRead)
            onRead(psa->rgsabound[0].cElements);
        auto* d = static_cast<float*>(psa->pvData);
        for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i, ++position)
            d[i] = position < samples.size() ? samples[position] : 0.0f;
        return S_OK;
    }
    STDMETHODIMP Seek(ULONGLONG, LONGLONG p) override
    {
        position = std::size_t(p) * std::size_t(channels);
        return S_OK;
    }
    STDMETHODIMP GetFormat(LONG* r, SHORT* c) override
    {
        *r = rate;
        *c = channels;
        return S_OK;
    }
    STDMETHODIMP GetSampleCount(LONGLONG* n) override
    {
        *n = LONGLONG(samples.size() / std::size_t(channels));
        return S_OK;
    }
    STDMETHODIMP OpenDevice(ULONGLONG* h) override
    {
        *h = 1;
        return S_OK;
    }
    STDMETHODIMP CloseDevice(ULONGLONG) override { return S_OK; }
};
using SourceReader = CComObjectStackEx<SourceReaderImpl>;

float Q16(double v) { return float(std::round(v * 32767.0) / 32767.0); }

std::vector<float> Sine(LONG rate, SHORT channels, std::size_t frames, double hz, double amp)
{
    std::vector<float> s(frames * std::size_t(channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (SHORT c = 0; c < channels; ++c)
            s[i * std::size_t(channels) + std::size_t(c)] = Q16(amp * std::sin(2 * M_PI * hz * double(i) / rate));
    return s;
}

// A linear sweep from 100 Hz to 10 kHz.
std::vector<float> Chirp(LONG rate, std::size_t frames)
{
    std::vector<float> s(frames * 2);
    const double T = double(frames) / rate;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double v = 0.4 * std::sin(2 * M_PI * (100.0 * t + (9900.0 / (2 * T)) * t * t));
        s[2 * i] = s[2 * i + 1] = Q16(v);
    }
    return s;
}

struct Document {
    SourceReader source;
    CComPtr<IEditedAudio> audio;
    CComPtr<IAudioPlayback> device;
    Document(LONG rate, SHORT channels, std::vector<float> samples) : source(rate, channels, std::move(samples))
    {
        EXPECT_EQ(engine::CreateEngineObject(CLSID_CEditedAudio, &audio), S_OK);
        audio->SetFormat(rate, channels, 16);
        audio->InsertSegment(0, &source, 0, LONGLONG(source.samples.size() / std::size_t(channels)));
        device = Create<IAudioPlayback>(CLSID_CAudioPlayback);
    }
    ~Document() { audio->StopPlay(); }
    void WaitUntilStopped()
    {
        VARIANT_BOOL playing = VARIANT_TRUE, locked = VARIANT_FALSE;
        LONGLONG pos = 0;
        for (int i = 0; i < 20000 && playing; ++i) {
            ASSERT_EQ(audio->GetPlayStatus(&playing, &locked, &pos), S_OK);
            if (playing)
                usleep(1000);
        }
        ASSERT_EQ(playing, VARIANT_FALSE);
    }
};

// The edited audio's update events as a client sinks them: how often playback stopped on a
// device failure, and the reason the event's thread carried.
class StopSinkImpl : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IDispatch {
public:
    BEGIN_COM_MAP(StopSinkImpl)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IEAUpdateEvents, IDispatch)
    END_COM_MAP()
    std::atomic<int> stopped{0};
    std::mutex mutex;
    std::u16string reason;
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id == 2) {
            std::lock_guard<std::mutex> lock(mutex);
            reason = ErrorText();
            ++stopped;
        }
        return S_OK;
    }
};
using StopSink = CComObjectStackEx<StopSinkImpl>;

std::vector<std::int16_t> Captured(const std::string& path)
{
    auto wav = mmetest::ReadWav(path);
    EXPECT_TRUE(wav);
    std::vector<std::int16_t> v(wav ? wav->data.size() / 2 : 0);
    if (wav)
        std::memcpy(v.data(), wav->data.data(), v.size() * 2);
    return v;
}

std::int16_t I16(float v) { return std::int16_t(std::lround(double(v) * 32767.0)); }

} // namespace

// An edited audio of a known signal plays through the capture device sample for sample;
// sox hears the sine's level and pitch.
TEST(EditedPlayback, PlaysTheDocumentExactly)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool tone;
    };
    for (const Case& c :
         {Case{"sine", Sine(44100, 2, 44100, 1000.0, 0.5), true}, Case{"chirp", Chirp(44100, 30000), false}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string out = dir.File("played.wav");
        ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
        Document doc(44100, 2, c.samples);
        ASSERT_EQ(doc.audio->SetPlaybackDevice(doc.device.p), S_OK);
        const LONGLONG frames = LONGLONG(c.samples.size() / 2);
        ASSERT_EQ(doc.audio->Play(0, frames, 0xFFFFFFFF, VARIANT_FALSE), S_OK);
        doc.WaitUntilStopped();
        auto got = Captured(out);
        ASSERT_EQ(got.size(), c.samples.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], I16(c.samples[i])) << i;
        if (c.tone) {
            auto rms = mmetest::SoxStat(out, "RMS     amplitude");
            auto hz = mmetest::SoxStat(out, "Rough   frequency");
            ASSERT_TRUE(rms && hz);
            EXPECT_NEAR(*rms, 0.5 / std::sqrt(2.0), 0.002);
            EXPECT_NEAR(*hz, 1000.0, 15.0);
        }
    }
}

// A channel mask of 1 mutes the right channel; a range start plays from there.
TEST(EditedPlayback, ChannelMaskAndRange)
{
    TempDir dir;
    const std::string out = dir.File("masked.wav");
    ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
    auto samples = Sine(22050, 2, 4410, 440.0, 0.5);
    Document doc(22050, 2, samples);
    ASSERT_EQ(doc.audio->SetPlaybackDevice(doc.device.p), S_OK);
    ASSERT_EQ(doc.audio->Play(1000, 3000, 1, VARIANT_FALSE), S_OK);
    doc.WaitUntilStopped();
    auto got = Captured(out);
    ASSERT_EQ(got.size(), 2000u * 2);
    for (std::size_t f = 0; f < 2000; ++f) {
        ASSERT_EQ(got[2 * f], I16(samples[2 * (f + 1000)]));
        ASSERT_EQ(got[2 * f + 1], 0);
    }
}

// A looped range plays again and again from its start until StopPlay; what was heard is
// whole repetitions of the loop followed by a part of one.
TEST(EditedPlayback, LoopRepeatsTheRange)
{
    TempDir dir;
    const std::string out = dir.File("loop.wav");
    ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
    ScopedEnv pace("HARMOLITH_MME_CAPTURE_PACE", "realtime");
    std::vector<float> samples(8000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = Q16(double(i % 997) / 2000.0);
    Document doc(8000, 1, samples);
    ASSERT_EQ(doc.audio->SetPlaybackDevice(doc.device.p), S_OK);
    const LONGLONG begin = 100, end = 500; // 400 frames: one 320-frame block and one of 80
    ASSERT_EQ(doc.audio->Play(begin, end, 0xFFFFFFFF, VARIANT_TRUE), S_OK);
    // Wait until at least three loops have been heard.
    VARIANT_BOOL playing = VARIANT_FALSE, locked = VARIANT_FALSE;
    LONGLONG pos = 0;
    for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(doc.audio->GetPlayStatus(&playing, &locked, &pos), S_OK);
        ASSERT_EQ(playing, VARIANT_TRUE);
        ASSERT_GE(pos, begin);
        ASSERT_LT(pos, end + (end - begin));
        LONGLONG raw = 0;
        doc.device->GetPlaybackPos(&raw);
        LONGLONG offset = 0;
        doc.device->GetPosOffset(&offset);
        if (raw - offset >= 3 * (end - begin))
            break;
        usleep(1000);
    }
    ASSERT_EQ(doc.audio->StopPlay(), S_OK);
    ASSERT_EQ(doc.audio->GetPlayStatus(&playing, &locked, &pos), S_OK);
    EXPECT_EQ(playing, VARIANT_FALSE);
    EXPECT_EQ(locked, VARIANT_FALSE);
    auto got = Captured(out);
    ASSERT_GE(got.size(), 3u * 400u);
    for (std::size_t f = 0; f < got.size(); ++f)
        ASSERT_EQ(got[f], I16(samples[begin + LONGLONG(f % 400)])) << f;
}

// Scrubbing hands the device 100 ms grains played as 50 ms halves: the capture is silent
// until the first grain, then the grain's windowed halves repeating every 400 frames.
TEST(EditedPlayback, ScrubbingPlaysGrains)
{
    TempDir dir;
    const std::string out = dir.File("scrub.wav");
    ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
    ScopedEnv pace("HARMOLITH_MME_CAPTURE_PACE", "realtime");
    std::vector<float> samples(8000, Q16(0.5));
    Document doc(8000, 1, samples);
    EXPECT_EQ(CComQIPtr<IScrubSupport>(doc.audio)->StartScrub(), E_FAIL); // no device
    ASSERT_EQ(doc.audio->SetPlaybackDevice(doc.device.p), S_OK);
    auto scrub = CComQIPtr<IScrubSupport>(doc.audio);
    EXPECT_EQ(scrub->SetScrubPosition(100), E_FAIL); // not scrubbing
    ASSERT_EQ(scrub->StartScrub(), S_OK);
    ASSERT_EQ(scrub->SetScrubPosition(4000), S_OK);
    // Five half-grains of 400 frames are heard.
    LONGLONG heard = 0;
    for (int i = 0; i < 20000 && heard < 2000; ++i) {
        doc.device->GetPlaybackPos(&heard);
        usleep(1000);
    }
    ASSERT_EQ(scrub->StopScrub(), S_OK);
    EXPECT_EQ(scrub->StopScrub(), S_OK);
    auto got = Captured(out);
    ASSERT_GE(got.size(), 4u * 400u);
    // After the first non-silent half-grain every half is the same sum of window halves.
    std::size_t first = 0;
    while (first < got.size() && got[first] == 0)
        ++first;
    const std::size_t start = (first / 400 + 1) * 400;
    ASSERT_LE(start + 800, got.size());
    for (std::size_t i = start + 400; i < got.size(); ++i)
        ASSERT_EQ(got[i], got[i - 400]) << i;
    // sin + cos windows of a constant grain: at least the grain's level everywhere.
    for (std::size_t i = start; i < start + 400; ++i)
        ASSERT_GE(got[i], I16(0.5f) - 1);
}

TEST(EditedPlayback, Errors)
{
    Document doc(44100, 2, std::vector<float>(100, 0.0f));
    EXPECT_EQ(doc.audio->Play(0, 10, 3, VARIANT_FALSE), E_FAIL);
    EXPECT_EQ(doc.audio->ModifyPlayPosition(5), E_FAIL);
    VARIANT_BOOL playing, locked;
    LONGLONG pos;
    EXPECT_EQ(doc.audio->GetPlayStatus(&playing, &locked, &pos), S_FALSE);
    ASSERT_EQ(doc.audio->SetPlaybackDevice(doc.device.p), S_OK);
    EXPECT_EQ(doc.audio->Play(10, 10, 3, VARIANT_FALSE), S_OK); // empty: nothing starts
    EXPECT_EQ(doc.audio->GetPlayStatus(&playing, &locked, &pos), S_OK);
    EXPECT_EQ(playing, VARIANT_FALSE);
    {
        ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", "/nonexistent-folder/x.wav");
        EXPECT_EQ(doc.audio->Play(0, 50, 3, VARIANT_FALSE), E_FAIL); // the device cannot open
        // and says why on the caller's thread
        EXPECT_EQ(ErrorText(), u"The device cannot be enabled (its file cannot be opened or written).");
        // and is not playing the moment Play has answered
        EXPECT_EQ(doc.audio->GetPlayStatus(&playing, &locked, &pos), S_OK);
        EXPECT_EQ(playing, VARIANT_FALSE);
        auto scrub = CComQIPtr<IScrubSupport>(doc.audio);
        EXPECT_EQ(scrub->StartScrub(), E_FAIL);
        EXPECT_EQ(scrub->SetScrubPosition(100), E_FAIL); // no scrub runs
    }
    EXPECT_EQ(doc.audio->StopPlay(), S_OK);
}

// A device that fails mid-play (its capture file stops taking data) ends playback: the
// thread stops, the device closes and nothing is left running, and the client hears of it
// once, with the device's reason. A stop the client asks for raises nothing.
TEST(EditedPlayback, DeviceThatFailsMidPlayEndsPlayback)
{
    {
        TempDir dir;
        ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", dir.File("stopped.wav"));
        ScopedEnv pace("HARMOLITH_MME_CAPTURE_PACE", "realtime");
        Document doc(8000, 1, std::vector<float>(8000 * 60, 0.25f));
        StopSink sink;
        DWORD cookie = 0;
        ASSERT_EQ(AtlAdvise(doc.audio, &sink, DIID__IEAUpdateEvents, &cookie), S_OK);
        ASSERT_EQ(doc.audio->SetPlaybackDevice(doc.device.p), S_OK);
        ASSERT_EQ(doc.audio->Play(0, 8000 * 60, 0xFFFFFFFF, VARIANT_FALSE), S_OK);
        usleep(100000);
        EXPECT_EQ(doc.audio->StopPlay(), S_OK);
        EXPECT_EQ(sink.stopped.load(), 0);
        AtlUnadvise(doc.audio, DIID__IEAUpdateEvents, cookie);
    }
    TempDir dir;
    const std::string out = dir.File("full.wav");
    ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
    ScopedEnv pace("HARMOLITH_MME_CAPTURE_PACE", "realtime"); // a minute would take a minute
    const int threads = mmetest::ThreadCount();
    {
        Document doc(8000, 1, std::vector<float>(8000 * 60, 0.25f));
        StopSink sink;
        DWORD cookie = 0;
        ASSERT_EQ(AtlAdvise(doc.audio, &sink, DIID__IEAUpdateEvents, &cookie), S_OK);
        ASSERT_EQ(doc.audio->SetPlaybackDevice(doc.device.p), S_OK);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 8 * 1024; // half a second of audio
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const HRESULT hr = doc.audio->Play(0, 8000 * 60, 0xFFFFFFFF, VARIANT_FALSE);
        doc.WaitUntilStopped();
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
        ASSERT_EQ(hr, S_OK);
        VARIANT_BOOL locked = VARIANT_TRUE, playing;
        LONGLONG pos;
        ASSERT_EQ(doc.audio->GetPlayStatus(&playing, &locked, &pos), S_OK);
        EXPECT_EQ(locked, VARIANT_FALSE);
        EXPECT_EQ(sink.stopped.load(), 1);
        {
            std::lock_guard<std::mutex> lock(sink.mutex);
            EXPECT_FALSE(sink.reason.empty());
        }
        AtlUnadvise(doc.audio, DIID__IEAUpdateEvents, cookie);
    }
    EXPECT_FALSE(std::filesystem::exists(out)); // no half-written capture
    EXPECT_EQ(mmetest::ThreadCount(), threads);
}

// A jump back made while the short last block is read: playback goes on from the jump
// in whole blocks, not in blocks of the short one's size that skip the audio between.
TEST(EditedPlayback, JumpDuringTheShortLastBlockPlaysWholeBlocks)
{
    TempDir dir;
    const std::string out = dir.File("jump.wav");
    ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
    std::vector<float> ramp(1000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i) / 32767.0f;
    Document doc(8000, 1, ramp); // 320-frame blocks; the last of 0..1000 holds 40
    ASSERT_EQ(doc.audio->SetPlaybackDevice(doc.device.p), S_OK);
    bool jumped = false;
    doc.source.onRead = [&](ULONG elements) {
        if (elements == 40 && !jumped) {
            jumped = true;
            doc.audio->ModifyPlayPosition(0);
        }
    };
    ASSERT_EQ(doc.audio->Play(0, 1000, 0xFFFFFFFF, VARIANT_FALSE), S_OK);
    doc.WaitUntilStopped();
    doc.source.onRead = nullptr;
    ASSERT_TRUE(jumped);
    // 0..999 up to the jump, then on from 0 + one block: 320..999.
    std::vector<std::int16_t> expected;
    for (int i = 0; i < 1000; ++i)
        expected.push_back(std::int16_t(i));
    for (int i = 320; i < 1000; ++i)
        expected.push_back(std::int16_t(i));
    EXPECT_EQ(Captured(out), expected);
}

namespace {

// Scheduling policy and real-time priority of each thread of this process, from /proc.
struct ThreadSched {
    pid_t tid;
    int policy;
    int rtPriority;
};
std::vector<ThreadSched> ReadThreadScheduling()
{
    std::vector<ThreadSched> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
        // Fields from the state (3rd of the line) on: rt_priority is the 40th, policy the 41st.
        if (f.size() < 39)
            continue;
        out.push_back(
            {static_cast<pid_t>(std::stoi(e.path().filename().string())), std::stoi(f[38]), std::stoi(f[37])});
    }
    return out;
}

} // namespace

// Only the thread that feeds the device runs real-time, below the sound server's default of 10;
// the device's own thread and everything else keep normal scheduling.
TEST(EditedPlayback, OnlyTheFeedingThreadIsRealTime)
{
    TempDir dir;
    ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", dir.File("rt.wav"));
    ScopedEnv pace("HARMOLITH_MME_CAPTURE_PACE", "realtime");
    Document doc(8000, 1, std::vector<float>(8000 * 2, 0.25f));
    std::atomic<pid_t> feeder{0};
    std::atomic<int> reads{0};
    std::vector<ThreadSched> seen;
    std::mutex seenLock;
    doc.source.onRead = [&](ULONG) {
        feeder = static_cast<pid_t>(syscall(SYS_gettid));
        if (++reads == 10) {
            std::lock_guard lock(seenLock);
            seen = ReadThreadScheduling();
        }
    };
    ASSERT_EQ(doc.audio->SetPlaybackDevice(doc.device.p), S_OK);
    ASSERT_EQ(doc.audio->Play(0, 8000 * 2, 0xFFFFFFFF, VARIANT_FALSE), S_OK);
    for (int i = 0; i < 5000 && reads < 10; ++i)
        usleep(1000);
    ASSERT_GE(reads.load(), 10);
    doc.audio->StopPlay();
    std::lock_guard lock(seenLock);
    ASSERT_GE(seen.size(), 3u); // this one, the feeding thread, the device's thread
    bool feederSeen = false;
    for (const ThreadSched& t : seen) {
        if (t.tid == feeder) {
            feederSeen = true;
            if (t.policy == SCHED_OTHER)
                GTEST_SKIP() << "this process may not take real-time priority";
            EXPECT_EQ(t.policy, SCHED_FIFO);
            EXPECT_GT(t.rtPriority, 0);
            EXPECT_LT(t.rtPriority, 10);
        } else {
            EXPECT_EQ(t.policy, SCHED_OTHER) << "thread " << t.tid;
            EXPECT_EQ(t.rtPriority, 0) << "thread " << t.tid;
        }
    }
    EXPECT_TRUE(feederSeen);
}
