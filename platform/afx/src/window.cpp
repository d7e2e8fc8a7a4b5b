// The window table, message delivery, posting across threads, timers, geometry
// and the other window calls. Every call checks its handle against the table.
#include "window_impl.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QThread>

#include "afx/resources.h"
#include "com/local_server.h"
#include "gdi/dib.h"
#include "gdi/qtbridge.h"
#include "win/idtable.h"
#include "win/lasterror.h"
#include "win/strings.h"

namespace afx::detail {

namespace {

// HWND values are 32-bit ids stepping by 2 from 0x10010, never reused: a window's handle
// stays invalid after it is destroyed instead of naming a later window.
win::IdTable<std::shared_ptr<Window>, uint32_t> g_windows(0x10010, 2);
// The sink for the next window this thread creates. CreateWindowExW takes it and clears it at
// once, so it serves one creation only and already sees the messages sent while the window is
// being made.
thread_local MessageSink* t_pendingSink = nullptr;

// The stored wc has a null lpszClassName, because the caller's string need not outlive the
// registration. The name lives in this record and GetClassInfoW points callers at it.
struct RegisteredClass {
    WNDCLASSW wc{};
    std::u16string name;
};
// A function-local static is built on first use, so registering a class works even while other
// statics are still being initialised.
std::vector<RegisteredClass>& Classes()
{
    static std::vector<RegisteredClass> classes;
    return classes;
}

// Handles carry a 32-bit id widened to pointer size, and the cast back drops the upper half. The
// first window's handle is therefore the plain value 0x10010.
uint32_t IdOf(HWND h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
HWND HandleOf(uint32_t id) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(id)); }

// Posted messages wait here until the UI thread's event loop hands them out.
class Dispatcher : public QObject {
public:
    // The event carries no data: it only tells the UI thread to look at g_queue. Its value is 1000
    // + 1201 = 2201, in the range Qt leaves to applications.
    static constexpr QEvent::Type kWake = static_cast<QEvent::Type>(QEvent::User + 0x4B1);
    bool event(QEvent* e) override;
};

// Guards g_queue, g_quit and g_quitCode. It is not recursive, so it must never be held while a
// message is delivered: a handler that posts would lock it a second time.
std::mutex g_queueLock;
std::deque<MSG> g_queue;
// Quitting is a flag and not a queue entry, so PeekMessageW reports it only after the posted
// messages that match its filter have been taken.
bool g_quit = false;
int g_quitCode = 0;
Dispatcher* g_dispatcher = nullptr;

// Posting may start on any thread, so the object is made under call_once and then moved to the
// application's thread, where its events must run. It is never deleted. When no application exists
// yet, it stays on the thread that made it.
Dispatcher* TheDispatcher()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_dispatcher = new Dispatcher;
        if (QCoreApplication::instance())
            g_dispatcher->moveToThread(QCoreApplication::instance()->thread());
    });
    return g_dispatcher;
}

// Takes the oldest entry that passes both filters. A null window matches every entry, and a range
// of 0 to 0 matches every message; otherwise both ends count, so 0x100 to 0x108 takes 0x100 and
// 0x108 too. With remove false the entry stays where it is.
bool PopPosted(MSG* out, HWND filter, UINT first, UINT last, bool remove)
{
    std::lock_guard lk(g_queueLock);
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
        if (filter && it->hwnd != filter)
            continue;
        if ((first || last) && (it->message < first || it->message > last))
            continue;
        *out = *it;
        // The copy was made before this line, since erasing invalidates the iterator. Returning
        // straight afterwards keeps the loop from stepping on it.
        if (remove)
            g_queue.erase(it);
        return true;
    }
    return false;
}

// One wake empties the whole queue, so the wakes of later posts may find nothing left, which is
// harmless. PopPosted locks for each message separately, so handlers run unlocked, and what they
// post is picked up by the same loop.
bool Dispatcher::event(QEvent* e)
{
    if (e->type() != kWake)
        return QObject::event(e);
    MSG m;
    while (PopPosted(&m, nullptr, 0, 0, true))
        if (m.hwnd)
            DispatchMessageW(&m);
    return true;
}

// The messages being delivered on this thread, outermost first. SendMessageW pushes before
// delivery and pops after it, so the last entry is the innermost message.
thread_local std::vector<MSG> t_current;

// While the UI thread waits for a local server's answer, its posted and sent messages,
// timers and paints keep running; mouse and keyboard input waits in Qt's queue until
// the call has returned, so the user cannot start what the call is part of again.
void PumpWhileCalling()
{
    // IsUiThread also answers true when there is no application, so the instance has to be tested
    // first. On another thread the call does nothing, as the windows' events do not belong to that
    // thread.
    if (QCoreApplication::instance() != nullptr && IsUiThread())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
// The constant exists for its initialiser: the comma expression installs the pump during static
// initialisation and then yields true.
const bool g_callPumpInstalled = (com::SetLocalServerCallPump(&PumpWhileCalling), true);
} // namespace

// The pointer goes into a vector that grows with nested sends, so use it before sending anything
// else and never after the handler has returned.
const MSG* CurrentMessage() { return t_current.empty() ? nullptr : &t_current.back(); }

namespace {
thread_local int t_sendDepth = 0;

// Messages from the event filter: true when the class procedure got them,
// which means nobody in the chain swallowed them.
thread_local bool t_reachedClass = false;

} // namespace

