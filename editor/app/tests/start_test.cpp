// The start dialog, the splash screen and the start dialog's results, in process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <QLabel>
#include <QWidget>

#include "HarmolithApp.h"
#include "Mp3Check.h"
#include "QtApp.h"
#include "Screenshot.h"
#include "afx/qtbridge.h"
#include "Resources.h"
#include "StartDialogs.h"
#include "afx/modal.h"
#include "registry/registry.h"

namespace fs = std::filesystem;

namespace {

class Start : public ::testing::Test {
protected:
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
        afx::ModalService::Reset();
        if (frame)
            frame->DestroyWindow();
        theApp.m_pMainWnd = nullptr;
    }
    std::vector<UINT> PostedCommands()
    {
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
    theApp.WriteProfileInt(u"Updates", u"IgnoreBuilds", 15);
    EXPECT_EQ(CStartDialog::FeedBuildNumber(12), 15);
    theApp.WriteProfileInt(u"Updates", u"IgnoreBuilds", 0);
    EXPECT_EQ(CStartDialog::FeedBuildNumber(12), 12);
}

TEST_F(Start, ResultsBecomeTheirActions)
{
    frame = new CFrameWnd;
    ASSERT_TRUE(frame->LoadFrame(1));
    theApp.m_pMainWnd = frame;
    PostedCommands();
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
    for (const Case& c : cases) {
        theApp.ActOnStartResult(c.result);
        EXPECT_EQ(PostedCommands(), c.posted) << c.result;
    }
}

TEST_F(Start, TheDialogShowsEscapedRecentFilesAndEndsWithTheChosenOne)
{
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
        NMHDR hdr{::GetDlgItem(d, IDC_START_RECENT1 + 1), IDC_START_RECENT1 + 1, static_cast<UINT>(NM_CLICK)};
        ::SendMessageW(d, WM_NOTIFY, IDC_START_RECENT1 + 1, reinterpret_cast<LPARAM>(&hdr));
    });
    CStartDialog dlg(&recent);
    EXPECT_EQ(dlg.DoModal(), ID_FILE_MRU_FILE1 + 1);
    EXPECT_EQ(first, u"<a>a.wav</a>");
    EXPECT_EQ(second, u"<a>b&amp;&lt;i&gt;.wav</a>");
    EXPECT_EQ(third, u"");
    EXPECT_NE(shown.find(">b&amp;&lt;i&gt;.wav</a>"), std::string::npos) << shown;
}

TEST_F(Start, TheNewsAreaStaysHiddenUntilTheFeedHasItems)
{
    CRect small, full;
    afx::ModalService::SetDialogHandler([&](HWND d) {
        ::GetWindowRect(d, &small);
        CStartDialog* self = static_cast<CStartDialog*>(CWnd::FromHandle(d));
        self->OnNewsLoaded(0);
        ::GetWindowRect(d, &full);
        ::EndDialog(d, IDCANCEL);
    });
    CStartDialog dlg(nullptr);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_LT(small.Height(), full.Height());
    EXPECT_NEAR(full.Height(), dlg.m_rcFull.Height(), 8);
}

TEST_F(Start, TheSplashClosesOnItsTimer)
{
    CSplashScreen splash(IDD_SPLASH);
    ASSERT_TRUE(splash.Create(IDD_SPLASH, nullptr));
    splash.ShowWindow(SW_SHOW);
    char16_t buf[256]{};
    ::GetDlgItemTextW(splash.m_hWnd, IDC_VERSION_TEXT, buf, 256);
    EXPECT_EQ(std::u16string(buf).rfind(u"Version 6.0 (build 1)", 0), 0u) << win::Utf16ToUtf8(buf);
    HWND h = splash.m_hWnd;
    splash.SendMessage(WM_TIMER, 100, 0);
    EXPECT_FALSE(::IsWindow(h));
}

TEST_F(Start, TheAboutBoxClosesLikeOk)
{
    afx::ModalService::SetDialogHandler([](HWND d) {
        ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_ABOUT_CLOSE, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(d, IDC_ABOUT_CLOSE)));
    });
    CSplashScreen about;
    EXPECT_EQ(about.DoModal(), IDOK);
}

namespace {

std::string Grab(HWND h, const std::string& name)
{
    std::string path = (fs::temp_directory_path() / (std::to_string(::getpid()) + "_" + name)).string();
    QWidget* w = afx::WidgetOf(h);
    EXPECT_TRUE(w && w->grab().save(QString::fromStdString(path), "PNG")) << name;
    return path;
}

} // namespace

// The start dialog small and full, the splash, the about box and the update dialog as
// they look; the start dialog's picture is guarded.
TEST_F(Start, Screenshots)
{
    std::vector<std::pair<std::string, std::string>> shots;
    CRecentFileList recent(0, u"Recent File List", u"File%d", 8);
    recent.Add(u"/music/Interview.wav");
    recent.Add(u"/music/Choir & Organ.flac");
    afx::ModalService::SetDialogHandler([&](HWND d) {
        shots.emplace_back(Grab(d, "start_small.png"), "start_small.png");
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
    CSplashScreen splash(IDD_SPLASH);
    ASSERT_TRUE(splash.Create(IDD_SPLASH, nullptr));
    splash.ShowWindow(SW_SHOW);
    shots.emplace_back(Grab(splash.m_hWnd, "splash.png"), "splash.png");
    splash.DestroyWindow();

    ASSERT_EQ(shots.size(), 5u);
    for (auto& [shot, name] : shots) {
        CheckScreenshot(shot, name, name == "start_small.png");
        fs::remove(shot);
    }
}
