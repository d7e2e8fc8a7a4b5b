// The queued source filter: a client pushes float blocks, the pin's worker delivers them.
//
// Thread: SetFormat before the pin connects (the graph's owner); PushAudio and
// DeliverEndOfStream on the client's thread, FillBuffer on the pin's worker thread. The two meet
// only in the sample queue, which locks each call, and its two auto-reset events; a push waits
// for room in bounded slices and gives up once the worker stops.
#pragma once

#include "AudioSourcePin.h"
#include "fernlace/Fernlace.h"

class CAudioQueue;

namespace fernlace {

class CQueuedSourceFilter;

class CQueuedOutputPin : public CAudioSourcePin {
public:
    CQueuedOutputPin(HRESULT* phr, CQueuedSourceFilter* pFilter);
    ~CQueuedOutputPin() override;

    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DeliverEndOfStream() override { return CSourceStream::DeliverEndOfStream(); }

    void SetFormat(LONG rate, SHORT channels);
    [[nodiscard]] HRESULT Push(SAFEARRAY* block);

private:
    CAudioQueue* m_queue;
    HANDLE m_dataReady;
    HANDLE m_bufferRequest;
};

class CQueuedSourceFilter : public CSource, public IQueuedSource {
public:
    CQueuedSourceFilter(LPUNKNOWN pUnk, HRESULT* phr);
    ~CQueuedSourceFilter() override;
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHODIMP PushAudio(SAFEARRAY* psaAudio) override;
    STDMETHODIMP DeliverEndOfStream() override;

private:
    CQueuedOutputPin* m_pin;
};

} // namespace fernlace