// Folds only ASCII letters, by adding 32: 'B' (0x42) becomes 'b' (0x62). "Button" equals "BUTTON",
// while accented letters must match exactly. RegisterWindowMessageW compares its names with it as
// well.
bool ClassNameEquals(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z')
            x += 32;
        if (y >= u'A' && y <= u'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}

// With no application object every thread counts as the UI thread, so window calls are not refused
// before the application exists.
bool IsUiThread()
{
    auto* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// The caller gets shared ownership, so the record stays valid even if a message sent meanwhile
// destroys the window. A window that is being torn down is still found here; IsWindow is the
// stricter test.
std::shared_ptr<Window> Find(HWND hwnd)
{
    if (!hwnd)
        return nullptr;
    return g_windows.Find(IdOf(hwnd));
}

// Climbs from a widget to the nearest ancestor marked with a handle, so an inner part, such as the
// line edit in a combo box, yields the window it belongs to. CreateWindowExW sets the mark and
// DestroyWindow clears it.
HWND FromWidget(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        QVariant v = w->property("hwnd");
        if (v.isValid())
            return HandleOf(v.toUInt());
    }
    return nullptr;
}

// Null for an unknown handle, and also for a known window that has no widget, so callers need only
// one test.
QWidget* WidgetOf(HWND hwnd)
{
    auto w = Find(hwnd);
    return w ? w->widget.data() : nullptr;
}

void SetPendingSink(MessageSink* sink) { t_pendingSink = sink; }

bool HasSink(HWND hwnd, MessageSink* sink)
{
    auto w = Find(hwnd);
    return w && std::find(w->sinks.begin(), w->sinks.end(), sink) != w->sinks.end();
}

// How a sink passes a message on: it names itself, and delivery resumes with whatever follows it
// in the chain.
LRESULT CallNext(HWND hwnd, MessageSink* self, UINT msg, WPARAM wp, LPARAM lp)
{
    auto w = Find(hwnd);
    return w ? CallChain(w, self, msg, wp, lp) : 0;
}

void* TemporaryWrapper(HWND hwnd)
{
    auto w = Find(hwnd);
    return w ? w->tempWrapper.get() : nullptr;
}

// Takes ownership of object in every case. It is destroyed when another wrapper replaces it, when
// the window's record goes, or right here if the handle is unknown, so the caller must not free
// it.
void SetTemporaryWrapper(HWND hwnd, void* object, void (*destroy)(void*))
{
    if (auto w = Find(hwnd))
        w->tempWrapper = std::shared_ptr<void>(object, destroy);
    else
        destroy(object);
}

// An unknown handle gets 6 by 13, so callers that scale by the result never work with zero.
SIZE DialogBaseUnits(HWND dlg)
{
    auto w = Find(dlg);
    return w ? w->baseUnits : SIZE{6, 13};
}

namespace {
PreTranslateHook g_preTranslate = nullptr;
}
void SetPreTranslateHook(PreTranslateHook hook) { g_preTranslate = hook; }

// New sinks go to the front, so the latest one added sees each message first and decides whether
// the earlier ones get it.
void AddSink(HWND hwnd, MessageSink* sink)
{
    if (auto w = Find(hwnd))
        w->sinks.insert(w->sinks.begin(), sink);
}

void RemoveSink(HWND hwnd, MessageSink* sink)
{
    if (auto w = Find(hwnd))
        w->sinks.erase(std::remove(w->sinks.begin(), w->sinks.end(), sink), w->sinks.end());
}

// Delivery order is the sinks, then the registered class procedure, then the built-in control,
// then the default procedure. Only one sink is called here; the next runs only if that one calls
// CallNext. With sinks A and B, after = A gives start 1 and calls B, while after = B gives start 2
// and goes to the class.
LRESULT CallChain(const std::shared_ptr<Window>& w, MessageSink* after, UINT msg, WPARAM wp, LPARAM lp)
{
    size_t start = 0;
    if (after) {
        auto it = std::find(w->sinks.begin(), w->sinks.end(), after);
        // A sink that removed itself while handling the message is no longer found. The other
        // sinks are then skipped and the message goes to the class.
        start = it == w->sinks.end() ? w->sinks.size() : static_cast<size_t>(it - w->sinks.begin()) + 1;
    }
    if (start < w->sinks.size())
        return w->sinks[start]->SinkProc(w->hwnd, msg, wp, lp);
    // Tells ForwardInput that no sink kept the message for itself. It must be set before the class
    // code runs, whatever that code then answers.
    t_reachedClass = true;
    if (w->wndProc)
        return w->wndProc(w->hwnd, msg, wp, lp);
    LRESULT r = 0;
    // Proc returns whether it handled the message and leaves the answer in r. When it returns
    // false, r is ignored and the default procedure answers.
    if (w->control && w->control->Proc(*w, msg, wp, lp, r))
        return r;
    return DefWindowProcW(w->hwnd, msg, wp, lp);
}

std::u16string Control::Text(Window& w) { return w.text; }
void Control::SetText(Window& w, const std::u16string& text) { w.text = text; }

// The id goes in the low word and the code in the high word: id 100 with code 0 arrives as 0x64.
// The call returns only after the parent has handled it, and the parent may have destroyed the
// control by then, so the caller must keep the record alive.
LRESULT NotifyParentCommand(Window& ctl, WORD code)
{
    if (!ctl.parent)
        return 0;
    return SendMessageW(ctl.parent, WM_COMMAND, MAKEWPARAM(ctl.ctrlId, code), reinterpret_cast<LPARAM>(ctl.hwnd));
}

// The header is filled in even when there is no parent. It usually heads a larger structure of the
// caller's, which the parent reaches through the same pointer, so it must stay valid until the
// call returns.
LRESULT NotifyParent(Window& ctl, NMHDR* hdr, UINT code)
{
    hdr->hwndFrom = ctl.hwnd;
    hdr->idFrom = ctl.ctrlId;
    hdr->code = code;
    if (!ctl.parent)
        return 0;
    return SendMessageW(ctl.parent, WM_NOTIFY, ctl.ctrlId, reinterpret_cast<LPARAM>(hdr));
}

namespace {

// Builds the button and key flags of a mouse message. They combine by OR: the left button with
// Shift held gives 0x0001 | 0x0004 = 0x0005.
WORD KeyState(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons)
{
    WORD k = 0;
    if (buttons & Qt::LeftButton)
        k |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        k |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        k |= MK_MBUTTON;
    if (mods & Qt::ShiftModifier)
        k |= MK_SHIFT;
    if (mods & Qt::ControlModifier)
        k |= MK_CONTROL;
    return k;
}

// Translates a Qt key to a virtual key by offset for letters, digits and function keys, and by
// table for the rest. Zero means there is no counterpart, and ForwardInput then leaves the key to
// Qt.
UINT VirtualKey(int key, Qt::KeyboardModifiers mods = {})
{
    // The keypad's plus and minus are keys of their own; the main block's "+" is its "=" key.
    if (mods & Qt::KeypadModifier) {
        if (key == Qt::Key_Plus)
            return VK_ADD;
        if (key == Qt::Key_Minus)
            return VK_SUBTRACT;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return '0' + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    // Qt reports the symbol that was typed, Windows the key that was pressed, so the shifted and
    // unshifted symbols of one key share a case. The keypad's plus and minus were answered above
    // and do not get here.
    case Qt::Key_Plus:
    case Qt::Key_Equal: return VK_OEM_PLUS;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return VK_OEM_MINUS;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return VK_OEM_4;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return VK_OEM_6;
    default: return 0;
    }
}

// The cast to WORD keeps the low 16 bits, so x = -5 travels as 0xFFFB. Receivers must sign-extend
// each half, since a captured mouse can be left of or above the window.
LPARAM PointParam(QPoint p) { return MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())); }

// The reverse of VirtualKey, though not an exact one: Return and Enter both come back as
// Key_Return, and both plus keys as Key_Plus. Letters and digits have the same code on both sides.
// Keys not listed, the modifiers among them, give 0.
int QtKeyOf(UINT vk)
{
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        return static_cast<int>(vk);
    if (vk >= VK_F1 && vk < VK_F1 + 24)
        return Qt::Key_F1 + static_cast<int>(vk - VK_F1);
    switch (vk) {
    case VK_BACK: return Qt::Key_Backspace;
    case VK_TAB: return Qt::Key_Tab;
    case VK_RETURN: return Qt::Key_Return;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_SPACE: return Qt::Key_Space;
    case VK_PRIOR: return Qt::Key_PageUp;
    case VK_NEXT: return Qt::Key_PageDown;
    case VK_END: return Qt::Key_End;
    case VK_HOME: return Qt::Key_Home;
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_DOWN: return Qt::Key_Down;
    case VK_INSERT: return Qt::Key_Insert;
    case VK_DELETE: return Qt::Key_Delete;
    case VK_ADD:
    case VK_OEM_PLUS: return Qt::Key_Plus;
    case VK_SUBTRACT:
    case VK_OEM_MINUS: return Qt::Key_Minus;
    case VK_OEM_4: return Qt::Key_BracketLeft;
    case VK_OEM_6: return Qt::Key_BracketRight;
    default: return 0;
    }
}

// The key press a widget's filter is forwarding, while its messages go through the
// pre-translation (so accelerators can ask the widget the key was meant for).
struct ForwardedKey {
    HWND hwnd = nullptr;
    // The widget that really got the key. It can be an inner part of the window, while hwnd names
    // the window as a whole.
    QWidget* receiver = nullptr;
    // Borrowed from Qt and valid only while eventFilter is running.
    const QKeyEvent* event = nullptr;
};
thread_local ForwardedKey t_key;

// Turns a widget's Qt events into window messages. It is a child of the widget and is deleted with
// it. It holds the handle and not the record, so events that arrive after the window is destroyed
// find nothing and pass through to Qt.
class InputFilter : public QObject {
public:
    explicit InputFilter(HWND hwnd, QObject* parent) : QObject(parent), hwnd_(hwnd) {}
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress)
            return ForwardInput(hwnd_, e);
        // A handler can run a nested event loop, such as a modal dialog, in which another key
        // press arrives. Putting the saved value back returns the outer press to its own handlers.
        ForwardedKey saved = t_key;
        t_key = {hwnd_, qobject_cast<QWidget*>(watched), static_cast<QKeyEvent*>(e)};
        bool taken = ForwardInput(hwnd_, e);
        t_key = saved;
        return taken;
    }

private:
    HWND hwnd_;
};

} // namespace

// Tells the accelerator code whether the text widget wants a key for itself. During forwarding the
// original Qt event supplies key, text and modifiers; for a WM_KEYDOWN from elsewhere they are
// rebuilt from the virtual key and the keyboard's present state.
bool TextEntryTakesKey(const MSG* msg)
{
    if (!msg || msg->message != WM_KEYDOWN)
        return false;
    // The window has to match too, because a WM_KEYDOWN for a different window may be checked
    // while this key press is still being handled.
    bool forwarded = t_key.event && t_key.hwnd == msg->hwnd;
    QWidget* target = forwarded && t_key.receiver ? t_key.receiver : WidgetOf(msg->hwnd);
    // Text entry is what takes input-method text: line and text edits, spin boxes, the
    // edit part of a combo box.
    if (!target || !target->testAttribute(Qt::WA_InputMethodEnabled) || !target->isEnabled())
        return false;
    Qt::KeyboardModifiers mods =
        forwarded ? t_key.event->modifiers() : QGuiApplication::queryKeyboardModifiers();
    // Combinations with Ctrl or Alt are never claimed for the text, so they stay available as
    // accelerators.
    if (mods & (Qt::ControlModifier | Qt::AltModifier))
        return false;
    int key = forwarded ? t_key.event->key() : QtKeyOf(static_cast<UINT>(msg->wParam));
    // Without a Qt event the text is worked out from the key: 'A' gives "a", or "A" with Shift
    // held. Arrows, erasing keys and the like have no text.
    QString text;
    if (forwarded)
        text = t_key.event->text();
    else if (key == Qt::Key_Space)
        text = QStringLiteral(" ");
    else if (key >= '0' && key <= 'Z')
        text = (mods & Qt::ShiftModifier) ? QChar(key) : QChar(key).toLower();
    if (!key)
        return false;
    // The widget's own answer, as Qt asks it before any shortcut: typing, erasing and
    // moving in the text are its; keys it has no use for (Page Up in a line) are not.
    QKeyEvent probe(QEvent::ShortcutOverride, key, mods, text);
    // Qt events start out accepted. Without this, a widget that never touched the probe would look
    // as if it had claimed the key.
    probe.ignore();
    QCoreApplication::sendEvent(target, &probe);
    if (probe.isAccepted())
        return true;
    // A spin box steps its value with the arrows and the page keys.
    return qobject_cast<QAbstractSpinBox*>(target) && (key == Qt::Key_Up || key == Qt::Key_Down ||
                                                       key == Qt::Key_PageUp || key == Qt::Key_PageDown);
}

// The event knows the modifiers as they were at the key press. The query sees them as they are
// now, and a quick user may have let go already, so the event is preferred.
Qt::KeyboardModifiers KeyMessageModifiers(const MSG* msg)
{
    if (msg && t_key.event && t_key.hwnd == msg->hwnd)
        return t_key.event->modifiers();
    return QGuiApplication::queryKeyboardModifiers();
}

