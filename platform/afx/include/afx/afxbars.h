// Bars and panes of a frame: the menu bar, tool bars (our own buttons in a movable
// QToolBar), the status bar with its panes, docking panes in QDockWidgets, dialog bars;
// the extended frames that own them, and the workspace state that stores their layout.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "afx/afxframe.h"

class QToolBar;
class QDockWidget;
class QMenuBar;
class QProgressBar;
class QLabel;
class QIcon;
class QMenu;

// Bar styles
#define CBRS_ALIGN_LEFT 0x1000u
#define CBRS_ALIGN_TOP 0x2000u
#define CBRS_ALIGN_RIGHT 0x4000u
#define CBRS_ALIGN_BOTTOM 0x8000u
#define CBRS_ALIGN_ANY 0xF000u
#define CBRS_BORDER_LEFT 0x0100u
#define CBRS_BORDER_TOP 0x0200u
#define CBRS_BORDER_RIGHT 0x0400u
#define CBRS_BORDER_BOTTOM 0x0800u
#define CBRS_FLOAT_MULTI 0x0080u
#define CBRS_TOOLTIPS 0x0010u
#define CBRS_FLYBY 0x0020u
#define CBRS_GRIPPER 0x00400000u
#define CBRS_SIZE_DYNAMIC 0x0040u
#define CBRS_SIZE_FIXED 0x0008u
#define CBRS_HIDE_INPLACE 0x0008u
#define CBRS_TOP (CBRS_ALIGN_TOP | CBRS_BORDER_BOTTOM)
#define CBRS_BOTTOM (CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP)
#define CBRS_LEFT (CBRS_ALIGN_LEFT | CBRS_BORDER_RIGHT)
#define CBRS_RIGHT (CBRS_ALIGN_RIGHT | CBRS_BORDER_LEFT)
#define TBSTYLE_FLAT 0x0800u
#define AFX_DEFAULT_TOOLBAR_STYLE (WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER | CBRS_HIDE_INPLACE)
#define AFX_CBRS_FLOAT 0x1u
#define AFX_CBRS_AUTOHIDE 0x2u
#define AFX_CBRS_RESIZE 0x4u
#define AFX_CBRS_CLOSE 0x8u
#define AFX_CBRS_REGULAR_TABS 0x10u
#define AFX_DEFAULT_DOCKING_PANE_STYLE (AFX_CBRS_FLOAT | AFX_CBRS_AUTOHIDE | AFX_CBRS_RESIZE | AFX_CBRS_CLOSE)
#define SBPS_NORMAL 0x0000u
#define SBPS_NOBORDERS 0x0100u
#define SBPS_POPOUT 0x0200u
#define SBPS_DISABLED 0x04000000u
#define SBPS_STRETCH 0x08000000u
#define SBARS_SIZEGRIP 0x0100u
#define AFX_IDW_DOCKBAR_TOP 0xE81B
#define AFX_IDW_DOCKBAR_LEFT 0xE81C
#define AFX_IDW_DOCKBAR_RIGHT 0xE81D
#define AFX_IDW_DOCKBAR_BOTTOM 0xE81E
#define DT_SMART 128
#define AFX_MDI_TABS_TOP 0 // tab location

class CBasePane;
class CMFCToolBar;
class CMFCPopupMenu;

// The framework's reset message for one tool bar (wParam: the bar's resource id).
extern const UINT AFX_WM_RESETTOOLBAR;
// Sent to the frame before a pop-up of a menu button opens.
extern const UINT AFX_WM_SHOWPOPUPMENU;

namespace afx {

// One tool bar resource: button commands in order (0 a separator) and their pictures,
// named icons of the pinned Adwaita theme at 16 (normal) and 24 (large) pixels, or our
// own images given as packed 32-bit DIBs.
struct ToolBarButtonTemplate {
    UINT id = 0;
    const char* icon = nullptr;
};
struct ToolBarTemplate {
    UINT id = 0;
    int cx = 16, cy = 16;
    std::vector<ToolBarButtonTemplate> buttons;
};
void AddToolBar(HINSTANCE module, ToolBarTemplate bar);
const ToolBarTemplate* FindToolBar(HINSTANCE module, UINT id);

// The picture for a command, as the tool bars have loaded it (the customization and the
// menus show it too).
QIcon CommandImage(UINT id, bool large);

// Tool bar button classes beyond the framework's own that a saved workspace may name;
// a state naming any other class is refused whole.
void RegisterButtonClass(const CRuntimeClass* cls);

} // namespace afx

