/*
 * Carries the envelope between the parameter block and the graph control. A moved point changes
 * one slot, while an insertion or deletion shifts the indices, so ReadCurve copies every point
 * again. Refresh rebuilds the graph from the block.
 */
#include "VolumeCurvePage.h"

#include "PageResources.h"

HINSTANCE CVolumeCurvePage::GetResourceInstance() { return pages::ResourceInstance(); }

HRESULT CVolumeCurvePage::OnPointChange(SHORT index, FLOAT x, FLOAT y)
{
    if (index < 0 || index >= CVolumeCurveTransform::kMaxPoints)
        return S_OK;
    m_block.points[index][0] = x;
    m_block.points[index][1] = y;
    // No Refresh follows, since it would remove and add every point while the user is moving one.
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CVolumeCurvePage::ReadCurve()
{
    CComPtr<IGraphControl> graph;
    HRESULT hr = pages::QueryControl(m_hWnd, 310, IID_IGraphControl, graph);
    if (FAILED(hr))
        return hr;
    LONG count = 0;
    graph->GetPointCount(&count);
    // The block has 128 slots; the editor's own limit keeps it there, this keeps the
    // block whole whatever the editor reports.
    if (count < 0)
        count = 0;
    if (count > CVolumeCurveTransform::kMaxPoints)
        count = CVolumeCurveTransform::kMaxPoints;
    m_block.count = static_cast<std::int16_t>(count);
    for (LONG i = 0; i < count; ++i) {
        LONG kind = 0;
        graph->GetPoint(i, &m_block.points[i][0], &m_block.points[i][1], &kind);
    }
    // Clears the slots past the count, so deleted points do not stay in the block: with 3 points,
    // slots 3 to 127 become zero.
    for (int i = count; i < CVolumeCurveTransform::kMaxPoints; ++i)
        m_block.points[i][0] = m_block.points[i][1] = 0.0f;
    graph.Release();
    ApplyParameters(&m_block);
    return S_OK;
}

HRESULT CVolumeCurvePage::Refresh()
{
    ReadParameters(&m_block, sizeof m_block);
    if (!m_hWnd || !::IsWindow(m_hWnd))
        return E_FAIL;
    CComPtr<IGraphControl> graph;
    HRESULT hr = pages::QueryControl(m_hWnd, 310, IID_IGraphControl, graph);
    if (FAILED(hr))
        return hr;
    // Points and grid lines are added anew below, so without clearing they would pile up at each
    // Refresh.
    graph->RemoveAllPoints();
    graph->RemoveAllGridLines();
    for (float level : {0.25f, 0.5f, 0.75f})
        graph->AddGridLine(level, -1);
    // The first and last points get kind 5 and those between get 1; with 3 points the kinds are 5,
    // 1, 5.
    const int n = CVolumeCurveTransform::UsedPoints(m_block.count);
    for (int i = 0; i < n; ++i)
        graph->AddPoint(m_block.points[i][0], m_block.points[i][1], i == 0 || i == n - 1 ? 5 : 1);
    graph.Release();

    return ShowSection(277);
}

LRESULT CVolumeCurvePage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    InitBase();
    AtlAdviseSinkMap(this, true);
    Refresh();
    return TRUE;
}
