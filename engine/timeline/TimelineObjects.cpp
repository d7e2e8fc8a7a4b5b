#include "TimelineObjects.h"

#include <new>

#include "ClientData.h"
#include "ContainerFile.h"

namespace engine {

namespace {

template <class T>
HRESULT Make(IUnknown* outer, REFIID riid, void** ppv)
{
    if (outer && riid != IID_IUnknown)
        return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T();
    if (!object)
        return E_OUTOFMEMORY;
    object->SetOuter(outer);
    object->InnerAddRef();
    const HRESULT hr = object->InnerQuery(riid, ppv);
    object->InnerRelease();
    return hr;
}

using Maker = HRESULT (*)(IUnknown*, REFIID, void**);

Maker MakerFor(REFCLSID clsid)
{
    if (clsid == CLSID_CUBRFWriter)
        return &Make<CUBRFWriter>;
    if (clsid == CLSID_CUBRFReader)
        return &Make<CUBRFReader>;
    if (clsid == CLSID_CAudioBus)
        return &Make<CAudioBus>;
    return nullptr;
}

}  // namespace

bool IsTimelineClass(REFCLSID clsid) { return MakerFor(clsid) != nullptr; }

HRESULT CreateTimelineObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (Maker make = MakerFor(clsid))
        return make(outer, riid, ppv);
    return CreateEngineObject(clsid, outer, riid, ppv);
}

}  // namespace engine
