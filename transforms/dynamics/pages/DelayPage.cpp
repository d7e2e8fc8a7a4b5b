/*
 * Edits a multi-tap delay's parameter block through knobs, a graph with one handle per tap, and a
 * tempo box. Event handlers change m_block and send it; Refresh reads it back, repairs values that
 * the controls cannot show and fills the controls. Delays and the range are kept in milliseconds
 * in both time modes, and tempo mode only converts them to beats for display. The per-tap knobs
 * act on the selected tap and do nothing when there is none. m_tempoGuard keeps the page's own
 * writes to the tempo box from being taken for typing.
 */
#include "DelayPage.h"

#include "AmbiencePageResources.h"
#include "DynamicsPageSupport.h"
#include "EffectSupport.h"
#include "PageResources.h"

#include "afx/commctrl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
constexpr float kLevelOff = 0.0098855309f; // 10^-2.005: shown as -401
// The controls that belong to one tap; Refresh disables them together when no tap is in use.
constexpr int kTapControls[] = {265, 215, 257, 211, 307, 299};
// String ids in the order of snapMode: the list index is stored as the mode and also picks the
// entry of kBeatShares in SnapStep.
constexpr UINT kSnapItems[7] = {130, 243, 244, 245, 247, 250, 251};
constexpr float kDefaultTempo = 120.0f;
// The missing time ruler's answer.
constexpr HRESULT kControlNotFound = static_cast<HRESULT>(0x8007058D);

// A NaN fails both comparisons and so counts as out of range.
bool TempoInRange(float t) { return t >= 40.0f && t <= 320.0f; }
} // namespace

const char16_t* CSDelayPage::Title() { return effects::String(184); }

HINSTANCE CSDelayPage::GetResourceInstance() { return ambience_pages::ResourceInstance(); }

std::int32_t CSDelayPage::LevelToPosition(float level)
{
    // Positions are tenths of a decibel: level 1 gives 0, level 0.5 gives -60. Anything at or
    // below the off level, zero included, gives -401.
    const double db = level > kLevelOff ? 20.0 * std::log10(static_cast<double>(level)) : -40.1;
    return pages::RoundPosition(10.0 * db);
}

float CSDelayPage::PositionToLevel(LONG position)
{
    // Only the exact off position means silence; -400 already gives a level of 0.01.
    if (position == -401)
        return 0.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(position) / 200.0));
}

std::int32_t CSDelayPage::SnapStep(const SDelaySettings& b)
{
    // Milliseconds per minute times the note's share of a beat; dividing by the tempo gives the
    // step. At 120 BPM mode 1 gives 500 ms, mode 3 gives 250, and mode 2 gives 333 after the
    // fraction is cut off.
    static const float kBeatShares[7] = {0.0f, 60000.0f, 40000.0f, 30000.0f, 20000.0f, 15000.0f, 10000.0f};
    // A step of 1 ms stands for no snapping. The tempo is checked here, before it is used as a
    // divisor.
    if (b.timeMode != 1 || b.snapMode == 0 || b.snapMode > 6 || !TempoInRange(b.tempo))
        return 1;
    const std::int32_t step = static_cast<std::int32_t>(kBeatShares[b.snapMode] / b.tempo);
    return step > 0 ? step : 1;
}

float CSDelayPage::Snapped(const SDelaySettings& b, float ms)
{
    if (b.timeMode != 1)
        return ms;
    const float step = static_cast<float>(SnapStep(b));
    // Rounds to the nearest step, then holds the result at one step or more, so a tap dragged to
    // the left border does not get a zero delay. With a step of 250, 370 ms becomes 250 and 380 ms
    // becomes 500.
    const float d = step * std::trunc(ms / step + 0.5f);
    return std::max(d, step);
}

HRESULT CSDelayPage::OnEffectLevelChange(LONG v)
{
    m_block.effLevel = PositionToLevel(v);
    Send();
    return S_OK;
}

