// Control hosting by class id and event sinks by dispatch id.
#include "afx/axhost.h"
#include "afx/atlsink.h"

#include <atomic>
#include <map>
#include <vector>

#include "com/propbag.h"
#include "com/runtime.h"

namespace {

struct Hosted {
    IUnknown* unk = nullptr;
    IWindowedControl* windowed = nullptr;
};
std::map<HWND, Hosted>& Hosts()
{
    static std::map<HWND, Hosted> h;
    return h;
}

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_SIZE:
        // The control's own window fills its host.
        if (HWND child = GetWindow(hwnd, GW_CHILD))
            MoveWindow(child, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
        return 0;
    case WM_DESTROY: {
        auto it = Hosts().find(hwnd);
        if (it != Hosts().end()) {
            it->second.windowed->DestroyInWindow();
            it->second.windowed->Release();
            it->second.unk->Release();
            Hosts().erase(it);
        }
        return 0;
    }
    default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void RegisterHostClass()
{
    static bool done = false;
    if (done)
        return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = &HostProc;
    wc.lpszClassName = AX_HOST_CLASS;
    RegisterClassW(&wc);
    done = true;
}

// One connection of an owner's event map to one hosted control.
class EventSink final : public IDispatch {
public:
    EventSink(HWND owner, void* target, UINT id, const afx::EventSinkMap* map)
        : owner_(owner),
          target_(target),
          id_(id),
          map_(map)
    {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == iid_) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override
    {
        if (n)
            *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Events that arrive after the owner is gone are dropped.
        if (!IsWindow(owner_))
            return S_OK;
        for (const afx::EventSinkMap* m = map_; m; m = m->base ? m->base() : nullptr)
            for (const afx::EventSinkEntry* e = m->entries; e->invoke; ++e)
                if (e->id == id_ && e->dispid == dispid)
                    return e->invoke(target_, params) ? S_OK : DISP_E_BADPARAMCOUNT;
        return S_OK;
    }
    void SetEventIid(const IID& iid) { iid_ = iid; }

private:
    std::atomic<ULONG> refs_{1};
    HWND owner_;
    void* target_;
    UINT id_;
    const afx::EventSinkMap* map_;
    IID iid_ = IID_NULL;
};

struct Connection {
    IConnectionPoint* point;
    DWORD cookie;
};
std::map<HWND, std::vector<Connection>>& Connections()
{
    static std::map<HWND, std::vector<Connection>> c;
    return c;
}

// Initialisation data before the window exists; a control that takes none is left as it is.
void InitialiseControl(IUnknown* unk, const std::vector<const char16_t*>* init)
{
    if (init && !init->empty()) {
        IPersistPropertyBag* persist = nullptr;
        if (SUCCEEDED(unk->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist)))) {
            com::CTextPropertyBag* bag = com::CTextPropertyBag::FromAssignments(*init);
            persist->Load(static_cast<IPropertyBag*>(bag), nullptr);
            static_cast<IPropertyBag*>(bag)->Release();
            persist->Release();
        }
        return;
    }
    IPersistStreamInit* persist = nullptr;
    if (SUCCEEDED(unk->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
        persist->InitNew();
        persist->Release();
    }
}

} // namespace

namespace afx {

HWND CreateControlHost(REFCLSID clsid, LPCWSTR name, DWORD style, const RECT& rc, HWND parent, UINT id,
                       const std::vector<const char16_t*>* init)
{
    RegisterHostClass();
    IUnknown* unk = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unk))))
        return nullptr;
    IWindowedControl* windowed = nullptr;
    if (FAILED(unk->QueryInterface(IID_IWindowedControl, reinterpret_cast<void**>(&windowed)))) {
        unk->Release();
        return nullptr;
    }
    InitialiseControl(unk, init);
    HWND host = CreateWindowExW(0, AX_HOST_CLASS, name, style | WS_CHILD, rc.left, rc.top, rc.right - rc.left,
                                rc.bottom - rc.top, parent, reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)),
                                nullptr, nullptr);
    if (!host || FAILED(windowed->CreateInWindow(host))) {
        if (host)
            DestroyWindow(host);
        windowed->Release();
        unk->Release();
        return nullptr;
    }
    Hosts()[host] = Hosted{unk, windowed};
    if (HWND child = GetWindow(host, GW_CHILD))
        MoveWindow(child, 0, 0, rc.right - rc.left, rc.bottom - rc.top, TRUE);
    return host;
}