// Sends a Qt event as window messages. True means Qt must not handle the event any further, either
// because pre-translation took it or because the message did not reach the class procedure. A
// window that is being destroyed gets nothing.
bool ForwardInput(HWND hwnd, QEvent* e)
{
    auto w = Find(hwnd);
    if (!w || w->destroying)
        return false;
    auto send = [&](UINT msg, WPARAM wp, LPARAM lp) {
        // Pre-translation is for input such as accelerator keys. Cursor and focus messages are
        // notifications, so they skip it and always go to the window.
        if (g_preTranslate && msg != WM_SETCURSOR && msg != WM_SETFOCUS && msg != WM_KILLFOCUS) {
            MSG m{hwnd, msg, wp, lp, static_cast<DWORD>(GetMessageTime()), {0, 0}};
            if (g_preTranslate(&m))
                return true;
        }
        // The flag is cleared for this send and read straight after it. The old value goes back
        // because this can run inside another ForwardInput on the same thread, which has yet to
        // read its own answer.
        bool saved = t_reachedClass;
        t_reachedClass = false;
        SendMessageW(hwnd, msg, wp, lp);
        bool swallowed = !t_reachedClass;
        t_reachedClass = saved;
        return swallowed;
    };
    switch (e->type()) {
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        // Goes ahead of the move, so the window can choose its cursor for the new position. Its
        // answer is not used: only the move decides whether the event was swallowed.
        send(WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(1, WM_MOUSEMOVE));
        return send(WM_MOUSEMOVE, KeyState(m->modifiers(), m->buttons()), PointParam(m->position().toPoint()));
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(e);
        int base = m->button() == Qt::RightButton    ? WM_RBUTTONDOWN
                   : m->button() == Qt::MiddleButton ? WM_MBUTTONDOWN
                                                     : WM_LBUTTONDOWN;
        // The down, up and double-click messages of a button are numbered in sequence, so the
        // event type becomes an offset. A right-button release is 0x204 + 1 = 0x205, WM_RBUTTONUP.
        int msg = base + (e->type() == QEvent::MouseButtonRelease    ? 1
                          : e->type() == QEvent::MouseButtonDblClick ? 2
                                                                     : 0);
        return send(static_cast<UINT>(msg), KeyState(m->modifiers(), m->buttons()),
                    PointParam(m->position().toPoint()));
    }
    case QEvent::Wheel: {
        auto* wh = static_cast<QWheelEvent*>(e);
        // The wheel message carries screen coordinates, unlike the other mouse messages, which use
        // the window's own. Both sides count 120 per notch, so the delta needs no scaling; one
        // notch down is -120, sent as 0xFF88.
        QPoint g = wh->globalPosition().toPoint();
        return send(WM_MOUSEWHEEL,
                    MAKEWPARAM(KeyState(wh->modifiers(), wh->buttons()), static_cast<WORD>(wh->angleDelta().y())),
                    PointParam(g));
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(e);
        UINT vk = VirtualKey(k->key(), k->modifiers());
        if (!vk)
            return false;
        // The character follows here because TranslateMessage produces none. Pressing A without
        // Shift sends WM_KEYDOWN with 0x41 and then WM_CHAR with 0x61. A swallowed key-down sends
        // no character, so an accelerator does not also type its letter.
        bool swallowed = send(e->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP, vk, 1);
        if (!swallowed && e->type() == QEvent::KeyPress && !k->text().isEmpty())
            swallowed = send(WM_CHAR, k->text().at(0).unicode(), 1);
        return swallowed;
    }
    // The answer is false whatever the handlers did, so that Qt still carries out its own focus
    // change.
    case QEvent::FocusIn: send(WM_SETFOCUS, 0, 0); return false;
    case QEvent::FocusOut: send(WM_KILLFOCUS, 0, 0); return false;
    default: return false;
    }
}

void InstallInputForwarding(QWidget* widget, HWND hwnd)
{
    widget->installEventFilter(new InputFilter(hwnd, widget));
    // Without tracking, Qt reports moves only while a button is held, and the window would get no
    // WM_MOUSEMOVE or WM_SETCURSOR from plain hovering.
    widget->setMouseTracking(true);
}

namespace {
// The paints in progress on this thread, innermost last. This is how BeginPaint gets at a context
// that WM_PAINT itself does not carry.
thread_local std::vector<std::pair<HWND, HDC>> t_paints;
}

// Only a top-level window with WS_THICKFRAME may be resized by the user; others are pinned to
// their present size. A pinned widget also resists the program's own sizing, so ApplyGeometry
// lifts the limits first and calls this again when it is done.
void LockUserSize(Window& w)
{
    QWidget* wd = w.widget;
    if (!wd || (w.style & WS_CHILD))
        return;
    if (w.style & WS_THICKFRAME) {
        wd->setMinimumSize(0, 0);
        wd->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        wd->setFixedSize(wd->size());
    }
}

// Sends WM_MOVE and WM_SIZE for what differs from the last values reported, so calling it with
// nothing changed is harmless.
void NotifyGeometry(Window& w)
{
    QWidget* wd = w.widget;
    if (!wd || w.destroying)
        return;
    HWND h = w.hwnd;
    QPoint pos = wd->pos();
    QSize size = wd->size();
    if (pos != w.notifiedPos) {
        // Recorded before the send, so a handler that causes another geometry check does not get
        // the same move twice. The size below is treated the same way.
        w.notifiedPos = pos;
        SendMessageW(h, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(pos.x()), static_cast<WORD>(pos.y())));
    }
    // The WM_MOVE handler may have destroyed the window.
    if (size != w.notifiedSize && IsWindow(h)) {
        w.notifiedSize = size;
        SendMessageW(h, WM_SIZE,
                     wd->isMinimized()   ? SIZE_MINIMIZED
                     : wd->isMaximized() ? SIZE_MAXIMIZED
                                         : SIZE_RESTORED,
                     MAKELPARAM(static_cast<WORD>(size.width()), static_cast<WORD>(size.height())));
    }
}

// Searches from the innermost paint outwards, so a window painted again inside its own paint gets
// the newest context. Outside painting the answer is null.
HDC CurrentPaintDC(HWND hwnd)
{
    for (auto it = t_paints.rbegin(); it != t_paints.rend(); ++it)
        if (it->first == hwnd)
            return it->second;
    return nullptr;
}

// Runs a Qt paint event as an erase followed by a paint, so the background always lies under the
// drawing. The context is listed before the first message, since handlers look it up there. It is
// deleted while the painter under it still exists, and handlers must not keep it.
void PaintThroughChain(HWND hwnd, QWidget* widget, QPaintEvent*)
{
    QPainter painter(widget);
    HDC dc = gdi::CreatePainterDC(&painter, widget->width(), widget->height());
    t_paints.emplace_back(hwnd, dc);
    SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    SendMessageW(hwnd, WM_PAINT, 0, 0);
    t_paints.pop_back();
    DeleteDC(dc);
}

// The average letter width, rounded, and the font height. Dividing the width of 52 letters by 26
// gives twice the average, and adding 1 before halving rounds it: 312 pixels give 12, then 6; 338
// give 13, then 7.
SIZE BaseUnitsOf(const QFont& font)
{
    QFontMetrics m(font);
    int w = m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return SIZE{(w / 26 + 1) / 2, m.height()};
}

// Builds a dialog's font with its size in pixels, so the screen's own density does not change it:
// 8 points become 8 * 96 / 72, rounded to 11 pixels. A size of 0 counts as 8 points.
QFont DialogFont(std::u16string_view face, int pointSize, int weight, bool italic)
{
    gdi::InstallFontSubstitutes();
    QFont f(QString::fromUtf16(face.data(), static_cast<qsizetype>(face.size())));
    // Dialog fonts are given in points at 96 logical pixels per inch.
    f.setPixelSize(std::max(1, MulDiv(pointSize ? pointSize : 8, 96, 72)));
    // Zero means no weight was given and leaves the font's own. Other values are clamped to 100 to
    // 900.
    if (weight)
        f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
    f.setItalic(italic);
    // Kerning and hinting affect text widths, and GetDialogBaseUnits measures a font made here, so
    // changing them shifts the units it reports.
    f.setKerning(false);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

} // namespace afx::detail

using namespace afx::detail;

// ===== classes and creation =====

ATOM RegisterClassW(const WNDCLASSW* wc)
{
    // A class needs both a name and a procedure. A name already taken, compared without regard to
    // ASCII case, is refused as well, so each name has one entry in the table.
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc)
        return 0;
    std::u16string name(wc->lpszClassName);
    auto& classes = Classes();
    for (auto& c : classes)
        if (ClassNameEquals(c.name, name))
            return 0; // ERROR_CLASS_ALREADY_EXISTS
    RegisteredClass rc;
    rc.wc = *wc;
    rc.name = name;
    rc.wc.lpszClassName = nullptr;
    classes.push_back(rc);
    // Taken after the push, so the first class gets 0xC001 and a valid atom is never 0.
    return static_cast<ATOM>(0xC000 + classes.size());
}

