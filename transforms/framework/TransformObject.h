// The COM object around an implementation class T: reference counting, QueryInterface
// and aggregation, counted in the object count of the module it is built into so the
// library stays loaded while an object lives. T answers GetInterface(riid) for the
// interfaces it implements (IUnknown is handled here). Tests and the framework also
// create it directly and use it as a T, which is why it is not a CComPolyObject
// holding a T.
#pragma once

#include "com/atl/object.h"
#include "com/unknown.h"

#include <new>

template <class T>
class CTransformObject final : public T,
                               public CComObjectRootEx<CComMultiThreadModel>,
                               public CComCoClass<CTransformObject<T>> {
public:
    // outer: the controlling unknown when the object is aggregated, else nullptr.
    explicit CTransformObject(IUnknown* outer = nullptr) : m_inner(this)
    {
        m_pOuterUnknown = outer ? outer : &m_inner;
        com::atl::ModuleLock();
    }
    ~CTransformObject() override { com::atl::ModuleUnlock(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return OuterQueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return OuterAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return OuterRelease(); }

    // The factory's CreateInstance: aggregation hands out the inner unknown only.
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer && riid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) CTransformObject<T>(outer);
        if (!object)
            return E_OUTOFMEMORY;
        IUnknown* inner = &object->m_inner;
        inner->AddRef();
        const HRESULT hr = inner->QueryInterface(riid, ppv);
        inner->Release();
        return hr;
    }

    // For the module's object map: created by the class factory, registered from the
    // class's coclass description.
    struct _CreatorClass {
        static HRESULT CreateInstance(void* outer, REFIID riid, void** ppv)
        {
            return CTransformObject::CreateInstance(static_cast<IUnknown*>(outer), riid, ppv);
        }
    };

private:
    // T's interfaces stand in for an interface map.
    HRESULT QueryImplementation(REFIID riid, void** ppv)
    {
        void* itf = this->GetInterface(riid);
        if (!itf)
            return E_NOINTERFACE;
        // Interface pointers count on the controlling unknown.
        static_cast<IUnknown*>(itf)->AddRef();
        *ppv = itf;
        return S_OK;
    }

    // The non-delegating unknown: the object's identity and its own count.
    class Inner final : public IUnknown {
    public:
        explicit Inner(CTransformObject* owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
        {
            if (!ppv)
                return E_POINTER;
            *ppv = nullptr;
            if (riid == IID_IUnknown) {
                *ppv = static_cast<IUnknown*>(this);
                AddRef();
                return S_OK;
            }
            return m_owner->QueryImplementation(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return m_owner->InternalAddRef(); }
        STDMETHODIMP_(ULONG) Release() override
        {
            const ULONG refs = m_owner->InternalRelease();
            if (refs == 0)
                delete m_owner;
            return refs;
        }

    private:
        CTransformObject* m_owner;
    };

    Inner m_inner;
};
