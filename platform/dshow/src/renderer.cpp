// The renderer and the in-place transform.
#include <chrono>
#include <cstring>

#include "dshow/baseclasses.h"

// ---- renderer input pin ----
CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pPinName)
    : CBaseInputPin(u"Renderer pin", pRenderer, &pRenderer->m_InterfaceLock, phr, pPinName),
      m_pRenderer(pRenderer)
{}

STDMETHODIMP CRendererInputPin::EndOfStream()
{
    CAutoLock lock(&m_pRenderer->m_InterfaceLock);
    if (IsFlushing())
        return S_OK;
    return m_pRenderer->EndOfStream();
}

STDMETHODIMP CRendererInputPin::BeginFlush()
{
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

STDMETHODIMP CRendererInputPin::EndFlush()
{
    HRESULT hr = m_pRenderer->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

STDMETHODIMP CRendererInputPin::Receive(IMediaSample* pMediaSample)
{
    if (m_pRenderer->m_bEOS)
        return E_UNEXPECTED;
    HRESULT hr = CBaseInputPin::Receive(pMediaSample);
    if (hr != S_OK)
        return hr;
    return m_pRenderer->Receive(pMediaSample);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) { return m_pRenderer->CheckMediaType(pmt); }

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return m_pRenderer->SetMediaType(pmt);
}

HRESULT CRendererInputPin::BreakConnect()
{
    m_pRenderer->BreakConnect();
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin) { return m_pRenderer->CompleteConnect(pReceivePin); }

HRESULT CRendererInputPin::Inactive() { return CBaseInputPin::Inactive(); }

// ---- renderer ----
CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, RenderClass, phr)
{
    m_pInputPin = new CRendererInputPin(this, phr, u"In");
}

CBaseRenderer::~CBaseRenderer() { delete m_pInputPin; }

CBasePin* CBaseRenderer::GetPin(int n) { return n == 0 ? m_pInputPin : nullptr; }

HRESULT CBaseRenderer::StartStreaming()
{
    CAutoLock lock(&m_RendererLock);
    if (m_bStreaming)
        return S_OK;
    m_bStreaming = true;
    return OnStartStreaming();
}

HRESULT CBaseRenderer::StopStreaming()
{
    CAutoLock lock(&m_RendererLock);
    if (!m_bStreaming)
        return S_OK;
    m_bStreaming = false;
    return OnStopStreaming();
}

STDMETHODIMP CBaseRenderer::Stop()
{
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped)
        return S_OK;
    {
        std::lock_guard<std::mutex> w(m_waitLock);
        m_State = State_Stopped;
    }
    m_stateChanged.notify_all();
    StopStreaming();
    if (m_pInputPin->IsConnected())
        m_pInputPin->Inactive();
    m_bEOS = false;
    return S_OK;
}

STDMETHODIMP CBaseRenderer::Pause()
{
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Running)
        StopStreaming();
    if (m_State == State_Stopped) {
        HRESULT hr = CBaseFilter::Pause();
        if (FAILED(hr))
            return hr;
    }
    {
        std::lock_guard<std::mutex> w(m_waitLock);
        m_State = State_Paused;
    }
    m_stateChanged.notify_all();
    return S_OK;
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Running)
        return S_OK;
    if (m_State == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    m_tStart = tStart;
    StartStreaming();
    {
        std::lock_guard<std::mutex> w(m_waitLock);
        m_State = State_Running;
    }
    m_stateChanged.notify_all();
    if (m_bEOS || !m_pInputPin->IsConnected())
        NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    return S_OK;
}

HRESULT CBaseRenderer::EndOfStream()
{
    if (m_State == State_Stopped)
        return S_OK;
    m_bEOS = true;
    m_stateChanged.notify_all();
    if (m_State == State_Running)
        NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    return S_OK;
}

