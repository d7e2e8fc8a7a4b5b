/*
 * Builds the status bar of a document window and keeps its panes, title and smallest size in step
 * with the view inside. OnCreate picks a pane set from the view's kind; after that the framework's
 * update pass calls OnUpdatePane for each pane, which pulls its text from the view through
 * CChildPaneSource. ShowTaskProgress swaps in the task panes and notes the start time, and
 * OnIdleUpdateCmdUI brings the usual panes back once the view reports no task. The two Show
 * methods set m_bTaskLayout whenever they change the panes, because the later updates go by it.
 */
#include "ChildFrame.h"

#include <algorithm>
#include <cmath>

#include "win/strings.h"
#include "win/threads.h"

IMPLEMENT_DYNAMIC(CChildStatusBar, CMFCStatusBar)
IMPLEMENT_DYNCREATE(CChildFrame, CMDIChildWndEx)

namespace {

// EnsureChildFrameResources registers a text under each of these ids and Str loads it again, so an
// id added here needs a row in that table too.
enum : UINT {
    IDS_SELECTION = 210,
    IDS_VIEW = 157,
    IDS_CURSOR = 355,
    IDS_EMPTY_RECORDING = 213,
    IDS_CD_DURATION = 309,
    IDS_BPM = 573,
    IDS_TASK_NAME = 259,
    IDS_TASK_DONE = 237,
    IDS_NOT_AVAILABLE = 308,
    IDS_MINUTE = 300,
    IDS_MINUTES = 277,
    IDS_AND = 302,
    IDS_SECOND = 274,
    IDS_SECONDS = 271,
    IDS_REMAINING = 306,
};

// Panes run from left to right. SetLayout gets the length as a literal, so a pane added here also
// changes the count in OnCreate and ShowStandardPanes.
const UINT kWavePanes[] = {ID_PANE_SELECTION, ID_PANE_VIEW, ID_PANE_CURSOR, ID_PANE_PROPERTIES};
const UINT kMultitrackPanes[] = {ID_PANE_VIEW, ID_PANE_CURSOR, ID_PANE_SIGNATURE, ID_PANE_TEMPO, ID_PANE_PROPERTIES};
const UINT kCDPanes[] = {ID_PANE_CD_SELECTION, ID_PANE_PROPERTIES};
const UINT kAnalysisPanes[] = {ID_PANE_PROPERTIES};
// The progress bar is addressed by position: index 1 in ShowTaskProgress and OnUpdatePane means
// ID_PANE_TASK_BAR, so it must stay second.
const UINT kTaskPanes[] = {ID_PANE_TASK_NAME, ID_PANE_TASK_BAR, ID_PANE_TASK_DONE, ID_PANE_TASK_REMAINING};

CString Str(UINT id) { return AfxLoadString(id); }

CString Number(ULONGLONG n) { return CString(win::Utf8ToUtf16(std::to_string(n)).c_str()); }

} // namespace

namespace harmolith {
void EnsureChildFrameResources()
{
    // The constructor calls this for every frame, and only the first call adds the strings. They
    // must exist before a status bar is created, since its panes are sized from them.
    static bool done = false;
    if (done)
        return;
    done = true;
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    const std::pair<UINT, const char16_t*> strings[] = {
        {ID_PANE_SELECTION, u"Selection, 00:00:00:000 - 00:00:00:000 (00:00:00:000)"},
        {ID_PANE_VIEW, u"View, 00:00:00:000 - 00:00:00:000"},
        {ID_PANE_CURSOR, u"Cursor, 00:00:00:000"},
        {ID_PANE_PROPERTIES, u"Properties"},
        {ID_PANE_SIGNATURE, u"4:4"},
        {ID_PANE_TEMPO, u"999.99 BPM"},
        {ID_PANE_CD_SELECTION, u"00 out of 00 tracks are selected"},
        {ID_PANE_TASK_NAME, u"Name of task...."},
        {ID_PANE_TASK_BAR, u"XXXXXXXXXXXXXXXXXXXXXXXXXXXXX"},
        {ID_PANE_TASK_DONE, u"100.0%% done"},
        {ID_PANE_TASK_REMAINING, u"Time remaining: XXX minutes and XX seconds"},
        {IDS_SELECTION, u"Selection"},
        {IDS_VIEW, u"View"},
        {IDS_CURSOR, u"Cursor"},
        {IDS_EMPTY_RECORDING, u"Empty recording"},
        {IDS_CD_DURATION, u"Total duration of CD is "},
        {IDS_BPM, u"%.2f BPM"},
        {IDS_TASK_NAME, u"%s (press Esc to cancel)"},
        {IDS_TASK_DONE, u"%.1f%% done"},
        {IDS_NOT_AVAILABLE, u"N/A"},
        {IDS_MINUTE, u"minute"},
        {IDS_MINUTES, u"minutes"},
        {IDS_AND, u"and"},
        {IDS_SECOND, u"second"},
        {IDS_SECONDS, u"seconds"},
        {IDS_REMAINING, u"remaining"},
    };
    for (auto& [id, text] : strings)
        r.AddString(id, text);
}
} // namespace harmolith

