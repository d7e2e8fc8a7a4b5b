// CMixPasteDlg: the levels of a mix paste, the clipboard's and the selection content's, on two
// of the control library's sliders (-48.1 to +12.0 dB in tenths; the lowest is silence), and
// whether the mix lasts the shorter or the longer of clipboard and selection.
#pragma once

#include "ui/BaseDialog.h"

#define IDD_MIX_PASTE 343
#define IDC_MIX_CLIPBOARD_LEVEL 1228
#define IDC_MIX_CONTENT_LEVEL 1229
#define IDC_MIX_MINIMUM 1230
#define IDC_MIX_MAXIMUM 1231
#define IDC_MIX_SELECTOR 1232
#define IDC_MIX_CLIPBOARD_TEXT 1233
#define IDC_MIX_CONTENT_TEXT 1234

class CMixPasteDlg : public CBaseDialog {
public:
    explicit CMixPasteDlg(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    // A slider's tenths of a dB as a linear gain: 0 at the bottom (-481), else 10^(v / 200).
    static float GainOf(LONG tenths);

    int m_nTarget = 0; // 0 the shorter, 1 the longer of clipboard and selection
    float m_fClipboardGain = 1.0f;
    float m_fContentGain = 1.0f;

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    LONG SliderValue(int id);
    CBrush m_brush;
};
