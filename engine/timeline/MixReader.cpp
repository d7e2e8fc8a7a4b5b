/*
 * Mixes a timeline into one float stream. Opening a mix handle builds a chain for each track, a
 * track reader feeding a transform reader, and each mix read pulls one block from every chain,
 * adds them up and applies the master gain. The transform reader pulls blocks from its source,
 * passes them through the current effects and collects the results in a queue for each handle,
 * from which it serves blocks of the size asked for. Timeline, format and source must be set
 * before a handle is opened, since opening fails without them.
 */
#include "MixReader.h"

#include <algorithm>
#include <cstring>

#include "LiveObjects.h"
#include "TimelineBlocks.h"
#include "TimelineObjects.h"
#include "win/endian.h"

namespace engine {

namespace {

// A float array of the caller's or a transform's, accessed for its data.
struct ArrayData {
    // Accepts only a one-dimensional VT_R4 array with at least one element; for anything else data
    // stays null, which is the test callers make. The access lasts as long as the object, so it
    // must go out of scope before the array is destroyed. Do not copy it: each copy would end the
    // access once more.
    SAFEARRAY* psa;
    float* data = nullptr;
    std::size_t count = 0;
    explicit ArrayData(SAFEARRAY* a) : psa(a)
    {
        if (!psa || SafeArrayGetDim(psa) != 1)
            return;
        VARTYPE vt = VT_EMPTY;
        if (FAILED(SafeArrayGetVartype(psa, &vt)) || vt != VT_R4)
            return;
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(psa, 1, &lo);
        SafeArrayGetUBound(psa, 1, &hi);
        if (hi < lo || FAILED(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)))) {
            data = nullptr;
            return;
        }
        // Both bounds are inclusive: 0 to 511 gives 512 elements.
        count = static_cast<std::size_t>(hi - lo + 1);
    }
    ~ArrayData()
    {
        if (data)
            SafeArrayUnaccessData(psa);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// CMixReader

STDMETHODIMP CMixReader::Attach(ITimeline* pTimeline)
{
    m_timeline = CComPtr<ITimeline>(pTimeline);
    return S_OK;
}

STDMETHODIMP CMixReader::SetFormat(LONG nSamplesPerSec, SHORT nChannels)
{
    SetReaderFormat(nSamplesPerSec, nChannels);
    return S_OK;
}

STDMETHODIMP CMixReader::GetSampleCount(LONGLONG* pnSamples)
{
    if (!pnSamples)
        return E_POINTER;
    *pnSamples = 0;
    return m_timeline ? m_timeline->GetTotalDuration(pnSamples) : E_FAIL;
}

// Builds the inputs from the tracks present now, so a track added later is not heard through a
// handle that is already open. A failure returns at once and leaves the inputs built so far in the
// handle.
HRESULT CMixReader::OpenHandle(MixReadHandle& h)
{
    if (m_rate == 0 || !m_timeline)
        return E_FAIL;
    LONG count = 0;
    HRESULT hr = m_timeline->GetTrackCount(&count);
    if (FAILED(hr))
        return hr;
    for (LONG i = 0; i < count; ++i) {
        CComPtr<ITimelineTrack> track;
        hr = m_timeline->GetTrack(i, &track);
        if (FAILED(hr))
            return hr;
        CComPtr<ITrackReader> trackReader;
        hr = CreateTimelineObject(CLSID_CTrackReader, &trackReader);
        if (FAILED(hr))
            return hr;
        trackReader->Attach(track.p);
        trackReader->SetFormat(m_rate, m_channels);
        CComPtr<ITransformReader> transformReader;
        hr = CreateTimelineObject(CLSID_CTransformReader, &transformReader);
        if (FAILED(hr))
            return hr;
        // The source and the transforms go in before OpenDevice, which fails without a source and
        // resets the transforms loaded by then.
        transformReader->SetSource(CComQIPtr<IAudioReader>(trackReader).p);
        transformReader->LoadTransforms(track.p);
        Input in;
        in.reader = CComQIPtr<IAudioReader>(transformReader);
        in.reader->OpenDevice(&in.handle);
        h.inputs.push_back(std::move(in));
    }
    return S_OK;
}

HRESULT CMixReader::SeekHandle(MixReadHandle& h, LONGLONG nPosition)
{
    // Stops at the first failure, when the inputs before it already stand at the new position.
    for (auto& in : h.inputs) {
        const HRESULT hr = in.reader->Seek(in.handle, nPosition);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

STDMETHODIMP CMixReader::ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData)
{
    const auto h = FindHandle(nHandle);
    if (!h)
        return E_INVALIDARG;
    // The length is kept outside the block because the view on the caller's array ends with it.
    std::size_t count = 0;
    {
        com::AudioBlockView out(psaAudioData);
        if (FAILED(out.Status()))
            return out.Status();
        // The tracks are added onto this, so it must start at zero; a timeline without tracks thus
        // reads as silence.
        std::fill(out.Data(), out.Data() + out.Count(), 0.0f);
        count = out.Count();
    }
    auto data = CComQIPtr<IAbstractData>(m_timeline);
    if (!data)
        return E_FAIL;
    float master = 1.0f;
    std::uint8_t raw[4];
    HRESULT hr = data->GetData(GUID_TrackVolume, raw, 4);
    if (FAILED(hr))
        return hr;
    // A success code other than S_OK leaves the gain at 1.
    if (hr == S_OK)
        master = win::ReadLEFloat(raw);

    // One scratch array of the caller's length serves all inputs in turn.
    SAFEARRAY* work = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(count));
    if (!work)
        return E_OUTOFMEMORY;
    hr = S_OK;
    for (auto& in : h->inputs) {
        hr = in.reader->ReadAudio(in.handle, work);
        if (FAILED(hr))
            break;
        com::AudioBlockView out(psaAudioData);
        ArrayData w(work);
        if (!w.data || w.count != count) {
            hr = E_UNEXPECTED; // a reader that changed the work array's shape
            break;
        }
        // The equal counts checked above keep this loop inside both arrays.
        for (std::size_t i = 0; i < count; ++i)
            out.Data()[i] += w.data[i];
    }
    // The gain is applied once, to the finished sum: samples of 0.25 and 0.5 with a gain of 0.5
    // give 0.375. Nothing is clipped here. After a failed input the gain is skipped and the output
    // holds only a partial sum.
    if (SUCCEEDED(hr)) {
        com::AudioBlockView out(psaAudioData);
        for (std::size_t i = 0; i < count; ++i)
            out.Data()[i] *= master;
        hr = S_OK;
    }
    SafeArrayDestroy(work);
    return hr;
}

HRESULT CMixReader::CloseHandle(MixReadHandle& h)
{
    // An input leaves the list only once its device has closed. After a failure the remaining ones
    // stay, so another call on the same handle resumes at the one that failed.
    while (!h.inputs.empty()) {
        auto& in = h.inputs.back();
        const HRESULT hr = in.reader->CloseDevice(in.handle);
        if (FAILED(hr))
            return hr;
        h.inputs.pop_back();
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// CTransformReader

STDMETHODIMP CTransformReader::SetSource(IAudioReader* parSource)
{
    m_source = CComPtr<IAudioReader>(parSource);
    return S_OK;
}

STDMETHODIMP CTransformReader::LoadTransforms(IUnknown* punkDataHolder)
{
    // A holder without IAbstractData leaves this null, which means no effects and is not an error.
    m_holder = CComQIPtr<IAbstractData>(punkDataHolder);
    ReloadTransforms();
    return S_OK;
}

// Chain entries name their transforms by token; a token whose transform has gone is skipped.
void CTransformReader::ReloadTransforms()
{
    // Cleared first, so every early return below leaves an empty chain and ReadAudio then passes
    // the source through unchanged.
    m_transforms.clear();
    if (!m_holder)
        return;
    LONG size = 0;
    if (FAILED(m_holder->GetDataSize(GUID_TransformChain, &size)) || size < 1)
        return;
    std::vector<std::uint8_t> chain(static_cast<std::size_t>(size));
    if (m_holder->GetData(GUID_TransformChain, chain.data(), size) != S_OK)
        return;
    // An incomplete entry at the end is ignored: 60 bytes give entries at 0 and 24, with tokens at
    // 16 and 40, and the last 12 bytes are not read.
    for (std::size_t at = 0; at + kTransformChainEntrySize <= chain.size(); at += kTransformChainEntrySize) {
        auto t = ResolveLiveObjectAs<IAudioTransform>(win::ReadLE64(chain.data() + at + kTransformChainTokenOffset));
        if (t)
            m_transforms.push_back(std::move(t));
    }
}

STDMETHODIMP CTransformReader::OpenDevice(ULONGLONG* pnHandle)
{
    if (!pnHandle)
        return E_POINTER;
    if (!m_source)
        return E_FAIL;
    auto h = std::make_shared<Handle>();
    // The transforms belong to the reader and not to the handle, so this also resets them for
    // handles already open.
    for (auto& t : m_transforms)
        t->Reset();
    const HRESULT hr = m_source->OpenDevice(&h->source);
    *pnHandle = m_handles.Add(h);
    return hr;
}

STDMETHODIMP CTransformReader::Seek(ULONGLONG nHandle, LONGLONG nPosition)
{
    std::shared_ptr<Handle> h;
    if (!m_handles.Get(nHandle, &h))
        return E_INVALIDARG;
    // Queued samples come from the old position and would otherwise be heard after the jump.
    h->queue.Clear();
    return m_source ? m_source->Seek(h->source, nPosition) : E_FAIL;
}

STDMETHODIMP CTransformReader::ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData)
{
    std::shared_ptr<Handle> h;
    if (!m_handles.Get(nHandle, &h))
        return E_INVALIDARG;
    if (!m_source)
        return E_FAIL;
    // Looked up again on each read, so a changed chain or a revoked transform takes effect with
    // the next block.
    ReloadTransforms();
    if (m_transforms.empty())
        return m_source->ReadAudio(h->source, psaAudioData);
    std::size_t n = 0;
    {
        com::AudioBlockView check(psaAudioData);
        if (FAILED(check.Status()))
            return check.Status();
        n = check.Count();
    }
    int emptyReads = 0;
    // Reads source blocks until the queue can fill the request. With n = 1024 and effects that
    // return 768 samples a block, the first call reads twice, queues 1536 and keeps 512; the next
    // then needs one read, as 512 + 768 = 1280.
    while (static_cast<std::size_t>(h->queue.GetCount()) < n) {
        // The caller's array doubles as the source buffer, so the final samples are written to it
        // only after the loop.
        HRESULT hr = m_source->ReadAudio(h->source, psaAudioData);
        if (FAILED(hr))
            return hr;
        SAFEARRAY* current = psaAudioData;
        for (auto& t : m_transforms) {
            SAFEARRAY* output = nullptr;
            t->Transform(current, &output);
            // A new output array becomes this method's to destroy, and it replaces the previous
            // intermediate one. The caller's array is never destroyed. A null output, or the same
            // array again, counts as work done in place.
            if (output && output != current) {
                if (current != psaAudioData)
                    SafeArrayDestroy(current);
                current = output;
            }
        }
        // The caller's array went through the source and the chain; one that came back resized
        // cannot take the block, and writing the block into it would pass its end.
        bool resized = false;
        {
            ArrayData caller(psaAudioData);
            resized = !caller.data || caller.count != n;
        }
        if (resized) {
            if (current != psaAudioData)
                SafeArrayDestroy(current);
            return E_UNEXPECTED;
        }
        std::size_t added = 0;
        {
            ArrayData d(current);
            if (d.data && d.count > 0) {
                h->queue.Write(d.data, static_cast<std::int32_t>(d.count));
                added = d.count;
            }
        }
        if (current != psaAudioData)
            SafeArrayDestroy(current);
        // Counts all empty reads of this call, not only those in a row.
        if (added == 0 && ++emptyReads >= kMaxEmptyReads) {
            h->queue.WriteSilence(static_cast<std::int32_t>(n - static_cast<std::size_t>(h->queue.GetCount())));
            break;
        }
    }
    com::AudioBlockView out(psaAudioData);
    h->queue.Read(out.Data(), static_cast<std::int32_t>(n));
    return S_OK;
}

STDMETHODIMP CTransformReader::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    return m_source ? m_source->GetFormat(pnSamplesPerSec, pnChannels) : E_FAIL;
}

// The source's own count; effects that change the length of blocks are not reflected in it.
STDMETHODIMP CTransformReader::GetSampleCount(LONGLONG* pnSamples)
{
    return m_source ? m_source->GetSampleCount(pnSamples) : E_FAIL;
}

STDMETHODIMP CTransformReader::CloseDevice(ULONGLONG nHandle)
{
    std::shared_ptr<Handle> h;
    if (!m_handles.Get(nHandle, &h))
        return E_INVALIDARG;
    // The source's answer is dropped, so the handle goes away even if the source fails to close.
    if (m_source)
        m_source->CloseDevice(h->source);
    (void)m_handles.Remove(nHandle); // found above; a close racing this one changes nothing
    return S_OK;
}

} // namespace engine
