// The update download against a loopback server: what is fetched lands complete in a new
// file of the folder (bytes and SHA-256 as served, judged by sha256sum), and every lie,
// failure, hostile name or refused address ends with IDCANCEL and no file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QTimer>

#include "app/HarmolithApp.h"
#include "LoopbackHttpServer.h"
#include "QtApp.h"
#include "app/StartDialogs.h"
#include "afx/modal.h"
#include "win/strings.h"

namespace fs = std::filesystem;
using nettest::HttpRequest;
using nettest::HttpResponse;
using nettest::LoopbackHttpServer;

namespace {

// Fills the string from a linear congruential generator with a fixed seed, so equal sizes give
// equal bytes in every run and a failure can be repeated. The multiplication wraps in 32 bits on
// purpose, and the top byte is taken because the low bits of such a generator repeat after short
// periods.
std::string Bytes(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Lets the command-line tool judge the data instead of code from the program under test. The
// temporary stream is destroyed at the end of its statement, so the bytes are on disk before the
// command starts. The tool prints the digest first, so the first 64 characters are the hex digits,
// and the file name after them is not read.
std::string Sha256(const std::string& data)
{
    fs::path tmp = fs::temp_directory_path() / ("sha_" + std::to_string(::getpid()));
    std::ofstream(tmp, std::ios::binary) << data;
    std::string cmd = "sha256sum '" + tmp.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 65> buf{};
    size_t n = fread(buf.data(), 1, 64, p);
    EXPECT_EQ(pclose(p), 0);
    fs::remove(tmp);
    return std::string(buf.data(), n);
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so a test that
// cares must check that the file exists.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Gives each test an empty folder of its own, named after the process and the test so that
// parallel runs do not meet, and answers every message box with OK while recording its text in
// `boxes`. Tests therefore check how often the user was told something as well as what was stored.
class Update : public ::testing::Test {
protected:
    fs::path folder;
    std::vector<std::u16string> boxes;
    void SetUp() override
    {
        TestQtApp();
        folder = fs::temp_directory_path() / ("update_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The handler keeps a pointer to this fixture, which is why TearDown resets the modal
        // service before the fixture goes away.
        afx::ModalService::SetMessageBoxHandler([this](afx::MessageBoxRequest& r) {
            boxes.push_back(r.text);
            return IDOK;
        });
    }
    void TearDown() override
    {
        afx::ModalService::Reset();
        fs::remove_all(folder);
    }
    std::vector<fs::path> Files() const
    {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(folder))
            out.push_back(e.path());
        return out;
    }
    // Runs the dialog, presses "Download now" and, when `ignoreAfterBytes` is set,
    // "Ignore" once that much has arrived.
    INT_PTR Download(CUpdateDlg& dlg, long long ignoreAfterBytes = -1)
    {
        dlg.m_strFolder = folder.string().c_str();
        afx::ModalService::SetDialogHandler([&](HWND d) {
            ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            if (ignoreAfterBytes < 0)
                return;
            auto* poll = new QTimer;
            // The window is checked before anything else because the timer can fire once more
            // after the dialog has closed. In that case only the copied `d` and `poll` are
            // touched, not the references to the dialog and the parameter.
            QObject::connect(poll, &QTimer::timeout, [&, d, poll] {
                if (!::IsWindow(d)) {
                    poll->deleteLater();
                    return;
                }
                // m_download is null until a download has begun, so the pointer is tested before
                // the count.
                if (dlg.m_download && static_cast<long long>(dlg.m_download->Received()) >= ignoreAfterBytes) {
                    ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
                    poll->deleteLater();
                }
            });
            poll->start(5);
        });
        return dlg.DoModal();
    }
};

} // namespace

TEST(UpdateName, HostileSegmentsGiveASafeNameInTheFolder)
{
    // Only the last path segment counts, without query and fragment, and it is percent-decoded
    // before it is judged. So "%2e%2e" becomes ".." and is replaced by the fallback with the build
    // number 12, while a decoded slash, backslash or control character is dropped: "a%2Fb" gives
    // "ab". An escape that is not hexadecimal stays as it was written.
    struct Case {
        const char16_t* address;
        const char16_t* name;
    } cases[] = {
        {u"https://example.org/get/harmolith-6.1.tar.gz", u"harmolith-6.1.tar.gz"},
        {u"https://example.org/get/setup.bin?from=feed#top", u"setup.bin"},
        {u"https://example.org/../x", u"x"},
        {u"https://example.org/%2e%2e", u"harmolith-update-12"},
        {u"https://example.org/.", u"harmolith-update-12"},
        {u"https://example.org/dir/", u"harmolith-update-12"},
        {u"https://example.org/a%2Fb", u"ab"},
        {u"https://example.org/a%5Cb%00%0a%7f", u"ab"},
        {u"https://example.org/caf%C3%A9.bin", u"café.bin"},
        {u"https://example.org/50%25", u"50%"},
        {u"https://example.org/bad%zz", u"bad%zz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(harmolith::SafeDownloadName(c.address, 12), c.name) << win::Utf16ToUtf8(c.address);
}

TEST_F(Update, ATakenNameOrAPlantedLinkGetsTheNextNumber)
{
    std::ofstream(folder / "x.bin") << "mine";
    // The link occupies the first numbered name. Creation has to treat it as taken and must not
    // write through it, so the expected result is number 2.
    fs::create_symlink("/etc/passwd", folder / "x (1).bin");
    std::u16string path;
    int fd = harmolith::CreateDownloadFile(win::Utf8ToUtf16(folder.string()), u"x.bin", path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(win::Utf16ToUtf8(path), (folder / "x (2).bin").string());
    EXPECT_EQ(ReadAll(folder / "x.bin"), "mine");
    struct stat st {};
    ASSERT_EQ(::stat(win::Utf16ToUtf8(path).c_str(), &st), 0);
    // Mode 0600 lets only the owner read or write the new file, and it has to come from the
    // creation itself.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Update, CompleteDownloadsAreTheServedBytes)
{
    // One size stays below a 65536-byte block. The other, 307200 bytes, is four full blocks and a
    // rest of 45056, so the loop over blocks and its short last block are both covered.
    for (size_t size : {size_t(1000), size_t(300 * 1024)}) {
        std::string body = Bytes(size);
        LoopbackHttpServer server([&](const HttpRequest&) { return HttpResponse::Ok(body); });
        CUpdateDlg dlg(win::Utf8ToUtf16(server.Url("/builds/harmolith-13.bin")).c_str(), 13);
        EXPECT_EQ(Download(dlg), IDOK) << size;
        EXPECT_TRUE(boxes.empty());
        fs::path file = folder / "harmolith-13.bin";
        EXPECT_EQ(dlg.m_strPath.ToUtf8(), file.string());
        std::string got = ReadAll(file);
        // Compared as a truth value, so that a mismatch does not print 300 KiB of binary data.
        EXPECT_TRUE(got == body) << size;
        EXPECT_EQ(Sha256(got), Sha256(body));
        if (size == 1000) {
            // A small file counts against one block: about 1 %.
            EXPECT_EQ(dlg.m_download->Total(), 65536u);
            // 1000 * 100 / 65536 is about 1.5, which is reported as 1.
            EXPECT_EQ(dlg.m_download->Percent(), 1);
        } else
            EXPECT_EQ(dlg.m_download->Percent(), 100);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_FALSE(server.Requests().empty());
        EXPECT_EQ(server.Requests().front().Header("User-Agent"), "AutoUpdate");
        // The next round expects the same plain name again. With this file still there, the
        // download would get a numbered one.
        fs::remove(file);
    }
}

TEST_F(Update, AnswersThatLieOrFailLeaveNoFile)
{
    // `message` says whether the user is to be told: the answer without a length ends without a
    // box, the other three with exactly one.
    struct Case {
        const char* name;
        HttpResponse answer;
        bool message;
    } cases[] = {
        {"no length",
         [] {
             HttpResponse r = HttpResponse::Ok(Bytes(5000));
             r.sendLength = false;
             return r;
         }(),
         false},
        {"404", HttpResponse::Status(404, "Not Found", "<html>no such build</html>"), true},
        {"500", HttpResponse::Status(500, "Internal Server Error", "oops"), true},
        {"early close",
         [] {
             HttpResponse r = HttpResponse::Ok(Bytes(200000));
             // 70000 lies beyond the first 65536 bytes, so the connection breaks after a whole
             // block was sent and a partly written file would show up in Files().
             r.closeAfter = 70000;
             return r;
         }(),
         true},
    };
    for (const Case& c : cases) {
        boxes.clear();
        LoopbackHttpServer server([&](const HttpRequest&) { return c.answer; });
        CUpdateDlg dlg(win::Utf8ToUtf16(server.Url("/u.bin")).c_str(), 13);
        EXPECT_EQ(Download(dlg), IDCANCEL) << c.name;
        EXPECT_TRUE(Files().empty()) << c.name;
        EXPECT_EQ(boxes.size(), c.message ? 1u : 0u) << c.name;
    }
}

TEST_F(Update, OnlyHttpAddressesAreFetchedAlsoAfterRedirects)
{
    std::ofstream(folder / "secret") << "local";
    std::string fileUrl = "file://" + (folder / "secret").string();
    // Each target is tried twice, first as the address given to the dialog and then as the place a
    // permitted HTTP address redirects to. A check of the first address alone would pass the first
    // half and fail the second.
    for (std::string target : {fileUrl, std::string("ftp://127.0.0.1/x.bin")}) {
        boxes.clear();
        {
            CUpdateDlg dlg(win::Utf8ToUtf16(target).c_str(), 13);
            EXPECT_EQ(Download(dlg), IDCANCEL) << target;
            EXPECT_EQ(boxes.size(), 1u) << target;
        }
        boxes.clear();
        LoopbackHttpServer server([&](const HttpRequest&) { return HttpResponse::Redirect(target); });
        CUpdateDlg dlg(win::Utf8ToUtf16(server.Url("/get")).c_str(), 13);
        EXPECT_EQ(Download(dlg), IDCANCEL) << target;
        EXPECT_EQ(boxes.size(), 1u) << target;
        EXPECT_EQ(Files().size(), 1u); // only the planted file
    }
}

TEST_F(Update, HostileNamesStayInTheFolder)
{
    std::string body = Bytes(2000);
    LoopbackHttpServer server([&](const HttpRequest&) { return HttpResponse::Ok(body); });
    for (const char* segment : {"/../x", "/%2e%2e", "/a%2Fb"}) {
        CUpdateDlg dlg(win::Utf8ToUtf16(server.Url(segment)).c_str(), 12);
        EXPECT_EQ(Download(dlg), IDOK) << segment;
        EXPECT_EQ(fs::path(dlg.m_strPath.ToUtf8()).parent_path(), folder) << segment;
    }
    std::vector<std::string> names;
    for (auto& f : Files())
        names.push_back(f.filename().string());
    // A directory iterator gives its entries in no defined order, so they are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ab", "harmolith-update-12", "x"}));
}

TEST_F(Update, IgnoreMidDownloadEndsWithinABlockAndRemovesThePart)
{
    // 196608 bytes in pieces of 4096 are 48 pieces. At 20 ms each the transfer takes nearly a
    // second, which leaves the 5 ms poll in Download time to press "Ignore" long before the end.
    HttpResponse slow = HttpResponse::Ok(Bytes(3 * 65536));
    slow.pieceSize = 4096;
    slow.pieceDelayMs = 20;
    LoopbackHttpServer server([&](const HttpRequest&) { return slow; });
    CUpdateDlg dlg(win::Utf8ToUtf16(server.Url("/big.bin")).c_str(), 13);
    EXPECT_EQ(Download(dlg, 1), IDCANCEL);
    // The press comes after the first byte, and a block already under way may still finish, hence
    // the limit of two blocks.
    EXPECT_LE(dlg.m_download->Received(), 2u * harmolith::CUpdateDownload::kBlock);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(Files().empty());
}

TEST_F(Update, AStallingServerIsCancelledAtOnce)
{
    HttpResponse stall = HttpResponse::Ok(Bytes(1000));
    stall.stallMs = 20000;
    LoopbackHttpServer server([&](const HttpRequest&) { return stall; });
    CUpdateDlg dlg(win::Utf8ToUtf16(server.Url("/stall.bin")).c_str(), 13);
    dlg.m_strFolder = folder.string().c_str();
    // Download presses "Ignore" by the number of bytes received. A stalled answer may bring none,
    // so this test goes by time instead and cancels after 300 ms of a stall of 20 seconds.
    afx::ModalService::SetDialogHandler([&](HWND d) {
        ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        QTimer::singleShot(300, [d] { ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); });
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(Files().empty());
}

TEST_F(Update, AnUnwritableFolderIsToldAndNothingIsWritten)
{
    std::string body = Bytes(1000);
    LoopbackHttpServer server([&](const HttpRequest&) { return HttpResponse::Ok(body); });
    CUpdateDlg dlg(win::Utf8ToUtf16(server.Url("/u.bin")).c_str(), 13);
    // A folder that does not exist fails for root as well, which one without write permission
    // would not.
    folder /= "missing";
    EXPECT_EQ(Download(dlg), IDCANCEL);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(u"Cannot create"), std::u16string::npos);
    // TearDown removes whatever `folder` names, so it must name the directory made by SetUp again.
    folder = folder.parent_path();
}

TEST_F(Update, IgnoreBeforeDownloadingClosesAndTheBoxStoresTheBuild)
{
    CUpdateDlg dlg(u"https://example.org/u.bin", 15);
    afx::ModalService::SetDialogHandler([](HWND d) {
        ::SendMessageW(::GetDlgItem(d, IDC_UPDATE_DONT_SHOW), BM_CLICK, 0, 0);
        ::SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // No download object exists, which shows that closing the dialog at this point never began to
    // fetch the address.
    EXPECT_EQ(dlg.m_download, nullptr);
    EXPECT_EQ(theApp.GetProfileInt(u"Updates", u"IgnoreBuilds", 0), 15u);
}
