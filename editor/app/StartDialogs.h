// The dialogs around the editor's start: the splash screen (also the about box) and
// the update dialog that downloads a build the news feed offers.
#pragma once

#include <memory>

#include "UpdateDownload.h"
#include "afx/afxbars.h"
#include "afx/afxframe.h"
#include "afx/axhost.h"
#include "com/atl/base.h"
#include "ui/BaseDialog.h"
#include "ui/HyperLink.h"

#define IDD_SPLASH 104
#define IDD_ABOUT 399
#define IDD_UPDATE 395
#define IDC_VERSION_TEXT 1087
#define IDC_WEB_LINK 1141
#define IDC_ABOUT_CLOSE 1154
#define IDC_UPDATE_PROGRESS 1047
#define IDC_UPDATE_LINK 1123
#define IDC_UPDATE_DONT_SHOW 1298

// The program's product version: major, minor, build.
struct ProductVersion {
    int major = 6, minor = 0, build = 1;
};
ProductVersion GetProductVersion();

class CSplashScreen : public CBaseDialog {
public:
    // IDD_ABOUT: the modal about box; IDD_SPLASH: the modeless start-up splash.
    explicit CSplashScreen(UINT templateId = IDD_ABOUT, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;

    CHyperLink m_link;

protected:
    DECLARE_MESSAGE_MAP()
    void OnTimer(UINT_PTR id);
    HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    void OnAboutClose() { OnOK(); }
};

class CUpdateDlg : public CBaseDialog {
public:
    CUpdateDlg(const CString& address, DWORD build, CWnd* parent = nullptr);
    ~CUpdateDlg() override;
    BOOL OnInitDialog() override;

    CString m_strAddress;
    DWORD m_nBuild;
    // Where the file goes: the temporary folder unless set before the dialog runs.
    CString m_strFolder;
    // The downloaded file after IDOK.
    CString m_strPath;
    BOOL m_bDontShow = FALSE;
    // The download of the run (null until "Download now").
    std::unique_ptr<harmolith::CUpdateDownload> m_download;

protected:
    DECLARE_MESSAGE_MAP()
    void OnOK() override;
    void OnCancel() override;
    void OnTimer(UINT_PTR id);
    void OnDestroy();
    void OnDontShow();

    CHyperLink m_link;
    CProgressCtrl m_progress;
};

#define IDD_START 108
#define IDC_START_NEW 1279
#define IDC_START_MULTITRACK 1285
#define IDC_START_CD 1280
#define IDC_START_WIZARD 1281
#define IDC_START_RECORD 1158
#define IDC_START_OPEN 1284
#define IDC_START_RECENT_HEADING 1282
#define IDC_START_RECENT1 1290
#define IDC_START_NEWS_HEADING 1283
#define IDC_START_NEWS 1287
#define IDC_START_MORE 1288
#define IDS_FEED_ADDRESS 290

// Text for a SysLink: "<", ">" and "&" as entities, so a file name is never markup.
CString EscapeLinkText(const CString& text);

struct INewsControl;

class CStartDialog : public CBaseDialog {
public:
    explicit CStartDialog(CRecentFileList* recent, CWnd* parent = nullptr);
    ~CStartDialog() override;
    BOOL OnInitDialog() override;
    // The build the news control is told: the larger of "IgnoreBuilds" and our own.
    static LONG FeedBuildNumber(LONG ownBuild);

    CRecentFileList* m_pRecent;
    CComPtr<INewsControl> m_pNews;
    HMENU m_hMoreMenu = nullptr;
    CMFCMenuButton m_btnMore; // "More...": one item per feed item
    CRect m_rcFull;
    CString m_strUpdateFolder; // where an accepted update went
    // Events of the hosted controls.
    void OnAction(int result) { EndDialog(result); }
    void OnNewsItem(BSTR address, BSTR kind, LONG number);
    void OnNewsLoaded(SHORT count);

protected:
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()
    void OnRecentClick(UINT id, NMHDR* hdr, LRESULT* result);
    void OnMore();
    void OnNew() { OnAction(100); }
    void OnOpen() { OnAction(101); }
    void OnRecord() { OnAction(102); }
    void OnWizard() { OnAction(103); }
    void OnCD() { OnAction(104); }
    void OnMultitrack() { OnAction(105); }
    HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    void OnDestroy();
};

// Opens a folder in the desktop's file manager (argument vector, never a shell).
bool OpenFolderInFileManager(const CString& folder);

namespace harmolith {
void EnsureStartDialogResources();
}