// ===== every bar and pane =====

class CBasePane : public CWnd {
    DECLARE_DYNAMIC(CBasePane)
public:
    ~CBasePane() override;
    virtual void ShowPane(BOOL show, BOOL delay, BOOL activate);
    virtual BOOL IsVisible() const;
    virtual BOOL IsFloating() const;
    virtual BOOL IsDocked() const { return !IsFloating(); }
    void EnableDocking(DWORD align) { m_dwEnabledAlignment = align; }
    DWORD GetEnabledAlignment() const { return m_dwEnabledAlignment; }
    void SetPaneStyle(DWORD style) { m_dwStyle = style; }
    DWORD GetPaneStyle() const { return m_dwStyle; }
    virtual BOOL FloatPane(CRect rect, int dockMethod = DT_SMART, bool show = true);
    // Commands and their states, asked through `target` at idle time.
    virtual void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) { (void)target, (void)disableIfNoHandler; }
    // The Qt widget the frame places (a QToolBar, a QDockWidget or a status bar).
    virtual QWidget* Placement() const = 0;
    CFrameWnd* GetDockingFrame() const { return m_pDockSite; }
    virtual BOOL IsToolBar() const { return FALSE; }
    virtual BOOL IsDockablePane() const { return FALSE; }
    // The name the workspace state stores it under.
    std::string StateName() const;

protected:
    BOOL CreatePaneWindow(CWnd* parent, DWORD style, UINT id, LPCTSTR title);
    // The frame's window is going before the bar: the bar forgets the frame and what the
    // frame's main window owns.
    virtual void OnDockSiteDestroyed() { m_pDockSite = nullptr; }
    friend class CFrameWnd;
    CFrameWnd* m_pDockSite = nullptr;
    DWORD m_dwEnabledAlignment = 0;
    DWORD m_dwStyle = 0;
};

// ===== tool bars =====

class CMFCToolBarButton : public CObject {
    DECLARE_DYNCREATE(CMFCToolBarButton)
public:
    CMFCToolBarButton() = default;
    CMFCToolBarButton(UINT id, int image, LPCTSTR text = nullptr, BOOL userImage = FALSE, BOOL locked = FALSE);
    virtual ~CMFCToolBarButton();
    UINT m_nID = 0;
    int m_iImage = -1;
    CString m_strText;
    UINT m_nStyle = 0;
    BOOL IsSeparator() const { return m_nID == 0; }
    virtual BOOL HasDropDown() const { return FALSE; }
    // Takes over another button's command, picture and text (a bar copies the buttons it
    // is given this way, keeping their classes).
    virtual void CopyFrom(const CMFCToolBarButton& src);
    // The bar the button now sits on (called whenever the bar makes its widgets).
    virtual void OnChangeParentWnd(CWnd* parent) { m_pWndParent = parent; }
    CWnd* m_pWndParent = nullptr;
    // The button's widget on the bar (made by the bar).
    QWidget* m_widget = nullptr;
    BOOL m_bEnabled = TRUE;
    int m_nCheck = 0;
};

class CMFCToolBarMenuButton : public CMFCToolBarButton {
    DECLARE_DYNCREATE(CMFCToolBarMenuButton)
public:
    CMFCToolBarMenuButton() = default;
    CMFCToolBarMenuButton(UINT id, HMENU menu, int image, LPCTSTR text = nullptr, BOOL userImage = FALSE);
    ~CMFCToolBarMenuButton() override;
    BOOL HasDropDown() const override { return TRUE; }
    HMENU GetMenu() const { return m_hMenu; }
    void CopyFrom(const CMFCToolBarButton& src) override;
    // A pop-up window of the button's own to open instead of its menu (null: the menu).
    // The bar owns what it gets and deletes it when the pop-up closes.
    virtual CMFCPopupMenu* CreatePopupMenu() { return nullptr; }
    // Whether the drop-down opens with nothing in it.
    virtual BOOL IsEmptyMenuAllowed() const { return FALSE; }
    HMENU m_hMenu = nullptr;
    // The drop-down arrow shows for a button without a menu too.
    BOOL m_bDrawDownArrow = FALSE;
};

