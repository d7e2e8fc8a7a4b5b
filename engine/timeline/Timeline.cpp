/*
 * Keeps the editable model of a timeline: ordered tracks and buses, with the clips of each track
 * sorted by where they begin. InitChange copies the timeline into a snapshot; CommitChange throws
 * that copy away and RollbackChange copies it back. The editing methods themselves do not check
 * that a change is open. Each change to a track's clips ends in Publish, which puts out a fresh
 * immutable copy of the list. Sinks hear of changes and playback by message number, and playback
 * itself is handed to the attached renderer.
 */
#include "Timeline.h"

#include <algorithm>
#include <atomic>

#include "TimelineObjects.h"

namespace engine {

namespace {

// Length given to a clip whose source cannot tell its duration or reports zero or less.
constexpr std::int64_t kUnknownDuration = 50'000'000;

// One counter for the whole process, so tracks and timelines share one run of handles; being
// atomic, it gives concurrent callers different values.
std::atomic<std::uint64_t>& ClipCounter()
{
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

} // namespace

// The first handle is 1, which leaves 0 free to mean "no clip" in GetFirstHandle and
// GetNextHandle.
std::uint64_t NextClipHandle() { return ++ClipCounter(); }

// ---------------------------------------------------------------------------------------------
// CTimeline

CTimeline::~CTimeline()
{
    // A change still open at this point is dropped, not rolled back.
    DropSnapshot();
    Clear();
    m_anchors.Clear();
}

// COM gives an object one IUnknown pointer for its identity, so this is the pointer to compare
// objects by, as CopyTo does, and the one handed to children and sinks.
CComPtr<IUnknown> CTimeline::Identity()
{
    CComPtr<IUnknown> unk;
    (void)QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)); // the identity always answers
    return unk;
}

STDMETHODIMP CTimeline::InitChange(VARIANT_BOOL vbStoreUndo, BSTR bstrOperation)
{
    // Changes do not nest: there is one snapshot, and a second InitChange would overwrite the
    // state to return to.
    if (m_inChange)
        return E_FAIL;
    // Copied by length, so embedded null characters survive. The copy is made before anything else
    // changes, so running out of memory leaves the previous name in place.
    BSTR copy = bstrOperation ? SysAllocStringLen(bstrOperation, SysStringLen(bstrOperation)) : nullptr;
    if (bstrOperation && !copy)
        return E_OUTOFMEMORY;
    m_lastOperation.Attach(copy);
    // Sent before the snapshot is taken and before the caller edits anything, so sinks still see
    // the old state.
    if (vbStoreUndo == VARIANT_TRUE)
        SendCoreNotification(2, Identity().p);
    CComPtr<ITimeline> snapshot;
    const HRESULT hr = CreateTimelineObject(CLSID_CTimeline, &snapshot);
    if (FAILED(hr))
        return hr;
    CopyTo(snapshot.p);
    m_snapshot = snapshot;
    // Set only once the snapshot exists; if creating it fails, no change is open, though the
    // operation name has already been replaced.
    m_inChange = true;
    return S_OK;
}

// The snapshot's tracks hold the snapshot as their parent; clearing it first lets both go.
void CTimeline::DropSnapshot()
{
    if (m_snapshot)
        m_snapshot->Clear();
    m_snapshot = nullptr;
}

STDMETHODIMP CTimeline::RefreshViews()
{
    if (!m_inChange)
        return E_FAIL;
    // Sends the same message as CommitChange but leaves the change open and the snapshot in place.
    SendCoreNotification(1, Identity().p);
    return S_OK;
}

STDMETHODIMP CTimeline::CommitChange()
{
    if (!m_inChange)
        return E_FAIL;
    // Cleared before the notification, so sinks find the change already closed.
    m_inChange = false;
    SendCoreNotification(1, Identity().p);
    DropSnapshot();
    return S_OK;
}

STDMETHODIMP CTimeline::RollbackChange()
{
    if (!m_inChange)
        return E_FAIL;
    CComPtr<ITimeline> snapshot = m_snapshot;
    auto self = CComQIPtr<ITimeline>(Identity());
    // CopyTo clears this timeline and fills it with duplicates, so after a rollback the tracks are
    // new objects; pointers to the earlier ones no longer name members of the list.
    snapshot->CopyTo(self.p);
    m_inChange = false;
    DropSnapshot();
    return S_OK;
}

