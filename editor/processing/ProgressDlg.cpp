/*
 * DoModal creates the dialog, whose OnInitDialog starts the task and a poll timer, and then pumps
 * Qt events until m_bEnded is set. OnTimer sets it once the task has stopped, OnCancel after it
 * has cancelled the task and waited for it. The work itself stays behind IAudioTask; the dialog
 * only starts, polls and cancels it.
 */
#include "ProgressDlg.h"

#include "AddPresetDlg.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>

#include "afx/afxcmn.h"
#include "afx/resources.h"

namespace {
constexpr UINT_PTR kPollTimer = 100;
}

BEGIN_MESSAGE_MAP(CProgressDlg, CBaseDialog)
ON_WM_TIMER()
END_MESSAGE_MAP()

CProgressDlg::CProgressDlg(IAudioTask* task, CWnd* parent) : CBaseDialog(IDD_PROGRESS, parent), m_pTask(task)
{
    processing::EnsureProcessingResources();
}

INT_PTR CProgressDlg::DoModal()
{
    CWnd* parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    HWND owner = parent && parent->m_hWnd ? parent->m_hWnd : nullptr;
    // An owner that was already disabled, as under another modal dialog, is left alone and stays
    // disabled afterwards.
    bool ownerWasEnabled = owner && ::IsWindowEnabled(owner);
    if (!Create(IDD_PROGRESS, parent))
        return -1;
    if (ownerWasEnabled)
        ::EnableWindow(owner, FALSE);
    ShowWindow(SW_SHOW);
    // The poll timer wakes the loop at least every 100 ms.
    while (!m_bEnded)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    // The owner is enabled before the dialog goes, or the window system could activate some other
    // window. It may have been destroyed while the loop ran, hence the second test.
    if (ownerWasEnabled && ::IsWindow(owner))
        ::EnableWindow(owner, TRUE);
    DestroyWindow();
    return m_nResult;
}

BOOL CProgressDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    // The task starts before the first tick, since a tick that finds it not running ends the
    // dialog with IDOK.
    if (m_pTask)
        m_pTask->Start();
    SetTimer(kPollTimer, 100);
    CString name = m_pTask ? m_pTask->GetName() : CString();
    // A static text takes a single & as a shortcut mark; doubled, it shows as one.
    name.Replace(u"&", u"&&");
    SetDlgItemText(IDC_PROGRESS_TEXT, name);
    return TRUE;
}

void CProgressDlg::OnTimer(UINT_PTR id)
{
    if (id != kPollTimer || m_bEnded)
        return;
    // Read before the progress, so the tick that ends the dialog also shows the position reached
    // at the end. A task that stopped on a failure gives IDOK too.
    bool running = m_pTask && m_pTask->IsRunning();
    if (m_pTask)
        SendDlgItemMessage(IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(m_pTask->GetProgress() * 100.0), 0);
    if (!running) {
        KillTimer(kPollTimer);
        m_nResult = IDOK;
        m_bEnded = true;
    }
}

void CProgressDlg::OnCancel()
{
    if (m_bEnded)
        return;
    // The wait below pumps events, and a tick arriving then would take the cancelled task for a
    // finished one.
    KillTimer(kPollTimer);
    if (m_pTask) {
        m_pTask->Cancel();
        // The caller deletes the task next: its worker must have seen the flag first. A
        // worker tests it between blocks, so this wait is one block long.
        while (m_pTask->IsRunning()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            usleep(1000);
        }
    }
    m_nResult = IDCANCEL;
    m_bEnded = true;
}

namespace processing {

void EnsureProcessingResources()
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    if (r.Dialog(IDD_PROGRESS))
        return;
    r.AddDialog({IDD_PROGRESS,
                 u"Please Wait",
                 0,
                 0,
                 218,
                 62,
                 WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_CENTER,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {
                     {u"Static", IDC_PROGRESS_TEXT, u"", 7, 7, 204, 10, SS_LEFT},
                     {PROGRESS_CLASS, IDC_PROGRESS_BAR, u"", 7, 20, 204, 12, 0},
                     {u"Button", IDCANCEL, u"Cancel", 84, 40, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                 }});
    // Covered by the same test as the progress dialog above, so the two templates must be added
    // together.
    r.AddDialog({IDD_ADD_PRESET,
                 u"Add Preset",
                 0,
                 0,
                 186,
                 52,
                 WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {
                     {u"Static", 0, u"Name:", 7, 9, 26, 8, SS_LEFT},
                     {u"Edit", IDC_PRESET_NAME, u"", 36, 7, 143, 14, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                     {u"Button", IDOK, u"OK", 74, 31, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                     {u"Button", IDCANCEL, u"Cancel", 129, 31, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                 }});
}

} // namespace processing
