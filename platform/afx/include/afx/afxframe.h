// Frames, documents, views and templates over Qt Widgets. A frame is a top-level
// window (or an MDI child) holding a QMainWindow that lays out its menu bar, tool bars,
// docking panes, status bar and view; the MDI client is a tabbed QMdiArea and each
// child frame sits in a QMdiSubWindow. Commands route view -> document -> child frame
// -> main frame -> application; a command without a handler is disabled.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "afx/afxwin.h"
#include "afx/winext.h"

class QMainWindow;
class QMdiArea;
class QMdiSubWindow;
class QWidget;

class CDocument;
class CView;
class CFrameWnd;
class CDocTemplate;
class CMDIChildWnd;

// Standard command ids and window ids.
#define ID_SEPARATOR 0
#define ID_FILE_NEW 0xE100
#define ID_FILE_OPEN 0xE101
#define ID_FILE_CLOSE 0xE102
#define ID_FILE_SAVE 0xE103
#define ID_FILE_SAVE_AS 0xE104
#define ID_FILE_PRINT_SETUP 0xE106
#define ID_FILE_MRU_FILE1 0xE110
#define ID_FILE_MRU_FILE16 0xE11F
#define ID_EDIT_COPY 0xE122
#define ID_EDIT_CUT 0xE123
#define ID_EDIT_PASTE 0xE125
#define ID_EDIT_UNDO 0xE12B
#define ID_EDIT_REDO 0xE12C
#define ID_WINDOW_CASCADE 0xE132
#define ID_WINDOW_TILE_HORZ 0xE133
#define ID_APP_ABOUT 0xE140
#define ID_APP_EXIT 0xE141
#define ID_HELP_INDEX 0xE142
#define ID_HELP_FINDER 0xE143
#define ID_HELP_USING 0xE144
#define ID_CONTEXT_HELP 0xE145
#define ID_HELP 0xE146
#define ID_DEFAULT_HELP 0xE147
#define ID_INDICATOR_CAPS 0xE701
#define ID_INDICATOR_NUM 0xE702
#define ID_INDICATOR_SCRL 0xE703
#define ID_VIEW_TOOLBAR 0xE800
#define ID_VIEW_STATUS_BAR 0xE801
#define AFX_IDW_TOOLBAR 0xE800
#define AFX_IDW_STATUS_BAR 0xE801
#define AFX_IDW_MENUBAR 0xE806
#define AFX_IDW_PANE_FIRST 0xE900
#define AFX_IDS_APP_TITLE 0xE000
#define AFX_IDS_IDLEMESSAGE 0xE001

// Frame flags share the style word with the window styles; LoadFrame takes them out
// before the window is made, so none may be a bit of a style a frame keeps
// (WS_THICKFRAME, WS_SYSMENU: a frame without them cannot be sized by anyone).
#define FWS_ADDTOTITLE 0x00008000u
#define FWS_PREFIXTITLE 0x00004000u
#define FWS_SNAPTOBARS 0x00020000u

#define WM_IDLEUPDATECMDUI 0x0363
#define WM_SETMESSAGESTRING 0x0362
#define WM_MDIACTIVATE 0x0222

#ifndef ON_COMMAND_EX_RANGE
#define ON_COMMAND_EX_RANGE(first, last, fn)                                                                           \
    AFX_ENTRY(WM_COMMAND, CN_COMMAND, first, last, return (AFX_THIS->*(fn))(c_.id) != FALSE)
#endif

// Document-view hints the framework gives: an update with hint 0 after a load.
struct CCreateContext {
    const CRuntimeClass* m_pNewViewClass = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
    CDocTemplate* m_pNewDocTemplate = nullptr;
    CView* m_pLastView = nullptr;
    CFrameWnd* m_pCurrentFrame = nullptr;
};

// ===== documents =====

class CDocument : public CCmdTarget {
    DECLARE_DYNAMIC(CDocument)
public:
    CDocument();
    ~CDocument() override;

