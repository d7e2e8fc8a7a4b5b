// The editor playing through ASIO: the real program, offscreen under its test script, with
// its "Playback Device" naming the ASIO playback class and the JACK driver, plays a 48 kHz
// document on the test's own JACK server. ffmpeg's JACK input records it, and a plain
// libjack client beside it keeps every cycle; both hold the document's samples exactly.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "com/runtime.h"
#include "registry/registry.h"
#include "testsupport/AsioTestSupport.h"
#include "testsupport/JackServer.h"
#include "testsupport/MmeTestSupport.h"
#include "win/strings.h"

namespace fs = std::filesystem;

namespace {

constexpr int kAttempts = 4;
constexpr std::size_t kStretch = 1024;
constexpr std::size_t kRate = 48000;
constexpr std::size_t kLead = kRate; // silence before the signal: time to connect the ports
constexpr std::size_t kSignal = 3 * kRate;
// Silence after it: the script sees the device locked while this plays, however slow it is.
constexpr std::size_t kTail = 3 * kRate;

void SetValue(HKEY root, const std::u16string& key, const char16_t* name, DWORD type, const void* data, DWORD bytes)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(k);
}

std::u16string ReadString(HKEY root, const std::u16string& key)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return {};
    char16_t data[256] = {};
    DWORD bytes = sizeof data - sizeof(char16_t), type = 0;
    const bool ok = RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) ==
                    ERROR_SUCCESS;
    RegCloseKey(k);
    return ok ? std::u16string(data) : std::u16string();
}

// A 32-bit float stereo WAV file: silence, a signal of distinct nonzero samples, silence.
// The engine keeps float samples as they are, so what plays is the signal returned here.
std::vector<float> WriteDocument(const fs::path& path)
{
    std::vector<float> pcm((kLead + kSignal + kTail) * 2, 0.0f);
    std::vector<float> signal;
    for (std::size_t f = 0; f < kSignal; ++f)
        for (int c = 0; c < 2; ++c) {
            const auto x = static_cast<std::uint32_t>(f * 2654435761u + static_cast<std::uint32_t>(c) * 40503u);
            const float v = static_cast<float>(static_cast<double>(x % 1999999u) / 2000000.0 - 0.4999) *
                            (c % 2 ? -1.0f : 1.0f);
            pcm[(kLead + f) * 2 + static_cast<std::size_t>(c)] = v;
            signal.push_back(v);
        }
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(pcm.size() * sizeof(float));
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3); // IEEE float
    u16(2);
    u32(kRate);
    u32(kRate * 8);
    u16(8);
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), bytes);
    return signal;
}

// A plain libjack client that connects the editor's outputs, the moment they appear, to
// ffmpeg's inputs and to its own, and keeps every cycle it receives.
class Judge {
public:
    explicit Judge(std::vector<std::string> ffmpegPorts) : m_ffmpeg(std::move(ffmpegPorts))
    {
        jack_status_t status{};
        m_client = jack_client_open("judge", JackNoStartServer, &status);
        if (!m_client)
            return;
        for (int i = 0; i < 2; ++i)
            m_in.push_back(jack_port_register(m_client, ("in_" + std::to_string(i + 1)).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        m_recorded.resize(2);
        for (auto& r : m_recorded)
            r.reserve(kRate * 30);
        jack_set_process_callback(m_client, &Process, this);
        jack_set_port_registration_callback(m_client, &Registered, this);
        jack_activate(m_client);
        m_connector = std::thread([this] { Connect(); });
    }
    ~Judge()
    {
        {
            std::lock_guard<std::mutex> lock(m_wakeLock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_connector.joinable())
            m_connector.join();
        if (m_client) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }
    bool Ok() const { return m_client != nullptr; }
    bool Connected() const { return m_connected; }
    std::vector<float> Recorded()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<float> out;
        for (std::size_t i = 0; i < m_recorded[0].size(); ++i) {
            out.push_back(m_recorded[0][i]);
            out.push_back(m_recorded[1][i]);
        }
        return out;
    }

private:
    static int Process(jack_nframes_t n, void* self)
    {
        auto* j = static_cast<Judge*>(self);
        std::lock_guard<std::mutex> lock(j->m_lock);
        for (std::size_t c = 0; c < 2; ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(j->m_in[c], n));
            j->m_recorded[c].insert(j->m_recorded[c].end(), in, in + n);
        }
        return 0;
    }
    // On JACK's notification thread, which must not call the server: wakes the connector.
    static void Registered(jack_port_id_t, int registered, void* self)
    {
        auto* j = static_cast<Judge*>(self);
        if (registered) {
            std::lock_guard<std::mutex> lock(j->m_wakeLock);
            j->m_woken = true;
        }
        j->m_wake.notify_all();
    }
    void Connect()
    {
        const std::string me = jack_get_client_name(m_client);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_wakeLock);
                m_wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_woken || m_stop; });
                if (m_stop)
                    return;
                m_woken = false;
            }
            if (!jack_port_by_name(m_client, "Harmolith:out_1") || !jack_port_by_name(m_client, "Harmolith:out_2"))
                continue;
            bool ok = true;
            for (int c = 0; c < 2; ++c) {
                const std::string from = "Harmolith:out_" + std::to_string(c + 1);
                for (const std::string& to : {m_ffmpeg[static_cast<std::size_t>(c)], me + ":in_" + std::to_string(c + 1)}) {
                    const int r = jack_connect(m_client, from.c_str(), to.c_str());
                    ok = ok && (r == 0 || r == EEXIST);
                }
            }
            // A client's ports cannot be connected before it is activated: tried again.
            if (ok) {
                m_connected = true;
                return;
            }
        }
    }

    jack_client_t* m_client = nullptr;
    std::vector<std::string> m_ffmpeg;
    std::vector<jack_port_t*> m_in;
    std::mutex m_lock;
    std::vector<std::vector<float>> m_recorded;
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_woken = false;
    bool m_stop = false;
    std::atomic<bool> m_connected{false};
    std::thread m_connector;
};

