// CWnd message dispatch and command routing, CDialog, data exchange, CWinApp
// and the GDI and control wrappers' out-of-line parts.
#include "afx/afxwin.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <QApplication>
#include <QCursor>
#include <QEventLoop>

#include "afx/axhost.h"
#include "afx/testscript.h"
#include "gdi/qtbridge.h"
#include "registry/registry.h"
#include "win/lasterror.h"
#include "win/strings.h"

// Carries window messages from the low-level window layer into C++ objects, and builds dialogs,
// field exchange and the application loop on that path. A message enters through the sink of the
// object bound to its window, passes WindowProc and OnWndMsg, and is looked up in message maps
// from the derived class to its bases; what nobody handles goes on to the next procedure. Creation
// sets a pending sink first, so the object binds itself on its first message and unbinds at
// WM_NCDESTROY. Dialogs load and validate fields through UpdateData, where failure travels as a
// thrown exception. A global application pointer supplies main window, name and handles.
const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), nullptr, nullptr};
IMPLEMENT_DYNAMIC(CWnd, CObject)
IMPLEMENT_DYNAMIC(CDialog, CWnd)
IMPLEMENT_DYNAMIC(CDialogEx, CDialog)
IMPLEMENT_DYNAMIC(CWinApp, CObject)

// ===== exceptions =====

BOOL CException::GetErrorMessage(LPTSTR msg, UINT max, UINT* help) const
{
    if (help)
        *help = 0;
    if (msg && max)
        msg[0] = 0;
    return FALSE;
}

// Tries three sources of text in order: the exception's own message, the string of messageId, then
// a fixed sentence. The base GetErrorMessage returns FALSE, so a class that doesn't override it
// ends up at the second or third.
int CException::ReportError(UINT type, UINT messageId) const
{
    WCHAR buf[512];
    if (GetErrorMessage(buf, 512))
        return AfxMessageBox(buf, type);
    if (messageId)
        return AfxMessageBox(messageId, type);
    return AfxMessageBox(u"An unsupported operation was attempted.", type);
}

BOOL CResourceException::GetErrorMessage(LPTSTR msg, UINT max, UINT* help) const
{
    if (help)
        *help = 0;
    if (!msg || !max)
        return FALSE;
    const char16_t* text = u"A required resource was unavailable.";
    // One place is kept for the terminator, and longer text is cut. With max = 5, four characters
    // are copied, "A re", and msg[4] becomes the null.
    size_t n = std::min<size_t>(win::WideLength(text), max - 1);
    std::copy_n(text, n, msg);
    msg[n] = 0;
    return TRUE;
}

// Exceptions are thrown as pointers to heap objects, so a handler that swallows one has to call
// Delete() on it, as UpdateData does.
void AfxThrowResourceException() { throw new CResourceException; }
void AfxThrowUserException() { throw new CUserException; }

// ===== GDI wrappers =====

namespace {
// Temporary wrappers for handles without a permanent object, one per handle.
template <class T, class H> T* TemporaryFor(H h)
{
    // Each pair of T and H has its own map, so one handle viewed as two classes gets two wrappers.
    // Entries aren't erased here, so a returned pointer stays valid, and a handle value that is
    // used again gets the same wrapper object back.
    static std::unordered_map<H, std::unique_ptr<T>> temps;
    if (!h)
        return nullptr;
    auto& p = temps[h];
    if (!p)
        p = std::make_unique<T>();
    return p.get();
}
} // namespace

CDC::~CDC() {}

CDC* CDC::FromHandle(HDC h)
{
    CDC* dc = TemporaryFor<CDC>(h);
    // The handle is written on every call, because the wrapper may be new or may have been
    // detached since its last use.
    if (dc)
        dc->m_hDC = h;
    return dc;
}

namespace {
// A temporary wrapper of class T for a GDI handle; it never deletes the object.
template <class T> T* TemporaryGdi(HGDIOBJ h)
{
    struct Temp : T {
        // Detaching in the derived destructor runs before the base destructor, which then finds no
        // handle to delete. The object still belongs to whoever created it.
        ~Temp() override { this->Detach(); }
    };
    T* t = TemporaryFor<Temp>(h);
    if (t)
        t->m_hObject = h;
    return t;
}

// The wrapper of the class that fits the object's kind, so a caller's cast of what
// SelectObject hands back (a CFont* for a font) is a cast to what the object is.
CGdiObject* TemporaryOfKind(HGDIOBJ h)
{
    // The kind is asked of GDI and not taken from the caller, since SelectObject hands back an
    // untyped handle. Kinds not listed here get a plain CGdiObject.
    switch (::GetObjectType(h)) {
    case OBJ_PEN: return TemporaryGdi<CPen>(h);
    case OBJ_BRUSH: return TemporaryGdi<CBrush>(h);
    case OBJ_FONT: return TemporaryGdi<CFont>(h);
    case OBJ_BITMAP: return TemporaryGdi<CBitmap>(h);
    case OBJ_REGION: return TemporaryGdi<CRgn>(h);
    case OBJ_PAL: return TemporaryGdi<CPalette>(h);
    default: return TemporaryGdi<CGdiObject>(h);
    }
}
} // namespace

CFont* CFont::FromHandle(HFONT h) { return TemporaryGdi<CFont>(h); }

BOOL CFont::CreatePointFont(int tenths, LPCTSTR face, CDC* dc)
{
    LOGFONTW lf{};
    int dpi = dc ? dc->GetDeviceCaps(LOGPIXELSY) : 96;
    // The size is in tenths of a point and a point is 1/72 inch, hence the divisor 720. For 90
    // tenths at 96 dpi this gives 90 * 96 / 720 = 12, so lfHeight is -12; the negative sign asks
    // for character height and not cell height.
    lf.lfHeight = -MulDiv(tenths, dpi, 720);
    lf.lfWeight = FW_NORMAL;
    // Stops one short of LF_FACESIZE, so the zero-filled structure keeps its terminator even for a
    // longer name. A null face leaves the name empty.
    for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i)
        lf.lfFaceName[i] = face[i];
    return CreateFontIndirect(&lf);
}

BOOL CBitmap::LoadBitmap(UINT id) { return Attach(::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCE(id))); }

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int cx, int cy)
{
    // Without a DC the screen's is borrowed as the model for the colour format. Only that borrowed
    // one is released below; the caller's DC is left alone.
    HDC screen = dc ? dc->m_hDC : ::GetDC(nullptr);
    BOOL ok = Attach(::CreateCompatibleBitmap(screen, cx, cy));
    if (!dc)
        ::ReleaseDC(nullptr, screen);
    return ok;
}

// Returns a wrapper for the object that was selected before, so the caller can select it back.
// Null means that either nothing was passed or the selection failed.
CGdiObject* CDC::Select(CGdiObject* o)
{
    if (!o)
        return nullptr;
    HGDIOBJ old = ::SelectObject(m_hDC, o->m_hObject);
    if (!old)
        return nullptr;
    return TemporaryOfKind(old);
}

CGdiObject* CDC::SelectStockObject(int i)
{
    HGDIOBJ old = ::SelectObject(m_hDC, ::GetStockObject(i));
    return old ? TemporaryOfKind(old) : nullptr;
}

CPalette* CDC::SelectPalette(CPalette* p, BOOL background)
{
    // Unlike Select, a null palette is passed on to GDI here, and the result is then a wrapper for
    // the old palette or null.
    HPALETTE old = ::SelectPalette(m_hDC, p ? p->m_hObject : nullptr, background);
    return TemporaryGdi<CPalette>(old);
}

void CDC::FillSolidRect(LPCRECT rc, COLORREF c)
{
    HBRUSH b = ::CreateSolidBrush(c);
    ::FillRect(m_hDC, rc, b);
    ::DeleteObject(b);
}

// m_hWnd is kept as a handle because the destructor needs it for EndPaint, which must be paired
// with this BeginPaint on the same window and the same m_ps.
CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { Attach(::BeginPaint(m_hWnd, &m_ps)); }
CPaintDC::~CPaintDC()
{
    ::EndPaint(m_hWnd, &m_ps);
    Detach();
}

