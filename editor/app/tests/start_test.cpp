// The start dialog, the splash screen and the start dialog's results, in process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QWidget>

#include "app/HarmolithApp.h"
#include "app/Mp3Check.h"
#include "QtApp.h"
#include "Screenshot.h"
#include "afx/qtbridge.h"
#include "app/Resources.h"
#include "app/StartDialogs.h"
#include "HarmolithControls.h"
#include "com/atl/base.h"
#include "afx/modal.h"
#include "afx/winsink.h"
#include "registry/registry.h"
#include "afx/afxbars.h"
#include "document/AudioDoc.h"
#include "views/ViewResources.h"
#include "views/WaveView.h"
#include "win/strings.h"

namespace fs = std::filesystem;

namespace {

// Shared ground of the dialog tests: a Qt application, the machine hive and the program's
// resources. Dialogs run without a user: a test hands the modal service a handler, which is called
// with the dialog's window during DoModal, reads or clicks controls and ends the dialog.
class Start : public ::testing::Test {
protected:
    // Set by the tests that need a main window. It is made with new and not deleted here, because
    // an MFC frame deletes itself when its window is destroyed.
    CFrameWnd* frame = nullptr;
    void SetUp() override
    {
        TestQtApp();
        // The build's machine hive: the control library's classes are registered there.
        fs::path dir = std::getenv("VORNWERK_REGISTRY_DIR");
        fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", dir / "HKEY_LOCAL_MACHINE.hive",
                      fs::copy_options::overwrite_existing);
        harmolith::EnsureAppResources();
    }
    void TearDown() override
    {
        // The handlers hold references to the locals of a finished test, so they must be gone
        // before the next one opens a dialog.
        afx::ModalService::Reset();
        if (frame)
            frame->DestroyWindow();
        // theApp outlives the test and would otherwise keep a pointer to the destroyed frame.
        theApp.m_pMainWnd = nullptr;
    }
    std::vector<UINT> PostedCommands()
    {
        // Empties the thread's message queue and returns the command ids posted to the frame, in
        // order. Other messages are dropped without being dispatched, so no command is carried
        // out. The frame must exist before this is called.
        std::vector<UINT> ids;
        MSG m{};
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            if (m.message == WM_COMMAND && m.hwnd == frame->m_hWnd)
                ids.push_back(LOWORD(m.wParam));
        return ids;
    }
};

} // namespace

TEST(StartDialogText, LinkMarkupIsEscaped)
{
    // Ampersands and angle brackets are replaced, quotes stay as they are. Each character is
    // replaced once: "&" becomes "&amp;", and its own ampersand is not escaped again.
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"Take 1.wav", u"Take 1.wav"},
        {u"<a href=\"file:///etc\">x</a>.wav", u"&lt;a href=\"file:///etc\"&gt;x&lt;/a&gt;.wav"},
        {u"Rock & Roll.mp3", u"Rock &amp; Roll.mp3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::u16string(EscapeLinkText(c.in).GetString()), c.out);
}

TEST_F(Start, TheFeedIsToldTheLargerOfIgnoredAndOwnBuild)
{
    // With own build 12, an ignored build 15 gives 15; with 0 stored, the own build 12 is the
    // larger.
    theApp.WriteProfileInt(u"Updates", u"IgnoreBuilds", 15);
    EXPECT_EQ(CStartDialog::FeedBuildNumber(12), 15);
    theApp.WriteProfileInt(u"Updates", u"IgnoreBuilds", 0);
    EXPECT_EQ(CStartDialog::FeedBuildNumber(12), 12);
}

