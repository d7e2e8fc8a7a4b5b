// CChildFrame: the MDI child frame of every document window. Its own status bar shows
// panes chosen by the kind of view it holds, and a wave window switches to a task
// layout (name, progress bar, percentage, remaining time) while its document runs a
// background task. UI thread only.
#pragma once

#include <functional>
#include <optional>

#include "afx/afxbars.h"
#include "shared/TimeString.h"

// Pane ids; each is also the string whose text sizes the pane.
#define ID_PANE_SELECTION 149
#define ID_PANE_VIEW 155
#define ID_PANE_CURSOR 349
#define ID_PANE_PROPERTIES 200
#define ID_PANE_SIGNATURE 571
#define ID_PANE_TEMPO 572
#define ID_PANE_CD_SELECTION 374
#define ID_PANE_TASK_NAME 233
#define ID_PANE_TASK_BAR 586
#define ID_PANE_TASK_DONE 218
#define ID_PANE_TASK_REMAINING 236

// What a view tells its frame's panes. Views of the document windows implement it; a
// view without it gets the properties pane only.
class CChildPaneSource {
public:
    enum Kind { kWave, kMultitrack, kCDProject, kAnalysis, kWizard };
    virtual ~CChildPaneSource() = default;
    virtual Kind PaneKind() const = 0;
    // Positions in samples, shown in the document's time format.
    virtual void SetupTimeString(CTimeString& ts) { (void)ts; }
    virtual void GetSelection(LONGLONG& begin, LONGLONG& end)
    {
        begin = 0;
        end = 0;
    }
    // The visible range of a wave view, the section of a multitrack view.
    virtual void GetViewRange(LONGLONG& begin, LONGLONG& end)
    {
        begin = 0;
        end = 0;
    }
    virtual LONGLONG GetCursor() { return 0; }
    // Pane 200: the format of a wave document (empty recording: its own text), a CD
    // project's duration, an analysis's description.
    virtual CString GetPropertiesText() { return CString(); }
    virtual BOOL IsEmptyRecording() { return FALSE; }
    // A CD project's selection text, a session's time signature and tempo.
    virtual CString GetCDSelectionText() { return CString(); }
    virtual void GetTimeSignature(int& beatsPerBar, int& beatUnit)
    {
        beatsPerBar = 4;
        beatUnit = 4;
    }
    virtual double GetTempo() { return 120.0; }
    // The running task of the view's document: false when none runs.
    virtual BOOL GetTask(CString& name, double& progress)
    {
        (void)name;
        (void)progress;
        return FALSE;
    }
    // What an analysis view adds to its document's title.
    virtual CString GetTitleSuffix() { return CString(); }
};

class CChildStatusBar : public CMFCStatusBar {
    DECLARE_DYNAMIC(CChildStatusBar)
};

// The remaining-time text of a task at `progress` (0 to 1) after `elapsedMs`.
CString RemainingTimeText(double progress, ULONGLONG elapsedMs);

class CChildFrame : public CMDIChildWndEx {
    DECLARE_DYNCREATE(CChildFrame)
public:
    CChildFrame();
    void ShowTaskProgress();
    void ShowStandardPanes();
    BOOL IsShowingTask() const { return m_bTaskLayout; }
    void OnUpdateFrameTitle(BOOL addToTitle) override;
    // A task that ended by any other way than the view's polling (finished by a save,
    // cancelled) takes the task layout with it at the next idle pass.
    void OnIdleUpdateCmdUI() override;

    CChildStatusBar m_wndStatusBar;
    // Milliseconds of a monotonic clock; tests replace it.
    std::function<ULONGLONG()> m_clock;

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCT cs);
    void OnGetMinMaxInfo(MINMAXINFO* mmi);
    void OnKillFocus(CWnd* newWnd);
    void OnUpdatePane(CCmdUI* cmdUI);
    CChildPaneSource* Source();
    CWnd* ViewWindow();
    void SetLayout(const UINT* ids, int count, UINT stretching);
    CString FormatTime(CChildPaneSource* src, LONGLONG samples);

    BOOL m_bTaskLayout = FALSE;
    ULONGLONG m_taskStart = 0;
    // Unset until the remaining time was first computed for the task shown.
    std::optional<ULONGLONG> m_lastRefresh;
};

namespace harmolith {
void EnsureChildFrameResources();
}
