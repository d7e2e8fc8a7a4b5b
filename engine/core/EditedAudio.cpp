/*
 * Serves one editable piece of audio over COM: edits change m_content, Publish copies its
 * segments, format and length into a fresh snapshot, and the block reads work from one such
 * snapshot. A read is split by segment, and the callbacks passed along fetch each piece from its
 * source through ReadFromSource or PeaksFromSource. Copy and Insert work on the other object's
 * m_content when Peer recognises it, and otherwise go through its interfaces call by call.
 * Scrubbing and playing are handed to m_playback. A new method that alters segments or format has
 * to call Publish, or readers go on seeing the old state.
 */
#include "EditedAudio.h"

#include <algorithm>
#include <cstring>

#include "SegmentReading.h"
#include "com/errorinfo.h"

namespace engine {

namespace {

// Opens, seeks, reads and closes a handle of its own on the source, as segments keep none. The
// source fills the reading handle's scratch block, so a steady read allocates nothing.
HRESULT ReadFromSource(IAudioReader* source, std::int64_t begin, std::int64_t frames, int channels, float* dst,
                       com::AudioBlock& scratch)
{
    const std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    SAFEARRAY* psa = scratch.Array(count);
    if (!psa)
        return E_OUTOFMEMORY;
    // What the source leaves unwritten reads as silence.
    std::fill(scratch.Data(), scratch.Data() + count, 0.0f);
    ULONGLONG handle = 0;
    // Nothing reaches dst until open, seek, read and close have all succeeded, so on failure the
    // caller finds it unchanged.
    HRESULT hr = source->OpenDevice(&handle);
    if (FAILED(hr))
        return hr;
    hr = source->Seek(handle, begin);
    if (SUCCEEDED(hr))
        hr = source->ReadAudio(handle, psa);
    // The handle is closed even after a failed seek or read, so it is not leaked. The first
    // failure is the one returned; a failed close counts only when the steps before it worked.
    const HRESULT closed = source->CloseDevice(handle);
    if (SUCCEEDED(hr))
        hr = closed;
    if (SUCCEEDED(hr)) {
        // A source that cut the array down gave only what is left of it.
        const std::size_t got = std::min(count, scratch.Count());
        std::memcpy(dst, scratch.Data(), got * sizeof(float));
        std::fill(dst + got, dst + count, 0.0f);
    }
    return hr;
}

// Peaks are optional: with no IPeakReader, no memory or a failed read, dst keeps what it held and
// the caller is not told. Zeros wanted in that case have to be in dst beforehand.
void PeaksFromSource(IAudioReader* source, std::int64_t index, float* dst, std::size_t count)
{
    CComPtr<IPeakReader> peaks = CComQIPtr<IPeakReader>(source);
    if (!peaks)
        return;
    com::AudioBlock block;
    SAFEARRAY* psa = block.Array(count);
    if (!psa)
        return;
    // Zeros stand where the source has nothing; its result is not used.
    if (SUCCEEDED(peaks->ReadPeaks(index, psa)))
        std::memcpy(dst, block.Data(), std::min(count, block.Count()) * sizeof(float));
}

} // namespace

// ---- content operations over the engine's interfaces ----

void ComContentOps::GetFormat(const CComPtr<IAudioReader>& s, std::int32_t* rate, std::int16_t* channels) const
{
    // The interface's LONG and SHORT need not be the types behind the output pointers, hence the
    // locals. They start at zero, so a source that writes nothing yields rate 0 and 0 channels.
    LONG r = 0;
    SHORT c = 0;
    s->GetFormat(&r, &c);
    *rate = r;
    *channels = c;
}

std::int64_t ComContentOps::Position(const CComPtr<IBaseAnchor>& a) const
{
    LONGLONG p = 0;
    a->GetPosition(&p);
    return p;
}

void ComContentOps::SetPosition(const CComPtr<IBaseAnchor>& a, std::int64_t p) const { a->SetPosition(p); }

// False means the anchor has no IRegionAnchor, and *d is then untouched. A region whose
// GetDuration fails without writing still counts as a region, of length 0.
bool ComContentOps::Duration(const CComPtr<IBaseAnchor>& a, std::int64_t* d) const
{
    auto region = CComQIPtr<IRegionAnchor>(a);
    if (!region)
        return false;
    LONGLONG v = 0;
    region->GetDuration(&v);
    *d = v;
    return true;
}

void ComContentOps::SetDuration(const CComPtr<IBaseAnchor>& a, std::int64_t d) const
{
    if (auto region = CComQIPtr<IRegionAnchor>(a))
        region->SetDuration(d);
}

CComPtr<IBaseAnchor> ComContentOps::Duplicate(const CComPtr<IBaseAnchor>& a) const
{
    CComPtr<IBaseAnchor> copy;
    a->Duplicate(&copy);
    return copy;
}

// ---- the object ----

CEditedAudio::CEditedAudio()
{
    // Readers use the snapshot without testing it for null, so a first one is in place before the
    // scrubber and the playback side are made.
    Publish();
    // Without a scrubber the edited audio still works; it only cannot scrub.
    (void)CreateEngineObject(CLSID_CAudioScrubber, &m_scrubber);
    // The factory receives this object while its constructor is still running. With no factory
    // m_playback stays null for good, as nothing else sets it.
    if (const EditedAudioPlaybackFactory factory = PlaybackFactory())
        m_playback = factory(*this);
}

CEditedAudio::~CEditedAudio()
{
    // Playback reads the content: it stops before the content goes.
    m_playback.reset();
    m_content.Clear();
}

// The snapshot is filled completely before it is handed over and is not touched afterwards. A read
// still using the earlier one holds it by shared_ptr, so that one lives until the read ends.
void CEditedAudio::Publish()
{
    auto snap = std::make_shared<EditedSnapshot>();
    snap->segments = TSegmentArray<CComPtr<IAudioReader>>(m_content.Segments());
    snap->rate = m_content.Rate();
    snap->channels = m_content.Channels();
    snap->bits = m_content.Bits();
    snap->length = m_content.GetLength();
    m_published.Publish(std::move(snap));
}

CEditedAudio* CEditedAudio::Peer(IEditedAudio* other) { return PeerOf<CEditedAudio>(other, kIidEditedAudioPeer); }

// ---- reading ----

STDMETHODIMP CEditedAudio::ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData)
{
    com::AudioBlockView data(psaAudioData);
    if (FAILED(data.Status()))
        return data.Status();
    const auto state = FindHandle(nHandle);
    if (!state)
        return E_INVALIDARG;
    // A handle is read by one thread at a time; its position and scratch are its own.
    const auto snap = Snapshot();
    std::int64_t position = state->position;
    const int channels = snap->channels;
    const HRESULT hr =
        ReadSegmentsAudio(snap->segments, channels, position, data.Data(), data.Count(),
                          [&](const CComPtr<IAudioReader>& s, std::int64_t b, std::int64_t n, float* dst) {
                              return ReadFromSource(s.p, b, n, channels, dst, state->scratch);
                          });
    // The handle advances only after a successful read, so a failed one can be repeated from the
    // same place.
    if (SUCCEEDED(hr))
        state->position = position;
    return hr;
}

