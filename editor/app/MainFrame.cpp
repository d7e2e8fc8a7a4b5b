/*
 * Builds and runs the editor's main window: its menu bar, toolbars, status bar and docked panes,
 * and the commands that show, hide and fill them. OnCreate makes the parts in a fixed order,
 * because the docking of later panes refers to earlier ones, and a -1 from it stops the window
 * from being created. Afterwards the message map drives mostly paired handlers, one that acts and
 * one that sets the menu state. Settings, the playback object and the view links live in theApp.
 * Pop-up menus are completed just before they show, and another process can hand over audio
 * through a named file mapping.
 */
#include "MainFrame.h"

#include <cstdlib>

#include <QToolBar>
#include <QWidget>

#include "views/AnalyzerPanes.h"
#include "views/AnchorBar.h"
#include "document/AudioDoc.h"
#include "HarmolithApp.h"
#include "Resources.h"
#include "views/ViewResources.h"
#include "afx/qtbridge.h"
#include "afx/testscript.h"
#include "ui/UndoBar.h"
#include "com/stream.h"
#include "win/endian.h"
#include "win/filemapping.h"
#include "win/threads.h"

IMPLEMENT_DYNAMIC(CMainFrame, CMDIFrameWndEx)

namespace {
// Windows gives the same message number to every caller that registers the same string, so two
// processes agree on it without a fixed constant. The number is known only at run time, which is
// why the map below uses ON_REGISTERED_MESSAGE. OnHandOff opens a file mapping under the same
// string.
UINT HandOffMessage() { return RegisterWindowMessageW(u"{29B21CF1-F5A3-4bdd-88C9-423BBA7754D3}"); }
const UINT g_handOff = HandOffMessage();
} // namespace

// The range entries rest on the numeric order of the command ids, so an id that falls inside a
// range reaches its handler too. The bar and analyzer lookups answer null for an id they don't
// know, while OnTimeFormat and OnToggleMarkerList treat it as their last choice.
BEGIN_MESSAGE_MAP(CMainFrame, CMDIFrameWndEx)
ON_WM_CREATE()
ON_WM_GETMINMAXINFO()
ON_WM_SYSCOMMAND()
ON_COMMAND(ID_CLOSE_ALL, &CMainFrame::OnCloseAll)
ON_REGISTERED_MESSAGE(g_handOff, &CMainFrame::OnHandOff)
ON_REGISTERED_MESSAGE(AFX_WM_RESETTOOLBAR, &CMainFrame::OnResetToolbar)
ON_MESSAGE(WM_POWERBROADCAST, &CMainFrame::OnPowerBroadcast)
ON_COMMAND_RANGE(ID_VIEW_STANDARD_BAR, ID_VIEW_ZOOM_BAR, &CMainFrame::OnToggleBar)
ON_UPDATE_COMMAND_UI_RANGE(ID_VIEW_STANDARD_BAR, ID_VIEW_ZOOM_BAR, &CMainFrame::OnUpdateToggleBar)
ON_COMMAND_RANGE(ID_VIEW_EFFECTS_BAR, ID_VIEW_VOLUME_BAR, &CMainFrame::OnToggleBar)
ON_UPDATE_COMMAND_UI_RANGE(ID_VIEW_EFFECTS_BAR, ID_VIEW_VOLUME_BAR, &CMainFrame::OnUpdateToggleBar)
ON_COMMAND_RANGE(ID_VIEW_CHANNEL_BAR, ID_VIEW_CHANNEL_BAR, &CMainFrame::OnToggleBar)
ON_UPDATE_COMMAND_UI(ID_VIEW_CHANNEL_BAR, &CMainFrame::OnUpdateToggleBar)
ON_COMMAND(ID_VIEW_FULLSCREEN, &CMainFrame::OnFullScreen)
ON_UPDATE_COMMAND_UI(ID_VIEW_FULLSCREEN, &CMainFrame::OnUpdateFullScreen)
ON_COMMAND_RANGE(ID_TIME_HMSM, ID_TIME_BARS, &CMainFrame::OnTimeFormat)
ON_UPDATE_COMMAND_UI_RANGE(ID_TIME_HMSM, ID_TIME_BARS, &CMainFrame::OnUpdateTimeFormat)
ON_COMMAND(ID_CUSTOMIZE, &CMainFrame::OnCustomize)
ON_UPDATE_COMMAND_UI(ID_ZOOM, &CMainFrame::OnAlwaysEnabled)
ON_UPDATE_COMMAND_UI(ID_VZOOM, &CMainFrame::OnAlwaysEnabled)
ON_COMMAND_RANGE(ID_VIEW_LABEL_LIST, ID_VIEW_REGION_LIST, &CMainFrame::OnToggleMarkerList)
ON_COMMAND_RANGE(ID_VIEW_FFT, ID_VIEW_LEVEL_METER, &CMainFrame::OnToggleAnalyzer)
ON_UPDATE_COMMAND_UI_RANGE(ID_VIEW_FFT, ID_VIEW_LEVEL_METER, &CMainFrame::OnUpdateAnalyzer)
ON_COMMAND_RANGE(ID_VIEW_OUTPUT_VOLUME, ID_VIEW_OUTPUT_VOLUME, &CMainFrame::OnToggleAnalyzer)
ON_UPDATE_COMMAND_UI(ID_VIEW_OUTPUT_VOLUME, &CMainFrame::OnUpdateAnalyzer)
ON_UPDATE_COMMAND_UI_RANGE(ID_VIEW_LABEL_LIST, ID_VIEW_REGION_LIST, &CMainFrame::OnUpdateMarkerList)
END_MESSAGE_MAP()

