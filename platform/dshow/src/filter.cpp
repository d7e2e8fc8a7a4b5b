// The filter, pins, enumerators and the push source.
#include <cstring>

#include "dshow/baseclasses.h"
#include "win/strings.h"

namespace {

// Truncates instead of failing: with cap 4 and "Video", n is min(5, 3) = 3, so dst gets "Vid" and
// the terminator lands in dst[3]. cap counts characters, not bytes, and must be at least 1,
// because cap - 1 is unsigned and would wrap at 0.
void CopyName(WCHAR* dst, std::size_t cap, const std::u16string& src)
{
    std::size_t n = std::min(src.size(), cap - 1);
    std::memcpy(dst, src.data(), n * sizeof(WCHAR));
    dst[n] = 0;
}

} // namespace

// ---- filter ----
CBaseFilter::CBaseFilter(LPCWSTR name, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr)
    : CUnknown(name, pUnk, phr),
      m_clsid(clsid),
      m_pLock(pLock)
{}

CBaseFilter::~CBaseFilter() = default;

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IBaseFilter)
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IMediaFilter)
        return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (riid == IID_IPersist)
        return GetInterface(static_cast<IPersist*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID)
{
    if (pClsID == nullptr)
        return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

// A failing pin does not cut the stop short: the remaining connected pins still get Inactive, the
// first failure is kept for the return value, and the state becomes Stopped either way. The lock
// is held throughout, including while a source pin waits for its worker thread to end.
STDMETHODIMP CBaseFilter::Stop()
{
    CAutoLock lock(m_pLock);
    HRESULT hrResult = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin != nullptr && pin->IsConnected()) {
                HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(hrResult))
                    hrResult = hr;
            }
        }
    }
    m_State = State_Stopped;
    return hrResult;
}

