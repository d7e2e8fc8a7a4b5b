// Hosting of COM property pages inside our sheets, per the page contract:
// SetPageSite, SetObjects, Activate on a window of ours, Show on activation,
// Apply only for a dirty page, Deactivate before the window goes.
#include <memory>
#include <vector>

#include "afx/afxdlgs.h"
#include "afx/olectl.h"
#include "com/atl/object.h"
#include "com/runtime.h"
#include "win/strings.h"

namespace {

// Lets COM property pages appear as tabs of an ordinary property sheet. OleCreatePropertyFrame
// creates the pages, wraps them in ComPageHost objects and runs the sheet; a host hands its page a
// PageSite, the objects and a window to live in. Changes travel back from the page through the
// site to the host, which asks the page whether it is dirty and marks the tab. Host and site point
// at each other, and closing the host cuts that link.
class ComPageHost;

// Reference counted, so a page that keeps its reference can make it outlive the host. host_ is
// therefore a plain pointer that Detach clears, after which status changes are ignored.
class PageSite : public CComObjectRootEx<CComMultiThreadModel>, public IPropertyPageSite {
public:
    BEGIN_COM_MAP(PageSite)
    COM_INTERFACE_ENTRY(IPropertyPageSite)
    END_COM_MAP()

    explicit PageSite(ComPageHost* host) : host_(host) {}
    STDMETHODIMP OnStatusChange(DWORD flags) override;
    STDMETHODIMP GetLocaleID(DWORD* lcid) override
    {
        if (!lcid)
            return E_POINTER;
        *lcid = 0x0409;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** unk) override
    {
        // Cleared even though the call fails, so the page is not left with a garbage pointer to
        // release.
        if (unk)
            *unk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
    void Detach() { host_ = nullptr; }

private:
    ComPageHost* host_;
};

// Keeps references to the page and its objects for its whole life, while the site exists from
// OnInitDialog until Close.
class ComPageHost : public CPropertyPage {
public:
    // The base class gets a null template because the real one is built here, once the page has
    // told its title and size. If GetPageInfo fails, the caption stays empty and the size falls to
    // the minimum.
    ComPageHost(IPropertyPage* page, ULONG count, IUnknown** objects)
        : CPropertyPage(static_cast<const afx::DialogTemplate*>(nullptr), nullptr),
          page_(page)
    {
        for (ULONG i = 0; i < count; ++i)
            if (objects && objects[i])
                objects_.emplace_back(objects[i]);
        PROPPAGEINFO info{};
        info.cb = sizeof info;
        if (SUCCEEDED(page_->GetPageInfo(&info))) {
            if (info.pszTitle)
                m_strCaption = info.pszTitle;
            size_ = info.size;
            // The page allocated these strings for its caller to free. The title has been copied
            // into m_strCaption by now.
            for (LPOLESTR s : {info.pszTitle, info.pszDocString, info.pszHelpFile})
                if (s)
                    CoTaskMemFree(s);
        }
        // The page tells its size in pixels; the sheet lays out in dialog units.
        SIZE base = {6, 13};
        LONG units = GetDialogBaseUnits();
        base = {LOWORD(units), HIWORD(units)};
        tmpl_.caption = m_strCaption.GetString();
        // A dialog unit is a quarter of the base width and an eighth of the base height. With a
        // base of 8 by 16, a page of 400 by 320 pixels becomes 200 by 160 units. Sizes under 10
        // pixels count as 10.
        tmpl_.cx = static_cast<short>(MulDiv(std::max<LONG>(size_.cx, 10), 4, base.cx));
        tmpl_.cy = static_cast<short>(MulDiv(std::max<LONG>(size_.cy, 10), 8, base.cy));
        tmpl_.style = WS_CHILD | DS_CONTROL | DS_SETFONT;
        tmpl_.face = u"MS Sans Serif";
        // Points into this object, so the template lives exactly as long as the host.
        m_pTemplate = &tmpl_;
    }

    // Covers a host that is deleted without its window's messages having closed the page.
    ~ComPageHost() override { Close(); }