STDMETHODIMP CTimeline::GetLastOperationName(BSTR* pbstrOperation)
{
    if (!pbstrOperation)
        return E_POINTER;
    *pbstrOperation = m_lastOperation ? SysAllocStringLen(m_lastOperation, SysStringLen(m_lastOperation)) : nullptr;
    // A null name with S_OK means that no operation name is set; a null name for a set one means
    // the copy failed.
    return m_lastOperation && !*pbstrOperation ? E_OUTOFMEMORY : S_OK;
}

STDMETHODIMP CTimeline::AddTrack(LONG niInsertBefore, ITimelineTrack* pTrack)
{
    if (!pTrack)
        return E_POINTER;
    CComPtr<ITimelineTrack> track(pTrack);
    // The cast turns a negative index into a huge one: -1 becomes 4294967295, which is past the
    // end and so appends. Any index at or beyond the count appends too.
    const auto at = static_cast<ULONG>(niInsertBefore);
    if (at < m_tracks.size())
        m_tracks.insert(m_tracks.begin() + at, track);
    else
        m_tracks.push_back(track);
    track->SetParent(Identity().p);
    NoteModelChange();
    return S_OK;
}

STDMETHODIMP CTimeline::RemoveTrack(LONG niTrack)
{
    // A negative index becomes a huge unsigned one and fails the same range check.
    const auto at = static_cast<ULONG>(niTrack);
    if (at >= m_tracks.size())
        return E_INVALIDARG;
    CComPtr<ITimelineTrack> gone = m_tracks[at]; // released after the list no longer holds it
    m_tracks.erase(m_tracks.begin() + at);
    NoteModelChange();
    return S_OK;
}

STDMETHODIMP CTimeline::GetTrackCount(LONG* pnTrackCount)
{
    if (!pnTrackCount)
        return E_POINTER;
    *pnTrackCount = static_cast<LONG>(m_tracks.size());
    return S_OK;
}

STDMETHODIMP CTimeline::GetTrack(LONG niTrack, ITimelineTrack** pTrack)
{
    if (!pTrack)
        return E_POINTER;
    *pTrack = nullptr;
    const auto at = static_cast<ULONG>(niTrack);
    if (at >= m_tracks.size())
        return E_INVALIDARG;
    *pTrack = CComPtr<ITimelineTrack>(m_tracks[at]).Detach();
    // The caller receives its own reference and must release it.
    return S_OK;
}

STDMETHODIMP CTimeline::FindClip(ULONGLONG nClipHandle, LONG* pniTrack)
{
    if (!pniTrack)
        return E_POINTER;
    for (std::size_t i = 0; i < m_tracks.size(); ++i) {
        VARIANT_BOOL found = 0;
        if (SUCCEEDED(m_tracks[i]->IsClipInTrack(nClipHandle, &found)) && found == VARIANT_TRUE) {
            *pniTrack = static_cast<LONG>(i);
            return S_OK;
        }
    }
    // No track holds the clip; the caller's index is left untouched.
    return E_FAIL;
}

STDMETHODIMP CTimeline::AddNotifySink(ICoreNotifySink* pNotifySink)
{
    if (!pNotifySink)
        return E_POINTER;
    // Adding a sink twice has no effect, so one removal is always enough. The list holds plain
    // pointers without a reference, so a sink must be removed before it is destroyed.
    if (std::find(m_sinks.begin(), m_sinks.end(), pNotifySink) == m_sinks.end())
        m_sinks.push_back(pNotifySink);
    return S_OK;
}

STDMETHODIMP CTimeline::RemoveNotifySink(ICoreNotifySink* pNotifySink)
{
    auto it = std::find(m_sinks.begin(), m_sinks.end(), pNotifySink);
    if (it == m_sinks.end())
        return E_INVALIDARG;
    m_sinks.erase(it);
    return S_OK;
}

STDMETHODIMP CTimeline::SendCoreNotification(LONG nMessageId, IUnknown* punk)
{
    // A copy: a sink may remove itself while it is being notified.
    const std::vector<ICoreNotifySink*> sinks = m_sinks;
    // The live list is checked before each call, so a sink removed by an earlier one in the same
    // round is not called. Sinks added meanwhile wait for the next message, and what a sink
    // returns is ignored.
    for (ICoreNotifySink* sink : sinks)
        if (std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end())
            sink->FireCoreNotification(nMessageId, punk);
    return S_OK;
}

