// The flanger's page: depth, frequency and feedback faders, the dry and flanger
// levels and the stereo option, each change sent to the transform at once.
// Thread: the UI thread.
#pragma once

#include "BaseTransformPage.h"
#include "FlangerTransform.h"

class CFlangerPage : public CBaseTransformPage<CFlangerPage>,
                     public CComCoClass<CFlangerPage, &CLSID_CFlangerPage>,
                     public IDispEventImpl<259, CFlangerPage, &DIID__IValueEvents>,
                     public IDispEventImpl<205, CFlangerPage, &DIID__IValueEvents>,
                     public IDispEventImpl<257, CFlangerPage, &DIID__IValueEvents>,
                     public IDispEventImpl<254, CFlangerPage, &DIID__IValueEvents>,
                     public IDispEventImpl<255, CFlangerPage, &DIID__IValueEvents>,
                     public IDispEventImpl<258, CFlangerPage, &DIID__IClickEvents> {
public:
    enum { IDD = 211 };
    static const char16_t* Title() { return u"Flanger Settings"; }
    static const char16_t* HelpTopic() { return u"Flanger"; }
    static HINSTANCE GetResourceInstance();

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CFlangerPage)
    BASE_PAGE_SINK_ENTRIES(CFlangerPage)
    SINK_ENTRY_EX(259, DIID__IValueEvents, 1, &CFlangerPage::OnFlangerLevelChange)
    SINK_ENTRY_EX(205, DIID__IValueEvents, 1, &CFlangerPage::OnDryLevelChange)
    SINK_ENTRY_EX(257, DIID__IValueEvents, 1, &CFlangerPage::OnFeedbackChange)
    SINK_ENTRY_EX(254, DIID__IValueEvents, 1, &CFlangerPage::OnDepthChange)
    SINK_ENTRY_EX(255, DIID__IValueEvents, 1, &CFlangerPage::OnFrequencyChange)
    SINK_ENTRY_EX(258, DIID__IClickEvents, 1, &CFlangerPage::OnStereoClick)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CFlangerPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CFlangerPage>)
    END_MSG_MAP()

    HRESULT __stdcall OnFlangerLevelChange(LONG p);
    HRESULT __stdcall OnDryLevelChange(LONG p);
    HRESULT __stdcall OnFeedbackChange(LONG p);
    HRESULT __stdcall OnDepthChange(LONG p);
    HRESULT __stdcall OnFrequencyChange(LONG p);
    // The option does not change its own state: the click turns the flag over and the
    // option is set to match.
    HRESULT __stdcall OnStereoClick();
    void OnConnected() { Refresh(); }
    HRESULT Refresh();

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);

    FlangerBlock m_block{0.5f, 0.5f, 1.5f, 1.0f, 0.0f, 1, {0, 0, 0}};
};
