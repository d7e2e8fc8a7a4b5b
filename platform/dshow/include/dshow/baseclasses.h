// Base classes that filters are written on: reference counting with aggregation, media
// types, a memory allocator and its samples, pins, the filter, the push source with its
// worker thread, the renderer and the in-place transform. Same names and virtual
// operations as filter code expects of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "com/atl/nondelegating.h"
#include "dshow/dshow.h"

// ---- locks ----
class CCritSec {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    std::recursive_mutex& Mutex() { return m_mutex; }

private:
    std::recursive_mutex m_mutex;
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* cs) : m_cs(cs) { m_cs->Lock(); }
    ~CAutoLock() { m_cs->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_cs;
};

// ---- reference counting ----
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Live objects of the module, for DllCanUnloadNow.
namespace dshow {
std::atomic<LONG>& ObjectCount();
}

// The filter classes' unknown on the object model's root: its atomic count, the controlling
// unknown (the outer object when aggregated, else the object itself) and the destruction guard.
// Thread: any.
class CUnknown : public INonDelegatingUnknown, public CComObjectRootEx<CComMultiThreadModelNoCS> {
public:
    CUnknown(LPCWSTR name, LPUNKNOWN pUnk, HRESULT* phr = nullptr);
    virtual ~CUnknown();
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;
    LPUNKNOWN GetOwner() const { return m_pOuterUnknown; }

private:
    // The controlling unknown when the object is not aggregated, and what an outer object
    // holds of it. A real IUnknown, so no call goes through another interface's table under
    // the IUnknown type.
    com::atl::CComNonDelegatingUnknown<CUnknown> m_identity{this};
};

// Hands out an interface with a reference added.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// Hands a new object (no references yet) out through riid, or destroys it: when its
// construction failed (hrCreate) or it has no riid.
HRESULT QueryNewObject(CUnknown* obj, HRESULT hrCreate, REFIID riid, void** ppv);

// The IUnknown of each interface of a CUnknown class: its controlling unknown's.
#define DECLARE_IUNKNOWN DECLARE_CONTROLLING_UNKNOWN()

// The IUnknown of each interface of a pin: its own queries, its filter's references.
#define DECLARE_PIN_IUNKNOWN DECLARE_PART_UNKNOWN(NonDelegatingQueryInterface, m_pFilter)

// ---- media types ----
class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& rt);
    CMediaType(const CMediaType& rt);
    ~CMediaType();
    CMediaType& operator=(const CMediaType& rt);
    CMediaType& operator=(const AM_MEDIA_TYPE& rt);
    bool operator==(const CMediaType& rt) const;
    bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

    HRESULT Set(const AM_MEDIA_TYPE& rt);
    bool IsValid() const { return majortype != GUID_NULL; }
    const GUID* Type() const { return &majortype; }
    const GUID* Subtype() const { return &subtype; }
    const GUID* FormatType() const { return &formattype; }
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    void SetType(const GUID* t) { majortype = *t; }
    void SetSubtype(const GUID* t) { subtype = *t; }
    void SetFormatType(const GUID* t) { formattype = *t; }
    void SetSampleSize(ULONG sz);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL b) { bTemporalCompression = b; }
    BOOL SetFormat(const BYTE* pFormat, ULONG length);
    BYTE* AllocFormatBuffer(ULONG length);
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();
    void InitMediaType();
    bool IsPartiallySpecified() const;
    bool MatchesPartial(const CMediaType* ppartial) const;
};

// ---- allocator and samples ----
class CBaseAllocator;

// One buffer of an allocator's pool: its last release hands it back to the allocator.
class CMediaSample : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IMediaSample2 {
public:
    CMediaSample(CBaseAllocator* allocator, BYTE* buffer, LONG length);
    virtual ~CMediaSample();
    BEGIN_COM_MAP(CMediaSample)
    COM_INTERFACE_ENTRY(IMediaSample2)
    COM_INTERFACE_ENTRY(IMediaSample)
    END_COM_MAP()
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override { return m_cbBuffer; }
    STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP IsSyncPoint() override { return m_bSyncPoint ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL b) override
    {
        m_bSyncPoint = b != FALSE;
        return S_OK;
    }
    STDMETHODIMP IsPreroll() override { return m_bPreroll ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL b) override
    {
        m_bPreroll = b != FALSE;
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_lActual; }
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    STDMETHODIMP IsDiscontinuity() override { return m_bDiscontinuity ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL b) override
    {
        m_bDiscontinuity = b != FALSE;
        return S_OK;
    }
    STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
    STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

