/*
 * Lets the user choose the transform size, frequency range, amplitude range and frequency scale
 * for a spectrum analysis, and remembers them in the profile. The constructor loads the stored
 * values, OnInitDialog fills the size list and sets the spin ranges, and DoDataExchange moves the
 * other values between controls and members and checks them. OnOK writes to the profile only after
 * that check succeeds, so rejected input leaves the stored settings as they were. The transform
 * size travels separately, as the text of the selected list entry.
 */
#include "SpectrumDlg.h"

#include <algorithm>
#include <string>

#include "afx/afxcmn.h"
#include "afx/afxwin.h"
#include "afx/resources.h"

namespace {

// The cast turns the unsigned profile value back into a signed one, which the negative amplitudes
// need.
int ProfileInt(LPCTSTR entry, int fallback)
{
    return static_cast<int>(AfxGetApp()->GetProfileInt(u"Spectrum", entry, fallback));
}

} // namespace

// The rate is raised to at least 2 so that half of it is at least 1, which keeps the range from 0
// to nyquist - 1 in DoDataExchange valid.
CSpectrumDlg::CSpectrumDlg(LONG sampleRate, CWnd* parent)
    : CBaseDialog(IDD_SPECTRUM, parent),
      m_nSampleRate(std::max<LONG>(sampleRate, 2))
{
    processing::EnsureAnalysisResources();
    m_nFftSize = ProfileInt(u"FFTSize", 4096);
    m_nMinimumFrequency = ProfileInt(u"MinimumFrequency", 20);
    // Defaults to half the sample rate, the highest frequency the data can hold: 22050 for 44100
    // Hz.
    m_nMaximumFrequency = ProfileInt(u"MaximumFrequency", m_nSampleRate / 2);
    m_nMinimumAmplitude = ProfileInt(u"MinimumAmplitude", -100);
    m_nMaximumAmplitude = ProfileInt(u"MaximumAmplitude", 0);
    m_bLogarithmic = ProfileInt(u"LogarithmicFrequency", 1) != 0 ? 1 : 0;
}

BOOL CSpectrumDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    if (CWnd* combo = GetDlgItem(IDC_ANALYSIS_FFT_SIZE)) {
        // Offers the eleven powers of two from 128 to 131072.
        for (int size = 128; size <= 131072; size *= 2)
            combo->SendMessage(CB_ADDSTRING, 0,
                               reinterpret_cast<LPARAM>(CString(std::to_string(size).c_str()).GetString()));
        // A stored size that is not offered shows no selection.
        const CString stored(std::to_string(m_nFftSize).c_str());
        // The search covers the whole list and needs an exact match; a prefix search for 16 would
        // settle on 16384.
        const LRESULT at = combo->SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                              reinterpret_cast<LPARAM>(stored.GetString()));
        combo->SendMessage(CB_SETCURSEL, at == CB_ERR ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(at));
    }
    const int nyquist = m_nSampleRate / 2;
    const std::pair<int, std::pair<int, int>> ranges[] = {{IDC_ANALYSIS_MIN_FREQUENCY_SPIN, {0, nyquist}},
                                                          {IDC_ANALYSIS_MAX_FREQUENCY_SPIN, {0, nyquist}},
                                                          {IDC_ANALYSIS_MIN_AMPLITUDE_SPIN, {-200, 100}},
                                                          {IDC_ANALYSIS_MAX_AMPLITUDE_SPIN, {-200, 100}}};
    // The 32-bit message is needed because half of a high sample rate, such as 48000 for 96000 Hz,
    // exceeds the 16-bit range of UDM_SETRANGE. These limits bind the arrows only; typed numbers
    // are checked in DoDataExchange.
    for (auto& [id, range] : ranges)
        SendDlgItemMessage(id, UDM_SETRANGE32, static_cast<WPARAM>(range.first), range.second);
    return TRUE;
}

// Each check directly follows the transfer of its own field, so a failure puts the focus on the
// right control. The minimum is transferred before the maximum because the maximum's lower limit
// depends on it.
void CSpectrumDlg::DoDataExchange(CDataExchange* dx)
{
    CBaseDialog::DoDataExchange(dx);
    const int nyquist = m_nSampleRate / 2;
    DDX_Text(dx, IDC_ANALYSIS_MIN_FREQUENCY, m_nMinimumFrequency);
    DDV_MinMaxInt(dx, m_nMinimumFrequency, 0, nyquist - 1);
    DDX_Text(dx, IDC_ANALYSIS_MAX_FREQUENCY, m_nMaximumFrequency);
    // The maximum must exceed the minimum by at least 1, so a minimum of 20 allows 21 and up. The
    // cap keeps the lower limit from passing nyquist when a stored minimum is too high for this
    // sample rate.
    DDV_MinMaxInt(dx, m_nMaximumFrequency, std::min(m_nMinimumFrequency + 1, nyquist), nyquist);
    DDX_Text(dx, IDC_ANALYSIS_MIN_AMPLITUDE, m_nMinimumAmplitude);
    DDV_MinMaxInt(dx, m_nMinimumAmplitude, -200, 99);
    DDX_Text(dx, IDC_ANALYSIS_MAX_AMPLITUDE, m_nMaximumAmplitude);
    // The minimum stops at 99 and the maximum at 100, so a valid pair always exists.
    DDV_MinMaxInt(dx, m_nMaximumAmplitude, std::min(m_nMinimumAmplitude + 1, 100), 100);
    DDX_Check(dx, IDC_ANALYSIS_LOGARITHMIC, m_bLogarithmic);
}

void CSpectrumDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return; // the range message was shown; the dialog stays
    CWinApp* app = AfxGetApp();
    CWnd* combo = GetDlgItem(IDC_ANALYSIS_FFT_SIZE);
    // The chosen size, as the combo shows it; none chosen keeps the stored one.
    int chosen = 0;
    const LRESULT at = combo ? combo->SendMessage(CB_GETCURSEL) : CB_ERR;
    // Without a selection chosen stays 0, and both m_nFftSize and its profile entry keep their
    // values.
    if (at != CB_ERR) {
        char16_t text[32] = {};
        // The buffer holds 31 characters and the terminator; a longer entry is not fetched and
        // leaves the text empty.
        if (combo->SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(at)) < 31)
            combo->SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text));
        // Builds the number digit by digit: 4096 grows as 4, 40, 409, 4096. The bound is tested
        // before each step, so the result is at most 999999999 and fits an int.
        for (const char16_t* c = text; *c >= u'0' && *c <= u'9' && chosen < 100000000; ++c)
            chosen = chosen * 10 + (*c - u'0');
    }
    if (chosen > 0) {
        m_nFftSize = chosen;
        app->WriteProfileInt(u"Spectrum", u"FFTSize", chosen);
    }
    app->WriteProfileInt(u"Spectrum", u"MinimumFrequency", m_nMinimumFrequency);
    app->WriteProfileInt(u"Spectrum", u"MaximumFrequency", m_nMaximumFrequency);
    app->WriteProfileInt(u"Spectrum", u"MinimumAmplitude", m_nMinimumAmplitude);
    app->WriteProfileInt(u"Spectrum", u"MaximumAmplitude", m_nMaximumAmplitude);
    app->WriteProfileInt(u"Spectrum", u"LogarithmicFrequency", m_bLogarithmic ? 1 : 0);
    EndDialog(IDOK);
}

namespace processing {

// Does nothing once the dialog is registered, so each new CSpectrumDlg can call it.
void EnsureAnalysisResources()
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    if (r.Dialog(IDD_SPECTRUM))
        return;
    // UDS_AUTOBUDDY attaches a spin control to the window just before it in the order of creation,
    // so in the list below each spin entry must stay directly behind its edit field.
    const DWORD spin = UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS;
    // ES_NUMBER is absent because it would block the minus sign that the amplitudes need.
    const DWORD number = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
    r.AddDialog(
        {IDD_SPECTRUM,
         u"Spectrum Analysis",
         0,
         0,
         220,
         132,
         WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER,
         0,
         u"MS Shell Dlg",
         8,
         {
             {u"Static", 0, u"FFT size:", 7, 9, 70, 8, SS_LEFT},
             {u"ComboBox", IDC_ANALYSIS_FFT_SIZE, u"", 90, 7, 60, 120, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
             {u"Static", 0, u"Minimum frequency (Hz):", 7, 29, 80, 8, SS_LEFT},
             {u"Edit", IDC_ANALYSIS_MIN_FREQUENCY, u"", 90, 27, 50, 14, number},
             {u"msctls_updown32", IDC_ANALYSIS_MIN_FREQUENCY_SPIN, u"", 140, 27, 10, 14, spin},
             {u"Static", 0, u"Maximum frequency (Hz):", 7, 47, 80, 8, SS_LEFT},
             {u"Edit", IDC_ANALYSIS_MAX_FREQUENCY, u"", 90, 45, 50, 14, number},
             {u"msctls_updown32", IDC_ANALYSIS_MAX_FREQUENCY_SPIN, u"", 140, 45, 10, 14, spin},
             {u"Static", 0, u"Minimum amplitude (dB):", 7, 65, 80, 8, SS_LEFT},
             {u"Edit", IDC_ANALYSIS_MIN_AMPLITUDE, u"", 90, 63, 50, 14, number},
             {u"msctls_updown32", IDC_ANALYSIS_MIN_AMPLITUDE_SPIN, u"", 140, 63, 10, 14, spin},
             {u"Static", 0, u"Maximum amplitude (dB):", 7, 83, 80, 8, SS_LEFT},
             {u"Edit", IDC_ANALYSIS_MAX_AMPLITUDE, u"", 90, 81, 50, 14, number},
             {u"msctls_updown32", IDC_ANALYSIS_MAX_AMPLITUDE_SPIN, u"", 140, 81, 10, 14, spin},
             {u"Button", IDC_ANALYSIS_LOGARITHMIC, u"Logarithmic frequency scale", 7, 99, 140, 10,
              BS_AUTOCHECKBOX | WS_TABSTOP},
             {u"Button", IDOK, u"OK", 108, 113, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
             {u"Button", IDCANCEL, u"Cancel", 163, 113, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
         }});
}

} // namespace processing
