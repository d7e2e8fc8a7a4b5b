/*
 * Creates the multitrack objects by CLSID. CreateTimelineObject looks the class up in MakerFor and
 * passes any other CLSID on to CreateEngineObject, while the ENGINE_OBJECT_ENTRY lines enter the
 * same classes, with the same CreateInstance functions, for the server's object map. The two lists
 * are written out separately, so a class added to one needs its line in the other too.
 */
#include "TimelineObjects.h"

#include "ClassEntries.h"
#include "ClientData.h"
#include "ContainerFile.h"
#include "MixReader.h"
#include "Timeline.h"
#include "TrackReader.h"

namespace engine {

namespace {

using Maker = HRESULT (*)(IUnknown*, REFIID, void**);

// Null is the normal answer for a class that is not listed here, and CreateTimelineObject relies
// on it to choose the fallback.
Maker MakerFor(REFCLSID clsid)
{
    if (clsid == CLSID_CUBRFWriter)
        return &com::atl::CreateInstance<CUBRFWriter>;
    if (clsid == CLSID_CUBRFReader)
        return &com::atl::CreateInstance<CUBRFReader>;
    if (clsid == CLSID_CAudioBus)
        return &com::atl::CreateInstance<CAudioBus>;
    if (clsid == CLSID_CTimeline)
        return &com::atl::CreateInstance<CTimeline>;
    if (clsid == CLSID_CTimelineTrack)
        return &com::atl::CreateInstance<CTimelineTrack>;
    if (clsid == CLSID_CTrackReader)
        return &com::atl::CreateInstance<CTrackReader>;
    if (clsid == CLSID_CMixReader)
        return &com::atl::CreateInstance<CMixReader>;
    if (clsid == CLSID_CTransformReader)
        return &com::atl::CreateInstance<CTransformReader>;
    return nullptr;
}

} // namespace

// The server's object map finds these classes by CLSID (the library is linked into it whole).
ENGINE_OBJECT_ENTRY(UBRFWriter, CLSID_CUBRFWriter, &com::atl::CreateInstance<CUBRFWriter>);
ENGINE_OBJECT_ENTRY(UBRFReader, CLSID_CUBRFReader, &com::atl::CreateInstance<CUBRFReader>);
ENGINE_OBJECT_ENTRY(AudioBus, CLSID_CAudioBus, &com::atl::CreateInstance<CAudioBus>);
ENGINE_OBJECT_ENTRY(Timeline, CLSID_CTimeline, &com::atl::CreateInstance<CTimeline>);
ENGINE_OBJECT_ENTRY(TimelineTrack, CLSID_CTimelineTrack, &com::atl::CreateInstance<CTimelineTrack>);
ENGINE_OBJECT_ENTRY(TrackReader, CLSID_CTrackReader, &com::atl::CreateInstance<CTrackReader>);
ENGINE_OBJECT_ENTRY(MixReader, CLSID_CMixReader, &com::atl::CreateInstance<CMixReader>);
ENGINE_OBJECT_ENTRY(TransformReader, CLSID_CTransformReader, &com::atl::CreateInstance<CTransformReader>);

HRESULT CreateTimelineObject(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // outer goes through unchanged, so these classes can be created as the inner object of an
    // aggregate, as the DECLARE_AGGREGATABLE lines in Timeline.h provide for.
    if (Maker make = MakerFor(clsid))
        return make(outer, riid, ppv);
    return CreateEngineObject(clsid, outer, riid, ppv);
}

} // namespace engine
