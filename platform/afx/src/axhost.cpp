// Control hosting by class id and event sinks by dispatch id.
#include "afx/axhost.h"
#include "afx/atlsink.h"

#include <map>
#include <vector>

#include "com/atl/entries.h"
#include "com/atl/object.h"
#include "com/propbag.h"
#include "com/runtime.h"

namespace {

// Hosts COM controls in child windows by class id and carries their events to an owner's table of
// handlers. Creation makes the object, feeds it its initial data, makes the host window and puts
// the control into it; after that the host enters a table keyed by window, which the lookups read
// and WM_DESTROY empties. Sinks find their controls through that table, so the hosts must exist
// before events are connected. Live connections sit in a second table keyed by owner window, and
// an entry leaves it through the disconnect call.
struct Hosted {
    CComPtr<IUnknown> unk;
    // A second interface of the same object as unk, kept so that WM_DESTROY can close the control
    // without a query.
    CComPtr<IWindowedControl> windowed;
};
std::map<HWND, Hosted>& Hosts()
{
    static std::map<HWND, Hosted> h;
    return h;
}

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    // The new client size is packed in lp, width in the low word and height in the high:
    // 0x00C80140 gives 320 by 200.
    case WM_SIZE:
        // The control's own window fills its host.
        if (HWND child = GetWindow(hwnd, GW_CHILD))
            MoveWindow(child, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
        return 0;
    case WM_DESTROY: {
        auto it = Hosts().find(hwnd);
        // A host destroyed because its control failed to open is not in the table yet, so nothing
        // is found and the control gets no DestroyInWindow call.
        if (it != Hosts().end()) {
            it->second.windowed->DestroyInWindow();
            // Released once out of the table, so a control's last release never meets a half-erased entry.
            Hosted gone = std::move(it->second);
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
class EventSink : public CComObjectRootEx<CComMultiThreadModel>, public IDispatch {
public:
    // The second entry takes its interface id from EventIid(), so a control that asks the sink for
    // its own event interface gets the IDispatch pointer. The id must therefore be set before
    // Advise, when connection points make that query.
    BEGIN_COM_MAP(EventSink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_DYNAMIC_IID(EventIid, IDispatch)
    END_COM_MAP()

    EventSink(HWND owner, void* target, UINT id, const afx::EventSinkMap* map)
        : owner_(owner),
          target_(target),
          id_(id),
          map_(map)
    {}
    STDMETHODIMP GetTypeInfoCount(UINT* n) override
    {
        if (n)
            *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // Searches the owner's map first and then its bases, so a derived entry hides a base entry
    // with the same control id and dispatch id. An event without an entry still returns S_OK; a
    // handler that returns false is reported as DISP_E_BADPARAMCOUNT.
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
    // The control's event interface, known once the sink is connected.
    const IID& EventIid() const { return iid_; }

private:
    HWND owner_;
    // Held as a raw pointer, so the target must live as long as events can reach this sink.
    void* target_;
    UINT id_;
    const afx::EventSinkMap* map_;
    IID iid_ = IID_NULL;
};

// Unadvise needs both the point and the cookie its Advise gave, so they are stored together.
struct Connection {
    CComPtr<IConnectionPoint> point;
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
    // Given data rules out InitNew, even when the control has no property bag interface. InitNew
    // is tried just when there is no data or an empty list.
    if (init && !init->empty()) {
        CComQIPtr<IPersistPropertyBag> persist(unk);
        if (persist) {
            CComPtr<IPropertyBag> bag;
            // Attach adds no reference, so the smart pointer gives up the one that came with the
            // new bag.
            bag.Attach(static_cast<IPropertyBag*>(com::CTextPropertyBag::FromAssignments(*init)));
            persist->Load(bag, nullptr);
        }
        return;
    }
    if (CComQIPtr<IPersistStreamInit> persist(unk); persist)
        persist->InitNew();
}

} // namespace

namespace afx {

HWND CreateControlHost(REFCLSID clsid, LPCWSTR name, DWORD style, const RECT& rc, HWND parent, UINT id,
                       const std::vector<const char16_t*>* init)
{
    RegisterHostClass();
    CComPtr<IUnknown> unk;
    if (FAILED(unk.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER)))
        return nullptr;
    CComPtr<IWindowedControl> windowed;
    if (FAILED(unk.QueryInterface(&windowed)))
        return nullptr;
    InitialiseControl(unk, init);
    // For a child window the menu argument carries the control id, which GetDlgItem later uses to
    // find this host.
    HWND host = CreateWindowExW(0, AX_HOST_CLASS, name, style | WS_CHILD, rc.left, rc.top, rc.right - rc.left,
                                rc.bottom - rc.top, parent, reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)),
                                nullptr, nullptr);
    if (!host || FAILED(windowed->CreateInWindow(host))) {
        if (host)
            DestroyWindow(host);
        return nullptr;
    }
    // Entered after the control has opened; from here on the table holds its references and
    // WM_DESTROY drops them.
    Hosts()[host] = Hosted{std::move(unk), std::move(windowed)};
    // The child appeared after the host had its size, so it is fitted once by hand. A rect of
    // 10,10 to 210,110 gives a child of 200 by 100.
    if (HWND child = GetWindow(host, GW_CHILD))
        MoveWindow(child, 0, 0, rc.right - rc.left, rc.bottom - rc.top, TRUE);
    return host;
}

// The pointer is borrowed from the table: no reference is added, and the result is null for a
// window that hosts nothing.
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

// Asks the class information first and the control's own interface second. A call that succeeds
// but leaves IID_NULL counts as no answer, and *iid is IID_NULL again when both fail.
HRESULT DefaultSourceInterface(IUnknown* control, IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = IID_NULL;
    if (!control)
        return E_POINTER;
    if (CComQIPtr<IProvideClassInfo2> info(control); info) {
        HRESULT hr = info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, iid);
        if (SUCCEEDED(hr) && *iid != IID_NULL)
            return S_OK;
    }
    if (CComQIPtr<IWindowedControl> windowed(control); windowed) {
        HRESULT hr = windowed->GetEventInterface(iid);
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
    // The cast comes before the pointer turns into void*, so handlers get the address of the
    // CCmdTarget part and can cast back from it.
    if (owner)
        ConnectEventSinks(owner->m_hWnd, static_cast<CCmdTarget*>(owner), map);
}

void ConnectEventSinks(HWND ownerWnd, void* target, const EventSinkMap* map)
{
    if (!IsWindow(ownerWnd) || !map || !target)
        return;
    // Distinct control ids, base maps included. Three entries for control 5 give one sink, since
    // Invoke picks the entry by dispatch id; a sink per entry would run handlers several times.
    std::vector<UINT> ids;
    for (const EventSinkMap* m = map; m; m = m->base ? m->base() : nullptr)
        for (const EventSinkEntry* e = m->entries; e->invoke; ++e)
            if (std::find(ids.begin(), ids.end(), e->id) == ids.end())
                ids.push_back(e->id);
    for (UINT id : ids) {
        IUnknown* unk = HostedControl(GetDlgItem(ownerWnd, static_cast<int>(id)));
        CComQIPtr<IWindowedControl> windowed(unk);
        if (!windowed)
            continue;
        IID events = IID_NULL;
        windowed->GetEventInterface(&events);
        CComQIPtr<IConnectionPointContainer> cpc(unk);
        if (!cpc)
            continue;
        CComPtr<IConnectionPoint> point;
        if (SUCCEEDED(cpc->FindConnectionPoint(events, &point))) {
            CComPtr<EventSink> sink = com::atl::NewObject<EventSink>(ownerWnd, target, id, map);
            if (!sink)
                continue;
            sink->SetEventIid(events);
            DWORD cookie = 0;
            // The connection point holds its own reference to the sink, so the local pointer may
            // go. A refused Advise leaves no entry to undo.
            if (SUCCEEDED(point->Advise(static_cast<IDispatch*>(sink.p), &cookie)))
                Connections()[ownerWnd].push_back(Connection{std::move(point), cookie});
        }
    }
}

void DisconnectEventSinks(HWND owner)
{
    auto it = Connections().find(owner);
    if (it == Connections().end())
        return;
    // The list leaves the table before the first Unadvise, so a nested call for the same owner
    // finds nothing to disconnect twice.
    std::vector<Connection> gone = std::move(it->second);
    Connections().erase(it);
    for (Connection& c : gone)
        c.point->Unadvise(c.cookie);
}

} // namespace afx

BOOL CWnd::CreateControl(REFCLSID clsid, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    if (m_hWnd)
        return FALSE;
    HWND host = afx::CreateControlHost(clsid, windowName, style, rect, parent ? parent->m_hWnd : nullptr, id);
    // Subclassing makes the host this object's own window, which is why GetControlUnknown can look
    // it up by m_hWnd.
    return host ? SubclassWindow(host) : FALSE;
}

IUnknown* CWnd::GetControlUnknown() { return afx::HostedControl(m_hWnd); }
