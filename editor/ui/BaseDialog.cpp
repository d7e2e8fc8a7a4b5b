#include "ui/BaseDialog.h"

#include "ui/UiResources.h"

namespace {
constexpr const char16_t* kAppNameToken = u"\u00A7APPNAME\u00A7";
}

CString ReplaceAppName(const CString& text, LPCTSTR name)
{
    CString out = text;
    out.Replace(kAppNameToken, name ? name : u"");
    return out;
}

CBaseDialog::CBaseDialog(UINT templateId, CWnd* parent) : CDialogEx(templateId, parent)
{
    ui::EnsureUiResources(AfxGetResourceHandle());
}

BOOL CBaseDialog::InitDialogTexts()
{
    CDialogEx::OnInitDialog();
    LPCTSTR app = AfxGetAppName();
    auto fix = [app](CWnd* w) {
        CString text;
        w->GetWindowText(text);
        if (text.Find(kAppNameToken) >= 0)
            w->SetWindowText(ReplaceAppName(text, app));
    };
    fix(this);
    for (CWnd* c = GetWindow(GW_CHILD); c; c = c->GetWindow(GW_HWNDNEXT))
        fix(c);
    return TRUE;
}

CFont* CBaseDialog::GetBoldFont()
{
    if (!m_BoldFont.GetSafeHandle())
        m_BoldFont.CreateFont(18, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, u"Arial");
    return &m_BoldFont;
}

float CBaseDialog::GetDpiScale()
{
    HDC screen = ::GetDC(nullptr);
    int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    return static_cast<float>(dpi) / 96.0f;
}

BEGIN_MESSAGE_MAP(CBarDialog, CDialogEx)
ON_WM_ERASEBKGND()
ON_WM_CTLCOLOR()
ON_WM_MOVE()
END_MESSAGE_MAP()

BOOL CBarDialog::OnCommand(WPARAM wp, LPARAM lp)
{
    CWnd* main = AfxGetMainWnd();
    if (!main || !main->m_hWnd || main == this)
        return CDialogEx::OnCommand(wp, lp);
    return static_cast<BOOL>(main->SendMessage(WM_COMMAND, wp, lp));
}

// The bar paints the background the dialog sits on.
BOOL CBarDialog::OnEraseBkgnd(CDC*) { return TRUE; }

HBRUSH CBarDialog::OnCtlColor(CDC* dc, CWnd*, UINT ctlColor)
{
    if (ctlColor == CTLCOLOR_STATIC) {
        dc->SetBkMode(TRANSPARENT);
        return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
    }
    return reinterpret_cast<HBRUSH>(Default());
}

// Transparent statics must be drawn again over the bar's new background.
void CBarDialog::OnMove(int, int) { Invalidate(TRUE); }

BOOL CAXControl::Create(LPCTSTR, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id, void*)
{
    return CreateControl(m_clsid, windowName, style, rect, parent, id);
}

IMPLEMENT_DYNCREATE(CToggleHdrCtrl, CWnd)

BOOL CToggleHdrCtrl::Create(LPCTSTR, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id, void*)
{
    return CreateControl(kClassId, windowName, style, rect, parent, id);
}