HRESULT CEditedAudio::ReaderFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    const auto snap = Snapshot();
    *pnSamplesPerSec = snap->rate;
    *pnChannels = snap->channels;
    return S_OK;
}

STDMETHODIMP CEditedAudio::GetSampleCount(LONGLONG* pnSamples)
{
    if (!pnSamples)
        return E_POINTER;
    *pnSamples = Snapshot()->length;
    return S_OK;
}

STDMETHODIMP CEditedAudio::ReadPeaks(LONGLONG nPeakPosition, SAFEARRAY* psaPeakData)
{
    com::AudioBlockView data(psaPeakData);
    if (FAILED(data.Status()))
        return data.Status();
    const auto snap = Snapshot();
    return ReadSegmentsPeaks(snap->segments, snap->channels, nPeakPosition, data.Data(), data.Count(),
                             [](const CComPtr<IAudioReader>& s, std::int64_t index, float* dst, std::size_t count) {
                                 PeaksFromSource(s.p, index, dst, count);
                             });
}

// This figure is fixed for the edited audio as a whole; ReadWaveplot asks each source for its own
// instead.
STDMETHODIMP CEditedAudio::GetSamplesPerPeak(LONG* pnSamplesPerPeak)
{
    if (!pnSamplesPerPeak)
        return E_POINTER;
    *pnSamplesPerPeak = 256;
    return S_OK;
}

