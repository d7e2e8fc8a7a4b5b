/*
 * Hosts a dialog inside a tool bar and builds the zoom bar on it. Create makes the bar's window
 * first, then the body as its child, and ApplySize fits the bar to CalcSize and centres the body.
 * The zoom bar keeps no number of its own: GetZoom parses the combo box's text and SetZoom writes
 * it. Arrow keys become selection changes that are reported to the body dialog.
 */
#include "ZoomBar.h"

#include <QWidget>

#include "afx/qtbridge.h"
#include "win/strings.h"

IMPLEMENT_DYNAMIC(CDialogToolBar, CMFCToolBar)
IMPLEMENT_DYNAMIC(CZoomBar, CDialogToolBar)

namespace {
constexpr UINT kZoomBarId = 59394;
}

BEGIN_MESSAGE_MAP(CDialogToolBar, CMFCToolBar)
ON_WM_SHOWWINDOW()
END_MESSAGE_MAP()

BOOL CDialogToolBar::Create(CWnd* parent, UINT templateId, DWORD style, UINT id)
{
    if (!CMFCToolBar::CreateEx(parent, TBSTYLE_FLAT, style, CRect(1, 1, 1, 1), id))
        return FALSE;
    if (!m_body.Create(templateId, this))
        return FALSE;
    ModifyStyle(0, WS_CLIPCHILDREN);
    m_body.SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    m_body.ShowWindow(SW_SHOW);
    ApplySize();
    return TRUE;
}

void CDialogToolBar::SetFixedHeight(int height)
{
    // May be set before Create: ApplySize does nothing without a window, and Create's own call
    // then uses the stored height.
    m_nFixedHeight = height;
    ApplySize();
}

CSize CDialogToolBar::CalcSize(BOOL)
{
    // Without a body there is nothing to measure, so the width is a placeholder of 1.
    if (!m_body.m_hWnd)
        return CSize(1, m_nFixedHeight > 0 ? m_nFixedHeight : 1);
    CRect rc;
    m_body.GetWindowRect(&rc);
    return CSize(rc.Width(), m_nFixedHeight > 0 ? m_nFixedHeight : rc.Height());
}

// The bar's window takes the size the body asks for; the body sits centred in it.
void CDialogToolBar::ApplySize()
{
    if (!m_hWnd)
        return;
    CSize s = CalcSize(FALSE);
    if (QWidget* w = afx::WidgetOf(m_hWnd))
        w->setFixedSize(s.cx, s.cy);
    if (m_body.m_hWnd) {
        CRect rc;
        m_body.GetWindowRect(&rc);
        // A 40-high bar with a 24-high body puts it at y = 8; a body taller than the bar stays at
        // 0 rather than moving above the top edge.
        m_body.SetWindowPos(nullptr, 0, std::max(0, (static_cast<int>(s.cy) - rc.Height()) / 2), 0, 0,
                            SWP_NOSIZE | SWP_NOZORDER);
    }
}

void CDialogToolBar::OnShowWindow(BOOL show, UINT status)
{
    CMFCToolBar::OnShowWindow(show, status);
    if (show && m_body.m_hWnd)
        m_body.ShowWindow(SW_SHOW);
}

LONG CZoomBar::ParseZoom(const CString& text)
{
    const char16_t* p = text.GetString();
    while (*p == u' ' || *p == u'\t')
        ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-')
        negative = *p++ == u'-';
    // Long digit runs saturate at the largest 32-bit value.
    constexpr long long kMax = 0x7FFFFFFF;
    long long v = 0;
    // Clamping after each digit keeps v * 10 within 64 bits however long the text. "150%" stops at
    // the percent sign and gives 150.
    for (; *p >= u'0' && *p <= u'9'; ++p)
        v = std::min<long long>(v * 10 + (*p - u'0'), kMax);
    // Text without leading digits leaves v at 0, so "", "abc", "0" and "-50" all end here.
    if (negative || v <= 0)
        return 1;
    return static_cast<LONG>(v);
}

LONG CZoomBar::GetZoom()
{
    CWnd* combo = m_body.m_hWnd ? m_body.GetDlgItem(IDC_ZOOM_COMBO) : nullptr;
    if (!combo)
        return 100;
    CString edit;
    combo->GetWindowText(edit);
    // A list entry counts while the edit field still shows it; once the user types, the
    // typed text does.
    LRESULT sel = combo->SendMessage(CB_GETCURSEL);
    if (sel >= 0) {
        WCHAR item[64] = {};
        // The length excludes the terminator, so 63 characters is the longest entry that fits the
        // buffer.
        if (combo->SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(sel)) < 64) {
            combo->SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(item));
            if (edit == CString(item))
                return ParseZoom(CString(item));
        }
    }
    return ParseZoom(edit);
}

void CZoomBar::SetZoom(LONG percent)
{
    CWnd* combo = m_body.m_hWnd ? m_body.GetDlgItem(IDC_ZOOM_COMBO) : nullptr;
    if (!combo)
        return;
    CString t(win::Format(u"%d%%", static_cast<int>(percent)).c_str());
    CString now;
    combo->GetWindowText(now);
    if (now == t)
        return;
    // The exact search from the top of the list keeps "10%" from matching "100%".
    LRESULT i =
        combo->SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(t.GetString()));
    if (i >= 0)
        combo->SendMessage(CB_SETCURSEL, static_cast<WPARAM>(i));
    // Set even when no entry matched; an older selection may then remain, which GetZoom ignores
    // because its text differs.
    combo->SetWindowText(t);
}

BOOL CZoomBar::PreTranslateMessage(MSG* msg)
{
    // The arrows step through the list as in any combo box (the key ends here). Typed
    // text reaches the combo box itself: the frame's accelerators leave it the keys it takes.
    CWnd* combo = m_body.m_hWnd ? m_body.GetDlgItem(IDC_ZOOM_COMBO) : nullptr;
    if (combo && msg->message == WM_KEYDOWN && (msg->wParam == VK_UP || msg->wParam == VK_DOWN) &&
        (msg->hwnd == combo->m_hWnd || ::IsChild(combo->m_hWnd, msg->hwnd))) {
        LRESULT n = combo->SendMessage(CB_GETCOUNT);
        // With nothing selected the index is -1, so Down picks entry 0 and Up gives -2, which the
        // range check drops.
        LRESULT i = combo->SendMessage(CB_GETCURSEL) + (msg->wParam == VK_DOWN ? 1 : -1);
        if (i >= 0 && i < n) {
            combo->SendMessage(CB_SETCURSEL, static_cast<WPARAM>(i));
            // CB_SETCURSEL sends no CBN_SELCHANGE itself, so the body would otherwise not learn of
            // the step.
            m_body.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_ZOOM_COMBO, CBN_SELCHANGE),
                               reinterpret_cast<LPARAM>(combo->m_hWnd));
        }
        return TRUE;
    }
    return CDialogToolBar::PreTranslateMessage(msg);
}

namespace views {

CZoomBar* MainZoomBar()
{
    auto* frame = dynamic_cast<CMDIFrameWndEx*>(AfxGetMainWnd());
    return frame ? dynamic_cast<CZoomBar*>(frame->GetPane(kZoomBarId)) : nullptr;
}

} // namespace views