class CMFCToolBar : public CBasePane {
    DECLARE_DYNAMIC(CMFCToolBar)
public:
    CMFCToolBar();
    ~CMFCToolBar() override;
    BOOL CreateEx(CWnd* parent, DWORD ctrlStyle = TBSTYLE_FLAT, DWORD style = AFX_DEFAULT_TOOLBAR_STYLE,
                  CRect borders = CRect(1, 1, 1, 1), UINT id = AFX_IDW_TOOLBAR);
    BOOL Create(CWnd* parent, DWORD style = AFX_DEFAULT_TOOLBAR_STYLE, UINT id = AFX_IDW_TOOLBAR);
    // Buttons and pictures from the tool bar resource (large pictures from `largeId`).
    BOOL LoadToolBar(UINT resourceId, UINT coldId = 0, UINT menuId = 0, BOOL locked = FALSE, UINT disabledId = 0,
                     UINT menuDisabledId = 0, UINT hotId = 0, UINT largeId = 0);
    int GetCount() const { return static_cast<int>(m_buttons.size()); }
    CMFCToolBarButton* GetButton(int index) const;
    int CommandToIndex(UINT id) const;
    // Puts `button` in place of every button with that command; the count replaced.
    int ReplaceButton(UINT id, const CMFCToolBarButton& button, BOOL all = FALSE);
    int InsertButton(const CMFCToolBarButton& button, int index = -1);
    BOOL RemoveButton(int index);
    void RemoveAllButtons();
    // Back to the resource's buttons; the frame is told with AFX_WM_RESETTOOLBAR.
    virtual void RestoreOriginalState();
    UINT GetResourceID() const { return m_uiOriginalResID; }
    void EnableCustomizeButton(BOOL enable, int customizeCmd, const CString& text, BOOL quickCustomize = TRUE);
    int GetCustomizeCommand() const { return m_customizeCmd; }
    BOOL IsToolBar() const override { return TRUE; }
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;
    QWidget* Placement() const override;
    QToolBar* Bar() const { return m_bar; }
    CSize CalcFixedLayout(BOOL stretch, BOOL horz);
    BOOL IsLocked() const { return FALSE; }
    // True while a customization dialog is open.
    static BOOL IsCustomizeMode();
    BOOL IsUserDefined() const { return m_bUserDefined; }

    // Large pictures on every tool bar (their size is the normal size times the ratio).
    static void SetLargeIcons(BOOL large);
    static BOOL IsLargeIcons() { return s_large; }
    static void SetSizes(CSize button, CSize image);
    static void SetLargeIconsRatio(double ratio) { s_ratio = ratio; }
    static double GetLargeIconsRatio() { return s_ratio; }
    // Every tool bar of the process, for the large-icon switch and the customization.
    static const std::vector<CMFCToolBar*>& AllToolBars();

    BOOL m_bUserDefined = FALSE;
    std::vector<std::unique_ptr<CMFCToolBarButton>> m_buttons;

protected:
    void Rebuild();
    void ShowFlyBy(UINT id);
    // Opens `popup`, the button's own pop-up, inside the drop-down `menu`.
    void ShowButtonPopup(CMFCToolBarMenuButton* button, CMFCPopupMenu* popup, QMenu* menu);
    void OnDockSiteDestroyed() override;
    QToolBar* m_bar = nullptr;
    bool m_ownedByFrame = false; // a user tool bar the framework made; it goes with its frame
    UINT m_uiOriginalResID = 0;
    int m_customizeCmd = 0;
    CString m_customizeText;
    static bool s_large;
    static double s_ratio;
    friend class afx::WorkspaceState;
    friend class CMFCToolBarsCustomizeDialog;
};

