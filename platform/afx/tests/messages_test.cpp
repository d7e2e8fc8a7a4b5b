// The application's run loop, messages posted across threads, timers, command routing with update handlers, bad handles,
// registered messages and classes, FindWindow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <tuple>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTreeWidget>
#include <QThread>
#include <QWidget>

#include "afx/afxwin.h"
#include "afx/qtbridge.h"
#include "filedialog_impl.h"
#include "gdi/qtbridge.h"
#include "win/lasterror.h"

#include "AfxTestSupport.h"

using namespace afxtest;

namespace {

// Runs windows through posting, sending, timers, command routing and the idle loop, and checks
// what small CWnd subclasses record about what reached them. Worker notes the thread, value and
// count of a private message, Commands notes the command ids it ran, and RecordingUI catches what
// update handlers ask of a menu item. Posted messages and timers need a running loop, so those
// tests call PumpUntil or Run before they look at the results, while messages sent from the
// window's own thread take effect at once. The remaining tests use bare handles to pin down return
// values and last-error codes for bad windows, missing controls, registered names and window
// lookup.
class Worker : public CWnd {
public:
    // Atomic as a counter, while the fields below are plain: the handlers run on the same UI
    // thread that reads them.
    std::atomic<int> received{0};
    Qt::HANDLE handlerThread = nullptr;
    WPARAM lastValue = 0;
    UINT_PTR timerId = 0;
    int timerTicks = 0;

protected:
    DECLARE_MESSAGE_MAP()
    LRESULT OnProgress(WPARAM wp, LPARAM)
    {
        handlerThread = QThread::currentThreadId();
        lastValue = wp;
        ++received;
        return 0;
    }
    void OnTimer(UINT_PTR id)
    {
        timerId = id;
        ++timerTicks;
    }
};

// ON_WM_TIMER names no function: it binds to the member called OnTimer, so that name and signature
// must stay.
BEGIN_MESSAGE_MAP(Worker, CWnd)
ON_MESSAGE(WM_USER + 100, &Worker::OnProgress)
ON_WM_TIMER()
END_MESSAGE_MAP()

TEST(Messages, PostedFromAWorkerThreadArriveOnTheUiThread)
{
    Worker w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, u"worker", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
    HWND h = w.m_hWnd;
    // Takes the handle by value, so the worker thread never touches the CWnd object itself.
    std::thread t([h] {
        for (int i = 1; i <= 50; ++i)
            PostMessageW(h, WM_USER + 100, static_cast<WPARAM>(i), 0);
    });
    // Joining first means all 50 posts are queued before the check. This thread has not pumped
    // yet, so the count must still be 0.
    t.join();
    EXPECT_EQ(w.received.load(), 0) << "posted messages wait for the UI thread's loop";
    ASSERT_TRUE(PumpUntil([&] { return w.received.load() == 50; }));
    EXPECT_EQ(w.handlerThread, QThread::currentThreadId());
    EXPECT_EQ(w.lastValue, 50u) << "in order";

    // A blocking send from another thread is carried out on the UI thread too.
    std::atomic<bool> sent{false};
    std::thread s([&] {
        SendMessageW(h, WM_USER + 100, 7, 0);
        sent = true;
    });
    // Pump before joining: the sender is blocked until this thread runs the handler, so a join
    // placed first would wait forever.
    ASSERT_TRUE(PumpUntil([&] { return sent.load(); }));
    s.join();
    EXPECT_EQ(w.lastValue, 7u);
    EXPECT_EQ(w.handlerThread, QThread::currentThreadId());

    EXPECT_EQ(w.SetTimer(100, 10), 100u);
    // Two ticks show that the timer repeats until it is killed.
    ASSERT_TRUE(PumpUntil([&] { return w.timerTicks >= 2; }));
    EXPECT_EQ(w.timerId, 100u);
    EXPECT_TRUE(w.KillTimer(100));
    // The first call removed the timer, so there is nothing left to kill.
    EXPECT_FALSE(w.KillTimer(100));
    w.DestroyWindow();
    EXPECT_FALSE(PostMessageW(h, WM_USER + 100, 1, 0)) << "a destroyed window takes no posts";
}

class Commands : public CWnd {
public:
    std::vector<UINT> ran;
    bool canPaste = false;

protected:
    DECLARE_MESSAGE_MAP()
    void OnSave() { ran.push_back(57603); }
    // One function serves 5000 to 5999, so the id comes in as an argument: command 5042 records
    // 5042.
    void OnPlugIn(UINT id) { ran.push_back(id); }
    void OnUpdatePaste(CCmdUI* ui)
    {
        ui->Enable(canPaste);
        ui->SetText(u"Paste\tCtrl+V");
    }
    // Runs for each id from 32929 to 32936 and marks just 32930 as the chosen one.
    void OnUpdateMode(CCmdUI* ui) { ui->SetRadio(ui->m_nID == 32930); }
};

BEGIN_MESSAGE_MAP(Commands, CWnd)
ON_COMMAND(57603, &Commands::OnSave)
ON_COMMAND_RANGE(5000, 5999, &Commands::OnPlugIn)
ON_UPDATE_COMMAND_UI(57637, &Commands::OnUpdatePaste)
ON_UPDATE_COMMAND_UI_RANGE(32929, 32936, &Commands::OnUpdateMode)
END_MESSAGE_MAP()

struct RecordingUI : CCmdUI {
    // Starts TRUE, and check starts at -1, so a test can tell a value set by an update from one
    // never touched.
    BOOL enabled = TRUE;
    int check = -1;
    CString text;
    void Enable(BOOL on) override
    {
        // This override replaces the base version, so it must set the flag itself. DoUpdate reads
        // it to see whether a handler already decided; if not, it enables or disables the item by
        // whether a command handler exists.
        m_bEnableChanged = TRUE;
        enabled = on;
    }
    // SetRadio is not overridden, and its default goes through SetCheck, so a radio mark shows up
    // here as 1.
    void SetCheck(int c) override { check = c; }
    void SetText(LPCTSTR t) override { text = t; }
};

TEST(Messages, CommandRoutingAndUpdateHandlers)
{
    Commands c;
    ASSERT_TRUE(c.CreateEx(0, nullptr, u"frame", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
    c.SendMessage(WM_COMMAND, MAKEWPARAM(57603, 0), 0);
    c.SendMessage(WM_COMMAND, MAKEWPARAM(5042, 0), 0);
    // One past the end of the range, so no handler takes it and the list below keeps two entries.
    c.SendMessage(WM_COMMAND, MAKEWPARAM(6000, 0), 0);
    EXPECT_EQ(c.ran, (std::vector<UINT>{57603, 5042}));
    EXPECT_FALSE(c.OnCmdMsg(6000, CN_COMMAND, nullptr, nullptr));

    RecordingUI paste;
    paste.m_nID = 57637;
    // TRUE asks for the item to be disabled when nothing handles its command. Here the update
    // handler runs and disables it, because canPaste is false.
    EXPECT_TRUE(paste.DoUpdate(&c, TRUE));
    EXPECT_FALSE(paste.enabled);
    EXPECT_EQ(paste.text, CString(u"Paste\tCtrl+V"));
    RecordingUI orphan;
    orphan.m_nID = 40000;
    EXPECT_FALSE(orphan.DoUpdate(&c, TRUE));
    EXPECT_FALSE(orphan.enabled) << "no handler: disabled";
    RecordingUI save;
    save.m_nID = 57603;
    save.DoUpdate(&c, TRUE);
    EXPECT_TRUE(save.enabled) << "a command handler keeps it enabled";
    RecordingUI mode;
    mode.m_nID = 32930;
    mode.DoUpdate(&c, TRUE);
    EXPECT_EQ(mode.check, 1);
    c.DestroyWindow();
}

TEST(Messages, BadHandlesAndMissingControlsAnswerAsTheSystemDoes)
{
    HWND bogus = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7777777));
    // Cleared so that the code read below can only come from the send that follows.
    SetLastError(0);
    EXPECT_EQ(SendMessageW(bogus, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x")), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(IsWindow(bogus));
    EXPECT_FALSE(SetWindowTextW(bogus, u"x"));
    EXPECT_EQ(GetDlgItem(bogus, 1), nullptr);
    EXPECT_FALSE(DestroyWindow(bogus));
    EXPECT_FALSE(EnableWindow(bogus, TRUE));
    EXPECT_FALSE(ShowWindow(bogus, SW_SHOW));
    EXPECT_FALSE(MoveWindow(bogus, 0, 0, 1, 1, TRUE));
    RECT rc{};
    EXPECT_FALSE(GetClientRect(bogus, &rc));
    EXPECT_EQ(CWnd::FromHandle(bogus), nullptr);
    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(CreateWindowExW(0, WC_EDIT, u"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr)
        << "a child needs a parent";

    // Zero-size and overlapping controls are made as written.
    afx::DialogTemplate t{
        7,
        u"Odd",
        0,
        0,
        50,
        40,
        WS_POPUP | WS_CAPTION,
        0,
        u"MS Shell Dlg",
        8,
        {{WC_BUTTON, 10, u"A", 5, 5, 0, 0, BS_PUSHBUTTON},
         {WC_BUTTON, 11, u"B", 5, 5, 30, 12, BS_PUSHBUTTON},
         {WC_COMBOBOX, 14, u"", 5, 20, 40, 50, CBS_DROPDOWNLIST, 0, false, {u"44100", u"48000", u"96000"}},
         {WC_EDIT, 12, u"", 5, 5, 30, 12, 0},
         {u"Bogus", 13, u"", 0, 0, 10, 10, 0}}};
    HWND dlg = CreateDialogIndirectParamW(nullptr, &t, nullptr, nullptr, 0);
    ASSERT_NE(dlg, nullptr);
    EXPECT_NE(GetDlgItem(dlg, 10), nullptr);
    EXPECT_NE(GetDlgItem(dlg, 12), nullptr);
    EXPECT_EQ(SendDlgItemMessageW(dlg, 14, CB_GETCOUNT, 0, 0), 3) << "the template's initial strings";
    SetLastError(0);
    EXPECT_EQ(GetDlgItem(dlg, 13), nullptr) << "an unknown class leaves its control out";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));
    EXPECT_FALSE(SetDlgItemTextW(dlg, 99, u"x"));
    // Filled with a letter beforehand, so the zero found later proves that the failed call still
    // wrote an empty string.
    WCHAR buf[8] = {u'z'};
    EXPECT_EQ(GetDlgItemTextW(dlg, 99, buf, 8), 0u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(IsDlgButtonChecked(dlg, 99), 0u);
    // Fetched while the dialog is alive, because the handle can't be looked up once its parent is
    // gone.
    HWND edit = GetDlgItem(dlg, 12);
    ASSERT_TRUE(DestroyWindow(dlg));
    EXPECT_FALSE(IsWindow(edit)) << "children go with their parent";
    EXPECT_EQ(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0), 0);
    EXPECT_FALSE(DestroyWindow(dlg));
    QCoreApplication::processEvents();
}

TEST(Messages, RegisteredMessagesClassesAndFindWindow)
{
    // Registered messages get numbers from 0xC000 upwards, clear of WM_USER and WM_APP.
    UINT a = RegisterWindowMessageW(u"{29B21CF1-F5A3-4bdd-88C9-423BBA7754D3}");
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageW(u"{29b21cf1-f5a3-4bdd-88c9-423bba7754d3}"), a) << "names compare without case";
    EXPECT_NE(RegisterWindowMessageW(u"Other"), a);
    EXPECT_EQ(RegisterWindowMessageW(u""), 0u);

    WNDCLASSW wc{};
    // The lambda captures nothing, which is what lets it convert to a plain window procedure
    // pointer.
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT { return DefWindowProcW(h, m, w, l); };
    wc.lpszClassName = u"Harmolith:Test-Main";
    ASSERT_NE(RegisterClassW(&wc), 0);
    EXPECT_EQ(RegisterClassW(&wc), 0) << "a class registers once";
    HWND main = CreateWindowExW(0, u"Harmolith:Test-Main", u"Main", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(main, nullptr);
    // A null title matches any window of the class; a given title must match as well, so "Other"
    // finds nothing.
    EXPECT_EQ(FindWindowW(u"Harmolith:Test-Main", nullptr), main);
    EXPECT_EQ(FindWindowW(u"harmolith:test-main", u"Main"), main);
    EXPECT_EQ(FindWindowW(u"Harmolith:Test-Main", u"Other"), nullptr);
    EXPECT_EQ(ClassOf(main), u"Harmolith:Test-Main");
    DestroyWindow(main);
    // The class stays registered, but a lookup finds windows, and the only one has been destroyed.
    EXPECT_EQ(FindWindowW(u"Harmolith:Test-Main", nullptr), nullptr);
}

class IdleApp : public CWinApp {
public:
    IdleApp() : CWinApp(u"Idle Test") {}
    int idles = 0;
    BOOL OnIdle(LONG count) override
    {
        ++idles;
        if (count == 0)
            PostQuitMessage(7); // the loop ends after one idle round
        // FALSE says there is no more idle work, so the loop goes back to waiting for messages.
        return FALSE;
    }
};

TEST(Application, RunPumpsUntilQuitAndIdlesBetween)
{
    IdleApp app;
    Worker w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, u"w", WS_POPUP, CRect(0, 0, 5, 5), nullptr, 0));
    // Queued before Run starts. The loop turns idle only once its queue is empty, so this message
    // is handled before OnIdle can post the quit, whose code 7 becomes Run's result.
    PostMessageW(w.m_hWnd, WM_USER + 100, 5, 0);
    EXPECT_EQ(app.Run(), 7);
    EXPECT_EQ(w.received.load(), 1) << "posted work ran before the loop ended";
    EXPECT_GE(app.idles, 1);
    EXPECT_EQ(AfxGetApp(), &app);
    w.DestroyWindow();
}

} // namespace
