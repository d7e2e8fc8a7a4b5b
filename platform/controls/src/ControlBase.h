// What every control of the library shares: its window (a child of the host's,
// drawn with Qt through the window's paint DC and fed the window messages, so a
// host drives it with SendMessage as well as with the mouse), the lock that
// guards its state, repaints requested from any thread, and initialisation data.
//
// Thread: Qt and the window are touched on the UI thread only. A setter called
// on any other thread stores under Lock() and calls RequestRepaint(), which posts
// one repaint message; repaints are limited to 30 a second.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <QPainter>
#include <QRect>
#include <QSize>

#include "afx/axhost.h"
#include "afx/winuser.h"
#include "com/atl/dispatch.h"
#include "com/atl/module.h"
#include "com/propbag.h"

#include "controls/InitData.h"

class QWidget;

namespace controls {

// Messages of our own on a control's window.
inline constexpr UINT kRepaintMessage = WM_APP + 0x317;
inline constexpr UINT_PTR kRepaintTimer = 0x3170;
inline constexpr int kMinRepaintMs = 33;

class ControlWindow {
public:
    ControlWindow() = default;
    virtual ~ControlWindow();
    ControlWindow(const ControlWindow&) = delete;
    ControlWindow& operator=(const ControlWindow&) = delete;

    HRESULT CreateWindowIn(HWND host);
    void DestroyControlWindow();
    HWND Hwnd() const { return hwnd_.load(); }
    QWidget* Widget() const;
    // Any thread: the state changed, draw it again soon.
    void RequestRepaint();
    std::recursive_mutex& StateLock() { return lock_; }

    // Initialisation data: every name of the bag is offered to ApplyInit; names
    // it does not know and values it refuses give one warning for the whole bag.
    HRESULT LoadInitData(IPropertyBag* bag);

    // The colour a host gave (none: draw nothing behind the control).
    bool HasBackColor() const
    {
        std::lock_guard g(lock_);
        return hasBack_;
    }
    COLORREF BackColor() const
    {
        std::lock_guard g(lock_);
        return back_;
    }
    void SetBack(COLORREF c)
    {
        std::lock_guard g(lock_);
        back_ = c;
        hasBack_ = true;
    }

    // Number of paints done, for tests that wait for a picture.
    long PaintCount() const { return paints_.load(); }

protected:
    virtual void Paint(QPainter& p, const QRect& rc) = 0;
    // Window messages before the default handling; true when handled.
    virtual bool Message(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
    virtual void WindowCreated() {}
    virtual void WindowDestroying() {}
    // Known init names; false (with no change) for an unknown name or a bad value.
    virtual InitResult ApplyInit(std::u16string_view name, std::u16string_view value);
    // After a whole bag: checks across values (a minimum above the maximum).
    virtual void InitDone(std::vector<std::u16string>& problems) { (void)problems; }
    // The control's name in warnings.
    virtual const char* KindName() const = 0;

    void FillBack(QPainter& p, const QRect& rc);
    // Stores under the lock and draws again: the shape of every setter.
    template <class F> HRESULT Store(F f)
    {
        {
            std::lock_guard g(lock_);
            f();
        }
        RequestRepaint();
        return S_OK;
    }
    QSize ClientSize() const;
    // The shapes of the text and flag properties: read under the lock, or checked
    // (at most kMaxInitText characters) and stored.
    HRESULT ReadText(BSTR* out, const std::u16string& value) const;
    HRESULT StoreText(BSTR in, std::u16string& value);
    HRESULT ReadFlag(VARIANT_BOOL* out, const bool& value) const;
    template <class T, class V> HRESULT ReadValue(T* out, const V& value) const
    {
        if (out == nullptr)
            return E_POINTER;
        std::lock_guard g(lock_);
        *out = static_cast<T>(value);
        return S_OK;
    }

    mutable std::recursive_mutex lock_;

public:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

private:
    void HandleRepaintMessage();

    std::atomic<HWND> hwnd_{nullptr};
    std::atomic<bool> repaintPending_{false};
    std::atomic<long> paints_{0};
    long long lastInvalidateMs_ = 0;
    COLORREF back_ = 0;
    bool hasBack_ = false;
};

// One init value into `out`, which keeps its value when the text does not read.
InitResult InitColor(std::u16string_view text, COLORREF& out);
InitResult InitText(std::u16string_view text, std::u16string& out);
InitResult InitFlag(std::u16string_view text, bool& out);
template <class T> InitResult InitInt(std::u16string_view text, long long lo, long long hi, T& out)
{
    long long n = 0;
    if (!ParseInitInt(text, lo, hi, n))
        return InitResult::BadValue;
    out = static_cast<T>(n);
    return InitResult::Applied;
}

// Keeps the library loaded once a window class or a picture of it exists.
void NoteLibraryPinned();
bool LibraryPinned();

// The COM face every control shares: window, persistence, class information.
// T derives from this and adds its interfaces, connection points and COM map,
// listing CONTROL_COM_ENTRIES.
template <class T, const CLSID* pclsid, const IID* pevents>
class CControl : public CComObjectRootEx<CComMultiThreadModel>,
                 public CComCoClass<T, pclsid>,
                 public ControlWindow,
                 public IWindowedControl,
                 public IPersistPropertyBag,
                 public IPersistStreamInit,
                 public IProvideClassInfo2Impl<pclsid, pevents> {
public:
    // IWindowedControl
    STDMETHOD(CreateInWindow)(HWND host) override { return CreateWindowIn(host); }
    STDMETHOD(DestroyInWindow)() override
    {
        DestroyControlWindow();
        return S_OK;
    }
    STDMETHOD(GetEventInterface)(IID* iid) override
    {
        if (iid == nullptr)
            return E_POINTER;
        *iid = pevents != nullptr ? *pevents : IID_NULL;
        return pevents != nullptr ? S_OK : CONNECT_E_NOCONNECTION;
    }
    // IPersist, IPersistPropertyBag, IPersistStreamInit
    STDMETHOD(GetClassID)(CLSID* clsid) override
    {
        if (clsid == nullptr)
            return E_POINTER;
        *clsid = *pclsid;
        return S_OK;
    }
    STDMETHOD(InitNew)() override { return S_OK; }
    STDMETHOD(Load)(IPropertyBag* bag, IErrorLog*) override { return LoadInitData(bag); }
    STDMETHOD(Save)(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }
    STDMETHOD(IsDirty)() override { return S_FALSE; }
    STDMETHOD(Load)(IStream*) override { return E_NOTIMPL; }
    STDMETHOD(Save)(IStream*, BOOL) override { return E_NOTIMPL; }
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER* size) override
    {
        if (size == nullptr)
            return E_POINTER;
        size->QuadPart = 0;
        return S_OK;
    }

    void FinalRelease() { DestroyControlWindow(); }
};

#define CONTROL_COM_ENTRIES()                                                                                          \
    COM_INTERFACE_ENTRY(IWindowedControl)                                                                              \
    COM_INTERFACE_ENTRY(IPersistPropertyBag)                                                                           \
    COM_INTERFACE_ENTRY(IPersistStreamInit)                                                                            \
    COM_INTERFACE_ENTRY2(IPersist, IPersistPropertyBag)                                                                \
    COM_INTERFACE_ENTRY(IProvideClassInfo2)                                                                            \
    COM_INTERFACE_ENTRY(IProvideClassInfo)

// Text helpers shared by the controls.
BSTR AllocBstr(std::u16string_view s);
std::u16string FromBstr(BSTR b);
QString ToQString(std::u16string_view s);

} // namespace controls
