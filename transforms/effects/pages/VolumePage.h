// The volume effect's page: one fader (control 275) in tenths of a decibel.
// Thread: the UI thread.
#pragma once

#include "BaseTransformPage.h"
#include "VolumeTransform.h"

class CVolumePage : public CBaseTransformPage<CVolumePage>,
                    public CComCoClass<CVolumePage, &CLSID_CVolumePage>,
                    public IDispEventImpl<275, CVolumePage, &DIID__IValueEvents> {
public:
    enum { IDD = 216 };
    static const char16_t* Title() { return u"Volume Settings"; }
    static const char16_t* HelpTopic() { return u"Volume"; }
    static HINSTANCE GetResourceInstance();

    // The conversions of the fader: tenths of a decibel.
    static std::int32_t GainToPosition(float gain);
    static float PositionToGain(LONG position);

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CVolumePage)
    BASE_PAGE_SINK_ENTRIES(CVolumePage)
    SINK_ENTRY_EX(275, DIID__IValueEvents, 1, &CVolumePage::OnVolumeChange)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CVolumePage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CVolumePage>)
    END_MSG_MAP()

    HRESULT __stdcall OnVolumeChange(LONG value);
    void OnConnected() { Refresh(); }
    HRESULT Refresh();

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);

    VolumeBlock m_block{1.0f};
};
