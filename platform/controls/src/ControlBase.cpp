/*
 * Runs the window side of a control: it creates a child window in a host, routes its messages to
 * the object, limits how often it repaints and applies initialisation data. Proc finds the object
 * through the window's user data, which is set after creation and cleared before destruction, so
 * outside that span messages get default handling. Repaint requests from other threads pass
 * through an atomic flag and a posted message; the painting itself happens in Proc. The values a
 * control shows are guarded by lock_, which is held while initialisation data is applied but not
 * while Paint runs.
 */
#include "ControlBase.h"

#include <QDateTime>
#include <QWidget>

#include "afx/qtbridge.h"
#include "gdi/qtbridge.h"

namespace controls {

namespace {

constexpr const char16_t* kClassName = u"HarmolithControlWindow";
std::atomic<bool> g_pinned{false};

// Controls may be created repeatedly or from several threads; call_once keeps the class from being
// registered twice.
void RegisterControlClass()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &ControlWindow::Proc;
        wc.lpszClassName = kClassName;
        RegisterClassW(&wc);
        // The class's procedure lives in this library: it stays loaded from now on.
        NoteLibraryPinned();
    });
}

long long NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

} // namespace

void NoteLibraryPinned() { g_pinned = true; }
bool LibraryPinned() { return g_pinned.load(); }

