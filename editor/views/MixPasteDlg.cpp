/*
 * Builds the mix paste dialog's template in code and, on OK, turns two slider positions into
 * linear gains. The constructor registers the template, which has to exist before the dialog is
 * created. The sliders are hosted controls outside the data exchange, so OnOK queries them one by
 * one, while the choice of length travels through DoDataExchange.
 */
#include "MixPasteDlg.h"

#include <cmath>

#include "HarmolithControls.h"
#include "afx/axhost.h"
#include "com/atl/base.h"
#include "afx/resources.h"

namespace {

// The template is added once; later dialogs find it and return early.
void EnsureMixPasteResources()
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    if (r.Dialog(IDD_MIX_PASTE))
        return;
    // The two sliders differ only in id and x. Min has to agree with the silence limit in GainOf,
    // and the starting value 0 gives gain 1.
    auto slider = [](int id, short x) {
        return afx::DialogItem{u"{F7499266-0951-71B8-7757-00A9379793CB}",
                               id,
                               u"",
                               x,
                               36,
                               40,
                               90,
                               WS_TABSTOP,
                               0,
                               false,
                               {u"Min=-481", u"Max=120", u"Value=0", u"Step=1", u"Exponent=-1", u"Unit=dB",
                                u"BackColor=#00008B", u"ForeColor=#FFFFFF"}};
    };
    // WS_GROUP on the first radio button makes the pair one group, which DDX_Radio counts as 0 for
    // minimum and 1 for maximum.
    r.AddDialog(
        {IDD_MIX_PASTE,
         u"Mix Paste Settings",
         0,
         0,
         220,
         190,
         WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER,
         0,
         u"MS Shell Dlg",
         8,
         {
             {u"{9408E12D-9AE4-F65D-18CA-1705D5D11FF6}", IDC_MIX_SELECTOR, u"", 7, 7, 206, 12, 0},
             {u"Static", IDC_MIX_CLIPBOARD_TEXT, u"Clipboard level", 20, 24, 70, 8, SS_LEFT},
             {u"Static", IDC_MIX_CONTENT_TEXT, u"Selection content level", 120, 24, 90, 8, SS_LEFT},
             slider(IDC_MIX_CLIPBOARD_LEVEL, 30),
             slider(IDC_MIX_CONTENT_LEVEL, 130),
             {u"Button", IDC_MIX_MINIMUM, u"Minimum of clipboard and selection", 10, 134, 200, 10,
              BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
             {u"Button", IDC_MIX_MAXIMUM, u"Maximum of clipboard and selection", 10, 148, 200, 10, BS_AUTORADIOBUTTON},
             {u"Button", IDOK, u"OK", 108, 169, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
             {u"Button", IDCANCEL, u"Cancel", 163, 169, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
         }});
}

} // namespace

BEGIN_MESSAGE_MAP(CMixPasteDlg, CBaseDialog)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CMixPasteDlg::CMixPasteDlg(CWnd* parent) : CBaseDialog(IDD_MIX_PASTE, parent)
{
    EnsureMixPasteResources();
    // The brush is a member because OnCtlColor hands out its handle, which must stay valid while
    // the dialog paints.
    m_brush.CreateSolidBrush(RGB(36, 94, 157));
}

BOOL CMixPasteDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    CComPtr<ISelectorControl> selector;
    // If the control is not there, the dialog still opens and only this setup is skipped.
    if (SUCCEEDED(afx::QueryHostedControl(m_hWnd, IDC_MIX_SELECTOR, IID_ISelectorControl,
                                          reinterpret_cast<void**>(&selector))) &&
        selector) {
        selector->SetText(CComBSTR(u""));
        selector->SetBackColor(static_cast<OLE_COLOR>(::GetSysColor(COLOR_BTNFACE)));
        selector->SetImage(nullptr);
        selector.Release();
    }
    return TRUE;
}

void CMixPasteDlg::DoDataExchange(CDataExchange* dx)
{
    CBaseDialog::DoDataExchange(dx);
    DDX_Radio(dx, IDC_MIX_MINIMUM, m_nTarget);
}

// Without a fader the result is 0, which GainOf turns into gain 1, an unchanged level.
LONG CMixPasteDlg::SliderValue(int id)
{
    LONG v = 0;
    CComPtr<IFaderControl> fader;
    if (SUCCEEDED(afx::QueryHostedControl(m_hWnd, id, IID_IFaderControl, reinterpret_cast<void**>(&fader))) && fader) {
        fader->GetValue(&v);
        fader.Release();
    }
    return v;
}

float CMixPasteDlg::GainOf(LONG tenths)
{
    // Tenths of a dB divided by 10 and then by 20 give the exponent: -60 becomes 10^-0.3, about
    // 0.5, and 120 becomes 10^0.6, about 3.98. The bottom position is cut to exact silence.
    return tenths <= -481 ? 0.0f : static_cast<float>(std::pow(10.0, tenths / 200.0));
}

void CMixPasteDlg::OnOK()
{
    // The sliders are read before the base class closes the dialog.
    m_fClipboardGain = GainOf(SliderValue(IDC_MIX_CLIPBOARD_LEVEL));
    m_fContentGain = GainOf(SliderValue(IDC_MIX_CONTENT_LEVEL));
    CBaseDialog::OnOK();
}

HBRUSH CMixPasteDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor)
{
    int id = wnd ? wnd->GetDlgCtrlID() : 0;
    if (ctlColor == CTLCOLOR_STATIC && (id == IDC_MIX_CLIPBOARD_TEXT || id == IDC_MIX_CONTENT_TEXT)) {
        // Transparent mode lets the brush colour show behind the white text.
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(RGB(255, 255, 255));
        return static_cast<HBRUSH>(m_brush.GetSafeHandle());
    }
    return CBaseDialog::OnCtlColor(dc, wnd, ctlColor);
}
