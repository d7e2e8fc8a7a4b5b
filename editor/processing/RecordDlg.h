// CRecordDlg: the "Recording" window of a wave document. It runs the recording thread on
// the document's pool while it is open: Record, Pause, Delete, Add label, Reset of the
// maximum level and input monitoring, with the state and the maximum level shown. "Keep"
// (IDOK) leaves the take in the pool for the document to insert; the labels are kept as
// positions within the take.
#pragma once

#include <thread>
#include <vector>

#include "RecordThread.h"
#include "afx/axhost.h"
#include "ui/BaseDialog.h"

#define IDD_RECORDING 400
#define IDC_RECORD_RECORD 1158
#define IDC_RECORD_PAUSE 1216
#define IDC_RECORD_DELETE 1131
#define IDC_RECORD_ADD_LABEL 1130
#define IDC_RECORD_RESET 1102
#define IDC_RECORD_MONITOR 1161
#define IDC_RECORD_DC 1159
#define IDC_RECORD_PHONO 1160
#define IDC_RECORD_LEVEL 1025
#define IDC_RECORD_MAX_LEVEL 1070
#define IDC_RECORD_STATE 1187

#define IDS_RECORD_TIMER 281
#define IDS_RECORD_WAITING 282
#define IDS_RECORD_RECORDING 283
#define IDS_RECORD_PAUSED 284
#define IDS_RECORD_STEP 376
#define IDS_RECORD_FAILED 388
#define IDS_RECORD_CLIPPING 504
#define IDS_RECORD_DISCARD 594

class CRecordDlg : public CBaseDialog {
public:
    // The pool the take goes to and the document's format.
    CRecordDlg(IAudioPool* pool, LONG rate, SHORT channels, SHORT bits, CWnd* parent = nullptr);
    ~CRecordDlg() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // The buttons, public so tests press them as the window does.
    void OnRecord();
    void OnPause();
    void OnDelete();
    void OnAddLabel();
    void OnReset();
    void OnMonitor();
    void OnCorrectDC();
    void OnPhono();
    // The input-level slider's event: 0..1000 at unity gain, above 1000 (with the phono curve
    // on, up to 2000) 10^(2 (v - 1000) / 1000), up to +40 dB.
    void OnLevelChanged(LONG value);
    static float GainForLevel(LONG value);
    LONG m_nLevel = 1000;

    // The 400 ms refresh of the state and the level readout.
    void Refresh();

    // Frames of the take at each label.
    std::vector<LONGLONG> m_labels;
    // Whether Keep has something to keep: set by the first Record.
    bool m_bRecorded = false;
    RecordParams m_params;

protected:
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()
    void SetLevelMaximum(LONG maximum);
    void OnTimer(UINT_PTR id);
    void OnDestroy();
    void StartThread();
    // Asks the thread to end and waits for it, pumping messages.
    void StopThread();
    void ResetParams();

    CComPtr<IAudioPool> m_pPool;
    std::thread m_thread;
    bool m_bFailureShown = false;
};

namespace processing {
void EnsureRecordResources();
} // namespace processing
