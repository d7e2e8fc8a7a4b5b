// The dynamics processors' pages. Both show the level-mapping curve in a graph whose
// handles are the curve's points and set the attack and release times on knobs;
// every change goes to the transform at once. CSDynamicsPage also edits the selected
// point's soft knee and its levels in dB, draws the smoothed curve the transform
// applies and shows the gain change the transform reports on a bar gauge.
// CDynamicsPage, the older processor's, draws the straight polyline.
// Thread: the UI thread; UpdateGauge on the thread that runs the transform.
#pragma once

#include "BaseTransformPage.h"
#include "DynamicsTransform.h"

#include <mutex>

namespace dynamics_pages {
// The gauge's two values (reduction, boost) in tenths of a decibel for a gain factor.
void GaugeValues(float factor, LONG& reduction, LONG& boost);
// A typed level in dB, or false when the text holds no finite number ("" and text
// that is no number read as 0).
bool ParseDecibels(const char16_t* text, double& db);
} // namespace dynamics_pages

class CSDynamicsPage : public CBaseTransformPage<CSDynamicsPage>,
                       public IDispEventImpl<206, CSDynamicsPage, &DIID__IValueEvents>,
                       public IDispEventImpl<207, CSDynamicsPage, &DIID__IValueEvents>,
                       public IDispEventImpl<310, CSDynamicsPage, &DIID__IGraphEvents>,
                       public IDispatchImpl<ISDynamicsPage>,
                       public IDispEventImpl<208, CSDynamicsPage, &DIID__IValueEvents>,
                       public CComCoClass<CSDynamicsPage, &CLSID_CSDynamicsPage> {
public:
    enum { IDD = 227 };
    static const char16_t* Title();
    static const char16_t* HelpTopic() { return u"Dynamic_Processor"; }
    static HINSTANCE GetResourceInstance();
    ~CSDynamicsPage() override;

    BEGIN_COM_MAP(CSDynamicsPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(ISDynamicsPage)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ISDynamicsPage)
    COM_INTERFACE_ENTRY(IControlUpdate)
    END_COM_MAP()

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CSDynamicsPage)
    BASE_PAGE_SINK_ENTRIES(CSDynamicsPage)
    SINK_ENTRY_EX(206, DIID__IValueEvents, 1, &CSDynamicsPage::OnAttackChange)
    SINK_ENTRY_EX(207, DIID__IValueEvents, 1, &CSDynamicsPage::OnReleaseChange)
    SINK_ENTRY_EX(310, DIID__IGraphEvents, 1, &CSDynamicsPage::OnPointMoved)
    SINK_ENTRY_EX(310, DIID__IGraphEvents, 2, &CSDynamicsPage::OnPointDeleted)
    SINK_ENTRY_EX(310, DIID__IGraphEvents, 3, &CSDynamicsPage::OnPointInserted)
    SINK_ENTRY_EX(310, DIID__IGraphEvents, 5, &CSDynamicsPage::OnDrawCurve)
    SINK_ENTRY_EX(208, DIID__IValueEvents, 1, &CSDynamicsPage::OnKneeChange)
    SINK_ENTRY_EX(310, DIID__IGraphEvents, 4, &CSDynamicsPage::OnPointSelected)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CSDynamicsPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_HANDLER(285, EN_CHANGE, OnInputEdit)
    COMMAND_HANDLER(286, EN_CHANGE, OnOutputEdit)
    CHAIN_MSG_MAP(CBaseTransformPage<CSDynamicsPage>)
    END_MSG_MAP()

    HRESULT __stdcall OnAttackChange(LONG v);
    HRESULT __stdcall OnReleaseChange(LONG v);
    HRESULT __stdcall OnKneeChange(LONG v);
    HRESULT __stdcall OnPointMoved(SHORT index, FLOAT x, FLOAT y);
    HRESULT __stdcall OnPointDeleted(SHORT index);
    HRESULT __stdcall OnPointInserted(SHORT index, FLOAT x, FLOAT y);
    HRESULT __stdcall OnPointSelected(SHORT index);
    HRESULT __stdcall OnDrawCurve(LONG hdc, SHORT left, SHORT top, SHORT right, SHORT bottom);

    // ISDynamicsPage
    STDMETHOD(UpdateGauge)(FLOAT fScaling) override;

    void OnConnected() { Refresh(); }
    HRESULT Refresh();
    int GetSelectedPoint() const { return m_selected; }
    const SDynamicsSettings& Block() const { return m_block; }

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnInputEdit(WORD, WORD, HWND, BOOL&);
    LRESULT OnOutputEdit(WORD, WORD, HWND, BOOL&);
    void Send() { ApplyParameters(&m_block); }
    std::u16string EditText(int id) const;

    SDynamicsSettings m_block = CSDynamicsTransform::Preset(0);
    int m_selected = 0;
    int m_shown = -1;
    bool m_fromEdit = false; // a refresh caused by typing leaves the edits alone
    bool m_writingEdit = false; // the refresh's own writes into the edits are not typing
    // The processing thread reports while the dialog may be (re)initialised.
    std::mutex m_gaugeLock;
    CComPtr<IBarGauge> m_gauge;
};

class CDynamicsPage : public CBaseTransformPage<CDynamicsPage>,
                      public IDispEventImpl<206, CDynamicsPage, &DIID__IValueEvents>,
                      public IDispEventImpl<207, CDynamicsPage, &DIID__IValueEvents>,
                      public IDispEventImpl<310, CDynamicsPage, &DIID__IGraphEvents>,
                      public CComCoClass<CDynamicsPage, &CLSID_CDynamicsPage> {
public:
    enum { IDD = 110 };
    static const char16_t* Title();
    static const char16_t* HelpTopic() { return u"Dynamic_Processor"; }
    static HINSTANCE GetResourceInstance();
    CDynamicsPage() { CDynamicsTransform::ApplyPreset(0, m_block); }

    DECLARE_BASE_PAGE_EVENTS()
    BEGIN_SINK_MAP(CDynamicsPage)
    BASE_PAGE_SINK_ENTRIES(CDynamicsPage)
    SINK_ENTRY_EX(206, DIID__IValueEvents, 1, &CDynamicsPage::OnAttackChange)
    SINK_ENTRY_EX(207, DIID__IValueEvents, 1, &CDynamicsPage::OnReleaseChange)
    SINK_ENTRY_EX(310, DIID__IGraphEvents, 1, &CDynamicsPage::OnPointMoved)
    SINK_ENTRY_EX(310, DIID__IGraphEvents, 2, &CDynamicsPage::OnPointsChanged)
    SINK_ENTRY_EX(310, DIID__IGraphEvents, 3, &CDynamicsPage::OnPointInserted)
    SINK_ENTRY_EX(310, DIID__IGraphEvents, 5, &CDynamicsPage::OnDrawCurve)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CDynamicsPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CDynamicsPage>)
    END_MSG_MAP()

    HRESULT __stdcall OnAttackChange(LONG v);
    HRESULT __stdcall OnReleaseChange(LONG v);
    HRESULT __stdcall OnPointMoved(SHORT index, FLOAT x, FLOAT y);
    HRESULT __stdcall OnPointsChanged(SHORT index);
    HRESULT __stdcall OnPointInserted(SHORT index, FLOAT, FLOAT) { return OnPointsChanged(index); }
    HRESULT __stdcall OnDrawCurve(LONG hdc, SHORT left, SHORT top, SHORT right, SHORT bottom);

    void OnConnected() { Refresh(); }
    HRESULT Refresh();

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);

    DynamicsSettings m_block{};
};
