// The Undo and Redo buttons' drop-downs: CUndoButton (the tool bar button with its arrow),
// CUndoMenu (the pop-up), CUndoBar (its content: the step list above a label strip) and
// CUndoListBox (the list). Moving down the list selects every step from the top to the one
// under the mouse; releasing there undoes (redoes) that many at once through the button's
// command. The chosen count is one number for the whole program. UI thread only.
#pragma once

#include <vector>

#include "afx/afxbars.h"
#include "afx/afxcmn.h"

class CUndoBar;

class CUndoButton : public CMFCToolBarMenuButton {
    DECLARE_DYNCREATE(CUndoButton)
public:
    CUndoButton() = default;
    // A drop-down button for `id` with the command's picture.
    CUndoButton(UINT id, LPCTSTR text);
    void SetRedo(BOOL redo) { m_bRedo = redo; }
    BOOL IsRedo() const { return m_bRedo; }
    CMFCPopupMenu* CreatePopupMenu() override;
    void OnChangeParentWnd(CWnd* parent) override;
    BOOL IsEmptyMenuAllowed() const override { return TRUE; }
    void CopyFrom(const CMFCToolBarButton& src) override;

    BOOL m_bRedo = FALSE;
    // The steps the list shows, top first.
    std::vector<CString> m_names;
};

class CUndoListBox : public CListBox {
public:
    explicit CUndoListBox(CUndoBar* bar) : m_pBar(bar) {}
    // Clicks never change the selection; moving does.
    BOOL PreTranslateMessage(MSG* msg) override;

protected:
    DECLARE_MESSAGE_MAP()
    void OnMouseMove(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    CUndoBar* m_pBar;
};

class CUndoBar : public CMFCPopupMenuBar {
    DECLARE_DYNCREATE(CUndoBar)
public:
    CUndoBar() : m_list(this) {}
    CSize CalcSize(BOOL vertical) override;
    // The parent button's names into the list, in their order.
    void FillList();
    void SetLabel(const CString& label);
    const CString& GetLabel() const { return m_label; }
    void SetDocument(CDocument* doc) { m_pDocument = doc; }
    CDocument* GetDocument() const { return m_pDocument; }
    // The button whose drop-down this bar fills, or null.
    CUndoButton* GetParentButton() const;
    // The selected-step count: what Undo and Redo take next, 1 unless the list chose.
    static int GetActionCount();
    static void ResetActionCount();
    static void SetActionCount(int steps);
    // Carries out the list's choice: the selected count, the button's command, the pop-up closed.
    void PerformAction();

    CUndoListBox m_list;

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCT cs);
    void OnSize(UINT type, int cx, int cy);
    void OnPaint();
    BOOL OnEraseBkgnd(CDC*) { return TRUE; }

    CRect m_labelRect;
    int m_nLabelHeight = 0;
    CString m_label;
    CDocument* m_pDocument = nullptr;
};

class CUndoMenu : public CMFCPopupMenu {
    DECLARE_DYNCREATE(CUndoMenu)
public:
    CUndoMenu() = default;
    CMFCPopupMenuBar* GetMenuBar() override { return &m_bar; }
    CUndoBar m_bar;

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCT cs);
};
