// Default window and dialog procedures, dialogs built from templates, the
// modal loop and EndDialog.
#include "window_impl.h"

#include <QApplication>
#include <QEventLoop>

#include "afx/axhost.h"
#include "afx/modal.h"
#include "com/runtime.h"
#include "afx/resources.h"
#include "gdi/qtbridge.h"
#include "win/lasterror.h"

using namespace afx::detail;

namespace {

// Cuts the text to max - 1 characters, adds the terminator and returns the count without it:
// "Hello" with max 4 becomes "Hel" and 3. The early return for max 0 also keeps max - 1 from
// wrapping round.
int CopyText(const std::u16string& text, LPWSTR buf, size_t max)
{
    if (!buf || max == 0)
        return 0;
    size_t n = std::min(text.size(), max - 1);
    std::copy_n(text.begin(), n, buf);
    buf[n] = 0;
    return static_cast<int>(n);
}

// Sets the text and background colours in the DC as well as returning the brush, so that text
// drawn by the control matches its filled background. The brush belongs to the system and must not
// be deleted by the receiver.
HBRUSH DefaultCtlColor(UINT msg, HDC dc)
{
    bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
    return GetSysColorBrush(window ? COLOR_WINDOW : COLOR_BTNFACE);
}

} // namespace

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    auto w = Find(hwnd);
    if (!w)
        return 0;
    switch (msg) {
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT: {
        auto* s = reinterpret_cast<const char16_t*>(lp);
        if (w->control)
            w->control->SetText(*w, s ? std::u16string(s) : std::u16string());
        return TRUE;
    }
    // wParam is the buffer size in characters including the terminator. A control object, if there
    // is one, is asked for the live text; otherwise the text stored with the window is used.
    case WM_GETTEXT: return CopyText(w->control ? w->control->Text(*w) : w->text, reinterpret_cast<LPWSTR>(lp), wp);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>((w->control ? w->control->Text(*w) : w->text).size());
    case WM_SETFONT:
        // The handle is kept even without a widget, so WM_GETFONT gives back what was set. A null
        // handle is stored too, but leaves the widget's present font alone.
        w->font = reinterpret_cast<HFONT>(wp);
        if (w->widget && w->font) {
            QFont f = gdi::ToQFont(w->font);
            w->widget->setFont(f);
            if (w->control)
                w->control->FontChanged(*w, f);
        }
        return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
    case WM_CLOSE:
        // Closing a dialog is turned into a posted Cancel click, so the dialog's own code decides
        // what happens. A disabled Cancel button blocks closing; with no Cancel button the command
        // is still posted, with a null lParam.
        if (w->dialog) {
            HWND cancel = GetDlgItem(hwnd, IDCANCEL);
            if (!cancel || IsWindowEnabled(cancel))
                PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        } else {
            DestroyWindow(hwnd);
        }
        return 0;
    case WM_ERASEBKGND: {
        HDC dc = reinterpret_cast<HDC>(wp);
        // A dialog asks itself for the brush through WM_CTLCOLORDLG, which gives its procedure the
        // chance to supply another one. Returning 0 below reports that the background was not
        // erased.
        HBRUSH br =
            w->dialog ? reinterpret_cast<HBRUSH>(SendMessageW(hwnd, WM_CTLCOLORDLG, wp, reinterpret_cast<LPARAM>(hwnd)))
                      : w->classBrush;
        if (!br || !dc)
            return 0;
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(dc, &rc, br);
        return 1;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: return reinterpret_cast<LRESULT>(DefaultCtlColor(msg, reinterpret_cast<HDC>(wp)));
    case WM_SETCURSOR:
        // A parent may choose the cursor for its children.
        if ((w->style & WS_CHILD) && w->parent && SendMessageW(w->parent, WM_SETCURSOR, wp, lp))
            return TRUE;
        return FALSE;
    case WM_MOUSEWHEEL:
    case WM_CONTEXTMENU:
        // The parent's default handling does the same, so an unhandled message climbs the chain of
        // child windows until one handles it or a window that is not a child is reached.
        if ((w->style & WS_CHILD) && w->parent)
            return SendMessageW(w->parent, msg, wp, lp);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are reserved for the system and have to be masked
        // off before comparing: 0xF063 becomes 0xF060, which is SC_CLOSE.
        switch (wp & 0xFFF0) {
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_SHOWMAXIMIZED); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
        default: break;
        }
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // Nothing is drawn, but by the Win32 contract this pair validates the update region;
        // without it the paint request would stay pending.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_INITDIALOG: return TRUE;
    default: return 0;
    }
}