HRESULT CBaseRenderer::BeginFlush()
{
    m_bFlushing = true;
    m_stateChanged.notify_all();
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush()
{
    m_bFlushing = false;
    m_bEOS = false;
    return S_OK;
}

HRESULT CBaseRenderer::Receive(IMediaSample* pMediaSample)
{
    {
        // A paused graph holds the sample until it runs, stops or flushes; the wait
        // re-checks the state so a missed wake-up cannot keep the thread here.
        std::unique_lock<std::mutex> w(m_waitLock);
        while (m_State == State_Paused && !m_bFlushing && !m_bEOS)
            m_stateChanged.wait_for(w, std::chrono::milliseconds(100));
        if (m_State == State_Stopped)
            return VFW_E_WRONG_STATE;
        if (m_bFlushing)
            return S_FALSE;
        if (m_bEOS)
            return E_UNEXPECTED;
    }
    CAutoLock lock(&m_RendererLock);
    if (!m_bStreaming)
        return VFW_E_WRONG_STATE;
    return DoRenderSample(pMediaSample);
}

// ---- in-place transform ----
CTransInPlaceInputPin::CTransInPlaceInputPin(CTransInPlaceFilter* pFilter, HRESULT* phr)
    : CBaseInputPin(u"Transform input pin", pFilter, &pFilter->m_csFilter, phr, u"Input"),
      m_pTIPFilter(pFilter)
{}

HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* pmt)
{
    HRESULT hr = m_pTIPFilter->CheckInputType(pmt);
    if (hr != S_OK)
        return hr;
    CTransInPlaceOutputPin* out = m_pTIPFilter->m_pOutput;
    if (out->IsConnected() && !(out->CurrentMediaType() == *pmt))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CTransInPlaceInputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    CTransInPlaceOutputPin* out = m_pTIPFilter->m_pOutput;
    if (iPosition == 0 && out->IsConnected()) {
        *pMediaType = out->CurrentMediaType();
        return S_OK;
    }
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT CTransInPlaceInputPin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return m_pTIPFilter->SetMediaType(PINDIR_INPUT, pmt);
}

HRESULT CTransInPlaceInputPin::CheckConnect(IPin* pPin)
{
    HRESULT hr = m_pTIPFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransInPlaceInputPin::BreakConnect()
{
    m_pTIPFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransInPlaceInputPin::CompleteConnect(IPin* pReceivePin)
{
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    return m_pTIPFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
}

STDMETHODIMP CTransInPlaceInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    if (ppAllocator == nullptr)
        return E_POINTER;
    // Share the downstream allocator when there is one, so samples pass through uncopied.
    if (m_pTIPFilter->m_pOutput->Allocator() != nullptr) {
        *ppAllocator = CComPtr<IMemAllocator>(m_pTIPFilter->m_pOutput->Allocator()).Detach();
        return S_OK;
    }
    return CBaseInputPin::GetAllocator(ppAllocator);
}

STDMETHODIMP CTransInPlaceInputPin::Receive(IMediaSample* pSample)
{
    CAutoLock lock(&m_pTIPFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    return m_pTIPFilter->Receive(pSample);
}

STDMETHODIMP CTransInPlaceInputPin::EndOfStream()
{
    CAutoLock lock(&m_pTIPFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    return m_pTIPFilter->EndOfStream();
}

STDMETHODIMP CTransInPlaceInputPin::BeginFlush()
{
    CBaseInputPin::BeginFlush();
    return m_pTIPFilter->BeginFlush();
}

STDMETHODIMP CTransInPlaceInputPin::EndFlush()
{
    HRESULT hr = m_pTIPFilter->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

STDMETHODIMP CTransInPlaceInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTIPFilter->NewSegment(tStart, tStop, dRate);
}

CTransInPlaceOutputPin::CTransInPlaceOutputPin(CTransInPlaceFilter* pFilter, HRESULT* phr)
    : CBaseOutputPin(u"Transform output pin", pFilter, &pFilter->m_csFilter, phr, u"Output"),
      m_pTIPFilter(pFilter)
{}

HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* pmt)
{
    HRESULT hr = m_pTIPFilter->CheckInputType(pmt);
    if (hr != S_OK)
        return hr;
    CTransInPlaceInputPin* in = m_pTIPFilter->m_pInput;
    if (in->IsConnected() && !(in->CurrentMediaType() == *pmt))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CTransInPlaceOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    CTransInPlaceInputPin* in = m_pTIPFilter->m_pInput;
    if (iPosition == 0 && in->IsConnected()) {
        *pMediaType = in->CurrentMediaType();
        return S_OK;
    }
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT CTransInPlaceOutputPin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return m_pTIPFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransInPlaceOutputPin::CheckConnect(IPin* pPin)
{
    HRESULT hr = m_pTIPFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransInPlaceOutputPin::BreakConnect()
{
    m_pTIPFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransInPlaceOutputPin::CompleteConnect(IPin* pReceivePin)
{
    HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    return m_pTIPFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
}

HRESULT CTransInPlaceOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    ALLOCATOR_PROPERTIES want = *pProp;
    IMemAllocator* upstream = m_pTIPFilter->m_pInput->PeekAllocator();
    if (upstream != nullptr && upstream != pAlloc) {
        ALLOCATOR_PROPERTIES up{};
        if (SUCCEEDED(upstream->GetProperties(&up))) {
            want.cBuffers = std::max(want.cBuffers, up.cBuffers);
            want.cbBuffer = std::max(want.cbBuffer, up.cbBuffer);
        }
    }
    want.cBuffers = std::max<LONG>(want.cBuffers, 1);
    want.cbBuffer = std::max<LONG>(want.cbBuffer, 4096);
    if (want.cbAlign <= 0)
        want.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(&want, &actual);
}

CTransInPlaceFilter::CTransInPlaceFilter(LPCWSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr,
                                         bool bModifiesData)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid, phr),
      m_bModifiesData(bModifiesData)
{
    m_pInput = new CTransInPlaceInputPin(this, phr);
    m_pOutput = new CTransInPlaceOutputPin(this, phr);
}

CTransInPlaceFilter::~CTransInPlaceFilter()
{
    delete m_pInput;
    delete m_pOutput;
}

CBasePin* CTransInPlaceFilter::GetPin(int n)
{
    if (n == 0)
        return m_pInput;
    if (n == 1)
        return m_pOutput;
    return nullptr;
}

STDMETHODIMP CTransInPlaceFilter::Stop()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    HRESULT hr = CBaseFilter::Stop();
    {
        CAutoLock r(&m_csReceive);
        if (m_bStreaming) {
            m_bStreaming = false;
            StopStreaming();
        }
    }
    return hr;
}

STDMETHODIMP CTransInPlaceFilter::Pause()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped && m_pInput->IsConnected() && !m_bStreaming) {
        HRESULT hr = StartStreaming();
        if (FAILED(hr))
            return hr;
        m_bStreaming = true;
    }
    return CBaseFilter::Pause();
}

