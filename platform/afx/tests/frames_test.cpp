// Frames, documents and views working together: commands routed view, document, child
// frame, main frame, application; idle updates that stop when nothing happens; tabbed
// MDI children and a child frame that fails while it is made; recent files; a customized
// tool bar and a docking layout that survive a restart through the saved workspace.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QToolBar>

#include "AfxTestSupport.h"
#include "afx/afxbars.h"
#include "afx/afxframe.h"
#include "afx/qtbridge.h"
#include "registry/registry.h"

namespace fs = std::filesystem;

namespace {

// The first seven values run from 41001 to 41007. kNobody has no handler in any class here, while
// kEveryone has one in the view, the document and the application, so it shows who is asked first.
// kBar serves both as a tool bar's resource id and as its window id.
enum : UINT {
    kView = 41001,
    kDoc,
    kChild,
    kMain,
    kApp,
    kNobody,
    kEveryone,
    kBar = 41300,
};

// The handlers append to this shared log, so a test can check which level ran, in what order and
// how often. It outlives a single test, hence the clearing in SetUp.
std::vector<std::string> g_ran;

class RView : public CView {
    DECLARE_DYNCREATE(RView)
protected:
    DECLARE_MESSAGE_MAP()
    void OnView() { g_ran.push_back("view"); }
    // The view is the first stop, so handling the command here must keep the document's and the
    // application's handlers from running.
    void OnEveryone() { g_ran.push_back("view first"); }
};
IMPLEMENT_DYNCREATE(RView, CView)
BEGIN_MESSAGE_MAP(RView, CView)
ON_COMMAND(kView, &RView::OnView)
ON_COMMAND(kEveryone, &RView::OnEveryone)
END_MESSAGE_MAP()

class RDoc : public CDocument {
    DECLARE_DYNCREATE(RDoc)
protected:
    DECLARE_MESSAGE_MAP()
    void OnDoc() { g_ran.push_back("document"); }
    // With an active view this text must not appear in the log, since the view has already taken
    // the command.
    void OnEveryone() { g_ran.push_back("document too"); }
};
IMPLEMENT_DYNCREATE(RDoc, CDocument)
BEGIN_MESSAGE_MAP(RDoc, CDocument)
ON_COMMAND(kDoc, &RDoc::OnDoc)
ON_COMMAND(kEveryone, &RDoc::OnEveryone)
END_MESSAGE_MAP()

class RChild : public CMDIChildWnd {
    DECLARE_DYNCREATE(RChild)
protected:
    DECLARE_MESSAGE_MAP()
    void OnChild() { g_ran.push_back("child frame"); }
};
IMPLEMENT_DYNCREATE(RChild, CMDIChildWnd)
BEGIN_MESSAGE_MAP(RChild, CMDIChildWnd)
ON_COMMAND(kChild, &RChild::OnChild)
END_MESSAGE_MAP()

// A child frame whose window is destroyed while it is made, after its view exists.
class RFailingChild : public CMDIChildWnd {
    DECLARE_DYNCREATE(RFailingChild)
public:
    // Counts live instances: the constructor adds one and the destructor takes one away. Zero
    // after a failed creation means deleted once; a leak would leave 1 and a second delete would
    // give -1.
    static int made;
    RFailingChild() { ++made; }
    ~RFailingChild() override { --made; }

protected:
    DECLARE_MESSAGE_MAP()
    int OnCreate(LPCREATESTRUCT cs)
    {
        // The base class runs first so that the frame's contents, the view among them, are made
        // before the failure. That is the harder case to clean up.
        if (CMDIChildWnd::OnCreate(cs) == -1)
            return -1;
        // Answering WM_CREATE with -1 makes the window system destroy the window and the creation
        // fail.
        return -1;
    }
};
int RFailingChild::made = 0;
IMPLEMENT_DYNCREATE(RFailingChild, CMDIChildWnd)
BEGIN_MESSAGE_MAP(RFailingChild, CMDIChildWnd)
ON_WM_CREATE()
END_MESSAGE_MAP()

class RMain : public CMDIFrameWndEx {
public:
    std::vector<UINT> resets; // the tool bars whose reset the frame heard of
protected:
    DECLARE_MESSAGE_MAP()
    void OnMain() { g_ran.push_back("main frame"); }
    // wParam carries the id of the tool bar that was reset. Keeping the ids in a list also shows
    // how many times the message came.
    LRESULT OnResetToolBar(WPARAM id, LPARAM)
    {
        resets.push_back(static_cast<UINT>(id));
        return 0;
    }
};
BEGIN_MESSAGE_MAP(RMain, CMDIFrameWndEx)
ON_COMMAND(kMain, &RMain::OnMain)
ON_REGISTERED_MESSAGE(AFX_WM_RESETTOOLBAR, &RMain::OnResetToolBar)
END_MESSAGE_MAP()

class RApp : public CWinAppEx {
public:
    RApp() : CWinAppEx(TRUE) {}
    int idles = 0;
    // Counts the calls and passes the base class's answer on unchanged, so the counting does not
    // alter whether the loop asks for more idle work.
    BOOL OnIdle(LONG count) override
    {
        ++idles;
        return CWinAppEx::OnIdle(count);
    }

protected:
    DECLARE_MESSAGE_MAP()
    void OnApp() { g_ran.push_back("application"); }
    void OnEveryone() { g_ran.push_back("application too"); }
};
BEGIN_MESSAGE_MAP(RApp, CWinAppEx)
ON_COMMAND(kApp, &RApp::OnApp)
ON_COMMAND(kEveryone, &RApp::OnEveryone)
END_MESSAGE_MAP()

class Probe : public CCmdUI {
public:
    // Starts as true, so it turns false only if the update routing calls Enable(FALSE).
    bool enabled = true;
    int check = 0;
    void Enable(BOOL on) override { enabled = on != FALSE; }
    void SetCheck(int c) override { check = c; }
};

// Each test gets a fresh application, main frame and document template. `main` is a plain pointer
// to a frame that goes away with its window, so a test that destroys the frame must either set the
// pointer to null or point it at a new frame before TearDown reads it.
class Frames : public ::testing::Test {
protected:
    RApp app;
    RMain* main = nullptr;
    CMultiDocTemplate* tmpl = nullptr;
    void SetUp() override
    {
        g_ran.clear();
        // Set before any profile access, so that the workspace and the recent files are read and
        // written under this key.
        app.SetRegistryKey(u"Vornwerk Tests");
        main = new RMain;
        ASSERT_TRUE(main->LoadFrame(1));
        app.m_pMainWnd = main;
        main->ShowWindow(SW_SHOW);
        tmpl = new CMultiDocTemplate(2, RUNTIME_CLASS(RDoc), RUNTIME_CLASS(RChild), RUNTIME_CLASS(RView));
        // The fields are separated by line breaks: an empty window title, "Take" as the document
        // name and the new-file name, an empty filter name and extension, then the registered
        // type's id and name.
        tmpl->m_strDocStrings = u"\nTake\nTake\n\n\nTake.Document\nTake";
        // The application keeps the template from here on, which is why TearDown does not delete
        // it.
        app.AddDocTemplate(tmpl);
    }
    void TearDown() override
    {
        // The null check covers tests that have destroyed their last frame, and IsWindow covers a
        // frame whose window was never made.
        if (main && ::IsWindow(main->m_hWnd))
            main->DestroyWindow();
        app.m_pMainWnd = nullptr;
    }
    bool Enabled(UINT id)
    {
        Probe p;
        p.m_nID = id;
        // TRUE asks for the item to be disabled when the routing finds no handler, which is how an
        // unhandled command shows up as false.
        p.DoUpdate(main, TRUE);
        return p.enabled;
    }
};

} // namespace

