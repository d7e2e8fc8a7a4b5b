// The filter graph: filters and connections (direct, or through parsers and decoders that
// the mapper offers by merit), state changes from the renderers upstream, the event queue
// and the stream's duration and position.
#include <algorithm>
#include <chrono>
#include <deque>
#include <set>

#include "dshow/baseclasses.h"
#include "dshow/system.h"
#include "win/strings.h"

namespace dshow {

CUnknown* CreateFileSource(LPUNKNOWN pUnk, HRESULT* phr);

namespace {

using Pins = std::vector<CComPtr<IPin>>;

// Collects the pins of one direction in the filter's own enumeration order, each held by a
// reference. A filter whose enumeration fails yields an empty list, which callers treat like a
// filter without such pins. The list is a snapshot, so callers may disconnect pins while they walk
// it.
Pins PinsOf(IBaseFilter* f, PIN_DIRECTION dir)
{
    Pins pins;
    CComPtr<IEnumPins> e;
    if (FAILED(f->EnumPins(&e)) || e == nullptr)
        return pins;
    for (;;) {
        CComPtr<IPin> p;
        if (e->Next(1, &p, nullptr) != S_OK)
            break;
        PIN_DIRECTION d;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir)
            pins.push_back(std::move(p));
    }
    return pins;
}

// Gives null when the pin can't name its filter. Attach takes over the reference that QueryPinInfo
// already added; a plain assignment would add a second one and leak the filter.
CComPtr<IBaseFilter> FilterOf(IPin* pin)
{
    PIN_INFO info{};
    CComPtr<IBaseFilter> f;
    if (SUCCEEDED(pin->QueryPinInfo(&info)))
        f.Attach(info.pFilter); // with a reference
    return f;
}

// Merit above which the mapper's filters may be inserted by Connect.
constexpr DWORD kIntelligentMerit = MERIT_DO_NOT_USE + 1;
// Bounds the length of a chain, not the number of candidates tried: depths 0 to 3 each insert one
// filter, so at most four stand between the two pins, and depth 4 is refused.
constexpr int kMaxInsertDepth = 4;

struct Event {
    LONG code;
    LONG_PTR p1, p2;
};

} // namespace

