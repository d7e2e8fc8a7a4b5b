/*
 * Keeps the settings for playing a timeline and turns them into a running stream on demand. The
 * device, format and source are stored until Start, which needs both a device and a source. Start
 * wires fresh readers between the two and leaves the copying to the streamer, which Stop and
 * GetRenderingStatus then act on.
 */
#include "AudioRenderer.h"

#include "DeviceObjects.h"

namespace engine {

CAudioRenderer::CAudioRenderer() = default;

CAudioRenderer::~CAudioRenderer()
{
    m_streamer = nullptr;
    m_source = nullptr;
    m_device = nullptr;
}

HRESULT CAudioRenderer::FinalConstruct()
{
    // The other methods use m_streamer without a null check, so a failure here has to fail the
    // creation.
    return CreateDeviceObject(CLSID_CAudioStreamer, nullptr, IID_IAudioStreamer, reinterpret_cast<void**>(&m_streamer));
}

STDMETHODIMP CAudioRenderer::SetPlaybackDevice(IAudioPlayback* pPlayback)
{
    m_device = CComPtr<IAudioPlayback>(pPlayback);
    return S_OK;
}

STDMETHODIMP CAudioRenderer::SetFormat(LONG nSamplesPerSec, SHORT nChannels)
{
    m_rate = nSamplesPerSec;
    m_channels = nChannels;
    return S_OK;
}

STDMETHODIMP CAudioRenderer::AttachToSource(IUnknown* punkSource)
{
    CComPtr<ITimeline> source;
    // A null pointer or an object without ITimeline leaves source null: that detaches the old
    // timeline, and Start then returns E_FAIL.
    if (punkSource)
        punkSource->QueryInterface(IID_ITimeline, reinterpret_cast<void**>(&source));
    // The streamer keeps the last chain, which reads the old source: it goes with the source,
    // or a timeline detached to break its cycle with the renderer would stay held through it.
    if (source.p != m_source.p)
        (void)m_streamer->Initialize(nullptr, nullptr); // empties the streamer; E_NOINTERFACE says so
    m_source = source;
    return S_OK;
}

STDMETHODIMP CAudioRenderer::Start(LONGLONG nBegin, LONGLONG nEnd)
{
    if (!m_device)
        return E_FAIL;
    if (!m_source)
        return E_FAIL;
    CComPtr<ITransformReader> master;
    CComPtr<IMixReader> mix;
    // The timeline library's classes, found through the engine's object map.
    HRESULT hr = CreateEngineObject(CLSID_CTransformReader, &master);
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = CreateEngineObject(CLSID_CMixReader, &mix)))
        return hr;
    // Queues less audio ahead than CAudioPlayback's default of 350 ms; a failure does not stop the
    // start.
    m_device->SetBufferLength(50);
    if (FAILED(hr = mix->SetFormat(m_rate, m_channels)) || FAILED(hr = mix->Attach(m_source.p)))
        return hr;
    CComPtr<IAudioReader> mixReader = CComQIPtr<IAudioReader>(mix);
    if (!mixReader)
        return E_NOINTERFACE;
    // The master reader pulls its samples from the mix and takes its transforms from the same
    // timeline.
    if (FAILED(hr = master->SetSource(mixReader.p)) || FAILED(hr = master->LoadTransforms(m_source.p)))
        return hr;
    if (FAILED(hr = m_device->SetPosOffset(nBegin)))
        return hr;
    CComPtr<IAudioReader> chain = CComQIPtr<IAudioReader>(master);
    if (!chain)
        return E_NOINTERFACE;
    if (FAILED(hr = m_streamer->Initialize(chain.p, m_device.p)))
        return hr;
    if (FAILED(hr = m_streamer->SetStreamingRange(nBegin, nEnd, VARIANT_FALSE)))
        return hr;
    return m_streamer->Start();
}

STDMETHODIMP CAudioRenderer::Stop()
{
    m_streamer->Cancel();
    return S_OK;
}

STDMETHODIMP CAudioRenderer::GetRenderingStatus(VARIANT_BOOL* pbRendering, VARIANT_BOOL* pbDeviceLocked,
                                                LONGLONG* pnPosition)
{
    if (!pbRendering || !pbDeviceLocked || !pnPosition)
        return E_POINTER;
    if (!m_device)
        return E_FAIL;
    // Only the streamer's result is returned; failures of these two device calls are dropped.
    m_device->IsLocked(pbDeviceLocked);
    m_device->GetPlaybackPos(pnPosition);
    return m_streamer->QueryIsTaskRunning(pbRendering);
}

} // namespace engine
