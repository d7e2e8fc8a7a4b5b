// The queued source: pushes wait until the worker has taken every sample out of the queue;
// the worker idles in short waits and delivers empty samples while nothing is pushed.
#include "QueuedSource.h"

#include <vector>

#include "shared/AudioQueue.h"
#include "win/threads.h"

namespace fernlace {

// Both events are auto-reset and start unsignalled. A signal set while nobody waits is kept for
// the next wait, so a push landing between FillBuffer's count check and its wait is not missed.
CQueuedOutputPin::CQueuedOutputPin(HRESULT* phr, CQueuedSourceFilter* pFilter)
    : CAudioSourcePin(u"Output", phr, pFilter, u"Output"),
      m_queue(new CAudioQueue),
      m_dataReady(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_bufferRequest(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{}

CQueuedOutputPin::~CQueuedOutputPin()
{
    m_bStop = true;
    // The allocator is null on a pin that never connected. Decommitting releases a thread blocked
    // in GetBuffer, and the event set below cuts short a wait for data in FillBuffer.
    if (m_pAllocator != nullptr)
        m_pAllocator->Decommit();
    SetEvent(m_dataReady);
    CloseHandle(m_dataReady);
    CloseHandle(m_bufferRequest);
    delete m_queue;
}

void CQueuedOutputPin::SetFormat(LONG rate, SHORT channels)
{
    // Negative values become 0 rather than wrapping: a channel count of -1 would otherwise turn
    // into 65535.
    m_format.samplesPerSec = rate > 0 ? static_cast<DWORD>(rate) : 0;
    m_format.channels = channels > 0 ? static_cast<WORD>(channels) : 0;
}

HRESULT CQueuedOutputPin::GetMediaType(int iPosition, CMediaType* pmt)
{
    WORD tag = 0, bits = 0;
    if (!SourceTypeAt(iPosition, tag, bits))
        return E_INVALIDARG;
    // Only tag and bits come from the position; rate and channels carry over from SetFormat.
    // Enumerating overwrites m_format, and SetMediaType later puts the connected type in it.
    m_format = AudioFormat::Make(tag, m_format.channels, m_format.samplesPerSec, bits);
    return DescribeType(m_format, pmt);
}

HRESULT CQueuedOutputPin::Push(SAFEARRAY* block)
{
    // A null or empty block adds nothing but still goes through the signal and the wait below, so
    // it waits for earlier samples to drain.
    if (block != nullptr) {
        ArrayView view(block);
        if (view.Data() == nullptr)
            return E_INVALIDARG;
        // The queue counts in 32-bit signed integers; a larger count would change its value in the
        // cast.
        if (view.Count() > 0x7FFFFFFF)
            return E_INVALIDARG;
        if (view.Count() > 0)
            m_queue->Write(view.Data(), static_cast<std::int32_t>(view.Count()));
    }
    SetEvent(m_dataReady);
    // Bounded waits that re-check: when the worker is not running nothing empties the
    // queue, and the push returns instead of waiting for ever. FillBuffer takes whole frames
    // only, so a partial frame left behind waits for the next push rather than hanging this one.
    const std::int32_t frame = m_format.channels > 0 ? m_format.channels : 1;
    // With stereo and 5 samples queued, FillBuffer takes 4 and the remaining 1 is less than a
    // frame, so the loop ends.
    while (m_queue->GetCount() >= frame) {
        if (!ThreadRunning() || StopRequested())
            break;
        // FillBuffer signals on entry, before it reads, so waking does not mean the queue is
        // empty; the loop checks the count again.
        WaitForSingleObject(m_bufferRequest, 100);
    }
    return S_OK;
}

HRESULT CQueuedOutputPin::FillBuffer(IMediaSample* pSample)
{
    SetEvent(m_bufferRequest);
    BYTE* out = nullptr;
    pSample->GetPointer(&out);
    // Queued samples skip the wait. A signal left over from an earlier push can end it at once
    // with the queue still empty, which gives an empty sample below.
    if (m_queue->GetCount() < 1)
        WaitForSingleObject(m_dataReady, 500);
    const AudioFormat f = m_format;
    const std::size_t stored = f.tag == WAVE_FORMAT_IEEE_FLOAT ? 4 : StoredBytes(f.bitsPerSample);
    // The larger of the declared and the converted frame size, so the frame count below cannot let
    // the converter write past the buffer.
    const std::size_t frameBytes = std::max<std::size_t>(f.blockAlign, stored * f.channels);
    const std::int32_t queued = m_queue->GetCount();
    if (queued <= 0 || f.channels == 0 || frameBytes == 0) {
        // S_OK with no data keeps the worker loop going, where S_FALSE would end the stream. This
        // exit also keeps zero divisors from the divisions below.
        pSample->SetActualDataLength(0);
        return S_OK;
    }
    // Stereo float has 8-byte frames: a 4096-byte buffer holds 512, but 1001 queued samples give
    // only 500, so 4000 bytes go out and one sample stays queued.
    const std::size_t frames = std::min(static_cast<std::size_t>(pSample->GetSize()) / frameBytes,
                                        static_cast<std::size_t>(queued) / f.channels);
    const std::size_t count = frames * f.channels;
    if (count > 0) {
        // Tightly packed floats already have the queue's layout and are read straight into the
        // sample; PCM or padded frames go through a temporary block.
        if (f.tag == WAVE_FORMAT_IEEE_FLOAT && f.blockAlign == f.channels * 4) {
            m_queue->Read(reinterpret_cast<float*>(out), static_cast<std::int32_t>(count));
        } else {
            std::vector<float> tmp(count);
            m_queue->Read(tmp.data(), static_cast<std::int32_t>(count));
            WriteFrames(f, tmp.data(), frames, out);
        }
    }
    pSample->SetActualDataLength(static_cast<LONG>(frames * frameBytes));
    return S_OK;
}

CQueuedSourceFilter::CQueuedSourceFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CSource(nullptr, pUnk, CLSID_QueuedSourceFilter, phr)
{
    m_pin = new CQueuedOutputPin(phr, this);
}

// Deleted while the CSource base still exists, because the pin's own base class removes itself
// from the filter on destruction.
CQueuedSourceFilter::~CQueuedSourceFilter() { delete m_pin; }

CUnknown* CQueuedSourceFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    return new (std::nothrow) CQueuedSourceFilter(pUnk, phr);
}

HRESULT CQueuedSourceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IQueuedSource)
        return GetInterface(static_cast<IQueuedSource*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CQueuedSourceFilter::SetFormat(LONG nSamplesPerSec, SHORT nChannels)
{
    m_pin->SetFormat(nSamplesPerSec, nChannels);
    return S_OK;
}

STDMETHODIMP CQueuedSourceFilter::PushAudio(SAFEARRAY* psaAudio) { return m_pin->Push(psaAudio); }

STDMETHODIMP CQueuedSourceFilter::DeliverEndOfStream()
{
    // Goes downstream on the caller's thread, not through the sample queue; the pin's own result
    // is not passed back.
    m_pin->DeliverEndOfStream();
    return S_OK;
}

} // namespace fernlace