// The frame's menu, docked like a tool bar.
class CMFCMenuBar : public CMFCToolBar {
    DECLARE_DYNAMIC(CMFCMenuBar)
public:
    BOOL Create(CWnd* parent, DWORD style = AFX_DEFAULT_TOOLBAR_STYLE, UINT id = AFX_IDW_MENUBAR);
    void SetPaneStyle(DWORD style) { m_dwStyle = style; }
    static void SetShowAllCommands(BOOL) {}
};

// A tool bar whose body is a dialog from a template, sized by the template.
class CPaneDialog : public CBasePane {
    DECLARE_DYNAMIC(CPaneDialog)
public:
    BOOL Create(LPCTSTR title, CWnd* parent, BOOL hasGripper, UINT templateId, UINT style, UINT id);
    BOOL Create(CWnd* parent, UINT templateId, UINT style, UINT id);
    CSize CalcFixedLayout(BOOL stretch, BOOL horz);
    QWidget* Placement() const override;
    // The dialog body, a child of this pane.
    HWND Body() const { return m_body; }
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;

protected:
    QToolBar* m_bar = nullptr;
    HWND m_body = nullptr;
};

// ===== the status bar =====

class CMFCStatusBar : public CBasePane {
    DECLARE_DYNAMIC(CMFCStatusBar)
public:
    ~CMFCStatusBar() override;
    BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT id = AFX_IDW_STATUS_BAR);
    BOOL CreateEx(CWnd* parent, DWORD ctrlStyle, DWORD style, UINT id);
    // One pane per id; a pane's width comes from the text of the string with its id.
    BOOL SetIndicators(const UINT* ids, int count);
    int GetCount() const { return static_cast<int>(m_panes.size()); }
    UINT GetItemID(int index) const;
    int CommandToIndex(UINT id) const;
    void SetPaneInfo(int index, UINT id, UINT style, int width);
    void GetPaneInfo(int index, UINT& id, UINT& style, int& width) const;
    UINT GetPaneStyle(int index) const;
    void SetPaneStyle(int index, UINT style);
    BOOL SetPaneText(int index, LPCTSTR text, BOOL update = TRUE);
    CString GetPaneText(int index) const;
    int GetPaneWidth(int index) const;
    void SetPaneWidth(int index, int width);
    // Pane `index` shows a progress bar (range, no text) until it is ended.
    void EnablePaneProgressBar(int index, long total = 100, BOOL displayText = FALSE,
                               COLORREF = static_cast<COLORREF>(-1), COLORREF = static_cast<COLORREF>(-1),
                               COLORREF = static_cast<COLORREF>(-1));
    void SetPaneProgress(int index, long current, BOOL update = FALSE);
    long GetPaneProgress(int index) const;
    BOOL HasProgress(int index) const;
    void EnableSizeGrip(BOOL on);
    BOOL HasSizeGrip() const { return m_grip; }
    void RecalcLayout();
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;
    QWidget* Placement() const override;

protected:
    struct Pane {
        UINT id = 0;
        UINT style = 0;
        int width = 0;
        CString text;
        QLabel* label = nullptr;
        QProgressBar* progress = nullptr;
        long total = 100;
        long current = 0;
    };
    std::vector<Pane> m_panes;
    QWidget* m_host = nullptr;
    bool m_grip = true;
    void Layout();
};
using CStatusBar = CMFCStatusBar;

// ===== docking panes =====

