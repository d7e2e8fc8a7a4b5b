// CAnchorLogic keeps the controls of a resizable window in place as it
// changes size: each edge of a registered control keeps its distance to the
// window's left/top edge or to its right/bottom edge.
#pragma once

#include "afx/afxwin.h"

// Anchoring flags
#define ANCHOR_LEFT 1
#define ANCHOR_TOP 2
#define ANCHOR_RIGHT 4
#define ANCHOR_BOTTOM 8

struct CAnchorInfo {
    UINT id;
    UINT flags;
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

class CAnchorLogic {
public:
    CAnchorLogic() = default;
    ~CAnchorLogic();
    void SetWindow(HWND hwnd) { m_hWnd = hwnd; }
    void SetMinSize(int cx, int cy)
    {
        m_nMinWidth = cx;
        m_nMinHeight = cy;
    }
    void AddAnchor(UINT id, UINT flags);
    void Relayout();

    int m_nInitialWidth = 0;
    int m_nInitialHeight = 0;
    int m_nMinWidth = 0;
    int m_nMinHeight = 0;
    int m_nLastWidth = 0;
    int m_nLastHeight = 0;
    CList<CAnchorInfo, const CAnchorInfo&> m_Anchors;
    HWND m_hWnd = nullptr;
};
