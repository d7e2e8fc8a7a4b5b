/*
 * Builds its dialog template in code and shows it as a message with one check box, whose state
 * ends up in m_bDontShowAgain; acting on that value is left to whoever opened the dialog.
 */
#include "NoiseAnalysisDlg.h"

#include "afx/afxwin.h"
#include "afx/resources.h"

CNoiseAnalysisDlg::CNoiseAnalysisDlg(CWnd* parent) : CBaseDialog(IDD_NOISE_ANALYSIS, parent)
{
    // The base class has only received the id so far; the template must be registered before the
    // window is created from it.
    processing::EnsureNoiseAnalysisResources();
}

void CNoiseAnalysisDlg::DoDataExchange(CDataExchange* dx)
{
    CBaseDialog::DoDataExchange(dx);
    // Works in both directions: the member sets the box when the dialog opens, and the box sets
    // the member when OK closes it.
    DDX_Check(dx, IDC_NOISE_ANALYSIS_DONT_SHOW, m_bDontShowAgain);
}

namespace processing {

void EnsureNoiseAnalysisResources()
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    // A template already registered ends the call, so every new dialog can ask for it without
    // adding it twice.
    if (r.Dialog(IDD_NOISE_ANALYSIS))
        return;
    r.AddDialog({IDD_NOISE_ANALYSIS,
                 u"Noise Analysis Completed",
                 0,
                 0,
                 262,
                 118,
                 WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {
                     {u"Static", 0,
                      u"§APPNAME§ analyzed the selected section and successfully created a noise profile. Please "
                      u"follow the steps below to apply noise reduction:",
                      7, 7, 248, 24, SS_LEFT},
                     {u"Static", 0,
                      u"1.   Close this message by clicking OK\n2.   Select the part of your recording you wish to "
                      u"enhance\n3.   Choose Noise Reduction... from the Enhancement menu",
                      7, 36, 248, 34, SS_LEFT},
                     {u"Button", IDC_NOISE_ANALYSIS_DONT_SHOW, u"Don't show this message again", 7, 78, 180, 10,
                      BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Button", IDOK, u"OK", 205, 97, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                 }});
}

} // namespace processing