// Works on a memory DC over a private bitmap the size of the client area. The window's font is
// selected too, so text measured through this DC uses the metrics the window draws with.
CClientDC::CClientDC(CWnd* wnd)
{
    RECT rc{0, 0, 1, 1};
    if (wnd)
        ::GetClientRect(wnd->m_hWnd, &rc);
    Attach(::CreateCompatibleDC(nullptr));
    // A bitmap needs a size of at least 1 by 1, so an empty client area is rounded up. With no
    // window the preset rectangle gives 1 by 1 as well.
    bitmap_ = ::CreateCompatibleBitmap(m_hDC, std::max<LONG>(1, rc.right), std::max<LONG>(1, rc.bottom));
    oldBitmap_ = ::SelectObject(m_hDC, bitmap_);
    if (wnd) {
        if (HFONT f = reinterpret_cast<HFONT>(::SendMessageW(wnd->m_hWnd, WM_GETFONT, 0, 0)))
            ::SelectObject(m_hDC, f);
    }
}

// The order matters: a bitmap can't be deleted while it is selected into a DC, so the old one goes
// back first. Detach hands over the handle, so the object no longer refers to it when DeleteDC
// frees it.
CClientDC::~CClientDC()
{
    ::SelectObject(m_hDC, oldBitmap_);
    ::DeleteObject(bitmap_);
    ::DeleteDC(Detach());
}

// ===== command targets =====

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    // An entry with a null pfn ends a table, which is what the search loops test for. This map has
    // no base function, so it also ends the chain of classes.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches the maps from the most derived class to the bases for an entry whose code matches and
// whose range nID to nLastID contains the command. A handler that returns false lets the search go
// on, so a base class can still take the command. FALSE means nobody took it.
BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo)
{
    UINT code = static_cast<UINT>(nCode);
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
            if (e->nMessage != WM_COMMAND || e->nCode != code || nID < e->nID || nID > e->nLastID)
                continue;
            // Asked only whether a handler exists (the update of an item without one).
            if (pHandlerInfo)
                return TRUE;
            // The full id travels in its own field beside the packed WPARAM, which has only 16
            // bits for each half. pExtra carries the CCmdUI when the code is CN_UPDATE_COMMAND_UI.
            AFX_MSGCALL call{WM_COMMAND, MAKEWPARAM(nID, code), 0, 0, nID, pExtra};
            if (e->pfn(this, call))
                return TRUE;
        }
        if (!map->pfnGetBaseMap)
            break;
    }
    return FALSE;
}

void CCmdTarget::BeginWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
void CCmdTarget::EndWaitCursor()
{
    // Qt keeps override cursors on a stack. The test makes a call without a matching
    // BeginWaitCursor do nothing.
    if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}
void CCmdTarget::RestoreWaitCursor() {}

// ===== command UI =====

void CCmdUI::Enable(BOOL on)
{
    // Recorded for DoUpdate: an item whose state was set explicitly must not be disabled
    // afterwards for lack of a handler.
    m_bEnableChanged = TRUE;
    if (m_pMenu)
        m_pMenu->EnableMenuItem(m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
    else if (m_pOther)
        m_pOther->EnableWindow(on);
}

void CCmdUI::SetCheck(int check)
{
    if (m_pMenu)
        m_pMenu->CheckMenuItem(m_nIndex, MF_BYPOSITION | (check ? MF_CHECKED : MF_UNCHECKED));
    else if (m_pOther)
        m_pOther->SendMessage(BM_SETCHECK, static_cast<WPARAM>(check));
}

void CCmdUI::SetRadio(BOOL on) { SetCheck(on ? 1 : 0); }

void CCmdUI::SetText(LPCTSTR text)
{
    if (m_pMenu) {
        // The text is changed by removing the item and inserting a new one at the same position,
        // so id and the checked and grayed flags have to be read before the removal.
        UINT state = m_pMenu->GetMenuState(m_nIndex, MF_BYPOSITION);
        UINT id = m_pMenu->GetMenuItemID(static_cast<int>(m_nIndex));
        m_pMenu->RemoveMenu(m_nIndex, MF_BYPOSITION);
        m_pMenu->InsertMenu(m_nIndex, MF_BYPOSITION | (state & (MF_CHECKED | MF_GRAYED)), id, text);
    } else if (m_pOther) {
        m_pOther->SetWindowText(text);
    }
}

// Sends the item to the target as an update command with this object as the extra argument;
// handlers then call Enable, SetCheck or SetText on it. If none handled it, the second query
// decides whether the item is grayed.
BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler)
{
    m_bEnableChanged = FALSE;
    BOOL handled = target ? target->OnCmdMsg(m_nID, static_cast<int>(CN_UPDATE_COMMAND_UI), this, nullptr) : FALSE;
    if (!handled && disableIfNoHandler && !m_bEnableChanged) {
        // Items with a command handler stay enabled.
        BOOL hasCommand = target ? target->OnCmdMsg(m_nID, CN_COMMAND, nullptr, reinterpret_cast<void*>(1)) : FALSE;
        if (!hasCommand)
            Enable(FALSE);
    }
    return handled;
}

// ===== windows =====

CWnd::~CWnd()
{
    // A temporary wrapper doesn't own its window and leaves it alone. Otherwise the window goes
    // with the object, and the sink is removed first so that the messages DestroyWindow sends
    // don't reach an object whose derived parts are already gone.
    if (m_hWnd && !temporary_) {
        HWND h = m_hWnd;
        afx::detail::RemoveSink(h, this);
        m_hWnd = nullptr;
        if (::IsWindow(h))
            ::DestroyWindow(h);
    }
}

const AFX_MSGMAP* CWnd::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
    static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, entries};
    return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

void AfxDestroyTemporary(void* p)
{
    auto* w = static_cast<CWnd*>(p);
    // Clearing the handle keeps the destructor from touching the window. The function is
    // registered with SetTemporaryWrapper as the way to dispose of a wrapper.
    w->m_hWnd = nullptr;
    delete w;
}

namespace {
// Maps a window to the object that was attached to it or created it. Temporary wrappers aren't
// entered here, which is how reflection and message pre-translation reach only real objects. The
// static inside the function is built on first use, so it is ready whenever the first window is
// made.
std::unordered_map<HWND, CWnd*>& Permanent()
{
    static std::unordered_map<HWND, CWnd*> map;
    return map;
}
} // namespace

namespace {
// The temporary wrapper of a window without a permanent object. A control gets the
// wrapper of its kind, so the usual cast of what GetDlgItem hands back (a CComboBox* for
// a combo box) is a cast to what the object is; the wrappers add no state and no runtime
// class of their own, so IsKindOf answers as for a CWnd.
CWnd* NewTemporaryWindow(HWND h)
{
    WCHAR buf[64];
    int n = ::GetClassNameW(h, buf, 64);
    std::u16string_view cls(buf, n > 0 ? static_cast<size_t>(n) : 0);
    // Class names are compared without regard to case, as window class names are in Win32. A name
    // that can't be read gives an empty view, and the window gets a plain CWnd.
    auto is = [cls](LPCWSTR name) { return win::CompareNoCase(cls, name) == 0; };
    if (is(WC_BUTTON))
        return new CButton;
    if (is(WC_EDIT))
        return new CEdit;
    if (is(WC_STATIC))
        return new CStatic;
    if (is(WC_COMBOBOX))
        return new CComboBox;
    if (is(WC_LISTBOX))
        return new CListBox;
    if (is(WC_SCROLLBAR))
        return new CScrollBar;
    if (is(TRACKBAR_CLASS))
        return new CSliderCtrl;
    if (is(UPDOWN_CLASS))
        return new CSpinButtonCtrl;
    if (is(PROGRESS_CLASS))
        return new CProgressCtrl;
    if (is(WC_TABCONTROL))
        return new CTabCtrl;
    if (is(DATETIMEPICK_CLASS))
        return new CDateTimeCtrl;
    if (is(TOOLTIPS_CLASS))
        return new CToolTipCtrl;
    if (is(WC_LISTVIEW))
        return new CListCtrl;
    if (is(WC_TREEVIEW))
        return new CTreeCtrl;
    return new CWnd;
}
} // namespace

CWnd* CWnd::FromHandlePermanent(HWND h)
{
    auto it = Permanent().find(h);
    return it == Permanent().end() ? nullptr : it->second;
}

// Looks for the permanent object first, then for a temporary wrapper already stored with the
// window, and creates one only if both are missing. Repeated calls therefore return the same
// object while that wrapper stays registered. A null or dead handle gives null.
CWnd* CWnd::FromHandle(HWND h)
{
    if (!h || !::IsWindow(h))
        return nullptr;
    if (CWnd* p = FromHandlePermanent(h))
        return p;
    if (void* t = afx::detail::TemporaryWrapper(h))
        return static_cast<CWnd*>(t);
    CWnd* w = NewTemporaryWindow(h);
    w->temporary_ = true;
    w->m_hWnd = h;
    afx::detail::SetTemporaryWrapper(h, w, &AfxDestroyTemporary);
    return w;
}