    virtual BOOL OnNewDocument();
    virtual BOOL OnOpenDocument(LPCTSTR path);
    virtual BOOL OnSaveDocument(LPCTSTR path);
    virtual void OnCloseDocument();
    virtual void DeleteContents() {}
    // Asks to save a modified document: TRUE to go on (saved or not wanted).
    virtual BOOL SaveModified();
    virtual BOOL CanCloseFrame(CFrameWnd* frame);
    virtual void PreCloseFrame(CFrameWnd*) {}
    virtual void SetTitle(LPCTSTR title);
    const CString& GetTitle() const { return m_strTitle; }
    // The document's file; the recent-file list takes it unless told not to.
    virtual void SetPathName(LPCTSTR path, BOOL addToMRU = TRUE);
    const CString& GetPathName() const { return m_strPathName; }
    virtual BOOL IsModified() { return m_bModified; }
    // A change of the flag updates the titles of the document's frames.
    virtual void SetModifiedFlag(BOOL modified = TRUE);
    // The title as frames show it: with "*" after it while the document has unsaved changes.
    CString GetFrameTitle();
    virtual void OnChangedViewList();
    virtual BOOL DoSave(LPCTSTR path, BOOL replace = TRUE);
    virtual BOOL DoFileSave();

    void UpdateAllViews(CView* sender, LPARAM hint = 0, CObject* hintObject = nullptr);
    POSITION GetFirstViewPosition() const;
    CView* GetNextView(POSITION& pos) const;
    void AddView(CView* view);
    void RemoveView(CView* view);
    CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) override;

    CString m_strTitle;
    CString m_strPathName;
    CDocTemplate* m_pDocTemplate = nullptr;
    CPtrList m_viewList;
    BOOL m_bModified = FALSE;
    BOOL m_bAutoDelete = TRUE;

protected:
    DECLARE_MESSAGE_MAP()
    void OnFileClose();
    void OnFileSave();
    void OnFileSaveAs();
    void UpdateFrameTitles();
    friend class CDocTemplate;
};

// ===== views =====

class CView : public CWnd {
    DECLARE_DYNAMIC(CView)
public:
    CView() = default;
    ~CView() override;
    CDocument* GetDocument() const { return m_pDocument; }
    CFrameWnd* GetParentFrame() const;

    virtual void OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }
    virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject);
    virtual void OnActivateView(BOOL activate, CView* activateView, CView* deactiveView);
    virtual void OnDraw(CDC* dc) { (void)dc; }
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) override;
    BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                void* context = nullptr) override;
    void PostNcDestroy() override;

    CDocument* m_pDocument = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCT cs);
    void OnDestroy();
    void OnPaint();
    void OnSetFocus(CWnd* old);
    friend class CDocument;
};

// ===== frames =====

class CFrameWnd : public CWnd {
    DECLARE_DYNCREATE(CFrameWnd)
public:
    CFrameWnd();
    ~CFrameWnd() override;

    virtual BOOL LoadFrame(UINT resourceId, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr,
                           CCreateContext* context = nullptr);
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    virtual void RecalcLayout(BOOL notify = TRUE);
    virtual void ActivateFrame(int cmdShow = -1);
    virtual void OnUpdateFrameTitle(BOOL addToTitle);
    virtual CDocument* GetActiveDocument();
    virtual CFrameWnd* GetActiveFrame() { return this; }
    CView* GetActiveView() const { return m_pViewActive; }
    void SetActiveView(CView* view, BOOL notify = TRUE);
    void InitialUpdateFrame(CDocument* doc, BOOL makeVisible);
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnCommand(WPARAM wp, LPARAM lp) override;
    void PostNcDestroy() override;
    BOOL DestroyWindow() override;

    void SetTitle(LPCTSTR title) { m_strTitle = title ? title : u""; }
    CString GetTitle() const { return m_strTitle; }
    void SetMessageText(LPCTSTR text);
    void SetMessageText(UINT id);
    void EnableDocking(DWORD) {}
    BOOL IsFrameWnd() const { return TRUE; }
    // The menu shown in the frame's menu bar (a shared menu of a template or the frame's own).
    void SetMenu(HMENU menu);
    HMENU GetMenu() const { return m_hMenuShown; }
    // Updates every bar's command states (what idle time does); bars ask through the frame.
    virtual void OnIdleUpdateCmdUI();
    // Updates the items of a pop-up before it opens.
    void UpdatePopupMenu(HMENU menu);