TEST_F(Frames, CommandsRouteThroughTheFiveLevels)
{
    // Opening a document makes a child frame with a view and activates it. Without it the first
    // three levels would not exist.
    ASSERT_NE(tmpl->OpenDocumentFile(nullptr), nullptr);
    for (UINT id : {kView, kDoc, kChild, kMain, kApp, kNobody, kEveryone})
        main->SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0);
    // Seven commands leave six entries: kNobody adds nothing, and kEveryone adds just the view's,
    // since routing stops at the first handler.
    EXPECT_EQ(g_ran,
              (std::vector<std::string>{"view", "document", "child frame", "main frame", "application", "view first"}));
    for (UINT id : {kView, kDoc, kChild, kMain, kApp, kEveryone})
        EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_FALSE(Enabled(kNobody)) << "a command nobody handles is disabled";
}

// A letter typed into a box is text: the box takes the keys it has a use for before the
// frame's accelerators, and every other key, or the same key in a view, is a command.
TEST_F(Frames, KeysTypedIntoABoxAreTextAndElsewhereCommands)
{
    // L, Shift+A and Page Up all give kMain, so "main frame" in the log means that the key was
    // taken as a command. The table is registered first because LoadAcceleratorsW looks it up.
    afx::Resources(AfxGetResourceHandle())
        .AddAccelerators(41500, {{FVIRTKEY, 'L', kMain}, {FVIRTKEY | FSHIFT, 'A', kMain}, {FVIRTKEY, VK_PRIOR, kMain}});
    main->m_hAccelTable = ::LoadAcceleratorsW(AfxGetResourceHandle(), MAKEINTRESOURCE(41500));
    ASSERT_NE(main->m_hAccelTable, nullptr);
    // Docking is enabled on the frame before a pane is docked into it.
    main->EnableDocking(CBRS_ALIGN_ANY);
    CDockablePane pane;
    ASSERT_TRUE(pane.Create(u"Pane", main, CSize(200, 120), TRUE, 41510, WS_CHILD | WS_VISIBLE));
    main->DockPane(&pane);
    HWND edit = ::CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 4, 4, 120, 20,
                                  pane.m_hWnd, reinterpret_cast<HMENU>(1), AfxGetInstanceHandle(), nullptr);
    // A read-only box cannot take a letter as text, so the same L that types into `edit` must be a
    // command here.
    HWND readOnly = ::CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | ES_READONLY, 4, 28, 120, 20,
                                      pane.m_hWnd, reinterpret_cast<HMENU>(2), AfxGetInstanceHandle(), nullptr);
    HWND combo = ::CreateWindowExW(0, u"ComboBox", u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 4, 52, 120, 80,
                                   pane.m_hWnd, reinterpret_cast<HMENU>(3), AfxGetInstanceHandle(), nullptr);
    ASSERT_TRUE(edit && readOnly && combo);
    ASSERT_NE(tmpl->OpenDocumentFile(nullptr), nullptr);
    // The view comes from the active child, so that its window can stand beside the boxes in the
    // table below.
    CView* view = main->MDIGetActive() ? main->MDIGetActive()->GetActiveView() : nullptr;
    ASSERT_NE(view, nullptr);
    auto text = [](HWND h) {
        char16_t buf[64]{};
        ::GetWindowTextW(h, buf, 64);
        return std::u16string(buf);
    };
    // The rows run in order on the same windows, so textAfter adds up: `edit` holds "l" after the
    // first row, "lA" after the second, and still "lA" after Page Up, for which a single-line box
    // has no use.
    struct Case {
        HWND window;
        int key;
        Qt::KeyboardModifiers mods;
        const char* typed;
        bool command;
        std::u16string textAfter;
    } cases[] = {
        {edit, Qt::Key_L, Qt::NoModifier, "l", false, u"l"},
        {edit, Qt::Key_A, Qt::ShiftModifier, "A", false, u"lA"},
        {edit, Qt::Key_PageUp, Qt::NoModifier, "", true, u"lA"},
        {readOnly, Qt::Key_L, Qt::NoModifier, "l", true, u""},
        {combo, Qt::Key_L, Qt::NoModifier, "l", false, u"l"},
        {view->m_hWnd, Qt::Key_L, Qt::NoModifier, "l", true, u""},
        {view->m_hWnd, Qt::Key_A, Qt::ShiftModifier, "A", true, u""},
    };
    for (const Case& c : cases) {
        // Cleared per row, so that the comparison below sees the effect of this one key.
        g_ran.clear();
        QWidget* w = afx::WidgetOf(c.window);
        ASSERT_NE(w, nullptr);
        QKeyEvent down(QEvent::KeyPress, c.key, c.mods, QString::fromLatin1(c.typed));
        // The event goes straight to the widget, so the outcome does not depend on which window
        // has the focus.
        QCoreApplication::sendEvent(w, &down);
        QKeyEvent up(QEvent::KeyRelease, c.key, c.mods, QString::fromLatin1(c.typed));
        QCoreApplication::sendEvent(w, &up);
        EXPECT_EQ(g_ran, c.command ? std::vector<std::string>{"main frame"} : std::vector<std::string>{})
            << c.key << " in " << (c.window == view->m_hWnd ? "the view" : "a box");
        // The view holds no text to compare; its rows are judged by the command log alone.
        if (c.window != view->m_hWnd) {
            EXPECT_EQ(text(c.window), c.textAfter) << c.key;
        }
    }
}

