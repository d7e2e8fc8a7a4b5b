// The volume fade's page: the fade function in a drop-down list, fade in or out as two
// option controls, and the chosen curve drawn in the curve editor under a time ruler
// of the section.
// Thread: the UI thread.
#pragma once

#include "BaseTransformPage.h"
#include "VolumeFadeTransform.h"

class CVolumeFadePage : public CBaseTransformPage<CVolumeFadePage>,
                        public CComCoClass<CVolumeFadePage, &CLSID_CVolumeFadePage>,
                        public IDispEventImpl<278, CVolumeFadePage, &DIID__IClickEvents>,
                        public IDispEventImpl<279, CVolumeFadePage, &DIID__IClickEvents> {
public:
    enum { IDD = 218 };
    static constexpr int kCurvePoints = 100;
    static const char16_t* Title() { return u"Volume Fade Settings"; }
    static const char16_t* HelpTopic() { return u"Volume_Fade"; }
    static HINSTANCE GetResourceInstance();

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CVolumeFadePage)
    BASE_PAGE_SINK_ENTRIES(CVolumeFadePage)
    SINK_ENTRY_EX(278, DIID__IClickEvents, 1, &CVolumeFadePage::OnFadeIn)
    SINK_ENTRY_EX(279, DIID__IClickEvents, 1, &CVolumeFadePage::OnFadeOut)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CVolumeFadePage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(281, CBN_SELCHANGE, OnFunctionChange)
    CHAIN_MSG_MAP(CBaseTransformPage<CVolumeFadePage>)
    END_MSG_MAP()

    HRESULT __stdcall OnFadeIn();
    HRESULT __stdcall OnFadeOut();
    void OnConnected() { Refresh(); }
    HRESULT Refresh();

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnFunctionChange(WORD, WORD, HWND, BOOL&);
    HRESULT Send();

    VolumeFadeBlock m_block{0, 0};
};
