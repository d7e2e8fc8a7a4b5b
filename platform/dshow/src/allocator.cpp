// Reference counting, samples and the memory allocator.
#include <cstring>

#include "dshow/baseclasses.h"

namespace dshow {
// The static is made on the first call, so objects created while other files are still being
// initialised find it ready. CUnknown's constructor and destructor keep it in step.
std::atomic<LONG>& ObjectCount()
{
    static std::atomic<LONG> count{0};
    return count;
}
} // namespace dshow

// The caller gets a reference of its own to release. The pointer is stored as it comes, so pUnk
// must already be cast to the interface that was asked for.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}

HRESULT QueryNewObject(CUnknown* obj, HRESULT hrCreate, REFIID riid, void** ppv)
{
    // The object's own count holds it through the query; the query's reference is the only
    // one left after, so an object nobody took is destroyed here.
    obj->NonDelegatingAddRef();
    // After a failed construction the query is skipped and ppv is not written; the release below
    // then takes the count from 1 to 0 and deletes the object.
    const HRESULT hr = SUCCEEDED(hrCreate) ? obj->NonDelegatingQueryInterface(riid, ppv) : hrCreate;
    obj->NonDelegatingRelease();
    return hr;
}

CUnknown::CUnknown(LPCWSTR, LPUNKNOWN pUnk, HRESULT*)
{
    // Without an outer object the object's own identity takes that place, so code that goes
    // through m_pOuterUnknown need not ask whether it is aggregated.
    m_pOuterUnknown = pUnk != nullptr ? pUnk : &m_identity;
    ++dshow::ObjectCount();
}

CUnknown::~CUnknown() { --dshow::ObjectCount(); }

// IUnknown is answered with the object's own identity even when there is an outer one, which is
// how an aggregating object gets to control the inner one's life. Derived classes try their own
// interfaces first and end here, where an unknown one gives a null pointer.
HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown)
        return GetInterface(&m_identity, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return InternalAddRef(); }

ULONG CUnknown::NonDelegatingRelease() { return com::atl::InternalReleaseAndDelete(this); }

// ---- samples ----
CMediaSample::CMediaSample(CBaseAllocator* allocator, BYTE* buffer, LONG length)
    : m_pAllocator(allocator),
      m_pBuffer(buffer),
      m_cbBuffer(length)
{}

CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