// Binds one object to one window: it fails if either side is already bound. It only records the
// pair; messages don't flow to the object until a sink is added, which SubclassWindow does.
BOOL CWnd::Attach(HWND h)
{
    if (!h || m_hWnd || !::IsWindow(h) || FromHandlePermanent(h))
        return FALSE;
    m_hWnd = h;
    Permanent()[h] = this;
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND h = m_hWnd;
    if (h) {
        // The entry is erased only if it names this object, so detaching a temporary wrapper can't
        // remove the permanent object of the same window.
        if (FromHandlePermanent(h) == this)
            Permanent().erase(h);
        afx::detail::RemoveSink(h, this);
    }
    m_hWnd = nullptr;
    return h;
}

BOOL CWnd::SubclassWindow(HWND h)
{
    if (!Attach(h))
        return FALSE;
    // Runs after the handle is set and before the sink is added, so an override can use the
    // window, but messages it causes don't come back through this object.
    PreSubclassWindow();
    afx::detail::AddSink(h, this);
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    HWND c = parent ? ::GetDlgItem(parent->m_hWnd, static_cast<int>(id)) : nullptr;
    return c ? SubclassWindow(c) : FALSE;
}

HWND CWnd::UnsubclassWindow() { return Detach(); }

BOOL CWnd::Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id, void*)
{
    // WS_CHILD is added whatever the caller passed; CreateEx is the way to make a window that
    // isn't a child. The last argument of Create is ignored.
    return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id, nullptr);
}

namespace {
// The framework's own window class: a plain window with the button-face background.
LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(hwnd, msg, wp, lp); }
// Registers the class on first use and returns its name. CreateEx falls back to it when the caller
// gives a null or empty class name.
LPCTSTR AfxWndClass()
{
    static bool done = false;
    if (!done) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &AfxWndProc;
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = u"AfxWnd";
        RegisterClassW(&wc);
        done = true;
    }
    return u"AfxWnd";
}
} // namespace

namespace {
// The object whose window CreateEx is making on this thread, and whether that window
// was destroyed before the creation returned (its PostNcDestroy may have deleted it).
thread_local CWnd* t_creating = nullptr;
thread_local bool t_creatingDestroyed = false;
} // namespace

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                    UINT id, LPVOID param)
{
    if (m_hWnd)
        return FALSE;
    // Creations can nest: a handler running inside this one may create another window. The outer
    // values are saved here and put back afterwards, so each level sees only what happened to its
    // own window.
    CWnd* outer = t_creating;
    bool outerDestroyed = t_creatingDestroyed;
    t_creating = this;
    t_creatingDestroyed = false;
    // The object has no handle yet while the window is being created. The pending sink routes the
    // first messages to it, and SinkProc stores the handle at that point, so handlers that run
    // during creation already have a valid m_hWnd.
    afx::detail::SetPendingSink(this);
    HWND h =
        ::CreateWindowExW(exStyle, className && *className ? className : AfxWndClass(), windowName, style, rect.left,
                          rect.top, rect.right - rect.left, rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                          reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), AfxGetInstanceHandle(), param);
    afx::detail::SetPendingSink(nullptr);
    // Copied before the outer values are restored, and held in a local because the object itself
    // may be gone by now.
    const bool destroyed = t_creatingDestroyed;
    t_creating = outer;
    t_creatingDestroyed = outerDestroyed;
    if (!h) {
        // A window that existed went through WM_NCDESTROY, which detached this object and
        // may have deleted it: nothing of it is touched then.
        if (!destroyed && m_hWnd)
            Detach();
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    return ::DestroyWindow(m_hWnd);
}

// Entry point for each message of a bound window. It works around WindowProc: it binds the handle
// before the first message and takes the object apart after the last one.
LRESULT CWnd::SinkProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (!m_hWnd) {
        // The first message of a window this object is creating.
        m_hWnd = hwnd;
        Permanent()[hwnd] = this;
    }
    LRESULT r = WindowProc(msg, wp, lp);
    // Event sinks are cut after the object's own WM_DESTROY handler has run, so that handler still
    // finds them connected.
    if (msg == WM_DESTROY)
        afx::DisconnectEventSinks(hwnd);
    if (msg == WM_NCDESTROY && m_hWnd == hwnd) {
        // Detach comes first, so the object is unbound when PostNcDestroy runs. That call comes
        // last because an override may delete this object; after it only the local r is used.
        Detach();
        if (this == t_creating)
            t_creatingDestroyed = true;
        PostNcDestroy();
    }
    return r;
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wp, LPARAM lp)
{
    LRESULT r = 0;
    // OnWndMsg says whether a handler took the message; if not, it goes to the next procedure of
    // the window. Overrides of WindowProc see messages before the maps do.
    if (!OnWndMsg(msg, wp, lp, &r))
        r = DefWindowProc(msg, wp, lp);
    return r;
}

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM wp, LPARAM lp)
{
    if (!m_hWnd)
        return 0;
    return afx::detail::CallNext(m_hWnd, this, msg, wp, lp);
}

// Lets a handler pass on the message being processed with its original parameters, not with the
// unpacked arguments it received. Outside message processing there is nothing to pass on and the
// result is 0.
LRESULT CWnd::Default()
{
    const MSG* m = afx::detail::CurrentMessage();
    return m ? DefWindowProc(m->message, m->wParam, m->lParam) : 0;
}

// Finds the first entry that matches message, notification code and id range, starting at the most
// derived class. Unlike OnCmdMsg it stops at that entry, so a handler that declines doesn't hand
// over to a base class entry.
bool CWnd::FindEntry(const AFX_MSGMAP_ENTRY** out, UINT msg, UINT code, UINT id) const
{
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
            // The number of a registered message is known only at run time, so its entry holds a
            // marker and a pointer to the variable with the number, which is read at each lookup.
            UINT m = e->nMessage == WM_REGISTERED_MARKER && e->pRegistered ? *e->pRegistered : e->nMessage;
            if (m == msg && e->nCode == code && id >= e->nID && id <= e->nLastID) {
                *out = e;
                return true;
            }
        }
        if (!map->pfnGetBaseMap)
            break;
    }
    return false;
}

BOOL CWnd::OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result)
{
    LRESULT dummy = 0;
    if (!result)
        result = &dummy;
    // Commands and notifications are matched by code and control id and have their own paths.
    // FALSE from either makes WindowProc call the default procedure.
    if (msg == WM_COMMAND) {
        if (OnCommand(wp, lp)) {
            *result = 1;
            return TRUE;
        }
        return FALSE;
    }
    if (msg == WM_NOTIFY) {
        *result = 0;
        return OnNotify(wp, lp, result);
    }
    UINT lookup = msg;
    if (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) {
        // A control may colour itself (reflection) before its parent decides.
        HWND child = reinterpret_cast<HWND>(lp);
        if (CWnd* c = FromHandlePermanent(child); c && c != this && c->OnChildNotify(msg, wp, lp, result))
            return TRUE;
        // The separate colour messages for each control kind share one WM_CTLCOLOR entry in the
        // maps. The original message number still goes to the handler in the call record.
        lookup = WM_CTLCOLOR;
    }
    const AFX_MSGMAP_ENTRY* e = nullptr;
    if (!FindEntry(&e, lookup, 0, 0))
        return FALSE;
    AFX_MSGCALL call{msg, wp, lp, 0, 0, nullptr};
    bool handled = e->pfn(this, call);
    *result = call.result;
    return handled ? TRUE : FALSE;
}