class CDockablePane : public CBasePane {
    DECLARE_DYNAMIC(CDockablePane)
public:
    BOOL Create(LPCTSTR caption, CWnd* parent, const RECT& rect, BOOL hasGripper, UINT id, DWORD style,
                DWORD tabbedStyle = AFX_CBRS_REGULAR_TABS, DWORD controlBarStyle = AFX_DEFAULT_DOCKING_PANE_STYLE);
    BOOL Create(LPCTSTR caption, CWnd* parent, CSize size, BOOL hasGripper, UINT id, DWORD style,
                DWORD tabbedStyle = AFX_CBRS_REGULAR_TABS, DWORD controlBarStyle = AFX_DEFAULT_DOCKING_PANE_STYLE);
    BOOL IsDockablePane() const override { return TRUE; }
    QWidget* Placement() const override;
    QDockWidget* Dock() const { return m_dock; }
    // Puts this pane beside `other` (to the right when `right`) or into its tab group.
    BOOL DockToWindow(CDockablePane* other, DWORD align);
    CDockablePane* AttachToTabWnd(CDockablePane* tabControlBarAttachTo, int dockMethod = DT_SMART,
                                  BOOL setActive = TRUE, CDockablePane** tabbedControlBar = nullptr);
    BOOL FloatPane(CRect rect, int dockMethod = DT_SMART, bool show = true) override;
    // The pane's body: a child window the pane keeps at its size (a control or a dialog).
    void SetBody(HWND body);

protected:
    QDockWidget* m_dock = nullptr;
    HWND m_body = nullptr;
    CSize m_defaultSize{200, 200};
};

// A docking pane whose body is a dialog from a template.
class CDialogPane : public CDockablePane {
    DECLARE_DYNAMIC(CDialogPane)
public:
    BOOL CreateFromTemplate(LPCTSTR caption, CWnd* parent, UINT templateId, UINT id, DWORD style);
};

// ===== extended frames =====

enum AFX_TABBED_STYLE { STYLE_3D = 0, STYLE_3D_SCROLLED = 3, STYLE_3D_ROUNDED = 6 };
struct CMDITabInfo {
    int m_tabLocation = AFX_MDI_TABS_TOP;
    int m_style = STYLE_3D_SCROLLED;
    BOOL m_bTabIcons = FALSE;
    BOOL m_bTabCloseButton = TRUE;
    BOOL m_bTabCustomTooltips = FALSE;
    BOOL m_bAutoColor = FALSE;
    BOOL m_bDocumentMenu = FALSE;
    BOOL m_bEnableTabSwap = TRUE;
    BOOL m_bFlatFrame = TRUE;
    BOOL m_bActiveTabCloseButton = FALSE;
    int m_nTabBorderSize = 1;
};
#define DT_SMART_DOCKING 128

class CMDIFrameWndEx : public CMDIFrameWnd {
    DECLARE_DYNAMIC(CMDIFrameWndEx)
public:
    void EnableMDITabbedGroups(BOOL enable, const CMDITabInfo& params);
    void EnableMDITabs(BOOL enable = TRUE) { EnableMDITabbedGroups(enable, CMDITabInfo{}); }
    void EnableDocking(DWORD align) { m_dwDockAlign = align; }
    void DockPane(CBasePane* bar, UINT dockBarId = 0, LPCRECT rect = nullptr);
    // Puts `bar` on the same row, before `leftOf`.
    BOOL DockPaneLeftOf(CBasePane* bar, CBasePane* leftOf);
    void ShowPane(CBasePane* bar, BOOL show, BOOL delay, BOOL activate) { bar->ShowPane(show, delay, activate); }
    void EnableAutoHidePanes(DWORD) {}
    // The customization dialog (tool bars, commands by category, user tool bars).
    virtual BOOL OnShowPopupMenu(class CMFCPopupMenu* popup);
    BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr,
                   CCreateContext* context = nullptr) override;
    void RecalcLayout(BOOL notify = TRUE) override;
    // All bars and panes of the frame that carry an id.
    CBasePane* GetPane(UINT id);
    void EnablePaneMenu(BOOL, UINT, const CString&, UINT, BOOL = FALSE, BOOL = FALSE) {}
    DWORD m_dwDockAlign = 0;

protected:
    DECLARE_MESSAGE_MAP()
    void OnDropFiles(HDROP drop);
    LRESULT OnDropFilesMessage(WPARAM wp, LPARAM lp);
    LRESULT OnShowPopupMenuMessage(WPARAM wp, LPARAM lp);
};

class CMDIChildWndEx : public CMDIChildWnd {
    DECLARE_DYNCREATE(CMDIChildWndEx)
};

class CFrameWndEx : public CFrameWnd {
    DECLARE_DYNCREATE(CFrameWndEx)
public:
    void DockPane(CBasePane* bar, UINT dockBarId = 0, LPCRECT rect = nullptr);
};

