// In-process creation of the engine's classes by CLSID.
#include "Anchors.h"
#include "ClassEntries.h"
#include "AudioPool.h"
#include "AudioPoolReader.h"
#include "ComSupport.h"
#include "EditedAudio.h"
#include "NullReader.h"

namespace engine {

HRESULT CreateEngineObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (clsid == CLSID_CEditedAudio)
        return com::atl::CreateInstance<CEditedAudio>(outer, riid, ppv);
    if (clsid == CLSID_CAudioPool)
        return com::atl::CreateInstance<CAudioPool>(outer, riid, ppv);
    if (clsid == CLSID_CAudioPoolReader)
        return com::atl::CreateInstance<CAudioPoolReader>(outer, riid, ppv);
    if (clsid == CLSID_CNullReader)
        return com::atl::CreateInstance<CNullReader>(outer, riid, ppv);
    if (clsid == CLSID_CLabelAnchor)
        return com::atl::CreateInstance<CLabelAnchor>(outer, riid, ppv);
    if (clsid == CLSID_CRegionAnchor)
        return com::atl::CreateInstance<CRegionAnchor>(outer, riid, ppv);
    if (clsid == CLSID_CLoopAnchor)
        return com::atl::CreateInstance<CLoopAnchor>(outer, riid, ppv);
    // Classes of the other engine libraries, found in the object map; one that is registered
    // but not built is not available here.
    for (const com::atl::ObjectEntry* e = com::atl::g_objectMap; e; e = e->next)
        if (*e->clsid == clsid && e->createInstance != &CComFailCreator<E_NOTIMPL>::CreateInstance)
            return e->createInstance(outer, riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace engine
