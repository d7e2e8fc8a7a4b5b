#include "EditedAudio.h"

#include <algorithm>
#include <cstring>

#include "SegmentReading.h"
#include "com/errorinfo.h"

namespace engine {

namespace {

// A private identity through which an edited audio recognises another one of this engine.
// {3F0C2A61-7D4B-4E55-9B1E-5C2D7A9E8F10}
constexpr IID kIidEditedAudioPeer = {0x3F0C2A61, 0x7D4B, 0x4E55, {0x9B, 0x1E, 0x5C, 0x2D, 0x7A, 0x9E, 0x8F, 0x10}};
constexpr IID kIidNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// A temporary float block handed to a source, destroyed with this object.
class TempBlock {
public:
    // A count no array can hold gives no block, never a shorter one.
    explicit TempBlock(std::size_t count)
        : m_psa(count <= 0xFFFFFFFFu ? SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(count)) : nullptr),
          m_count(count)
    {}
    ~TempBlock()
    {
        if (m_psa)
            SafeArrayDestroy(m_psa);
    }
    SAFEARRAY* get() const { return m_psa; }
    bool CopyTo(float* dst) const
    {
        void* data = nullptr;
        if (!m_psa || FAILED(SafeArrayAccessData(m_psa, &data)))
            return false;
        std::memcpy(dst, data, m_count * sizeof(float));
        SafeArrayUnaccessData(m_psa);
        return true;
    }

private:
    SAFEARRAY* m_psa;
    std::size_t m_count;
};

// Opens, seeks, reads and closes a handle of its own on the source, as segments keep none.
HRESULT ReadFromSource(IAudioReader* source, std::int64_t begin, std::int64_t frames, int channels, float* dst)
{
    const std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    TempBlock block(count);
    if (!block.get())
        return E_OUTOFMEMORY;
    ULONGLONG handle = 0;
    HRESULT hr = source->OpenDevice(&handle);
    if (FAILED(hr))
        return hr;
    hr = source->Seek(handle, begin);
    if (SUCCEEDED(hr))
        hr = source->ReadAudio(handle, block.get());
    const HRESULT closed = source->CloseDevice(handle);
    if (SUCCEEDED(hr))
        hr = closed;
    if (SUCCEEDED(hr) && !block.CopyTo(dst))
        hr = E_FAIL;
    return hr;
}

void PeaksFromSource(IAudioReader* source, std::int64_t index, float* dst, std::size_t count)
{
    ComRef<IPeakReader> peaks = ComRef<IAudioReader>(source).As<IPeakReader>();
    if (!peaks)
        return;
    TempBlock block(count);
    if (!block.get())
        return;
    // Zeros stand where the source has nothing; its result is not used.
    if (SUCCEEDED(peaks->ReadPeaks(index, block.get())))
        block.CopyTo(dst);
}

} // namespace

// ---- content operations over the engine's interfaces ----

void ComContentOps::GetFormat(const ComRef<IAudioReader>& s, std::int32_t* rate, std::int16_t* channels) const
{
    LONG r = 0;
    SHORT c = 0;
    s->GetFormat(&r, &c);
    *rate = r;
    *channels = c;
}

std::int64_t ComContentOps::Position(const ComRef<IBaseAnchor>& a) const
{
    LONGLONG p = 0;
    a->GetPosition(&p);
    return p;
}

void ComContentOps::SetPosition(const ComRef<IBaseAnchor>& a, std::int64_t p) const { a->SetPosition(p); }

bool ComContentOps::Duration(const ComRef<IBaseAnchor>& a, std::int64_t* d) const
{
    auto region = a.As<IRegionAnchor>();
    if (!region)
        return false;
    LONGLONG v = 0;
    region->GetDuration(&v);
    *d = v;
    return true;
}

void ComContentOps::SetDuration(const ComRef<IBaseAnchor>& a, std::int64_t d) const
{
    if (auto region = a.As<IRegionAnchor>())
        region->SetDuration(d);
}

ComRef<IBaseAnchor> ComContentOps::Duplicate(const ComRef<IBaseAnchor>& a) const
{
    ComRef<IBaseAnchor> copy;
    a->Duplicate(copy.put());
    return copy;
}

// ---- sinks ----