TEST_F(Frames, IdleUpdatesStopWhenNothingHappens)
{
    // A quiet loop for a while: the idle pass runs a few times, not once per spin.
    QTimer::singleShot(300, [] { ::PostQuitMessage(0); });
    app.Run();
    // The lower bound shows that the idle pass runs at all. The upper one leaves room for a few
    // wake-ups in the 300 ms, while a loop that kept asking for idle work would pass 40 quickly.
    EXPECT_GE(app.idles, 1);
    EXPECT_LT(app.idles, 40);
}

TEST_F(Frames, TabbedChildrenActivateAndClose)
{
    // Tabs are switched on before the first child opens, so both children are made in the tabbed
    // view.
    main->EnableMDITabs(TRUE);
    CDocument* first = tmpl->OpenDocumentFile(nullptr);
    CDocument* second = tmpl->OpenDocumentFile(nullptr);
    ASSERT_TRUE(first && second);
    std::vector<CMDIChildWnd*> kids = main->MDIChildren();
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(main->MdiArea()->viewMode(), QMdiArea::TabbedView);
    // The document opened last is the active one, so activating kids[0] below is a real change.
    EXPECT_EQ(main->GetActiveDocument(), second);
    main->MDIActivate(kids[0]);
    // The activation may need events to run before it shows, so the loop is pumped until it does.
    // The check after it reports a wait that ended without success.
    afxtest::PumpUntil([&] { return main->MDIGetActive() == kids[0]; });
    EXPECT_EQ(main->MDIGetActive(), kids[0]);
    EXPECT_EQ(main->GetActiveDocument(), first);
    // Commands follow the active child.
    main->SendMessage(WM_COMMAND, MAKEWPARAM(kDoc, 0), 0);
    // SetUp cleared the log and no command was sent before this one, so a single entry shows that
    // the command reached one document.
    EXPECT_EQ(g_ran, (std::vector<std::string>{"document"}));
    // The child is gone once the close is done, so kids[0] must not be used after this; the code
    // below asks the frame for its children again.
    kids[0]->SendMessage(WM_CLOSE);
    afxtest::PumpUntil([&] { return main->MDIChildren().size() == 1; });
    ASSERT_EQ(main->MDIChildren().size(), 1u);
    EXPECT_EQ(main->GetActiveDocument(), second);
}

// A frame that fails while it is made is deleted once, by the template that made it;
// nothing of it is used afterwards and no document is left.
TEST_F(Frames, AChildFrameThatFailsIsDeletedOnce)
{
    // A second template with the failing frame class, so that the fixture's own template stays
    // usable for the last check.
    auto* failing = new CMultiDocTemplate(3, RUNTIME_CLASS(RDoc), RUNTIME_CLASS(RFailingChild), RUNTIME_CLASS(RView));
    failing->m_strDocStrings = u"\nTake\nTake\n\n\nTake.Document\nTake";
    app.AddDocTemplate(failing);
    // The failure has to come back as a null document, not as a document without a window.
    EXPECT_EQ(failing->OpenDocumentFile(nullptr), nullptr);
    EXPECT_EQ(RFailingChild::made, 0);
    // A null first position means that the template's document list is empty, so the document made
    // for the failed frame was removed too.
    EXPECT_EQ(failing->GetFirstDocPosition(), nullptr);
    EXPECT_TRUE(main->MDIChildren().empty());
    // The frame beside it still opens windows.
    EXPECT_NE(tmpl->OpenDocumentFile(nullptr), nullptr);
}

TEST_F(Frames, RecentFilesKeepEightAndDropMissingOnes)
{
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    fs::path dir = fs::temp_directory_path() / ("afx_recent_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::u16string> paths;
    {
        // The inner scope ends this list before the second one reads, so what `again` holds can
        // come only from the registry.
        CRecentFileList list(0, u"Recent File List", u"File%d", 8);
        for (int i = 0; i < 10; ++i) {
            fs::path p = dir / ("take" + std::to_string(i) + ".wav");
            // The files are really created, because reading the list back drops entries whose file
            // is missing.
            std::ofstream(p) << "x";
            paths.push_back(p.u16string());
            list.Add(paths.back().c_str());
        }
        // Ten files were added to a list of eight, so take9 to take2 remain, and take0 and take1
        // have fallen off the end.
        ASSERT_EQ(list.GetSize(), 8);
        EXPECT_EQ(std::u16string(list[0].GetString()), paths[9]) << "the newest first";
        list.WriteList();
    }
    // With the newest first as File1, take5 was written as File5: 9, 8, 7, 6, 5.
    fs::remove(dir / "take5.wav");
    // Garbage in place of an entry: another type.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, app.ProfileKeyPath(u"Recent File List"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD junk = 7;
    // Writes a number over take8's string, so the reader must check the value's type and skip this
    // entry without losing the ones after it.
    RegSetValueExW(key, u"File2", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&junk), 4);
    RegCloseKey(key);
    CRecentFileList again(0, u"Recent File List", u"File%d", 8);
    again.ReadList();
    std::vector<std::u16string> names;
    // Empty slots are skipped, so the check does not depend on whether a dropped entry leaves a
    // gap or the later ones move up.
    for (int i = 0; i < again.GetSize(); ++i)
        if (!again[i].IsEmpty())
            names.emplace_back(again[i].GetString());
    // take9..take2 were kept; File2 (take8) is garbage now and take5 is gone.
    EXPECT_EQ(names, (std::vector<std::u16string>{paths[9], paths[7], paths[6], paths[4], paths[3], paths[2]}));
    fs::remove_all(dir);
}

