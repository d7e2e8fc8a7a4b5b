/*
 * Turns a click on either option control into a direction byte, sends the whole block, then reads
 * it back to set both controls.
 */
#include "PhonoPage.h"

#include "PageResources.h"

HINSTANCE CPhonoPage::GetResourceInstance() { return pages::ResourceInstance(); }

HRESULT CPhonoPage::Choose(std::uint8_t direction)
{
    m_block.direction = direction;
    ApplyParameters(&m_block);
    Refresh();
    return S_OK;
}

HRESULT CPhonoPage::OnEmphasis() { return Choose(1); }

HRESULT CPhonoPage::OnDeemphasis() { return Choose(0); }

HRESULT CPhonoPage::Refresh()
{
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return S_OK;
    // Any direction byte but 0 is the emphasis.
    pages::SetControlBool(m_hWnd, 295, m_block.direction == 0);
    pages::SetControlBool(m_hWnd, 294, m_block.direction != 0);
    return S_OK;
}

LRESULT CPhonoPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    Refresh();
    // Connected after the first Refresh, so events fired while the controls are filled reach no
    // handler here.
    AtlAdviseSinkMap(this, true);
    return TRUE;
}