// Assumes a steady pace: the total time is the elapsed time divided by the progress. With progress
// 0.25 after 30000 ms the total is 120000 and the rest 90000, which reads "1 minute and 30 seconds
// remaining".
CString RemainingTimeText(double progress, ULONGLONG elapsedMs)
{
    // The negated comparison also catches NaN, along with zero and negative progress, none of
    // which can serve as a divisor.
    if (!(progress > 0))
        return Str(IDS_NOT_AVAILABLE);
    // A task that reports more than all of its work is done: nothing remains, never a
    // negative time.
    double p = std::min(progress, 1.0);
    double totalMs = std::floor(static_cast<double>(elapsedMs) / p);
    // A tiny progress can push the double past the 64-bit range, where the conversion is
    // undefined, so values from 1.8e19, a little under 2^64, become the largest ULONGLONG.
    ULONGLONG total = totalMs >= 1.8e19 ? ~0ULL : static_cast<ULONGLONG>(totalMs);
    ULONGLONG remaining = total > elapsedMs ? total - elapsedMs : 0;
    // Both parts round down: 59999 ms gives 0 minutes and 59 seconds, and the minutes are then
    // left out of the text. Hours are not split off, so two hours read as 120 minutes.
    ULONGLONG minutes = remaining / 60000;
    ULONGLONG seconds = (remaining / 1000) % 60;
    CString text;
    if (minutes >= 1)
        text = Number(minutes) + u" " + Str(minutes == 1 ? IDS_MINUTE : IDS_MINUTES);
    if (!text.IsEmpty())
        text += CString(u" ") + Str(IDS_AND) + u" ";
    text += Number(seconds) + u" " + Str(seconds == 1 ? IDS_SECOND : IDS_SECONDS);
    text += CString(u" ") + Str(IDS_REMAINING);
    return text;
}

// ID_PANE_TASK_BAR has no entry because it carries no text; the update of ID_PANE_TASK_DONE moves
// its bar.
BEGIN_MESSAGE_MAP(CChildFrame, CMDIChildWndEx)
ON_WM_CREATE()
ON_WM_GETMINMAXINFO()
ON_WM_KILLFOCUS()
ON_UPDATE_COMMAND_UI(ID_PANE_SELECTION, &CChildFrame::OnUpdatePane)
ON_UPDATE_COMMAND_UI(ID_PANE_VIEW, &CChildFrame::OnUpdatePane)
ON_UPDATE_COMMAND_UI(ID_PANE_CURSOR, &CChildFrame::OnUpdatePane)
ON_UPDATE_COMMAND_UI(ID_PANE_PROPERTIES, &CChildFrame::OnUpdatePane)
ON_UPDATE_COMMAND_UI(ID_PANE_SIGNATURE, &CChildFrame::OnUpdatePane)
ON_UPDATE_COMMAND_UI(ID_PANE_TEMPO, &CChildFrame::OnUpdatePane)
ON_UPDATE_COMMAND_UI(ID_PANE_CD_SELECTION, &CChildFrame::OnUpdatePane)
ON_UPDATE_COMMAND_UI(ID_PANE_TASK_NAME, &CChildFrame::OnUpdatePane)
ON_UPDATE_COMMAND_UI(ID_PANE_TASK_DONE, &CChildFrame::OnUpdatePane)
ON_UPDATE_COMMAND_UI(ID_PANE_TASK_REMAINING, &CChildFrame::OnUpdatePane)
END_MESSAGE_MAP()

CChildFrame::CChildFrame() : m_clock([] { return ::GetTickCount64(); }) { harmolith::EnsureChildFrameResources(); }

// While the frame is being created no view is active yet, so the child with the first pane id is
// used instead. Before the window itself exists the result is null.
CWnd* CChildFrame::ViewWindow()
{
    if (CView* v = GetActiveView())
        return v;
    return m_hWnd ? GetDlgItem(AFX_IDW_PANE_FIRST) : nullptr;
}

// A cross cast between unrelated bases: null when there is no view and also when the view does not
// implement the interface, so callers must expect null.
CChildPaneSource* CChildFrame::Source() { return dynamic_cast<CChildPaneSource*>(ViewWindow()); }

