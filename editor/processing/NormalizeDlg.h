// CNormalizeDlg: asks for the normalize target level (tenths of a dB, -60.1 to 0 dB on the
// control library's fader) and whether the peak or the RMS value is brought to it. The last
// choice is kept in the profile section "LastSettings".
#pragma once

#include "afx/axhost.h"
#include "ui/BaseDialog.h"

class CNormalizeDlg : public CBaseDialog {
public:
    explicit CNormalizeDlg(CWnd* parent = nullptr);
    ~CNormalizeDlg() override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    // The control events, public so tests raise them as the controls do.
    void OnLevelChanged(LONG value);
    void OnPeak();
    void OnRms();

    LONG m_nLevel = 0; // tenths of a dB
    float m_fLevel = 1.0f; // linear
    LONG m_bRms = 0;

protected:
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()
    void UpdateControls();
    HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    CBrush m_brush;
};
