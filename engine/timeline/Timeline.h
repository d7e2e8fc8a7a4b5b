// CTimeline and CTimelineTrack: a multitrack session as an ordered list of tracks, each holding
// clips that place the content of a timeline source at a sample position. Settings the readers
// use are client data blocks of the timeline and its tracks (TimelineBlocks.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "AnchorSupport.h"
#include "ClientData.h"
#include "ComSupport.h"
#include "Published.h"

namespace engine {

// A clip as the track holds it and as readers see it.
struct TrackClip {
    std::int64_t begin = 0, end = 0, startOffset = 0;
    CComPtr<ITimelineSource> source;
    std::uint64_t handle = 0;
};
// The clips of a track in begin order, as one published state.
using TrackClips = std::vector<TrackClip>;

// A private identity through which a reader recognises a track of this engine.
// {9B4E2C17-5A6D-4F03-8E21-7C3B9D0A4E62}
inline constexpr IID kIidTimelineTrackPeer = {
    0x9B4E2C17, 0x5A6D, 0x4F03, {0x8E, 0x21, 0x7C, 0x3B, 0x9D, 0x0A, 0x4E, 0x62}};

// Thread: the document's (UI) thread for everything; readers on other threads reach the model
// only through the tracks' published clip lists and the client data stores, which lock.
class CTimeline : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                  public IDispatchImpl<ITimeline>,
                  public TAnchorSupportImpl<CTimeline>,
                  public CAbstractDataImpl,
                  public IProvideClassInfo2Impl<&CLSID_CTimeline, nullptr> {
public:
    CTimeline() = default;
    ~CTimeline();
    DECLARE_AGGREGATABLE(CTimeline)
    BEGIN_COM_MAP(CTimeline)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ITimeline)
    COM_INTERFACE_ENTRY(ITimeline)
    COM_INTERFACE_ENTRY_IID(IID_IEditManager, ITimeline)
    COM_INTERFACE_ENTRY(IAnchorSupport)
    COM_INTERFACE_ENTRY(IAbstractData)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    // IEditManager
    STDMETHODIMP InitChange(VARIANT_BOOL vbStoreUndo, BSTR bstrOperation) override;
    STDMETHODIMP RefreshViews() override;
    STDMETHODIMP CommitChange() override;
    STDMETHODIMP RollbackChange() override;
    STDMETHODIMP GetLastOperationName(BSTR* pbstrOperation) override;
    // ITimeline
    STDMETHODIMP AddTrack(LONG niInsertBefore, ITimelineTrack* pTrack) override;
    STDMETHODIMP RemoveTrack(LONG niTrack) override;
    STDMETHODIMP GetTrackCount(LONG* pnTrackCount) override;
    STDMETHODIMP GetTrack(LONG niTrack, ITimelineTrack** pTrack) override;
    STDMETHODIMP FindClip(ULONGLONG nClipHandle, LONG* pniTrack) override;
    STDMETHODIMP AddNotifySink(ICoreNotifySink* pNotifySink) override;
    STDMETHODIMP RemoveNotifySink(ICoreNotifySink* pNotifySink) override;
    STDMETHODIMP SendCoreNotification(LONG nMessageId, IUnknown* punk) override;
    STDMETHODIMP Clear() override;
    STDMETHODIMP CopyTo(ITimeline* pDestTimeline) override;
    STDMETHODIMP GetTotalDuration(LONGLONG* pnDuration) override;
    STDMETHODIMP CheckMove(LONGLONG nSelectionBegin, LONG nSelectionFirstTrack, LONGLONG nSelectionEnd,
                           LONG nSelectionLastTrack, LONGLONG* pnTimeDelta, LONG* pnTrackDelta) override;
    STDMETHODIMP Play(LONGLONG nBegin, LONGLONG nEnd, VARIANT_BOOL bLooped) override;
    STDMETHODIMP StopPlay() override;
    STDMETHODIMP GetPlayStatus(VARIANT_BOOL* pbPlaying, VARIANT_BOOL* pbDeviceLocked, LONGLONG* pnPosition) override;
    STDMETHODIMP SetPlaybackRenderer(ITimelineRenderer* pRenderer) override;
    STDMETHODIMP SetPropertyPage(GUID clsidPropertyPage) override;
    STDMETHODIMP GetPropertyPage(GUID* pclsidPropertyPage) override;
    STDMETHODIMP AddBus(ITimelineBus* pBus) override;
    STDMETHODIMP GetBusCount(SHORT* pnBusCount) override;
    STDMETHODIMP GetBus(SHORT niBus, ITimelineBus** ppBus) override;
    STDMETHODIMP RemoveBus(SHORT niBus) override;
    // IAnchorSupport's list
    AnchorRefList& AnchorList() { return m_anchors; }

private:
    CComPtr<IUnknown> Identity();
    void DropSnapshot();