TEST_F(Start, ResultsBecomeTheirActions)
{
    frame = new CFrameWnd;
    ASSERT_TRUE(frame->LoadFrame(1));
    // Commands have to reach this window, since PostedCommands counts only those addressed to the
    // frame.
    theApp.m_pMainWnd = frame;
    // Throws away what creating the frame has posted, so that the first case starts with an empty
    // queue.
    PostedCommands();
    // A start dialog result and the commands it must post. An empty list means that nothing may be
    // posted, as for Cancel; a recent file's result is posted as the command of the same id.
    struct Case {
        INT_PTR result;
        std::vector<UINT> posted;
    } cases[] = {
        {IDCANCEL, {}},
        {1, {}},
        // The documents of 100, 104 and 105 come with their templates.
        {100, {}},
        {101, {ID_FILE_OPEN}},
        {102, {ID_RECORD}},
        {103, {ID_CLEANING_WIZARD}},
        {104, {}},
        {105, {}},
        {ID_FILE_MRU_FILE1 + 2, {ID_FILE_MRU_FILE1 + 2}},
    };
    // Reading the queue also empties it, so no case sees the commands of the one before.
    for (const Case& c : cases) {
        theApp.ActOnStartResult(c.result);
        EXPECT_EQ(PostedCommands(), c.posted) << c.result;
    }
}

TEST_F(Start, TheDialogShowsEscapedRecentFilesAndEndsWithTheChosenOne)
{
    // The list puts the file added last at the front, so "a.wav" becomes the first link and
    // "b&<i>.wav" the second. The name with markup characters shows whether escaping reaches the
    // controls.
    CRecentFileList recent(0, u"Recent File List", u"File%d", 8);
    recent.Add(u"/music/b&<i>.wav");
    recent.Add(u"/music/a.wav");
    std::u16string first, second, third;
    std::string shown;
    afx::ModalService::SetDialogHandler([&](HWND d) {
        char16_t buf[256]{};
        ::GetDlgItemTextW(d, IDC_START_RECENT1, buf, 256);
        first = buf;
        ::GetDlgItemTextW(d, IDC_START_RECENT1 + 1, buf, 256);
        second = buf;
        ::GetDlgItemTextW(d, IDC_START_RECENT1 + 2, buf, 256);
        third = buf;
        // The link shows the name as it is: the markup's entities decoded once.
        auto* label = qobject_cast<QLabel*>(afx::WidgetOf(::GetDlgItem(d, IDC_START_RECENT1 + 1)));
        shown = label ? label->text().toStdString() : "";
        // Stands in for a user's click on the second link: the dialog gets the notification such a
        // control sends, and is expected to end by itself.
        NMHDR hdr{::GetDlgItem(d, IDC_START_RECENT1 + 1), IDC_START_RECENT1 + 1, static_cast<UINT>(NM_CLICK)};
        ::SendMessageW(d, WM_NOTIFY, IDC_START_RECENT1 + 1, reinterpret_cast<LPARAM>(&hdr));
    });
    CStartDialog dlg(&recent);
    // The result is the first recent-file id plus the link's position, 1 for the second file.
    EXPECT_EQ(dlg.DoModal(), ID_FILE_MRU_FILE1 + 1);
    EXPECT_EQ(first, u"<a>a.wav</a>");
    EXPECT_EQ(second, u"<a>b&amp;&lt;i&gt;.wav</a>");
    // Only two files were added, so the third link must be blank.
    EXPECT_EQ(third, u"");
    EXPECT_NE(shown.find(">b&amp;&lt;i&gt;.wav</a>"), std::string::npos) << shown;
}

TEST_F(Start, TheNewsAreaStaysHiddenUntilTheFeedHasItems)
{
    CRect small, full;
    afx::ModalService::SetDialogHandler([&](HWND d) {
        ::GetWindowRect(d, &small);
        // While DoModal runs, the window handle maps back to the dialog object on this test's
        // stack, so the cast is valid.
        CStartDialog* self = static_cast<CStartDialog*>(CWnd::FromHandle(d));
        // Called directly in place of a loaded feed. The window is measured before and after, and
        // it must have grown.
        self->OnNewsLoaded(0);
        ::GetWindowRect(d, &full);
        ::EndDialog(d, IDCANCEL);
    });
    CStartDialog dlg(nullptr);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_LT(small.Height(), full.Height());
    // The height may differ by up to 8 pixels from the full size the dialog remembered.
    EXPECT_NEAR(full.Height(), dlg.m_rcFull.Height(), 8);
}

