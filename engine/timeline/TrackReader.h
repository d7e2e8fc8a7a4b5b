// CTrackReader: one timeline track as a stream of blocks in the session's format. Every block
// mixes the clips it covers, crossfades overlapping clips, applies the track's volume, pan and
// automation curves, honours mute and solo, and records its peak for the meters. What a block
// needs of the model (the clips with their readers and crossfade shapes, mute, solo, volume,
// pan, the parsed curves) is compiled once after each change of the model (ModelGeneration)
// and kept as an immutable state, so a block makes no call into the model and no allocation.
//
// Thread: Attach and SetFormat before reading; blocks, Seek and the handle calls on any thread,
// one thread at a time per handle. The compiled state is an immutable snapshot published
// through a TPublished, so handles on two threads may compile and swap it at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ComSupport.h"
#include "Curves.h"
#include "Published.h"
#include "ReaderShell.h"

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

// A curve as blocks read it: its points in a vector, and whether their positions never fall,
// in which case a block finds its first point by binary search, so its cost does not grow with
// the points outside it. Values are those of CCurve::GetValueAt to the bit.
struct AutomationCurve {
    GUID type{};
    std::vector<CCurvePoint> points;
    bool ordered = true;

    explicit AutomationCurve(const CCurve& curve);
    // The first point at or after p.
    std::vector<CCurvePoint>::const_iterator FirstAtOrAfter(std::int64_t p) const;
    float ValueAt(std::int64_t p) const;
};

// Multiplies an interleaved block covering [start, end) by a volume, pan or surround curve.
void ApplyAutomationCurve(const AutomationCurve& curve, float* block, int channels, std::int64_t start,
                          std::int64_t end);
void ApplyAutomationCurve(const CCurve& curve, float* block, int channels, std::int64_t start, std::int64_t end);

struct TrackReadHandle {
    TrackReadHandle() = default;
    TrackReadHandle(const TrackReadHandle&) = delete;
    TrackReadHandle& operator=(const TrackReadHandle&) = delete;
    // A handle dropped without CloseDevice (its reader went first) still closes what it opened.
    ~TrackReadHandle()
    {
        for (auto& s : sources)
            s.reader->CloseDevice(s.handle);
    }

    std::int64_t position = 0;
    std::uint64_t currentClip = 0;
    // A handle of this handle's own on each clip reader it has read, kept open while it lives,
    // and the blocks the readers fill: a steady read opens and allocates nothing.
    struct SourceHandle {
        CComPtr<IAudioReader> reader;
        ULONGLONG handle = 0;
    };
    std::vector<SourceHandle> sources;
    com::AudioBlock part;
    std::vector<float> src;
};

// What blocks read of a track, compiled from the model after a change.
struct CompiledTrack {
    struct Clip {
        std::int64_t begin = 0, end = 0, startOffset = 0;
        std::uint64_t handle = 0;
        bool hasSource = false;
        bool hasData = false; // the source carries client data (a crossfade into it needs them)
        std::int16_t shape = 0; // of the crossfade into this clip
        CComPtr<IAudioReader> reader; // null: the clip has no reader and sounds silent
    };
    std::uint64_t generation = 0;
    HRESULT status = S_OK; // a failure answers every block
    std::vector<Clip> clips;
    bool sounding = true;
    float volume = 1.0f;
    TrackPanSettings pan;
    bool meterHold = false;
    std::vector<AutomationCurve> curves;
    CComPtr<IAbstractData> trackData;
};

class CTrackReader : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                     public IDispatchImpl<ITrackReader>,
                     public TReaderShell<CTrackReader, TrackReadHandle>,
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
    STDMETHODIMP GetSampleCount(LONGLONG* pnSamples) override;

private:
    using Handle = TrackReadHandle;
    friend TReaderShell<CTrackReader, TrackReadHandle>;
    HRESULT OpenHandle(Handle& h);
    HRESULT SeekHandle(Handle& h, LONGLONG nPosition);
    HRESULT CloseHandle(Handle& h);
    enum class Fade { None, In, Out };
    [[nodiscard]] HRESULT MixClipSegment(Handle& h, float* out, const CompiledTrack::Clip& clip, std::int64_t p,
                                         std::int64_t k, std::int64_t fadeStart, std::int64_t fadeLength, Fade fade,
                                         std::int16_t shape, const float* gains);
    // The compiled state for the model as it is now, compiled again when it has changed.
    std::shared_ptr<const CompiledTrack> Compiled();
    std::shared_ptr<const CompiledTrack> Compile(std::uint64_t generation);

    CComPtr<ITimelineTrack> m_track;
    TPublished<CompiledTrack> m_compiled;
};

} // namespace engine
