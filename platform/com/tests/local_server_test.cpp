// Local activation against a real server program started by CLSID: one process for
// both of its classes, its lifetime, calls through the vtable and IDispatch, and what
// happens when the server dies, hangs, never listens or is not there.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <vector>
#include <atomic>
#include <poll.h>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "LocalProbe.h"
#include "com/atl/base.h"
#include "com/local_server.h"
#include "com/runtime.h"
#include "com/typeinfo.h"
#include "com/wire.h"
#include "registry/registry.h"
#include "win/strings.h"

// Runs a real server program and checks local activation from the client's side: proxies made by
// CLSID, the pid behind them, and /proc to see whether that process still lives. The tests share
// the registration in the VORNWERK_REGISTRY_DIR folder and one call timeout, and some change them,
// so the fixture registers again and resets the timeout before a test. Where a proxy cannot
// produce the case, a test speaks to the server's socket with raw frames, or stands in for the
// server. Proxies held in CComPtr keep the server up, so the order of releases and scopes is part
// of what is tested.
extern char** environ;

// This client has the probe's type information, so proxies take interface shapes and
// class information from it (ostrand's tests show a client without, served by the
// server's description).
[[maybe_unused]] __attribute__((used)) static const com::typelib::LibraryInfo* const kProbeTables =
    &LocalProbe_typeinfo::library;

namespace {

// The socket path is derived from this id, so it must equal the AppID the probe registers;
// otherwise the raw connections would miss the server the proxies use.
constexpr const char16_t* kAppId = u"{4B1F7C2E-93D5-4A61-8E0B-6C2D9F31A7E4}";

// Waits for the program to end, so a registration is complete on return. The result is its exit
// code, or -1 if it could not be started or was ended by a signal.
int RunProgram(const std::string& program, const std::string& arg)
{
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Running: not gone and not a zombie waiting for a parent that never reaps.
bool Running(DWORD pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // The program name stands in parentheses and may itself contain them, so the last one is
    // sought: in "812 (a) b) S 1" the state letter S is two characters after it.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Polls generously: the machine may be loaded.
template <class F> bool Eventually(F&& condition, int seconds = 30)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

// A failure is recorded but does not stop the test; the pid is then 0 unless the call wrote one.
DWORD PidOf(IUnknown* p)
{
    DWORD pid = 0;
    EXPECT_EQ(com::LocalServerProcessId(p, &pid), S_OK);
    return pid;
}

// Creates the key if needed; a null name writes its default value. A failed ASSERT leaves only
// this helper, and the calling test goes on.
void SetClassString(const std::u16string& key, const char16_t* name, const std::u16string& value)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null: "abc" is stored as (3 + 1) * 2 = 8
    // bytes.
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(k);
}

bool ClassKeyExists(HKEY root, const std::u16string& key)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

class LocalServer : public ::testing::Test {
protected:
    // Registration runs before every test because some tests remove it or point LocalServer32 at
    // another program.
    void SetUp() override
    {
        com::SetLocalServerCallTimeout(20000);
        ASSERT_EQ(RunProgram(LOCAL_PROBE_SERVER, "-RegServer"), 0);
    }
    // A failed ASSERT leaves a test early, perhaps with a short timeout still set, so it is put
    // back here.
    void TearDown() override { com::SetLocalServerCallTimeout(20000); }

    // Returns an empty pointer when activation fails, so callers check it before the first call.
    CComPtr<ILocalProbe> Create(REFCLSID clsid = CLSID_CProbe)
    {
        CComPtr<ILocalProbe> p;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ILocalProbe, reinterpret_cast<void**>(&p)), S_OK);
        return p;
    }
};

