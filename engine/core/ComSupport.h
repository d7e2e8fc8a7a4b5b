// What the engine's COM classes share until the platform's ATL shapes take their place: a
// reference-holding pointer, the object base with its module lock, dispatch from the generated
// type information, and checked access to float arrays.
#pragma once

#include <atomic>
#include <cstring>
#include <cstdint>
#include <utility>

#include "Quillon.h"
#include "com/runtime.h"
#include "com/dispatch.h"
#include "com/typeinfo.h"
#include "com/typelib.h"

namespace engine {

template <class T> class ComRef {
public:
    ComRef() = default;
    ComRef(std::nullptr_t) {}
    explicit ComRef(T* p, bool addRef = true) : m_p(p)
    {
        if (m_p && addRef)
            m_p->AddRef();
    }
    ComRef(const ComRef& o) : m_p(o.m_p)
    {
        if (m_p)
            m_p->AddRef();
    }
    ComRef(ComRef&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~ComRef()
    {
        if (m_p)
            m_p->Release();
    }
    ComRef& operator=(ComRef o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    bool operator==(const ComRef& o) const { return m_p == o.m_p; }
    T** put()
    {
        *this = nullptr;
        return &m_p;
    }
    T* detach() { return std::exchange(m_p, nullptr); }
    // Queries p for Q; empty when it has none.
    template <class Q> ComRef<Q> As() const
    {
        ComRef<Q> q;
        if (m_p)
            m_p->QueryInterface(::com::IidOf<Q>(), reinterpret_cast<void**>(q.put()));
        return q;
    }

private:
    T* m_p = nullptr;
};

// The count DllCanUnloadNow reports: every live object and every server lock.
std::atomic<long>& ModuleLockCount();

// Reference counting, aggregation and the module lock shared by every engine class. A class
// lists its interfaces in FindInterface; when it is aggregated, its interfaces delegate to the
// outer object and the inner IUnknown below owns the object's life.
class ObjectBase {
public:
    ObjectBase() : m_inner(this) { ++ModuleLockCount(); }
    virtual ~ObjectBase() { --ModuleLockCount(); }
    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;

    // The interface pointer for riid, or null; no reference is taken.
    virtual void* FindInterface(REFIID riid) = 0;

    void SetOuter(IUnknown* outer) { m_outer = outer; }
    IUnknown* InnerUnknown() { return &m_inner; }
    ULONG InnerAddRef() { return static_cast<ULONG>(++m_refs); }
    ULONG InnerRelease()
    {
        const long n = --m_refs;
        if (n == 0) {
            // References taken while destroying must not destroy the object twice.
            m_refs = -(1 << 30);
            delete this;
        }
        return static_cast<ULONG>(n);
    }
    HRESULT InnerQuery(REFIID riid, void** ppv)
    {
        if (!ppv)
            return E_POINTER;
        if (m_outer && riid == IID_IUnknown) {
            *ppv = &m_inner;
            InnerAddRef();
            return S_OK;
        }
        void* p = FindInterface(riid);
        *ppv = p;
        if (!p)
            return E_NOINTERFACE;
        AddRefImpl();
        return S_OK;
    }

protected:
    HRESULT QueryImpl(REFIID riid, void** ppv)
    {
        return m_outer ? m_outer->QueryInterface(riid, ppv) : InnerQuery(riid, ppv);
    }
    ULONG AddRefImpl() { return m_outer ? m_outer->AddRef() : InnerAddRef(); }
    ULONG ReleaseImpl() { return m_outer ? m_outer->Release() : InnerRelease(); }

private:
    struct Inner final : public IUnknown {
        explicit Inner(ObjectBase* self) : m_self(self) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_self->InnerQuery(riid, ppv); }
        STDMETHODIMP_(ULONG) AddRef() override { return m_self->InnerAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_self->InnerRelease(); }
        ObjectBase* m_self;
    };
    Inner m_inner;
    IUnknown* m_outer = nullptr;
    std::atomic<long> m_refs{0};
};

#define ENGINE_IUNKNOWN_METHODS                                                                                        \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryImpl(riid, ppv); }                     \
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }                                                    \
    STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }                                                  \
    void* FindInterface(REFIID riid) override;

// IDispatch of one dual interface from its generated description: type information, names
// matched without case against method and parameter names, and the generated dispatcher.
template <class Itf> class DispatchOf : public Itf {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** ppTInfo) override
    {
        return ::com::dispatch::GetTypeInfo(::com::typelib::InfoOf<Itf>(), index, ppTInfo);
    }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        return ::com::dispatch::GetIDsOfNames(::com::typelib::InfoOf<Itf>(), riid, names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                        UINT* argErr) override
    {
        return ::com::dispatch::Invoke(::com::typelib::InfoOf<Itf>(), static_cast<Itf*>(this), id, riid, flags, params,
                                       result, excep, argErr);
    }
};

// IProvideClassInfo(2) of one coclass of the engine's library.
class ClassInfoOf : public IProvideClassInfo2 {
public:
    explicit ClassInfoOf(const ::com::typelib::CoClassInfo& info) : m_info(info) {}
    STDMETHODIMP GetClassInfo(ITypeInfo** ppTI) override
    {
        if (!ppTI)
            return E_POINTER;
        *ppTI = ::com::typelib::TypeInfoOf(m_info);
        if (!*ppTI)
            return E_FAIL;
        (*ppTI)->AddRef();
        return S_OK;
    }
    STDMETHODIMP GetGUID(DWORD kind, GUID* pGUID) override
    {
        if (!pGUID)
            return E_POINTER;
        const auto* source = ::com::typelib::FindImplType(m_info, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID || !source) {
            *pGUID = GUID{};
            return E_INVALIDARG;
        }
        *pGUID = *source->iid;
        return S_OK;
    }

private:
    const ::com::typelib::CoClassInfo& m_info;
};

// Data access to a caller's sample array, which must be a one-dimensional array of VT_R4.
class FloatArrayAccess {
public:
    explicit FloatArrayAccess(SAFEARRAY* psa);
    ~FloatArrayAccess();
    FloatArrayAccess(const FloatArrayAccess&) = delete;
    FloatArrayAccess& operator=(const FloatArrayAccess&) = delete;
    // E_POINTER for no array, E_INVALIDARG for another element type or shape.
    HRESULT Status() const { return m_status; }
    float* Data() const { return m_data; }
    std::size_t Count() const { return m_count; }

private:
    SAFEARRAY* m_psa = nullptr;
    float* m_data = nullptr;
    std::size_t m_count = 0;
    HRESULT m_status = E_POINTER;
};

// Creates an engine object in this process by its CLSID (the engine's own classes only).
HRESULT CreateEngineObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv);

template <class Q> HRESULT CreateEngineObject(REFCLSID clsid, ComRef<Q>* out)
{
    return CreateEngineObject(clsid, nullptr, ::com::IidOf<Q>(), reinterpret_cast<void**>(out->put()));
}

} // namespace engine
