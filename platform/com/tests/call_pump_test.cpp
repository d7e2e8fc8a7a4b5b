// A window thread that calls a local server keeps handling its messages while the call
// waits: timers, posted messages and other threads' sent messages run, the deadline
// still holds, and what those messages do to the same server stays consistent.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "LocalProbe.h"
#include "afx/afxwin.h"
#include "com/atl/base.h"
#include "com/local_server.h"
#include "com/runtime.h"

extern char** environ;

[[maybe_unused]] __attribute__((used)) static const com::typelib::LibraryInfo* const kProbeTables =
    &LocalProbe_typeinfo::library;

namespace {

constexpr UINT kPosted = WM_APP + 1;
constexpr UINT kSent = WM_APP + 2;
constexpr UINT_PTR kTimer = 7;

bool Running(DWORD pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

template <class F> bool Eventually(F&& condition, int seconds = 30)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// What the window saw, and whether a call was waiting when it saw it.
struct Seen {
    std::atomic<bool> calling{false};
    std::atomic<int> timersDuringCall{0};
    std::atomic<int> postedDuringCall{0};
    std::atomic<int> sentDuringCall{0};
    // Run once from the first timer of a call: what a handler does to the busy server.
    std::function<void()> onTimer;
};
Seen* g_seen = nullptr;

LRESULT CALLBACK Procedure(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (g_seen != nullptr) {
        const bool calling = g_seen->calling.load();
        if (m == WM_TIMER && w == kTimer && calling) {
            ++g_seen->timersDuringCall;
            if (g_seen->onTimer) {
                auto once = std::move(g_seen->onTimer);
                g_seen->onTimer = nullptr;
                once();
            }
            return 0;
        }
        if (m == kPosted && calling) {
            ++g_seen->postedDuringCall;
            return 0;
        }
        if (m == kSent) {
            if (calling)
                ++g_seen->sentDuringCall;
            return 42;
        }
    }
    return DefWindowProcW(h, m, w, l);
}

class CallPump : public ::testing::Test {
protected:
    void SetUp() override
    {
        char* argv[] = {const_cast<char*>(LOCAL_PROBE_SERVER), const_cast<char*>("-RegServer"), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, LOCAL_PROBE_SERVER, nullptr, nullptr, argv, environ), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = Procedure;
            wc.lpszClassName = u"Harmolith:CallPumpTest";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        m_window = CreateWindowExW(0, u"Harmolith:CallPumpTest", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                   nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        g_seen = &m_seen;
    }
    void TearDown() override
    {
        g_seen = nullptr;
        if (m_window != nullptr)
            DestroyWindow(m_window);
        CoUninitialize();
        com::SetLocalServerCallTimeout(20000);
    }

    CComPtr<ILocalProbe> Create(REFCLSID clsid)
    {
        CComPtr<ILocalProbe> p;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ILocalProbe, reinterpret_cast<void**>(&p)), S_OK);
        return p;
    }

    HWND m_window = nullptr;
    Seen m_seen;
};

TEST_F(CallPump, MessagesRunWhileAHungCallWaitsAndTheDeadlineStillHolds)
{
    com::SetLocalServerCallTimeout(12000);
    CComPtr<ILocalProbe> probe = Create(CLSID_CProbe);
    ASSERT_TRUE(probe);
    DWORD pid = 0;
    ASSERT_EQ(com::LocalServerProcessId(probe, &pid), S_OK);
    ASSERT_NE(SetTimer(m_window, kTimer, 20, nullptr), 0u);

    // Another thread posts and sends to the window once the call is waiting; its
    // SendMessage can only return if the waiting thread answers it.
    std::atomic<LRESULT> answer{0};
    std::atomic<bool> answeredDuringCall{false}, finished{false};
    std::thread other([&] {
        if (Eventually([&] { return m_seen.calling.load(); })) {
            PostMessageW(m_window, kPosted, 0, 0);
            answer = SendMessageW(m_window, kSent, 0, 0);
            answeredDuringCall = m_seen.calling.load();
        }
        finished = true;
    });

    m_seen.calling = true;
    const HRESULT hr = probe->Wait(600000);
    m_seen.calling = false;
    // A send that came too late waits for this thread's queue.
    for (int i = 0; i < 60000 && !finished; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    other.join();
    KillTimer(m_window, kTimer);

    EXPECT_EQ(hr, RPC_E_TIMEOUT);
    EXPECT_GT(m_seen.timersDuringCall.load(), 0);
    EXPECT_EQ(m_seen.postedDuringCall.load(), 1);
    EXPECT_EQ(m_seen.sentDuringCall.load(), 1);
    EXPECT_EQ(answer.load(), 42);
    EXPECT_TRUE(answeredDuringCall.load());
    EXPECT_TRUE(Eventually([&] { return !Running(pid); }));
    LONG n = 0;
    EXPECT_EQ(probe->Add(1, 2, &n), RPC_E_DISCONNECTED);
}

// A handler run during the wait releases one object of the busy server and tries to call
// it: the release reaches the server after the pending call, the call is refused at once,
// and the pending call's answer is its own.
TEST_F(CallPump, AHandlerDuringTheWaitMayReleaseButNotCallTheBusyServer)
{
    CComPtr<ILocalProbe> probe = Create(CLSID_CProbe);
    CComPtr<ILocalProbe> twin = Create(CLSID_CTwin);
    ASSERT_TRUE(probe && twin);
    LONG n = 0;
    ASSERT_EQ(probe->Objects(&n), S_OK);
    ASSERT_EQ(n, 2);

    HRESULT nested = S_OK;
    bool ran = false;
    m_seen.onTimer = [&] {
        ran = true;
        twin.Release();
        LONG sum = 0;
        nested = probe->Add(1, 2, &sum);
    };
    ASSERT_NE(SetTimer(m_window, kTimer, 20, nullptr), 0u);
    m_seen.calling = true;
    // Long enough for a timer on a loaded machine; the answer comes after the handler ran.
    BSTR copy = nullptr;
    HRESULT hr = S_OK;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ran && std::chrono::steady_clock::now() < until && SUCCEEDED(hr))
        hr = probe->Wait(500);
    hr = SUCCEEDED(hr) ? probe->Echo(CComBSTR(u"after"), &copy) : hr;
    m_seen.calling = false;
    KillTimer(m_window, kTimer);

    ASSERT_TRUE(ran);
    EXPECT_EQ(nested, RPC_E_CALL_REJECTED);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(std::u16string(copy), u"after");
    SysFreeString(copy);
    EXPECT_EQ(probe->Objects(&n), S_OK);
    EXPECT_EQ(n, 1);
}

} // namespace