namespace {

// A sink's exception becomes the thread's error information, as a failed call's would.
void KeepErrorInfo(EXCEPINFO& excep)
{
    if (excep.pfnDeferredFillIn)
        excep.pfnDeferredFillIn(&excep);
    if (!excep.bstrSource && !excep.bstrDescription)
        return;
    ComRef<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put())) || !create)
        return;
    create->SetSource(excep.bstrSource);
    create->SetDescription(excep.bstrDescription);
    create->SetHelpFile(excep.bstrHelpFile);
    create->SetHelpContext(excep.dwHelpContext);
    auto info = create.As<IErrorInfo>();
    if (info)
        SetErrorInfo(0, info.get());
}

} // namespace

HRESULT SinkList::Advise(IUnknown* sink, REFIID eventIid, DWORD* cookie)
{
    if (!sink || !cookie)
        return E_POINTER;
    ComRef<IUnknown> dispatch;
    if (FAILED(sink->QueryInterface(eventIid, reinterpret_cast<void**>(dispatch.put()))) || !dispatch)
        return CONNECT_E_CANNOTCONNECT;
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        if (!m_slots[i]) {
            m_slots[i] = dispatch;
            *cookie = static_cast<DWORD>(i + 1);
            return S_OK;
        }
    m_slots.push_back(dispatch);
    *cookie = static_cast<DWORD>(m_slots.size());
    return S_OK;
}

HRESULT SinkList::Unadvise(DWORD cookie)
{
    if (cookie == 0 || cookie > m_slots.size() || !m_slots[cookie - 1])
        return CONNECT_E_NOCONNECTION;
    m_slots[cookie - 1] = nullptr;
    return S_OK;
}

std::size_t SinkList::Count() const
{
    return static_cast<std::size_t>(
        std::count_if(m_slots.begin(), m_slots.end(), [](const auto& s) { return bool(s); }));
}

HRESULT SinkList::Fire(DISPID id, std::vector<VARIANT>& argsReversed)
{
    HRESULT last = S_OK;
    // A sink may unadvise while it is called: deliver to a copy of the list.
    const std::vector<ComRef<IUnknown>> sinks = m_slots;
    for (const auto& entry : sinks) {
        if (!entry)
            continue;
        // The sink answered the dispinterface, so the pointer is its IDispatch.
        auto* sink = static_cast<IDispatch*>(entry.get());
        DISPPARAMS params{};
        params.rgvarg = argsReversed.empty() ? nullptr : argsReversed.data();
        params.cArgs = static_cast<UINT>(argsReversed.size());
        EXCEPINFO excep{};
        const HRESULT hr = sink->Invoke(id, kIidNull, 0x0400, DISPATCH_METHOD, &params, nullptr, &excep, nullptr);
        if (FAILED(hr)) {
            last = hr;
            KeepErrorInfo(excep);
        }
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
    }
    return last;
}

std::vector<CONNECTDATA> SinkList::Connections() const
{
    std::vector<CONNECTDATA> out;
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i])
            out.push_back(CONNECTDATA{m_slots[i].get(), static_cast<DWORD>(i + 1)});
    return out;
}

// ---- connection points ----

STDMETHODIMP CEventPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEventPoint::AddRef() { return static_cast<IAudioReader&>(m_owner).AddRef(); }
STDMETHODIMP_(ULONG) CEventPoint::Release() { return static_cast<IAudioReader&>(m_owner).Release(); }

STDMETHODIMP CEventPoint::GetConnectionInterface(IID* pIID)
{
    if (!pIID)
        return E_POINTER;
    *pIID = m_events;
    return S_OK;
}

STDMETHODIMP CEventPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC)
        return E_POINTER;
    *ppCPC = static_cast<IConnectionPointContainer*>(&m_owner);
    (*ppCPC)->AddRef();
    return S_OK;
}

STDMETHODIMP CEventPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    return m_sinks.Advise(pUnkSink, m_events, pdwCookie);
}
STDMETHODIMP CEventPoint::Unadvise(DWORD dwCookie) { return m_sinks.Unadvise(dwCookie); }

STDMETHODIMP CEventPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    const auto items = m_sinks.Connections();
    return com::CreateConnectionEnumerator(items.data(), static_cast<ULONG>(items.size()), ppEnum);
}

STDMETHODIMP CEditedAudio::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    IConnectionPoint* points[] = {&m_updatePoint, &m_undoPoint, &m_propertyPoint};
    return com::CreateConnectionPointEnumerator(points, 3, ppEnum);
}