STDMETHODIMP CEditedAudio::ReadWaveplot(LONGLONG nBegin, LONGLONG nEnd, SAFEARRAY* psaPeaks)
{
    // Declared with 16-bit elements, but the points are floats: anything else is refused.
    com::AudioBlockView data(psaPeaks);
    if (FAILED(data.Status()))
        return data.Status();
    const auto snap = Snapshot();
    const int channels = snap->channels;
    com::AudioBlock scratch;
    // The three callbacks tell how many samples a source's peak covers, read its peaks, and read
    // its plain audio. The first returns false for a source without usable peaks, which leaves the
    // third as the way to its samples.
    return ReadSegmentsWaveplot(
        snap->segments, channels, nBegin, nEnd, data.Data(), data.Count(),
        [](const CComPtr<IAudioReader>& s, std::int64_t* perPeak) {
            auto peaks = CComQIPtr<IPeakReader>(s);
            LONG n = 0;
            if (!peaks || FAILED(peaks->GetSamplesPerPeak(&n)))
                return false;
            *perPeak = n;
            return true;
        },
        [](const CComPtr<IAudioReader>& s, std::int64_t first, float* dst, std::size_t count) {
            PeaksFromSource(s.p, first, dst, count);
        },
        [&](const CComPtr<IAudioReader>& s, std::int64_t b, std::int64_t n, float* dst) {
            return ReadFromSource(s.p, b, n, channels, dst, scratch);
        });
}

// ---- scrubbing and playback: the playback side's controller, when the server has one ----

STDMETHODIMP CEditedAudio::StartScrub() { return m_playback ? m_playback->StartScrub() : E_NOTIMPL; }
// Like its neighbours this call forwards, and answers E_NOTIMPL without a controller. m_playback
// is set only in the constructor and dropped only in the destructor, so a client gets E_NOTIMPL
// for that reason throughout the object's life or not at all.
STDMETHODIMP CEditedAudio::SetScrubPosition(LONGLONG nPosition)
{
    return m_playback ? m_playback->SetScrubPosition(nPosition) : E_NOTIMPL;
}
STDMETHODIMP CEditedAudio::StopScrub() { return m_playback ? m_playback->StopScrub() : E_NOTIMPL; }
STDMETHODIMP CEditedAudio::Play(LONGLONG nBegin, LONGLONG nEnd, ULONG dwChannelMask, VARIANT_BOOL bLooped)
{
    return m_playback ? m_playback->Play(nBegin, nEnd, dwChannelMask, bLooped) : E_NOTIMPL;
}
STDMETHODIMP CEditedAudio::StopPlay() { return m_playback ? m_playback->StopPlay() : E_NOTIMPL; }
// Without a controller the three outputs are left unwritten, so callers must look at the result
// first.
STDMETHODIMP CEditedAudio::GetPlayStatus(VARIANT_BOOL* pbPlaying, VARIANT_BOOL* pbDeviceLocked, LONGLONG* pnPosition)
{
    return m_playback ? m_playback->GetPlayStatus(pbPlaying, pbDeviceLocked, pnPosition) : E_NOTIMPL;
}
STDMETHODIMP CEditedAudio::SetPlaybackDevice(IAudioPlayback* pPlayback)
{
    return m_playback ? m_playback->SetPlaybackDevice(pPlayback) : E_NOTIMPL;
}
STDMETHODIMP CEditedAudio::ModifyPlaySection(LONGLONG nBegin, LONGLONG nEnd)
{
    return m_playback ? m_playback->ModifyPlaySection(nBegin, nEnd) : E_NOTIMPL;
}
STDMETHODIMP CEditedAudio::ModifyPlayPosition(LONGLONG nPosition)
{
    return m_playback ? m_playback->ModifyPlayPosition(nPosition) : E_NOTIMPL;
}

HRESULT CEditedAudio::FireStartedPlayback() { return Fire_FireStartedPlayback(); }
HRESULT CEditedAudio::FireStoppedPlayback() { return Fire_FireStoppedPlayback(); }