    // Back to the state of a sample fresh from the allocator.
    void ResetProperties();

protected:
    // The last reference is gone (CComObjectPooled).
    void ReturnToOwner();

private:
    friend class CBaseAllocator;
    CBaseAllocator* m_pAllocator;
    BYTE* m_pBuffer;
    LONG m_cbBuffer;
    LONG m_lActual = 0;
    bool m_bTimeValid = false, m_bStopValid = false, m_bMediaTimeValid = false;
    bool m_bSyncPoint = false, m_bPreroll = false, m_bDiscontinuity = false;
    REFERENCE_TIME m_Start = 0, m_End = 0;
    LONGLONG m_MediaStart = 0, m_MediaEnd = 0;
    DWORD m_dwStreamId = AM_STREAM_MEDIA;
    DWORD m_dwTypeSpecificFlags = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
};

// A fixed pool of equal buffers. GetBuffer waits for a free one; Decommit wakes every
// waiter with VFW_E_NOT_COMMITTED, so no streaming thread stays blocked on a stopped graph.
class CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    CBaseAllocator(LPCWSTR name, LPUNKNOWN pUnk, HRESULT* phr);
    ~CBaseAllocator() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                           DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

private:
    void FreeIfIdle(); // under m_lock
    std::mutex m_lock;
    std::condition_variable m_freed;
    ALLOCATOR_PROPERTIES m_props{0, 0, 1, 0};
    bool m_bCommitted = false;
    bool m_bDecommitPending = false;
    std::vector<CMediaSample*> m_all;
    std::vector<CMediaSample*> m_free;
    std::vector<BYTE> m_memory;
};

class CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(LPCWSTR name, LPUNKNOWN pUnk, HRESULT* phr) : CBaseAllocator(name, pUnk, phr) {}
};

// ---- filter and pins ----
class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
public:
    CBaseFilter(LPCWSTR name, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr = nullptr);
    ~CBaseFilter() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP GetClassID(CLSID* pClsID) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // Passes an event to the graph's event sink (nothing without a graph).
    HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
    bool IsActive();
    bool IsStopped();
    CCritSec* pStateLock() { return m_pLock; }
    IFilterGraph* GetFilterGraph() { return m_pGraph; }

protected:
    FILTER_STATE m_State = State_Stopped;
    CComPtr<IReferenceClock> m_pClock;
    REFERENCE_TIME m_tStart = 0;
    CLSID m_clsid;
    CCritSec* m_pLock;
    std::u16string m_name;
    IFilterGraph* m_pGraph = nullptr; // not counted: the graph holds the filter
    IMediaEventSink* m_pSink = nullptr; // the graph's, not counted either
};

class CBasePin : public CUnknown, public IPin {
public:
    CBasePin(LPCWSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, PIN_DIRECTION dir);
    ~CBasePin() override;
    // Pins live and die with their filter: references go to the filter.
    DECLARE_PIN_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    virtual HRESULT CheckConnect(IPin* pPin);
    virtual HRESULT BreakConnect() { return S_OK; }
    virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

    bool IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() { return m_Connected; }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    bool IsStopped() { return m_pFilter->IsStopped(); }
    LPCWSTR Name() const { return m_name.c_str(); }

protected:
    HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
    HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);

    std::u16string m_name;
    CComPtr<IPin> m_Connected;
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    CBaseFilter* m_pFilter;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart = 0, m_tStop = 0;
    double m_dRate = 1.0;
};

// The filter's pins in order; holds the filter. Made with com::atl::NewObject.
class CEnumPins : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IEnumPins {
public:
    explicit CEnumPins(CBaseFilter* pFilter);
    BEGIN_COM_MAP(CEnumPins)
    COM_INTERFACE_ENTRY(IEnumPins)
    END_COM_MAP()
    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    CBaseFilter* m_pFilter;
    CComPtr<IBaseFilter> m_filterRef;
    int m_position = 0;
};

// The pin's preferred types in order; holds the pin. Made with com::atl::NewObject.
class CEnumMediaTypes : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IEnumMediaTypes {
public:
    explicit CEnumMediaTypes(CBasePin* pPin);
    BEGIN_COM_MAP(CEnumMediaTypes)
    COM_INTERFACE_ENTRY(IEnumMediaTypes)
    END_COM_MAP()
    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cMediaTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
    CBasePin* m_pPin;
    CComPtr<IPin> m_pinRef;
    int m_position = 0;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCWSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseInputPin() override;
    DECLARE_PIN_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;
    // Whether a sample may be received now: S_OK, S_FALSE while flushing, or an error.
    HRESULT CheckStreaming();
    bool IsFlushing() const { return m_bFlushing; }
    // The properties of the sample being received, read by Receive.
    const AM_SAMPLE2_PROPERTIES& SampleProps() const { return m_SampleProps; }

protected:
    CComPtr<IMemAllocator> m_pAllocator;
    bool m_bReadOnly = false;
    std::atomic<bool> m_bFlushing{false};
    std::atomic<bool> m_bRunTimeError{false};
    AM_SAMPLE2_PROPERTIES m_SampleProps{};
};

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCWSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CBaseOutputPin() override;

    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                      DWORD dwFlags);
    virtual HRESULT Deliver(IMediaSample* pSample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    IMemAllocator* Allocator() { return m_pAllocator; }

protected:
    CComPtr<IMemAllocator> m_pAllocator;
    CComPtr<IMemInputPin> m_pInputPin;
};