CMainFrame::~CMainFrame()
{
    // The frame owns these panes, which CreateMarkerLists and CreateOutputPanes made with new. A
    // pane object exists even when its window could not be created, so it is deleted whatever its
    // m_hWnd says.
    delete m_pRegionList;
    delete m_pLabelList;
    delete m_pOutLevel;
    for (CAnalyzerBar* a : m_pAnalyzers)
        delete a;
}

// Makes the four analyzer panes and the output volume pane, docks them around the others and hands
// the analyzers to the playback object. Must run after CreateMarkerLists, because the FFT pane is
// placed beside the region list. A pane whose window fails is left out of the layout and the rest
// go on.
void CMainFrame::CreateOutputPanes()
{
    struct Analyzer {
        CLSID clsid;
        const char16_t* caption;
        UINT id;
        CSize size;
    };
    // The position in this table is the index in m_pAnalyzers, and PaneForCommand and the docking
    // below use these indices as fixed numbers. A reordered row would make a menu command toggle
    // another pane.
    static const Analyzer analyzers[4] = {
        {{0x3C3DAECD, 0xC1C0, 0xA703, {0xBE, 0x1B, 0x64, 0x07, 0x2B, 0x36, 0xAB, 0xD7}},
         u"Level Meters (Output)",
         59424,
         CSize(100, 400)},
        {{0xD6DE02B3, 0x0D8E, 0x5BF9, {0x17, 0xBD, 0xA4, 0xDA, 0x22, 0x5B, 0x36, 0xA7}},
         u"Playback Position",
         59425,
         CSize(100, 100)},
        {{0xE7E086B2, 0x7DF7, 0x7DB4, {0x7D, 0xF0, 0xB4, 0xEE, 0xF7, 0x33, 0xB1, 0x28}},
         u"FFT Analyzer",
         59426,
         CSize(400, 220)},
        {{0xD0B089B9, 0xD773, 0x2B27, {0x4B, 0x91, 0x1A, 0x99, 0x3A, 0xC4, 0x9C, 0x8A}},
         u"Phase Correlation Analyzer",
         59427,
         CSize(50, 100)},
    };
    for (int i = 0; i < 4; ++i) {
        m_pAnalyzers[i] = new CAnalyzerBar;
        // The class is set before CreatePane, so the pane already knows which analyzer it hosts
        // when its window is made.
        m_pAnalyzers[i]->SetAnalyzerClass(analyzers[i].clsid);
        if (m_pAnalyzers[i]->CreatePane(analyzers[i].caption, this, analyzers[i].id, analyzers[i].size))
            m_pAnalyzers[i]->EnableDocking(CBRS_ALIGN_ANY);
    }
    // The level meters at the right with the phase correlation below them; the FFT
    // analyzer at the bottom, right of the region list.
    auto made = [&](CDockablePane* p) { return p && p->m_hWnd; };
    if (made(m_pAnalyzers[0]))
        DockPane(m_pAnalyzers[0], AFX_IDW_DOCKBAR_RIGHT);
    if (made(m_pAnalyzers[1]))
        DockPane(m_pAnalyzers[1]);
    // Docked at the bottom first, then moved to the right of the region list if that pane has a
    // window. Without the region list it simply keeps its place at the bottom.
    if (made(m_pAnalyzers[2])) {
        DockPane(m_pAnalyzers[2], AFX_IDW_DOCKBAR_BOTTOM);
        if (made(m_pRegionList))
            m_pAnalyzers[2]->DockToWindow(m_pRegionList, CBRS_ALIGN_RIGHT);
    }
    // Tabs join a group once its neighbours are placed: Qt puts a pane split off a tab
    // group into the group.
    if (made(m_pLabelList) && made(m_pRegionList))
        m_pLabelList->AttachToTabWnd(m_pRegionList, DT_SMART, FALSE);
    // The phase pane splits off below the level meters while these still stand alone. The volume
    // pane joins the level meters as a tab only afterwards, for the reason given above.
    if (made(m_pAnalyzers[3])) {
        DockPane(m_pAnalyzers[3], AFX_IDW_DOCKBAR_RIGHT);
        if (made(m_pAnalyzers[0]))
            m_pAnalyzers[3]->DockToWindow(m_pAnalyzers[0], CBRS_ALIGN_BOTTOM);
    }
    m_pOutLevel = new COutLevelBar;
    if (m_pOutLevel->CreatePane(u"Volume (Output)", this, 59431)) {
        m_pOutLevel->EnableDocking(CBRS_ALIGN_ANY);
        DockPane(m_pOutLevel, AFX_IDW_DOCKBAR_RIGHT);
        if (m_pAnalyzers[0] && m_pAnalyzers[0]->m_hWnd)
            m_pOutLevel->AttachToTabWnd(m_pAnalyzers[0], DT_SMART, FALSE);
    }
    // The playback position floats and starts hidden.
    if (m_pAnalyzers[1] && m_pAnalyzers[1]->m_hWnd) {
        // The rectangle is left, top, right, bottom, so the pane floats 160 wide (260 - 100) and
        // 70 high (220 - 150).
        m_pAnalyzers[1]->FloatPane(CRect(100, 150, 260, 220));
        m_pAnalyzers[1]->ShowPane(FALSE, TRUE, FALSE);
    }
    AttachAnalyzers();
}

