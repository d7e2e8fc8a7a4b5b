/*
 * Builds the editor's start-up dialogs: the splash screen and about box, the update dialog and the
 * start dialog. Each constructor first makes sure the shared templates and strings are registered,
 * because the windows are created from them by id. The start dialog ends with a result code for
 * its caller, and a news item of kind "Update" makes it run the update dialog. That one starts a
 * download on a worker thread and polls it by timer, so the windows are touched only on the UI
 * thread. A build the user ignores is kept in the profile, where the start dialog reads it back.
 */
#include "StartDialogs.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "HarmolithApp.h"
#include "HarmolithControls.h"
#include "com/atl/base.h"
#include "afx/modal.h"
#include "win/files.h"
#include "win/strings.h"

extern char** environ;

namespace {
enum : UINT {
    IDB_SPLASH_TOP = 360,
    IDB_SPLASH_LOGO = 306,
    // Same number as IDS_APP_CREDITS in Resources.h. EnsureStartDialogResources doesn't add this
    // string, so it has to be in the module from elsewhere before a splash or about box opens.
    IDS_VERSION = 131,
    IDS_WEB_ADDRESS = 291,
};
// Both the splash and the update dialog use this id. Timer ids belong to a window, so the two
// can't collide.
constexpr UINT_PTR kTimer = 100;
} // namespace

// The version is the set of default member values in ProductVersion, so a new build number is
// entered in the header, not here.
ProductVersion GetProductVersion() { return ProductVersion{}; }

namespace harmolith {
// Every dialog constructor here calls this, and the static flag lets only the first call add the
// entries.
void EnsureStartDialogResources()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    r.AddString(IDS_WEB_ADDRESS, u"https://www.vornwerk.example/harmolith");
    // The feed address is a setting of the installation; this build has none.
    r.AddString(IDS_FEED_ADDRESS, u"");
    // A class id in braces in place of a window class makes the item a hosted control.
    // OnInitDialog later asks these six for IImageButton.
    const char16_t* button = u"{A089D280-57E0-1A91-64BD-3B5590496860}";
    // Positions matter here. CStartDialog::OnInitDialog cuts the window off at the news heading (y
    // 180), so whatever belongs to the news must lie below it and the rest above. The four recent
    // rows need consecutive ids, since they are filled and handled as IDC_START_RECENT1 plus 0 to
    // 3.
    r.AddDialog({IDD_START,
                 u"Welcome to \u00A7APPNAME\u00A7",
                 0,
                 0,
                 330,
                 260,
                 WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {
                     {button, IDC_START_NEW, u"", 10, 50, 100, 24, WS_TABSTOP},
                     {button, IDC_START_OPEN, u"", 115, 50, 100, 24, WS_TABSTOP},
                     {button, IDC_START_RECORD, u"", 220, 50, 100, 24, WS_TABSTOP},
                     {button, IDC_START_WIZARD, u"", 10, 80, 100, 24, WS_TABSTOP},
                     {button, IDC_START_CD, u"", 115, 80, 100, 24, WS_TABSTOP},
                     {button, IDC_START_MULTITRACK, u"", 220, 80, 100, 24, WS_TABSTOP},
                     {u"Static", IDC_START_RECENT_HEADING, u"Recent Files", 10, 112, 200, 12, SS_LEFT},
                     {WC_LINK, IDC_START_RECENT1, u"", 20, 126, 290, 10, WS_TABSTOP},
                     {WC_LINK, IDC_START_RECENT1 + 1, u"", 20, 138, 290, 10, WS_TABSTOP},
                     {WC_LINK, IDC_START_RECENT1 + 2, u"", 20, 150, 290, 10, WS_TABSTOP},
                     {WC_LINK, IDC_START_RECENT1 + 3, u"", 20, 162, 290, 10, WS_TABSTOP},
                     {u"Static", IDC_START_NEWS_HEADING, u"Updates, News && Offers", 10, 180, 200, 12, SS_LEFT},
                     {u"{6F86F719-8933-5F53-8E6C-A1969DBA8D6C}", IDC_START_NEWS, u"", 10, 194, 310, 44, 0},
                     {u"Button", IDC_START_MORE, u"More...", 270, 241, 50, 14, WS_TABSTOP},
                 }});
    const DWORD popup = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
    // The splash and the about box share these items. The about box adds a button at y 112 with
    // height 14, which ends at 126: inside its own height of 132, but beyond the splash's 112.
    auto splashItems = [](bool about) {
        std::vector<afx::DialogItem> items = {
            {u"Static", -1, u"", 0, 0, 250, 40, SS_BITMAP},
            {u"Static", IDC_VERSION_TEXT, u"Version", 10, 50, 230, 40, SS_LEFT},
            {u"Static", IDC_WEB_LINK, u"www.vornwerk.example", 10, 95, 150, 10, SS_LEFT | SS_NOTIFY},
            {u"Static", -1, u"", 200, 90, 40, 20, SS_BITMAP},
        };
        if (about)
            items.push_back({u"Button", IDC_ABOUT_CLOSE, u"OK", 190, 112, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP});
        return items;
    };
    r.AddDialog({IDD_SPLASH, u"", 0, 0, 250, 112, WS_POPUP | WS_BORDER | DS_SETFONT | DS_CENTER, 0, u"MS Shell Dlg", 8,
                 splashItems(false)});
    r.AddDialog(
        {IDD_ABOUT, u"About \u00A7APPNAME\u00A7", 0, 0, 250, 132, popup, 0, u"MS Shell Dlg", 8, splashItems(true)});
    // The buttons use IDOK and IDCANCEL, so they reach the OnOK and OnCancel overrides without
    // entries in the message map.
    r.AddDialog({IDD_UPDATE,
                 u"Download Software Update",
                 0,
                 0,
                 250,
                 92,
                 popup,
                 0,
                 u"MS Shell Dlg",
                 8,
                 {
                     {u"Static", -1, u"A new version of \u00A7APPNAME\u00A7 is available.", 7, 7, 236, 10, SS_LEFT},
                     {PROGRESS_CLASS, IDC_UPDATE_PROGRESS, u"", 7, 22, 236, 10, 0},
                     {u"Static", IDC_UPDATE_LINK, u"Download through browser", 7, 38, 150, 10, SS_LEFT | SS_NOTIFY},
                     {u"Button", IDC_UPDATE_DONT_SHOW, u"Don't show this message again", 7, 54, 150, 10,
                      BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Button", IDOK, u"Download now", 132, 71, 55, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                     {u"Button", IDCANCEL, u"Ignore", 193, 71, 50, 14, WS_TABSTOP},
                 }});
}
} // namespace harmolith