TEST_F(Frames, ACustomizedToolBarSurvivesARestart)
{
    // The template lists two buttons. That count is what later tells a bar fresh from its template
    // from a restored one.
    afx::AddToolBar(AfxGetResourceHandle(), afx::ToolBarTemplate{kBar, 16, 16, {{kView, nullptr}, {kDoc, nullptr}}});
    {
        CMFCToolBar bar;
        ASSERT_TRUE(bar.CreateEx(main, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP, CRect(1, 1, 1, 1), kBar));
        ASSERT_TRUE(bar.LoadToolBar(kBar));
        main->DockPane(&bar);
        // Adds a third button to the live bar but not to the template, so after the restart it can
        // come only from the saved state.
        CMFCToolBarsCustomizeDialog::AddButton(&bar, kMain);
        ASSERT_EQ(bar.GetCount(), 3);
        // The state is read from the live bars, so it must be saved before the window is
        // destroyed.
        ASSERT_TRUE(app.SaveState(main));
        main->DestroyWindow();
        // The bar outlives its frame and forgets it.
        EXPECT_EQ(bar.GetDockingFrame(), nullptr);
        EXPECT_EQ(bar.Bar(), nullptr);
    }
    // This plays the restart: a new frame in the same process, with the registry carrying the
    // state over. The fixture's pointer moves to it, so TearDown cleans up the new frame.
    main = new RMain;
    ASSERT_TRUE(main->LoadFrame(1));
    app.m_pMainWnd = main;
    CMFCToolBar bar;
    ASSERT_TRUE(bar.CreateEx(main, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP, CRect(1, 1, 1, 1), kBar));
    ASSERT_TRUE(bar.LoadToolBar(kBar));
    main->DockPane(&bar);
    // Two buttons before LoadState and three after it show that loading the state brought the
    // third.
    ASSERT_EQ(bar.GetCount(), 2);
    ASSERT_TRUE(app.LoadState(main));
    ASSERT_EQ(bar.GetCount(), 3);
    // The added button returns at its old place, the end, with the command it was given.
    EXPECT_EQ(bar.GetButton(2)->m_nID, static_cast<UINT>(kMain));
    // The frame is destroyed while `bar` still exists, and the pointer is cleared so that TearDown
    // does not read a deleted frame.
    main->DestroyWindow();
    main = nullptr;
}

// The customization window as a user works it: the frame's tool bars listed, one hidden
// and shown again; commands by category (the menu's, a tool bar's, the user's); a command
// added to a bar and a button removed; a reset that brings the bar's own buttons back and
// tells the frame; a user tool bar made and given a button, which a restart brings back.
TEST_F(Frames, TheCustomizeWindowChangesToolBarsAndMakesUserBars)
{
    using D = CMFCToolBarsCustomizeDialog;
    using M = afx::MenuItemTemplate;
    // The names expected further down follow from these texts: "&View Thing\tCtrl+1" becomes "View
    // Thing" once the mnemonic mark and the part after the tab are gone. The empty item between
    // the two commands yields no command.
    afx::Resources(AfxGetResourceHandle())
        .AddMenu(afx::MenuTemplate{41600, {M{0, u"&Edit", MF_POPUP, {M{kView, u"&View Thing\tCtrl+1"}, M{}, M{kDoc, u"&Doc Thing"}}}}});
    main->m_hMenuDefault = ::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCE(41600));
    afx::AddToolBar(AfxGetResourceHandle(), afx::ToolBarTemplate{kBar, 16, 16, {{kView, nullptr}, {kDoc, nullptr}}});
    auto idsOf = [](CMFCToolBar& b) {
        std::vector<UINT> v;
        for (int i = 0; i < b.GetCount(); ++i)
            v.push_back(b.GetButton(i)->m_nID);
        return v;
    };
    {
        CMFCToolBar bar;
        ASSERT_TRUE(bar.CreateEx(main, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP, CRect(1, 1, 1, 1), kBar));
        ASSERT_TRUE(bar.LoadToolBar(kBar));
        bar.SetWindowText(u"Things");
        main->DockPane(&bar);
        QCoreApplication::processEvents();
        ASSERT_TRUE(bar.IsVisible());
        // The window is modeless, so the test goes on while it is open. It is later ended through
        // its own Close button, and the checks after that use the handle `w` and leave `dlg`
        // alone.
        auto* dlg = new D(main, TRUE, 8);
        dlg->AddToolBar(u"Standard", kBar);
        dlg->SetUserCategory(u"User");
        dlg->EnableUserDefinedToolbars();
        ASSERT_TRUE(dlg->Create());
        HWND w = dlg->GetSafeHwnd();
        EXPECT_TRUE(CMFCToolBar::IsCustomizeMode());
        {
            D second(main);
            EXPECT_FALSE(second.Create()) << "one customization window at a time";
        }
        auto item = [&](UINT id) { return ::GetDlgItem(w, static_cast<int>(id)); };
        auto click = [&](UINT id) { ::SendMessageW(item(id), BM_CLICK, 0, 0); };
        // Setting a selection by message does not notify the parent, as a click would, so the
        // helper sends the selection-change command itself. Without it the window would not follow
        // the new choice.
        auto choose = [&](UINT id, int index) {
            bool combo = id == D::IDC_CATEGORIES;
            ::SendMessageW(item(id), combo ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(index), 0);
            ::SendMessageW(w, WM_COMMAND, MAKEWPARAM(id, combo ? CBN_SELCHANGE : LBN_SELCHANGE),
                           reinterpret_cast<LPARAM>(item(id)));
        };
        auto entries = [&](UINT id) {
            bool combo = id == D::IDC_CATEGORIES;
            std::vector<std::u16string> out;
            LRESULT n = ::SendMessageW(item(id), combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < n; ++i) {
                char16_t buf[256]{};
                ::SendMessageW(item(id), combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i),
                               reinterpret_cast<LPARAM>(buf));
                out.emplace_back(buf);
            }
            return out;
        };
        EXPECT_EQ(entries(D::IDC_BARS), std::vector<std::u16string>{u"Things"});
        // The categories come in this order: the menu's, the added tool bar's, the user's. The
        // index 1 chosen later is therefore "Standard".
        EXPECT_EQ(entries(D::IDC_CATEGORIES), (std::vector<std::u16string>{u"Edit", u"Standard", u"User"}));
        EXPECT_EQ(entries(D::IDC_COMMANDS), (std::vector<std::u16string>{u"View Thing", u"Doc Thing"}));
        EXPECT_EQ(entries(D::IDC_BUTTONS), (std::vector<std::u16string>{u"View Thing", u"Doc Thing"}));

        // The box shows the selected bar's state, so one click hides the bar and the next shows it
        // again.
        click(D::IDC_VISIBLE);
        EXPECT_FALSE(bar.IsVisible());
        click(D::IDC_VISIBLE);
        EXPECT_TRUE(bar.IsVisible());

        // "Edit" is still the chosen category, and its entry 1 is kDoc. The bar already has kDoc,
        // so this also checks that a command may stand on a bar twice.
        choose(D::IDC_COMMANDS, 1);
        click(D::IDC_ADD);
        EXPECT_EQ(idsOf(bar), (std::vector<UINT>{kView, kDoc, kDoc}));
        // Entry 0 of the buttons is kView, so both copies of kDoc stay.
        choose(D::IDC_BUTTONS, 0);
        click(D::IDC_REMOVE);
        EXPECT_EQ(idsOf(bar), (std::vector<UINT>{kDoc, kDoc}));
        EXPECT_EQ(entries(D::IDC_BUTTONS), (std::vector<std::u16string>{u"Doc Thing", u"Doc Thing"}));
        click(D::IDC_RESET);
        // The bar gets its template's buttons back, undoing both the addition and the removal; the
        // frame hears of it once.
        EXPECT_EQ(idsOf(bar), (std::vector<UINT>{kView, kDoc}));
        EXPECT_EQ(main->resets, std::vector<UINT>{kBar});

        // A user tool bar, named, gets the Standard category's first command.
        click(D::IDC_NEW);
        EXPECT_EQ(entries(D::IDC_BARS).size(), 1u) << "a user tool bar needs a name";
        ::SetWindowTextW(item(D::IDC_NEW_NAME), u"Mine");
        click(D::IDC_NEW);
        EXPECT_EQ(entries(D::IDC_BARS), (std::vector<std::u16string>{u"Things", u"Mine"}));
        // Entry 0 of "Standard" is kView. No bar is chosen after New, so the button landing on
        // "Mine" shows that a new bar becomes the selected one.
        choose(D::IDC_CATEGORIES, 1);
        choose(D::IDC_COMMANDS, 0);
        click(D::IDC_ADD);
        EXPECT_EQ(entries(D::IDC_BUTTONS), std::vector<std::u16string>{u"View Thing"});

        click(D::IDC_CLOSE);
        // Closing must destroy the window and also end the customize mode, which is asked of the
        // class and not of one bar.
        EXPECT_FALSE(::IsWindow(w));
        EXPECT_FALSE(CMFCToolBar::IsCustomizeMode());
        ASSERT_TRUE(app.SaveState(main));
        main->DestroyWindow();
    }
    main = new RMain;
    ASSERT_TRUE(main->LoadFrame(1));
    app.m_pMainWnd = main;
    // Only the bar kBar is made again by hand. "Mine" is left out on purpose, so finding it after
    // LoadState shows that the restore created it.
    CMFCToolBar bar;
    ASSERT_TRUE(bar.CreateEx(main, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP, CRect(1, 1, 1, 1), kBar));
    ASSERT_TRUE(bar.LoadToolBar(kBar));
    main->DockPane(&bar);
    ASSERT_TRUE(app.LoadState(main));
    CMFCToolBar* mine = nullptr;
    for (CBasePane* p : main->Bars())
        if (auto* t = dynamic_cast<CMFCToolBar*>(p); t && t->IsUserDefined())
            mine = t;
    ASSERT_NE(mine, nullptr);
    char16_t title[64]{};
    ::GetWindowTextW(mine->m_hWnd, title, 64);
    EXPECT_EQ(std::u16string(title), u"Mine");
    EXPECT_EQ(idsOf(*mine), std::vector<UINT>{kView});
    main->DestroyWindow();
    main = nullptr;
}

