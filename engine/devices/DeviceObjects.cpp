#include "DeviceObjects.h"

#include <new>

#include "AudioConnector.h"
#include "AudioGrabber.h"
#include "AudioPlayback.h"
#include "AudioRenderer.h"
#include "AudioScrubber.h"
#include "AudioStreamer.h"
#include "EditedAudioPlayback.h"
#include "ProcessWriter.h"

namespace engine {

// Edited audio plays and scrubs through the devices of this library.
ENGINE_EDITED_AUDIO_PLAYBACK(&CreateEditedAudioPlayback);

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

}  // namespace

HRESULT CreateDeviceObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (clsid == CLSID_CAudioPlayback)
        return Make<CAudioPlayback>(outer, riid, ppv);
    if (clsid == CLSID_CAudioGrabber)
        return Make<CAudioGrabber>(outer, riid, ppv);
    if (clsid == CLSID_CAudioConnector)
        return Make<CAudioConnector>(outer, riid, ppv);
    if (clsid == CLSID_CAudioRenderer) {
        if (outer && riid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) CAudioRenderer();
        if (!object)
            return E_OUTOFMEMORY;
        object->SetOuter(outer);
        object->InnerAddRef();
        HRESULT hr = object->FinalConstruct();
        if (SUCCEEDED(hr))
            hr = object->InnerQuery(riid, ppv);
        object->InnerRelease();
        return hr;
    }
    if (clsid == CLSID_CAudioStreamer)
        return Make<CAudioStreamer>(outer, riid, ppv);
    if (clsid == CLSID_CProcessWriter)
        return Make<CProcessWriter>(outer, riid, ppv);
    if (clsid == CLSID_CAudioScrubber)
        return Make<CAudioScrubber>(outer, riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace engine
