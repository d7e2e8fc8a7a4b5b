// ATL sink maps for dialogs that host controls. A dialog class derives from one
// IDispEventImpl<id, Class, &DIID> per control whose events it wants (or
// IDispEventImpl<id, Class> for the control's default source interface), lists
// its handlers in a sink map and connects them all once its controls exist:
//
//     class CPage : public CAxDialogImpl<CPage>,
//                   public IDispEventImpl<IDC_KNOB, CPage, &DIID__IKnobEvents>,
//                   public IDispEventImpl<IDC_GRAPH, CPage> {
//         BEGIN_SINK_MAP(CPage)
//             SINK_ENTRY_EX(IDC_KNOB, DIID__IKnobEvents, 1, &CPage::OnKnob)
//             SINK_ENTRY(IDC_GRAPH, 4, &CPage::OnGraphSelect)
//         END_SINK_MAP()
//         ... AtlAdviseSinkMap(this, true) in WM_INITDIALOG, false in WM_DESTROY
//     };
//
// The sinks are platform/com's IDispEventImpl; this header adds the default
// source interface case and the table AtlAdviseSinkMap walks, which needs to
// reach each entry's sink base from the entry alone.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "afx/afxwin.h"
#include "com/atl/entries.h"
#include "com/atl/sink.h"
#include "com/typeinfo.h"

// A sink without an interface id listens on the control's default source interface.
template <UINT nID, class T, const IID* pdiid = &IID_NULL> class IDispEventImpl;

namespace afx {

// The dispatch interface a control raises its events on: what its class
// information names as default source, else what a windowed control reports.
HRESULT DefaultSourceInterface(IUnknown* control, IID* iid);

namespace detail {
struct SinkAdviseEntry {
    UINT id;
    const IID* iid;
    HRESULT (*advise)(void* owner, IUnknown* control);
    HRESULT (*unadvise)(void* owner, IUnknown* control);
    bool (*connected)(void* owner);
};
// The control of dialog item `id` (no reference added), null without one.
IUnknown* ControlOfItem(HWND dlg, int id);
} // namespace detail

} // namespace afx

template <UINT nID, class T> class IDispEventImpl<nID, T, &IID_NULL> {
public:
    IDispEventImpl() : m_sink(this) {}
    IDispEventImpl(const IDispEventImpl&) = delete;
    IDispEventImpl& operator=(const IDispEventImpl&) = delete;

    HRESULT DispEventAdvise(IUnknown* source, const IID* piid = &IID_NULL)
    {
        if (source == nullptr)
            return E_POINTER;
        if (m_cookie != 0)
            return CONNECT_E_ADVISELIMIT;
        IID iid = piid ? *piid : IID_NULL;
        if (iid == IID_NULL) {
            HRESULT hr = afx::DefaultSourceInterface(source, &iid);
            if (FAILED(hr))
                return hr;
        }
        // The connection point asks the sink for this id while advising.
        m_adviseIid = iid;
        HRESULT hr = AtlAdvise(source, static_cast<IDispatch*>(&m_sink), iid, &m_cookie);
        if (FAILED(hr)) {
            m_cookie = 0;
            m_adviseIid = IID_NULL;
        }
        return hr;
    }
    HRESULT DispEventUnadvise(IUnknown* source, const IID* piid = nullptr)
    {
        if (m_cookie == 0)
            return CONNECT_E_NOCONNECTION;
        HRESULT hr = AtlUnadvise(source, piid != nullptr && *piid != IID_NULL ? *piid : m_adviseIid, m_cookie);
        if (SUCCEEDED(hr))
            m_cookie = 0;
        return hr;
    }
    DWORD GetEventCookie() const { return m_cookie; }

private:
    // The sink lives inside its owner (CComObjectStackEx): the owner's lifetime is what counts.
    class SinkImpl : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IDispatch {
    public:
        BEGIN_COM_MAP(SinkImpl)
        COM_INTERFACE_ENTRY(IDispatch)
        COM_INTERFACE_ENTRY_DYNAMIC_IID(AdvisedIid, IDispatch)
        END_COM_MAP()

        explicit SinkImpl(IDispEventImpl* owner) : m_owner(owner) {}
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override
        {
            if (pctinfo == nullptr)
                return E_POINTER;
            *pctinfo = 0;
            return S_OK;
        }
        STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** pp) override
        {
            if (pp != nullptr)
                *pp = nullptr;
            return E_NOTIMPL;
        }
        STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
        STDMETHOD(Invoke)
        (DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
        {
            if (result != nullptr)
                VariantInit(result);
            const IID& advised = m_owner->m_adviseIid;
            for (const auto* e = T::_GetSinkMap(); e->iid != nullptr; ++e)
                if (e->id == nID && e->dispid == dispid && (*e->iid == IID_NULL || *e->iid == advised))
                    return e->call(static_cast<T*>(m_owner), params);
            return S_OK;
        }

        // The interface the sink is advised on; the connection point asks for it while advising.
        const IID& AdvisedIid() const { return m_owner->m_adviseIid; }

    private:
        IDispEventImpl* m_owner;
    };

    CComObjectStackEx<SinkImpl> m_sink;
    DWORD m_cookie = 0;
    IID m_adviseIid = IID_NULL;
};

