/*
 * Keeps a FlangerBlock in step with five faders and one option. Each fader handler scales one
 * position into the block and passes the whole block on; the stereo click does the same with a
 * flag. Refresh goes the other way, and OnInitDialog calls it before the events are connected.
 */
#include "FlangerPage.h"

#include "ModulationRows.h"

HINSTANCE CFlangerPage::GetResourceInstance() { return pages::ResourceInstance(); }

HRESULT CFlangerPage::OnFlangerLevelChange(LONG p)
{
    m_block.level = pages::PositionToLevel(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CFlangerPage::OnDryLevelChange(LONG p)
{
    m_block.dry = pages::PositionToLevel(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CFlangerPage::OnFeedbackChange(LONG p)
{
    m_block.feedback = pages::Thousandths(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CFlangerPage::OnDepthChange(LONG p)
{
    m_block.depthMs = pages::Hundredths(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CFlangerPage::OnFrequencyChange(LONG p)
{
    m_block.frequency = pages::Hundredths(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CFlangerPage::OnStereoClick()
{
    const bool wasOn = pages::GetControlBool(m_hWnd, 258);
    // The new flag comes from the option's state before the change, not from m_block, so option
    // and block agree afterwards. Here it is 0 or 1, while Refresh takes any nonzero value as on.
    m_block.stereo = wasOn ? 0 : 1;
    pages::SetControlBool(m_hWnd, 258, !wasOn);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CFlangerPage::Refresh()
{
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return E_FAIL;
    pages::ShowModulationRows(m_hWnd, m_block, 259);
    pages::SetControlBool(m_hWnd, 258, m_block.stereo != 0);
    return S_OK;
}

LRESULT CFlangerPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    Refresh();
    AtlAdviseSinkMap(this, true);
    return TRUE;
}
