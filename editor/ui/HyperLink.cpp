/*
 * Runs a static control as a clickable link. PreSubclassWindow sets up the text, fonts, size,
 * cursor and tooltip when the control is attached. After that a mouse move switches the hover
 * state on, a polling timer switches it off again, and CtlColor picks the text colour from the
 * hover and visited flags when the control paints. A click goes through GotoURL, whose shell-style
 * result number decides between marking the link visited and showing a warning.
 */
#include "ui/HyperLink.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

#include "win/strings.h"

extern char** environ;

namespace {
constexpr UINT_PTR kToolTipId = 1;
}

CHyperLink::CHyperLink()
    : m_crLinkColour(RGB(0, 0, 238)),
      m_crVisitedColour(RGB(85, 26, 139)),
      m_crHoverColour(RGB(255, 0, 0)),
      m_crBackground(::GetSysColor(COLOR_BTNFACE))
{}

CHyperLink::~CHyperLink()
{
    if (m_hWnd && m_nTimerID)
        KillTimer(m_nTimerID);
}

// The colour request goes to the parent dialog as WM_CTLCOLORSTATIC; the reflect entry brings it
// back here, so the dialog needs no code for its links.
BEGIN_MESSAGE_MAP(CHyperLink, CStatic)
ON_WM_CTLCOLOR_REFLECT()
ON_WM_SETCURSOR()
ON_WM_MOUSEMOVE()
ON_WM_TIMER()
ON_WM_ERASEBKGND()
ON_CONTROL_REFLECT(STN_CLICKED, &CHyperLink::OnClicked)
END_MESSAGE_MAP()

void CHyperLink::SetURL(const CString& url)
{
    m_strURL = url;
    // Before there is a window the address is merely stored, and PreSubclassWindow picks it up
    // later. The control's own text is not changed here, so the fitted size still follows that
    // text.
    if (m_hWnd) {
        PositionWindow();
        m_ToolTip.UpdateTipText(m_strURL, this, kToolTipId);
    }
}

void CHyperLink::SetVisited(BOOL visited)
{
    m_bVisited = visited;
    if (m_hWnd)
        Invalidate();
}

void CHyperLink::SetColours(COLORREF link, COLORREF visited, COLORREF hover, COLORREF background)
{
    m_crLinkColour = link;
    m_crVisitedColour = visited;
    // The value -1 differs by argument: for the hover colour it selects the system highlight
    // colour, for the background it keeps the present one.
    m_crHoverColour = hover == static_cast<COLORREF>(-1) ? ::GetSysColor(COLOR_HIGHLIGHT) : hover;
    if (background != static_cast<COLORREF>(-1))
        m_crBackground = background;
    if (m_hWnd)
        Invalidate();
}

void CHyperLink::PreSubclassWindow()
{
    // Clicks arrive only with the notify style.
    ModifyStyle(0, SS_NOTIFY);
    CString text;
    GetWindowText(text);
    // Address and text stand in for one another: without an address the text becomes the address,
    // and without a text the address is shown.
    if (m_strURL.IsEmpty())
        m_strURL = text;
    if (text.IsEmpty())
        SetWindowText(m_strURL);

    CFont* font = GetFont();
    LOGFONTW lf{};
    // Both fonts come from one LOGFONT, so they differ in the underline alone and hovering does
    // not change the text's size or face.
    HGDIOBJ base = font && font->GetSafeHandle() ? font->GetSafeHandle() : ::GetStockObject(DEFAULT_GUI_FONT);
    if (!base)
        base = ::GetStockObject(ANSI_VAR_FONT);
    ::GetObjectW(base, sizeof lf, &lf);
    m_StdFont.CreateFontIndirect(&lf);
    lf.lfUnderline = TRUE;
    m_UnderlineFont.CreateFontIndirect(&lf);
    SetFont(&m_StdFont);

    // Has to follow the text and font set-up, because it measures the window text in
    // m_UnderlineFont. The tooltip below then gets the fitted client area.
    PositionWindow();
    // The system's hand cursor is the one the link asks for.
    m_hLinkCursor = ::CopyCursor(::LoadCursorW(nullptr, IDC_HAND));

    m_ToolTip.Create(this);
    CRect rc;
    GetClientRect(&rc);
    m_ToolTip.AddTool(this, m_strURL, &rc, kToolTipId);
}

