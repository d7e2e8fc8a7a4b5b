// The transforms: the in-place one, which passes its input samples on changed, and the one
// whose pins each have a type and an allocator of their own (an encoder or a converter that
// delivers other samples than it receives), over the pin and streaming plumbing they share.
#include <algorithm>
#include <cstring>

#include "dshow/baseclasses.h"

// ---- shared input pin ----
CTransformBaseInputPin::CTransformBaseInputPin(CTransformBaseFilter* pFilter, HRESULT* phr, bool failureEndsStream)
    : CBaseInputPin(u"Transform input pin", pFilter, pFilter->pStateLock(), phr, u"Input"),
      m_pBaseFilter(pFilter),
      m_failureEndsStream(failureEndsStream)
{}

// The base stores the type first and the filter hears of it only if that succeeded, so the
// filter's own SetMediaType can rely on the pin already holding the type.
HRESULT CTransformBaseInputPin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return m_pBaseFilter->SetMediaType(PINDIR_INPUT, pmt);
}

HRESULT CTransformBaseInputPin::CheckConnect(IPin* pPin)
{
    HRESULT hr = m_pBaseFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformBaseInputPin::BreakConnect()
{
    m_pBaseFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

// Here the base goes first, since the transport between the pins has to be settled before the
// filter may act on the connection; a failure there keeps the filter from hearing of it.
HRESULT CTransformBaseInputPin::CompleteConnect(IPin* pReceivePin)
{
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    return m_pBaseFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
}

STDMETHODIMP CTransformBaseInputPin::Receive(IMediaSample* pSample)
{
    // Held for the whole call, downstream delivery included. Stop takes the receive lock before
    // StopStreaming, so it waits for the sample in hand to finish.
    CAutoLock lock(m_pBaseFilter->ReceiveLock());
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // Compared with S_OK, not tested with FAILED: a success code such as S_FALSE, which the base
    // gives while flushing, must also keep the sample from the filter.
    if (hr != S_OK)
        return hr;
    hr = m_pBaseFilter->Receive(pSample);
    // Only failing codes set the flag, which makes the base refuse what follows. An S_FALSE from
    // the filter just goes back upstream, and an in-place pin, built with failureEndsStream false,
    // stays open after a failure.
    if (FAILED(hr) && m_failureEndsStream)
        m_bRunTimeError = true;
    return hr;
}

STDMETHODIMP CTransformBaseInputPin::EndOfStream()
{
    // Taking the receive lock keeps the end of stream behind a sample still being transformed, so
    // it cannot overtake that sample downstream.
    CAutoLock lock(m_pBaseFilter->ReceiveLock());
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    return m_pBaseFilter->EndOfStream();
}

// Takes no receive lock: a Receive blocked downstream may hold it, and the flush is what frees
// that call. The pin starts refusing samples first, then the flush travels on.
STDMETHODIMP CTransformBaseInputPin::BeginFlush()
{
    CBaseInputPin::BeginFlush();
    return m_pBaseFilter->BeginFlush();
}

// The order is the reverse of BeginFlush: downstream leaves its flush before this pin takes
// samples again, so no new sample meets a pin that is still flushing.
STDMETHODIMP CTransformBaseInputPin::EndFlush()
{
    HRESULT hr = m_pBaseFilter->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

STDMETHODIMP CTransformBaseInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pBaseFilter->NewSegment(tStart, tStop, dRate);
}

// ---- shared output pin ----
CTransformBaseOutputPin::CTransformBaseOutputPin(CTransformBaseFilter* pFilter, HRESULT* phr)
    : CBaseOutputPin(u"Transform output pin", pFilter, pFilter->pStateLock(), phr, u"Output"),
      m_pBaseFilter(pFilter)
{}

HRESULT CTransformBaseOutputPin::SetMediaType(const CMediaType* pmt)
{
    HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return m_pBaseFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformBaseOutputPin::CheckConnect(IPin* pPin)
{
    HRESULT hr = m_pBaseFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformBaseOutputPin::BreakConnect()
{
    m_pBaseFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformBaseOutputPin::CompleteConnect(IPin* pReceivePin)
{
    HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    return m_pBaseFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
}

// ---- shared filter ----
CTransformBaseFilter::CTransformBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid, phr)
{}

CBasePin* CTransformBaseFilter::GetPin(int n)
{
    if (n == 0)
        return BaseInputPin();
    if (n == 1)
        return BaseOutputPin();
    return nullptr;
}

STDMETHODIMP CTransformBaseFilter::Stop()
{
    // The filter lock is taken before the receive lock; code running inside Receive must therefore
    // not wait for the filter lock, or the two threads would block each other.
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    // The pins go inactive first, so a receive waiting for an output buffer returns.
    HRESULT hr = CBaseFilter::Stop();
    {
        // Waits for a receive in progress, so StopStreaming does not run beside a transform. The
        // flag pairs it with a StartStreaming that succeeded: a filter paused without an input
        // connection stops without the call.
        CAutoLock r(&m_csReceive);
        if (m_bStreaming) {
            m_bStreaming = false;
            StopStreaming();
        }
    }
    return hr;
}

STDMETHODIMP CTransformBaseFilter::Pause()
{
    CAutoLock lock(&m_csFilter);
    // Only the step from stopped to paused starts streaming; going from running back to paused
    // does not. StartStreaming comes before the base's Pause, which activates the pins, so the
    // filter is set up before the first sample. If it fails, the filter stays stopped.
    if (m_State == State_Stopped && BaseInputPin()->IsConnected() && !m_bStreaming) {
        HRESULT hr = StartStreaming();
        if (FAILED(hr))
            return hr;
        m_bStreaming = true;
    }
    return CBaseFilter::Pause();
}

// An output left unconnected counts as success here and in the three methods below, so the input
// side carries on without a downstream partner.
HRESULT CTransformBaseFilter::EndOfStream()
{
    CBaseOutputPin* out = BaseOutputPin();
    return out->IsConnected() ? out->DeliverEndOfStream() : S_OK;
}

HRESULT CTransformBaseFilter::BeginFlush()
{
    CBaseOutputPin* out = BaseOutputPin();
    return out->IsConnected() ? out->DeliverBeginFlush() : S_OK;
}

HRESULT CTransformBaseFilter::EndFlush()
{
    CBaseOutputPin* out = BaseOutputPin();
    return out->IsConnected() ? out->DeliverEndFlush() : S_OK;
}

HRESULT CTransformBaseFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    CBaseOutputPin* out = BaseOutputPin();
    return out->IsConnected() ? out->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

// ---- in-place transform ----
namespace {

// Each pin of an in-place transform takes the type the other pin is connected with, if any.
HRESULT CheckAgainstOtherPin(CTransInPlaceFilter* pFilter, const CBasePin* other, const CMediaType* pmt)
{
    HRESULT hr = pFilter->CheckInputType(pmt);
    if (hr != S_OK)
        return hr;
    // Before the other pin connects, the filter's own check decides alone. After that the type
    // must be equal in full: an input joined at 44100 Hz leaves the output no 48000 Hz type.
    if (other->IsConnected() && !(other->CurrentMediaType() == *pmt))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// A list of at most one type. With the other pin connected, position 0 gives its type and position
// 1 ends the list; unconnected, even position 0 ends it.
HRESULT TypeOfOtherPin(const CBasePin* other, int iPosition, CMediaType* pMediaType)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition == 0 && other->IsConnected()) {
        *pMediaType = other->CurrentMediaType();
        return S_OK;
    }
    return VFW_S_NO_MORE_ITEMS;
}

} // namespace

CTransInPlaceInputPin::CTransInPlaceInputPin(CTransInPlaceFilter* pFilter, HRESULT* phr)
    : CTransformBaseInputPin(pFilter, phr, false),
      m_pTIPFilter(pFilter)
{}

HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* pmt)
{
    return CheckAgainstOtherPin(m_pTIPFilter, m_pTIPFilter->m_pOutput, pmt);
}

HRESULT CTransInPlaceInputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    return TypeOfOtherPin(m_pTIPFilter->m_pOutput, iPosition, pMediaType);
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

CTransInPlaceOutputPin::CTransInPlaceOutputPin(CTransInPlaceFilter* pFilter, HRESULT* phr)
    : CTransformBaseOutputPin(pFilter, phr),
      m_pTIPFilter(pFilter)
{}

HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* pmt)
{
    return CheckAgainstOtherPin(m_pTIPFilter, m_pTIPFilter->m_pInput, pmt);
}

HRESULT CTransInPlaceOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    return TypeOfOtherPin(m_pTIPFilter->m_pInput, iPosition, pMediaType);
}

