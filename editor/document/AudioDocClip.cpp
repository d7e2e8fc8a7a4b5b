// A wave window opened on a clip of a multitrack session: the clip's wave source is kept,
// and closing the window with changes offers to write the recording back into the clip.
// The write-back is one "Clip edit" step of the session, and the clip's length in its
// track follows the new content's duration, keeping its start. UI thread.
#include "AudioDoc.h"
#include "DocResources.h"
#include "app/HarmolithApp.h"
#include "com/atl/base.h"

void CAudioDoc::SetClipSource(IWaveSource* source)
{
    if (source == m_pClipSource)
        return;
    m_pClipSource = source;
}

ULONGLONG CAudioDoc::FindClipHandle(ITimelineSource* source, ITimelineTrack* track)
{
    if (!source || !track)
        return 0;
    CComPtr<IUnknown> wanted;
    source->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&wanted));
    ULONGLONG h = 0;
    if (FAILED(track->GetFirstHandle(&h)))
        return 0;
    while (h) {
        CComPtr<ITimelineSource> clip;
        if (SUCCEEDED(track->GetClipSource(h, &clip)) && clip) {
            CComPtr<IUnknown> identity;
            clip->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
            if (identity && identity.p == wanted.p)
                return h;
        }
        if (FAILED(track->GetNextHandle(&h)))
            return 0;
    }
    return 0;
}

namespace {

// begin + span * now / before without overflow: the product of two 63-bit values needs 128
// bits. A clip that had no duration gets the new duration itself.
LONGLONG ScaledEnd(LONGLONG begin, LONGLONG end, LONGLONG now, LONGLONG before)
{
    if (before <= 0)
        return begin + now;
    __int128 scaled = static_cast<__int128>(end - begin) * now / before;
    __int128 result = static_cast<__int128>(begin) + scaled;
    const __int128 top = static_cast<__int128>(0x7FFFFFFFFFFFFFFFLL);
    return static_cast<LONGLONG>(result > top ? top : result < -top ? -top : result);
}

} // namespace

BOOL CAudioDoc::UpdateMultitrackClip()
{
    if (!m_pClipSource || !m_pEditedAudio)
        return FALSE;
    CComPtr<IUnknown> trackUnknown;
    m_pClipSource->GetParent(&trackUnknown);
    CComQIPtr<ITimelineTrack> track(trackUnknown);
    CComPtr<IUnknown> timelineUnknown;
    if (track)
        track->GetParent(&timelineUnknown);
    CComQIPtr<IEditManager> session(timelineUnknown);
    if (!track || !session)
        return FALSE;
    LONGLONG before = 0;
    m_pClipSource->GetDuration(&before);
    document::EnsureDocumentResources();
    CComBSTR name(AfxLoadString(IDS_CLIP_EDIT).GetString());
    if (FAILED(session->InitChange(VARIANT_TRUE, name)))
        return FALSE;
    // A clip that refuses the new content keeps its old one, and the window stays open
    // with the changes that could not be written.
    if (FAILED(m_pClipSource->ReplaceContent(m_pEditedAudio))) {
        session->RollbackChange();
        return FALSE;
    }
    if (ULONGLONG h = FindClipHandle(m_pClipSource, track)) {
        LONGLONG now = 0, begin = 0, end = 0;
        m_pClipSource->GetDuration(&now);
        if (SUCCEEDED(track->GetClipBounds(h, &begin, &end)))
            track->SetClipBounds(h, begin, ScaledEnd(begin, end, now, before));
    }
    session->CommitChange();
    return TRUE;
}
