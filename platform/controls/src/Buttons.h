// Press tracking shared by the controls that act on a click: a press inside
// and a release inside is a click; Space and Return click too.
//
// Thread: the UI thread, from the owning control's message handling; it locks nothing.
#pragma once

#include "afx/winuser.h"

namespace controls {

class ClickTracker {
public:
    // True when the message completes a click; `handled` when it was ours.
    bool Feed(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, bool enabled, bool& handled)
    {
        handled = false;
        switch (msg) {
        case WM_LBUTTONDOWN:
            handled = true;
            if (!enabled)
                return false;
            down_ = true;
            SetCapture(hwnd);
            SetFocus(hwnd);
            return false;
        case WM_LBUTTONUP: {
            handled = true;
            bool was = down_;
            down_ = false;
            if (GetCapture() == hwnd)
                ReleaseCapture();
            RECT rc{};
            GetClientRect(hwnd, &rc);
            POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            return was && enabled && PtInRect(&rc, pt);
        }
        case WM_KEYDOWN:
            if (wp == VK_SPACE || wp == VK_RETURN) {
                handled = true;
                return enabled;
            }
            return false;
        default: return false;
        }
    }
    bool Down() const { return down_; }
    void Cancel() { down_ = false; }

private:
    bool down_ = false;
};

} // namespace controls