// Adds the analyzers to the playback object that theApp holds at the time of the call, and does
// nothing if there is none. No record is kept of what was added, so a second call passes the same
// analyzers to AddAnalyzer again.
void CMainFrame::AttachAnalyzers()
{
    if (!theApp.m_pPlayback)
        return;
    for (CAnalyzerBar* a : m_pAnalyzers)
        if (a && a->GetAnalyzer())
            theApp.m_pPlayback->AddAnalyzer(a->GetAnalyzer());
}

// The one place that ties a view command to its pane, shared by OnToggleAnalyzer and
// OnUpdateAnalyzer so that the check mark and the toggle agree. The result may be null or a pane
// without a window, and callers must test for both.
CDockablePane* CMainFrame::PaneForCommand(UINT id)
{
    switch (id) {
    case ID_VIEW_LEVEL_METER: return m_pAnalyzers[0];
    case ID_VIEW_BIG_TIME: return m_pAnalyzers[1];
    case ID_VIEW_FFT: return m_pAnalyzers[2];
    case ID_VIEW_PHASE: return m_pAnalyzers[3];
    case ID_VIEW_OUTPUT_VOLUME: return m_pOutLevel;
    default: return nullptr;
    }
}

void CMainFrame::OnToggleAnalyzer(UINT id)
{
    if (CDockablePane* p = PaneForCommand(id); p && p->m_hWnd)
        p->ShowPane(!p->IsVisible(), FALSE, FALSE);
}

// Greys the command when the pane's window could not be created, the same condition under which
// OnToggleAnalyzer does nothing.
void CMainFrame::OnUpdateAnalyzer(CCmdUI* cmdUI)
{
    CDockablePane* p = PaneForCommand(cmdUI->m_nID);
    cmdUI->Enable(p && p->m_hWnd);
    cmdUI->SetCheck(p && p->m_hWnd && p->IsVisible());
}

// Makes the two lists from one class, with the mode chosen before the window is created. Both dock
// at the bottom here; CreateOutputPanes joins them as tabs once the FFT pane has its place.
void CMainFrame::CreateMarkerLists()
{
    m_pRegionList = new CAnchorBar;
    m_pRegionList->SetRegionMode();
    m_pLabelList = new CAnchorBar;
    m_pLabelList->SetLabelMode();
    if (m_pRegionList->CreatePane(u"Region List", this, 59428)) {
        m_pRegionList->EnableDocking(CBRS_ALIGN_ANY);
        DockPane(m_pRegionList, AFX_IDW_DOCKBAR_BOTTOM);
        // Only a list that has a window is linked, so theApp never reports a view change to a pane
        // that failed to open.
        theApp.AddViewLink(m_pRegionList);
    }
    if (m_pLabelList->CreatePane(u"Label List", this, 59429)) {
        m_pLabelList->EnableDocking(CBRS_ALIGN_ANY);
        DockPane(m_pLabelList, AFX_IDW_DOCKBAR_BOTTOM);
        theApp.AddViewLink(m_pLabelList);
    }
}

void CMainFrame::OnToggleMarkerList(UINT id)
{
    CAnchorBar* pane = id == ID_VIEW_LABEL_LIST ? m_pLabelList : m_pRegionList;
    if (pane && pane->m_hWnd)
        pane->ShowPane(!pane->IsVisible(), FALSE, FALSE);
}

