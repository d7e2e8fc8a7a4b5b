// Volume curve: a gain envelope of up to 128 points across the announced section,
// walked segment by segment with a running level and a per-frame increment.
// Thread: Transform on the streaming thread; SetParameters from the UI thread. The
// block is copied in, and its points read at segment boundaries, under the base's
// lock, so no point is ever half old and half new.
#pragma once

#include "BlockTransform.h"

struct VolumeCurveBlock {
    std::int16_t count; // 2 to 128; clamped on every use
    std::int16_t reserved;
    float points[128][2]; // x (fraction of the section), y (level; gain is 2 y)
};
static_assert(sizeof(VolumeCurveBlock) == 1028);

class CVolumeCurveTransform : public CBlockTransform<VolumeCurveBlock>,
                              public CComCoClass<CVolumeCurveTransform, &CLSID_CVolumeCurveTransform> {
public:
    static constexpr int kMaxPoints = 128;
    static int UsedPoints(std::int16_t count) { return count < 2 ? 2 : (count > kMaxPoints ? kMaxPoints : count); }

    HRESULT FinalConstruct();

    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(GetName)(BSTR* pbstrName) override { return effects::StringBstr(201, pbstrName); }
    STDMETHOD(GetPages)(CAUUID* pPages) override { return effects::OnePage(CLSID_CVolumeCurvePage, pPages); }
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    STDMETHOD(UsePreset)(LONG index) override;

protected:
    VolumeCurveBlock Snapshot() override;

private:
    [[nodiscard]] static bool Accept(const VolumeCurveBlock& b);
    // Moves to the segment that ends at the point after m_next; holds the last level
    // once the points are used up.
    void NextSegment(std::int64_t length);

    std::int64_t m_position = 0;
    int m_next = 0;
    std::int64_t m_segmentStart = 0;
    std::int64_t m_segmentEnd = 0;
    float m_gain = 0.0f;
    float m_increment = 0.0f;
};