// The feed's items fill the "More..." menu button with a radio mark on the control's item;
// choosing one shows it and moves the mark, and a menu closed without a choice changes nothing.
TEST_F(Start, TheMoreMenuListsTheFeedAndShowsTheChosenItem)
{
    fs::path feed = fs::path(std::getenv("VORNWERK_REGISTRY_DIR")) / "feed.txt";
    // A heading line, then one item per line with its fields parted by tabs. The third field is
    // the title that the menu must show.
    std::ofstream(feed) << "HARMOLITH-FEED 1\n"
                           "News\t0\tWhat is new\thttps://example.invalid/news\n"
                           "Offer\t0\tSound pack\thttp://example.invalid/offer\n";
    std::vector<std::u16string> names;
    std::vector<UINT> before, afterChoice, afterNone;
    // A starting value that no menu position has, so a query that stores nothing cannot pass for
    // the expected 1.
    LONG shown = -2;
    HMENU offered = nullptr;
    // What the popup menu returns as the user's choice. The handler reads it by reference at each
    // call, so setting it to 0 later plays a menu closed without a choice.
    UINT answer = 1001;
    afx::ModalService::SetPopupMenuHandler([&](const afx::PopupMenuRequest& r) {
        offered = r.menu;
        return answer;
    });
    afx::ModalService::SetDialogHandler([&](HWND d) {
        auto* self = static_cast<CStartDialog*>(CWnd::FromHandle(d));
        ASSERT_NE(self->m_pNews, nullptr);
        CComBSTR address(QString::fromStdString("file://" + feed.string()).toStdU16String().c_str());
        ASSERT_EQ(self->m_pNews->SetFeedAddress(address), S_OK);
        QElapsedTimer t;
        t.start();
        // The feed loads in the background, so the test waits for two menu items, at most 30
        // seconds. Both Qt's events and the window messages must be served meanwhile, or the
        // loading could not reach the dialog.
        while (!(self->m_hMoreMenu && ::GetMenuItemCount(self->m_hMoreMenu) == 2) && t.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            MSG m;
            while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                ::DispatchMessageW(&m);
        }
        HMENU menu = self->m_hMoreMenu;
        ASSERT_TRUE(menu && ::GetMenuItemCount(menu) == 2);
        // Reads the marks of both items afresh at each call and masks out every other state bit,
        // so the results can be compared as plain lists.
        auto states = [&] {
            return std::vector<UINT>{::GetMenuState(menu, 1000, MF_BYCOMMAND) & (MF_CHECKED | MFT_RADIOCHECK),
                                     ::GetMenuState(menu, 1001, MF_BYCOMMAND) & (MF_CHECKED | MFT_RADIOCHECK)};
        };
        // The menu's ids count up from 1000 in the order of the feed.
        for (UINT id : {1000u, 1001u}) {
            char16_t buf[64]{};
            ::GetMenuStringW(menu, id, buf, 64, MF_BYCOMMAND);
            names.emplace_back(buf);
        }
        before = states();
        HWND more = ::GetDlgItem(d, IDC_START_MORE);
        ::SendMessageW(more, BM_CLICK, 0, 0);
        // The control counts items from 0, so choosing id 1001 must make item 1 the current one.
        self->m_pNews->GetCurrentItem(&shown);
        afterChoice = states();
        answer = 0;
        ::SendMessageW(more, BM_CLICK, 0, 0);
        afterNone = states();
        EXPECT_EQ(offered, menu);
        ::EndDialog(d, IDCANCEL);
    });
    CStartDialog dlg(nullptr);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"What is new", u"Sound pack"}));
    const UINT radio = MF_CHECKED | MFT_RADIOCHECK;
    EXPECT_EQ(before, (std::vector<UINT>{radio, 0}));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(afterChoice, (std::vector<UINT>{0, radio}));
    // The second click offered the menu again but chose nothing, so the mark must still be on the
    // second item.
    EXPECT_EQ(afterNone, afterChoice);
    fs::remove(feed);
}

