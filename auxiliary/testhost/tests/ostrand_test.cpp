// The test host as its clients meet it: the ostrand program started by activation
// (CLSCTX_ALL), never linked. One server for both classes and its lifetime, its
// registration, servers per registry, clients and plug-ins that die or hang, and a
// server's inputs that are not what it expects.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testhost/FakeFilters.h"
#include "Ostrand.h"
#include "com/atl/base.h"
#include "com/local_server.h"
#include "com/runtime.h"
#include "com/typeinfo.h"
#include "registry/registry.h"
#include "win/strings.h"

// Drives the ostrand program through COM activation alone and judges it by its answers, its
// process id and its traces in /proc, the registry and the socket's folder. The fixture registers
// everything before each test; activation then finds or starts the server, and the helpers below
// watch that process until it is gone. Clients that must be processes of their own are run through
// Holder, and hostile or broken peers are played by forked children. The tests share two pieces of
// process-wide state: the environment variable naming the registry folder, which helpers switch
// just long enough for a child to inherit it, and the call timeout.
extern char** environ;

namespace {

// The same AppID the server registers itself under. It is what the socket path is derived from, so
// a different value here would make the socket tests look in the wrong place.
constexpr const char16_t* kAppId = u"{D6486520-3CC2-7521-2D38-C5B39C16E248}";
// Generous for a loaded machine: starting a server and loading a plug-in can take long.
constexpr DWORD kCallTimeout = 120000;

using Clock = std::chrono::steady_clock;

// The variable must be set before any test runs, since a string cannot be built from a null
// pointer. The result is a copy, so it outlives a later setenv of the same variable.
std::string RegistryDir() { return std::getenv("VORNWERK_REGISTRY_DIR"); }

// Runs a program to its end with the registry folder `registry` (the test's own when empty).
int RunProgram(const std::vector<std::string>& args, const std::string& registry = {})
{
    // The pointers borrow the strings of args, and the list ends with the null pointer posix_spawn
    // needs. The cast only fits the signature: the strings are not written to.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string home = RegistryDir();
    if (!registry.empty())
        setenv("VORNWERK_REGISTRY_DIR", registry.c_str(), 1);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    // Restored before the wait, on success and failure alike: the child received its own copy of
    // the environment when it was spawned.
    setenv("VORNWERK_REGISTRY_DIR", home.c_str(), 1);
    if (err != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // An exit code is passed on as it is. A program ended by a signal gives -1, as one that could
    // not be started does, so a comparison with 0 catches both.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the server's objects need in a registry: the program itself, the filter graph, the
// bridge filters, the VST host and the fake filters.
void RegisterAll(const std::string& registry = {})
{
    // Fatal assertions return from the function they stand in, and so need one that returns void.
    // The program must be able to register before anything else is worth trying.
    ASSERT_EQ(RunProgram({OSTRAND, "-RegServer"}, registry), 0);
    for (const char* lib : {DSHOW_SYSTEM, FERNLACE_LIBRARY, VSTHOST_SERVER})
        ASSERT_EQ(RunProgram({COM_REGSVR, "-s", lib}, registry), 0) << lib;
    const std::string home = RegistryDir();
    if (!registry.empty())
        setenv("VORNWERK_REGISTRY_DIR", registry.c_str(), 1);
    for (auto kind : {fakefilters::kPass, fakefilters::kExcluded, fakefilters::kNoOutput, fakefilters::kConnectError,
                      fakefilters::kCrash}) {
        // All the fake kinds point to the same library, so only the class id in the key tells the
        // library which filter is wanted.
        const std::u16string key = u"CLSID\\" + com::GuidToString(fakefilters::Clsid(kind)) + u"\\InprocServer32";
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        const std::u16string path = win::Utf8ToUtf16(TESTHOST_FAKE_FILTERS);
        // A null value name writes the key's default value. The size is in bytes and includes the
        // terminator: a path of 10 characters is stored as 11 * 2 = 22 bytes.
        RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(char16_t)));
        RegCloseKey(k);
    }
    setenv("VORNWERK_REGISTRY_DIR", home.c_str(), 1);
}

// The few fields of a process's stat line that the tests need. Zeros mean nothing has been read.
struct ProcStat {
    char state = 0;
    pid_t ppid = 0;
    pid_t session = 0;
};

// Returns false when the process is gone or its line does not parse; s may then be partly filled
// and must not be used.
bool ReadStat(pid_t pid, ProcStat& s)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return false;
    // The program name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so parsing starts after the last one. From "7 (a) b) S 1 7 7" the rest is " S 1 7 7": state
    // S, parent 1, group 7, session 7.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    int pgrp = 0;
    // The process group is read only to get past it to the session; all four fields must convert.
    return std::sscanf(text.c_str() + close + 1, " %c %d %d %d", &s.state, &s.ppid, &pgrp, &s.session) == 4;
}

// Running: there and not a zombie.
bool Running(DWORD pid)
{
    // A zombie still has a stat line, so being able to read it does not yet mean the process runs.
    ProcStat s;
    return ReadStat(static_cast<pid_t>(pid), s) && s.state != 'Z';
}

// Gone from /proc altogether: ended and reaped, no zombie left.
bool Gone(DWORD pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Processes whose parent is this one, or that belong to the session `session`.
std::vector<pid_t> Processes(pid_t session = 0)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the folders with purely numeric names are processes; the others would make stoi
        // throw.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        ProcStat s;
        const pid_t pid = std::stoi(name);
        // A process can end between the listing and this read, in which case it is left out.
        // Zombies are counted, so an empty result also shows that every child was reaped. With
        // session 0 only children of this process match.
        if (ReadStat(pid, s) && (s.ppid == getpid() || (session != 0 && s.session == session)))
            found.push_back(pid);
    }
    return found;
}

// Polls generously: the machine may be loaded.
template <class F> bool Eventually(F&& condition, int seconds = 60)
{
    // The steady clock keeps the deadline right even if the system time is set meanwhile.
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts. With seconds at 0 it is the only look.
    return condition();
}