// Passes the folder to the opener as a single argument, so spaces and quotes in the name need no
// escaping. The call blocks until the opener exits, and an exit code other than 0 counts as
// failure.
bool OpenFolderInFileManager(const CString& folder)
{
    std::string f = folder.ToUtf8();
    // The environment variable replaces the default opener; set but empty, it counts as unset.
    const char* opener = std::getenv("HARMOLITH_URL_OPENER");
    if (!opener || !*opener)
        opener = "xdg-open";
    // The array points into f and opener, so both must stay alive and unchanged until the spawn
    // call returns.
    char* argv[] = {const_cast<char*>(opener), const_cast<char*>(f.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) != 0)
        return false;
    // Waiting also reaps the child, which would otherwise stay as a zombie. A signal can interrupt
    // the wait, hence the retry on EINTR.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ===== the splash screen and about box =====

BEGIN_MESSAGE_MAP(CSplashScreen, CBaseDialog)
ON_WM_TIMER()
ON_WM_CTLCOLOR()
ON_BN_CLICKED(IDC_ABOUT_CLOSE, &CSplashScreen::OnAboutClose)
END_MESSAGE_MAP()

CSplashScreen::CSplashScreen(UINT templateId, CWnd* parent) : CBaseDialog(templateId, parent)
{
    harmolith::EnsureStartDialogResources();
}

BOOL CSplashScreen::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    CRect r;
    GetWindowRect(&r);
    SetWindowPos(nullptr, 0, 0, r.Width() - 1, r.Height() - 1, SWP_NOMOVE | SWP_NOZORDER);
    ProductVersion v = GetProductVersion();
    // The format string receives three integers in this order, 6, 0 and 1 with the present
    // defaults, so its placeholders must match them.
    SetDlgItemText(IDC_VERSION_TEXT,
                   CString(win::Format(AfxLoadString(IDS_VERSION).GetString(), v.major, v.minor, v.build).c_str()));
    // The template gives this static control SS_NOTIFY. Without that style a static lets mouse
    // clicks pass through to the dialog, and the link wouldn't react.
    m_link.SubclassDlgItem(IDC_WEB_LINK, this);
    m_link.SetURL(AfxLoadString(IDS_WEB_ADDRESS));
    m_link.SetColours(RGB(0, 0, 255), RGB(0, 0, 255), ::GetSysColor(COLOR_HIGHLIGHT), RGB(255, 255, 255));
    return TRUE;
}