STDMETHODIMP CEditedAudio::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP)
        return E_POINTER;
    *ppCP = nullptr;
    if (riid == DIID__IEAUpdateEvents)
        *ppCP = &m_updatePoint;
    else if (riid == DIID__IEAUndoEvents)
        *ppCP = &m_undoPoint;
    else if (riid == IID_IPropertyNotifySink)
        *ppCP = &m_propertyPoint;
    else
        return CONNECT_E_NOCONNECTION;
    (*ppCP)->AddRef();
    return S_OK;
}

// ---- the object ----

CEditedAudio::CEditedAudio() : ClassInfoOf(Quillon_typeinfo::CEditedAudio)
{
    // Without a scrubber the edited audio still works; it only cannot scrub.
    CreateEngineObject(CLSID_CAudioScrubber, &m_scrubber);
    if (const EditedAudioPlaybackFactory factory = PlaybackFactory())
        m_playback = factory(*this);
}

CEditedAudio::~CEditedAudio()
{
    // Playback reads the content: it stops before the content goes.
    m_playback.reset();
    m_content.Clear();
}

void* CEditedAudio::FindInterface(REFIID riid)
{
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IAudioReader)
        return static_cast<IAudioReader*>(this);
    if (riid == IID_IPeakReader)
        return static_cast<IPeakReader*>(this);
    if (riid == IID_IScrubSupport)
        return static_cast<IScrubSupport*>(this);
    if (riid == IID_IAnchorSupport)
        return static_cast<IAnchorSupport*>(this);
    if (riid == IID_IGlobalMIDIData)
        return static_cast<IGlobalMIDIData*>(this);
    if (riid == IID_IExFormatInfo)
        return static_cast<IExFormatInfo*>(this);
    if (riid == IID_IEditedAudio)
        return static_cast<IEditedAudio*>(this);
    if (riid == IID_IEditManager)
        return static_cast<IEditManager*>(static_cast<IEditedAudio*>(this));
    if (riid == IID_IConnectionPointContainer)
        return static_cast<IConnectionPointContainer*>(this);
    if (riid == IID_IProvideClassInfo)
        return static_cast<IProvideClassInfo*>(this);
    if (riid == IID_IProvideClassInfo2)
        return static_cast<IProvideClassInfo2*>(this);
    if (riid == kIidEditedAudioPeer)
        return static_cast<void*>(this);
    return nullptr;
}

CEditedAudio* CEditedAudio::Peer(IEditedAudio* other)
{
    if (!other)
        return nullptr;
    void* p = nullptr;
    if (FAILED(other->QueryInterface(kIidEditedAudioPeer, &p)) || !p)
        return nullptr;
    auto* peer = static_cast<CEditedAudio*>(p);
    peer->Release(); // the caller holds its own reference to other
    return peer;
}

// ---- reading ----

STDMETHODIMP CEditedAudio::ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData)
{
    FloatArrayAccess data(psaAudioData);
    if (FAILED(data.Status()))
        return data.Status();
    std::int64_t position = 0;
    if (!m_positions.Get(nHandle, &position))
        return E_INVALIDARG;
    const int channels = m_content.Channels();
    const HRESULT hr = ReadSegmentsAudio(m_content.Segments(), channels, position, data.Data(), data.Count(),
                                         [&](const ComRef<IAudioReader>& s, std::int64_t b, std::int64_t n,
                                             float* dst) { return ReadFromSource(s.get(), b, n, channels, dst); });
    if (SUCCEEDED(hr))
        m_positions.Set(nHandle, position);
    return hr;
}

STDMETHODIMP CEditedAudio::Seek(ULONGLONG nHandle, LONGLONG nPosition)
{
    return m_positions.Set(nHandle, nPosition) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CEditedAudio::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    if (!pnSamplesPerSec || !pnChannels)
        return E_POINTER;
    *pnSamplesPerSec = m_content.Rate();
    *pnChannels = m_content.Channels();
    return S_OK;
}

STDMETHODIMP CEditedAudio::GetSampleCount(LONGLONG* pnSamples)
{
    if (!pnSamples)
        return E_POINTER;
    *pnSamples = m_content.GetLength();
    return S_OK;
}

STDMETHODIMP CEditedAudio::OpenDevice(ULONGLONG* pnHandle)
{
    if (!pnHandle)
        return E_POINTER;
    *pnHandle = m_positions.Add(0);
    return S_OK;
}