// ---- markers ----

STDMETHODIMP CEditedAudio::SetGlobalLoopInfo(ULONG dwMIDINote, ULONG dwMIDIFineTune)
{
    // No Publish follows: the note and fine tune are not part of the snapshot, and
    // GetGlobalLoopInfo reads them straight from m_content.
    m_content.SetLoopInfo(dwMIDINote, dwMIDIFineTune);
    return S_OK;
}

STDMETHODIMP CEditedAudio::GetGlobalLoopInfo(ULONG* pdwMIDINote, ULONG* pdwMIDIFineTune)
{
    if (!pdwMIDINote || !pdwMIDIFineTune)
        return E_POINTER;
    *pdwMIDINote = m_content.MidiNote();
    *pdwMIDIFineTune = m_content.MidiFine();
    return S_OK;
}

STDMETHODIMP CEditedAudio::GetBitsPerSample(SHORT* pnBitsPerSample)
{
    if (!pnBitsPerSample)
        return E_POINTER;
    *pnBitsPerSample = Snapshot()->bits;
    return S_OK;
}

STDMETHODIMP CEditedAudio::GetAvgBytesPerSec(LONG* pnAvgBytesPerSec)
{
    if (!pnAvgBytesPerSec)
        return E_POINTER;
    // One snapshot supplies all three factors, so they belong to the same format: 2 channels of 16
    // bits at 44100 give 2 * 2 * 44100 = 176400.
    const auto snap = Snapshot();
    *pnAvgBytesPerSec = snap->channels * (snap->bits / 8) * snap->rate;
    return S_OK;
}

// ---- transactions ----

STDMETHODIMP CEditedAudio::InitChange(VARIANT_BOOL vbStoreUndo, BSTR bstrOperation)
{
    std::u16string name;
    if (bstrOperation)
        name = bstrOperation; // up to the first NUL
    // Low 16 bits decide, so TRUE and VARIANT_TRUE both count.
    const bool store = (static_cast<std::uint16_t>(vbStoreUndo) != 0);
    // A null name pointer keeps a missing operation name apart from an empty one. The result of
    // the undo event is dropped, so a failing sink cannot stop the change.
    return m_content.InitChange(store, bstrOperation ? &name : nullptr,
                                [&] { (void)Fire_FireStoreUndo(bstrOperation, static_cast<IAudioReader*>(this)); });
}

STDMETHODIMP CEditedAudio::RefreshViews()
{
    return m_content.RefreshViews([&] { (void)Fire_FireContentChanged(); });
}

// No snapshot is made here: edits to segments and format published their own, so readers have seen
// those changes before the commit.
STDMETHODIMP CEditedAudio::CommitChange()
{
    return m_content.CommitChange([&] { (void)Fire_FireContentChanged(); });
}

STDMETHODIMP CEditedAudio::RollbackChange()
{
    // Publishing follows whatever the result, which keeps the snapshot equal to the content the
    // rollback left behind.
    const HRESULT hr = m_content.RollbackChange();
    Publish();
    return hr;
}

// With no operation the caller gets a null string and S_OK, which differs from an operation with
// an empty name, given as a BSTR of length zero. The caller frees the string.
STDMETHODIMP CEditedAudio::GetLastOperationName(BSTR* pbstrOperation)
{
    if (!pbstrOperation)
        return S_OK;
    std::u16string name;
    if (!m_content.LastOperation(&name)) {
        *pbstrOperation = nullptr;
        return S_OK;
    }
    *pbstrOperation = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    return *pbstrOperation ? S_OK : E_OUTOFMEMORY;
}

// An event interface outside the connection point map ends in CONNECT_E_CANNOTCONNECT here and in
// CONNECT_E_NOCONNECTION in Unadvise; the lookup's own error is not passed on.
HRESULT CEditedAudio::Advise(REFIID events, IUnknown* sink, DWORD* cookie)
{
    CComPtr<IConnectionPoint> point;
    const HRESULT hr = FindConnectionPoint(events, &point);
    return FAILED(hr) ? CONNECT_E_CANNOTCONNECT : point->Advise(sink, cookie);
}

