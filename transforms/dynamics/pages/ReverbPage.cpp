/*
 * Maps the reverb's settings to fader positions and graph points and back. Handlers convert a
 * control's value, store it in the cached block and send that block; Refresh reads it back and
 * sets the controls, the frequency scale and the two shelf points. The graph's coordinates depend
 * on half the current sample rate, which the grid, the points and the drawn curve all take from
 * Nyquist. On dialog start the sinks are connected and the grid is built before the first Refresh.
 */
#include "ReverbPage.h"

#include "DynamicsPageResources.h"
#include "DynamicsPageSupport.h"
#include "EffectSupport.h"
#include "PageResources.h"

#include <cmath>

namespace {
constexpr float kLevelOff = 0.0098855309f; // 10^-2.005: shown as -401

// Decades between 10 Hz and nyq: 22050 gives log10(2205), about 3.34. nyq must be above 10, since
// XOfFrequency divides by this value and it is zero at 10.
double Span(LONG nyq) { return std::log10(static_cast<double>(nyq) / 10.0); }
} // namespace

const char16_t* CSReverbPage::Title() { return effects::String(107); }

HINSTANCE CSReverbPage::GetResourceInstance() { return dynamics_pages::ResourceInstance(); }

std::int32_t CSReverbPage::LevelToPosition(float level)
{
    // Zero and negative levels take the fixed -40.1 dB and so stay out of log10.
    const double db = level > kLevelOff ? 20.0 * std::log10(static_cast<double>(level)) : -40.1;
    return pages::RoundPosition(10.0 * db);
}

float CSReverbPage::PositionToLevel(LONG position)
{
    if (position == -401)
        return 0.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(position) / 10.0 / 20.0));
}

float CSReverbPage::RoomOfPosition(LONG position)
{
    // The cube root spreads the room size over 75 steps: position 75 is 1.0 and position 32 about
    // 0.753. Positions must not be negative, as pow has no real result for them with this
    // exponent.
    return std::pow(static_cast<float>(position) / 75.0f, 0.33333334f);
}

std::int32_t CSReverbPage::PositionOfRoom(float room)
{
    const double r = static_cast<double>(room);
    // Undoes the cube root: 0.75 cubed is 0.42, which times 75 gives 31.6, position 32.
    return pages::RoundPosition(75.0 * r * r * r);
}

float CSReverbPage::XOfFrequency(float f, LONG nyq)
{
    // With nyq 22050, 1000 Hz is 2 decades of 3.34 and lands at about 0.6; 10 Hz gives 0 and nyq
    // gives 1. f must be above zero.
    return static_cast<float>(std::log10(static_cast<double>(f) / 10.0) / Span(nyq));
}

float CSReverbPage::FrequencyOfX(float x, LONG nyq)
{
    return static_cast<float>(10.0 * std::pow(10.0, static_cast<double>(x) * Span(nyq)));
}

float CSReverbPage::YOfGain(float g)
{
    // A gain of 0.1 or less sits on the bottom edge. Unity gain is 0 dB, so y is 20/30, the upper
    // grid line; gains above +10 dB give a y over 1.
    const double db = g > 0.1f ? 20.0 * std::log10(static_cast<double>(g)) : -20.0;
    return static_cast<float>((db + 20.0) / 30.0);
}

// y 1 gives +10 dB, a factor of about 3.16, and y 0 gives 0.1.
float CSReverbPage::GainOfY(float y) { return static_cast<float>(std::pow(10.0, (30.0 * y - 20.0) / 20.0)); }

HRESULT CSReverbPage::OnEarlyLevelChange(LONG v)
{
    m_block.erLevel = PositionToLevel(v);
    Send();
    return S_OK;
}

HRESULT CSReverbPage::OnDampingChange(LONG v)
{
    m_block.hfDamp = static_cast<float>(static_cast<double>(v) / 200.0);
    Send();
    return S_OK;
}

HRESULT CSReverbPage::OnPreDelayChange(LONG v)
{
    m_block.preDelay = static_cast<float>(static_cast<double>(v) / 1000.0);
    Send();
    return S_OK;
}

HRESULT CSReverbPage::OnTimeChange(LONG v)
{
    m_block.revTime = static_cast<float>(static_cast<double>(v) / 100.0);
    Send();
    return S_OK;
}

HRESULT CSReverbPage::OnReverbLevelChange(LONG v)
{
    m_block.revLevel = PositionToLevel(v);
    Send();
    return S_OK;
}

HRESULT CSReverbPage::OnDryLevelChange(LONG v)
{
    m_block.dryLevel = PositionToLevel(v);
    Send();
    return S_OK;
}

