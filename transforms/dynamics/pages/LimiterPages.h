// The two limiters' pages: threshold and output gain on vertical faders, release and
// look-ahead on knobs, every move sent to the transform at once. The look-ahead
// limiter's page also shows the gain change its transform reports on a bar gauge.
// Thread: the UI thread; UpdateGauge on the thread that runs the transform.
#pragma once

#include "BaseTransformPage.h"
#include "LimiterTransform.h"

#include <mutex>

namespace limiter_pages {
// Tenths of a decibel, -300 at or below 10^-1.5; and back.
std::int32_t FactorToTenths(float factor);
float TenthsToFactor(LONG tenths);
} // namespace limiter_pages

// The controls and handlers both pages share.
template <class T>
class CLimiterPageBase : public CBaseTransformPage<T>,
                         public IDispEventImpl<207, T, &DIID__IValueEvents>,
                         public IDispEventImpl<299, T, &DIID__IValueEvents>,
                         public IDispEventImpl<204, T, &DIID__IValueEvents>,
                         public IDispEventImpl<208, T, &DIID__IValueEvents> {
public:
    static const char16_t* Title();
    static const char16_t* HelpTopic() { return u"Limiter"; }
    static HINSTANCE GetResourceInstance();

    HRESULT SetRelease(LONG v);
    HRESULT SetThreshold(LONG v);
    HRESULT SetOutputGain(LONG v);
    HRESULT SetLookAhead(LONG v);
    void OnConnected() { Refresh(); }
    HRESULT Refresh();

protected:
    SLimiterSettings m_block = CLimiterBase::kPresets[0];
};

// The sinks call members of the page class itself.
#define DECLARE_LIMITER_PAGE_EVENTS()                                                                                  \
    HRESULT __stdcall OnReleaseChange(LONG v) { return SetRelease(v); }                                                \
    HRESULT __stdcall OnThresholdChange(LONG v) { return SetThreshold(v); }                                            \
    HRESULT __stdcall OnOutputGainChange(LONG v) { return SetOutputGain(v); }                                          \
    HRESULT __stdcall OnLookAheadChange(LONG v) { return SetLookAhead(v); }
#define LIMITER_PAGE_SINK_ENTRIES(Page)                                                                                \
    SINK_ENTRY_EX(207, DIID__IValueEvents, 1, &Page::OnReleaseChange)                                                  \
    SINK_ENTRY_EX(299, DIID__IValueEvents, 1, &Page::OnThresholdChange)                                                \
    SINK_ENTRY_EX(204, DIID__IValueEvents, 1, &Page::OnOutputGainChange)                                               \
    SINK_ENTRY_EX(208, DIID__IValueEvents, 1, &Page::OnLookAheadChange)

class CSLimiterPage : public CLimiterPageBase<CSLimiterPage>,
                      public IDispatchImpl<ISLimiterPage>,
                      public CComCoClass<CSLimiterPage, &CLSID_CSLimiterPage> {
public:
    enum { IDD = 229 };
    ~CSLimiterPage() override;

    BEGIN_COM_MAP(CSLimiterPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(ISLimiterPage)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ISLimiterPage)
    COM_INTERFACE_ENTRY(IControlUpdate)
    END_COM_MAP()

    DECLARE_BASE_PAGE_EVENTS()
    DECLARE_LIMITER_PAGE_EVENTS()
    BEGIN_SINK_MAP(CSLimiterPage)
    BASE_PAGE_SINK_ENTRIES(CSLimiterPage)
    LIMITER_PAGE_SINK_ENTRIES(CSLimiterPage)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CSLimiterPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CSLimiterPage>)
    END_MSG_MAP()

    // ISLimiterPage
    STDMETHOD(UpdateGauge)(FLOAT fScaling) override;

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    // The processing thread reports while the dialog may be (re)initialised.
    std::mutex m_gaugeLock;
    CComPtr<IBarGauge> m_gauge;
};

class CLimiterPage : public CLimiterPageBase<CLimiterPage>, public CComCoClass<CLimiterPage, &CLSID_CLimiterPage> {
public:
    enum { IDD = 223 };

    DECLARE_BASE_PAGE_EVENTS()
    DECLARE_LIMITER_PAGE_EVENTS()
    BEGIN_SINK_MAP(CLimiterPage)
    BASE_PAGE_SINK_ENTRIES(CLimiterPage)
    LIMITER_PAGE_SINK_ENTRIES(CLimiterPage)
    END_SINK_MAP()

    BEGIN_MSG_MAP(CLimiterPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    CHAIN_MSG_MAP(CBaseTransformPage<CLimiterPage>)
    END_MSG_MAP()

private:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
};