STDMETHODIMP CEditedAudio::CloseDevice(ULONGLONG nHandle) { return m_positions.Remove(nHandle) ? S_OK : E_INVALIDARG; }

STDMETHODIMP CEditedAudio::ReadPeaks(LONGLONG nPeakPosition, SAFEARRAY* psaPeakData)
{
    FloatArrayAccess data(psaPeakData);
    if (FAILED(data.Status()))
        return data.Status();
    return ReadSegmentsPeaks(m_content.Segments(), m_content.Channels(), nPeakPosition, data.Data(), data.Count(),
                             [](const ComRef<IAudioReader>& s, std::int64_t index, float* dst, std::size_t count) {
                                 PeaksFromSource(s.get(), index, dst, count);
                             });
}

STDMETHODIMP CEditedAudio::GetSamplesPerPeak(LONG* pnSamplesPerPeak)
{
    if (!pnSamplesPerPeak)
        return E_POINTER;
    *pnSamplesPerPeak = 256;
    return S_OK;
}

STDMETHODIMP CEditedAudio::ReadWaveplot(LONGLONG nBegin, LONGLONG nEnd, SAFEARRAY* psaPeaks)
{
    // Declared with 16-bit elements, but the points are floats: anything else is refused.
    FloatArrayAccess data(psaPeaks);
    if (FAILED(data.Status()))
        return data.Status();
    const int channels = m_content.Channels();
    return ReadSegmentsWaveplot(
        m_content.Segments(), channels, nBegin, nEnd, data.Data(), data.Count(),
        [](const ComRef<IAudioReader>& s, std::int64_t* perPeak) {
            auto peaks = s.As<IPeakReader>();
            LONG n = 0;
            if (!peaks || FAILED(peaks->GetSamplesPerPeak(&n)))
                return false;
            *perPeak = n;
            return true;
        },
        [](const ComRef<IAudioReader>& s, std::int64_t first, float* dst, std::size_t count) {
            PeaksFromSource(s.get(), first, dst, count);
        },
        [&](const ComRef<IAudioReader>& s, std::int64_t b, std::int64_t n, float* dst) {
            return ReadFromSource(s.get(), b, n, channels, dst);
        });
}

// ---- scrubbing and playback: the playback side's controller, when the server has one ----

STDMETHODIMP CEditedAudio::StartScrub() { return m_playback ? m_playback->StartScrub() : E_NOTIMPL; }
STDMETHODIMP CEditedAudio::SetScrubPosition(LONGLONG nPosition)
{
    return m_playback ? m_playback->SetScrubPosition(nPosition) : E_NOTIMPL;
}
STDMETHODIMP CEditedAudio::StopScrub() { return m_playback ? m_playback->StopScrub() : E_NOTIMPL; }
STDMETHODIMP CEditedAudio::Play(LONGLONG nBegin, LONGLONG nEnd, ULONG dwChannelMask, VARIANT_BOOL bLooped)
{
    return m_playback ? m_playback->Play(nBegin, nEnd, dwChannelMask, bLooped) : E_NOTIMPL;
}
STDMETHODIMP CEditedAudio::StopPlay() { return m_playback ? m_playback->StopPlay() : E_NOTIMPL; }
STDMETHODIMP CEditedAudio::GetPlayStatus(VARIANT_BOOL* pbPlaying, VARIANT_BOOL* pbDeviceLocked, LONGLONG* pnPosition)
{
    return m_playback ? m_playback->GetPlayStatus(pbPlaying, pbDeviceLocked, pnPosition) : E_NOTIMPL;
}
STDMETHODIMP CEditedAudio::SetPlaybackDevice(IAudioPlayback* pPlayback)
{
    return m_playback ? m_playback->SetPlaybackDevice(pPlayback) : E_NOTIMPL;
}
STDMETHODIMP CEditedAudio::ModifyPlaySection(LONGLONG nBegin, LONGLONG nEnd)
{
    return m_playback ? m_playback->ModifyPlaySection(nBegin, nEnd) : E_NOTIMPL;
}
STDMETHODIMP CEditedAudio::ModifyPlayPosition(LONGLONG nPosition)
{
    return m_playback ? m_playback->ModifyPlayPosition(nPosition) : E_NOTIMPL;
}