bool CTransInPlaceFilter::UsingDifferentAllocators() const
{
    return m_pInput->PeekAllocator() != m_pOutput->Allocator();
}

IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* pSource)
{
    CComPtr<IMediaSample> dst;
    if (FAILED(m_pOutput->GetDeliveryBuffer(&dst, nullptr, nullptr, 0)) || dst == nullptr)
        return nullptr;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    pSource->GetPointer(&from);
    dst->GetPointer(&to);
    LONG n = pSource->GetActualDataLength();
    if (n > dst->GetSize())
        return nullptr;
    if (n > 0)
        std::memcpy(to, from, static_cast<std::size_t>(n));
    dst->SetActualDataLength(n);
    REFERENCE_TIME t0 = 0, t1 = 0;
    if (SUCCEEDED(pSource->GetTime(&t0, &t1)))
        dst->SetTime(&t0, &t1);
    LONGLONG m0 = 0, m1 = 0;
    if (SUCCEEDED(pSource->GetMediaTime(&m0, &m1)))
        dst->SetMediaTime(&m0, &m1);
    dst->SetSyncPoint(pSource->IsSyncPoint() == S_OK);
    dst->SetDiscontinuity(pSource->IsDiscontinuity() == S_OK);
    dst->SetPreroll(pSource->IsPreroll() == S_OK);
    return dst.Detach();
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* pSample)
{
    IMediaSample* s = pSample;
    CComPtr<IMediaSample> copy;
    if (UsingDifferentAllocators()) {
        copy.Attach(Copy(pSample));
        if (copy == nullptr)
            return E_UNEXPECTED;
        s = copy;
    }
    HRESULT hr = Transform(s);
    if (hr == S_OK)
        hr = m_pOutput->Deliver(s);
    else if (hr == S_FALSE)
        hr = S_OK;
    return hr;
}

HRESULT CTransInPlaceFilter::EndOfStream()
{
    if (!m_pOutput->IsConnected())
        return S_OK;
    return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransInPlaceFilter::BeginFlush() { return m_pOutput->IsConnected() ? m_pOutput->DeliverBeginFlush() : S_OK; }

HRESULT CTransInPlaceFilter::EndFlush() { return m_pOutput->IsConnected() ? m_pOutput->DeliverEndFlush() : S_OK; }

HRESULT CTransInPlaceFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    return m_pOutput->IsConnected() ? m_pOutput->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}
