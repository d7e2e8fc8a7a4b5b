// CProgressDlg: the modal "Please Wait" dialog over one task. It starts the task, shows
// its name and progress every 100 ms, ends with IDOK once the task no longer runs and
// with IDCANCEL after Cancel, when the task has been cancelled and has stopped. The
// caller owns the task and reads its result afterwards.
#pragma once

#include "AudioTask.h"
#include "ui/BaseDialog.h"

#define IDD_PROGRESS 329
#define IDC_PROGRESS_BAR 1047
#define IDC_PROGRESS_TEXT 1048

class CProgressDlg : public CBaseDialog {
public:
    CProgressDlg(IAudioTask* task, CWnd* parent = nullptr);
    // Runs its own loop: the dialog needs no answer, so nothing may close it but the
    // task's end or the user's Cancel (a script presses Cancel like a user).
    INT_PTR DoModal() override;
    BOOL OnInitDialog() override;
    void OnCancel() override;

protected:
    DECLARE_MESSAGE_MAP()
    void OnTimer(UINT_PTR id);
    IAudioTask* m_pTask;
    bool m_bEnded = false;
    INT_PTR m_nResult = IDOK;
};

namespace processing {
// Adds the processing dialogs to the program's resources once.
void EnsureProcessingResources();
} // namespace processing
