/*
 * Implements the small dialogs for a selection, inserted silence, a marker's name and a sampler
 * loop. Each constructor first ensures the view resources, since the templates must exist before a
 * dialog opens, and the results are left in members. The selection dialog converts its fields by
 * hand through time strings, while the others rely on DoDataExchange. The silence length also
 * outlives the dialog, through the profile.
 */
#include "ViewDialogs.h"

#include <cmath>

#include "app/HarmolithApp.h"
#include "ViewResources.h"
#include "win/strings.h"

CSelectionDlg::CSelectionDlg(LONG sampleRate, CWnd* parent) : CBaseDialog(IDD_SELECTION, parent)
{
    views::EnsureViewResources();
    // The rate is raised to at least 1, so the time strings never work with a zero or negative
    // rate.
    m_begin.SetSettings(0, std::max<LONG>(sampleRate, 1), 1, 1);
    m_end.SetSettings(0, std::max<LONG>(sampleRate, 1), 1, 1);
}

BOOL CSelectionDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    m_begin.FormatSamples(m_section.m_nBegin);
    m_end.FormatSamples(m_section.m_nEnd);
    SetDlgItemText(IDC_SEL_BEGIN, m_begin);
    SetDlgItemText(IDC_SEL_END, m_end);
    return TRUE;
}

void CSelectionDlg::OnOK()
{
    CString b, e;
    GetDlgItemText(IDC_SEL_BEGIN, b);
    GetDlgItemText(IDC_SEL_END, e);
    m_begin = b;
    m_end = e;
    // The typed text becomes sample positions again, the reverse of FormatSamples in OnInitDialog.
    m_section.m_nBegin = m_begin.ParseSamples();
    m_section.m_nEnd = m_end.ParseSamples();
    CBaseDialog::OnOK();
}

CInsertSilenceDlg::CInsertSilenceDlg(CWnd* parent) : CBaseDialog(IDD_INSERT_SILENCE, parent)
{
    views::EnsureViewResources();
    // The profile holds whole numbers, so the length is stored in hundredths of a second: 1000
    // means 10 seconds.
    m_fLength = static_cast<float>(theApp.GetProfileInt(u"InsertSilence", u"Length", 1000)) / 100.0f;
    if (!(m_fLength >= 0) || !std::isfinite(m_fLength))
        m_fLength = 10.0f;
}

// Runs whenever the dialog object goes away, not only after OK.
CInsertSilenceDlg::~CInsertSilenceDlg()
{
    // Adding 0.5 rounds instead of cutting: 2.3 as a float gives just under 230, which would
    // otherwise be stored as 229. The range test keeps the cast to int defined and also stops NaN.
    double hundredths = static_cast<double>(m_fLength) * 100.0 + 0.5;
    if (hundredths >= 0 && hundredths < 2147483647.0)
        theApp.WriteProfileInt(u"InsertSilence", u"Length", static_cast<int>(hundredths));
}

// Returns -1 for a length or rate it cannot convert; parts of a frame are dropped. 44100 Hz for
// 1.5 seconds gives 66150.
LONGLONG CInsertSilenceDlg::FramesFor(LONG rate, double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0 || rate <= 0)
        return -1;
    double frames = static_cast<double>(rate) * seconds;
    // As a double this constant is 2^63, the first value too large for LONGLONG, hence >= and not
    // >.
    if (frames >= 9223372036854775807.0)
        return -1;
    return static_cast<LONGLONG>(frames);
}

void CInsertSilenceDlg::DoDataExchange(CDataExchange* dx)
{
    CBaseDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_SILENCE_LENGTH, m_fLength);
    // A day of silence is the most the dialog takes: a negative, unreadable or endless
    // length is answered with the framework's range message.
    DDV_MinMaxFloat(dx, m_fLength, 0.0f, 86400.0f);
}

CAddAnchorDlg::CAddAnchorDlg(CWnd* parent, BOOL region) : CBaseDialog(IDD_ADD_ANCHOR, parent), m_bRegion(region)
{
    views::EnsureViewResources();
}

BOOL CAddAnchorDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    // One template serves both kinds of marker; only the title differs.
    if (m_bRegion)
        SetWindowText(AfxLoadString(IDS_OP_ADD_REGION));
    return TRUE;
}

void CAddAnchorDlg::DoDataExchange(CDataExchange* dx)
{
    CBaseDialog::DoDataExchange(dx);
    DDX_Text(dx, IDC_ANCHOR_NAME, m_strName);
}