STDMETHODIMP CTimeline::Clear()
{
    std::vector<CComPtr<ITimelineTrack>> tracks;
    // The lists are swapped out before anything is released, so code that runs while a track or
    // bus goes away finds this timeline already empty and not half cleared.
    tracks.swap(m_tracks);
    tracks.clear();
    std::vector<CComPtr<ITimelineBus>> buses;
    buses.swap(m_buses);
    buses.clear();
    DeleteAllBlocks();
    return S_OK;
}

STDMETHODIMP CTimeline::CopyTo(ITimeline* pDestTimeline)
{
    if (!pDestTimeline)
        return E_POINTER;
    // Clearing the destination first would empty a timeline copied onto itself.
    CComPtr<IUnknown> dest;
    pDestTimeline->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&dest));
    if (dest.p == Identity().p)
        return S_OK;
    pDestTimeline->Clear();
    // Walks backwards because each copy is inserted at the front: for A, B, C the destination
    // becomes C, then B C, then A B C. A track that cannot be duplicated is left out.
    for (auto it = m_tracks.rbegin(); it != m_tracks.rend(); ++it) {
        CComPtr<ITimelineTrack> copy;
        if (SUCCEEDED((*it)->Duplicate(&copy)) && copy)
            pDestTimeline->AddTrack(0, copy.p);
    }
    CComPtr<IAbstractData> data = CComQIPtr<IAbstractData>(pDestTimeline);
    // A destination that refuses a block keeps the tracks and the other blocks: the copy stands.
    if (data)
        (void)CopyBlocksTo(data.p);
    return S_OK;
}

STDMETHODIMP CTimeline::GetTotalDuration(LONGLONG* pnDuration)
{
    if (!pnDuration)
        return E_POINTER;
    // The end of the longest track, or 0 without tracks; a track that cannot answer is passed
    // over.
    LONGLONG longest = 0;
    for (const auto& t : m_tracks) {
        LONGLONG d = 0;
        if (SUCCEEDED(t->GetTotalDuration(&d)))
            longest = std::max(longest, d);
    }
    *pnDuration = longest;
    return S_OK;
}

// Fits a wished move of a selection to the tracks and clips in its way. Both deltas are in and
// out: they bring the wish and return the nearest move found, which the caller must read back even
// on S_OK.
STDMETHODIMP CTimeline::CheckMove(LONGLONG nSelectionBegin, LONG nSelectionFirstTrack, LONGLONG nSelectionEnd,
                                  LONG nSelectionLastTrack, LONGLONG* pnTimeDelta, LONG* pnTrackDelta)
{
    if (!pnTimeDelta || !pnTrackDelta)
        return E_POINTER;
    const auto count = static_cast<LONG>(m_tracks.size());
    bool allOK = true;
    LONGLONG working = *pnTimeDelta;
    while (true) {
        // Each round starts again from the caller's time delta, so corrections made for one track
        // offset do not carry over to the next.
        working = *pnTimeDelta;
        for (LONG i = nSelectionFirstTrack; i <= nSelectionLastTrack; ++i) {
            const LONG target = i + *pnTrackDelta;
            // A target outside the list cannot take the selection.
            if (i < 0 || i >= count || target < 0 || target >= count) {
                allOK = false;
                continue;
            }
            VARIANT_BOOL ok = VARIANT_TRUE;
            // The target track may change both values: it shifts the time delta away from its
            // clips and sets the track delta to 0 if the track types differ.
            m_tracks[target]->CheckMove(m_tracks[i].p, nSelectionBegin, nSelectionEnd, &working, pnTrackDelta, &ok);
            if (ok != VARIANT_TRUE)
                allOK = false;
        }
        // One step towards 0 for each failed round, which guarantees that the loop ends.
        if (!allOK && *pnTrackDelta != 0)
            *pnTrackDelta += *pnTrackDelta > 0 ? -1 : 1;
        if (*pnTrackDelta == 0 || allOK)
            break;
    }
    *pnTimeDelta = working;
    *pnTrackDelta = std::max(*pnTrackDelta, -nSelectionFirstTrack);
    *pnTrackDelta = std::min(*pnTrackDelta, count - nSelectionLastTrack - 1);
    *pnTimeDelta = std::max(*pnTimeDelta, -nSelectionBegin);
    // The limits above keep the selection inside the timeline: with 4 tracks and tracks 1 to 2
    // selected, the track delta stays between -1 and 4 - 2 - 1 = 1, and a selection beginning at
    // 300 moves back by at most 300.
    return S_OK;
}

