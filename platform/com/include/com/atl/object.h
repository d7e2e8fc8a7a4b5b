// ATL-shaped object model: object roots, interface maps, CComObject and its
// aggregating forms, creators, class factories and CComCoClass.
#pragma once

#include <climits>
#include <new>
#include <utility>

#include "com/atl/base.h"

namespace com::atl {

// One row of an interface map: either a cast from the class to the interface or a
// function that answers the query (aggregates, chains).
struct InterfaceEntry {
    const IID* iid; // nullptr: func answers any IID (blind entries)
    void* (*cast)(void* self);
    HRESULT (*func)(void* self, REFIID iid, void** ppv, DWORD_PTR data);
    DWORD_PTR data;
};

HRESULT InternalQueryInterface(void* self, const InterfaceEntry* entries, REFIID iid, void** ppv);

// The module of the library this code is linked into. Hidden, so each server
// library counts its own objects and locks.
class CAtlModule {
public:
    CAtlModule();
    virtual ~CAtlModule();
    LONG Lock() { return ++m_nLockCnt; }
    LONG Unlock() { return --m_nLockCnt; }
    LONG GetLockCount() const { return m_nLockCnt.load(); }

private:
    std::atomic<LONG> m_nLockCnt{0};
};

// Set by the module's constructor; nullptr in a program without a module.
inline __attribute__((visibility("hidden"))) CAtlModule* g_module = nullptr;

inline CAtlModule::CAtlModule() { g_module = this; }
inline CAtlModule::~CAtlModule()
{
    if (g_module == this)
        g_module = nullptr;
}

inline __attribute__((visibility("hidden"))) void ModuleLock()
{
    if (g_module != nullptr)
        g_module->Lock();
}
inline __attribute__((visibility("hidden"))) void ModuleUnlock()
{
    if (g_module != nullptr)
        g_module->Unlock();
}

// A reference count below zero during destruction: references taken and dropped
// by FinalRelease cannot destroy the object a second time.
inline constexpr LONG kDestructionGuard = -(0x7FFFFFFF / 2);

} // namespace com::atl

using CAtlModule = com::atl::CAtlModule;

class CComObjectRootBase {
public:
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    void SetVoid(void*) {}
    void InternalFinalConstructAddRef() {}
    void InternalFinalConstructRelease() {}
    HRESULT _AtlFinalConstruct() { return S_OK; }
    void _AtlFinalRelease() {}

    ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID iid, void** ppv) { return m_pOuterUnknown->QueryInterface(iid, ppv); }

    static HRESULT InternalQueryInterface(void* self, const com::atl::InterfaceEntry* entries, REFIID iid, void** ppv)
    {
        return com::atl::InternalQueryInterface(self, entries, iid, ppv);
    }

    LONG m_dwRef = 0;
    IUnknown* m_pOuterUnknown = nullptr;
};

template <class ThreadModel> class CComObjectRootEx : public CComObjectRootBase {
public:
    using _ThreadModel = ThreadModel;
    using _CritSec = typename ThreadModel::AutoCriticalSection;
    using _AutoDelCritSec = typename ThreadModel::AutoDeleteCriticalSection;

    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
    void Lock() { m_critsec.Lock(); }
    void Unlock() { m_critsec.Unlock(); }

private:
    _AutoDelCritSec m_critsec;
};

using CComObjectRoot = CComObjectRootEx<CComObjectThreadModel>;

template <class T> class CComObjectLockT {
public:
    explicit CComObjectLockT(T* p) : m_p(p)
    {
        if (m_p != nullptr)
            m_p->Lock();
    }
    ~CComObjectLockT()
    {
        if (m_p != nullptr)
            m_p->Unlock();
    }

private:
    T* m_p;
};

