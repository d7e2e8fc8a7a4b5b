/*
 * Keeps the page's controls and one parameter block in step. A handler writes its field into the
 * block and sends the whole block. Refresh goes the other way, reading the block again and setting
 * the controls from it, so a field must be sent before Refresh or it is lost. While Refresh runs,
 * m_updating keeps the edit handlers from taking its own writes as typing.
 */
#include "SignalGeneratorPage.h"

#include "EffectSupport.h"
#include "PageResources.h"

#include <cmath>

HINSTANCE CSignalGeneratorPage::GetResourceInstance() { return pages::ResourceInstance(); }

std::int32_t CSignalGeneratorPage::AmplitudeToPosition(float amplitude)
{
    // 10^-4.8 is -96 dB. Amplitudes at or below it, with 0 and negatives, take the fixed floor, so
    // log10 gets only positive input. For example 0.5 is about -6.02 dB, which becomes position
    // -60.
    const float threshold = static_cast<float>(std::pow(10.0, -4.8));
    const float db =
        amplitude > threshold ? 20.0f * static_cast<float>(std::log10(static_cast<double>(amplitude))) : -96.0f;
    return pages::RoundPosition(static_cast<double>(db) * 10.0);
}

float CSignalGeneratorPage::PositionToAmplitude(LONG position)
{
    // Without this case -961 would give a small positive amplitude instead of exact silence.
    // Position -60 gives 10^-0.3, about 0.501.
    if (position == -961)
        return 0.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(position) / 10.0 / 20.0));
}

HRESULT CSignalGeneratorPage::ChooseType(int type)
{
    m_block.type = type;
    ApplyParameters(&m_block);
    Refresh();
    return S_OK;
}

HRESULT CSignalGeneratorPage::OnAmplitudeChange(LONG value)
{
    m_block.amplitude = PositionToAmplitude(value);
    ApplyParameters(&m_block);
    Refresh();
    return S_OK;
}

LRESULT CSignalGeneratorPage::OnSweepChange(WORD, WORD, HWND, BOOL&)
{
    // The list index is the sweep mode itself; with nothing selected CB_GETCURSEL gives -1, which
    // is stored as it is.
    m_block.sweep = static_cast<std::int32_t>(::SendDlgItemMessageW(m_hWnd, 280, CB_GETCURSEL, 0, 0));
    ApplyParameters(&m_block);
    return 0;
}

bool CSignalGeneratorPage::ReadFrequency(int upDown, float& frequency)
{
    const LRESULT position = ::SendDlgItemMessageW(m_hWnd, upDown, UDM_GETPOS32, 0, 0);
    if (static_cast<int>(position) <= 0)
        return false;
    frequency = static_cast<float>(static_cast<int>(position));
    return true;
}

LRESULT CSignalGeneratorPage::OnStartEdit(WORD, WORD, HWND, BOOL&)
{
    // Setting an up-down's position rewrites its edit's text and raises EN_CHANGE. Without the
    // flag a start of 440.4 would come back from Refresh as 440. No Refresh follows here, as it
    // would reset the text during typing.
    if (!m_updating && ReadFrequency(352, m_block.start))
        ApplyParameters(&m_block);
    return 0;
}

LRESULT CSignalGeneratorPage::OnEndEdit(WORD, WORD, HWND, BOOL&)
{
    if (!m_updating && ReadFrequency(355, m_block.end))
        ApplyParameters(&m_block);
    return 0;
}

LRESULT CSignalGeneratorPage::OnStartSpin(int, LPNMHDR, BOOL&)
{
    // UDN_DELTAPOS arrives before the position moves, so this reads the value from before the
    // step. The block is sent even when the read leaves start unchanged.
    ReadFrequency(352, m_block.start);
    ApplyParameters(&m_block);
    return 0; // the change is allowed
}

LRESULT CSignalGeneratorPage::OnEndSpin(int, LPNMHDR, BOOL&)
{
    ReadFrequency(355, m_block.end);
    ApplyParameters(&m_block);
    return 0;
}

HRESULT CSignalGeneratorPage::Refresh()
{
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return E_FAIL;
    m_updating = true;
    pages::SetControlValue(m_hWnd, 356, AmplitudeToPosition(m_block.amplitude));
    // The place in this array is the type number and must match the sink map's template arguments:
    // 349 is type 3.
    const int options[] = {345, 346, 347, 349};
    for (int type = 0; type < 4; ++type)
        pages::SetControlBool(m_hWnd, options[type], m_block.type == type);
    ::SendDlgItemMessageW(m_hWnd, 280, CB_SETCURSEL, static_cast<WPARAM>(m_block.sweep), 0);
    // An exponential sweep needs frequencies above 0.
    const int lowest = m_block.sweep == 2 ? 1 : 0;
    // Half the sample rate, so 22050 at 44100. The range is set before the positions because the
    // up-down holds a position to its range: a start of 30000 then shows as 22050, while the block
    // keeps 30000.
    const int highest = static_cast<int>(GetSampleRate() / 2);
    for (int upDown : {352, 355})
        ::SendDlgItemMessageW(m_hWnd, upDown, UDM_SETRANGE32, static_cast<WPARAM>(lowest), highest);
    ::SendDlgItemMessageW(m_hWnd, 352, UDM_SETPOS32, 0,
                          pages::TruncatePosition(static_cast<double>(m_block.start) + 0.5));
    ::SendDlgItemMessageW(m_hWnd, 355, UDM_SETPOS32, 0,
                          pages::TruncatePosition(static_cast<double>(m_block.end) + 0.5));
    m_updating = false;
    return S_OK;
}

LRESULT CSignalGeneratorPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    // Filled before Refresh, which can select only an entry that exists. The order fixes the mode
    // numbers: the third string is mode 2.
    for (UINT id : {176u, 180u, 185u})
        ::SendDlgItemMessageW(m_hWnd, 280, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(effects::String(id)));
    Refresh();
    AtlAdviseSinkMap(this, true);
    return TRUE;
}
