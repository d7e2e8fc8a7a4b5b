/*
 * Supplies shared dialog behaviour: filling the application name into texts, a bold font, a DPI
 * factor, a bar dialog that passes its commands to the main window, and setters for hosted ActiveX
 * controls. The setters share one pattern: HostedInterface looks the control up by window and id,
 * and the call is skipped when no interface comes back. Images travel from resource to DIB section
 * to BMP stream before a control receives them.
 */
#include "ui/BaseDialog.h"

#include "HarmolithControls.h"
#include "afx/axhost.h"
#include "com/atl/base.h"
#include "ui/AlphaBitmap.h"

#include "ui/UiResources.h"

namespace {
constexpr const char16_t* kAppNameToken = u"\u00A7APPNAME\u00A7";
}

// A null name removes the placeholder instead of leaving it visible.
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

// Runs the base OnInitDialog first, since the child controls must exist before their texts can be
// rewritten. Only direct children are visited, and texts without the placeholder are not set
// again.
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

// Created on first use and kept in the dialog, which owns it; callers must not delete the font or
// use it after the dialog is gone.
CFont* CBaseDialog::GetBoldFont()
{
    if (!m_BoldFont.GetSafeHandle())
        m_BoldFont.CreateFont(18, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, u"Arial");
    return &m_BoldFont;
}

// Horizontal screen DPI relative to 96, so 120 DPI gives 1.25.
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
    // Without a usable main window the command is handled here. The test against this also
    // prevents the bar from sending the message to itself endlessly.
    if (!main || !main->m_hWnd || main == this)
        return CDialogEx::OnCommand(wp, lp);
    return static_cast<BOOL>(main->SendMessage(WM_COMMAND, wp, lp));
}

// The bar paints the background the dialog sits on.
BOOL CBarDialog::OnEraseBkgnd(CDC*) { return TRUE; }

HBRUSH CBarDialog::OnCtlColor(CDC* dc, CWnd*, UINT ctlColor)
{
    // A hollow brush and transparent text let the bar's background show through static controls.
    if (ctlColor == CTLCOLOR_STATIC) {
        dc->SetBkMode(TRANSPARENT);
        return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
    }
    return reinterpret_cast<HBRUSH>(Default());
}

// Transparent statics must be drawn again over the bar's new background.
void CBarDialog::OnMove(int, int) { Invalidate(TRUE); }

// The class name is ignored; the control is chosen by m_clsid.
BOOL CAXControl::Create(LPCTSTR, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id, void*)
{
    return CreateControl(m_clsid, windowName, style, rect, parent, id);
}

IMPLEMENT_DYNCREATE(CToggleHdrCtrl, CWnd)

BOOL CToggleHdrCtrl::Create(LPCTSTR, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id, void*)
{
    return CreateControl(kClassId, windowName, style, rect, parent, id);
}

namespace {

// The returned smart pointer owns its reference, so callers need no Release. It stays empty when
// the window is missing.
template <class I> CComPtr<I> HostedInterface(CWnd* wnd, int id)
{
    CComPtr<I> p;
    if (wnd && wnd->m_hWnd)
        afx::QueryHostedControl(wnd->m_hWnd, id, __uuidof(I), reinterpret_cast<void**>(&p));
    return p;
}

// COM's true value is -1, not 1, so a bool must not simply be cast.
VARIANT_BOOL ComBool(bool on) { return on ? VARIANT_TRUE : VARIANT_FALSE; }

} // namespace

void SetAxControlValue(CWnd* wnd, int id, LONG value)
{
    if (auto p = HostedInterface<IFaderControl>(wnd, id))
        p->SetValue(value);
}

void SetAxToggleState(CWnd* wnd, int id, bool on)
{
    if (auto p = HostedInterface<IToggleControl>(wnd, id))
        p->SetToggleState(ComBool(on));
}

void SetAxButtonState(CWnd* wnd, int id, bool on)
{
    if (auto p = HostedInterface<IButtonState>(wnd, id))
        p->SetState(ComBool(on));
}

// Changes only the pressed state; the picture itself is set by SetAxControlImage.
void SetAxControlBitmap(CWnd* wnd, int id, bool on)
{
    if (auto p = HostedInterface<IImageButton>(wnd, id))
        p->SetPressed(ComBool(on));
}

void SetAxControlImage(CWnd* wnd, int id, UINT bitmapId)
{
    auto p = HostedInterface<IImageButton>(wnd, id);
    if (!p)
        return;
    AlphaBitmap ab;
    InitAlphaBitmap(ab);
    if (!LoadAlphaBitmap(AfxGetResourceHandle(), ab, bitmapId))
        return;
    CComPtr<IStream> stream;
    // TRUE makes the stream free its memory on its last release, so the control can hold on to it
    // after this function returns.
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) && SUCCEEDED(SaveBitmapToStream(ab, stream)))
        p->SetImage(stream);
    // The stream holds an encoded copy, so the bitmap is no longer needed, whether or not the
    // steps above succeeded.
    DeleteAlphaBitmap(ab);
}
