/*
 * Converts between control positions, which are whole numbers, and the float fields of three
 * effects. On each page a handler scales the position into one field of m_block and applies the
 * whole block, while Refresh reads the block and scales it the other way. The two scales of a
 * field must therefore stay inverse, as with feedback divided by 1000 and multiplied by 1000. Each
 * dialog fills its controls first and connects their events afterwards.
 */
#include "EffectPages.h"

#include "PageResources.h"

#include <cmath>

namespace pages {

std::int32_t LevelToPosition(float level)
{
    const float threshold = static_cast<float>(std::pow(10.0, -2.005));
    // Written as a negated comparison so that NaN, like zero and negative levels, takes this
    // branch and does not reach log10. A level of 0.5 passes and gives -6.02 dB, position -60.
    if (!(level > threshold))
        return -401;
    const float db = 20.0f * static_cast<float>(std::log10(static_cast<double>(level)));
    return RoundPosition(static_cast<double>(db) * 10.0);
}

float PositionToLevel(LONG position)
{
    // The integer division comes first and cuts toward zero: -65 becomes -6 dB, a level of about
    // 0.501. The echo faders' lowest position, -401, becomes -40 dB, a level of 0.01.
    return static_cast<float>(std::pow(10.0, static_cast<double>(position / 10) / 20.0));
}

std::int32_t GainToTenthsDb(float gain)
{
    const float threshold = static_cast<float>(std::pow(10.0, -1.5));
    // NaN, zero and negative gains fail the comparison and take -30 dB, so log10 sees positive
    // values only. A gain of 2 gives position 60.
    const float db = gain > threshold ? 20.0f * static_cast<float>(std::log10(static_cast<double>(gain))) : -30.0f;
    return RoundPosition(static_cast<double>(db) * 10.0);
}

float TenthsDbToGain(LONG position)
{
    return static_cast<float>(std::pow(10.0, static_cast<double>(position / 10) / 20.0));
}

} // namespace pages

// ----- stereo enhancer -----

HINSTANCE CStereoEnhancementPage::GetResourceInstance() { return pages::ResourceInstance(); }

HRESULT CStereoEnhancementPage::OnDepthChange(LONG value)
{
    m_block.depth = static_cast<float>(static_cast<long double>(value) / 100.0L);
    ApplyParameters(&m_block);
    // Sets the fader again from the depth that the transform now reports.
    Refresh();
    return S_OK;
}

HRESULT CStereoEnhancementPage::Refresh()
{
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return E_FAIL;
    // The fader starts at 0, so the sign is dropped for display: a depth of -0.5 shows as 50.
    pages::SetControlValue(m_hWnd, 289, pages::RoundPosition(std::fabs(static_cast<double>(m_block.depth)) * 100.0));
    return S_OK;
}

LRESULT CStereoEnhancementPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    Refresh();
    AtlAdviseSinkMap(this, true);
    return TRUE;
}

// ----- echo -----

HINSTANCE CDelayPage::GetResourceInstance() { return pages::ResourceInstance(); }

HRESULT CDelayPage::OnEchoLevelChange(LONG p)
{
    m_block.echo = pages::PositionToLevel(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CDelayPage::OnDryLevelChange(LONG p)
{
    m_block.dry = pages::PositionToLevel(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CDelayPage::OnFeedbackChange(LONG p)
{
    m_block.feedback = static_cast<float>(static_cast<double>(p) / 1000.0);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CDelayPage::OnTimeChange(LONG p)
{
    // The knob's top position, 50000, becomes 5000 ms.
    m_block.timeMs = static_cast<float>(static_cast<double>(p) / 10.0);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CDelayPage::Refresh()
{
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return E_FAIL;
    pages::SetControlValue(m_hWnd, 267, pages::LevelToPosition(m_block.echo));
    pages::SetControlValue(m_hWnd, 205, pages::LevelToPosition(m_block.dry));
    pages::SetControlValue(m_hWnd, 257, pages::RoundPosition(static_cast<double>(m_block.feedback) * 1000.0));
    pages::SetControlValue(m_hWnd, 265, pages::RoundPosition(static_cast<double>(m_block.timeMs) * 10.0));
    return S_OK;
}

LRESULT CDelayPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    Refresh();
    AtlAdviseSinkMap(this, true);
    return TRUE;
}

// ----- distortion -----

HINSTANCE CDistortionPage::GetResourceInstance() { return pages::ResourceInstance(); }

HRESULT CDistortionPage::OnDriveChange(LONG p)
{
    m_block.drive = pages::TenthsDbToGain(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CDistortionPage::OnFuzzChange(LONG p)
{
    // The fader runs from 0 to 100, so fuzz stays within 0 to 0.5.
    m_block.fuzz = static_cast<float>(static_cast<double>(p) / 200.0);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CDistortionPage::OnOutputLevelChange(LONG p)
{
    m_block.level = pages::TenthsDbToGain(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CDistortionPage::OnCutoffChange(LONG p)
{
    m_block.cutoff = static_cast<float>(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CDistortionPage::Refresh()
{
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return E_FAIL;
    pages::SetControlValue(m_hWnd, 339, pages::GainToTenthsDb(m_block.drive));
    pages::SetControlValue(m_hWnd, 341, pages::GainToTenthsDb(m_block.level));
    pages::SetControlValue(m_hWnd, 340, pages::RoundPosition(static_cast<double>(m_block.fuzz) * 200.0));
    pages::SetControlValue(m_hWnd, 342, pages::RoundPosition(static_cast<double>(m_block.cutoff)));
    return S_OK;
}

LRESULT CDistortionPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    Refresh();
    AtlAdviseSinkMap(this, true);
    return TRUE;
}
