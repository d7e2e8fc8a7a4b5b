// What the dynamics and ambience pages share: hosted controls by id, the response
// graphs' logarithmic grid and their filled curve.
#pragma once

#include "BaseTransformPage.h"

#include "afx/axhost.h"

#include <functional>
#include <vector>

namespace dynamics_pages {

// The control hosted at id, or empty; *hr (when given) tells why it is empty.
template <class I> CComPtr<I> Hosted(HWND dlg, int id, REFIID iid, HRESULT* hr = nullptr)
{
    CComPtr<I> control;
    const HRESULT r = afx::QueryHostedControl(dlg, id, iid, reinterpret_cast<void**>(&control));
    if (hr)
        *hr = FAILED(r) ? r : (control ? S_OK : E_FAIL);
    return control;
}

// The graphs' vertical grid: 20, 30 .. 90, 100, 200 .. Hz, all below nyq (none at
// or below 20 Hz).
std::vector<LONG> GridFrequencies(LONG nyq);

// Fills each pixel column of the plot from its bottom up to the height `level` gives
// (0 bottom, 1 top) for the column's position 0..1, with a 1-pixel pen of the
// response colour. The rows count from the plot's top, which the graph passes inside
// its frame.
void FillResponse(HDC dc, int left, int top, int right, int bottom, const std::function<double(double)>& level);

} // namespace dynamics_pages