// Interface maps. The first entry is the object's identity (its IUnknown).
#define BEGIN_COM_MAP(x)                                                                                               \
public:                                                                                                                \
    using _ComMapClass = x;                                                                                            \
    IUnknown* GetUnknown() { return static_cast<IUnknown*>(_GetEntries()[0].cast(this)); }                             \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv)                                                            \
    {                                                                                                                  \
        return InternalQueryInterface(this, _GetEntries(), iid, ppv);                                                  \
    }                                                                                                                  \
    static const ::com::atl::InterfaceEntry* _GetEntries()                                                             \
    {                                                                                                                  \
        static const ::com::atl::InterfaceEntry _entries[] = {

#define COM_INTERFACE_ENTRY_IID(iid, x)                                                                                \
    {&(iid), [](void* self) -> void* { return static_cast<x*>(static_cast<_ComMapClass*>(self)); }, nullptr, 0},
#define COM_INTERFACE_ENTRY(x) COM_INTERFACE_ENTRY_IID(::com::IidOf<x>(), x)
// For an interface reached through more than one base, e.g. IDispatch of a dual interface.
#define COM_INTERFACE_ENTRY2(x, via)                                                                                   \
    {&::com::IidOf<x>(),                                                                                               \
     [](void* self) -> void* { return static_cast<x*>(static_cast<via*>(static_cast<_ComMapClass*>(self))); },         \
     nullptr, 0},
#define COM_INTERFACE_ENTRY2_IID(iid, x, via)                                                                          \
    {&(iid), [](void* self) -> void* { return static_cast<x*>(static_cast<via*>(static_cast<_ComMapClass*>(self))); }, \
     nullptr, 0},
// func(void* self, REFIID, void** ppv, DWORD_PTR dw) answers the query.
#define COM_INTERFACE_ENTRY_FUNC(iid, dw, func) {&(iid), nullptr, func, static_cast<DWORD_PTR>(dw)},
#define COM_INTERFACE_ENTRY_FUNC_BLIND(dw, func) {nullptr, nullptr, func, static_cast<DWORD_PTR>(dw)},
// An aggregated inner object held in the member punk answers iid.
#define COM_INTERFACE_ENTRY_AGGREGATE(iid, punk)                                                                       \
    {&(iid), nullptr,                                                                                                  \
     [](void* self, REFIID i, void** ppv, DWORD_PTR) -> HRESULT {                                                      \
         IUnknown* inner = static_cast<_ComMapClass*>(self)->punk;                                                     \
         return inner != nullptr ? inner->QueryInterface(i, ppv) : E_NOINTERFACE;                                      \
     },                                                                                                                \
     0},
// Continues with the map of a base class that has its own BEGIN_COM_MAP.
#define COM_INTERFACE_ENTRY_CHAIN(classname)                                                                           \
    {nullptr, nullptr,                                                                                                 \
     [](void* self, REFIID i, void** ppv, DWORD_PTR) -> HRESULT {                                                      \
         classname* base = static_cast<classname*>(static_cast<_ComMapClass*>(self));                                  \
         return ::com::atl::InternalQueryInterface(base, classname::_GetEntries(), i, ppv);                            \
     },                                                                                                                \
     0},

#define END_COM_MAP()                                                                                                  \
    {                                                                                                                  \
        nullptr, nullptr, nullptr, 0                                                                                   \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    return _entries;                                                                                                   \
    }                                                                                                                  \
    STDMETHOD_(ULONG, AddRef)() = 0;                                                                                   \
    STDMETHOD_(ULONG, Release)() = 0;                                                                                  \
    STDMETHOD(QueryInterface)(REFIID, void**) = 0;

// The ordinary object: its own reference count and identity.
template <class Base> class CComObject : public Base {
public:
    explicit CComObject(void* = nullptr) { com::atl::ModuleLock(); }
    // Base built from constructor arguments (com::atl::NewObject).
    template <class... Args> explicit CComObject(std::in_place_t, Args&&... args) : Base(std::forward<Args>(args)...)
    {
        com::atl::ModuleLock();
    }
    virtual ~CComObject()
    {
        this->m_dwRef = com::atl::kDestructionGuard;
        this->FinalRelease();
        com::atl::ModuleUnlock();
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG n = this->InternalRelease();
        if (n == 0)
            delete this;
        return n;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }
    template <class Q> HRESULT QueryInterface(Q** pp)
    {
        return QueryInterface(::com::IidOf<Q>(), reinterpret_cast<void**>(pp));
    }

    // Creates with a reference count of 0 after FinalConstruct succeeded.
    static HRESULT CreateInstance(CComObject<Base>** pp)
    {
        if (pp == nullptr)
            return E_POINTER;
        *pp = nullptr;
        auto* p = new (std::nothrow) CComObject<Base>();
        if (p == nullptr)
            return E_OUTOFMEMORY;
        p->SetVoid(nullptr);
        // A FinalConstruct that queries and releases the object must not destroy it.
        p->InternalFinalConstructAddRef();
        p->InternalAddRef();
        HRESULT hr = p->_AtlFinalConstruct();
        if (SUCCEEDED(hr))
            hr = p->FinalConstruct();
        p->InternalRelease();
        p->InternalFinalConstructRelease();
        if (FAILED(hr)) {
            delete p;
            return hr;
        }
        *pp = p;
        return S_OK;
    }
};

// An object that lives on the stack or inside a holder (test doubles, helpers owned by one
// scope): references are counted, so a test can check them, but never destroy it.
template <class Base> class CComObjectStackEx : public Base {
public:
    template <class... Args> explicit CComObjectStackEx(Args&&... args) : Base(std::forward<Args>(args)...) {}
    ~CComObjectStackEx() { this->FinalRelease(); }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return this->InternalRelease(); }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }
    // References held by others now.
    LONG RefCount() const { return this->m_dwRef; }
};

