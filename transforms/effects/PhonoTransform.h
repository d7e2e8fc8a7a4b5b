// Phono: the record equalisation (three corners) in either direction, one
// second-order section per channel.
// Thread: Transform on the streaming thread. A new design (from the page, a preset or
// a stream on the UI thread) is made aside and swapped in under the base's lock at the
// start of the next block, so no block runs on a half-written section.
#pragma once

#include "BlockTransform.h"
#include "IIR2Filter.h"

struct PhonoBlock {
    std::uint8_t direction; // 0 de-emphasis (playback), anything else emphasis
    std::uint8_t reserved[3];
    float f1, f2, f3;
};
static_assert(sizeof(PhonoBlock) == 16);

class CPhonoTransform : public CBlockTransform<PhonoBlock>,
                        public CComCoClass<CPhonoTransform, &CLSID_CPhonoTransform> {
public:
    static constexpr int kMaxChannels = 8;

    HRESULT FinalConstruct();

    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(248, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CPhonoPage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    STDMETHOD(UsePreset)(LONG index) override;

    // The design the next block runs with.
    CIIR2Filter GetDesign();

protected:
    PhonoBlock Snapshot() override;

private:
    void UpdateCoefficients();

    CIIR2Filter m_sections[kMaxChannels];
    CIIR2Filter m_design;
    bool m_designPending = false;
};