HRESULT CEditedAudio::FireStartedPlayback()
{
    std::vector<VARIANT> args;
    return m_updateSinks.Fire(1, args);
}

// ---- markers ----

STDMETHODIMP CEditedAudio::AddAnchor(IBaseAnchor* pAnchor, ULONGLONG* pnAnchorHandle)
{
    if (!pAnchor)
        return E_POINTER;
    const auto h = m_content.Anchors().Add(ComRef<IBaseAnchor>(pAnchor));
    if (pnAnchorHandle)
        *pnAnchorHandle = h;
    return S_OK;
}

STDMETHODIMP CEditedAudio::GetAnchorCount(GUID clsidFilter, LONG* pnAnchorCount)
{
    if (!pnAnchorCount)
        return E_POINTER;
    const GUID none{};
    LONG n = 0;
    for (const auto& e : m_content.Anchors().Entries()) {
        GUID cls{};
        if (clsidFilter == none || (SUCCEEDED(e.anchor->GetCLSID(&cls)) && cls == clsidFilter))
            ++n;
    }
    *pnAnchorCount = n;
    return S_OK;
}

STDMETHODIMP CEditedAudio::GetFirstAnchor(ULONGLONG* pnAnchorHandle)
{
    if (!pnAnchorHandle)
        return E_POINTER;
    *pnAnchorHandle = m_content.Anchors().First();
    return S_OK;
}

STDMETHODIMP CEditedAudio::GetNextHandle(ULONGLONG* pnAnchorHandle)
{
    if (!pnAnchorHandle)
        return E_POINTER;
    std::uint64_t h = *pnAnchorHandle;
    const HRESULT hr = m_content.Anchors().Next(&h);
    if (SUCCEEDED(hr))
        *pnAnchorHandle = h;
    return hr;
}

STDMETHODIMP CEditedAudio::GetAnchor(ULONGLONG nAnchorHandle, IBaseAnchor** ppAnchor)
{
    if (!ppAnchor)
        return E_POINTER;
    *ppAnchor = nullptr;
    ComRef<IBaseAnchor> a;
    const HRESULT hr = m_content.Anchors().Get(nAnchorHandle, &a);
    if (SUCCEEDED(hr))
        *ppAnchor = a.detach();
    return hr;
}

STDMETHODIMP CEditedAudio::RemoveAnchor(ULONGLONG nAnchorHandle) { return m_content.Anchors().Remove(nAnchorHandle); }

STDMETHODIMP CEditedAudio::RemoveAllAnchors()
{
    m_content.Anchors().Clear();
    return S_OK;
}

STDMETHODIMP CEditedAudio::SetGlobalLoopInfo(ULONG dwMIDINote, ULONG dwMIDIFineTune)
{
    m_content.SetLoopInfo(dwMIDINote, dwMIDIFineTune);
    return S_OK;
}

STDMETHODIMP CEditedAudio::GetGlobalLoopInfo(ULONG* pdwMIDINote, ULONG* pdwMIDIFineTune)
{
    if (!pdwMIDINote || !pdwMIDIFineTune)
        return E_POINTER;
    *pdwMIDINote = m_content.MidiNote();
    *pdwMIDIFineTune = m_content.MidiFine();
    return S_OK;
}

STDMETHODIMP CEditedAudio::GetBitsPerSample(SHORT* pnBitsPerSample)
{
    if (!pnBitsPerSample)
        return E_POINTER;
    *pnBitsPerSample = m_content.Bits();
    return S_OK;
}

STDMETHODIMP CEditedAudio::GetAvgBytesPerSec(LONG* pnAvgBytesPerSec)
{
    if (!pnAvgBytesPerSec)
        return E_POINTER;
    *pnAvgBytesPerSec = m_content.AvgBytesPerSec();
    return S_OK;
}

// ---- transactions ----

HRESULT CEditedAudio::FireContentChanged()
{
    std::vector<VARIANT> args;
    return m_updateSinks.Fire(3, args);
}

HRESULT CEditedAudio::FireStoreUndo(BSTR name)
{
    std::vector<VARIANT> args(2);
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_UNKNOWN;
    args[0].punkVal = static_cast<IAudioReader*>(this);
    args[1].vt = VT_BSTR;
    args[1].bstrVal = name;
    return m_undoSinks.Fire(1, args);
}