STDMETHODIMP CTimeline::Play(LONGLONG nBegin, LONGLONG nEnd, VARIANT_BOOL)
{
    if (!m_renderer)
        return E_FAIL;
    // Sent before the renderer starts, so sinks are also told when Start then fails.
    SendCoreNotification(300, Identity().p);
    return m_renderer->Start(nBegin, nEnd);
}

STDMETHODIMP CTimeline::StopPlay()
{
    if (!m_renderer)
        return E_FAIL;
    // Sinks hear of the stop while the renderer has not yet been asked to stop.
    SendCoreNotification(301, Identity().p);
    return m_renderer->Stop();
}

STDMETHODIMP CTimeline::GetPlayStatus(VARIANT_BOOL* pbPlaying, VARIANT_BOOL* pbDeviceLocked, LONGLONG* pnPosition)
{
    if (!m_renderer)
        return E_FAIL;
    return m_renderer->GetRenderingStatus(pbPlaying, pbDeviceLocked, pnPosition);
}

STDMETHODIMP CTimeline::SetPlaybackRenderer(ITimelineRenderer* pRenderer)
{
    // Null drops the current renderer. Passing the present one again keeps it but attaches it to
    // this timeline anew.
    if (pRenderer != m_renderer.p)
        m_renderer = CComPtr<ITimelineRenderer>(pRenderer);
    if (m_renderer)
        m_renderer->AttachToSource(Identity().p);
    return S_OK;
}

STDMETHODIMP CTimeline::SetPropertyPage(GUID clsidPropertyPage)
{
    m_propertyPage = clsidPropertyPage;
    return S_OK;
}

STDMETHODIMP CTimeline::GetPropertyPage(GUID* pclsidPropertyPage)
{
    if (!pclsidPropertyPage)
        return E_POINTER;
    *pclsidPropertyPage = m_propertyPage;
    return S_OK;
}

STDMETHODIMP CTimeline::AddBus(ITimelineBus* pBus)
{
    if (!pBus)
        return E_POINTER;
    CComPtr<ITimelineBus> bus(pBus);
    // Buses are only appended, so a bus's index is its place in the order of adding, less the
    // earlier ones removed.
    bus->SetParent(Identity().p);
    m_buses.push_back(bus);
    return S_OK;
}

STDMETHODIMP CTimeline::GetBusCount(SHORT* pnBusCount)
{
    if (!pnBusCount)
        return E_POINTER;
    *pnBusCount = static_cast<SHORT>(m_buses.size());
    return S_OK;
}

STDMETHODIMP CTimeline::GetBus(SHORT niBus, ITimelineBus** ppBus)
{
    if (!ppBus)
        return E_POINTER;
    *ppBus = nullptr;
    if (niBus < 0 || static_cast<std::size_t>(niBus) >= m_buses.size())
        return E_INVALIDARG;
    *ppBus = CComPtr<ITimelineBus>(m_buses[static_cast<std::size_t>(niBus)]).Detach();
    return S_OK;
}

