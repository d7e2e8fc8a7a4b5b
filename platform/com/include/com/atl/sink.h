// Event sinks in ATL's shape: a class derives from IDispEventImpl<id, Class, &DIID>
// for each event source it listens to and routes events to member functions with a
// sink map:
//
//     class CPage : public IDispEventImpl<IDC_KNOB, CPage, &DIID__IKnobEvents> {
//         BEGIN_SINK_MAP(CPage)
//         SINK_ENTRY_EX(IDC_KNOB, DIID__IKnobEvents, 1, &CPage::OnKnobChanged)
//         END_SINK_MAP()
//         HRESULT OnKnobChanged(LONG value, BSTR text);
//     };
//     ... DispEventAdvise(knob) / DispEventUnadvise(knob)
//
// Handler arguments are taken from the event's arguments in declaration order and
// coerced to the handler's parameter types; handlers return HRESULT or void.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include "com/atl/connpt.h"

namespace com::atl {

// Type-erased row of a sink map. The function pointer takes a void*, so rows for handlers with
// unrelated signatures fit in one array; whoever calls it must pass a pointer to the very class
// named in BEGIN_SINK_MAP.
struct SinkEntry {
    UINT id;
    const IID* iid;
    DISPID dispid;
    HRESULT (*call)(void* owner, DISPPARAMS* params);
};

// Left undefined on purpose: a handler parameter type without a specialization below stops the
// build instead of failing when the event arrives.
template <class A> struct SinkArgType;
// Pairs the VARTYPE an argument is coerced to with the union member read afterwards. The two must
// agree, since From reads the member without checking the tag.
#define HARMOLITH_SINK_ARG(type, vt, member)                                                                           \
    template <> struct SinkArgType<type> {                                                                             \
        static constexpr VARTYPE kVt = vt;                                                                             \
        static type From(const VARIANT& v) { return static_cast<type>(v.member); }                                     \
    };
HARMOLITH_SINK_ARG(CHAR, VT_I1, cVal)
HARMOLITH_SINK_ARG(BYTE, VT_UI1, bVal)
HARMOLITH_SINK_ARG(SHORT, VT_I2, iVal)
HARMOLITH_SINK_ARG(USHORT, VT_UI2, uiVal)
HARMOLITH_SINK_ARG(LONG, VT_I4, lVal)
HARMOLITH_SINK_ARG(ULONG, VT_UI4, ulVal)
HARMOLITH_SINK_ARG(LONGLONG, VT_I8, llVal)
HARMOLITH_SINK_ARG(ULONGLONG, VT_UI8, ullVal)
HARMOLITH_SINK_ARG(FLOAT, VT_R4, fltVal)
HARMOLITH_SINK_ARG(DOUBLE, VT_R8, dblVal)
HARMOLITH_SINK_ARG(BSTR, VT_BSTR, bstrVal)
HARMOLITH_SINK_ARG(IUnknown*, VT_UNKNOWN, punkVal)
HARMOLITH_SINK_ARG(IDispatch*, VT_DISPATCH, pdispVal)
#undef HARMOLITH_SINK_ARG
// VARIANT_BOOL is a SHORT: a handler that wants a boolean takes bool.
template <> struct SinkArgType<bool> {
    static constexpr VARTYPE kVt = VT_BOOL;
    // Compares with VARIANT_FALSE rather than VARIANT_TRUE, so a source that sends 1 instead of -1
    // still yields true.
    static bool From(const VARIANT& v) { return v.boolVal != VARIANT_FALSE; }
};
template <> struct SinkArgType<VARIANT> {
    // A marker that Convert tests for, not a conversion target: the argument is copied with
    // whatever type it came with.
    static constexpr VARTYPE kVt = VT_VARIANT;
    // A shallow copy: a string or pointer inside still belongs to the converted array, so the
    // handler must not clear it.
    static VARIANT From(const VARIANT& v) { return v; }
};

// Coerces the event's arguments (reverse order in rgvarg) and calls the handler.
template <class T, auto fn> struct SinkThunk;

// Matches non-const member functions declared in the sink map's own class. A handler inherited
// from a base has a pointer type naming that base and does not match.
template <class T, class R, class... Args, R (T::*fn)(Args...)> struct SinkThunk<T, fn> {
    static HRESULT Call(void* owner, DISPPARAMS* params)
    {
        if (params == nullptr)
            return DISP_E_BADVARTYPE;
        // The count must match exactly, as no argument is optional. A null rgvarg is accepted for
        // a handler without parameters.
        if (params->cArgs != sizeof...(Args) || (sizeof...(Args) > 0 && params->rgvarg == nullptr))
            return DISP_E_BADPARAMCOUNT;
        // The extra element keeps the array size above zero for a handler without parameters.
        VARIANT converted[sizeof...(Args) + 1];
        HRESULT hr = S_OK;
        // Counts the conversions started, including one that failed. With three arguments and a
        // failure on the second, n ends at 2: elements 0 and 1 are cleared below and element 2,
        // still uninitialized, is left alone.
        UINT n = 0;
        ((hr = SUCCEEDED(hr) ? Convert<std::decay_t<Args>>(params, n++, converted) : hr), ...);
        if (SUCCEEDED(hr))
            hr = Invoke(static_cast<T*>(owner), converted, std::index_sequence_for<Args...>{});
        // Runs after the handler returns and also after a failed conversion. A BSTR or interface
        // argument is therefore borrowed for the call; a handler that keeps it must copy the
        // string or AddRef the pointer.
        for (UINT k = 0; k < n; ++k)
            VariantClear(&converted[k]);
        return hr;
    }

private:
    template <class A> static HRESULT Convert(DISPPARAMS* params, UINT index, VARIANT* converted)
    {
        // Must come before anything that can fail, because Call clears this element even when its
        // conversion failed, and the copy and conversion functions expect an initialized
        // destination.
        VariantInit(&converted[index]);
        // Undoes the reversed order: with cArgs 3, index 0 reads rgvarg[2] and index 2 reads
        // rgvarg[0].
        const VARIANT& src = params->rgvarg[params->cArgs - 1 - index];
        if constexpr (SinkArgType<A>::kVt == VT_VARIANT) {
            return VariantCopy(&converted[index], &src);
        } else {
            HRESULT hr = VariantChangeType(&converted[index], &src, 0, SinkArgType<A>::kVt);
            // Folds every conversion failure, overflow included, into one code for the source.
            return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
        }
    }
    template <std::size_t... I> static HRESULT Invoke(T* self, VARIANT* converted, std::index_sequence<I...>)
    {
        // A void handler has no result to report, so its call counts as success.
        if constexpr (std::is_void_v<R>) {
            (self->*fn)(SinkArgType<std::decay_t<Args>>::From(converted[I])...);
            return S_OK;
        } else {
            return (self->*fn)(SinkArgType<std::decay_t<Args>>::From(converted[I])...);
        }
    }
};

} // namespace com::atl

