// Six-band parametric equalizer: every channel through a master gain, then six
// second-order sections in series (low/high shelf, peak, notch, low/high pass). A tiny
// offset on about half the samples, drawn from the instance's own generator (restarted
// by Reset, so a pass is reproducible), keeps the recursive sections out of denormals.
// Thread: Transform on the streaming thread; settings, presets, named parameters and
// the response query from any thread, all under the transform's lock.
#pragma once

#include "BlockTransform.h"
#include "IIR2Filter.h"

#include "com/atl/dispatch.h"
#include "win/random.h"

#include <array>

#pragma pack(push, 1)
struct SEqualizerSettings {
    float gain[6];
    float width[6];
    float frequency[6];
    std::int8_t type[6];
    std::uint8_t reserved[2];
    float master;
};
#pragma pack(pop)
static_assert(sizeof(SEqualizerSettings) == 84);

class CSEqualizerTransform : public CBlockTransform<SEqualizerSettings>,
                             public CComCoClass<CSEqualizerTransform, &CLSID_CSEqualizerTransform>,
                             public IPlugInParams,
                             public IDispatchImpl<ISEqualizerTransform>,
                             public IProvideClassInfoImpl<&CLSID_CSEqualizerTransform> {
public:
    static constexpr int kBands = 6;
    static constexpr int kMaxChannels = 8;
    static constexpr int kPresetCount = 4;
    static SEqualizerSettings Defaults();

    BEGIN_COM_MAP(CSEqualizerTransform)
    COM_INTERFACE_ENTRY_CHAIN(CBaseTransform)
    COM_INTERFACE_ENTRY(IPlugInParams)
    COM_INTERFACE_ENTRY(ISEqualizerTransform)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ISEqualizerTransform)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    HRESULT FinalConstruct();

    // IAudioTransform
    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(169, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CSEqualizerPage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    // IStaticFilterPreset
    STDMETHOD(UsePreset)(LONG index) override;
    // ISEqualizerTransform
    STDMETHOD(GetFreqResponse)(FLOAT fFrequency, FLOAT* pfAmplitude) override;
    // IPlugInParams
    using CBaseTransform::GetParamCount;
    using CBaseTransform::GetParamName;
    STDMETHOD(GetParamCount)(LONG* pnParamCount) override;
    STDMETHOD(GetValue)(LONG niParam, FLOAT* pfValue) override;
    STDMETHOD(SetValue)(LONG niParam, FLOAT fValue, BOOL vbValidate) override;
    STDMETHOD(GetParamDisplay)(LONG niParam, BSTR* pbstrDisplayText) override;
    STDMETHOD(GetParamName)(LONG niParam, BSTR* pbstrName) override;
    STDMETHOD(GetParamLabel)(LONG niParam, BSTR* pbstrLabel) override;

    [[nodiscard]] static bool Accept(const SEqualizerSettings& b);
    static SEqualizerSettings Clamped(const SEqualizerSettings& b);
    // The section type a band runs: a shelf that is off becomes a pass filter; codes
    // no page offers (band-pass, unknown) give 0, a pass-through.
    static int SectionType(const SEqualizerSettings& b, int band);

private:
    SEqualizerSettings Snapshot() override;
    // Designs every band's sections from m_block (frequencies limited to half the rate
    // and written back); the caller holds the lock.
    void Design();

    bool m_ready = false;
    win::MsvcRandom m_random;
    std::array<std::array<CIIR2Filter, kMaxChannels>, kBands> m_sections;
};