// ---- push source ----
class CSourceStream;

class CSource : public CBaseFilter {
public:
    CSource(LPCWSTR name, LPUNKNOWN pUnk, CLSID clsid, HRESULT* phr = nullptr);
    ~CSource() override;
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    HRESULT AddPin(CSourceStream* pStream);
    HRESULT RemovePin(CSourceStream* pStream);
    CCritSec* pStateLock() { return &m_cStateLock; }

protected:
    std::vector<CSourceStream*> m_paStreams;
    CCritSec m_cStateLock;
};

// The output pin of a push source: from the pause of a stopped graph to the next stop a
// worker thread runs GetDeliveryBuffer, FillBuffer and Deliver; S_FALSE from FillBuffer ends
// the stream, a failure ends it and reports EC_ERRORABORT to the graph.
class CSourceStream : public CBaseOutputPin {
public:
    CSourceStream(LPCWSTR objectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
    ~CSourceStream() override;

    virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    virtual HRESULT DoBufferProcessingLoop();

    HRESULT CheckMediaType(const CMediaType* pMediaType) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;

    bool ThreadExists() const { return m_thread.joinable(); }
    // True while the worker is producing: false once its loop has ended (end of stream, a
    // refused delivery, an error), even before Inactive joins it.
    bool ThreadRunning() const { return m_bWorking; }
    // True once the worker was told to stop (the filter is leaving the active states).
    bool StopRequested() const { return m_bStop; }

protected:
    CSource* m_pFilter;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bWorking{false};

private:
    void ThreadProc();
    std::thread m_thread;
};

// ---- renderer ----
class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pPinName);
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP Receive(IMediaSample* pMediaSample) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT Active() override { return S_OK; }
    HRESULT Inactive() override;

private:
    CBaseRenderer* m_pRenderer;
};

// Renders each sample at once (no clock is ever waited on). While paused, Receive holds the
// sample until the graph runs or stops. After end of stream (m_bEOS) samples are refused with
// E_UNEXPECTED, pause completes at once and a following Run signals EC_COMPLETE at once.
class CBaseRenderer : public CBaseFilter {
public:
    CBaseRenderer(REFCLSID RenderClass, LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CBaseRenderer() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    virtual HRESULT CheckMediaType(const CMediaType*) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;
    virtual HRESULT SetMediaType(const CMediaType*) { return S_OK; }
    virtual HRESULT OnStartStreaming() { return S_OK; }
    virtual HRESULT OnStopStreaming() { return S_OK; }
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT Receive(IMediaSample* pMediaSample);
    virtual HRESULT BreakConnect() { return S_OK; }
    virtual HRESULT CompleteConnect(IPin*) { return S_OK; }

    HRESULT StartStreaming();
    HRESULT StopStreaming();
    bool IsStreaming() const { return m_bStreaming; }
    bool IsEndOfStream() const { return m_bEOS; }
    CCritSec* InterfaceLock() { return &m_InterfaceLock; }

protected:
    friend class CRendererInputPin;
    CCritSec m_InterfaceLock;
    CCritSec m_RendererLock;
    CRendererInputPin* m_pInputPin = nullptr;
    std::atomic<bool> m_bEOS{false};
    std::atomic<bool> m_bStreaming{false};
    std::atomic<bool> m_bFlushing{false};
    std::mutex m_waitLock;
    std::condition_variable m_stateChanged;
};

// ---- what both transforms share ----
// An input and an output pin whose connection, stream and flush calls the filter hears of
// (with the pin's direction where it matters), and the streaming start and stop around them.
class CTransformBaseFilter;

class CTransformBaseInputPin : public CBaseInputPin {
public:
    // failureEndsStream: a failed receive refuses every later sample of the stream.
    CTransformBaseInputPin(CTransformBaseFilter* pFilter, HRESULT* phr, bool failureEndsStream);
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    CTransformBaseFilter* m_pBaseFilter;
    bool m_failureEndsStream;
};

class CTransformBaseOutputPin : public CBaseOutputPin {
public:
    CTransformBaseOutputPin(CTransformBaseFilter* pFilter, HRESULT* phr);
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;

private:
    CTransformBaseFilter* m_pBaseFilter;
};

class CTransformBaseFilter : public CBaseFilter {
public:
    CTransformBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr);
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
    // One input sample, received under ReceiveLock().
    virtual HRESULT Receive(IMediaSample* pSample) = 0;
    virtual HRESULT SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
    virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
    virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
    virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    // Passed on downstream when the output pin is connected.
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    CCritSec* ReceiveLock() { return &m_csReceive; }

protected:
    // The filter's two pins.
    virtual CBaseInputPin* BaseInputPin() = 0;
    virtual CBaseOutputPin* BaseOutputPin() = 0;