    // Taskbar progress of the application (the launcher's progress).
    HRESULT SetProgressBarState(TBPFLAG state);
    HRESULT SetProgressBarRange(int low, int high);
    HRESULT SetProgressBarPosition(int pos);

    // The Qt side: the main window that lays out the bars and the client.
    QMainWindow* MainWindow() const { return m_mainWindow; }
    // Places a bar's or pane's widget; used by the bars themselves.
    void RegisterBar(class CBasePane* bar);
    void UnregisterBar(class CBasePane* bar);
    const std::vector<class CBasePane*>& Bars() const { return m_bars; }

    BOOL m_bAutoMenuEnable = TRUE;
    CString m_strTitle;
    UINT m_nIDHelp = 0;
    HACCEL m_hAccelTable = nullptr;
    HMENU m_hMenuDefault = nullptr;
    int m_nWindow = -1; // number in the title when a document has several windows
    // Deleted when its window goes (frames are made with new); a frame on the stack clears it.
    BOOL m_bAutoDelete = TRUE;
    DWORD m_styleFlags = 0; // the FWS_ styles LoadFrame was given

protected:
    DECLARE_MESSAGE_MAP()
    virtual BOOL OnCreateClient(LPCREATESTRUCT cs, CCreateContext* context);
    CWnd* CreateView(CCreateContext* context, UINT id = AFX_IDW_PANE_FIRST);
    int OnCreate(LPCREATESTRUCT cs);
    void OnClose();
    void OnDestroy();
    void OnSize(UINT type, int cx, int cy);
    void OnSetFocus(CWnd* old);
    void OnGetMinMaxInfo(MINMAXINFO* mmi) { CWnd::OnGetMinMaxInfo(mmi); }
    LRESULT OnSetMessageString(WPARAM wp, LPARAM lp);
    void UpdateFrameTitleForDocument(LPCTSTR docName);
    // Applies WM_GETMINMAXINFO's minimum and maximum tracking size to the window.
    void ApplyMinMax();
    BOOL IsMDIChild() const;
    // The window is going: bars that outlive it forget the frame.
    void ReleaseBars();

    CView* m_pViewActive = nullptr;
    QMainWindow* m_mainWindow = nullptr;
    HMENU m_hMenuShown = nullptr;
    std::vector<class CBasePane*> m_bars;
    class CMFCStatusBar* m_pMessageBar = nullptr;
    TBPFLAG m_progressState = TBPF_NOPROGRESS;
    double m_progressFraction = 0;
    int m_progressLow = 0, m_progressHigh = 100;
    friend class CMFCStatusBar;
    friend class CView;
};

class CMDIFrameWnd : public CFrameWnd {
    DECLARE_DYNAMIC(CMDIFrameWnd)
public:
    CMDIChildWnd* MDIGetActive(BOOL* maximized = nullptr) const;
    void MDIActivate(CWnd* child);
    void MDINext();
    CFrameWnd* GetActiveFrame() override;
    CDocument* GetActiveDocument() override;
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnIdleUpdateCmdUI() override;
    void OnUpdateFrameTitle(BOOL addToTitle) override;
    // Every child frame, in tab order.
    std::vector<CMDIChildWnd*> MDIChildren() const;
    QMdiArea* MdiArea() const { return m_mdiArea; }
    HWND m_hWndMDIClient = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnCreateClient(LPCREATESTRUCT cs, CCreateContext* context) override;
    void OnWindowCascade();
    void OnWindowTile();
    // The active child changed (or none is left): menus and titles follow.
    void OnMDIActivated(CMDIChildWnd* child);
    QMdiArea* m_mdiArea = nullptr;
    CMDIChildWnd* m_activeChild = nullptr;
    friend class CMDIChildWnd;
};