void CMainFrame::OnUpdateMarkerList(CCmdUI* cmdUI)
{
    CAnchorBar* pane = cmdUI->m_nID == ID_VIEW_LABEL_LIST ? m_pLabelList : m_pRegionList;
    cmdUI->Enable(pane && pane->m_hWnd);
    cmdUI->SetCheck(pane && pane->m_hWnd && pane->IsVisible());
}

// Gives the frame the window class kWindowClass. The base call comes first because it fills in
// cs.lpszClass, the class that is copied. If the name is registered already, the copy is skipped,
// since Windows refuses to register a class name twice.
BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs)
{
    CMDIFrameWndEx::PreCreateWindow(cs);
    WNDCLASSW wc{};
    if (!GetClassInfoW(AfxGetInstanceHandle(), kWindowClass, &wc)) {
        // A copy of the framework's frame class under the editor's own name, so other
        // programs' parts (the driver host) find the main window by class.
        if (!GetClassInfoW(AfxGetInstanceHandle(), cs.lpszClass, &wc))
            return FALSE;
        wc.lpszClassName = kWindowClass;
        if (!RegisterClassW(&wc))
            return FALSE;
    }
    cs.lpszClass = kWindowClass;
    return TRUE;
}

// Creates one toolbar from its resource, makes it dockable and titles it. A FALSE result makes
// OnCreate give up. The title is set both as the window text and on the Qt widget, when there is
// one.
BOOL CMainFrame::CreateBar(CMFCToolBar& bar, UINT id, UINT resource, UINT title)
{
    if (!bar.CreateEx(this, TBSTYLE_FLAT,
                      WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC,
                      CRect(1, 1, 1, 1), id) ||
        !bar.LoadToolBar(resource))
        return FALSE;
    // The ratio is a static setting shared by all toolbars, so setting it again for each bar
    // changes nothing. OnCreate decides later whether large icons are used at all.
    CMFCToolBar::SetLargeIconsRatio(1.5);
    bar.EnableDocking(CBRS_ALIGN_ANY);
    CString t = AfxLoadString(title);
    bar.SetWindowText(t);
    if (bar.Bar())
        bar.Bar()->setWindowTitle(QString::fromStdU16String(std::u16string(t.GetString())));
    bar.EnableCustomizeButton(TRUE, ID_CUSTOMIZE, AfxLoadString(IDS_CUSTOMIZE));
    return TRUE;
}

