// A small program on the framework for the test script driver's tests: a frame whose
// commands ask a question, run a dialog, pick a file, run a task and toggle a state.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "afx/afxframe.h"
#include "afx/modal.h"
#include "afx/testscript.h"

namespace {

// The test scripts use these ids as bare numbers, such as "command 101" or "dlg text 1000", so a
// change here has to be made in the scripts too.
enum : UINT {
    kAsk = 100,
    kDialog = 101,
    kTask = 102,
    kToggle = 103,
    kNeverEnabled = 104,
    kOpen = 105,
    kCloseWithQuestion = 106,
    kTemplate = 200,
    kName = 1000,
    kLoop = 1001,
};

const afx::DialogTemplate& TakeTemplate()
{
    // Dialogs are given the address of this template, so it is a static that outlives them all.
    static const afx::DialogTemplate t{kTemplate,
                                       u"Take",
                                       0,
                                       0,
                                       200,
                                       80,
                                       WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                                       0,
                                       u"MS Shell Dlg",
                                       8,
                                       {
                                           {WC_EDIT, kName, u"Take 1", 7, 7, 120, 14, WS_BORDER | WS_TABSTOP},
                                           {WC_BUTTON, kLoop, u"Loop", 7, 27, 80, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
                                           {WC_BUTTON, IDOK, u"OK", 86, 59, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                                           {WC_BUTTON, IDCANCEL, u"Cancel", 143, 59, 50, 14, WS_TABSTOP},
                                       }};
    return t;
}

class TakeDialog : public CDialog {
public:
    TakeDialog() : CDialog(&TakeTemplate(), nullptr) {}
    CString name;
    int loop = 0;
    // The same two lines serve both ways, filling the controls from the members and reading them
    // back on OK. After a cancel nothing is read back, so name stays empty and loop 0.
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Text(dx, kName, name);
        DDX_Check(dx, kLoop, loop);
    }
};

class Frame : public CFrameWnd {
public:
    bool on = false;
    bool closeAsks = false;
    std::thread task;
    // Written by the task's thread and read by the task-done query, hence atomic.
    std::atomic<bool> taskDone{false};
    // Destroying a std::thread that is still joinable ends the program, and the task writes to
    // this object, so the frame waits for it first.
    ~Frame() override
    {
        if (task.joinable())
            task.join();
    }

protected:
    DECLARE_MESSAGE_MAP()
    void OnAsk()
    {
        int a = AfxMessageBox(u"Keep the take?", MB_YESNO | MB_ICONQUESTION);
        SetWindowText(a == IDYES ? u"kept" : u"dropped");
    }
    void OnDialog()
    {
        TakeDialog d;
        INT_PTR r = d.DoModal();
        CString t;
        t.Format(u"%d %s %d", static_cast<int>(r), d.name.GetString(), d.loop);
        SetWindowText(t);
    }
    void OnTask()
    {
        // A finished thread stays joinable until it is joined, and assigning over a joinable one
        // ends the program. If the last task is still running, the command waits here for it.
        if (task.joinable())
            task.join();
        taskDone = false;
        // Reported before the thread exists, so that the end can never be counted ahead of the
        // start and a "wait task" right after the command finds a task to wait for.
        afx::script::TaskStarted();
        task = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Set before the end is reported: a script that waits for the task and then asks
            // task-done must read "yes".
            taskDone = true;
            afx::script::TaskEnded();
        });
    }
    void OnToggle() { on = !on; }
    void OnUpdateToggle(CCmdUI* ui) { ui->SetCheck(on ? 1 : 0); }
    void OnUpdateNever(CCmdUI* ui) { ui->Enable(FALSE); }
    void OnOpen()
    {
        afx::FileDialogRequest r;
        r.title = u"Open";
        // An OK with no file in the list is treated like a cancel, which also keeps front() off an
        // empty vector.
        if (afx::ModalService::ShowFileDialog(r) == IDOK && !r.chosen.empty())
            SetWindowText(r.chosen.front().c_str());
        else
            SetWindowText(u"no file");
    }
    void OnCloseWithQuestion() { closeAsks = true; }
    void OnClose()
    {
        // Returning without the base class call is what keeps the window open. Yes and No both go
        // on to close, and without command 106 the question is not asked at all.
        if (closeAsks && AfxMessageBox(u"Save changes?", MB_YESNOCANCEL) == IDCANCEL)
            return;
        CFrameWnd::OnClose();
    }
};

// kNeverEnabled has an update handler but no command handler, while kToggle has both: the command
// flips the state and the update handler shows it as a check mark.
BEGIN_MESSAGE_MAP(Frame, CFrameWnd)
ON_COMMAND(kAsk, &Frame::OnAsk)
ON_COMMAND(kDialog, &Frame::OnDialog)
ON_COMMAND(kTask, &Frame::OnTask)
ON_COMMAND(kToggle, &Frame::OnToggle)
ON_UPDATE_COMMAND_UI(kToggle, &Frame::OnUpdateToggle)
ON_UPDATE_COMMAND_UI(kNeverEnabled, &Frame::OnUpdateNever)
ON_COMMAND(kOpen, &Frame::OnOpen)
ON_COMMAND(kCloseWithQuestion, &Frame::OnCloseWithQuestion)
ON_WM_CLOSE()
END_MESSAGE_MAP()

class App : public CWinApp {
public:
    App() : CWinApp(u"Script App") {}
    BOOL InitInstance() override
    {
        auto* f = new Frame;
        f->SetTitle(u"Script App");
        if (!f->LoadFrame(1))
            return FALSE;
        m_pMainWnd = f;
        f->ShowWindow(SW_SHOW);
        // A dialog of the start hook itself, as a start dialog is.
        if (std::getenv("SCRIPT_APP_START_DIALOG")) {
            // The modal loop runs here, with the frame already shown but InitInstance not yet
            // finished. The result goes into the title, for example "start 1 Early".
            TakeDialog d;
            INT_PTR r = d.DoModal();
            CString t;
            t.Format(u"start %d %s", static_cast<int>(r), d.name.GetString());
            f->SetWindowText(t);
        }
        // Registered after the start dialog has closed, so a script cannot ask for task-done while
        // that dialog is open.
        afx::script::AddQuery(u"task-done", [f](const std::vector<std::u16string>&) {
            return std::u16string(f->taskDone ? u"yes" : u"no");
        });
        return TRUE;
    }
};

// Being a global, the application object is built before main and is there when AfxWinMain looks
// for it.
App theApp;

} // namespace

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