void CSplashScreen::OnTimer(UINT_PTR id)
{
    if (id != kTimer)
        return;
    KillTimer(kTimer);
    // The splash is modeless, so it is destroyed directly; EndDialog is meant for modal dialogs.
    DestroyWindow();
}

// Static controls get a hollow brush and transparent text, so the white dialog shows through
// behind them. The brushes are stock objects, so nobody has to delete them.
HBRUSH CSplashScreen::OnCtlColor(CDC* dc, CWnd*, UINT ctlColor)
{
    if (ctlColor == CTLCOLOR_STATIC) {
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(RGB(0, 0, 0));
        return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
    }
    return static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
}

// ===== the update dialog =====

BEGIN_MESSAGE_MAP(CUpdateDlg, CBaseDialog)
ON_WM_TIMER()
ON_WM_DESTROY()
ON_BN_CLICKED(IDC_UPDATE_DONT_SHOW, &CUpdateDlg::OnDontShow)
END_MESSAGE_MAP()

CUpdateDlg::CUpdateDlg(const CString& address, DWORD build, CWnd* parent)
    : CBaseDialog(IDD_UPDATE, parent),
      m_strAddress(address),
      m_nBuild(build)
{
    harmolith::EnsureStartDialogResources();
}

// Resetting the pointer runs the download's destructor, which cancels and then joins the worker.
// Destroying the dialog object can therefore wait for the thread to finish.
CUpdateDlg::~CUpdateDlg() { m_download.reset(); }

BOOL CUpdateDlg::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    m_link.SubclassDlgItem(IDC_UPDATE_LINK, this);
    m_link.SetURL(m_strAddress);
    // Attached to the existing control, and detached again in OnDestroy. The range of 0 to 100
    // matches what CUpdateDownload::Percent returns.
    m_progress.Attach(GetDlgItem(IDC_UPDATE_PROGRESS)->m_hWnd);
    m_progress.SetRange(0, 100);
    return TRUE;
}

// Doesn't call the base class, which would close the dialog. It stays open during the download,
// and OnTimer ends it with IDOK or IDCANCEL.
void CUpdateDlg::OnOK()
{
    // "Download now"
    if (m_download && m_download->Running())
        return;
    // Works on a copy, so m_strFolder still tells whether the caller chose a folder.
    CString folder = m_strFolder;
    if (folder.IsEmpty()) {
        char16_t buf[MAX_PATH]{};
        ::GetTempPathW(MAX_PATH, buf);
        folder = buf;
    }
    m_download = std::make_unique<harmolith::CUpdateDownload>(std::u16string(m_strAddress.GetString()),
                                                              std::u16string(folder.GetString()), m_nBuild);
    if (CWnd* b = GetDlgItem(IDOK))
        b->EnableWindow(FALSE);
    m_download->Start();
    // Polls ten times a second. The worker never calls the dialog; it only changes state that
    // OnTimer reads.
    SetTimer(kTimer, 100);
}

void CUpdateDlg::OnCancel()
{
    // "Ignore": at once before a download; during one, the download stops after its
    // block and the timer ends the dialog.
    if (m_download && m_download->Running()) {
        // The dialog must stay open here: OnTimer sees the worker stop, finds no error text after
        // a plain cancel and ends with IDCANCEL.
        m_download->Cancel();
        return;
    }
    KillTimer(kTimer);
    EndDialog(IDCANCEL);
}