// The dialog procedure sees the message first. A zero return means it did not handle it, and
// DefWindowProcW takes over.
LRESULT DefDlgProcW(HWND dlg, UINT msg, WPARAM wp, LPARAM lp)
{
    auto w = Find(dlg);
    if (!w)
        return 0;
    if (w->dlgProc) {
        // Cleared before the call, so a handled message for which the procedure stores no result
        // answers 0 and not the value left by an earlier message.
        w->msgResult = 0;
        INT_PTR handled = w->dlgProc(dlg, msg, wp, lp);
        // The procedure may have destroyed its own dialog, in which case no default handling may
        // follow.
        if (!IsWindow(dlg))
            return 0;
        if (handled) {
            // These answer through the return value itself.
            if (msg == WM_INITDIALOG || (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_GETDLGCODE)
                return handled;
            return w->msgResult;
        }
    }
    return DefWindowProcW(dlg, msg, wp, lp);
}

namespace {

// Raw dialog procedures are reached through a sink at the bottom of the chain.
class DialogProcSink : public MessageSink {
public:
    LRESULT SinkProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) override { return DefDlgProcW(hwnd, msg, wp, lp); }
};
// It holds no state, because DefDlgProcW finds the procedure through the window handle. One object
// can therefore sit in the sink lists of several dialogs.
DialogProcSink g_dlgProcSink;

std::u16string ClassOf(const afx::DialogItem& item)
{
    return item.cls ? std::u16string(item.cls) : std::u16string(WC_STATIC);
}

} // namespace

// Creates the window hidden, attaches the procedure, makes the controls, sends WM_INITDIALOG and
// shows the dialog last. The result is null for a missing template, a dead parent, a failed
// window, or a dialog destroyed during WM_INITDIALOG.
HWND CreateDialogIndirectParamW(HINSTANCE inst, const afx::DialogTemplate* t, HWND parent, DLGPROC proc, LPARAM init)
{
    if (!t || (parent && !IsWindow(parent)))
        return nullptr;
    QFont font = DialogFont(t->face ? t->face : u"MS Shell Dlg", t->pointSize, t->weight, t->italic);
    SIZE base = BaseUnitsOf(font);
    // Dialog units are a quarter of the base width and an eighth of the base height. With base
    // units of 6 by 13, a template value of 40 gives 60 pixels across and 65 down.
    auto px = [&](int v, bool horizontal) { return MulDiv(v, horizontal ? base.cx : base.cy, horizontal ? 4 : 8); };
    DWORD style = t->style & ~WS_VISIBLE;
    bool child = (style & WS_CHILD) != 0;
    int x = px(t->x, true), y = px(t->y, false);
    // A popup's template position is relative to its owner's top left corner, while its window
    // needs screen coordinates. Child dialogs stay relative to the parent, and centred ones are
    // placed further down.
    if (!child && (t->style & DS_CENTER) == 0 && parent) {
        RECT pr;
        GetWindowRect(parent, &pr);
        x += pr.left;
        y += pr.top;
    }
    HWND dlg =
        CreateWindowExW(t->exStyle | ((t->style & DS_CONTROL) ? WS_EX_CONTROLPARENT : 0), WC_DIALOG, t->caption, style,
                        x, y, px(t->cx, true), px(t->cy, false), parent, nullptr, inst, reinterpret_cast<LPVOID>(init));
    if (!dlg)
        return nullptr;
    auto w = Find(dlg);
    if (!child && (t->style & DS_CENTER)) {
        // Centred over the owner, or on the screen without one.
        RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (parent)
            GetWindowRect(parent, &area);
        int cx = px(t->cx, true), cy = px(t->cy, false);
        // Half of the space left over goes on either side: an owner from 100 to 900 and a dialog
        // 300 wide give 100 + (800 - 300) / 2 = 350.
        SetWindowPos(dlg, nullptr, area.left + (area.right - area.left - cx) / 2,
                     area.top + (area.bottom - area.top - cy) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    w->baseUnits = base;
    w->templateId = t->id;
    // Set after the window exists, so messages sent during CreateWindowExW do not reach the
    // procedure; WM_INITDIALOG is sent once the controls are there.
    w->dlgProc = proc;
    if (proc)
        w->sinks.push_back(&g_dlgProcSink);
    w->widget->setFont(font);
    // The same handle is sent to the controls below, so it has to stay valid as long as they use
    // it.
    HFONT hfont = gdi::FromQFont(font);
    w->font = hfont;
    w->ownFont = hfont;
    for (const afx::DialogItem& item : t->items) {
        std::u16string cls = ClassOf(item);
        // Zero-size or overlapping controls are made as the template says: the system does too.
        DWORD itemStyle = (item.style | WS_CHILD | WS_VISIBLE) & ~(item.hidden ? WS_VISIBLE : 0u);
        HWND c = nullptr;
        CLSID clsid;
        // Text that starts with a brace but does not parse as a class id falls through and is
        // tried as an ordinary window class.
        if (!cls.empty() && cls[0] == u'{' && SUCCEEDED(CLSIDFromString(cls.c_str(), &clsid))) {
            // A control of the outside library, by class id.
            RECT rc{px(item.x, true), px(item.y, false), px(item.x, true) + px(item.cx, true),
                    px(item.y, false) + px(item.cy, false)};
            // Position and size are rounded separately, as for ordinary controls. With a base
            // width of 6, x 1 and cx 1 become 2 + 2 = 4, whereas converting their sum would give
            // 3.
            c = afx::CreateControlHost(clsid, item.text, itemStyle, rc, dlg, static_cast<UINT>(item.id), &item.init);
        } else {
            c = CreateWindowExW(item.exStyle, cls.c_str(), item.text, itemStyle, px(item.x, true), px(item.y, false),
                                px(item.cx, true), px(item.cy, false), dlg,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(item.id)), inst, nullptr);
        }
        // A control that cannot be made is logged and the rest of the dialog is still built, so
        // code that looks up a control must be ready for a null handle.
        if (c) {
            SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(hfont), FALSE);
            // Initial strings are added to combo and list boxes only; for other classes the
            // message stays 0 and the strings are passed over.
            UINT add = ClassNameEquals(cls, WC_COMBOBOX) || ClassNameEquals(cls, WC_COMBOBOXEX) ? CB_ADDSTRING
                       : ClassNameEquals(cls, WC_LISTBOX)                                       ? LB_ADDSTRING
                                                                                                : 0;
            for (const char16_t* s : item.init)
                if (add && s)
                    SendMessageW(c, add, 0, reinterpret_cast<LPARAM>(s));
        } else
            qWarning("dialog %u: control %d of class %s could not be made", t->id, item.id,
                     QString::fromStdU16String(cls).toUtf8().constData());
    }
    HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
    if (SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init) && IsWindow(dlg) && first)
        SetFocus(first);
    if (!IsWindow(dlg))
        return nullptr;
    if (t->style & WS_VISIBLE)
        ShowWindow(dlg, SW_SHOW);
    return dlg;
}

