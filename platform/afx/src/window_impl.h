// The window table and the pieces every window kind shares. Private to platform/afx.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "afx/commctrl.h"
#include "afx/winsink.h"
#include "afx/winuser.h"

namespace afx::detail {

struct Window;

// The behaviour of a window class: the widget it shows and the class messages it answers.
class Control {
public:
    virtual ~Control() = default;
    virtual QWidget* Create(Window& w, QWidget* parent) = 0;
    // Class messages; false hands the message to the default procedure.
    virtual bool Proc(Window&, UINT, WPARAM, LPARAM, LRESULT&) { return false; }
    virtual std::u16string Text(Window& w);
    virtual void SetText(Window& w, const std::u16string& text);
    virtual void StyleChanged(Window&) {}
    virtual void FontChanged(Window&, const QFont&) {}
    // The height the control really takes for a requested one (a combo box's
    // template height includes its drop-down list).
    virtual int ShownHeight(int requested) { return requested; }
};

struct Window {
    uint32_t id = 0;
    HWND hwnd{};
    std::u16string cls;
    HWND parent{};
    UINT ctrlId = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    QPointer<QWidget> widget;
    std::unique_ptr<Control> control;
    WNDPROC wndProc = nullptr;
    HBRUSH classBrush = nullptr;
    HCURSOR classCursor = nullptr;
    std::vector<MessageSink*> sinks; // outermost first
    std::u16string text;
    HFONT font = nullptr;
    HFONT ownFont = nullptr; // a dialog's template font: made with the dialog, deleted with it
    LONG_PTR userData = 0;
    LONG_PTR msgResult = 0;
    bool destroying = false;
    std::map<UINT_PTR, std::unique_ptr<QTimer>> timers;
    std::vector<HWND> children; // z-order: creation order
    QSize notifiedSize{-1, -1};
    QPoint notifiedPos{-100000, -100000};
    // Dialogs
    bool dialog = false;
    SIZE baseUnits{6, 13};
    bool modalEnded = false;
    INT_PTR modalResult = 0;
    DLGPROC dlgProc = nullptr;
    UINT templateId = 0;
    // A temporary framework wrapper made by CWnd::FromHandle (owned here).
    std::shared_ptr<void> tempWrapper;
};

std::shared_ptr<Window> Find(HWND hwnd);
HWND FromWidget(const QWidget* widget);
QWidget* WidgetOf(HWND hwnd);
bool IsUiThread();

// Sends the message into the window's chain starting after `after` (nullptr: the top).
LRESULT CallChain(const std::shared_ptr<Window>& w, MessageSink* after, UINT msg, WPARAM wp, LPARAM lp);

// WM_COMMAND and WM_NOTIFY from a control to its parent.
LRESULT NotifyParentCommand(Window& ctl, WORD code);
LRESULT NotifyParent(Window& ctl, NMHDR* hdr, UINT code);

// Input seen by a control's widget goes to its window first; true when a
// handler of the chain took it, so Qt must not act on it as well.
bool ForwardInput(HWND hwnd, QEvent* event);
void InstallInputForwarding(QWidget* widget, HWND hwnd);

// True when the key message goes to a text-entry widget that would take the key itself
// (typing, erasing, moving in its text). Keys without Ctrl or Alt reach such a widget
// before any accelerator, as users expect when they type into a box.
bool TextEntryTakesKey(const MSG* msg);
// The modifiers a key message was made under: the forwarded key event's, else the keyboard's.
Qt::KeyboardModifiers KeyMessageModifiers(const MSG* msg);

// Paints through the chain: WM_ERASEBKGND and WM_PAINT on a painter DC.
void PaintThroughChain(HWND hwnd, QWidget* widget, QPaintEvent* event);

std::unique_ptr<Control> MakeBuiltInControl(std::u16string_view cls);
std::unique_ptr<Control> MakeHostControl(bool dialog);
bool ClassNameEquals(std::u16string_view a, std::u16string_view b);

// The dialog font and its base units (dialog units to pixels).
SIZE BaseUnitsOf(const QFont& font);
QFont DialogFont(std::u16string_view face, int pointSize, int weight, bool italic);

// A top-level window without a sizing border (WS_THICKFRAME) keeps the size
// the program gives it: the user cannot drag its edges.
void LockUserSize(Window& w);

// WM_SIZE / WM_MOVE when the geometry differs from what the window was last told.
void NotifyGeometry(Window& w);

// The DC of the paint in progress for a window (BeginPaint).
HDC CurrentPaintDC(HWND hwnd);

} // namespace afx::detail
