/*
 * Converts between the equalizer's block and its controls, and sends each change to the transform.
 * The graph and the knobs work on the same six bands: a graph event names its band by index, while
 * the knobs and type buttons act on m_band. The change handlers end in SendAndRefresh, which
 * replaces m_block with the transform's copy and redraws from it. The static conversions come in
 * pairs that must stay inverse to each other, or a control would drift each time its value is sent
 * and shown again.
 */
#include "EqualizerPage.h"

#include "DynamicsPageResources.h"
#include "DynamicsPageSupport.h"
#include "EffectSupport.h"
#include "PageResources.h"

#include <cmath>
#include <string>

namespace {
constexpr float kDbFloor = 0.17782794f; // 10^-0.75
// Decades between 10 Hz and h: about 3.34 for h = 22050. h has to be above 10, as XOfFrequency
// divides by this.
double Span(LONG h) { return std::log10(static_cast<double>(h) / 10.0); }
// Gains at or below the floor, 0 included, read as -15 dB. There is no upper limit.
double Db(float g) { return g > kDbFloor ? 20.0 * std::log10(static_cast<double>(g)) : -15.0; }
// The option buttons and the types they stand for.
constexpr struct {
    // These pairs have to agree with the numbers the click handlers and OnCommand pass to SetType,
    // or Refresh would light a different button from the one pressed.
    int id;
    std::int8_t type;
} kTypeButtons[] = {{301, 1}, {302, 2}, {298, 4}, {300, 5}, {299, 6}, {303, 7}};
} // namespace

const char16_t* CSEqualizerPage::Title() { return effects::String(103); }

HINSTANCE CSEqualizerPage::GetResourceInstance() { return dynamics_pages::ResourceInstance(); }

// With h = 22050, 10 Hz maps to 0, 1000 Hz to 2 / 3.34 = 0.6 and h itself to 1.
float CSEqualizerPage::XOfFrequency(float f, LONG h)
{
    return static_cast<float>(std::log10(static_cast<double>(f) / 10.0) / Span(h));
}

// The inverse of XOfFrequency: x = 0.5 with h = 22050 gives about 470 Hz, the geometric mean of
// the two ends.
float CSEqualizerPage::FrequencyOfX(float x, LONG h)
{
    return static_cast<float>(10.0 * std::pow(10.0, static_cast<double>(x) * Span(h)));
}

// Unity gain lies at 0.5 and a gain of 2 at about 0.7. Gains above +15 dB give more than 1.
float CSEqualizerPage::YOfGain(float g) { return static_cast<float>((Db(g) + 15.0) / 30.0); }

std::int32_t CSEqualizerPage::GainToPosition(float g)
{
    // The limit here is -15.1 dB, one step below the graph's floor, so that -150 remains a real
    // gain and -151 is left to mean off.
    const double db = g > 0.17579236f ? 20.0 * std::log10(static_cast<double>(g)) : -15.1; // 10^-0.755
    return pages::RoundPosition(10.0 * db);
}

float CSEqualizerPage::PositionToGain(LONG v)
{
    // -151 gives exactly 0, which the power alone could not. Otherwise 60 tenths give 10^0.3,
    // about 2.
    return v == -151 ? 0.0f : static_cast<float>(std::pow(10.0, static_cast<double>(v) / 200.0));
}

// Returns S_OK even when Refresh fails for want of a window; the block has been passed on by then.
HRESULT CSEqualizerPage::SendAndRefresh()
{
    ApplyParameters(&m_block);
    Refresh();
    return S_OK;
}

HRESULT CSEqualizerPage::OnGainChange(LONG v)
{
    m_block.gain[m_band] = PositionToGain(v);
    return SendAndRefresh();
}

HRESULT CSEqualizerPage::OnFrequencyChange(LONG v)
{
    m_block.frequency[m_band] = static_cast<float>(v);
    return SendAndRefresh();
}

HRESULT CSEqualizerPage::OnWidthChange(LONG v)
{
    // The knob counts hundredths of a power of two: 100 gives 1 / (2 - 1) = 1 and 200 gives 1/3.
    // Refresh inverts this with log2(1 / width + 1). v has to be above 0, where the divisor
    // vanishes.
    m_block.width[m_band] = static_cast<float>(1.0 / (std::pow(2.0, static_cast<double>(v) / 100.0) - 1.0));
    return SendAndRefresh();
}

HRESULT CSEqualizerPage::OnMasterChange(LONG v)
{
    // The master has no off position, so -151 is an ordinary small gain here and PositionToGain is
    // not used.
    m_block.master = static_cast<float>(std::pow(10.0, static_cast<double>(v) / 200.0));
    return SendAndRefresh();
}

// Graph events name a band by index: one outside the six is ignored.
HRESULT CSEqualizerPage::OnBandMoved(SHORT index, FLOAT x, FLOAT y)
{
    if (index < 0 || index >= CSEqualizerTransform::kBands)
        return S_OK;
    m_block.frequency[index] = FrequencyOfX(x, Half());
    // Inverts YOfGain: y = 0.75 is 7.5 dB, a gain of about 2.37. The bottom edge gives 0.178, not
    // the 0 of a band switched off at the fader.
    m_block.gain[index] = static_cast<float>(std::pow(10.0, (30.0 * static_cast<double>(y) - 15.0) / 20.0));
    return SendAndRefresh();
}

