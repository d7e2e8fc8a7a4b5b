/*
 * Builds and drives a DirectShow graph that runs from a source filter through the added effects,
 * in order, to a render filter. BuildGraph makes a looped preview into a playback device,
 * BuildProcessingGraph a single pass into a writer; both share MakeSource and
 * AddEffectsAndConnect. Effects must be added before a build, and Run comes after it. A build does
 * not clear the graph of earlier filters, so Reset belongs between two builds, after which the
 * effects are added anew. Stop waits only a limited time and may replace the graph, after which
 * another build is needed.
 */
#include "DShowPreviewPlayer.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "com/com.h"
#include "Zezevezovi5.h"

namespace {

// Gives null both for a null object and for one without the interface, so callers need only test
// the result.
template <class T> CComPtr<T> Query(IUnknown* unk, REFIID iid)
{
    CComPtr<T> p;
    if (unk)
        unk->QueryInterface(iid, reinterpret_cast<void**>(&p));
    return p;
}

// Finds the first pin of the wanted direction, whether or not it is already connected; null when
// the filter is null or has no such pin.
CComPtr<IPin> FirstPin(IBaseFilter* f, PIN_DIRECTION want)
{
    CComPtr<IEnumPins> e;
    if (!f || FAILED(f->EnumPins(&e)) || !e)
        return CComPtr<IPin>();
    CComPtr<IPin> found;
    while (!found) {
        CComPtr<IPin> p;
        if (e->Next(1, &p, nullptr) != S_OK)
            break;
        PIN_DIRECTION d;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == want)
            found = std::move(p);
        else
            p.Release();
    }
    e.Release();
    return found;
}

CComPtr<IBaseFilter> CreateFilter(REFCLSID clsid)
{
    CComPtr<IBaseFilter> f;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f));
    return f;
}

// The references a bounded call's thread drops once the call has returned: those of a graph
// whose streaming thread was still stuck when the caller gave up on it.
struct Leftovers {
    std::mutex lock;
    // Set under the lock when the call returns. From then on Keep takes nothing, as the thread has
    // already collected what it will drop.
    bool returned = false;
    std::vector<CComPtr<IUnknown>> held;

    // Keeps a reference to `p` until the call returns (none if it has).
    void Keep(IUnknown* p)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!returned && p)
            held.emplace_back(p);
    }
};

// Runs a media-control call that may wait on the streaming thread, giving up after the
// bound: the call then finishes (or not) on its own thread, which holds its references and,
// when the call returns, drops what the caller handed to `leftovers` meanwhile.
bool Bounded(IMediaControl* control, HRESULT (IMediaControl::*call)(), DWORD ms,
             const std::shared_ptr<Leftovers>& leftovers)
{
    // Without a graph there is nothing to wait for, which counts as done.
    if (!control)
        return true;
    CComPtr<IMediaControl> held(control);
    // Shared because the caller may give up and leave first; the thread must still have a live
    // promise to set. Destroying this future does not wait for the thread.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    std::thread([held = std::move(held), call, done, leftovers]() mutable {
        CoInitialize(nullptr);
        (held.p->*call)();
        held.Release();
        std::vector<CComPtr<IUnknown>> late;
        {
            // The references are swapped out under the lock but released outside it, so that
            // tearing down a graph cannot block a caller in Keep.
            std::lock_guard<std::mutex> guard(leftovers->lock);
            leftovers->returned = true;
            late.swap(leftovers->held);
        }
        // Must come before CoUninitialize, while COM is still initialised on this thread.
        late.clear();
        CoUninitialize();
        done->set_value();
    }).detach();
    // True means the call returned in time, not that it succeeded: its HRESULT is not looked at.
    return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

} // namespace

namespace processing {

bool ConnectFilters(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down)
{
    CComPtr<IPin> out = FirstPin(up, PINDIR_OUTPUT);
    CComPtr<IPin> in = FirstPin(down, PINDIR_INPUT);
    // ConnectDirect joins the two pins without inserting converters between them, so they must
    // agree on a format themselves. Both filters must already be in the graph.
    bool ok = out && in && graph->ConnectDirect(out, in, nullptr) == S_OK;
    out.Release();
    in.Release();
    return ok;
}

} // namespace processing

CDShowPreviewPlayer::CDShowPreviewPlayer() { CreateGraph(); }