// Sizes the output's buffers to hold what the input receives, because Copy refuses a sample larger
// than its target. A request of 2 buffers of 4608 bytes against an upstream of 4 buffers of 2048
// becomes 4 of 4608; a request of zeros with no upstream becomes 1 of 4096, aligned to 1.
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
    : CTransformBaseFilter(pName, pUnk, clsid, phr),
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

bool CTransInPlaceFilter::UsingDifferentAllocators() const
{
    return m_pInput->PeekAllocator() != m_pOutput->Allocator();
}

// Returns a sample with one reference for the caller, or null when no buffer came or the data does
// not fit; on the latter path the buffer goes back through the smart pointer.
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
    // The flag getters answer S_FALSE for no, which is a success code, so only a comparison with
    // S_OK tells yes from no.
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
        // Attach takes over the reference Copy returned without adding another; it is given up
        // when this method returns, after the delivery.
        copy.Attach(Copy(pSample));
        if (copy == nullptr)
            return E_UNEXPECTED;
        s = copy;
    }
    // S_OK delivers the sample, S_FALSE drops it and still reports success upstream, and a failure
    // goes back unchanged without a delivery.
    HRESULT hr = Transform(s);
    if (hr == S_OK)
        hr = m_pOutput->Deliver(s);
    else if (hr == S_FALSE)
        hr = S_OK;
    return hr;
}

// ---- transform with pins of their own ----
CTransformInputPin::CTransformInputPin(CTransformFilter* pFilter, HRESULT* phr)
    // A failed sample ends the stream: later samples are refused.
    : CTransformBaseInputPin(pFilter, phr, true),
      m_pTransformFilter(pFilter)
{}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* pmt) { return m_pTransformFilter->CheckInputType(pmt); }

CTransformOutputPin::CTransformOutputPin(CTransformFilter* pFilter, HRESULT* phr)
    : CTransformBaseOutputPin(pFilter, phr),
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

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin)
{
    if (!m_pTransformFilter->m_pInput->IsConnected())
        return E_UNEXPECTED;
    return CTransformBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp)
{
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

CTransformFilter::CTransformFilter(LPCWSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr)
    : CTransformBaseFilter(pName, pUnk, clsid, phr)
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
        // The input goes first: methods of the output pin read m_pInput directly, without
        // InputPin, so it has to be set before an output pin can be used.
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
