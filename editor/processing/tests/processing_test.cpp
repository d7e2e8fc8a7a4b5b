// The task framework and the progress dialog: engine tasks as the wrapper reads them
// (running only on VARIANT_TRUE, the task's own result kept after the end), worker-thread
// tasks, and the dialog ending with IDOK on the task's end and IDCANCEL after Cancel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <atomic>

#include "processing/AudioTask.h"
#include "processing/ProgressDlg.h"
#include "afx/afxwin.h"
#include "com/atl/object.h"
#include "win/strings.h"
#include "testsupport/QtTestApplication.h"

namespace {

struct QtEnv : ::testing::Environment {
    void SetUp() override
    {
        testsupport::MakeQtTestApplication();
        new CWinApp(u"Harmolith Lumen Edition");
    }
};
// Initialised before main, so the environment is registered before the tests run. GoogleTest owns
// the object and deletes it.
const auto* const env = ::testing::AddGlobalTestEnvironment(new QtEnv);

// An engine task whose answers the test sets.
class FakeCoreTaskImpl : public CComObjectRootEx<CComSingleThreadModel>, public ICoreTask {
public:
    BEGIN_COM_MAP(FakeCoreTaskImpl)
    COM_INTERFACE_ENTRY(ICoreTask)
    END_COM_MAP()

    VARIANT_BOOL running = VARIANT_TRUE;
    HRESULT endResult = S_OK;
    HRESULT startResult = S_OK;
    bool cancelled = false;
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP Start() override { return startResult; }
    STDMETHODIMP Cancel() override
    {
        cancelled = true;
        // Clearing this makes the next QueryIsTaskRunning report the end and hand back endResult,
        // which is S_OK unless a test changed it.
        running = VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP QueryIsTaskRunning(VARIANT_BOOL* r) override
    {
        *r = running;
        // The end result travels as the return value of the query itself. With running at 1 the
        // caller gets a nonzero flag together with endResult.
        return running == VARIANT_TRUE ? S_OK : endResult;
    }
    STDMETHODIMP GetProgress(FLOAT* p) override
    {
        *p = 0.25f;
        return S_OK;
    }
    // Each call allocates a new string, which the caller must free under the COM rules for out
    // parameters.
    STDMETHODIMP GetName(BSTR* n) override
    {
        *n = SysAllocString(u"Rock & Roll");
        return S_OK;
    }
};
using FakeCoreTask = CComObjectStackEx<FakeCoreTaskImpl>;

class SleepTask : public CBaseTask {
public:
    // Atomic because the test's thread writes it while Run polls it on the worker.
    std::atomic<bool> finish{false};
    float GetProgress() override { return 0.5f; }
    CString GetName() override { return u"Sleep"; }

protected:
    int Run() override
    {
        while (!finish && !IsCancelled())
            usleep(1000);
        // Tested again after the loop, so a cancelled task reports E_ABORT even if finish was set
        // too.
        if (IsCancelled())
            Fail(E_ABORT);
        return 0;
    }
};

} // namespace

TEST(CoreTaskWrapper, RunningOnlyOnVariantTrueAndTheEndResultKept)
{
    // VARIANT_TRUE is -1, so the row with 1 is nonzero yet counts as ended. The S_FALSE row shows
    // that a success code other than S_OK is not flattened.
    struct Case {
        VARIANT_BOOL running;
        HRESULT end;
        bool isRunning;
        HRESULT result;
    } cases[] = {{VARIANT_TRUE, S_OK, true, S_OK},
                 {1, S_OK, false, S_OK},
                 {VARIANT_FALSE, E_FAIL, false, E_FAIL},
                 {VARIANT_FALSE, S_FALSE, false, S_FALSE}};
    for (const Case& c : cases) {
        FakeCoreTask core;
        {
            // The inner scope destroys the wrapper before the count is read again: its one
            // reference takes the count from 0 to 1 and back to 0.
            CCoreTaskWrapper task(&core);
            EXPECT_EQ(core.RefCount(), 1);
            ASSERT_TRUE(task.Start());
            core.running = c.running;
            core.endResult = c.end;
            EXPECT_EQ(task.IsRunning(), c.isRunning);
            EXPECT_EQ(task.GetResult(), c.result);
            EXPECT_EQ(task.GetProgress(), 0.25f);
            EXPECT_EQ(task.GetName(), CString(u"Rock & Roll"));
        }
        EXPECT_EQ(core.RefCount(), 0);
    }
    FakeCoreTask refused;
    refused.startResult = E_OUTOFMEMORY;
    CCoreTaskWrapper task(&refused);
    // The fake's running is still VARIANT_TRUE here, so IsRunning must be false because Start was
    // refused, not because of the query's answer.
    EXPECT_FALSE(task.Start());
    EXPECT_FALSE(task.IsRunning());
    EXPECT_EQ(task.GetResult(), E_OUTOFMEMORY);
}

TEST(BaseTask, RunsOnItsThreadAndKeepsItsFirstFailure)
{
    SleepTask never;
    EXPECT_FALSE(never.IsRunning());
    CSection untouched(3, 4);
    EXPECT_FALSE(never.GetChangedSection(untouched));
    EXPECT_EQ(untouched, CSection(3, 4));
    SleepTask t;
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.IsRunning());
    // finish stays false, so cancelling is the only way out of Run.
    t.Cancel();
    while (t.IsRunning())
        usleep(1000);
    EXPECT_EQ(t.GetResult(), E_ABORT);
}

TEST(ProgressDlg, EndsWithOkWhenTheTaskEndsAndCancelWhenCancelled)
{
    {
        SleepTask t;
        // Set before the dialog opens, so Run leaves its loop at the first check.
        t.finish = true;
        CProgressDlg dlg(&t);
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_FALSE(t.IsRunning());
        EXPECT_EQ(t.GetResult(), S_OK);
    }
    {
        FakeCoreTask core;
        CCoreTaskWrapper task(&core);
        CString shown;
        // DoModal blocks, so the click has to come from a timer fired by its event loop. The fake
        // runs until cancelled; a failed ASSERT_NE leaves only this lambda, with the dialog still
        // open.
        QTimer::singleShot(250, [&] {
            HWND w = FindWindowW(nullptr, u"Please Wait");
            ASSERT_NE(w, nullptr);
            char16_t text[64] = {};
            GetDlgItemTextW(w, IDC_PROGRESS_TEXT, text, 64);
            shown = text;
            SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        });
        CProgressDlg dlg(&task);
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_TRUE(core.cancelled);
        // The ampersand shows as itself.
        EXPECT_EQ(shown, CString(u"Rock && Roll"));
    }
}