// Holds a set of filters and drives them as one. AddFilter and the connect methods shape the
// graph, connecting only while it is stopped; Run, Pause and Stop walk the filters in the sequence
// that Ordered gives; filters report back through Notify, whose queue GetEvent and
// WaitForCompletion drain. m_lock covers the filter list and the state changes, m_eventLock the
// queue and the completion counters, so a thread waiting for an event doesn't hold up a state
// change.
class CFilterGraph : public CUnknown,
                     public IGraphBuilder,
                     public IMediaControl,
                     public IMediaEventEx,
                     public IMediaSeeking,
                     public IMediaFilter,
                     public IMediaEventSink {
public:
    CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(u"Filter graph", pUnk, phr) {}

    ~CFilterGraph() override
    {
        StopAll();
        // Break every connection first: pins of one filter hold pins of the next.
        for (auto& e : m_filters)
            DisconnectFilter(e.filter);
        for (auto& e : m_filters) {
            // A filter can outlive the graph through a client's reference, and by DirectShow's
            // rules it keeps its graph pointer uncounted, so it has to be told here to forget the
            // graph.
            e.filter->JoinFilterGraph(nullptr, nullptr);
            e.filter = nullptr;
        }
        m_filters.clear();
    }

    // IUnknown of every base: the owner's.
    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        // The casts pick one base each: the class inherits several interface tables, and a void
        // pointer to the wrong one would call the wrong methods. IGraphBuilder derives from
        // IFilterGraph, so one pointer answers both ids.
        if (riid == IID_IGraphBuilder || riid == IID_IFilterGraph)
            return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
        if (riid == IID_IMediaControl)
            return GetInterface(static_cast<IMediaControl*>(this), ppv);
        if (riid == IID_IMediaEventEx || riid == IID_IMediaEvent)
            return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        if (riid == IID_IMediaFilter || riid == IID_IPersist)
            return GetInterface(static_cast<IMediaFilter*>(this), ppv);
        if (riid == IID_IMediaEventSink)
            return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // ---- IFilterGraph ----
    STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override
    {
        if (pFilter == nullptr)
            return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // The same object can't be in the graph twice. A clashing name alone is not an error and
        // is settled below.
        for (auto& e : m_filters)
            if (e.filter == pFilter)
                return VFW_E_DUPLICATE_NAME;
        std::u16string name = pName != nullptr ? std::u16string(pName) : std::u16string();
        HRESULT result = S_OK;
        // A missing name starts from "Filter" and gets a number, so the first such filter is
        // "Filter 1". If "Video" is taken, the new filter becomes "Video 1", or "Video 2" if that
        // is taken as well. Only a change to a name the caller gave is reported, through the
        // success code VFW_S_DUPLICATE_NAME.
        if (name.empty() || NameTaken(name)) {
            if (!name.empty())
                result = VFW_S_DUPLICATE_NAME;
            const std::u16string base = name.empty() ? std::u16string(u"Filter") : name;
            for (int i = 1; name.empty() || NameTaken(name); ++i)
                name = base + u" " + win::Utf8ToUtf16(std::to_string(i));
        }
        // The filter joins before it is listed, so one that refuses leaves m_filters unchanged.
        HRESULT hr = pFilter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), name.c_str());
        if (FAILED(hr))
            return hr;
        m_filters.push_back({pFilter, name});
        // Carries an earlier SetSyncSource(nullptr) over to filters that arrive later, including
        // those that ConnectThroughMapper inserts.
        if (m_noClock)
            pFilter->SetSyncSource(nullptr);
        return result;
    }

    // Undoes AddFilter step by step: stop, break the connections at both ends, forget the graph,
    // drop the reference. The erase may destroy the filter if the caller holds no reference of its
    // own, so pFilter must not be used after it. A null pointer matches no entry and ends as not
    // found.
    STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (auto it = m_filters.begin(); it != m_filters.end(); ++it) {
            if (it->filter != pFilter)
                continue;
            if (m_state != State_Stopped)
                pFilter->Stop();
            DisconnectFilter(pFilter);
            pFilter->JoinFilterGraph(nullptr, nullptr);
            m_filters.erase(it); // and its reference
            return S_OK;
        }
        return VFW_E_NOT_FOUND;
    }

    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }

    // Compares names exactly, case included, against the names as AddFilter settled them, which
    // may differ from what the caller passed there. On success the caller owns a new reference.
    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override
    {
        if (pName == nullptr || ppFilter == nullptr)
            return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (auto& e : m_filters) {
            if (e.name == pName)
                return e.filter.CopyTo(ppFilter);
        }
        *ppFilter = nullptr;
        return VFW_E_NOT_FOUND;
    }

    // Joins exactly these two pins and never inserts a filter. Both owners must be in this graph:
    // state changes walk m_filters, so a filter outside it would stay stopped while its peer runs.
    STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override
    {
        if (ppinOut == nullptr || ppinIn == nullptr)
            return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        HRESULT hr = CheckInGraph(ppinOut);
        if (SUCCEEDED(hr))
            hr = CheckInGraph(ppinIn);
        if (FAILED(hr))
            return hr;
        return ppinOut->Connect(ppinIn, pmt);
    }

    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }

    STDMETHODIMP Disconnect(IPin* ppin) override
    {
        if (ppin == nullptr)
            return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return ppin->Disconnect();
    }

    // Creates no clock and leaves the present filters alone; it only keeps AddFilter from clearing
    // the clock of later ones.
    STDMETHODIMP SetDefaultSyncSource() override
    {
        m_noClock = false;
        return S_OK;
    }

    // ---- IGraphBuilder ----
    STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override
    {
        if (ppinOut == nullptr || ppinIn == nullptr)
            return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_state != State_Stopped)
            return VFW_E_NOT_STOPPED;
        // The direct attempt comes first, so the mapper is asked only when the two pins can't
        // agree by themselves.
        HRESULT hr = ppinOut->Connect(ppinIn, nullptr);
        if (SUCCEEDED(hr))
            return hr;
        HRESULT hrInsert = ConnectThroughMapper(ppinOut, ppinIn, 0);
        // If no chain is found, the caller gets the error of the direct attempt, which tells more
        // than a plain VFW_E_CANNOT_CONNECT.
        return SUCCEEDED(hrInsert) ? hrInsert : (hrInsert == VFW_E_CANNOT_CONNECT ? hr : hrInsert);
    }

    STDMETHODIMP Render(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }

    STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override
    {
        if (lpcwstrFileName == nullptr || ppFilter == nullptr)
            return E_POINTER;
        *ppFilter = nullptr;
        HRESULT hr = S_OK;
        CUnknown* obj = CreateFileSource(nullptr, &hr);
        if (obj == nullptr)
            return E_OUTOFMEMORY;
        CComPtr<IBaseFilter> filter;
        CComPtr<IFileSourceFilter> source;
        QueryNewObject(obj, S_OK, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
        filter.QueryInterface(&source);
        // The file is loaded before the filter joins, so a file that fails to load leaves the
        // graph as it was. Without a filter name the file name is used. AddFilter may still rename
        // the filter, but its VFW_S_DUPLICATE_NAME is not passed on: the caller sees S_OK.
        hr = source->Load(lpcwstrFileName, nullptr);
        source = nullptr;
        if (SUCCEEDED(hr))
            hr = AddFilter(filter, lpcwstrFilterName != nullptr ? lpcwstrFilterName : lpcwstrFileName);
        if (FAILED(hr))
            return hr;
        *ppFilter = filter.Detach();
        return S_OK;
    }

    STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
    STDMETHODIMP Abort() override { return S_OK; }
    STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

    // ---- IDispatch of the control and event interfaces: not scriptable here ----
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override
    {
        if (pctinfo != nullptr)
            *pctinfo = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    // ---- IMediaControl ----
    STDMETHODIMP Run() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_state == State_Running)
            return S_OK;
        // A stopped graph goes through the paused state first, so a filter never gets Run straight
        // after Stop.
        if (m_state == State_Stopped) {
            HRESULT hr = Pause();
            if (FAILED(hr))
                return hr;
        }
        {
            // The counters are set before any filter runs, because a renderer may post its
            // EC_COMPLETE from inside its own Run. Notify can be called on other threads, hence
            // the lock.
            std::lock_guard<std::mutex> e(m_eventLock);
            m_completes = 0;
            m_renderers = CountRenderers();
        }
        for (IBaseFilter* f : Ordered()) {
            HRESULT hr = f->Run(0);
            if (FAILED(hr)) {
                // One filter's failure stops them all, so the graph doesn't stay half running.
                StopAll();
                return hr;
            }
        }
        m_state = State_Running;
        return S_OK;
    }

    // One body serves both IMediaControl and IMediaFilter, whose Pause has the same signature.
    // Renderers pause before sources, so they are ready to take data by the time a source begins
    // to push it.
    STDMETHODIMP Pause() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (IBaseFilter* f : Ordered()) {
            HRESULT hr = f->Pause();
            if (FAILED(hr)) {
                StopAll();
                return hr;
            }
        }
        m_state = State_Paused;
        return S_OK;
    }

    STDMETHODIMP Stop() override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return StopAll();
    }

    // The timeout is ignored: the answer is the last state recorded by Run, Pause or StopAll, with
    // no wait for filters still finishing a transition.
    STDMETHODIMP GetState(LONG, OAFilterState* pfs) override
    {
        if (pfs == nullptr)
            return E_POINTER;
        *pfs = m_state;
        return S_OK;
    }

    STDMETHODIMP RenderFile(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP StopWhenReady() override { return Stop(); }

    // ---- IMediaEvent(Ex) ----
    STDMETHODIMP GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }

    // Takes the oldest event off the queue. A timeout of 0 only polls, a negative one waits
    // without limit, and a positive one waits that many milliseconds. If the queue is still empty,
    // the result is E_ABORT and the outputs are left unwritten.
    STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override
    {
        if (lEventCode == nullptr || lParam1 == nullptr || lParam2 == nullptr)
            return E_POINTER;
        std::unique_lock<std::mutex> lock(m_eventLock);
        if (m_events.empty() && msTimeout != 0) {
            // Rechecked under the lock at each wake-up, so a spurious wake-up, or an event that
            // another waiter took first, just resumes the wait.
            auto ready = [&] { return !m_events.empty(); };
            if (msTimeout < 0)
                m_eventReady.wait(lock, ready);
            else
                m_eventReady.wait_for(lock, std::chrono::milliseconds(msTimeout), ready);
        }
        if (m_events.empty())
            return E_ABORT;
        Event e = m_events.front();
        m_events.pop_front();
        *lEventCode = e.code;
        *lParam1 = e.p1;
        *lParam2 = e.p2;
        return S_OK;
    }

    STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override
    {
        if (pEvCode == nullptr)
            return E_POINTER;
        // The deadline is fixed once, so unrelated events don't extend the wait: with 500 ms given
        // and another event arriving after 200, the next GetEvent gets about 300. The remainder is
        // clamped to 0, because a negative value would make GetEvent wait without limit.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msTimeout < 0 ? 0 : msTimeout);
        for (;;) {
            LONG code;
            LONG_PTR p1, p2;
            LONG wait =
                msTimeout < 0
                    ? -1
                    : static_cast<LONG>(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                   deadline - std::chrono::steady_clock::now())
                                                                   .count()));
            if (GetEvent(&code, &p1, &p2, wait) != S_OK) {
                *pEvCode = 0;
                return VFW_E_TIMEOUT;
            }
            // Other events are taken off the queue and dropped here, so a caller that needs them
            // has to loop over GetEvent itself.
            if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
                *pEvCode = code;
                return S_OK;
            }
        }
    }

    STDMETHODIMP CancelDefaultHandling(LONG) override { return S_OK; }
    STDMETHODIMP RestoreDefaultHandling(LONG) override { return S_OK; }
    STDMETHODIMP FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
    STDMETHODIMP SetNotifyWindow(OAHWND, LONG, LONG_PTR) override { return S_OK; }
    STDMETHODIMP SetNotifyFlags(LONG) override { return S_OK; }
    STDMETHODIMP GetNotifyFlags(LONG* p) override
    {
        if (p == nullptr)
            return E_POINTER;
        *p = 0;
        return S_OK;
    }

    // ---- IMediaEventSink ----
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override
    {
        {
            // Takes only m_eventLock. A filter's streaming thread can therefore post while another
            // thread holds m_lock and waits for that filter to stop; taking m_lock here could
            // deadlock the two.
            std::lock_guard<std::mutex> lock(m_eventLock);
            if (EventCode == EC_COMPLETE) {
                // One completion for the graph, once every renderer has completed.
                if (++m_completes < m_renderers)
                    return S_OK;
                // With three renderers, completions 1 and 2 return early and the third gets here.
                // The event now speaks for the whole graph, so the sender's own second parameter
                // is cleared.
                EventParam2 = 0;
            }
            m_events.push_back({EventCode, EventParam1, EventParam2});
        }
        // Signalled after the lock is released, so a woken thread needn't block on it again at
        // once.
        m_eventReady.notify_all();
        return S_OK;
    }

    // ---- IMediaSeeking: answered by the filters that can ----
    STDMETHODIMP GetCapabilities(DWORD* p) override
    {
        if (p == nullptr)
            return E_POINTER;
        *p = 0;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD* p) override { return p == nullptr ? E_POINTER : S_FALSE; }
    // Media time is the only format, and the other format methods build on this test. Null counts
    // as unsupported, so SetTimeFormat answers it with E_INVALIDARG.
    STDMETHODIMP IsFormatSupported(const GUID* f) override
    {
        return f != nullptr && *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID* f) override { return GetTimeFormat(f); }
    STDMETHODIMP GetTimeFormat(GUID* f) override
    {
        if (f == nullptr)
            return E_POINTER;
        *f = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
    STDMETHODIMP SetTimeFormat(const GUID* f) override { return IsFormatSupported(f) == S_OK ? S_OK : E_INVALIDARG; }
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override
    {
        return AskSeekers(pDuration, [](IMediaSeeking* s, LONGLONG* v) { return s->GetDuration(v); });
    }
    // SetPositions is not offered, so no earlier stop can be set and the stop position equals the
    // duration.
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override { return GetDuration(pStop); }
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override
    {
        return AskSeekers(pCurrent, [](IMediaSeeking* s, LONGLONG* v) { return s->GetCurrentPosition(v); });
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override
    {
        // Either pointer may be null and is then skipped. A failure on the current position ends
        // the call before the stop position is asked.
        HRESULT hr = S_OK;
        if (pCurrent != nullptr)
            hr = GetCurrentPosition(pCurrent);
        if (SUCCEEDED(hr) && pStop != nullptr)
            hr = GetStopPosition(pStop);
        return hr;
    }
    STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    // Only normal speed is accepted, in step with the fixed 1.0 that GetRate reports.
    STDMETHODIMP SetRate(double dRate) override { return dRate == 1.0 ? S_OK : E_NOTIMPL; }
    STDMETHODIMP GetRate(double* p) override
    {
        if (p == nullptr)
            return E_POINTER;
        *p = 1.0;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG* p) override
    {
        if (p == nullptr)
            return E_POINTER;
        *p = 0;
        return S_OK;
    }

    // ---- IMediaFilter of the graph ----
    STDMETHODIMP GetClassID(CLSID* p) override
    {
        if (p == nullptr)
            return E_POINTER;
        *p = CLSID_FilterGraph;
        return S_OK;
    }
    // The start time is not used: the filters are started with 0, as through IMediaControl.
    STDMETHODIMP Run(REFERENCE_TIME) override { return Run(); }
    STDMETHODIMP GetState(DWORD ms, FILTER_STATE* State) override
    {
        if (State == nullptr)
            return E_POINTER;
        OAFilterState s = 0;
        // The cast selects the IMediaControl overload. The pointer is valid here, so that call
        // can't fail and its result needs no test.
        GetState(static_cast<LONG>(ms), &s);
        *State = static_cast<FILTER_STATE>(s);
        return S_OK;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Only running without a clock is offered: every renderer renders at once.
        if (pClock != nullptr)
            return E_NOTIMPL;
        m_noClock = true;
        for (auto& e : m_filters)
            e.filter->SetSyncSource(nullptr);
        return S_OK;
    }
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override
    {
        if (pClock == nullptr)
            return E_POINTER;
        *pClock = nullptr;
        return S_OK;
    }

private:
    // The reference keeps the filter alive while it is in the graph. The name is the one passed to
    // JoinFilterGraph, after any renaming.
    struct Entry {
        CComPtr<IBaseFilter> filter;
        std::u16string name;
    };

    bool NameTaken(const std::u16string& name) const
    {
        for (auto& e : m_filters)
            if (e.name == name)
                return true;
        return false;
    }

    // Looks up the pin's owner among the entries. A pin that can't name its owner gives null,
    // which matches nothing because AddFilter refuses null.
    HRESULT CheckInGraph(IPin* pin)
    {
        CComPtr<IBaseFilter> f = FilterOf(pin);
        bool found = false;
        for (auto& e : m_filters)
            found = found || e.filter == f.p;
        return found ? S_OK : VFW_E_NOT_IN_GRAPH;
    }

    // In DirectShow each end keeps its own record of a connection, so the peer is disconnected as
    // well; otherwise it would go on holding a pin of a filter that is leaving. The peer goes
    // first, while this pin can still name it.
    static void DisconnectFilter(IBaseFilter* f)
    {
        for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT}) {
            for (const CComPtr<IPin>& p : PinsOf(f, dir)) {
                if (CComPtr<IPin> peer; SUCCEEDED(p->ConnectedTo(&peer)) && peer != nullptr)
                    peer->Disconnect();
                p->Disconnect();
            }
        }
    }

    // Downstream filters before the filters that feed them.
    std::vector<IBaseFilter*> Ordered()
    {
        // Makes passes over the filters, taking each one whose connected downstream filters are
        // already taken. For source, decoder and renderer added in that order, pass 1 takes the
        // renderer, pass 2 the decoder and pass 3 the source. The returned pointers carry no
        // reference and hold only while m_filters keeps the entries.
        std::vector<IBaseFilter*> order;
        std::set<IBaseFilter*> done;
        std::vector<IBaseFilter*> all;
        for (auto& e : m_filters)
            all.push_back(e.filter);
        while (order.size() < all.size()) {
            bool progressed = false;
            for (IBaseFilter* f : all) {
                if (done.count(f) != 0)
                    continue;
                bool ready = true;
                for (const CComPtr<IPin>& p : PinsOf(f, PINDIR_OUTPUT)) {
                    if (CComPtr<IPin> peer; SUCCEEDED(p->ConnectedTo(&peer)) && peer != nullptr) {
                        CComPtr<IBaseFilter> down = FilterOf(peer);
                        // A peer on the same filter, or on one outside the graph, isn't waited
                        // for: it could never be marked done beforehand, and the filter would
                        // never become ready.
                        if (down != nullptr && down != f && done.count(down) == 0 &&
                            std::find(all.begin(), all.end(), down.p) != all.end())
                            ready = false;
                    }
                }
                if (ready) {
                    order.push_back(f);
                    done.insert(f);
                    progressed = true;
                }
            }
            if (!progressed) { // a cycle: take the rest as they are
                // insert reports whether the filter was new, so each one still appears exactly
                // once, and the outer loop ends because order is now full.
                for (IBaseFilter* f : all)
                    if (done.insert(f).second)
                        order.push_back(f);
            }
        }
        return order;
    }

    // Counts the filters from which Notify awaits EC_COMPLETE: those with inputs and no outputs,
    // and those that are fed but have no output connected, where the stream ends as well. A
    // source, with outputs only, falls in neither group.
    int CountRenderers()
    {
        int n = 0;
        for (auto& e : m_filters) {
            const Pins ins = PinsOf(e.filter, PINDIR_INPUT);
            const Pins outs = PinsOf(e.filter, PINDIR_OUTPUT);
            bool inConnected = false, outConnected = false;
            for (const CComPtr<IPin>& p : ins)
                if (CComPtr<IPin> peer; SUCCEEDED(p->ConnectedTo(&peer)) && peer != nullptr)
                    inConnected = true;
            for (const CComPtr<IPin>& p : outs)
                if (CComPtr<IPin> peer; SUCCEEDED(p->ConnectedTo(&peer)) && peer != nullptr)
                    outConnected = true;
            if (!ins.empty() && outs.empty())
                ++n; // a renderer, connected or not (an unconnected one completes at once)
            else if (inConnected && !outConnected)
                ++n;
        }
        return std::max(n, 1);
    }

    // Carries on after a failure so that every filter gets its Stop, then returns the first error.
    // The state is recorded as stopped even then. Callers hold m_lock, except the destructor.
    HRESULT StopAll()
    {
        HRESULT result = S_OK;
        for (IBaseFilter* f : Ordered()) {
            HRESULT hr = f->Stop();
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
        m_state = State_Stopped;
        return result;
    }

    // Asks the filters in the order they were added and takes the first success. If none succeeds,
    // the result is the last seeker's error, or E_NOTIMPL when no filter offers IMediaSeeking.
    // *out is written only on success.
    template <class Fn> HRESULT AskSeekers(LONGLONG* out, Fn fn)
    {
        if (out == nullptr)
            return E_POINTER;
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        HRESULT result = E_NOTIMPL;
        for (auto& e : m_filters) {
            CComQIPtr<IMediaSeeking> s(e.filter);
            if (s == nullptr)
                continue;
            LONGLONG v = 0;
            HRESULT hr = fn(s.p, &v);
            if (SUCCEEDED(hr)) {
                *out = v;
                return S_OK;
            }
            result = hr;
        }
        return result;
    }

    // Returns a flat list of major type and subtype in turn, the form EnumMatchingFilters reads.
    // The limit of 64 GUIDs means 32 media types and also ends the loop on an enumerator that
    // never runs out.
    std::vector<GUID> OfferedTypes(IPin* pin)
    {
        std::vector<GUID> types;
        CComPtr<IEnumMediaTypes> e;
        if (SUCCEEDED(pin->EnumMediaTypes(&e)) && e != nullptr) {
            AM_MEDIA_TYPE* mt = nullptr;
            while (types.size() < 64 && e->Next(1, &mt, nullptr) == S_OK) {
                types.push_back(mt->majortype);
                types.push_back(mt->subtype);
                // Each media type belongs to the receiver, who must free it together with its
                // format block.
                DeleteMediaType(mt);
            }
        }
        return types;
    }

    // Compares class ids, not objects, so a second instance of a class counts as present. A filter
    // that can't give its class id is passed over.
    bool ClassInGraph(const CLSID& clsid)
    {
        for (auto& e : m_filters) {
            CLSID c{};
            if (SUCCEEDED(e.filter->GetClassID(&c)) && c == clsid)
                return true;
        }
        return false;
    }

    // Inserts one filter from the mapper between the pins (and more behind it, up to a
    // bound), best merit first. Filters at or below MERIT_DO_NOT_USE are never asked.
    HRESULT ConnectThroughMapper(IPin* out, IPin* in, int depth)
    {
        if (depth >= kMaxInsertDepth)
            return VFW_E_CANNOT_CONNECT;
        CComPtr<IFilterMapper2> mapper;
        HRESULT hr = mapper.CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER);
        if (FAILED(hr))
            return VFW_E_CANNOT_CONNECT;
        std::vector<GUID> types = OfferedTypes(out);
        CComPtr<IEnumMoniker> e;
        // The list holds two GUIDs per type, so half its size is the pair count. With no types
        // offered the count is 0, and any filter with an input pin and enough merit is a
        // candidate. Nothing is asked about outputs, because the wanted pin may be reachable only
        // through further filters.
        hr = mapper->EnumMatchingFilters(&e, 0, FALSE, kIntelligentMerit, TRUE, static_cast<DWORD>(types.size() / 2),
                                         types.empty() ? nullptr : types.data(), nullptr, nullptr, FALSE, FALSE, 0,
                                         nullptr, nullptr, nullptr);
        mapper = nullptr;
        if (FAILED(hr) || e == nullptr)
            return VFW_E_CANNOT_CONNECT;
        HRESULT result = VFW_E_CANNOT_CONNECT;
        while (result != S_OK) {
            CComPtr<IMoniker> m;
            if (e->Next(1, &m, nullptr) != S_OK)
                break;
            CComPtr<IBaseFilter> f;
            if (SUCCEEDED(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f)))) {
                CLSID clsid{};
                f->GetClassID(&clsid);
                // The candidate joins the graph before it is tried, so deeper calls find its class
                // there and don't insert it again behind itself. If no route works, RemoveFilter
                // takes it out and the next candidate gets its turn.
                if (!ClassInGraph(clsid) && SUCCEEDED(AddFilter(f, nullptr))) {
                    if (SUCCEEDED(TryThrough(f, out, in, depth)))
                        result = S_OK;
                    else
                        RemoveFilter(f);
                }
            }
        }
        return result;
    }

    // Expects f to be in the graph already. For each input of f it connects out, then looks for an
    // output that reaches in, first directly and then through more filters one level deeper. On
    // failure out is left unconnected, ready for the next candidate.
    HRESULT TryThrough(IBaseFilter* f, IPin* out, IPin* in, int depth)
    {
        HRESULT result = VFW_E_CANNOT_CONNECT;
        for (const CComPtr<IPin>& fin : PinsOf(f, PINDIR_INPUT)) {
            if (FAILED(out->Connect(fin, nullptr)))
                continue;
            // The outputs are listed only after the input is connected, because a parser may
            // create its output pins from what it finds in the stream.
            for (const CComPtr<IPin>& fout : PinsOf(f, PINDIR_OUTPUT)) {
                if (SUCCEEDED(fout->Connect(in, nullptr)) || SUCCEEDED(ConnectThroughMapper(fout, in, depth + 1))) {
                    result = S_OK;
                    break;
                }
            }
            if (result == S_OK)
                break;
            // Both ends must let go before the next input is tried, since out can't connect while
            // it still has a peer.
            out->Disconnect();
            fin->Disconnect();
        }
        return result;
    }

    // Recursive because methods that hold it call one another: Run calls Pause, and Connect
    // reaches AddFilter and RemoveFilter through the mapper.
    std::recursive_mutex m_lock;
    std::vector<Entry> m_filters;
    FILTER_STATE m_state = State_Stopped;
    bool m_noClock = false;
    // Run takes this lock while holding m_lock, so code that holds this one must not take m_lock.
    std::mutex m_eventLock;
    std::condition_variable m_eventReady;
    std::deque<Event> m_events;
    int m_completes = 0;
    // Starts at 1, so a completion posted before the first Run goes straight to the queue.
    int m_renderers = 1;
};

// A failed allocation gives null instead of an exception, and phr is then not written, so the
// caller has to test the pointer.
CUnknown* CreateFilterGraph(LPUNKNOWN pUnk, HRESULT* phr) { return new (std::nothrow) CFilterGraph(pUnk, phr); }

} // namespace dshow