    BOOL OnInitDialog() override
    {
        site_ = com::atl::NewObject<PageSite>(this);
        page_->SetPageSite(site_);
        // Plain pointers for the call; objects_ holds the references that keep them alive.
        std::vector<IUnknown*> objects(objects_.begin(), objects_.end());
        page_->SetObjects(static_cast<ULONG>(objects.size()), objects.empty() ? nullptr : objects.data());
        CRect rc;
        GetClientRect(&rc);
        // A page that fails to activate leaves an empty tab, and later show and apply steps skip
        // it.
        activated_ = SUCCEEDED(page_->Activate(m_hWnd, &rc, TRUE));
        return TRUE;
    }
    // The page's own checks run in its Apply; leaving it is always allowed.
    BOOL OnSetActive() override { return TRUE; }
    BOOL OnKillActive() override { return TRUE; }
    BOOL OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override
    {
        // The sheet shows and hides the host as tabs change: the page follows.
        if (msg == WM_SHOWWINDOW && activated_)
            page_->Show(wp ? SW_SHOW : SW_HIDE);
        // The page's window goes before ours does.
        if (msg == WM_DESTROY)
            Close();
        return CPropertyPage::OnWndMsg(msg, wp, lp, result);
    }
    BOOL OnApply() override
    {
        // IsPageDirty answers S_OK for dirty and S_FALSE for clean. Both are success codes, hence
        // the exact comparison.
        if (!activated_ || page_->IsPageDirty() != S_OK)
            return TRUE;
        HRESULT hr = page_->Apply();
        // The modified mark stays, and FALSE tells the sheet that the changes were not taken.
        if (FAILED(hr))
            return FALSE;
        SetModified(FALSE);
        return TRUE;
    }
    void PostNcDestroy() override { Close(); }
    void Dirty() { SetModified(page_->IsPageDirty() == S_OK); }

private:
    // Runs on WM_DESTROY, in PostNcDestroy and in the destructor; activated_ and site_ make the
    // repeats harmless. The page is deactivated before it loses its objects and site, and the site
    // is detached before release because the page may still hold it.
    void Close()
    {
        if (activated_) {
            page_->Deactivate();
            activated_ = false;
        }
        if (site_) {
            page_->SetObjects(0, nullptr);
            page_->SetPageSite(nullptr);
            site_->Detach();
            site_.Release();
        }
    }

    CComPtr<IPropertyPage> page_;
    std::vector<CComPtr<IUnknown>> objects_;
    CComPtr<PageSite> site_;
    bool activated_ = false;
    SIZE size_{0, 0};
    afx::DialogTemplate tmpl_;
};

STDMETHODIMP PageSite::OnStatusChange(DWORD flags)
{
    // Either flag only prompts a fresh question to the page, so the tab follows IsPageDirty and
    // not the flag.
    if (host_ && (flags & (PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_CLEAN)))
        host_->Dirty();
    return S_OK;
}

} // namespace

// The caller owns the result. A null page gives null.
CPropertyPage* afx::MakeComPageHost(IPropertyPage* page, ULONG cObjects, IUnknown** objects)
{
    return page ? new ComPageHost(page, cObjects, objects) : nullptr;
}

HRESULT OleCreatePropertyFrame(HWND owner, UINT, UINT, LPCOLESTR caption, ULONG cObjects, IUnknown** ppUnk,
                               ULONG cPages, const CLSID* pPageClsID, DWORD, DWORD, LPVOID)
{
    // A null array is accepted when its count is zero.
    if ((cPages && !pPageClsID) || (cObjects && !ppUnk))
        return E_POINTER;
    // Declared before the sheet, so the sheet, which is given plain pointers, is destroyed first.
    // An early return also frees the hosts made so far.
    std::vector<std::unique_ptr<CPropertyPage>> hosts;
    for (ULONG i = 0; i < cPages; ++i) {
        CComPtr<IPropertyPage> page;
        HRESULT hr = page.CoCreateInstance(pPageClsID[i], nullptr, CLSCTX_INPROC_SERVER);
        if (FAILED(hr))
            return hr;
        hosts.emplace_back(afx::MakeComPageHost(page, cObjects, ppUnk));
    }
    CPropertySheet sheet(caption ? caption : u"Properties", CWnd::FromHandle(owner));
    for (auto& h : hosts)
        sheet.AddPage(h.get());
    INT_PTR r = sheet.DoModal();
    // DoModal is negative when the sheet could not run; cancelling it still counts as S_OK.
    return r < 0 ? E_FAIL : S_OK;
}
