// The generic page of the system audio effects (CLSID_LadspaPropertyPage): a fader per
// control input of the plug-in, toggles as option controls, changes applied as they are
// made. Thread: the UI thread.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "com/atl/object.h"
#include "com/connpt.h"
#include "com/ocidl.h"
#include "dshow/dshow.h"
#include "dshow/ladspa_filters.h"

#ifdef TranslateAccelerator
#undef TranslateAccelerator
#endif

namespace ladspa {

// Pages alive, which keep the library loaded.
std::atomic<LONG>& PageCount();

class CLadspaPage : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IPropertyPage {
public:
    BEGIN_COM_MAP(CLadspaPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
    END_COM_MAP()

    CLadspaPage();
    ~CLadspaPage();

    STDMETHOD(SetPageSite)(IPropertyPageSite* site) override;
    STDMETHOD(Activate)(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHOD(Deactivate)() override;
    STDMETHOD(GetPageInfo)(PROPPAGEINFO* info) override;
    STDMETHOD(SetObjects)(ULONG count, IUnknown** objects) override;
    STDMETHOD(Show)(UINT command) override;
    STDMETHOD(Move)(LPCRECT rect) override;
    STDMETHOD(IsPageDirty)() override { return S_FALSE; }
    // Every change goes to the filter as it is made.
    STDMETHOD(Apply)() override { return S_OK; }
    STDMETHOD(Help)(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHOD(TranslateAccelerator)(MSG*) override { return S_FALSE; }

private:
    class Sink;
    // One control input's row; a fader shows value = position * 10^exponent.
    struct Row {
        LONG index = 0;
        bool toggle = false;
        int exponent = 0;
        LONG minimum = 0, maximum = 0;
        HWND host = nullptr;
        CComPtr<IConnectionPoint> point;
        DWORD cookie = 0;
        LONG Position(float value) const;
        float Value(LONG position) const;
    };
    friend class Sink;
    void OnControlEvent(std::size_t row, LONG value);
    void Refresh();
    std::u16string Title() const;

    CComPtr<IPropertyPageSite> m_site;
    CComPtr<ILadspaPlugin> m_plugin;
    HWND m_wnd = nullptr;
    std::vector<Row> m_rows;
    std::vector<CComPtr<Sink>> m_sinks;
};

} // namespace ladspa
