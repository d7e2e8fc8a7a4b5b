// The phono filter's page: two option controls, de-emphasis (the playback curve) and
// emphasis.
// Thread: the UI thread.
#pragma once

#include "BaseTransformPage.h"
#include "PhonoTransform.h"

class CPhonoPage : public CBaseTransformPage<CPhonoPage>,
                   public CComCoClass<CPhonoPage, &CLSID_CPhonoPage>,
                   public IDispEventImpl<294, CPhonoPage, &DIID__IClickEvents>,
                   public IDispEventImpl<295, CPhonoPage, &DIID__IClickEvents> {
public:
    enum { IDD = 220 };
    static const char16_t* Title() { return u"Phono Filter Settings"; }
    static const char16_t* HelpTopic() { return u"Phono_Filter"; }
    static HINSTANCE GetResourceInstance();

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CPhonoPage)
    BASE_PAGE_SINK_ENTRIES(CPhonoPage)
    SINK_ENTRY_EX(294, DIID__IClickEvents, 1, &CPhonoPage::OnEmphasis)
    SINK_ENTRY_EX(295, DIID__IClickEvents, 1, &CPhonoPage::OnDeemphasis)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CPhonoPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CPhonoPage>)
    END_MSG_MAP()

    HRESULT __stdcall OnEmphasis();
    HRESULT __stdcall OnDeemphasis();
    void OnConnected() { Refresh(); }
    // S_OK also without a window: this page has nothing else to refresh.
    HRESULT Refresh();

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    HRESULT Choose(std::uint8_t direction);

    PhonoBlock m_block{0, {0, 0, 0}, 50.05f, 500.5f, 2122.0f};
};