    CCritSec m_csFilter;
    CCritSec m_csReceive;
    bool m_bStreaming = false;
};

// ---- in-place transform ----
class CTransInPlaceFilter;

class CTransInPlaceInputPin : public CTransformBaseInputPin {
public:
    CTransInPlaceInputPin(CTransInPlaceFilter* pFilter, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }

private:
    CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceOutputPin : public CTransformBaseOutputPin {
public:
    CTransInPlaceOutputPin(CTransInPlaceFilter* pFilter, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

private:
    CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceFilter : public CTransformBaseFilter {
public:
    CTransInPlaceFilter(LPCWSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr, bool bModifiesData = true);
    ~CTransInPlaceFilter() override;

    virtual HRESULT Transform(IMediaSample* pSample) = 0;
    // The sample transformed and delivered (in a copy when the pins' allocators differ).
    HRESULT Receive(IMediaSample* pSample) override;

    // A copy of the sample in a buffer of the output pin's allocator, or null.
    IMediaSample* Copy(IMediaSample* pSource);
    CTransInPlaceInputPin* InputPin() { return m_pInput; }
    CTransInPlaceOutputPin* OutputPin() { return m_pOutput; }
    bool UsingDifferentAllocators() const;
    bool ModifiesData() const { return m_bModifiesData; }

protected:
    CBaseInputPin* BaseInputPin() override { return m_pInput; }
    CBaseOutputPin* BaseOutputPin() override { return m_pOutput; }

    friend class CTransInPlaceInputPin;
    friend class CTransInPlaceOutputPin;
    CTransInPlaceInputPin* m_pInput = nullptr;
    CTransInPlaceOutputPin* m_pOutput = nullptr;
    bool m_bModifiesData;
};

// ---- transform with a type and an allocator of its own on each pin ----
// The input pin takes samples of one type into the filter, which delivers samples of another
// type (any number per input sample) through the output pin's allocator.
class CTransformFilter;

class CTransformInputPin : public CTransformBaseInputPin {
public:
    CTransformInputPin(CTransformFilter* pFilter, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;

protected:
    CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CTransformBaseOutputPin {
public:
    CTransformOutputPin(CTransformFilter* pFilter, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    // The type of the connection, changed in place by a filter that changes its output while
    // the pin stays connected (the peer has accepted the new type).
    void ReplaceMediaType(const CMediaType& mt) { m_mt = mt; }

protected:
    CTransformFilter* m_pTransformFilter;
};

class CTransformFilter : public CTransformBaseFilter {
public:
    CTransformFilter(LPCWSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr);
    ~CTransformFilter() override;

    // Whether the output type fits the connected input type.
    virtual HRESULT CheckOutputType(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
    virtual HRESULT GetOutputType(int iPosition, CMediaType* pMediaType) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) = 0;
    // Receive: the filter delivers what it makes of the sample through OutputPin().

    CTransformInputPin* InputPin();
    CTransformOutputPin* OutputPin();

protected:
    // Made at the first request for a pin, so a derived filter can offer pins of its own.
    virtual CTransformInputPin* CreateInputPin(HRESULT* phr);
    virtual CTransformOutputPin* CreateOutputPin(HRESULT* phr);
    CBaseInputPin* BaseInputPin() override { return InputPin(); }
    CBaseOutputPin* BaseOutputPin() override { return OutputPin(); }

    friend class CTransformInputPin;
    friend class CTransformOutputPin;
    CTransformInputPin* m_pInput = nullptr;
    CTransformOutputPin* m_pOutput = nullptr;

private:
    void MakePins();
    std::once_flag m_pinsMade;
};

// ---- class factory table and self-registration ----
using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN pUnkOuter, HRESULT* phr);
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using AMOVIESETUP_PIN = REGFILTERPINS;
struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;
};

// Defined by each filter library.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

STDAPI AMovieDllRegisterServer2(BOOL bRegister);
STDAPI AMovieDllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv);
STDAPI AMovieDllCanUnloadNow();

// The four exports of a filter library over its factory table.
#define HARMOLITH_FILTER_LIBRARY_EXPORTS                                                                               \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID c, REFIID i, void** p)        \
    {                                                                                                                  \
        return AMovieDllGetClassObject(c, i, p);                                                                       \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return AMovieDllCanUnloadNow(); }    \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()                                      \
    {                                                                                                                  \
        return AMovieDllRegisterServer2(TRUE);                                                                         \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()                                    \
    {                                                                                                                  \
        return AMovieDllRegisterServer2(FALSE);                                                                        \
    }
