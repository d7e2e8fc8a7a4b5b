// The reverb's page: time and pre-delay on horizontal faders, the three levels on
// vertical ones, room size and damping on knobs, and the two input shelves as the
// points of a response graph that also draws their combined response.
// Thread: the UI thread.
#pragma once

#include "BaseTransformPage.h"
#include "ReverbTransform.h"

class CSReverbPage : public CBaseTransformPage<CSReverbPage>,
                     public CComCoClass<CSReverbPage, &CLSID_CSReverbPage>,
                     public IDispEventImpl<212, CSReverbPage, &DIID__IValueEvents>,
                     public IDispEventImpl<211, CSReverbPage, &DIID__IValueEvents>,
                     public IDispEventImpl<210, CSReverbPage, &DIID__IValueEvents>,
                     public IDispEventImpl<207, CSReverbPage, &DIID__IValueEvents>,
                     public IDispEventImpl<206, CSReverbPage, &DIID__IValueEvents>,
                     public IDispEventImpl<205, CSReverbPage, &DIID__IValueEvents>,
                     public IDispEventImpl<208, CSReverbPage, &DIID__IValueEvents>,
                     public IDispEventImpl<202, CSReverbPage, &DIID__IGraphEvents> {
public:
    enum { IDD = 231 };
    static const char16_t* Title();
    static const char16_t* HelpTopic() { return u"Reverb"; }
    static HINSTANCE GetResourceInstance();

    // The controls' scales. Levels: tenths of a decibel, -401 off (level 0).
    static std::int32_t LevelToPosition(float level);
    static float PositionToLevel(LONG position);
    static float RoomOfPosition(LONG position);
    static std::int32_t PositionOfRoom(float room);
    // The graph: x logarithmic from 10 Hz to nyq, y linear in dB from -20 to +10.
    static float XOfFrequency(float f, LONG nyq);
    static float FrequencyOfX(float x, LONG nyq);
    static float YOfGain(float g);
    static float GainOfY(float y);

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CSReverbPage)
    BASE_PAGE_SINK_ENTRIES(CSReverbPage)
    SINK_ENTRY_EX(212, DIID__IValueEvents, 1, &CSReverbPage::OnEarlyLevelChange)
    SINK_ENTRY_EX(211, DIID__IValueEvents, 1, &CSReverbPage::OnDampingChange)
    SINK_ENTRY_EX(210, DIID__IValueEvents, 1, &CSReverbPage::OnPreDelayChange)
    SINK_ENTRY_EX(207, DIID__IValueEvents, 1, &CSReverbPage::OnTimeChange)
    SINK_ENTRY_EX(206, DIID__IValueEvents, 1, &CSReverbPage::OnReverbLevelChange)
    SINK_ENTRY_EX(205, DIID__IValueEvents, 1, &CSReverbPage::OnDryLevelChange)
    SINK_ENTRY_EX(208, DIID__IValueEvents, 1, &CSReverbPage::OnRoomChange)
    SINK_ENTRY_EX(202, DIID__IGraphEvents, 1, &CSReverbPage::OnFilterPointMoved)
    SINK_ENTRY_EX(202, DIID__IGraphEvents, 5, &CSReverbPage::OnDrawResponse)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CSReverbPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CSReverbPage>)
    END_MSG_MAP()

    HRESULT __stdcall OnEarlyLevelChange(LONG v);
    HRESULT __stdcall OnDampingChange(LONG v);
    HRESULT __stdcall OnPreDelayChange(LONG v);
    HRESULT __stdcall OnTimeChange(LONG v);
    HRESULT __stdcall OnReverbLevelChange(LONG v);
    HRESULT __stdcall OnDryLevelChange(LONG v);
    HRESULT __stdcall OnRoomChange(LONG v);
    HRESULT __stdcall OnFilterPointMoved(SHORT index, FLOAT x, FLOAT y);
    HRESULT __stdcall OnDrawResponse(LONG hdc, SHORT left, SHORT top, SHORT right, SHORT bottom);
    void OnConnected() { Refresh(); }
    HRESULT Refresh();

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    HRESULT SetUpGraph();
    LONG Nyquist() const { return GetSampleRate() / 2; }
    void Send() { ApplyParameters(&m_block); }

    SReverbSettings m_block = CSReverbTransform::kPresets[3];
};