namespace {

// Returns the value given to EndDialog, or -1 if the window is unknown or goes away without
// EndDialog.
INT_PTR RunModal(HWND dlg, HWND parent)
{
    auto w = Find(dlg);
    if (!w)
        return -1;
    // An owner that was already disabled is left alone at both ends, so an inner dialog with the
    // same owner does not enable it while the outer one is still running.
    bool ownerWasEnabled = parent && IsWindowEnabled(parent);
    if (ownerWasEnabled)
        EnableWindow(parent, FALSE);
    // EndDialog may already have been called during WM_INITDIALOG. The dialog is then not shown,
    // and the loop below ends before its first pass.
    if (!w->modalEnded) {
        w->widget->setWindowModality(Qt::ApplicationModal);
        ShowWindow(dlg, SW_SHOW);
        afx::ModalService::DialogStarted(dlg);
    }
    while (!w->modalEnded && IsWindow(dlg))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    INT_PTR result = IsWindow(dlg) || w->modalEnded ? w->modalResult : -1;
    if (ownerWasEnabled && IsWindow(parent)) {
        // The owner is enabled before the dialog is destroyed; otherwise activation could pass to
        // some other window, as a disabled one cannot take it.
        EnableWindow(parent, TRUE);
        SetActiveWindow(parent);
    }
    if (IsWindow(dlg))
        DestroyWindow(dlg);
    return result;
}

} // namespace

INT_PTR DialogBoxIndirectParamW(HINSTANCE inst, const afx::DialogTemplate* t, HWND parent, DLGPROC proc, LPARAM init)
{
    if (!t)
        return -1;
    // The template is const, so a copy loses WS_VISIBLE. That keeps the dialog hidden until
    // RunModal has disabled the owner.
    afx::DialogTemplate hidden = *t;
    hidden.style &= ~WS_VISIBLE;
    HWND dlg = CreateDialogIndirectParamW(inst, &hidden, parent, proc, init);
    if (!dlg)
        return -1;
    return RunModal(dlg, parent);
}

HWND CreateDialogParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init)
{
    afx::ResourceModule* m = afx::FindResources(inst);
    // Templates are found by number only: a string name fails in the same way as an unknown module
    // or id.
    const afx::DialogTemplate* t =
        m && IS_INTRESOURCE(name) ? m->Dialog(static_cast<UINT>(reinterpret_cast<uintptr_t>(name))) : nullptr;
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return CreateDialogIndirectParamW(inst, t, parent, proc, init);
}

INT_PTR DialogBoxParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init)
{
    afx::ResourceModule* m = afx::FindResources(inst);
    const afx::DialogTemplate* t =
        m && IS_INTRESOURCE(name) ? m->Dialog(static_cast<UINT>(reinterpret_cast<uintptr_t>(name))) : nullptr;
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return -1;
    }
    return DialogBoxIndirectParamW(inst, t, parent, proc, init);
}

// Does not destroy the window. It stores the result, sets the flag that RunModal checks after each
// batch of events, and hides the dialog; RunModal then destroys it once control is back in its
// loop.
BOOL EndDialog(HWND dlg, INT_PTR result)
{
    auto w = Find(dlg);
    if (!w || !w->dialog)
        return FALSE;
    w->modalEnded = true;
    w->modalResult = result;
    if (w->widget)
        w->widget->hide();
    return TRUE;
}

namespace afx::detail {
// For the framework's modal dialogs, which create their window themselves.
INT_PTR RunModalLoop(HWND dlg, HWND parent) { return RunModal(dlg, parent); }
// A window that no longer exists counts as ended, so a caller waiting for the end does not wait
// for a dead handle.
bool ModalEnded(HWND dlg)
{
    auto w = Find(dlg);
    return !w || w->modalEnded;
}
} // namespace afx::detail