// Opens a static function and its array initializer, which END_SINK_MAP closes. The class given
// here must be the one passed to IDispEventImpl, because the thunk casts the owner pointer back to
// it.
#define BEGIN_SINK_MAP(x)                                                                                              \
    using _SinkMapClass = x;                                                                                           \
    static const ::com::atl::SinkEntry* _GetSinkMap()                                                                  \
    {                                                                                                                  \
        static const ::com::atl::SinkEntry _entries[] = {
// The handler becomes a template argument and so must be a compile-time constant. The address of
// iid is stored, so it must name an object that outlives the map.
#define SINK_ENTRY_EX(id, iid, dispid, fn) {id, &(iid), dispid, &::com::atl::SinkThunk<_SinkMapClass, fn>::Call},
// The closing row is recognized by its null iid, so an id or DISPID of 0 stays usable in real
// rows.
#define END_SINK_MAP()                                                                                                 \
    {                                                                                                                  \
        0, nullptr, 0, nullptr                                                                                         \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    return _entries;                                                                                                   \
    }

// The sink itself is a member object with its own identity, so it never mixes
// with the owner's interfaces; it lives as long as its owner.
template <UINT nID, class T, const IID* pdiid> class IDispEventImpl {
public:
    IDispEventImpl() : m_sink(this) {}
    // Does not disconnect. The owner must call DispEventUnadvise first, or the source keeps a
    // pointer to a destroyed sink.
    ~IDispEventImpl() = default;
    // A copy would duplicate the cookie, while its sink would still point at the first owner.
    IDispEventImpl(const IDispEventImpl&) = delete;
    IDispEventImpl& operator=(const IDispEventImpl&) = delete;

    HRESULT DispEventAdvise(IUnknown* source, const IID* piid = pdiid)
    {
        if (source == nullptr)
            return E_POINTER;
        // One connection at a time: a non-zero cookie means connected.
        if (m_cookie != 0)
            return CONNECT_E_ADVISELIMIT;
        // Remembered so that DispEventUnadvise can name the same connection point without being
        // told.
        m_adviseIid = *piid;
        return AtlAdvise(source, static_cast<IDispatch*>(&m_sink), *piid, &m_cookie);
    }
    HRESULT DispEventUnadvise(IUnknown* source, const IID* piid = nullptr)
    {
        if (m_cookie == 0)
            return CONNECT_E_NOCONNECTION;
        HRESULT hr = AtlUnadvise(source, piid != nullptr ? *piid : m_adviseIid, m_cookie);
        // On failure the cookie stays, so the call can be repeated.
        if (SUCCEEDED(hr))
            m_cookie = 0;
        return hr;
    }
    DWORD GetEventCookie() const { return m_cookie; }

private:
    class Sink final : public IDispatch {
    public:
        explicit Sink(IDispEventImpl* owner) : m_owner(owner) {}
        STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
        {
            if (ppv == nullptr)
                return E_POINTER;
            // No AddRef is needed on success because the counts below are constants. The event
            // interface is answered with the IDispatch pointer, since its events arrive through
            // Invoke.
            if (iid == IID_IUnknown || iid == IID_IDispatch || iid == *pdiid) {
                *ppv = static_cast<IDispatch*>(this);
                return S_OK;
            }
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // Fixed counts: the sink is a member, so references neither extend its life nor delete it.
        STDMETHOD_(ULONG, AddRef)() override { return 2; }
        STDMETHOD_(ULONG, Release)() override { return 1; }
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
        // Names are not resolved; the source has to fire by DISPID.
        STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
        STDMETHOD(Invoke)
        (DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override
        {
            if (result != nullptr)
                VariantInit(result);
            // Cast to the full class before the pointer becomes a void*: with several
            // IDispEventImpl bases, m_owner points at one base part, not at the start of the
            // object.
            T* owner = static_cast<T*>(m_owner);
            // All sources of a class share one map, so the id tells apart two controls firing the
            // same interface: DISPID 1 from control 2 skips the row for control 1. The first
            // matching row wins.
            for (const auto* e = T::_GetSinkMap(); e->iid != nullptr; ++e)
                if (e->id == nID && *e->iid == *pdiid && e->dispid == dispid)
                    return e->call(owner, params);
            // An event nobody listens to is not an error of the source.
            return S_OK;
        }

    private:
        IDispEventImpl* m_owner;
    };

    Sink m_sink;
    DWORD m_cookie = 0;
    IID m_adviseIid = IID_NULL;
};

template <UINT nID, class T, const IID* pdiid> using IDispEventSimpleImpl = IDispEventImpl<nID, T, pdiid>;
