/*
 * Converts between knob positions and the limiter block for two limiter pages that share one
 * template base. Each setter changes one field of m_block and sends the whole block; Refresh goes
 * the other way, reading the transform's block and setting the four knobs. CSLimiterPage adds a
 * gauge fed by UpdateGauge, and its pointer is reached under m_gaugeLock.
 */
#include "LimiterPages.h"

#include "DynamicsPageResources.h"
#include "EffectSupport.h"
#include "PageResources.h"

#include "afx/axhost.h"

#include <cmath>

namespace limiter_pages {

// 0.5 gives -60 and 1.0 gives 0. Factors at or below the floor, zero included, give -300, so log10
// gets positive values only.
std::int32_t FactorToTenths(float factor)
{
    const double db = factor > CLimiterBase::kThresholdFloor ? 20.0 * std::log10(static_cast<double>(factor)) : -30.0;
    return pages::RoundPosition(10.0 * db);
}

float TenthsToFactor(LONG tenths) { return static_cast<float>(std::pow(10.0, static_cast<double>(tenths) / 200.0)); }

} // namespace limiter_pages

template <class T> const char16_t* CLimiterPageBase<T>::Title() { return effects::String(234); }

template <class T> HINSTANCE CLimiterPageBase<T>::GetResourceInstance() { return dynamics_pages::ResourceInstance(); }

template <class T> HRESULT CLimiterPageBase<T>::SetRelease(LONG v)
{
    m_block.release = static_cast<float>(static_cast<double>(v) / 1000.0);
    this->ApplyParameters(&m_block);
    return S_OK;
}

template <class T> HRESULT CLimiterPageBase<T>::SetThreshold(LONG v)
{
    m_block.threshold = limiter_pages::TenthsToFactor(v);
    this->ApplyParameters(&m_block);
    return S_OK;
}

template <class T> HRESULT CLimiterPageBase<T>::SetOutputGain(LONG v)
{
    m_block.outputGain = limiter_pages::TenthsToFactor(v);
    this->ApplyParameters(&m_block);
    return S_OK;
}

template <class T> HRESULT CLimiterPageBase<T>::SetLookAhead(LONG v)
{
    // This knob counts ten-thousandths, ten times finer than the release: 15 is stored as 0.0015.
    // Refresh has to use the same factor.
    m_block.lookAhead = static_cast<float>(static_cast<double>(v) / 10000.0);
    this->ApplyParameters(&m_block);
    return S_OK;
}

// The block is read even when there is no window to show it in; the result is then E_FAIL.
template <class T> HRESULT CLimiterPageBase<T>::Refresh()
{
    this->ReadParameters(&m_block, sizeof m_block);
    const HWND dlg = this->m_hWnd;
    if (!dlg || !::IsWindow(dlg))
        return E_FAIL;
    pages::SetControlValue(dlg, 207, pages::RoundPosition(1000.0 * static_cast<double>(m_block.release)));
    pages::SetControlValue(dlg, 208, pages::RoundPosition(10000.0 * static_cast<double>(m_block.lookAhead)));
    pages::SetControlValue(dlg, 204, limiter_pages::FactorToTenths(m_block.outputGain));
    pages::SetControlValue(dlg, 299, limiter_pages::FactorToTenths(m_block.threshold));
    return S_OK;
}

// The member bodies are in this source file, so both pages have to be instantiated here, after the
// definitions. A further page on this base would need its own line, or its calls would not link.
template class CLimiterPageBase<CSLimiterPage>;
template class CLimiterPageBase<CLimiterPage>;

// ----- look-ahead limiter -----

CSLimiterPage::~CSLimiterPage()
{
    // Holds off the release until an UpdateGauge call that has the lock is done.
    std::lock_guard<std::mutex> guard(m_gaugeLock);
    m_gauge.Release();
}

STDMETHODIMP CSLimiterPage::UpdateGauge(FLOAT fScaling)
{
    std::lock_guard<std::mutex> guard(m_gaugeLock);
    // No gauge is stored until OnInitDialog has run, and reports before that are dropped with
    // S_FALSE.
    if (!m_gauge)
        return S_FALSE;
    // Shows the factor on the first bar alone: 0.5 gives -60, and the second bar is held at 0.
    m_gauge->SetFirstValue(limiter_pages::FactorToTenths(fScaling));
    m_gauge->SetSecondValue(0);
    return S_OK;
}

LRESULT CSLimiterPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    Refresh();
    AtlAdviseSinkMap(this, true);
    // The lookup runs outside the lock, which covers only the handover. Attach takes Detach's
    // reference without adding one.
    CComPtr<IBarGauge> gauge;
    afx::QueryHostedControl(m_hWnd, 279, IID_IBarGauge, reinterpret_cast<void**>(&gauge));
    std::lock_guard<std::mutex> guard(m_gaugeLock);
    m_gauge.Attach(gauge.Detach());
    return TRUE;
}

// ----- older limiter -----

LRESULT CLimiterPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    Refresh();
    AtlAdviseSinkMap(this, true);
    return TRUE;
}