// Docking panes: docked, tabbed into another's group, floated and hidden; the saved
// workspace brings a frame whose panes start plainly docked back to that layout.
TEST_F(Frames, DockedTabbedFloatingAndHiddenPanesSurviveARestart)
{
    // The ids run from 41401 to 41404 and are given out in the order a, b, c, d at both starts, so
    // each pane keeps its id and can be matched with its saved place.
    enum : UINT { kA = 41401, kB, kC, kD };
    struct Panes {
        CDockablePane a, b, c, d;
        bool Create(RMain* frame)
        {
            UINT id = kA;
            for (CDockablePane* p : {&a, &b, &c, &d}) {
                if (!p->Create(u"Pane", frame, CSize(120, 80), TRUE, id++, WS_CHILD | WS_VISIBLE))
                    return false;
                // A pane has to allow docking before the frame docks it. The four end up plainly
                // docked, which is the starting point both halves of the test check first.
                p->EnableDocking(CBRS_ALIGN_ANY);
                frame->DockPane(p);
            }
            return true;
        }
        bool Tabbed(CDockablePane& x, CDockablePane& y)
        {
            // The main window settles its dock areas when its events run.
            QCoreApplication::processEvents();
            // The tab group is asked of Qt's main window, which lists the other docks that share
            // x's tabs. The list is empty for a pane that stands alone.
            auto* main = qobject_cast<QMainWindow*>(x.Dock()->parentWidget());
            return main && main->tabifiedDockWidgets(x.Dock()).contains(y.Dock());
        }
    };
    main->EnableDocking(CBRS_ALIGN_ANY);
    {
        Panes p;
        ASSERT_TRUE(p.Create(main));
        EXPECT_FALSE(p.Tabbed(p.a, p.b));
        // Each pane gets another state: b joins a's tabs, c floats, d is hidden, and a stays
        // docked as the host of the group.
        p.b.AttachToTabWnd(&p.a, DT_SMART, FALSE);
        p.c.FloatPane(CRect(100, 100, 300, 200));
        p.d.ShowPane(FALSE, FALSE, FALSE);
        EXPECT_TRUE(p.Tabbed(p.a, p.b));
        EXPECT_TRUE(p.c.IsFloating());
        EXPECT_FALSE(p.a.IsFloating());
        EXPECT_FALSE(p.d.IsVisible());
        ASSERT_TRUE(app.SaveState(main));
        main->DestroyWindow();
    }
    main = new RMain;
    ASSERT_TRUE(main->LoadFrame(1));
    app.m_pMainWnd = main;
    main->ShowWindow(SW_SHOW);
    main->EnableDocking(CBRS_ALIGN_ANY);
    Panes p;
    ASSERT_TRUE(p.Create(main));
    // These two checks show that the new frame starts without the saved layout, so the results
    // after LoadState are the restore's doing.
    EXPECT_FALSE(p.Tabbed(p.a, p.b));
    EXPECT_FALSE(p.c.IsFloating());
    ASSERT_TRUE(app.LoadState(main));
    EXPECT_TRUE(p.Tabbed(p.a, p.b));
    EXPECT_FALSE(p.Tabbed(p.a, p.c));
    EXPECT_TRUE(p.c.IsFloating());
    EXPECT_FALSE(p.a.IsFloating());
    EXPECT_TRUE(p.a.IsVisible());
    EXPECT_FALSE(p.d.IsVisible());
    main->DestroyWindow();
    main = nullptr;
}

