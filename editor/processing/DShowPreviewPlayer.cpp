#include "DShowPreviewPlayer.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "com/com.h"
#include "Zezevezovi5.h"

namespace {

template <class T> T* Query(IUnknown* unk, REFIID iid)
{
    T* p = nullptr;
    if (unk)
        unk->QueryInterface(iid, reinterpret_cast<void**>(&p));
    return p;
}

template <class T> void SafeRelease(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

IPin* FirstPin(IBaseFilter* f, PIN_DIRECTION want)
{
    IEnumPins* e = nullptr;
    if (!f || FAILED(f->EnumPins(&e)) || !e)
        return nullptr;
    IPin* found = nullptr;
    IPin* p = nullptr;
    while (!found && e->Next(1, &p, nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(p->QueryDirection(&d)) && d == want)
            found = p;
        else
            p->Release();
    }
    e->Release();
    return found;
}

IBaseFilter* CreateFilter(REFCLSID clsid)
{
    IBaseFilter* f = nullptr;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f));
    return f;
}

// Runs a media-control call that may wait on the streaming thread, giving up after the
// bound: the call then finishes (or not) on its own thread, which holds its references.
bool Bounded(IMediaControl* control, HRESULT (IMediaControl::*call)(), DWORD ms)
{
    if (!control)
        return true;
    control->AddRef();
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> f = done->get_future();
    std::thread([control, call, done] {
        CoInitialize(nullptr);
        (control->*call)();
        control->Release();
        CoUninitialize();
        done->set_value();
    }).detach();
    return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

} // namespace

namespace processing {

bool ConnectFilters(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down)
{
    IPin* out = FirstPin(up, PINDIR_OUTPUT);
    IPin* in = FirstPin(down, PINDIR_INPUT);
    bool ok = out && in && graph->ConnectDirect(out, in, nullptr) == S_OK;
    if (out)
        out->Release();
    if (in)
        in->Release();
    return ok;
}

} // namespace processing

CDShowPreviewPlayer::CDShowPreviewPlayer() { CreateGraph(); }

CDShowPreviewPlayer::~CDShowPreviewPlayer()
{
    Stop();
    for (IUnknown* e : m_effects)
        e->Release();
    m_effects.clear();
    SafeRelease(m_pPlaybackDevice);
    ReleaseGraph();
}

void CDShowPreviewPlayer::CreateGraph()
{
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&m_pGraph));
    m_pMediaControl = Query<IMediaControl>(m_pGraph, IID_IMediaControl);
}

void CDShowPreviewPlayer::ReleaseGraph()
{
    SafeRelease(m_pRenderFilter);
    SafeRelease(m_pSourceFilter);
    SafeRelease(m_pMediaControl);
    SafeRelease(m_pGraph);
}

void CDShowPreviewPlayer::AddEffect(IUnknown* effect)
{
    if (!effect)
        return;
    effect->AddRef();
    m_effects.push_back(effect);
}

IBaseFilter* CDShowPreviewPlayer::MakeSource(IAudioReader* reader, const CSection& section, bool loop)
{
    IBaseFilter* source = CreateFilter(CLSID_QuillonSourceFilter);
    IQuillonSource* control = Query<IQuillonSource>(source, IID_IQuillonSource);
    bool ok = control && SUCCEEDED(control->SetAudioReader(reader)) && SUCCEEDED(control->SetLoop(loop ? 1 : 0)) &&
              SUCCEEDED(control->SetRange(section.m_nBegin, section.m_nEnd)) &&
              SUCCEEDED(m_pGraph->AddFilter(source, nullptr));
    SafeRelease(control);
    if (!ok)
        SafeRelease(source);
    return source;
}

bool CDShowPreviewPlayer::AddEffectsAndConnect()
{
    IBaseFilter* previous = m_pSourceFilter;
    previous->AddRef();
    bool ok = true;
    for (IUnknown* effect : m_effects) {
        IBaseFilter* filter = nullptr;
        if (IAudioTransform* t = Query<IAudioTransform>(effect, IID_IAudioTransform)) {
            filter = CreateFilter(CLSID_TransformWrapper);
            IAudioTransformWrapper* w = Query<IAudioTransformWrapper>(filter, IID_IAudioTransformWrapper);
            if (!w || FAILED(w->SetTransform(t)))
                SafeRelease(filter);
            SafeRelease(w);
            t->Release();
        } else {
            filter = Query<IBaseFilter>(effect, IID_IBaseFilter);
        }
        ok = filter && SUCCEEDED(m_pGraph->AddFilter(filter, nullptr)) &&
             processing::ConnectFilters(m_pGraph, previous, filter);
        previous->Release();
        previous = filter;
        if (!ok)
            break;
    }
    if (ok)
        ok = processing::ConnectFilters(m_pGraph, previous, m_pRenderFilter);
    if (previous)
        previous->Release();
    return ok;
}

bool CDShowPreviewPlayer::BuildProcessingGraph(const CSection& section, IAudioReader* reader, IAudioWriter* writer,
                                               DWORD channelMask)
{
    if (!m_pGraph || !reader || !writer)
        return false;
    IMediaFilter* mf = Query<IMediaFilter>(m_pGraph, IID_IMediaFilter);
    bool ok = mf && SUCCEEDED(mf->SetSyncSource(nullptr));
    SafeRelease(mf);
    if (!ok)
        return false;
    m_pSourceFilter = MakeSource(reader, section, false);
    if (!m_pSourceFilter)
        return false;
    m_pRenderFilter = CreateFilter(CLSID_QuillonRenderFilter);
    IQuillonRenderer* r = Query<IQuillonRenderer>(m_pRenderFilter, IID_IQuillonRenderer);
    ok = r && SUCCEEDED(r->SetAudioWriter(writer)) &&
         SUCCEEDED(r->SetAudioReader(reader, section.m_nBegin, section.m_nEnd, 0)) &&
         SUCCEEDED(r->SetChannelMask(static_cast<LONG>(channelMask))) &&
         SUCCEEDED(m_pGraph->AddFilter(m_pRenderFilter, nullptr));
    SafeRelease(r);
    if (!ok || !AddEffectsAndConnect())
        return false;
    m_section = CSection(-1, -1);
    return true;
}

