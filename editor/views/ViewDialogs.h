// The small dialogs of the wave window: the selection typed as times, the length of
// inserted silence, the name of a new marker and the settings of a sampler loop.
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

class CAddLoopDlg : public CBaseDialog {
public:
    explicit CAddLoopDlg(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    // The name of MIDI note `note` as the list shows it: "C4" for 60, "C-1" for 0.
    static CString NoteName(int note);

    int m_nLoopMode = 0; // 0 endless (sustained while the key is held), 1 counted
    int m_nLoopCount = 1;
    int m_nCrossfadePercent = 10;
    int m_nFineTune = 0; // cents up from the note
    int m_nMidiNote = 60;
    int m_bCrossfade = 0;
    int m_nCrossfadeKind = 1; // 0 constant amplitude, 1 constant power

protected:
    DECLARE_MESSAGE_MAP()
    void DoDataExchange(CDataExchange* dx) override;
    void OnLoopMode();
    void OnCrossfade();
    void EnablePair(int edit, int spin, bool on);
};
