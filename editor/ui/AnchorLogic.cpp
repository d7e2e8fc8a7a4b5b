/*
 * Records where the edges of a dialog's controls lie relative to the client area and moves the
 * controls when that area changes. SetWindow comes first, then AddAnchor for each control while
 * the window still has its design size, then Relayout after size changes.
 */
#include "ui/AnchorLogic.h"

CAnchorLogic::~CAnchorLogic() { m_Anchors.RemoveAll(); }

void CAnchorLogic::AddAnchor(UINT id, UINT flags)
{
    HWND ctl = ::GetDlgItem(m_hWnd, static_cast<int>(id));
    if (!ctl)
        return;
    RECT wr;
    ::GetWindowRect(ctl, &wr);
    POINT tl{wr.left, wr.top}, br{wr.right, wr.bottom};
    ::ScreenToClient(m_hWnd, &tl);
    ::ScreenToClient(m_hWnd, &br);
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    LONG W = client.right, H = client.bottom;
    // An edge tied to the far side is stored as a negative offset: in a client 400 wide, a right
    // edge at 390 with ANCHOR_RIGHT becomes -10, and at width 500 Relayout puts it at 490. Left
    // and right flags together stretch the control.
    CAnchorInfo a{id,
                  flags,
                  (flags & ANCHOR_LEFT) ? tl.x : tl.x - W,
                  (flags & ANCHOR_TOP) ? tl.y : tl.y - H,
                  (flags & ANCHOR_RIGHT) ? br.x - W : br.x,
                  (flags & ANCHOR_BOTTOM) ? br.y - H : br.y};
    m_Anchors.AddTail(a);
}

void CAnchorLogic::Relayout()
{
    RECT client;
    if (!::GetClientRect(m_hWnd, &client))
        return;
    if (client.right == m_nLastWidth && client.bottom == m_nLastHeight)
        return;
    LONG W = std::max<LONG>(client.right, m_nMinWidth);
    LONG H = std::max<LONG>(client.bottom, m_nMinHeight);
    for (POSITION pos = m_Anchors.GetHeadPosition(); pos;) {
        const CAnchorInfo& a = m_Anchors.GetNext(pos);
        HWND ctl = ::GetDlgItem(m_hWnd, static_cast<int>(a.id));
        if (!ctl)
            continue;
        RECT r{(a.flags & ANCHOR_LEFT) ? a.left : a.left + W, (a.flags & ANCHOR_TOP) ? a.top : a.top + H,
               (a.flags & ANCHOR_RIGHT) ? a.right + W : a.right, (a.flags & ANCHOR_BOTTOM) ? a.bottom + H : a.bottom};
        // Controls that would collapse or reach past the layout area are hidden; the others are
        // shown again.
        bool hide = r.right <= r.left || r.bottom <= r.top || r.right > W || r.bottom > H;
        ::ShowWindow(ctl, hide ? SW_HIDE : SW_SHOWNA);
        RECT cur;
        ::GetWindowRect(ctl, &cur);
        POINT tl{cur.left, cur.top}, br{cur.right, cur.bottom};
        ::ScreenToClient(m_hWnd, &tl);
        ::ScreenToClient(m_hWnd, &br);
        if (tl.x != r.left || tl.y != r.top || br.x != r.right || br.y != r.bottom)
            ::MoveWindow(ctl, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
    m_nLastWidth = W;
    m_nLastHeight = H;
}
