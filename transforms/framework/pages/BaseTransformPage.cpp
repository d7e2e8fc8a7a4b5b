/*
 * Helpers for the effect pages: access to hosted controls by dialog id, curve and background
 * drawing, and help strings. The control functions all go through Control, which asks the hosted
 * control for one interface; when that yields nothing, setters do nothing and getters return 0 or
 * false. A page can therefore use one call for different control types, but a wrong id goes
 * unnoticed.
 */
#include "BaseTransformPage.h"

#include "afx/axhost.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pages {

namespace {
// The query's result code is dropped; callers test the returned pointer instead. The CComPtr
// releases the interface when it leaves scope.
template <class I> CComPtr<I> Control(HWND dlg, int id, REFIID iid)
{
    CComPtr<I> control;
    afx::QueryHostedControl(dlg, id, iid, reinterpret_cast<void**>(&control));
    return control;
}
} // namespace

void SetControlValue(HWND dlg, int id, LONG value)
{
    // A control is tried as a fader first and as a knob only if that fails.
    if (auto fader = Control<IFaderControl>(dlg, id, IID_IFaderControl))
        fader->SetValue(value);
    else if (auto knob = Control<IKnobControl>(dlg, id, IID_IKnobControl))
        knob->SetValue(value);
}

LONG GetControlValue(HWND dlg, int id)
{
    LONG value = 0;
    if (auto fader = Control<IFaderControl>(dlg, id, IID_IFaderControl))
        fader->GetValue(&value);
    else if (auto knob = Control<IKnobControl>(dlg, id, IID_IKnobControl))
        knob->GetValue(&value);
    return value;
}

void SetControlBool(HWND dlg, int id, bool on)
{
    if (auto button = Control<IButtonState>(dlg, id, IID_IButtonState))
        button->SetState(on ? VARIANT_TRUE : VARIANT_FALSE);
}

bool GetControlBool(HWND dlg, int id)
{
    VARIANT_BOOL state = VARIANT_FALSE;
    if (auto button = Control<IButtonState>(dlg, id, IID_IButtonState))
        button->GetState(&state);
    // VARIANT_TRUE is -1, so a control that answers 1 reads as off.
    return state == VARIANT_TRUE;
}

void SetControlText(HWND dlg, int id, const char16_t* text)
{
    if (auto caption = Control<ICaptionControl>(dlg, id, IID_ICaptionControl))
        caption->SetCaption(CComBSTR(text));
}

// The device context arrives as a LONG. Widening it with its sign is valid because Windows handles
// carry only 32 significant bits.
void DrawGraphCurve(HWND dlg, int graphId, LONG dc, SHORT left, SHORT top, SHORT right, SHORT bottom)
{
    auto graph = Control<IGraphControl>(dlg, graphId, IID_IGraphControl);
    HDC hdc = reinterpret_cast<HDC>(static_cast<intptr_t>(dc));
    if (!graph || !hdc)
        return;
    LONG n = 0;
    graph->GetPointCount(&n);
    if (n < 2)
        return;
    // At least 1, so an empty or inverted rectangle cannot give a negative scale.
    const int width = std::max(1, right - left), height = std::max(1, bottom - top);
    std::vector<POINT> line;
    line.reserve(static_cast<std::size_t>(n));
    for (LONG i = 0; i < n; ++i) {
        float x = 0.0f, y = 0.0f;
        LONG kind = 0;
        // One unreadable point abandons the whole curve; nothing has been drawn yet.
        if (FAILED(graph->GetPoint(i, &x, &y, &kind)))
            return;
        // Points are fractions of the area with y upwards. With left 10 and right 110, x 0.5 gives
        // 10 + round(49.5) = 60; with top 0 and bottom 50, y 1 gives row 0 and y 0 row 49.
        line.push_back({left + static_cast<LONG>(std::lround(x * static_cast<float>(width - 1))),
                        bottom - 1 - static_cast<LONG>(std::lround(y * static_cast<float>(height - 1)))});
    }
    HPEN pen = ::CreatePen(PS_SOLID, 2, RGB(248, 236, 156));
    // The old pen has to be selected back before the new one is deleted, since a pen must not be
    // deleted while it is in use by a device context.
    HGDIOBJ old = ::SelectObject(hdc, pen);
    ::Polyline(hdc, line.data(), static_cast<int>(line.size()));
    ::SelectObject(hdc, old);
    ::DeleteObject(pen);
}

// Builds the HTML Help form of a topic address: a.chm and delay give a.chm::/delay.html.
std::u16string HelpTopicPath(const std::u16string& helpFile, const std::u16string& topic)
{
    return helpFile + u"::/" + topic + u".html";
}

// The copy includes the terminator and belongs to the caller, who frees it with CoTaskMemFree. It
// is null when memory runs out; text itself must not be null.
LPOLESTR CoTaskString(const char16_t* text)
{
    const std::size_t n = std::char_traits<char16_t>::length(text) + 1;
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc(n * sizeof(OLECHAR)));
    if (p)
        std::memcpy(p, text, n * sizeof(OLECHAR));
    return p;
}

void PaintBackground(HDC dc, const RECT& rc)
{
    if (!dc)
        return;
    const int height = rc.bottom - rc.top;
    constexpr int kBands = 100;
    for (int i = 0; i < kBands; ++i) {
        // Fades from (62, 78, 104) at the top to (27, 33, 47) in the last band.
        const int r = 62 - 36 * i / kBands, g = 78 - 46 * i / kBands, b = 104 - 58 * i / kBands;
        HBRUSH brush = ::CreateSolidBrush(RGB(r, g, b));
        // Each band ends where the next begins, so rounding leaves no gaps: a height of 250 gives
        // rows 0 to 2, then 2 to 5, and the last band ends at the bottom. Below 100 rows some
        // bands are empty.
        const RECT band{rc.left, rc.top + height * i / kBands, rc.right, rc.top + height * (i + 1) / kBands};
        ::FillRect(dc, &band, brush);
        ::DeleteObject(brush);
    }
}

} // namespace pages