STDMETHODIMP CEditedAudio::InitChange(VARIANT_BOOL vbStoreUndo, BSTR bstrOperation)
{
    std::u16string name;
    if (bstrOperation)
        name = bstrOperation; // up to the first NUL
    // Low 16 bits decide, so TRUE and VARIANT_TRUE both count.
    const bool store = (static_cast<std::uint16_t>(vbStoreUndo) != 0);
    return m_content.InitChange(store, bstrOperation ? &name : nullptr, [&] { FireStoreUndo(bstrOperation); });
}

STDMETHODIMP CEditedAudio::RefreshViews()
{
    return m_content.RefreshViews([&] { FireContentChanged(); });
}

STDMETHODIMP CEditedAudio::CommitChange()
{
    return m_content.CommitChange([&] { FireContentChanged(); });
}

STDMETHODIMP CEditedAudio::RollbackChange() { return m_content.RollbackChange(); }

STDMETHODIMP CEditedAudio::GetLastOperationName(BSTR* pbstrOperation)
{
    if (!pbstrOperation)
        return S_OK;
    std::u16string name;
    if (!m_content.LastOperation(&name)) {
        *pbstrOperation = nullptr;
        return S_OK;
    }
    *pbstrOperation = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    return *pbstrOperation ? S_OK : E_OUTOFMEMORY;
}

HRESULT CEditedAudio::Advise(REFIID events, IUnknown* sink, DWORD* cookie)
{
    ComRef<IConnectionPoint> point;
    const HRESULT hr = FindConnectionPoint(events, point.put());
    return FAILED(hr) ? CONNECT_E_CANNOTCONNECT : point->Advise(sink, cookie);
}

HRESULT CEditedAudio::Unadvise(REFIID events, DWORD cookie)
{
    ComRef<IConnectionPoint> point;
    const HRESULT hr = FindConnectionPoint(events, point.put());
    return FAILED(hr) ? CONNECT_E_NOCONNECTION : point->Unadvise(cookie);
}

// ---- editing ----

STDMETHODIMP CEditedAudio::SetFormat(LONG nSamplesPerSec, SHORT nChannels, SHORT nBitsPerSample)
{
    m_content.SetFormat(nSamplesPerSec, nChannels, nBitsPerSample);
    return S_OK;
}

STDMETHODIMP CEditedAudio::InsertSegment(LONGLONG nPosition, IAudioReader* parSource, LONGLONG nBegin, LONGLONG nEnd)
{
    return m_content.InsertSegment(nPosition, ComRef<IAudioReader>(parSource), nBegin, nEnd);
}

STDMETHODIMP CEditedAudio::AppendSegment(IAudioReader* parSource, LONGLONG nBegin, LONGLONG nEnd)
{
    return m_content.AppendSegment(ComRef<IAudioReader>(parSource), nBegin, nEnd);
}

STDMETHODIMP CEditedAudio::Clear()
{
    m_content.Clear();
    return S_OK;
}

namespace {

// The markers of another holder, walked as IAnchorSupport gives them.
bool ReadMarkers(IUnknown* holder, TAnchorList<ComRef<IBaseAnchor>>* out)
{
    ComRef<IAnchorSupport> support = ComRef<IUnknown>(holder).As<IAnchorSupport>();
    if (!support)
        return false;
    ULONGLONG h = 0;
    support->GetFirstAnchor(&h);
    while (h != 0) {
        ComRef<IBaseAnchor> anchor;
        if (SUCCEEDED(support->GetAnchor(h, anchor.put())) && anchor)
            out->Add(anchor);
        if (FAILED(support->GetNextHandle(&h)))
            break;
    }
    return true;
}

} // namespace