// The customization window names the commands of every template's menu too, merging
// top-level menus of one name into one category.
TEST_F(Frames, CustomizeListsTheTemplatesMenusWithTheirTexts)
{
    using M = afx::MenuItemTemplate;
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    // Both menus have a top-level "&Edit", and kView is in both, so the merge has a repeated
    // command to deal with.
    r.AddMenu(afx::MenuTemplate{41601, {M{0, u"&Edit", MF_POPUP, {M{kView, u"&View Thing\tCtrl+1", MF_STRING, {}}}}}});
    r.AddMenu(afx::MenuTemplate{41602,
                                {M{0, u"&Edit", MF_POPUP, {M{kDoc, u"&Doc Thing", MF_STRING, {}}, M{kView, u"&View Thing", MF_STRING, {}}}},
                                 M{0, u"&Tools", MF_POPUP, {M{kChild, u"Child &Thing...", MF_STRING, {}}}}}});
    // The part after the line break is the short name; kApp is in no menu, so CommandName has to
    // fall back on this string.
    r.AddString(kApp, u"Does the application's thing\nApp Thing");
    main->m_hMenuDefault = ::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCE(41601));
    tmpl->m_hMenuShared = ::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCE(41602));
    CMFCToolBarsCustomizeDialog d(main, TRUE, 8);
    auto cats = d.Categories();
    ASSERT_EQ(cats.size(), 3u);
    // {kView} from the frame's menu joined with {kDoc, kView} from the template's gives {kView,
    // kDoc}: the order of first appearance, with the repeated kView left out.
    EXPECT_EQ(cats[0], (std::pair<CString, std::vector<UINT>>{u"Edit", {kView, kDoc}}));
    EXPECT_EQ(cats[1], (std::pair<CString, std::vector<UINT>>{u"Tools", {kChild}}));
    EXPECT_EQ(d.CommandName(kDoc), CString(u"Doc Thing"));
    // Just the mnemonic mark is removed, and the dots at the end belong to the name.
    EXPECT_EQ(d.CommandName(kChild), CString(u"Child Thing..."));
    EXPECT_EQ(d.CommandName(kApp), CString(u"App Thing"));
    tmpl->m_hMenuShared = nullptr;
}

// An item of the menu bar chosen as a person chooses it (made active, then Return) sends its
// command once, from the menu and from a pop-up inside it.
TEST_F(Frames, AMenuBarItemSendsItsCommandOnce)
{
    using M = afx::MenuItemTemplate;
    // The item and the one in the inner pop-up send the same command, so the two halves of the
    // test can expect the same single log entry.
    afx::Resources(AfxGetResourceHandle())
        .AddMenu(afx::MenuTemplate{
            41603, {M{0, u"&Take", MF_POPUP, {M{kMain, u"&Main", MF_STRING, {}}, M{0, u"M&ore", MF_POPUP, {M{kMain, u"M&ain", MF_STRING, {}}}}}}}});
    main->SetMenu(::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCE(41603)));
    QMenu* take = main->MainWindow()->menuBar()->actions().value(0)->menu();
    ASSERT_NE(take, nullptr);
    // The item of `menu` that is (or is not) a pop-up; a pop-up item is opened from it.
    auto item = [](QMenu* menu, bool sub) {
        // The last match wins, which is enough here: the menu under test has one plain item and
        // one pop-up item.
        QAction* found = nullptr;
        for (QAction* a : menu->actions())
            if ((a->menu() != nullptr) == sub && !a->isSeparator())
                found = a;
        return found;
    };
    // The key goes straight to the given menu, so for the inner item the inner menu has to be
    // passed, not `take`.
    auto press = [](QMenu* menu, QAction* a) {
        menu->setActiveAction(a);
        QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &ret);
    };
    take->popup(QPoint(0, 0));
    ASSERT_NE(item(take, false), nullptr);
    press(take, item(take, false));
    // Comparing the whole log, not just looking for the entry, is what catches a command sent
    // twice.
    EXPECT_EQ(g_ran, std::vector<std::string>{"main frame"});
    g_ran.clear();
    take->popup(QPoint(0, 0));
    QAction* more = item(take, true);
    ASSERT_NE(more, nullptr);
    // Making the pop-up's item active opens the inner menu, which has to be visible before a key
    // is sent to it.
    take->setActiveAction(more);
    ASSERT_TRUE(more->menu()->isVisible());
    press(more->menu(), item(more->menu(), false));
    EXPECT_EQ(g_ran, std::vector<std::string>{"main frame"});
    take->hide();
}

namespace {

// A frame laid out as an application's first start does it: two rows of tool bars (the
// second hidden), panes in two tab groups and one more on one side, one floating and hidden.
struct FirstStartLayout {
    // The bars are 41701 to 41703 and the panes 41711 to 41716, so fft is 41715 and region is
    // 41711. The last test uses these numbers in saved pane names.
    enum : UINT { kStandard = 41701, kTransport, kHiddenBar, kRegion = 41711, kLabel, kLevel, kVolume, kFft, kFloat };
    CMFCToolBar standard, transport, hiddenBar;
    CDockablePane region, label, level, volume, fft, floating;

