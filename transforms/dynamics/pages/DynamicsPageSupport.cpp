/*
 * Works out the grid lines of a logarithmic frequency axis and paints a response curve as a filled
 * area.
 */
#include "DynamicsPageSupport.h"

namespace dynamics_pages {

std::vector<LONG> GridFrequencies(LONG nyq)
{
    std::vector<LONG> lines;
    if (nyq <= 20)
        return lines;
    LONG f = 20, step = 10;
    do {
        lines.push_back(f);
        // At 100 the step grows from 10 to 100, so 200 follows; at 1000 it becomes 1000.
        if (f >= 10 * step)
            step *= 10;
        f += step;
    } while (f < nyq);
    return lines;
}

void FillResponse(HDC dc, int left, int top, int right, int bottom, const std::function<double(double)>& level)
{
    HPEN pen = ::CreatePen(PS_SOLID, 1, RGB(156, 186, 206));
    // Restoring this state deselects the pen, which must happen before it is deleted.
    const int saved = ::SaveDC(dc);
    ::SelectObject(dc, pen);
    const int width = right - left, height = bottom - top;
    for (int i = left; i < right; ++i) {
        const double n = level(static_cast<double>(i - left) / width);
        int y = top + static_cast<int>((1.0 - n) * height + 0.5);
        if (y > bottom - 1)
            y = bottom - 1;
        ::MoveToEx(dc, i, bottom - 1, nullptr);
        ::LineTo(dc, i, y);
    }
    ::RestoreDC(dc, saved);
    ::DeleteObject(pen);
}

} // namespace dynamics_pages
