// The main frame's output panes: COutLevelBar holds the playback volume fader (tenths of a
// decibel, -601 silent), CAnalyzerBar one analyzer display of the control library, which the
// playback device feeds with what it plays.
#pragma once

#include "app/HarmolithApp.h"
#include "afx/afxbars.h"
#include "afx/axhost.h"
#include "ui/BaseDialog.h"

class CAnalyzerBar : public CDockablePane {
public:
    CAnalyzerBar() = default;
    ~CAnalyzerBar() override;
    void SetAnalyzerClass(REFCLSID clsid) { m_clsid = clsid; }
    BOOL CreatePane(LPCTSTR caption, CWnd* parent, UINT id, CSize size);
    IAnalyzer* GetAnalyzer() const { return m_pAnalyzer; }
    IUnknown* GetControl() const;
    LONG m_nMinWidth = 0, m_nMinHeight = 0;

protected:
    CAXControl m_control;
    CLSID m_clsid = CLSID_NULL;
    CComPtr<IAnalyzer> m_pAnalyzer;
};

class COutLevelBar : public CDockablePane {
public:
    COutLevelBar() = default;
    BOOL CreatePane(LPCTSTR caption, CWnd* parent, UINT id);
    // The fader's level in tenths of a decibel as a linear gain; -601 is silence.
    static float LevelToGain(LONG level);
    // The fader's event: the playback device's volume follows it.
    void OnLevelChanged(LONG level);

protected:
    DECLARE_EVENTSINK_MAP()
    CAXControl m_fader;
};