// A sample that is done with goes back to the allocator's free list and is not destroyed; the
// allocator deletes its samples when it drops their memory.
void CMediaSample::ReturnToOwner() { m_pAllocator->ReleaseBuffer(this); }

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer)
{
    if (ppBuffer == nullptr)
        return E_POINTER;
    *ppBuffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    if (pTimeStart == nullptr || pTimeEnd == nullptr)
        return E_POINTER;
    if (!m_bTimeValid)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = m_Start;
    *pTimeEnd = m_bStopValid ? m_End : m_Start + 1;
    // With only a start set, say 1000, the caller gets 1000 and 1001 and a success code that tells
    // it the end is not a real one.
    return m_bStopValid ? S_OK : VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    // No start clears both times. A start without an end leaves the sample timed but without a
    // stop; the old m_End stays, and GetTime ignores it.
    if (pTimeStart == nullptr) {
        m_bTimeValid = m_bStopValid = false;
        return S_OK;
    }
    m_bTimeValid = true;
    m_Start = *pTimeStart;
    m_bStopValid = pTimeEnd != nullptr;
    if (pTimeEnd != nullptr)
        m_End = *pTimeEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length)
{
    if (length < 0 || length > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType)
{
    if (ppMediaType == nullptr)
        return E_POINTER;
    if (m_pMediaType == nullptr) {
        *ppMediaType = nullptr;
        // A success code that is not S_OK: the sample carries no type of its own. Otherwise the
        // caller gets a copy, which it must free.
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType)
{
    DeleteMediaType(m_pMediaType);
    // Cleared at once, so that if the copy below fails the sample has no type and not a pointer to
    // freed memory.
    m_pMediaType = nullptr;
    if (pMediaType != nullptr) {
        m_pMediaType = CreateMediaType(pMediaType);
        if (m_pMediaType == nullptr)
            return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    if (pTimeStart == nullptr || pTimeEnd == nullptr)
        return E_POINTER;
    if (!m_bMediaTimeValid)
        return VFW_E_MEDIA_TIME_NOT_SET;
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    if (pTimeStart == nullptr) {
        m_bMediaTimeValid = false;
        return S_OK;
    }
    // Unlike SetTime there is no state with only a start. The check comes before any assignment,
    // so a refused call changes nothing.
    if (pTimeEnd == nullptr)
        return E_POINTER;
    m_bMediaTimeValid = true;
    m_MediaStart = *pTimeStart;
    m_MediaEnd = *pTimeEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetProperties(DWORD cbProperties, BYTE* pbProperties)
{
    if (cbProperties == 0)
        return S_OK;
    if (pbProperties == nullptr)
        return E_POINTER;
    // Filled in completely here and then copied only as far as the caller's size, so a short
    // buffer gets the leading fields. cbData gives the full size even then. The type and buffer
    // pointers are the sample's own, not copies.
    AM_SAMPLE2_PROPERTIES p{};
    p.cbData = sizeof(p);
    p.dwTypeSpecificFlags = m_dwTypeSpecificFlags;
    // SetProperties reads back the same bits, so the two must be changed together.
    p.dwSampleFlags = (m_bSyncPoint ? 1u : 0u) | (m_bPreroll ? 2u : 0u) | (m_bDiscontinuity ? 4u : 0u) |
                      (m_bTimeValid ? 0x10u : 0u) | (m_bStopValid ? 0x100u : 0u);
    p.lActual = m_lActual;
    p.tStart = m_Start;
    p.tStop = m_End;
    p.dwStreamId = m_dwStreamId;
    p.pMediaType = m_pMediaType;
    p.pbBuffer = m_pBuffer;
    p.cbBuffer = m_cbBuffer;
    std::memcpy(pbProperties, &p, std::min<DWORD>(cbProperties, sizeof(p)));
    return S_OK;
}

STDMETHODIMP CMediaSample::SetProperties(DWORD cbProperties, const BYTE* pbProperties)
{
    if (pbProperties == nullptr)
        return E_POINTER;
    // The fields up to and including the stream id may be set; the buffer is the allocator's.
    constexpr DWORD kSettable = offsetof(AM_SAMPLE2_PROPERTIES, pMediaType);
    if (cbProperties < kSettable)
        return E_INVALIDARG;
    AM_SAMPLE2_PROPERTIES p{};
    std::memcpy(&p, pbProperties, kSettable);
    // Checked before any member is assigned, so a refused call leaves the sample as it was.
    if (p.lActual < 0 || p.lActual > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_dwTypeSpecificFlags = p.dwTypeSpecificFlags;
    m_bSyncPoint = (p.dwSampleFlags & 1u) != 0;
    m_bPreroll = (p.dwSampleFlags & 2u) != 0;
    m_bDiscontinuity = (p.dwSampleFlags & 4u) != 0;
    m_bTimeValid = (p.dwSampleFlags & 0x10u) != 0;
    m_bStopValid = (p.dwSampleFlags & 0x100u) != 0;
    m_lActual = p.lActual;
    m_Start = p.tStart;
    m_End = p.tStop;
    m_dwStreamId = p.dwStreamId;
    return S_OK;
}

// Samples are used again and again, so GetBuffer calls this to keep the last user's length, flags
// and type from reaching the next. The bytes in the buffer are left as they are.
void CMediaSample::ResetProperties()
{
    m_lActual = 0;
    m_bTimeValid = m_bStopValid = m_bMediaTimeValid = false;
    m_bSyncPoint = m_bPreroll = m_bDiscontinuity = false;
    m_dwStreamId = AM_STREAM_MEDIA;
    m_dwTypeSpecificFlags = 0;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
}

// ---- allocator ----
CBaseAllocator::CBaseAllocator(LPCWSTR name, LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(name, pUnk, phr) {}

CBaseAllocator::~CBaseAllocator()
{
    // Each sample that is out holds a reference to the allocator, so once this runs none is in
    // use.
    for (CMediaSample* s : m_all)
        delete s;
}

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMemAllocator)
        return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    if (pRequest == nullptr || pActual == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    // After a Decommit samples may still be out, and clearing the memory below would take it from
    // under them.
    if (m_free.size() != m_all.size())
        return VFW_E_BUFFERS_OUTSTANDING;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0 || pRequest->cbAlign < 0)
        return E_INVALIDARG;
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 12 & 11 is 8
    // and is refused. Zero is let through and becomes 1 below, because Commit divides by it.
    if (pRequest->cbAlign > 1 && (pRequest->cbAlign & (pRequest->cbAlign - 1)) != 0)
        return VFW_E_BADALIGN;
    // Buffers are kept as allocated; a size change takes effect at the next Commit.
    for (CMediaSample* s : m_all)
        delete s;
    m_all.clear();
    m_free.clear();
    m_memory.clear();
    m_props = *pRequest;
    if (m_props.cbAlign == 0)
        m_props.cbAlign = 1;
    *pActual = m_props;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps)
{
    if (pProps == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *pProps = m_props;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bCommitted)
        return S_OK;
    if (m_props.cBuffers <= 0 || m_props.cbBuffer <= 0)
        return VFW_E_SIZENOTSET;
    // If samples were still out at the last Decommit, the memory is still there. Calling off the
    // pending release keeps it, and the test of m_all then skips a new allocation.
    m_bDecommitPending = false;
    if (m_all.empty()) {
        const std::size_t align = static_cast<std::size_t>(m_props.cbAlign);
        std::size_t stride = static_cast<std::size_t>(m_props.cbBuffer) + static_cast<std::size_t>(m_props.cbPrefix);
        // Rounds up to a multiple of the alignment: 1000 bytes with a prefix of 4 and an alignment
        // of 16 give (1004 + 15) / 16 = 63, times 16 = 1008.
        stride = (stride + align - 1) / align * align;
        try {
            m_memory.assign(stride * static_cast<std::size_t>(m_props.cBuffers) + align, 0);
            for (LONG i = 0; i < m_props.cBuffers; ++i) {
                // Points behind the prefix, so the prefix bytes lie just in front of the address
                // the sample hands out.
                BYTE* base = m_memory.data() + static_cast<std::size_t>(i) * stride + m_props.cbPrefix;
                CMediaSample* s = new CComObjectPooled<CMediaSample>(this, base, m_props.cbBuffer);
                m_all.push_back(s);
                m_free.push_back(s);
            }
        } catch (const std::bad_alloc&) {
            // A partly built set must not remain: the next Commit allocates only when m_all is
            // empty and would succeed with too few buffers.
            for (CMediaSample* s : m_all)
                delete s;
            m_all.clear();
            m_free.clear();
            m_memory.clear();
            return E_OUTOFMEMORY;
        }
    }
    m_bCommitted = true;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bCommitted)
            return S_OK;
        m_bCommitted = false;
        m_bDecommitPending = true;
        FreeIfIdle();
    }
    // Wakes threads waiting in GetBuffer, which then see that the allocator is no longer committed
    // and return an error instead of waiting on.
    m_freed.notify_all();
    return S_OK;
}

// Call with m_lock held. Decommit calls it for the case that nothing is out, and ReleaseBuffer
// each time a sample returns, so the memory goes with the last one back.
void CBaseAllocator::FreeIfIdle()
{
    if (!m_bDecommitPending || m_free.size() != m_all.size())
        return;
    m_bDecommitPending = false;
    for (CMediaSample* s : m_all)
        delete s;
    m_all.clear();
    m_free.clear();
    m_memory.clear();
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD)
{
    if (ppBuffer == nullptr)
        return E_POINTER;
    *ppBuffer = nullptr;
    CMediaSample* s = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Waits for a free sample or for Decommit. The committed flag is tested again afterwards,
        // because samples may be free while the allocator is already decommitted.
        m_freed.wait(lock, [&] { return !m_bCommitted || !m_free.empty(); });
        if (!m_bCommitted)
            return VFW_E_NOT_COMMITTED;
        s = m_free.back();
        m_free.pop_back();
    }
    s->ResetProperties();
    // Set directly and not counted up: the sample has just left the free list, so nobody else
    // holds it, and this one reference is the caller's.
    s->m_dwRef = 1;
    // Each sample out holds the allocator, so it outlives every pin that let it go.
    NonDelegatingAddRef();
    *ppBuffer = s;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer)
{
    if (pBuffer == nullptr)
        return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The cast is not checked, so pBuffer must be a sample that came from this allocator's
        // GetBuffer.
        m_free.push_back(static_cast<CMediaSample*>(static_cast<IMediaSample2*>(pBuffer)));
        // After a Decommit this may delete the very sample being returned, so it must not be
        // touched from here on.
        FreeIfIdle();
    }
    m_freed.notify_all();
    // Gives up the reference GetBuffer took for this sample. It may be the last and destroy the
    // allocator, so it comes after the lock is released and the waiters are woken, and no member
    // is used after it.
    NonDelegatingRelease();
    return S_OK;
}