// Offers a control the message that its parent received about it. Reflected entries are stored at
// WM_REFLECT_BASE plus the message number, so they can't be confused with messages sent to the
// control itself. FALSE lets the parent go on with its own handlers.
BOOL CWnd::OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result)
{
    const AFX_MSGMAP_ENTRY* e = nullptr;
    AFX_MSGCALL call{msg, wp, lp, 0, 0, nullptr};
    if (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) {
        if (!FindEntry(&e, WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0))
            return FALSE;
        // Turns the message into the matching CTLCOLOR_ number, since the two sets run in the same
        // order. WM_CTLCOLORSTATIC is 0x138 and WM_CTLCOLORMSGBOX is 0x132, which gives 6,
        // CTLCOLOR_STATIC.
        call.lParam = static_cast<LPARAM>(msg - WM_CTLCOLORMSGBOX);
    } else if (msg == WM_COMMAND) {
        if (!FindEntry(&e, WM_REFLECT_BASE + WM_COMMAND, HIWORD(wp), 0))
            return FALSE;
    } else if (msg == WM_NOTIFY) {
        auto* hdr = reinterpret_cast<NMHDR*>(lp);
        if (!hdr || !FindEntry(&e, WM_REFLECT_BASE + WM_NOTIFY, hdr->code, 0))
            return FALSE;
    } else {
        return FALSE;
    }
    bool handled = e->pfn(this, call);
    if (result)
        *result = call.result;
    return handled ? TRUE : FALSE;
}

// A control handle in lp means a control notification, which the control itself may take first by
// reflection. The rest goes to OnCmdMsg, so a class that overrides it can route commands to
// further targets.
BOOL CWnd::OnCommand(WPARAM wp, LPARAM lp)
{
    UINT id = LOWORD(wp);
    UINT code = HIWORD(wp);
    HWND ctl = reinterpret_cast<HWND>(lp);
    if (ctl) {
        if (CWnd* c = FromHandlePermanent(ctl); c && c != this) {
            LRESULT r = 0;
            if (c->OnChildNotify(WM_COMMAND, wp, lp, &r))
                return TRUE;
        }
    } else {
        // Menus and accelerators: the command is checked against its update handler first.
        code = CN_COMMAND;
    }
    return OnCmdMsg(id, static_cast<int>(code), nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lp, LRESULT* result)
{
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    if (!hdr)
        return FALSE;
    // The sender gets the first chance through reflection. The test against this object avoids
    // reflecting a notification to the window that is already handling it.
    if (CWnd* c = FromHandlePermanent(hdr->hwndFrom);
        c && c != this && c->OnChildNotify(WM_NOTIFY, hdr->idFrom, lp, result))
        return TRUE;
    const AFX_MSGMAP_ENTRY* e = nullptr;
    if (!FindEntry(&e, WM_NOTIFY, hdr->code, static_cast<UINT>(hdr->idFrom)))
        return FALSE;
    AFX_MSGCALL call{WM_NOTIFY, hdr->idFrom, lp, 0, static_cast<UINT>(hdr->idFrom), nullptr};
    bool handled = e->pfn(this, call);
    if (result)
        *result = call.result;
    return handled ? TRUE : FALSE;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

void CWnd::DoDataExchange(CDataExchange*) {}

// Runs DoDataExchange in one direction: TRUE reads the controls into the members, FALSE writes the
// members to the controls. A failed field throws CUserException, which ends the exchange and
// becomes FALSE here; fields read before it keep their new values. Other exceptions pass through.
BOOL CWnd::UpdateData(BOOL save)
{
    CDataExchange dx(this, save);
    try {
        DoDataExchange(&dx);
    } catch (CUserException* e) {
        e->Delete();
        return FALSE;
    }
    return TRUE;
}

void CWnd::GetWindowText(CString& out) const
{
    int n = ::GetWindowTextLengthW(m_hWnd);
    if (n <= 0) {
        out.Empty();
        return;
    }
    std::u16string buf(static_cast<size_t>(n) + 1, u'\0');
    // The count passed includes the terminator. The string is built from the number of characters
    // actually copied, which may be smaller than the length asked for before.
    int got = ::GetWindowTextW(m_hWnd, buf.data(), n + 1);
    out = CString(buf.data(), got);
}

int CWnd::GetDlgItemText(int id, CString& out) const
{
    CWnd* c = GetDlgItem(id);
    if (!c) {
        out.Empty();
        return 0;
    }
    c->GetWindowText(out);
    return out.GetLength();
}

int CWnd::GetCheckedRadioButton(int first, int last) const
{
    for (int id = first; id <= last; ++id)
        if (::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED)
            return id;
    // 0 stands for no checked button, so it isn't usable as the id of a button in the range.
    return 0;
}

void CWnd::ScreenToClient(LPRECT rc) const
{
    // The two corners are converted separately, because the Win32 function works on a single
    // point. ClientToScreen does the same in the other direction.
    POINT a{rc->left, rc->top}, b{rc->right, rc->bottom};
    ::ScreenToClient(m_hWnd, &a);
    ::ScreenToClient(m_hWnd, &b);
    *rc = {a.x, a.y, b.x, b.y};
}

void CWnd::ClientToScreen(LPRECT rc) const
{
    POINT a{rc->left, rc->top}, b{rc->right, rc->bottom};
    ::ClientToScreen(m_hWnd, &a);
    ::ClientToScreen(m_hWnd, &b);
    *rc = {a.x, a.y, b.x, b.y};
}

CWnd* CWnd::GetTopLevelParent() const
{
    HWND h = m_hWnd;
    // Climbs only while the window is a child, so a popup or dialog is returned itself and not its
    // owner.
    while (h && (::GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD))
        h = ::GetParent(h);
    return FromHandle(h);
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT swpFlags)
{
    DWORD old = GetStyle();
    // Removal comes before addition, so a bit in both masks ends up set. Removing 0x3 and adding
    // 0x4 turns 0x13 into 0x14.
    DWORD now = (old & ~remove) | add;
    if (now == old)
        return FALSE;
    ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG>(now));
    // Some style changes show only after the frame is recalculated; passing SWP_FRAMECHANGED does
    // that. Size, position and order stay as they are, whatever flags are given.
    if (swpFlags)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | swpFlags);
    return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags)
{
    DWORD old = GetExStyle();
    DWORD now = (old & ~remove) | add;
    if (now == old)
        return FALSE;
    ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(now));
    if (swpFlags)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | swpFlags);
    return TRUE;
}

void CWnd::SetFont(CFont* font, BOOL redraw)
{
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
}

CFont* CWnd::GetFont() const { return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT))); }

void CWnd::CenterWindow(CWnd* alternate)
{
    RECT me, area;
    GetWindowRect(&me);
    // The reference is the given window, else the parent, else the whole screen. All rectangles
    // are in screen coordinates: an area from 100 to 900 and a width of 300 give x = 100 + (800 -
    // 300) / 2 = 350.
    HWND against = alternate ? alternate->m_hWnd : ::GetParent(m_hWnd);
    if (against)
        ::GetWindowRect(against, &area);
    else
        area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    int w = me.right - me.left, h = me.bottom - me.top;
    int x = area.left + (area.right - area.left - w) / 2, y = area.top + (area.bottom - area.top - h) / 2;
    // SetWindowPos expects a child's position relative to the parent's client area, so the screen
    // position is converted.
    if (GetStyle() & WS_CHILD) {
        POINT p{x, y};
        ::ScreenToClient(::GetParent(m_hWnd), &p);
        x = p.x, y = p.y;
    }
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT type) const
{
    return ::MessageBoxW(m_hWnd, text, caption ? caption : AfxGetAppName(), type);
}

// The DC is a heap object that the caller hands back through ReleaseDC, which deletes it.
CDC* CWnd::GetDC() { return new CClientDC(this); }

int CWnd::ReleaseDC(CDC* dc)
{
    delete dc;
    return 1;
}

void CWnd::SendMessageToDescendants(UINT msg, WPARAM wp, LPARAM lp, BOOL deep)
{
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        ::SendMessageW(c, msg, wp, lp);
        // Each child gets the message before its own children do. FromHandle supplies a temporary
        // wrapper for a child without an object, so the walk doesn't stop at plain controls.
        if (deep)
            if (CWnd* w = FromHandle(c))
                w->SendMessageToDescendants(msg, wp, lp, deep);
    }
}

void CWnd::UpdateDialogControls(CCmdTarget* target, BOOL disableIfNoHandler)
{
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        CCmdUI ui;
        ui.m_nID = static_cast<UINT>(::GetDlgCtrlID(c));
        ui.m_pOther = FromHandle(c);
        // Skips controls that aren't commands: those without an id, statics with the shared
        // IDC_STATIC id, and ids from 0xF000 up, the range of system commands.
        if (ui.m_nID == 0 || ui.m_nID == static_cast<UINT>(IDC_STATIC) || ui.m_nID >= 0xF000)
            continue;
        // OK and Cancel are exempt from disabling, so a dialog without explicit handlers for them
        // in the target can still be closed.
        ui.DoUpdate(target, disableIfNoHandler && ui.m_nID != IDOK && ui.m_nID != IDCANCEL);
    }
}

