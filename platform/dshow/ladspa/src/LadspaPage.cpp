// The system audio effects' generic page: one row per control input of the plug-in, a
// fader from the control library for a value (its range the control's bounds, shown in
// the control's own unit steps) and an option control for a toggle. The page takes a
// plug-in filter (an effect wrapper hands its pages the filter it holds); every move goes
// to the filter at once.
// Thread: the UI thread.
#include "LadspaPage.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "HarmolithControls.h"
#include "afx/axhost.h"
#include "afx/commctrl.h"
#include "afx/winuser.h"
#include "com/atl/object.h"
#include "com/connpt.h"
#include "dshow/ladspa_filters.h"
#include "gdi/wingdi.h"
#include "win/strings.h"

#ifdef TranslateAccelerator
#undef TranslateAccelerator
#endif

namespace ladspa {

namespace {

constexpr int kWidth = 420;
constexpr int kRowHeight = 44;
constexpr int kMargin = 8;
constexpr int kMaxHeight = 480;
constexpr LONG kUsualRows = 4;
constexpr int kLabelWidth = 150;
constexpr UINT kFirstItem = 1000;
constexpr const char16_t* kPageClass = u"HarmolithLadspaPage";

// Copies the text with its closing zero into COM task memory, because GetPageInfo's caller takes
// over the strings and frees them with CoTaskMemFree. Returns null when the allocation fails.
LPOLESTR CoTaskString(const std::u16string& text)
{
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (out) {
        std::copy(text.begin(), text.end(), out);
        out[text.size()] = 0;
    }
    return out;
}

// The names are white on the page's own background.
LRESULT CALLBACK PageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // Static children ask their parent for colours before they paint. The hollow brush and
    // transparent mode leave the class's background showing behind the letters.
    if (msg == WM_CTLCOLORSTATIC) {
        HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkMode(dc, TRANSPARENT);
        return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void RegisterPageClass()
{
    // The initialiser runs once per process, so later pages reuse the class and its one brush. A
    // failed registration is not reported here; it shows up in Activate, where no window can be
    // created.
    static const bool done = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = PageProc;
        wc.lpszClassName = kPageClass;
        wc.hbrBackground = CreateSolidBrush(RGB(38, 42, 50));
        RegisterClassW(&wc);
        return true;
    }();
    (void)done;
}

} // namespace

LONG CLadspaPage::Row::Position(float value) const
{
    // Turns a control value into fader steps: with exponent -3, 0.25 becomes 0.25 / 0.001 = 250.
    // Clamping happens while the number is still a double, so a value far outside the range cannot
    // overflow the cast to LONG.
    const double p = std::round(static_cast<double>(value) / std::pow(10.0, exponent));
    return static_cast<LONG>(std::clamp(p, static_cast<double>(minimum), static_cast<double>(maximum)));
}

float CLadspaPage::Row::Value(LONG position) const { return static_cast<float>(position * std::pow(10.0, exponent)); }

// One control's events, to the page while it lives.
// Made with com::atl::NewObject.
class CLadspaPage::Sink : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IDispatch {
public:
    Sink(CLadspaPage* page, std::size_t row) : m_page(page), m_row(row) {}
    // A connection point asks the sink for its event interface during Advise, so the map answers
    // both the value and the click event ids with the one IDispatch.
    BEGIN_COM_MAP(Sink)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IValueEvents, IDispatch)
    COM_INTERFACE_ENTRY_IID(DIID__IClickEvents, IDispatch)
    END_COM_MAP()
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
        if (!m_page || dispid != 1)
            return S_OK;
        LONG value = 0;
        // Automation stores arguments last to first, so the first one sits at cArgs - 1. The value
        // stays 0 when it is absent or not convertible, which makes no difference to a click,
        // since toggles ignore it.
        if (params && params->cArgs >= 1) {
            VARIANT v;
            VariantInit(&v);
            if (SUCCEEDED(VariantChangeType(&v, &params->rgvarg[params->cArgs - 1], 0, VT_I4)))
                value = v.lVal;
            VariantClear(&v);
        }
        m_page->OnControlEvent(m_row, value);
        return S_OK;
    }
    void Detach() { m_page = nullptr; }

