// The ASIO device tests' fixtures: a JACK server with the JACK driver registered and listed,
// and a plain libjack client that plays a known signal and records what reaches it.
//
// Thread: the test's thread sets up and asks; the client's process callback runs on JACK's
// thread, switched by atomics, and appends what it records under the client's lock. The signal
// is fixed before the client activates.
#pragma once

#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ASIOHost.h"
#include "DeviceTestSupport.h"
#include "testsupport/AsioTestSupport.h"
#include "testsupport/JackServer.h"

namespace asiotest {

// A test's own JACK server, the driver registered in the test's registry, and the engine's
// driver list read again with it.
struct JackDriverFixture {
    mmetest::JackServer server;
    LONG index = -1;
    explicit JackDriverFixture(DWORD inputs = 2, DWORD outputs = 2, DWORD type = 19)
    {
        SetJackSetting(u"AutoConnect", 0u);
        SetJackSetting(u"Inputs", inputs);
        SetJackSetting(u"Outputs", outputs);
        SetJackSetting(u"SampleType", type);
        if (RegisterServerLibrary(JACKASIO_LIBRARY) != S_OK)
            return;
        engine::BuildASIODriverList();
        for (LONG i = 0; i < engine::GetASIODriverCount(); ++i)
            if (engine::GetASIODriverName(i) == u"JACK")
                index = i;
    }
    bool Up() const { return server.Up() && index >= 0; }
};

// The signal a test plays: distinct, inside (-1, 1), never 0 at frame 0.
inline float TestSample(std::size_t frame, int channel)
{
    const auto x = static_cast<std::uint32_t>(frame * 2654435761u + static_cast<std::uint32_t>(channel) * 40503u);
    return static_cast<float>(static_cast<double>(x % 1999999u) / 2000000.0 - 0.4999) * (channel % 2 ? -1.0f : 1.0f);
}

// A plain libjack client: plays `signal` (per channel, then silence) on its outputs and keeps
// everything its inputs receive.
class JackClient {
public:
    JackClient(const std::string& name, int outputs, int inputs, std::vector<std::vector<float>> signal = {})
        : m_signal(std::move(signal))
    {
        jack_status_t status{};
        m_client = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!m_client)
            return;
        for (int i = 0; i < outputs; ++i)
            m_out.push_back(jack_port_register(m_client, ("out_" + std::to_string(i + 1)).c_str(),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        for (int i = 0; i < inputs; ++i)
            m_in.push_back(jack_port_register(m_client, ("in_" + std::to_string(i + 1)).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        m_recorded.resize(static_cast<std::size_t>(inputs));
        for (auto& r : m_recorded)
            r.reserve(48000 * 20);
        jack_set_process_callback(m_client, &Process, this);
        jack_activate(m_client);
    }
    ~JackClient()
    {
        if (m_client) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }
    bool Ok() const { return m_client != nullptr; }
    std::string Name() const { return m_client ? jack_get_client_name(m_client) : ""; }
    void Start() { m_playing = true; }
    void Record(bool on) { m_recording = on; }
    std::vector<std::vector<float>> Recorded()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_recorded;
    }
    // Interleaved.
    std::vector<float> Recorded2()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<float> out;
        if (m_recorded.size() != 2)
            return out;
        for (std::size_t i = 0; i < m_recorded[0].size(); ++i) {
            out.push_back(m_recorded[0][i]);
            out.push_back(m_recorded[1][i]);
        }
        return out;
    }
    std::size_t RecordedFrames()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_recorded.empty() ? 0 : m_recorded[0].size();
    }

private:
    // libjack cancels the process thread asynchronously when the client deactivates: held off
    // while Run's locks and vectors are in use, it takes effect here, after them.
    static int Process(jack_nframes_t n, void* self)
    {
        int state = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        const int r = static_cast<JackClient*>(self)->Run(n);
        pthread_setcancelstate(state, nullptr);
        return r;
    }
    int Run(jack_nframes_t n)
    {
        for (std::size_t c = 0; c < m_out.size(); ++c) {
            auto* out = static_cast<float*>(jack_port_get_buffer(m_out[c], n));
            for (jack_nframes_t k = 0; k < n; ++k) {
                const std::size_t f = m_played + k;
                out[k] = m_playing && c < m_signal.size() && f < m_signal[c].size() ? m_signal[c][f] : 0.0f;
            }
        }
        const jack_nframes_t now = jack_last_frame_time(m_client);
        if (m_playing) {
            if (m_played == 0)
                m_playStart = now;
            m_played += n;
        }
        if (m_recording) {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_recorded.empty() || m_recorded[0].empty())
                m_recordStart = now;
            for (std::size_t c = 0; c < m_in.size(); ++c) {
                const auto* in = static_cast<const float*>(jack_port_get_buffer(m_in[c], n));
                m_recorded[c].insert(m_recorded[c].end(), in, in + n);
            }
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    std::vector<jack_port_t*> m_out, m_in;
    std::vector<std::vector<float>> m_signal;
    std::vector<std::vector<float>> m_recorded;
    std::mutex m_lock;
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_recording{true};
    std::size_t m_played = 0;

public:
    // JACK frame times of the first played and the first recorded cycle.
    std::atomic<jack_nframes_t> m_playStart{0}, m_recordStart{0};
};

template <class Pred> bool WaitFor(Pred pred, int seconds = 30)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The first frame at which `recorded` holds `expected` (channel-interleaved, `channels` wide)
// sample for sample; -1 when nowhere.
inline long FindAligned(const std::vector<float>& recorded, const std::vector<float>& expected, int channels)
{
    if (expected.empty() || recorded.size() < expected.size())
        return -1;
    const std::size_t frames = recorded.size() / static_cast<std::size_t>(channels);
    const std::size_t want = expected.size() / static_cast<std::size_t>(channels);
    for (std::size_t f = 0; f + want <= frames; ++f) {
        if (recorded[f * static_cast<std::size_t>(channels)] != expected[0])
            continue;
        if (std::equal(expected.begin(), expected.end(), recorded.begin() + static_cast<long>(f * channels)))
            return static_cast<long>(f);
    }
    return -1;
}

// The longest run of frames in which `recorded` equals `expected` at one alignment.
inline std::size_t LongestAlignedRun(const std::vector<float>& recorded, const std::vector<float>& expected,
                                     int channels)
{
    const auto ch = static_cast<std::size_t>(channels);
    std::size_t best = 0;
    for (std::size_t f = 0; f * ch < recorded.size();) {
        std::size_t k = 0;
        // The frame of the signal this recorded frame would be: found by its first sample.
        const auto it = std::find(expected.begin(), expected.end(), recorded[f * ch]);
        if (recorded[f * ch] == 0.0f || it == expected.end() || (it - expected.begin()) % channels != 0) {
            ++f;
            continue;
        }
        const std::size_t e = static_cast<std::size_t>(it - expected.begin()) / ch;
        while ((f + k + 1) * ch <= recorded.size() && (e + k + 1) * ch <= expected.size() &&
               std::equal(recorded.begin() + static_cast<long>((f + k) * ch),
                          recorded.begin() + static_cast<long>((f + k + 1) * ch),
                          expected.begin() + static_cast<long>((e + k) * ch)))
            ++k;
        best = std::max(best, k);
        f += std::max<std::size_t>(k, 1);
    }
    return best;
}

} // namespace asiotest