DWORD PidOf(IUnknown* p)
{
    // Starts at 0 because a failure is only recorded here: a function that returns a value cannot
    // hold a fatal assertion.
    DWORD pid = 0;
    EXPECT_EQ(com::LocalServerProcessId(p, &pid), S_OK);
    return pid;
}

template <class I> CComPtr<I> Create(REFCLSID clsid, REFIID iid)
{
    // On failure the pointer is empty and the test goes on, so callers must check the result
    // before using it.
    CComPtr<I> p;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, reinterpret_cast<void**>(&p)), S_OK);
    return p;
}
CComPtr<IDXFilterTest> CreateFilterTest() { return Create<IDXFilterTest>(CLSID_CDXFilterTest, IID_IDXFilterTest); }
CComPtr<IVSTPlugInTest> CreatePlugInTest() { return Create<IVSTPlugInTest>(CLSID_CVSTPlugInTest, IID_IVSTPlugInTest); }

std::string Plugin(const char* name) { return std::string(VST2_TEST_PLUGIN_DIR) + "/" + name; }
CComBSTR Bstr(const std::string& text) { return CComBSTR(win::Utf8ToUtf16(text).c_str()); }
CComBSTR ClsidText(fakefilters::Kind kind) { return CComBSTR(com::GuidToString(fakefilters::Clsid(kind)).c_str()); }

// The ostrand_test_holder program: a client process holding both objects.
class Holder {
public:
    // Starts it with the registry folder `registry` (the test's own when empty); false when
    // it did not report its servers.
    bool Start(const std::string& registry = {}, const std::string& plugIn = {})
    {
        // in feeds the child's standard input and out collects its standard output. The
        // close-on-exec flag keeps the original ends out of spawned programs; if another process
        // held a copy of in[1], closing ours would not give the holder its end of input and Finish
        // would wait without end.
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicates made at 0 and 1 do not carry the close-on-exec flag, so exactly these two
        // ends survive into the holder.
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> args = {OSTRAND_HOLDER};
        if (!plugIn.empty())
            args.push_back(plugIn);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::string home = RegistryDir();
        if (!registry.empty())
            setenv("VORNWERK_REGISTRY_DIR", registry.c_str(), 1);
        const int err = posix_spawn(&m_pid, OSTRAND_HOLDER, &actions, nullptr, argv.data(), environ);
        setenv("VORNWERK_REGISTRY_DIR", home.c_str(), 1);
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copies now. Keeping out[1] open here would hide the end of its
        // output, and the loop below could not tell a dead holder from a slow one.
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        // The pipe ends are already stored for Close. The pid is reset because posix_spawn need
        // not leave a usable value on failure, and Kill must not signal a process that is not
        // ours.
        if (err != 0) {
            m_pid = 0;
            return false;
        }
        std::string line;
        const auto until = Clock::now() + std::chrono::seconds(180);
        // The line may arrive in pieces, so reading goes on until its newline is there. The 180
        // seconds leave room beyond the 120 seconds the holder allows for a single call.
        while (line.find('\n') == std::string::npos && Clock::now() < until) {
            pollfd pfd{m_out, POLLIN, 0};
            // Waits in slices of 200 ms so that the deadline is looked at even when nothing
            // arrives. An interrupted wait is treated like an empty slice.
            if (poll(&pfd, 1, 200) <= 0)
                continue;
            char buf[64];
            const ssize_t n = read(m_out, buf, sizeof buf);
            // End of output or an error: the holder ended early, and what was read so far is left
            // to the parse below.
            if (n <= 0)
                break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        unsigned a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%u %u", &a, &b) != 2)
            return false;
        filterServer = a;
        plugInServer = b;
        // A holder whose activation failed still prints its line, as "0 0", so zeros have to count
        // as failure. Even then it stays alive until Finish, Kill or the destructor ends it.
        return a != 0 && b != 0;
    }
    // Lets it release its objects and end; its exit code.
    int Finish()
    {
        // Closing comes first: the holder waits for the end of its standard input before it
        // releases its objects, so waiting for it with the pipe open would never return.
        Close();
        int status = 0;
        while (m_pid > 0 && waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
        // Marks the process as reaped, so the destructor neither signals nor waits for a pid the
        // system may have given to another process.
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill()
    {
        // The process is killed before the pipes are closed. The other way round it could see its
        // input end and release its objects properly, which is just what a test of a dying client
        // must prevent.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            // Reaped at once, because a zombie would still be found by Processes.
            while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {}
            m_pid = 0;
        }
        Close();
    }
    // Also covers a test that leaves early through a fatal assertion: no holder outlives its test.
    // After Finish or Kill it has nothing left to do.
    ~Holder() { Kill(); }

    // The process ids the holder reported for its two objects; 0 until Start has read them.
    DWORD filterServer = 0;
    DWORD plugInServer = 0;

private:
    void Close()
    {
        // Each descriptor becomes -1 once closed, so a second call cannot close a number that has
        // since been reused.
        for (int* fd : {&m_in, &m_out})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
    }
    // 0 while no process is held; kill and waitpid give that number a wider meaning, hence the
    // tests for a positive pid.
    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
};

sockaddr_un SocketAddress()
{
    const std::string path = com::LocalServerSocketPath(kAppId);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    EXPECT_FALSE(path.empty());
    // Strictly less, to leave room for the terminator. The copy below is cut to one byte less than
    // the field as well, and the zeroed structure supplies the final null.
    EXPECT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size(), sizeof addr.sun_path - 1));
    return addr;
}

