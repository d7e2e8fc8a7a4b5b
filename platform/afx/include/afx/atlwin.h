// ATL-shaped windows and dialogs: CWindow, message maps with MESSAGE_HANDLER /
// COMMAND_ID_HANDLER / COMMAND_HANDLER / NOTIFY_HANDLER, CDialogImpl and
// CAxDialogImpl. The effect pages and device dialogs are written against these.
#pragma once

#include "afx/afxwin.h"
#include "afx/atlsink.h"
#include "afx/axhost.h"

// Wraps Win32 window handles and runs template-based dialogs whose messages are routed through
// macro-built tables. A dialog class derives from CDialogImpl or CAxDialogImpl with itself as T,
// supplies IDD and writes its handlers between BEGIN_MSG_MAP and END_MSG_MAP. Create and DoModal
// look up the template and register the object as pending sink around the create call; SinkProc
// then stores the handle from the first message it gets and offers messages to the map. What the
// map leaves unhandled goes on to CallNext. Teardown has a fixed order: event sinks are cut at
// WM_DESTROY, and the handle is cleared at WM_NCDESTROY, after which the object can make a window
// again.
class CWindow {
public:
    // Not owned: there is no destructor here, so copies share one handle and letting a CWindow go
    // out of scope leaves the window alone. CDialogImplBaseT reads null as "no window at present".
    HWND m_hWnd = nullptr;
    CWindow(HWND h = nullptr) noexcept : m_hWnd(h) {}
    // Replaces the stored handle without destroying the window it named before, just as Attach
    // does.
    CWindow& operator=(HWND h) noexcept
    {
        m_hWnd = h;
        return *this;
    }
    // Lets a CWindow be passed straight to Win32 functions and tested in a condition, where a null
    // handle counts as false.
    operator HWND() const noexcept { return m_hWnd; }
    void Attach(HWND h) noexcept { m_hWnd = h; }
    HWND Detach() noexcept
    {
        HWND h = m_hWnd;
        m_hWnd = nullptr;
        return h;
    }
    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    // The handle is cleared only when the call succeeds, so after a failure the object still
    // refers to its window.
    BOOL DestroyWindow()
    {
        if (!::DestroyWindow(m_hWnd))
            return FALSE;
        m_hWnd = nullptr;
        return TRUE;
    }
    LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const { return ::SendMessageW(m_hWnd, msg, wp, lp); }
    // Returns before the message is handled, so anything wp or lp points to must outlive this
    // call, unlike with SendMessage.
    BOOL PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const { return ::PostMessageW(m_hWnd, msg, wp, lp); }
    // A missing item gives a CWindow with a null handle, so test the result before relying on it.
    CWindow GetDlgItem(int id) const { return CWindow(::GetDlgItem(m_hWnd, id)); }
    CWindow GetParent() const { return CWindow(::GetParent(m_hWnd)); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    BOOL SetWindowText(LPCTSTR text) { return ::SetWindowTextW(m_hWnd, text); }
    int GetWindowText(LPTSTR buf, int max) const { return ::GetWindowTextW(m_hWnd, buf, max); }
    // Emptying the string first means that a handle without a CWnd yields an empty text and a
    // length of 0 rather than the caller's old contents.
    int GetWindowText(CString& out) const
    {
        CWnd* w = CWnd::FromHandle(m_hWnd);
        out.Empty();
        if (w)
            w->GetWindowText(out);
        return out.GetLength();
    }
    int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
    BOOL SetDlgItemText(int id, LPCTSTR text) { return ::SetDlgItemTextW(m_hWnd, id, text); }
    UINT GetDlgItemText(int id, LPTSTR buf, int max) const { return ::GetDlgItemTextW(m_hWnd, id, buf, max); }
    BOOL SetDlgItemInt(int id, UINT v, BOOL isSigned = TRUE) { return ::SetDlgItemInt(m_hWnd, id, v, isSigned); }
    // A return of 0 may be a real zero or a failed conversion; only ok tells them apart. Signed
    // values come back in a UINT, so the text "-5" returns 4294967291 and must be cast to int.
    UINT GetDlgItemInt(int id, BOOL* ok = nullptr, BOOL isSigned = TRUE) const
    {
        return ::GetDlgItemInt(m_hWnd, id, ok, isSigned);
    }
    BOOL CheckDlgButton(int id, UINT check) { return ::CheckDlgButton(m_hWnd, id, check); }
    UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
    BOOL CheckRadioButton(int first, int last, int check) { return ::CheckRadioButton(m_hWnd, first, last, check); }
    LRESULT SendDlgItemMessage(int id, UINT msg, WPARAM wp = 0, LPARAM lp = 0)
    {
        return ::SendDlgItemMessageW(m_hWnd, id, msg, wp, lp);
    }
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE)
    {
        return ::MoveWindow(m_hWnd, x, y, cx, cy, repaint);
    }
    // Turns edges into a size: {10, 20, 110, 70} becomes position 10, 20 with width 100 and height
    // 50. For a child window the position is in the parent's client coordinates, so a rectangle
    // from GetWindowRect, which is in screen coordinates, has to be converted first. rc must not
    // be null.
    BOOL MoveWindow(LPCRECT rc, BOOL repaint = TRUE)
    {
        return MoveWindow(rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top, repaint);
    }
    BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags)
    {
        return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
    }
    BOOL GetClientRect(LPRECT rc) const { return ::GetClientRect(m_hWnd, rc); }
    BOOL GetWindowRect(LPRECT rc) const { return ::GetWindowRect(m_hWnd, rc); }
    BOOL ScreenToClient(LPPOINT p) const { return ::ScreenToClient(m_hWnd, p); }
    BOOL ClientToScreen(LPPOINT p) const { return ::ClientToScreen(m_hWnd, p); }
    // A null rectangle marks the whole client area for repainting.
    BOOL Invalidate(BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, erase); }
    BOOL InvalidateRect(LPCRECT rc, BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, rc, erase); }
    BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
    HWND SetFocus() { return ::SetFocus(m_hWnd); }
    // Without a proc the timer arrives as WM_TIMER with id in wParam, so a MESSAGE_HANDLER entry
    // can take it.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr)
    {
        return ::SetTimer(m_hWnd, id, elapse, proc);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)); }
    // The change goes through the CWnd for this handle; FALSE is returned when there is none.
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0)
    {
        CWnd* w = CWnd::FromHandle(m_hWnd);
        return w ? w->ModifyStyle(remove, add, swpFlags) : FALSE;
    }
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags = 0)
    {
        CWnd* w = CWnd::FromHandle(m_hWnd);
        return w ? w->ModifyStyleEx(remove, add, swpFlags) : FALSE;
    }
    LONG_PTR GetWindowLongPtr(int index) const { return ::GetWindowLongPtrW(m_hWnd, index); }
    LONG_PTR SetWindowLongPtr(int index, LONG_PTR v) { return ::SetWindowLongPtrW(m_hWnd, index, v); }
    // Null means that the control uses the system font, not that the call failed.
    HFONT GetFont() const { return reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)); }
    // The window does not take ownership of the font: the caller keeps it alive while the control
    // uses it and deletes it afterwards.
    void SetFont(HFONT f, BOOL redraw = TRUE) { SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(f), redraw); }
    // Converts dialog units to pixels in place, and works only when m_hWnd is a dialog.
    BOOL MapDialogRect(LPRECT rc) const { return ::MapDialogRect(m_hWnd, rc); }
};

