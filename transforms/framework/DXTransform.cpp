/*
 * Runs a DirectShow audio filter as a transform, in a private graph of a queued source, the effect
 * and a queued renderer. CreateDXFilterFromCLSID, SetDXFilter or ReadFromStream builds the graph,
 * Initialize connects its pins for a format, and the first Transform starts it. Each Transform
 * pushes a block and reads what the renderer has collected; GetEndOfStream flushes the effect and
 * stops the graph. The effect and its class ID outlive a rebuild, while the other filters and
 * interfaces are made anew.
 */
#include "DXTransform.h"

#include "fernlace/Fernlace.h"

#include <chrono>
#include <future>

namespace {

// A block that the effect does not take within this time ends the push: the graph is
// stopped and the call fails, so a hung effect cannot hold a task for ever.
constexpr auto kPushTimeout = std::chrono::seconds(30);
// The end of the stream reaches the renderer through the streaming thread.
constexpr DWORD kEndOfStreamWait = 10000;

// Returns the first pin of the given direction, connected or not. When there is none the result is
// null and *hr is VFW_E_NOT_FOUND, so a caller may test either.
CComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction, HRESULT* hr)
{
    CComPtr<IEnumPins> pins;
    *hr = filter->EnumPins(&pins);
    if (FAILED(*hr))
        return {};
    // The release in the loop header empties the pointer before Next writes a new reference into
    // it.
    for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
        PIN_DIRECTION d{};
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
            return pin;
    }
    *hr = VFW_E_NOT_FOUND;
    return {};
}

std::u16string BagString(IPropertyBag* bag, const char16_t* name)
{
    VARIANT v;
    VariantInit(&v);
    std::u16string text;
    if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal)
        text = v.bstrVal;
    // VariantClear frees the BSTR, so the text is copied out before it. A missing property or one
    // of another type gives an empty string.
    VariantClear(&v);
    return text;
}

} // namespace

CDXTransform::~CDXTransform() { ReleaseGraph(); }

std::vector<std::pair<CLSID, std::u16string>> CDXTransform::AudioEffects()
{
    std::vector<std::pair<CLSID, std::u16string>> effects;
    CComPtr<IFilterMapper2> mapper;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper))))
        return effects;
    // A pair of major type and subtype, where GUID_NULL leaves the subtype open. The query uses it
    // for input and output alike, so filters that only produce or only render audio do not match.
    const GUID audio[2] = {MEDIATYPE_Audio, GUID_NULL};
    CComPtr<IEnumMoniker> found;
    if (mapper->EnumMatchingFilters(&found, 0, TRUE, MERIT_DO_NOT_USE, TRUE, 1, audio, nullptr, nullptr, FALSE, TRUE, 1,
                                    audio, nullptr, nullptr) != S_OK ||
        !found)
        return effects;
    for (CComPtr<IMoniker> moniker; found->Next(1, &moniker, nullptr) == S_OK; moniker.Release()) {
        CComPtr<IPropertyBag> bag;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
            CLSID clsid{};
            if (SUCCEEDED(CLSIDFromString(BagString(bag, u"CLSID").c_str(), &clsid)))
                effects.emplace_back(clsid, BagString(bag, u"FriendlyName"));
        }
    }
    return effects;
}

void CDXTransform::Stop()
{
    // The flag makes repeated calls harmless, so the error paths and ReleaseGraph can call this
    // without knowing the state.
    if (m_control && m_running)
        m_control->Stop();
    m_running = false;
}

void CDXTransform::ReleaseGraph()
{
    Stop();
    m_push.Release();
    m_read.Release();
    // The effect is taken out of the graph but its reference is kept, so that BuildGraph can add
    // the same instance, with its settings, to a new graph.
    if (m_graph)
        for (IBaseFilter* f : {m_source.p, m_render.p, m_effect.p})
            if (f)
                m_graph->RemoveFilter(f);
    m_events.Release();
    m_control.Release();
    m_source.Release();
    m_render.Release();
    m_graph.Release();
}