bool CDShowPreviewPlayer::BuildGraph(const CSection& section, IAudioReader* reader, DWORD channelMask,
                                     IAudioPlayback* device)
{
    if (!m_pGraph || !reader || !device || IsRunning())
        return false;
    m_section = section;
    IMediaFilter* mf = Query<IMediaFilter>(m_pGraph, IID_IMediaFilter);
    bool ok = mf && SUCCEEDED(mf->SetSyncSource(nullptr));
    SafeRelease(mf);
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
    device->SetPosOffset(section.m_nBegin);
    IAudioWriter* writer = Query<IAudioWriter>(device, IID_IAudioWriter);
    IQuillonRenderer* r = Query<IQuillonRenderer>(m_pRenderFilter, IID_IQuillonRenderer);
    ok = writer && r && SUCCEEDED(r->SetAudioWriter(writer)) &&
         SUCCEEDED(r->SetAudioReader(reader, section.m_nBegin, section.m_nEnd, 1)) &&
         SUCCEEDED(r->SetChannelMask(static_cast<LONG>(channelMask))) &&
         SUCCEEDED(m_pGraph->AddFilter(m_pRenderFilter, nullptr));
    SafeRelease(r);
    SafeRelease(writer);
    if (!ok || !AddEffectsAndConnect())
        return false;
    SafeRelease(m_pPlaybackDevice);
    m_pPlaybackDevice = device;
    device->AddRef();
    return true;
}

bool CDShowPreviewPlayer::Run()
{
    if (m_section.m_nBegin >= 0)
        if (IQuillonSource* s = Query<IQuillonSource>(m_pSourceFilter, IID_IQuillonSource)) {
            s->SetPosition(m_section.m_nBegin);
            s->Release();
        }
    if (!m_pMediaControl)
        return false;
    Aborted(); // what an earlier run left queued
    // The renderer opens its device as streaming starts, within Run, and reports a device
    // that would not open as an abort: the graph would otherwise run and play nothing.
    if (FAILED(m_pMediaControl->Run()) || Aborted()) {
        Stop();
        return false;
    }
    return true;
}

bool CDShowPreviewPlayer::Aborted()
{
    IMediaEvent* events = Query<IMediaEvent>(m_pGraph, IID_IMediaEvent);
    if (!events)
        return false;
    bool aborted = false;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        aborted = aborted || code == EC_ERRORABORT || code == EC_USERABORT;
        events->FreeEventParams(code, p1, p2);
    }
    events->Release();
    return aborted;
}

void CDShowPreviewPlayer::RunFromPosition()
{
    if (m_nRememberedPosition < 0)
        return;
    if (IQuillonSource* s = Query<IQuillonSource>(m_pSourceFilter, IID_IQuillonSource)) {
        s->SetPosition(m_nRememberedPosition);
        s->Release();
    }
    if (m_pMediaControl)
        m_pMediaControl->Run();
    if (m_pPlaybackDevice)
        m_pPlaybackDevice->SetPosOffset(m_nRememberedPosition);
}

LONGLONG CDShowPreviewPlayer::GetPosition()
{
    LONGLONG p = 0;
    if (m_pPlaybackDevice) {
        m_pPlaybackDevice->GetPlaybackPos(&p);
        LONGLONG length = m_section.GetLength();
        if (length > 0 && p >= m_section.m_nEnd) {
            // The loop went on past the section's end: wrap the position back into it.
            LONGLONG offset = 0;
            m_pPlaybackDevice->GetPosOffset(&offset);
            m_pPlaybackDevice->SetPosOffset(offset - length);
            p -= length;
        }
        return p;
    }
    if (IQuillonSource* s = Query<IQuillonSource>(m_pSourceFilter, IID_IQuillonSource)) {
        s->GetPosition(&p);
        s->Release();
    }
    return p;
}

bool CDShowPreviewPlayer::IsRunning()
{
    // The graph's state is a value it holds; a short bound keeps a hung graph from
    // holding the UI.
    OAFilterState s = State_Stopped;
    return m_pMediaControl && SUCCEEDED(m_pMediaControl->GetState(100, &s)) && s == State_Running;
}

void CDShowPreviewPlayer::StopAndRemember()
{
    if (IsRunning()) {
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
    if (Bounded(m_pMediaControl, &IMediaControl::Stop, kStopWaitMs))
        return true;
    // The streaming thread is stuck in an effect: the old graph is left to its stop, and
    // the player goes on with a new one.
    m_pSourceFilter = m_pRenderFilter = nullptr;
    m_pMediaControl = nullptr;
    m_pGraph = nullptr;
    CreateGraph();
    return false;
}

void CDShowPreviewPlayer::SetChannelMask(DWORD mask)
{
    if (IQuillonRenderer* r = Query<IQuillonRenderer>(m_pRenderFilter, IID_IQuillonRenderer)) {
        r->SetChannelMask(static_cast<LONG>(mask));
        r->Release();
    }
}

void CDShowPreviewPlayer::Reset()
{
    ReleaseGraph();
    CreateGraph();
    for (IUnknown* e : m_effects)
        e->Release();
    m_effects.clear();
    // The device is taken again by the next build.
    SafeRelease(m_pPlaybackDevice);
}