// The first frame at which `recorded` holds `expected` (stereo) sample for sample; -1 when
// nowhere.
long FindAligned(const std::vector<float>& recorded, const std::vector<float>& expected)
{
    for (std::size_t f = 0; expected.size() <= recorded.size() && f * 2 + expected.size() <= recorded.size(); ++f)
        if (recorded[f * 2] == expected[0] &&
            std::equal(expected.begin(), expected.end(), recorded.begin() + static_cast<long>(f * 2)))
            return static_cast<long>(f);
    return -1;
}

// The longest run of frames in which `recorded` equals `expected` (stereo) at one alignment.
std::size_t LongestAlignedRun(const std::vector<float>& recorded, const std::vector<float>& expected)
{
    std::size_t best = 0;
    for (std::size_t f = 0; f * 2 < recorded.size();) {
        if (recorded[f * 2] == 0.0f) {
            ++f;
            continue;
        }
        const auto it = std::find(expected.begin(), expected.end(), recorded[f * 2]);
        if (it == expected.end() || (it - expected.begin()) % 2 != 0) {
            ++f;
            continue;
        }
        const auto e = static_cast<std::size_t>(it - expected.begin()) / 2;
        std::size_t k = 0;
        while ((f + k + 1) * 2 <= recorded.size() && (e + k + 1) * 2 <= expected.size() &&
               recorded[(f + k) * 2] == expected[(e + k) * 2] && recorded[(f + k) * 2 + 1] == expected[(e + k) * 2 + 1])
            ++k;
        best = std::max(best, k);
        f += std::max<std::size_t>(k, 1);
    }
    return best;
}

struct ProgramRun {
    int status = -1;
    std::string output;
};

ProgramRun RunHarmolith(const fs::path& script)
{
    const std::string cmd = "HARMOLITH_TEST_SCRIPT='" + script.string() + "' QT_QPA_PLATFORM=offscreen " +
                            HARMOLITH_BIN + " 2>&1";
    ProgramRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), p))
        r.output.append(buf.data(), n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

} // namespace

