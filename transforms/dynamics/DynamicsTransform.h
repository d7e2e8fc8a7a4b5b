// The broadband dynamics processors. Both follow the level of the signal, look it up
// on a level-mapping curve and scale every sample of the frame by the gain that
// brings the level to the curve's output, in place.
// CSDynamicsTransform follows the peak over the channels with attack and release,
// smooths the curve's corners (the soft knee), reports its gain to its page fifteen
// times a second and has named parameters. CDynamicsTransform, the older class, follows
// the RMS of the channels' sum through a 50 Hz low-pass over a straight polyline.
// Below 10^-5 a level takes the gain a level of exactly 10^-5 gets, so silence and a
// sum that cancels are never raised without bound.
// Thread: Transform on the streaming thread; settings, presets and the stream load
// from any thread, all under the transform's lock; gauge reports are sent after the
// lock is released.
#pragma once

#include "DescribedTransform.h"
#include "DynamicsCurve.h"
#include "IIR2Filter.h"
#include "MeasureRMS.h"

#include "com/atl/dispatch.h"
#include "win/random.h"

#include <memory>
#include <vector>

struct SDynamicsSettings {
    float attack; // seconds
    float release; // seconds
    std::int16_t count;
    std::int16_t padding;
    float x[32]; // input levels, normalised
    float y[32]; // output levels, normalised
    float r[32]; // corner radii, normalised level units
    std::uint32_t reserved;
};
static_assert(sizeof(SDynamicsSettings) == 400);
static_assert(offsetof(SDynamicsSettings, x) == 12 && offsetof(SDynamicsSettings, y) == 140 &&
              offsetof(SDynamicsSettings, r) == 268);

struct DynamicsSettings {
    float attack;
    float release;
    std::int16_t count;
    std::int16_t padding;
    float points[32][2]; // (input, output), normalised
    std::uint32_t reserved;
};
static_assert(sizeof(DynamicsSettings) == 272);

namespace dynamics {
// The lowest level the detectors resolve; quieter levels take its gain.
constexpr float kLevelFloor = 1e-5f;
// Levels are kept within 0..1.3 (+30 dB), radii within 0..0.3.
constexpr float kMaxLevel = 1.3f;
constexpr float kMaxRadius = 0.3f;
} // namespace dynamics

class CSDynamicsTransform : public CDescribedTransform<CSDynamicsTransform, SDynamicsSettings>,
                            public CComCoClass<CSDynamicsTransform, &CLSID_CSDynamicsTransform>,
                            public IProvideClassInfoImpl<&CLSID_CSDynamicsTransform> {
public:
    static constexpr int kMaxChannels = 8;
    static constexpr int kPresetCount = 7;

    BEGIN_COM_MAP(CSDynamicsTransform)
    COM_INTERFACE_ENTRY_CHAIN(CBaseTransform)
    COM_INTERFACE_ENTRY(IPlugInParams)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    HRESULT FinalConstruct();

    // The block a built-in preset writes.
    static SDynamicsSettings Preset(int index);
    static std::span<const params::Param<SDynamicsSettings>> Params();
    static std::optional<SDynamicsSettings> PresetFor(LONG index);
    static constexpr params::UnknownPreset kUnknownPreset = params::UnknownPreset::Ignore;
    // Rebuilds the curve from the block (under the lock).
    void Apply() { m_curve = CurveOf(m_block); }
    // The curve the block defines (what Transform looks levels up on).
    static std::vector<dynamics_curve::Vertex> CurveOf(const SDynamicsSettings& b);
    std::int32_t GetGaugeInterval() const { return m_gaugeInterval; }

    // IAudioTransform
    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(158, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CSDynamicsPage, pPages); }

private:
    void SendGauges();

    bool m_ready = false; // a valid Initialize has set the format
    std::vector<dynamics_curve::Vertex> m_curve;
    float m_envelope = 1.0f;
    std::int32_t m_gaugeCounter = 0;
    std::int32_t m_gaugeInterval = 2940;
    win::MsvcRandom m_random;
    std::vector<float> m_gauges; // reports collected under the lock
};

class CDynamicsTransform : public CBlockTransform<DynamicsSettings>,
                           public CComCoClass<CDynamicsTransform, &CLSID_CDynamicsTransform>,
                           public IProvideClassInfoImpl<&CLSID_CDynamicsTransform> {
public:
    static constexpr int kMaxChannels = 8;
    static constexpr int kPresetCount = 5;

    BEGIN_COM_MAP(CDynamicsTransform)
    COM_INTERFACE_ENTRY_CHAIN(CBaseTransform)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    HRESULT FinalConstruct();
    void FinalRelease() { m_follower.reset(); }

    [[nodiscard]] static bool Accept(const DynamicsSettings& b);
    static DynamicsSettings Clamped(const DynamicsSettings& b);
    // Writes a built-in preset's times, count and points over b (index 0..4); any
    // other index sets the default times only.
    static void ApplyPreset(int index, DynamicsSettings& b);

    // IAudioTransform
    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(158, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CDynamicsPage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    // IStaticFilterPreset
    STDMETHOD(UsePreset)(LONG index) override;

private:
    DynamicsSettings Snapshot() override;

    bool m_ready = false;
    std::unique_ptr<CMeasureRMS> m_follower;
    CIIR2Filter m_smoothing;
};