    bool Create(RMain* frame)
    {
        afx::AddToolBar(AfxGetResourceHandle(),
                        afx::ToolBarTemplate{kBar, 16, 16, {{kView, nullptr}, {kDoc, nullptr}, {kMain, nullptr}}});
        frame->EnableDocking(CBRS_ALIGN_ANY);
        UINT id = kStandard;
        // The loop gives out ids by counting up, so the order of this list must match the enum.
        // The same holds for the panes' loop below.
        for (CMFCToolBar* b : {&standard, &transport, &hiddenBar}) {
            if (!b->CreateEx(frame, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_GRIPPER, CRect(1, 1, 1, 1),
                             id++) ||
                !b->LoadToolBar(kBar))
                return false;
            b->EnableDocking(CBRS_ALIGN_ANY);
        }
        // `transport` goes first because DockPaneLeftOf needs a bar that is already docked to
        // place `standard` beside it.
        frame->DockPane(&transport);
        frame->DockPaneLeftOf(&standard, &transport);
        frame->DockPane(&hiddenBar);
        hiddenBar.ShowPane(FALSE, FALSE, FALSE);
        id = kRegion;
        for (CDockablePane* p : {&region, &label, &level, &volume, &fft, &floating}) {
            if (!p->Create(u"Pane", frame, CSize(200, 120), TRUE, id++, WS_CHILD | WS_VISIBLE))
                return false;
            p->EnableDocking(CBRS_ALIGN_ANY);
        }
        // All on one side: two tab groups and a pane below them.
        for (CDockablePane* p : {&level, &fft, &region, &label, &volume})
            frame->DockPane(p);
        volume.AttachToTabWnd(&level, DT_SMART, FALSE);
        label.AttachToTabWnd(&region, DT_SMART, FALSE);
        floating.FloatPane(CRect(100, 150, 260, 220));
        // The pane is floated before it is hidden, so it has a floating place to be saved although
        // it is not seen.
        floating.ShowPane(FALSE, TRUE, FALSE);
        return true;
    }
};

// What a user sees of a frame: each bar's and pane's state and place, the tab groups,
// the window's size, and whatever lies over a visible tool bar.
std::map<std::string, std::string> LookOf(RMain* frame)
{
    // Qt settles docks and tab strips through events that can cause further ones, so a few rounds
    // are run before positions are read.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    std::map<std::string, std::string> look;
    QMainWindow* mw = frame->MainWindow();
    // Positions are taken relative to the main window, so moving the whole frame on the screen
    // makes no difference in a comparison.
    auto rect = [&](QWidget* w) {
        QRect r(w->mapTo(mw, QPoint(0, 0)), w->size());
        return std::to_string(r.x()) + " " + std::to_string(r.y()) + " " + std::to_string(r.width()) + " " +
               std::to_string(r.height());
    };
    std::vector<QRect> bars;
    for (CBasePane* p : frame->Bars()) {
        QWidget* w = p->Placement();
        if (!w)
            continue;
        // isHidden tells whether the widget itself was hidden, unlike isVisible, which is also
        // false while its parent is not shown.
        std::string state = w->isHidden() ? "hidden" : (w->isWindow() ? "floating" : "docked " + rect(w));
        if (auto* d = qobject_cast<QDockWidget*>(w)) {
            // The names of the tab partners go into the state text, so a pane that lands in
            // another group shows up as a difference.
            for (QDockWidget* other : mw->tabifiedDockWidgets(d))
                state += " tab " + other->objectName().toStdString();
            if (!w->isHidden() && !d->isFloating())
                state += std::string(" area ") + std::to_string(mw->dockWidgetArea(d));
        }
        if (qobject_cast<QToolBar*>(w) && !w->isHidden() && !w->isWindow())
            bars.emplace_back(w->mapTo(mw, QPoint(0, 0)), w->size());
        look[p->StateName()] = state;
    }
    // Tab strips and docks are direct children of the main window. Each visible one is tested
    // against the docked tool bars' rectangles, and the entry for an overlap is made only when one
    // is found, so callers check that its count is zero.
    for (QWidget* w : mw->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->isVisible() || w->isWindow() || qobject_cast<QToolBar*>(w))
            continue;
        if (!w->inherits("QTabBar") && !qobject_cast<QDockWidget*>(w))
            continue;
        for (const QRect& b : bars)
            if (QRect(w->mapTo(mw, QPoint(0, 0)), w->size()).intersects(b))
                look["over a tool bar"] += " " + std::string(w->metaObject()->className()) + " " + rect(w);
    }
    look["window"] = std::to_string(frame->MainWindow()->window()->width()) + " x " +
                     std::to_string(frame->MainWindow()->window()->height());
    return look;
}

// The first pass reports entries of `a` that are missing or different in `b`, the second those
// that only `b` has. Equal maps give an empty text, and otherwise the text serves as the failure
// message.
std::string Diff(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b)
{
    std::string out;
    for (auto& [k, v] : a)
        if (auto it = b.find(k); it == b.end() || it->second != v)
            out += k + ": " + v + " | " + (it == b.end() ? "missing" : it->second) + "\n";
    for (auto& [k, v] : b)
        if (!a.count(k))
            out += k + ": missing | " + v + "\n";
    return out;
}

} // namespace