// ===== data exchange =====

namespace {
// A string in the application's resources replaces the built-in English text, for example with a
// translation. A missing or empty one gives the fallback.
CString Prompt(UINT id, const char16_t* fallback)
{
    CString s = AfxLoadString(id);
    return s.IsEmpty() ? CString(fallback) : s;
}

CString Substitute(CString text, const CString& a, const CString& b)
{
    text.Replace(u"%1", a);
    text.Replace(u"%2", b);
    return text;
}
} // namespace

// Each exchange starts here. It remembers the control so that a later Fail, or a DDV check that
// follows in DoDataExchange, knows which one is meant. A validation call therefore has to come
// right after the exchange of its own field.
HWND CDataExchange::PrepareCtrl(int id)
{
    HWND c = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    if (!c) {
        // A missing control is a programming error the framework reports loudly.
        qWarning("data exchange: no control %d in the dialog", id);
        AfxThrowUserException();
    }
    m_idLastControl = c;
    m_bEditLastControl = FALSE;
    return c;
}

HWND CDataExchange::PrepareEditCtrl(int id)
{
    HWND c = PrepareCtrl(id);
    // Set after PrepareCtrl, which resets the flag for controls that aren't edits.
    m_bEditLastControl = TRUE;
    return c;
}

// Doesn't return: it throws to leave DoDataExchange, and UpdateData turns that into FALSE. When
// saving it first moves the focus to the offending control and selects its text, so the user can
// type over it.
void CDataExchange::Fail()
{
    if (!m_bSaveAndValidate)
        AfxThrowUserException();
    if (m_idLastControl) {
        ::SetFocus(m_idLastControl);
        if (m_bEditLastControl)
            ::SendMessageW(m_idLastControl, EM_SETSEL, 0, -1);
    }
    AfxThrowUserException();
}

namespace {
CString TextOf(HWND h)
{
    CWnd* w = CWnd::FromHandle(h);
    CString s;
    if (w)
        w->GetWindowText(s);
    return s;
}

// Accepts a decimal integer with an optional sign and blanks or tabs around it. " +12 " gives 12,
// while "", "-", "12a" and "1.5" are refused. On failure out keeps its value.
bool ParseInteger(const CString& text, long long& out)
{
    std::string s = text.ToUtf8();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    size_t start = i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9')
        return false;
    // strtoll reports overflow only through errno and returns the nearest limit, so errno must be
    // cleared first to tell an old error from a new one.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str() + start, &end, 10);
    if (errno == ERANGE)
        return false;
    size_t j = static_cast<size_t>(end - s.c_str());
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t'))
        ++j;
    if (j != s.size())
        return false;
    out = v;
    return true;
}

bool ParseReal(const CString& text, double& out)
{
    std::string s = text.ToUtf8();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    if (i == s.size())
        return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str() + i, &end);
    // strtod also accepts words such as "inf" and "nan", which the finite test rejects. Values
    // such as 1e400 are caught by the range error, and an unmoved end pointer means there was no
    // number at all.
    if (end == s.c_str() + i || errno == ERANGE || !std::isfinite(v))
        return false;
    size_t j = static_cast<size_t>(end - s.c_str());
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t'))
        ++j;
    if (j != s.size())
        return false;
    out = v;
    return true;
}

// Parses into a 64-bit value and checks the limits of the target type before the cast, so nothing
// is cut off silently. A BYTE field with "300" is above 255, so the user is told and Fail throws;
// value stays unchanged.
template <class T> void TextInteger(CDataExchange* dx, int id, T& value, long long lo, long long hi)
{
    HWND c = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        long long v = 0;
        if (!ParseInteger(TextOf(c), v) || v < lo || v > hi) {
            AfxMessageBox(Prompt(AFX_IDP_PARSE_INT, u"Please enter an integer."), MB_ICONEXCLAMATION);
            dx->Fail();
        }
        value = static_cast<T>(v);
    } else {
        std::string s = std::to_string(static_cast<long long>(value));
        ::SetWindowTextW(c, win::Utf8ToUtf16(s).c_str());
    }
}

template <class T> void TextReal(CDataExchange* dx, int id, T& value, int digits)
{
    HWND c = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        double v = 0;
        // A number that fits a double may exceed a float, so 1e39 is refused for a float field
        // before the cast.
        if (!ParseReal(TextOf(c), v) || (sizeof(T) == sizeof(float) && std::fabs(v) > FLT_MAX)) {
            AfxMessageBox(Prompt(AFX_IDP_PARSE_REAL, u"Please enter a number."), MB_ICONEXCLAMATION);
            dx->Fail();
        }
        value = static_cast<T>(v);
    } else {
        char buf[64];
        // The digit count is what the type can hold faithfully, 6 for float and 15 for double. A
        // float 0.1 is shown as "0.1" and not with the noise digits it gains when widened to
        // double.
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(value));
        ::SetWindowTextW(c, win::Utf8ToUtf16(buf).c_str());
    }
}

// Shows the permitted limits in the message and then fails the exchange, so it doesn't return.
// Real limits are formatted with the same digit counts that the text fields use.
template <class T> void RangeFail(CDataExchange* dx, T lo, T hi, bool real)
{
    auto fmt = [&](T v) {
        char buf[64];
        if (real)
            std::snprintf(buf, sizeof buf, "%.*g", sizeof(T) == sizeof(float) ? FLT_DIG : DBL_DIG,
                          static_cast<double>(v));
        else
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
        return CString::FromUtf8(buf);
    };
    CString text = real ? Prompt(AFX_IDP_PARSE_REAL_RANGE, u"Please enter a number between %1 and %2.")
                        : Prompt(AFX_IDP_PARSE_INT_RANGE, u"Please enter an integer between %1 and %2.");
    AfxMessageBox(Substitute(text, fmt(lo), fmt(hi)), MB_ICONEXCLAMATION);
    dx->Fail();
}

template <class T> void MinMax(CDataExchange* dx, T value, T lo, T hi, bool real)
{
    if (!dx->m_bSaveAndValidate)
        return; // ranges are checked when the values are read back
    // Both limits are allowed values. The integer DDV functions compare as long long, which holds
    // a UINT such as 4000000000 without turning it negative.
    if (value < lo || value > hi)
        RangeFail(dx, lo, hi, real);
}
} // namespace

void DDX_Text(CDataExchange* dx, int id, int& v) { TextInteger(dx, id, v, INT32_MIN, INT32_MAX); }
void DDX_Text(CDataExchange* dx, int id, UINT& v) { TextInteger(dx, id, v, 0, UINT32_MAX); }
void DDX_Text(CDataExchange* dx, int id, long& v) { TextInteger(dx, id, v, INT32_MIN, INT32_MAX); }
void DDX_Text(CDataExchange* dx, int id, short& v) { TextInteger(dx, id, v, INT16_MIN, INT16_MAX); }
void DDX_Text(CDataExchange* dx, int id, BYTE& v) { TextInteger(dx, id, v, 0, 255); }
void DDX_Text(CDataExchange* dx, int id, float& v) { TextReal(dx, id, v, FLT_DIG); }
void DDX_Text(CDataExchange* dx, int id, double& v) { TextReal(dx, id, v, DBL_DIG); }

void DDX_Text(CDataExchange* dx, int id, CString& v)
{
    HWND c = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate)
        v = TextOf(c);
    else
        ::SetWindowTextW(c, v);
}

void DDX_Check(CDataExchange* dx, int id, int& v)
{
    HWND c = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        v = static_cast<int>(::SendMessageW(c, BM_GETCHECK, 0, 0));
    else
        ::SendMessageW(c, BM_SETCHECK, static_cast<WPARAM>(v < 0 || v > 2 ? 0 : v), 0);
}