// The content of a pop-up window of a menu button (the pop-up's menu bar).
class CMFCPopupMenuBar : public CWnd {
    DECLARE_DYNAMIC(CMFCPopupMenuBar)
public:
    // The size the pop-up gives the bar.
    virtual CSize CalcSize(BOOL vertical)
    {
        (void)vertical;
        return CSize(100, 100);
    }
};

// The pop-up of a menu button or of a menu, as the frame is told of it before it opens.
// A button's own pop-up (CMFCToolBarMenuButton::CreatePopupMenu) is also a window: the bar
// creates it inside the button's drop-down, its creation makes its menu bar, and it goes
// (deleting itself) when the drop-down closes.
class CMFCPopupMenu : public CWnd {
    DECLARE_DYNAMIC(CMFCPopupMenu)
public:
    CMFCPopupMenu() = default;
    HMENU GetMenu() const { return m_hMenu; }
    // The tool bar button whose drop-down this is (null for other pop-ups).
    CMFCToolBarMenuButton* GetParentButton() const { return m_pParentBtn; }
    // Creates the pop-up's window as a child of `parent`, sized to its menu bar.
    virtual BOOL Create(CWnd* parent, int x, int y, HMENU menu, BOOL locked = FALSE, BOOL ownMessage = FALSE);
    virtual CMFCPopupMenuBar* GetMenuBar() { return nullptr; }
    // Where the pop-up's commands go (the frame of its bar), or null.
    CWnd* GetMessageWnd() const { return m_pMessageWnd; }
    // Closes the drop-down; the window goes once the current message is done.
    void CloseMenu(BOOL setFocusToBar = FALSE);
    // The button pop-up open now, or null.
    static CMFCPopupMenu* GetActiveMenu();
    // Whether pop-ups open animated (they never do here).
    static BOOL GetAnimationType() { return FALSE; }
    HMENU m_hMenu = nullptr;
    CMFCToolBarMenuButton* m_pParentBtn = nullptr;
    CWnd* m_pMessageWnd = nullptr;

protected:
    void PostNcDestroy() override;
    bool m_bAutoDestroy = false;
    QWidget* m_pDropDown = nullptr;
    friend class CMFCToolBar;
};

// A dialog's push button with a drop-down menu (subclassed onto the dialog's button). A
// click opens m_hMenu below the button; the chosen item's id lands in m_nMenuResult and
// the parent then gets the button's BN_CLICKED. A click that chooses nothing ends there.
// The menu stays the owner's.
class CMFCMenuButton : public CButton {
    DECLARE_DYNAMIC(CMFCMenuButton)
public:
    HMENU m_hMenu = nullptr;
    int m_nMenuResult = 0;
    BOOL m_bOSMenu = TRUE;
    BOOL m_bRightArrow = FALSE;
    BOOL m_bStayPressed = FALSE;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnClicked();
};

// ===== looks =====

class CMFCVisualManager : public CObject {
    DECLARE_DYNCREATE(CMFCVisualManager)
public:
    virtual BOOL IsOwnerDrawCaption() { return FALSE; }
    static CMFCVisualManager* GetInstance();
    // Makes `cls` the look of every frame and pane (a Qt style per look).
    static void SetDefaultManager(const CRuntimeClass* cls);
    static const CRuntimeClass* DefaultManagerClass();
    virtual const char* StyleName() const { return "Fusion"; }
};
class CMFCVisualManagerOffice2007 : public CMFCVisualManager {
    DECLARE_DYNCREATE(CMFCVisualManagerOffice2007)
public:
    const char* StyleName() const override { return "Fusion"; }
};
class CMFCVisualManagerVS2005 : public CMFCVisualManager {
    DECLARE_DYNCREATE(CMFCVisualManagerVS2005)
public:
    const char* StyleName() const override { return "Windows"; }
};

// ===== workspace state =====