int CMainFrame::OnCreate(LPCREATESTRUCT cs)
{
    if (CMDIFrameWndEx::OnCreate(cs) == -1)
        return -1;
    // The look: "UseSkin" 1 or 0 are the two looks of the framework.
    CMFCVisualManager::SetDefaultManager(theApp.GetProfileInt(u"General", u"UseSkin", 1)
                                             ? RUNTIME_CLASS(CMFCVisualManagerOffice2007)
                                             : RUNTIME_CLASS(CMFCVisualManagerVS2005));
    CMDITabInfo tabs;
    tabs.m_style = STYLE_3D_SCROLLED;
    tabs.m_bTabIcons = TRUE;
    tabs.m_bTabCloseButton = TRUE;
    tabs.m_bActiveTabCloseButton = TRUE;
    tabs.m_bEnableTabSwap = TRUE;
    tabs.m_bFlatFrame = TRUE;
    EnableMDITabbedGroups(TRUE, tabs);
    if (!m_wndMenuBar.Create(this, AFX_DEFAULT_TOOLBAR_STYLE, ID_MENUBAR))
        return -1;
    // Adds the flag to the style the bar already has; setting the flag alone would drop the
    // others.
    m_wndMenuBar.SetPaneStyle(m_wndMenuBar.GetPaneStyle() | CBRS_SIZE_DYNAMIC);
    m_wndMenuBar.EnableDocking(CBRS_ALIGN_ANY);
    // The chain stops at the first bar that fails, and the docking below therefore finds all seven
    // bars created.
    if (!CreateBar(m_wndToolBar, ID_BAR_STANDARD, IDR_MAINFRAME, IDS_TB_STANDARD) ||
        !CreateBar(m_wndTransportBar, ID_BAR_TRANSPORT, IDR_TRANSPORT, IDS_TB_TRANSPORT) || !CreateZoomBar() ||
        !CreateBar(m_wndVolumeBar, ID_BAR_VOLUME, IDR_VOLUME, IDS_TB_VOLUME) ||
        !CreateBar(m_wndEffectsBar, ID_BAR_EFFECTS, IDR_EFFECTS, IDS_TB_EFFECTS) ||
        !CreateBar(m_wndEnhancementsBar, ID_BAR_ENHANCEMENTS, IDR_ENHANCEMENTS, IDS_TB_ENHANCEMENTS) ||
        !CreateBar(m_wndChannelsBar, ID_BAR_CHANNELS + 100, IDR_CHANNELS, IDS_TB_CHANNELS))
        return -1;
    // Large pictures above 96 dots per inch.
    // Qt scales logical pixels itself, so the desktop's resolution in device pixels is
    // its logical resolution times that scale.
    if (QWidget* w = afx::WidgetOf(m_hWnd); w && w->logicalDpiX() * w->devicePixelRatioF() > 96.5)
        CMFCToolBar::SetLargeIcons(TRUE);
    // A saved workspace may hold the drop-down buttons; the Standard bar starts with them.
    afx::RegisterButtonClass(RUNTIME_CLASS(CUndoButton));
    // Sent, not posted, so OnResetToolbar has put in the drop-down buttons before the bar is
    // docked and measured.
    SendMessage(AFX_WM_RESETTOOLBAR, IDR_MAINFRAME, 0);
    static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_SCRL};
    if (!m_wndStatusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, ID_STATUSBAR) ||
        !m_wndStatusBar.SetIndicators(indicators, 2))
        return -1;
    m_wndStatusBar.SetPaneText(0, AfxLoadString(AFX_IDS_IDLEMESSAGE));
    // The first-start layout: Standard, Transport, Vertical Zoom on the first row; Channels, Volume,
    // Effects, Enhancements on the second, hidden.
    EnableDocking(CBRS_ALIGN_ANY);
    // DockPaneLeftOf needs a bar that is already docked, so each row is built from right to left.
    // Zoom, then Transport left of it, then Standard left of that gives Standard, Transport, Zoom
    // on the screen. The second row starts with Enhancements in the same way and ends with
    // Channels at the left.
    DockPane(&m_wndMenuBar);
    DockPane(&m_wndZoomBar);
    DockPaneLeftOf(&m_wndTransportBar, &m_wndZoomBar);
    DockPaneLeftOf(&m_wndToolBar, &m_wndTransportBar);
    DockPane(&m_wndEnhancementsBar);
    DockPaneLeftOf(&m_wndEffectsBar, &m_wndEnhancementsBar);
    DockPaneLeftOf(&m_wndVolumeBar, &m_wndEffectsBar);
    DockPaneLeftOf(&m_wndChannelsBar, &m_wndVolumeBar);
    for (CMFCToolBar* b : {&m_wndVolumeBar, &m_wndEffectsBar, &m_wndEnhancementsBar, &m_wndChannelsBar})
        b->ShowPane(FALSE, FALSE, FALSE);
    // The order of these two calls matters: CreateOutputPanes docks against the region list made
    // here.
    CreateMarkerLists();
    CreateOutputPanes();
    // A test script may have the frame fail here, with every bar and pane made, as a
    // part that cannot be created would.
    if (afx::script::Active() && std::getenv("HARMOLITH_TEST_FAIL_MAIN_FRAME"))
        return -1;
    DragAcceptFiles(m_hWnd, TRUE);
    return 0;
}

// Runs at each new layout, possibly before the bars have windows, hence the handle tests. The
// height is compared with the last one so that the zoom bar is resized only when the Standard bar
// has changed, for example after a switch to large icons. This happens before the base call so
// that the same pass places the bar at its new height.
void CMainFrame::RecalcLayout(BOOL notify)
{
    // The zoom bar stands as high as the Standard bar beside it.
    if (m_wndZoomBar.m_hWnd && m_wndToolBar.m_hWnd) {
        int height = m_wndToolBar.CalcFixedLayout(FALSE, TRUE).cy;
        if (height != m_nStandardToolBarHeight)
            m_wndZoomBar.SetFixedHeight(height);
        m_nStandardToolBarHeight = height;
    }
    CMDIFrameWndEx::RecalcLayout(notify);
}

// The counterpart of CreateBar for a bar whose body is a dialog template instead of a toolbar
// resource, which is why it cannot go through CreateBar.
BOOL CMainFrame::CreateZoomBar()
{
    // The bar's body is a template of the wave window's resources.
    views::EnsureViewResources();
    if (!m_wndZoomBar.Create(this, IDD_ZOOM_BAR, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER, ID_BAR_ZOOM))
        return FALSE;
    m_wndZoomBar.EnableDocking(CBRS_ALIGN_ANY);
    CString t = AfxLoadString(IDS_TB_ZOOM);
    m_wndZoomBar.SetWindowText(t);
    if (m_wndZoomBar.Bar())
        m_wndZoomBar.Bar()->setWindowTitle(QString::fromStdU16String(std::u16string(t.GetString())));
    return TRUE;
}