// Pins are activated on the way up from Stopped; coming down from Running changes the state and
// makes no pin calls. The state is set after the loop, so a pin's Active still runs with the
// filter marked Stopped.
STDMETHODIMP CBaseFilter::Pause()
{
    CAutoLock lock(m_pLock);
    if (m_State == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin != nullptr && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(m_pLock);
    // Stored before the possible Pause below, so the start time is in place by the time pins are
    // activated.
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // Going through Pause gives connected pins their Active call before Run. Pause takes the
        // same lock again on this thread, which relies on the critical section being re-entrant.
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running) {
        for (int i = 0; i < GetPinCount(); ++i) {
            CBasePin* pin = GetPin(i);
            if (pin != nullptr && pin->IsConnected()) {
                HRESULT hr = pin->Run(tStart);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State)
{
    if (State == nullptr)
        return E_POINTER;
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock)
{
    CAutoLock lock(m_pLock);
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock)
{
    if (pClock == nullptr)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    return m_pClock.CopyTo(pClock);
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum)
{
    if (ppEnum == nullptr)
        return E_POINTER;
    *ppEnum = com::atl::NewObject<CEnumPins>(this).Detach();
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    if (Id == nullptr || ppPin == nullptr)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    for (int i = 0; i < GetPinCount(); ++i) {
        CBasePin* pin = GetPin(i);
        // The match is exact and case-sensitive, and with duplicate names the pin with the lowest
        // index wins.
        if (pin != nullptr && std::u16string_view(pin->Name()) == std::u16string_view(Id)) {
            *ppPin = pin;
            // The caller receives its own reference and must release it.
            pin->AddRef();
            return S_OK;
        }
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo)
{
    if (pInfo == nullptr)
        return E_POINTER;
    CopyName(pInfo->achName, MAX_FILTER_NAME, m_name);
    pInfo->pGraph = m_pGraph;
    // The graph pointer handed out in pInfo carries a reference that the caller has to release;
    // outside a graph the pointer is null and there is nothing to release.
    if (m_pGraph != nullptr)
        m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    CAutoLock lock(m_pLock);
    m_pGraph = pGraph;
    m_pSink = nullptr;
    if (pGraph != nullptr) {
        // The sink is the graph itself; keep no reference so the graph can go away.
        m_pSink = CComQIPtr<IMediaEventSink>(pGraph);
        m_name = pName != nullptr ? std::u16string(pName) : std::u16string();
    } else {
        m_pSink = nullptr;
        m_name.clear();
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    IMediaEventSink* sink = m_pSink;
    if (sink == nullptr)
        return E_NOTIMPL;
    // EC_COMPLETE carries the sending filter in its second parameter. A caller that passes 0 gets
    // this filter filled in; other events go through unchanged.
    if (EventCode == EC_COMPLETE && EventParam2 == 0)
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(EventCode, EventParam1, EventParam2);
}

bool CBaseFilter::IsActive()
{
    CAutoLock lock(m_pLock);
    return m_State == State_Paused || m_State == State_Running;
}

bool CBaseFilter::IsStopped() { return m_State == State_Stopped; }

// ---- enumerators ----
CEnumPins::CEnumPins(CBaseFilter* pFilter) : m_pFilter(pFilter), m_filterRef(pFilter) {}

// Hands out up to cPins referenced pins and reports S_FALSE when it runs short. With 3 pins,
// position 2 and cPins 2, it writes one pin, sets the count to 1 and returns S_FALSE. A null count
// pointer is accepted for at most one pin, since otherwise the caller could not tell how many
// slots were filled.
STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched)
{
    if (ppPins == nullptr)
        return E_POINTER;
    if (pcFetched == nullptr && cPins > 1)
        return E_INVALIDARG;
    ULONG n = 0;
    while (n < cPins && m_position < m_pFilter->GetPinCount()) {
        // The position moves on even when the slot is empty, so a null pin is passed over without
        // using up a place in the output array.
        CBasePin* pin = m_pFilter->GetPin(m_position++);
        if (pin == nullptr)
            continue;
        ppPins[n] = pin;
        pin->AddRef();
        ++n;
    }
    if (pcFetched != nullptr)
        *pcFetched = n;
    return n == cPins ? S_OK : S_FALSE;
}
STDMETHODIMP CEnumPins::Skip(ULONG cPins)
{
    int left = m_pFilter->GetPinCount() - m_position;
    // Widening to a signed 64-bit value keeps the comparison right if pins were removed and left
    // is negative; as unsigned, -1 would look like 4294967295. A skip past the end leaves the
    // position alone: with 3 pins at position 1, Skip(2) moves to 3, while Skip(3) returns S_FALSE
    // and stays at 1.
    if (static_cast<LONGLONG>(cPins) > left)
        return S_FALSE;
    m_position += static_cast<int>(cPins);
    return S_OK;
}
STDMETHODIMP CEnumPins::Reset()
{
    m_position = 0;
    return S_OK;
}
STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum)
{
    if (ppEnum == nullptr)
        return E_POINTER;
    CComPtr<CEnumPins> e = com::atl::NewObject<CEnumPins>(m_pFilter);
    if (e == nullptr)
        return E_OUTOFMEMORY;
    // The copy starts at the same place and then advances independently of this enumerator.
    e->m_position = m_position;
    *ppEnum = e.Detach();
    return S_OK;
}

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin) : m_pPin(pPin), m_pinRef(pPin) {}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched)
{
    if (ppMediaTypes == nullptr)
        return E_POINTER;
    if (pcFetched == nullptr && cMediaTypes > 1)
        return E_INVALIDARG;
    ULONG n = 0;
    while (n < cMediaTypes) {
        CMediaType mt;
        // Any answer but S_OK ends the list (E_INVALIDARG included).
        if (m_pPin->GetMediaType(m_position, &mt) != S_OK)
            break;
        // Advanced after a successful fetch, so asking again at the end of the list queries the
        // same index and ends again.
        ++m_position;
        // The caller gets a separately allocated copy and must free it with DeleteMediaType, as
        // TryMediaTypes does; mt itself dies at the end of this pass.
        ppMediaTypes[n] = CreateMediaType(&mt);
        if (ppMediaTypes[n] == nullptr)
            break;
        ++n;
    }
    if (pcFetched != nullptr)
        *pcFetched = n;
    return n == cMediaTypes ? S_OK : S_FALSE;
}
STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes)
{
    m_position += static_cast<int>(cMediaTypes);
    return S_OK;
}
STDMETHODIMP CEnumMediaTypes::Reset()
{
    m_position = 0;
    return S_OK;
}
STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum)
{
    if (ppEnum == nullptr)
        return E_POINTER;
    CComPtr<CEnumMediaTypes> e = com::atl::NewObject<CEnumMediaTypes>(m_pPin);
    if (e == nullptr)
        return E_OUTOFMEMORY;
    e->m_position = m_position;
    *ppEnum = e.Detach();
    return S_OK;
}