// The contract between a window and its map: TRUE means the message was handled and lResult holds
// the answer, FALSE means the caller must pass it on. SinkProc and CHAIN_MSG_MAP both ask for map
// 0.
class CMessageMap {
public:
    virtual ~CMessageMap() = default;
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                      DWORD dwMsgMapID) = 0;
};

// Opens the ProcessWindowMessage override and leaves its switch unclosed, so END_MSG_MAP must
// follow. The entries between them become plain if statements tried in the order written, which
// makes that order significant. Members declared after the map are public unless a new access
// label follows.
#define BEGIN_MSG_MAP(theClass)                                                                                        \
public:                                                                                                                \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,                    \
                              DWORD dwMsgMapID = 0) override                                                           \
    {                                                                                                                  \
        BOOL bHandled = TRUE;                                                                                          \
        (void)hWnd;                                                                                                    \
        (void)bHandled;                                                                                                \
        switch (dwMsgMapID) {                                                                                          \
        case 0:
// bHandled is set to TRUE before the call, so a handler that ignores it ends the search. One that
// sets it to FALSE lets later entries see the message and, if none takes it, the default
// processing; its return value is then dropped by SinkProc.
#define MESSAGE_HANDLER(msg, func)                                                                                     \
    if (uMsg == (msg)) {                                                                                               \
        bHandled = TRUE;                                                                                               \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                                \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }
// Both ends are included. The handler receives the actual uMsg, which tells it which message of
// the range arrived.
#define MESSAGE_RANGE_HANDLER(first, last, func)                                                                       \
    if (uMsg >= (first) && uMsg <= (last)) {                                                                           \
        bHandled = TRUE;                                                                                               \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                                \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }
// WM_COMMAND packs the control id in the low word of wParam and the notification code in the high
// word. EN_CHANGE (0x0300) from control 1001 (0x03E9) arrives as 0x030003E9. The handler is passed
// the code first and the id second; the window handle is null for menu and accelerator commands.
#define COMMAND_HANDLER(id, code, func)                                                                                \
    if (uMsg == WM_COMMAND && (id) == LOWORD(wParam) && (code) == HIWORD(wParam)) {                                    \
        bHandled = TRUE;                                                                                               \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);                      \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }
// Matches whatever the code is, so for an edit control it fires on focus changes as well as on
// text changes. A COMMAND_HANDLER for the same id must come earlier in the map to be reached.
// LOWORD yields 0 to 65535, so an id of -1 never matches.
#define COMMAND_ID_HANDLER(id, func)                                                                                   \
    if (uMsg == WM_COMMAND && (id) == LOWORD(wParam)) {                                                                \
        bHandled = TRUE;                                                                                               \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);                      \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }
// Matches whatever the id is. Code 0 is both BN_CLICKED and a menu choice, so an entry for it
// receives the two alike.
#define COMMAND_CODE_HANDLER(code, func)                                                                               \
    if (uMsg == WM_COMMAND && (code) == HIWORD(wParam)) {                                                              \
        bHandled = TRUE;                                                                                               \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);                      \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }
// Both ids are included and the code is not checked; the handler tells the controls apart by its
// second argument.
#define COMMAND_RANGE_HANDLER(first, last, func)                                                                       \
    if (uMsg == WM_COMMAND && LOWORD(wParam) >= (first) && LOWORD(wParam) <= (last)) {                                 \
        bHandled = TRUE;                                                                                               \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);                      \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }
// The message test comes first because lParam points to an NMHDR only for WM_NOTIFY. Common
// control codes are negative numbers held as unsigned, for instance NM_CLICK is 0xFFFFFFFE, hence
// the cast before comparing.
#define NOTIFY_HANDLER(id, cd, func)                                                                                   \
    if (uMsg == WM_NOTIFY && static_cast<UINT_PTR>(id) == reinterpret_cast<LPNMHDR>(lParam)->idFrom &&                 \
        static_cast<UINT>(cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {                                            \
        bHandled = TRUE;                                                                                               \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);                         \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }
// Takes every notification of one control, so entries for particular codes of that control belong
// before it.
#define NOTIFY_ID_HANDLER(id, func)                                                                                    \
    if (uMsg == WM_NOTIFY && static_cast<UINT_PTR>(id) == reinterpret_cast<LPNMHDR>(lParam)->idFrom) {                 \
        bHandled = TRUE;                                                                                               \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);                         \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }
// Matches by code alone, which suits senders whose idFrom is not a fixed control id, such as
// tooltips that identify their tool by window handle.
#define NOTIFY_CODE_HANDLER(cd, func)                                                                                  \
    if (uMsg == WM_NOTIFY && static_cast<UINT>(cd) == reinterpret_cast<LPNMHDR>(lParam)->code) {                       \
        bHandled = TRUE;                                                                                               \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);                         \
        if (bHandled)                                                                                                  \
            return TRUE;                                                                                               \
    }
// The qualified name bypasses virtual dispatch and runs the base class's own map; a virtual call
// would re-enter this map without end. Entries after this line see only what the base left
// unhandled.
#define CHAIN_MSG_MAP(theChainClass)                                                                                   \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0))                                   \
        return TRUE;
// Reached when no entry took the message, or when the map id is not 0: FALSE sends the message on
// to the default processing.
#define END_MSG_MAP()                                                                                                  \
    break;                                                                                                             \
    default: break;                                                                                                    \
        }                                                                                                              \
        return FALSE;                                                                                                  \
        }

// T must be the class that derives from this one, since the code casts this to T to reach its map,
// IDD and overrides without virtual calls. One object drives one window at a time: Create and
// DoModal refuse to start while m_hWnd is set.
template <class T, class TBase = CWindow>
class CDialogImplBaseT : public TBase, public CMessageMap, protected afx::detail::MessageSink {
public:
    // The T part is already destroyed here, so the sink is removed before the window goes:
    // SinkProc would otherwise cast to T and run handlers on a dead object. On this path the
    // message map and OnFinalMessage are therefore not run for the window's last messages.
    ~CDialogImplBaseT() override
    {
        if (this->m_hWnd) {
            HWND h = this->m_hWnd;
            afx::detail::RemoveSink(h, this);
            this->m_hWnd = nullptr;
            if (::IsWindow(h))
                ::DestroyWindow(h);
        }
    }
    // Called as T::GetResourceInstance(), so a dialog whose template lives in another module can
    // declare its own static version, which then serves both the template lookup and the window
    // creation.
    static HINSTANCE GetResourceInstance() { return AfxGetResourceHandle(); }