HRESULT CSReverbPage::OnRoomChange(LONG v)
{
    m_block.roomSize = RoomOfPosition(v);
    Send();
    return S_OK;
}

HRESULT CSReverbPage::OnFilterPointMoved(SHORT index, FLOAT x, FLOAT y)
{
    const float f = FrequencyOfX(x, Nyquist()), g = GainOfY(y);
    // The index follows the order in which Refresh adds the points, low shelf first, so the two
    // must change together.
    if (index == 0) {
        m_block.lowShelf = f;
        m_block.lowGain = g;
    } else {
        m_block.hiShelf = f;
        m_block.hiGain = g;
    }
    Send();
    return S_OK;
}

HRESULT CSReverbPage::OnDrawResponse(LONG hdc, SHORT left, SHORT top, SHORT right, SHORT bottom)
{
    CComPtr<IReverbTransform> reverb;
    if (!GetTransform() ||
        FAILED(GetTransform()->QueryInterface(IID_IReverbTransform, reinterpret_cast<void**>(&reverb))) || !reverb)
        return E_FAIL;
    const LONG nyq = Nyquist();
    // The device context arrives as a 32-bit LONG and is widened through intptr_t before the cast
    // to a handle.
    dynamics_pages::FillResponse(reinterpret_cast<HDC>(static_cast<intptr_t>(hdc)), left, top, right, bottom,
                                 [&](double x) {
                                     // Starts at 0 so that a call that writes nothing plots at the
                                     // bottom edge.
                                     FLOAT a = 0.0f;
                                     reverb->GetInputResponse(FrequencyOfX(static_cast<float>(x), nyq), &a);
                                     return static_cast<double>(YOfGain(a));
                                 });
    return S_OK;
}

HRESULT CSReverbPage::Refresh()
{
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return E_FAIL;
    pages::SetControlValue(m_hWnd, 212, LevelToPosition(m_block.erLevel));
    pages::SetControlValue(m_hWnd, 206, LevelToPosition(m_block.revLevel));
    pages::SetControlValue(m_hWnd, 205, LevelToPosition(m_block.dryLevel));
    pages::SetControlValue(m_hWnd, 207, pages::RoundPosition(100.0 * static_cast<double>(m_block.revTime)));
    pages::SetControlValue(m_hWnd, 210, pages::RoundPosition(1000.0 * static_cast<double>(m_block.preDelay)));
    pages::SetControlValue(m_hWnd, 208, PositionOfRoom(m_block.roomSize));
    pages::SetControlValue(m_hWnd, 211, pages::RoundPosition(200.0 * static_cast<double>(m_block.hfDamp)));
    const LONG nyq = Nyquist();
    HRESULT hr = S_OK;
    auto scale = dynamics_pages::Hosted<IScaleControl>(m_hWnd, 209, IID_IScaleControl, &hr);
    if (!scale)
        return hr;
    // The scale under the graph must end at the same frequency as the points' x axis.
    scale->SetMaximum(nyq);
    auto graph = dynamics_pages::Hosted<IGraphControl>(m_hWnd, 202, IID_IGraphControl, &hr);
    if (!graph)
        return hr;
    // Cleared first, or each Refresh would add two more points and the indexes would no longer be
    // 0 and 1.
    graph->RemoveAllPoints();
    graph->AddPoint(XOfFrequency(m_block.lowShelf, nyq), YOfGain(m_block.lowGain), 1);
    graph->AddPoint(XOfFrequency(m_block.hiShelf, nyq), YOfGain(m_block.hiGain), 1);
    return S_OK;
}

HRESULT CSReverbPage::SetUpGraph()
{
    HRESULT hr = S_OK;
    auto graph = dynamics_pages::Hosted<IGraphControl>(m_hWnd, 202, IID_IGraphControl, &hr);
    if (!graph)
        return hr;
    graph->RemoveAllGridLines();
    // Thirds of the 30 dB range: these lines mark -10 dB and 0 dB.
    graph->AddGridLine(0.333f, 1);
    graph->AddGridLine(0.667f, 1);
    const LONG nyq = Nyquist();
    for (LONG f : dynamics_pages::GridFrequencies(nyq))
        graph->AddGridLine(XOfFrequency(static_cast<float>(f), nyq), 0);
    return S_OK;
}

LRESULT CSReverbPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    AtlAdviseSinkMap(this, true);
    const HRESULT hr = SetUpGraph();
    if (FAILED(hr))
        return hr;
    Refresh();
    return TRUE;
}