STDMETHODIMP CTimeline::RemoveBus(SHORT niBus)
{
    if (niBus < 0 || static_cast<std::size_t>(niBus) >= m_buses.size())
        return E_INVALIDARG;
    // Keeps the bus alive until the list no longer holds it.
    CComPtr<ITimelineBus> gone = m_buses[static_cast<std::size_t>(niBus)];
    m_buses.erase(m_buses.begin() + niBus);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// CTimelineTrack

CTimelineTrack* CTimelineTrack::Peer(ITimelineTrack* track)
{
    return PeerOf<CTimelineTrack>(track, kIidTimelineTrackPeer);
}

void CTimelineTrack::Publish()
{
    // The published list is a separate copy that is never modified, so whoever holds an older one
    // can go on reading it during edits. Any code that alters m_clips must end here, directly or
    // through Insert, or the published copy goes stale.
    m_published.Publish(std::make_shared<const TrackClips>(m_clips.begin(), m_clips.end()));
    NoteModelChange();
}

std::list<CTimelineTrack::Clip>::iterator CTimelineTrack::Find(std::uint64_t handle)
{
    // Gives the first clip with this handle in list order, or end() if there is none.
    return std::find_if(m_clips.begin(), m_clips.end(), [&](const Clip& c) { return c.handle == handle; });
}

CTimelineTrack::Clip CTimelineTrack::MakeClip(std::int64_t position, ITimelineSource* source, std::uint64_t handle)
{
    LONGLONG duration = 0;
    // For example, a clip at 1000 from a source without a usable duration ends at 50,001,000.
    if (FAILED(source->GetDuration(&duration)) || duration <= 0)
        duration = kUnknownDuration;
    Clip c;
    c.begin = position;
    c.end = position + duration;
    c.source = CComPtr<ITimelineSource>(source);
    c.handle = handle;
    return c;
}

// The one place where clips enter the list, which keeps it sorted by begin. It also makes this
// track the parent of the clip's source.
HRESULT CTimelineTrack::Insert(Clip clip)
{
    CComPtr<IUnknown> self;
    (void)QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)); // the identity always answers
    clip.source->SetParent(self.p);
    // After the last clip that begins strictly earlier: a new clip goes before equal begins.
    auto at = m_clips.begin();
    // With begins 0, 10, 10, 20 a new clip at 10 lands right after the 0, ahead of both equal
    // ones.
    for (auto it = m_clips.begin(); it != m_clips.end(); ++it)
        if (it->begin < clip.begin)
            at = std::next(it);
    m_clips.insert(at, std::move(clip));
    Publish();
    return S_OK;
}

STDMETHODIMP CTimelineTrack::AddClip(LONGLONG nPosition, ITimelineSource* pClip, ULONGLONG* pnClipHandle)
{
    if (!pClip)
        return E_POINTER;
    const std::uint64_t handle = NextClipHandle();
    Insert(MakeClip(nPosition, pClip, handle));
    if (pnClipHandle)
        *pnClipHandle = handle;
    return S_OK;
}

STDMETHODIMP CTimelineTrack::AddClipWithHandle(LONGLONG nPosition, ITimelineSource* pClip, ULONGLONG nClipHandle)
{
    if (!pClip)
        return E_POINTER;
    // The handle is taken as given and not checked; it must be unique in the track, because
    // lookups stop at the first match.
    return Insert(MakeClip(nPosition, pClip, nClipHandle));
}

STDMETHODIMP CTimelineTrack::RemoveClip(ULONGLONG nClipHandle)
{
    auto it = Find(nClipHandle);
    if (it == m_clips.end())
        return E_FAIL;
    // Holds the source's reference until the method returns, after the clip has left both the list
    // and the published copy.
    Clip gone = std::move(*it);
    m_clips.erase(it);
    Publish();
    return S_OK;
}

STDMETHODIMP CTimelineTrack::GetClipCount(LONG* pnClipCount)
{
    if (!pnClipCount)
        return E_POINTER;
    *pnClipCount = static_cast<LONG>(m_clips.size());
    return S_OK;
}

STDMETHODIMP CTimelineTrack::GetFirstHandle(ULONGLONG* pnClipHandle)
{
    if (!pnClipHandle)
        return E_POINTER;
    *pnClipHandle = m_clips.empty() ? 0 : m_clips.front().handle;
    return S_OK;
}

// Steps through the clips in order of begin; the same variable brings the current handle and takes
// the next. After the last clip it gives 0 with S_OK, for an unknown handle 0 with E_FAIL. Fetch
// the next handle before removing the current clip.
STDMETHODIMP CTimelineTrack::GetNextHandle(ULONGLONG* pnClipHandle)
{
    if (!pnClipHandle)
        return E_POINTER;
    auto it = Find(*pnClipHandle);
    if (it == m_clips.end()) {
        *pnClipHandle = 0;
        return E_FAIL;
    }
    ++it;
    *pnClipHandle = it == m_clips.end() ? 0 : it->handle;
    return S_OK;
}

STDMETHODIMP CTimelineTrack::GetClipBounds(ULONGLONG nClipHandle, LONGLONG* pnBegin, LONGLONG* pnEnd)
{
    if (!pnBegin || !pnEnd)
        return E_POINTER;
    auto it = Find(nClipHandle);
    if (it == m_clips.end())
        return E_INVALIDARG;
    *pnBegin = it->begin;
    *pnEnd = it->end;
    return S_OK;
}