// An object that lives inside another (aggregation): its IUnknown is the outer's.
template <class Base> class CComContainedObject : public Base {
public:
    explicit CComContainedObject(void* pv) { this->m_pOuterUnknown = static_cast<IUnknown*>(pv); }
    STDMETHOD_(ULONG, AddRef)() override { return this->OuterAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return this->OuterRelease(); }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->OuterQueryInterface(iid, ppv); }
    IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
};

namespace com::atl {

// The non-delegating unknown shared by CComAggObject and CComPolyObject.
template <class Contained>
class AggregateHolder : public IUnknown, public CComObjectRootEx<typename Contained::_ThreadModel::ThreadModelNoCS> {
public:
    explicit AggregateHolder(void* outer) : m_contained(outer != nullptr ? outer : static_cast<IUnknown*>(this))
    {
        ModuleLock();
    }
    virtual ~AggregateHolder()
    {
        this->m_dwRef = kDestructionGuard;
        m_contained.FinalRelease();
        ModuleUnlock();
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG n = this->InternalRelease();
        if (n == 0)
            delete this;
        return n;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(iid, ppv);
    }
    HRESULT FinalConstruct()
    {
        HRESULT hr = m_contained._AtlFinalConstruct();
        return SUCCEEDED(hr) ? m_contained.FinalConstruct() : hr;
    }

    CComContainedObject<Contained> m_contained;
};

template <class Holder> HRESULT CreateHolder(void* outer, Holder** pp)
{
    if (pp == nullptr)
        return E_POINTER;
    *pp = nullptr;
    auto* p = new (std::nothrow) Holder(outer);
    if (p == nullptr)
        return E_OUTOFMEMORY;
    p->SetVoid(nullptr);
    // Hold a reference through FinalConstruct so an inner QueryInterface/Release pair
    // cannot destroy the half-built object.
    p->InternalAddRef();
    HRESULT hr = p->FinalConstruct();
    p->InternalRelease();
    if (FAILED(hr)) {
        delete p;
        return hr;
    }
    *pp = p;
    return S_OK;
}

} // namespace com::atl

// Created only aggregated: every IUnknown call of the contained object goes to the outer.
template <class Contained> class CComAggObject : public com::atl::AggregateHolder<Contained> {
public:
    explicit CComAggObject(void* outer) : com::atl::AggregateHolder<Contained>(outer) {}
    static HRESULT CreateInstance(IUnknown* outer, CComAggObject<Contained>** pp)
    {
        if (outer == nullptr)
            return E_INVALIDARG;
        return com::atl::CreateHolder(outer, pp);
    }
};