int CChildFrame::OnCreate(LPCREATESTRUCT cs)
{
    // The base call comes first because it creates the view; without one, Source returns null and
    // the kind falls back to kAnalysis.
    if (CMDIChildWndEx::OnCreate(cs) == -1)
        return -1;
    CChildPaneSource* src = Source();
    CChildPaneSource::Kind kind = src ? src->PaneKind() : CChildPaneSource::kAnalysis;
    if (kind == CChildPaneSource::kWizard)
        return 0;
    if (!m_wndStatusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, ID_PANE_PROPERTIES))
        return -1;
    switch (kind) {
    case CChildPaneSource::kWave: SetLayout(kWavePanes, 4, ID_PANE_PROPERTIES); break;
    case CChildPaneSource::kMultitrack: SetLayout(kMultitrackPanes, 5, ID_PANE_PROPERTIES); break;
    case CChildPaneSource::kCDProject: SetLayout(kCDPanes, 2, ID_PANE_PROPERTIES); break;
    default: SetLayout(kAnalysisPanes, 1, ID_PANE_PROPERTIES); break;
    }
    m_wndStatusBar.EnableSizeGrip(FALSE);
    return 0;
}

// The stretching id must be among ids, since its index is looked up after the panes are set.
// Setting the indicators starts the panes afresh, so the stretch style is added each time, with id
// and width written back unchanged.
void CChildFrame::SetLayout(const UINT* ids, int count, UINT stretching)
{
    m_wndStatusBar.SetIndicators(ids, count);
    int i = m_wndStatusBar.CommandToIndex(stretching);
    UINT id = 0, style = 0;
    int width = 0;
    m_wndStatusBar.GetPaneInfo(i, id, style, width);
    m_wndStatusBar.SetPaneInfo(i, id, style | SBPS_STRETCH, width);
}

// The view's GetTask must already report the task at the next idle pass, or OnIdleUpdateCmdUI puts
// the standard panes back.
void CChildFrame::ShowTaskProgress()
{
    if (!m_wndStatusBar.m_hWnd)
        return;
    m_taskStart = m_clock();
    // Cleared so that a new task computes its remaining time at the first update instead of
    // waiting out the interval of an earlier one.
    m_lastRefresh.reset();
    m_bTaskLayout = TRUE;
    SetLayout(kTaskPanes, 4, ID_PANE_TASK_NAME);
    m_wndStatusBar.EnablePaneProgressBar(1, 100, FALSE);
    m_wndStatusBar.RecalcLayout();
    m_wndStatusBar.Invalidate();
    m_wndStatusBar.UpdateWindow();
    if (auto* main = dynamic_cast<CFrameWnd*>(AfxGetMainWnd()))
        main->SetProgressBarState(TBPF_NORMAL);
}

void CChildFrame::ShowStandardPanes()
{
    if (!m_wndStatusBar.m_hWnd)
        return;
    m_bTaskLayout = FALSE;
    SetLayout(kWavePanes, 4, ID_PANE_PROPERTIES);
    m_wndStatusBar.RecalcLayout();
    m_wndStatusBar.Invalidate();
    m_wndStatusBar.UpdateWindow();
    if (auto* main = dynamic_cast<CFrameWnd*>(AfxGetMainWnd()))
        main->SetProgressBarState(TBPF_NOPROGRESS);
}

void CChildFrame::OnIdleUpdateCmdUI()
{
    // Checked before the base class pass, so that the pass already works on the panes that stay.
    if (m_bTaskLayout) {
        CString name;
        double p = 0;
        CChildPaneSource* src = Source();
        if (!src || !src->GetTask(name, p))
            ShowStandardPanes();
    }
    CMDIChildWndEx::OnIdleUpdateCmdUI();
}

CString CChildFrame::FormatTime(CChildPaneSource* src, LONGLONG samples)
{
    CTimeString ts;
    if (src)
        src->SetupTimeString(ts);
    ts.FormatSamples(samples);
    return ts;
}