HRESULT CSDelayPage::OnDryLevelChange(LONG v)
{
    m_block.dryLevel = PositionToLevel(v);
    Send();
    return S_OK;
}

HRESULT CSDelayPage::OnDelayChange(LONG v)
{
    const int sel = Selected();
    if (sel < 0)
        return S_OK;
    // The knob counts hundredths of a beat in tempo mode and tenths of a millisecond otherwise: at
    // 120 BPM, 100 is one beat or 500 ms, while in millisecond mode 5000 is 500 ms. Knob values
    // are not snapped; only handles placed on the graph are.
    m_block.delay[sel] = TempoMode() ? static_cast<float>(v) * 600.0f / m_block.tempo : static_cast<float>(v) / 10.0f;
    SendAndRefresh();
    return S_OK;
}

HRESULT CSDelayPage::OnFeedbackChange(LONG v)
{
    const int sel = Selected();
    if (sel < 0)
        return S_OK;
    m_block.feedBack[sel] = static_cast<float>(v) / 100.0f;
    SendAndRefresh();
    return S_OK;
}

HRESULT CSDelayPage::OnGainChange(LONG v)
{
    const int sel = Selected();
    if (sel < 0)
        return S_OK;
    m_block.gain[sel] = static_cast<float>(v) / 100.0f;
    SendAndRefresh();
    return S_OK;
}

HRESULT CSDelayPage::OnCutOffChange(LONG v)
{
    const int sel = Selected();
    if (sel < 0)
        return S_OK;
    m_block.cutOff[sel] = static_cast<float>(v);
    Send();
    return S_OK;
}

HRESULT CSDelayPage::OnRangeChange(LONG v)
{
    // The fader counts tenths of a beat or hundreds of milliseconds: at 120 BPM, 40 is four beats
    // or 2000 ms, and in millisecond mode 20 is the same length.
    m_block.range = TempoMode() ? static_cast<float>(v) * 6000.0f / m_block.tempo : static_cast<float>(v) * 100.0f;
    SendAndRefresh();
    return S_OK;
}

HRESULT CSDelayPage::OnBounceClick()
{
    const int sel = Selected();
    if (sel < 0)
        return S_OK;
    // Stores exactly 0 or 1, because the drawing and the refresh test for 1 and not for any
    // nonzero value.
    m_block.cBounce[sel] = m_block.cBounce[sel] ? 0 : 1;
    SendAndRefresh();
    return S_OK;
}

HRESULT CSDelayPage::OnLowPassClick()
{
    const int sel = Selected();
    if (sel < 0)
        return S_OK;
    m_block.lowPass[sel] = m_block.lowPass[sel] ? 0 : 1;
    SendAndRefresh();
    return S_OK;
}

HRESULT CSDelayPage::OnTempoMode()
{
    // The stored delays stay as they are; the refresh shows them in the new unit.
    m_block.timeMode = 1;
    SendAndRefresh();
    return S_OK;
}

HRESULT CSDelayPage::OnMillisecondMode()
{
    m_block.timeMode = 0;
    SendAndRefresh();
    return S_OK;
}

// Turns a graph position into a delay and a gain. The caller must have checked the index and that
// both coordinates are finite.
void CSDelayPage::PlaceTap(int index, float x, float y)
{
    m_block.delay[index] = Snapped(m_block, m_block.range * x);
    m_block.gain[index] = std::clamp(y, 0.0f, 1.0f);
}

void CSDelayPage::ReadTaps()
{
    HRESULT hr = S_OK;
    auto graph = dynamics_pages::Hosted<IGraphControl>(m_hWnd, 284, IID_IGraphControl, &hr);
    if (!graph)
        return;
    LONG count = 0;
    graph->GetPointCount(&count);
    // A graph can hold more handles than there are taps, or none.
    count = std::clamp<LONG>(count, 1, CSDelayTransform::kTaps);
    m_block.inUse = static_cast<std::int16_t>(count);
    for (LONG i = 0; i < count; ++i) {
        FLOAT x = 0.0f, y = 0.0f;
        LONG kind = 0;
        if (SUCCEEDED(graph->GetPoint(i, &x, &y, &kind))) {
            m_block.delay[i] = m_block.range * x;
            m_block.gain[i] = std::clamp(y, 0.0f, 1.0f);
        }
    }
}