    // Makes a modeless dialog. Returns null when no template is found, when this object already
    // has a window, or when creation fails.
    HWND Create(HWND parent, LPARAM init = 0)
    {
        const afx::DialogTemplate* t = Template();
        if (!t || this->m_hWnd)
            return nullptr;
        // The sink must be in place before the create call, because messages such as WM_INITDIALOG
        // are sent while that call is still running. It is cleared straight afterwards so that it
        // does not stay pending for a later window. m_hWnd is not set here but by SinkProc.
        afx::detail::SetPendingSink(this);
        HWND h = ::CreateDialogIndirectParamW(T::GetResourceInstance(), t, parent, nullptr, init);
        afx::detail::SetPendingSink(nullptr);
        return h;
    }

    // Creates the dialog as Create does, then blocks in RunModalLoop and returns what that
    // returns. A missing template, an existing window or a failed creation gives -1.
    INT_PTR DoModal(HWND parent = ::GetActiveWindow(), LPARAM init = 0)
    {
        const afx::DialogTemplate* t = Template();
        if (!t || this->m_hWnd)
            return -1;
        // WS_VISIBLE is removed from a local copy, so the dialog is created hidden while the
        // shared template keeps its style for later uses.
        afx::DialogTemplate hidden = *t;
        hidden.style &= ~WS_VISIBLE;
        afx::detail::SetPendingSink(this);
        HWND h = ::CreateDialogIndirectParamW(T::GetResourceInstance(), &hidden, parent, nullptr, init);
        afx::detail::SetPendingSink(nullptr);
        if (!h)
            return -1;
        return afx::detail::RunModalLoop(h, parent);
    }

    // Meant for a dialog run by DoModal; a modeless one from Create is closed with DestroyWindow.
    BOOL EndDialog(int result) { return ::EndDialog(this->m_hWnd, result); }

    // For handlers that need the default result before or after their own work. Such a handler
    // leaves bHandled TRUE; setting it to FALSE as well would make SinkProc pass the same message
    // on a second time.
    LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp)
    {
        return afx::detail::CallNext(this->m_hWnd, this, msg, wp, lp);
    }

protected:
    // Finds the resource module registered for T's instance handle and asks it for dialog T::IDD.
    // Null results when there is no such module, and both callers treat null as failure.
    const afx::DialogTemplate* Template() const
    {
        afx::ResourceModule* m = afx::FindResources(T::GetResourceInstance());
        return m ? m->Dialog(static_cast<UINT>(T::IDD)) : nullptr;
    }

    LRESULT SinkProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) override
    {
        // Recorded before the map runs, so handlers called during creation, WM_INITDIALOG
        // included, can already use the window methods.
        if (!this->m_hWnd)
            this->m_hWnd = hwnd;
        LRESULT result = 0;
        BOOL handled = static_cast<T*>(this)->ProcessWindowMessage(hwnd, msg, wp, lp, result, 0);
        // A handled message answers with its handler's result (what a dialog
        // procedure would leave in DWLP_MSGRESULT or return directly).
        LRESULT r = handled ? result : afx::detail::CallNext(hwnd, this, msg, wp, lp);
        // The dialog's own WM_DESTROY handler has run by now. If it disconnected its sinks itself,
        // AtlAdviseSinkMap passes over them. This step cannot move to WM_NCDESTROY, by which time
        // the child controls are gone. The requires test leaves the call out for classes without a
        // sink map.
        if (msg == WM_DESTROY) {
            afx::DisconnectEventSinks(hwnd);
            // Sinks the dialog left connected are cut while its controls still
            // exist, so a window made again later can connect them afresh.
            if constexpr (requires { T::_GetSinkAdviseMap(); })
                AtlAdviseSinkMap(static_cast<T*>(this), false);
        }
        // The last message of a window. The sink and handle are released before OnFinalMessage, so
        // an override sees the object without a window.
        if (msg == WM_NCDESTROY) {
            afx::detail::RemoveSink(hwnd, this);
            this->m_hWnd = nullptr;
            static_cast<T*>(this)->OnFinalMessage(hwnd);
        }
        return r;
    }

public:
    // Override for cleanup once the window is gone. The destroyed window's handle comes as the
    // argument because m_hWnd is already null; use it as an identifier, not for window calls.
    virtual void OnFinalMessage(HWND) {}
};

// Adds nothing to the base: message routing, creation and teardown are all inherited.
template <class T, class TBase = CWindow> class CDialogImpl : public CDialogImplBaseT<T, TBase> {};

// Dialogs hosting controls by class id use the same window; the control
// container lives in the framework's window layer.
template <class T, class TBase = CWindow> class CAxDialogImpl : public CDialogImplBaseT<T, TBase> {};