// One handler for all text panes; the id picks the branch. Without a source, positions read as
// sample 0, the signature as 4:4, the tempo as 0.00 BPM and the free texts as empty.
void CChildFrame::OnUpdatePane(CCmdUI* cmdUI)
{
    cmdUI->Enable(TRUE);
    CChildPaneSource* src = Source();
    CChildPaneSource::Kind kind = src ? src->PaneKind() : CChildPaneSource::kAnalysis;
    LONGLONG b = 0, e = 0;
    switch (cmdUI->m_nID) {
    case ID_PANE_SELECTION: {
        if (src)
            src->GetSelection(b, e);
        // An end at or before the beginning counts as length 0, never as a negative one: 1000 to
        // 4000 is 3000 samples, 4000 to 4000 is 0.
        LONGLONG length = e > b ? e - b : 0;
        cmdUI->SetText(Str(IDS_SELECTION) + u", " + FormatTime(src, b) + u" - " + FormatTime(src, e) + u" (" +
                       FormatTime(src, length) + u")");
        break;
    }
    case ID_PANE_VIEW:
        if (src && (kind == CChildPaneSource::kWave || kind == CChildPaneSource::kMultitrack))
            src->GetViewRange(b, e);
        cmdUI->SetText(Str(IDS_VIEW) + u", " + FormatTime(src, b) + u" - " + FormatTime(src, e));
        break;
    case ID_PANE_CURSOR: cmdUI->SetText(Str(IDS_CURSOR) + u", " + FormatTime(src, src ? src->GetCursor() : 0)); break;
    case ID_PANE_PROPERTIES:
        if (src && kind == CChildPaneSource::kWave && src->IsEmptyRecording())
            cmdUI->SetText(Str(IDS_EMPTY_RECORDING));
        else
            cmdUI->SetText(src ? src->GetPropertiesText() : CString());
        break;
    case ID_PANE_SIGNATURE: {
        int beats = 4, unit = 4;
        if (src)
            src->GetTimeSignature(beats, unit);
        cmdUI->SetText(CString(win::Format(u"%d:%d", beats, unit).c_str()));
        break;
    }
    case ID_PANE_TEMPO:
        cmdUI->SetText(CString(win::Format(Str(IDS_BPM).GetString(), src ? src->GetTempo() : 0.0).c_str()));
        break;
    case ID_PANE_CD_SELECTION: cmdUI->SetText(src ? src->GetCDSelectionText() : CString()); break;
    case ID_PANE_TASK_NAME:
    case ID_PANE_TASK_DONE:
    case ID_PANE_TASK_REMAINING: {
        CString name;
        double p = 0;
        if (!m_bTaskLayout || !src || !src->GetTask(name, p))
            break;
        if (cmdUI->m_nID == ID_PANE_TASK_NAME) {
            cmdUI->SetText(CString(win::Format(Str(IDS_TASK_NAME).GetString(), name.GetString()).c_str()));
        } else if (cmdUI->m_nID == ID_PANE_TASK_DONE) {
            double percent = p * 100.0;
            cmdUI->SetText(CString(win::Format(Str(IDS_TASK_DONE).GetString(), percent).c_str()));
            // Both progress bars take whole percent from 0 to 100, so the value is clamped and its
            // fraction cut: progress 0.427 shows as 42.
            int whole = static_cast<int>(std::clamp(percent, 0.0, 100.0));
            m_wndStatusBar.SetPaneProgress(1, whole);
            if (auto* main = dynamic_cast<CFrameWnd*>(AfxGetMainWnd()))
                main->SetProgressBarPosition(whole);
        } else {
            ULONGLONG now = m_clock();
            // The text is renewed at most once a second: after a refresh at 5000 ms, an update at
            // 5900 leaves the pane as it is and one at 6000 computes it again.
            if (m_lastRefresh && now - *m_lastRefresh < 1000)
                break;
            m_lastRefresh = now;
            cmdUI->SetText(RemainingTimeText(p, now - m_taskStart));
        }
        break;
    }
    default: break;
    }
}

void CChildFrame::OnUpdateFrameTitle(BOOL addToTitle)
{
    // The base class sets its title first; wave and analysis windows then replace it, and the
    // other kinds keep it.
    CMDIChildWndEx::OnUpdateFrameTitle(addToTitle);
    CChildPaneSource* src = Source();
    CDocument* doc = GetActiveDocument();
    if (!src || !doc)
        return;
    if (src->PaneKind() == CChildPaneSource::kWave)
        SetWindowText(doc->GetFrameTitle());
    else if (src->PaneKind() == CChildPaneSource::kAnalysis)
        SetWindowText(doc->GetTitle() + src->GetTitleSuffix());
}

void CChildFrame::OnGetMinMaxInfo(MINMAXINFO* mmi)
{
    CMDIChildWndEx::OnGetMinMaxInfo(mmi);
    // Windows sends this message while the window is still being created, before there is a view
    // to ask; the base class's limits stand then.
    if (!ViewWindow())
        return;
    CChildPaneSource* src = Source();
    bool wizard = src && src->PaneKind() == CChildPaneSource::kWizard;
    mmi->ptMinTrackSize.x = wizard ? 640 : 200;
    mmi->ptMinTrackSize.y = wizard ? 460 : 150;
}

void CChildFrame::OnKillFocus(CWnd* newWnd)
{
    CMDIChildWndEx::OnKillFocus(newWnd);
    if (CWnd* main = AfxGetMainWnd(); main && main->m_hWnd)
        ::RedrawWindow(main->m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}