HRESULT CSDelayPage::OnTapMoved(SHORT index, FLOAT x, FLOAT y)
{
    // NaN has to be stopped here, since std::clamp would pass it through into the gain.
    if (index < 0 || index >= m_block.inUse || !std::isfinite(x) || !std::isfinite(y))
        return S_OK;
    PlaceTap(index, x, y);
    SendAndRefresh();
    return S_OK;
}

HRESULT CSDelayPage::OnTapDeleted(SHORT)
{
    ReadTaps();
    Send();
    return S_OK;
}

HRESULT CSDelayPage::OnTapInserted(SHORT index, FLOAT x, FLOAT y)
{
    // The count must be updated first, because the new handle's index is checked against it. The
    // other taps are taken over unsnapped; only the new one is then placed on the snap grid.
    ReadTaps();
    if (index >= 0 && index < m_block.inUse && std::isfinite(x) && std::isfinite(y))
        PlaceTap(index, x, y);
    SendAndRefresh();
    return S_OK;
}

HRESULT CSDelayPage::OnTapSelected(SHORT index)
{
    if (index < 0 || index >= m_block.inUse)
        return S_OK;
    // Set before the refresh below, which fills the tap knobs from the selected tap.
    m_selected = index;
    std::string format;
    // The resource text is used as a printf format, which needs narrow characters. It receives one
    // int, the tap number counted from 1, and the caption is cut to 31 characters.
    for (const char16_t* c = effects::String(116); *c; ++c)
        format += static_cast<char>(*c);
    char caption[32];
    std::snprintf(caption, sizeof caption, format.c_str(), index + 1);
    const std::u16string text(caption, caption + std::char_traits<char>::length(caption));
    pages::SetControlText(m_hWnd, 296, text.c_str());
    Refresh();
    return S_OK;
}

HRESULT CSDelayPage::OnDrawEchoes(LONG hdc, SHORT left, SHORT top, SHORT right, SHORT bottom)
{
    HDC dc = reinterpret_cast<HDC>(static_cast<intptr_t>(hdc));
    const int channels = GetChannelCount();
    HPEN red = ::CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HPEN blue = ::CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    // Saved before a pen is selected, so that the restore frees both pens for deletion.
    const int saved = ::SaveDC(dc);
    const SDelaySettings& b = m_block;
    // Avoids dividing by zero when the range is empty.
    const float range = b.range > 0.0f ? b.range : 1.0f;
    for (int i = 0; i < channels; ++i) {
        ::SelectObject(dc, i % 2 ? red : blue);
        for (int t = 0; t < b.inUse; ++t) {
            // f is the place of the next echo as a fraction of the plot, e the distance between
            // echoes.
            float e = b.delay[t] / range, f = e;
            if (b.cBounce[t] == 1) {
                // A bouncing tap visits the channels in turn. With two channels, a 250 ms delay
                // and a 1000 ms range, channel 0 has echoes at 0.25 and 0.75, channel 1 at 0.5 and
                // 1.0.
                e = static_cast<float>(channels) * b.delay[t] / range;
                f = e / static_cast<float>(channels) * static_cast<float>(i + 1);
            }
            // The refresh keeps the range within 5000 times the shortest delay, so a
            // train has at most 50000 echoes on the plot; the bound only guards a
            // spacing too small for f to advance.
            float h = b.gain[t];
            for (int lines = 0; f > 0.0f && f <= 1.0f && h > 0.0f && lines < 65536; ++lines) {
                const int x = left + static_cast<int>(f * static_cast<float>(right - left));
                ::MoveToEx(dc, x, bottom, nullptr);
                ::LineTo(dc, x, bottom - static_cast<int>(static_cast<float>(bottom - top) * h));
                f += e;
                // Each repeat shrinks by the feedback: a gain of 0.8 with feedback 0.5 draws
                // heights 0.8, 0.4, 0.2.
                h *= b.feedBack[t];
            }
        }
    }
    ::RestoreDC(dc, saved);
    ::DeleteObject(red);
    ::DeleteObject(blue);
    return S_OK;
}