// Aggregated or not: without an outer the holder is its own controlling unknown.
template <class Contained> class CComPolyObject : public com::atl::AggregateHolder<Contained> {
public:
    explicit CComPolyObject(void* outer) : com::atl::AggregateHolder<Contained>(outer) {}
    static HRESULT CreateInstance(IUnknown* outer, CComPolyObject<Contained>** pp)
    {
        return com::atl::CreateHolder(outer, pp);
    }
};

// Creators: static CreateInstance(void* outer, REFIID, void** ppv).
template <class T1> class CComCreator {
public:
    static HRESULT CreateInstance(void* pv, REFIID riid, void** ppv)
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        auto* p = new (std::nothrow) T1(pv);
        if (p == nullptr)
            return E_OUTOFMEMORY;
        p->SetVoid(pv);
        p->InternalFinalConstructAddRef();
        p->InternalAddRef();
        HRESULT hr = p->_AtlFinalConstruct();
        if (SUCCEEDED(hr))
            hr = p->FinalConstruct();
        p->InternalRelease();
        p->InternalFinalConstructRelease();
        if (SUCCEEDED(hr))
            hr = p->QueryInterface(riid, ppv);
        // An object nobody could take (no such interface) is destroyed at once.
        if (FAILED(hr))
            delete p;
        return hr;
    }
};

template <HRESULT hr> class CComFailCreator {
public:
    static HRESULT CreateInstance(void*, REFIID, void** ppv)
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        return hr;
    }
};

// T1 without an outer, T2 with one.
template <class T1, class T2> class CComCreator2 {
public:
    static HRESULT CreateInstance(void* pv, REFIID riid, void** ppv)
    {
        return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv) : T2::CreateInstance(pv, riid, ppv);
    }
};

#define DECLARE_AGGREGATABLE(x)                                                                                        \
public:                                                                                                                \
    using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComCreator<CComAggObject<x>>>;
#define DECLARE_NOT_AGGREGATABLE(x)                                                                                    \
public:                                                                                                                \
    using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComFailCreator<CLASS_E_NOAGGREGATION>>;
#define DECLARE_ONLY_AGGREGATABLE(x)                                                                                   \
public:                                                                                                                \
    using _CreatorClass = CComCreator2<CComFailCreator<E_FAIL>, CComCreator<CComAggObject<x>>>;
#define DECLARE_POLY_AGGREGATABLE(x)                                                                                   \
public:                                                                                                                \
    using _CreatorClass = CComCreator<CComPolyObject<x>>;
#define DECLARE_PROTECT_FINAL_CONSTRUCT()
#define DECLARE_NO_REGISTRY()

using _ATL_CREATORFUNC = HRESULT(void* pv, REFIID riid, void** ppv);

// The class factory of one class. The module's cached reference does not keep the
// module loaded; every other reference does.
class CComClassFactory : public IClassFactory {
public:
    explicit CComClassFactory(_ATL_CREATORFUNC* creator) : m_creator(creator) {}

    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override
    {
        ULONG n = ++m_refs;
        if (n == 2)
            com::atl::ModuleLock();
        return n;
    }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG n = --m_refs;
        if (n == 1)
            com::atl::ModuleUnlock();
        else if (n == 0)
            delete this;
        return n;
    }
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // An aggregated object can only be asked for its (non-delegating) IUnknown.
        if (outer != nullptr && riid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;
        return m_creator(outer, riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL fLock) override
    {
        if (fLock)
            com::atl::ModuleLock();
        else
            com::atl::ModuleUnlock();
        return S_OK;
    }

private:
    virtual ~CComClassFactory() = default;
    std::atomic<ULONG> m_refs{1};
    _ATL_CREATORFUNC* m_creator;
};

namespace com::atl {

// Registry data of a class that is not described by the module's type library, or
// that overrides what the library says. nullptr fields are left out.
struct ClassRegistration {
    const char16_t* progId = nullptr; // versioned
    const char16_t* versionIndependentProgId = nullptr;
    const char16_t* description = nullptr;
    const char16_t* threadingModel = nullptr;
};

HRESULT SetErrorText(const CLSID& clsid, LPCOLESTR description, REFIID iid, HRESULT hr);

} // namespace com::atl

