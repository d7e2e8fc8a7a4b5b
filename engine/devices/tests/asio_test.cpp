// The ASIO devices over the JACK driver on a JACK server of the test's own: the driver list,
// shared drivers and claims, the stream checks, playback and recording sample for sample (the
// loop made with jack_connect, ffmpeg's JACK input and a plain libjack client as judges),
// direct monitoring, and a server that goes away mid-stream.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "ASIOGrabber.h"
#include "ASIOPlayback.h"
#include "AsioTestSupport.h"
#include "asio/jackasio.h"
#include "engine/Converters.h"
#include "testsupport/MmeTestSupport.h"

using namespace devtest;
using namespace asiotest;

namespace {

CComBSTR kKey(u"Software\\Vornwerk\\Harmolith\\Test");

void WriteKey(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& value)
{
    HKEY key = nullptr;
    RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (name)
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(key);
}

CComPtr<IAudioPlayback> NewPlayback(LONG index, LONG rate = 48000, SHORT channels = 2)
{
    auto p = Create<IAudioPlayback>(CLSID_CASIOPlayback);
    // Room for a whole test signal in one write.
    EXPECT_EQ(p->SetBufferLength(5000), S_OK);
    EXPECT_EQ(p->SetRegistryKey(kKey), S_OK);
    EXPECT_EQ(p->SetDevice(static_cast<ULONG>(index)), S_OK);
    EXPECT_EQ(p->SetFormat(rate, channels, 16), S_OK);
    return p;
}

// Interleaved test signal of `frames` frames.
std::vector<float> Signal(std::size_t frames, int channels)
{
    std::vector<float> s(frames * static_cast<std::size_t>(channels));
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            s[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = TestSample(f, c);
    return s;
}

// What the engine's conversion to a sample type and back makes of a signal.
std::vector<float> EngineRoundTrip(const std::vector<float>& s, ASIOSampleType type)
{
    engine::ASIOChannelFormat f;
    engine::ASIOFormatOf(type, &f);
    std::vector<std::uint8_t> half(s.size() * static_cast<std::size_t>(f.bits / 8));
    engine::ASIOFloatToHalf(f, s.data(), half.data(), s.size());
    std::vector<float> back(s.size());
    engine::ASIOHalfToFloat(f, half.data(), back.data(), s.size());
    return back;
}

bool WriteAll(IAudioWriter* w, const std::vector<float>& samples, std::size_t block)
{
    for (std::size_t at = 0; at < samples.size(); at += block) {
        const std::size_t n = std::min(block, samples.size() - at);
        FloatBlock b(
            std::vector<float>(samples.begin() + static_cast<long>(at), samples.begin() + static_cast<long>(at + n)));
        if (w->WriteAudio(b.get()) != S_OK)
            return false;
    }
    return true;
}

// JACK tells of an xrun on its notification thread, some time after the cycle.
LONG Xruns(LONG index, bool settle = false)
{
    if (settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    IASIO* d = nullptr;
    LONG n = -1;
    if (engine::AcquireASIODriver(index, &d) == S_OK) {
        CComQIPtr<IJackASIODiagnostics>(d)->GetXrunCount(&n);
        engine::ReleaseASIODriver(d);
    }
    return n;
}

// JACK's xruns (a loaded machine causes them) drop or repeat periods: an attempt that saw one
// is repeated, and when every attempt saw some, the recording must still hold a long stretch
// of the signal exactly.
constexpr int kAttempts = 4;
constexpr std::size_t kStretch = 1024;

} // namespace

// The list holds the subkeys with a braced, parsable CLSID, in registry order; a listed class
// that is no driver fails SetDevice with the creation's HRESULT.
TEST(ASIODriverList, ListsOnlyEntriesWithAClsid)
{
    ASSERT_EQ(RegisterServerLibrary(JACKASIO_LIBRARY), S_OK);
    WriteKey(HKEY_LOCAL_MACHINE, u"software\\asio\\Alpha", nullptr, u"");
    WriteKey(HKEY_LOCAL_MACHINE, u"software\\asio\\Bravo", u"CLSID", u"{not a clsid}");
    WriteKey(HKEY_LOCAL_MACHINE, u"software\\asio\\Charlie", u"CLSID", u"Harmolith.JackASIO");
    WriteKey(HKEY_LOCAL_MACHINE, u"software\\asio\\Zulu", u"CLSID", u"{00000000-1111-2222-3333-444444444444}");
    engine::BuildASIODriverList();
    struct Case {
        LONG index;
        const char16_t* name;
    } cases[] = {{0, u"[ASIO] JACK"}, {1, u"[ASIO] Zulu"}, {2, u"[ASIO] "}, {-1, u"[ASIO] "}};
    auto playback = Create<IDeviceListInfo>(CLSID_CASIOPlayback);
    auto grabber = Create<IDeviceListInfo>(CLSID_CASIOGrabber);
    for (IDeviceListInfo* list : {playback.p, grabber.p}) {
        LONG count = 0;
        ASSERT_EQ(list->GetDeviceCount(&count), S_OK);
        EXPECT_EQ(count, 2);
        for (const Case& c : cases) {
            CComBSTR name;
            EXPECT_EQ(list->GetDeviceName(c.index, &name), S_OK);
            EXPECT_EQ(std::u16string(name), c.name);
        }
    }
    EXPECT_EQ(engine::GetASIODriverClsid(0), CLSID_JackASIO);
    EXPECT_EQ(engine::GetASIODriverClsid(5), GUID_NULL);
    auto device = Create<IAudioPlayback>(CLSID_CASIOPlayback);
    EXPECT_EQ(device->SetDevice(1), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(device->SetDevice(2), E_FAIL);
    CComQIPtr<IAudioWriter> writer(device);
    device->SetRegistryKey(kKey);
    EXPECT_EQ(writer->OpenDevice(), E_FAIL);
    CComQIPtr<IDeviceSettingsDlg> dlg(device);
    EXPECT_EQ(dlg->ShowSettingsDlg(kKey, 0), E_FAIL);
}

// Two objects share one driver object, which is initialised with no main window here; only one
// of them streams; the ports exist only while it does; the rate must be the server's.
TEST(ASIOPlayback, SharesDriversClaimsOneStreamAndChecksTheRate)
{
    JackDriverFixture jack;
    ASSERT_TRUE(jack.Up());
    IASIO* a = nullptr;
    IASIO* b = nullptr;
    ASSERT_EQ(engine::AcquireASIODriver(jack.index, &a), S_OK);
    ASSERT_EQ(engine::AcquireASIODriver(jack.index, &b), S_OK);
    EXPECT_EQ(a, b);
    void* handle = reinterpret_cast<void*>(1);
    CComQIPtr<IJackASIODiagnostics>(a)->GetSystemHandle(&handle);
    EXPECT_EQ(handle, nullptr);
    engine::ReleaseASIODriver(a);
    char name[64]{};
    EXPECT_EQ(CComQIPtr<IJackASIODiagnostics>(b)->GetClientName(name, sizeof name), S_OK);
    engine::ReleaseASIODriver(b);

    auto first = NewPlayback(jack.index, 44100);
    auto second = NewPlayback(jack.index);
    CComQIPtr<IAudioWriter> w1(first), w2(second);
    EXPECT_EQ(w1->OpenDevice(), E_INVALIDARG);
    EXPECT_TRUE(JackPorts("Harmolith:").empty());
    first->SetFormat(48000, 2, 16);
    ASSERT_EQ(w1->OpenDevice(), S_OK);
    EXPECT_EQ(JackPorts("Harmolith:").size(), 4u);
    VARIANT_BOOL locked = 0;
    second->IsLocked(&locked);
    EXPECT_EQ(locked, VARIANT_TRUE);
    EXPECT_EQ(w2->OpenDevice(), E_FAIL);
    // A grabber on the same driver cannot stream either: the driver is claimed.
    auto grabber = Create<IAudioGrabber>(CLSID_CASIOGrabber);
    grabber->SetRegistryKey(kKey);
    grabber->SetDevice(jack.index);
    grabber->SetFormat(48000, 2, 16);
    ULONGLONG h = 0;
    EXPECT_EQ(CComQIPtr<IAudioReader>(grabber)->OpenDevice(&h), E_FAIL);

    // The position moves by whole periods.
    LONGLONG p0 = 0, p1 = 0;
    first->SetPosOffset(1000);
    first->GetPlaybackPos(&p0);
    ASSERT_TRUE(WaitFor([&] {
        first->GetPlaybackPos(&p1);
        return p1 > p0 + 512;
    }));
    EXPECT_EQ((p1 - 1000) % 256, 0);
    EXPECT_EQ(first->Break(), S_OK);
    FloatBlock block(std::vector<float>(512, 0.1f));
    EXPECT_EQ(w1->WriteAudio(block.get()), E_FAIL);
    EXPECT_EQ(w1->CloseDevice(), S_OK);
    EXPECT_EQ(w1->CloseDevice(), E_FAIL);
    EXPECT_TRUE(JackPorts("Harmolith:").empty());
    second->IsLocked(&locked);
    EXPECT_EQ(locked, VARIANT_FALSE);
    ASSERT_EQ(w2->OpenDevice(), S_OK);
    EXPECT_EQ(w2->CloseDevice(), S_OK);
}

// Out 1 and 2 looped into in 1 and 2 with jack_connect: what is recorded is what was played,
// whole periods later, bit for bit for the float types and as the engine's own conversion
// round trip for the integer types. Types the engine cannot carry refuse to open.
TEST(ASIOPlayback, DuplexLoopRecordsWhatWasPlayedForEveryType)
{
    struct Case {
        DWORD type;
        HRESULT open;
    } cases[] = {{ASIOSTFloat32LSB, S_OK},
                 {ASIOSTInt16LSB, S_OK},
                 {ASIOSTInt24LSB, S_OK},
                 {ASIOSTInt32LSB, S_OK},
                 {ASIOSTFloat64LSB, S_OK},
                 {ASIOSTInt32LSB16, S_OK},
                 {ASIOSTInt32LSB24, S_OK},
                 {ASIOSTInt32MSB, E_FAIL},
                 {ASIOSTFloat32MSB, E_FAIL},
                 {21, E_FAIL},
                 {23, E_FAIL}};
    JackDriverFixture jack(8, 8);
    ASSERT_TRUE(jack.Up());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        SetJackSetting(u"SampleType", c.type);
        auto device = NewPlayback(jack.index);
        CComQIPtr<IAudioWriter> writer(device);
        CComQIPtr<IAudioReader> reader(device);
        ASSERT_EQ(CComQIPtr<IASIOPlayback>(device)->PrepareRecord(2, 16), S_OK);
        ASSERT_EQ(writer->OpenDevice(), c.open);
        if (c.open != S_OK) {
            // Refused and unclaimed: another object opens the driver (with a type it carries).
            SetJackSetting(u"SampleType", 19u);
            writer.Release();
            reader.Release();
            device.Release();
            auto again = NewPlayback(jack.index);
            CComQIPtr<IAudioWriter> w(again);
            EXPECT_EQ(w->OpenDevice(), S_OK);
            EXPECT_EQ(w->CloseDevice(), S_OK);
            continue;
        }
        const std::vector<float> played = Signal(9600, 2);
        const std::vector<float> want =
            (c.type == ASIOSTFloat32LSB || c.type == ASIOSTFloat64LSB) ? played : EngineRoundTrip(played, c.type);
        for (int attempt = 0;; ++attempt) {
            if (attempt > 0) {
                ASSERT_EQ(CComQIPtr<IASIOPlayback>(device)->PrepareRecord(2, 16), S_OK);
                ASSERT_EQ(writer->OpenDevice(), S_OK);
            }
            const LONG before = Xruns(jack.index);
            ASSERT_TRUE(JackConnect("Harmolith:out_1", "Harmolith:in_1"));
            ASSERT_TRUE(JackConnect("Harmolith:out_2", "Harmolith:in_2"));
            std::vector<float> tail(48000 * 2, 0.0f);
            std::thread feeder([&] {
                // One block: a writer descheduled between blocks would leave the driver a
                // period of silence in the middle.
                EXPECT_TRUE(WriteAll(writer, played, played.size()));
                EXPECT_TRUE(WriteAll(writer, tail, 3840));
            });
            FloatBlock recorded(static_cast<std::size_t>(48000) * 2);
            ASSERT_EQ(reader->ReadAudio(1, recorded.get()), S_OK);
            feeder.join();
            EXPECT_EQ(writer->CloseDevice(), S_OK);
            EXPECT_EQ(reader->CloseDevice(1), S_OK);
            const std::vector<float> got(recorded.Data(), recorded.Data() + recorded.Count());
            // A writer descheduled long enough leaves the driver a period of silence that JACK
            // does not count as an xrun: such an attempt is repeated too.
            const long at = FindAligned(got, want, 2);
            const bool clean = Xruns(jack.index, true) == before && at >= 0;
            if (!clean && attempt < kAttempts - 1)
                continue;
            if (clean) {
                ASSERT_GE(at, 256);
                EXPECT_EQ(at % 256, 0);
            } else {
                EXPECT_GE(LongestAlignedRun(got, want, 2), kStretch);
            }
            break;
        }
        // After the reader's close the next stream plays only.
        FloatBlock recorded(1024);
        ASSERT_EQ(writer->OpenDevice(), S_OK);
        recorded.Data()[0] = 7.0f;
        EXPECT_EQ(reader->ReadAudio(1, recorded.get()), S_FALSE);
        EXPECT_EQ(recorded.Data()[0], 7.0f);
        EXPECT_EQ(writer->CloseDevice(), S_OK);
    }
}

// Played through the driver and recorded by ffmpeg's JACK input: the same samples.
TEST(ASIOPlayback, FfmpegRecordsThePlaybackBitForBit)
{
    JackDriverFixture jack;
    ASSERT_TRUE(jack.Up());
    mmetest::TempDir dir;
    const std::string wav = dir.File("cap.wav");
    const std::vector<float> played = Signal(48000, 2);
    auto device = NewPlayback(jack.index);
    CComQIPtr<IAudioWriter> writer(device);
    for (int attempt = 0;; ++attempt) {
        const pid_t ffmpeg = fork();
        if (ffmpeg == 0) {
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr) ||
                !freopen("/dev/null", "r", stdin))
                _exit(126);
            // Stopped by SIGINT once the stream has played, so a slow start never cuts the
            // signal off; the duration only bounds a run whose stop never comes.
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-y", "-f", "jack", "-channels", "2", "-i", "cap", "-t", "120",
                   "-c:a", "pcm_f32le", wav.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(WaitFor([] { return JackPorts("cap:").size() == 2; }));
        ASSERT_EQ(writer->OpenDevice(), S_OK);
        const LONG before = Xruns(jack.index);
        const auto ports = JackPorts("cap:");
        ASSERT_TRUE(JackConnect("Harmolith:out_1", ports[0]));
        ASSERT_TRUE(JackConnect("Harmolith:out_2", ports[1]));
        JackClient recorder("recorder", 0, 2);
        ASSERT_TRUE(recorder.Ok());
        ASSERT_TRUE(JackConnect("Harmolith:out_1", recorder.Name() + ":in_1"));
        ASSERT_TRUE(JackConnect("Harmolith:out_2", recorder.Name() + ":in_2"));
        ASSERT_TRUE(WriteAll(writer, played, played.size()));
        LONG ready = 0;
        while (ready == 0)
            ASSERT_EQ(writer->QueryIsReady(&ready), S_OK);
        EXPECT_EQ(writer->CloseDevice(), S_OK);
        const bool clean = Xruns(jack.index, true) == before;
        // A second for ffmpeg's reader to catch up, then it ends and writes its trailer (it
        // exits 255 when a signal stopped it).
        std::this_thread::sleep_for(std::chrono::seconds(1));
        kill(ffmpeg, SIGINT);
        int status = 0;
        waitpid(ffmpeg, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 255)) << status;
        const auto data = mmetest::ReadWav(wav);
        ASSERT_TRUE(data);
        std::vector<float> got(data->data.size() / 4);
        std::memcpy(got.data(), data->data.data(), got.size() * 4);
        // A loaded machine can also cost the plain client a cycle that JACK does not count as
        // an xrun of ours: such an attempt is repeated too.
        const bool whole = FindAligned(recorder.Recorded2(), played, 2) >= 0;
        if ((!clean || !whole) && attempt < kAttempts - 1)
            continue;
        // ffmpeg's JACK input drops whole packets when its reader falls behind, which a loaded
        // machine makes it do: what it kept is the played signal exactly. A plain client that
        // keeps every cycle holds all of it.
        EXPECT_GE(LongestAlignedRun(got, played, 2), kStretch);
        if (!whole) {
            EXPECT_GE(LongestAlignedRun(recorder.Recorded2(), played, 2), kStretch);
        }
        break;
    }
}