class CMDIChildWnd : public CFrameWnd {
    DECLARE_DYNCREATE(CMDIChildWnd)
public:
    BOOL LoadFrame(UINT resourceId, DWORD style = WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                   CWnd* parent = nullptr, CCreateContext* context = nullptr) override;
    void ActivateFrame(int cmdShow = -1) override;
    CMDIFrameWnd* GetMDIFrame() const;
    void MDIActivate();
    void MDIDestroy();
    void MDIMaximize();
    void MDIRestore();
    BOOL DestroyWindow() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // The main frame's title first, then the child's own.
    void OnUpdateFrameTitle(BOOL addToTitle) override;
    QMdiSubWindow* SubWindow() const { return m_sub; }
    HMENU m_hMenuShared = nullptr;

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCT cs);
    QMdiSubWindow* m_sub = nullptr;
    friend class CMDIFrameWnd;
};

// ===== templates and the document manager =====

class CDocTemplate : public CCmdTarget {
    DECLARE_DYNAMIC(CDocTemplate)
public:
    enum DocStringIndex {
        windowTitle,
        docName,
        fileNewName,
        filterName,
        filterExt,
        regFileTypeId,
        regFileTypeName,
    };
    enum Confidence {
        noAttempt,
        maybeAttemptForeign,
        maybeAttemptNative,
        yesAttemptForeign,
        yesAttemptNative,
        yesAlreadyOpen
    };

    CDocTemplate(UINT resourceId, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                 const CRuntimeClass* viewClass);
    ~CDocTemplate() override;
    virtual void LoadTemplate();
    virtual BOOL GetDocString(CString& out, DocStringIndex index) const;
    virtual POSITION GetFirstDocPosition() const = 0;
    virtual CDocument* GetNextDoc(POSITION& pos) const = 0;
    virtual void AddDocument(CDocument* doc);
    virtual void RemoveDocument(CDocument* doc);
    virtual Confidence MatchDocType(LPCTSTR path, CDocument*& match);
    virtual CDocument* CreateNewDocument();
    virtual CFrameWnd* CreateNewFrame(CDocument* doc, CFrameWnd* other);
    virtual void InitialUpdateFrame(CFrameWnd* frame, CDocument* doc, BOOL makeVisible = TRUE);
    virtual CDocument* OpenDocumentFile(LPCTSTR path, BOOL makeVisible = TRUE) = 0;
    virtual void SetDefaultTitle(CDocument* doc) = 0;
    virtual void CloseAllDocuments(BOOL endSession);
    virtual BOOL SaveAllModified();
    UINT GetResourceId() const { return m_nIDResource; }

    UINT m_nIDResource;
    const CRuntimeClass* m_pDocClass;
    const CRuntimeClass* m_pFrameClass;
    const CRuntimeClass* m_pViewClass;
    CString m_strDocStrings;
};

class CMultiDocTemplate : public CDocTemplate {
    DECLARE_DYNAMIC(CMultiDocTemplate)
public:
    CMultiDocTemplate(UINT resourceId, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                      const CRuntimeClass* viewClass);
    ~CMultiDocTemplate() override;
    void LoadTemplate() override;
    POSITION GetFirstDocPosition() const override;
    CDocument* GetNextDoc(POSITION& pos) const override;
    void AddDocument(CDocument* doc) override;
    void RemoveDocument(CDocument* doc) override;
    CDocument* OpenDocumentFile(LPCTSTR path, BOOL makeVisible = TRUE) override;
    void SetDefaultTitle(CDocument* doc) override;

    HMENU m_hMenuShared = nullptr;
    HACCEL m_hAccelTable = nullptr;
    CPtrList m_docList;
    UINT m_nUntitledCount = 0;
};

class CDocManager {
public:
    virtual ~CDocManager();
    void AddDocTemplate(CDocTemplate* tmpl);
    POSITION GetFirstDocTemplatePosition() const;
    CDocTemplate* GetNextDocTemplate(POSITION& pos) const;
    int GetDocumentCount() const;
    // Picks the template by extension, the first one when none claims the file.
    virtual CDocument* OpenDocumentFile(LPCTSTR path, BOOL addToMRU = TRUE);
    virtual BOOL SaveAllModified();
    virtual void CloseAllDocuments(BOOL endSession);
    std::vector<CDocTemplate*> m_templateList;
};