// The sink map: platform/com's table (which the sinks route by) plus, per
// entry, how to reach the entry's sink base for advising.
#undef BEGIN_SINK_MAP
#undef SINK_ENTRY_EX
#undef SINK_ENTRY
#undef END_SINK_MAP

#define BEGIN_SINK_MAP(x)                                                                                              \
    using _SinkMapClass = x;                                                                                           \
    static const ::com::atl::SinkEntry* _GetSinkMap() { return _GetSinkMaps().first; }                                 \
    static const ::afx::detail::SinkAdviseEntry* _GetSinkAdviseMap() { return _GetSinkMaps().second; }                 \
    static std::pair<const ::com::atl::SinkEntry*, const ::afx::detail::SinkAdviseEntry*> _GetSinkMaps()               \
    {                                                                                                                  \
        struct Row {                                                                                                   \
            ::com::atl::SinkEntry route;                                                                               \
            ::afx::detail::SinkAdviseEntry advise;                                                                     \
        };                                                                                                             \
        static const Row _rows[] = {
#define SINK_ENTRY_EX(id, iid, dispid, fn)                                                                             \
    {{static_cast<UINT>(id), &(iid), static_cast<DISPID>(dispid), &::com::atl::SinkThunk<_SinkMapClass, fn>::Call},    \
     {static_cast<UINT>(id), &(iid),                                                                                   \
      [](void* o_, IUnknown* c_) -> HRESULT {                                                                          \
          return static_cast<IDispEventImpl<static_cast<UINT>(id), _SinkMapClass, &(iid)>*>(                           \
                     static_cast<_SinkMapClass*>(o_))                                                                  \
              ->DispEventAdvise(c_, &(iid));                                                                           \
      },                                                                                                               \
      [](void* o_, IUnknown* c_) -> HRESULT {                                                                          \
          return static_cast<IDispEventImpl<static_cast<UINT>(id), _SinkMapClass, &(iid)>*>(                           \
                     static_cast<_SinkMapClass*>(o_))                                                                  \
              ->DispEventUnadvise(c_, &(iid));                                                                         \
      },                                                                                                               \
      [](void* o_) -> bool {                                                                                           \
          return static_cast<IDispEventImpl<static_cast<UINT>(id), _SinkMapClass, &(iid)>*>(                           \
                     static_cast<_SinkMapClass*>(o_))                                                                  \
                     ->GetEventCookie() != 0;                                                                          \
      }}},
#define SINK_ENTRY(id, dispid, fn) SINK_ENTRY_EX(id, IID_NULL, dispid, fn)
#define END_SINK_MAP()                                                                                                 \
    {                                                                                                                  \
        {0, nullptr, 0, nullptr}, { 0, nullptr, nullptr, nullptr, nullptr }                                            \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const auto _split = [] {                                                                                    \
        constexpr std::size_t n = sizeof(_rows) / sizeof(_rows[0]);                                                    \
        std::pair<std::array<::com::atl::SinkEntry, n>, std::array<::afx::detail::SinkAdviseEntry, n>> s{};            \
        for (std::size_t i = 0; i < n; ++i) {                                                                          \
            s.first[i] = _rows[i].route;                                                                               \
            s.second[i] = _rows[i].advise;                                                                             \
        }                                                                                                              \
        return s;                                                                                                      \
    }();                                                                                                               \
    return {_split.first.data(), _split.second.data()};                                                                \
    }

// Connects (or disconnects) every sink of obj's sink map to the control in its
// dialog item, in map order. Connecting stops at the first failure and returns
// it (E_FAIL for a missing item or one that hosts no control), leaving the
// sinks before it connected; a sink already connected is left as it is.
// Disconnecting goes through every connected sink and returns the first failure.
template <class T> HRESULT AtlAdviseSinkMap(T* obj, bool advise)
{
    if (!obj || !::IsWindow(obj->m_hWnd))
        return E_UNEXPECTED;
    const afx::detail::SinkAdviseEntry* map = T::_GetSinkAdviseMap();
    HRESULT first = S_OK;
    for (const afx::detail::SinkAdviseEntry* e = map; e->iid != nullptr; ++e) {
        // Several entries of one control share its sink: handle each sink once.
        bool seen = false;
        for (const afx::detail::SinkAdviseEntry* p = map; p != e && !seen; ++p)
            seen = p->id == e->id && *p->iid == *e->iid;
        if (seen || e->connected(obj) == advise)
            continue;
        IUnknown* control = afx::detail::ControlOfItem(obj->m_hWnd, static_cast<int>(e->id));
        HRESULT hr = control ? (advise ? e->advise(obj, control) : e->unadvise(obj, control)) : E_FAIL;
        if (FAILED(hr)) {
            if (advise)
                return hr;
            if (SUCCEEDED(first))
                first = hr;
        }
    }
    return first;
}