IUnknown* HostedControl(HWND host)
{
    auto it = Hosts().find(host);
    return it == Hosts().end() ? nullptr : it->second.unk;
}

HRESULT QueryHostedControl(HWND dlg, int id, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IUnknown* unk = HostedControl(GetDlgItem(dlg, id));
    return unk ? unk->QueryInterface(iid, out) : E_NOINTERFACE;
}

HRESULT DefaultSourceInterface(IUnknown* control, IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = IID_NULL;
    if (!control)
        return E_POINTER;
    IProvideClassInfo2* info = nullptr;
    if (SUCCEEDED(control->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info)))) {
        HRESULT hr = info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, iid);
        info->Release();
        if (SUCCEEDED(hr) && *iid != IID_NULL)
            return S_OK;
    }
    IWindowedControl* windowed = nullptr;
    if (SUCCEEDED(control->QueryInterface(IID_IWindowedControl, reinterpret_cast<void**>(&windowed)))) {
        HRESULT hr = windowed->GetEventInterface(iid);
        windowed->Release();
        if (SUCCEEDED(hr) && *iid != IID_NULL)
            return S_OK;
    }
    *iid = IID_NULL;
    return CONNECT_E_NOCONNECTION;
}

IUnknown* detail::ControlOfItem(HWND dlg, int id)
{
    HWND item = ::GetDlgItem(dlg, id);
    return item ? HostedControl(item) : nullptr;
}

void ConnectEventSinks(CWnd* owner, const EventSinkMap* map)
{
    if (owner)
        ConnectEventSinks(owner->m_hWnd, static_cast<CCmdTarget*>(owner), map);
}

void ConnectEventSinks(HWND ownerWnd, void* target, const EventSinkMap* map)
{
    if (!IsWindow(ownerWnd) || !map || !target)
        return;
    std::vector<UINT> ids;
    for (const EventSinkMap* m = map; m; m = m->base ? m->base() : nullptr)
        for (const EventSinkEntry* e = m->entries; e->invoke; ++e)
            if (std::find(ids.begin(), ids.end(), e->id) == ids.end())
                ids.push_back(e->id);
    for (UINT id : ids) {
        IUnknown* unk = HostedControl(GetDlgItem(ownerWnd, static_cast<int>(id)));
        IWindowedControl* windowed = nullptr;
        IConnectionPointContainer* cpc = nullptr;
        if (!unk || FAILED(unk->QueryInterface(IID_IWindowedControl, reinterpret_cast<void**>(&windowed))))
            continue;
        IID events = IID_NULL;
        windowed->GetEventInterface(&events);
        windowed->Release();
        if (FAILED(unk->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc))))
            continue;
        IConnectionPoint* point = nullptr;
        if (SUCCEEDED(cpc->FindConnectionPoint(events, &point))) {
            auto* sink = new EventSink(ownerWnd, target, id, map);
            sink->SetEventIid(events);
            DWORD cookie = 0;
            if (SUCCEEDED(point->Advise(static_cast<IDispatch*>(sink), &cookie)))
                Connections()[ownerWnd].push_back(Connection{point, cookie});
            else
                point->Release();
            sink->Release();
        }
        cpc->Release();
    }
}

void DisconnectEventSinks(HWND owner)
{
    auto it = Connections().find(owner);
    if (it == Connections().end())
        return;
    for (Connection& c : it->second) {
        c.point->Unadvise(c.cookie);
        c.point->Release();
    }
    Connections().erase(it);
}

} // namespace afx

BOOL CWnd::CreateControl(REFCLSID clsid, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    if (m_hWnd)
        return FALSE;
    HWND host = afx::CreateControlHost(clsid, windowName, style, rect, parent ? parent->m_hWnd : nullptr, id);
    return host ? SubclassWindow(host) : FALSE;
}

IUnknown* CWnd::GetControlUnknown() { return afx::HostedControl(m_hWnd); }