// Registered classes are looked up first. Built-in ones have no stored record, so for those only
// the name is filled in and the procedure stays null.
BOOL GetClassInfoW(HINSTANCE, LPCWSTR cls, WNDCLASSW* wc)
{
    if (!cls || !wc)
        return FALSE;
    for (auto& c : Classes())
        if (ClassNameEquals(c.name, cls)) {
            *wc = c.wc;
            // This points into the class table, which keeps ownership of the string. The built-in
            // branch below returns the caller's own pointer instead.
            wc->lpszClassName = c.name.c_str();
            return TRUE;
        }
    if (MakeBuiltInControl(cls) || ClassNameEquals(cls, WC_DIALOG)) {
        *wc = WNDCLASSW{};
        wc->lpszClassName = cls;
        return TRUE;
    }
    return FALSE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR cls, LPCWSTR name, DWORD style, int x, int y, int cx, int cy, HWND parent,
                     HMENU menuOrId, HINSTANCE inst, LPVOID param)
{
    // Taken before any check, so a call that fails does not leave the sink behind for some
    // unrelated window.
    MessageSink* sink = t_pendingSink;
    t_pendingSink = nullptr;
    if (!cls || !IsUiThread())
        return nullptr;
    if (parent && !IsWindow(parent))
        return nullptr;
    if ((style & WS_CHILD) && !parent)
        return nullptr;
    auto w = std::make_shared<Window>();
    w->cls = cls;
    w->style = style;
    w->exStyle = exStyle;
    w->parent = parent;
    // For a child window the menu argument carries the control id; other windows get id 0.
    w->ctrlId = (style & WS_CHILD) ? static_cast<UINT>(reinterpret_cast<uintptr_t>(menuOrId)) : 0;
    w->text = name ? name : u"";
    bool registered = false;
    for (auto& c : Classes())
        if (ClassNameEquals(c.name, cls)) {
            w->wndProc = c.wc.lpfnWndProc;
            w->classBrush = c.wc.hbrBackground;
            w->classCursor = c.wc.hCursor;
            registered = true;
        }
    // Registered classes win, so a program can replace a built-in control by registering its name.
    // Their windows get a host widget and answer through the class procedure stored above.
    if (registered)
        w->control = MakeHostControl(false);
    else if (ClassNameEquals(cls, WC_DIALOG)) {
        w->control = MakeHostControl(true);
        w->dialog = true;
    } else
        w->control = MakeBuiltInControl(cls);
    if (!w->control) {
        SetLastError(1407); // ERROR_CANNOT_FIND_WND_CLASS
        return nullptr;
    }
    // The record enters the table before the widget is made, so the handle is already valid when
    // the control builds it. The failure path below has to take it out again.
    w->id = g_windows.Add(w);
    if (w->id == 0) {
        SetLastError(1158); // ERROR_NO_MORE_USER_HANDLES: every window id is spent
        return nullptr;
    }
    w->hwnd = HandleOf(w->id);
    if (sink)
        w->sinks.push_back(sink);
    auto parentRec = Find(parent);
    QWidget* parentWidget = parentRec ? parentRec->widget.data() : nullptr;
    QWidget* widget = w->control->Create(*w, (style & WS_CHILD) ? parentWidget : nullptr);
    if (!widget) {
        g_windows.Remove(w->id);
        return nullptr;
    }
    if (!(style & WS_CHILD)) {
        if (parentWidget) {
            // Popups and overlapped windows with a parent are owned, on top of it.
            widget->setParent(parentWidget, Qt::Dialog);
        } else {
            widget->setWindowFlag(Qt::Window, true);
        }
        // Closing must not delete the widget behind the record's back; DestroyWindow takes both
        // down together.
        widget->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    // From here on FromWidget can find the window from its widget or from anything inside it.
    widget->setProperty("hwnd", w->id);
    w->widget = widget;
    if (parentRec)
        parentRec->children.push_back(w->hwnd);
    if (parentRec && parentRec->widget && (style & WS_CHILD))
        widget->setFont(parentRec->widget->font());
    // The control has the last word on the height, given the height asked for. Negative sizes
    // become 0. The size has to be set before LockUserSize, which pins whatever size the widget
    // has at that moment.
    widget->setGeometry(x, y, std::max(0, cx), w->control->ShownHeight(std::max(0, cy)));
    LockUserSize(*w);
    if (style & WS_DISABLED)
        widget->setEnabled(false);
    // Qt would show a child with its parent; a window is shown only by WS_VISIBLE.
    if (!(style & WS_VISIBLE))
        widget->setVisible(false);
    w->control->SetText(*w, w->text);

    CREATESTRUCTW cs{param, inst, menuOrId, parent, cy, cx, y, x, static_cast<LONG>(style), name, cls, exStyle};
    if (SendMessageW(w->hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == 0 && w->wndProc == nullptr &&
        !w->sinks.empty()) {
        // Framework windows answer WM_NCCREATE through the default procedure (TRUE).
    }
    // A handler refuses the window by answering -1. The widget and the parent's entry exist by
    // now, so the full DestroyWindow is needed and not just removal from the table.
    if (SendMessageW(w->hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(w->hwnd);
        return nullptr;
    }
    // The handler may have destroyed the window itself without answering -1.
    if (!IsWindow(w->hwnd))
        return nullptr;
    // Reports the starting position and size, after WM_CREATE so that handlers find what they set
    // up there.
    NotifyGeometry(*w);
    if (style & WS_VISIBLE) {
        // The bit was set from the start, and ShowWindow would see a window already shown and send
        // no WM_SHOWWINDOW. Clearing it makes the first showing a real change.
        w->style &= ~WS_VISIBLE;
        ShowWindow(w->hwnd, SW_SHOW);
    }
    return w->hwnd;
}

// Stricter than Find: a window counts as gone once its teardown has passed WM_DESTROY, though its
// record is still in the table.
BOOL IsWindow(HWND hwnd)
{
    auto w = Find(hwnd);
    return w && !w->destroying ? TRUE : FALSE;
}

// The window hears WM_DESTROY while its children still exist, then the children go, then it gets
// WM_NCDESTROY as its last message. After that the timers, the font, the parent's entry, the
// widget and the record are released.
BOOL DestroyWindow(HWND hwnd)
{
    auto w = Find(hwnd);
    // Stops a handler of the teardown from starting it again for a window already marked.
    if (!w || w->destroying) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!IsUiThread())
        return FALSE;
    if (w->widget)
        w->widget->hide();
    SendMessageW(hwnd, WM_DESTROY, 0, 0);
    // From here SendMessageW refuses the window, and stopped timers cannot fire while the children
    // are going.
    w->destroying = true;
    for (auto& [id, t] : w->timers)
        t->stop();
    // A copy, because every child destroyed removes itself from the original list.
    std::vector<HWND> kids = w->children;
    for (HWND c : kids)
        if (auto cw = Find(c); cw && !cw->destroying)
            DestroyWindow(c);
    // Lifted for the one send, so calls that test IsWindow still accept the handle inside the
    // WM_NCDESTROY handler.
    w->destroying = false;
    SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
    w->destroying = true;
    w->timers.clear();
    if (w->ownFont) {
        DeleteObject(w->ownFont); // its controls, which were given it, are gone
        w->ownFont = nullptr;
    }
    if (auto p = Find(w->parent))
        p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd), p->children.end());
    if (GetCapture() == hwnd)
        ReleaseCapture();
    if (w->widget) {
        // The widget lives on until Qt deletes it, and without its mark FromWidget can no longer
        // return the dead handle.
        w->widget->setProperty("hwnd", QVariant());
        w->widget->removeEventFilter(nullptr);
        QWidget* widget = w->widget.data();
        // Detached first, so the parent's widget cannot delete it too. Deletion is deferred
        // because the call may come from one of the widget's own event handlers.
        widget->setParent(nullptr);
        widget->deleteLater();
    }
    w->sinks.clear();
    g_windows.Remove(w->id);
    return TRUE;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    return proc ? proc(hwnd, msg, wp, lp) : 0;
}

// ===== messages =====

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // Holding the record here keeps it alive for the whole delivery, even when a handler destroys
    // the window.
    auto w = Find(hwnd);
    if (!w || (w->destroying && msg != WM_NCDESTROY)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!IsUiThread()) {
        // Another thread's SendMessage waits for the window's own thread.
        LRESULT r = 0;
        // The lambda borrows this stack frame, which is sound only because the connection blocks
        // until it has run. The calling thread must hold no lock that the UI thread may want, and
        // the UI thread must be processing events, or both wait forever.
        QMetaObject::invokeMethod(
            TheDispatcher(), [&] { r = SendMessageW(hwnd, msg, wp, lp); }, Qt::BlockingQueuedConnection);
        return r;
    }
    MSG m{hwnd, msg, wp, lp, 0, {0, 0}};
    t_current.push_back(m);
    ++t_sendDepth;
    LRESULT r = CallChain(w, nullptr, msg, wp, lp);
    --t_sendDepth;
    t_current.pop_back();
    return r;
}

// Any thread may post. The entry is queued under the lock and then a wake event is sent to the
// dispatcher; a null window is allowed. Failure is reported through the last error.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (hwnd && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard lk(g_queueLock);
        // The limit keeps a sender that outruns the UI thread from using up memory. The message is
        // refused and the ones already queued stay.
        if (g_queue.size() >= 10000) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        g_queue.push_back(MSG{hwnd, msg, wp, lp, 0, {0, 0}});
    }
    // Sent after the lock is released. Qt takes ownership of the event and deletes it.
    QCoreApplication::postEvent(TheDispatcher(), new QEvent(Dispatcher::kWake));
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    {
        std::lock_guard lk(g_queueLock);
        g_quit = true;
        g_quitCode = exitCode;
    }
    // A loop waiting for events must wake to see the quit.
    QCoreApplication::postEvent(TheDispatcher(), new QEvent(Dispatcher::kWake));
}

// A name's number is its place in a list that only grows, so the same name always gets the same
// number in this process. The first is 0xC000, the second 0xC001, and the limit keeps the last at
// 0xFFFE, within 16 bits.
UINT RegisterWindowMessageW(LPCWSTR name)
{
    static std::mutex lock;
    static std::vector<std::u16string> names;
    if (!name || !*name)
        return 0;
    std::lock_guard lk(lock);
    for (size_t i = 0; i < names.size(); ++i)
        if (ClassNameEquals(names[i], name))
            return static_cast<UINT>(0xC000 + i);
    if (names.size() >= 0x3FFF)
        return 0;
    names.emplace_back(name);
    return static_cast<UINT>(0xC000 + names.size() - 1);
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove)
{
    if (!msg)
        return FALSE;
    if (PopPosted(msg, hwnd, first, last, remove & PM_REMOVE))
        return TRUE;
    {
        std::lock_guard lk(g_queueLock);
        // The quit ignores the window and message filters, so a loop that waits for one window
        // still ends. Only PM_REMOVE clears the flag; a plain look leaves it for the next call.
        if (g_quit) {
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(g_quitCode), 0, 0, {0, 0}};
            if (remove & PM_REMOVE)
                g_quit = false;
            return TRUE;
        }
    }
    // Input, paints and timers are Qt's: let them run, then look again.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The events just run can post messages, and they can also include the dispatcher's wake,
    // which delivers the queue itself. So the second look may find nothing although something was
    // posted.
    return PopPosted(msg, hwnd, first, last, remove & PM_REMOVE) ? TRUE : FALSE;
}

// Returns FALSE for WM_QUIT, which ends the usual loop, and -1 for a null msg, so a caller should
// test for more than non-zero.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT first, UINT last)
{
    if (!msg)
        return -1;
    for (;;) {
        if (PeekMessageW(msg, hwnd, first, last, PM_REMOVE))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        // Sleeps until Qt has something to do, so the loop does not spin. The wake event from
        // PostQuitMessage ends the wait and lets the next look see the flag.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Only reports whether the message is a key press. Characters come from ForwardInput, which has
// the real text of the key.
BOOL TranslateMessage(const MSG* msg) { return msg && (msg->message == WM_KEYDOWN) ? TRUE : FALSE; }

LRESULT DispatchMessageW(const MSG* msg)
{
    if (!msg || !msg->hwnd)
        return 0;
    // A timer with its own procedure is called straight from its timeout in SetTimer, so such a
    // message has nothing to deliver to the window.
    if (msg->message == WM_TIMER && msg->lParam)
        return 0;
    return SendMessageW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Turns Enter and Escape inside a dialog into its OK and Cancel commands. Other keys get FALSE and
// are left to the caller.
BOOL IsDialogMessageW(HWND dlg, MSG* msg)
{
    auto w = Find(dlg);
    if (!w || !msg || !w->dialog)
        return FALSE;
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE) &&
        (msg->hwnd == dlg || IsChild(dlg, msg->hwnd))) {
        // The focused control is asked first, so one that wants all keys, such as a multi-line
        // edit, keeps its Enter. The dialog itself is not asked.
        LRESULT code =
            msg->hwnd != dlg ? SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg)) : 0;
        if (code & DLGC_WANTALLKEYS)
            return FALSE;
        UINT id = msg->wParam == VK_RETURN ? IDOK : IDCANCEL;
        // Enter arrives as WM_COMMAND with IDOK (1) in the low word and BN_CLICKED (0) in the high
        // word, just like a click. The command is sent even if the dialog has no such button; the
        // handle is then null.
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dlg, static_cast<int>(id))));
        return TRUE;
    }
    return FALSE;
}

