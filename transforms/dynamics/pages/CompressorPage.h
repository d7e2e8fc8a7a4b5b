// The multiband compressor's page: a graph of the four bands (crossovers on a
// logarithmic axis from 20 Hz to 20 kHz, make-up gains as translucent bars with
// handles), one column of controls per band (ratio, gain, attack, release, threshold
// and a gain-change meter) and three crossover knobs. Every change goes to the
// transform at once; the transform feeds the meters while it processes.
// Thread: the UI thread; UpdateMeters on the thread that runs the transform.
#pragma once

#include "BaseTransformPage.h"
#include "CompressorTransform.h"
#include "PageBitmap.h"

#include <mutex>

namespace compressor_page {
// Position of a frequency on the graph: 20 Hz at 0, 20 kHz at 1.
double FrequencyPosition(double f);
// Height of a gain on the graph: -15 dB at 0, +15 dB at 1.
double GainPosition(double g);
// The ratio knob's value for a slope (161 for an infinite ratio), and back.
std::int32_t RatioPosition(float slope);
float SlopeOfPosition(LONG v);
} // namespace compressor_page

#define COMPRESSOR_BAND_SINKS(id)                                                                                      \
public                                                                                                                 \
    IDispEventImpl<id, CSCompressorPage, &DIID__IValueEvents>