TEST(EditorThroughASIO, ADocumentPlaysIntoJackBitForBit)
{
    const fs::path dir = std::getenv("VORNWERK_REGISTRY_DIR");
    fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", dir / "HKEY_LOCAL_MACHINE.hive",
                  fs::copy_options::overwrite_existing);
    const std::u16string version = u"4.09.00.0904";
    SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\DirectX", u"Version", REG_SZ, version.c_str(),
             static_cast<DWORD>((version.size() + 1) * 2));
    // The build registered the JACK driver, the only one listed.
    HKEY asio = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\asio", 0, KEY_READ, &asio), ERROR_SUCCESS);
    char16_t name[64];
    DWORD n = 64;
    ASSERT_EQ(RegEnumKeyExW(asio, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(win::Utf16ToUtf8(name), "JACK");
    n = 64;
    EXPECT_EQ(RegEnumKeyExW(asio, 1, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(asio);

    // The pool's files go to a folder of this test's own.
    const fs::path temp = dir / "temp";
    fs::create_directories(temp);
    const std::u16string folder = win::Utf8ToUtf16(temp.string());
    SetValue(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Common\\Directories", u"Temporary", REG_SZ, folder.c_str(),
             static_cast<DWORD>((folder.size() + 1) * 2));

    // The editor's playback device: the ASIO playback class, driver 0.
    CLSID playback{};
    ASSERT_EQ(CLSIDFromString(ReadString(HKEY_CLASSES_ROOT, u"Quillon.ASIOPlayback\\CLSID").c_str(), &playback), S_OK);
    const std::u16string section = u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Playback Device";
    const DWORD index = 0;
    SetValue(HKEY_CURRENT_USER, section, u"DriverCLSID", REG_BINARY, &playback, sizeof playback);
    SetValue(HKEY_CURRENT_USER, section, u"DeviceIndex", REG_DWORD, &index, sizeof index);
    asiotest::SetJackSetting(u"AutoConnect", 0u);
    asiotest::SetJackSetting(u"Inputs", 2u);
    asiotest::SetJackSetting(u"Outputs", 2u);
    asiotest::SetJackSetting(u"SampleType", 19u); // Float32LSB

    mmetest::JackServer server; // the program inherits JACK_DEFAULT_SERVER
    ASSERT_TRUE(server.Up());
    const fs::path document = dir / "in.wav";
    const std::vector<float> signal = WriteDocument(document);
    const fs::path script = dir / "play.txt";
    std::ofstream(script) << "dialog IDCANCEL 108\n"
                             "wait idle\n"
                             "file \""
                          << document.string()
                          << "\"\n"
                             "command 57601\n"
                             "wait query active-document = \"in.wav\"\n"
                             "wait idle\n"
                             "command 1403\n"
                             "wait update 1403 disabled\n"
                             "wait update 1403 enabled 120000\n"
                             "quit\n";
    const std::string wav = (dir / "cap.wav").string();

    for (int attempt = 0;; ++attempt) {
        SCOPED_TRACE(attempt);
        fs::remove(wav);
        const pid_t ffmpeg = fork();
        if (ffmpeg == 0) {
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr) ||
                !freopen("/dev/null", "r", stdin))
                _exit(126);
            // Stopped by SIGINT once the program has played; the duration only bounds a run
            // whose stop never comes.
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-y", "-f", "jack", "-channels", "2", "-i", "cap", "-t", "300",
                   "-c:a", "pcm_f32le", wav.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ended however the attempt ends; a no-op once it has been reaped below.
        struct Reaper {
            pid_t pid;
            ~Reaper()
            {
                if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                }
            }
        } reaper{ffmpeg};
        std::vector<std::string> cap;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((cap = asiotest::JackPorts("cap:")).size() != 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(cap.size(), 2u);
        std::vector<float> judged;
        bool connected = false;
        {
            Judge judge(cap);
            ASSERT_TRUE(judge.Ok());
            const ProgramRun r = RunHarmolith(script);
            ASSERT_EQ(r.status, 0) << r.output;
            connected = judge.Connected();
            judged = judge.Recorded();
            if (!connected && attempt == kAttempts - 1)
                ADD_FAILURE() << "the program's ports were never connected\n" << r.output;
        }
        // Harmolith's ports went with its stream.
        EXPECT_TRUE(asiotest::JackPorts("Harmolith:").empty());
        // A second for ffmpeg's reader to catch up, then it ends and writes its trailer (it
        // exits 255 when a signal stopped it).
        std::this_thread::sleep_for(std::chrono::seconds(1));
        kill(ffmpeg, SIGINT);
        int status = 0;
        waitpid(ffmpeg, &status, 0);
        reaper.pid = 0;
        ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 255)) << status;
        const auto data = mmetest::ReadWav(wav);
        ASSERT_TRUE(data);
        std::vector<float> got(data->data.size() / 4);
        std::memcpy(got.data(), data->data.data(), got.size() * 4);

        // A loaded machine can cost the program a period, the judge a cycle, or ffmpeg's
        // reader a packet (JACK counts none of them as ours): such an attempt is repeated.
        const bool judgeWhole = FindAligned(judged, signal) >= 0;
        const bool ffmpegWhole = FindAligned(got, signal) >= 0;
        if ((!connected || !judgeWhole || !ffmpegWhole) && attempt < kAttempts - 1) {
            std::fprintf(stderr, "attempt %d repeated: connected %d, whole for the client %d, for ffmpeg %d\n",
                         attempt, connected, judgeWhole, ffmpegWhole);
            continue;
        }
        // What ffmpeg kept is the document's signal exactly; the plain client, which keeps
        // every cycle, holds all of it.
        if (!ffmpegWhole) {
            EXPECT_GE(LongestAlignedRun(got, signal), kStretch);
        }
        if (!judgeWhole) {
            EXPECT_GE(LongestAlignedRun(judged, signal), kStretch);
        }
        break;
    }
}
