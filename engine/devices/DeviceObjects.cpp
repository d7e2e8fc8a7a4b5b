#include "DeviceObjects.h"

#include <new>

#include "ClassEntries.h"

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

template <class T> HRESULT Make(IUnknown* outer, REFIID riid, void** ppv)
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

template <const CLSID* Clsid> HRESULT CreateEntry(IUnknown* outer, REFIID riid, void** ppv)
{
    return CreateDeviceObject(*Clsid, outer, riid, ppv);
}

} // namespace

// The device classes join the engine server's object map (the library is linked whole).
ENGINE_OBJECT_ENTRY(AudioPlayback, CLSID_CAudioPlayback, &CreateEntry<&CLSID_CAudioPlayback>);
ENGINE_OBJECT_ENTRY(AudioGrabber, CLSID_CAudioGrabber, &CreateEntry<&CLSID_CAudioGrabber>);
ENGINE_OBJECT_ENTRY(AudioStreamer, CLSID_CAudioStreamer, &CreateEntry<&CLSID_CAudioStreamer>);
ENGINE_OBJECT_ENTRY(AudioScrubber, CLSID_CAudioScrubber, &CreateEntry<&CLSID_CAudioScrubber>);
ENGINE_OBJECT_ENTRY(AudioConnector, CLSID_CAudioConnector, &CreateEntry<&CLSID_CAudioConnector>);
ENGINE_OBJECT_ENTRY(AudioRenderer, CLSID_CAudioRenderer, &CreateEntry<&CLSID_CAudioRenderer>);
ENGINE_OBJECT_ENTRY(ProcessWriter, CLSID_CProcessWriter, &CreateEntry<&CLSID_CProcessWriter>);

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

} // namespace engine