BOOL InSendMessage() { return FALSE; }

// ===== timers =====

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    // Incremented before use, so the first timer without a window gets 0x7FF1. It is atomic, so
    // two callers never share an id.
    static std::atomic<UINT_PTR> nextThreadTimer{0x7FF0};
    auto w = Find(hwnd);
    if (hwnd && (!w || w->destroying))
        return 0;
    if (!hwnd) {
        // Thread timers need a procedure; keep them on a hidden owner.
        static QObject owner;
        if (!proc)
            return 0;
        UINT_PTR tid = ++nextThreadTimer;
        auto* t = new QTimer(&owner);
        QObject::connect(t, &QTimer::timeout, [proc, tid] { proc(nullptr, WM_TIMER, tid, 0); });
        t->start(std::max<UINT>(elapse, 10));
        return tid;
    }
    // Setting an id again reuses its timer. Its old connection has to go first, or both the old
    // and the new procedure would run on each timeout.
    auto& slot = w->timers[id];
    if (!slot)
        slot = std::make_unique<QTimer>();
    slot->disconnect();
    // Captures the handle and not the record: the record owns the timer, so a shared pointer here
    // would keep both alive for good. If the window is gone, SendMessageW refuses the handle.
    QObject::connect(slot.get(), &QTimer::timeout, [hwnd, id, proc] {
        if (proc)
            proc(hwnd, WM_TIMER, id, 0);
        else
            SendMessageW(hwnd, WM_TIMER, id, 0);
    });
    // The system's minimum timer period.
    slot->start(std::max<UINT>(elapse, 10));
    // Zero would tell the caller that the timer failed.
    return id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    auto w = Find(hwnd);
    if (!w)
        return FALSE;
    auto it = w->timers.find(id);
    if (it == w->timers.end())
        return FALSE;
    // Deletion comes later, so the timer has to be stopped now or it could fire again in between.
    it->second->stop();
    // The timer may be the one whose timeout is running now.
    it->second.release()->deleteLater();
    w->timers.erase(it);
    return TRUE;
}

// ===== text and state =====

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text)
{
    if (!IsWindow(hwnd))
        return FALSE;
    // Set through a message, so the sinks can see or change it. A null text becomes the empty
    // string, and handlers always get a valid pointer.
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buf, int max)
{
    if (!buf || max <= 0)
        return 0;
    // Ends the buffer up front, so the caller has a valid empty string even if the window is gone
    // or its handler writes nothing. The size max counts the terminator.
    buf[0] = 0;
    if (!IsWindow(hwnd))
        return 0;
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(buf)));
}

int GetWindowTextLengthW(HWND hwnd) { return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

// Looks only at direct children, in list order, so with repeated ids the earliest one wins. Ids
// are compared unsigned, so -1 matches a control stored with 0xFFFFFFFF.
HWND GetDlgItem(HWND dlg, int id)
{
    auto w = Find(dlg);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (HWND c : w->children)
        if (auto cw = Find(c); cw && !cw->destroying && cw->ctrlId == static_cast<UINT>(id))
            return c;
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd)
{
    auto w = Find(hwnd);
    return w ? static_cast<int>(w->ctrlId) : 0;
}

BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text) { return SetWindowTextW(GetDlgItem(dlg, id), text); }

UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR buf, int max)
{
    HWND c = GetDlgItem(dlg, id);
    if (!c) {
        // The buffer is emptied for a missing control too, so the caller never reads old contents.
        if (buf && max > 0)
            buf[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(c, buf, max));
}

BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned)
{
    // The same bits read differently: 0xFFFFFFFF is shown as "-1" when signed and as "4294967295"
    // when not.
    std::string s = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemTextW(dlg, id, win::Utf8ToUtf16(s).c_str());
}

// Accepts spaces, an optional sign, digits and more spaces, and nothing else. Zero can be a value
// or a failure, so translated tells them apart; it starts as FALSE and turns TRUE only at the very
// end.
UINT GetDlgItemInt(HWND dlg, int id, BOOL* translated, BOOL isSigned)
{
    if (translated)
        *translated = FALSE;
    WCHAR buf[64];
    if (!GetDlgItem(dlg, id))
        return 0;
    GetDlgItemTextW(dlg, id, buf, 64);
    std::string s = win::Utf16ToUtf8(buf);
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        neg = s[i] == '-';
        ++i;
    }
    // At least one digit is required. A minus sign is refused for unsigned reading, even in "-0",
    // while a plus sign is allowed.
    if (i >= s.size() || s[i] < '0' || s[i] > '9' || (neg && !isSigned))
        return 0;
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Tested after every digit, so v stays far below the limit of long long however long the
        // text is.
        if (v > 0xFFFFFFFFLL)
            return 0;
    }
    while (i < s.size() && s[i] == ' ')
        ++i;
    // Something other than trailing spaces is left, as in "12a", so the whole text is refused.
    if (i != s.size())
        return 0;
    if (neg)
        v = -v;
    // The signed range is checked after negation, so -2147483648 passes and 2147483648 does not. "
    // -12 " reaches v = 12, then -12, and returns 0xFFFFFFF4; "3000000000" is fine only when
    // unsigned.
    if (isSigned && (v > 0x7FFFFFFFLL || v < -0x80000000LL))
        return 0;
    if (translated)
        *translated = TRUE;
    return static_cast<UINT>(v);
}

LRESULT SendDlgItemMessageW(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp)
{
    HWND c = GetDlgItem(dlg, id);
    return c ? SendMessageW(c, msg, wp, lp) : 0;
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check)
{
    HWND c = GetDlgItem(dlg, id);
    if (!c)
        return FALSE;
    SendMessageW(c, BM_SETCHECK, check, 0);
    return TRUE;
}

// A missing control gives 0, the same as an unchecked button.
UINT IsDlgButtonChecked(HWND dlg, int id) { return static_cast<UINT>(SendDlgItemMessageW(dlg, id, BM_GETCHECK, 0, 0)); }