// Every key and value under root\path, one sorted line each; keys without values or
// subkeys as lines of their own.
void Dump(HKEY root, const std::u16string& path, std::vector<std::string>& out)
{
    HKEY key = nullptr;
    // A key that is missing or cannot be opened adds no lines, so dumping an absent branch gives
    // an empty list.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    const std::string name = win::Utf16ToUtf8(path);
    bool empty = true;
    for (DWORD i = 0;; ++i) {
        // Both sizes are read as capacities and overwritten with the lengths found, so they must
        // be set afresh for each value.
        char16_t value[256];
        DWORD cch = 256, type = 0;
        char16_t data[2048];
        DWORD bytes = sizeof data;
        if (RegEnumValueW(key, i, value, &cch, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) != ERROR_SUCCESS)
            break;
        // The data is measured in bytes and taken as 16-bit units. "1.0" stored with its
        // terminator is 8 bytes, so 4 units, and the trailing null is dropped before the text is
        // compared.
        std::u16string text(data, bytes / sizeof(char16_t));
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
        // One line per value, such as "AppID\DXOstrand.EXE [AppID] = {...}", with empty brackets
        // for the default value. A value that is not REG_SZ names its type number, so a wrong type
        // shows up as a difference even when the text agrees.
        out.push_back(name + " [" + win::Utf16ToUtf8(std::u16string(value, cch)) + "] " +
                      (type == REG_SZ ? "" : "type " + std::to_string(type) + " ") + "= " + win::Utf16ToUtf8(text));
        empty = false;
    }
    // The names are gathered first and the key closed before descending, so the depth of the tree
    // does not add up open handles.
    std::vector<std::u16string> subkeys;
    for (DWORD i = 0;; ++i) {
        char16_t sub[256];
        DWORD cch = 256;
        if (RegEnumKeyExW(key, i, sub, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        subkeys.emplace_back(sub, cch);
    }
    RegCloseKey(key);
    // At the root of a hive the path is empty, and joining would put a stray backslash in front of
    // each name.
    for (const std::u16string& sub : subkeys)
        Dump(root, path.empty() ? sub : path + u"\\" + sub, out);
    // Only a leaf without values gets a line of its own, as "\Programmable" does. A key that
    // merely holds subkeys shows in their paths: "\409" appears only as part of "\409\linux64".
    if (empty && subkeys.empty())
        out.push_back(name);
}

std::vector<std::string> Dump(HKEY root, const std::u16string& path)
{
    std::vector<std::string> out;
    Dump(root, path, out);
    // Difference works on sorted ranges, and the order in which the registry lists its keys should
    // not matter to a test.
    std::sort(out.begin(), out.end());
    return out;
}

// Lines that carry a value.
std::vector<std::string> Values(const std::vector<std::string>& dump)
{
    // Used where emptied keys may be left standing. It also drops the blank line that an entirely
    // empty hive produces, whose root has neither values nor subkeys.
    std::vector<std::string> out;
    std::copy_if(dump.begin(), dump.end(), std::back_inserter(out),
                 [](const std::string& line) { return line.find(" [") != std::string::npos; });
    return out;
}

// The lines only one of two sorted dumps has, "+" for the first, "-" for the second.
std::string Difference(const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    // Both inputs must be sorted the same way for set_difference. Equal dumps give an empty text,
    // so comparing the result with "" prints just the lines that differ when a test fails.
    std::vector<std::string> extra, missing;
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
    std::string text;
    for (const std::string& line : extra)
        text += "+ " + line + "\n";
    for (const std::string& line : missing)
        text += "- " + line + "\n";
    return text;
}

class Ostrand : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        com::SetLocalServerCallTimeout(kCallTimeout);
        // Repeated for each test because a test may replace the registration: the one with spoiled
        // programs leaves a copy's path behind, and this puts the real program back.
        RegisterAll();
    }
    // The timeout belongs to the whole process, so a short one left by a test that ended early
    // would otherwise carry over into the next.
    void TearDown() override { com::SetLocalServerCallTimeout(kCallTimeout); }
};

TEST_F(Ostrand, OneServerServesBothClassesAndEndsASecondAfterTheLastRelease)
{
    // This client has no Ostrand type information: the server describes its interfaces.
    EXPECT_EQ(com::typelib::FindCoClassAnywhere(CLSID_CVSTPlugInTest), nullptr);
    CComPtr<IDXFilterTest> filter = CreateFilterTest();
    CComPtr<IVSTPlugInTest> plugIn = CreatePlugInTest();
    ASSERT_TRUE(filter && plugIn);
    const DWORD pid = PidOf(filter);
    EXPECT_NE(pid, static_cast<DWORD>(getpid()));
    // Both classes answer from one process, which is what lets a single count of objects decide
    // when it ends.
    EXPECT_EQ(PidOf(plugIn), pid);
    EXPECT_TRUE(Running(pid));
    // Nor can its proxies describe the class (a client with the information: classinfo_test).
    void* info = reinterpret_cast<void*>(1);
    EXPECT_EQ(filter->QueryInterface(IID_IProvideClassInfo, &info), E_NOINTERFACE);
    // The pointer went in as 1, so null here proves that the failing call cleared it.
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(filter->CheckFilter(ClsidText(fakefilters::kPass)), S_OK);
    LONG count = 0;
    EXPECT_EQ(plugIn->GetEffectCount(&count), E_FAIL); // no plug-in checked yet

    // The older object goes first, to show that the younger alone keeps the server up.
    filter.Release();
    EXPECT_EQ(plugIn->GetEffectCount(&count), E_FAIL); // still served
    // Taken before the release, so the measured span can come out too long but not too short.
    const auto released = Clock::now();
    plugIn.Release();
    // Fatal, since the duration checked next means nothing unless the server has really ended.
    ASSERT_TRUE(Eventually([&] { return Gone(pid); }));
    // The server stops accepting, revokes its class objects and lingers 1000 ms; the
    // release above was sent before any of that began.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - released).count(), 1000);

    CComPtr<IVSTPlugInTest> next = CreatePlugInTest();
    ASSERT_TRUE(next);
    EXPECT_NE(PidOf(next), pid);
}

// A scan makes one object per candidate and releases it before making the next: each new
// object may meet the server stopping after the last one. It is then made by a fresh
// server, never handed out dead. The pauses sweep the server's look at its count.
TEST_F(Ostrand, ObjectsMadeOneAfterAnotherNeverMeetAServerOnItsWayOut)
{
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        CComPtr<IVSTPlugInTest> plugIn = CreatePlugInTest();
        ASSERT_TRUE(plugIn);
        LONG count = 0;
        // E_FAIL is a fresh object's own answer when no plug-in was checked. A dying server would
        // show as a disconnection instead.
        ASSERT_EQ(plugIn->GetEffectCount(&count), E_FAIL);
        plugIn.Release();
        // The pauses run through 0, 5, 10 up to 35 ms, five times over in 40 rounds; round 11, for
        // example, waits 11 % 8 * 5 = 15 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 8 * 5));
    }
}

