/*
 * Converts between a linear gain and a fader position and keeps the fader and the parameter block
 * in step: Refresh carries the block to the control, OnVolumeChange carries the control's value
 * back into the block and applies it.
 */
#include "VolumePage.h"

#include "PageResources.h"

#include <cmath>

HINSTANCE CVolumePage::GetResourceInstance() { return pages::ResourceInstance(); }

std::int32_t CVolumePage::GainToPosition(float gain)
{
    const float threshold = static_cast<float>(std::pow(10.0, -5.0));
    // The threshold keeps log10 away from 0: gains up to 0.00001 give position -1000, while 0.5 is
    // about -6.02 dB and lands near -60.
    const float db = gain > threshold ? 20.0f * static_cast<float>(std::log10(static_cast<double>(gain))) : -100.0f;
    return pages::RoundPosition(static_cast<double>(db) * 10.0);
}

float CVolumePage::PositionToGain(LONG position)
{
    return static_cast<float>(std::pow(10.0, static_cast<double>(position) / 10.0 / 20.0));
}

HRESULT CVolumePage::OnVolumeChange(LONG value)
{
    m_block.gain = PositionToGain(value);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CVolumePage::Refresh()
{
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return E_FAIL;
    pages::SetControlValue(m_hWnd, 275, GainToPosition(m_block.gain));
    return S_OK;
}

LRESULT CVolumePage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    Refresh();
    // Advised after the first Refresh, so that setting the fader there does not come back as
    // OnVolumeChange.
    AtlAdviseSinkMap(this, true);
    return TRUE;
}