HRESULT CSEqualizerPage::OnBandSelected(SHORT index)
{
    if (index < 0 || index >= CSEqualizerTransform::kBands)
        return S_OK;
    // Set before Refresh, which reads m_band to choose the values for the knobs and buttons. The
    // caption counts bands from 1, and a missing frame control skips only the caption.
    m_band = index;
    if (auto frame = dynamics_pages::Hosted<ICaptionControl>(m_hWnd, 221, IID_ICaptionControl)) {
        // The string table's "Band %d" with the band's number.
        std::u16string caption = effects::String(127);
        const std::size_t at = caption.find(u"%d");
        const std::string number = std::to_string(index + 1);
        if (at != std::u16string::npos)
            caption.replace(at, 2, std::u16string(number.begin(), number.end()));
        frame->SetCaption(CComBSTR(caption.c_str()));
    }
    Refresh();
    return S_OK;
}

HRESULT CSEqualizerPage::OnDrawResponse(LONG hdc, SHORT left, SHORT top, SHORT right, SHORT bottom)
{
    // The curve comes from the transform itself, so without one, or without this interface, there
    // is nothing to draw.
    CComPtr<ISEqualizerTransform> eq;
    if (!GetTransform() ||
        FAILED(GetTransform()->QueryInterface(IID_ISEqualizerTransform, reinterpret_cast<void**>(&eq))) || !eq)
        return E_FAIL;
    const LONG h = Half();
    dynamics_pages::FillResponse(reinterpret_cast<HDC>(static_cast<intptr_t>(hdc)), left, top, right, bottom,
                                 [&](double x) {
                                     // Each horizontal position goes to a frequency, then to the
                                     // transform's gain there, then to a height. The initial 0
                                     // lies on the bottom edge.
                                     FLOAT a = 0.0f;
                                     eq->GetFreqResponse(FrequencyOfX(static_cast<float>(x), h), &a);
                                     return static_cast<double>(YOfGain(a));
                                 });
    return S_OK;
}

HRESULT CSEqualizerPage::SetType(std::int8_t type)
{
    m_block.type[m_band] = type;
    return SendAndRefresh();
}

// Reads the block even without a window, then reports E_FAIL. If the graph or the scale can't be
// reached it stops there, and the knobs and type buttons keep their old state.
HRESULT CSEqualizerPage::Refresh()
{
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return E_FAIL;
    const LONG h = Half();
    HRESULT hr = S_OK;
    auto graph = dynamics_pages::Hosted<IGraphControl>(m_hWnd, 220, IID_IGraphControl, &hr);
    if (!graph)
        return hr;
    graph->RemoveAllPoints();
    for (int k = 0; k < CSEqualizerTransform::kBands; ++k)
        graph->AddPoint(XOfFrequency(m_block.frequency[k], h), YOfGain(m_block.gain[k]), 1);
    auto scale = dynamics_pages::Hosted<IScaleControl>(m_hWnd, 209, IID_IScaleControl, &hr);
    if (!scale)
        return hr;
    scale->SetMaximum(h);
    const int b = m_band;
    pages::SetControlValue(m_hWnd, 203, GainToPosition(m_block.gain[b]));
    pages::SetControlValue(m_hWnd, 201, pages::RoundPosition(static_cast<double>(m_block.frequency[b])));
    pages::SetControlValue(m_hWnd, 204,
                           pages::RoundPosition(100.0 * std::log2(1.0 / static_cast<double>(m_block.width[b]) + 1.0)));
    pages::SetControlValue(m_hWnd, 202, pages::RoundPosition(10.0 * Db(m_block.master)));
    // Each button is set on or off, so the previous type's button goes out. A type outside the
    // table leaves them all off.
    for (const auto& button : kTypeButtons)
        pages::SetControlBool(m_hWnd, button.id, m_block.type[b] == button.type);
    return S_OK;
}

LRESULT CSEqualizerPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    Refresh();
    const LONG h = Half();
    if (auto knob = dynamics_pages::Hosted<IKnobControl>(m_hWnd, 201, IID_IKnobControl))
        knob->SetMaximum(h);
    if (auto graph = dynamics_pages::Hosted<IGraphControl>(m_hWnd, 220, IID_IGraphControl)) {
        graph->RemoveAllGridLines();
        // Five lines split the 30 dB range into steps of 5 dB: k = 1 is -10 dB and k = 3 is 0 dB.
        // Refresh clears points only, so the grid is laid once here.
        for (int k = 1; k <= 5; ++k)
            graph->AddGridLine(static_cast<float>(k) / 6.0f, 1);
        for (LONG f : dynamics_pages::GridFrequencies(h))
            graph->AddGridLine(XOfFrequency(static_cast<float>(f), h), 0);
    }
    AtlAdviseSinkMap(this, true);
    return TRUE;
}

// The first three buttons also answer as plain buttons (notification 0).
LRESULT CSEqualizerPage::OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled)
{
    // ATL presets handled to TRUE. Clearing it lets commands not taken here go on to the base
    // class's message map.
    handled = FALSE;
    if (HIWORD(wp) != 0)
        return 0;
    switch (LOWORD(wp)) {
    case 298:
        handled = TRUE;
        SetType(4);
        break;
    case 299:
        handled = TRUE;
        SetType(6);
        break;
    case 300:
        handled = TRUE;
        SetType(5);
        break;
    default: break;
    }
    return 0;
}