// ---- pins ----
CBasePin::CBasePin(LPCWSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr, phr),
      m_name(pName != nullptr ? pName : u""),
      m_dir(dir),
      m_pLock(pLock),
      m_pFilter(pFilter)
{}

CBasePin::~CBasePin() = default;

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    // IUnknown is answered here through the IPin base rather than by CUnknown, so both requests
    // resolve to the same pointer. Other interfaces are refused with *ppv cleared, and derived
    // pins test their own interfaces before coming here.
    if (riid == IID_IPin || riid == IID_IUnknown)
        return GetInterface(static_cast<IPin*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The default offers no types, which makes the pin's enumerator come up empty. VFW_S_NO_MORE_ITEMS
// is a success code, so callers must compare with S_OK instead of using SUCCEEDED.
HRESULT CBasePin::GetMediaType(int iPosition, CMediaType*)
{
    return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

// Two pins can be joined when their directions differ; equal directions are refused.
// CBaseOutputPin extends this check and also acquires the peer's transport interface in it.
HRESULT CBasePin::CheckConnect(IPin* pPin)
{
    PIN_DIRECTION other;
    HRESULT hr = pPin->QueryDirection(&other);
    if (FAILED(hr))
        return hr;
    return other == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Starts a connection from this side. A null pmt leaves the type open to negotiation, a partial
// one narrows the candidates, and a full one is tried alone. The lock is held until the
// negotiation has finished, so the connected and stopped checks stay valid against other callers
// that take it.
STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt)
{
    if (pReceivePin == nullptr)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected != nullptr)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    CMediaType mt;
    if (pmt != nullptr)
        mt = *pmt;
    return AgreeMediaType(pReceivePin, pmt != nullptr ? &mt : nullptr);
}

// One complete try with one type: check the peer, check the type, record both, let the peer
// accept, then finish on this side. Failures end in BreakConnect, which also drops what
// CheckConnect acquired, so the next candidate starts from a clean pin.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt)
{
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    // S_OK alone counts as acceptance. Another success code, such as S_FALSE, is turned into
    // VFW_E_TYPE_NOT_ACCEPTED below so that the caller does not mistake it for a connection.
    if (hr == S_OK) {
        // Recorded before SetMediaType and the peer's ReceiveConnection, so code reached from
        // those calls already finds this pin connected.
        m_Connected = pReceivePin;
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            hr = pReceivePin->ReceiveConnection(this, pmt);
            if (SUCCEEDED(hr)) {
                // Comes after the peer has accepted, because an output pin settles the allocator
                // here and needs the receiving pin to know its type by then.
                hr = CompleteConnect(pReceivePin);
                if (SUCCEEDED(hr))
                    return S_OK;
                // The peer already considers itself connected at this point, and Disconnect clears
                // just one side, so it has to be told separately.
                pReceivePin->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr)) {
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    BreakConnect();
    m_Connected = nullptr;
    return hr;
}

// Tries the enumerated types in order until one connects. When none does, the result is the last
// telling failure: if the first candidate gives E_OUTOFMEMORY and the second
// VFW_E_TYPE_NOT_ACCEPTED, E_OUTOFMEMORY is returned.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum)
{
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* p = nullptr;
        ULONG got = 0;
        if (pEnum->Next(1, &p, &got) != S_OK || got != 1)
            return hrFailure;
        CMediaType candidate(*p);
        // candidate holds its own copy, so the enumerator's allocation is freed at once and the
        // continue and return paths below have nothing left to release.
        DeleteMediaType(p);
        if (pmt != nullptr && !candidate.MatchesPartial(pmt))
            continue;
        HRESULT hr = AttemptConnection(pReceivePin, &candidate);
        if (SUCCEEDED(hr))
            return S_OK;
        // These three codes just mean that the type did not suit, so they must not hide a more
        // specific error from another candidate.
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED)
            hrFailure = hr;
    }
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt)
{
    // A fully specified type gets a single attempt, with no fallback to the lists of either pin.
    if (pmt != nullptr && !pmt->IsPartiallySpecified())
        return AttemptConnection(pReceivePin, pmt);
    // The receiving pin's proposals first, then this pin's own list; the first accepted wins.
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; ++pass) {
        CComPtr<IEnumMediaTypes> e;
        HRESULT hr = pass == 0 ? pReceivePin->EnumMediaTypes(&e) : EnumMediaTypes(&e);
        // A pin that cannot enumerate its types does not end the negotiation; the other pin's list
        // still gets its turn.
        if (FAILED(hr) || e == nullptr)
            continue;
        hr = TryMediaTypes(pReceivePin, pmt, e);
        e = nullptr;
        if (SUCCEEDED(hr))
            return S_OK;
        // The generic answer from one pass must not overwrite a specific error from the other. If
        // both passes give a specific error, the second one is returned.
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES)
            hrFailure = hr;
    }
    return hrFailure;
}

