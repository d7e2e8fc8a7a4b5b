// CAudioRenderer: plays a timeline through a playback device. Each start builds the reading
// chain (master transform reader over the mix reader) and hands it to a streamer.
//
// Thread: the timeline's (UI) thread; the streamer it starts reads the chain on its own thread.
#pragma once

#include "ComSupport.h"

namespace engine {

class CAudioRenderer : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                       public IDispatchImpl<IAudioRenderer>,
                       public IProvideClassInfo2Impl<&CLSID_CAudioRenderer, nullptr> {
public:
    CAudioRenderer();
    ~CAudioRenderer();
    DECLARE_AGGREGATABLE(CAudioRenderer)
    BEGIN_COM_MAP(CAudioRenderer)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioRenderer)
    COM_INTERFACE_ENTRY(IAudioRenderer)
    COM_INTERFACE_ENTRY_IID(IID_ITimelineRenderer, IAudioRenderer)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()
    // The streamer is made with the renderer; without one the renderer cannot exist.
    HRESULT FinalConstruct();

    STDMETHODIMP SetPlaybackDevice(IAudioPlayback* pPlayback) override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHODIMP AttachToSource(IUnknown* punkSource) override;
    STDMETHODIMP Start(LONGLONG nBegin, LONGLONG nEnd) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP GetRenderingStatus(VARIANT_BOOL* pbRendering, VARIANT_BOOL* pbDeviceLocked,
                                    LONGLONG* pnPosition) override;

private:
    CComPtr<IAudioPlayback> m_device;
    CComPtr<ITimeline> m_source;
    CComPtr<IAudioStreamer> m_streamer;
    LONG m_rate = 44100;
    SHORT m_channels = 2;
};

} // namespace engine