// Completes a pop-up before it shows, in four steps: undo and redo lists go to FillUndoRedoMenu
// and end there; for other menus the application's name is put in, an earlier plug-in list is
// taken out, and the active document's list is put in. It returns TRUE on every path, so the menu
// is shown even when nothing was changed.
BOOL CMainFrame::OnShowPopupMenu(CMFCPopupMenu* popup)
{
    if (popup)
        if (auto* undo = dynamic_cast<CUndoButton*>(popup->GetParentButton())) {
            FillUndoRedoMenu(popup, undo->m_nID == ID_EDIT_REDO);
            return TRUE;
        }
    if (!popup || !popup->GetMenu())
        return TRUE;
    HMENU m = popup->GetMenu();
    for (int i = 0, n = GetMenuItemCount(m); i < n; ++i) {
        WCHAR text[256] = {};
        GetMenuStringW(m, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
        CString t(text);
        if (t.Replace(u"§APPNAME§", AfxGetAppName()) > 0 && !GetSubMenu(m, i)) {
            // The id is read before the item is removed, and the new item goes back to the same
            // position, so the count n taken at the start of the loop stays right.
            UINT id = GetMenuItemID(m, i);
            RemoveMenu(m, static_cast<UINT>(i), MF_BYPOSITION);
            InsertMenuW(m, static_cast<UINT>(i), MF_BYPOSITION, id, t);
        }
    }
    // The placeholder "Plug-In List" becomes the active wave document's plug-in menu. The
    // menu is the template's, shared by every wave window: the list built at the last opening
    // (another window's, whose sub-menus may be gone with it) makes way for the placeholder
    // again first.
    if (m == m_hPlugInMenu && m_nPlugInAt + m_nPlugInItems <= GetMenuItemCount(m)) {
        // Each removal moves the next item up to the same position, so the index stays fixed. With
        // the list at 5 and 3 items, position 5 is removed three times and the placeholder then
        // returns to 5.
        for (int k = 0; k < m_nPlugInItems; ++k)
            RemoveMenu(m, static_cast<UINT>(m_nPlugInAt), MF_BYPOSITION);
        InsertMenuW(m, static_cast<UINT>(m_nPlugInAt), MF_BYPOSITION | MF_STRING, ID_PLUGIN_LIST,
                    m_strPlugInPlaceholder);
        // Forgets the list now that it is gone. If no wave document is active, nothing is built
        // below, and a stale record would remove ordinary items at the next opening.
        m_hPlugInMenu = nullptr;
    }
    auto* doc = dynamic_cast<CAudioDoc*>(GetActiveDocument());
    for (int i = 0, n = GetMenuItemCount(m); doc && i < n; ++i) {
        if (GetMenuItemID(m, i) != ID_PLUGIN_LIST || GetSubMenu(m, i))
            continue;
        // The text is kept because the item is removed next, and the following opening needs it to
        // restore the placeholder.
        WCHAR placeholder[256] = {};
        GetMenuStringW(m, static_cast<UINT>(i), placeholder, 256, MF_BYPOSITION);
        RemoveMenu(m, static_cast<UINT>(i), MF_BYPOSITION);
        CMenu built;
        built.CreatePopupMenu();
        doc->RebuildPlugInMenu(&built);
        int at = i;
        // Moves items from the front of the built menu until it is empty. Each branch removes item
        // 0, which is what ends the loop, and text, state and id are read before that. Whatever
        // stayed in the built menu would be destroyed with it, sub-menus included.
        while (GetMenuItemCount(built.m_hMenu) > 0) {
            WCHAR text[256] = {};
            GetMenuStringW(built.m_hMenu, 0, text, 256, MF_BYPOSITION);
            UINT state = GetMenuState(built.m_hMenu, 0, MF_BYPOSITION);
            const UINT where = static_cast<UINT>(at);
            BOOL put = FALSE;
            if (HMENU sub = GetSubMenu(built.m_hMenu, 0)) {
                // The document keeps its sub-menus; the pop-up only refers to them.
                RemoveMenu(built.m_hMenu, 0, MF_BYPOSITION);
                put = InsertMenuW(m, where, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text);
            } else if (state & MF_SEPARATOR) {
                RemoveMenu(built.m_hMenu, 0, MF_BYPOSITION);
                put = InsertMenuW(m, where, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
            } else {
                UINT id = GetMenuItemID(built.m_hMenu, 0);
                RemoveMenu(built.m_hMenu, 0, MF_BYPOSITION);
                put = InsertMenuW(m, where, MF_BYPOSITION | MF_STRING, id, text);
            }
            // Only items that were really inserted count. With the placeholder at 5 and three
            // successful insertions, at ends at 8 and m_nPlugInItems becomes 3, exactly what the
            // next opening must remove.
            at += put ? 1 : 0;
        }
        m_hPlugInMenu = m;
        m_nPlugInAt = i;
        m_nPlugInItems = at - i;
        m_strPlugInPlaceholder = placeholder;
        break;
    }
    return TRUE;
}

// Fills the undo or redo drop-down from the active wave document. The button holds the names and
// the bar shows them, so the names are assigned first and FillList is called after. Without a wave
// document the list ends up empty.
void CMainFrame::FillUndoRedoMenu(CMFCPopupMenu* popup, bool redo)
{
    auto* button = dynamic_cast<CUndoButton*>(popup->GetParentButton());
    auto* bar = dynamic_cast<CUndoBar*>(popup->GetMenuBar());
    if (!button)
        return;
    if (bar && bar->m_list.m_hWnd)
        bar->m_list.ResetContent();
    std::vector<CString> names;
    auto* doc = dynamic_cast<CAudioDoc*>(GetActiveDocument());
    if (doc) {
        if (redo)
            doc->GetRedoNames(names);
        else
            doc->GetUndoNames(names);
    }
    // The step that goes first stands at the top.
    button->SetRedo(redo);
    // Reversed on the way in: names A, B, C from the document appear as C, B, A, with C the first
    // step to be taken back or again.
    button->m_names.assign(names.rbegin(), names.rend());
    if (bar && bar->m_list.m_hWnd) {
        bar->FillList();
        bar->SetDocument(doc);
    }
}

// The close messages are posted, so no child closes while the loop is still running. Each window
// then handles its own WM_CLOSE in turn.
void CMainFrame::OnCloseAll()
{
    for (CMDIChildWnd* c : MDIChildren())
        c->PostMessage(WM_CLOSE);
}

// Serves both OnToggleBar and OnUpdateToggleBar. Unlike the panes, the bars are members of the
// frame, so a null result means only that the id is unknown.
CMFCToolBar* CMainFrame::BarForCommand(UINT id)
{
    switch (id) {
    case ID_VIEW_STANDARD_BAR: return &m_wndToolBar;
    case ID_VIEW_TRANSPORT_BAR: return &m_wndTransportBar;
    case ID_VIEW_ZOOM_BAR: return &m_wndZoomBar;
    case ID_VIEW_VOLUME_BAR: return &m_wndVolumeBar;
    case ID_VIEW_EFFECTS_BAR: return &m_wndEffectsBar;
    case ID_VIEW_ENHANCE_BAR: return &m_wndEnhancementsBar;
    case ID_VIEW_CHANNEL_BAR: return &m_wndChannelsBar;
    default: return nullptr;
    }
}

void CMainFrame::OnToggleBar(UINT id)
{
    if (CMFCToolBar* b = BarForCommand(id))
        b->ShowPane(!b->IsVisible(), FALSE, FALSE);
}

void CMainFrame::OnUpdateToggleBar(CCmdUI* cmdUI)
{
    CMFCToolBar* b = BarForCommand(cmdUI->m_nID);
    cmdUI->Enable(b != nullptr);
    cmdUI->SetCheck(b && b->IsVisible());
}

void CMainFrame::OnFullScreen()
{
    if (!m_bFullScreen) {
        // The length must be set before the call, as Windows requires. The placement is taken
        // before the window grows, because that is what the second press restores.
        m_wpPrev.length = sizeof m_wpPrev;
        GetWindowPlacement(m_hWnd, &m_wpPrev);
        m_bFullScreen = TRUE;
        SetWindowFullScreen(m_hWnd, TRUE);
    } else {
        m_bFullScreen = FALSE;
        SetWindowFullScreen(m_hWnd, FALSE);
        // Full screen is left first and the saved placement applied last, so the position and size
        // from before have the final word.
        SetWindowPlacement(m_hWnd, &m_wpPrev);
    }
}

void CMainFrame::OnUpdateFullScreen(CCmdUI* cmdUI) { cmdUI->SetCheck(m_bFullScreen); }

// Stores the display format as a number: HMSM is 0, samples 4, SMPTE 3, and any other id in the
// range 2. The documents are updated after the setting is written, so that views that read it find
// the new value.
void CMainFrame::OnTimeFormat(UINT id)
{
    int mode = id == ID_TIME_HMSM ? 0 : id == ID_TIME_SAMPLES ? 4 : id == ID_TIME_SMPTE ? 3 : 2;
    theApp.WriteProfileInt(u"TimeString", u"Mode", mode);
    theApp.UpdateAllDocuments();
}

// Repeats the mapping of OnTimeFormat, and the two must stay the same or the wrong item gets the
// radio mark. With nothing stored the mode is 0, which marks HMSM.
void CMainFrame::OnUpdateTimeFormat(CCmdUI* cmdUI)
{
    UINT id = cmdUI->m_nID;
    int mode = id == ID_TIME_HMSM ? 0 : id == ID_TIME_SAMPLES ? 4 : id == ID_TIME_SMPTE ? 3 : 2;
    cmdUI->SetRadio(static_cast<int>(theApp.GetProfileInt(u"TimeString", u"Mode", 0)) == mode);
}

void CMainFrame::OnCustomize()
{
    auto* dlg = new CMFCToolBarsCustomizeDialog(this, TRUE, 8);
    dlg->AddToolBar(IDS_TB_STANDARD, IDR_MAINFRAME);
    dlg->AddToolBar(IDS_TB_TRANSPORT, IDR_TRANSPORT);
    dlg->SetUserCategory(u"User");
    dlg->EnableUserDefinedToolbars();
    // It deletes itself when it closes; while one is open, that one comes forward.
    if (!dlg->Create())
        delete dlg;
}

void CMainFrame::OnGetMinMaxInfo(MINMAXINFO* mmi) { CMDIFrameWndEx::OnGetMinMaxInfo(mmi); }

// Windows uses the low four bits of the command itself, so they are masked off before comparing:
// 0xF122 becomes 0xF120, which is SC_RESTORE. Other commands go on to the default handling.
void CMainFrame::OnSysCommand(UINT id, LPARAM)
{
    if ((id & 0xFFF0) == SC_RESTORE)
        ShowWindow(SW_RESTORE);
    else
        Default();
}

// Refuses a request to suspend while KeepSystemAwake is in force; other power messages are
// answered with TRUE.
LRESULT CMainFrame::OnPowerBroadcast(WPARAM wp, LPARAM)
{
    if (wp == PBT_APMQUERYSUSPEND && theApp.IsKeepingAwake())
        return BROADCAST_QUERY_DENY;
    return TRUE;
}

// Puts the drop-down buttons into the Standard bar when it is reset to its resource, since the
// resource holds only plain buttons. Other toolbars are left alone. OnCreate sends the same
// message once at the start.
LRESULT CMainFrame::OnResetToolbar(WPARAM wp, LPARAM)
{
    if (wp != IDR_MAINFRAME)
        return 0;
    // "Recording..." gets the New menu as its drop-down.
    HMENU main = LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCE(IDR_MAINFRAME));
    // The New menu is found by position, as the first sub-menu of the first menu, so moving it in
    // the resource breaks this. If it is not found, only the \"Recording...\" drop-down is left
    // out. The handles belong to the loaded menu, which is therefore destroyed last.
    HMENU file = main ? GetSubMenu(main, 0) : nullptr;
    HMENU fresh = file ? GetSubMenu(file, 0) : nullptr;
    if (fresh)
        m_wndToolBar.ReplaceButton(ID_NEW_RECORDING, CMFCToolBarMenuButton(ID_NEW_RECORDING, fresh, -1));
    // Undo and Redo open the list of steps to take back or again.
    views::EnsureViewResources();
    CString undoText = AfxLoadString(IDS_UNDO_MENU);
    m_wndToolBar.ReplaceButton(ID_EDIT_UNDO, CUndoButton(ID_EDIT_UNDO, undoText));
    m_wndToolBar.ReplaceButton(ID_EDIT_REDO, CUndoButton(ID_EDIT_REDO, undoText));
    if (main)
        DestroyMenu(main);
    return 0;
}

// Receives edited audio from another process and opens it as a new document. The sender puts a
// marshalled IEditedAudio into the named mapping and passes the number of bytes in lp. The channel
// mask is read at byte 24, the length of the marshalled data at 28, and the data from 32 on. The
// answer is 2 on every path, so it does not tell the sender whether a document was opened.
LRESULT CMainFrame::OnHandOff(WPARAM wp, LPARAM lp)
{
    if (wp != 1 || lp < 32)
        return 2;
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"{29B21CF1-F5A3-4bdd-88C9-423BBA7754D3}");
    if (!mapping)
        return 2;
    // The view covers what the sender says; a mapping smaller than that is refused.
    auto* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(lp)));
    if (!view) {
        CloseHandle(mapping);
        return 2;
    }
    DWORD mask = win::ReadLE32(view + 24);
    DWORD n = win::ReadLE32(view + 28);
    // The length comes from the mapping and must fit behind the 32-byte header: with lp 100, n may
    // be at most 68. The subtraction cannot wrap, because a smaller lp than 32 was turned away
    // above.
    if (n <= static_cast<DWORD>(lp) - 32) {
        CComPtr<IStream> stream;
        if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
            ULONG written = 0;
            stream->Write(view + 32, n, &written);
            // Writing left the stream position after the data, and unmarshalling reads from the
            // current position, so it goes back to the start.
            LARGE_INTEGER zero{};
            stream->Seek(zero, STREAM_SEEK_SET, nullptr);
            CComPtr<IEditedAudio> audio;
            // A token of another process names nothing here and unmarshals to nothing.
            if (SUCCEEDED(CoUnmarshalInterface(stream, IID_IEditedAudio, reinterpret_cast<void**>(&audio))) && audio) {
                theApp.OpenEditedAudio(u"", mask, nullptr, audio);
                audio.Release();
            }
            stream.Release();
        }
    }
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return 2;
}