void CUpdateDlg::OnTimer(UINT_PTR id)
{
    if (id != kTimer || !m_download)
        return;
    // The bar is moved before the running test, so the last poll still shows the final position.
    m_progress.SetPos(m_download->Percent());
    if (m_download->Running())
        return;
    // Must come before the message box below. A message box runs its own message loop, and a live
    // timer would enter this method again and stack up further boxes.
    KillTimer(kTimer);
    if (m_download->Done()) {
        m_strPath = m_download->Path().c_str();
        EndDialog(IDOK);
        return;
    }
    // The worker's failure is told here, on the UI thread.
    std::u16string error = m_download->Error();
    if (!error.empty())
        AfxMessageBox(error.c_str(), MB_OK | MB_ICONEXCLAMATION);
    EndDialog(IDCANCEL);
}

// Only remembers the state of the box. OnDestroy writes it to the profile, so the choice counts
// whether the dialog ends by download, failure or "Ignore".
void CUpdateDlg::OnDontShow() { m_bDontShow = IsDlgButtonChecked(IDC_UPDATE_DONT_SHOW) == BST_CHECKED; }

void CUpdateDlg::OnDestroy()
{
    // Only asks the worker to stop; the join is left to the destructor. After a finished download
    // this does nothing, and the file stays.
    if (m_download)
        m_download->Cancel();
    if (m_bDontShow)
        AfxGetApp()->WriteProfileInt(u"Updates", u"IgnoreBuilds", static_cast<int>(m_nBuild));
    m_progress.Detach();
    CBaseDialog::OnDestroy();
}

// ===== the start dialog =====

CString EscapeLinkText(const CString& text)
{
    CString out;
    // Goes through the text once, so the "&" of an inserted entity isn't escaped again. "A<B"
    // becomes "A&lt;B", and a null character would end the text.
    for (char16_t c : std::u16string(text.GetString())) {
        switch (c) {
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'&': out += u"&amp;"; break;
        default: out += CString(std::u16string(1, c).c_str());
        }
    }
    return out;
}

// The four recent links share one handler that tells them apart by id. In the event sink, event 1
// of a button is its click, while the news control sends 1 for a chosen item and 2 for a loaded
// feed.
BEGIN_MESSAGE_MAP(CStartDialog, CBaseDialog)
ON_NOTIFY_RANGE(NM_CLICK, IDC_START_RECENT1, IDC_START_RECENT1 + 3, &CStartDialog::OnRecentClick)
ON_BN_CLICKED(IDC_START_MORE, &CStartDialog::OnMore)
ON_WM_CTLCOLOR()
ON_WM_DESTROY()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CStartDialog, CBaseDialog)
ON_EVENT(CStartDialog, IDC_START_NEW, 1, &CStartDialog::OnNew, VTS_NONE)
ON_EVENT(CStartDialog, IDC_START_OPEN, 1, &CStartDialog::OnOpen, VTS_NONE)
ON_EVENT(CStartDialog, IDC_START_RECORD, 1, &CStartDialog::OnRecord, VTS_NONE)
ON_EVENT(CStartDialog, IDC_START_WIZARD, 1, &CStartDialog::OnWizard, VTS_NONE)
ON_EVENT(CStartDialog, IDC_START_CD, 1, &CStartDialog::OnCD, VTS_NONE)
ON_EVENT(CStartDialog, IDC_START_MULTITRACK, 1, &CStartDialog::OnMultitrack, VTS_NONE)
ON_EVENT(CStartDialog, IDC_START_NEWS, 1, &CStartDialog::OnNewsItem, VTS_BSTR VTS_BSTR VTS_I4)
ON_EVENT(CStartDialog, IDC_START_NEWS, 2, &CStartDialog::OnNewsLoaded, VTS_I2)
END_EVENTSINK_MAP()

CStartDialog::CStartDialog(CRecentFileList* recent, CWnd* parent) : CBaseDialog(IDD_START, parent), m_pRecent(recent)
{
    harmolith::EnsureStartDialogResources();
}

CStartDialog::~CStartDialog()
{
    // OnDestroy normally has released this already, and a second release of an empty pointer does
    // nothing. The menu is owned by this class: the button only holds a copy of the handle.
    m_pNews.Release();
    if (m_hMoreMenu)
        ::DestroyMenu(m_hMoreMenu);
}

