// The COM object around an implementation class T: reference counting, QueryInterface
// and aggregation, counted in the object count of the module it is built into so the
// library stays loaded while an object lives. T answers GetInterface(riid) for the
// interfaces it implements (IUnknown is handled here). Tests and the framework also
// create it directly as a T, which is why it is not a CComObject of T.
#pragma once

#include "com/atl/object.h"
#include "com/unknown.h"

#include <atomic>
#include <new>

template <class T>
class CTransformObject final : public T {
public:
    // outer: the controlling unknown when the object is aggregated, else nullptr.
    explicit CTransformObject(IUnknown* outer = nullptr)
        : m_inner(this)
        , m_outer(outer ? outer : &m_inner)
    {
        com::atl::ModuleLock();
    }
    ~CTransformObject() override { com::atl::ModuleUnlock(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return m_outer->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return m_outer->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_outer->Release(); }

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
    static bool GetClassRegistration(com::atl::ClassRegistration&) { return false; }

private:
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
            void* itf = m_owner->GetInterface(riid);
            if (!itf)
                return E_NOINTERFACE;
            // Interface pointers count on the controlling unknown.
            static_cast<IUnknown*>(itf)->AddRef();
            *ppv = itf;
            return S_OK;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
        STDMETHODIMP_(ULONG) Release() override
        {
            const ULONG refs = --m_refs;
            if (refs == 0)
                delete m_owner;
            return refs;
        }

    private:
        CTransformObject* m_owner;
        std::atomic<ULONG> m_refs{0};
    };

    Inner m_inner;
    IUnknown* m_outer;
};