BOOL CHyperLink::PreTranslateMessage(MSG* msg)
{
    // The tooltip has no view of the mouse by itself; it appears because the control's messages
    // are relayed to it before they are dispatched.
    if (m_ToolTip.m_hWnd)
        m_ToolTip.RelayEvent(msg);
    return CStatic::PreTranslateMessage(msg);
}

BOOL CHyperLink::DestroyWindow()
{
    KillTimer(m_nTimerID);
    return CStatic::DestroyWindow();
}

// Hover wins over visited, and visited over the plain link colour. The hollow brush and
// transparent text let the background filled by OnEraseBkgnd show through.
HBRUSH CHyperLink::CtlColor(CDC* dc, UINT)
{
    if (m_bOverControl)
        dc->SetTextColor(m_crHoverColour);
    else if (m_bVisited)
        dc->SetTextColor(m_crVisitedColour);
    else
        dc->SetTextColor(m_crLinkColour);
    dc->SetBkMode(TRANSPARENT);
    return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
}

BOOL CHyperLink::OnSetCursor(CWnd*, UINT, UINT)
{
    if (m_hLinkCursor) {
        ::SetCursor(m_hLinkCursor);
        // TRUE ends the cursor handling, so the default arrow does not replace the hand.
        return TRUE;
    }
    return FALSE;
}

void CHyperLink::OnMouseMove(UINT, CPoint)
{
    // Acts on the first move over the link; later moves find the flag set, so they neither repaint
    // nor restart the timer.
    if (!m_bOverControl) {
        m_bOverControl = TRUE;
        if (m_nUnderline == -1)
            SetFont(&m_UnderlineFont);
        Invalidate();
        SetTimer(m_nTimerID, 100);
    }
}

// Moves outside the control are not reported to it, so the pointer is polled every 100 ms while
// hovering. The message position is in screen coordinates and may be negative on a second monitor,
// which the signed GET_X_LPARAM and GET_Y_LPARAM keep intact.
void CHyperLink::OnTimer(UINT_PTR id)
{
    if (id != m_nTimerID)
        return;
    DWORD pos = ::GetMessagePos();
    CPoint p(GET_X_LPARAM(pos), GET_Y_LPARAM(pos));
    ScreenToClient(&p);
    CRect rc;
    GetClientRect(&rc);
    if (!rc.PtInRect(p)) {
        m_bOverControl = FALSE;
        KillTimer(m_nTimerID);
        if (m_nUnderline != 1)
            SetFont(&m_StdFont);
        rc.bottom += 10;
        InvalidateRect(&rc);
    }
}

BOOL CHyperLink::OnEraseBkgnd(CDC* dc)
{
    CRect rc;
    GetClientRect(&rc);
    dc->FillSolidRect(&rc, m_crBackground);
    return TRUE;
}

void CHyperLink::OnClicked()
{
    m_bOverControl = FALSE;
    int result = GotoURL(m_strURL);
    // By the shell's convention 32 and below are error numbers.
    if (result > 32) {
        SetVisited(TRUE);
    } else {
        SetVisited(FALSE);
        ::MessageBeep(MB_ICONEXCLAMATION);
        ReportError(result);
    }
}