CDShowPreviewPlayer::~CDShowPreviewPlayer()
{
    // Comes first so that streaming has ended, or the stuck graph has been handed over, before the
    // effects are released.
    Stop();
    for (CComPtr<IUnknown>& e : m_effects)
        e.Release();
    m_effects.clear();
    m_pPlaybackDevice.Release();
    ReleaseGraph();
}

// If the graph cannot be created both pointers stay null: the builds and Run then answer false,
// and Stop answers true.
void CDShowPreviewPlayer::CreateGraph()
{
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&m_pGraph));
    m_pMediaControl = Query<IMediaControl>(m_pGraph, IID_IMediaControl);
}

void CDShowPreviewPlayer::ReleaseGraph()
{
    m_pRenderFilter.Release();
    m_pSourceFilter.Release();
    m_pMediaControl.Release();
    m_pGraph.Release();
}

void CDShowPreviewPlayer::AddEffect(IUnknown* effect)
{
    if (!effect)
        return;
    // Holds a reference until Reset or destruction. The order of the calls is the order in which
    // the audio passes through the effects.
    m_effects.emplace_back(effect);
}

CComPtr<IBaseFilter> CDShowPreviewPlayer::MakeSource(IAudioReader* reader, const CSection& section, bool loop)
{
    CComPtr<IBaseFilter> source = CreateFilter(CLSID_QuillonSourceFilter);
    CComPtr<IQuillonSource> control = Query<IQuillonSource>(source, IID_IQuillonSource);
    // Each step runs only if those before it succeeded, and the filter joins the graph last, fully
    // set up. Any failure gives a null source.
    bool ok = control && SUCCEEDED(control->SetAudioReader(reader)) && SUCCEEDED(control->SetLoop(loop ? 1 : 0)) &&
              SUCCEEDED(control->SetRange(section.m_nBegin, section.m_nEnd)) &&
              SUCCEEDED(m_pGraph->AddFilter(source, nullptr));
    control.Release();
    if (!ok)
        source.Release();
    return source;
}

bool CDShowPreviewPlayer::AddEffectsAndConnect()
{
    // The upstream end of the next connection. With two effects the links are source to first,
    // first to second, second to renderer; with none, the source is joined straight to the
    // renderer.
    CComPtr<IBaseFilter> previous(m_pSourceFilter);
    bool ok = true;
    for (IUnknown* effect : m_effects) {
        CComPtr<IBaseFilter> filter;
        // An effect offering IAudioTransform is hosted in a wrapper filter; any other must itself
        // be a filter. The transform is asked for first, so an object that is both gets the
        // wrapper.
        if (CComPtr<IAudioTransform> t = Query<IAudioTransform>(effect, IID_IAudioTransform)) {
            filter = CreateFilter(CLSID_TransformWrapper);
            CComPtr<IAudioTransformWrapper> w = Query<IAudioTransformWrapper>(filter, IID_IAudioTransformWrapper);
            // Dropping the filter makes the test below fail, which ends the build.
            if (!w || FAILED(w->SetTransform(t)))
                filter.Release();
            w.Release();
            t.Release();
        } else {
            filter = Query<IBaseFilter>(effect, IID_IBaseFilter);
        }
        ok = filter && SUCCEEDED(m_pGraph->AddFilter(filter, nullptr)) &&
             processing::ConnectFilters(m_pGraph, previous, filter);
        previous = std::move(filter);
        if (!ok)
            break;
    }
    if (ok)
        ok = processing::ConnectFilters(m_pGraph, previous, m_pRenderFilter);
    previous.Release();
    return ok;
}

bool CDShowPreviewPlayer::BuildProcessingGraph(const CSection& section, IAudioReader* reader, IAudioWriter* writer,
                                               DWORD channelMask)
{
    if (!m_pGraph || !reader || !writer)
        return false;
    CComPtr<IMediaFilter> mf = Query<IMediaFilter>(m_pGraph, IID_IMediaFilter);
    // With no reference clock, filters do not hold samples back until their time stamps, so the
    // pass runs as fast as the chain can work.
    bool ok = mf && SUCCEEDED(mf->SetSyncSource(nullptr));
    mf.Release();
    if (!ok)
        return false;
    m_pSourceFilter = MakeSource(reader, section, false);
    if (!m_pSourceFilter)
        return false;
    m_pRenderFilter = CreateFilter(CLSID_QuillonRenderFilter);
    CComPtr<IQuillonRenderer> r = Query<IQuillonRenderer>(m_pRenderFilter, IID_IQuillonRenderer);
    ok = r && SUCCEEDED(r->SetAudioWriter(writer)) &&
         SUCCEEDED(r->SetAudioReader(reader, section.m_nBegin, section.m_nEnd, 0)) &&
         SUCCEEDED(r->SetChannelMask(static_cast<LONG>(channelMask))) &&
         SUCCEEDED(m_pGraph->AddFilter(m_pRenderFilter, nullptr));
    r.Release();
    if (!ok || !AddEffectsAndConnect())
        return false;
    // The negative start tells Run to leave the source's position alone.
    m_section = CSection(-1, -1);
    return true;
}

