// The parametric equalizer's page: the six bands as points over the filled response
// curve, the selected band's gain, frequency, bandwidth and type, and the master gain.
// Every change goes to the transform and the page then shows the transform's block.
// Thread: the UI thread.
#pragma once

#include "BaseTransformPage.h"
#include "EqualizerTransform.h"

class CSEqualizerPage : public CBaseTransformPage<CSEqualizerPage>,
                        public CComCoClass<CSEqualizerPage, &CLSID_CSEqualizerPage>,
                        public IDispEventImpl<203, CSEqualizerPage, &DIID__IValueEvents>,
                        public IDispEventImpl<201, CSEqualizerPage, &DIID__IValueEvents>,
                        public IDispEventImpl<204, CSEqualizerPage, &DIID__IValueEvents>,
                        public IDispEventImpl<202, CSEqualizerPage, &DIID__IValueEvents>,
                        public IDispEventImpl<220, CSEqualizerPage, &DIID__IGraphEvents>,
                        public IDispEventImpl<298, CSEqualizerPage, &DIID__IClickEvents>,
                        public IDispEventImpl<299, CSEqualizerPage, &DIID__IClickEvents>,
                        public IDispEventImpl<300, CSEqualizerPage, &DIID__IClickEvents>,
                        public IDispEventImpl<301, CSEqualizerPage, &DIID__IClickEvents>,
                        public IDispEventImpl<302, CSEqualizerPage, &DIID__IClickEvents>,
                        public IDispEventImpl<303, CSEqualizerPage, &DIID__IClickEvents> {
public:
    enum { IDD = 228 };
    static const char16_t* Title();
    static const char16_t* HelpTopic() { return u"Parametric_Equalizer"; }
    static HINSTANCE GetResourceInstance();

    // The graph: x logarithmic from 10 Hz to h (half the rate), y linear in dB from
    // -15 to +15.
    static float XOfFrequency(float f, LONG h);
    static float FrequencyOfX(float x, LONG h);
    static float YOfGain(float g);
    // The band gain fader: tenths of a decibel, -151 for a band that is off.
    static std::int32_t GainToPosition(float g);
    static float PositionToGain(LONG v);

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CSEqualizerPage)
    BASE_PAGE_SINK_ENTRIES(CSEqualizerPage)
    SINK_ENTRY_EX(203, DIID__IValueEvents, 1, &CSEqualizerPage::OnGainChange)
    SINK_ENTRY_EX(201, DIID__IValueEvents, 1, &CSEqualizerPage::OnFrequencyChange)
    SINK_ENTRY_EX(204, DIID__IValueEvents, 1, &CSEqualizerPage::OnWidthChange)
    SINK_ENTRY_EX(202, DIID__IValueEvents, 1, &CSEqualizerPage::OnMasterChange)
    SINK_ENTRY_EX(220, DIID__IGraphEvents, 1, &CSEqualizerPage::OnBandMoved)
    SINK_ENTRY_EX(220, DIID__IGraphEvents, 4, &CSEqualizerPage::OnBandSelected)
    SINK_ENTRY_EX(220, DIID__IGraphEvents, 5, &CSEqualizerPage::OnDrawResponse)
    SINK_ENTRY_EX(298, DIID__IClickEvents, 1, &CSEqualizerPage::OnLowShelf)
    SINK_ENTRY_EX(299, DIID__IClickEvents, 1, &CSEqualizerPage::OnPeak)
    SINK_ENTRY_EX(300, DIID__IClickEvents, 1, &CSEqualizerPage::OnHighShelf)
    SINK_ENTRY_EX(301, DIID__IClickEvents, 1, &CSEqualizerPage::OnLowPass)
    SINK_ENTRY_EX(302, DIID__IClickEvents, 1, &CSEqualizerPage::OnHighPass)
    SINK_ENTRY_EX(303, DIID__IClickEvents, 1, &CSEqualizerPage::OnNotch)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CSEqualizerPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    CHAIN_MSG_MAP(CBaseTransformPage<CSEqualizerPage>)
    END_MSG_MAP()

    HRESULT __stdcall OnGainChange(LONG v);
    HRESULT __stdcall OnFrequencyChange(LONG v);
    HRESULT __stdcall OnWidthChange(LONG v);
    HRESULT __stdcall OnMasterChange(LONG v);
    HRESULT __stdcall OnBandMoved(SHORT index, FLOAT x, FLOAT y);
    HRESULT __stdcall OnBandSelected(SHORT index);
    HRESULT __stdcall OnDrawResponse(LONG hdc, SHORT left, SHORT top, SHORT right, SHORT bottom);
    HRESULT __stdcall OnLowShelf() { return SetType(4); }
    HRESULT __stdcall OnPeak() { return SetType(6); }
    HRESULT __stdcall OnHighShelf() { return SetType(5); }
    HRESULT __stdcall OnLowPass() { return SetType(1); }
    HRESULT __stdcall OnHighPass() { return SetType(2); }
    HRESULT __stdcall OnNotch() { return SetType(7); }
    void OnConnected() { Refresh(); }
    HRESULT Refresh();
    int GetSelectedBand() const { return m_band; }

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
    HRESULT SetType(std::int8_t type);
    // The copy to the transform, then the page from the transform's block.
    HRESULT SendAndRefresh();
    LONG Half() const { return GetSampleRate() / 2; }

    SEqualizerSettings m_block = CSEqualizerTransform::Defaults();
    int m_band = 0;
};
