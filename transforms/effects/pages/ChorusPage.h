// The chorus's page: depth, frequency and feedback faders and the dry and chorus
// levels, each move sent to the transform at once.
// Thread: the UI thread.
#pragma once

#include "BaseTransformPage.h"
#include "ChorusTransform.h"

// The five event bases, the sink map and dialog 210 use the same control ids, and a fader needs
// all three to work. Ids 205, 254, 255 and 257 are also written by ShowModulationRows, so they
// cannot be renumbered here alone; 256 is the page's own level fader. The handlers and Refresh
// share m_block, which holds the last values read or edited.
class CChorusPage : public CBaseTransformPage<CChorusPage>,
                    public CComCoClass<CChorusPage, &CLSID_CChorusPage>,
                    public IDispEventImpl<256, CChorusPage, &DIID__IValueEvents>,
                    public IDispEventImpl<205, CChorusPage, &DIID__IValueEvents>,
                    public IDispEventImpl<257, CChorusPage, &DIID__IValueEvents>,
                    public IDispEventImpl<254, CChorusPage, &DIID__IValueEvents>,
                    public IDispEventImpl<255, CChorusPage, &DIID__IValueEvents> {
public:
    enum { IDD = 210 };
    static const char16_t* Title() { return u"Chorus Settings"; }
    static const char16_t* HelpTopic() { return u"Chorus"; }
    static HINSTANCE GetResourceInstance();

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CChorusPage)
    BASE_PAGE_SINK_ENTRIES(CChorusPage)
    SINK_ENTRY_EX(256, DIID__IValueEvents, 1, &CChorusPage::OnChorusLevelChange)
    SINK_ENTRY_EX(205, DIID__IValueEvents, 1, &CChorusPage::OnDryLevelChange)
    SINK_ENTRY_EX(257, DIID__IValueEvents, 1, &CChorusPage::OnFeedbackChange)
    SINK_ENTRY_EX(254, DIID__IValueEvents, 1, &CChorusPage::OnDepthChange)
    SINK_ENTRY_EX(255, DIID__IValueEvents, 1, &CChorusPage::OnFrequencyChange)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CChorusPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CChorusPage>)
    END_MSG_MAP()

    HRESULT __stdcall OnChorusLevelChange(LONG p);
    HRESULT __stdcall OnDryLevelChange(LONG p);
    HRESULT __stdcall OnFeedbackChange(LONG p);
    HRESULT __stdcall OnDepthChange(LONG p);
    HRESULT __stdcall OnFrequencyChange(LONG p);
    void OnConnected() { Refresh(); }
    HRESULT Refresh();

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);

    // Starting values until Refresh reads the transform's block. They are given by position, so
    // they follow the field order of ChorusBlock, and reordering that struct would silently give
    // them to other fields.
    ChorusBlock m_block{0.5f, 0.5f, 1.0f, 1.0f, 0.3f};
};