// Converts between a group of radio buttons and a zero-based index. When saving, -1 remains if
// none is checked; when loading, an index outside the group clears all its buttons. The id must be
// that of the group's first button.
void DDX_Radio(CDataExchange* dx, int id, int& v)
{
    HWND first = dx->PrepareCtrl(id);
    // The group runs from this button to the next control with WS_GROUP.
    if (dx->m_bSaveAndValidate)
        v = -1;
    int index = 0;
    for (HWND c = first; c; c = ::GetWindow(c, GW_HWNDNEXT)) {
        if (c != first && (::GetWindowLongPtrW(c, GWL_STYLE) & WS_GROUP))
            break;
        WCHAR cls[32];
        ::GetClassNameW(c, cls, 32);
        DWORD type = static_cast<DWORD>(::GetWindowLongPtrW(c, GWL_STYLE)) & BS_TYPEMASK;
        // Other controls within the group are passed over without being counted. For a radio
        // button, a static and a second radio button, the second button has index 1.
        if (std::u16string_view(cls) != std::u16string_view(u"Button") ||
            (type != BS_RADIOBUTTON && type != BS_AUTORADIOBUTTON))
            continue;
        if (dx->m_bSaveAndValidate) {
            if (::SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED)
                v = index;
        } else {
            ::SendMessageW(c, BM_SETCHECK, index == v ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        ++index;
    }
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index)
{
    HWND c = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessageW(c, CB_GETCURSEL, 0, 0));
    else
        ::SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_CBString(CDataExchange* dx, int id, CString& v)
{
    HWND c = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        v = TextOf(c);
        return;
    }
    // CB_SELECTSTRING picks the first item that begins with the text, so "Re" may select "Red". If
    // no item fits, the text goes into the edit part. DDX_CBStringExact demands a match of the
    // whole item instead.
    if (::SendMessageW(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(v.GetString())) == CB_ERR)
        ::SetWindowTextW(c, v);
}

void DDX_CBStringExact(CDataExchange* dx, int id, CString& v)
{
    HWND c = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        v = TextOf(c);
        return;
    }
    LRESULT i = ::SendMessageW(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(v.GetString()));
    if (i == CB_ERR)
        ::SetWindowTextW(c, v);
    else
        ::SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
}

void DDX_LBIndex(CDataExchange* dx, int id, int& index)
{
    HWND c = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessageW(c, LB_GETCURSEL, 0, 0));
    else
        ::SendMessageW(c, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_LBString(CDataExchange* dx, int id, CString& v)
{
    HWND c = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        int i = static_cast<int>(::SendMessageW(c, LB_GETCURSEL, 0, 0));
        v.Empty();
        if (i != LB_ERR) {
            int n = static_cast<int>(::SendMessageW(c, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0));
            if (n > 0) {
                // LB_GETTEXT writes a terminator after the text, and LB_GETTEXTLEN doesn't count
                // it, hence the extra place.
                std::u16string buf(static_cast<size_t>(n) + 1, u'\0');
                ::SendMessageW(c, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf.data()));
                v = CString(buf.data(), n);
            }
        }
        return;
    }
    // An empty member means no selection. Searching for it by prefix would not express that, so
    // the selection is cleared directly.
    if (v.IsEmpty())
        ::SendMessageW(c, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    else
        ::SendMessageW(c, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(v.GetString()));
}

void DDX_Slider(CDataExchange* dx, int id, int& v)
{
    HWND c = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        v = static_cast<int>(::SendMessageW(c, TBM_GETPOS, 0, 0));
    else
        ::SendMessageW(c, TBM_SETPOS, TRUE, v);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control)
{
    // DoDataExchange runs on each UpdateData, but the control must be subclassed only once. The
    // first pass, normally the one from OnInitDialog, binds it and later passes return here.
    if (control.m_hWnd)
        return;
    HWND c = dx->PrepareCtrl(id);
    if (!control.SubclassWindow(c))
        AfxThrowUserException();
}

void DDV_MinMaxInt(CDataExchange* dx, int v, int lo, int hi) { MinMax<long long>(dx, v, lo, hi, false); }
void DDV_MinMaxUInt(CDataExchange* dx, UINT v, UINT lo, UINT hi) { MinMax<long long>(dx, v, lo, hi, false); }
void DDV_MinMaxLong(CDataExchange* dx, long v, long lo, long hi) { MinMax<long long>(dx, v, lo, hi, false); }
void DDV_MinMaxDWord(CDataExchange* dx, DWORD v, DWORD lo, DWORD hi) { MinMax<long long>(dx, v, lo, hi, false); }
void DDV_MinMaxShort(CDataExchange* dx, short v, short lo, short hi) { MinMax<long long>(dx, v, lo, hi, false); }
void DDV_MinMaxByte(CDataExchange* dx, BYTE v, BYTE lo, BYTE hi) { MinMax<long long>(dx, v, lo, hi, false); }
void DDV_MinMaxFloat(CDataExchange* dx, float const& v, float lo, float hi) { MinMax<float>(dx, v, lo, hi, true); }
void DDV_MinMaxDouble(CDataExchange* dx, double const& v, double lo, double hi) { MinMax<double>(dx, v, lo, hi, true); }

void DDV_MaxChars(CDataExchange* dx, const CString& v, int count)
{
    if (!dx->m_bSaveAndValidate) {
        // While loading there is nothing to check; instead the edit control that was just filled
        // is told to limit typing to count characters. The check when saving still covers text
        // that got in another way.
        if (dx->m_idLastControl)
            ::SendMessageW(dx->m_idLastControl, EM_LIMITTEXT, static_cast<WPARAM>(count), 0);
        return;
    }
    if (v.GetLength() > count) {
        CString text = Prompt(AFX_IDP_PARSE_STRING_SIZE, u"Please enter no more than %1 characters.");
        AfxMessageBox(Substitute(text, CString::FromUtf8(std::to_string(count)), CString()), MB_ICONEXCLAMATION);
        dx->Fail();
    }
}

// ===== dialogs =====

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

const afx::DialogTemplate* CDialog::ResolveTemplate() const
{
    // A template given through InitModalIndirect wins over the resource id. Null is returned when
    // the module or the dialog isn't found, and the callers treat that as failure to create.
    if (m_pTemplate)
        return m_pTemplate;
    afx::ResourceModule* m = afx::FindResources(AfxGetResourceHandle());
    return m ? m->Dialog(m_nIDHelp) : nullptr;
}

BOOL CDialog::OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result)
{
    if (msg == WM_INITDIALOG) {
        // Hosted controls' events reach the dialog before its own initialisation runs.
        afx::ConnectEventSinks(this, GetEventSinkMap());
        // WM_INITDIALOG goes straight to the virtual function, not through the message map. Its
        // return value becomes the message result, by which the dialog manager decides whether to
        // set the default focus.
        LRESULT r = OnInitDialog();
        if (result)
            *result = r;
        return TRUE;
    }
    return CWnd::OnWndMsg(msg, wp, lp, result);
}