TEST_F(Start, TheSplashClosesOnItsTimer)
{
    CSplashScreen splash(IDD_SPLASH);
    ASSERT_TRUE(splash.Create(IDD_SPLASH, nullptr));
    splash.ShowWindow(SW_SHOW);
    char16_t buf[256]{};
    ::GetDlgItemTextW(splash.m_hWnd, IDC_VERSION_TEXT, buf, 256);
    // Only the start of the text is compared; what follows the build number is free.
    EXPECT_EQ(std::u16string(buf).rfind(u"Version 6.0 (build 1)", 0), 0u) << win::Utf16ToUtf8(buf);
    // Kept aside because the object's own handle is cleared once the window is destroyed.
    HWND h = splash.m_hWnd;
    // Sends the timer message by hand, so the test does not have to wait for the real timer.
    splash.SendMessage(WM_TIMER, 100, 0);
    EXPECT_FALSE(::IsWindow(h));
}

TEST_F(Start, TheAboutBoxClosesLikeOk)
{
    // Sends the dialog the same command a click on its close button would; DoModal must then
    // return IDOK.
    afx::ModalService::SetDialogHandler([](HWND d) {
        ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_ABOUT_CLOSE, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(d, IDC_ABOUT_CLOSE)));
    });
    CSplashScreen about;
    EXPECT_EQ(about.DoModal(), IDOK);
}

namespace {

// Saves a picture of the window in the temporary folder and returns its path, even if saving
// failed. The process id in the name keeps test programs running side by side from writing the
// same file.
std::string Grab(HWND h, const std::string& name)
{
    std::string path = (fs::temp_directory_path() / (std::to_string(::getpid()) + "_" + name)).string();
    QWidget* w = afx::WidgetOf(h);
    EXPECT_TRUE(w && w->grab().save(QString::fromStdString(path), "PNG")) << name;
    return path;
}

} // namespace

// The start dialog small and full, the splash, the about box, the update dialog and the
// MP3 codec offer as they look; the small start dialog's and the offer's pictures are guarded.
TEST_F(Start, Screenshots)
{
    // Pairs of the picture just taken and the name of the reference it is compared with.
    std::vector<std::pair<std::string, std::string>> shots;
    CRecentFileList recent(0, u"Recent File List", u"File%d", 8);
    recent.Add(u"/music/Interview.wav");
    recent.Add(u"/music/Choir & Organ.flac");
    afx::ModalService::SetDialogHandler([&](HWND d) {
        shots.emplace_back(Grab(d, "start_small.png"), "start_small.png");
        // Turns the small dialog into the full one, so the small picture has to be taken before
        // this call.
        static_cast<CStartDialog*>(CWnd::FromHandle(d))->OnNewsLoaded(0);
        shots.emplace_back(Grab(d, "start_full.png"), "start_full.png");
        ::EndDialog(d, IDCANCEL);
    });
    {
        CStartDialog dlg(&recent);
        dlg.DoModal();
    }
    afx::ModalService::SetDialogHandler([&](HWND d) {
        shots.emplace_back(Grab(d, "about.png"), "about.png");
        ::EndDialog(d, IDOK);
    });
    {
        CSplashScreen about;
        about.DoModal();
    }
    afx::ModalService::SetDialogHandler([&](HWND d) {
        shots.emplace_back(Grab(d, "update.png"), "update.png");
        ::EndDialog(d, IDCANCEL);
    });
    {
        CUpdateDlg update(u"https://www.vornwerk.example/builds/harmolith-13.bin", 13);
        update.DoModal();
    }
    afx::ModalService::SetDialogHandler([&](HWND d) {
        shots.emplace_back(Grab(d, "mp3.png"), "mp3.png");
        ::EndDialog(d, IDCANCEL);
    });
    {
        CMp3CheckDialog mp3;
        mp3.DoModal();
    }
    // The splash is not modal, so no handler is called for it: it is created, grabbed and
    // destroyed here.
    CSplashScreen splash(IDD_SPLASH);
    ASSERT_TRUE(splash.Create(IDD_SPLASH, nullptr));
    splash.ShowWindow(SW_SHOW);
    shots.emplace_back(Grab(splash.m_hWnd, "splash.png"), "splash.png");
    splash.DestroyWindow();

    // Two of the start dialog and one each of the about box, the update dialog, the codec offer
    // and the splash. A handler that did not run would leave a picture missing without any other
    // sign.
    ASSERT_EQ(shots.size(), 6u);
    for (auto& [shot, name] : shots) {
        CheckScreenshot(shot, name, name == "start_small.png" || name == "mp3.png");
        fs::remove(shot);
    }
}

