/*
 * Builds the drop-down step list and turns a mouse release in it into a command. The button makes
 * a new pop-up, the pop-up creates its embedded bar as a child window, and the bar creates the
 * list. Mouse moves in the list set the selection and the label; a release calls PerformAction,
 * which stores the count in g_actionCount and posts the button's command, so the command's handler
 * can ask GetActionCount how many steps to take.
 */
#include "ui/UndoBar.h"

#include "win/strings.h"

IMPLEMENT_DYNCREATE(CUndoButton, CMFCToolBarMenuButton)
IMPLEMENT_DYNCREATE(CUndoBar, CMFCPopupMenuBar)
IMPLEMENT_DYNCREATE(CUndoMenu, CMFCPopupMenu)

namespace {

constexpr UINT kUndoActions = 268;
constexpr UINT kRedoActions = 269;
constexpr int kListId = 1;

// PerformAction leaves the chosen count standing; ResetActionCount puts it back to 1.
int g_actionCount = 1;

HFONT MenuFont() { return static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT)); }

// The default wording is added only where the module has none under that id, so a string already
// there wins. With redo and a count of 3 the default gives "Redo 3 Actions".
CString ActionsText(bool redo, int count)
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    if (!r.String(kUndoActions))
        r.AddString(kUndoActions, u"Undo %d Actions");
    if (!r.String(kRedoActions))
        r.AddString(kRedoActions, u"Redo %d Actions");
    return CString(win::Format(AfxLoadString(redo ? kRedoActions : kUndoActions).GetString(), count).c_str());
}

} // namespace

// ===== the button =====

CUndoButton::CUndoButton(UINT id, LPCTSTR text) : CMFCToolBarMenuButton(id, nullptr, -1, text)
{
    m_bDrawDownArrow = TRUE;
}

CMFCPopupMenu* CUndoButton::CreatePopupMenu()
{
    // No pop-up while the tool bars are being customised.
    if (CMFCToolBar::IsCustomizeMode())
        return nullptr;
    return new CUndoMenu;
}

void CUndoButton::OnChangeParentWnd(CWnd* parent)
{
    CMFCToolBarMenuButton::OnChangeParentWnd(parent);
    m_bDrawDownArrow = TRUE;
}

void CUndoButton::CopyFrom(const CMFCToolBarButton& src)
{
    CMFCToolBarMenuButton::CopyFrom(src);
    // The source may be another kind of button; then the direction and names held here stay as
    // they are.
    if (auto* u = dynamic_cast<const CUndoButton*>(&src); u && u != this) {
        m_bRedo = u->m_bRedo;
        m_names = u->m_names;
    }
    m_bDrawDownArrow = TRUE;
}

// ===== the pop-up =====

BEGIN_MESSAGE_MAP(CUndoMenu, CMFCPopupMenu)
ON_WM_CREATE()
END_MESSAGE_MAP()

int CUndoMenu::OnCreate(LPCREATESTRUCT)
{
    // The bar's fixed size is needed before its window exists. With a menu animation the bar
    // starts hidden, and -1 stops the creation of the pop-up.
    CSize size = m_bar.CalcSize(TRUE);
    if (!m_bar.CreateEx(0, nullptr, u"", WS_CHILD | (GetAnimationType() ? 0 : WS_VISIBLE) | WS_CLIPCHILDREN,
                        CRect(0, 0, size.cx, size.cy), this, 1))
        return -1;
    return 0;
}

// ===== the bar =====

BEGIN_MESSAGE_MAP(CUndoBar, CMFCPopupMenuBar)
ON_WM_CREATE()
ON_WM_SIZE()
ON_WM_PAINT()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CSize CUndoBar::CalcSize(BOOL) { return CSize(160, 115); }

int CUndoBar::OnCreate(LPCREATESTRUCT)
{
    // The font measured in a memory DC: a window's DC draws only while it paints.
    HDC dc = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, MenuFont());
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    // The two extra pixels are the one-pixel margin above and below that OnPaint takes off again.
    m_nLabelHeight = tm.tmHeight + 2;
    // Multiple selection lets a whole run of rows be marked. The 10 x 10 size is provisional,
    // since OnSize places the list.
    if (!m_list.Create(u"ListBox", u"",
                       WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY | LBS_MULTIPLESEL | LBS_NOINTEGRALHEIGHT,
                       CRect(0, 0, 10, 10), this, kListId))
        return -1;
    m_list.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(MenuFont()), FALSE);
    return 0;
}

