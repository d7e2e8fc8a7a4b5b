// A small in-process server with one property page built on the framework.
#include <atomic>
#include <vector>
#include <cstring>
#include <string>

#include "afx/axhost.h"
#include "afx/afxwin.h"
#include "com/atl/object.h"
#include "com/runtime.h"
#include "afxtest/testpage.h"

namespace {

// Serves two COM classes from one library: a property page with a gain field, and a knob control
// that fires an event when its button is pressed. DllGetClassObject picks a factory by class id,
// and the factory makes a GainPage or a TestKnob. The page reads its target's value when its
// window is created and writes it back in Apply, and it tells its site and target what happens
// along the way. The knob keeps a list of event sinks and calls each connected one from Fire. Both
// classes raise g_objects on construction and lower it on destruction, and DllCanUnloadNow reads
// that count.
std::atomic<long> g_objects{0};

const afx::DialogTemplate& PageTemplate()
{
    static const afx::DialogTemplate t{0,
                                       u"",
                                       0,
                                       0,
                                       100,
                                       40,
                                       WS_CHILD | DS_CONTROL | DS_SETFONT,
                                       0,
                                       u"MS Sans Serif",
                                       8,
                                       {{WC_STATIC, -1, u"Gain (dB):", 5, 7, 40, 8, SS_LEFT},
                                        {WC_EDIT, IDC_TEST_GAIN, u"", 50, 5, 40, 12, WS_BORDER | WS_TABSTOP}}};
    return t;
}

// Copies a string into COM task memory, terminator included, so "Gain" takes 5 units or 10 bytes.
// The receiver frees it with CoTaskMemFree; the result is null if the allocation fails.
LPOLESTR Dup(const char16_t* s)
{
    size_t n = std::char_traits<char16_t>::length(s) + 1;
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc(n * sizeof(OLECHAR)));
    if (p)
        std::memcpy(p, s, n * sizeof(OLECHAR));
    return p;
}

class GainPage;

// The page's window. It points back to the GainPage that created it without holding a reference,
// which works because the page deletes the window in Deactivate.
class PageWindow : public CDialog {
public:
    explicit PageWindow(GainPage* owner) : CDialog(&PageTemplate(), nullptr), owner_(owner) {}
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wp, LPARAM lp) override;
    // True while the edit is filled from the target, so that filling it is not taken for an edit
    // by the user.
    bool loading = false;

private:
    GainPage* owner_;
};

class GainPage : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IPropertyPage {
public:
    BEGIN_COM_MAP(GainPage)
    COM_INTERFACE_ENTRY(IPropertyPage)
    END_COM_MAP()

