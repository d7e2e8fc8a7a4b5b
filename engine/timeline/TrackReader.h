// CTrackReader: one timeline track as a stream of blocks in the session's format. Every block
// mixes the clips it covers, crossfades overlapping clips, applies the track's volume, pan and
// automation curves, honours mute and solo, and records its peak for the meters. Settings are
// read from client data blocks at the start of every block.
#pragma once

#include <cstdint>
#include <vector>

#include "ComSupport.h"
#include "Curves.h"
#include "HandleTable.h"

namespace engine {

inline constexpr int kMaxTrackChannels = 8;

struct TrackPanSettings {
    float x = 0.0f; // left-right, -1 left .. +1 right
    float y = 0.0f; // front-back, -1 back .. +1 front
    std::int16_t channel = -1; // -1: over all channels; else the one channel that gets the track
};

// One gain per output channel (at most kMaxTrackChannels). For 3, 4, 5 and 7 channels, which
// have no surround layout here, even channels take the left gain and odd ones the right.
void ComputePanGains(const TrackPanSettings& pan, float gain, int channels, float* gains);

// Multiplies an interleaved block covering [start, end) by a volume, pan or surround curve.
void ApplyAutomationCurve(const CCurve& curve, float* block, int channels, std::int64_t start, std::int64_t end);

class CTrackReader : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                     public IDispatchImpl<ITrackReader>,
                     public IDispatchImpl<IAudioReader>,
                     public IProvideClassInfo2Impl<&CLSID_CTrackReader, nullptr> {
public:
    CTrackReader() = default;
    DECLARE_AGGREGATABLE(CTrackReader)
    BEGIN_COM_MAP(CTrackReader)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ITrackReader)
    COM_INTERFACE_ENTRY(ITrackReader)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    STDMETHODIMP Attach(ITimelineTrack* pTrack) override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override;

    STDMETHODIMP ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData) override;
    STDMETHODIMP Seek(ULONGLONG nHandle, LONGLONG nPosition) override;
    STDMETHODIMP GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels) override;
    STDMETHODIMP GetSampleCount(LONGLONG* pnSamples) override;
    STDMETHODIMP OpenDevice(ULONGLONG* pnHandle) override;
    STDMETHODIMP CloseDevice(ULONGLONG nHandle) override;

private:
    struct Handle {
        std::int64_t position = 0;
        std::uint64_t currentClip = 0;
    };
    enum class Fade { None, In, Out };
    HRESULT MixClipSegment(float* out, ITimelineSource* source, std::int64_t p, std::int64_t k, std::int64_t fadeStart,
                           std::int64_t fadeLength, Fade fade, std::int16_t shape, const float* gains);
    HRESULT Mix(Handle& h, float* out, std::int64_t frames, bool* sounding);

    LONG m_rate = 0;
    SHORT m_channels = 0;
    CComPtr<ITimelineTrack> m_track;
    THandleTable<Handle> m_handles;
};

} // namespace engine