private:
    // Not counted: the page holds its sinks, and a counted pointer back would keep both alive.
    CLadspaPage* m_page;
    // Place in the page's m_rows, which is less than the control's index when earlier controls
    // were skipped.
    std::size_t m_row;
};

std::atomic<LONG>& PageCount()
{
    static std::atomic<LONG> count{0};
    return count;
}

CLadspaPage::CLadspaPage() { ++PageCount(); }

CLadspaPage::~CLadspaPage()
{
    --PageCount();
    Deactivate();
}

STDMETHODIMP CLadspaPage::SetPageSite(IPropertyPageSite* site)
{
    m_site = site;
    return S_OK;
}

STDMETHODIMP CLadspaPage::SetObjects(ULONG count, IUnknown** objects)
{
    if (count > 1)
        return E_FAIL;
    if (count == 1 && (!objects || !objects[0]))
        return E_POINTER;
    // The old plug-in is let go before the query, so a failed query leaves the page with none. The
    // argument checks above return with the old one still held.
    m_plugin = nullptr;
    if (count == 0)
        return S_OK;
    if (FAILED(objects[0]->QueryInterface(IID_ILadspaPlugin, reinterpret_cast<void**>(&m_plugin))) || !m_plugin)
        return E_NOINTERFACE;
    return S_OK;
}

std::u16string CLadspaPage::Title() const
{
    CComBSTR name;
    if (m_plugin && SUCCEEDED(m_plugin->GetPluginName(&name)) && name && name[0])
        return static_cast<const char16_t*>(name);
    return u"LADSPA plug-in";
}

