// Base of the effects' property pages: an IPropertyPage whose window is a dialog of
// hosted controls from the control library, connected to one transform at a time
// through ITransformGUIConnect. Parameter changes go to the transform with
// SetParameters as the user moves a control; the transform's refresh requests
// (IPropertyPage::Show with SW_SHOW) become a posted WM_USER, so the controls are
// always set on the page's own thread.
//
// A page derives from CBaseTransformPage<Page>, gives IDD, its template (Dialog()),
// its strings and help topic, lists its control sinks in a sink map that starts with
// BASE_PAGE_SINK_ENTRIES(Page) and chains its message map to the base's.
// Thread: the UI thread only; Show may be called from any thread.
#pragma once

#include "HarmolithControls.h"
#include "ModuleSettings.h"
#include "Zezevezovi5.h"

#include "afx/atlwin.h"
#include "afx/axhost.h"
#include "afx/winext.h"
#include "com/atl/dispatch.h"
#include "com/atl/object.h"

#include <cstring>
#include <string>

// The framework's accelerator call is TranslateAcceleratorW; IPropertyPage's method
// keeps its own name here.
#ifdef TranslateAccelerator
#undef TranslateAccelerator
#endif

namespace pages {
// The control library's interfaces by item id: nothing happens (and false or 0 is
// read) when the item hosts no control or the control lacks the interface.
void SetControlValue(HWND dlg, int id, LONG value);
[[nodiscard]] LONG GetControlValue(HWND dlg, int id);
void SetControlBool(HWND dlg, int id, bool on);
[[nodiscard]] bool GetControlBool(HWND dlg, int id);
// The caption of a group frame (or any control with a caption).
void SetControlText(HWND dlg, int id, const char16_t* text);
// The hosted control of item `id` as interface I: the lookup's failure (and no
// control) when the item hosts none or the control lacks I.
template <class I> [[nodiscard]] HRESULT QueryControl(HWND dlg, int id, REFIID iid, CComPtr<I>& out)
{
    out.Release();
    return afx::QueryHostedControl(dlg, id, iid, reinterpret_cast<void**>(&out));
}
// The curve through the points of the graph in item `graphId`, drawn into the graph's
// draw event (its device context and plot rectangle): the graph draws no lines of its
// own, the page draws its curve.
void DrawGraphCurve(HWND dlg, int graphId, LONG dc, SHORT left, SHORT top, SHORT right, SHORT bottom);
// The help path + "::/" + topic + ".html" ("::/topic.html" without a path).
std::u16string HelpTopicPath(const std::u16string& helpFile, const std::u16string& topic);
LPOLESTR CoTaskString(const char16_t* text);
// The pages' background: a dark vertical gradient of 100 bands over the rectangle.
void PaintBackground(HDC dc, const RECT& rc);
} // namespace pages

// The base page's own sink, first in every page's sink map: the page-title control's
// click opens the help. DECLARE_BASE_PAGE_EVENTS gives the page the handler the map
// routes to the base.
#define DECLARE_BASE_PAGE_EVENTS()                                                                                     \
    HRESULT __stdcall OnTitleClick() { return this->OnHelp(); }
#define BASE_PAGE_SINK_ENTRIES(Page) SINK_ENTRY_EX(247, DIID__IClickEvents, 1, &Page::OnTitleClick)

