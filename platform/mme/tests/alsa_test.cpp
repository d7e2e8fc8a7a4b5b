// The ALSA backend against ALSA's own file and null plugins, through a configuration
// this test writes before the process first touches ALSA.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "testsupport/Collector.h"
#include "testsupport/MmeTestSupport.h"

using namespace mmetest;

namespace {

// Plays and records through the waveOut and waveIn calls and compares the samples with raw files
// on disk. A static set up before main writes a private ALSA configuration into a temporary
// directory and points ALSA at it. Tests then choose a PCM from it through HARMOLITH_MME_DEVICE,
// or open device 0 with no default defined. The directory is shared state: the playback test reads
// out.raw after closing the device, and the capture test writes in.raw before opening one. Since a
// device thread does the work, tests wait on a Collector for returned buffers before checking
// results.
struct AlsaConfig {
    TempDir dir;
    AlsaConfig()
    {
        std::ofstream conf(dir.File("asound.conf"));
        // Only this PCM carries a hint with show on, which puts it among the names ALSA lists; the
        // listing test depends on that. The null slave makes no sound while the file plugin copies
        // the played bytes to out.raw.
        conf << "pcm.harmolith_out {\n"
                "  type file\n  slave.pcm { type null }\n"
                "  file \""
             << dir.File("out.raw")
             << "\"\n  format \"raw\"\n"
                "  hint { show on description \"Test output\" }\n}\n"
                "pcm.harmolith_in {\n"
                "  type file\n  slave.pcm { type null }\n"
                "  file \""
             << dir.File("in-copy.raw")
             << "\"\n"
                "  infile \""
             << dir.File("in.raw")
             << "\"\n  format \"raw\"\n}\n"
                // ALSA's jack plugin (float only, hence the plug), into the recorder of jack_test.cpp.
                "pcm.harmolith_jack {\n"
                "  type plug\n  slave.pcm { type jack playback_ports { 0 harmolith_rec:in_1 1 harmolith_rec:in_2 } "
                "}\n}\n";
        conf.close();
        // The final 1 replaces any value already in the environment, so a user's own configuration
        // path cannot win.
        setenv("ALSA_CONFIG_PATH", dir.File("asound.conf").c_str(), 1);
    }
};
// Before main, so that ALSA reads only this configuration; it names no "default"
// device, as on a machine without a sound card.
AlsaConfig& Config()
{
    static AlsaConfig config;
    return config;
}
// The comma expression runs Config() for its side effect during static initialisation; the
// constant itself is never read.
[[maybe_unused]] const bool configured = (Config(), true);

std::string Slurp(const std::string& path)
{
    // A file that cannot be opened yields an empty string, so callers notice it through the size
    // check.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(Alsa, ListsDevicesByName)
{
    const UINT n = waveOutGetNumDevs();
    bool found = false;
    for (UINT i = 0; i < n; ++i) {
        WAVEOUTCAPSW caps{};
        ASSERT_EQ(waveOutGetDevCapsW(i, &caps, sizeof caps), MMSYSERR_NOERROR);
        found = found || std::u16string(caps.szPname) == u"harmolith_out";
    }
    EXPECT_TRUE(found);
}

TEST(Alsa, PlaysThroughTheFilePlugin)
{
    ScopedEnv device("HARMOLITH_MME_DEVICE", "harmolith_out");
    auto sine = Sine16(48000, 2, 4800, 1000.0, 0.25);
    Collector collector;
    WAVEFORMATEX f = PcmFormat(48000, 2, 16);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, collector.Callback(), collector.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    std::vector<WAVEHDR> headers(4);
    // Counted in samples, not bytes: 4800 stereo frames are 9600 samples, so a quarter is 2400
    // samples, 4800 bytes or 1200 frames.
    const std::size_t quarter = sine.size() / 4;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        headers[i] = WAVEHDR{};
        headers[i].lpData = reinterpret_cast<LPSTR>(sine.data() + i * quarter);
        headers[i].dwBufferLength = static_cast<DWORD>(quarter * 2);
        ASSERT_EQ(waveOutPrepareHeader(h, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // A buffer leaves the device's lists before its done message is sent, so after this wait the
    // close is not refused with WAVERR_STILLPLAYING.
    ASSERT_TRUE(collector.WaitFor(headers.size()));
    for (std::size_t i = 0; i < headers.size(); ++i)
        EXPECT_EQ(collector.done[i], &headers[i]);
    MMTIME t{};
    t.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.u.sample, 4800u);
    for (auto& hdr : headers)
        waveOutUnprepareHeader(h, &hdr, sizeof(WAVEHDR));
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    // Read only after the close, which joins the device thread and finishes the backend. The size
    // is asserted first because memcmp takes its length from the file.
    const std::string raw = Slurp(Config().dir.File("out.raw"));
    ASSERT_EQ(raw.size(), sine.size() * 2);
    EXPECT_EQ(std::memcmp(raw.data(), sine.data(), raw.size()), 0);
}

TEST(Alsa, RecordsThroughTheFilePlugin)
{
    auto samples = Sine16(44100, 1, 4410, 500.0, 0.5);
    {
        // The inner block closes the stream, so the samples are on disk before the device opens
        // its infile.
        std::ofstream raw(Config().dir.File("in.raw"), std::ios::binary);
        raw.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    }
    ScopedEnv device("HARMOLITH_MME_DEVICE", "harmolith_in");
    Collector collector;
    WAVEFORMATEX f = PcmFormat(44100, 1, 16);
    HWAVEIN h = nullptr;
    ASSERT_EQ(waveInOpen(&h, WAVE_MAPPER, &f, collector.Callback(), collector.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    // Half of the 4410 recorded frames, so the buffer fills (4410 bytes) before the source runs
    // out.
    std::vector<std::int16_t> got(2205);
    WAVEHDR hdr{};
    hdr.lpData = reinterpret_cast<LPSTR>(got.data());
    hdr.dwBufferLength = static_cast<DWORD>(got.size() * 2);
    ASSERT_EQ(waveInPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(collector.WaitFor(1));
    EXPECT_EQ(hdr.dwBytesRecorded, hdr.dwBufferLength);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), samples.begin()));
    // Stops the backend and waits for the device thread to acknowledge it.
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    waveInUnprepareHeader(h, &hdr, sizeof hdr);
    EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
}

TEST(Alsa, NamedDeviceThatDoesNotExist)
{
    ScopedEnv device("HARMOLITH_MME_DEVICE", "no_such_pcm");
    WAVEFORMATEX f = PcmFormat(44100, 2, 16);
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
}

// This configuration names no default device, as on a machine without a sound card: output
// device 0 plays into nothing and hears every frame; input device 0 says it is not there.
TEST(Alsa, DefaultDeviceWithoutACardPlaysIntoNothing)
{
    auto sine = Sine16(44100, 2, 2205, 440.0, 0.25);
    Collector collector;
    WAVEFORMATEX f = PcmFormat(44100, 2, 16);
    // A null handle pointer is accepted only with WAVE_FORMAT_QUERY, which returns before any
    // device or thread is made.
    EXPECT_EQ(waveOutOpen(nullptr, 0, &f, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, 0, &f, collector.Callback(), collector.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    WAVEHDR hdr{};
    hdr.lpData = reinterpret_cast<LPSTR>(sine.data());
    hdr.dwBufferLength = static_cast<DWORD>(sine.size() * 2);
    ASSERT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    ASSERT_TRUE(collector.WaitFor(1));
    MMTIME t{};
    t.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.u.sample, 2205u);
    waveOutUnprepareHeader(h, &hdr, sizeof hdr);
    EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);

    HWAVEIN in = nullptr;
    EXPECT_EQ(waveInOpen(&in, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    // Open stores the handle only on success, so a failed call leaves the variable as it was.
    EXPECT_EQ(in, nullptr);
}