HRESULT CDXTransform::BuildGraph()
{
    ReleaseGraph();
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&m_graph));
    if (FAILED(hr))
        return hr;
    if (FAILED(m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control))) || !m_control)
        return E_FAIL;
    // The event interface is optional: without it GraphError reports S_OK, and only results of the
    // calls themselves and the push timeout show a failure.
    m_graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_events));
    // No reference clock: samples pass as fast as the filters take them.
    CComPtr<IMediaFilter> media;
    if (SUCCEEDED(m_graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&media))))
        media->SetSyncSource(nullptr);
    hr = CoCreateInstance(CLSID_QueuedSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&m_source));
    if (SUCCEEDED(hr))
        hr = m_source->QueryInterface(IID_IQueuedSource, reinterpret_cast<void**>(&m_push));
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_QueuedRenderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&m_render));
    if (SUCCEEDED(hr))
        hr = m_render->QueryInterface(IID_IQueuedRenderer, reinterpret_cast<void**>(&m_read));
    // An instance handed in by SetDXFilter or loaded by ReadFromStream is used as it is; only an
    // empty slot is filled from the class ID.
    if (SUCCEEDED(hr) && !m_effect)
        hr = CoCreateInstance(m_clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&m_effect));
    if (SUCCEEDED(hr))
        hr = m_graph->AddFilter(m_source, u"QueuedSorce");
    if (SUCCEEDED(hr))
        hr = m_graph->AddFilter(m_render, u"QueuedRenderer");
    if (SUCCEEDED(hr))
        hr = m_graph->AddFilter(m_effect, u"Effect");
    // The effect is dropped as well, so GetPages, WriteToStream and GetObjectForPropertyPage then
    // answer E_FAIL instead of working on a filter without a graph.
    if (FAILED(hr)) {
        m_effect.Release();
        ReleaseGraph();
    }
    return hr;
}

HRESULT CDXTransform::ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream)
{
    HRESULT hr = S_OK;
    CComPtr<IPin> out = FirstPin(upstream, PINDIR_OUTPUT, &hr);
    if (!out)
        return hr;
    CComPtr<IPin> in = FirstPin(downstream, PINDIR_INPUT, &hr);
    // ConnectDirect inserts no converter filters between the pins, and the null media type leaves
    // them to agree on a format. If they cannot, the connection fails.
    if (in)
        hr = m_graph->ConnectDirect(out, in, nullptr);
    return hr;
}

HRESULT CDXTransform::GraphError(bool waitComplete, DWORD ms)
{
    if (!m_events)
        return S_OK;
    // There are two modes. Without waitComplete the queue is emptied without blocking and the
    // first abort found is returned. With it the call waits in steps of 50 ms for EC_COMPLETE, and
    // the deadline is tested whenever a step brings no event. Running out of time gives S_OK too,
    // so the caller goes on with what has arrived.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        const LONG wait = waitComplete ? 50 : 0;
        if (m_events->GetEvent(&code, &p1, &p2, wait) == S_OK) {
            // Freeing the parameters first does no harm to the test below: for EC_ERRORABORT p1 is
            // the HRESULT itself, not a pointer. A code that is not a failure is turned into
            // E_FAIL.
            m_events->FreeEventParams(code, p1, p2);
            if (code == EC_ERRORABORT)
                return FAILED(static_cast<HRESULT>(p1)) ? static_cast<HRESULT>(p1) : E_FAIL;
            if (code == EC_COMPLETE && waitComplete)
                return S_OK;
            continue;
        }
        if (!waitComplete || std::chrono::steady_clock::now() >= deadline)
            return S_OK;
    }
}

STDMETHODIMP CDXTransform::CreateDXFilterFromCLSID(GUID clsidDXFilter)
{
    ReleaseGraph();
    // Without this release BuildGraph would keep using the old instance and ignore the new class
    // ID.
    m_effect.Release();
    m_clsid = clsidDXFilter;
    return BuildGraph();
}

STDMETHODIMP CDXTransform::SetDXFilter(IUnknown* pBaseFilter, GUID clsidDXFilter)
{
    // The interface is fetched before anything is torn down, so an unsuitable object leaves the
    // present graph as it was.
    CComPtr<IBaseFilter> filter;
    if (!pBaseFilter || FAILED(pBaseFilter->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))))
        return E_FAIL;
    ReleaseGraph();
    m_effect = filter;
    m_clsid = clsidDXFilter;
    return BuildGraph();
}

