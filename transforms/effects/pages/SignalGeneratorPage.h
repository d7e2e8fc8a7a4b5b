// The signal generator's page: the signal type as four option controls, the amplitude
// in tenths of a decibel, the sweep mode in a drop-down list and the start and end
// frequencies in whole hertz (edit boxes with up-down controls).
// Thread: the UI thread.
#pragma once

#include "BaseTransformPage.h"
#include "SignalGeneratorTransform.h"

class CSignalGeneratorPage : public CBaseTransformPage<CSignalGeneratorPage>,
                             public CComCoClass<CSignalGeneratorPage, &CLSID_CSignalGeneratorPage>,
                             public IDispEventImpl<356, CSignalGeneratorPage, &DIID__IValueEvents>,
                             public IDispEventImpl<345, CSignalGeneratorPage, &DIID__IClickEvents>,
                             public IDispEventImpl<346, CSignalGeneratorPage, &DIID__IClickEvents>,
                             public IDispEventImpl<347, CSignalGeneratorPage, &DIID__IClickEvents>,
                             public IDispEventImpl<349, CSignalGeneratorPage, &DIID__IClickEvents> {
public:
    enum { IDD = 240 };
    static const char16_t* Title() { return u"Signal Generator Settings"; }
    static const char16_t* HelpTopic() { return u"Signal_Generator"; }
    static HINSTANCE GetResourceInstance();

    // The amplitude's fader: -961 is silence; the decibel rule shows 0 as -960.
    static std::int32_t AmplitudeToPosition(float amplitude);
    static float PositionToAmplitude(LONG position);

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CSignalGeneratorPage)
    BASE_PAGE_SINK_ENTRIES(CSignalGeneratorPage)
    SINK_ENTRY_EX(356, DIID__IValueEvents, 1, &CSignalGeneratorPage::OnAmplitudeChange)
    SINK_ENTRY_EX(345, DIID__IClickEvents, 1, &CSignalGeneratorPage::OnSignalTypeClick<0>)
    SINK_ENTRY_EX(346, DIID__IClickEvents, 1, &CSignalGeneratorPage::OnSignalTypeClick<1>)
    SINK_ENTRY_EX(347, DIID__IClickEvents, 1, &CSignalGeneratorPage::OnSignalTypeClick<2>)
    SINK_ENTRY_EX(349, DIID__IClickEvents, 1, &CSignalGeneratorPage::OnSignalTypeClick<3>)
    END_SINK_MAP()

    // The list's selection change comes before the base's map, the edit and up-down
    // notifications after it.
    BEGIN_MSG_MAP(CSignalGeneratorPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(280, CBN_SELCHANGE, OnSweepChange)
    CHAIN_MSG_MAP(CBaseTransformPage<CSignalGeneratorPage>)
    COMMAND_HANDLER(353, EN_CHANGE, OnStartEdit)
    COMMAND_HANDLER(354, EN_CHANGE, OnEndEdit)
    NOTIFY_HANDLER(352, UDN_DELTAPOS, OnStartSpin)
    NOTIFY_HANDLER(355, UDN_DELTAPOS, OnEndSpin)
    END_MSG_MAP()

    HRESULT __stdcall OnAmplitudeChange(LONG value);
    template <int Type> HRESULT __stdcall OnSignalTypeClick() { return ChooseType(Type); }
    void OnConnected() { Refresh(); }
    HRESULT Refresh();

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnSweepChange(WORD, WORD, HWND, BOOL&);
    LRESULT OnStartEdit(WORD, WORD, HWND, BOOL&);
    LRESULT OnEndEdit(WORD, WORD, HWND, BOOL&);
    LRESULT OnStartSpin(int, LPNMHDR, BOOL&);
    LRESULT OnEndSpin(int, LPNMHDR, BOOL&);
    HRESULT ChooseType(int type);
    // The up-down's position when above 0, into `frequency`; false otherwise.
    bool ReadFrequency(int upDown, float& frequency);

    SignalGeneratorBlock m_block{0, 0.5f, 0, 1000.0f, 1000.0f};
    bool m_updating = false;
};
