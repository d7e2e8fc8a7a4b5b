// Distortion: per channel a 250 Hz high-pass, drive and fuzz feedback into a soft
// clipping curve, a low-pass after it, added to the dry input and scaled.
// Thread: Transform on the streaming thread. New filter designs (from the page on the
// UI thread) are made aside and swapped in under the base's lock at the start of the
// next block, so no block runs on a half-written section.
#pragma once

#include "BlockTransform.h"
#include "IIR2Filter.h"

struct DistortionBlock {
    float drive;
    float fuzz;
    float level;
    float cutoff;
};
static_assert(sizeof(DistortionBlock) == 16);

namespace distortion {
// 2u - u|u| on [-1, 1], clipped to +-1 outside.
inline float Curve(float u)
{
    if (u > 1.0f)
        return 1.0f;
    if (u < -1.0f)
        return -1.0f;
    if (u > 0.0f)
        return u * (2.0f - u);
    return u * (2.0f + u);
}
} // namespace distortion

class CDistortionTransform : public CBlockTransform<DistortionBlock>,
                             public CComCoClass<CDistortionTransform, &CLSID_CDistortionTransform> {
public:
    static constexpr int kMaxChannels = 8;

    HRESULT FinalConstruct();

    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(318, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CDistortionPage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    STDMETHOD(UsePreset)(LONG index) override;

protected:
    DistortionBlock Snapshot() override;

private:
    void Design();

    CIIR2Filter m_highPass[kMaxChannels];
    CIIR2Filter m_lowPass[kMaxChannels];
    float m_feedback[kMaxChannels] = {};
    // The designs the next block takes, and the block values it runs with.
    CIIR2Filter m_highDesign, m_lowDesign;
    bool m_designPending = false;
    DistortionBlock m_running{1.0f, 0.0f, 1.0f, 5000.0f};
};
