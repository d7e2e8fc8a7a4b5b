// The multi-tap delay's page: a tap graph with one point per tap in use over the taps'
// echo trains, the selected tap's delay, gain, feedback, low-pass and bounce, the dry
// and effect levels, the graph's time range, and a time mode in milliseconds or in
// beats of a typed or stepped tempo with a snap for dragged delays.
// Thread: the UI thread.
#pragma once

#include "BaseTransformPage.h"
#include "MultiTapDelayTransform.h"

class CSDelayPage : public CBaseTransformPage<CSDelayPage>,
                    public CComCoClass<CSDelayPage, &CLSID_CSDelayPage>,
                    public IDispEventImpl<267, CSDelayPage, &DIID__IValueEvents>,
                    public IDispEventImpl<205, CSDelayPage, &DIID__IValueEvents>,
                    public IDispEventImpl<265, CSDelayPage, &DIID__IValueEvents>,
                    public IDispEventImpl<257, CSDelayPage, &DIID__IValueEvents>,
                    public IDispEventImpl<284, CSDelayPage, &DIID__IGraphEvents>,
                    public IDispEventImpl<215, CSDelayPage, &DIID__IValueEvents>,
                    public IDispEventImpl<211, CSDelayPage, &DIID__IValueEvents>,
                    public IDispEventImpl<251, CSDelayPage, &DIID__IValueEvents>,
                    public IDispEventImpl<299, CSDelayPage, &DIID__IClickEvents>,
                    public IDispEventImpl<307, CSDelayPage, &DIID__IClickEvents>,
                    public IDispEventImpl<300, CSDelayPage, &DIID__IClickEvents>,
                    public IDispEventImpl<306, CSDelayPage, &DIID__IClickEvents> {
public:
    enum { IDD = 225 };
    static const char16_t* Title();
    static const char16_t* HelpTopic() { return u"Echo"; }
    static HINSTANCE GetResourceInstance();

    // Levels: tenths of a decibel, -401 off (level 0).
    static std::int32_t LevelToPosition(float level);
    static float PositionToLevel(LONG position);
    // The snap step in ms of a block (1 outside tempo mode) and a time snapped to it.
    static std::int32_t SnapStep(const SDelaySettings& b);
    static float Snapped(const SDelaySettings& b, float ms);

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CSDelayPage)
    BASE_PAGE_SINK_ENTRIES(CSDelayPage)
    SINK_ENTRY_EX(267, DIID__IValueEvents, 1, &CSDelayPage::OnEffectLevelChange)
    SINK_ENTRY_EX(205, DIID__IValueEvents, 1, &CSDelayPage::OnDryLevelChange)
    SINK_ENTRY_EX(265, DIID__IValueEvents, 1, &CSDelayPage::OnDelayChange)
    SINK_ENTRY_EX(257, DIID__IValueEvents, 1, &CSDelayPage::OnFeedbackChange)
    SINK_ENTRY_EX(284, DIID__IGraphEvents, 1, &CSDelayPage::OnTapMoved)
    SINK_ENTRY_EX(284, DIID__IGraphEvents, 2, &CSDelayPage::OnTapDeleted)
    SINK_ENTRY_EX(284, DIID__IGraphEvents, 3, &CSDelayPage::OnTapInserted)
    SINK_ENTRY_EX(284, DIID__IGraphEvents, 4, &CSDelayPage::OnTapSelected)
    SINK_ENTRY_EX(284, DIID__IGraphEvents, 5, &CSDelayPage::OnDrawEchoes)
    SINK_ENTRY_EX(215, DIID__IValueEvents, 1, &CSDelayPage::OnGainChange)
    SINK_ENTRY_EX(211, DIID__IValueEvents, 1, &CSDelayPage::OnCutOffChange)
    SINK_ENTRY_EX(251, DIID__IValueEvents, 1, &CSDelayPage::OnRangeChange)
    SINK_ENTRY_EX(299, DIID__IClickEvents, 1, &CSDelayPage::OnBounceClick)
    SINK_ENTRY_EX(307, DIID__IClickEvents, 1, &CSDelayPage::OnLowPassClick)
    SINK_ENTRY_EX(300, DIID__IClickEvents, 1, &CSDelayPage::OnTempoMode)
    SINK_ENTRY_EX(306, DIID__IClickEvents, 1, &CSDelayPage::OnMillisecondMode)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CSDelayPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(304, EN_CHANGE, OnTempoEdit)
    COMMAND_HANDLER(308, CBN_SELCHANGE, OnSnapChange)
    NOTIFY_HANDLER(309, UDN_DELTAPOS, OnTempoSpin)
    CHAIN_MSG_MAP(CBaseTransformPage<CSDelayPage>)
    END_MSG_MAP()

    HRESULT __stdcall OnEffectLevelChange(LONG v);
    HRESULT __stdcall OnDryLevelChange(LONG v);
    HRESULT __stdcall OnDelayChange(LONG v);
    HRESULT __stdcall OnFeedbackChange(LONG v);
    HRESULT __stdcall OnGainChange(LONG v);
    HRESULT __stdcall OnCutOffChange(LONG v);
    HRESULT __stdcall OnRangeChange(LONG v);
    HRESULT __stdcall OnTapMoved(SHORT index, FLOAT x, FLOAT y);
    HRESULT __stdcall OnTapDeleted(SHORT index);
    HRESULT __stdcall OnTapInserted(SHORT index, FLOAT x, FLOAT y);
    HRESULT __stdcall OnTapSelected(SHORT index);
    HRESULT __stdcall OnDrawEchoes(LONG hdc, SHORT left, SHORT top, SHORT right, SHORT bottom);
    HRESULT __stdcall OnBounceClick();
    HRESULT __stdcall OnLowPassClick();
    HRESULT __stdcall OnTempoMode();
    HRESULT __stdcall OnMillisecondMode();
    void OnConnected() { Refresh(); }
    HRESULT Refresh();
    // The tempo change of the edit box and the spin button.
    void SetTempo(float tempo, bool writeEditBox);
    int GetSelectedTap() const { return m_selected; }
    const SDelaySettings& GetPageBlock() const { return m_block; }

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTempoEdit(WORD, WORD, HWND, BOOL&);
    LRESULT OnSnapChange(WORD, WORD, HWND, BOOL&);
    LRESULT OnTempoSpin(int, LPNMHDR, BOOL&);
    void Send() { ApplyParameters(&m_block); }
    void SendAndRefresh()
    {
        Send();
        Refresh();
    }
    // The selected tap, or -1 when no tap is in use.
    int Selected() const { return m_selected < m_block.inUse ? m_selected : -1; }
    bool TempoMode() const { return m_block.timeMode == 1; }
    // Every handle of the graph into the taps: their count, delays and gains.
    void ReadTaps();
    void PlaceTap(int index, float x, float y);
    void WriteTempoText();
    HRESULT ShowTimeControls();
    HRESULT ShowGraph();
    HRESULT ShowRuler();

    SDelaySettings m_block = CSDelayTransform::Preset(0);
    int m_selected = 0;
    bool m_tempoGuard = false;
};
