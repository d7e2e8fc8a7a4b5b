/*
 * Sends the chosen fade function and direction, then redraws the curve from the block read back.
 * Both option handlers and the list handler set one field and go through Send.
 */
#include "VolumeFadePage.h"

#include "EffectSupport.h"
#include "PageResources.h"

HINSTANCE CVolumeFadePage::GetResourceInstance() { return pages::ResourceInstance(); }

// The changed field must be in the block before this call, because Refresh reads the block over
// it. A failed Refresh, as without a window, does not change the result.
HRESULT CVolumeFadePage::Send()
{
    ApplyParameters(&m_block);
    // The curve follows at once.
    Refresh();
    return S_OK;
}

HRESULT CVolumeFadePage::OnFadeIn()
{
    m_block.direction = 0;
    return Send();
}

HRESULT CVolumeFadePage::OnFadeOut()
{
    m_block.direction = 1;
    return Send();
}

LRESULT CVolumeFadePage::OnFunctionChange(WORD, WORD, HWND, BOOL&)
{
    // The list index is the function number, so it depends on the order in which OnInitDialog adds
    // the strings.
    m_block.function = static_cast<std::int16_t>(::SendDlgItemMessageW(m_hWnd, 281, CB_GETCURSEL, 0, 0));
    Send();
    return 0;
}

HRESULT CVolumeFadePage::Refresh()
{
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return E_FAIL;
    ::SendDlgItemMessageW(m_hWnd, 281, CB_SETCURSEL, static_cast<WPARAM>(m_block.function), 0);
    // A direction other than 0 or 1 fades out, and neither option shows it.
    pages::SetControlBool(m_hWnd, 278, m_block.direction == 0);
    pages::SetControlBool(m_hWnd, 279, m_block.direction == 1);

    CComPtr<IGraphControl> graph;
    HRESULT hr = pages::QueryControl(m_hWnd, 310, IID_IGraphControl, graph);
    if (FAILED(hr))
        return hr;
    graph->RemoveAllPoints();
    const bool out = m_block.direction != 0;
    for (int i = 0; i < kCurvePoints; ++i) {
        // Dividing by 99 rather than 100 makes the last of the 100 points land exactly on 1. For a
        // fade out the same gains are mirrored in time: the gain at 0 is drawn at 1.
        const float x = static_cast<float>(i) / static_cast<float>(kCurvePoints - 1);
        const float y = fade::Gain(m_block.function, x);
        // Points of a shown curve: the graph draws the line through them.
        graph->AddPoint(out ? 1.0f - x : x, y, 0);
    }
    graph.Release();

    return ShowSection(277);
}

LRESULT CVolumeFadePage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    for (UINT id : {229u, 231u, 233u, 238u})
        ::SendDlgItemMessageW(m_hWnd, 281, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(effects::String(id)));
    Refresh();
    AtlAdviseSinkMap(this, true);
    return TRUE;
}