    GainPage() { ++g_objects; }
    ~GainPage() { --g_objects; }
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override
    {
        Record(site ? u"SetPageSite" : u"SetPageSite(null)");
        site_ = site;
        return S_OK;
    }
    STDMETHODIMP Activate(HWND parent, LPCRECT rc, BOOL) override
    {
        Record(u"Activate");
        // Checked before anything is created, so a bad parent or a missing rectangle leaves the
        // page without a window.
        if (!IsWindow(parent) || !rc)
            return E_INVALIDARG;
        window_ = new PageWindow(this);
        // Creation runs OnInitDialog, which loads the value at once. SetObjects therefore has to
        // come before Activate, or the field shows 0.
        if (!window_->CreateIndirect(&PageTemplate(), CWnd::FromHandle(parent)))
            return E_FAIL;
        ::MoveWindow(window_->m_hWnd, rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top, TRUE);
        return S_OK;
    }
    STDMETHODIMP Deactivate() override
    {
        Record(u"Deactivate");
        if (window_) {
            // The window goes first, while its C++ object can still take the closing messages.
            // Clearing the pointer then makes a second Deactivate do nothing.
            window_->DestroyWindow();
            delete window_;
            window_ = nullptr;
        }
        return S_OK;
    }
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override
    {
        if (!info)
            return E_POINTER;
        info->cb = sizeof *info;
        info->pszTitle = Dup(u"Gain");
        info->size = {180, 80};
        info->pszDocString = nullptr;
        info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override
    {
        // Drops the old target and leaves the pointer null, so a failed query or a count of 0 ends
        // with no target.
        target_.Release();
        if (count && objects && objects[0])
            objects[0]->QueryInterface(IID_ITestTarget, reinterpret_cast<void**>(&target_));
        // Recorded after the switch, so it is the new target that hears of it.
        Record(count ? u"SetObjects" : u"SetObjects(0)");
        return S_OK;
    }
    STDMETHODIMP Show(UINT cmd) override
    {
        // Only SW_HIDE hides; any other command is treated as a plain show.
        Record(cmd == SW_HIDE ? u"Show(hide)" : u"Show(show)");
        if (window_)
            window_->ShowWindow(cmd == SW_HIDE ? SW_HIDE : SW_SHOW);
        return S_OK;
    }
    STDMETHODIMP Move(LPCRECT rc) override
    {
        if (window_ && rc)
            window_->MoveWindow(rc);
        return S_OK;
    }
    STDMETHODIMP IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
    STDMETHODIMP Apply() override
    {
        Record(u"Apply");
        if (!window_ || !target_)
            return E_UNEXPECTED;
        BOOL ok = FALSE;
        // The last argument allows a minus sign, so "-6" reads as -6. Text that is no number
        // clears ok, and the target is left alone.
        int v = static_cast<int>(window_->GetDlgItemInt(IDC_TEST_GAIN, &ok, TRUE));
        if (!ok)
            return E_INVALIDARG;
        target_->SetValue(v);
        // Cleared before the site is told, so a site that calls IsPageDirty from its callback
        // already gets S_FALSE. Changed sets the flag first for the same reason.
        dirty_ = false;
        if (site_)
            site_->OnStatusChange(PROPPAGESTATUS_CLEAN);
        return S_OK;
    }
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    // S_FALSE means the key was not used here, so the caller goes on handling it.
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

    // Shows the target's value, or 0 without a target. The cast to UINT loses nothing, because
    // TRUE has the number printed as signed: -6 appears as "-6".
    void Load(CWnd* w)
    {
        LONG v = 0;
        if (target_)
            target_->GetValue(&v);
        w->SetDlgItemInt(IDC_TEST_GAIN, static_cast<UINT>(v), TRUE);
    }
    void Changed()
    {
        dirty_ = true;
        if (site_)
            site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }

private:
    // Reports a call to the target. Without one it does nothing, so calls made before SetObjects
    // leave no trace.
    void Record(const char16_t* e)
    {
        if (target_)
            target_->Record(e);
    }
    CComPtr<IPropertyPageSite> site_;
    CComPtr<ITestTarget> target_;
    // Owned by the page and deleted in Deactivate; null means the page is not active.
    PageWindow* window_ = nullptr;
    bool dirty_ = false;
};

BOOL PageWindow::OnInitDialog()
{
    // Setting the text sends EN_CHANGE before Load returns, so the flag has to be up around the
    // whole call. Otherwise a page just opened would report itself dirty.
    loading = true;
    owner_->Load(this);
    loading = false;
    return TRUE;
}

BOOL PageWindow::OnCommand(WPARAM wp, LPARAM lp)
{
    if (LOWORD(wp) == IDC_TEST_GAIN && HIWORD(wp) == EN_CHANGE && !loading)
        owner_->Changed();
    return CDialog::OnCommand(wp, lp);
}

// A knob-like test control: shows a button in its host and fires event 1 when pressed.
class TestKnob : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                 public IWindowedControl,
                 public IConnectionPointContainer,
                 public IConnectionPoint {
    // A button sends its click to its parent as WM_COMMAND, so the knob needs a window of its own
    // between host and button to catch it.
    class Panel : public CWnd {
    public:
        explicit Panel(TestKnob* owner) : owner_(owner) {}
        BOOL OnCommand(WPARAM wp, LPARAM lp) override
        {
            if (LOWORD(wp) == IDC_TEST_KNOB_BUTTON && HIWORD(wp) == BN_CLICKED) {
                owner_->Fire();
                return TRUE;
            }
            return CWnd::OnCommand(wp, lp);
        }
        CButton button;

    private:
        TestKnob* owner_;
    };

public:
    BEGIN_COM_MAP(TestKnob)
    COM_INTERFACE_ENTRY(IWindowedControl)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IConnectionPoint)
    END_COM_MAP()

