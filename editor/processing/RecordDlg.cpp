/*
 * Drives the recording window: it builds its dialog template in code, starts a worker thread when
 * the window opens and steers that thread through the atomics of one shared RecordParams. Handlers
 * such as OnRecord and OnPause only set flags, which the thread picks up block by block while it
 * captures, measures and writes to the pool. A timer calls Refresh to turn the thread's state,
 * level and failure into text. Fields that are not atomic must be filled in before StartThread,
 * and StopThread must return before the members go away, because the thread holds a plain pointer
 * to m_params.
 */
#include "RecordDlg.h"

#include <cmath>
#include <unistd.h>

#include <cstdio>

#include "app/HarmolithApp.h"
#include "HarmolithControls.h"
#include "afx/resources.h"
#include "win/strings.h"

namespace processing {

// Registers the strings first and the dialog last; the dialog's presence then marks the work as
// done, so later calls return at once.
void EnsureRecordResources()
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    if (r.Dialog(IDD_RECORDING))
        return;
    const std::pair<UINT, const char16_t*> strings[] = {
        {IDS_RECORD_TIMER, u"Timer Record"},  {IDS_RECORD_WAITING, u"Waiting for input signal"},
        {IDS_RECORD_RECORDING, u"Recording"}, {IDS_RECORD_PAUSED, u"Paused"},
        {IDS_RECORD_STEP, u"Record"},         {IDS_RECORD_FAILED, u"An error occured while recording"},
        {IDS_RECORD_CLIPPING, u"Clipping"},   {IDS_RECORD_DISCARD, u"Are you sure you want to discard the recording?"},
    };
    // A string already present under an id is kept, so text loaded from elsewhere takes precedence
    // over these defaults.
    for (auto& [id, text] : strings)
        if (!r.String(id))
            r.AddString(id, text);
    // The slider starts with the range 0 to 1000; SetLevelMaximum widens it to 2000 when the phono
    // curve is on.
    r.AddDialog(afx::DialogTemplate{
        IDD_RECORDING,
        u"Recording",
        0,
        0,
        250,
        130,
        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT | DS_CENTER,
        0,
        u"MS Shell Dlg",
        8,
        {
            {u"Button", IDC_RECORD_RECORD, u"Record", 7, 7, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
            {u"Button", IDC_RECORD_PAUSE, u"Pause", 61, 7, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
            {u"Button", IDC_RECORD_DELETE, u"Delete", 115, 7, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
            {u"Button", IDC_RECORD_ADD_LABEL, u"Add label", 169, 7, 74, 14, BS_PUSHBUTTON | WS_TABSTOP},
            {u"Static", 0, u"State:", 7, 32, 40, 8, SS_LEFT},
            {u"Static", IDC_RECORD_STATE, u"", 50, 32, 120, 8, SS_LEFT},
            {u"Static", 0, u"Maximum level:", 7, 46, 60, 8, SS_LEFT},
            {u"Static", IDC_RECORD_MAX_LEVEL, u"N/A", 70, 46, 60, 8, SS_LEFT},
            {u"Button", IDC_RECORD_RESET, u"Reset", 136, 43, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
            {u"Button", IDC_RECORD_MONITOR, u"Listen to input (digital monitoring)", 7, 64, 200, 10,
             BS_AUTOCHECKBOX | WS_TABSTOP},
            {u"Button", IDC_RECORD_DC, u"Remove DC Offset", 7, 76, 200, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
            {u"Button", IDC_RECORD_PHONO, u"Emulate phono preamplifier", 7, 88, 120, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
            {u"Static", 0, u"Input level:", 140, 64, 60, 8, SS_LEFT},
            {u"{F7499266-0951-71B8-7757-00A9379793CB}",
             IDC_RECORD_LEVEL,
             u"",
             140,
             74,
             103,
             28,
             WS_TABSTOP,
             0,
             false,
             {u"Min=0", u"Max=1000", u"Value=1000", u"Step=1", u"Orientation=Horizontal"}},
            {u"Button", IDOK, u"Keep", 138, 109, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
            {u"Button", IDCANCEL, u"Discard", 193, 109, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
        }});
}

} // namespace processing

namespace {
constexpr UINT_PTR kRefreshTimer = 100;
} // namespace

BEGIN_MESSAGE_MAP(CRecordDlg, CBaseDialog)
ON_WM_TIMER()
ON_WM_DESTROY()
ON_BN_CLICKED(IDC_RECORD_RECORD, &CRecordDlg::OnRecord)
ON_BN_CLICKED(IDC_RECORD_PAUSE, &CRecordDlg::OnPause)
ON_BN_CLICKED(IDC_RECORD_DELETE, &CRecordDlg::OnDelete)
ON_BN_CLICKED(IDC_RECORD_ADD_LABEL, &CRecordDlg::OnAddLabel)
ON_BN_CLICKED(IDC_RECORD_RESET, &CRecordDlg::OnReset)
ON_BN_CLICKED(IDC_RECORD_MONITOR, &CRecordDlg::OnMonitor)
ON_BN_CLICKED(IDC_RECORD_DC, &CRecordDlg::OnCorrectDC)
ON_BN_CLICKED(IDC_RECORD_PHONO, &CRecordDlg::OnPhono)
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CRecordDlg, CBaseDialog)
ON_EVENT(CRecordDlg, IDC_RECORD_LEVEL, 1, &CRecordDlg::OnLevelChanged, VTS_I4)
END_EVENTSINK_MAP()

CRecordDlg::CRecordDlg(IAudioPool* pool, LONG rate, SHORT channels, SHORT bits, CWnd* parent)
    : CBaseDialog(IDD_RECORDING, parent),
      m_pPool(pool)
{
    processing::EnsureRecordResources();
    // A null pool, or one without IAudioWriter, leaves the writer null. The thread then reports
    // E_INVALIDARG through result, and Refresh shows the failure.
    if (pool)
        pool->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&m_params.writer));
    m_params.sampleRate = rate;
    m_params.channels = channels;
    m_params.bitsPerSample = bits;
    DWORD index = 0;
    // TRUE asks for the recording device; the thread makes the same call with FALSE to find the
    // playback device for monitoring.
    GetAudioDeviceSetting(TRUE, m_params.driver, index);
    m_params.deviceIndex = static_cast<LONG>(index);
    m_params.clock = SystemRecordClock();
}

// The thread must have ended before m_params is destroyed, and a std::thread that is still
// joinable would terminate the program in its destructor.
CRecordDlg::~CRecordDlg()
{
    StopThread();
    m_params.writer.Release();
    m_pPool.Release();
}

BOOL CRecordDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    const BOOL monitor = AfxGetApp()->GetProfileInt(u"Recording", u"Monitor", 0) != 0;
    m_params.monitor = monitor != FALSE;
    CheckDlgButton(IDC_RECORD_MONITOR, monitor ? BST_CHECKED : BST_UNCHECKED);
    const bool dc = AfxGetApp()->GetProfileInt(u"Recording", u"CorrectDC", 1) != 0;
    const bool phono = AfxGetApp()->GetProfileInt(u"Recording", u"RIAA", 0) != 0;
    m_params.correctDC = dc;
    m_params.phono = phono;
    CheckDlgButton(IDC_RECORD_DC, dc ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_RECORD_PHONO, phono ? BST_CHECKED : BST_UNCHECKED);
    // The filters are not atomic, so they are designed here, before StartThread hands them to the
    // worker.
    DesignRecordFilters(m_params);
    // The range goes in before the position, so that a level above 1000 lies inside it when it is
    // set.
    SetLevelMaximum(phono ? 2000 : 1000);
    SetAxControlValue(this, IDC_RECORD_LEVEL, m_nLevel);
    // Keep stays disabled until the first OnRecord, since there is no take before that.
    if (CWnd* keep = GetDlgItem(IDOK))
        keep->EnableWindow(FALSE);
    // Capture begins with recording off, so the level can be watched and the gain adjusted before
    // Record is pressed.
    StartThread();
    SetTimer(kRefreshTimer, 400, nullptr);
    Refresh();
    return TRUE;
}

// Clears what belongs to one run of the thread. Gain, monitoring and the two filter switches are
// left alone, so the user's settings survive a Delete. It may run only while no thread is using
// m_params.
void CRecordDlg::ResetParams()
{
    m_params.maxLevel = 0.0f;
    m_params.blockPeak = 0.0f;
    m_params.finished = false;
    m_params.stop = false;
    m_params.recording = false;
    m_params.recordedFrames = 0;
    m_params.result = S_OK;
    m_params.startMode = 0;
    m_params.stopMode = 0;
}

void CRecordDlg::StartThread()
{
    ResetParams();
    m_bFailureShown = false;
    m_thread = std::thread([p = &m_params] { RecordThreadProc(p); });
}

// Once joined, the thread is no longer joinable, so the repeated calls from OnOK, OnDestroy and
// the destructor return at once.
void CRecordDlg::StopThread()
{
    if (!m_thread.joinable())
        return;
    m_params.stop = true;
    // The device's own time-outs bound the wait; the window keeps answering meanwhile.
    while (!m_params.finished.load()) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // Sleeps 5 ms between rounds so that the wait does not keep a processor core busy.
        usleep(5000);
    }
    m_thread.join();
}

// timerBase marks where this stretch begins within the take. It is stored before recording is
// switched on, so the thread cannot count the new stretch from the old base. With both modes at 0,
// neither silence nor a length ends the recording.
void CRecordDlg::OnRecord()
{
    m_params.timerBase = m_params.recordedFrames.load();
    m_params.startMode = 0;
    m_params.stopMode = 0;
    m_params.recording = true;
    m_bRecorded = true;
    if (CWnd* keep = GetDlgItem(IDOK))
        keep->EnableWindow(TRUE);
    Refresh();
}

// The thread goes on capturing and measuring but stops writing. The frame count is kept, so
// another Record continues the same take. An armed start is cancelled as well.
void CRecordDlg::OnPause()
{
    m_params.recording = false;
    m_params.startMode = 0;
    m_params.stopMode = 0;
    Refresh();
}

void CRecordDlg::OnDelete()
{
    if (ShowAppMessageById(IDS_RECORD_DISCARD, MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    // The thread is stopped first so that its pool device is closed and recordedFrames is final.
    // The count must be read before StartThread, which sets it back to 0.
    StopThread();
    const bool wrote = m_params.recordedFrames.load() > 0;
    // Only a stretch this take wrote is taken off the pool, so no other stretch is lost.
    if (wrote && m_pPool) {
        CComPtr<IAudioReader> discarded;
        m_pPool->CreateLastReader(&discarded);
    }
    StartThread();
    Refresh();
}

// The position counts written frames, so it falls on a block boundary and does not move during a
// pause.
void CRecordDlg::OnAddLabel() { m_labels.push_back(m_params.recordedFrames.load()); }

// The thread raises the maximum again with the next block whose peak is above 0.
void CRecordDlg::OnReset()
{
    m_params.maxLevel = 0.0f;
    Refresh();
}

void CRecordDlg::OnMonitor() { m_params.monitor = IsDlgButtonChecked(IDC_RECORD_MONITOR) == BST_CHECKED; }

void CRecordDlg::OnCorrectDC() { m_params.correctDC = IsDlgButtonChecked(IDC_RECORD_DC) == BST_CHECKED; }

// Boost above unity is offered only with the phono curve on. Switching the curve off at level 1500
// therefore moves the slider back to 1000 and the gain from 10 to 1; the gain is stored directly
// and does not rely on an event from the control.
void CRecordDlg::OnPhono()
{
    const bool on = IsDlgButtonChecked(IDC_RECORD_PHONO) == BST_CHECKED;
    m_params.phono = on;
    SetLevelMaximum(on ? 2000 : 1000);
    if (!on && m_nLevel > 1000) {
        m_nLevel = 1000;
        SetAxControlValue(this, IDC_RECORD_LEVEL, m_nLevel);
        m_params.gain = 1.0f;
    }
}

void CRecordDlg::SetLevelMaximum(LONG maximum)
{
    CComPtr<IFaderControl> fader;
    if (SUCCEEDED(
            afx::QueryHostedControl(m_hWnd, IDC_RECORD_LEVEL, IID_IFaderControl, reinterpret_cast<void**>(&fader))) &&
        fader)
        fader->SetMaximum(maximum);
}

// Level 1500 gives 10^(2 * 500 / 1000) = 10, or +20 dB, and 2000 gives 100. At 1000 the formula
// also yields 1, so there is no jump where the boost begins.
float CRecordDlg::GainForLevel(LONG value)
{
    if (value <= 1000)
        return 1.0f;
    return static_cast<float>(std::pow(10.0, 2.0 * (value - 1000) / 1000.0));
}

void CRecordDlg::OnLevelChanged(LONG value)
{
    m_nLevel = value;
    m_params.gain = GainForLevel(value);
}

void CRecordDlg::Refresh()
{
    if (!m_hWnd)
        return;
    // A negative HRESULT is a failure. The flag is set and the timer stopped before the message
    // box opens, because its message loop would otherwise let the timer bring up the same message
    // again.
    if (m_params.result.load() < 0 && !m_bFailureShown) {
        m_bFailureShown = true;
        KillTimer(kRefreshTimer);
        // The message names the device and, where it gave one, its reason.
        CString text = AfxLoadString(IDS_RECORD_FAILED);
        CComPtr<IDeviceListInfo> list;
        CComBSTR name;
        if (SUCCEEDED(CoCreateInstance(m_params.driver, nullptr, CLSCTX_ALL, IID_IDeviceListInfo,
                                       reinterpret_cast<void**>(&list))) &&
            list && SUCCEEDED(list->GetDeviceName(m_params.deviceIndex, &name)) && name.Length()) {
            text += u"\n\n";
            text += name.m_str;
        }
        const std::u16string reason = m_params.Reason();
        if (!reason.empty()) {
            text += u"\n";
            text += reason.c_str();
        }
        ShowAppMessage(text, MB_OK | MB_ICONEXCLAMATION);
    }
    // The maximum is shown instead of the last block's peak because about ten 40 ms blocks pass
    // between two refreshes, and a short peak among them would be missed.
    const float max = m_params.maxLevel.load();
    CString level;
    if (max >= 1.0f)
        level = AfxLoadString(IDS_RECORD_CLIPPING);
    else if (max > 0.0f) {
        // A maximum of 0.5 reads as -6.0 dB. The floor of -100 dB meets the formula exactly at
        // 1e-5, and a maximum of 0 never reaches the logarithm.
        const double db = max <= 1e-5f ? -100.0 : 20.0 * std::log10(max);
        level = win::Format(u"%.1f dB", db).c_str();
    } else
        level = u"-oo dB";
    SetDlgItemText(IDC_RECORD_MAX_LEVEL, level);
    // Recording takes precedence over an armed start; with neither, the state is Paused, which is
    // also what a newly opened window shows.
    UINT state = IDS_RECORD_PAUSED;
    if (m_params.recording.load())
        state = IDS_RECORD_RECORDING;
    else if (m_params.startMode.load() == 1)
        state = IDS_RECORD_WAITING;
    else if (m_params.startMode.load() == 2)
        state = IDS_RECORD_TIMER;
    SetDlgItemText(IDC_RECORD_STATE, AfxLoadString(state));
}

void CRecordDlg::OnTimer(UINT_PTR id)
{
    if (id == kRefreshTimer)
        Refresh();
}

void CRecordDlg::OnOK()
{
    // The timer goes first because StopThread dispatches messages while it waits, and a refresh
    // could otherwise run in the middle of closing.
    KillTimer(kRefreshTimer);
    StopThread();
    EndDialog(IDOK);
}

// The thread keeps running while the question is open, so answering No leaves a recording in
// progress undisturbed.
void CRecordDlg::OnCancel()
{
    if (ShowAppMessageById(IDS_RECORD_DISCARD, MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    KillTimer(kRefreshTimer);
    StopThread();
    EndDialog(IDCANCEL);
}

// Repeats the shutdown for a window destroyed without passing through OnOK or OnCancel. The three
// switches are saved here whichever way the window closes, while the slider level is not stored.
void CRecordDlg::OnDestroy()
{
    KillTimer(kRefreshTimer);
    StopThread();
    AfxGetApp()->WriteProfileInt(u"Recording", u"CorrectDC", m_params.correctDC.load() ? 1 : 0);
    AfxGetApp()->WriteProfileInt(u"Recording", u"RIAA", m_params.phono.load() ? 1 : 0);
    AfxGetApp()->WriteProfileInt(u"Recording", u"Monitor", m_params.monitor.load() ? 1 : 0);
    CBaseDialog::OnDestroy();
}
