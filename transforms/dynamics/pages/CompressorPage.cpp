/*
 * Translates a four-band compressor's parameter block into knob positions and graph points, and
 * turns moves of either back into block values. An edit changes m_block and sends it whole; edits
 * that shift graph points also run Refresh, which reads the block back and redraws from it. The
 * graph calls OnDrawBands for the bars behind its handles. The gauge pointers are shared with the
 * processing thread, so they are touched only under m_meterLock.
 */
#include "CompressorPage.h"

#include "DynamicsPageResources.h"
#include "DynamicsPageSupport.h"
#include "DynamicsPages.h"
#include "EffectSupport.h"
#include "PageResources.h"

#include <algorithm>
#include <cmath>

namespace compressor_page {

// Each decade takes a third of the axis: 200 Hz lies at 1/3, 2 kHz at 2/3. The frequency must be
// above zero for the logarithm to be finite.
double FrequencyPosition(double f) { return std::log10(f / 20.0) / 3.0; }

double GainPosition(double g)
{
    const double a = std::fabs(g);
    // The floor keeps log10 away from zero: a gain of 0 counts as -151 dB and lands at about -4.5,
    // far below the plot. Unity gain lands at 0.5.
    const double db = a > 2.8183829312644537e-08 ? 20.0 * std::log10(a) : -151.0; // 10^-7.55
    return (db + 15.0) / 30.0;
}

std::int32_t RatioPosition(float slope)
{
    // The slope is the reciprocal of the ratio and the knob shows tenths, so 0.25 (4:1) gives 40.
    // Slope 0 would divide by zero and takes 161, one step past 16:1.
    return slope == 0.0f ? 161 : pages::RoundPosition(10.0 / static_cast<double>(slope));
}

// The knob's range is 10 .. 161; a replacement control's value outside it is held there.
float SlopeOfPosition(LONG v)
{
    v = std::clamp<LONG>(v, 10, 161);
    return v == 161 ? 0.0f : static_cast<float>(10.0 / static_cast<double>(v));
}

} // namespace compressor_page

using compressor_page::FrequencyPosition;
using compressor_page::GainPosition;

namespace {
// These tables are indexed by band, low to high, and must agree with the template arguments in the
// sink map, or a knob would show one band and edit another.
constexpr int kMeters[CSCompressorTransform::kBands] = {333, 335, 336, 337};
constexpr int kCrossoverKnobs[3] = {331, 332, 334};
constexpr int kGainKnobs[4] = {310, 343, 320, 326};
constexpr int kRatioKnobs[4] = {306, 313, 319, 325};
constexpr int kThresholdFaders[4] = {307, 315, 321, 327};
constexpr int kAttackKnobs[4] = {308, 316, 322, 328};
constexpr int kReleaseKnobs[4] = {309, 317, 323, 329};
} // namespace

const char16_t* CSCompressorPage::Title() { return effects::String(314); }

HINSTANCE CSCompressorPage::GetResourceInstance() { return dynamics_pages::ResourceInstance(); }

CSCompressorPage::~CSCompressorPage()
{
    // Waits for a running UpdateMeters, so that no gauge is released while it is being set.
    std::lock_guard<std::mutex> guard(m_meterLock);
    for (CComPtr<IBarGauge>& m : m_meters)
        m.Release();
}

// With edges at 200, 1000 and 5000 Hz, moving the first to 3000 stores 1000. The middle one sorts
// its bounds first, because std::clamp is undefined when the lower bound exceeds the upper.
HRESULT CSCompressorPage::SetCrossover(int index, float f)
{
    float* c = m_block.crossover;
    if (index == 0)
        c[0] = std::min(f, c[1]);
    else if (index == 1)
        c[1] = std::clamp(f, std::min(c[0], c[2]), std::max(c[0], c[2]));
    else
        c[2] = std::max(f, c[1]);
    return SendAndRefresh();
}

// Handles 0, 2, 4, 6 are the bands' gains, 1, 3, 5 the crossovers (held in order as
// the knobs hold them); any other index is ignored.
HRESULT CSCompressorPage::OnHandleMoved(SHORT index, FLOAT x, FLOAT y)
{
    if (index < 0 || index > 6)
        return S_OK;
    if (index % 2 == 0) {
        // Inverse of GainPosition: y = 0.5 gives 0 dB, a gain of 1. A gain handle's x is dropped,
        // and the refresh puts it back in the middle of its band.
        m_block.gain[index / 2] = static_cast<float>(std::pow(10.0, (30.0 * static_cast<double>(y) - 15.0) / 20.0));
        return SendAndRefresh();
    }
    return SetCrossover((index - 1) / 2, static_cast<float>(20.0 * std::pow(1000.0, static_cast<double>(x))));
}

HRESULT CSCompressorPage::OnDrawBands(LONG hdc, SHORT left, SHORT top, SHORT right, SHORT bottom)
{
    HDC dc = reinterpret_cast<HDC>(static_cast<intptr_t>(hdc));
    const int w = right - left, h = bottom - top;
    // RestoreDC later deselects the pen; a pen still selected into a device context cannot be
    // deleted.
    const int saved = ::SaveDC(dc);
    HPEN pen = ::CreatePen(PS_SOLID, 1, RGB(192, 192, 192));
    ::SelectObject(dc, pen);
    int edge[3];
    for (int i = 0; i < 3; ++i) {
        edge[i] = left + static_cast<int>(w * FrequencyPosition(m_block.crossover[i]));
        ::MoveToEx(dc, edge[i], top, nullptr);
        ::LineTo(dc, edge[i], bottom);
    }
    for (int b = 0; b < CSCompressorTransform::kBands; ++b) {
        // A bar ends where the next begins, one pixel past the shared edge, so translucent
        // neighbours do not overlap. Coinciding crossovers leave an empty band, which is skipped.
        const int from = b == 0 ? left : edge[b - 1] + 1;
        const int to = b == 3 ? right : edge[b] + 1;
        if (to <= from)
            continue;
        const RECT bar{from, bottom - static_cast<int>(GainPosition(m_block.gain[b]) * h), to, bottom};
        m_bar.Draw(dc, b % 2 == 0 ? 128 : 164, bar);
    }
    ::RestoreDC(dc, saved);
    ::DeleteObject(pen);
    return S_OK;
}

