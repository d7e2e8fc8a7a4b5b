#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "testsupport/Collector.h"
#include "testsupport/MmeTestSupport.h"
#include "registry/registry.h"
#include "win/strings.h"

using namespace mmetest;

namespace {

UINT DeviceNamed(const std::u16string& name)
{
    const UINT n = waveOutGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        WAVEOUTCAPSW caps{};
        if (waveOutGetDevCapsW(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
            return i;
    }
    return WAVE_MAPPER - 1;
}

struct Buffers {
    std::vector<std::unique_ptr<WAVEHDR>> headers;
    std::vector<std::vector<char>> data;
    WAVEHDR* Add(const void* bytes, std::size_t size)
    {
        data.emplace_back(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + size);
        auto h = std::make_unique<WAVEHDR>();
        std::memset(h.get(), 0, sizeof(WAVEHDR));
        h->lpData = data.back().data();
        h->dwBufferLength = static_cast<DWORD>(size);
        headers.push_back(std::move(h));
        return headers.back().get();
    }
};

} // namespace

TEST(WaveOutDevices, ListHasOurOwnDevicesAndRefusesBadIds)
{
    const UINT n = waveOutGetNumDevs();
    ASSERT_GE(n, 3u);
    EXPECT_LT(DeviceNamed(u"Null Device"), n);
    EXPECT_LT(DeviceNamed(u"Capture Device"), n);
    WAVEOUTCAPSW caps{};
    EXPECT_EQ(waveOutGetDevCapsW(n, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutGetDevCapsW(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    HWAVEOUT h = nullptr;
    WAVEFORMATEX f = PcmFormat(44100, 2, 16);
    EXPECT_EQ(waveOutOpen(&h, n, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
}

// The capture device hears exactly what was written, buffers come back in order, the
// position counts the frames played, and an outside tool hears the tone.
TEST(WaveOutCapture, PlaysExactSamplesInOrderAndSoxHearsTheTone)
{
    TempDir dir;
    const std::string out = dir.File("played.wav");
    ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
    const int threadsBefore = ThreadCount();

    const DWORD rate = 44100;
    auto sine = Sine16(rate, 1, rate, 1000.0, 0.5);
    Collector collector;
    WAVEFORMATEX f = PcmFormat(rate, 1, 16);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, collector.Callback(), collector.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffers buffers;
    const std::size_t per = 1764; // 40 ms
    for (std::size_t at = 0; at < sine.size(); at += per) {
        const std::size_t frames = std::min(per, sine.size() - at);
        WAVEHDR* hdr = buffers.Add(sine.data() + at, frames * 2);
        ASSERT_EQ(waveOutPrepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // A trailing partial frame is not played.
    const char odd[3] = {1, 2, 3};
    WAVEHDR* last = buffers.Add(odd, 3);
    ASSERT_EQ(waveOutPrepareHeader(h, last, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, last, sizeof(WAVEHDR)), MMSYSERR_NOERROR);

    ASSERT_TRUE(collector.WaitFor(buffers.headers.size()));
    for (std::size_t i = 0; i < buffers.headers.size(); ++i) {
        EXPECT_EQ(collector.done[i], buffers.headers[i].get()) << "buffer " << i << " out of order";
        EXPECT_TRUE(buffers.headers[i]->dwFlags & WHDR_DONE);
        EXPECT_FALSE(buffers.headers[i]->dwFlags & WHDR_INQUEUE);
    }
    MMTIME t{};
    t.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.wType, UINT(TIME_SAMPLES));
    EXPECT_EQ(t.u.sample, rate + 1);
    for (auto& hdr : buffers.headers)
        EXPECT_EQ(waveOutUnprepareHeader(h, hdr.get(), sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(collector.opened, 1);
    EXPECT_EQ(collector.closed, 1);
    EXPECT_EQ(ThreadCount(), threadsBefore);

    auto wav = ReadWav(out);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->tag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wav->rate, rate);
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->bits, 16);
    std::vector<std::uint8_t> expected(sine.size() * 2 + 2);
    std::memcpy(expected.data(), sine.data(), sine.size() * 2);
    expected[sine.size() * 2] = 1;
    expected[sine.size() * 2 + 1] = 2;
    EXPECT_EQ(wav->data, expected);

    // A 0.5 sine has an RMS of 0.5 / sqrt(2).
    auto rms = SoxStat(out, "RMS     amplitude");
    auto hz = SoxStat(out, "Rough   frequency");
    ASSERT_TRUE(rms && hz) << "sox stat failed";
    EXPECT_NEAR(*rms, 0.3536, 0.002);
    EXPECT_NEAR(*hz, 1000.0, 15.0);
}

// Formats that no device can play, and formats the capture device is told to refuse,
// answer WAVERR_BADFORMAT and leave no file behind.
TEST(WaveOutCapture, RefusesBadFormats)
{
    TempDir dir;
    const std::string out = dir.File("refused.wav");
    ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
    struct Case {
        const char* name;
        WAVEFORMATEXTENSIBLE format;
    };
    auto plain = [](WAVEFORMATEX f) {
        WAVEFORMATEXTENSIBLE x{};
        x.Format = f;
        return x;
    };
    std::vector<Case> cases;
    cases.push_back({"zero channels", plain(PcmFormat(44100, 0, 16))});
    auto f = PcmFormat(44100, 2, 16);
    f.nBlockAlign = 2;
    cases.push_back({"block align disagrees", plain(f)});
    f = PcmFormat(44100, 2, 16);
    f.nAvgBytesPerSec = 1000;
    cases.push_back({"byte rate disagrees", plain(f)});
    cases.push_back({"12-bit", plain(PcmFormat(44100, 2, 12))});
    cases.push_back({"16-bit float", plain(PcmFormat(44100, 2, 16, true))});
    cases.push_back({"zero rate", plain(PcmFormat(0, 2, 16))});
    f = PcmFormat(44100, 2, 16);
    f.wFormatTag = 0x55;
    cases.push_back({"compressed tag", plain(f)});
    auto x = ExtensibleFormat(44100, 2, 16, false, 3);
    x.Format.cbSize = 10;
    cases.push_back({"extensible too short", x});
    x = ExtensibleFormat(44100, 2, 16, false, 3);
    x.Samples.wValidBitsPerSample = 20;
    cases.push_back({"valid bits above container", x});
    x = ExtensibleFormat(44100, 2, 16, false, 3);
    x.SubFormat.Data1 = 0x55;
    cases.push_back({"unknown sub-format", x});
    for (auto& c : cases) {
        HWAVEOUT h = nullptr;
        EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &c.format.Format, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT) << c.name;
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &c.format.Format, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT)
            << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0) << "temporary file left";
}

// A device that takes only the extensible form refuses the plain one, so a client's
// extensible retry is what opens it; the file keeps the extensible format chunk.
TEST(WaveOutCapture, ExtensibleOnlyDeviceTakesTheRetry)
{
    TempDir dir;
    const std::string out = dir.File("ext.wav");
    ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
    ScopedEnv accept("HARMOLITH_MME_CAPTURE_ACCEPT", "extensible");
    HWAVEOUT h = nullptr;
    WAVEFORMATEX plain = PcmFormat(48000, 1, 32, true);
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &plain, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    auto x = ExtensibleFormat(48000, 1, 32, true, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT);
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &x.Format, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::vector<float> samples(4800);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i) / 4800.0f - 0.5f;
    Buffers buffers;
    WAVEHDR* hdr = buffers.Add(samples.data(), samples.size() * 4);
    ASSERT_EQ(waveOutPrepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Polling the done flag, as a client without a callback does.
    for (int i = 0; i < 20000 && !(__atomic_load_n(&hdr->dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE); ++i)
        usleep(1000);
    ASSERT_TRUE(hdr->dwFlags & WHDR_DONE);
    ASSERT_EQ(waveOutUnprepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    auto wav = ReadWav(out);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->tag, WAVE_FORMAT_EXTENSIBLE);
    ASSERT_EQ(wav->data.size(), samples.size() * 4);
    EXPECT_EQ(std::memcmp(wav->data.data(), samples.data(), wav->data.size()), 0);
    auto max = SoxStat(out, "Maximum amplitude");
    ASSERT_TRUE(max);
    EXPECT_NEAR(*max, 0.4998, 0.0005);
}

// Reset gives every queued buffer back (each with its message) and the position
// starts again from 0; close refuses while buffers are queued.
TEST(WaveOutNull, ResetReturnsEveryBuffer)
{
    const UINT null = DeviceNamed(u"Null Device");
    Collector collector;
    WAVEFORMATEX f = PcmFormat(8000, 1, 16);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, null, &f, collector.Callback(), collector.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<std::int16_t> second(8000, 100);
    Buffers buffers;
    for (int i = 0; i < 10; ++i) {
        WAVEHDR* hdr = buffers.Add(second.data(), second.size() * 2);
        ASSERT_EQ(waveOutPrepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Ten seconds of audio in real time: still queued now.
    EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(h, buffers.headers.back().get(), sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutWrite(h, buffers.headers.back().get(), sizeof(WAVEHDR)), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(collector.Count(), buffers.headers.size());
    for (std::size_t i = 0; i < buffers.headers.size(); ++i) {
        EXPECT_EQ(collector.done[i], buffers.headers[i].get());
        EXPECT_EQ(buffers.headers[i]->dwFlags & (WHDR_DONE | WHDR_INQUEUE), DWORD(WHDR_DONE));
    }
    MMTIME t{};
    t.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.u.sample, 0u);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST(WaveOutErrors, HandlesHeadersAndCallbacks)
{
    WAVEFORMATEX f = PcmFormat(8000, 1, 16);
    const UINT null = DeviceNamed(u"Null Device");
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, null, &f, 0, 0, CALLBACK_WINDOW), MMSYSERR_INVALFLAG);
    EXPECT_EQ(waveOutOpen(&h, null, &f, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&h, null, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveOutOpen(&h, null, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    WAVEHDR hdr{};
    std::int16_t data[80] = {};
    hdr.lpData = reinterpret_cast<LPSTR>(data);
    hdr.dwBufferLength = sizeof data;
    EXPECT_EQ(waveOutWrite(h, &hdr, sizeof hdr), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutPrepareHeader(h, &hdr, 8), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(h, nullptr, sizeof hdr), MMSYSERR_INVALPARAM);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    // A closed or invented handle is refused without being followed.
    EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
    MMTIME t{};
    EXPECT_EQ(waveOutGetPosition(reinterpret_cast<HWAVEOUT>(&t), &t, sizeof t), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(reinterpret_cast<HWAVEOUT>(0x1234)), MMSYSERR_INVALHANDLE);
    // A handle is never issued twice: a device opened after the close does not answer
    // to the closed one's handle, even where it takes over the same memory.
    HWAVEOUT next = nullptr;
    ASSERT_EQ(waveOutOpen(&next, null, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_NE(next, h);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(next), MMSYSERR_NOERROR);
    WCHAR text[64];
    EXPECT_EQ(waveOutGetErrorTextW(WAVERR_BADFORMAT, text, 64), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutGetErrorTextW(9999, text, 64), MMSYSERR_BADERRNUM);
}

// Without a sound card the mapper plays into the null device.
TEST(WaveOutNull, MapperFallsBackWithoutASoundCard)
{
    WAVEFORMATEX f = PcmFormat(8000, 1, 16);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST(WaveOutCapture, CaptureFileThatCannotBeWritten)
{
    const int threadsBefore = ThreadCount();
    WAVEFORMATEX f = PcmFormat(44100, 2, 16);
    HWAVEOUT h = nullptr;
    {
        ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", "/nonexistent-folder/out.wav");
        EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOTENABLED);
    }
    // The capture device with no file set is not configured.
    unsetenv("HARMOLITH_MME_CAPTURE_FILE");
    EXPECT_EQ(waveOutOpen(&h, DeviceNamed(u"Capture Device"), &f, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// A capture file that stops taking data mid-play (the disk fills) fails the device:
// every buffer comes back, later writes are refused with the buffer marked done, close
// reports the failure and no half-written file takes the target's place.
TEST(WaveOutCapture, DeviceThatFailsMidPlayReturnsEverything)
{
    TempDir dir;
    const std::string out = dir.File("full.wav");
    ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
    const int threadsBefore = ThreadCount();
    Collector collector;
    WAVEFORMATEX f = PcmFormat(8000, 1, 16);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, collector.Callback(), collector.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<std::int16_t> block(4000, 7);
    Buffers buffers;
    // The device may fail while the later buffers are still being written: those are
    // refused and marked done at once, the others come back through the callback.
    std::size_t queued = 0;
    for (int i = 0; i < 4; ++i) {
        WAVEHDR* hdr = buffers.Add(block.data(), block.size() * 2);
        ASSERT_EQ(waveOutPrepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        const MMRESULT r = waveOutWrite(h, hdr, sizeof(WAVEHDR));
        if (r == MMSYSERR_NOERROR) {
            ++queued;
        } else {
            EXPECT_EQ(r, MMSYSERR_NODRIVER);
            EXPECT_TRUE(hdr->dwFlags & WHDR_DONE);
        }
    }
    EXPECT_GT(queued, 0u) << "the device failed before its first buffer";
    const bool allBack = collector.WaitFor(queued);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    if (!allBack)
        waveOutReset(h); // so the device is not left calling a collector that is gone
    ASSERT_TRUE(allBack) << collector.Count() << " of " << queued << " back";
    WAVEHDR* late = buffers.Add(block.data(), 16);
    ASSERT_EQ(waveOutPrepareHeader(h, late, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutWrite(h, late, sizeof(WAVEHDR)), MMSYSERR_NODRIVER);
    EXPECT_TRUE(late->dwFlags & WHDR_DONE);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_ERROR);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// The capture file can come from the registry instead of the environment.
TEST(WaveOutCapture, SettingFromTheRegistry)
{
    TempDir dir;
    const std::string out = dir.File("from-registry.wav");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Common\\Audio Devices", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string path = win::Utf8ToUtf16(out);
    ASSERT_EQ(RegSetValueExW(key, u"CaptureFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             DWORD((path.size() + 1) * 2)),
              ERROR_SUCCESS);
    WAVEFORMATEX f = PcmFormat(8000, 1, 16);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    RegDeleteValueW(key, u"CaptureFile");
    RegCloseKey(key);
    auto wav = ReadWav(out);
    ASSERT_TRUE(wav);
    EXPECT_TRUE(wav->data.empty());
}

// A data chunk of an odd number of bytes is followed by the RIFF pad byte, and the RIFF
// size counts it, so the next chunk (or the file's end) lies where readers look for it.
TEST(WaveOutCapture, OddDataChunkIsPadded)
{
    TempDir dir;
    const std::string out = dir.File("odd.wav");
    ScopedEnv file("HARMOLITH_MME_CAPTURE_FILE", out);
    Collector collector;
    WAVEFORMATEX f = PcmFormat(8000, 1, 8);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, collector.Callback(), collector.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Buffers buffers;
    const unsigned char samples[3] = {0x10, 0x80, 0xF0};
    WAVEHDR* hdr = buffers.Add(samples, 3);
    ASSERT_EQ(waveOutPrepareHeader(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(collector.WaitFor(1));
    waveOutUnprepareHeader(h, hdr, sizeof(WAVEHDR));
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);

    std::ifstream in(out, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes.size() % 2, 0u);
    const std::uint32_t riff = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | std::uint32_t(bytes[7]) << 24;
    EXPECT_EQ(riff, bytes.size() - 8);
    auto wav = ReadWav(out);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->data, std::vector<std::uint8_t>(samples, samples + 3));
}
