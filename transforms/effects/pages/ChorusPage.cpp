/*
 * Turns fader positions into the fields of a ChorusBlock and back. Each handler changes one field
 * of m_block and passes on the whole block, so the other fields must already be current; Refresh
 * reads them from the transform. OnInitDialog fills the faders before it connects the events.
 */
#include "ChorusPage.h"

#include "ModulationRows.h"

HINSTANCE CChorusPage::GetResourceInstance() { return pages::ResourceInstance(); }

HRESULT CChorusPage::OnChorusLevelChange(LONG p)
{
    m_block.level = pages::PositionToLevel(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CChorusPage::OnDryLevelChange(LONG p)
{
    m_block.dry = pages::PositionToLevel(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CChorusPage::OnFeedbackChange(LONG p)
{
    m_block.feedback = pages::Thousandths(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CChorusPage::OnDepthChange(LONG p)
{
    m_block.depthMs = pages::Hundredths(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CChorusPage::OnFrequencyChange(LONG p)
{
    m_block.frequency = pages::Hundredths(p);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CChorusPage::Refresh()
{
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return E_FAIL;
    // 256 is this page's own level fader; the other four rows have fixed ids.
    pages::ShowModulationRows(m_hWnd, m_block, 256);
    return S_OK;
}

LRESULT CChorusPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    Refresh();
    AtlAdviseSinkMap(this, true);
    return TRUE;
}
