/*
 * Turns knob, graph and edit events into changes of a parameter block, and fills the controls from
 * that block. A handler alters m_block and hands the whole of it to the transform. In
 * CSDynamicsPage the handlers that touch the curve then call Refresh, which reads the block back,
 * so the controls show what the transform holds; CDynamicsPage's handlers send only and leave the
 * graph as the user's action left it. Curve coordinates are normalised levels, 0 for -100 dB and 1
 * for 0 dB. The processing thread also uses m_gauge, so it is reached under m_gaugeLock.
 */
#include "DynamicsPages.h"

#include "DynamicsPageResources.h"
#include "DynamicsPageSupport.h"
#include "EffectSupport.h"
#include "PageResources.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace dynamics_pages {

void GaugeValues(float factor, LONG& reduction, LONG& boost)
{
    const double x = factor;
    if (x > 1.0) {
        reduction = 0;
        boost = pages::RoundPosition(10.0 * 20.0 * std::log10(x));
        return;
    }
    // The limit is 10^-1.5, or -30 dB. Anything at or below it, zero and negative factors
    // included, reads as -300, so log10 gets positive numbers only.
    const double db = x > 0.031622776601683794 ? 20.0 * std::log10(x) : -30.0;
    reduction = pages::RoundPosition(10.0 * db);
    boost = 0;
}

// strtod reads the longest number at the start of the text, so "-6.5 dB" gives -6.5 and a lone "-"
// counts as no number. On a false return db is left as it was.
bool ParseDecibels(const char16_t* text, double& db)
{
    std::string narrow;
    // A null text runs the loop zero times and is treated like an empty one. Characters outside
    // ASCII become '?', which ends the number there instead of being cut down to some other
    // character.
    for (const char16_t* c = text; c && *c; ++c)
        narrow += *c < 128 ? static_cast<char>(*c) : '?';
    char* end = nullptr;
    const double v = std::strtod(narrow.c_str(), &end);
    if (end == narrow.c_str()) {
        db = 0.0; // no number
        return true;
    }
    // strtod accepts "inf" and "nan" and returns infinity on overflow, as for "1e999"; none of
    // these may reach the block.
    if (!std::isfinite(v))
        return false;
    db = v;
    return true;
}

} // namespace dynamics_pages