TEST_F(LocalServer, OneServerServesBothClassesAndLeavesAfterTheLastRelease)
{
    CComPtr<ILocalProbe> probe = Create(CLSID_CProbe);
    CComPtr<ILocalProbe> twin = Create(CLSID_CTwin);
    ASSERT_TRUE(probe && twin);
    const DWORD pid = PidOf(probe);
    // The object lives in another process, and the next check shows that the second class lives in
    // that same one.
    EXPECT_NE(pid, static_cast<DWORD>(getpid()));
    EXPECT_EQ(PidOf(twin), pid);
    LONG n = 0;
    EXPECT_EQ(probe->Add(2, 40, &n), S_OK);
    EXPECT_EQ(n, 42);
    // The count covers the whole server, not one class: asked through the twin it includes the
    // probe, and falls from 2 to 1 when the probe is released.
    EXPECT_EQ(twin->Objects(&n), S_OK);
    EXPECT_EQ(n, 2);

    probe.Release();
    EXPECT_TRUE(Running(pid));
    EXPECT_EQ(twin->Objects(&n), S_OK);
    EXPECT_EQ(n, 1);
    twin.Release();
    EXPECT_TRUE(Eventually([&] { return !Running(pid); }));

    // With the first process gone, activation has to start a new one.
    CComPtr<ILocalProbe> next = Create();
    ASSERT_TRUE(next);
    EXPECT_NE(PidOf(next), pid);
}

TEST_F(LocalServer, StringsAndOutValuesCrossBothWays)
{
    CComPtr<ILocalProbe> p = Create();
    ASSERT_TRUE(p);
    // The explicit length carries the text past the embedded null, where a plain literal would end
    // after five units. The character outside the basic plane takes two UTF-16 units.
    const std::u16string text(u"h\u00e9llo\0w\U0001F3B5rld", 11);
    CComBSTR in(static_cast<int>(text.size()), text.data());
    BSTR out = nullptr;
    ASSERT_EQ(p->Echo(in, &out), S_OK);
    EXPECT_EQ(std::u16string(out, SysStringLen(out)), text);
    SysFreeString(out);
    // A non-null start value shows that the call really writes null for a null input and does not
    // just leave the variable alone.
    out = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(p->Echo(nullptr, &out), S_OK);
    EXPECT_EQ(out, nullptr);

    LONG length = -1;
    BSTR first = nullptr;
    ASSERT_EQ(p->Split(CComBSTR(u"abc"), &length, &first), S_OK);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::u16string(first), u"a");
    SysFreeString(first);

    // The callee may replace an in/out string, so the pointer is read again after the call and
    // only the final one is freed here.
    BSTR inout = SysAllocString(u"left ");
    ASSERT_EQ(p->Append(&inout, CComBSTR(u"right")), S_OK);
    EXPECT_EQ(std::u16string(inout), u"left right");
    SysFreeString(inout);

    // The callee's own HRESULT comes back, success codes included.
    EXPECT_EQ(p->Fail(static_cast<LONG>(E_ACCESSDENIED)), E_ACCESSDENIED);
    EXPECT_EQ(p->Fail(S_FALSE), S_FALSE);
    // A parameter the frames cannot carry is refused here.
    EXPECT_EQ(p->Scale(2.0), DISP_E_BADVARTYPE);
    EXPECT_EQ(p->Echo(in, nullptr), E_POINTER);
}

TEST_F(LocalServer, DispatchAndClassInformationAnswer)
{
    CComPtr<ILocalProbe> p = Create();
    ASSERT_TRUE(p);
    CComQIPtr<IDispatch> disp(p);
    ASSERT_TRUE(disp);
    UINT count = 0;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    LPOLESTR name = const_cast<LPOLESTR>(u"Split");
    DISPID id = 0;
    // The id found here, 3, is the one the first Invoke below uses.
    ASSERT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 3);
    LPOLESTR bad = const_cast<LPOLESTR>(u"Nothing");
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &bad, 1, 0, &id), DISP_E_UNKNOWNNAME);

    LONG length = 0;
    BSTR first = nullptr;
    // DISPPARAMS holds arguments last to first: args[2] is the input string, args[1] the length
    // and args[0] the first character. The by-reference slots point at this test's variables,
    // which receive the out values.
    VARIANT args[3];
    args[2].vt = VT_BSTR;
    args[2].bstrVal = SysAllocString(u"xyz");
    args[1].vt = VT_BYREF | VT_I4;
    args[1].plVal = &length;
    args[0].vt = VT_BYREF | VT_BSTR;
    args[0].pbstrVal = &first;
    DISPPARAMS params{args, nullptr, 3, 0};
    EXPECT_EQ(disp->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::u16string(first), u"x");
    SysFreeString(first);
    // Invoke does not take over its arguments, so the caller frees the input string as well as the
    // returned one.
    SysFreeString(args[2].bstrVal);

    // Again in reverse, so this is Add(20, 22). The out parameter is not passed as an argument;
    // its value, 42, arrives in the result variant.
    VARIANT add[2];
    add[1].vt = VT_I4;
    add[1].lVal = 20;
    add[0].vt = VT_I4;
    add[0].lVal = 22;
    DISPPARAMS addParams{add, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &addParams, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 42);
    VARIANT wrong;
    wrong.vt = VT_R8;
    wrong.dblVal = 1;
    DISPPARAMS wrongParams{&wrong, nullptr, 1, 0};
    // A double is refused through IDispatch with the same code as the direct Scale call in the
    // test above.
    EXPECT_EQ(disp->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &wrongParams, nullptr, nullptr, nullptr),
              DISP_E_BADVARTYPE);

    CComQIPtr<IProvideClassInfo> info(p);
    ASSERT_TRUE(info);
    CComPtr<ITypeInfo> coclass;
    ASSERT_EQ(info->GetClassInfo(&coclass), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, CLSID_CProbe);
    // The attributes belong to the type info and must go back through it, before it is released.
    coclass->ReleaseTypeAttr(attr);
}

