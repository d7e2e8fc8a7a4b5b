// The renderer.
#include <chrono>

#include "dshow/baseclasses.h"

// ---- renderer input pin ----
CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pPinName)
    : CBaseInputPin(u"Renderer pin", pRenderer, &pRenderer->m_InterfaceLock, phr, pPinName),
      m_pRenderer(pRenderer)
{}

STDMETHODIMP CRendererInputPin::EndOfStream()
{
    // Held across the renderer's EndOfStream, so Stop, Pause and Run can't change the state in the
    // middle of it.
    CAutoLock lock(&m_pRenderer->m_InterfaceLock);
    if (IsFlushing())
        return S_OK;
    return m_pRenderer->EndOfStream();
}

// The pin is marked first, then the renderer wakes a Receive that is waiting in a paused graph.
// EndFlush undoes the two in reverse order.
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
    // S_FALSE from the base class also ends here, so only an S_OK sample reaches the renderer.
    if (hr != S_OK)
        return hr;
    return m_pRenderer->Receive(pMediaSample);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) { return m_pRenderer->CheckMediaType(pmt); }

// The renderer sees the type only after the base pin has taken it.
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

// Calls the derived class's hook once per start. m_RendererLock keeps the hooks and DoRenderSample
// from overlapping.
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
        // Changed under m_waitLock, the mutex Receive holds while it tests the state. The waiting
        // thread is released before streaming is stopped and the pin made inactive.
        std::lock_guard<std::mutex> w(m_waitLock);
        m_State = State_Stopped;
    }
    m_stateChanged.notify_all();
    StopStreaming();
    if (m_pInputPin->IsConnected())
        m_pInputPin->Inactive();
    // Lets the next run accept samples again.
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
    // Run and Pause nest on this lock when starting from the stopped state, so it has to be
    // re-entrant.
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Running)
        return S_OK;
    if (m_State == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    m_tStart = tStart;
    // Must precede the change to State_Running: a Receive released by that change would otherwise
    // find m_bStreaming false and reject its sample. The result is not passed on, so a derived
    // class reports its own failure to start, as CAsfWriter does by event.
    StartStreaming();
    {
        std::lock_guard<std::mutex> w(m_waitLock);
        m_State = State_Running;
    }
    m_stateChanged.notify_all();
    // An end of stream that arrived while paused was only recorded, so its completion is sent now.
    // An unconnected renderer will get no data and completes at once.
    if (m_bEOS || !m_pInputPin->IsConnected())
        NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    return S_OK;
}

HRESULT CBaseRenderer::EndOfStream()
{
    if (m_State == State_Stopped)
        return S_OK;
    // From here Receive refuses samples with E_UNEXPECTED until EndFlush or Stop clears the flag.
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
    // Data after a flush starts a new stretch, which may have its own end of stream.
    m_bEOS = false;
    return S_OK;
}

// First waits out a pause under m_waitLock, then renders under m_RendererLock. The first lock is
// dropped before the second is taken, so a waiting sample blocks neither StartStreaming nor
// StopStreaming.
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
    // Streaming may have stopped between the two locks, so the check is repeated here.
    if (!m_bStreaming)
        return VFW_E_WRONG_STATE;
    return DoRenderSample(pMediaSample);
}