TEST_F(Ostrand, ChecksCrossTheProcessWithTheirOwnAnswers)
{
    CComPtr<IDXFilterTest> filter = CreateFilterTest();
    ASSERT_TRUE(filter);
    CLSID parsed{};
    // The expected code is taken from the same parser in this process rather than written down, so
    // the table asks only that the server passes it on unchanged.
    const HRESULT unparsable = CLSIDFromString(u"{not a class}", &parsed);
    ASSERT_TRUE(FAILED(unparsable));
    const struct {
        const char* what;
        CComBSTR clsid;
        HRESULT expected;
    } filters[] = {
        {"pass-through", ClsidText(fakefilters::kPass), S_OK},
        {"exclusion interface", ClsidText(fakefilters::kExcluded), S_FALSE},
        {"no output pin", ClsidText(fakefilters::kNoOutput), E_FAIL},
        {"connection refused", ClsidText(fakefilters::kConnectError), fakefilters::kConnectFailure},
        {"malformed CLSID", CComBSTR(u"{not a class}"), unparsable},
        {"not registered", CComBSTR(u"{7E57FF00-FA4E-4F11-9C3A-512B7D106E42}"), REGDB_E_CLASSNOTREG},
    };
    // One object takes all the rows in turn, so a refused filter must not spoil the checks after
    // it.
    for (const auto& c : filters)
        EXPECT_EQ(filter->CheckFilter(c.clsid), c.expected) << c.what;

    CComPtr<IVSTPlugInTest> plugIn = CreatePlugInTest();
    ASSERT_TRUE(plugIn);
    ASSERT_EQ(plugIn->CheckPlugIn(Bstr(Plugin("gain.so"))), S_OK);
    LONG count = 0, id = 0;
    ASSERT_EQ(plugIn->GetEffectCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    CComBSTR name;
    ASSERT_EQ(plugIn->GetEffectInfo(0, &id, &name), S_OK);
    // The id is four characters packed with the first in the highest byte: 'H' 0x48, 't' 0x74, 'G'
    // 0x47 and 'n' 0x6E make 0x4874476E.
    EXPECT_EQ(id, LONG('H') << 24 | LONG('t') << 16 | LONG('G') << 8 | LONG('n'));
    EXPECT_EQ(std::u16string(name), u"Test Gain");

    // The shell's second effect through IDispatch: a VT_I4 in, a long and a string out.
    ASSERT_EQ(plugIn->CheckPlugIn(Bstr(Plugin("shell.so"))), S_OK);
    CComQIPtr<IDispatch> disp(plugIn);
    ASSERT_TRUE(disp);
    LPOLESTR method = const_cast<LPOLESTR>(u"GetEffectInfo");
    DISPID dispid = 0;
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &method, 1, 0, &dispid), S_OK);
    EXPECT_EQ(dispid, 3);
    CComBSTR shellName;
    LONG shellId = 0;
    VARIANT args[3];
    // IDispatch takes its arguments last to first, so args[2] is the index, args[1] receives the
    // id and args[0] the name. The index counts from zero, so 1 asks for the second effect.
    args[2].vt = VT_I4;
    args[2].lVal = 1;
    args[1].vt = VT_BYREF | VT_I4;
    args[1].plVal = &shellId;
    args[0].vt = VT_BYREF | VT_BSTR;
    args[0].pbstrVal = &shellName;
    DISPPARAMS params{args, nullptr, 3, 0};
    ASSERT_EQ(disp->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(shellId, 1001);
    EXPECT_EQ(std::u16string(shellName), u"Shell Gain Double");

    // The host's refusal comes back as it is, and leaves no effects behind.
    const HRESULT refused = plugIn->CheckPlugIn(Bstr(Plugin("not-elf.so")));
    EXPECT_TRUE(FAILED(refused));
    // A refusal must be the server's own answer; a disconnection would mean that the file had
    // brought the server down.
    EXPECT_NE(refused, RPC_E_DISCONNECTED);
    EXPECT_TRUE(FAILED(plugIn->GetEffectCount(&count)));
    // After all the good and bad checks both objects still live in the same process.
    EXPECT_EQ(PidOf(plugIn), PidOf(filter));
}

TEST_F(Ostrand, AggregationDoesNotCrossTheProcess)
{
    CComPtr<IVSTPlugInTest> inner = CreatePlugInTest();
    ASSERT_TRUE(inner);
    const DWORD pid = PidOf(inner);
    // Aggregation is tried by both routes, directly and through the class factory. Each result
    // starts as 1 to show that the refusal clears it.
    for (const CLSID* clsid : {&CLSID_CDXFilterTest, &CLSID_CVSTPlugInTest}) {
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(*clsid, inner, CLSCTX_ALL, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(p, nullptr);
        CComPtr<IClassFactory> factory;
        ASSERT_EQ(CoGetClassObject(*clsid, CLSCTX_ALL, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                  S_OK);
        EXPECT_EQ(PidOf(factory), pid);
        p = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(inner, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(p, nullptr);
        CComPtr<IUnknown> plain;
        // The same factory works without an outer object, so the refusal above was about the
        // aggregation and not about the factory.
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&plain)), S_OK);
    }
    inner.Release();
    // The loop has released its factories and objects, leaving inner as the last. If a refused
    // call had leaked a reference, the server would stay.
    EXPECT_TRUE(Eventually([&] { return Gone(pid); }));
}

