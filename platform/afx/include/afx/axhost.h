// Hosting of controls by class id (the outside control library's controls) in
// our windows and dialogs, and event sinks by dispatch id (ON_EVENT).
// A hosted control shows itself through IWindowedControl in the window we give
// it and names its event interface, to which the host connects its sinks.
#pragma once

#include <tuple>
#include <vector>
#include <type_traits>

#include "afx/afxwin.h"
#include "com/automation.h"
#include "com/connpt.h"

inline constexpr IID IID_IWindowedControl = {
    0x7C1D4A60, 0x2E5B, 0x4F07, {0x8B, 0x3A, 0x61, 0x0C, 0x95, 0xE2, 0x4D, 0x18}};

struct IWindowedControl : public IUnknown {
    // Makes the control's window as a child filling `host`.
    STDMETHOD(CreateInWindow)(HWND host) PURE;
    STDMETHOD(DestroyInWindow)() PURE;
    // The dispatch interface its events arrive on.
    STDMETHOD(GetEventInterface)(IID* iid) PURE;
};
HARMOLITH_DECLARE_IID(IWindowedControl, IID_IWindowedControl)

#define AX_HOST_CLASS u"AtlAxWin"

namespace afx {

// A host window with the control of `clsid` in it; null when the class cannot
// be made or does not show itself in a window. Before its window exists the
// control gets its initialisation data, "Name=Value" texts, through
// IPersistPropertyBag::Load; without any, IPersistStreamInit::InitNew.
HWND CreateControlHost(REFCLSID clsid, LPCWSTR name, DWORD style, const RECT& rc, HWND parent, UINT id,
                       const std::vector<const char16_t*>* init = nullptr);
// The hosted control's object (no reference added); null for other windows.
IUnknown* HostedControl(HWND host);
// Asks the control in dialog item `id` for an interface (a reference the caller releases).
HRESULT QueryHostedControl(HWND dlg, int id, REFIID iid, void** out);

// One ON_EVENT entry: item id, dispatch id and the call that unpacks the arguments.
struct EventSinkEntry {
    UINT id;
    DISPID dispid;
    bool (*invoke)(void* target, DISPPARAMS* params);
};
struct EventSinkMap {
    const EventSinkMap* (*base)();
    const EventSinkEntry* entries;
};

// Connects the window's event map to the hosted controls among its children;
// the connections end when the window is destroyed. `target` is the object the
// handlers run on (it lives as long as the window).
void ConnectEventSinks(HWND owner, void* target, const EventSinkMap* map);
void ConnectEventSinks(CWnd* owner, const EventSinkMap* map);
void DisconnectEventSinks(HWND owner);

namespace detail {
template <class T> T FromVariant(const VARIANTARG& v)
{
    VARIANTARG c;
    VariantInit(&c);
    T out{};
    if constexpr (std::is_same_v<T, BSTR>) {
        out = v.vt == VT_BSTR ? v.bstrVal : nullptr;
    } else if constexpr (std::is_same_v<T, IDispatch*>) {
        out = v.vt == VT_DISPATCH ? v.pdispVal : nullptr;
    } else if constexpr (std::is_same_v<T, IUnknown*>) {
        out = v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH ? v.punkVal : nullptr;
    } else {
        VARTYPE want = std::is_same_v<T, float>    ? VT_R4
                       : std::is_same_v<T, double> ? VT_R8
                       : sizeof(T) == 2            ? VT_I2
                       : sizeof(T) == 1            ? VT_UI1
                       : sizeof(T) == 8            ? VT_I8
                                                   : VT_I4;
        if (SUCCEEDED(VariantChangeType(&c, &v, 0, want))) {
            switch (want) {
            case VT_R4: out = static_cast<T>(c.fltVal); break;
            case VT_R8: out = static_cast<T>(c.dblVal); break;
            case VT_I2: out = static_cast<T>(c.iVal); break;
            case VT_UI1: out = static_cast<T>(c.bVal); break;
            case VT_I8: out = static_cast<T>(c.llVal); break;
            default: out = static_cast<T>(c.lVal); break;
            }
        }
        VariantClear(&c);
    }
    return out;
}

// Calls a handler with the event's arguments (which arrive last first).
template <class T, class R, class... Args, size_t... I>
bool InvokeHandler(T* obj, R (T::*fn)(Args...), DISPPARAMS* p, std::index_sequence<I...>)
{
    if (!p || p->cArgs != sizeof...(Args))
        return false;
    (void)p;
    (obj->*fn)(FromVariant<std::decay_t<Args>>(p->rgvarg[sizeof...(Args) - 1 - I])...);
    return true;
}
template <class T, class R, class... Args> bool InvokeHandler(T* obj, R (T::*fn)(Args...), DISPPARAMS* p)
{
    return InvokeHandler(obj, fn, p, std::index_sequence_for<Args...>{});
}
} // namespace detail

} // namespace afx

// The parameter descriptions the code writes; the handler's own signature is what counts here.
#define VTS_I2 " I2"
#define VTS_I4 " I4"
#define VTS_R4 " R4"
#define VTS_R8 " R8"
#define VTS_BSTR " BSTR"
#define VTS_BOOL " BOOL"
#define VTS_UNKNOWN " UNKNOWN"
#define VTS_DISPATCH " DISPATCH"
#define VTS_NONE ""

#define DECLARE_EVENTSINK_MAP()                                                                                        \
protected:                                                                                                             \
    static const afx::EventSinkMap* GetThisEventSinkMap();                                                             \
    const afx::EventSinkMap* GetEventSinkMap() const override;

#define BEGIN_EVENTSINK_MAP(theClass, baseClass)                                                                       \
    const afx::EventSinkMap* theClass::GetEventSinkMap() const { return GetThisEventSinkMap(); }                       \
    const afx::EventSinkMap* theClass::GetThisEventSinkMap()                                                           \
    {                                                                                                                  \
        using ThisClass = theClass;                                                                                    \
        using TheBaseClass = baseClass;                                                                                \
        static_assert(sizeof(ThisClass) > 0);                                                                          \
        static const afx::EventSinkEntry _entries[] = {
#define ON_EVENT(theClass, id, dispid, pfn, vtsParams)                                                                 \
    {static_cast<UINT>(id), static_cast<DISPID>(dispid), [](void* t_, DISPPARAMS* p_) -> bool {                        \
         return afx::detail::InvokeHandler(static_cast<ThisClass*>(static_cast<CCmdTarget*>(t_)), pfn, p_);            \
     }},
#define END_EVENTSINK_MAP()                                                                                            \
    {                                                                                                                  \
        0, 0, nullptr                                                                                                  \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const afx::EventSinkMap map = {&TheBaseClass::GetThisEventSinkMap, &_entries[0]};                           \
    return &map;                                                                                                       \
    }
