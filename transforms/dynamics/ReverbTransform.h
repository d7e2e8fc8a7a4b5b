// Reverb: the channels summed to mono through two input shelves feed per-channel
// early reflections and, after a pre-delay and one diffusion all-pass, sixteen
// damped feedback lines mixed by a 16-point Hadamard butterfly.
// Thread: Transform on the streaming thread; settings arrive from the page's or the
// host's thread and are applied under the transform's lock between blocks.
#pragma once

#include "AllPass.h"
#include "BlockTransform.h"
#include "Delay.h"
#include "IIR2Filter.h"
#include "MultiDelay.h"

#include "com/atl/dispatch.h"
#include "win/random.h"

#include <array>
#include <vector>

struct SReverbSettings {
    float revTime;
    float dryLevel;
    float erLevel;
    float revLevel;
    float roomSize;
    float preDelay;
    float hfDamp;
    float lowShelf;
    float hiShelf;
    float lowGain;
    float hiGain;
};
static_assert(sizeof(SReverbSettings) == 44);

class CSReverbTransform : public CBlockTransform<SReverbSettings>,
                          public CComCoClass<CSReverbTransform, &CLSID_CSReverbTransform>,
                          public IDispatchImpl<IReverbTransform>,
                          public IPlugInParams,
                          public IProvideClassInfoImpl<&CLSID_CSReverbTransform> {
public:
    static constexpr int kLines = 16;
    static constexpr int kMaxChannels = 8;
    static constexpr int kPresetCount = 9;
    static const SReverbSettings kPresets[kPresetCount];

    BEGIN_COM_MAP(CSReverbTransform)
    COM_INTERFACE_ENTRY(IReverbTransform)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IReverbTransform)
    COM_INTERFACE_ENTRY(IPlugInParams)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    COM_INTERFACE_ENTRY_CHAIN(CBaseTransform)
    END_COM_MAP()

    HRESULT FinalConstruct();

    // IAudioTransform
    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(168, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CSReverbPage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    // IStaticFilterPreset
    STDMETHOD(UsePreset)(LONG index) override;
    // IReverbTransform
    STDMETHOD(GetInputResponse)(FLOAT fFrequency, FLOAT* pfAmplitude) override;
    // IPlugInParams (ITransformParams keeps its own GetParamCount and GetParamName)
    using CBaseTransform::GetParamCount;
    using CBaseTransform::GetParamName;
    STDMETHOD(GetParamCount)(LONG* pnParamCount) override;
    STDMETHOD(GetValue)(LONG niParam, FLOAT* pfValue) override;
    STDMETHOD(SetValue)(LONG niParam, FLOAT fValue, BOOL vbValidate) override;
    STDMETHOD(GetParamDisplay)(LONG niParam, BSTR* pbstrDisplayText) override;
    STDMETHOD(GetParamName)(LONG niParam, BSTR* pbstrName) override;
    STDMETHOD(GetParamLabel)(LONG niParam, BSTR* pbstrLabel) override;

    // The block held inside the ranges the controls offer; false for non-finite fields.
    [[nodiscard]] static bool Accept(const SReverbSettings& b);
    static SReverbSettings Clamped(const SReverbSettings& b);

    // For the tests: the running lengths and gains.
    std::int32_t GetLineLength(int k) const { return m_lineLength[k]; }
    float GetLineGain(int k) const { return m_lineGain[k]; }
    std::int32_t GetAllPassLength() const { return m_allPass.GetLength(); }
    std::int32_t GetPreDelayLength() const { return m_preDelay.GetLength(); }
    std::int64_t GetFrameCounter() const { return m_frame; }
    void SetFrameCounter(std::int64_t n) { m_frame = n; }

private:
    SReverbSettings Snapshot() override;
    // Reconfigures the running path from m_block; clear empties the late lines.
    void ApplySettings(bool clear);
    void LateStep(float a);
    // Takes a checked block under the lock; true when the room size changed.
    bool Store(const SReverbSettings& b);

    bool m_ready = false; // a valid Initialize has built the path
    std::int64_t m_frame = 0;
    win::MsvcRandom m_random;
    CIIR2Filter m_lowShelf, m_highShelf;
    std::array<CMultiDelay, kMaxChannels> m_early;
    CDelay m_preDelay;
    CAllPass m_allPass;
    std::array<std::vector<float>, kLines> m_lines;
    std::array<std::int32_t, kLines> m_lineLength{};
    std::array<float, kLines> m_lineGain{};
    std::array<float, kLines> m_feedback{};
    std::array<float, kLines> m_damp{};
};
