// One LADSPA plug-in as an in-place filter on interleaved 32-bit float audio. A mono
// plug-in runs one instance per channel (1 to 8 channels), a stereo one takes exactly 2
// channels; other formats are refused at connection. Control inputs start at their
// default hints and are stored as a version, the plug-in's unique id, its port count and
// one float per control input.
//
// The plug-in always runs on whole chunks of 1024 frames counted from the start of the
// stream, whatever the samples' sizes: plug-ins whose output depends on where their run
// calls begin (look-ahead limiters do) then give the same audio for every block size a
// caller uses. A plug-in that reports latency through a "latency" output has that many
// frames dropped from the start; at the end of the stream silence runs through it until
// every frame taken in has come out, so the output is aligned with the input and as long.
// Thread: the streaming thread runs the audio; settings may change from any thread and
// reach the audio at the next sample.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Plugin.h"
#include "dshow/baseclasses.h"
#include "dshow/ladspa_filters.h"

namespace ladspa {

inline constexpr DWORD kStreamVersion = 1;

class CLadspaFilter : public CTransInPlaceFilter,
                      public IPersistStream,
                      public ISpecifyPropertyPages,
                      public ILadspaPlugin {
public:
    CLadspaFilter(LPUNKNOWN outer, const CLSID& clsid, std::shared_ptr<const Plugin> plugin, HRESULT* phr);
    ~CLadspaFilter() override;
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CTransInPlaceFilter
    HRESULT CheckInputType(const CMediaType* mt) override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Transform(IMediaSample* sample) override;
    HRESULT EndOfStream() override;

    // IPersist, IPersistStream
    STDMETHODIMP GetClassID(CLSID* pClassID) override;
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* pStm) override;
    STDMETHODIMP Save(IStream* pStm, BOOL fClearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    // ILadspaPlugin
    STDMETHODIMP GetUniqueID(DWORD* id) override;
    STDMETHODIMP GetPluginName(BSTR* name) override;
    STDMETHODIMP GetControlCount(LONG* count) override;
    STDMETHODIMP GetControlName(LONG index, BSTR* name) override;
    STDMETHODIMP GetControlInfo(LONG index, LadspaControlInfo* info) override;
    STDMETHODIMP GetControl(LONG index, float* value) override;
    STDMETHODIMP SetControl(LONG index, float value) override;
    STDMETHODIMP GetLatency(LONG* frames) override;

private:
    bool Mono() const { return m_plugin->ports.audioIn.size() == 1; }
    LadspaControlInfo InfoAt(std::size_t k) const; // under m_settingsLock
    void ReleaseInstances(); // under the receive lock
    // Runs the pending chunk (completed with silence) and queues its output, less what the
    // latency still asks to drop. Under the receive lock.
    void RunChunk();
    // Moves up to `frames` ready frames to `out`; answers how many.
    std::size_t TakeReady(float* out, std::size_t frames);

    const std::shared_ptr<const Plugin> m_plugin;

    // Settings: any thread.
    mutable std::mutex m_settingsLock;
    std::vector<float> m_controls;
    std::vector<bool> m_isDefault; // still the default hint (follows the sample rate)
    double m_rate = 44100.0;
    bool m_dirty = false;

    // Streaming state: the receive lock.
    int m_channels = 0;
    std::vector<LADSPA_Handle> m_instances;
    std::vector<std::vector<float>> m_in, m_out; // per channel, one chunk each
    std::vector<std::vector<float>> m_runControls; // per instance
    std::vector<std::vector<float>> m_controlOutputs; // per instance
    std::vector<float> m_pending; // interleaved input of the next chunk
    std::size_t m_pendingFrames = 0;
    std::vector<float> m_ready; // interleaved output not yet delivered
    std::size_t m_readyHead = 0; // frames of m_ready already taken
    bool m_latencyKnown = false;
    std::size_t m_toDrop = 0; // frames still to drop at the start
    std::size_t m_owed = 0; // frames taken in, not yet delivered
    std::atomic<LONG> m_latency{0};
};

} // namespace ladspa