class CSCompressorPage : public CBaseTransformPage<CSCompressorPage>,
                         public IDispatchImpl<ISCompressorPage>,
                         COMPRESSOR_BAND_SINKS(331),
                         COMPRESSOR_BAND_SINKS(332),
                         COMPRESSOR_BAND_SINKS(334),
                         public IDispEventImpl<338, CSCompressorPage, &DIID__IGraphEvents>,
                         COMPRESSOR_BAND_SINKS(310),
                         COMPRESSOR_BAND_SINKS(343),
                         COMPRESSOR_BAND_SINKS(320),
                         COMPRESSOR_BAND_SINKS(326),
                         COMPRESSOR_BAND_SINKS(306),
                         COMPRESSOR_BAND_SINKS(313),
                         COMPRESSOR_BAND_SINKS(319),
                         COMPRESSOR_BAND_SINKS(325),
                         COMPRESSOR_BAND_SINKS(307),
                         COMPRESSOR_BAND_SINKS(315),
                         COMPRESSOR_BAND_SINKS(321),
                         COMPRESSOR_BAND_SINKS(327),
                         COMPRESSOR_BAND_SINKS(308),
                         COMPRESSOR_BAND_SINKS(316),
                         COMPRESSOR_BAND_SINKS(322),
                         COMPRESSOR_BAND_SINKS(328),
                         COMPRESSOR_BAND_SINKS(309),
                         COMPRESSOR_BAND_SINKS(317),
                         COMPRESSOR_BAND_SINKS(323),
                         COMPRESSOR_BAND_SINKS(329),
                         public CComCoClass<CSCompressorPage, &CLSID_CSCompressorPage> {
public:
    enum { IDD = 238 };
    static const char16_t* Title();
    static const char16_t* HelpTopic() { return u"Multiband_Compressor"; }
    static HINSTANCE GetResourceInstance();
    ~CSCompressorPage() override;

    BEGIN_COM_MAP(CSCompressorPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(ISCompressorPage)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ISCompressorPage)
    COM_INTERFACE_ENTRY(IControlUpdate)
    END_COM_MAP()

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CSCompressorPage)
    BASE_PAGE_SINK_ENTRIES(CSCompressorPage)
    SINK_ENTRY_EX(331, DIID__IValueEvents, 1, &CSCompressorPage::OnCrossover<0>)
    SINK_ENTRY_EX(332, DIID__IValueEvents, 1, &CSCompressorPage::OnCrossover<1>)
    SINK_ENTRY_EX(334, DIID__IValueEvents, 1, &CSCompressorPage::OnCrossover<2>)
    SINK_ENTRY_EX(338, DIID__IGraphEvents, 1, &CSCompressorPage::OnHandleMoved)
    SINK_ENTRY_EX(338, DIID__IGraphEvents, 5, &CSCompressorPage::OnDrawBands)
    SINK_ENTRY_EX(310, DIID__IValueEvents, 1, &CSCompressorPage::OnGain<0>)
    SINK_ENTRY_EX(343, DIID__IValueEvents, 1, &CSCompressorPage::OnGain<1>)
    SINK_ENTRY_EX(320, DIID__IValueEvents, 1, &CSCompressorPage::OnGain<2>)
    SINK_ENTRY_EX(326, DIID__IValueEvents, 1, &CSCompressorPage::OnGain<3>)
    SINK_ENTRY_EX(306, DIID__IValueEvents, 1, &CSCompressorPage::OnRatio<0>)
    SINK_ENTRY_EX(313, DIID__IValueEvents, 1, &CSCompressorPage::OnRatio<1>)
    SINK_ENTRY_EX(319, DIID__IValueEvents, 1, &CSCompressorPage::OnRatio<2>)
    SINK_ENTRY_EX(325, DIID__IValueEvents, 1, &CSCompressorPage::OnRatio<3>)
    SINK_ENTRY_EX(307, DIID__IValueEvents, 1, &CSCompressorPage::OnThreshold<0>)
    SINK_ENTRY_EX(315, DIID__IValueEvents, 1, &CSCompressorPage::OnThreshold<1>)
    SINK_ENTRY_EX(321, DIID__IValueEvents, 1, &CSCompressorPage::OnThreshold<2>)
    SINK_ENTRY_EX(327, DIID__IValueEvents, 1, &CSCompressorPage::OnThreshold<3>)
    SINK_ENTRY_EX(308, DIID__IValueEvents, 1, &CSCompressorPage::OnAttack<0>)
    SINK_ENTRY_EX(316, DIID__IValueEvents, 1, &CSCompressorPage::OnAttack<1>)
    SINK_ENTRY_EX(322, DIID__IValueEvents, 1, &CSCompressorPage::OnAttack<2>)
    SINK_ENTRY_EX(328, DIID__IValueEvents, 1, &CSCompressorPage::OnAttack<3>)
    SINK_ENTRY_EX(309, DIID__IValueEvents, 1, &CSCompressorPage::OnRelease<0>)
    SINK_ENTRY_EX(317, DIID__IValueEvents, 1, &CSCompressorPage::OnRelease<1>)
    SINK_ENTRY_EX(323, DIID__IValueEvents, 1, &CSCompressorPage::OnRelease<2>)
    SINK_ENTRY_EX(329, DIID__IValueEvents, 1, &CSCompressorPage::OnRelease<3>)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CSCompressorPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CSCompressorPage>)
    END_MSG_MAP()

    template <int B> HRESULT __stdcall OnCrossover(LONG v) { return SetCrossover(B, static_cast<float>(v)); }
    template <int B> HRESULT __stdcall OnGain(LONG v)
    {
        m_block.gain[B] = static_cast<float>(std::pow(10.0, static_cast<double>(v) / 200.0));
        return SendAndRefresh();
    }
    template <int B> HRESULT __stdcall OnRatio(LONG v)
    {
        m_block.slope[B] = compressor_page::SlopeOfPosition(v);
        return Send();
    }
    template <int B> HRESULT __stdcall OnThreshold(LONG v)
    {
        m_block.threshold[B] = static_cast<float>(static_cast<double>(v) / 10.0);
        return Send();
    }
    template <int B> HRESULT __stdcall OnAttack(LONG v)
    {
        m_block.attack[B] = static_cast<float>(static_cast<double>(v) / 1000.0);
        return Send();
    }
    template <int B> HRESULT __stdcall OnRelease(LONG v)
    {
        m_block.release[B] = static_cast<float>(static_cast<double>(v) / 1000.0);
        return Send();
    }
    HRESULT __stdcall OnHandleMoved(SHORT index, FLOAT x, FLOAT y);
    HRESULT __stdcall OnDrawBands(LONG hdc, SHORT left, SHORT top, SHORT right, SHORT bottom);

    // ISCompressorPage
    STDMETHOD(UpdateMeters)(FLOAT fLow, FLOAT fMid1, FLOAT fMid2, FLOAT fHigh) override;

    void OnConnected() { Refresh(); }
    HRESULT Refresh();
    const SCompressorSettings& Block() const { return m_block; }

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    HRESULT Send()
    {
        ApplyParameters(&m_block);
        return S_OK;
    }
    HRESULT SendAndRefresh()
    {
        ApplyParameters(&m_block);
        Refresh();
        return S_OK;
    }
    // A crossover held between its neighbours, as the knobs and handles keep them.
    HRESULT SetCrossover(int index, float f);

    CPageBitmap m_bar;
    SCompressorSettings m_block = CSCompressorTransform::Preset(0);
    // The processing thread reports while the dialog may be (re)initialised.
    std::mutex m_meterLock;
    CComPtr<IBarGauge> m_meters[CSCompressorTransform::kBands];
};

#undef COMPRESSOR_BAND_SINKS