TEST_F(Ostrand, RegistrationWritesTheServersKeysAndUnregistrationRemovesThem)
{
    const std::string home = RegistryDir();
    // A registry folder of its own, so that the dumps contain nothing but what the switches write.
    const std::string fresh = home + "/fresh";
    ASSERT_TRUE(std::filesystem::create_directory(fresh));
    // The registered path is compared as text, so links and relative parts have to be resolved
    // first.
    const std::string program = std::filesystem::canonical(OSTRAND).string();
    const std::string dx = "CLSID\\{EB2152FC-55CE-89B2-2B68-69A97BAB03CE}";
    const std::string vst = "CLSID\\{0AC19EBA-6C40-63FA-246B-3ED826C0871E}";
    const std::string lib = "TypeLib\\{88382739-56EF-4DAB-966B-7C6A8B45D252}\\1.0";
    const std::string appId = "{D6486520-3CC2-7521-2D38-C5B39C16E248}";
    const std::string iDx = "Interface\\{3EBB536F-DA2C-8658-79F7-AC4AB9F5189B}";
    const std::string iVst = "Interface\\{D9E013C9-1E1F-B0C9-A2BB-E4BDD8EFAAC3}";
    const std::string automation = "{00020424-0000-0000-C000-000000000046}";
    const std::string folder = program.substr(0, program.rfind('/'));
    // The complete content in the format of Dump: a key too many fails the test just as a missing
    // one does.
    std::vector<std::string> expected = {
        "AppID\\" + appId + " [] = DXOstrand",
        "AppID\\DXOstrand.EXE [AppID] = " + appId,
        dx + " [] = CDXFilterTest Object",
        dx + " [AppID] = " + appId,
        dx + "\\LocalServer32 [] = " + program,
        dx + "\\LocalServer32 [ThreadingModel] = apartment",
        dx + "\\ProgID [] = Ostrand.DXFilterTest.6",
        dx + "\\Programmable",
        dx + "\\TypeLib [] = {88382739-56EF-4DAB-966B-7C6A8B45D252}",
        dx + "\\VersionIndependentProgID [] = Ostrand.DXFilterTest",
        vst + " [] = CVSTPlugInTest Object",
        vst + " [AppID] = " + appId,
        vst + "\\LocalServer32 [] = " + program,
        vst + "\\LocalServer32 [ThreadingModel] = apartment",
        vst + "\\ProgID [] = Ostrand.VSTPlugInTest.6",
        vst + "\\Programmable",
        vst + "\\TypeLib [] = {88382739-56EF-4DAB-966B-7C6A8B45D252}",
        vst + "\\VersionIndependentProgID [] = Ostrand.VSTPlugInTest",
        iDx + " [] = IDXFilterTest",
        iDx + "\\ProxyStubClsid32 [] = " + automation,
        iDx + "\\TypeLib [] = {88382739-56EF-4DAB-966B-7C6A8B45D252}",
        iDx + "\\TypeLib [Version] = 1.0",
        iVst + " [] = IVSTPlugInTest",
        iVst + "\\ProxyStubClsid32 [] = " + automation,
        iVst + "\\TypeLib [] = {88382739-56EF-4DAB-966B-7C6A8B45D252}",
        iVst + "\\TypeLib [Version] = 1.0",
        "Ostrand.DXFilterTest [] = CDXFilterTest Object",
        "Ostrand.DXFilterTest.6 [] = CDXFilterTest Object",
        "Ostrand.DXFilterTest.6\\CLSID [] = {EB2152FC-55CE-89B2-2B68-69A97BAB03CE}",
        "Ostrand.DXFilterTest\\CLSID [] = {EB2152FC-55CE-89B2-2B68-69A97BAB03CE}",
        "Ostrand.DXFilterTest\\CurVer [] = Ostrand.DXFilterTest.6",
        "Ostrand.VSTPlugInTest [] = CVSTPlugInTest Object",
        "Ostrand.VSTPlugInTest.6 [] = CVSTPlugInTest Object",
        "Ostrand.VSTPlugInTest.6\\CLSID [] = {0AC19EBA-6C40-63FA-246B-3ED826C0871E}",
        "Ostrand.VSTPlugInTest\\CLSID [] = {0AC19EBA-6C40-63FA-246B-3ED826C0871E}",
        "Ostrand.VSTPlugInTest\\CurVer [] = Ostrand.VSTPlugInTest.6",
        lib + " [] = Ostrand 1.0 Type Library",
        lib + "\\409\\linux64 [] = " + program, // the library's locale, this platform
        lib + "\\FLAGS [] = 0",
        lib + "\\HELPDIR [] = " + folder,
    };
    std::sort(expected.begin(), expected.end());
    // Works on a copy, so the machine-wide list stays as it is. Sorting again keeps the order
    // Difference relies on.
    auto perUser = [](std::vector<std::string> lines) {
        for (std::string& line : lines)
            line = "Software\\Classes\\" + line;
        std::sort(lines.begin(), lines.end());
        return lines;
    };

    ASSERT_EQ(RunProgram({OSTRAND, "-RegServer"}, fresh), 0);
    // From here this process and any server it starts use the fresh registry, until the last line
    // of the test switches back.
    setenv("VORNWERK_REGISTRY_DIR", fresh.c_str(), 1);
    EXPECT_EQ(Difference(Dump(HKEY_CLASSES_ROOT, u""), expected), "");
    EXPECT_EQ(Values(Dump(HKEY_CURRENT_USER, u"")), std::vector<std::string>());
    ASSERT_EQ(RunProgram({OSTRAND, "-UnregServer"}, fresh), 0);
    // Only values are counted after removal, so keys left standing empty are accepted.
    EXPECT_EQ(Values(Dump(HKEY_CLASSES_ROOT, u"")), std::vector<std::string>());

    // The per-user switches: the same keys under HKCU\Software\Classes, where activation
    // finds them.
    ASSERT_EQ(RunProgram({OSTRAND, "-RegServerPerUser"}, fresh), 0);
    EXPECT_EQ(Values(Dump(HKEY_CLASSES_ROOT, u"")), std::vector<std::string>());
    EXPECT_EQ(Difference(Dump(HKEY_CURRENT_USER, u"Software\\Classes"), perUser(expected)), "");
    {
        // The block releases the object before the registration is taken away.
        CComPtr<IVSTPlugInTest> plugIn = CreatePlugInTest();
        ASSERT_TRUE(plugIn);
        LONG count = 0;
        EXPECT_EQ(plugIn->GetEffectCount(&count), E_FAIL);
    }
    ASSERT_EQ(RunProgram({OSTRAND, "-UnregServerPerUser"}, fresh), 0);
    EXPECT_EQ(Values(Dump(HKEY_CURRENT_USER, u"")), std::vector<std::string>());
    void* p = nullptr;
    // The server used above may still be lingering, yet with the registration gone the class must
    // be unknown.
    EXPECT_EQ(CoCreateInstance(CLSID_CVSTPlugInTest, nullptr, CLSCTX_ALL, IID_IVSTPlugInTest, &p), REGDB_E_CLASSNOTREG);
    setenv("VORNWERK_REGISTRY_DIR", home.c_str(), 1);
}