BOOL CDialog::OnInitDialog()
{
    // Loads the members into the controls and, through DDX_Control, binds member controls to their
    // windows. An override should call this base version before it uses such members.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    // Failed validation leaves the dialog open with the focus on the field. OnCancel closes
    // without reading anything back.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int result)
{
    if (m_hWnd)
        ::EndDialog(m_hWnd, result);
}

INT_PTR CDialog::DoModal()
{
    const afx::DialogTemplate* t = ResolveTemplate();
    if (!t || m_hWnd)
        return -1;
    // Works on a copy without WS_VISIBLE, so the dialog is created hidden and the shared template
    // isn't altered. The result is -1 if there is no template, the object already has a window, or
    // creation fails.
    afx::DialogTemplate hidden = *t;
    hidden.style &= ~WS_VISIBLE;
    CWnd* parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    HWND owner = parent && parent->m_hWnd && parent->m_hWnd != m_hWnd ? parent->m_hWnd : nullptr;
    modal_ = true;
    // As in CreateEx, the pending sink binds this object on the window's first message, so
    // OnInitDialog already runs with a valid m_hWnd. It is cleared right after creation so that it
    // can't catch an unrelated window.
    afx::detail::SetPendingSink(this);
    HWND dlg = ::CreateDialogIndirectParamW(AfxGetResourceHandle(), &hidden, owner, nullptr, 0);
    afx::detail::SetPendingSink(nullptr);
    if (!dlg) {
        modal_ = false;
        return -1;
    }
    INT_PTR r = afx::detail::RunModalLoop(dlg, owner);
    modal_ = false;
    return r;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    m_nIDHelp = templateId;
    // A template left from InitModalIndirect would take precedence in ResolveTemplate, so it is
    // dropped to make the id count.
    m_pTemplate = nullptr;
    const afx::DialogTemplate* t = ResolveTemplate();
    return t ? CreateIndirect(t, parent) : FALSE;
}

BOOL CDialog::CreateIndirect(const afx::DialogTemplate* tmpl, CWnd* parent)
{
    if (!tmpl || m_hWnd)
        return FALSE;
    if (parent)
        m_pParentWnd = parent;
    afx::detail::SetPendingSink(this);
    HWND dlg =
        ::CreateDialogIndirectParamW(AfxGetResourceHandle(), tmpl, parent ? parent->m_hWnd : nullptr, nullptr, 0);
    afx::detail::SetPendingSink(nullptr);
    return dlg != nullptr;
}

BOOL CDialog::InitModalIndirect(const afx::DialogTemplate* tmpl, CWnd* parent)
{
    // Only the pointer is stored, so the template must stay alive until DoModal has used it.
    m_pTemplate = tmpl;
    m_pParentWnd = parent;
    return tmpl != nullptr;
}

void CDialog::NextDlgCtrl() const { ::SetFocus(::GetNextDlgTabItem(m_hWnd, ::GetFocus(), FALSE)); }
void CDialog::GotoDlgCtrl(CWnd* ctl)
{
    if (ctl)
        ::SetFocus(ctl->m_hWnd);
}

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
ON_WM_CTLCOLOR()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

void CDialogEx::SetBackgroundColor(COLORREF color, BOOL repaint)
{
    // The brush object can hold one handle at a time, so the old brush is deleted before the new
    // one is made.
    m_brBkgr.DeleteObject();
    m_brBkgr.CreateSolidBrush(color);
    if (repaint && m_hWnd)
        Invalidate();
}

void CDialogEx::SetBackgroundImage(HBITMAP bitmap, BOOL repaint)
{
    // Keeps just the handle: the bitmap must exist for as long as the dialog paints with it. Null
    // removes the image.
    m_hBkgrBitmap = bitmap;
    if (repaint && m_hWnd)
        Invalidate();
}

HBRUSH CDialogEx::OnCtlColor(CDC* dc, CWnd*, UINT ctlColor)
{
    if (m_brBkgr.GetSafeHandle() && (ctlColor == CTLCOLOR_DLG || ctlColor == CTLCOLOR_STATIC)) {
        // Statics are drawn over the dialog's own background.
        if (ctlColor == CTLCOLOR_STATIC)
            dc->SetBkMode(TRANSPARENT);
        // The brush stays the property of this object; the system only paints with it. Other
        // control kinds, and a dialog without a colour, get the default brush.
        return static_cast<HBRUSH>(m_brBkgr.GetSafeHandle());
    }
    return reinterpret_cast<HBRUSH>(Default());
}

BOOL CDialogEx::OnEraseBkgnd(CDC* dc)
{
    if (!m_brBkgr.GetSafeHandle() && !m_hBkgrBitmap)
        return static_cast<BOOL>(Default());
    CRect rc;
    GetClientRect(&rc);
    // The colour goes down first and the image is stretched over the whole client area on top of
    // it. With neither set, the default erasing applies.
    if (m_brBkgr.GetSafeHandle())
        dc->FillRect(&rc, &m_brBkgr);
    if (m_hBkgrBitmap) {
        CDC mem;
        mem.CreateCompatibleDC(dc);
        HGDIOBJ old = mem.SelectObject(m_hBkgrBitmap);
        BITMAP bm{};
        ::GetObjectW(m_hBkgrBitmap, sizeof bm, &bm);
        dc->SetStretchBltMode(HALFTONE);
        dc->StretchBlt(0, 0, rc.Width(), rc.Height(), &mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        mem.SelectObject(old);
    }
    // A non-zero result tells the system that the background is done, so it doesn't erase again.
    return TRUE;
}

// ===== the application =====

namespace {
CWinApp* g_app = nullptr;
HINSTANCE g_resources = nullptr;

bool WalkPreTranslate(MSG* msg)
{
    // From the target window up to its top-level window, then the application.
    for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
        // Only permanent objects are asked, since a temporary wrapper has no override of
        // PreTranslateMessage. The first that returns true consumes the message, and Run then
        // neither translates nor dispatches it.
        if (CWnd* w = CWnd::FromHandlePermanent(h))
            if (w->PreTranslateMessage(msg))
                return true;
        if (!(::GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD))
            break;
    }
    return g_app && g_app->PreTranslateMessage(msg);
}
} // namespace

CWinApp::CWinApp(LPCTSTR appName)
{
    g_app = this;
    if (appName) {
        appName_ = appName;
        // Points into appName_, so the pointer is good only while that string isn't changed.
        // SetRegistryKey keeps its two pointers in the same way.
        m_pszAppName = appName_.GetString();
    }
    m_hInstance = afx::MakeModuleHandle("application");
    afx::detail::SetPreTranslateHook(&WalkPreTranslate);
}

namespace afx::detail {
void ReleaseDocuments(CWinApp* app);
}

CWinApp::~CWinApp()
{
    // Documents are released while the global pointer is still set, so code that runs during their
    // release can still call AfxGetApp.
    afx::detail::ReleaseDocuments(this);
    if (g_app == this)
        g_app = nullptr;
    afx::detail::SetPreTranslateHook(nullptr);
}

BOOL CWinApp::PreTranslateMessage(MSG*) { return FALSE; }

namespace afx::detail {
void IdleUpdateFrame(CWnd* mainWnd);
bool TakeActivity();
void WatchActivity();
} // namespace afx::detail

BOOL CWinApp::OnIdle(LONG count)
{
    ++idleCalls_;
    // The update of the interface runs only on the first idle pass after activity. FALSE tells Run
    // that there is no more idle work, so the loop can wait.
    if (count == 0 && m_pMainWnd && m_pMainWnd->m_hWnd)
        afx::detail::IdleUpdateFrame(m_pMainWnd);
    return FALSE;
}

// Takes messages while there are any and does idle work when the queue is empty. If OnIdle asks
// for more, the queue is polled again; otherwise the loop blocks in Qt until an event arrives.
// WM_QUIT ends it, and a non-zero result of ExitInstance takes precedence over the quit code.
int CWinApp::Run()
{
    MSG msg{};
    LONG idle = 0;
    afx::detail::WatchActivity();
    for (;;) {
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Input and timers that Qt delivered count as messages: the next idle
            // pass updates the bars once, and then the loop waits again.
            if (afx::detail::TakeActivity())
                idle = 0;
            afx::detail::ScriptIdle();
            if (OnIdle(idle++))
                continue;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            continue;
        }
        if (msg.message == WM_QUIT)
            break;
        if (!(msg.hwnd && WalkPreTranslate(&msg))) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        idle = 0;
    }
    int code = ExitInstance();
    return code ? code : static_cast<int>(msg.wParam);
}

void CWinApp::SetRegistryKey(LPCTSTR company)
{
    registryKey_ = company ? company : u"";
    m_pszRegistryKey = registryKey_.GetString();
    if (profileName_.IsEmpty()) {
        profileName_ = m_pszAppName ? m_pszAppName : u"";
        m_pszProfileName = profileName_.GetString();
    }
}

void CWinApp::SetRegistryKey(UINT companyId) { SetRegistryKey(AfxLoadString(companyId)); }

// Builds the path from company, profile name and section. "Vendor", "App" and "Settings" give
// Software\Vendor\App\Settings. Without a company or profile name the application name stands in,
// so the path becomes Software\App\App; without a section the last part is left off.
CString CWinApp::ProfileKeyPath(LPCTSTR section) const
{
    CString path(u"Software\\");
    path += m_pszRegistryKey && *m_pszRegistryKey ? m_pszRegistryKey : (m_pszAppName ? m_pszAppName : u"Application");
    path += u"\\";
    path += m_pszProfileName && *m_pszProfileName ? m_pszProfileName : (m_pszAppName ? m_pszAppName : u"Application");
    if (section && *section) {
        path += u"\\";
        path += section;
    }
    return path;
}

UINT CWinApp::GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ProfileKeyPath(section), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return static_cast<UINT>(defaultValue);
    DWORD type = 0, value = 0, size = sizeof value;
    LSTATUS st = RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // A value of another type or size counts as missing and yields the default. A negative int
    // written by WriteProfileInt comes back as the same 32 bits in a UINT, so the caller casts it.
    if (st != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value)
        return static_cast<UINT>(defaultValue);
    return value;
}

BOOL CWinApp::WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, ProfileKeyPath(section), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return FALSE;
    DWORD v = static_cast<DWORD>(value);
    LSTATUS st = RegSetValueExW(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
    return st == ERROR_SUCCESS;
}

