// In-process creation of the engine's classes by CLSID.
#include <new>

#include "Anchors.h"
#include "AudioPool.h"
#include "AudioPoolReader.h"
#include "ComSupport.h"
#include "EditedAudio.h"
#include "NullReader.h"

namespace engine {

namespace {

template <class T, class... Args>
HRESULT Make(REFIID riid, void** ppv, Args... args)
{
    T* object = new (std::nothrow) T(args...);
    if (!object)
        return E_OUTOFMEMORY;
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();  // destroyed here when the interface was refused
    return hr;
}

}  // namespace

HRESULT CreateEngineObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (clsid == CLSID_CEditedAudio)
        return Make<CEditedAudio>(riid, ppv);
    if (clsid == CLSID_CAudioPool)
        return Make<CAudioPool>(riid, ppv);
    if (clsid == CLSID_CAudioPoolReader)
        return Make<CAudioPoolReader>(riid, ppv);
    if (clsid == CLSID_CNullReader)
        return Make<CNullReader>(riid, ppv);
    if (clsid == CLSID_CLabelAnchor)
        return Make<CAnchor>(riid, ppv, AnchorKind::Label);
    if (clsid == CLSID_CRegionAnchor)
        return Make<CAnchor>(riid, ppv, AnchorKind::Region);
    if (clsid == CLSID_CLoopAnchor)
        return Make<CAnchor>(riid, ppv, AnchorKind::Loop);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace engine