// Under a file-size limit that takes no byte the registration cannot be stored: the host
// ends with a failure instead of dying of SIGXFSZ, and leaves no hive behind.
TEST_F(Ostrand, AFileSizeLimitFailsTheRegistrationWithoutKillingTheHost)
{
    const std::string limited = RegistryDir() + "/limited";
    ASSERT_TRUE(std::filesystem::create_directory(limited));
    // The limit is set in the shell and inherited by the host. Because exec replaces the shell,
    // the status is the host's own, and a death by signal is seen as one instead of as an exit
    // code from the shell.
    const int status = std::system(
        ("ulimit -f 0; VORNWERK_REGISTRY_DIR='" + limited + "' exec " + std::string(OSTRAND) + " -RegServer").c_str());
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), 0);
    // A file that was created but could take no data is accepted; one byte in it would be a partly
    // stored hive.
    for (const auto& entry : std::filesystem::directory_iterator(limited))
        EXPECT_EQ(std::filesystem::file_size(entry.path()), 0u) << entry.path();
}

TEST_F(Ostrand, ClientsOfOneRegistryShareAServerAndOtherRegistriesGetTheirOwn)
{
    const std::string other = RegistryDir() + "/other";
    ASSERT_TRUE(std::filesystem::create_directory(other));
    // The other folder starts empty, so its clients need the whole set registered there as well.
    RegisterAll(other);
    Holder first, second, elsewhere;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(elsewhere.Start(other));
    EXPECT_EQ(first.plugInServer, first.filterServer);
    EXPECT_EQ(second.filterServer, first.filterServer);
    EXPECT_EQ(second.plugInServer, first.filterServer);
    EXPECT_EQ(elsewhere.plugInServer, elsewhere.filterServer);
    // The same program under another registry must not be reached by clients of this one, or
    // objects would be made from the wrong registration.
    EXPECT_NE(elsewhere.filterServer, first.filterServer);
    EXPECT_TRUE(Running(first.filterServer));
    EXPECT_TRUE(Running(elsewhere.filterServer));

    // The client that started first leaves first, so its server can stay only because of the
    // second one.
    EXPECT_EQ(first.Finish(), 0);
    EXPECT_EQ(elsewhere.Finish(), 0);
    EXPECT_TRUE(Eventually([&] { return Gone(elsewhere.filterServer); }));
    EXPECT_TRUE(Running(first.filterServer)); // the second client still holds its objects
    EXPECT_EQ(second.Finish(), 0);
    EXPECT_TRUE(Eventually([&] { return Gone(first.filterServer); }));
}

TEST_F(Ostrand, AClientKilledWhileHoldingObjectsLetsTheServerReleaseThemAndEnd)
{
    Holder holder;
    // A plug-in is loaded first, so the server has more than bare objects to clean up.
    ASSERT_TRUE(holder.Start({}, Plugin("gain.so")));
    const DWORD server = holder.plugInServer;
    EXPECT_TRUE(Running(server));
    // The holder gets no chance to release anything; the server can learn of its end only from the
    // lost connection.
    holder.Kill();
    EXPECT_TRUE(Eventually([&] { return Gone(server); }));
    // The holder, not this process, made the activation, so the server's session is searched along
    // with our own children.
    EXPECT_TRUE(Processes(static_cast<pid_t>(server)).empty());
}

TEST_F(Ostrand, APlugInKilledMidCheckDisconnectsItsCallAndTheNextFileGetsAFreshServer)
{
    const std::string pidFile = RegistryDir() + "/hang.pid";
    setenv("HANG_PLUGIN_PID_FILE", pidFile.c_str(), 1); // the server inherits it
    CComPtr<IVSTPlugInTest> plugIn = CreatePlugInTest();
    ASSERT_TRUE(plugIn);
    const DWORD server = PidOf(plugIn);
    // The check blocks inside the plug-in, so it runs on another thread while this one finds the
    // process and kills it.
    auto pending = std::async(std::launch::async, [&] { return plugIn->CheckPlugIn(Bstr(HANG_PLUGIN)); });
    DWORD hung = 0;
    // Waits for the plug-in to write its process id: from then on the check is certain to be under
    // way. The kill would otherwise hit a server that had not loaded the plug-in yet.
    ASSERT_TRUE(Eventually([&] { return static_cast<bool>(std::ifstream(pidFile) >> hung); }));
    EXPECT_EQ(hung, server);
    ASSERT_EQ(kill(static_cast<pid_t>(hung), SIGKILL), 0);

    // Bounded, so a call that does not notice the dead server is reported as a failure.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(pending.get(), RPC_E_DISCONNECTED);
    LONG count = 0;
    // The old proxy stays disconnected; it does not attach itself to a newer server, whose objects
    // know nothing of its state.
    EXPECT_EQ(plugIn->GetEffectCount(&count), RPC_E_DISCONNECTED);
    EXPECT_TRUE(Eventually([&] { return Gone(hung); })); // reaped: no zombie
    EXPECT_TRUE(Processes(static_cast<pid_t>(hung)).empty());

    CComPtr<IVSTPlugInTest> next = CreatePlugInTest();
    ASSERT_TRUE(next);
    EXPECT_NE(PidOf(next), hung);
    EXPECT_EQ(next->CheckPlugIn(Bstr(Plugin("gain.so"))), S_OK);
    next.Release();
    plugIn.Release();
    // With both objects released, the second server has to end too and leave no child behind, not
    // even a zombie.
    EXPECT_TRUE(Eventually([] { return Processes().empty(); }));
}

