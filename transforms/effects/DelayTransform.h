// Echo: a whole-frame feedback delay line per channel, mixed with the dry signal.
// Thread: Transform on the streaming thread; the block is set from the UI thread and
// read for every sample (levels and feedback apply from the next sample, the time from
// the next block).
#pragma once

#include "BlockTransform.h"

#include <vector>

struct DelayBlock {
    float dry;
    float echo;
    float timeMs;
    float feedback;
};
static_assert(sizeof(DelayBlock) == 16);

class CDelayTransform : public CBlockTransform<DelayBlock>,
                        public CComCoClass<CDelayTransform, &CLSID_CDelayTransform> {
public:
    HRESULT FinalConstruct();

    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(183, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CDelayPage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    STDMETHOD(UsePreset)(LONG index) override;

    // Frames the line holds for an echo time at a rate (at least 1).
    static std::int64_t LineLength(float timeMs, LONG rate);
    std::int64_t GetLineLength() const { return m_lineLength; }

private:
    std::int64_t m_position = 0;
    std::vector<float> m_line;
    std::int64_t m_lineLength = 0;
    int m_lineChannels = 0;
};
