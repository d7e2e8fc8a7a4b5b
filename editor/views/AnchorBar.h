// CAnchorBar: a docking pane listing the markers of the active wave window, labels in one
// mode and regions and sampler loops in the other. A click selects the marker's stretch,
// Delete removes the selected markers and F2 renames one, each as one undoable edit. It
// follows the active view as a view link and rebuilds on every refresh.
#pragma once

#include "app/HarmolithApp.h"
#include "afx/afxbars.h"
#include "afx/afxcmn.h"

class CWaveView;

class CAnchorBar : public CDockablePane, public CViewLink {
public:
    CAnchorBar() = default;
    ~CAnchorBar() override;
    void SetLabelMode() { m_bLabelMode = true; }
    void SetRegionMode() { m_bLabelMode = false; }
    BOOL CreatePane(LPCTSTR caption, CWnd* parent, UINT id);

    // CViewLink
    void ActiveViewChanged(CView* view) override;
    void Refresh() override;

    // What a user does in the list, public so tests do it the same way.
    void OnRowClicked(int row);
    void DeleteSelected();
    void RenameRow(int row, LPCTSTR name);

    CListCtrl m_list;
    bool m_bLabelMode = true;
    CWaveView* m_pView = nullptr;

protected:
    BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result) override;
    void ClearRows();
};