STDMETHODIMP CTimelineTrack::SetClipBounds(ULONGLONG nClipHandle, LONGLONG nBegin, LONGLONG nEnd)
{
    auto it = Find(nClipHandle);
    if (it == m_clips.end())
        return E_INVALIDARG;
    // Taken out and inserted again because a new begin may change its place in the order. Only
    // Insert publishes, so no published list lacks the clip.
    Clip c = std::move(*it);
    m_clips.erase(it);
    c.begin = nBegin;
    c.end = nEnd;
    return Insert(std::move(c));
}

STDMETHODIMP CTimelineTrack::GetClipStartOffset(ULONGLONG nClipHandle, LONGLONG* pnClipStartOffset)
{
    if (!pnClipStartOffset)
        return E_POINTER;
    auto it = Find(nClipHandle);
    if (it == m_clips.end())
        return E_INVALIDARG;
    *pnClipStartOffset = it->startOffset;
    return S_OK;
}

STDMETHODIMP CTimelineTrack::SetClipStartOffset(ULONGLONG nClipHandle, LONGLONG nClipStartOffset)
{
    auto it = Find(nClipHandle);
    if (it == m_clips.end())
        return E_INVALIDARG;
    it->startOffset = nClipStartOffset;
    // The begin is unchanged, so the clip can stay where it is in the list.
    Publish();
    return S_OK;
}

STDMETHODIMP CTimelineTrack::GetClipSource(ULONGLONG nClipHandle, ITimelineSource** ppSource)
{
    if (!ppSource)
        return E_POINTER;
    *ppSource = nullptr;
    auto it = Find(nClipHandle);
    if (it == m_clips.end())
        return E_INVALIDARG;
    *ppSource = CComPtr<ITimelineSource>(it->source).Detach();
    return S_OK;
}

STDMETHODIMP CTimelineTrack::SetTrackType(GUID guidType)
{
    m_type = guidType;
    return S_OK;
}

STDMETHODIMP CTimelineTrack::GetTrackType(GUID* pguidType)
{
    if (!pguidType)
        return E_POINTER;
    *pguidType = m_type;
    return S_OK;
}

// Moves a clip here from another track or within this one, keeping its handle, length and start
// offset: 500 to 900 with a delta of -100 becomes 400 to 800.
STDMETHODIMP CTimelineTrack::MoveClip(ITimelineTrack* pSourceTrack, LONGLONG nTimeDelta, ULONGLONG nClipHandle)
{
    if (!pSourceTrack)
        return E_POINTER;
    LONGLONG begin = 0, end = 0, offset = 0;
    CComPtr<ITimelineSource> source;
    pSourceTrack->GetClipBounds(nClipHandle, &begin, &end);
    pSourceTrack->GetClipStartOffset(nClipHandle, &offset);
    // This call decides whether the move goes ahead. It also takes the reference that keeps the
    // source alive once RemoveClip has dropped the clip.
    if (FAILED(pSourceTrack->GetClipSource(nClipHandle, &source)) || !source)
        return E_FAIL;
    Clip c;
    c.begin = begin + nTimeDelta;
    c.end = end + nTimeDelta;
    c.startOffset = offset;
    c.source = source;
    c.handle = nClipHandle;
    // Removal comes before insertion, so a move within one track does not leave two clips with the
    // same handle.
    pSourceTrack->RemoveClip(nClipHandle);
    return Insert(std::move(c));
}

