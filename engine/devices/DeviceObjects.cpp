/*
 * Makes the device classes creatable by CLSID in two ways: through entries in the server's object
 * map, and through CreateDeviceObject for callers that go past that map, such as edited playback
 * when it needs a scrubber of its own. Both end in the same com::atl::CreateInstance for the
 * class. The two report functions turn a device failure into COM error info that a caller on the
 * same thread can pick up.
 */
#include "DeviceObjects.h"

#include "ClassEntries.h"

#include "ASIOGrabber.h"
#include "ASIOPlayback.h"
#include "AudioConnector.h"
#include "AudioGrabber.h"
#include "AudioPlayback.h"
#include "AudioRenderer.h"
#include "AudioScrubber.h"
#include "AudioStreamer.h"
#include "DShowFilterMgr.h"
#include "EditedAudioPlayback.h"
#include "ProcessWriter.h"
#include "VSTPlugInMgr.h"
#include "com/errorinfo.h"
#include "mme/mmsystem.h"

namespace engine {

// Edited audio plays and scrubs through the devices of this library.
ENGINE_EDITED_AUDIO_PLAYBACK(&CreateEditedAudioPlayback);

// The device classes join the engine server's object map (the library is linked whole).
ENGINE_OBJECT_ENTRY(AudioPlayback, CLSID_CAudioPlayback, &com::atl::CreateInstance<CAudioPlayback>);
// The entries here and the tests in CreateDeviceObject are separate lists of the same classes; a
// class added to one alone could be created by only one route.
ENGINE_OBJECT_ENTRY(AudioGrabber, CLSID_CAudioGrabber, &com::atl::CreateInstance<CAudioGrabber>);
ENGINE_OBJECT_ENTRY(AudioStreamer, CLSID_CAudioStreamer, &com::atl::CreateInstance<CAudioStreamer>);
ENGINE_OBJECT_ENTRY(AudioScrubber, CLSID_CAudioScrubber, &com::atl::CreateInstance<CAudioScrubber>);
ENGINE_OBJECT_ENTRY(AudioConnector, CLSID_CAudioConnector, &com::atl::CreateInstance<CAudioConnector>);
ENGINE_OBJECT_ENTRY(AudioRenderer, CLSID_CAudioRenderer, &com::atl::CreateInstance<CAudioRenderer>);
ENGINE_OBJECT_ENTRY(ASIOPlayback, CLSID_CASIOPlayback, &com::atl::CreateInstance<CASIOPlayback>);
ENGINE_OBJECT_ENTRY(ASIOGrabber, CLSID_CASIOGrabber, &com::atl::CreateInstance<CASIOGrabber>);
ENGINE_OBJECT_ENTRY(ProcessWriter, CLSID_CProcessWriter, &com::atl::CreateInstance<CProcessWriter>);
ENGINE_OBJECT_ENTRY(VSTPlugInMgr, CLSID_CVSTPlugInMgr, &com::atl::CreateInstance<CVSTPlugInMgr>);
ENGINE_OBJECT_ENTRY(DShowFilterMgr, CLSID_CDShowFilterMgr, &com::atl::CreateInstance<CDShowFilterMgr>);

// Clears *ppv before the lookup, so an unknown CLSID returns a null pointer with its error; outer
// is passed on for aggregation.
HRESULT CreateDeviceObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (clsid == CLSID_CAudioPlayback)
        return com::atl::CreateInstance<CAudioPlayback>(outer, riid, ppv);
    if (clsid == CLSID_CAudioGrabber)
        return com::atl::CreateInstance<CAudioGrabber>(outer, riid, ppv);
    if (clsid == CLSID_CAudioConnector)
        return com::atl::CreateInstance<CAudioConnector>(outer, riid, ppv);
    if (clsid == CLSID_CAudioRenderer)
        return com::atl::CreateInstance<CAudioRenderer>(outer, riid, ppv);
    if (clsid == CLSID_CAudioStreamer)
        return com::atl::CreateInstance<CAudioStreamer>(outer, riid, ppv);
    if (clsid == CLSID_CProcessWriter)
        return com::atl::CreateInstance<CProcessWriter>(outer, riid, ppv);
    if (clsid == CLSID_CASIOPlayback)
        return com::atl::CreateInstance<CASIOPlayback>(outer, riid, ppv);
    if (clsid == CLSID_CASIOGrabber)
        return com::atl::CreateInstance<CASIOGrabber>(outer, riid, ppv);
    if (clsid == CLSID_CAudioScrubber)
        return com::atl::CreateInstance<CAudioScrubber>(outer, riid, ppv);
    if (clsid == CLSID_CVSTPlugInMgr)
        return com::atl::CreateInstance<CVSTPlugInMgr>(outer, riid, ppv);
    if (clsid == CLSID_CDShowFilterMgr)
        return com::atl::CreateInstance<CDShowFilterMgr>(outer, riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Returns hr unchanged on every path, even when no error object can be made, so a caller can
// report and return in one statement.
HRESULT ReportDeviceError(HRESULT hr, const char16_t* text, REFIID iid)
{
    CComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(&create)) || !create)
        return hr;
    create->SetGUID(iid);
    create->SetSource(const_cast<LPOLESTR>(u"Quillon"));
    create->SetDescription(const_cast<LPOLESTR>(text));
    // SetErrorInfo takes IErrorInfo, while the fields were filled through ICreateErrorInfo on the
    // same object. The info belongs to the calling thread, so GetErrorInfo must run on that thread
    // to fetch it.
    CComQIPtr<IErrorInfo> info(create);
    if (info)
        SetErrorInfo(0, info);
    return hr;
}

HRESULT ReportWaveError(HRESULT hr, UINT mmresult, REFIID iid)
{
    char16_t text[256] = {};
    // The length is in characters, 256, not bytes. A number the wave layer has no text for gets
    // the fixed sentence; the returned hr does not depend on mmresult.
    if (waveOutGetErrorTextW(mmresult, text, static_cast<UINT>(std::size(text))) != MMSYSERR_NOERROR)
        return ReportDeviceError(hr, u"The device failed.", iid);
    return ReportDeviceError(hr, text, iid);
}

} // namespace engine
