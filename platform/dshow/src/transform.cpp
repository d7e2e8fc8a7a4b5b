// The transform whose pins each have a type and an allocator of their own: an encoder or a
// converter that delivers other samples than it receives.
#include "dshow/baseclasses.h"

// ---- input pin ----
CTransformInputPin::CTransformInputPin(CTransformFilter* pFilter, HRESULT* phr)
    : CBaseInputPin(u"Transform input pin", pFilter, &pFilter->m_csFilter, phr, u"Input"),
      m_pTransformFilter(pFilter)
{}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* pmt) { return m_pTransformFilter->CheckInputType(pmt); }

HRESULT CTransformInputPin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, pmt);
}

HRESULT CTransformInputPin::CheckConnect(IPin* pPin)
{
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect()
{
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin)
{
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample)
{
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    hr = m_pTransformFilter->Receive(pSample);
    if (FAILED(hr))
        m_bRunTimeError = true; // the stream cannot go on; later samples are refused
    return hr;
}

STDMETHODIMP CTransformInputPin::EndOfStream()
{
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    return m_pTransformFilter->EndOfStream();
}

STDMETHODIMP CTransformInputPin::BeginFlush()
{
    CBaseInputPin::BeginFlush();
    return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush()
{
    HRESULT hr = m_pTransformFilter->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// ---- output pin ----
CTransformOutputPin::CTransformOutputPin(CTransformFilter* pFilter, HRESULT* phr)
    : CBaseOutputPin(u"Transform output pin", pFilter, &pFilter->m_csFilter, phr, u"Output"),
      m_pTransformFilter(pFilter)
{}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* pmt)
{
    CTransformInputPin* in = m_pTransformFilter->m_pInput;
    // The output is defined by the input: nothing can be offered before it is connected.
    if (!in->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return m_pTransformFilter->CheckOutputType(&in->CurrentMediaType(), pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (!m_pTransformFilter->m_pInput->IsConnected())
        return E_UNEXPECTED;
    return m_pTransformFilter->GetOutputType(iPosition, pMediaType);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin)
{
    if (!m_pTransformFilter->m_pInput->IsConnected())
        return E_UNEXPECTED;
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect()
{
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin)
{
    HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

// ---- filter ----
CTransformFilter::CTransformFilter(LPCWSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid, phr)
{}

CTransformFilter::~CTransformFilter()
{
    delete m_pInput;
    delete m_pOutput;
}

CTransformInputPin* CTransformFilter::CreateInputPin(HRESULT* phr) { return new CTransformInputPin(this, phr); }
CTransformOutputPin* CTransformFilter::CreateOutputPin(HRESULT* phr) { return new CTransformOutputPin(this, phr); }

void CTransformFilter::MakePins()
{
    // Once only, and without the filter's lock: a streaming thread asks for its output pin
    // while a stop holds that lock and waits for the thread's receive to end.
    std::call_once(m_pinsMade, [this] {
        HRESULT hr = S_OK;
        m_pInput = CreateInputPin(&hr);
        m_pOutput = CreateOutputPin(&hr);
    });
}

CTransformInputPin* CTransformFilter::InputPin()
{
    MakePins();
    return m_pInput;
}

CTransformOutputPin* CTransformFilter::OutputPin()
{
    MakePins();
    return m_pOutput;
}

CBasePin* CTransformFilter::GetPin(int n)
{
    MakePins();
    if (n == 0)
        return m_pInput;
    if (n == 1)
        return m_pOutput;
    return nullptr;
}

STDMETHODIMP CTransformFilter::Stop()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    // The pins go inactive first, so a receive waiting for an output buffer returns.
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

STDMETHODIMP CTransformFilter::Pause()
{
    CAutoLock lock(&m_csFilter);
    MakePins();
    if (m_State == State_Stopped && m_pInput->IsConnected() && !m_bStreaming) {
        HRESULT hr = StartStreaming();
        if (FAILED(hr))
            return hr;
        m_bStreaming = true;
    }
    return CBaseFilter::Pause();
}

HRESULT CTransformFilter::EndOfStream() { return m_pOutput->IsConnected() ? m_pOutput->DeliverEndOfStream() : S_OK; }

HRESULT CTransformFilter::BeginFlush() { return m_pOutput->IsConnected() ? m_pOutput->DeliverBeginFlush() : S_OK; }

HRESULT CTransformFilter::EndFlush() { return m_pOutput->IsConnected() ? m_pOutput->DeliverEndFlush() : S_OK; }

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    return m_pOutput->IsConnected() ? m_pOutput->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}