// With own build 1 and build 7 ignored in the update dialog the result is 7; once the program
// itself is build 9, the old entry loses and the result is 9.
LONG CStartDialog::FeedBuildNumber(LONG ownBuild)
{
    LONG ignore = static_cast<LONG>(AfxGetApp()->GetProfileInt(u"Updates", u"IgnoreBuilds", 0));
    return std::max(ignore, ownBuild);
}

BOOL CStartDialog::OnInitDialog()
{
    CBaseDialog::OnInitDialog();
    // Our images are not drawn yet: the buttons say what they do.
    const std::pair<int, const char16_t*> actions[] = {
        {IDC_START_NEW, u"New Recording"}, {IDC_START_MULTITRACK, u"New Multitrack Session"},
        {IDC_START_CD, u"New CD Project"}, {IDC_START_WIZARD, u"Cleaning Wizard"},
        {IDC_START_RECORD, u"Record"},     {IDC_START_OPEN, u"Open File"},
    };
    // Runs parallel to actions, matched by index: New Recording gets 385 and Open File 388.
    // Reordering one list means reordering the other, and both must keep the six entries the loop
    // counts on.
    const UINT images[] = {385, 606, 383, 384, 386, 388};
    for (size_t i = 0; i < 6; ++i) {
        SetAxControlImage(this, actions[i].first, images[i]);
        CComPtr<IImageButton> b;
        if (SUCCEEDED(afx::QueryHostedControl(m_hWnd, actions[i].first, __uuidof(IImageButton),
                                              reinterpret_cast<void**>(&b))) &&
            b) {
            CComBSTR caption(actions[i].second);
            b->SetCaption(caption);
        }
    }
    if (CFont* bold = GetBoldFont()) {
        if (CWnd* w = GetDlgItem(IDC_START_RECENT_HEADING))
            w->SetFont(bold);
        if (CWnd* w = GetDlgItem(IDC_START_NEWS_HEADING))
            w->SetFont(bold);
    }
    m_btnMore.SubclassDlgItem(IDC_START_MORE, this);
    for (int i = 0; i < 4; ++i) {
        CString name;
        // Rows beyond the list, or all four without a list, keep an empty name and so get an empty
        // text instead of a link.
        if (m_pRecent && i < m_pRecent->GetSize()) {
            m_pRecent->GetDisplayName(name, i, nullptr, 0, TRUE);
            // The menu's doubled "&" is one character in a link.
            name.Replace(u"&&", u"&");
        }
        // Escaping comes after the "&&" replacement. For "R&B.wav" the menu form "R&&B.wav" first
        // becomes "R&B.wav" and then "R&amp;B.wav"; the other way round, both ampersands would
        // show.
        CString link;
        if (!name.IsEmpty())
            link = CString(u"<a>") + EscapeLinkText(name) + u"</a>";
        SetDlgItemText(IDC_START_RECENT1 + i, link);
    }
    // With "StartCheck" set to 0, or if the control can't be reached, m_pNews stays null. The
    // other handlers test for that.
    if (AfxGetApp()->GetProfileInt(u"Updates", u"StartCheck", 1) != 0 &&
        SUCCEEDED(afx::QueryHostedControl(m_hWnd, IDC_START_NEWS, __uuidof(INewsControl),
                                          reinterpret_cast<void**>(&m_pNews))) &&
        m_pNews) {
        m_pNews->SetBuildNumber(FeedBuildNumber(GetProductVersion().build));
        CComBSTR feed(AfxLoadString(IDS_FEED_ADDRESS).GetString());
        m_pNews->SetFeedAddress(feed);
    }
    // The news area stays hidden until the feed has items.
    GetWindowRect(&m_rcFull);
    if (CWnd* heading = GetDlgItem(IDC_START_NEWS_HEADING)) {
        CRect h;
        heading->GetWindowRect(&h);
        // Both rectangles are in screen coordinates, so the difference includes the caption: a
        // heading 300 pixels below the window's top gives a height of 300. The full size was saved
        // just before, for OnNewsLoaded to restore.
        SetWindowPos(nullptr, 0, 0, m_rcFull.Width(), h.top - m_rcFull.top, SWP_NOMOVE | SWP_NOZORDER);
    }
    return TRUE;
}