TEST_F(LocalServer, ActivationRefusesWhatCannotCross)
{
    CComPtr<ILocalProbe> inner = Create();
    ASSERT_TRUE(inner);
    // Starts non-null so that the check for null proves that a failed activation clears the out
    // pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_CProbe, inner, CLSCTX_ALL, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    // The class is registered only as a local server, so asking for an in-process one alone finds
    // nothing.
    EXPECT_EQ(CoCreateInstance(CLSID_CProbe, nullptr, CLSCTX_INPROC_SERVER, IID_ILocalProbe, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(inner->QueryInterface(IID_IStream, &p), E_NOINTERFACE);

    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_CTwin, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The factory is for the other class, yet it comes from the process already running.
    EXPECT_EQ(PidOf(factory), PidOf(inner));
    EXPECT_EQ(factory->CreateInstance(inner, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
    CComPtr<IUnknown> made;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&made)), S_OK);
    CComQIPtr<ILocalProbe> probe(made);
    ASSERT_TRUE(probe);
    // COM's identity rule: asking any interface of an object for IUnknown gives the same pointer,
    // and proxies have to keep it.
    CComPtr<IUnknown> identity;
    probe->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(identity.p, made.p);

    DWORD pid = 0;
    EXPECT_EQ(com::LocalServerProcessId(nullptr, &pid), E_INVALIDARG);
}

TEST_F(LocalServer, LockServerKeepsTheServerWithoutObjects)
{
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(
        CoGetClassObject(CLSID_CProbe, CLSCTX_ALL, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // Taken while the lock is held, so the pid stays valid for the checks below.
    const DWORD pid = PidOf(factory);
    {
        // The scope releases the only object, so that the lock alone has to keep the server up.
        CComPtr<ILocalProbe> p;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_ILocalProbe, reinterpret_cast<void**>(&p)), S_OK);
    }
    // Gives a server that ignored the lock time to leave before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(Running(pid));
    // The factory proxy is still held here, so the exit that follows shows that a factory
    // reference alone does not keep the server.
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_TRUE(Eventually([&] { return !Running(pid); }));
}

TEST_F(LocalServer, AServerThatDiesDisconnectsItsProxies)
{
    CComPtr<ILocalProbe> p = Create();
    CComPtr<ILocalProbe> other = Create(CLSID_CTwin);
    ASSERT_TRUE(p && other);
    const DWORD pid = PidOf(p);
    // The server ends inside the call and sends no reply; the caller sees the connection close,
    // not a timeout.
    EXPECT_EQ(p->Exit(3), RPC_E_DISCONNECTED);
    LONG n = 0;
    // A proxy for the other class fails too, since both objects lived in the process that ended.
    EXPECT_EQ(other->Add(1, 1, &n), RPC_E_DISCONNECTED);
    EXPECT_EQ(p->Add(1, 1, &n), RPC_E_DISCONNECTED);
    EXPECT_TRUE(Eventually([&] { return !Running(pid); }));

    // Killed from outside in the middle of a call.
    CComPtr<ILocalProbe> fresh = Create();
    ASSERT_TRUE(fresh);
    const DWORD second = PidOf(fresh);
    EXPECT_NE(second, pid);
    // The call blocks, so it runs on a second thread while this one kills the server; the pause
    // lets the call get under way first.
    auto pending = std::async(std::launch::async, [&] { return fresh->Wait(600000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(static_cast<pid_t>(second), SIGKILL);
    // Bounded, so that a call which misses the server's death fails the test instead of blocking
    // here.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(pending.get(), RPC_E_DISCONNECTED);
    EXPECT_TRUE(Eventually([&] { return !Running(second); }));
    EXPECT_TRUE(Create());
}

TEST_F(LocalServer, ACallPastItsDeadlineKillsTheServer)
{
    com::SetLocalServerCallTimeout(1500);
    CComPtr<ILocalProbe> p = Create();
    ASSERT_TRUE(p);
    const DWORD pid = PidOf(p);
    // The wait asked for is far longer than the 1500 ms deadline, so only the deadline can end
    // this call.
    EXPECT_EQ(p->Wait(600000), RPC_E_TIMEOUT);
    EXPECT_TRUE(Eventually([&] { return !Running(pid); }));
    LONG n = 0;
    // The timeout also ended the connection: later calls fail as disconnected and do not wait for
    // a deadline again.
    EXPECT_EQ(p->Add(1, 2, &n), RPC_E_DISCONNECTED);
    // The new server gets the normal time to start and answer, which matters on a loaded machine.
    com::SetLocalServerCallTimeout(20000);
    CComPtr<ILocalProbe> next = Create();
    ASSERT_TRUE(next);
    EXPECT_NE(PidOf(next), pid);
    EXPECT_EQ(next->Add(1, 2, &n), S_OK);
}

TEST_F(LocalServer, AProgramThatCannotServeFailsActivation)
{
    const std::u16string clsidKey = u"CLSID\\" + com::GuidToString(CLSID_CProbe);
    const std::string dir = std::getenv("VORNWERK_REGISTRY_DIR");
    const std::string plain = dir + "/not-a-program";
    std::ofstream(plain) << "data\n";
    const std::string quiet = dir + "/never-listens";
    // The shell writes its own pid beside the script, and exec then turns that same process into
    // the sleep, so the file names the process that activation has to end.
    std::ofstream(quiet) << "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 600\n";
    chmod(quiet.c_str(), 0700);
    com::SetLocalServerCallTimeout(1500);
    // Four ways to fail with one result: no such file, a file that is not executable, a program
    // that exits at once, and one that runs but never listens.
    for (const std::string& program : {dir + "/missing", plain, std::string("/bin/true"), quiet}) {
        SCOPED_TRACE(program);
        SetClassString(clsidKey + u"\\LocalServer32", nullptr, win::Utf8ToUtf16(program));
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(CLSID_CProbe, nullptr, CLSCTX_ALL, IID_ILocalProbe, &p), CO_E_SERVER_EXEC_FAILURE);
        EXPECT_EQ(p, nullptr);
    }
    // Only the last program is still running when activation gives up, so it has to be killed and
    // not just abandoned.
    std::ifstream pidFile(quiet + ".pid");
    DWORD pid = 0;
    ASSERT_TRUE(pidFile >> pid);
    EXPECT_TRUE(Eventually([&] { return !Running(pid); }));
}

TEST_F(LocalServer, AStaleSocketIsReplaced)
{
    const std::string path = com::LocalServerSocketPath(kAppId);
    ASSERT_FALSE(path.empty());
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        // bind fails if the path already exists, so a file left by an earlier server is removed
        // first.
        unlink(path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(fd); // bound, never listening: what a dead server leaves
    }
    CComPtr<ILocalProbe> p = Create();
    ASSERT_TRUE(p);
    LONG n = 0;
    EXPECT_EQ(p->Add(3, 4, &n), S_OK);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The replaced socket must grant nothing to group or others: a mode of 0700 masked with 0077
    // gives 0, while 0755 would give 055.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(LocalServer, RegistryFoldersSeparateServers)
{
    const std::string first = com::LocalServerSocketPath(kAppId);
    CComPtr<ILocalProbe> p = Create();
    ASSERT_TRUE(p);
    const std::string home = std::getenv("VORNWERK_REGISTRY_DIR");
    const std::string other = home + "/other";
    mkdir(other.c_str(), 0700);
    // Child processes inherit this variable, so both the registration run and the server started
    // below use the new folder.
    setenv("VORNWERK_REGISTRY_DIR", other.c_str(), 1);
    EXPECT_NE(com::LocalServerSocketPath(kAppId), first);
    // The new folder has no registration yet; the one made by the fixture is in the first folder.
    ASSERT_EQ(RunProgram(LOCAL_PROBE_SERVER, "-RegServer"), 0);
    CComPtr<ILocalProbe> q = Create();
    // Restored before the next ASSERT, so that a failure cannot leave later tests in the wrong
    // folder.
    setenv("VORNWERK_REGISTRY_DIR", home.c_str(), 1);
    ASSERT_TRUE(q);
    // Both objects are still held, so different pids mean two servers running side by side, not
    // one that was restarted.
    EXPECT_NE(PidOf(q), PidOf(p));
}

TEST_F(LocalServer, PerUserRegistrationIsFoundAndRemoved)
{
    const std::u16string clsidKey = u"CLSID\\" + com::GuidToString(CLSID_CProbe);
    // With the fixture's registration gone, the activation below can only succeed through the
    // per-user keys.
    ASSERT_EQ(RunProgram(LOCAL_PROBE_SERVER, "-UnregServer"), 0);
    EXPECT_FALSE(ClassKeyExists(HKEY_CLASSES_ROOT, clsidKey));
    // Switches are accepted with a slash and in capitals as well as in the form used elsewhere
    // here.
    ASSERT_EQ(RunProgram(LOCAL_PROBE_SERVER, "/REGSERVERPERUSER"), 0);
    EXPECT_FALSE(ClassKeyExists(HKEY_CLASSES_ROOT, clsidKey));
    EXPECT_TRUE(ClassKeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\" + clsidKey + u"\\LocalServer32"));
    EXPECT_TRUE(ClassKeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\AppID\\local_probe_server"));
    {
        CComPtr<ILocalProbe> p = Create();
        ASSERT_TRUE(p);
    }
    ASSERT_EQ(RunProgram(LOCAL_PROBE_SERVER, "-UnregServerPerUser"), 0);
    EXPECT_FALSE(ClassKeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\" + clsidKey));
    void* p = nullptr;
    // The result is "not registered" rather than a failed start, so no trace of the class was
    // found.
    EXPECT_EQ(CoCreateInstance(CLSID_CProbe, nullptr, CLSCTX_ALL, IID_ILocalProbe, &p), REGDB_E_CLASSNOTREG);
}

TEST_F(LocalServer, ConcurrentActivationsShareOneServer)
{
    std::vector<std::future<CComPtr<ILocalProbe>>> started;
    for (int i = 0; i < 4; ++i)
        started.push_back(std::async(std::launch::async, [this] { return Create(CLSID_CTwin); }));
    std::vector<CComPtr<ILocalProbe>> held; // all alive at once, so no server leaves early
    std::set<DWORD> pids;
    for (auto& f : started) {
        held.push_back(f.get());
        // A failed activation enters 0, so the set has one member only if all agree, and the last
        // check rules out that they all agreed on failure.
        pids.insert(held.back() ? PidOf(held.back()) : 0);
    }
    EXPECT_EQ(pids.size(), 1u);
    EXPECT_EQ(pids.count(0), 0u);
}

TEST_F(LocalServer, AClientKilledWithObjectsLetsTheServerGo)
{
    // The pipe brings the server's pid from the child, which is the client here, to the test.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        CComPtr<ILocalProbe> p;
        DWORD pid = 0;
        if (CoCreateInstance(CLSID_CProbe, nullptr, CLSCTX_ALL, IID_ILocalProbe, reinterpret_cast<void**>(&p)) == S_OK)
            com::LocalServerProcessId(p, &pid);
        (void)!write(pipeFds[1], &pid, sizeof pid);
        // Keeps the object held until the kill. The child then dies without releasing it, so the
        // server can only learn of it from the closed connection.
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies before writing gives end of file here
    // instead of a read that never returns.
    close(pipeFds[1]);
    DWORD server = 0;
    ASSERT_EQ(read(pipeFds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
    close(pipeFds[0]);
    ASSERT_NE(server, 0u);
    EXPECT_TRUE(Running(server));
    kill(child, SIGKILL);
    // Reaps the child, which would otherwise stay a zombie.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(Eventually([&] { return !Running(server); }));
}

TEST_F(LocalServer, MalformedRequestsDropOnlyTheirConnection)
{
    CComPtr<ILocalProbe> p = Create();
    ASSERT_TRUE(p);
    const std::string path = com::LocalServerSocketPath(kAppId);
    // A frame is a four-byte length, low byte first, and then that many bytes: 5, 0, 0, 0
    // announces the five bytes after it.
    const std::vector<std::vector<std::uint8_t>> frames = {
        {5, 0, 0, 0, 99, 1, 2, 3, 4}, // an unknown operation
        {0xFF, 0xFF, 0xFF, 0xFF}, // a length past the limit
        {3, 0, 0, 0, 1, 2, 3}, // a class id cut short
        {0, 0, 0, 0}, // nothing at all
    };
    for (const auto& frame : frames) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        char byte;
        EXPECT_EQ(read(fd, &byte, 1), 0); // closed without an answer
        close(fd);
    }
    // The proxy's own connection must have survived all four, and the server with it.
    LONG n = 0;
    EXPECT_EQ(p->Add(5, 6, &n), S_OK);
    EXPECT_EQ(n, 11);
}

// Returns a connected socket that the caller closes, or -1 with nothing left open.
int RawConnection(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A client that stops in the middle of a frame holds up nobody: the others are served,
// its frame is served once complete, and a frame left unfinished past a call's time
// (the server's own 20 s) ends its connection.
TEST_F(LocalServer, AHalfSentFrameHoldsUpNoOtherClient)
{
    // This proxy is the other client, and it also keeps the server running throughout.
    CComPtr<ILocalProbe> p = Create();
    ASSERT_TRUE(p);
    const int slow = RawConnection(com::LocalServerSocketPath(kAppId));
    ASSERT_GE(slow, 0);
    com::wire::Request q;
    q.op = com::wire::Op::GetClassObject;
    q.guid = CLSID_CTwin;
    const std::vector<std::uint8_t> payload = com::wire::EncodeRequest(q);
    // The length is written into the lowest byte only, which is enough for a payload under 256
    // bytes.
    std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(payload.size()), 0, 0, 0};
    frame.insert(frame.end(), payload.begin(), payload.end());
    // A payload of 20 bytes, for example, makes a frame of 24, of which 12 are sent now and 12
    // later.
    const std::size_t half = frame.size() / 2;
    ASSERT_EQ(write(slow, frame.data(), half), static_cast<ssize_t>(half));

    // Far below the server's bound for the half frame: a server stuck on it would miss this.
    com::SetLocalServerCallTimeout(5000);
    LONG n = 0;
    EXPECT_EQ(p->Add(20, 22, &n), S_OK);
    EXPECT_EQ(n, 42);
    com::SetLocalServerCallTimeout(20000);

    ASSERT_EQ(write(slow, frame.data() + half, frame.size() - half), static_cast<ssize_t>(frame.size() - half));
    std::vector<std::uint8_t> reply;
    // ReadFrame takes a point in time on the NowMs clock, not a duration, so this allows a minute
    // from now.
    ASSERT_EQ(com::wire::ReadFrame(slow, reply, com::wire::NowMs() + 60000), S_OK);
    com::wire::Reply r;
    ASSERT_TRUE(com::wire::DecodeReply(q.op, reply.data(), reply.size(), r));
    EXPECT_EQ(r.hr, S_OK);

    // The same first half again on the same connection, and this time the rest never follows.
    ASSERT_EQ(write(slow, frame.data(), half), static_cast<ssize_t>(half));
    pollfd pfd{slow, POLLIN, 0};
    // Readable covers end of file too; 90 s leaves ample room beyond the server's 20 s. The read
    // of 0 bytes below shows that it closed without an answer.
    ASSERT_EQ(poll(&pfd, 1, 90000), 1) << "the unfinished frame's connection stays open";
    char byte;
    EXPECT_EQ(read(slow, &byte, 1), 0);
    close(slow);
    EXPECT_EQ(p->Add(1, 1, &n), S_OK);
}

TEST_F(LocalServer, AMalformedReplyEndsTheConnection)
{
    // A listener of the test's own stands where a server would, answering nonsense.
    const GUID fake = {0x2f0c7d51, 0x8a3e, 0x4b6f, {0x91, 0xd2, 0x6e, 0x4a, 0x0b, 0x3c, 0x5d, 0x71}};
    const std::u16string appId = u"{2F0C7D51-8A3E-4B6F-91D2-6E4A0B3C5D72}";
    const std::u16string clsidKey = u"CLSID\\" + com::GuidToString(fake);
    SetClassString(clsidKey, u"AppID", appId);
    // If the client started this program instead of using the listening socket, it would exit at
    // once and give a different error from the one expected below.
    SetClassString(clsidKey + u"\\LocalServer32", nullptr, u"/bin/false");
    const std::string path = com::LocalServerSocketPath(appId.c_str());
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    unlink(path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    std::atomic<bool> stop{false};
    std::thread answerer([&] {
        while (!stop) {
            pollfd pfd{listener, POLLIN, 0};
            // The short poll lets the loop notice the stop flag when nobody connects.
            if (poll(&pfd, 1, 50) <= 0)
                continue;
            int fd = accept(listener, nullptr, nullptr);
            std::vector<std::uint8_t> request;
            if (SUCCEEDED(com::wire::ReadFrame(fd, request, com::wire::NowMs() + 10000))) {
                // The length is honest, six bytes, so the frame itself reads correctly and it is
                // the decoding of its contents that fails.
                const std::uint8_t reply[] = {6, 0, 0, 0, 0, 0, 0, 0, 1, 2}; // an id cut short
                (void)!write(fd, reply, sizeof reply);
            }
            close(fd);
        }
    });
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(fake, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object), RPC_E_DISCONNECTED);
    EXPECT_EQ(object, nullptr);
    // The thread uses the listener until it ends, so it is stopped and joined before the socket is
    // closed.
    stop = true;
    answerer.join();
    close(listener);
}

// A child of the server that keeps its descriptors open neither hides the server's end
// nor outlives the deadline.
TEST_F(LocalServer, AForkedChildDoesNotHoldTheConnection)
{
    const std::string dir = std::getenv("VORNWERK_REGISTRY_DIR");
    // With 1 the server exits after the fork and the caller must see a disconnect although the
    // child lives; with 0 the server does not answer and the deadline must end the call.
    for (LONG parentExits : {1, 0}) {
        SCOPED_TRACE(parentExits);
        // The exit case gets a long timeout so that a hidden disconnect would show as the wrong
        // error; the hanging case gets a short one to keep the test quick.
        com::SetLocalServerCallTimeout(parentExits ? 20000 : 1500);
        CComPtr<ILocalProbe> p = Create();
        ASSERT_TRUE(p);
        const DWORD server = PidOf(p);
        // One file for each run, child1 and child0, so that the second run cannot read the first
        // child's pid.
        const std::string pidFile = dir + "/child" + std::to_string(parentExits);
        EXPECT_EQ(p->Fork(CComBSTR(win::Utf8ToUtf16(pidFile).c_str()), parentExits),
                  parentExits ? RPC_E_DISCONNECTED : RPC_E_TIMEOUT);
        EXPECT_TRUE(Eventually([&] { return !Running(server); }));
        DWORD child = 0;
        // The child may write its pid late, so the file is opened again at each try until a number
        // can be read.
        ASSERT_TRUE(Eventually([&] { return static_cast<bool>(std::ifstream(pidFile) >> child); }));
        // After a timeout the child must be gone along with the server. After a plain exit it
        // lives on, so the test ends it itself.
        if (!parentExits)
            EXPECT_TRUE(Eventually([&] { return !Running(child); }));
        else
            kill(static_cast<pid_t>(child), SIGKILL);
    }
}

} // namespace
