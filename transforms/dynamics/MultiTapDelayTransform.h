// Multi-tap echo: up to eight taps, each a feedback comb per channel with its own
// delay, gain and feedback, an optional low-pass in its feedback path and an optional
// channel bounce that staggers the channels' echoes (ping-pong in stereo). Channels
// never mix. Delay times are kept in milliseconds; a tempo mode shows them in beats.
// A tiny offset on about half the samples, from the instance's own generator
// (restarted by Initialize and Reset), keeps the feedback lines out of denormals.
// Thread: Transform on the streaming thread; settings, presets and named parameters
// from any thread, all under the transform's lock.
#pragma once

#include "BlockTransform.h"
#include "Delay.h"
#include "IIR2Filter.h"

#include "com/atl/dispatch.h"
#include "win/random.h"

#include <array>

#pragma pack(push, 1)
struct SDelaySettings {
    float dryLevel;
    float effLevel;
    std::int16_t inUse; // taps 0 .. inUse - 1 run
    std::uint8_t reserved0[2];
    float gain[8];
    float delay[8]; // ms
    float feedBack[8];
    float cutOff[8]; // Hz
    std::uint8_t cBounce[8];
    std::uint8_t lowPass[8];
    std::uint8_t timeMode; // 1: tempo mode, times shown in beats
    std::uint8_t reserved1[3];
    float tempo; // beats per minute
    std::uint32_t snapMode; // the page's note value, 0 .. 6
    float range; // the page's time axis, ms
};
#pragma pack(pop)
static_assert(sizeof(SDelaySettings) == 172);

class CSDelayTransform : public CBlockTransform<SDelaySettings>,
                         public CComCoClass<CSDelayTransform, &CLSID_CSDelayTransform>,
                         public IPlugInParams,
                         public IProvideClassInfoImpl<&CLSID_CSDelayTransform> {
public:
    static constexpr int kTaps = 8;
    static constexpr int kMaxChannels = 8;
    static constexpr int kPresetCount = 5;
    // The base every preset starts from: one tap per 100 ms, none in use.
    static SDelaySettings Base();
    static SDelaySettings Preset(int index);

    BEGIN_COM_MAP(CSDelayTransform)
    COM_INTERFACE_ENTRY_CHAIN(CBaseTransform)
    COM_INTERFACE_ENTRY(IPlugInParams)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    HRESULT FinalConstruct();

    // IAudioTransform
    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(183, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CSDelayPage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    // IStaticFilterPreset
    STDMETHOD(UsePreset)(LONG index) override;
    // IPlugInParams (ITransformParams keeps its own GetParamCount and GetParamName)
    using CBaseTransform::GetParamCount;
    using CBaseTransform::GetParamName;
    STDMETHOD(GetParamCount)(LONG* pnParamCount) override;
    STDMETHOD(GetValue)(LONG niParam, FLOAT* pfValue) override;
    STDMETHOD(SetValue)(LONG niParam, FLOAT fValue, BOOL vbValidate) override;
    STDMETHOD(GetParamDisplay)(LONG niParam, BSTR* pbstrDisplayText) override;
    STDMETHOD(GetParamName)(LONG niParam, BSTR* pbstrName) override;
    STDMETHOD(GetParamLabel)(LONG niParam, BSTR* pbstrLabel) override;

    // False for a block with a non-finite float.
    [[nodiscard]] static bool Accept(const SDelaySettings& b);
    // Every field with a range held to it; the tap count to 0 .. 8.
    static SDelaySettings Clamped(const SDelaySettings& b);

    // For the tests: the line of tap j and channel c.
    const CDelay& GetLine(int tap, int channel) const { return m_lines[kTaps * tap + channel]; }

private:
    SDelaySettings Snapshot() override;
    // Sizes the lines and designs the feedback filters of the taps in use; false
    // when a line's storage could not be had (that line keeps its old length). The
    // caller holds the lock.
    [[nodiscard]] bool ConfigureTaps();
    // Clamps b, stores and configures it under the lock; false as ConfigureTaps.
    [[nodiscard]] bool Store(const SDelaySettings& b);

    bool m_ready = false; // a valid Initialize has sized the lines
    std::uint64_t m_frame = 0;
    win::MsvcRandom m_random;
    std::array<CDelay, kTaps * kMaxChannels> m_lines; // tap-major: 8 x tap + channel
    std::array<CIIR2Filter, kTaps * kMaxChannels> m_filters;
};
