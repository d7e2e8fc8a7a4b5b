// CMainFrame: the editor's MDI main window with its menu bar, tool bars and status bar.
#pragma once

#include "views/ZoomBar.h"
#include "afx/afxbars.h"

class CAnchorBar;
class CAnalyzerBar;
class COutLevelBar;

class CMainFrame : public CMDIFrameWndEx {
    DECLARE_DYNAMIC(CMainFrame)
public:
    CMainFrame() = default;
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;
    void RecalcLayout(BOOL notify = TRUE) override;
    BOOL OnShowPopupMenu(CMFCPopupMenu* popup) override;

    CMFCMenuBar m_wndMenuBar;
    CMFCStatusBar m_wndStatusBar;
    CMFCToolBar m_wndToolBar, m_wndTransportBar, m_wndVolumeBar, m_wndEffectsBar, m_wndEnhancementsBar,
        m_wndChannelsBar;
    // The vertical zoom of the active wave window.
    CZoomBar m_wndZoomBar;
    BOOL m_bFullScreen = FALSE;
    WINDOWPLACEMENT m_wpPrev{};
    int m_nStandardToolBarHeight = -1;
    // The marker list panes of the wave windows.
    CAnchorBar* m_pRegionList = nullptr;
    CAnchorBar* m_pLabelList = nullptr;
    // Output volume and the four analyzers the playback device feeds: level meter, playback
    // position, FFT analyzer, phase correlation.
    COutLevelBar* m_pOutLevel = nullptr;
    CAnalyzerBar* m_pAnalyzers[4] = {};
    void AttachAnalyzers();
    // Fills the drop-down list of the Undo or Redo button with the active document's steps.
    void FillUndoRedoMenu(CMFCPopupMenu* popup, bool redo);
    // The menu whose placeholder became the plug-in list, where the list stands in it and
    // how many items it took: every opening builds it again from the active wave document,
    // whose entries the commands 5000 and on then name.
    HMENU m_hPlugInMenu = nullptr;
    int m_nPlugInAt = 0, m_nPlugInItems = 0;
    CString m_strPlugInPlaceholder;
    ~CMainFrame() override;

    // The hand-off receiver: every call answers 2.
    LRESULT OnHandOff(WPARAM wp, LPARAM lp);
    static constexpr const char16_t* kWindowClass = u"Harmolith:3D006557-73F9-4673-82C7-4A9DD697D6E7";

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCT cs);
    void OnCloseAll();
    void OnToggleBar(UINT id);
    void OnUpdateToggleBar(CCmdUI* cmdUI);
    void OnFullScreen();
    void OnUpdateFullScreen(CCmdUI* cmdUI);
    void OnTimeFormat(UINT id);
    void OnUpdateTimeFormat(CCmdUI* cmdUI);
    void OnCustomize();
    void OnGetMinMaxInfo(MINMAXINFO* mmi);
    void OnSysCommand(UINT id, LPARAM lp);
    LRESULT OnPowerBroadcast(WPARAM wp, LPARAM lp);
    LRESULT OnResetToolbar(WPARAM wp, LPARAM lp);
    void OnAlwaysEnabled(CCmdUI* cmdUI) { cmdUI->Enable(TRUE); }
    void OnToggleMarkerList(UINT id);
    void OnUpdateMarkerList(CCmdUI* cmdUI);
    void CreateMarkerLists();
    void CreateOutputPanes();
    void OnToggleAnalyzer(UINT id);
    void OnUpdateAnalyzer(CCmdUI* cmdUI);
    CDockablePane* PaneForCommand(UINT id);
    BOOL CreateBar(CMFCToolBar& bar, UINT id, UINT resource, UINT title);
    BOOL CreateZoomBar();
    CMFCToolBar* BarForCommand(UINT id);
};