namespace afx {

// The bytes stored as REG_BINARY under the workspace section: the tool bars with each
// button's run-time class, command and text, the Qt docking layout and the placement.
class WorkspaceState {
public:
    struct Button {
        std::string runtimeClass;
        UINT id = 0;
        std::u16string text;
    };
    struct Bar {
        UINT id = 0;
        bool user = false;
        std::u16string title;
        std::vector<Button> buttons;
    };
    std::vector<Bar> bars;
    std::vector<uint8_t> layout; // QMainWindow::saveState
    std::vector<std::string> placed; // the bars and panes that layout places
    WINDOWPLACEMENT placement{};
    bool hasPlacement = false;

    std::vector<uint8_t> Serialize() const;
    // False for anything that is not a whole, consistent state (nothing is taken then).
    bool Parse(const uint8_t* data, size_t size);

    static WorkspaceState Capture(CFrameWnd* frame);
    // Applies the docking layout, the bars' buttons and the placement (moved onto the
    // screen). A layout for other bars and panes than the frame's, or one Qt refuses,
    // is not applied, and nothing else is then: false, the frame keeps its own layout.
    bool Apply(CFrameWnd* frame) const;
};

} // namespace afx

// ===== customization =====

// The modeless customization window. Its tool bar list shows, hides and resets the frame's
// tool bars and makes user tool bars; its command lists add a category's command to the
// chosen bar and remove a button from it. Made with new: it deletes itself when it closes
// (one at a time; a second Create brings the open one forward and fails).
class CMFCToolBarsCustomizeDialog : public CObject {
public:
    // The window's controls.
    enum : UINT {
        IDC_BARS = 0x7F10,  // list: the frame's tool bars
        IDC_VISIBLE,        // check box: the chosen bar shows
        IDC_RESET,          // the chosen bar's own buttons back (the frame hears of it)
        IDC_NEW_NAME,       // edit: a user tool bar's name
        IDC_NEW,            // makes a user tool bar of that name
        IDC_CATEGORIES,     // drop-down list of the categories
        IDC_COMMANDS,       // list: the category's commands
        IDC_ADD,            // puts the chosen command at the end of the chosen bar
        IDC_BUTTONS,        // list: the chosen bar's buttons
        IDC_REMOVE,         // takes the chosen button off
        IDC_CLOSE,
    };
    CMFCToolBarsCustomizeDialog(CFrameWnd* frame, BOOL automaticMenus = TRUE, UINT flags = 0, void* = nullptr);
    ~CMFCToolBarsCustomizeDialog() override;
    // The category of one tool bar's commands.
    void AddToolBar(LPCTSTR category, UINT toolBarId);
    void AddToolBar(UINT categoryId, UINT toolBarId);
    void SetUserCategory(LPCTSTR category) { m_userCategory = category; }
    void EnableUserDefinedToolbars(BOOL enable = TRUE) { m_userBars = enable; }
    // Categories and their commands: one per top-level menu, the added tool bars and the user's.
    std::vector<std::pair<CString, std::vector<UINT>>> Categories() const;
    BOOL Create();
    HWND GetSafeHwnd() const { return m_hWnd; }

    // Operations the dialog offers (and tests call).
    static void ShowToolBar(CMFCToolBar* bar, BOOL show);
    static void ResetToolBar(CMFCToolBar* bar);
    static void AddButton(CMFCToolBar* bar, UINT id, int index = -1);
    static void RemoveButton(CMFCToolBar* bar, int index);
    // A new user tool bar; id 0 takes the next free user id.
    static CMFCToolBar* NewUserToolBar(CFrameWnd* frame, LPCTSTR name, UINT id = 0);

    // The frame's tool bars as the list shows them (menu bars are not among them).
    std::vector<CMFCToolBar*> ToolBars() const;
    // A command's name: its menu text without "&" and the key, else its string, else its number.
    CString CommandName(UINT id) const;

private:
    friend class CCustomizeWnd;
    CFrameWnd* m_frame;
    std::vector<std::pair<CString, UINT>> m_barCategories;
    CString m_userCategory = u"User";
    BOOL m_userBars = FALSE;
    BOOL m_automaticMenus;
    HWND m_hWnd = nullptr;
    class CCustomizeWnd* m_pWnd = nullptr;
    bool m_autoDelete = false;
};