// The receiving half of AttemptConnection, called by the connecting pin. It checks direction and
// type by its own rules, stores its own copy of the type, and undoes its side on failure so that
// the connector can go on to the next candidate.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    if (pConnector == nullptr || pmt == nullptr)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected != nullptr)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType mt(*pmt);
    hr = CheckMediaType(&mt);
    if (hr != S_OK) {
        BreakConnect();
        // A success code other than S_OK still means refusal, so it is replaced by an error the
        // connector will recognise.
        return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
    }
    m_Connected = pConnector;
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr))
        hr = CompleteConnect(pConnector);
    if (FAILED(hr)) {
        m_Connected = nullptr;
        BreakConnect();
        return hr;
    }
    return S_OK;
}

// Undoes this side of the connection and does not call the peer, which needs its own Disconnect. A
// pin that is not connected answers S_FALSE, not an error.
STDMETHODIMP CBasePin::Disconnect()
{
    CAutoLock lock(m_pLock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    if (m_Connected == nullptr)
        return S_FALSE;
    // Runs while m_Connected is still set; if it fails, the pin stays recorded as connected.
    HRESULT hr = BreakConnect();
    if (FAILED(hr))
        return hr;
    m_Connected = nullptr;
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin)
{
    if (pPin == nullptr)
        return E_POINTER;
    // Done before the connected test so that the caller's pointer is written in the unconnected
    // case too.
    m_Connected.CopyTo(pPin);
    return m_Connected == nullptr ? VFW_E_NOT_CONNECTED : S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt)
{
    if (pmt == nullptr)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected == nullptr) {
        // Clears the caller's structure so that it holds no stale format pointer or size if it is
        // freed despite the error.
        std::memset(pmt, 0, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo)
{
    if (pInfo == nullptr)
        return E_POINTER;
    pInfo->pFilter = m_pFilter;
    // The caller owns this reference to the filter and must release it.
    m_pFilter->AddRef();
    pInfo->dir = m_dir;
    CopyName(pInfo->achName, MAX_PIN_NAME, m_name);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir)
{
    if (pPinDir == nullptr)
        return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id)
{
    if (Id == nullptr)
        return E_POINTER;
    // Allocated with CoTaskMemAlloc because the caller frees it with CoTaskMemFree. The extra
    // character is the terminator: the name "Out" takes 4 characters, or 8 bytes.
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(WCHAR)));
    if (p == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(p, m_name.c_str(), (m_name.size() + 1) * sizeof(WCHAR));
    *Id = p;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt)
{
    if (pmt == nullptr)
        return E_POINTER;
    CMediaType mt(*pmt);
    HRESULT hr = CheckMediaType(&mt);
    // Errors from CheckMediaType are folded into S_FALSE, so the caller learns that the type is
    // refused but not why.
    return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum)
{
    if (ppEnum == nullptr)
        return E_POINTER;
    *ppEnum = com::atl::NewObject<CEnumMediaTypes>(this).Detach();
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

// ---- input pin ----
CBaseInputPin::CBaseInputPin(LPCWSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(objectName, pFilter, pLock, phr, pName, PINDIR_INPUT)
{}

CBaseInputPin::~CBaseInputPin() = default;

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMemInputPin)
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    if (ppAllocator == nullptr)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // Created on first request and then kept, so repeated calls return the same allocator until
    // NotifyAllocator replaces it or BreakConnect drops it.
    if (m_pAllocator == nullptr) {
        HRESULT hr = S_OK;
        auto* a = new (std::nothrow) CMemAllocator(u"Memory allocator", nullptr, &hr);
        if (a == nullptr)
            return E_OUTOFMEMORY;
        m_pAllocator = a;
    }
    return m_pAllocator.CopyTo(ppAllocator);
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    if (pAllocator == nullptr)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // The connecting side has the last word: whatever GetAllocator offered earlier is replaced by
    // the allocator that was chosen.
    m_pAllocator = pAllocator;
    m_bReadOnly = bReadOnly != FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect()
{
    if (m_pAllocator != nullptr) {
        m_pAllocator->Decommit();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

// Decommits but keeps the allocator, since the connection outlives a stop and the output pin
// commits its allocator again in Active.
HRESULT CBaseInputPin::Inactive()
{
    m_bRunTimeError = false;
    if (m_pAllocator != nullptr)
        m_pAllocator->Decommit();
    return S_OK;
}

// The order decides the answer when several conditions hold: a flushing pin reports S_FALSE even
// if the filter is stopped as well. S_FALSE is a success code, so callers must test for S_OK.
HRESULT CBaseInputPin::CheckStreaming()
{
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (m_bFlushing)
        return S_FALSE;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

// Gates the sample through CheckStreaming and caches its properties in m_SampleProps; the data
// itself is not processed here. Answers other than S_OK are passed back unchanged, which is how a
// flush reaches the sender.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample)
{
    if (pSample == nullptr)
        return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    if (CComQIPtr<IMediaSample2> s2(pSample); s2 != nullptr) {
        hr = s2->GetProperties(sizeof(m_SampleProps), reinterpret_cast<BYTE*>(&m_SampleProps));
        if (FAILED(hr))
            return hr;
    } else {
        // Without IMediaSample2 the properties are pieced together from the basic calls. Clearing
        // first keeps values of the previous sample from showing through in the fields that are
        // not set here.
        std::memset(&m_SampleProps, 0, sizeof(m_SampleProps));
        m_SampleProps.cbData = sizeof(m_SampleProps);
        m_SampleProps.lActual = pSample->GetActualDataLength();
        m_SampleProps.cbBuffer = pSample->GetSize();
        pSample->GetPointer(&m_SampleProps.pbBuffer);
        m_SampleProps.dwStreamId = AM_STREAM_MEDIA;
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed)
{
    if (pSamples == nullptr || nSamplesProcessed == nullptr)
        return E_POINTER;
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    while (nSamples-- > 0) {
        // The running count doubles as the index, so on return it gives the number of samples
        // accepted. If the second of three answers S_FALSE, the count is 1 and S_FALSE is
        // returned; the third is not tried.
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK)
            break;
        ++*nSamplesProcessed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::BeginFlush()
{
    m_bFlushing = true;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush()
{
    m_bFlushing = false;
    // A flush also clears a recorded runtime error, so CheckStreaming stops refusing samples on
    // that account.
    m_bRunTimeError = false;
    return S_OK;
}

// ---- output pin ----
CBaseOutputPin::CBaseOutputPin(LPCWSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(objectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT)
{}

CBaseOutputPin::~CBaseOutputPin() = default;

// Besides the direction test, this fetches the peer's IMemInputPin, which CompleteConnect and
// Deliver depend on. A peer without that interface cannot be connected. BreakConnect releases the
// pointer, and the next attempt fetches it afresh.
HRESULT CBaseOutputPin::CheckConnect(IPin* pPin)
{
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr))
        return hr;
    // Released first because QueryInterface writes straight into the smart pointer's storage, and
    // a reference still held there would be lost.
    m_pInputPin = nullptr;
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

HRESULT CBaseOutputPin::BreakConnect()
{
    if (m_pAllocator != nullptr) {
        m_pAllocator->Decommit();
        m_pAllocator = nullptr;
    }
    m_pInputPin = nullptr;
    return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc)
{
    HRESULT hr = S_OK;
    auto* a = new (std::nothrow) CMemAllocator(u"Memory allocator", nullptr, &hr);
    if (a == nullptr)
        return E_OUTOFMEMORY;
    // A raw pointer leaves through ppAlloc, so the caller's reference has to be taken by hand;
    // DropAllocator or the owning smart pointer gives it back.
    a->NonDelegatingAddRef();
    *ppAlloc = a;
    return S_OK;
}

namespace {

// Empties an allocator out-parameter that holds a reference.
void DropAllocator(IMemAllocator** ppAlloc)
{
    CComPtr<IMemAllocator> gone;
    // Attach takes over the existing reference without adding one, so leaving the scope releases
    // exactly that reference. A null pointer passes through harmlessly.
    gone.Attach(*ppAlloc);
    *ppAlloc = nullptr;
}

} // namespace

// Offers the receiving pin's allocator first and falls back to one made here. Either must pass the
// same two steps: DecideBufferSize sets it up, then NotifyAllocator tells the peer about the
// choice. On success *ppAlloc holds a reference; if both fail it is null and the error comes from
// the second attempt.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc)
{
    if (pPin == nullptr)
        return E_POINTER;
    DropAllocator(ppAlloc);
    ALLOCATOR_PROPERTIES prop{};
    // The result is not checked because having no requirements is acceptable: prop starts zeroed,
    // and an alignment of 0 is raised to 1 below.
    pPin->GetAllocatorRequirements(&prop);
    if (prop.cbAlign == 0)
        prop.cbAlign = 1;
    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    // The rejected allocator must be released before InitAllocator overwrites the pointer.
    DropAllocator(ppAlloc);
    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    DropAllocator(ppAlloc);
    return hr;
}

// The allocator has to be committed before GetDeliveryBuffer can supply samples, and a pin without
// one refuses to become active.
HRESULT CBaseOutputPin::Active()
{
    if (m_pAllocator == nullptr)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive()
{
    if (m_pAllocator == nullptr)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                          DWORD dwFlags)
{
    if (m_pAllocator == nullptr)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// Samples travel through the peer's IMemInputPin, while end of stream, flushes and segments below
// go through its IPin. Both pointers refer to the same connected pin.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample)
{
    if (m_pInputPin == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    if (m_Connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    if (m_Connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    if (m_Connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    if (m_Connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(tStart, tStop, dRate);
}

// ---- push source ----
CSource::CSource(LPCWSTR name, LPUNKNOWN pUnk, CLSID clsid, HRESULT* phr)
    : CBaseFilter(name, pUnk, &m_cStateLock, clsid, phr)
{}

// The loop ends because ~CSourceStream calls RemovePin on this object. The deletion happens in
// this body, while the list and the lock still exist.
CSource::~CSource()
{
    // Pins still present are deleted here; each removes itself from the list.
    while (!m_paStreams.empty())
        delete m_paStreams.back();
}

int CSource::GetPinCount()
{
    CAutoLock lock(&m_cStateLock);
    return static_cast<int>(m_paStreams.size());
}

// Returns a borrowed pointer without adding a reference; callers that pass it on, such as FindPin,
// add their own. An index outside the list gives null, which the loops in CBaseFilter tolerate if
// a pin disappears between GetPinCount and GetPin.
CBasePin* CSource::GetPin(int n)
{
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= static_cast<int>(m_paStreams.size()))
        return nullptr;
    return m_paStreams[static_cast<std::size_t>(n)];
}

HRESULT CSource::AddPin(CSourceStream* pStream)
{
    CAutoLock lock(&m_cStateLock);
    m_paStreams.push_back(pStream);
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream)
{
    CAutoLock lock(&m_cStateLock);
    for (auto it = m_paStreams.begin(); it != m_paStreams.end(); ++it) {
        if (*it == pStream) {
            m_paStreams.erase(it);
            return S_OK;
        }
    }
    return S_FALSE;
}

CSourceStream::CSourceStream(LPCWSTR objectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CBaseOutputPin(objectName, pms, pms->pStateLock(), phr, pName),
      m_pFilter(pms)
{
    // The pin registers itself, so creating it with its filter is enough to add it. The list holds
    // a plain pointer without a reference, and the filter's destructor deletes pins that are still
    // listed.
    pms->AddPin(this);
}

// The order matters: raise the stop flag, decommit to wake a worker waiting for a buffer, and join
// it before the members it uses go away. A std::thread destroyed while still joinable would
// terminate the process.
CSourceStream::~CSourceStream()
{
    m_bStop = true;
    if (m_pAllocator != nullptr)
        m_pAllocator->Decommit();
    if (m_thread.joinable())
        m_thread.join();
    m_pFilter->RemovePin(this);
}

// Accepts exactly the type that GetMediaType gives at position 0. The default GetMediaType offers
// none, so a derived stream must override it or this check refuses whatever it is given.
HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType)
{
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType mt;
    if (GetMediaType(0, &mt) != S_OK)
        return E_FAIL;
    return mt == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType*)
{
    return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

STDMETHODIMP CSourceStream::QueryId(LPWSTR* Id) { return CBasePin::QueryId(Id); }

HRESULT CSourceStream::Active()
{
    CAutoLock lock(m_pFilter->pStateLock());
    // A joinable thread means the worker was already started and not yet joined, so a second
    // activation changes nothing.
    if (m_thread.joinable())
        return S_OK;
    // Commits the buffers before the thread exists, because the worker asks for one as soon as its
    // loop begins.
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    // Reset before the thread is created; otherwise a restarted worker could still see the stop
    // request of the previous run and leave at once.
    m_bStop = false;
    m_bWorking = true;
    try {
        m_thread = std::thread([this] {
            ThreadProc();
            m_bWorking = false;
        });
    } catch (const std::system_error&) {
        m_bWorking = false;
        // Takes back the commit made above, so a failed start does not leave the allocator active.
        CBaseOutputPin::Inactive();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CSourceStream::Inactive()
{
    // Both signals are needed: the flag ends a worker that is between buffers, and the decommit
    // ends one that is blocked in GetDeliveryBuffer, where it cannot see the flag.
    m_bStop = true;
    // Decommitting wakes a worker that waits for a buffer.
    HRESULT hr = CBaseOutputPin::Inactive();
    // A thread cannot join itself, so a call from the worker skips the wait. In other cases
    // CBaseFilter::Stop holds the filter's lock during this join, so worker code, including
    // FillBuffer overrides, must not wait for that lock or neither side can continue.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    return hr;
}

void CSourceStream::ThreadProc()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        // OnThreadDestroy also runs after a failed OnThreadCreate, so an override must cope with a
        // partly finished setup.
        OnThreadDestroy();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        CoUninitialize();
        return;
    }
    OnThreadStartPlay();
    // The result is not needed here, since the loop has already sent its own end of stream and
    // error event.
    DoBufferProcessingLoop();
    OnThreadDestroy();
    CoUninitialize();
}

// Repeats get buffer, fill, deliver until something ends it. S_OK from FillBuffer sends the sample
// on, S_FALSE means the data has run out and ends the stream normally, and other results end the
// stream and also raise EC_ERRORABORT.
HRESULT CSourceStream::DoBufferProcessingLoop()
{
    while (!m_bStop) {
        CComPtr<IMediaSample> sample;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            return S_OK; // decommitted: the filter is stopping
        hr = FillBuffer(sample);
        // The sample goes back to the allocator before the stream ends downstream.
        if (hr == S_OK) {
            hr = Deliver(sample);
            sample = nullptr;
            // Anything but S_OK from downstream, including the S_FALSE of a flushing pin, ends the
            // loop quietly: the receiver has stopped taking data, so no end of stream is sent.
            if (hr != S_OK)
                return S_OK;
        } else if (hr == S_FALSE) {
            sample = nullptr;
            DeliverEndOfStream();
            return S_OK;
        } else {
            sample = nullptr;
            DeliverEndOfStream();
            // Sent after the end of stream, with the failing code as the first parameter so that
            // the graph learns the cause.
            m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
    }
    return S_OK;
}