// Walks the ids first to last inclusive, skipping those with no control. With 10, 12 and 11 it
// clears 10, checks 11 and clears 12. A check id outside the range clears them all.
BOOL CheckRadioButton(HWND dlg, int first, int last, int check)
{
    auto w = Find(dlg);
    if (!w)
        return FALSE;
    for (int id = first; id <= last; ++id)
        if (HWND c = GetDlgItem(dlg, id))
            SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    auto w = Find(hwnd);
    if (!w || !w->widget)
        return FALSE;
    // Read before the bit changes. It is both the return value and the basis for sending
    // WM_ENABLE.
    BOOL wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
    if (enable)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    // Must come before the loop below, which undoes the effect on owned windows. Only those whose
    // own WS_DISABLED bit is clear are enabled again.
    w->widget->setEnabled(enable != FALSE);
    // Qt disables a widget's child windows with it; the windows it owns (a modal dialog
    // of a disabled frame) keep their own state, as the system's owned windows do.
    if (!enable)
        for (QWidget* child : w->widget->findChildren<QWidget*>())
            if (child->isWindow())
                if (HWND h = FromWidget(child); h && IsWindowEnabled(h))
                    child->setEnabled(true);
    // The two are equal exactly when the state changes: a disabled window being enabled, or an
    // enabled one being disabled. Repeating a call sends nothing.
    if (wasDisabled == (enable ? TRUE : FALSE))
        SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

// Answers from the window's own bit. A child of a disabled parent still counts as enabled.
BOOL IsWindowEnabled(HWND hwnd)
{
    auto w = Find(hwnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// Returns whether the window was visible before, not whether the call worked. WM_SHOWWINDOW is
// sent first, and only when the visibility really changes.
BOOL ShowWindow(HWND hwnd, int cmd)
{
    auto w = Find(hwnd);
    if (!w || !w->widget)
        return FALSE;
    BOOL wasVisible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
    bool show = cmd != SW_HIDE;
    if (show != (wasVisible != FALSE))
        SendMessageW(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    // The handler may have destroyed the window, and its widget must not be shown then.
    if (!IsWindow(hwnd))
        return wasVisible;
    // The bit changes before the widget does, so code that runs during the showing already gets
    // the new answer from IsWindowVisible.
    if (show)
        w->style |= WS_VISIBLE;
    else
        w->style &= ~WS_VISIBLE;
    switch (cmd) {
    case SW_HIDE: w->widget->hide(); break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: w->widget->showMinimized(); break;
    case SW_SHOWMAXIMIZED: w->widget->showMaximized(); break;
    case SW_RESTORE:
    case SW_SHOWNORMAL: w->widget->showNormal(); break;
    default: w->widget->show(); break;
    }
    return wasVisible;
}

// A child is visible only if each window above it is too, so the loop climbs and stops at the
// first top-level window. An owner's visibility does not matter. A child whose parent is gone is
// not visible.
BOOL IsWindowVisible(HWND hwnd)
{
    for (auto w = Find(hwnd); w; w = Find(w->parent)) {
        if (!(w->style & WS_VISIBLE))
            return FALSE;
        if (!(w->style & WS_CHILD))
            return TRUE;
    }
    return FALSE;
}

namespace {
// A child's geometry is in its parent's client coordinates; a top-level's on the screen.
void ApplyGeometry(Window& w, QRect r, bool move, bool size)
{
    // The destructor pins the size again on every way out, including the early returns below,
    // after the limits were lifted for this change.
    struct Relock {
        Window& w;
        ~Relock() { LockUserSize(w); }
    } relock{w};
    if (!(w.style & WS_CHILD) && w.widget) {
        // The program may size a window the user may not.
        w.widget->setMinimumSize(0, 0);
        w.widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    QWidget* wd = w.widget;
    QRect old = wd->geometry();
    QRect next(move ? r.topLeft() : old.topLeft(), size ? r.size() : old.size());
    // Nothing would change, so no messages are sent. This also ends the chain when a handler sets
    // the geometry the window already has.
    if (next == old)
        return;
    // The handler gets a pointer to these values and may change them, and what it leaves there is
    // applied. If it raises cx from 200 to 300, the widget becomes 300 wide.
    WINDOWPOS wp{w.hwnd, nullptr, next.x(), next.y(), next.width(), next.height(), 0};
    SendMessageW(w.hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    // The widget may be gone once the handler has run.
    if (!w.widget)
        return;
    wd->setGeometry(QRect(wp.x, wp.y, std::max(0, wp.cx),
                          w.control ? w.control->ShownHeight(std::max(0, wp.cy)) : std::max(0, wp.cy)));
    SendMessageW(w.hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    // Compares the widget with the values last reported, so WM_MOVE and WM_SIZE tell the result
    // and not the request.
    NotifyGeometry(w);
}
} // namespace

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint)
{
    auto w = Find(hwnd);
    if (!w || !w->widget)
        return FALSE;
    ApplyGeometry(*w, QRect(x, y, cx, cy), true, true);
    if (repaint)
        w->widget->update();
    return TRUE;
}

// Works in a fixed order: geometry, stacking, frame, visibility, repaint. The flags switch steps
// off, and SWP_NOMOVE or SWP_NOSIZE keep the present position or size whatever the arguments say.
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags)
{
    auto w = Find(hwnd);
    if (!w || !w->widget)
        return FALSE;
    ApplyGeometry(*w, QRect(x, y, cx, cy), !(flags & SWP_NOMOVE), !(flags & SWP_NOSIZE));
    if (!(flags & SWP_NOZORDER)) {
        if (after == HWND_TOP || after == HWND_TOPMOST)
            w->widget->raise();
        else if (after == HWND_BOTTOM)
            w->widget->lower();
        else if (QWidget* a = WidgetOf(after))
            w->widget->stackUnder(a);
    }
    // Sent with a null lParam, so a WM_STYLECHANGED handler must test the pointer before it reads
    // the styles.
    if (flags & SWP_FRAMECHANGED)
        SendMessageW(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(GWL_STYLE), 0);
    if (flags & SWP_SHOWWINDOW)
        ShowWindow(hwnd, SW_SHOWNA);
    else if (flags & SWP_HIDEWINDOW)
        ShowWindow(hwnd, SW_HIDE);
    if (!(flags & SWP_NOREDRAW))
        w->widget->update();
    return TRUE;
}

// The whole widget is client area, so the rectangle starts at 0, 0 and its right and bottom are
// the width and height.
BOOL GetClientRect(HWND hwnd, RECT* rc)
{
    auto w = Find(hwnd);
    if (!w || !w->widget || !rc)
        return FALSE;
    *rc = RECT{0, 0, w->widget->width(), w->widget->height()};
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rc)
{
    auto w = Find(hwnd);
    if (!w || !w->widget || !rc)
        return FALSE;
    QWidget* wd = w->widget;
    // A top-level window includes its frame, while a child is only its own area moved to screen
    // coordinates.
    QRect g = wd->isWindow() ? wd->frameGeometry() : QRect(wd->mapToGlobal(QPoint(0, 0)), wd->size());
    *rc = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt)
{
    QWidget* wd = WidgetOf(hwnd);
    if (!wd || !pt)
        return FALSE;
    QPoint p = wd->mapFromGlobal(QPoint(pt->x, pt->y));
    *pt = {p.x(), p.y()};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt)
{
    QWidget* wd = WidgetOf(hwnd);
    if (!wd || !pt)
        return FALSE;
    QPoint p = wd->mapToGlobal(QPoint(pt->x, pt->y));
    *pt = {p.x(), p.y()};
    return TRUE;
}

// Null stands for the screen. From a window at (100, 50) to one at (30, 20) the offset is (70,
// 30), so the point (5, 5) becomes (75, 35). The offset is also returned, x in the low word and y
// in the high word.
int MapWindowPoints(HWND from, HWND to, POINT* pts, UINT count)
{
    QWidget* a = from ? WidgetOf(from) : nullptr;
    QWidget* b = to ? WidgetOf(to) : nullptr;
    if ((from && !a) || (to && !b) || (!pts && count)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    QPoint o = a ? a->mapToGlobal(QPoint(0, 0)) : QPoint();
    QPoint d = b ? b->mapToGlobal(QPoint(0, 0)) : QPoint();
    QPoint delta = o - d;
    for (UINT i = 0; i < count; ++i)
        pts[i] = {pts[i].x + delta.x(), pts[i].y + delta.y()};
    return MAKELONG(static_cast<WORD>(delta.x()), static_cast<WORD>(delta.y()));
}

// Only marks the area; Qt paints it later and merges repeated calls. The erase argument is
// ignored, because every paint starts with WM_ERASEBKGND.
BOOL InvalidateRect(HWND hwnd, const RECT* rc, BOOL)
{
    if (!hwnd)
        return TRUE; // the whole desktop: nothing of ours to do
    QWidget* wd = WidgetOf(hwnd);
    if (!wd)
        return FALSE;
    if (rc)
        wd->update(QRect(rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top));
    else
        wd->update();
    return TRUE;
}

// Paints at once, before returning, where InvalidateRect leaves it to the event loop.
BOOL UpdateWindow(HWND hwnd)
{
    QWidget* wd = WidgetOf(hwnd);
    if (!wd)
        return FALSE;
    wd->repaint();
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rc, HRGN, UINT flags)
{
    auto w = Find(hwnd);
    if (!w || !w->widget)
        return FALSE;
    InvalidateRect(hwnd, rc, (flags & RDW_ERASE) != 0);
    // Children are marked as a whole, since the rectangle is in the parent's coordinates. They get
    // no immediate paint of their own, because RDW_UPDATENOW is taken out for them.
    if (flags & RDW_ALLCHILDREN)
        for (HWND c : w->children)
            RedrawWindow(c, nullptr, nullptr, flags & ~RDW_UPDATENOW);
    if (flags & RDW_UPDATENOW)
        w->widget->repaint();
    return TRUE;
}

// For a top-level window this is its owner, as both are kept in the same field.
HWND GetParent(HWND hwnd)
{
    auto w = Find(hwnd);
    return w ? w->parent : nullptr;
}

HWND SetParent(HWND child, HWND parent)
{
    auto c = Find(child);
    auto p = Find(parent);
    if (!c || (parent && !p) || child == parent)
        return nullptr;
    HWND old = c->parent;
    // The old parent's list has to lose the child before the new one gains it, or both would count
    // it as theirs and destroy it.
    if (auto op = Find(old))
        op->children.erase(std::remove(op->children.begin(), op->children.end(), child), op->children.end());
    c->parent = parent;
    if (p) {
        p->children.push_back(child);
        if (c->widget && p->widget) {
            // Qt hides a widget when its parent changes, so its visibility is read first and put
            // back afterwards.
            bool vis = c->widget->isVisibleTo(c->widget->parentWidget());
            c->widget->setParent(p->widget, (c->style & WS_CHILD) ? Qt::Widget : Qt::Dialog);
            c->widget->setVisible(vis || (c->style & WS_VISIBLE));
        }
    }
    return old;
}

// Siblings are ordered by the parent's child list. Raising or lowering a widget does not change
// that list.
HWND GetWindow(HWND hwnd, UINT cmd)
{
    auto w = Find(hwnd);
    if (!w)
        return nullptr;
    if (cmd == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    // The same field holds parent and owner; WS_CHILD decides which one it is, and a child has no
    // owner.
    if (cmd == GW_OWNER)
        return (w->style & WS_CHILD) ? nullptr : w->parent;
    auto p = Find(w->parent);
    if (!p)
        return nullptr;
    auto& sib = p->children;
    auto it = std::find(sib.begin(), sib.end(), hwnd);
    switch (cmd) {
    case GW_HWNDFIRST: return sib.front();
    case GW_HWNDLAST: return sib.back();
    case GW_HWNDNEXT: return it != sib.end() && it + 1 != sib.end() ? *(it + 1) : nullptr;
    case GW_HWNDPREV: return it != sib.end() && it != sib.begin() ? *(it - 1) : nullptr;
    default: return nullptr;
    }
}

HWND GetTopWindow(HWND hwnd)
{
    if (hwnd)
        return GetWindow(hwnd, GW_CHILD);
    // The active window is the best answer. Failing that, it is the oldest visible top-level
    // window, as the snapshot is in the order of the ids.
    if (QWidget* a = QApplication::activeWindow())
        return FromWidget(a);
    for (const auto& [id, w] : g_windows.Snapshot())
        if (!(w->style & WS_CHILD) && (w->style & WS_VISIBLE) && !w->destroying)
            return w->hwnd;
    return nullptr;
}

// Visits each child and then everything below it before the next child. It stops as soon as proc
// answers FALSE and passes that up through all levels.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lp)
{
    auto w = Find(parent);
    if (!w || !proc)
        return FALSE;
    // A copy, since proc may create or destroy windows. Those destroyed in the meantime are
    // skipped by the test below.
    std::vector<HWND> kids = w->children;
    for (HWND c : kids) {
        if (!IsWindow(c))
            continue;
        if (!proc(c, lp))
            return FALSE;
        // FALSE can also mean that proc destroyed c, which must not end the walk. It counts as a
        // stop only while c still exists and has children whose visit could have been cut short.
        if (!EnumChildWindows(c, proc, lp) && Find(c) && !Find(c)->children.empty())
            return FALSE;
    }
    return TRUE;
}

// Follows the parents only through WS_CHILD windows, so a popup owned by the parent is not its
// child, and no window is a child of itself.
BOOL IsChild(HWND parent, HWND child)
{
    for (auto w = Find(child); w && (w->style & WS_CHILD); w = Find(w->parent))
        if (w->parent == parent)
            return TRUE;
    return FALSE;
}

int GetClassNameW(HWND hwnd, LPWSTR buf, int max)
{
    auto w = Find(hwnd);
    if (!w || !buf || max <= 0)
        return 0;
    // Leaves room for the terminator: "Button" with max 4 gives "But" and returns 3.
    int n = std::min(static_cast<int>(w->cls.size()), max - 1);
    std::copy_n(w->cls.begin(), n, buf);
    buf[n] = 0;
    return n;
}

HWND FindWindowW(LPCWSTR cls, LPCWSTR name)
{
    // Oldest first: the snapshot is in the order the ids were issued.
    for (const auto& [id, w] : g_windows.Snapshot()) {
        if ((w->style & WS_CHILD) || w->destroying)
            continue;
        if (cls && !IS_INTRESOURCE(cls) && !ClassNameEquals(w->cls, cls))
            continue;
        // Asks the control for its text directly, without a message, so sinks do not see the
        // search. The match is exact, including case.
        if (name && w->control->Text(*w) != std::u16string(name))
            continue;
        return w->hwnd;
    }
    return nullptr;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index)
{
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    // The cast to LONG extends the sign in a 64-bit result, so a style with the top bit set, such
    // as WS_POPUP, comes back negative. Convert it to DWORD before comparing.
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWLP_ID: return w->ctrlId;
    case GWLP_USERDATA: return w->userData;
    case DWLP_MSGRESULT: return w->dialog ? w->msgResult : 0;
    default: return 0;
    }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value)
{
    auto w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Read before the change, as the return value and as the old style shown to the handlers.
    LONG_PTR old = GetWindowLongPtrW(hwnd, index);
    switch (index) {
    case GWL_STYLE:
    case GWL_EXSTYLE: {
        struct {
            DWORD oldStyle, newStyle;
        } ss{static_cast<DWORD>(old), static_cast<DWORD>(value)};
        // The handler may edit newStyle, so what is stored below is taken from ss and not from the
        // argument.
        SendMessageW(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
        if (index == GWL_STYLE) {
            // Visibility and enabling are changed only by ShowWindow and EnableWindow, which also
            // update the widget. Taking these bits from the caller would let the record and the
            // widget disagree.
            DWORD keep = w->style & (WS_VISIBLE | WS_DISABLED);
            w->style = (ss.newStyle & ~(WS_VISIBLE | WS_DISABLED)) | keep;
        } else {
            w->exStyle = ss.newStyle;
        }
        w->control->StyleChanged(*w);
        // WS_THICKFRAME may have come or gone, which decides whether the user can resize the
        // window.
        LockUserSize(*w);
        SendMessageW(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
        break;
    }
    case GWLP_ID: w->ctrlId = static_cast<UINT>(value); break;
    case GWLP_USERDATA: w->userData = value; break;
    case DWLP_MSGRESULT:
        if (w->dialog)
            w->msgResult = value;
        break;
    default: return 0;
    }
    return old;
}

HWND GetActiveWindow()
{
    QWidget* a = QApplication::activeWindow();
    return a ? FromWidget(a) : nullptr;
}

// Returns the window that was active before. An unknown handle changes nothing.
HWND SetActiveWindow(HWND hwnd)
{
    HWND old = GetActiveWindow();
    if (QWidget* wd = WidgetOf(hwnd))
        wd->activateWindow();
    return old;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }
BOOL SetForegroundWindow(HWND hwnd) { return SetActiveWindow(hwnd) || IsWindow(hwnd) ? TRUE : FALSE; }
HWND GetDesktopWindow() { return nullptr; }

HWND WindowFromPoint(POINT pt)
{
    QWidget* wd = QApplication::widgetAt(QPoint(pt.x, pt.y));
    return wd ? FromWidget(wd) : nullptr;
}

// A dialog unit is a quarter of the base width across and an eighth of the base height down. With
// base units of 6 by 13, left 40 becomes 60 and bottom 80 becomes 130.
BOOL MapDialogRect(HWND dlg, RECT* rc)
{
    auto w = Find(dlg);
    if (!w || !w->dialog || !rc)
        return FALSE;
    SIZE b = w->baseUnits;
    rc->left = MulDiv(rc->left, b.cx, 4);
    rc->right = MulDiv(rc->right, b.cx, 4);
    rc->top = MulDiv(rc->top, b.cy, 8);
    rc->bottom = MulDiv(rc->bottom, b.cy, 8);
    return TRUE;
}

LONG GetDialogBaseUnits()
{
    SIZE b = BaseUnitsOf(DialogFont(u"MS Sans Serif", 8, 0, false));
    return MAKELONG(b.cx, b.cy);
}

// The tab order is the order of the child list, limited to controls that are tab stops, visible
// and enabled. It wraps at both ends, and a ctl outside the list starts at the first, or at the
// last when going back.
HWND GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous)
{
    auto w = Find(dlg);
    if (!w)
        return nullptr;
    std::vector<HWND> tabs;
    for (HWND c : w->children)
        if (auto cw = Find(c); cw && (cw->style & WS_TABSTOP) && (cw->style & WS_VISIBLE) && !(cw->style & WS_DISABLED))
            tabs.push_back(c);
    if (tabs.empty())
        return nullptr;
    auto it = std::find(tabs.begin(), tabs.end(), ctl);
    if (it == tabs.end())
        return previous ? tabs.back() : tabs.front();
    if (previous)
        return it == tabs.begin() ? tabs.back() : *(it - 1);
    return it + 1 == tabs.end() ? tabs.front() : *(it + 1);
}

HWND GetNextDlgGroupItem(HWND dlg, HWND ctl, BOOL previous)
{
    auto w = Find(dlg);
    if (!w)
        return nullptr;
    auto& kids = w->children;
    auto it = std::find(kids.begin(), kids.end(), ctl);
    if (it == kids.end())
        return nullptr;
    // The group runs from the last WS_GROUP control at or before ctl to the next WS_GROUP.
    auto first = it;
    while (first != kids.begin() && !(Find(*first)->style & WS_GROUP))
        --first;
    // One past the end of the group. The search starts after ctl, so a WS_GROUP bit on ctl itself
    // opens its group and does not close it.
    auto last = it + 1;
    while (last != kids.end() && !(Find(*last)->style & WS_GROUP))
        ++last;
    // Wraps within the group. For A (group), B, C, D (group) and ctl C, first is A and last is D:
    // the next after C is A, and the one before A is C.
    if (previous)
        return it == first ? *(last - 1) : *(it - 1);
    return it + 1 == last ? *first : *(it + 1);
}

// ===== focus, capture, cursors =====

HWND SetFocus(HWND hwnd)
{
    HWND old = GetFocus();
    if (!hwnd)
        return old;
    QWidget* wd = WidgetOf(hwnd);
    if (!wd)
        return nullptr;
    // A widget made of several parts can name one of them to take the keys, and the focus has to
    // go there.
    QWidget* target = wd->focusProxy() ? wd->focusProxy() : wd;
    // Strong focus lets the user reach the widget by click and Tab from now on, too.
    if (target->focusPolicy() == Qt::NoFocus)
        target->setFocusPolicy(Qt::StrongFocus);
    target->setFocus(Qt::OtherFocusReason);
    return old;
}

HWND GetFocus()
{
    QWidget* f = QApplication::focusWidget();
    return f ? FromWidget(f) : nullptr;
}

namespace {
// May still name a window that has been destroyed, so read it through GetCapture, which checks it.
HWND g_capture = nullptr;
HCURSOR g_cursor = nullptr;

// For a custom cursor the picture counts, for the others only the shape. The key in the Cursors
// table is the handle's value.
struct CursorRec {
    Qt::CursorShape shape;
    QCursor custom;
    bool isCustom = false;
};
// Maps a module and a resource number to the cursor made from them, so loading it again returns
// the same handle.
std::map<std::pair<uintptr_t, UINT>, uintptr_t>& SharedCursors()
{
    static std::map<std::pair<uintptr_t, UINT>, uintptr_t> c;
    return c;
}
std::unordered_map<uintptr_t, CursorRec>& Cursors()
{
    static std::unordered_map<uintptr_t, CursorRec> c;
    return c;
}
// Ids of the cursors made from pictures and copies: one sequence for both, above the
// system cursors' resource numbers, never reused.
uintptr_t NextCursorId()
{
    static win::IdSequence<uintptr_t> ids(0x40000);
    return ids.Next();
}
} // namespace

HWND SetCapture(HWND hwnd)
{
    HWND old = g_capture;
    QWidget* wd = WidgetOf(hwnd);
    // An unknown handle leaves the present capture as it is.
    if (!wd)
        return old;
    // The old window is told first, with the new owner in lParam. Setting the same window again
    // sends nothing.
    if (old && old != hwnd)
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    g_capture = hwnd;
    wd->grabMouse();
    return old;
}

BOOL ReleaseCapture()
{
    HWND old = g_capture;
    // Cleared before the message goes out, so a handler that asks for the capture sees none, and
    // one that calls ReleaseCapture again does not recurse.
    g_capture = nullptr;
    if (QWidget* wd = WidgetOf(old)) {
        wd->releaseMouse();
        SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    }
    return TRUE;
}

HWND GetCapture() { return IsWindow(g_capture) ? g_capture : nullptr; }

HCURSOR LoadCursorW(HINSTANCE inst, LPCWSTR name)
{
    if (!name)
        return nullptr;
    if (!inst && IS_INTRESOURCE(name)) {
        uintptr_t id = reinterpret_cast<uintptr_t>(name);
        Qt::CursorShape shape;
        switch (id) {
        case 32512: shape = Qt::ArrowCursor; break;
        case 32513: shape = Qt::IBeamCursor; break;
        case 32514: shape = Qt::WaitCursor; break;
        case 32515: shape = Qt::CrossCursor; break;
        case 32644: shape = Qt::SizeHorCursor; break;
        case 32645: shape = Qt::SizeVerCursor; break;
        case 32646: shape = Qt::SizeAllCursor; break;
        case 32648: shape = Qt::ForbiddenCursor; break;
        case 32649: shape = Qt::PointingHandCursor; break;
        case 32650: shape = Qt::BusyCursor; break;
        default: return nullptr;
        }
        // The resource number serves as the handle, so loading the same system cursor again only
        // rewrites the same entry.
        Cursors()[id] = CursorRec{shape, QCursor(), false};
        return reinterpret_cast<HCURSOR>(id);
    }
    // A module's cursor: the system cursor it stands for, or its own picture,
    // made once and shared, as the system shares resource cursors.
    afx::ResourceModule* m = inst && IS_INTRESOURCE(name) ? afx::FindResources(inst) : nullptr;
    UINT rid = static_cast<UINT>(reinterpret_cast<uintptr_t>(name));
    if (!m) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // The module may map the number to a system cursor, which is then loaded by the branch above.
    if (LPCWSTR sys = m->Cursor(rid))
        return LoadCursorW(nullptr, sys);
    const afx::ResourceModule::CursorPicture* pic = m->CursorImage(rid);
    if (!pic) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto key = std::make_pair(reinterpret_cast<uintptr_t>(inst), rid);
    if (auto it = SharedCursors().find(key); it != SharedCursors().end())
        return reinterpret_cast<HCURSOR>(it->second);
    HBITMAP bmp = gdi::DibToBitmap(pic->dib.data(), pic->dib.size());
    QImage img = bmp ? gdi::BitmapToImage(bmp) : QImage();
    if (bmp)
        DeleteObject(bmp);
    // Covers both a bitmap that could not be made and one without a picture. It has to come before
    // the clamping, whose upper limit would be -1 for an empty image.
    if (img.isNull()) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // The hot spot must lie inside the picture: with a width of 32, an x of 40 becomes 31.
    int hx = std::clamp(static_cast<int>(pic->hotSpot.x), 0, img.width() - 1);
    int hy = std::clamp(static_cast<int>(pic->hotSpot.y), 0, img.height() - 1);
    const uintptr_t id = NextCursorId();
    Cursors()[id] = CursorRec{Qt::BitmapCursor, QCursor(QPixmap::fromImage(img), hx, hy), true};
    // Being listed here also protects the cursor from DestroyCursor, since other callers may hold
    // the same handle.
    SharedCursors()[key] = id;
    return reinterpret_cast<HCURSOR>(id);
}

HCURSOR SetCursor(HCURSOR cursor)
{
    HCURSOR old = g_cursor;
    g_cursor = cursor;
    auto it = Cursors().find(reinterpret_cast<uintptr_t>(cursor));
    // The window with the capture gets the cursor, as the mouse belongs to it; otherwise it is the
    // widget under the pointer.
    QWidget* target = WidgetOf(g_capture);
    if (!target) {
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
            target = app->widgetAt(QCursor::pos());
    }
    if (target) {
        // A null cursor hides the pointer over the widget. A handle that is not in the table
        // leaves the widget's cursor as it was.
        if (!cursor)
            target->setCursor(Qt::BlankCursor);
        else if (it != Cursors().end())
            target->setCursor(it->second.isCustom ? it->second.custom : QCursor(it->second.shape));
    }
    return old;
}

HCURSOR GetCursor() { return g_cursor; }

BOOL GetCursorPos(POINT* pt)
{
    if (!pt)
        return FALSE;
    QPoint p = QCursor::pos();
    *pt = {p.x(), p.y()};
    return TRUE;
}

// Only copies are really removed. Shared cursors report success and stay, so a program that frees
// everything it loaded does no harm to other users.
BOOL DestroyCursor(HCURSOR cursor)
{
    uintptr_t id = reinterpret_cast<uintptr_t>(cursor);
    if (id >= 32512 && id <= 32650)
        return TRUE; // shared system cursors stay
    for (auto& [key, shared] : SharedCursors())
        if (shared == id)
            return TRUE; // and so do the modules' cursors
    return Cursors().erase(id) ? TRUE : FALSE;
}

HCURSOR CopyCursor(HCURSOR cursor)
{
    auto it = Cursors().find(reinterpret_cast<uintptr_t>(cursor));
    if (it == Cursors().end())
        return nullptr;
    // A copy of a shared cursor gets an id of its own outside the shared ones, so DestroyCursor
    // can remove it without touching the original.
    const uintptr_t id = NextCursorId();
    Cursors()[id] = it->second;
    return reinterpret_cast<HCURSOR>(id);
}

BOOL MessageBeep(UINT)
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->beep();
    return TRUE;
}

// ===== painting =====

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps)
{
    HDC dc = CurrentPaintDC(hwnd);
    if (ps) {
        *ps = PAINTSTRUCT{};
        ps->hdc = dc;
        GetClientRect(hwnd, &ps->rcPaint);
    }
    // EndPaint restores this state, so the two must be paired. What a handler selects or changes
    // in between does not leak into the next one using the same context.
    if (dc)
        SaveDC(dc);
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps)
{
    HDC dc = ps ? ps->hdc : CurrentPaintDC(hwnd);
    if (dc)
        RestoreDC(dc, -1);
    return TRUE;
}

HDC GetWindowDC(HWND) { return nullptr; }

// ===== system =====

DWORD GetSysColor(int index)
{
    // The classic scheme: what the code's colour choices were made against.
    switch (index) {
    case COLOR_SCROLLBAR: return RGB(200, 200, 200);
    case COLOR_BACKGROUND: return RGB(0, 0, 0);
    case COLOR_ACTIVECAPTION: return RGB(153, 180, 209);
    case COLOR_INACTIVECAPTION: return RGB(191, 205, 219);
    case COLOR_MENU: return RGB(240, 240, 240);
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME: return RGB(100, 100, 100);
    case COLOR_MENUTEXT:
    case COLOR_WINDOWTEXT:
    case COLOR_CAPTIONTEXT:
    case COLOR_BTNTEXT:
    case COLOR_INFOTEXT: return RGB(0, 0, 0);
    case COLOR_ACTIVEBORDER: return RGB(180, 180, 180);
    case COLOR_INACTIVEBORDER: return RGB(244, 247, 252);
    case COLOR_APPWORKSPACE: return RGB(171, 171, 171);
    // RGB keeps red in the low byte, so this is 0x00D77800 and not 0x000078D7.
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_INACTIVECAPTIONTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW: return RGB(105, 105, 105);
    case COLOR_3DLIGHT: return RGB(227, 227, 227);
    case COLOR_INFOBK: return RGB(255, 255, 225);
    case COLOR_HOTLIGHT: return RGB(0, 102, 204);
    // An unknown index gives 0, which is also black, so the result cannot show an error.
    default: return 0;
    }
}

// Each brush is made on first use and kept for later calls, so callers share it and must not
// delete it.
HBRUSH GetSysColorBrush(int index)
{
    static std::unordered_map<int, HBRUSH> brushes;
    // Checked before the lookup, because indexing the map would add an entry for the bad index.
    if (index < 0 || index > COLOR_HOTLIGHT)
        return nullptr;
    auto& b = brushes[index];
    if (!b)
        b = CreateSolidBrush(GetSysColor(index));
    return b;
}

int GetSystemMetrics(int index)
{
    // The size reported when there is no GUI application or no screen. The other metrics are fixed
    // and do not follow the desktop's style.
    QSize screen(1920, 1080);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* s = app->primaryScreen())
            screen = s->geometry().size();
    switch (index) {
    case SM_CXSCREEN: return screen.width();
    case SM_CYSCREEN: return screen.height();
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 20;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    default: return 0;
    }
}

// Gives the pointer's position at the moment of the call, not when the message was made. Each
// coordinate is a signed 16-bit half.
DWORD GetMessagePos()
{
    QPoint p = QCursor::pos();
    return static_cast<DWORD>(MAKELONG(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())));
}

// Milliseconds since the first call, which starts the clock, so only differences mean anything. A
// 32-bit LONG turns negative after 2^31 ms, about 24.8 days, so compare times by subtracting.
LONG GetMessageTime()
{
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return static_cast<LONG>(t.elapsed());
}

// ===== rectangles =====

BOOL SetRect(RECT* rc, int l, int t, int r, int b)
{
    if (!rc)
        return FALSE;
    *rc = {l, t, r, b};
    return TRUE;
}
BOOL SetRectEmpty(RECT* rc) { return SetRect(rc, 0, 0, 0, 0); }
// A null rectangle counts as empty, and so does one whose edges are equal or the wrong way round.
BOOL IsRectEmpty(const RECT* rc) { return !rc || rc->right <= rc->left || rc->bottom <= rc->top; }
BOOL PtInRect(const RECT* rc, POINT pt)
{
    // The left and top edges belong to the rectangle, the right and bottom do not: in {0, 0, 10,
    // 10} the point (9, 9) is inside and (10, 10) is not.
    return rc && pt.x >= rc->left && pt.x < rc->right && pt.y >= rc->top && pt.y < rc->bottom;
}
BOOL OffsetRect(RECT* rc, int dx, int dy)
{
    if (!rc)
        return FALSE;
    *rc = {rc->left + dx, rc->top + dy, rc->right + dx, rc->bottom + dy};
    return TRUE;
}
// Moves every edge outwards, so the width grows by 2 * dx. Negative values shrink it and can turn
// the edges round, which IsRectEmpty then reports as empty.
BOOL InflateRect(RECT* rc, int dx, int dy)
{
    if (!rc)
        return FALSE;
    *rc = {rc->left - dx, rc->top - dy, rc->right + dx, rc->bottom + dy};
    return TRUE;
}
BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b)
{
    if (!dst || !a || !b)
        return FALSE;
    // Worked out in a local first, so dst may be the same rectangle as a or b. {0, 0, 10, 10} and
    // {5, 5, 20, 20} give {5, 5, 10, 10}.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    // Rectangles that only touch share no area. The result is then all zeros, not the crossed
    // edges.
    if (IsRectEmpty(&r)) {
        *dst = {0, 0, 0, 0};
        return FALSE;
    }
    *dst = r;
    return TRUE;
}
BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b)
{
    if (!dst || !a || !b)
        return FALSE;
    // An empty rectangle is left out, or its corner would stretch the result: {0, 0, 0, 0} with
    // {5, 5, 8, 8} gives {5, 5, 8, 8}.
    if (IsRectEmpty(a))
        *dst = *b;
    else if (IsRectEmpty(b))
        *dst = *a;
    else
        *dst = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
    return !IsRectEmpty(dst);
}
BOOL EqualRect(const RECT* a, const RECT* b)
{
    // A null on either side gives FALSE, even when both are null.
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
BOOL CopyRect(RECT* dst, const RECT* src)
{
    if (!dst || !src)
        return FALSE;
    *dst = *src;
    return TRUE;
}

#include "afx/qtbridge.h"

QWidget* afx::WidgetOf(HWND hwnd) { return afx::detail::WidgetOf(hwnd); }
HWND afx::HandleOf(const QWidget* widget) { return afx::detail::FromWidget(widget); }