HRESULT CEditedAudio::Unadvise(REFIID events, DWORD cookie)
{
    CComPtr<IConnectionPoint> point;
    const HRESULT hr = FindConnectionPoint(events, &point);
    return FAILED(hr) ? CONNECT_E_NOCONNECTION : point->Unadvise(cookie);
}

// ---- editing ----

STDMETHODIMP CEditedAudio::SetFormat(LONG nSamplesPerSec, SHORT nChannels, SHORT nBitsPerSample)
{
    m_content.SetFormat(nSamplesPerSec, nChannels, nBitsPerSample);
    Publish();
    return S_OK;
}

STDMETHODIMP CEditedAudio::InsertSegment(LONGLONG nPosition, IAudioReader* parSource, LONGLONG nBegin, LONGLONG nEnd)
{
    // The CComPtr takes a reference of its own, so the caller still owns and releases the one it
    // holds. Publish runs on failure too, so readers match m_content in either case.
    const HRESULT hr = m_content.InsertSegment(nPosition, CComPtr<IAudioReader>(parSource), nBegin, nEnd);
    Publish();
    return hr;
}

STDMETHODIMP CEditedAudio::AppendSegment(IAudioReader* parSource, LONGLONG nBegin, LONGLONG nEnd)
{
    const HRESULT hr = m_content.AppendSegment(CComPtr<IAudioReader>(parSource), nBegin, nEnd);
    Publish();
    return hr;
}

STDMETHODIMP CEditedAudio::Clear()
{
    m_content.Clear();
    Publish();
    return S_OK;
}

namespace {

// The markers of another holder, walked as IAnchorSupport gives them.
bool ReadMarkers(IUnknown* holder, TAnchorList<CComPtr<IBaseAnchor>>* out)
{
    CComPtr<IAnchorSupport> support = CComQIPtr<IAnchorSupport>(holder);
    if (!support)
        return false;
    ULONGLONG h = 0;
    support->GetFirstAnchor(&h);
    while (h != 0) {
        CComPtr<IBaseAnchor> anchor;
        if (SUCCEEDED(support->GetAnchor(h, &anchor)) && anchor)
            out->Add(anchor);
        // Without this exit, a failing call that leaves h as it was would repeat the same marker
        // for ever.
        if (FAILED(support->GetNextHandle(&h)))
            break;
    }
    return true;
}

} // namespace

// Edits between two edited audios of this engine relink segments directly; another
// implementation is reached through its interfaces, as the operations describe.
HRESULT CEditedAudio::CopyInto(IEditedAudio* dest, bool all, LONGLONG nBegin, LONGLONG nEnd)
{
    nBegin = std::max<LONGLONG>(nBegin, 0); // the audio of a negative begin starts at 0, so do the markers
    dest->Clear();
    dest->SetFormat(m_content.Rate(), m_content.Channels(), m_content.Bits());
    if (all) {
        for (const auto& s : m_content.Segments().Segments())
            dest->AppendSegment(s.m_source.p, s.m_nBegin, s.m_nEnd);
    } else {
        m_content.Segments().ForEachPiece(nBegin, nEnd, [&](const TPiece<CComPtr<IAudioReader>>& piece) {
            dest->AppendSegment(piece.source->p, piece.begin, piece.end);
        });
    }
    auto anchors = CComQIPtr<IAnchorSupport>(dest);
    // The audio has already been sent to dest at this point, so E_FAIL here does not mean an
    // untouched destination, only that markers and loop data were not copied.
    if (!anchors)
        return E_FAIL;
    // A range that starts at 400 passes -400 as the shift, since a marker at 1000 belongs at 600
    // in the copy. A full copy passes 0 and no range limit.
    CopyMarkers(m_content.Anchors(), all ? 0 : -nBegin, !all, nBegin, nEnd, m_content.GetOps(),
                [&](const CComPtr<IBaseAnchor>& a) { anchors->AddAnchor(a.p, nullptr); });
    auto midi = CComQIPtr<IGlobalMIDIData>(dest);
    if (!midi)
        return E_FAIL;
    midi->SetGlobalLoopInfo(m_content.MidiNote(), m_content.MidiFine());
    return S_OK;
}