namespace {

const char16_t* kDrivers32 = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";

// Names the MP3 driver in the machine hive, or removes the entry when the value is null. Removing
// an entry that is not there does no harm, so each case can start with this call.
void SetMp3Driver(const char16_t* value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDrivers32, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value)
        RegSetValueExW(key, u"msacm.l3acm", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>((std::char_traits<char16_t>::length(value) + 1) * 2));
    else
        RegDeleteValueW(key, u"msacm.l3acm");
    RegCloseKey(key);
}

// Gives an empty string for a missing key as well as for a missing entry, which is how the tests
// expect "not registered" to look.
std::u16string Mp3Driver()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDrivers32, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return u"";
    char16_t buf[256]{};
    // Leaves the last character of the zeroed buffer untouched, so the text ends with a null
    // whatever was stored.
    DWORD size = sizeof buf - 2;
    RegQueryValueExW(key, u"msacm.l3acm", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    return buf;
}

} // namespace

// When the offer shows: a regular codec file beside the editor that the driver entry does
// not name (in any case), unless the user silenced it.
TEST_F(Start, TheMp3OfferShowsForAnUnregisteredCodecFile)
{
    fs::path dir = fs::path(std::getenv("VORNWERK_REGISTRY_DIR")) / "program";
    fs::create_directories(dir);
    CString folder(win::Utf8ToUtf16(dir.string()).c_str());
    fs::path codec = dir / "l3codecp.acm";
    // The kind of thing found under the codec's name, the driver entry, the silenced setting, and
    // whether the offer must show. The upper-case entry has a full path, so only its last part can
    // match the file, in any case.
    struct Case {
        const char* name;
        const char* file; // "file", "folder", "link" or "none"
        const char16_t* driver;
        int silenced;
        bool shows;
    } cases[] = {
        {"a codec file, no entry", "file", nullptr, 0, true},
        {"another driver named", "file", u"l3codeca.acm", 0, true},
        {"registered", "file", u"l3codecp.acm", 0, false},
        {"registered in upper case", "file", u"C:\\WINDOWS\\L3CODECP.ACM", 0, false},
        {"silenced", "file", nullptr, 1, false},
        {"no codec file", "none", nullptr, 0, false},
        {"a folder of that name", "folder", nullptr, 0, false},
        {"a link to a file", "link", nullptr, 0, false},
    };
    for (const Case& c : cases) {
        // Clears the previous case's file, folder or link; a link is removed without touching its
        // target. A missing path is no error, which covers the first case.
        fs::remove_all(codec);
        std::string kind = c.file;
        if (kind == "file")
            std::ofstream(codec) << "codec";
        else if (kind == "folder")
            fs::create_directory(codec);
        else if (kind == "link") {
            // The link leads to a real file, so only being a link can keep the offer from showing.
            std::ofstream(dir / "elsewhere") << "codec";
            fs::create_symlink(dir / "elsewhere", codec);
        }
        // The driver and the silenced setting are written for each case, also when they are null
        // and 0, so nothing carries over from the case before.
        SetMp3Driver(c.driver);
        theApp.WriteProfileInt(u"Warnings", u"Mp3Association", c.silenced);
        EXPECT_EQ(harmolith::IsMp3CodecUnregistered(folder) != FALSE, c.shows) << c.name;
    }
    theApp.WriteProfileInt(u"Warnings", u"Mp3Association", 0);
    fs::remove_all(dir);
}