// A filter or plug-in that crashes takes the server with it; one that hangs is ended by the
// call's deadline. Either way the call fails and the next check has a fresh server.
TEST_F(Ostrand, ACrashOrAHangInACheckEndsOnlyItsServer)
{
    const struct {
        const char* what;
        bool filter;
        const char* target;
        DWORD deadline;
        HRESULT expected;
    } cases[] = {
        {"plug-in crashing on load", false, "crash-load.so", kCallTimeout, RPC_E_DISCONNECTED},
        {"filter crashing on creation", true, nullptr, kCallTimeout, RPC_E_DISCONNECTED},
        {"plug-in hanging on load", false, "hang-load.so", 2000, RPC_E_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<IDXFilterTest> filter = CreateFilterTest();
        CComPtr<IVSTPlugInTest> plugIn = CreatePlugInTest();
        ASSERT_TRUE(filter && plugIn);
        // Noted while the server lives, since the crash leaves no one to ask.
        const DWORD server = PidOf(plugIn);
        com::SetLocalServerCallTimeout(c.deadline); // the server is up: only the check is bounded
        const HRESULT hr = c.filter ? filter->CheckFilter(ClsidText(fakefilters::kCrash))
                                    : plugIn->CheckPlugIn(Bstr(Plugin(c.target)));
        // Put back before the next activation, which has to start a server and may well need more
        // than the 2000 ms of the hanging case.
        com::SetLocalServerCallTimeout(kCallTimeout);
        EXPECT_EQ(hr, c.expected);
        // The object that was not being checked is lost as well, because both lived in the one
        // process. This also shows that the timeout really ended the server rather than just
        // giving up the call.
        EXPECT_EQ(filter->CheckFilter(ClsidText(fakefilters::kPass)), RPC_E_DISCONNECTED);
        EXPECT_TRUE(Eventually([&] { return Gone(server); }));

        CComPtr<IVSTPlugInTest> next = CreatePlugInTest();
        ASSERT_TRUE(next);
        EXPECT_NE(PidOf(next), server);
        EXPECT_EQ(next->CheckPlugIn(Bstr(Plugin("gain.so"))), S_OK);
    }
}

// A registered program that cannot serve: activation fails at once or when it ends,
// never hangs, and leaves nothing running.
TEST_F(Ostrand, AProgramThatCannotServeFailsActivationAndLeavesNothingRunning)
{
    // A copy is spoiled, so the real program stays intact for the other tests.
    const std::string bin = RegistryDir() + "/bin";
    ASSERT_TRUE(std::filesystem::create_directory(bin));
    const std::string copy = bin + "/ostrand";
    const std::string socketPath = com::LocalServerSocketPath(kAppId);
    ASSERT_FALSE(socketPath.empty());
    const struct {
        const char* what;
        void (*spoil)(const std::string& program, const std::string& socketPath);
    } cases[] = {
        {"missing", [](const std::string& program, const std::string&) { unlink(program.c_str()); }},
        {"not executable", [](const std::string& program, const std::string&) { chmod(program.c_str(), 0644); }},
        {"not a program", [](const std::string& program,
                             const std::string&) { std::ofstream(program, std::ios::trunc) << "no program\n"; }},
        // A file that is no socket where the server would listen: it cannot, and ends.
        {"a plain file at the socket's place",
         [](const std::string&, const std::string& socketPath) { std::ofstream(socketPath) << "x"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an intact copy, whatever the one before did: deleted it, took its
        // execute permission or overwrote its content.
        std::filesystem::copy_file(OSTRAND, copy, std::filesystem::copy_options::overwrite_existing);
        chmod(copy.c_str(), 0755);
        // Registering runs the program, so it has to happen before the program is spoiled.
        ASSERT_EQ(RunProgram({copy, "-RegServer"}), 0); // the copy registers its own path
        c.spoil(copy, socketPath);
        for (const CLSID* clsid : {&CLSID_CVSTPlugInTest, &CLSID_CDXFilterTest}) {
            void* p = reinterpret_cast<void*>(1);
            // Every kind of damage gives the same error, and the cleared pointer shows that no
            // half-made object is handed out.
            EXPECT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_SERVER_EXEC_FAILURE);
            EXPECT_EQ(p, nullptr);
        }
        EXPECT_TRUE(Eventually([] { return Processes().empty(); }));
        // Removes the plain file of the last case, which would otherwise stay in the way of later
        // servers. In the other cases there may be nothing to remove.
        unlink(socketPath.c_str());
    }
}

TEST_F(Ostrand, AStaleSocketFileIsReplaced)
{
    const sockaddr_un addr = SocketAddress();
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // bind refuses a path that already exists, so any file an earlier server left has to go first.
    unlink(addr.sun_path);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    close(fd); // bound and never listening, as a killed server leaves it
    CComPtr<IVSTPlugInTest> plugIn = CreatePlugInTest();
    ASSERT_TRUE(plugIn);
    LONG count = 0;
    EXPECT_EQ(plugIn->GetEffectCount(&count), E_FAIL);
    struct stat st;
    // lstat looks at the entry itself, so a link to a socket would not pass.
    ASSERT_EQ(lstat(addr.sun_path, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask covers all rights of group and others: 0600 leaves 0, while 0755 would leave 0055
    // and fail.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

// Both ends check that the peer runs as this user. Another user is played by a child that
// changes its effective uid (root only); it keeps file-system uid 0 to reach the socket.
TEST_F(Ostrand, PeersOfAnotherUserAreRefusedBothWays)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "another uid needs root";
    constexpr uid_t kNobody = 65534;
    const sockaddr_un addr = SocketAddress();

    // A listener of another user where the server would be: activation refuses it.
    int ready[2];
    // The child writes one byte when it is listening. Without it the activation could come too
    // early and start a real server.
    ASSERT_EQ(pipe(ready), 0);
    unlink(addr.sun_path);
    const pid_t impostor = fork();
    ASSERT_GE(impostor, 0);
    if (impostor == 0) { // system calls only: the parent has threads
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        // The order matters: the socket is bound while the child may still write to the folder,
        // and the uid changes before listen, because the kernel records the credentials a
        // connecting peer sees at that moment. The raw system call changes only this thread and
        // skips the library's work across threads, which is unsafe after a fork.
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            syscall(SYS_setresuid, -1, kNobody, -1) != 0 || listen(fd, 8) != 0)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        for (;;)
            pause();
    }
    // With our copy of the writing end closed, a child that dies early ends the read below instead
    // of leaving it blocked.
    close(ready[1]);
    char byte = 0;
    // No byte means the child could not set itself up, for example in a container that does not
    // map this uid. That says nothing about the server, so the test is skipped.
    if (read(ready[0], &byte, 1) != 1) {
        waitpid(impostor, nullptr, 0);
        GTEST_SKIP() << "uid " << kNobody << " is not available here";
    }
    close(ready[0]);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_CVSTPlugInTest, nullptr, CLSCTX_ALL, IID_IVSTPlugInTest, &p), E_ACCESSDENIED);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(Running(static_cast<DWORD>(impostor))); // refused, not killed: it is no server of ours
    kill(impostor, SIGKILL);
    waitpid(impostor, nullptr, 0);
    // Clears the impostor's socket away before a real server is wanted at the same path.
    unlink(addr.sun_path);

    // A client of another user: the server closes its connection unanswered and serves on.
    CComPtr<IVSTPlugInTest> plugIn = CreatePlugInTest();
    ASSERT_TRUE(plugIn);
    const pid_t stranger = fork();
    ASSERT_GE(stranger, 0);
    if (stranger == 0) {
        if (syscall(SYS_setresuid, -1, kNobody, -1) != 0)
            _exit(2);
        // Changing the effective uid changes the file-system uid with it, so this has to come
        // afterwards. The connection still carries the other user's effective uid, which is what
        // the server gets to see.
        syscall(SYS_setfsuid, 0);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            _exit(3);
        // Nothing is sent: a socket closed with unread data would reset, not end.
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 60000) != 1)
            _exit(4);
        char reply;
        // Reading 0 bytes is an orderly close without an answer. Each failing step has its own
        // exit code from 2 to 5, so the parent's message tells which one it was.
        _exit(read(fd, &reply, 1) == 0 ? 0 : 5);
    }
    int status = 0;
    waitpid(stranger, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    LONG count = 0;
    // The object made before the stranger came is still served.
    EXPECT_EQ(plugIn->GetEffectCount(&count), E_FAIL);
}

