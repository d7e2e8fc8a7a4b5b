// Look-ahead peak limiters: the audio waits in a queue for the look-ahead time while
// a detector reads the frames ahead, holds their peak until it has passed, and every
// sample leaves divided by a smoothed envelope of the held peaks that never falls
// below the threshold, clipped to -1..1 and scaled by the output gain. The withheld
// frames (the latency) leave through GetEndOfStream on the same gain path.
// CSLimiterTransform reports its gain change to its page fifteen times a second and
// has named parameters; CLimiterTransform, the older class, refreshes its pages on
// every settings change instead. Both run one engine.
// Thread: Transform on the streaming thread; settings, presets and the stream load
// from any thread, all under the transform's lock; gauge reports are sent after the
// lock is released.
#pragma once

#include "DescribedTransform.h"
#include "shared/AudioQueue.h"

#include "com/atl/dispatch.h"

#include <vector>

struct SLimiterSettings {
    float threshold;
    float lookAhead;
    float release;
    float outputGain;
};
static_assert(sizeof(SLimiterSettings) == 16);

// The named parameters are served to CSLimiterTransform only: the older class does
// not answer IPlugInParams.
class CLimiterBase : public CDescribedTransform<CLimiterBase, SLimiterSettings> {
public:
    static constexpr int kMaxChannels = 8;
    static constexpr int kPresetCount = 2;
    static const SLimiterSettings kPresets[kPresetCount];
    // Below this the threshold is kept as stored but limits here (-30 dB).
    static constexpr float kThresholdFloor = 0.031622777f;

    // IAudioTransform
    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(GetEndOfStream)(SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(239, pbstrName); }

    static std::span<const params::Param<SLimiterSettings>> Params();
    static std::optional<SLimiterSettings> PresetFor(LONG index);
    void Apply() {} // Transform derives its coefficients from the block
    // After SetParameters or a stream load stored a block: the callback, or (the older
    // class) a page refresh.
    virtual void Settled() = 0;
    // Frames held back at a look-ahead time and rate.
    static std::int32_t LookAheadFrames(float lookAhead, LONG rate);
    std::int32_t GetGaugeInterval() const { return m_gaugeInterval; }

protected:
    explicit CLimiterBase(bool gauge) : m_gauge(gauge) {}
    HRESULT FinalConstruct();

private:
    struct Coefficients {
        std::int32_t lookAhead;
        float attack, release, threshold, outputGain;
    };
    Coefficients Prepare() const;
    // One output frame: the detector frame's peak moves the envelope, the next
    // queued frame leaves through the gain.
    void StepFrame(const Coefficients& c, const float* detector, float* out);
    void SendGauges();

    const bool m_gauge;
    bool m_ready = false; // a valid Initialize has set the format
    float m_envelope = 0.0f;
    float m_heldPeak = 0.0f;
    std::int32_t m_sincePeak = 0;
    std::int32_t m_gaugeCounter = 0;
    std::int32_t m_gaugeInterval = 2940;
    CAudioQueue m_queue;
    std::vector<float> m_gauges; // reports collected under the lock
    std::vector<float> m_detector;
};

class CSLimiterTransform : public CLimiterBase,
                           public CComCoClass<CSLimiterTransform, &CLSID_CSLimiterTransform>,
                           public IProvideClassInfoImpl<&CLSID_CSLimiterTransform> {
public:
    CSLimiterTransform() : CLimiterBase(true) {}
    BEGIN_COM_MAP(CSLimiterTransform)
    COM_INTERFACE_ENTRY_CHAIN(CBaseTransform)
    COM_INTERFACE_ENTRY(IPlugInParams)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    HRESULT FinalConstruct() { return CLimiterBase::FinalConstruct(); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CSLimiterPage, pPages); }

private:
    void Settled() override { FireCallback(); }
};

class CLimiterTransform : public CLimiterBase,
                          public CComCoClass<CLimiterTransform, &CLSID_CLimiterTransform>,
                          public IProvideClassInfoImpl<&CLSID_CLimiterTransform> {
public:
    CLimiterTransform() : CLimiterBase(false) {}
    BEGIN_COM_MAP(CLimiterTransform)
    COM_INTERFACE_ENTRY_CHAIN(CBaseTransform)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    HRESULT FinalConstruct() { return CLimiterBase::FinalConstruct(); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CLimiterPage, pPages); }

private:
    void Settled() override { NotifyPages(); }
};
