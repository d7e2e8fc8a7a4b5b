// The small dialogs of the wave window: the selection typed as times, the length of
// inserted silence and the name of a new marker.
#pragma once

#include "engine/Section.h"
#include "shared/TimeString.h"
#include "ui/BaseDialog.h"

class CSelectionDlg : public CBaseDialog {
public:
    CSelectionDlg(LONG sampleRate, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    CSection m_section;

protected:
    CTimeString m_begin, m_end;
};

class CInsertSilenceDlg : public CBaseDialog {
public:
    explicit CInsertSilenceDlg(CWnd* parent = nullptr);
    ~CInsertSilenceDlg() override;
    // Frames of silence for a length in seconds: trunc(rate × seconds), or −1 for a length
    // that is negative, not a number or too long to count in 63 bits.
    static LONGLONG FramesFor(LONG rate, double seconds);
    float m_fLength = 10.0f;

protected:
    void DoDataExchange(CDataExchange* dx) override;
};

class CAddAnchorDlg : public CBaseDialog {
public:
    CAddAnchorDlg(CWnd* parent, BOOL region);
    BOOL OnInitDialog() override;
    BOOL m_bRegion;
    CString m_strName;

protected:
    void DoDataExchange(CDataExchange* dx) override;
};