    std::vector<CComPtr<ITimelineTrack>> m_tracks;
    std::vector<ICoreNotifySink*> m_sinks; // not counted: sinks remove themselves
    std::vector<CComPtr<ITimelineBus>> m_buses;
    AnchorRefList m_anchors;
    bool m_inChange = false;
    CComPtr<ITimeline> m_snapshot;
    CComBSTR m_lastOperation;
    CComPtr<ITimelineRenderer> m_renderer;
    GUID m_propertyPage{};
};

// Thread: editing on the document's (UI) thread. Every clip edit ends by publishing the clip
// list as an immutable snapshot (Clips()), which any thread may take; its client data store
// locks for each call.
class CTimelineTrack : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                       public IDispatchImpl<ITimelineTrack>,
                       public CAbstractDataImpl,
                       public IProvideClassInfo2Impl<&CLSID_CTimelineTrack, nullptr> {
public:
    DECLARE_AGGREGATABLE(CTimelineTrack)
    BEGIN_COM_MAP(CTimelineTrack)
    COM_INTERFACE_ENTRY(IAbstractData)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ITimelineTrack)
    COM_INTERFACE_ENTRY(ITimelineTrack)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    COM_INTERFACE_ENTRY_FUNC(kIidTimelineTrackPeer, 0, &QueryPeer<CTimelineTrack>)
    END_COM_MAP()

    CTimelineTrack() { Publish(); }

    // The engine's own track behind an interface pointer, or null for another implementation.
    static CTimelineTrack* Peer(ITimelineTrack* track);
    // The clip list as last published: one consistent state, for any thread.
    std::shared_ptr<const TrackClips> Clips() const { return m_published.Get(); }

    STDMETHODIMP AddClip(LONGLONG nPosition, ITimelineSource* pClip, ULONGLONG* pnClipHandle) override;
    STDMETHODIMP RemoveClip(ULONGLONG nClipHandle) override;
    STDMETHODIMP GetClipCount(LONG* pnClipCount) override;
    STDMETHODIMP GetFirstHandle(ULONGLONG* pnClipHandle) override;
    STDMETHODIMP GetNextHandle(ULONGLONG* pnClipHandle) override;
    STDMETHODIMP GetClipBounds(ULONGLONG nClipHandle, LONGLONG* pnBegin, LONGLONG* pnEnd) override;
    STDMETHODIMP SetClipBounds(ULONGLONG nClipHandle, LONGLONG nBegin, LONGLONG nEnd) override;
    STDMETHODIMP GetClipStartOffset(ULONGLONG nClipHandle, LONGLONG* pnClipStartOffset) override;
    STDMETHODIMP SetClipStartOffset(ULONGLONG nClipHandle, LONGLONG nClipStartOffset) override;
    STDMETHODIMP GetClipSource(ULONGLONG nClipHandle, ITimelineSource** ppSource) override;
    STDMETHODIMP SetTrackType(GUID guidType) override;
    STDMETHODIMP GetTrackType(GUID* pguidType) override;
    STDMETHODIMP MoveClip(ITimelineTrack* pSourceTrack, LONGLONG nTimeDelta, ULONGLONG nClipHandle) override;
    STDMETHODIMP IsClipInTrack(ULONGLONG nClipHandle, VARIANT_BOOL* pvbClipFound) override;
    STDMETHODIMP CheckMove(ITimelineTrack* pSourceTrack, LONGLONG nBegin, LONGLONG nEnd, LONGLONG* pnTimeDelta,
                           LONG* pnTrackDelta, VARIANT_BOOL* pvbMoveOK) override;
    STDMETHODIMP SetPropertyPage(GUID clsidPropertyPage) override;
    STDMETHODIMP GetPropertyPage(GUID* pclsidPropertyPage) override;
    STDMETHODIMP SetParent(IUnknown* pParent) override;
    STDMETHODIMP GetParent(IUnknown** ppParent) override;
    STDMETHODIMP Duplicate(ITimelineTrack** ppDuplicateTrack) override;
    STDMETHODIMP GetTotalDuration(LONGLONG* pnDuration) override;
    STDMETHODIMP AddClipWithHandle(LONGLONG nPosition, ITimelineSource* pClip, ULONGLONG nClipHandle) override;

private:
    using Clip = TrackClip;
    // Makes the clip list readers see what m_clips now holds; every clip edit ends with it.
    void Publish();
    std::list<Clip>::iterator Find(std::uint64_t handle);
    HRESULT Insert(Clip clip);
    Clip MakeClip(std::int64_t position, ITimelineSource* source, std::uint64_t handle);

    std::list<Clip> m_clips; // in begin order
    GUID m_type{};
    GUID m_propertyPage{};
    CComPtr<ITimeline> m_parent;
    TPublished<TrackClips> m_published;
};

// Clip handles come from one process-wide counter; the first is 1.
std::uint64_t NextClipHandle();

} // namespace engine