CString CWinApp::GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue)
{
    CString fallback(defaultValue ? defaultValue : u"");
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ProfileKeyPath(section), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return fallback;
    DWORD type = 0, size = 0;
    // The first query asks only for type and size. A value that is absent, not a string or larger
    // than 1 MiB gives the default.
    LSTATUS st = RegQueryValueExW(key, entry, nullptr, &type, nullptr, &size);
    if (st != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size > 1u << 20) {
        RegCloseKey(key);
        return fallback;
    }
    // The size is in bytes, and one extra zeroed unit guarantees a terminator even if the stored
    // data lacks one. "ab" with its terminator is 6 bytes, which gives 6 / 2 + 1 = 4 units.
    std::u16string buf(size / 2 + 1, u'\0');
    st = RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
    RegCloseKey(key);
    if (st != ERROR_SUCCESS)
        return fallback;
    return CString(buf.c_str());
}

BOOL CWinApp::WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, ProfileKeyPath(section), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return FALSE;
    LSTATUS st;
    if (!entry)
        st = ERROR_SUCCESS; // a null entry name leaves the section as it is
    else if (!value)
        st = RegDeleteValueW(key, entry);
    else
        st = RegSetValueExW(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                            static_cast<DWORD>((win::WideLength(value) + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND;
}

// On success the caller owns the array and frees it with delete[]. On failure the pointer is null
// and the count 0. Entries that aren't binary, or are larger than 16 MiB, are refused.
BOOL CWinApp::GetProfileBinary(LPCTSTR section, LPCTSTR entry, BYTE** data, UINT* bytes)
{
    if (!data || !bytes)
        return FALSE;
    *data = nullptr;
    *bytes = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, ProfileKeyPath(section), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return FALSE;
    DWORD type = 0, size = 0;
    LSTATUS st = RegQueryValueExW(key, entry, nullptr, &type, nullptr, &size);
    if (st != ERROR_SUCCESS || type != REG_BINARY || size > 1u << 24) {
        RegCloseKey(key);
        return FALSE;
    }
    *data = new BYTE[size ? size : 1];
    st = RegQueryValueExW(key, entry, nullptr, &type, *data, &size);
    RegCloseKey(key);
    if (st != ERROR_SUCCESS) {
        delete[] * data;
        *data = nullptr;
        return FALSE;
    }
    *bytes = size;
    return TRUE;
}

BOOL CWinApp::WriteProfileBinary(LPCTSTR section, LPCTSTR entry, const BYTE* data, UINT bytes)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, ProfileKeyPath(section), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return FALSE;
    LSTATUS st = RegSetValueExW(key, entry, 0, REG_BINARY, data, bytes);
    RegCloseKey(key);
    return st == ERROR_SUCCESS;
}

// Counts nested requests, so the cursor changes only at the outermost pair: after 1, 1, -1 it is
// still the wait cursor, and the next -1 restores it. Surplus negative calls and a code of 0 do
// nothing.
void CWinApp::DoWaitCursor(int code)
{
    if (code > 0) {
        if (waitCount_++ == 0)
            BeginWaitCursor();
    } else if (code < 0 && waitCount_ > 0) {
        if (--waitCount_ == 0)
            EndWaitCursor();
    }
}

HCURSOR CWinApp::LoadCursor(UINT id) const
{
    return static_cast<HCURSOR>(::LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCE(id), IMAGE_CURSOR, 0, 0, 0));
}

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }
LPCTSTR AfxGetAppName() { return g_app && g_app->m_pszAppName ? g_app->m_pszAppName : u""; }
// Falls back to a module handle made from the same name the constructor uses, so it can be called
// before the application object exists.
HINSTANCE AfxGetInstanceHandle() { return g_app ? g_app->m_hInstance : afx::MakeModuleHandle("application"); }
// Resources come from the module set by AfxSetResourceHandle, or from the application itself while
// none is set. Setting null returns to that default.
HINSTANCE AfxGetResourceHandle() { return g_resources ? g_resources : AfxGetInstanceHandle(); }
void AfxSetResourceHandle(HINSTANCE inst) { g_resources = inst; }

int AfxMessageBox(LPCTSTR text, UINT type, UINT)
{
    CWnd* main = AfxGetMainWnd();
    // Without a main window the active window becomes the owner, so the box still belongs to the
    // window the user is working in.
    HWND owner = main && main->m_hWnd ? main->m_hWnd : ::GetActiveWindow();
    return ::MessageBoxW(owner, text, AfxGetAppName(), type);
}

int AfxMessageBox(UINT promptId, UINT type, UINT)
{
    CString text = AfxLoadString(promptId);
    // Returns 0 without showing a box if the string is missing; real answers such as IDOK are
    // non-zero.
    if (text.IsEmpty())
        return 0;
    return AfxMessageBox(text, type);
}

CString AfxLoadString(UINT id)
{
    const char16_t* p = nullptr;
    // With a buffer size of 0, LoadString stores a pointer to the resource text itself instead of
    // copying it. That text needn't be terminated, so the string is built with the returned
    // length.
    int n = ::LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&p), 0);
    return n > 0 && p ? CString(p, n) : CString();
}

void AfxFormatString1(CString& out, UINT id, LPCTSTR s1)
{
    out = AfxLoadString(id);
    out.Replace(u"%1", s1 ? s1 : u"");
}

void AfxFormatString2(CString& out, UINT id, LPCTSTR s1, LPCTSTR s2)
{
    out = AfxLoadString(id);
    // %1 is replaced first, so a "%2" inside s1 is replaced in the second step as well. Null
    // arguments count as empty text.
    out.Replace(u"%1", s1 ? s1 : u"");
    out.Replace(u"%2", s2 ? s2 : u"");
}

// Empties the queue during long work and returns without waiting. Messages go straight to
// dispatch, without pre-translation or TranslateMessage, so typed keys don't produce character
// messages here.
void AfxPumpMessages()
{
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        ::DispatchMessageW(&m);
    }
}

CWaitCursor::CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
CWaitCursor::~CWaitCursor()
{
    if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}
void CWaitCursor::Restore() {}

// ===== menus and tooltips =====

CMenu* CMenu::FromHandle(HMENU h)
{
    struct Temp : CMenu {
        // Detaches before the base destructor runs, so disposing of the temporary wrapper leaves
        // the menu alone.
        ~Temp() override { Detach(); }
    };
    CMenu* m = TemporaryFor<Temp>(h);
    if (m)
        m->m_hMenu = h;
    return m;
}

int CMenu::GetMenuString(UINT item, CString& out, UINT flags) const
{
    // Text longer than 511 characters is cut, as the buffer also holds the terminator.
    WCHAR buf[512];
    int n = ::GetMenuStringW(m_hMenu, item, buf, 512, flags);
    out = CString(buf, n);
    return n;
}

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD style)
{
    return CreateEx(0, TOOLTIPS_CLASS, nullptr, WS_POPUP | style, CRect(0, 0, 0, 0), parent, 0);
}

BOOL CToolTipCtrl::AddTool(CWnd* wnd, LPCTSTR text, LPCRECT rc, UINT_PTR id)
{
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    // Without an id the tool is the whole window and is identified by its handle; with one it is
    // the rectangle rc inside the window. UpdateTipText and DelTool build the same pair of window
    // and id, so they must be called with the same arguments to find the tool.
    ti.uFlags = id ? 0 : TTF_IDISHWND;
    ti.hwnd = wnd ? wnd->m_hWnd : nullptr;
    ti.uId = id ? id : reinterpret_cast<UINT_PTR>(ti.hwnd);
    if (rc)
        ti.rect = *rc;
    ti.lpszText = const_cast<LPWSTR>(text);
    return static_cast<BOOL>(SendMessage(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
}

void CToolTipCtrl::UpdateTipText(LPCTSTR text, CWnd* wnd, UINT_PTR id)
{
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = id ? 0 : TTF_IDISHWND;
    ti.hwnd = wnd ? wnd->m_hWnd : nullptr;
    ti.uId = id ? id : reinterpret_cast<UINT_PTR>(ti.hwnd);
    ti.lpszText = const_cast<LPWSTR>(text);
    SendMessage(TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
}

void CToolTipCtrl::DelTool(CWnd* wnd, UINT_PTR id)
{
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = id ? 0 : TTF_IDISHWND;
    ti.hwnd = wnd ? wnd->m_hWnd : nullptr;
    ti.uId = id ? id : reinterpret_cast<UINT_PTR>(ti.hwnd);
    SendMessage(TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}