// ===== recent files =====

class CRecentFileList {
public:
    CRecentFileList(UINT start, LPCTSTR section, LPCTSTR entryFormat, int size, int maxDisplayLength = 40);
    virtual ~CRecentFileList() = default;
    int GetSize() const { return static_cast<int>(m_arrNames.size()); }
    CString& operator[](int i) { return m_arrNames[static_cast<size_t>(i)]; }
    virtual void Add(LPCTSTR path);
    virtual void Remove(int index);
    // The name shown for an entry: the file name alone when `atLeastName`; "&" doubled.
    virtual BOOL GetDisplayName(CString& out, int index, LPCTSTR curDir, int curDirLen, BOOL atLeastName = TRUE) const;
    virtual void UpdateMenu(CCmdUI* cmdUI);
    // Reads the saved entries, leaving out values that are not strings and files that are gone.
    virtual void ReadList();
    virtual void WriteList();

    std::vector<CString> m_arrNames;
    int m_nSize;
    UINT m_nStart;
    CString m_strSectionName;
    CString m_strEntryFormat;
    int m_nMaxDisplayLength;
};

// ===== the command line =====

class CCommandLineInfo : public CObject {
public:
    enum { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppRegister, AppUnregister, FileNothing = -1 };
    virtual void ParseParam(const char16_t* param, BOOL flag, BOOL last);
    BOOL m_bShowSplash = TRUE;
    BOOL m_bRunEmbedded = FALSE;
    BOOL m_bRunAutomated = FALSE;
    int m_nShellCommand = FileNew;
    CString m_strFileName;
    // Every path named, in order (the first is also m_strFileName).
    std::vector<CString> m_files;
    // The first thing the parser could not take (an unknown option, a bad name), empty when none.
    CString m_strError;
};

namespace afx {
// The process's arguments (UTF-8 as they came), set by AfxWinMain.
const std::vector<std::string>& CommandLineArguments();
void SetCommandLineArguments(std::vector<std::string> args);
} // namespace afx

// The program's entry: the application object's start hook, the message loop, the exit
// hook. A FALSE start ends with the exit hook's code, or 1 when that is 0.
int AfxWinMain(int argc, char** argv);

// Workspace state kept under the profile's workspace section.
namespace afx {
class WorkspaceState;
}

// ===== the extended application =====

class CWinAppEx : public CWinApp {
    DECLARE_DYNAMIC(CWinAppEx)
public:
    explicit CWinAppEx(BOOL resourceSmartUpdate = FALSE);
    ~CWinAppEx() override;
    BOOL InitInstance() override;
    int ExitInstance() override;
    // The frame's layout after the saved workspace was loaded, and after it was saved.
    virtual void LoadCustomState() {}
    virtual void SaveCustomState() {}
    virtual void PreLoadState() {}
    BOOL InitShellManager() { return TRUE; }
    BOOL InitKeyboardManager() { return TRUE; }
    BOOL InitContextMenuManager() { return TRUE; }
    BOOL InitTooltipManager() { return TRUE; }
    void SetRegistryBase(LPCTSTR section);
    LPCTSTR GetRegistryBase() const { return m_strRegSection; }
    // Loads the frame's bars, docking and placement from the workspace section; FALSE
    // when nothing usable is stored (the first-start layout stays).
    virtual BOOL LoadState(CFrameWnd* frame, LPCTSTR name = nullptr);
    virtual BOOL SaveState(CFrameWnd* frame, LPCTSTR name = nullptr);
    BOOL CleanState(LPCTSTR name = nullptr);
    BOOL m_bSaveState = TRUE;
    CString m_strRegSection;
};

// Switches the OLE busy dialogs: our COM has none, so these only say yes.
BOOL AfxOleInit();
void AfxEnableControlContainer();
class COleMessageFilter {
public:
    void EnableBusyDialog(BOOL) {}
    void EnableNotRespondingDialog(BOOL) {}
    void SetMessagePendingDelay(DWORD) {}
};
COleMessageFilter* AfxOleGetMessageFilter();
void AfxInitRichEdit2();
