/*
 * Keeps one settings block in step with the transform and the controls. A fader move arrives
 * through the sink map at a handler, which converts the position, stores it in one field and sends
 * the block. Button clicks do the same for the mode or source and then call Refresh, which reads
 * the block back before setting the controls. Refresh also runs on connection and on dialog start,
 * and adapts the depth fader and the visible controls to the mode.
 */
#include "ModulatorPage.h"

#include "AmbiencePageResources.h"
#include "DynamicsPageSupport.h"
#include "EffectSupport.h"
#include "PageResources.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float kLevelOff = 0.0098855309f; // 10^-2.005: shown as -401
// The controls phaser mode hides: feedback and delay with their labels.
constexpr int kDelayControls[] = {257, 242, 288, 289};
} // namespace

const char16_t* CSModulatorPage::Title() { return effects::String(279); }

HINSTANCE CSModulatorPage::GetResourceInstance() { return ambience_pages::ResourceInstance(); }

std::int32_t CSModulatorPage::LevelToPosition(float level)
{
    // The comparison keeps zero and negative levels out of log10. A level of 0.5 is -6.02 dB and
    // lands on position -60, while 0 becomes -401.
    const double db = level > kLevelOff ? 20.0 * std::log10(static_cast<double>(level)) : -40.1;
    return pages::RoundPosition(10.0 * db);
}

float CSModulatorPage::PositionToLevel(LONG position)
{
    // Just this one position means silence; its neighbour -400 still gives 10^-2, or 0.01.
    if (position == -401)
        return 0.0f;
    // Dividing tenths of a decibel by 200 equals dividing decibels by 20: -60 gives about 0.501.
    return static_cast<float>(std::pow(10.0, static_cast<double>(position) / 200.0));
}

HRESULT CSModulatorPage::OnEffectLevelChange(LONG v)
{
    m_block.effectLevel = PositionToLevel(v);
    Send();
    return S_OK;
}

HRESULT CSModulatorPage::OnDryLevelChange(LONG v)
{
    m_block.dryLevel = PositionToLevel(v);
    Send();
    return S_OK;
}

HRESULT CSModulatorPage::OnFeedbackChange(LONG v)
{
    m_block.feedback = static_cast<float>(static_cast<double>(v) / 1000.0);
    Send();
    return S_OK;
}

HRESULT CSModulatorPage::OnFrequencyChange(LONG v)
{
    m_block.frequency = static_cast<float>(static_cast<double>(v) / 100.0);
    Send();
    return S_OK;
}

HRESULT CSModulatorPage::OnDepthChange(LONG v)
{
    m_block.depth = static_cast<float>(static_cast<double>(v) / 100.0);
    Send();
    return S_OK;
}

HRESULT CSModulatorPage::OnDelayChange(LONG v)
{
    m_block.delay = static_cast<float>(static_cast<double>(v) / 10.0);
    Send();
    return S_OK;
}

HRESULT CSModulatorPage::SetMode(std::int32_t mode)
{
    m_block.mode = mode;
    Send();
    // Needed because the mode changes the depth fader's range and unit and hides or shows
    // controls.
    Refresh();
    return S_OK;
}

HRESULT CSModulatorPage::SetSource(std::int32_t source)
{
    m_block.source = source;
    Send();
    Refresh();
    return S_OK;
}

HRESULT CSModulatorPage::Refresh()
{
    // The read precedes the window test, so a connection made without a dialog still refreshes the
    // block.
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return E_FAIL;
    HRESULT hr = S_OK;
    auto depth = dynamics_pages::Hosted<IFaderControl>(m_hWnd, 254, IID_IFaderControl, &hr);
    if (!depth)
        return hr;
    const bool phaser = m_block.mode == CSModulatorTransform::Phaser;
    // The phaser's fader ends at 100, which is depth 1.0. A chorus depth of 3.2 is lowered in the
    // page's copy here and reaches the transform with the next Send.
    if (phaser)
        m_block.depth = std::min(m_block.depth, 1.0f);
    // The range is set before the position below, so a depth of 3.2 finds a fader that reaches
    // 320.
    depth->SetMaximum(phaser ? 100 : 500);
    depth->SetUnit(CComBSTR(effects::String(phaser ? 221 : 293)));
    for (int id : kDelayControls)
        if (HWND item = ::GetDlgItem(m_hWnd, id))
            ::ShowWindow(item, phaser ? SW_HIDE : SW_SHOW);

    // These scales are the inverses of the ones in the change handlers; change both together.
    pages::SetControlValue(m_hWnd, 206, LevelToPosition(m_block.effectLevel));
    pages::SetControlValue(m_hWnd, 205, LevelToPosition(m_block.dryLevel));
    pages::SetControlValue(m_hWnd, 257, pages::RoundPosition(1000.0 * static_cast<double>(m_block.feedback)));
    pages::SetControlValue(m_hWnd, 254, pages::RoundPosition(100.0 * static_cast<double>(m_block.depth)));
    pages::SetControlValue(m_hWnd, 255, pages::RoundPosition(100.0 * static_cast<double>(m_block.frequency)));
    pages::SetControlValue(m_hWnd, 242, pages::RoundPosition(10.0 * static_cast<double>(m_block.delay)));

    pages::SetControlBool(m_hWnd, 300, m_block.mode == CSModulatorTransform::Chorus);
    pages::SetControlBool(m_hWnd, 301, m_block.mode == CSModulatorTransform::Flanger);
    pages::SetControlBool(m_hWnd, 302, phaser);
    pages::SetControlBool(m_hWnd, 304, m_block.source == CSModulatorTransform::Sine);
    pages::SetControlBool(m_hWnd, 305, m_block.source == CSModulatorTransform::Random);
    pages::SetControlBool(m_hWnd, 303, m_block.source == CSModulatorTransform::Rectangle);
    pages::SetControlBool(m_hWnd, 306, m_block.source == CSModulatorTransform::Triangle);
    return S_OK;
}

LRESULT CSModulatorPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    AtlAdviseSinkMap(this, true);
    Refresh();
    return TRUE;
}
