// CBaseDialog: the base of nearly every editor dialog. It puts the application
// name into the dialog's texts, shares a bold heading font and tells the
// screen's scale factor. CBarDialog is the body of docked bars and tool bars.
#pragma once

#include "afx/afxwin.h"

class CBaseDialog : public CDialogEx {
public:
    CBaseDialog(UINT templateId, CWnd* parent = nullptr);

    // The dialog-initialisation hook: the framework's initialisation, then
    // every "§APPNAME§" in the caption and the direct children's texts
    // becomes the application's name. Derived dialogs call it first.
    virtual BOOL InitDialogTexts();
    BOOL OnInitDialog() override { return InitDialogTexts(); }

    // Arial, 18 pixels, bold; made on the first call and kept.
    CFont* GetBoldFont();
    // Horizontal logical pixels per inch over 96.
    static float GetDpiScale();

protected:
    CFont m_BoldFont;
};

// The body of a docked bar: drawn over the bar and passing its commands on to
// the main window, so buttons on a bar act as menu commands.
class CBarDialog : public CDialogEx {
public:
    CBarDialog() = default;
    BOOL OnCommand(WPARAM wp, LPARAM lp) override;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnEraseBkgnd(CDC* dc);
    HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    void OnMove(int x, int y);
};

// Replaces every "§APPNAME§" in `text` with `name`.
CString ReplaceAppName(const CString& text, LPCTSTR name);
