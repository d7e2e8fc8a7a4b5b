// The channel mixer's page: the selector chooses the output channel being edited; one
// row per input channel gives that input's gain into it (a fader for the magnitude in
// thousandths and an "Invert" option for the sign). Rows and selector items follow the
// channel count.
// Thread: the UI thread.
#pragma once

#include "BaseTransformPage.h"
#include "ChannelMixerTransform.h"

// Each IDispEventImpl base listens to one control, named by its dialog id, and needs a
// SINK_ENTRY_EX line with the same id and event interface to reach a handler. The events carry no
// row, so the handlers are templates on the row number: control 272 is kSlider[4], and its entry
// therefore names OnGainChange<4>. The base list, the sink map, the id arrays and dialog 212 must
// agree; an id changed in one place alone leaves a control that is silent or edits another input.
// m_output selects the gain column that the rows show and write.
class CChannelMixerPage : public CBaseTransformPage<CChannelMixerPage>,
                          public CComCoClass<CChannelMixerPage, &CLSID_CChannelMixerPage>,
                          public IDispEventImpl<292, CChannelMixerPage, &DIID__ISelectorEvents>,
                          public IDispEventImpl<293, CChannelMixerPage, &DIID__IValueEvents>,
                          public IDispEventImpl<261, CChannelMixerPage, &DIID__IValueEvents>,
                          public IDispEventImpl<262, CChannelMixerPage, &DIID__IValueEvents>,
                          public IDispEventImpl<263, CChannelMixerPage, &DIID__IValueEvents>,
                          public IDispEventImpl<272, CChannelMixerPage, &DIID__IValueEvents>,
                          public IDispEventImpl<274, CChannelMixerPage, &DIID__IValueEvents>,
                          public IDispEventImpl<276, CChannelMixerPage, &DIID__IValueEvents>,
                          public IDispEventImpl<278, CChannelMixerPage, &DIID__IValueEvents>,
                          public IDispEventImpl<294, CChannelMixerPage, &DIID__IClickEvents>,
                          public IDispEventImpl<265, CChannelMixerPage, &DIID__IClickEvents>,
                          public IDispEventImpl<266, CChannelMixerPage, &DIID__IClickEvents>,
                          public IDispEventImpl<267, CChannelMixerPage, &DIID__IClickEvents>,
                          public IDispEventImpl<273, CChannelMixerPage, &DIID__IClickEvents>,
                          public IDispEventImpl<275, CChannelMixerPage, &DIID__IClickEvents>,
                          public IDispEventImpl<277, CChannelMixerPage, &DIID__IClickEvents>,
                          public IDispEventImpl<279, CChannelMixerPage, &DIID__IClickEvents> {
public:
    enum { IDD = 212 };
    static constexpr int kRows = 8;
    // Per input channel: its label, fader and "Invert" option.
    static constexpr int kLabel[kRows] = {296, 297, 298, 299, 300, 301, 302, 303};
    static constexpr int kSlider[kRows] = {293, 261, 262, 263, 272, 274, 276, 278};
    static constexpr int kInvert[kRows] = {294, 265, 266, 267, 273, 275, 277, 279};
    static const char16_t* Title() { return u"Channel Mixer Settings"; }
    static const char16_t* HelpTopic() { return u"Channel_Mixer"; }
    static HINSTANCE GetResourceInstance();

    // The selector's items (string ids) and the rows shown for a channel count.
    struct Layout {
        // String ids, one per output, where the position in the list is taken as the output index:
        // for stereo, 271 is output 0 and 272 is output 1. They are not control ids, although 272
        // to 278 also occur in kSlider and kInvert. Mono has the single item 273, whose text
        // OnInitDialog also puts on the first row's label. A channel count without a case of its
        // own in LayoutFor gets six items.
        std::vector<UINT> items;
        // OnInitDialog hides the rows from this number up to kRows - 1, so the value must lie
        // within 0 to kRows. Stereo gives 2, which hides rows 2 to 7 with their label, fader and
        // Invert option, 18 controls in all; a value of kRows hides nothing. The count can exceed
        // the number of items: five channels show eight rows but offer six outputs.
        int rows;
    };
    static Layout LayoutFor(int channels);

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CChannelMixerPage)
    BASE_PAGE_SINK_ENTRIES(CChannelMixerPage)
    SINK_ENTRY_EX(292, DIID__ISelectorEvents, 1, &CChannelMixerPage::OnOutputChange)
    SINK_ENTRY_EX(293, DIID__IValueEvents, 1, &CChannelMixerPage::OnGainChange<0>)
    SINK_ENTRY_EX(261, DIID__IValueEvents, 1, &CChannelMixerPage::OnGainChange<1>)
    SINK_ENTRY_EX(262, DIID__IValueEvents, 1, &CChannelMixerPage::OnGainChange<2>)
    SINK_ENTRY_EX(263, DIID__IValueEvents, 1, &CChannelMixerPage::OnGainChange<3>)
    SINK_ENTRY_EX(272, DIID__IValueEvents, 1, &CChannelMixerPage::OnGainChange<4>)
    SINK_ENTRY_EX(274, DIID__IValueEvents, 1, &CChannelMixerPage::OnGainChange<5>)
    SINK_ENTRY_EX(276, DIID__IValueEvents, 1, &CChannelMixerPage::OnGainChange<6>)
    SINK_ENTRY_EX(278, DIID__IValueEvents, 1, &CChannelMixerPage::OnGainChange<7>)
    SINK_ENTRY_EX(294, DIID__IClickEvents, 1, &CChannelMixerPage::OnInvertClick<0>)
    SINK_ENTRY_EX(265, DIID__IClickEvents, 1, &CChannelMixerPage::OnInvertClick<1>)
    SINK_ENTRY_EX(266, DIID__IClickEvents, 1, &CChannelMixerPage::OnInvertClick<2>)
    SINK_ENTRY_EX(267, DIID__IClickEvents, 1, &CChannelMixerPage::OnInvertClick<3>)
    SINK_ENTRY_EX(273, DIID__IClickEvents, 1, &CChannelMixerPage::OnInvertClick<4>)
    SINK_ENTRY_EX(275, DIID__IClickEvents, 1, &CChannelMixerPage::OnInvertClick<5>)
    SINK_ENTRY_EX(277, DIID__IClickEvents, 1, &CChannelMixerPage::OnInvertClick<6>)
    SINK_ENTRY_EX(279, DIID__IClickEvents, 1, &CChannelMixerPage::OnInvertClick<7>)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CChannelMixerPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CChannelMixerPage>)
    END_MSG_MAP()

    // The selector chose output channel `index` (outside 0-7: ignored).
    HRESULT __stdcall OnOutputChange(SHORT index);
    template <int Row> HRESULT __stdcall OnGainChange(LONG value) { return GainChange(Row, value); }
    template <int Row> HRESULT __stdcall OnInvertClick() { return InvertClick(Row); }
    void OnConnected() { Refresh(); }
    HRESULT Refresh();

    int SelectedOutput() const { return m_output; }

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    HRESULT GainChange(int row, LONG value);
    HRESULT InvertClick(int row);

    ChannelMixerBlock m_block{};
    int m_output = 0;
};
