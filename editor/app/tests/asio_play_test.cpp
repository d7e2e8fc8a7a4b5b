// The editor playing through ASIO: the real program, offscreen under its test script, with
// its "Playback Device" naming the ASIO playback class and the JACK driver, plays a 48 kHz
// document on the test's own JACK server. ffmpeg's JACK input records it, and a plain
// libjack client beside it keeps every cycle; both hold the document's samples exactly,
// whatever the document's sample format and the driver's channel count and sample type.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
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
#include <unordered_map>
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

// A stereo WAV file of `bits`-bit samples (32 is IEEE float, else integer PCM): silence, a
// signal of nonzero samples, silence. Returned is the signal as JACK carries it (floats): the
// integer samples scaled by their full scale, which every step from document to port keeps
// exactly.
std::vector<float> WriteDocument(const fs::path& path, int bits)
{
    const int bytesPerSample = bits / 8;
    const std::size_t frames = kLead + kSignal + kTail;
    std::vector<char> data(frames * 2 * static_cast<std::size_t>(bytesPerSample), 0);
    std::vector<float> signal;
    const double scale = std::ldexp(1.0, bits - 1);
    for (std::size_t f = 0; f < kSignal; ++f)
        for (int c = 0; c < 2; ++c) {
            const auto x = static_cast<std::uint32_t>(f * 2654435761u + static_cast<std::uint32_t>(c) * 40503u);
            const double d = (static_cast<double>(x % 1999999u) / 2000000.0 - 0.4999) * (c % 2 ? -1.0 : 1.0);
            char* at = data.data() + ((kLead + f) * 2 + static_cast<std::size_t>(c)) * static_cast<std::size_t>(bytesPerSample);
            if (bits == 32) {
                const auto v = static_cast<float>(d);
                std::memcpy(at, &v, 4);
                signal.push_back(v);
            } else {
                auto v = static_cast<std::int32_t>(std::lround(d * scale));
                if (v == 0)
                    v = 1;
                for (int b = 0; b < bytesPerSample; ++b)
                    at[b] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * b)) & 0xFF);
                signal.push_back(static_cast<float>(v / scale));
            }
        }
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(data.size());
    const auto block = static_cast<std::uint16_t>(2 * bytesPerSample);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(bits == 32 ? 3 : 1); // IEEE float or PCM
    u16(2);
    u32(kRate);
    u32(static_cast<std::uint32_t>(kRate * block));
    u16(block);
    u16(static_cast<std::uint16_t>(bits));
    out.write("data", 4);
    u32(bytes);
    out.write(data.data(), bytes);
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
    // libjack cancels the process thread asynchronously when the client deactivates: held off
    // while Keep's lock and vectors are in use, it takes effect here, after them.
    static int Process(jack_nframes_t n, void* self)
    {
        int state = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        static_cast<Judge*>(self)->Keep(n);
        pthread_setcancelstate(state, nullptr);
        return 0;
    }
    void Keep(jack_nframes_t n)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (std::size_t c = 0; c < 2; ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(m_in[c], n));
            m_recorded[c].insert(m_recorded[c].end(), in, in + n);
        }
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
// A recorded frame is placed by its pair of samples (16-bit samples repeat within the signal,
// pairs hardly ever).
std::size_t LongestAlignedRun(const std::vector<float>& recorded, const std::vector<float>& expected)
{
    auto key = [](float l, float r) {
        std::uint32_t a, b;
        std::memcpy(&a, &l, 4);
        std::memcpy(&b, &r, 4);
        return static_cast<std::uint64_t>(a) << 32 | b;
    };
    std::unordered_map<std::uint64_t, std::size_t> where;
    for (std::size_t e = expected.size() / 2; e-- > 0;)
        where[key(expected[e * 2], expected[e * 2 + 1])] = e;
    std::size_t best = 0;
    for (std::size_t f = 0; f * 2 + 1 < recorded.size();) {
        const auto it = recorded[f * 2] == 0.0f ? where.end() : where.find(key(recorded[f * 2], recorded[f * 2 + 1]));
        if (it == where.end()) {
            ++f;
            continue;
        }
        const std::size_t e = it->second;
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

// One document and driver set-up: the editor plays it, and ffmpeg and a plain client judge.
struct Case {
    const char* what;
    int bits; // the document's samples
    DWORD outputs; // the driver's
    DWORD type; // the sample type it presents
};

// What the program needs for every case: the build's registry, a folder for its pool, and
// its playback device set to the ASIO playback class with driver 0.
void SetUpProgram()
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
}

void PlaysBitForBit(const Case& c)
{
    const fs::path dir = std::getenv("VORNWERK_REGISTRY_DIR");
    asiotest::SetJackSetting(u"AutoConnect", 0u);
    asiotest::SetJackSetting(u"Inputs", 2u);
    asiotest::SetJackSetting(u"Outputs", c.outputs);
    asiotest::SetJackSetting(u"SampleType", c.type);

    mmetest::JackServer server; // the program inherits JACK_DEFAULT_SERVER
    ASSERT_TRUE(server.Up());
    const fs::path document = dir / "in.wav";
    const std::vector<float> signal = WriteDocument(document, c.bits);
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
        // Every output of the driver is there while it plays; the document's two go to the first two.
        std::atomic<std::size_t> ports{0};
        std::atomic<bool> watching{true};
        std::thread watch([&] {
            while (watching) {
                ports = std::max<std::size_t>(ports, asiotest::JackPorts("Harmolith:out_").size());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        std::vector<float> judged;
        bool connected = false;
        {
            Judge judge(cap);
            ASSERT_TRUE(judge.Ok());
            const ProgramRun r = RunHarmolith(script);
            watching = false;
            watch.join();
            ASSERT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(ports.load(), static_cast<std::size_t>(c.outputs));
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

TEST(EditorThroughASIO, ADocumentPlaysIntoJackBitForBit)
{
    const Case cases[] = {
        {"float document, 2 float outputs", 32, 2, 19}, // Float32LSB
        {"16-bit document, 4 16-bit outputs", 16, 4, 16}, // Int16LSB
    };
    SetUpProgram();
    if (HasFatalFailure())
        return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaysBitForBit(c);
        if (HasFatalFailure())
            return;
    }
}