bool CDShowPreviewPlayer::BuildGraph(const CSection& section, IAudioReader* reader, DWORD channelMask,
                                     IAudioPlayback* device)
{
    // A running graph is refused, since its filters and device are in use.
    if (!m_pGraph || !reader || !device || IsRunning())
        return false;
    m_section = section;
    CComPtr<IMediaFilter> mf = Query<IMediaFilter>(m_pGraph, IID_IMediaFilter);
    bool ok = mf && SUCCEEDED(mf->SetSyncSource(nullptr));
    mf.Release();
    if (!ok)
        return false;
    m_pSourceFilter = MakeSource(reader, section, true);
    if (!m_pSourceFilter)
        return false;
    m_pRenderFilter = CreateFilter(CLSID_QuillonRenderFilter);
    LONG rate = 0;
    SHORT channels = 0;
    reader->GetFormat(&rate, &channels);
    device->SetFormat(rate, channels, m_nBitsPerSample);
    // Makes the device count from the section's start, so that its positions are frames of the
    // edited audio and GetPosition can compare them with the section's end.
    device->SetPosOffset(section.m_nBegin);
    CComPtr<IAudioWriter> writer = Query<IAudioWriter>(device, IID_IAudioWriter);
    CComPtr<IQuillonRenderer> r = Query<IQuillonRenderer>(m_pRenderFilter, IID_IQuillonRenderer);
    ok = writer && r && SUCCEEDED(r->SetAudioWriter(writer)) &&
         SUCCEEDED(r->SetAudioReader(reader, section.m_nBegin, section.m_nEnd, 1)) &&
         SUCCEEDED(r->SetChannelMask(static_cast<LONG>(channelMask))) &&
         SUCCEEDED(m_pGraph->AddFilter(m_pRenderFilter, nullptr));
    r.Release();
    writer.Release();
    if (!ok || !AddEffectsAndConnect())
        return false;
    // The device is kept only once the whole chain is connected.
    m_pPlaybackDevice.Release();
    m_pPlaybackDevice = device;
    return true;
}

bool CDShowPreviewPlayer::Run()
{
    // A preview starts at the section's beginning on each Run; RunFromPosition is the way to carry
    // on from elsewhere.
    if (m_section.m_nBegin >= 0)
        if (CComPtr<IQuillonSource> s = Query<IQuillonSource>(m_pSourceFilter, IID_IQuillonSource)) {
            s->SetPosition(m_section.m_nBegin);
            s.Release();
        }
    if (!m_pMediaControl)
        return false;
    Aborted(); // what an earlier run left queued
    // The renderer opens its device as streaming starts, within Run, and reports a device
    // that would not open as an abort: the graph would otherwise run and play nothing.
    if (FAILED(m_pMediaControl->Run()) || Aborted()) {
        // The graph may be running even though its device failed, so it is stopped before the
        // failure is reported.
        Stop();
        return false;
    }
    return true;
}

bool CDShowPreviewPlayer::Aborted()
{
    CComPtr<IMediaEvent> events = Query<IMediaEvent>(m_pGraph, IID_IMediaEvent);
    if (!events)
        return false;
    bool aborted = false;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The zero timeout takes only what is already queued. The loop goes on after finding an abort,
    // so the queue is emptied and no old event can spoil the next Run. Each event's parameters
    // must be freed.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        aborted = aborted || code == EC_ERRORABORT || code == EC_USERABORT;
        events->FreeEventParams(code, p1, p2);
    }
    events.Release();
    return aborted;
}