namespace {

// The graph's plot inside the 4-pixel inset of its drawing area.
struct Plot {
    // Pixel edges of the drawing area; top is the smaller y, as GDI counts downwards.
    int left, top, right, bottom;
    // Level 0 lies at the bottom left and 1 at the top right, hence the subtraction for y. With
    // left 0 and right 108, x = 0.5 gives 4 + 0.5 * 100 = 54.
    POINT At(float x, float y) const
    {
        return {static_cast<LONG>(left + 4 + x * (right - left - 8)),
                static_cast<LONG>(bottom - 4 - y * (bottom - top - 8))};
    }
};

void DrawPolyline(HDC dc, const std::vector<POINT>& points)
{
    if (points.size() >= 2)
        ::Polyline(dc, points.data(), static_cast<int>(points.size()));
}

// The edits' text: the selected point's level in dB, two decimals.
std::u16string DecibelText(float normalised)
{
    // 0.4 becomes "-60.00". The edit handlers undo this with db / 100 + 1, so the two formulas
    // have to change together.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", 100.0f * normalised - 100.0f);
    return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

} // namespace

// ===== CSDynamicsPage =====

const char16_t* CSDynamicsPage::Title() { return effects::String(111); }

HINSTANCE CSDynamicsPage::GetResourceInstance() { return dynamics_pages::ResourceInstance(); }

CSDynamicsPage::~CSDynamicsPage()
{
    // Waits for an UpdateGauge call that holds the lock to finish before the gauge is released.
    std::lock_guard<std::mutex> guard(m_gaugeLock);
    m_gauge.Release();
}

HRESULT CSDynamicsPage::OnAttackChange(LONG v)
{
    // The knob counts thousandths: 250 is stored as 0.25. Refresh multiplies by 1000 to get the
    // position back.
    m_block.attack = static_cast<float>(static_cast<double>(v) / 1000.0);
    Send();
    return S_OK;
}

HRESULT CSDynamicsPage::OnReleaseChange(LONG v)
{
    m_block.release = static_cast<float>(static_cast<double>(v) / 1000.0);
    Send();
    return S_OK;
}

HRESULT CSDynamicsPage::OnKneeChange(LONG v)
{
    // The knee belongs to the selected point and its knob counts hundredths, so 50 is stored as
    // 0.5. Refresh keeps m_selected within the points.
    m_block.r[m_selected] = static_cast<float>(static_cast<double>(v) / 100.0);
    Send();
    Refresh();
    return S_OK;
}

// Graph events name a point by index: one outside the curve's points is ignored.
HRESULT CSDynamicsPage::OnPointMoved(SHORT index, FLOAT x, FLOAT y)
{
    if (index < 0 || index >= m_block.count)
        return S_OK;
    m_block.x[index] = x;
    m_block.y[index] = y;
    Send();
    Refresh();
    return S_OK;
}

// The end points stay, and the count stays within 2..32.
HRESULT CSDynamicsPage::OnPointDeleted(SHORT index)
{
    const int n = m_block.count;
    if (n <= dynamics_curve::kMinPoints || index <= 0 || index >= n - 1)
        return S_OK;
    // Closes the gap by moving the later points down one slot, knees included. With five points
    // and index 2, points 3 and 4 land in slots 2 and 3 and the count becomes 4; Refresh then
    // pulls back a selection that lay past the new end.
    for (int k = index; k < n - 1; ++k) {
        m_block.x[k] = m_block.x[k + 1];
        m_block.y[k] = m_block.y[k + 1];
        m_block.r[k] = m_block.r[k + 1];
    }
    m_block.count = static_cast<std::int16_t>(n - 1);
    Send();
    Refresh();
    return S_OK;
}

// The index is the slot the new point takes, strictly between the end points. A full curve ignores
// the event, which also keeps the write to slot n below within kMaxPoints.
HRESULT CSDynamicsPage::OnPointInserted(SHORT index, FLOAT x, FLOAT y)
{
    const int n = m_block.count;
    if (n >= dynamics_curve::kMaxPoints || index <= 0 || index >= n)
        return S_OK;
    // Runs from the top down so that each point is copied before its slot is overwritten. With n =
    // 3 and index 1, slot 2 goes to 3 and slot 1 to 2, which frees slot 1.
    for (int k = n; k > index; --k) {
        m_block.x[k] = m_block.x[k - 1];
        m_block.y[k] = m_block.y[k - 1];
        m_block.r[k] = m_block.r[k - 1];
    }
    m_block.x[index] = x;
    m_block.y[index] = y;
    // Slot index still holds the knee of the point that was moved up, so the new point's is
    // cleared.
    m_block.r[index] = 0.0f;
    m_block.count = static_cast<std::int16_t>(n + 1);
    Send();
    Refresh();
    return S_OK;
}

HRESULT CSDynamicsPage::OnPointSelected(SHORT index)
{
    if (index < 0 || index >= m_block.count)
        return S_OK;
    // Refresh moves the knee knob, the caption and both edits to the newly selected point.
    m_selected = index;
    Refresh();
    return S_OK;
}

HRESULT CSDynamicsPage::OnDrawCurve(LONG hdc, SHORT left, SHORT top, SHORT right, SHORT bottom)
{
    // The event carries the device context as a LONG. Windows handles have 32 significant bits, so
    // widening the value restores the handle.
    HDC dc = reinterpret_cast<HDC>(static_cast<intptr_t>(hdc));
    const Plot plot{left, top, right, bottom};
    // RestoreDC at the end puts the caller's pen back. That has to happen before the pens are
    // deleted, since a pen still selected into a device context can't be deleted.
    const int saved = ::SaveDC(dc);
    HPEN pen = ::CreatePen(PS_SOLID, 1, RGB(156, 186, 206));
    ::SelectObject(dc, pen);
    // The points joined by straight lines are drawn first, so the smoothed curve lies on top where
    // the two meet.
    std::vector<POINT> raw;
    for (int k = 0; k < m_block.count; ++k)
        raw.push_back(plot.At(m_block.x[k], m_block.y[k]));
    DrawPolyline(dc, raw);
    // The curve the transform applies, in white: the pages' dark scheme would hide a
    // black line.
    HPEN curvePen = ::CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    ::SelectObject(dc, curvePen);
    std::vector<POINT> smooth;
    for (const auto& v : CSDynamicsTransform::CurveOf(m_block))
        smooth.push_back(plot.At(v.x, v.y));
    DrawPolyline(dc, smooth);
    ::RestoreDC(dc, saved);
    ::DeleteObject(curvePen);
    ::DeleteObject(pen);
    return S_OK;
}

std::u16string CSDynamicsPage::EditText(int id) const
{
    // Longer text is cut to fit the buffer; the zeroed array makes a failed read an empty string.
    char16_t buffer[256] = {};
    ::GetDlgItemTextW(m_hWnd, id, buffer, 255);
    return buffer;
}

// Runs on each change of the input edit, so also on half-typed numbers. The end points are
// skipped, which leaves their input levels fixed here.
LRESULT CSDynamicsPage::OnInputEdit(WORD, WORD, HWND, BOOL&)
{
    const int k = m_selected, n = m_block.count;
    double db = 0.0;
    // m_writingEdit is tested first: Refresh's own writes raise this notification too, and without
    // the test their two-decimal text would be sent back as a new level.
    if (m_writingEdit || k <= 0 || k >= n - 1 || !dynamics_pages::ParseDecibels(EditText(285).c_str(), db))
        return 0;
    const double u = db / 100.0 + 1.0;
    const double lo = m_block.x[k - 1], hi = m_block.x[k + 1];
    // The point stays between its neighbours so the order along x holds: typing -30 means 0.7, but
    // with neighbours at 0.4 and 0.6 it stops at 0.6. The min and max are there because std::clamp
    // needs its lower bound first.
    m_block.x[k] = static_cast<float>(std::clamp(u, std::min(lo, hi), std::max(lo, hi)));
    Send();
    // Keeps Refresh from rewriting the edit under the user's caret, which would turn "-6" into
    // "-6.00" in mid-typing.
    m_fromEdit = true;
    Refresh();
    m_fromEdit = false;
    return 0;
}

// Unlike the input level, the output level can be typed for the end points as well. -20 dB is
// stored as 0.8.
LRESULT CSDynamicsPage::OnOutputEdit(WORD, WORD, HWND, BOOL&)
{
    double db = 0.0;
    if (m_writingEdit || !dynamics_pages::ParseDecibels(EditText(286).c_str(), db))
        return 0;
    // The transform keeps the level within its range; a huge number is held there.
    m_block.y[m_selected] = static_cast<float>(std::clamp(db / 100.0 + 1.0, 0.0, 1.0 * dynamics::kMaxLevel));
    Send();
    m_fromEdit = true;
    Refresh();
    m_fromEdit = false;
    return 0;
}

// Reads the block before looking for the window, so m_block and the selection are current even
// while no dialog exists; that case returns S_OK. A missing graph control ends the refresh with
// Hosted's result, before the knobs and edits are touched.
HRESULT CSDynamicsPage::Refresh()
{
    ReadParameters(&m_block, sizeof m_block);
    const int n = std::clamp<int>(m_block.count, dynamics_curve::kMinPoints, dynamics_curve::kMaxPoints);
    // A preset or another page may leave fewer points than the one selected.
    m_selected = std::clamp(m_selected, 0, n - 1);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return S_OK;
    HRESULT hr = S_OK;
    auto graph = dynamics_pages::Hosted<IGraphControl>(m_hWnd, 310, IID_IGraphControl, &hr);
    if (!graph)
        return hr;
    // The graph is rebuilt from nothing, with kind 5 for the two end points and 1 for those
    // between.
    graph->RemoveAllPoints();
    for (int k = 0; k < n; ++k)
        graph->AddPoint(m_block.x[k], m_block.y[k], k == 0 || k == n - 1 ? 5 : 1);
    pages::SetControlValue(m_hWnd, 206, pages::RoundPosition(1000.0 * static_cast<double>(m_block.attack)));
    pages::SetControlValue(m_hWnd, 207, pages::RoundPosition(1000.0 * static_cast<double>(m_block.release)));
    pages::SetControlValue(m_hWnd, 208, pages::RoundPosition(100.0 * static_cast<double>(m_block.r[m_selected])));
    // The caption is rewritten only when the selection has changed. m_shown starts at -1, which no
    // selection equals, so the first full refresh writes it. Points are numbered from 1: selection
    // 0 shows as 1.
    if (m_selected != m_shown) {
        std::u16string caption = effects::String(268);
        const std::size_t at = caption.find(u"%d");
        const std::string number = std::to_string(m_selected + 1);
        if (at != std::u16string::npos)
            caption.replace(at, 2, std::u16string(number.begin(), number.end()));
        pages::SetControlText(m_hWnd, 287, caption.c_str());
        m_shown = m_selected;
    }
    if (!m_fromEdit) {
        m_writingEdit = true;
        ::SetDlgItemTextW(m_hWnd, 285, DecibelText(m_block.x[m_selected]).c_str());
        ::SetDlgItemTextW(m_hWnd, 286, DecibelText(m_block.y[m_selected]).c_str());
        m_writingEdit = false;
    }
    return S_OK;
}

// Called from the processing thread. Until OnInitDialog has stored a gauge it returns S_FALSE and
// shows nothing.
STDMETHODIMP CSDynamicsPage::UpdateGauge(FLOAT fScaling)
{
    std::lock_guard<std::mutex> guard(m_gaugeLock);
    if (!m_gauge)
        return S_FALSE;
    LONG reduction = 0, boost = 0;
    dynamics_pages::GaugeValues(fScaling, reduction, boost);
    m_gauge->SetFirstValue(reduction);
    m_gauge->SetSecondValue(boost);
    return S_OK;
}

// The event sinks are connected after the first Refresh has filled the controls. The edits report
// through the message map instead, so they rely on m_writingEdit during that Refresh.
LRESULT CSDynamicsPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    Refresh();
    AtlAdviseSinkMap(this, true);
    // The control is looked up before the lock is taken, so the processing thread waits only for
    // the pointer swap. Attach releases a gauge from an earlier initialisation and takes over the
    // reference Detach gives up.
    CComPtr<IBarGauge> gauge;
    afx::QueryHostedControl(m_hWnd, 279, IID_IBarGauge, reinterpret_cast<void**>(&gauge));
    std::lock_guard<std::mutex> guard(m_gaugeLock);
    m_gauge.Attach(gauge.Detach());
    return TRUE;
}

