/*
 * Edits a table of gains, addressed as gain[input row][output], one output column at a time.
 * Opening the dialog fills the selector, hides the rows not in use and shows column 0; a new
 * selection shows another column. Fader moves and Invert clicks both end in GainChange, which
 * joins magnitude and sign and passes on the whole block. m_output ties these paths together, as
 * it picks the column that is shown and written.
 */
#include "ChannelMixerPage.h"

#include "EffectSupport.h"
#include "PageResources.h"

#include <cmath>

HINSTANCE CChannelMixerPage::GetResourceInstance() { return pages::ResourceInstance(); }

CChannelMixerPage::Layout CChannelMixerPage::LayoutFor(int channels)
{
    const std::vector<UINT> six = {271, 272, 273, 274, 275, 276};
    switch (channels) {
    case 1: return {{273}, 1};
    case 2: return {{271, 272}, 2};
    case 6: return {six, 6};
    case 8: return {{271, 272, 273, 274, 275, 276, 277, 278}, 8};
    // 3, 4, 5 and 7 channels: six outputs to choose from, every row shown.
    default: return {six, kRows};
    }
}

HRESULT CChannelMixerPage::OnOutputChange(SHORT index)
{
    if (index < 0 || index >= kRows)
        return S_OK;
    m_output = index;
    Refresh();
    return S_OK;
}

HRESULT CChannelMixerPage::GainChange(int row, LONG value)
{
    if (pages::GetControlBool(m_hWnd, kInvert[row]))
        value = -value;
    // A fader at 750 with Invert on arrives here as -750 and is stored as -0.75.
    m_block.gain[row][m_output] = static_cast<float>(static_cast<double>(value) / 1000.0);
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CChannelMixerPage::InvertClick(int row)
{
    // The new state must be set first, because GainChange reads the sign back from the option.
    pages::SetControlBool(m_hWnd, kInvert[row], !pages::GetControlBool(m_hWnd, kInvert[row]));
    return GainChange(row, pages::GetControlValue(m_hWnd, kSlider[row]));
}

HRESULT CChannelMixerPage::Refresh()
{
    // Read before the window test, so m_block is brought up to date even while the page has no
    // window.
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return E_FAIL;
    // Hidden rows are set too.
    for (int r = 0; r < kRows; ++r)
        pages::SetControlValue(
            m_hWnd, kSlider[r],
            pages::RoundPosition(std::fabs(static_cast<double>(m_block.gain[r][m_output])) * 1000.0));
    for (int r = 0; r < kRows; ++r)
        pages::SetControlBool(m_hWnd, kInvert[r], m_block.gain[r][m_output] < 0.0f);
    return S_OK;
}

LRESULT CChannelMixerPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    CComPtr<ISelectorControl> selector;
    if (SUCCEEDED(pages::QueryControl(m_hWnd, 292, IID_ISelectorControl, selector))) {
        const Layout layout = LayoutFor(GetChannelCount());
        for (UINT id : layout.items)
            selector->AddItem(CComBSTR(effects::String(id)));
        selector->SelectItem(0);
        if (layout.items.size() == 1)
            ::SetDlgItemTextW(m_hWnd, kLabel[0], effects::String(273));
        for (int r = layout.rows; r < kRows; ++r)
            for (int id : {kLabel[r], kSlider[r], kInvert[r]})
                if (HWND item = ::GetDlgItem(m_hWnd, id))
                    ::ShowWindow(item, SW_HIDE);
    }
    m_output = 0;
    Refresh();
    // Connected last, so that filling the controls above does not come back as edits.
    AtlAdviseSinkMap(this, true);
    return TRUE;
}