template <class T>
class CBaseTransformPage : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                           public IPropertyPage,
                           public IDispatchImpl<IControlUpdate>,
                           public IProvideClassInfo,
                           public IDispEventImpl<247, T, &DIID__IClickEvents>,
                           public CAxDialogImpl<T> {
public:
    // The page is the identity; IDispatch answers for IControlUpdate.
    BEGIN_COM_MAP(CBaseTransformPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(IControlUpdate)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IControlUpdate)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    virtual ~CBaseTransformPage()
    {
        if (this->m_hWnd && ::IsWindow(this->m_hWnd))
            this->DestroyWindow();
        ReleaseObjects();
        m_site.Release();
    }

    // IPropertyPage
    STDMETHOD(SetPageSite)(IPropertyPageSite* site) override
    {
        if (site) {
            if (m_site)
                return E_UNEXPECTED;
            m_site = site;
        } else {
            m_site.Release();
        }
        return S_OK;
    }
    STDMETHOD(Activate)(HWND parent, LPCRECT rect, BOOL) override
    {
        if (!rect)
            return E_POINTER;
        if (!this->Create(parent))
            return E_FAIL;
        Move(rect);
        m_size = {rect->right - rect->left, rect->bottom - rect->top};
        return S_OK;
    }
    STDMETHOD(Deactivate)() override
    {
        if (this->m_hWnd && ::IsWindow(this->m_hWnd))
            this->DestroyWindow();
        this->m_hWnd = nullptr;
        return S_OK;
    }
    STDMETHOD(GetPageInfo)(PROPPAGEINFO* info) override
    {
        if (!info)
            return E_POINTER;
        const afx::DialogTemplate* t = this->Template();
        if (!t)
            return E_UNEXPECTED;
        info->cb = sizeof *info;
        info->pszTitle = pages::CoTaskString(T::Title());
        info->pszDocString = pages::CoTaskString(T::Title());
        info->pszHelpFile = pages::CoTaskString(u"");
        // Dialog units of the 8-point dialog font: 4 x 8 base units of 6 x 13 pixels.
        info->size = {MulDiv(t->cx, 6, 4), MulDiv(t->cy, 13, 8)};
        info->dwHelpContext = 0;
        return S_OK;
    }
    STDMETHOD(SetObjects)(ULONG count, IUnknown** objects) override
    {
        if (count > 1)
            return E_FAIL;
        if (count == 1 && objects && objects[0]) {
            CComPtr<ITransformGUIConnect> connect;
            if (SUCCEEDED(objects[0]->QueryInterface(IID_ITransformGUIConnect, reinterpret_cast<void**>(&connect)))) {
                IAudioTransform* transform = nullptr;
                if (SUCCEEDED(connect->ConnectPage(this, &transform))) {
                    m_transform = transform;
                    static_cast<T*>(this)->OnConnected();
                }
            }
        } else if (count == 0 && m_transform) {
            CComPtr<ITransformGUIConnect> connect;
            if (SUCCEEDED(m_transform->QueryInterface(IID_ITransformGUIConnect, reinterpret_cast<void**>(&connect))))
                connect->DisconnectPage(this);
            m_transform = nullptr;
        }
        if (!objects)
            return E_POINTER;
        ReleaseObjects();
        for (ULONG i = 0; i < count; ++i)
            m_objects[i] = objects[i];
        m_objectCount = count;
        return S_OK;
    }
    STDMETHOD(Show)(UINT command) override
    {
        if (!this->m_hWnd || !::IsWindow(this->m_hWnd))
            return E_UNEXPECTED;
        // The transform asks from whichever thread changed it: the refresh runs later
        // on the page's own thread.
        if (command == SW_SHOW && ::IsWindowVisible(this->m_hWnd)) {
            ::PostMessageW(this->m_hWnd, WM_USER, 0, 0);
            return S_OK;
        }
        ::ShowWindow(this->m_hWnd, static_cast<int>(command));
        return S_OK;
    }
    STDMETHOD(Move)(LPCRECT rect) override
    {
        if (!this->m_hWnd || !::IsWindow(this->m_hWnd))
            return E_UNEXPECTED;
        if (!rect)
            return E_POINTER;
        ::MoveWindow(this->m_hWnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return S_OK;
    }
    STDMETHOD(IsPageDirty)() override { return S_FALSE; }
    STDMETHOD(Apply)() override { return S_OK; }
    STDMETHOD(Help)(LPCOLESTR) override { return S_OK; }
    STDMETHOD(TranslateAccelerator)(MSG*) override { return S_FALSE; }

    // IControlUpdate
    STDMETHOD(UpdateControls)() override { return static_cast<T*>(this)->Refresh(); }

    // IProvideClassInfo: the page's coclass.
    STDMETHOD(GetClassInfo)(ITypeInfo** pptinfo) override
    {
        return ::com::atl::ClassTypeInfo(T::GetObjectCLSID(), pptinfo);
    }

    BEGIN_MSG_MAP(CBaseTransformPage)
    MESSAGE_HANDLER(WM_USER, OnRefreshMessage)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroyPage)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_RANGE_HANDLER(WM_CTLCOLORMSGBOX, WM_CTLCOLORSTATIC, OnControlColour)
    END_MSG_MAP()

    // The page-title control's click: the module's help file, the page's topic.
    HRESULT OnHelp()
    {
        const std::u16string path = pages::HelpTopicPath(GetHelpFilePath(), T::HelpTopic());
        HtmlHelpW(this->m_hWnd, path.c_str(), HH_DISPLAY_TOPIC, 0);
        return S_OK;
    }

    IAudioTransform* GetTransform() const { return m_transform; }
    [[nodiscard]] LONG GetSampleRate() const
    {
        LONG rate = 44100;
        SHORT channels = 2;
        Format(&rate, &channels);
        return rate;
    }
    SHORT GetChannelCount() const
    {
        LONG rate = 44100;
        SHORT channels = 2;
        Format(&rate, &channels);
        return channels;
    }

protected:
    // Runs the derived page's dialog set-up: WM_INITDIALOG of the base.
    void InitBase() { ::ShowWindow(this->m_hWnd, SW_SHOW); }
    // Best effort: false only without a transform, when a page has nothing to apply to.
    bool ApplyParameters(void* block)
    {
        if (!m_transform)
            return false;
        m_transform->SetParameters(static_cast<BYTE*>(block));
        return true;
    }
    // The time ruler of item `id` over the connected transform's section (none without
    // one) at the page's sample rate; the lookup's failure when there is no ruler.
    [[nodiscard]] HRESULT ShowSection(int id)
    {
        CComPtr<IRulerControl> ruler;
        HRESULT hr = pages::QueryControl(this->m_hWnd, id, IID_IRulerControl, ruler);
        if (FAILED(hr))
            return hr;
        LONGLONG begin = 0, end = 0;
        if (m_transform)
            m_transform->GetSection(&begin, &end);
        ruler->SetSampleRate(GetSampleRate());
        ruler->SetRangeBegin(begin);
        ruler->SetRangeEnd(end);
        return S_OK;
    }
    // The transform's block into `block` (size bytes); false without a transform or block,
    // when `block` keeps what it held (a page then shows its defaults).
    bool ReadParameters(void* block, std::size_t size)
    {
        if (!m_transform)
            return false;
        BYTE* p = nullptr;
        if (FAILED(m_transform->GetParameters(&p)) || !p)
            return false;
        std::memcpy(block, p, size);
        CoTaskMemFree(p);
        return true;
    }

private:
    LRESULT OnRefreshMessage(UINT, WPARAM, LPARAM, BOOL&)
    {
        static_cast<T*>(this)->Refresh();
        return 0;
    }
    // The sinks leave their controls while the window still exists, the base's sink
    // (first in every map) first; the window's own destruction goes on.
    LRESULT OnDestroyPage(UINT, WPARAM, LPARAM, BOOL& handled)
    {
        AtlAdviseSinkMap(static_cast<T*>(this), false);
        handled = FALSE;
        return 0;
    }
    // The page's own background, which the controls (drawing none) show through.
    LRESULT OnEraseBackground(UINT, WPARAM wp, LPARAM, BOOL&)
    {
        RECT rc{};
        ::GetClientRect(this->m_hWnd, &rc);
        pages::PaintBackground(reinterpret_cast<HDC>(wp), rc);
        return 1;
    }
    // Static texts: white over the page background.
    LRESULT OnControlColour(UINT, WPARAM wp, LPARAM, BOOL&)
    {
        HDC dc = reinterpret_cast<HDC>(wp);
        ::SetTextColor(dc, RGB(255, 255, 255));
        ::SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(::GetStockObject(NULL_BRUSH));
    }
    void Format(LONG* rate, SHORT* channels) const
    {
        if (!m_transform)
            return;
        CComPtr<ITransformGUIConnect> connect;
        LONG r = 0;
        SHORT c = 0;
        if (SUCCEEDED(m_transform->QueryInterface(IID_ITransformGUIConnect, reinterpret_cast<void**>(&connect))) &&
            SUCCEEDED(connect->GetSampleFormat(&r, &c))) {
            *rate = r;
            *channels = c;
        }
    }
    void ReleaseObjects()
    {
        for (ULONG i = 0; i < m_objectCount; ++i)
            m_objects[i].Release();
        m_objectCount = 0;
    }

    CComPtr<IPropertyPageSite> m_site;
    CComPtr<IUnknown> m_objects[1];
    ULONG m_objectCount = 0;
    SIZE m_size{0, 0};
    // Not counted: the transform holds the page, the page only points back.
    IAudioTransform* m_transform = nullptr;
};