STDMETHODIMP CTimelineTrack::IsClipInTrack(ULONGLONG nClipHandle, VARIANT_BOOL* pvbClipFound)
{
    if (!pvbClipFound)
        return E_POINTER;
    *pvbClipFound = Find(nClipHandle) != m_clips.end() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CTimelineTrack::CheckMove(ITimelineTrack* pSourceTrack, LONGLONG nBegin, LONGLONG nEnd,
                                       LONGLONG* pnTimeDelta, LONG* pnTrackDelta, VARIANT_BOOL* pvbMoveOK)
{
    if (!pnTimeDelta || !pnTrackDelta || !pvbMoveOK)
        return E_POINTER;
    if (*pnTrackDelta != 0 && pSourceTrack) {
        GUID other{};
        pSourceTrack->GetTrackType(&other);
        // Clips do not change to a track of another type, so only a move in time remains.
        if (other != m_type)
            *pnTrackDelta = 0;
    }
    // The selection cannot begin before 0.
    LONGLONG delta = std::max(*pnTimeDelta, -nBegin);
    *pvbMoveOK = VARIANT_TRUE;
    for (const Clip& c : m_clips) {
        // On their own track the clips inside the selection move along and must not block
        // themselves.
        if (*pnTrackDelta == 0 && nBegin <= c.begin && c.end <= nEnd)
            continue; // one of the moved clips
        const LONGLONG newBegin = nBegin + delta, newEnd = nEnd + delta;
        // Take a clip at 100 to 200 and a selection at 0 to 50. A delta of 80 overlaps its front
        // and becomes 100 - 50 = 50; 170 overlaps its end and becomes 200 - 0 = 200; 120 lands
        // inside it and becomes 0. Clips later in the list are tested with the corrected delta.
        if (newEnd >= c.begin && newBegin <= c.end) {
            if (newBegin < c.begin)
                delta = c.begin - nEnd;
            else if (newEnd > c.end)
                delta = c.end - nBegin;
            else
                delta = 0;
            *pvbMoveOK = VARIANT_FALSE;
        }
    }
    *pnTimeDelta = delta;
    return S_OK;
}

STDMETHODIMP CTimelineTrack::SetPropertyPage(GUID clsidPropertyPage)
{
    m_propertyPage = clsidPropertyPage;
    return S_OK;
}

STDMETHODIMP CTimelineTrack::GetPropertyPage(GUID* pclsidPropertyPage)
{
    if (!pclsidPropertyPage)
        return E_POINTER;
    *pclsidPropertyPage = m_propertyPage;
    return S_OK;
}

STDMETHODIMP CTimelineTrack::SetParent(IUnknown* pParent)
{
    // Let go first, because QueryInterface writes straight into the member. A parent that is not
    // an ITimeline leaves the track without one and returns the error.
    m_parent = nullptr;
    if (!pParent)
        return S_OK;
    return pParent->QueryInterface(IID_ITimeline, reinterpret_cast<void**>(&m_parent));
}

STDMETHODIMP CTimelineTrack::GetParent(IUnknown** ppParent)
{
    if (!ppParent)
        return E_POINTER;
    *ppParent = nullptr;
    if (m_parent)
        m_parent->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppParent));
    return S_OK;
}

STDMETHODIMP CTimelineTrack::Duplicate(ITimelineTrack** ppDuplicateTrack)
{
    if (!ppDuplicateTrack)
        return E_POINTER;
    *ppDuplicateTrack = nullptr;
    CComPtr<ITimelineTrack> copy;
    if (FAILED(CreateTimelineObject(CLSID_CTimelineTrack, &copy)) || !copy)
        return E_FAIL;
    // The copy refers to the same timeline but is not added to its track list.
    if (m_parent)
        copy->SetParent(m_parent.p);
    auto data = CComQIPtr<IAbstractData>(copy);
    if (!data)
        return E_FAIL;
    copy->SetTrackType(m_type);
    copy->SetPropertyPage(m_propertyPage);
    for (const Clip& c : m_clips) {
        CComPtr<ITimelineSource> source;
        // A clip whose source cannot be duplicated is left out, and the rest are still copied.
        if (FAILED(c.source->Duplicate(&source)) || !source)
            continue;
        ULONGLONG handle = 0;
        copy->AddClip(c.begin, source.p, &handle);
        // AddClip takes the end from the source's duration, which would undo a trim: a clip at 100
        // to 300 with a source of 1000 would come out as 100 to 1100. The copy has a handle of its
        // own, so the calls use that one.
        copy->SetClipBounds(handle, c.begin, c.end);
        copy->SetClipStartOffset(handle, c.startOffset);
    }
    const HRESULT hr = CopyBlocksTo(data.p);
    // Unlike CTimeline::CopyTo, a block that cannot be copied fails the whole duplicate, and the
    // caller gets null.
    if (FAILED(hr))
        return hr;
    *ppDuplicateTrack = copy.Detach();
    return S_OK;
}

// The largest clip end: an earlier clip may reach past the last one to begin.
STDMETHODIMP CTimelineTrack::GetTotalDuration(LONGLONG* pnDuration)
{
    if (!pnDuration)
        return E_POINTER;
    LONGLONG longest = 0;
    for (const Clip& c : m_clips)
        longest = std::max(longest, c.end);
    *pnDuration = longest;
    return S_OK;
}

} // namespace engine