// The layout a user left is what the next start shows: bars, tab groups, docked and
// floating panes and the window's size, and no tab strip or pane over a tool bar. The
// frame is restored before it shows, as a program's start does.
TEST_F(Frames, AFirstStartLayoutChangedByTheUserComesBackAfterARestart)
{
    std::map<std::string, std::string> before;
    {
        FirstStartLayout l;
        ASSERT_TRUE(l.Create(main));
        ::SetWindowPos(main->m_hWnd, nullptr, 40, 30, 700, 520, SWP_NOZORDER);
        // The user's changes reverse two choices of the first start: the hidden bar is shown and
        // the fft pane, docked until now, is hidden. A restore that fell back to the first layout
        // would fail on both.
        l.hiddenBar.ShowPane(TRUE, FALSE, FALSE);
        l.fft.ShowPane(FALSE, FALSE, FALSE);
        before = LookOf(main);
        EXPECT_EQ(before.count("over a tool bar"), 0u) << before["over a tool bar"];
        ASSERT_TRUE(app.SaveState(main));
        main->DestroyWindow();
    }
    // The second round loads what the first one saved, so a small shift added by each save and
    // load would show up as a difference from `before`.
    for (int start = 0; start < 2; ++start) {
        main = new RMain;
        ASSERT_TRUE(main->LoadFrame(1));
        app.m_pMainWnd = main;
        FirstStartLayout l;
        ASSERT_TRUE(l.Create(main));
        ASSERT_TRUE(app.LoadState(main));
        main->ShowWindow(SW_SHOW);
        auto after = LookOf(main);
        EXPECT_EQ(Diff(before, after), "") << "start " << start;
        // Saved before the window goes, as input for the next round.
        ASSERT_TRUE(app.SaveState(main));
        // The fuzz target's seed of a real state: HARMOLITH_WORKSPACE_SEED names the file.
        if (const char* seed = std::getenv("HARMOLITH_WORKSPACE_SEED"); seed && start == 1) {
            auto bytes = afx::WorkspaceState::Capture(main).Serialize();
            std::ofstream(seed, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
        }
        main->DestroyWindow();
    }
    main = nullptr;
}

// A saved workspace that cannot be restored as a whole leaves the frame as it was made:
// another version, a damaged layout, a layout of panes and bars the frame does not have
// (or lacks one it has). A window larger than the screen comes back cut down to it, with
// its layout.
TEST_F(Frames, AWorkspaceThatCannotBeRestoredGivesTheFirstStartLayout)
{
    // Builds the first-start layout in a new frame, loads the stored workspace if asked, and
    // returns the look with LoadState's answer under "loaded". It uses EXPECT because ASSERT
    // returns without a value, which a function returning a map does not allow.
    auto firstStart = [&](bool load) {
        main = new RMain;
        EXPECT_TRUE(main->LoadFrame(1));
        app.m_pMainWnd = main;
        auto* l = new FirstStartLayout;
        EXPECT_TRUE(l->Create(main));
        BOOL loaded = load ? app.LoadState(main) : FALSE;
        main->ShowWindow(SW_SHOW);
        auto look = LookOf(main);
        look["loaded"] = loaded ? "yes" : "no";
        main->DestroyWindow();
        main = nullptr;
        // The bars and panes are deleted after the frame's window is destroyed, the same order as
        // in the tests where they are locals of an outer scope.
        delete l;
        return look;
    };
    main->DestroyWindow();
    main = nullptr;
    // A state stored earlier is removed and `made` is taken without loading, so it records the
    // plain first start against which the refused cases are compared.
    app.CleanState();
    const auto made = firstStart(false);
    // A good state: the user moved the FFT pane into the region list's group and showed the
    // hidden bar.
    std::vector<uint8_t> good;
    {
        main = new RMain;
        ASSERT_TRUE(main->LoadFrame(1));
        app.m_pMainWnd = main;
        FirstStartLayout l;
        ASSERT_TRUE(l.Create(main));
        main->ShowWindow(SW_SHOW);
        l.fft.AttachToTabWnd(&l.region, DT_SMART, FALSE);
        l.hiddenBar.ShowPane(TRUE, FALSE, FALSE);
        // Called for the event rounds it runs, so that the layout has settled before it is
        // captured; the returned look is not needed.
        LookOf(main);
        good = afx::WorkspaceState::Capture(main).Serialize();
        main->DestroyWindow();
        main = nullptr;
    }
    afx::WorkspaceState parsed;
    // The parsed copy lets a case change one field and serialize again, so the stored bytes differ
    // from a good state in that field alone.
    ASSERT_TRUE(parsed.Parse(good.data(), good.size()));
    auto write = [&](const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(app.WriteProfileBinary(u"Workspace", u"State", bytes.data(),
                                           static_cast<UINT>(bytes.size())));
    };
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
    };
    const Case refused[] = {
        {"an older version",
         [&] {
             auto b = good;
             // Changes a single byte of the serialized state and leaves the rest as it was, so the
             // refusal can be put down to that byte.
             b[4] = 1;
             return b;
         }},
        {"a layout cut short",
         [&] {
             auto s = parsed;
             // The cut is made before Serialize, so the damage lies in the layout's content and
             // not in a record that ends early.
             s.layout.resize(s.layout.size() / 2);
             return s.Serialize();
         }},
        {"a layout of other bytes",
         [&] {
             auto s = parsed;
             // Fills the layout with a fixed pattern of the same length: 11, 48, 85 and so on,
             // wrapping at 256. The case therefore fails the same way on each run.
             for (size_t i = 0; i < s.layout.size(); ++i)
                 s.layout[i] = static_cast<uint8_t>(i * 37 + 11);
             return s.Serialize();
         }},
        {"a pane the frame does not have",
         [&] {
             auto s = parsed;
             // The panes made here end at 41716, so this name matches nothing in the frame.
             s.placed.push_back("pane-41799");
             return s.Serialize();
         }},
        {"a pane of the frame missing",
         [&] {
             auto s = parsed;
             // This is the fft pane, which the good state has placed. The erase relies on the name
             // being found, so it has to follow kFft if the ids change.
             s.placed.erase(std::find(s.placed.begin(), s.placed.end(), "pane-41715"));
             return s.Serialize();
         }},
    };
    for (const Case& c : refused) {
        write(c.bytes());
        auto look = firstStart(true);
        EXPECT_EQ(look["loaded"], "no") << c.what;
        // "loaded" is checked on its own above and taken out of both maps, so the comparison is
        // about the layout alone: a refused state must leave no partial change behind.
        look.erase("loaded");
        auto expected = made;
        expected.erase("loaded");
        EXPECT_EQ(Diff(expected, look), "") << c.what;
    }
    // Larger than the screen: the layout comes back, the window fits the screen.
    auto s = parsed;
    // The rectangle is 10000 wide and 8000 high and starts left of and above the screen's origin,
    // so both its size and its position need correcting.
    s.placement.rcNormalPosition = RECT{-300, -200, 9700, 7800};
    write(s.Serialize());
    auto look = firstStart(true);
    EXPECT_EQ(look["loaded"], "yes");
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    // Cut down to the screen's available area, which leaves out space kept by such things as a
    // task bar.
    EXPECT_EQ(look["window"], std::to_string(avail.width()) + " x " + std::to_string(avail.height()));
    // fft sharing tabs with region is the user's change from the good state, so finding it shows
    // that the layout was restored and not replaced by the first start's.
    EXPECT_NE(look["pane-41715"].find("tab pane-41711"), std::string::npos) << look["pane-41715"];
    EXPECT_EQ(look.count("over a tool bar"), 0u) << look["over a tool bar"];
    // The stored state would outlive this test, so it is removed for whatever runs next under the
    // same key.
    app.CleanState();
}