// The offer's OK: the first choice registers the codec (through the registrar when the
// machine hive refuses), the second leaves the system alone, and the check box is stored.
TEST_F(Start, TheMp3OfferRegistersOrLeavesAndRemembers)
{
    std::vector<std::vector<std::string>> launched;
    // The launcher is a global hook of the program. It is replaced by one that only records its
    // arguments and reports success, and is put back at the end because the record is a local of
    // this test.
    auto saved = harmolith::g_launchRegistrar;
    harmolith::g_launchRegistrar = [&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return true;
    };
    // The choices made in the dialog, whether the hive refuses writing, and the result: the driver
    // entry afterwards and how often the registrar was started.
    struct Case {
        const char* name;
        bool leave, dontShow, readOnly;
        std::u16string driver;
        size_t launches;
    } cases[] = {
        {"associate", false, false, false, u"l3codecp.acm", 0},
        {"leave and silence", true, true, false, u"", 0},
        {"associate without the right to the machine hive", false, false, true, u"", 1},
    };
    const std::string hive = std::string(std::getenv("VORNWERK_REGISTRY_DIR")) + "/HKEY_LOCAL_MACHINE.hive";
    for (const Case& c : cases) {
        launched.clear();
        // Has to come before the marker file is written, since the helper itself needs to write to
        // the machine hive.
        SetMp3Driver(nullptr);
        theApp.WriteProfileInt(u"Warnings", u"Mp3Association", 0);
        // The marker beside the hive makes the registry refuse writes to it, as for a user without
        // the right to the machine's settings.
        if (c.readOnly)
            std::ofstream(hive + ".readonly").put('1');
        afx::ModalService::SetDialogHandler([&](HWND d) {
            EXPECT_EQ(::IsDlgButtonChecked(d, harmolith::IDC_MP3_ASSOCIATE), static_cast<UINT>(BST_CHECKED));
            // Escape and the close box do not end it; only OK does.
            ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            // The cancel command was sent just above; the dialog must still be open and not marked
            // as ended.
            EXPECT_TRUE(::IsWindow(d) && !afx::detail::ModalEnded(d)) << c.name;
            if (c.leave)
                ::SendMessageW(::GetDlgItem(d, harmolith::IDC_MP3_LEAVE), BM_CLICK, 0, 0);
            if (c.dontShow)
                ::SendMessageW(::GetDlgItem(d, harmolith::IDC_MP3_DONT_SHOW), BM_CLICK, 0, 0);
            ::SendMessageW(::GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
        });
        harmolith::RunMp3CheckDialog(nullptr);
        // Taken away before the results are read and the next case resets the driver; without a
        // marker the call does nothing.
        std::remove((hive + ".readonly").c_str());
        // In the refused case the entry stays empty, because the recording launcher registers
        // nothing.
        EXPECT_EQ(Mp3Driver(), c.driver) << c.name;
        EXPECT_EQ(static_cast<int>(theApp.GetProfileInt(u"Warnings", u"Mp3Association", 0)), c.dontShow ? 1 : 0)
            << c.name;
        // Stops here on a wrong count, since the first recorded start is read below.
        ASSERT_EQ(launched.size(), c.launches) << c.name;
        if (c.launches) {
            // The registrar gets its own program path and one switch, nothing else.
            EXPECT_EQ(launched[0].size(), 2u);
            EXPECT_EQ(fs::path(launched[0][0]).filename(), "wendmoor");
            EXPECT_EQ(launched[0].back(), "-mp3reg");
        }
    }
    harmolith::g_launchRegistrar = saved;
}

namespace {

// Collects the command ids of a menu and its submenus, depth first, in menu order. A submenu adds
// its items but no id of its own.
void MenuCommands(HMENU menu, std::vector<UINT>& out)
{
    for (int i = 0, n = ::GetMenuItemCount(menu); i < n; ++i) {
        if (HMENU sub = ::GetSubMenu(menu, i)) {
            MenuCommands(sub, out);
            continue;
        }
        UINT id = ::GetMenuItemID(menu, i);
        // Separators have the id 0, and -1 is the answer for an item without a command id.
        if (id && id != static_cast<UINT>(-1))
            out.push_back(id);
    }
}

} // namespace

// With a document open the menu bar still offers every command of the frame and the
// application (the Tools menu among them), and the customization window names every
// command it lists.
TEST_F(Start, TheWaveMenuKeepsTheFramesCommandsAndCustomizeNamesThemAll)
{
    // The wave window's menu is among the view resources, so these must be there before the menus
    // are loaded.
    views::EnsureViewResources();
    HMENU main = ::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCE(IDR_MAINFRAME));
    HMENU wave = ::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCE(IDR_WAVE_DOCUMENT));
    ASSERT_TRUE(main && wave);
    std::vector<UINT> frameIds, waveIds;
    MenuCommands(main, frameIds);
    MenuCommands(wave, waveIds);
    // Checked in one direction only: the wave menu may have more commands than the frame's, but
    // none fewer.
    for (UINT id : frameIds)
        EXPECT_NE(std::find(waveIds.begin(), waveIds.end(), id), waveIds.end()) << "command " << id;
    // Named one by one, so that the test also fails when a command has gone from both menus.
    for (UINT id : {ID_PREFERENCES, ID_DEVICE_SETTINGS, ID_VIEW_LEVEL_METER, ID_VIEW_LABEL_LIST})
        EXPECT_NE(std::find(waveIds.begin(), waveIds.end(), id), waveIds.end()) << "command " << id;

    frame = new CMDIFrameWnd;
    ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW));
    auto* tmpl = new CMultiDocTemplate(IDR_WAVE_DOCUMENT, RUNTIME_CLASS(CAudioDoc), RUNTIME_CLASS(CMDIChildWndEx),
                                       RUNTIME_CLASS(CWaveView));
    // Loads the template's menu. This and adding it to the application come before the
    // customization dialog is made, which gathers its commands from the menus.
    tmpl->LoadTemplate();
    // The application takes over the template and deletes it, so the test must not.
    theApp.AddDocTemplate(tmpl);
    // The dialog is only constructed and never shown; its lists are read directly.
    CMFCToolBarsCustomizeDialog d(frame, TRUE, 8);
    d.AddToolBar(IDS_TB_STANDARD, IDR_MAINFRAME);
    d.AddToolBar(IDS_TB_TRANSPORT, IDR_TRANSPORT);
    for (auto& [category, ids] : d.Categories())
        for (UINT id : ids) {
            CString name = d.CommandName(id);
            // Find returns 0 when the name begins with the text, so a listed command with just a
            // "Command " label in place of a real name fails here.
            EXPECT_NE(name.Find(u"Command "), 0) << win::Utf16ToUtf8(category.GetString()) << " " << id;
        }
    bool tools = false;
    // Any category may satisfy this: it has to be called "Tools" and contain the device settings
    // command.
    for (auto& [category, ids] : d.Categories())
        tools |= category == CString(u"Tools") &&
                 std::find(ids.begin(), ids.end(), static_cast<UINT>(ID_DEVICE_SETTINGS)) != ids.end();
    EXPECT_TRUE(tools);
    EXPECT_EQ(d.CommandName(ID_SELECT_ALL_CHANNELS), CString(u"Select All Channels"));
}
