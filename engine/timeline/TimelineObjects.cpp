#include "TimelineObjects.h"

#include <new>

#include "ClassEntries.h"
#include "ClientData.h"
#include "ContainerFile.h"
#include "MixReader.h"
#include "Timeline.h"
#include "TrackReader.h"

namespace engine {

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

using Maker = HRESULT (*)(IUnknown*, REFIID, void**);

Maker MakerFor(REFCLSID clsid)
{
    if (clsid == CLSID_CUBRFWriter)
        return &Make<CUBRFWriter>;
    if (clsid == CLSID_CUBRFReader)
        return &Make<CUBRFReader>;
    if (clsid == CLSID_CAudioBus)
        return &Make<CAudioBus>;
    if (clsid == CLSID_CTimeline)
        return &Make<CTimeline>;
    if (clsid == CLSID_CTimelineTrack)
        return &Make<CTimelineTrack>;
    if (clsid == CLSID_CTrackReader)
        return &Make<CTrackReader>;
    if (clsid == CLSID_CMixReader)
        return &Make<CMixReader>;
    if (clsid == CLSID_CTransformReader)
        return &Make<CTransformReader>;
    return nullptr;
}

} // namespace

// The server's object map finds these classes by CLSID (the library is linked into it whole).
ENGINE_OBJECT_ENTRY(UBRFWriter, CLSID_CUBRFWriter, &Make<CUBRFWriter>);
ENGINE_OBJECT_ENTRY(UBRFReader, CLSID_CUBRFReader, &Make<CUBRFReader>);
ENGINE_OBJECT_ENTRY(AudioBus, CLSID_CAudioBus, &Make<CAudioBus>);
ENGINE_OBJECT_ENTRY(Timeline, CLSID_CTimeline, &Make<CTimeline>);
ENGINE_OBJECT_ENTRY(TimelineTrack, CLSID_CTimelineTrack, &Make<CTimelineTrack>);
ENGINE_OBJECT_ENTRY(TrackReader, CLSID_CTrackReader, &Make<CTrackReader>);
ENGINE_OBJECT_ENTRY(MixReader, CLSID_CMixReader, &Make<CMixReader>);
ENGINE_OBJECT_ENTRY(TransformReader, CLSID_CTransformReader, &Make<CTransformReader>);

HRESULT CreateTimelineObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (Maker make = MakerFor(clsid))
        return make(outer, riid, ppv);
    return CreateEngineObject(clsid, outer, riid, ppv);
}

} // namespace engine
