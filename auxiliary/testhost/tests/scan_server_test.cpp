// The engine's plug-in scans with the test host reached as a local server only: ostrand is
// registered in the test's registry and started by activation. Plug-ins and filters that
// crash, abort, exit, hang or are killed take down a server, never the scan; only the
// usable ones are listed, and every server that was seen has ended and been reaped.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DShowFilterMgr.h"
#include "DeviceObjects.h"
#include "testhost/FakeFilters.h"
#include "Ostrand.h"
#include "VSTPlugInMgr.h"
#include "com/local_server.h"
#include "dshow/dshow.h"
#include "registry/registry.h"
#include "testsupport/RegistryDump.h"
#include "win/strings.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// Starting a server and loading a plug-in may take long on a loaded machine.
constexpr DWORD kCallTimeout = 120000;

std::string RegistryDir() { return std::getenv("VORNWERK_REGISTRY_DIR"); }
std::string U8(const std::u16string& s) { return win::Utf16ToUtf8(s); }
std::u16string U16(const std::string& s) { return win::Utf8ToUtf16(s); }
std::string Plugin(const char* name) { return std::string(VST2_TEST_PLUGIN_DIR) + "/" + name; }

int RunProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SetString(HKEY root, const std::u16string& key, const char16_t* name, const std::u16string& value)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(k);
}

std::set<std::string> Dump(const std::u16string& key) { return testsupport::DumpValues(key); }

// The name in /proc/<pid>/stat, kept by a zombie too; empty when the process is gone.
std::string Command(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return {};
    const std::size_t open = text.find('('), close = text.rfind(')');
    return open == std::string::npos || close == std::string::npos ? std::string()
                                                                    : text.substr(open + 1, close - open - 1);
}

// Notes every ostrand process serving this test's registry while it runs: the scans never
// say which servers they started.
class ServerWatch {
public:
    ServerWatch()
        : m_marker("VORNWERK_REGISTRY_DIR=" + RegistryDir()), m_thread([this] {
              while (!m_stop) {
                  Look();
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    ~ServerWatch() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::set<pid_t> Seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    // Reads the name of processes it has not judged yet only: a process of another name is
    // never looked at again, unless it is a fork of this one, which may yet become a server.
    void Look()
    {
        std::error_code ec;
        for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename();
            if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
                continue;
            const pid_t pid = std::stoi(name);
            if (m_others.count(pid))
                continue;
            const std::string command = Command(pid);
            if (command != "ostrand") {
                if (!command.empty() && command != m_own)
                    m_others.insert(pid);
                continue;
            }
            std::ifstream env(it->path() / "environ", std::ios::binary);
            for (std::string var; std::getline(env, var, '\0');)
                if (var == m_marker) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_seen.insert(pid);
                    break;
                }
        }
    }
    const std::string m_marker;
    const std::string m_own = Command(getpid());
    std::set<pid_t> m_others;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::set<pid_t> m_seen;
    std::thread m_thread;
};

template <class F> bool Eventually(F&& condition, int seconds = 60)
{
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// Every server seen has ended and been reaped: no ostrand of that id is left in /proc, as a
// process or a zombie.
void ExpectServersGone(const std::set<pid_t>& seen)
{
    for (pid_t pid : seen)
        EXPECT_TRUE(Eventually([&] { return Command(pid) != "ostrand"; })) << "server " << pid << " is left";
}

class ScanServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        com::SetLocalServerCallTimeout(kCallTimeout);
        // The test host as a local server only, with what its objects load in process.
        ASSERT_EQ(RunProgram({OSTRAND, "-RegServer"}), 0);
        for (const char* lib : {DSHOW_SYSTEM, FERNLACE_LIBRARY, VSTHOST_SERVER})
            ASSERT_EQ(RunProgram({COM_REGSVR, "-s", lib}), 0) << lib;
        HKEY inproc = nullptr;
        ASSERT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT,
                                (u"CLSID\\" + com::GuidToString(CLSID_CVSTPlugInTest) + u"\\InprocServer32").c_str(),
                                0, KEY_READ, &inproc),
                  ERROR_SUCCESS);
        fs::create_directories(fixture);
    }
    void TearDown() override { com::SetLocalServerCallTimeout(kCallTimeout); }

    static void ScanVST(const std::string& folder, const std::u16string& key)
    {
        CComPtr<IVSTPlugInMgr> mgr;
        ASSERT_EQ(
            engine::CreateDeviceObject(CLSID_CVSTPlugInMgr, nullptr, IID_IVSTPlugInMgr, reinterpret_cast<void**>(&mgr)),
            S_OK);
        CComBSTR dir(U16(folder).c_str()), k(key.c_str());
        EXPECT_EQ(mgr->ScanFilters(dir, k, 0), S_OK);
    }
    void Copy(const std::string& from, const std::string& to)
    {
        fs::create_directories((fixture / to).parent_path());
        fs::copy_file(from, fixture / to);
    }

    const fs::path fixture = fs::path(RegistryDir()) / "vst";
    const std::u16string key = u"Software\\Scan Test";
    const std::string gainId = std::to_string(LONG('H') << 24 | LONG('t') << 16 | LONG('G') << 8 | LONG('n'));
};

