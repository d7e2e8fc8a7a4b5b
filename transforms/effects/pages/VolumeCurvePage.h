// The volume curve's page: the envelope's points in the curve editor (moved, inserted
// and deleted by the user, each change sent at once) under a time ruler of the
// section, beside a 0-200 % level scale.
// Thread: the UI thread.
#pragma once

#include "BaseTransformPage.h"
#include "VolumeCurveTransform.h"

class CVolumeCurvePage : public CBaseTransformPage<CVolumeCurvePage>,
                         public CComCoClass<CVolumeCurvePage, &CLSID_CVolumeCurvePage>,
                         public IDispEventImpl<310, CVolumeCurvePage, &DIID__IGraphEvents> {
public:
    enum { IDD = 217 };
    static const char16_t* Title() { return u"Volume Curve Settings"; }
    static const char16_t* HelpTopic() { return u"Volume_Curve"; }
    static HINSTANCE GetResourceInstance();

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CVolumeCurvePage)
    BASE_PAGE_SINK_ENTRIES(CVolumeCurvePage)
    SINK_ENTRY_EX(310, DIID__IGraphEvents, 1, &CVolumeCurvePage::OnPointChange)
    SINK_ENTRY_EX(310, DIID__IGraphEvents, 2, &CVolumeCurvePage::OnPointDeleted)
    SINK_ENTRY_EX(310, DIID__IGraphEvents, 3, &CVolumeCurvePage::OnPointInserted)
    SINK_ENTRY_EX(310, DIID__IGraphEvents, 5, &CVolumeCurvePage::OnDrawCurve)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CVolumeCurvePage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CVolumeCurvePage>)
    END_MSG_MAP()

    // One point moved: its slot takes the new place (indices past the block's 128
    // slots are ignored).
    HRESULT __stdcall OnPointChange(SHORT index, FLOAT x, FLOAT y);
    // A point deleted or inserted: the whole curve is read back from the editor.
    HRESULT __stdcall OnPointDeleted(SHORT) { return ReadCurve(); }
    HRESULT __stdcall OnPointInserted(SHORT, FLOAT, FLOAT) { return ReadCurve(); }
    HRESULT ReadCurve();
    // The graph only holds the points; the page draws the curve through them.
    HRESULT __stdcall OnDrawCurve(LONG dc, SHORT left, SHORT top, SHORT right, SHORT bottom)
    {
        pages::DrawGraphCurve(m_hWnd, 310, dc, left, top, right, bottom);
        return S_OK;
    }
    void OnConnected() { Refresh(); }
    HRESULT Refresh();

    const VolumeCurveBlock& PageBlock() const { return m_block; }

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);

    VolumeCurveBlock m_block{2, 0, {{0.0f, 0.5f}, {1.0f, 0.5f}}};
};