TEST_F(Ostrand, MalformedFramesAreDroppedEitherWay)
{
    // To the server: each ends only its own connection, unanswered.
    CComPtr<IVSTPlugInTest> plugIn = CreatePlugInTest();
    ASSERT_TRUE(plugIn);
    const DWORD server = PidOf(plugIn);
    const sockaddr_un addr = SocketAddress();
    // A frame is a four-byte length, lowest byte first, and then that many bytes. In the first row
    // 5 announces the operation 99 and four more bytes; in the last, 40 are announced and only two
    // follow.
    const std::vector<std::vector<std::uint8_t>> frames = {
        {5, 0, 0, 0, 99, 1, 2, 3, 4}, // an unknown operation
        {0xFF, 0xFF, 0xFF, 0xFF}, // a length past the limit
        {3, 0, 0, 0, 1, 2, 3}, // a class id cut short
        {0, 0, 0, 0}, // nothing at all
        {40, 0, 0, 0, 1, 2}, // a frame whose sender hangs up within it
    };
    for (const auto& frame : frames) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        // Ends our sending side only. The server then sees the unfinished frame break off instead
        // of waiting for the rest, while its closing can still be read here.
        shutdown(fd, SHUT_WR);
        pollfd pfd{fd, POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, 60000), 1);
        char byte;
        EXPECT_EQ(read(fd, &byte, 1), 0);
        close(fd);
    }
    LONG count = 0;
    EXPECT_EQ(plugIn->GetEffectCount(&count), E_FAIL);
    // The same process answers, so none of the frames made it crash and be replaced.
    EXPECT_EQ(PidOf(plugIn), server);
    plugIn.Release();
    // The real server must be gone before the impostor takes over its path, or the next activation
    // could still reach it.
    ASSERT_TRUE(Eventually([&] { return Gone(server); }));

    // From a server: a listener that answers nonsense is killed, and the activation goes
    // on to start a real server.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    unlink(addr.sun_path);
    const pid_t impostor = fork();
    ASSERT_GE(impostor, 0);
    if (impostor == 0) { // system calls only: the parent has threads
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener, 8) != 0)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        const int fd = accept(listener, nullptr, nullptr);
        // Static, to keep 64 KiB off the stack of the forked child.
        static unsigned char request[1 << 16];
        std::uint32_t length = 0;
        if (fd < 0 || read(fd, &length, 4) != 4)
            _exit(2);
        // The whole request is taken in before the answer, and one read may return only part of
        // it: a request of 40 bytes may come as 24 and then 16.
        for (std::uint32_t got = 0; got < length && got < sizeof request;) {
            const ssize_t n = read(fd, request + got, sizeof request - got);
            if (n <= 0)
                _exit(3);
            got += static_cast<std::uint32_t>(n);
        }
        // The length of 6 matches the six bytes that follow, so the frame itself is complete and
        // only its content falls short.
        const unsigned char reply[] = {6, 0, 0, 0, 0, 0, 0, 0, 1, 2}; // an object id cut short
        (void)!write(fd, reply, sizeof reply);
        // The child does not end by itself, so its death below can only come from being killed.
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    CComPtr<IVSTPlugInTest> fresh = CreatePlugInTest();
    int status = 0;
    const auto until = Clock::now() + std::chrono::seconds(60);
    pid_t reaped = 0;
    // waitpid gives 0 while the child still runs; the loop polls so that an impostor left alive
    // cannot block the test.
    while ((reaped = waitpid(impostor, &status, WNOHANG)) == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Nobody killed it in time: it is removed here so it does not disturb later tests, and the
    // failure is reported.
    if (reaped == 0) {
        kill(impostor, SIGKILL);
        waitpid(impostor, &status, 0);
        ADD_FAILURE() << "the listener that answered nonsense was left running";
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    // Checked only after the impostor has been dealt with, so that a failed activation leaves no
    // child behind.
    ASSERT_TRUE(fresh);
    EXPECT_NE(PidOf(fresh), static_cast<DWORD>(impostor));
    EXPECT_EQ(fresh->GetEffectCount(&count), E_FAIL);
}

} // namespace