TEST_F(ScanServer, VSTScanListsOnlyTheGoodPlugInWhateverTheOthersDoToTheirServer)
{
    Copy(Plugin("gain.so"), "good.so");
    Copy(Plugin("crash-load.so"), "crash.so"); // SIGSEGV in the entry point
    Copy(Plugin("abort-load.so"), "abort.so"); // abort in the entry point
    Copy(Plugin("exit-load.so"), "exit.so"); // exit(3) as the library loads
    Copy(Plugin("hang-load.so"), "hang.so"); // never returns: the call's deadline ends it
    Copy(Plugin("not-elf.so"), "text.so");
    {
        std::ofstream garbage(fixture / "garbage.so", std::ios::binary);
        for (unsigned i = 0, x = 12345; i < 65536; ++i, x = x * 1103515245u + 12345u)
            garbage.put(static_cast<char>(x >> 16));
    }
    // Long enough for a loaded machine to start a server and load a plug-in; the hang costs
    // this much once.
    com::SetLocalServerCallTimeout(15000);
    ServerWatch watch;
    ScanVST(fixture.string(), key);
    watch.Stop();

    EXPECT_EQ(Dump(key + u"\\VST"),
              (std::set<std::string>{"|" + (fixture / "good.so").string() + "[" + gainId + "]=Test Gain"}));
    // Crash, abort, exit and hang each ended a server of their own.
    EXPECT_GE(watch.Seen().size(), 4u);
    ExpectServersGone(watch.Seen());
}

// A plug-in killed with SIGKILL while its check is pending: the scan goes on with the next
// file, checked by a fresh server.
TEST_F(ScanServer, VSTScanGoesOnWhenAServerIsKilledMidCheck)
{
    const std::string pidFile = RegistryDir() + "/hang.pid";
    setenv("HANG_PLUGIN_PID_FILE", pidFile.c_str(), 1); // the server inherits it
    Copy(HANG_PLUGIN, "A/hang.so"); // a subfolder's files come first
    Copy(Plugin("gain.so"), "good.so");
    ServerWatch watch;
    auto scan = std::async(std::launch::async, [&] {
        CoInitialize(nullptr);
        ScanVST(fixture.string(), key);
        CoUninitialize();
    });
    pid_t hung = 0;
    ASSERT_TRUE(Eventually([&] { return static_cast<bool>(std::ifstream(pidFile) >> hung); }, 120));
    ASSERT_EQ(kill(hung, SIGKILL), 0);
    // Only the kill can end the check: the deadline is two minutes.
    ASSERT_EQ(scan.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    scan.get();
    watch.Stop();
    unsetenv("HANG_PLUGIN_PID_FILE");

    EXPECT_EQ(Dump(key + u"\\VST"),
              (std::set<std::string>{"|" + (fixture / "good.so").string() + "[" + gainId + "]=Test Gain"}));
    EXPECT_TRUE(watch.Seen().count(hung));
    EXPECT_GE(watch.Seen().size(), 2u);
    ExpectServersGone(watch.Seen());
}

struct FakeFilter {
    fakefilters::Kind kind;
    unsigned index;
    const char16_t* name;
};

// Registers the fake filters as audio effects the scan considers.
void RegisterEffects(const std::vector<FakeFilter>& filters)
{
    CComPtr<IFilterMapper2> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(&mapper)),
              S_OK);
    for (const auto& f : filters) {
        const CLSID clsid = fakefilters::Clsid(f.kind, f.index);
        SetString(HKEY_CLASSES_ROOT, u"CLSID\\" + com::GuidToString(clsid) + u"\\InprocServer32", nullptr,
                  U16(TESTHOST_FAKE_FILTERS));
        const REGPINTYPES audio = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
        WCHAR in[] = u"In", out[] = u"Out";
        const REGFILTERPINS pins[] = {{in, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &audio},
                                      {out, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &audio}};
        REGFILTER2 rf{};
        rf.dwVersion = 1;
        rf.dwMerit = MERIT_DO_NOT_USE;
        rf.cPins = 2;
        rf.rgPins = pins;
        ASSERT_EQ(mapper->RegisterFilter(clsid, f.name, nullptr, &CLSID_LegacyAmFilterCategory, f.name, &rf), S_OK);
    }
}