void CStartDialog::OnRecentClick(UINT id, NMHDR*, LRESULT* result)
{
    *result = 0;
    // The third link, id 1292, gives index 2 and ends the dialog with ID_FILE_MRU_FILE1 + 2. The
    // check against the list size keeps rows without a file from closing it.
    int i = static_cast<int>(id) - IDC_START_RECENT1;
    if (m_pRecent && i < m_pRecent->GetSize())
        EndDialog(ID_FILE_MRU_FILE1 + i);
}

void CStartDialog::OnNewsLoaded(SHORT count)
{
    SetWindowPos(nullptr, 0, 0, m_rcFull.Width(), m_rcFull.Height(), SWP_NOMOVE | SWP_NOZORDER);
    if (m_hMoreMenu)
        ::DestroyMenu(m_hMoreMenu);
    // Rebuilt at each load, so the menu matches the feed's present items. Item i gets command 1000
    // + i, which OnMore turns back into the index.
    m_hMoreMenu = ::CreatePopupMenu();
    LONG current = -1;
    if (m_pNews)
        m_pNews->GetCurrentItem(&current);
    for (SHORT i = 0; i < count; ++i) {
        CComBSTR name;
        if (m_pNews)
            m_pNews->GetItemName(i, &name);
        ::AppendMenuW(m_hMoreMenu, MF_STRING, 1000 + i, name ? static_cast<LPCWSTR>(name) : u"");
    }
    // With three items and item 1 current, the group is 1000 to 1002 and 1001 gets the mark. If no
    // current item was reported, the value is still -1 and nothing is marked.
    if (current >= 0 && current < count)
        ::CheckMenuRadioItem(m_hMoreMenu, 1000, 1000 + count - 1, 1000 + static_cast<UINT>(current), MF_BYCOMMAND);
    m_btnMore.m_hMenu = m_hMoreMenu;
}

void CStartDialog::OnMore()
{
    // The menu button has already shown its menu; it reports only a chosen item.
    int chosen = m_btnMore.m_nMenuResult;
    // The number of menu entries bounds the valid commands: three entries allow 1000 to 1002.
    // Without a menu it is 0, and every result is refused.
    int n = m_hMoreMenu ? ::GetMenuItemCount(m_hMoreMenu) : 0;
    if (chosen < 1000 || chosen >= 1000 + n || !m_pNews)
        return;
    // The mark moves only after the control accepted the item, so on failure the menu keeps
    // showing the old choice.
    if (FAILED(m_pNews->ShowItem(static_cast<LONG>(chosen - 1000))))
        return;
    ::CheckMenuRadioItem(m_hMoreMenu, 1000, 1000 + static_cast<UINT>(n) - 1, static_cast<UINT>(chosen), MF_BYCOMMAND);
}

void CStartDialog::OnNewsItem(BSTR address, BSTR kind, LONG number)
{
    CString a(address ? address : u"");
    // The comparison is exact, including case. For an update, number is the offered build, which
    // names the file if the address can't and is stored if the user ignores it.
    if (kind && std::u16string(kind) == u"Update") {
        CUpdateDlg update(a, static_cast<DWORD>(number), this);
        if (update.DoModal() == IDOK) {
            // The file is never run: its folder opens for the user to look at.
            CString path = update.m_strPath;
            // "/tmp/setup.bin" has its last slash at index 4, which leaves "/tmp" as the folder to
            // open.
            int slash = path.ReverseFind(u'/');
            m_strUpdateFolder = slash > 0 ? path.Left(slash) : path;
            OpenFolderInFileManager(m_strUpdateFolder);
        }
        // Ends the start dialog with 1 after the update dialog closes, whether the user downloaded
        // or ignored it.
        EndDialog(1);
        return;
    }
    // Only web addresses open, as one argument of the desktop's opener.
    CHyperLink::GotoURL(a);
}

HBRUSH CStartDialog::OnCtlColor(CDC* dc, CWnd*, UINT ctlColor)
{
    if (ctlColor == CTLCOLOR_STATIC) {
        dc->SetBkMode(TRANSPARENT);
        dc->SetTextColor(RGB(0, 0, 0));
        return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
    }
    return static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
}

void CStartDialog::OnDestroy()
{
    // The parent gets this message before its child windows are destroyed, so the reference goes
    // while the hosted control's window still exists.
    m_pNews.Release();
    CBaseDialog::OnDestroy();
}