// Edits between two edited audios of this engine relink segments directly; another
// implementation is reached through its interfaces, as the operations describe.
HRESULT CEditedAudio::CopyInto(IEditedAudio* dest, bool all, LONGLONG nBegin, LONGLONG nEnd)
{
    nBegin = std::max<LONGLONG>(nBegin, 0); // the audio of a negative begin starts at 0, so do the markers
    dest->Clear();
    dest->SetFormat(m_content.Rate(), m_content.Channels(), m_content.Bits());
    if (all) {
        for (const auto& s : m_content.Segments().Segments())
            dest->AppendSegment(s.m_source.get(), s.m_nBegin, s.m_nEnd);
    } else {
        m_content.Segments().ForEachPiece(nBegin, nEnd, [&](const TPiece<ComRef<IAudioReader>>& piece) {
            dest->AppendSegment(piece.source->get(), piece.begin, piece.end);
        });
    }
    auto anchors = ComRef<IEditedAudio>(dest).As<IAnchorSupport>();
    if (!anchors)
        return E_FAIL;
    CopyMarkers(m_content.Anchors(), all ? 0 : -nBegin, !all, nBegin, nEnd, m_content.GetOps(),
                [&](const ComRef<IBaseAnchor>& a) { anchors->AddAnchor(a.get(), nullptr); });
    auto midi = ComRef<IEditedAudio>(dest).As<IGlobalMIDIData>();
    if (!midi)
        return E_FAIL;
    midi->SetGlobalLoopInfo(m_content.MidiNote(), m_content.MidiFine());
    return S_OK;
}

STDMETHODIMP CEditedAudio::Copy(IEditedAudio* peaDest, LONGLONG nBegin, LONGLONG nEnd)
{
    if (!peaDest)
        return E_POINTER;
    if (CEditedAudio* dest = Peer(peaDest)) {
        m_content.Copy(dest->m_content, nBegin, nEnd);
        return S_OK;
    }
    return CopyInto(peaDest, false, nBegin, nEnd);
}

STDMETHODIMP CEditedAudio::CopyAll(IEditedAudio* peaDest)
{
    if (!peaDest)
        return E_POINTER;
    if (CEditedAudio* dest = Peer(peaDest)) {
        m_content.CopyAll(dest->m_content);
        return S_OK;
    }
    return CopyInto(peaDest, true, 0, 0);
}

STDMETHODIMP CEditedAudio::Insert(LONGLONG nPosition, IEditedAudio* peaInsert)
{
    if (!peaInsert)
        return E_POINTER;
    if (CEditedAudio* source = Peer(peaInsert)) {
        m_content.Insert(nPosition, source->m_content);
        return S_OK;
    }
    std::vector<CAudioSegment> segments;
    IAudioReader* reader = nullptr;
    LONGLONG b = 0, e = 0;
    LONG valid = 0;
    peaInsert->GetFirstSegment(&reader, &b, &e, &valid);
    while (valid) {
        segments.emplace_back(b, e, ComRef<IAudioReader>(reader)); // lent: take our own reference
        valid = 0;
        peaInsert->GetNextSegment(&reader, &b, &e, &valid);
    }
    SHORT bits = 16;
    peaInsert->GetBitsPerSample(&bits);
    TAnchorList<ComRef<IBaseAnchor>> markers;
    const bool hasMarkers = ReadMarkers(peaInsert, &markers);
    ULONG note = m_content.MidiNote(), fine = m_content.MidiFine();
    auto midi = ComRef<IEditedAudio>(peaInsert).As<IGlobalMIDIData>();
    if (midi)
        midi->GetGlobalLoopInfo(&note, &fine);
    m_content.InsertContent(nPosition, segments, bits, markers, note, fine);
    return hasMarkers && midi ? S_OK : E_FAIL;
}

STDMETHODIMP CEditedAudio::Delete(LONGLONG nBegin, LONGLONG nEnd) { return m_content.Delete(nBegin, nEnd); }

STDMETHODIMP CEditedAudio::GetFirstSegment(IAudioReader** pparSource, LONGLONG* pnBegin, LONGLONG* pnEnd, LONG* bValid)
{
    if (!pparSource || !pnBegin || !pnEnd || !bValid)
        return E_POINTER;
    const auto* s = m_content.Segments().First();
    *bValid = s ? 1 : 0;
    if (s) {
        *pparSource = s->m_source.get(); // lent, no reference added
        *pnBegin = s->m_nBegin;
        *pnEnd = s->m_nEnd;
    }
    return S_OK;
}

STDMETHODIMP CEditedAudio::GetNextSegment(IAudioReader** pparSource, LONGLONG* pnBegin, LONGLONG* pnEnd, LONG* bValid)
{
    if (!pparSource || !pnBegin || !pnEnd || !bValid)
        return E_POINTER;
    const auto* s = m_content.Segments().Next();
    *bValid = s ? 1 : 0;
    if (s) {
        *pparSource = s->m_source.get();
        *pnBegin = s->m_nBegin;
        *pnEnd = s->m_nEnd;
    }
    return S_OK;
}

} // namespace engine