// Fits the window to its text plus its borders, keeping the edge or middle that the alignment
// style names. With a window from x = 10 to 160 and an extent of 60, left alignment gives 10 to
// 70, centred 55 to 115 and right 100 to 160.
void CHyperLink::PositionWindow()
{
    if (!m_hWnd || !m_bAdjustToFit)
        return;
    CRect wr, cr;
    GetWindowRect(&wr);
    GetClientRect(&cr);
    CWnd* parent = GetParent();
    if (parent)
        parent->ScreenToClient(&wr);
    CString text;
    GetWindowText(text);
    CClientDC dc(this);
    CFont* old = dc.SelectObject(&m_UnderlineFont);
    CSize extent = dc.GetTextExtent(text);
    dc.SelectObject(old);
    extent.cx += wr.Width() - cr.Width();
    extent.cy += wr.Height() - cr.Height();
    DWORD style = GetStyle();
    if (style & SS_CENTERIMAGE)
        wr.top = (wr.top + wr.bottom - extent.cy) / 2;
    wr.bottom = wr.top + extent.cy;
    DWORD align = style & SS_TYPEMASK;
    if (align == SS_CENTER)
        wr.left = (wr.left + wr.right - extent.cx) / 2;
    else if (align == SS_RIGHT)
        wr.left = wr.right - extent.cx;
    wr.right = wr.left + extent.cx;
    SetWindowPos(nullptr, wr.left, wr.top, wr.Width(), wr.Height(), SWP_NOZORDER);
}

int CHyperLink::GotoURL(const CString& url)
{
    // Only web and mail addresses are opened; anything else (files, programs,
    // other schemes) is refused, and the address is never part of a command line.
    std::string u = url.ToUtf8();
    auto starts = [&](const char* prefix) { return strncasecmp(u.c_str(), prefix, std::strlen(prefix)) == 0; };
    if (!(starts("http://") || starts("https://") || starts("mailto:")))
        return 5; // access denied
    // The unsigned type matters: UTF-8 bytes from 0x80 up would be negative as signed char and
    // fall under the control-character test.
    for (unsigned char c : u)
        if (c < 0x20 || c == 0x7F || c == ' ')
            return 5;
    // An unset and an empty variable both fall back to xdg-open.
    const char* opener = std::getenv("HARMOLITH_URL_OPENER");
    if (!opener || !*opener)
        opener = "xdg-open";
    char* argv[] = {const_cast<char*>(opener), const_cast<char*>(u.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches the PATH and returns the error number itself instead of setting errno.
    int err = posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ);
    if (err != 0)
        return err == ENOENT ? 31 : 0;
    int status = 0;
    // Waits until the opener exits, starting over when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status))
        return 0;
    // The exit code becomes a shell-style number: 0 gives 42, which is above 32 and so a success,
    // while 3 gives 31 and its "no application" text.
    switch (WEXITSTATUS(status)) {
    case 0: return 42;
    case 2: return 2;
    case 3:
    case 4: return 31; // no program for the address
    default: return 27;
    }
}

// Of these numbers GotoURL itself yields 0, 2, 5, 27 and 31; 32 has a text because OnClicked still
// counts it as a failure.
CString CHyperLink::ErrorText(int result)
{
    const char16_t* text = nullptr;
    switch (result) {
    case 0: text = u"The operating system is out\nof memory or resources."; break;
    case 2: text = u"The specified file was not found."; break;
    case 3: text = u"The specified path was not found."; break;
    case 5: text = u"The operating system denied\naccess to the specified file."; break;
    case 8: text = u"There was not enough memory to complete the operation."; break;
    case 11: text = u"The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."; break;
    case 26: text = u"A sharing violation occurred. "; break;
    case 27: text = u"The filename association is\nincomplete or invalid."; break;
    case 28: text = u"The DDE transaction could not\nbe completed because the request timed out."; break;
    case 29: text = u"The DDE transaction failed."; break;
    case 30:
        text = u"The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed.";
        break;
    case 31: text = u"There is no application associated\nwith the given filename extension."; break;
    case 32: text = u"The specified dynamic-link library was not found."; break;
    default: {
        CString s;
        s.Format(u"Unknown Error (%d) occurred.", result);
        return s;
    }
    }
    return CString(text);
}

void CHyperLink::ReportError(int result)
{
    CString msg = CString(u"Unable to open hyperlink:\n\n") + ErrorText(result);
    AfxMessageBox(msg, MB_ICONEXCLAMATION);
}