STDMETHODIMP CDXTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    if (!m_graph)
        return E_UNEXPECTED;
    if (nSamplesPerSec <= 0 || nChannels < 1 || nChannels > 8)
        return E_INVALIDARG;
    // DirectShow refuses to disconnect pins while their filters are running.
    Stop();
    // A second Initialize connects again for the new format.
    for (IBaseFilter* f : {m_source.p, m_effect.p, m_render.p}) {
        CComPtr<IEnumPins> pins;
        if (SUCCEEDED(f->EnumPins(&pins))) {
            for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release())
                m_graph->Disconnect(pin);
        }
    }
    // The format is set before connecting, so that the pins negotiate with it. The effect's input
    // is connected before its output, because a transform filter commonly derives its output type
    // from its input.
    HRESULT hr = m_push->SetFormat(nSamplesPerSec, nChannels);
    if (SUCCEEDED(hr))
        hr = ConnectFilters(m_source, m_effect);
    if (SUCCEEDED(hr))
        hr = ConnectFilters(m_effect, m_render);
    return hr;
}

STDMETHODIMP CDXTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    *ppsaOutput = nullptr;
    if (!m_push)
        return E_UNEXPECTED;
    // The graph starts with the first block and keeps running between calls until GetEndOfStream,
    // a failure or a rebuild stops it.
    if (!m_running) {
        (void)GraphError(false, 0); // drains the events of an earlier run, which are not this one's failure
        HRESULT hr = m_control->Run();
        if (FAILED(hr))
            return hr;
        m_running = true;
    } else if (HRESULT failed = GraphError(false, 0); FAILED(failed)) {
        // The effect failed on an earlier block after its push had returned.
        Stop();
        return failed;
    }
    // The push waits until the streaming thread has taken the block; meanwhile the
    // graph's errors are watched, and an error or a hung effect stops the graph, which
    // ends the push.
    IQueuedSource* push = m_push;
    // psaInput is borrowed by the worker, so this method must not return before the push has
    // ended. That is why the loop below goes on waiting after a failure.
    auto pushed = std::async(std::launch::async, [push, psaInput] { return push->PushAudio(psaInput); });
    const auto deadline = std::chrono::steady_clock::now() + kPushTimeout;
    HRESULT failure = S_OK;
    // Graph errors are polled about every 20 ms. The first error or the timeout is recorded and
    // stops the graph once; later rounds only wait for the push to come back.
    while (pushed.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (SUCCEEDED(failure)) {
            failure = GraphError(false, 0);
            if (SUCCEEDED(failure) && std::chrono::steady_clock::now() >= deadline)
                failure = VFW_E_TIMEOUT;
            if (FAILED(failure))
                m_control->Stop();
        }
    }
    HRESULT hr = pushed.get();
    // Catches an error posted between the last poll and the end of the push.
    if (SUCCEEDED(hr) && SUCCEEDED(failure))
        failure = GraphError(false, 0);
    // The graph's error goes before the push's own result, which may only reflect that the graph
    // was stopped. Stop also clears m_running, so the next block starts the graph again.
    if (FAILED(failure)) {
        Stop();
        return failure;
    }
    if (FAILED(hr))
        return hr;
    return m_read->ReadAudio(ppsaOutput);
}

STDMETHODIMP CDXTransform::GetEndOfStream(SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    *ppsaOutput = nullptr;
    if (!m_push)
        return E_UNEXPECTED;
    HRESULT hr = S_OK;
    // If the graph is not running there is nothing to flush, and only what the renderer still
    // holds is read.
    if (m_running) {
        hr = m_push->DeliverEndOfStream();
        // The effect's tail reaches the renderer on the streaming thread.
        if (SUCCEEDED(hr))
            hr = GraphError(true, kEndOfStreamWait);
    }
    if (SUCCEEDED(hr))
        hr = m_read->ReadAudio(ppsaOutput);
    // Runs after a failure too, so the next Transform starts a new run.
    Stop();
    return hr;
}