STDMETHODIMP CLadspaPage::GetPageInfo(PROPPAGEINFO* info)
{
    if (!info)
        return E_POINTER;
    // Frames ask before they hand over the objects: the size then is the page's usual one.
    LONG count = kUsualRows;
    if (m_plugin)
        m_plugin->GetControlCount(&count);
    const std::u16string title = Title();
    info->cb = sizeof *info;
    info->pszTitle = CoTaskString(title);
    // Few controls still get 60 pixels, and many are cut at kMaxHeight: 12 rows would need 12 * 44
    // + 16 = 544 and get 480. Activate then lowers the rows to (480 - 16) / 12 = 38 pixels.
    info->size = {kWidth, std::clamp(static_cast<int>(count) * kRowHeight + 2 * kMargin, 60, kMaxHeight)};
    info->pszDocString = CoTaskString(title);
    info->pszHelpFile = CoTaskString(u"");
    info->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CLadspaPage::Activate(HWND parent, LPCRECT rect, BOOL)
{
    if (!rect)
        return E_POINTER;
    if (!m_plugin)
        return E_UNEXPECTED;
    // A second Activate first takes down the old window, rows and connections, since the code
    // below appends to m_rows and m_sinks.
    Deactivate();
    RegisterPageClass();
    m_wnd = CreateWindowExW(0, kPageClass, u"", WS_CHILD | WS_CLIPCHILDREN, rect->left, rect->top,
                            rect->right - rect->left, rect->bottom - rect->top, parent, nullptr, nullptr, nullptr);
    if (!m_wnd)
        return E_FAIL;
    LONG count = 0;
    m_plugin->GetControlCount(&count);
    const int width = rect->right - rect->left - 2 * kMargin;
    // Rows share the height they are given, down to the fader's least.
    const int rowHeight =
        count > 0 ? std::clamp((rect->bottom - rect->top - 2 * kMargin) / static_cast<int>(count), 24, kRowHeight)
                  : kRowHeight;
    for (LONG k = 0; k < count; ++k) {
        LadspaControlInfo info{};
        CComBSTR name;
        float value = 0;
        if (FAILED(m_plugin->GetControlInfo(k, &info)) || FAILED(m_plugin->GetControlName(k, &name)) ||
            FAILED(m_plugin->GetControl(k, &value)))
            continue;
        Row row;
        row.index = k;
        row.toggle = (info.flags & LADSPA_CONTROL_TOGGLED) != 0;
        std::vector<std::u16string> texts;
        texts.push_back(u"Caption=" + std::u16string(name ? static_cast<const char16_t*>(name) : u""));
        if (row.toggle) {
            texts.push_back(u"Style=Check");
            texts.push_back(value > 0 ? u"Checked=1" : u"Checked=0");
        } else {
            // Without a stated bound the fader reaches ten times the default's size away.
            const double span = 10.0 * std::max(1.0, std::fabs(static_cast<double>(info.defaultValue)));
            // With a default of 0.5 and no bounds, span is 10 * max(1, 0.5) = 10 and the fader
            // runs from -9.5 to 10.5.
            const double lower = info.flags & LADSPA_CONTROL_BOUNDED_BELOW ? info.lower : info.defaultValue - span;
            const double upper = info.flags & LADSPA_CONTROL_BOUNDED_ABOVE ? info.upper : info.defaultValue + span;
            // Integers step by one; other values in about a thousand steps of a power of ten.
            row.exponent =
                info.flags & LADSPA_CONTROL_INTEGER
                    ? 0
                    : std::clamp(static_cast<int>(std::floor(std::log10(std::max(upper - lower, 1e-9)))) - 3, -9, 0);
            // A range of 0 to 1 gives floor(log10(1)) - 3 = -3, so steps of 0.001 and positions 0
            // to 1000. A range of 20 to 20000 gives 4 - 3 = 1, capped to 0, which makes the step
            // 1.
            const double step = std::pow(10.0, row.exponent);
            // Both ends round inward, to stay within the bounds. The 1e-9 absorbs division error,
            // so a quotient a hair above 100 gives 100 and not 101. The clamp to 2e9 keeps the
            // result inside a 32-bit LONG.
            row.minimum = static_cast<LONG>(std::clamp(std::ceil(lower / step - 1e-9), -2e9, 2e9));
            row.maximum = static_cast<LONG>(std::clamp(std::floor(upper / step + 1e-9), -2e9, 2e9));
            // A range narrower than one step can round to a maximum below the minimum, and the
            // clamp in Position needs them in order.
            row.maximum = std::max(row.maximum, row.minimum);
            texts.push_back(u"Min=" + win::Utf8ToUtf16(std::to_string(row.minimum)));
            texts.push_back(u"Max=" + win::Utf8ToUtf16(std::to_string(row.maximum)));
            texts.push_back(u"Value=" + win::Utf8ToUtf16(std::to_string(row.Position(value))));
            texts.push_back(u"Exponent=" + win::Utf8ToUtf16(std::to_string(row.exponent)));
            texts.push_back(u"Orientation=Horizontal");
        }
        // These pointers refer into texts, so they are gathered after its last push_back and are
        // good only while it lives.
        std::vector<const char16_t*> init;
        for (const auto& t : texts)
            init.push_back(t.c_str());
        // The name at the left, the control beside it.
        const int top = kMargin + static_cast<int>(k) * rowHeight;
        const int labelWidth = row.toggle ? 0 : kLabelWidth;
        if (!row.toggle)
            CreateWindowExW(0, WC_STATIC, name ? static_cast<const char16_t*>(name) : u"", WS_CHILD | WS_VISIBLE,
                            kMargin, top + (rowHeight - 6) / 2 - 8, labelWidth - 4, 16, m_wnd, nullptr, nullptr,
                            nullptr);
        const RECT rc{kMargin + labelWidth, top, kMargin + width, top + rowHeight - 6};
        row.host = afx::CreateControlHost(row.toggle ? CLSID_OptionControl : CLSID_Fader, u"", WS_VISIBLE, rc, m_wnd,
                                          kFirstItem + static_cast<UINT>(k), &init);
        if (!row.host)
            continue;
        if (IUnknown* control = afx::HostedControl(row.host)) {
            CComPtr<IConnectionPointContainer> container;
            if (SUCCEEDED(
                    control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) &&
                SUCCEEDED(
                    container->FindConnectionPoint(row.toggle ? DIID__IClickEvents : DIID__IValueEvents, &row.point))) {
                // m_rows.size() is the place this row takes at the push_back below. It is not k,
                // because controls that could not be read or hosted add no row.
                CComPtr<Sink> sink = com::atl::NewObject<Sink>(this, m_rows.size());
                // Dropping the point after a failed Advise keeps Deactivate from calling Unadvise
                // with a cookie that was not given out.
                if (sink == nullptr || FAILED(row.point->Advise(static_cast<IDispatch*>(sink), &row.cookie)))
                    row.point = nullptr;
                if (sink != nullptr)
                    m_sinks.push_back(std::move(sink));
            }
        }
        m_rows.push_back(std::move(row));
    }
    ShowWindow(m_wnd, SW_SHOW);
    return S_OK;
}

STDMETHODIMP CLadspaPage::Deactivate()
{
    // The order matters: connections are cut while the controls still exist, then the sinks lose
    // their pointer to the page in case a control still holds one, and only then do the rows go
    // and the window with its children. With nothing active this does nothing, which Activate and
    // the destructor rely on.
    for (Row& row : m_rows)
        if (row.point)
            row.point->Unadvise(row.cookie);
    for (const CComPtr<Sink>& sink : m_sinks)
        sink->Detach();
    m_sinks.clear();
    m_rows.clear();
    if (m_wnd)
        DestroyWindow(m_wnd);
    m_wnd = nullptr;
    return S_OK;
}

void CLadspaPage::OnControlEvent(std::size_t rowIndex, LONG value)
{
    if (rowIndex >= m_rows.size() || !m_plugin)
        return;
    const Row& row = m_rows[rowIndex];
    if (!row.toggle) {
        m_plugin->SetControl(row.index, row.Value(value));
        return;
    }
    // An option control leaves its state to the host: the click flips it.
    CComPtr<IButtonState> state;
    if (IUnknown* control = afx::HostedControl(row.host))
        control->QueryInterface(IID_IButtonState, reinterpret_cast<void**>(&state));
    if (!state)
        return;
    VARIANT_BOOL on = VARIANT_FALSE;
    state->GetState(&on);
    on = on == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
    state->SetState(on);
    m_plugin->SetControl(row.index, on == VARIANT_TRUE ? 1.0f : 0.0f);
}

void CLadspaPage::Refresh()
{
    // Takes the filter's present values, which may have changed elsewhere since the page was
    // built. A row whose control cannot be read or reached keeps what it shows.
    for (const Row& row : m_rows) {
        float value = 0;
        if (!m_plugin || FAILED(m_plugin->GetControl(row.index, &value)))
            continue;
        IUnknown* control = afx::HostedControl(row.host);
        if (!control)
            continue;
        if (row.toggle) {
            CComPtr<IButtonState> state;
            if (SUCCEEDED(control->QueryInterface(IID_IButtonState, reinterpret_cast<void**>(&state))))
                state->SetState(value > 0 ? VARIANT_TRUE : VARIANT_FALSE);
        } else {
            CComPtr<IFaderControl> fader;
            if (SUCCEEDED(control->QueryInterface(IID_IFaderControl, reinterpret_cast<void**>(&fader))))
                fader->SetValue(row.Position(value));
        }
    }
}

STDMETHODIMP CLadspaPage::Show(UINT command)
{
    if (!m_wnd)
        return E_UNEXPECTED;
    // Values are read before the window appears, so that it does not come up with old ones.
    if (command != SW_HIDE)
        Refresh();
    ShowWindow(m_wnd, command);
    return S_OK;
}

STDMETHODIMP CLadspaPage::Move(LPCRECT rect)
{
    if (!rect)
        return E_POINTER;
    if (!m_wnd)
        return E_UNEXPECTED;
    MoveWindow(m_wnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
    return S_OK;
}

} // namespace ladspa