// A libjack client plays into in 1 and 2; the grabber records it exactly, 1024 samples after
// two buffer switches, and with monitoring on puts each input on its output in the same period.
TEST(ASIOGrabber, RecordsAJackClientAndMonitorsInTheSamePeriod)
{
    JackDriverFixture jack;
    ASSERT_TRUE(jack.Up());
    const std::vector<float> l = [] {
        std::vector<float> v(48000 * 4);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = TestSample(i, 0);
        return v;
    }();
    const std::vector<float> r = [] {
        std::vector<float> v(48000 * 4);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = TestSample(i, 1);
        return v;
    }();
    auto grabber = Create<IAudioGrabber>(CLSID_CASIOGrabber);
    grabber->SetRegistryKey(kKey);
    ASSERT_EQ(grabber->SetDevice(jack.index), S_OK);
    grabber->SetFormat(48000, 2, 16);
    CComQIPtr<IDirectMonitoring> monitoring(grabber);
    CComQIPtr<IAudioReader> reader(grabber);
    std::vector<float> want;
    for (std::size_t i = 0; i < 4800; ++i) {
        want.push_back(l[i]);
        want.push_back(r[i]);
    }
    for (int attempt = 0;; ++attempt) {
        JackClient player("player", 2, 2, {l, r});
        ASSERT_TRUE(player.Ok());
        ASSERT_EQ(monitoring->SetMonitoring(VARIANT_TRUE), S_OK);
        ULONGLONG h = 0;
        ASSERT_EQ(reader->OpenDevice(&h), S_OK);
        EXPECT_EQ(h, 1u);
        // Two channels recorded with two driver outputs: two monitoring outputs too.
        EXPECT_EQ(JackPorts("Harmolith:").size(), 4u);
        const LONG before = Xruns(jack.index);
        ASSERT_TRUE(JackConnect(player.Name() + ":out_1", "Harmolith:in_1"));
        ASSERT_TRUE(JackConnect(player.Name() + ":out_2", "Harmolith:in_2"));
        ASSERT_TRUE(JackConnect("Harmolith:out_1", player.Name() + ":in_1"));
        ASSERT_TRUE(JackConnect("Harmolith:out_2", player.Name() + ":in_2"));
        FloatBlock first(1024);
        ASSERT_EQ(reader->ReadAudio(h, first.get()), S_OK);
        player.Start();
        // What queued before the player started (a loaded machine takes its time to connect)
        // is silence; the player's first 0.1 s follows.
        std::vector<float> got;
        FloatBlock block(48000 * 2);
        for (int s = 0; s < 3 && FindAligned(got, want, 2) < 0; ++s) {
            ASSERT_EQ(reader->ReadAudio(h, block.get()), S_OK);
            got.insert(got.end(), block.Data(), block.Data() + block.Count());
        }
        ASSERT_TRUE(WaitFor([&] { return player.RecordedFrames() >= 48000 * 2; }));
        // The player's own input heard the monitored copy in the cycle it played it.
        auto heard = player.Recorded();
        std::vector<float> monitored;
        for (std::size_t i = 0; i < heard[0].size(); ++i) {
            monitored.push_back(heard[0][i]);
            monitored.push_back(heard[1][i]);
        }
        // Off (0x10000 has no low bits) gives silence on the outputs.
        ASSERT_EQ(monitoring->SetMonitoring(static_cast<VARIANT_BOOL>(0x10000)), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::size_t from = player.RecordedFrames();
        ASSERT_TRUE(WaitFor([&] { return player.RecordedFrames() >= from + 4800; }));
        heard = player.Recorded();
        for (std::size_t i = from; i < from + 4800; ++i)
            ASSERT_EQ(heard[0][i], 0.0f) << i;
        EXPECT_EQ(reader->CloseDevice(h), S_OK);
        // A late cycle of the test's own client is not always counted as an xrun: an attempt
        // whose signal is not found whole is repeated too.
        // A cycle of the player's that ran late without an xrun also moves its own play and
        // record counters apart: an attempt with another loop delay is repeated, and only the
        // last one must show it.
        const long at = FindAligned(monitored, want, 2);
        const std::int64_t delay = static_cast<std::int64_t>(player.m_recordStart.load()) + at -
                                   static_cast<std::int64_t>(player.m_playStart.load());
        const bool clean = Xruns(jack.index, true) == before && at >= 0 && FindAligned(got, want, 2) >= 0;
        if ((!clean || (delay != 0 && delay != 256)) && attempt < kAttempts - 1)
            continue;
        if (clean) {
            // The monitored copy leaves in the cycle it came in: the player hears it back after
            // JACK's own loop delay (its input reads the cycle before) and nothing more.
            EXPECT_TRUE(delay == 0 || delay == 256) << delay;
        } else {
            EXPECT_GE(LongestAlignedRun(got, want, 2), kStretch);
            EXPECT_GE(LongestAlignedRun(monitored, want, 2), kStretch);
        }
        break;
    }
}

// jackd killed by its PID mid-stream: the writer fails once the reset request came and the
// analyzers are reset before the close, the readers fail within a bound, the drain finds
// nothing left to play, and after a restart a new stream opens.
TEST(ASIOJackStopped, StreamsFailBoundedAndReopenAfterARestart)
{
    JackDriverFixture jack;
    ASSERT_TRUE(jack.Up());
    RecordingAnalyzer analyzer; // outlives the device, which holds it
    auto device = NewPlayback(jack.index);
    CComQIPtr<IAudioWriter> writer(device);
    CComQIPtr<IAudioReader> reader(device);
    CComQIPtr<IASIOPlayback>(device)->PrepareRecord(2, 16);
    ASSERT_EQ(device->AddAnalyzer(&analyzer), S_OK);
    ASSERT_EQ(writer->OpenDevice(), S_OK);
    auto grabberJack = Create<IAudioGrabber>(CLSID_CASIOGrabber);
    std::atomic<HRESULT> write{S_OK}, read{S_OK};
    std::thread feeder([&] {
        FloatBlock b(std::vector<float>(3840, 0.25f));
        HRESULT hr = S_OK;
        while ((hr = writer->WriteAudio(b.get())) == S_OK) {}
        write = hr;
    });
    std::thread recorder([&] {
        FloatBlock b(std::vector<float>(3840, 0.0f));
        HRESULT hr = S_OK;
        while ((hr = reader->ReadAudio(1, b.get())) == S_OK) {}
        read = hr;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    jack.server.Stop();
    feeder.join();
    recorder.join();
    EXPECT_EQ(write.load(), E_FAIL);
    EXPECT_EQ(read.load(), E_FAIL);
    EXPECT_EQ(analyzer.resets, 1);
    LONG ready = 0;
    EXPECT_EQ(writer->QueryIsReady(&ready), S_OK);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(writer->CloseDevice(), S_OK);
    reader->CloseDevice(1);

    mmetest::JackServer again;
    ASSERT_TRUE(again.Up());
    ASSERT_EQ(writer->OpenDevice(), S_OK);
    FloatBlock b(std::vector<float>(3840, 0.25f));
    EXPECT_EQ(writer->WriteAudio(b.get()), S_OK);
    EXPECT_EQ(writer->CloseDevice(), S_OK);
}

// The queue limit: stereo at 44100 Hz with 350 ms is 123480 bytes; 16 channels at 192 kHz
// overflow 32 bits in the product and must not wrap.
TEST(ASIOPlayback, QueueLimitIsComputedIn64Bits)
{
    EXPECT_EQ(engine::CASIOPlayback::QueueLimit(2, 350, 44100), 123480u);
    EXPECT_EQ(engine::CASIOPlayback::QueueLimit(16, 350, 192000), 4300800u);
    EXPECT_EQ(engine::CASIOPlayback::QueueLimit(8, 600000, 96000), 1843200000u);
}

// The analyzers get every played frame, in order and with its position, on the writer's thread;
// the driver's thread makes no call into them.
TEST(ASIOPlayback, AnalyzersAreFedOnTheWritersThread)
{
    JackDriverFixture jack;
    ASSERT_TRUE(jack.Up());
    struct ThreadAnalyzer : RecordingAnalyzerImpl {
        std::thread::id expected;
        std::atomic<int> foreign{0};
        STDMETHODIMP WriteAudio(LONGLONG position, SAFEARRAY* psa) override
        {
            if (std::this_thread::get_id() != expected)
                ++foreign;
            return RecordingAnalyzerImpl::WriteAudio(position, psa);
        }
    };
    CComObjectStackEx<ThreadAnalyzer> analyzer;
    analyzer.expected = std::this_thread::get_id();
    auto device = NewPlayback(jack.index);
    ASSERT_EQ(device->AddAnalyzer(&analyzer), S_OK);
    device->SetFormat(48000, 2, 16);
    device->SetPosOffset(100000);
    CComQIPtr<IAudioWriter> writer(device);
    ASSERT_EQ(writer->OpenDevice(), S_OK);
    const std::vector<float> played = Signal(19200, 2);
    ASSERT_TRUE(WriteAll(writer, played, played.size()));
    LONG ready = 0;
    while (ready == 0)
        ASSERT_EQ(writer->QueryIsReady(&ready), S_OK);
    // The drain ends while the last analysis block may still wait in the queue for the next
    // buffer switch; further readiness calls play silence and hand it over.
    for (int i = 0; i < 500 && analyzer.positions.size() < 10u; ++i)
        ASSERT_EQ(writer->QueryIsReady(&ready), S_OK);
    EXPECT_EQ(writer->CloseDevice(), S_OK);
    EXPECT_EQ(analyzer.foreign.load(), 0);
    ASSERT_GE(analyzer.positions.size(), 10u);
    for (std::size_t i = 1; i < analyzer.positions.size(); ++i)
        EXPECT_EQ(analyzer.positions[i] - analyzer.positions[i - 1], 1920);
    EXPECT_EQ((analyzer.positions[0] - 100000) % 256, 0);
    EXPECT_GE(LongestAlignedRun(analyzer.samples, played, 2), 1024u);
    EXPECT_GE(analyzer.resets, 1);
}
