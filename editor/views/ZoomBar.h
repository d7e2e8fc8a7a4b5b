// CDialogToolBar: a tool bar whose body is a dialog made from a template, so a bar can
// carry combo boxes and texts beside buttons. CZoomBar: the main frame's vertical zoom
// bar, a combo box of magnifications in per cent that the active wave window follows.
// UI thread only.
#pragma once

#include "afx/afxbars.h"
#include "ui/BaseDialog.h"

#define IDD_ZOOM_BAR 401
#define IDC_ZOOM_COMBO 1098

class CDialogToolBar : public CMFCToolBar {
    DECLARE_DYNAMIC(CDialogToolBar)
public:
    CDialogToolBar() = default;
    // Creates the bar, then the body dialog from `templateId` inside it.
    virtual BOOL Create(CWnd* parent, UINT templateId, DWORD style, UINT id);
    // The bar's height whatever the body's; -1 or less keeps the body's.
    void SetFixedHeight(int height);
    // Width and height the bar takes: the body's width, the fixed height when set.
    virtual CSize CalcSize(BOOL vertical);
    CWnd* GetBody() { return &m_body; }

protected:
    DECLARE_MESSAGE_MAP()
    void OnShowWindow(BOOL show, UINT status);
    void ApplySize();

    CBarDialog m_body;
    int m_nFixedHeight = -1;
};

class CZoomBar : public CDialogToolBar {
    DECLARE_DYNAMIC(CZoomBar)
public:
    CZoomBar() = default;
    // The magnification the combo box shows, in per cent: at least 1; 100 without the box.
    LONG GetZoom();
    // Shows `percent` as "N%", picking the list's entry of that text when there is one.
    void SetZoom(LONG percent);
    // Up and Down in the combo box step through its list.
    BOOL PreTranslateMessage(MSG* msg) override;

    // Reads a zoom text as the bar does: leading digits, saturating; 0 or less gives 1.
    static LONG ParseZoom(const CString& text);
};

namespace views {
// The main frame's zoom bar (bar id 59394), or null.
CZoomBar* MainZoomBar();
} // namespace views
