// waveOut through ALSA's jack plugin on a JACK server of the test's own (the dummy backend),
// into a JACK client of the test that records what arrives. The ALSA configuration that names
// the plugin device is alsa_test.cpp's, read once by the process.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/Collector.h"
#include "testsupport/JackServer.h"
#include "testsupport/MmeTestSupport.h"

using namespace mmetest;

namespace {

// A JACK client "harmolith_rec" with two inputs that keeps what arrives, interleaved.
class Recorder {
public:
    explicit Recorder(std::size_t capacityFrames) : m_data(capacityFrames * 2)
    {
        m_client = jack_client_open("harmolith_rec", JackNoStartServer, nullptr);
        if (!m_client)
            return;
        m_in[0] = jack_port_register(m_client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        m_in[1] = jack_port_register(m_client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &Process, this);
        m_ok = m_in[0] && m_in[1] && jack_activate(m_client) == 0;
    }
    ~Recorder() { Close(); }
    void Close()
    {
        if (m_client) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
            m_client = nullptr;
        }
    }
    bool Ok() const { return m_ok; }
    std::vector<float> Frames() const
    {
        return {m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(m_frames.load() * 2)};
    }

private:
    static int Process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<Recorder*>(arg);
        auto* l = static_cast<const float*>(jack_port_get_buffer(self->m_in[0], n));
        auto* r = static_cast<const float*>(jack_port_get_buffer(self->m_in[1], n));
        std::size_t at = self->m_frames.load();
        for (jack_nframes_t i = 0; i < n && at < self->m_data.size() / 2; ++i, ++at) {
            self->m_data[2 * at] = l[i];
            self->m_data[2 * at + 1] = r[i];
        }
        self->m_frames.store(at);
        return 0;
    }
    std::vector<float> m_data;
    std::atomic<std::size_t> m_frames{0};
    jack_client_t* m_client = nullptr;
    jack_port_t* m_in[2] = {};
    bool m_ok = false;
};

// A stereo 16-bit signal with no zero sample, so its start is found in the recording.
std::vector<std::int16_t> Signal(std::size_t frames)
{
    std::vector<std::int16_t> s(frames * 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(static_cast<int>((i * 7919) % 20001) - 10000 + (i % 2 ? 3 : -3));
    for (auto& v : s)
        if (v == 0)
            v = 1;
    return s;
}

} // namespace

// Buffers whose lengths are no whole number of the server's 256-frame periods: every buffer comes
// back, and every frame arrives at the server as sox reads the same samples.
TEST(Jack, EveryBufferPlaysThroughThePluginAndComesBack)
{
    JackServer server;
    ASSERT_TRUE(server.Up());
    Recorder recorder(48000 * 5);
    ASSERT_TRUE(recorder.Ok());
    ScopedEnv device("HARMOLITH_MME_DEVICE", "harmolith_jack");
    const auto signal = Signal(1000 + 700);
    Collector collector;
    WAVEFORMATEX f = PcmFormat(48000, 2, 16);
    HWAVEOUT h = nullptr;
    ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, collector.Callback(), collector.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    WAVEHDR headers[2] = {};
    headers[0].lpData = reinterpret_cast<LPSTR>(const_cast<std::int16_t*>(signal.data()));
    headers[0].dwBufferLength = 1000 * 4;
    headers[1].lpData = reinterpret_cast<LPSTR>(const_cast<std::int16_t*>(signal.data()) + 2000);
    headers[1].dwBufferLength = 700 * 4;
    for (auto& hdr : headers) {
        ASSERT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(collector.WaitFor(2));
    MMTIME t{};
    t.wType = TIME_SAMPLES;
    ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.u.sample, 1700u);
    for (auto& hdr : headers)
        waveOutUnprepareHeader(h, &hdr, sizeof hdr);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    usleep(50000); // a few more periods reach the recorder
    recorder.Close();

    // sox's reading of the samples as floats is what the server must have received.
    TempDir dir;
    WriteWav16(dir.File("signal.wav"), 48000, 2, signal);
    ASSERT_EQ(std::system(("sox " + dir.File("signal.wav") + " -t f32 " + dir.File("signal.f32")).c_str()), 0);
    std::ifstream in(dir.File("signal.f32"), std::ios::binary);
    std::vector<float> want(signal.size());
    in.read(reinterpret_cast<char*>(want.data()), static_cast<std::streamsize>(want.size() * 4));
    ASSERT_TRUE(in);
    const auto got = recorder.Frames();
    std::size_t start = 0;
    while (start < got.size() && got[start] == 0.0f)
        ++start;
    ASSERT_GE(got.size(), start + want.size()) << "the recording ends before the signal does";
    for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(got[start + i], want[i]) << "sample " << i;
}

// The server stops while a long buffer plays: the buffer comes back within a bounded time, the
// device reports the failure to later writes, reset and close return, and no thread is left.
TEST(Jack, ServerThatGoesAwayEndsPlayback)
{
    const int threads = ThreadCount();
    {
        JackServer server;
        ASSERT_TRUE(server.Up());
        Recorder recorder(48000);
        ASSERT_TRUE(recorder.Ok());
        ScopedEnv device("HARMOLITH_MME_DEVICE", "harmolith_jack");
        const auto signal = Signal(48000 * 10);
        Collector collector;
        WAVEFORMATEX f = PcmFormat(48000, 2, 16);
        HWAVEOUT h = nullptr;
        ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, collector.Callback(), collector.Instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        WAVEHDR hdr{};
        hdr.lpData = reinterpret_cast<LPSTR>(const_cast<std::int16_t*>(signal.data()));
        hdr.dwBufferLength = static_cast<DWORD>(signal.size() * 2);
        ASSERT_EQ(waveOutPrepareHeader(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(h, &hdr, sizeof hdr), MMSYSERR_NOERROR);
        usleep(300000);
        recorder.Close();
        server.Stop();
        const auto stopped = std::chrono::steady_clock::now();
        {
            std::unique_lock<std::mutex> lock(collector.mutex);
            ASSERT_TRUE(collector.changed.wait_for(lock, std::chrono::seconds(8), [&] {
                return collector.done.size() >= 1;
            })) << "the buffer never came back";
        }
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(8));
        WAVEHDR more{};
        more.lpData = hdr.lpData;
        more.dwBufferLength = 4000;
        ASSERT_EQ(waveOutPrepareHeader(h, &more, sizeof more), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutWrite(h, &more, sizeof more), MMSYSERR_NODRIVER);
        EXPECT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
        waveOutUnprepareHeader(h, &more, sizeof more);
        waveOutUnprepareHeader(h, &hdr, sizeof hdr);
        waveOutClose(h);
    }
    // libjack's own threads of a client whose server vanished end shortly after the close
    // returns; one left behind would stay for good.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ThreadCount() != threads && std::chrono::steady_clock::now() < until)
        usleep(50000);
    EXPECT_EQ(ThreadCount(), threads);
}