STDMETHODIMP CEditedAudio::Copy(IEditedAudio* peaDest, LONGLONG nBegin, LONGLONG nEnd)
{
    if (!peaDest)
        return E_POINTER;
    if (CEditedAudio* dest = Peer(peaDest)) {
        m_content.Copy(dest->m_content, nBegin, nEnd);
        dest->Publish();
        return S_OK;
    }
    return CopyInto(peaDest, false, nBegin, nEnd);
}

STDMETHODIMP CEditedAudio::CopyAll(IEditedAudio* peaDest)
{
    if (!peaDest)
        return E_POINTER;
    if (CEditedAudio* dest = Peer(peaDest)) {
        m_content.CopyAll(dest->m_content);
        dest->Publish();
        return S_OK;
    }
    return CopyInto(peaDest, true, 0, 0);
}

STDMETHODIMP CEditedAudio::Insert(LONGLONG nPosition, IEditedAudio* peaInsert)
{
    if (!peaInsert)
        return E_POINTER;
    if (CEditedAudio* source = Peer(peaInsert)) {
        m_content.Insert(nPosition, source->m_content);
        Publish();
        return S_OK;
    }
    std::vector<CAudioSegment> segments;
    IAudioReader* reader = nullptr;
    LONGLONG b = 0, e = 0;
    LONG valid = 0;
    peaInsert->GetFirstSegment(&reader, &b, &e, &valid);
    while (valid) {
        segments.emplace_back(b, e, CComPtr<IAudioReader>(reader)); // lent: take our own reference
        // The results of the walk are not tested: valid is 0 before each call, so a call that
        // fails without writing it ends the loop.
        valid = 0;
        peaInsert->GetNextSegment(&reader, &b, &e, &valid);
    }
    SHORT bits = 16;
    peaInsert->GetBitsPerSample(&bits);
    TAnchorList<CComPtr<IBaseAnchor>> markers;
    const bool hasMarkers = ReadMarkers(peaInsert, &markers);
    // The defaults are this object's own values, so for a source without IGlobalMIDIData those
    // same values are passed on.
    ULONG note = m_content.MidiNote(), fine = m_content.MidiFine();
    auto midi = CComQIPtr<IGlobalMIDIData>(peaInsert);
    if (midi)
        midi->GetGlobalLoopInfo(&note, &fine);
    m_content.InsertContent(nPosition, segments, bits, markers, note, fine);
    Publish();
    // E_FAIL tells of missing markers or loop data only; InsertContent and Publish have run by
    // then.
    return hasMarkers && midi ? S_OK : E_FAIL;
}

STDMETHODIMP CEditedAudio::Delete(LONGLONG nBegin, LONGLONG nEnd)
{
    const HRESULT hr = m_content.Delete(nBegin, nEnd);
    Publish();
    return hr;
}

// Starts the walk that GetNextSegment continues. The place in the list is kept inside m_content,
// so two walks at once would disturb each other. When *bValid is 0 the other outputs are left
// unwritten and the result is still S_OK.
STDMETHODIMP CEditedAudio::GetFirstSegment(IAudioReader** pparSource, LONGLONG* pnBegin, LONGLONG* pnEnd, LONG* bValid)
{
    if (!pparSource || !pnBegin || !pnEnd || !bValid)
        return E_POINTER;
    const auto* s = m_content.Segments().First();
    *bValid = s ? 1 : 0;
    if (s) {
        *pparSource = s->m_source.p; // lent, no reference added
        *pnBegin = s->m_nBegin;
        *pnEnd = s->m_nEnd;
    }
    return S_OK;
}

// The source pointer is lent here too, so a caller who keeps it must add a reference, as Insert
// does.
STDMETHODIMP CEditedAudio::GetNextSegment(IAudioReader** pparSource, LONGLONG* pnBegin, LONGLONG* pnEnd, LONG* bValid)
{
    if (!pparSource || !pnBegin || !pnEnd || !bValid)
        return E_POINTER;
    const auto* s = m_content.Segments().Next();
    *bValid = s ? 1 : 0;
    if (s) {
        *pparSource = s->m_source.p;
        *pnBegin = s->m_nBegin;
        *pnEnd = s->m_nEnd;
    }
    return S_OK;
}

} // namespace engine