STDMETHODIMP CDXTransform::GetPages(CAUUID* pPages)
{
    if (!pPages)
        return E_POINTER;
    CComPtr<ISpecifyPropertyPages> pages;
    if (!m_effect || FAILED(m_effect->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages))))
        return E_FAIL;
    return pages->GetPages(pPages);
}

STDMETHODIMP CDXTransform::WriteToStream(IStream* pStream)
{
    if (!pStream)
        return E_POINTER;
    CComPtr<IPersistStream> persist;
    if (!m_effect || FAILED(m_effect->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist))))
        return E_FAIL;
    // The stream holds the 16-byte class ID followed by the effect's own data, the order
    // ReadFromStream expects. Persistence was checked above, so an effect without it writes
    // nothing.
    HRESULT hr = pStream->Write(&m_clsid, sizeof m_clsid, nullptr);
    if (FAILED(hr))
        return hr;
    return persist->Save(pStream, TRUE);
}

STDMETHODIMP CDXTransform::ReadFromStream(IStream* pStream)
{
    if (!pStream)
        return E_POINTER;
    CLSID clsid{};
    ULONG read = 0;
    HRESULT hr = pStream->Read(&clsid, sizeof clsid, &read);
    if (FAILED(hr))
        return hr;
    // A stream that ends early can report success with fewer bytes, so the count is checked as
    // well.
    if (read != sizeof clsid)
        return E_FAIL;
    // For the same class the settings go into the live instance, and the graph with its
    // connections stays as it is.
    if (m_effect && clsid == m_clsid) {
        CComPtr<IPersistStream> persist;
        if (FAILED(m_effect->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist))))
            return E_FAIL;
        return persist->Load(pStream);
    }
    // A preset or chain file names the class: only a registered audio effect is made,
    // and it replaces the held one only once it has taken its settings.
    bool known = false;
    for (const auto& [effect, name] : AudioEffects())
        known = known || effect == clsid;
    if (!known)
        return E_FAIL;
    CComPtr<IBaseFilter> candidate;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&candidate));
    if (FAILED(hr))
        return hr;
    CComPtr<IPersistStream> persist;
    if (FAILED(candidate->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist))))
        return E_FAIL;
    hr = persist->Load(pStream);
    if (FAILED(hr))
        return hr;
    // From here the old effect is replaced. The new graph has no connected pins, so Initialize
    // must be called before the next Transform.
    ReleaseGraph();
    m_effect = candidate;
    m_clsid = clsid;
    return BuildGraph();
}

STDMETHODIMP CDXTransform::GetMaxSettingsLength(LONG* pnMaxSettingsLength)
{
    if (!pnMaxSettingsLength)
        return E_POINTER;
    CComPtr<IPersistStream> persist;
    if (!m_effect || FAILED(m_effect->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist))))
        return E_FAIL;
    ULARGE_INTEGER size{};
    // If the effect reports 100 bytes, the answer is 116. The limit below is 16 less than the
    // largest LONG, so the sum cannot overflow.
    HRESULT hr = persist->GetSizeMax(&size);
    if (FAILED(hr))
        return hr;
    // The CLSID comes on top; a size that would not fit the answer is refused.
    if (size.QuadPart > 0x7FFFFFFFull - 16)
        return E_FAIL;
    *pnMaxSettingsLength = static_cast<LONG>(size.QuadPart + 16);
    return S_OK;
}

STDMETHODIMP CDXTransform::GetName(BSTR* pbstrName)
{
    if (!pbstrName)
        return E_POINTER;
    std::u16string name;
    // Searches the registered effects on each call. An effect that is not among them gets an empty
    // name and S_OK, not an error.
    for (const auto& [effect, friendly] : AudioEffects())
        if (effect == m_clsid) {
            name = friendly;
            break;
        }
    *pbstrName = SysAllocString(name.c_str());
    return *pbstrName ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CDXTransform::GetObjectForPropertyPage(IUnknown** ppObject)
{
    if (!ppObject)
        return E_POINTER;
    *ppObject = nullptr;
    if (!m_effect)
        return E_FAIL;
    // QueryInterface adds a reference, which the caller must release.
    return m_effect->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppObject));
}
