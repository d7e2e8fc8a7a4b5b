// CDShowPreviewPlayer: a media graph that streams a section of a document's audio through
// a list of effects. A preview graph loops the section into a playback device (the effect
// dialog's preview); a processing graph streams it once, unpaced, into an audio writer.
// The graph holds only the bridge filters and the effects, joined pin to pin.
// Thread: the UI thread; the graph streams on its own thread. No UI call waits on that
// thread without bound: a streaming thread held up by a hung effect makes a stop give up
// after kStopWaitMs and leave the old graph behind.
#pragma once

#include <vector>

#include "Quillon.h"
#include "com/atl/base.h"
#include "dshow/dshow.h"
#include "engine/Section.h"
#include "fernlace/Fernlace.h"

class CDShowPreviewPlayer {
public:
    static constexpr DWORD kStopWaitMs = 3000;

    CDShowPreviewPlayer();
    ~CDShowPreviewPlayer();
    CDShowPreviewPlayer(const CDShowPreviewPlayer&) = delete;
    CDShowPreviewPlayer& operator=(const CDShowPreviewPlayer&) = delete;

    // Effects (IAudioTransform or IBaseFilter) are streamed through in list order; one
    // reference each, taken here.
    void AddEffect(IUnknown* effect);

    [[nodiscard]] bool BuildProcessingGraph(const CSection& section, IAudioReader* reader, IAudioWriter* writer, DWORD channelMask);
    [[nodiscard]] bool BuildGraph(const CSection& section, IAudioReader* reader, DWORD channelMask, IAudioPlayback* device);

    // Starts the graph; false (and the graph stopped again) when it did not run or a filter
    // gave up as it started, such as a playback device that could not open.
    [[nodiscard]] bool Run();
    void RunFromPosition();
    LONGLONG GetPosition();
    void StopAndRemember();
    bool IsRunning();
    // Stops the graph; false when its streaming thread did not stop in time, when the old graph
    // is left to its stop and the player goes on with a new one (nothing for the caller to do).
    bool Stop();
    void SetChannelMask(DWORD mask);
    // Releases the graph, its filters, the device and the effects, and makes a new graph.
    void Reset();

    SHORT m_nBitsPerSample = 16;
    CSection m_section{-1, -1};
    LONGLONG m_nRememberedPosition = -1;
    std::vector<CComPtr<IUnknown>> m_effects;

    IGraphBuilder* Graph() const { return m_pGraph; }
    IBaseFilter* RenderFilter() const { return m_pRenderFilter; }
    IAudioPlayback* Device() const { return m_pPlaybackDevice; }

private:
    void CreateGraph();
    void ReleaseGraph();
    [[nodiscard]] bool AddEffectsAndConnect();
    // Takes the graph's queued events; true when one of them was an abort.
    bool Aborted();
    CComPtr<IBaseFilter> MakeSource(IAudioReader* reader, const CSection& section, bool loop);

    CComPtr<IGraphBuilder> m_pGraph;
    CComPtr<IMediaControl> m_pMediaControl;
    CComPtr<IBaseFilter> m_pSourceFilter;
    CComPtr<IBaseFilter> m_pRenderFilter;
    CComPtr<IAudioPlayback> m_pPlaybackDevice;
};

namespace processing {
// Connects the first output pin of `up` to the first input pin of `down`, no media type.
[[nodiscard]] bool ConnectFilters(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down);
} // namespace processing
