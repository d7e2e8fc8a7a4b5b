// In-process creation of the engine's classes by CLSID.
#include <new>

#include "Anchors.h"
#include "ClassEntries.h"
#include "AudioPool.h"
#include "AudioPoolReader.h"
#include "ComSupport.h"
#include "EditedAudio.h"
#include "NullReader.h"

namespace engine {

namespace {

// An aggregated object is handed to its outer object as its inner IUnknown, the only
// interface an outer object may ask for at creation.
template <class T, class... Args> HRESULT Make(IUnknown* outer, REFIID riid, void** ppv, Args... args)
{
    if (outer && riid != IID_IUnknown)
        return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T(args...);
    if (!object)
        return E_OUTOFMEMORY;
    object->SetOuter(outer);
    object->InnerAddRef();
    const HRESULT hr = object->InnerQuery(riid, ppv);
    object->InnerRelease(); // destroyed here when the interface was refused
    return hr;
}

} // namespace

HRESULT CreateEngineObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (clsid == CLSID_CEditedAudio)
        return Make<CEditedAudio>(outer, riid, ppv);
    if (clsid == CLSID_CAudioPool)
        return Make<CAudioPool>(outer, riid, ppv);
    if (clsid == CLSID_CAudioPoolReader)
        return Make<CAudioPoolReader>(outer, riid, ppv);
    if (clsid == CLSID_CNullReader)
        return Make<CNullReader>(outer, riid, ppv);
    if (clsid == CLSID_CLabelAnchor)
        return Make<CAnchor>(outer, riid, ppv, AnchorKind::Label);
    if (clsid == CLSID_CRegionAnchor)
        return Make<CAnchor>(outer, riid, ppv, AnchorKind::Region);
    if (clsid == CLSID_CLoopAnchor)
        return Make<CAnchor>(outer, riid, ppv, AnchorKind::Loop);
    // Classes of the other engine libraries, found in the object map; one that is registered
    // but not built is not available here.
    for (const com::atl::ObjectEntry* e = com::atl::g_objectMap; e; e = e->next)
        if (*e->clsid == clsid && e->createInstance != &CComFailCreator<E_NOTIMPL>::CreateInstance)
            return e->createInstance(outer, riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace engine
