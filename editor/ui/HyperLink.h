// CHyperLink turns a static text of a dialog into a web link: underlined on
// hover, coloured by state, with a hand cursor and a tooltip showing the
// address, opening the address in the user's browser when clicked.
#pragma once

#include "afx/afxwin.h"

class CHyperLink : public CStatic {
public:
    CHyperLink();
    ~CHyperLink() override;

    void SetURL(const CString& url);
    CString GetURL() const { return m_strURL; }
    void SetVisited(BOOL visited = TRUE);
    BOOL GetVisited() const { return m_bVisited; }
    void SetColours(COLORREF link, COLORREF visited, COLORREF hover = static_cast<COLORREF>(-1),
                    COLORREF background = static_cast<COLORREF>(-1));
    void SetUnderline(int mode) { m_nUnderline = mode; }
    void SetAutoSize(BOOL autoSize = TRUE) { m_bAdjustToFit = autoSize; }
    BOOL IsOverControl() const { return m_bOverControl; }

    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL DestroyWindow() override;

    // Opens the address with the desktop opener; returns a value above 32 on
    // success, else the shell's error number.
    static int GotoURL(const CString& url);
    // The warning text for a failed open.
    static CString ErrorText(int result);

protected:
    void PreSubclassWindow() override;
    void PositionWindow();
    void ReportError(int result);

    DECLARE_MESSAGE_MAP()
    HBRUSH CtlColor(CDC* dc, UINT ctlColor);
    BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
    void OnMouseMove(UINT flags, CPoint point);
    void OnTimer(UINT_PTR id);
    BOOL OnEraseBkgnd(CDC* dc);
    void OnClicked();

public:
    COLORREF m_crLinkColour;
    COLORREF m_crVisitedColour;
    COLORREF m_crHoverColour;
    COLORREF m_crBackground;
    BOOL m_bOverControl = FALSE;
    BOOL m_bVisited = FALSE;
    int m_nUnderline = -1;
    BOOL m_bAdjustToFit = TRUE;
    CString m_strURL;
    CFont m_UnderlineFont;
    CFont m_StdFont;
    HCURSOR m_hLinkCursor = nullptr;
    CToolTipCtrl m_ToolTip;
    UINT_PTR m_nTimerID = 100;
};