BEGIN_MESSAGE_MAP(CAddLoopDlg, CBaseDialog)
ON_BN_CLICKED(IDC_LOOP_INFINITE, &CAddLoopDlg::OnLoopMode)
ON_BN_CLICKED(IDC_LOOP_COUNTED, &CAddLoopDlg::OnLoopMode)
ON_BN_CLICKED(IDC_LOOP_CROSSFADE, &CAddLoopDlg::OnCrossfade)
END_MESSAGE_MAP()

CAddLoopDlg::CAddLoopDlg(CWnd* parent) : CBaseDialog(IDD_ADD_LOOP, parent) { views::EnsureViewResources(); }

// Needs twelve consecutive string ids from IDS_NOTE_C. Note 69 takes offset 9 and octave 69 / 12 -
// 1 = 4; notes 0 to 11 get octave -1.
CString CAddLoopDlg::NoteName(int note)
{
    CString name = AfxLoadString(IDS_NOTE_C + static_cast<UINT>(note % 12));
    return name + CString(win::Format(u"%d", note / 12 - 1).c_str());
}

BOOL CAddLoopDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    CWnd* notes = GetDlgItem(IDC_LOOP_NOTE);
    if (notes) {
        // Notes are added in order so that the list position is the MIDI note, which DDX_CBIndex
        // relies on.
        for (int n = 0; n < 128; ++n)
            notes->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(NoteName(n).GetString()));
        // The base class's exchange ran while the list was still empty, so the note is selected
        // again now.
        notes->SendMessage(CB_SETCURSEL, static_cast<WPARAM>(m_nMidiNote));
    }
    EnablePair(IDC_LOOP_CROSSFADE_PERCENT, IDC_LOOP_CROSSFADE_SPIN, false);
    EnablePair(IDC_LOOP_COUNT, IDC_LOOP_COUNT_SPIN, false);
    // These limits repeat those in DoDataExchange; change both together.
    const std::pair<int, std::pair<int, int>> ranges[] = {
        {IDC_LOOP_COUNT_SPIN, {1, 999}}, {IDC_LOOP_CROSSFADE_SPIN, {0, 100}}, {IDC_LOOP_TUNE_SPIN, {0, 99}}};
    for (auto& [id, range] : ranges)
        SendDlgItemMessage(id, UDM_SETRANGE32, static_cast<WPARAM>(range.first), range.second);
    return TRUE;
}

void CAddLoopDlg::EnablePair(int edit, int spin, bool on)
{
    for (int id : {edit, spin})
        if (CWnd* w = GetDlgItem(id))
            w->EnableWindow(on);
}

// Serves both radio buttons, so it reads the resulting state instead of asking which one was
// clicked.
void CAddLoopDlg::OnLoopMode()
{
    bool counted = IsDlgButtonChecked(IDC_LOOP_COUNTED) == BST_CHECKED;
    EnablePair(IDC_LOOP_COUNT, IDC_LOOP_COUNT_SPIN, counted);
}

void CAddLoopDlg::OnCrossfade()
{
    bool on = IsDlgButtonChecked(IDC_LOOP_CROSSFADE) == BST_CHECKED;
    EnablePair(IDC_LOOP_CROSSFADE_PERCENT, IDC_LOOP_CROSSFADE_SPIN, on);
}

void CAddLoopDlg::DoDataExchange(CDataExchange* dx)
{
    CBaseDialog::DoDataExchange(dx);
    DDX_Radio(dx, IDC_LOOP_INFINITE, m_nLoopMode);
    DDX_Text(dx, IDC_LOOP_COUNT, m_nLoopCount);
    // Each check directly follows its field's exchange, because a failure puts the focus on the
    // control exchanged last. Disabled fields are checked as well.
    DDV_MinMaxInt(dx, m_nLoopCount, 1, 999);
    DDX_Text(dx, IDC_LOOP_CROSSFADE_PERCENT, m_nCrossfadePercent);
    DDV_MinMaxInt(dx, m_nCrossfadePercent, 0, 100);
    DDX_Text(dx, IDC_LOOP_TUNE, m_nFineTune);
    DDV_MinMaxInt(dx, m_nFineTune, 0, 99);
    DDX_CBIndex(dx, IDC_LOOP_NOTE, m_nMidiNote);
    DDV_MinMaxInt(dx, m_nMidiNote, 0, 127);
    DDX_Check(dx, IDC_LOOP_CROSSFADE, m_bCrossfade);
    DDX_Radio(dx, IDC_LOOP_CONSTANT_AMPLITUDE, m_nCrossfadeKind);
}