void ScanEffects(const std::u16string& key)
{
    CComPtr<IDShowFilterMgr> mgr;
    ASSERT_EQ(engine::CreateDeviceObject(CLSID_CDShowFilterMgr, nullptr, IID_IDShowFilterMgr,
                                         reinterpret_cast<void**>(&mgr)),
              S_OK);
    CComBSTR k(key.c_str());
    EXPECT_EQ(mgr->ScanFilters(k, 0), S_OK);
}

std::string ClsidText(fakefilters::Kind kind, unsigned index)
{
    return U8(com::GuidToString(fakefilters::Clsid(kind, index)));
}

TEST_F(ScanServer, EffectScanLeavesOutAFilterThatCrashesItsCheck)
{
    using namespace fakefilters;
    // Crashing filters first and last, whatever order the mapper gives.
    RegisterEffects({
        {kCrash, 0, u"Acme Crash"}, {kPass, 0, u"Acme Echo"}, {kPass, 1, u"Acme Reverb"},
        {kPass, 2, u"Zeta Chorus"}, {kCrash, 1, u"Zeta Crash"},
    });
    ServerWatch watch;
    ScanEffects(key);
    watch.Stop();

    EXPECT_EQ(Dump(key + u"\\DirectX"), (std::set<std::string>{
                                            "Acme|Acme Echo=" + ClsidText(kPass, 0),
                                            "Acme|Acme Reverb=" + ClsidText(kPass, 1),
                                            "|Zeta Chorus=" + ClsidText(kPass, 2),
                                        }));
    EXPECT_GE(watch.Seen().size(), 2u);
    ExpectServersGone(watch.Seen());
}

// A filter whose server is killed with SIGKILL while its check is pending is left out, and
// the filters after it are checked by a fresh server.
TEST_F(ScanServer, EffectScanGoesOnWhenAServerIsKilledMidCheck)
{
    using namespace fakefilters;
    RegisterEffects({{kPass, 0, u"Acme Echo"}, {kHang, 0, u"Acme Hang"}, {kPass, 1, u"Zeta Chorus"}});
    const std::string pidFile = RegistryDir() + "/filter.pid";
    setenv(kHangPidFileVariable, pidFile.c_str(), 1); // the server inherits it
    ServerWatch watch;
    auto scan = std::async(std::launch::async, [&] {
        CoInitialize(nullptr);
        ScanEffects(key);
        CoUninitialize();
    });
    pid_t hung = 0;
    ASSERT_TRUE(Eventually([&] { return static_cast<bool>(std::ifstream(pidFile) >> hung); }, 120));
    ASSERT_EQ(kill(hung, SIGKILL), 0);
    // Only the kill can end the check: the deadline is two minutes.
    ASSERT_EQ(scan.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    scan.get();
    watch.Stop();
    unsetenv(kHangPidFileVariable);

    // No two listed names share their first word: no group.
    EXPECT_EQ(Dump(key + u"\\DirectX"), (std::set<std::string>{
                                            "|Acme Echo=" + ClsidText(kPass, 0),
                                            "|Zeta Chorus=" + ClsidText(kPass, 1),
                                        }));
    EXPECT_TRUE(watch.Seen().count(hung));
    EXPECT_GE(watch.Seen().size(), 2u);
    ExpectServersGone(watch.Seen());
}

} // namespace