// ===== CDynamicsPage =====

const char16_t* CDynamicsPage::Title() { return effects::String(111); }

HINSTANCE CDynamicsPage::GetResourceInstance() { return dynamics_pages::ResourceInstance(); }

HRESULT CDynamicsPage::OnAttackChange(LONG v)
{
    m_block.attack = static_cast<float>(static_cast<double>(v) / 1000.0);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CDynamicsPage::OnReleaseChange(LONG v)
{
    m_block.release = static_cast<float>(static_cast<double>(v) / 1000.0);
    ApplyParameters(&m_block);
    return S_OK;
}

// Needs no Refresh, since the graph that raised the event is where the point was moved.
HRESULT CDynamicsPage::OnPointMoved(SHORT index, FLOAT x, FLOAT y)
{
    if (index < 0 || index >= m_block.count)
        return S_OK;
    m_block.points[index][0] = x;
    m_block.points[index][1] = y;
    ApplyParameters(&m_block);
    return S_OK;
}

// A point removed or added: the whole curve as the graph now holds it, at most the
// block's 32 points and at least its 2.
HRESULT CDynamicsPage::OnPointsChanged(SHORT)
{
    // The index is not used: the graph is read back whole, which serves removal and insertion
    // alike.
    auto graph = dynamics_pages::Hosted<IGraphControl>(m_hWnd, 310, IID_IGraphControl);
    if (!graph)
        return S_OK;
    LONG count = 0;
    graph->GetPointCount(&count);
    // A graph with 40 points gives the first 32. If the count can't be read it stays 0 and becomes
    // 2.
    const int n = std::clamp<int>(count, dynamics_curve::kMinPoints, dynamics_curve::kMaxPoints);
    m_block.count = static_cast<std::int16_t>(n);
    for (int k = 0; k < n; ++k) {
        FLOAT x = 0.0f, y = 0.0f;
        LONG kind = 0;
        // A point that can't be read keeps the coordinates its slot had before.
        if (SUCCEEDED(graph->GetPoint(k, &x, &y, &kind))) {
            m_block.points[k][0] = x;
            m_block.points[k][1] = y;
        }
    }
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CDynamicsPage::OnDrawCurve(LONG hdc, SHORT left, SHORT top, SHORT right, SHORT bottom)
{
    HDC dc = reinterpret_cast<HDC>(static_cast<intptr_t>(hdc));
    const Plot plot{left, top, right, bottom};
    const int saved = ::SaveDC(dc);
    HPEN pen = ::CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    ::SelectObject(dc, pen);
    // The count is held within 2..32 before it indexes the points, as in Refresh.
    const int n = std::clamp<int>(m_block.count, dynamics_curve::kMinPoints, dynamics_curve::kMaxPoints);
    std::vector<POINT> points;
    for (int k = 0; k < n; ++k)
        points.push_back(plot.At(m_block.points[k][0], m_block.points[k][1]));
    DrawPolyline(dc, points);
    ::RestoreDC(dc, saved);
    ::DeleteObject(pen);
    return S_OK;
}

// Works like CSDynamicsPage's Refresh but has no selection, caption or edits to keep in step.
HRESULT CDynamicsPage::Refresh()
{
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return S_OK;
    HRESULT hr = S_OK;
    auto graph = dynamics_pages::Hosted<IGraphControl>(m_hWnd, 310, IID_IGraphControl, &hr);
    if (!graph)
        return hr;
    const int n = std::clamp<int>(m_block.count, dynamics_curve::kMinPoints, dynamics_curve::kMaxPoints);
    graph->RemoveAllPoints();
    for (int k = 0; k < n; ++k)
        graph->AddPoint(m_block.points[k][0], m_block.points[k][1], k == 0 || k == n - 1 ? 5 : 1);
    pages::SetControlValue(m_hWnd, 206, pages::RoundPosition(1000.0 * static_cast<double>(m_block.attack)));
    pages::SetControlValue(m_hWnd, 207, pages::RoundPosition(1000.0 * static_cast<double>(m_block.release)));
    return S_OK;
}

LRESULT CDynamicsPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    Refresh();
    AtlAdviseSinkMap(this, true);
    return TRUE;
}