BSTR AllocBstr(std::u16string_view s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }
// A null BSTR counts as empty text. The length comes from the BSTR itself, so embedded zero
// characters survive.
std::u16string FromBstr(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }
QString ToQString(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

ControlWindow::~ControlWindow() { DestroyControlWindow(); }

// One window at a time: a second call fails until the first window is gone. The window fills the
// host's client area, whose right and bottom edges are its width and height because the rectangle
// starts at 0, 0.
HRESULT ControlWindow::CreateWindowIn(HWND host)
{
    if (!IsWindow(host))
        return E_INVALIDARG;
    if (hwnd_.load())
        return E_UNEXPECTED;
    RegisterControlClass();
    RECT rc{};
    GetClientRect(host, &rc);
    HWND w = CreateWindowExW(0, kClassName, u"", WS_CHILD | WS_VISIBLE, 0, 0, rc.right, rc.bottom, host, nullptr,
                             nullptr, nullptr);
    if (!w)
        return E_FAIL;
    // Messages sent during CreateWindowExW arrive before this line and get default handling. What
    // a control needs to do at creation belongs in WindowCreated.
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    hwnd_ = w;
    if (QWidget* widget = afx::WidgetOf(w)) {
        widget->setFocusPolicy(Qt::StrongFocus);
        widget->setAttribute(Qt::WA_NoSystemBackground, true);
        widget->setAutoFillBackground(false);
    }
    WindowCreated();
    return S_OK;
}

void ControlWindow::DestroyControlWindow()
{
    // The exchange lets one call alone take the handle, so an explicit call followed by the
    // destructor destroys the window once.
    HWND w = hwnd_.exchange(nullptr);
    if (w && IsWindow(w)) {
        WindowDestroying();
        // Cleared before DestroyWindow, so that the messages of destruction don't reach an object
        // that may already be in its destructor.
        SetWindowLongPtrW(w, GWLP_USERDATA, 0);
        DestroyWindow(w);
    }
}

QWidget* ControlWindow::Widget() const
{
    HWND w = hwnd_.load();
    return w ? afx::WidgetOf(w) : nullptr;
}

void ControlWindow::RequestRepaint()
{
    HWND w = hwnd_.load();
    if (!w)
        return;
    // While a repaint is pending, further requests cost nothing but this exchange, however fast
    // blocks come in. If posting fails the flag must be taken back, or later requests would wait
    // for a message that isn't coming.
    if (!repaintPending_.exchange(true))
        if (!PostMessageW(w, kRepaintMessage, 0, 0))
            repaintPending_ = false;
}

void ControlWindow::HandleRepaintMessage()
{
    HWND w = hwnd_.load();
    if (!w)
        return;
    long long now = NowMs();
    // A repaint too soon after the last is put off by a timer for the rest of the interval. If the
    // interval were 40 ms and the last repaint 15 ms ago, the timer would run 25 ms.
    // repaintPending_ stays set meanwhile, so no more messages are posted.
    long long wait = lastInvalidateMs_ + kMinRepaintMs - now;
    if (wait > 0) {
        SetTimer(w, kRepaintTimer, static_cast<UINT>(wait), nullptr);
        return;
    }
    lastInvalidateMs_ = now;
    repaintPending_ = false;
    InvalidateRect(w, nullptr, FALSE);
}

bool ControlWindow::Message(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

// The end of the chain: derived classes try their own names first and pass the rest here. The
// colour is parsed into a local, so a refused value leaves the background as it was.
InitResult ControlWindow::ApplyInit(std::u16string_view name, std::u16string_view value)
{
    if (SameName(name, u"BackColor")) {
        COLORREF c = 0;
        InitResult r = InitColor(value, c);
        if (r == InitResult::Applied)
            SetBack(c);
        return r;
    }
    return InitResult::UnknownName;
}

// A bad or unknown entry doesn't stop the loading: it is noted, the rest are applied, and one
// warning lists them together. A bag that cannot list its names applies nothing, yet InitDone and
// the repaint still follow and the result is S_OK.
HRESULT ControlWindow::LoadInitData(IPropertyBag* bag)
{
    if (bag == nullptr)
        return E_POINTER;
    std::vector<std::u16string> problems;
    if (CComPtr<IPropertyBagNames> names;
        SUCCEEDED(bag->QueryInterface(IID_IPropertyBagNames, reinterpret_cast<void**>(&names)))) {
        ULONG count = 0;
        names->GetNameCount(&count);
        for (ULONG i = 0; i < count; ++i) {
            CComBSTR name;
            if (FAILED(names->GetName(i, &name)))
                continue;
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_BSTR;
            std::u16string n = FromBstr(name);
            name.Empty();
            if (FAILED(bag->Read(n.c_str(), &v, nullptr))) {
                problems.push_back(n);
                continue;
            }
            // A value that is not a string is passed on as empty text, and ApplyInit decides
            // whether that is acceptable.
            std::u16string value = v.vt == VT_BSTR ? FromBstr(v.bstrVal) : std::u16string();
            VariantClear(&v);
            InitResult r;
            {
                // The lock is taken for each entry, not for the whole loop, so the bag's own
                // methods run without it.
                std::lock_guard g(lock_);
                r = ApplyInit(n, value);
            }
            if (r == InitResult::UnknownName)
                problems.push_back(u"unknown " + n.substr(0, 64));
            else if (r == InitResult::BadValue)
                problems.push_back(u"bad " + n.substr(0, 64));
        }
    }
    {
        std::lock_guard g(lock_);
        InitDone(problems);
    }
    if (!problems.empty()) {
        QString list;
        for (const std::u16string& p : problems)
            list += (list.isEmpty() ? QString() : QStringLiteral(", ")) + ToQString(p);
        qWarning("%s: initialisation data not taken (defaults kept): %s", KindName(), list.toUtf8().constData());
    }
    RequestRepaint();
    return S_OK;
}

InitResult InitColor(std::u16string_view text, COLORREF& out)
{
    return ParseInitColor(text, out) ? InitResult::Applied : InitResult::BadValue;
}
InitResult InitText(std::u16string_view text, std::u16string& out)
{
    return ParseInitText(text, out) ? InitResult::Applied : InitResult::BadValue;
}
InitResult InitFlag(std::u16string_view text, bool& out)
{
    return ParseInitBool(text, out) ? InitResult::Applied : InitResult::BadValue;
}

HRESULT ControlWindow::ReadText(BSTR* out, const std::u16string& value) const
{
    if (out == nullptr)
        return E_POINTER;
    std::lock_guard g(lock_);
    *out = AllocBstr(value);
    // Empty text still yields a valid BSTR, so null here can only mean that memory ran out.
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ControlWindow::StoreText(BSTR in, std::u16string& value)
{
    // Copied and measured before the value is touched: text that is too long leaves the old value
    // in place. Null stores empty text.
    std::u16string t = FromBstr(in);
    if (t.size() > kMaxInitText)
        return E_INVALIDARG;
    return Store([&] { value = std::move(t); });
}

HRESULT ControlWindow::ReadFlag(VARIANT_BOOL* out, const bool& value) const
{
    if (out == nullptr)
        return E_POINTER;
    std::lock_guard g(lock_);
    *out = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Gives 0 by 0 while there is no window.
QSize ControlWindow::ClientSize() const
{
    RECT rc{};
    if (HWND w = hwnd_.load())
        GetClientRect(w, &rc);
    return QSize(rc.right, rc.bottom);
}

void ControlWindow::FillBack(QPainter& p, const QRect& rc)
{
    if (hasBack_)
        p.fillRect(rc, gdi::ToQColor(back_));
}

LRESULT CALLBACK ControlWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    auto* self = reinterpret_cast<ControlWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
    case kRepaintMessage: self->HandleRepaintMessage(); return 0;
    case WM_TIMER:
        if (wp == kRepaintTimer) {
            KillTimer(hwnd, kRepaintTimer);
            self->lastInvalidateMs_ = NowMs();
            self->repaintPending_ = false;
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        }
        break;
    case WM_ERASEBKGND:
        // Nothing behind the control unless it has a colour: the host's picture shows through.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (QPainter* p = gdi::PainterOf(dc)) {
            // Saved and restored around the drawing, so a pen or font set by Paint doesn't remain
            // on the painter.
            p->save();
            RECT rc{};
            GetClientRect(hwnd, &rc);
            QRect r(0, 0, rc.right, rc.bottom);
            {
                std::lock_guard g(self->lock_);
                self->FillBack(*p, r);
            }
            // Called after the lock is released, because the analyzers' Paint takes it itself to
            // copy what it draws.
            self->Paint(*p, r);
            p->restore();
            ++self->paints_;
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    default: break;
    }
    LRESULT result = 0;
    if (self->Message(msg, wp, lp, result))
        return result;
    // Reached when the window is destroyed from outside, for example along with its host;
    // DestroyControlWindow has cleared the user data by then. Forgetting the handle stops later
    // repaint requests from using it.
    if (msg == WM_NCDESTROY)
        self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace controls
