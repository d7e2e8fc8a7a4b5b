// CAudioRenderer: plays a timeline through a playback device. Each start builds the reading
// chain (master transform reader over the mix reader) and hands it to a streamer.
#pragma once

#include "ComSupport.h"

namespace engine {

class CAudioRenderer final : public ObjectBase, public DispatchOf<IAudioRenderer>, public ClassInfoOf {
public:
    CAudioRenderer();
    ~CAudioRenderer() override;
    ENGINE_IUNKNOWN_METHODS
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
    ComRef<IAudioPlayback> m_device;
    ComRef<ITimeline> m_source;
    ComRef<IAudioStreamer> m_streamer;
    LONG m_rate = 44100;
    SHORT m_channels = 2;
};

} // namespace engine