// Callers pass a tempo within 40 .. 320, which also keeps the divisions below valid. writeEditBox
// is false when the value comes from typing, so the text is not reformatted under the user's
// hands.
void CSDelayPage::SetTempo(float tempo, bool writeEditBox)
{
    // Writing the box raises a change notification that leads back here; the guard ends that loop.
    if (m_tempoGuard)
        return;
    m_tempoGuard = true;
    const float old = m_block.tempo;
    // Keeps the taps at the same beats: 500 ms at 120 BPM is one beat and becomes 1000 ms at 60
    // BPM. An old tempo below the valid range gives no usable ratio, so nothing is scaled then.
    if (TempoMode() && old > 39.99f) {
        for (float& d : m_block.delay)
            d *= old / tempo;
        m_block.range *= old / tempo;
    }
    m_block.tempo = tempo;
    SendAndRefresh();
    if (writeEditBox)
        WriteTempoText();
    m_tempoGuard = false;
}

void CSDelayPage::WriteTempoText()
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(m_block.tempo));
    std::u16string wide(text, text + std::char_traits<char>::length(text));
    char16_t shown[32] = {};
    ::GetDlgItemTextW(m_hWnd, 304, reinterpret_cast<LPWSTR>(shown), 32);
    // Writes only when the text differs, which spares a needless change notification.
    if (std::u16string(shown) != wide) {
        // The page's own write is no typing: its change notification sets nothing.
        const bool guard = m_tempoGuard;
        m_tempoGuard = true;
        ::SetDlgItemTextW(m_hWnd, 304, reinterpret_cast<LPCWSTR>(wide.c_str()));
        // Puts back the earlier value instead of false, since SetTempo calls this with the guard
        // already set.
        m_tempoGuard = guard;
    }
}

LRESULT CSDelayPage::OnTempoEdit(WORD, WORD, HWND, BOOL&)
{
    if (m_tempoGuard)
        return 0;
    char16_t text[64] = {};
    ::GetDlgItemTextW(m_hWnd, 304, reinterpret_cast<LPWSTR>(text), 64);
    std::string narrow;
    // A character outside ASCII becomes '?', at which strtod stops.
    for (const char16_t* c = text; *c; ++c)
        narrow += *c < 128 ? static_cast<char>(*c) : '?';
    char* end = nullptr;
    const double t = std::strtod(narrow.c_str(), &end);
    // Half-typed numbers are ignored until they make sense: on the way to 120, "1" and "12" fall
    // below 40. Empty or non-numeric text leaves end at the start.
    if (end != narrow.c_str() && std::isfinite(t) && t >= 40.0 && t <= 320.0)
        SetTempo(static_cast<float>(t), false);
    return 0;
}