STDMETHODIMP CSCompressorPage::UpdateMeters(FLOAT fLow, FLOAT fMid1, FLOAT fMid2, FLOAT fHigh)
{
    std::lock_guard<std::mutex> guard(m_meterLock);
    // S_FALSE tells the caller that there is no gauge to feed, as before the dialog is
    // initialised.
    if (!m_meters[0] && !m_meters[1] && !m_meters[2] && !m_meters[3])
        return S_FALSE;
    const float values[] = {fLow, fMid1, fMid2, fHigh};
    for (int b = 0; b < CSCompressorTransform::kBands; ++b) {
        if (!m_meters[b])
            continue;
        LONG reduction = 0, boost = 0;
        dynamics_pages::GaugeValues(values[b], reduction, boost);
        m_meters[b]->SetFirstValue(reduction);
        m_meters[b]->SetSecondValue(boost);
    }
    return S_OK;
}

HRESULT CSCompressorPage::Refresh()
{
    // Read before the window check, so that m_block is current even while no dialog exists.
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return S_OK;
    HRESULT hr = S_OK;
    auto graph = dynamics_pages::Hosted<IGraphControl>(m_hWnd, 338, IID_IGraphControl, &hr);
    if (!graph)
        return hr;
    const SCompressorSettings& b = m_block;
    const double p[3] = {FrequencyPosition(b.crossover[0]), FrequencyPosition(b.crossover[1]),
                         FrequencyPosition(b.crossover[2])};
    // The order of insertion fixes the handle numbers that OnHandleMoved decodes: even for gains,
    // odd for crossovers.
    graph->RemoveAllPoints();
    graph->AddPoint(static_cast<float>(p[0] / 2.0), static_cast<float>(GainPosition(b.gain[0])), 5);
    graph->AddPoint(static_cast<float>(p[0]), 0.5f, 3);
    graph->AddPoint(static_cast<float>((p[0] + p[1]) / 2.0), static_cast<float>(GainPosition(b.gain[1])), 5);
    graph->AddPoint(static_cast<float>(p[1]), 0.5f, 3);
    graph->AddPoint(static_cast<float>((p[1] + p[2]) / 2.0), static_cast<float>(GainPosition(b.gain[2])), 5);
    graph->AddPoint(static_cast<float>(p[2]), 0.5f, 3);
    graph->AddPoint(static_cast<float>((p[2] + 1.0) / 2.0), static_cast<float>(GainPosition(b.gain[3])), 5);
    for (int i = 0; i < 3; ++i)
        pages::SetControlValue(m_hWnd, kCrossoverKnobs[i], pages::RoundPosition(b.crossover[i]));
    for (int k = 0; k < CSCompressorTransform::kBands; ++k) {
        const double g = b.gain[k];
        // The gain knob works in tenths of a decibel and bottoms out at -240; zero or negative
        // gains also land there instead of reaching log10.
        const double db = g > 0.063095734448019317 ? 20.0 * std::log10(g) : -24.0; // 10^-1.2
        pages::SetControlValue(m_hWnd, kGainKnobs[k], pages::RoundPosition(10.0 * db));
        pages::SetControlValue(m_hWnd, kRatioKnobs[k], compressor_page::RatioPosition(b.slope[k]));
        pages::SetControlValue(m_hWnd, kThresholdFaders[k], pages::RoundPosition(10.0 * b.threshold[k]));
        pages::SetControlValue(m_hWnd, kAttackKnobs[k], pages::RoundPosition(1000.0 * b.attack[k]));
        pages::SetControlValue(m_hWnd, kReleaseKnobs[k], pages::RoundPosition(1000.0 * b.release[k]));
    }
    graph->RemoveAllGridLines();
    // Sixths of the 30 dB height put the lines at -10, -5, 0, +5 and +10 dB.
    for (int k = 1; k <= 5; ++k)
        graph->AddGridLine(static_cast<float>(k) / 6.0f, 1);
    // Logarithmic grid: the step grows tenfold at 100, 1000 and 10000, giving 20, 30 .. 100, 200
    // .. 1000, 2000 and so on.
    LONG f = 20, step = 10;
    while (f < 20000) {
        graph->AddGridLine(static_cast<float>(FrequencyPosition(f)), 0);
        if (f >= 10 * step)
            step *= 10;
        f += step;
    }
    return S_OK;
}

LRESULT CSCompressorPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    {
        std::lock_guard<std::mutex> guard(m_meterLock);
        for (int b = 0; b < CSCompressorTransform::kBands; ++b) {
            CComPtr<IBarGauge> meter;
            afx::QueryHostedControl(m_hWnd, kMeters[b], IID_IBarGauge, reinterpret_cast<void**>(&meter));
            // Attach releases a gauge kept from an earlier initialisation. A failed query leaves
            // null, which UpdateMeters skips.
            m_meters[b].Attach(meter.Detach());
        }
    }
    // Runs before the sinks are connected, so that setting the first values does not come back as
    // edits.
    Refresh();
    AtlAdviseSinkMap(this, true);
    // Without it the meter bar is not drawn; the page works on.
    (void)m_bar.CreateSolid(248, 236, 156, 255);
    return TRUE;
}
