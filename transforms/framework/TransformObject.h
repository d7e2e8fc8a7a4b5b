// The COM object around a transform class: reference counting and QueryInterface over
// the contract's interfaces, counted in the module's object count so the library stays
// loaded while an object lives. Stands in for the ATL object template until the object
// model offers it.
#pragma once

#include "BaseTransform.h"
#include "ModuleCount.h"

#include <atomic>

template <class T>
class CTransformObject final : public T {
public:
    CTransformObject() { ModuleLock(); }
    ~CTransformObject() override { ModuleUnlock(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IAudioTransform)
            *ppv = static_cast<IAudioTransform*>(this);
        else if (riid == IID_ITransformBypass)
            *ppv = static_cast<ITransformBypass*>(this);
        else if (riid == IID_IStaticFilterPreset)
            *ppv = static_cast<IStaticFilterPreset*>(this);
        else if (riid == IID_ITransformCallback)
            *ppv = static_cast<ITransformCallback*>(this);
        else if (riid == IID_ITransformParams)
            *ppv = static_cast<ITransformParams*>(this);
        else if (riid == IID_IVSTSupport)
            *ppv = static_cast<IVSTSupport*>(this);
        else if (riid == IID_ITransformGUIConnect)
            *ppv = static_cast<ITransformGUIConnect*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG refs = --m_refs;
        if (refs == 0)
            delete this;
        return refs;
    }

    // A new object with one reference, or nullptr.
    static HRESULT Create(REFIID riid, void** ppv)
    {
        auto* object = new (std::nothrow) CTransformObject<T>();
        if (!object)
            return E_OUTOFMEMORY;
        object->AddRef();
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }

private:
    std::atomic<ULONG> m_refs{0};
};