// Gives a class registry data of its own instead of its coclass in the type library.
#define DECLARE_CLASS_REGISTRATION(progid, viprogid, description, threading)                                           \
    static bool GetClassRegistration(::com::atl::ClassRegistration& r)                                                 \
    {                                                                                                                  \
        r.progId = progid;                                                                                             \
        r.versionIndependentProgId = viprogid;                                                                         \
        r.description = description;                                                                                   \
        r.threadingModel = threading;                                                                                  \
        return true;                                                                                                   \
    }

template <class T, const CLSID* pclsid = &CLSID_NULL> class CComCoClass {
public:
    DECLARE_AGGREGATABLE(T)

    static const CLSID& GetObjectCLSID() { return *pclsid; }
    static bool GetClassRegistration(::com::atl::ClassRegistration&) { return false; }

    // Makes description the thread's error information and returns hr
    // (DISP_E_EXCEPTION when hr is 0), as ATL's Error does.
    static HRESULT Error(LPCOLESTR description, REFIID iid = GUID_NULL, HRESULT hr = 0)
    {
        return com::atl::SetErrorText(*pclsid, description, iid, hr);
    }

    template <class Q> static HRESULT CreateInstance(IUnknown* outer, Q** pp)
    {
        return T::_CreatorClass::CreateInstance(outer, ::com::IidOf<Q>(), reinterpret_cast<void**>(pp));
    }
    template <class Q> static HRESULT CreateInstance(Q** pp)
    {
        return T::_CreatorClass::CreateInstance(nullptr, ::com::IidOf<Q>(), reinterpret_cast<void**>(pp));
    }
};

namespace com::atl {

// The one way to create an object of an ATL-shaped class T (a CComObjectRootEx with a COM
// map; its creator from CComCoClass or a DECLARE_*AGGREGATABLE line, aggregatable when it
// declares none) for a class factory,
// an object map or a caller in the same library. An aggregated object is handed to its
// outer object as its inner IUnknown, the only interface an outer may ask for at creation;
// an object whose FinalConstruct fails, or that has no riid, is destroyed at once.
template <class T> [[nodiscard]] HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr && riid != IID_IUnknown)
        return CLASS_E_NOAGGREGATION;
    if constexpr (requires { typename T::_CreatorClass; })
        return T::_CreatorClass::CreateInstance(outer, riid, ppv);
    else // a class without a creator of its own is aggregatable, as CComCoClass makes it
        return CComCreator2<CComCreator<CComObject<T>>, CComCreator<CComAggObject<T>>>::CreateInstance(outer, riid,
                                                                                                       ppv);
}

// The same for an interface pointer of a known type, e.g. CreateInstance<CThing>(&p).
template <class T, class Q> [[nodiscard]] HRESULT CreateInstance(Q** pp)
{
    return CreateInstance<T>(nullptr, ::com::IidOf<Q>(), reinterpret_cast<void**>(pp));
}

// An object of Base built from constructor arguments, its FinalConstruct run, held by the one
// reference returned; empty when it cannot be made. For objects a library makes for itself
// (sources, enumerators, test fakes) that take arguments; classes created by CLSID go through
// CreateInstance.
template <class Base, class... Args> CComPtr<Base> NewObject(Args&&... args)
{
    auto* p = new (std::nothrow) CComObject<Base>(std::in_place, std::forward<Args>(args)...);
    if (p == nullptr)
        return {};
    p->SetVoid(nullptr);
    p->InternalFinalConstructAddRef();
    p->InternalAddRef();
    HRESULT hr = p->_AtlFinalConstruct();
    if (SUCCEEDED(hr))
        hr = p->FinalConstruct();
    p->InternalRelease();
    p->InternalFinalConstructRelease();
    if (FAILED(hr)) {
        delete p;
        return {};
    }
    return CComPtr<Base>(static_cast<Base*>(p));
}

} // namespace com::atl