void CDShowPreviewPlayer::RunFromPosition()
{
    // Negative means that nothing was playing when StopAndRemember was called, so nothing is
    // resumed.
    if (m_nRememberedPosition < 0)
        return;
    if (CComPtr<IQuillonSource> s = Query<IQuillonSource>(m_pSourceFilter, IID_IQuillonSource)) {
        s->SetPosition(m_nRememberedPosition);
        s.Release();
    }
    if (m_pMediaControl)
        m_pMediaControl->Run();
    // The device's offset must match the frame the source restarts from, or GetPosition would
    // report a wrong place.
    if (m_pPlaybackDevice)
        m_pPlaybackDevice->SetPosOffset(m_nRememberedPosition);
}

LONGLONG CDShowPreviewPlayer::GetPosition()
{
    LONGLONG p = 0;
    if (m_pPlaybackDevice) {
        m_pPlaybackDevice->GetPlaybackPos(&p);
        LONGLONG length = m_section.GetLength();
        // For a section from 1000 to 5000 and a position of 5200, the offset drops by 4000, from
        // 1000 to -3000, and 1200 is returned. Later calls then count from the new offset. One
        // call takes off one length only, so the position has to be polled at least once per pass
        // of the loop.
        if (length > 0 && p >= m_section.m_nEnd) {
            // The loop went on past the section's end: wrap the position back into it.
            LONGLONG offset = 0;
            m_pPlaybackDevice->GetPosOffset(&offset);
            m_pPlaybackDevice->SetPosOffset(offset - length);
            p -= length;
        }
        return p;
    }
    // Without a device, as in a processing graph, the source's own position is given, or 0 if
    // there is no source.
    if (CComPtr<IQuillonSource> s = Query<IQuillonSource>(m_pSourceFilter, IID_IQuillonSource)) {
        s->GetPosition(&p);
        s.Release();
    }
    return p;
}

bool CDShowPreviewPlayer::IsRunning()
{
    // The graph's state is a value it holds; a short bound keeps a hung graph from
    // holding the UI.
    OAFilterState s = State_Stopped;
    // Any success code will do, so a graph still on its way to running counts as running.
    return m_pMediaControl && SUCCEEDED(m_pMediaControl->GetState(100, &s)) && s == State_Running;
}

void CDShowPreviewPlayer::StopAndRemember()
{
    if (IsRunning()) {
        // Read before Stop, which may discard the source filter.
        m_nRememberedPosition = GetPosition();
        Stop();
    } else {
        m_nRememberedPosition = -1;
    }
}

bool CDShowPreviewPlayer::Stop()
{
    if (!m_pMediaControl)
        return true;
    auto leftovers = std::make_shared<Leftovers>();
    if (Bounded(m_pMediaControl, &IMediaControl::Stop, kStopWaitMs, leftovers))
        return true;
    // The streaming thread is stuck in an effect: the old graph is left to its stop, which
    // drops the graph once it returns, and the player goes on with a new one.
    leftovers->Keep(m_pSourceFilter);
    leftovers->Keep(m_pRenderFilter);
    leftovers->Keep(m_pMediaControl);
    leftovers->Keep(m_pGraph);
    // The references were handed over first, so that the last one is not released here while the
    // streaming thread is stuck. If the stop returned in the meantime, Keep took nothing and these
    // releases finish the job.
    m_pSourceFilter.Release();
    m_pRenderFilter.Release();
    m_pMediaControl.Release();
    m_pGraph.Release();
    // The new graph is empty. The effects and the device are still held, but a build must come
    // before the next Run.
    CreateGraph();
    return false;
}

void CDShowPreviewPlayer::SetChannelMask(DWORD mask)
{
    // Acts on the current renderer and does nothing before a build. The mask is not stored: the
    // next build uses the one it is passed.
    if (CComPtr<IQuillonRenderer> r = Query<IQuillonRenderer>(m_pRenderFilter, IID_IQuillonRenderer)) {
        r->SetChannelMask(static_cast<LONG>(mask));
        r.Release();
    }
}

void CDShowPreviewPlayer::Reset()
{
    // Dropping the whole graph gets rid of its filters and connections at once. The section and
    // the remembered position are left as they are.
    ReleaseGraph();
    CreateGraph();
    for (CComPtr<IUnknown>& e : m_effects)
        e.Release();
    m_effects.clear();
    // The device is taken again by the next build.
    m_pPlaybackDevice.Release();
}