LRESULT CSDelayPage::OnSnapChange(WORD, WORD, HWND, BOOL&)
{
    const LRESULT index = ::SendDlgItemMessageW(m_hWnd, 308, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives -1 when nothing is selected. A new mode changes the grid lines and later
    // placements; existing delays are not moved.
    if (index >= 0 && index <= 6) {
        m_block.snapMode = static_cast<std::uint32_t>(index);
        SendAndRefresh();
    }
    return 0;
}

LRESULT CSDelayPage::OnTempoSpin(int, LPNMHDR header, BOOL&)
{
    const auto* spin = reinterpret_cast<const NMUPDOWN*>(header);
    // One unit of the spin control is 0.1 BPM, subtracted: a delta of 5 takes 120 to 119.5.
    const float t = std::clamp(m_block.tempo - static_cast<float>(spin->iDelta) / 10.0f, 40.0f, 320.0f);
    SetTempo(t, true);
    return 0;
}

// Sets units, limits and values of the range fader and delay knob for the current mode. The scales
// must mirror those in OnRangeChange and OnDelayChange, or showing a value and moving the control
// would disagree.
HRESULT CSDelayPage::ShowTimeControls()
{
    HRESULT hr = S_OK;
    auto range = dynamics_pages::Hosted<IFaderControl>(m_hWnd, 251, IID_IFaderControl, &hr);
    if (!range)
        return hr;
    auto delay = dynamics_pages::Hosted<IKnobControl>(m_hWnd, 265, IID_IKnobControl, &hr);
    if (!delay)
        return hr;
    const int sel = Selected();
    const bool tempo = TempoMode();
    CComBSTR rangeUnit(effects::String(tempo ? 134 : 207)), delayUnit(tempo ? u"beats" : effects::String(293));
    range->SetUnit(rangeUnit);
    delay->SetUnit(delayUnit);
    const double t = m_block.tempo;
    if (tempo) {
        range->SetMaximum(80);
        // Eight beats, the fader's 80 tenths, are the most it can show: 4000 ms at 120 BPM.
        m_block.range = std::min(m_block.range, static_cast<float>(480000.0 / t));
        range->SetValue(pages::RoundPosition(m_block.range * t / 6000.0));
        delay->SetExponent(-2);
        delay->SetMaximum(800);
        delay->SetValue(sel < 0 ? 1 : pages::RoundPosition(m_block.delay[sel] * t / 600.0));
    } else {
        range->SetMaximum(50);
        // The fader's 50 steps of 100 ms end at 5000 ms, the same limit as the knob's 50000
        // tenths.
        m_block.range = std::min(m_block.range, 5000.0f);
        range->SetValue(pages::RoundPosition(m_block.range / 100.0));
        delay->SetExponent(-1);
        delay->SetMaximum(50000);
        delay->SetValue(sel < 0 ? 1 : pages::RoundPosition(10.0 * m_block.delay[sel]));
    }
    return S_OK;
}

HRESULT CSDelayPage::ShowGraph()
{
    HRESULT hr = S_OK;
    auto graph = dynamics_pages::Hosted<IGraphControl>(m_hWnd, 284, IID_IGraphControl, &hr);
    if (!graph)
        return hr;
    // Every tap stays on the graph: the range reaches at least the largest delay.
    for (int t = 0; t < m_block.inUse; ++t)
        m_block.range = std::max(m_block.range, m_block.delay[t]);
    const float range = m_block.range > 0.0f ? m_block.range : 1.0f;
    graph->RemoveAllPoints();
    for (int t = 0; t < m_block.inUse; ++t)
        graph->AddPoint(m_block.delay[t] / range, m_block.gain[t], 1);
    graph->RemoveAllGridLines();
    for (float y = 0.2f; y < 1.0f; y += 0.2f)
        graph->AddGridLine(y, 1);
    if (TempoMode()) {
        double beat = SnapStep(m_block);
        // Doubles the spacing until at most 20 steps fit, yet stays on multiples of the snap step.
        // Without snapping the step is 1 ms, so a range of 4000 ms ends up with lines every 256
        // ms.
        while (range / beat > 20.0)
            beat *= 2.0;
        for (double at = beat; at < range; at += beat)
            graph->AddGridLine(static_cast<float>(at / range), 0);
    }
    return S_OK;
}

HRESULT CSDelayPage::ShowRuler()
{
    if (!::GetDlgItem(m_hWnd, 277))
        return kControlNotFound;
    CComPtr<IRulerControl> ruler;
    const HRESULT hr = pages::QueryControl(m_hWnd, 277, IID_IRulerControl, ruler);
    // A query that succeeds without giving a pointer is still reported as a failure.
    if (FAILED(hr) || !ruler)
        return FAILED(hr) ? hr : E_NOINTERFACE;
    const LONG rate = GetSampleRate();
    ruler->SetSampleRate(rate);
    // The ruler is measured in samples: 2000 ms at 44100 Hz is 88200, and a beat at 120 BPM is
    // 22050.
    const LONGLONG length = static_cast<LONGLONG>(static_cast<double>(rate) * m_block.range / 1000.0);
    if (TempoMode()) {
        ruler->SetTimeFormat(2);
        ruler->SetSamplesPerBeat(static_cast<LONGLONG>(rate * 60.0 / std::max(m_block.tempo, 1.0f)));
    } else {
        ruler->SetTimeFormat(5);
        ruler->SetSampleRate(rate);
    }
    ruler->SetRangeBegin(0);
    ruler->SetRangeEnd(length);
    return S_OK;
}

HRESULT CSDelayPage::Refresh()
{
    // Overwrites m_block, so a handler has to send its change before refreshing or the change is
    // lost.
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return E_FAIL;
    // A tempo no control can show is shown and edited as 120 BPM.
    if (!TempoInRange(m_block.tempo))
        m_block.tempo = kDefaultTempo;
    // The count bounds the loops over the per-tap arrays, so it is limited before any of them
    // runs.
    m_block.inUse = std::clamp<std::int16_t>(m_block.inUse, 0, CSDelayTransform::kTaps);
    // After a deletion the selection moves to the last tap left: index 3 becomes 2 when three taps
    // remain.
    if (m_block.inUse > 0)
        m_selected = std::min(m_selected, m_block.inUse - 1);
    const int sel = Selected();

    pages::SetControlValue(m_hWnd, 267, LevelToPosition(m_block.effLevel));
    pages::SetControlValue(m_hWnd, 205, LevelToPosition(m_block.dryLevel));
    // With no tap in use the tap controls are empty and disabled.
    for (int id : kTapControls)
        if (HWND item = ::GetDlgItem(m_hWnd, id))
            ::EnableWindow(item, sel >= 0);
    pages::SetControlValue(m_hWnd, 257, sel < 0 ? 0 : pages::RoundPosition(100.0 * m_block.feedBack[sel]));
    pages::SetControlValue(m_hWnd, 215, sel < 0 ? 0 : pages::RoundPosition(100.0 * m_block.gain[sel]));
    pages::SetControlValue(m_hWnd, 211, sel < 0 ? 40 : pages::RoundPosition(m_block.cutOff[sel]));
    pages::SetControlBool(m_hWnd, 299, sel >= 0 && m_block.cBounce[sel] == 1);
    pages::SetControlBool(m_hWnd, 306, !TempoMode());
    pages::SetControlBool(m_hWnd, 300, TempoMode());
    for (int id : {304, 308})
        if (HWND item = ::GetDlgItem(m_hWnd, id))
            ::EnableWindow(item, TempoMode());
    pages::SetControlBool(m_hWnd, 307, sel >= 0 && m_block.lowPass[sel] == 1);
    ::SendDlgItemMessageW(m_hWnd, 308, CB_SETCURSEL, std::min<std::uint32_t>(m_block.snapMode, 6), 0);
    // During SetTempo the text is left alone here; SetTempo decides itself whether to write it.
    if (!m_tempoGuard)
        WriteTempoText();

    // The order matters: the first call may cut the range to the fader's limit, the graph may
    // widen it again to reach the longest delay, and the ruler then shows the final length.
    HRESULT hr = ShowTimeControls();
    if (FAILED(hr))
        return hr;
    hr = ShowGraph();
    if (FAILED(hr))
        return hr;
    return ShowRuler();
}

LRESULT CSDelayPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    AtlAdviseSinkMap(this, true);
    // The list is filled before the refresh, which selects an entry by index and would find none
    // in an empty list.
    for (UINT id : kSnapItems)
        ::SendDlgItemMessageW(m_hWnd, 308, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(effects::String(id)));
    Refresh();
    return TRUE;
}