    TestKnob() { ++g_objects; }
    ~TestKnob() { --g_objects; }
    STDMETHODIMP CreateInWindow(HWND host) override
    {
        panel_ = new Panel(this);
        RECT rc;
        // The panel covers the host's client area as it is at creation.
        GetClientRect(host, &rc);
        if (!panel_->CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE, rc, CWnd::FromHandle(host), 1))
            return E_FAIL;
        panel_->button.Create(WC_BUTTON, u"Knob", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, CRect(0, 0, 40, 20), panel_,
                              IDC_TEST_KNOB_BUTTON);
        return S_OK;
    }
    STDMETHODIMP DestroyInWindow() override
    {
        // The check and the reset below let this be called again, or without a window, and still
        // return S_OK.
        if (panel_) {
            panel_->DestroyWindow();
            delete panel_;
            panel_ = nullptr;
        }
        return S_OK;
    }
    STDMETHODIMP GetEventInterface(IID* iid) override
    {
        if (!iid)
            return E_POINTER;
        *iid = DIID_TestKnobEvents;
        return S_OK;
    }
    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** cp) override
    {
        if (!cp)
            return E_POINTER;
        *cp = nullptr;
        // The knob has a single source of events, so it is its own connection point and turns down
        // other interfaces.
        if (riid != DIID_TestKnobEvents)
            return CONNECT_E_NOCONNECTION;
        return QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(cp));
    }
    // IConnectionPoint
    STDMETHODIMP GetConnectionInterface(IID* iid) override { return GetEventInterface(iid); }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** c) override
    {
        return QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(c));
    }
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override
    {
        CComPtr<IDispatch> d;
        // The null tests come first so that the query is never made on a null sink. The sink must
        // answer to the event interface, and the result is kept as IDispatch because events are
        // delivered through Invoke.
        if (!sink || !cookie || FAILED(sink->QueryInterface(DIID_TestKnobEvents, reinterpret_cast<void**>(&d))))
            return CONNECT_E_CANNOTCONNECT;
        // A cookie is the sink's position plus one: the first sink gets 1, the second 2, and 0
        // stays free to mean no connection.
        sinks_.push_back(std::move(d));
        *cookie = static_cast<DWORD>(sinks_.size());
        return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override
    {
        if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1])
            return CONNECT_E_NOCONNECTION;
        // The slot is emptied but not erased, so later cookies still fit. After Unadvise(1),
        // cookie 2 still finds index 1, and a second Unadvise(1) meets an empty slot and fails.
        sinks_[cookie - 1].Release();
        return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    // Raises the count even when nobody listens, then sends index 3 and the new count as event 1.
    // The count starts at 100, so the first press sends 101.
    void Fire()
    {
        ++value_;
        VARIANTARG args[2];
        VariantInit(&args[0]);
        VariantInit(&args[1]);
        args[1].vt = VT_I2; // first argument, stored last
        args[1].iVal = 3;
        args[0].vt = VT_I4;
        args[0].lVal = value_;
        DISPPARAMS p{args, nullptr, 2, 0};
        // Loops over a copy, because a sink may connect or disconnect during its call and change
        // the list. The copy also holds a reference to each sink until the loop ends.
        for (const CComPtr<IDispatch>& s : std::vector<CComPtr<IDispatch>>(sinks_))
            if (s)
                s->Invoke(1, IID_NULL, 0, 1 /* DISPATCH_METHOD */, &p, nullptr, nullptr, nullptr);
    }

private:
    std::vector<CComPtr<IDispatch>> sinks_;
    Panel* panel_ = nullptr;
    LONG value_ = 100;
};

// The factories live as long as the library: their references are counted, never freed.
class FactoryImpl : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IClassFactory {
public:
    BEGIN_COM_MAP(FactoryImpl)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        // Neither class can be built as part of an outer object, so a request for that is refused
        // before anything is made.
        if (outer)
            return CLASS_E_NOAGGREGATION;
        if (knob_)
            return com::atl::CreateInstance<TestKnob>(nullptr, riid, ppv);
        return com::atl::CreateInstance<GainPage>(nullptr, riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
    explicit FactoryImpl(bool knob) : knob_(knob) {}

private:
    bool knob_;
};
using Factory = CComObjectStackEx<FactoryImpl>;

// Built when the library is loaded; the flag decides the product: false makes GainPage objects,
// true makes TestKnob objects.
Factory g_factory(false);
Factory g_knobFactory(true);

} // namespace

// C linkage and default visibility let the loader find this by its plain name. The output is
// nulled before the class id is checked, so an unknown class returns an error with a null pointer.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (clsid == CLSID_TestKnob)
        return g_knobFactory.QueryInterface(riid, ppv);
    if (clsid != CLSID_TestGainPage)
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    // S_OK only when no page and no knob is alive. Unloading earlier would leave their callers
    // with pointers into code that is gone.
    return g_objects.load() == 0 ? S_OK : S_FALSE;
}