void CUndoBar::OnSize(UINT, int cx, int cy)
{
    // The strip takes the bottom and the list the rest: a height of 115 with a strip of 18 puts
    // the list at 0 to 97. A bar lower than the strip gives the list no height.
    m_labelRect = CRect(0, std::max(0, cy - m_nLabelHeight), cx, cy);
    if (m_list.m_hWnd)
        m_list.SetWindowPos(nullptr, 0, 0, cx, m_labelRect.top, SWP_NOZORDER);
}

// Fills the whole client area itself, because the erase handler paints nothing.
void CUndoBar::OnPaint()
{
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    dc.FillSolidRect(&rc, RGB(232, 238, 255));
    CRect text = m_labelRect;
    text.DeflateRect(1, 1);
    HGDIOBJ old = dc.SelectObject(MenuFont());
    dc.SetTextColor(::GetSysColor(COLOR_BTNTEXT));
    dc.SetBkMode(TRANSPARENT);
    dc.DrawText(m_label, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    dc.SelectObject(old);
}

CUndoButton* CUndoBar::GetParentButton() const
{
    auto* menu = dynamic_cast<CMFCPopupMenu*>(GetParent());
    return menu ? dynamic_cast<CUndoButton*>(menu->GetParentButton()) : nullptr;
}

// Needs the bar inside its pop-up, as the names come from the pop-up's button; without one the
// list ends up empty.
void CUndoBar::FillList()
{
    m_list.ResetContent();
    if (CUndoButton* b = GetParentButton())
        for (const CString& n : b->m_names)
            m_list.AddString(n);
}

void CUndoBar::SetLabel(const CString& label)
{
    m_label = label;
    // UpdateWindow paints at once, so the label keeps pace with the mouse instead of waiting for
    // the queue to empty.
    InvalidateRect(&m_labelRect, TRUE);
    UpdateWindow();
}

int CUndoBar::GetActionCount() { return g_actionCount; }
void CUndoBar::ResetActionCount() { g_actionCount = 1; }
// Zero and negative counts, such as a list box error, become 1.
void CUndoBar::SetActionCount(int steps) { g_actionCount = steps > 0 ? steps : 1; }

// The count is stored before the command is posted. Posting lets the command run after this method
// has returned, and closing comes last because the bar is a member of the pop-up.
void CUndoBar::PerformAction()
{
    SetActionCount(m_list.GetSelCount());
    auto* menu = dynamic_cast<CMFCPopupMenu*>(GetParent());
    CUndoButton* button = GetParentButton();
    if (button) {
        CWnd* target = menu && menu->GetMessageWnd() ? menu->GetMessageWnd() : GetParent();
        if (target && target->m_hWnd)
            target->PostMessage(WM_COMMAND, MAKEWPARAM(button->m_nID, 0), 0);
    }
    if (menu)
        menu->CloseMenu();
}

// ===== the list =====

BEGIN_MESSAGE_MAP(CUndoListBox, CListBox)
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

BOOL CUndoListBox::PreTranslateMessage(MSG* msg)
{
    // Swallowed so that the list box does not toggle the row under the mouse and break the run
    // from the top.
    if (msg->message == WM_LBUTTONDOWN)
        return TRUE;
    return CListBox::PreTranslateMessage(msg);
}

void CUndoListBox::OnMouseMove(UINT flags, CPoint point)
{
    CListBox::OnMouseMove(flags, point);
    BOOL outside = TRUE;
    int k = static_cast<int>(ItemFromPoint(point, outside));
    if (outside || k < 0 || k >= GetCount())
        return;
    // Marks the run from the top: with five rows and the mouse on index 2, rows 3 and 4 are
    // cleared, rows 0 to 2 are selected and the label counts 3.
    for (int i = k + 1, n = GetCount(); i < n; ++i)
        SetSel(i, FALSE);
    for (int i = 0; i <= k; ++i)
        SetSel(i, TRUE);
    CUndoButton* b = m_pBar->GetParentButton();
    m_pBar->SetLabel(ActionsText(b && b->IsRedo(), k + 1));
}

void CUndoListBox::OnLButtonUp(UINT flags, CPoint point)
{
    CListBox::OnLButtonUp(flags, point);
    BOOL outside = TRUE;
    int k = static_cast<int>(ItemFromPoint(point, outside));
    // A release outside the rows carries out nothing and leaves the pop-up open.
    if (outside || k < 0 || k >= GetCount())
        return;
    m_pBar->PerformAction();
}
