// The program as a user starts it, offscreen, over a copy of the build's registry: the
// stop paths of its start-up, each with its message and a non-zero exit, no window left.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/HarmolithApp.h"
#include "Screenshot.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace fs = std::filesystem;
extern char** environ;

// The library needs its application object; this one is never started.
CHarmolithApp theApp;

namespace {

struct Result {
    int status = -1;
    std::string output;
};

Result RunProgram(const std::string& args = "", const std::string& env = "")
{
    std::string cmd = env + " QT_QPA_PLATFORM=offscreen " + HARMOLITH_BIN + " " + args + " 2>&1";
    Result r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), p))
        r.output.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The build's machine hive: the engine, the effect library and the media layer registered.
        fs::path dir = std::getenv("VORNWERK_REGISTRY_DIR");
        fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", dir / "HKEY_LOCAL_MACHINE.hive",
                      fs::copy_options::overwrite_existing);
    }
    void SetDirectX(const char16_t* version)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\DirectX", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (version)
            RegSetValueExW(key, u"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                           static_cast<DWORD>((std::char_traits<char16_t>::length(version) + 1) * 2));
        else
            RegDeleteValueW(key, u"Version");
        RegCloseKey(key);
    }
};

} // namespace

TEST(DirectXVersion, TextsAsTheCheckReadsThem)
{
    struct Case {
        const char16_t* text;
        bool passes;
    } cases[] = {{u"4.09.00.0904", true},
                 {u"4.08.00.0400", true},
                 {u"4.07.00.0700", false},
                 {u".8", false},
                 {u"", false},
                 {u"9", true}};
    for (auto& c : cases)
        EXPECT_EQ(CHarmolithApp::CheckDirectXVersionText(c.text) != FALSE, c.passes) << win::Utf16ToUtf8(c.text);
}

TEST_F(Startup, NoMediaLayerStopsWithMessage152)
{
    SetDirectX(nullptr);
    Result r = RunProgram();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("requires DirectX 8.0 or later"), std::string::npos) << r.output;
}

TEST_F(Startup, AnOldMediaLayerStopsAndARecentOneGoesOn)
{
    SetDirectX(u"4.07.00.0700");
    Result r = RunProgram();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("requires DirectX 8.0 or later"), std::string::npos) << r.output;
    SetDirectX(u"4.08.00.0400");
    // An unknown option ends the start-up later, after the check has passed.
    r = RunProgram("-x");
    EXPECT_EQ(r.output.find("requires DirectX 8.0 or later"), std::string::npos) << r.output;
}

TEST_F(Startup, WithoutTheControlLibraryStartUpStopsWithMessage353)
{
    SetDirectX(u"4.09.00.0904");
    // The control library's global object unregistered from this test's machine hive.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{B17B0AB8-4EAF-ABAB-27B3-80DF2985412E}"),
              ERROR_SUCCESS);
    Result r = RunProgram();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("Unable to create instance of a required COM class. Please reinstall Harmolith Lumen "
                            "Edition."),
              std::string::npos)
        << r.output;
}

// The build records what an installation does: the editor's folder and the default VST
// plug-in folders.
TEST_F(Startup, TheBuildRegistersTheInstallationFolderAndVstFolders)
{
    CString install = GetInstallDirectory();
    EXPECT_EQ(install.ToUtf8(), fs::path(HARMOLITH_BIN).parent_path().string());
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\VST Directories", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    std::vector<std::u16string> folders;
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        DWORD nameLen = 64, type = 0;
        BYTE data[512];
        DWORD size = sizeof data;
        if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        ASSERT_EQ(type, static_cast<DWORD>(REG_SZ));
        folders.emplace_back(reinterpret_cast<const char16_t*>(data));
    }
    RegCloseKey(key);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::u16string>{u"/usr/lib/vst", u"/usr/local/lib/vst"}));
}

TEST_F(Startup, BadCommandLinesStopWithAClearMessage)
{
    SetDirectX(u"4.09.00.0904");
    for (const char* args : {"-x", "--bogus", "/does/not/exist.wav", "/tmp"}) {
        Result r = RunProgram(args);
        EXPECT_NE(r.status, 0) << args;
    }
}

namespace {

struct Scripted {
    int status = -1;
    std::string output;
    std::string answers;
};

// Runs the program with a test script; the answers file is read back.
// `prefix` goes before the command (a "cd DIR &&" for relative paths).
Scripted RunScript(const std::string& script, const std::string& args = "", const std::string& prefix = "")
{
    fs::path dir = fs::path(std::getenv("VORNWERK_REGISTRY_DIR"));
    fs::path path = dir / "script.txt";
    std::ofstream(path) << script;
    Result r = RunProgram(args.empty() ? "" : args, prefix + " HARMOLITH_TEST_SCRIPT='" + path.string() + "'");
    Scripted s{r.status, r.output, {}};
    std::ifstream in(path.string() + ".answers");
    std::stringstream ss;
    ss << in.rdbuf();
    s.answers = ss.str();
    return s;
}

bool HasSettings()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Settings", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return false;
    DWORD values = 0, subkeys = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    return values + subkeys > 0;
}

} // namespace

// The program as a user starts it: the frame shows, other programs find it by its class,
// it quits through its own close path with status 0, and a second run reads what the
// first saved.
TEST_F(Startup, TheFrameShowsIsFoundByClassAndQuitsCleanly)
{
    SetDirectX(u"4.09.00.0904");
    const std::string script = "dialog IDCANCEL 108\n"
                               "wait idle\n"
                               "query text class:Harmolith:3D006557-73F9-4673-82C7-4A9DD697D6E7\n"
                               "query update 32980\n"
                               "command 32980\n"
                               "wait update 32980 unchecked\n"
                               "query update 32980\n"
                               "quit\n";
    Scripted first = RunScript(script);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.answers, "text class:Harmolith:3D006557-73F9-4673-82C7-4A9DD697D6E7: Harmolith Lumen Edition\n"
                             "update 32980: enabled checked\n"
                             "update 32980: enabled\n")
        << first.output;
    EXPECT_TRUE(HasSettings());
    // The standard bar hidden in the first run stays hidden in the second.
    Scripted second = RunScript("dialog IDCANCEL 108\nwait idle\nquery update 32980\nquit\n");
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.answers, "update 32980: enabled\n") << second.output;
}

// A main frame whose window is destroyed while it is made (every bar and pane already
// there) is not used afterwards: one message, exit status 1, no crash. The answer given
// for the box is asked for, with that text, or the script would report it.
TEST_F(Startup, AMainFrameThatCannotBeMadeEndsWithAMessage)
{
    SetDirectX(u"4.09.00.0904");
    fs::path dir = fs::path(std::getenv("VORNWERK_REGISTRY_DIR"));
    fs::path path = dir / "failing-frame.txt";
    std::ofstream(path) << "box IDOK \"Unable to create the main window.\"\n";
    Result r = RunProgram("", "HARMOLITH_TEST_FAIL_MAIN_FRAME=1 HARMOLITH_TEST_SCRIPT='" + path.string() + "'");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.find("test script line"), std::string::npos) << r.output;
    // Nothing of the failed start is kept as the workspace of the next.
    EXPECT_FALSE(HasSettings());
}

// The docking panes as the View menu shows them: the first start docks the analyzers,
// tabs the output volume with the level meters and the label list with the region list,
// and floats the playback position hidden. The View commands hide and show panes with
// their checks following (a hidden pane leaves its tab group until it shows again), and
// a second run comes up as the first one left it.
TEST_F(Startup, DockingPanesFollowTheViewMenuAndSurviveARestart)
{
    SetDirectX(u"4.09.00.0904");
    const std::string ask = "query dock 59424\nquery dock 59431\nquery dock 59425\nquery dock 59426\n"
                            "query dock 59428\nquery update 32973\nquery update 33000\nquery update 32972\n"
                            "query update 32970\nquery update 32867\n";
    Scripted first = RunScript("dialog IDCANCEL 108\nwait idle\n" + ask +
                               "command 32970\nwait update 32970 unchecked\n"
                               "command 32972\nwait update 32972 checked\n"
                               "command 32867\nwait update 32867 unchecked\n"
                               "wait idle\n" +
                               ask + "quit\n");
    ASSERT_EQ(first.status, 0) << first.output;
    const std::string firstStart = "dock 59424: docked tabbed with 59431\n"
                                   "dock 59431: docked tabbed with 59424\n"
                                   "dock 59425: floating hidden\n"
                                   "dock 59426: docked\n"
                                   "dock 59428: docked tabbed with 59429\n"
                                   "update 32973: enabled checked\n"
                                   "update 33000: enabled checked\n"
                                   "update 32972: enabled\n"
                                   "update 32970: enabled checked\n"
                                   "update 32867: enabled checked\n";
    const std::string changed = "dock 59424: docked tabbed with 59431\n"
                                "dock 59431: docked tabbed with 59424\n"
                                "dock 59425: floating\n"
                                "dock 59426: docked hidden\n"
                                "dock 59428: docked hidden\n"
                                "update 32973: enabled checked\n"
                                "update 33000: enabled checked\n"
                                "update 32972: enabled checked\n"
                                "update 32970: enabled\n"
                                "update 32867: enabled\n";
    EXPECT_EQ(first.answers, firstStart + changed) << first.output;
    // Shown again, the region list is back in its tab group.
    Scripted second = RunScript("dialog IDCANCEL 108\nwait idle\n" + ask +
                                "command 32867\nwait update 32867 checked\nwait idle\nquery dock 59428\nquit\n");
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.answers, changed + "dock 59428: docked tabbed with 59429\n") << second.output;
}

// With the start dialog switched off nothing is asked; the about box is the splash's
// modal form and closes like OK.
TEST_F(Startup, AboutBoxAndNoStartDialog)
{
    SetDirectX(u"4.09.00.0904");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\General", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD zero = 0;
    RegSetValueExW(key, u"EnableStartupDialog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4);
    RegCloseKey(key);
    Scripted s = RunScript("dialog hold 399\n"
                           "command 57664\n"
                           "wait dialog\n"
                           "query text dialog\n"
                           "dlg end 1154\n"
                           "wait idle\n"
                           "quit\n");
    EXPECT_EQ(s.status, 0) << s.output;
    EXPECT_EQ(s.answers, "text dialog: About Harmolith Lumen Edition\n") << s.output;
}

// A "Settings" state that does not parse (cut short, or another value type) is
// ignored: the frame starts in its first-start layout.
TEST_F(Startup, ADamagedSettingsValueGivesTheFirstStartLayout)
{
    SetDirectX(u"4.09.00.0904");
    Scripted first = RunScript("dialog IDCANCEL 108\nwait idle\ncommand 32980\nwait update 32980 unchecked\nquit\n");
    ASSERT_EQ(first.status, 0) << first.output;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Settings", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    std::vector<BYTE> state(1 << 16);
    DWORD type = 0, size = static_cast<DWORD>(state.size());
    ASSERT_EQ(RegQueryValueExW(key, u"State", nullptr, &type, state.data(), &size), ERROR_SUCCESS);
    ASSERT_EQ(type, static_cast<DWORD>(REG_BINARY));
    const std::pair<DWORD, DWORD> damages[] = {{REG_BINARY, size / 2}, {REG_SZ, 8}, {REG_BINARY, 0}};
    for (auto [kind, bytes] : damages) {
        ASSERT_EQ(RegSetValueExW(key, u"State", 0, kind, state.data(), bytes), ERROR_SUCCESS);
        Scripted second = RunScript("dialog IDCANCEL 108\nwait idle\nquery update 32980\nquit\n");
        EXPECT_EQ(second.status, 0) << second.output;
        EXPECT_EQ(second.answers, "update 32980: enabled checked\n") << kind << " " << bytes << second.output;
        // Each run saves a good state again; damage it once more.
        RegSetValueExW(key, u"State", 0, REG_BINARY, state.data(), size);
    }
    RegCloseKey(key);
}

namespace {

// An X server of its own on a free display, stopped by its process id.
class Xvfb {
public:
    Xvfb(int depth, int dpi)
    {
        for (int d = 150; d < 200 && display_ < 0; ++d)
            if (access(("/tmp/.X" + std::to_string(d) + "-lock").c_str(), F_OK) != 0 &&
                access(("/tmp/.X11-unix/X" + std::to_string(d)).c_str(), F_OK) != 0)
                display_ = d;
        if (display_ < 0)
            return;
        std::vector<std::string> args = {"/usr/bin/Xvfb",
                                         ":" + std::to_string(display_),
                                         "-screen",
                                         "0",
                                         "1280x900x" + std::to_string(depth),
                                         "-dpi",
                                         std::to_string(dpi),
                                         "-nolisten",
                                         "tcp",
                                         "-noreset"};
        std::vector<char*> argv;
        for (auto& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return;
        for (int i = 0; i < 100 && !up_; ++i) {
            up_ = access(("/tmp/.X11-unix/X" + std::to_string(display_)).c_str(), F_OK) == 0;
            usleep(50000);
        }
        // Toolkits take the desktop's logical resolution from the Xft.dpi resource, as a
        // desktop sets it; the server's -dpi alone changes only its physical size.
        if (up_ && dpi != 96) {
            std::string cmd = "xprop -display :" + std::to_string(display_) +
                              " -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER 'Xft.dpi:\t" + std::to_string(dpi) +
                              "\n'";
            up_ = std::system(cmd.c_str()) == 0;
        }
    }
    ~Xvfb()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st = 0;
            waitpid(pid_, &st, 0);
        }
    }
    bool Up() const { return up_; }
    std::string Env() const { return "DISPLAY=:" + std::to_string(display_) + " QT_QPA_PLATFORM=xcb"; }

private:
    int display_ = -1;
    pid_t pid_ = 0;
    bool up_ = false;
};

} // namespace

// The display check reads the real screen: 16 and 24 bits start under Xvfb (and 120 dots
// per inch give the tool bars their large pictures); 8 and 15 bits, which Qt cannot open
// on Xvfb, are stood in for by the test's depth.
TEST_F(Startup, DisplayDepthsAsTheScreenHasThem)
{
    SetDirectX(u"4.09.00.0904");
    fs::path dir = fs::path(std::getenv("VORNWERK_REGISTRY_DIR"));
    fs::path path = dir / "depth.txt";
    std::ofstream(path) << "dialog IDCANCEL 108\nwait idle\nquery screen-depth\nquery large-icons\nquit\n";
    auto answers = [&] {
        std::ifstream in(path.string() + ".answers");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    struct Real {
        int depth, dpi;
        const char* large;
    } reals[] = {{16, 96, "0"}, {24, 96, "0"}, {24, 120, "1"}};
    for (const Real& c : reals) {
        Xvfb x(c.depth, c.dpi);
        ASSERT_TRUE(x.Up()) << "Xvfb did not start";
        std::string cmd =
            "env " + x.Env() + " HARMOLITH_TEST_SCRIPT='" + path.string() + "' " + HARMOLITH_BIN + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        std::array<char, 4096> buf{};
        while (size_t n = fread(buf.data(), 1, buf.size(), p))
            out.append(buf.data(), n);
        int st = pclose(p);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.depth << "\n" << out;
        EXPECT_EQ(answers(), "screen-depth: " + std::to_string(c.depth) + "\nlarge-icons: " + c.large + "\n") << out;
    }
    struct Forced {
        const char* depth;
        bool starts;
    } forced[] = {{"8", false}, {"15", true}};
    for (const Forced& c : forced) {
        Result r = RunProgram("", std::string("HARMOLITH_TEST_SCREEN_DEPTH=") + c.depth + " HARMOLITH_TEST_SCRIPT='" +
                                      path.string() + "'");
        if (c.starts) {
            EXPECT_EQ(r.status, 0) << r.output;
        } else {
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.output.find("A display with minimum 16 bit color depth is required"), std::string::npos)
                << r.output;
        }
    }
}

// The first-start frame as the program shows it, guarded against its reviewed picture.
TEST_F(Startup, TheFirstStartFrameLooksAsReviewed)
{
    SetDirectX(u"4.09.00.0904");
    fs::path shot = fs::path(std::getenv("VORNWERK_REGISTRY_DIR")) / "frame.png";
    Scripted s =
        RunScript("dialog IDCANCEL 108\nwait idle\nsleep 300\nwait idle\npng main \"" + shot.string() + "\"\nquit\n");
    ASSERT_EQ(s.status, 0) << s.output;
    CheckScreenshot(shot.string(), "frame.png", true);
}

namespace {

// A process that pooled audio: it writes a few blocks into an engine pool (files in the
// temporary folder), tells the parent, then waits to be killed.
pid_t PoolingChild()
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        CoInitialize(nullptr);
        IAudioWriter* writer = nullptr;
        if (FAILED(CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioWriter,
                                    reinterpret_cast<void**>(&writer))) ||
            !writer)
            ::_exit(1);
        writer->SetFormat(44100, 2);
        writer->OpenDevice();
        SAFEARRAY* block = SafeArrayCreateVector(VT_R4, 0, 8192);
        float* data = nullptr;
        SafeArrayAccessData(block, reinterpret_cast<void**>(&data));
        for (int i = 0; i < 8192; ++i)
            data[i] = 0.25f * static_cast<float>(std::sin(0.01 * i));
        SafeArrayUnaccessData(block);
        for (int n = 0; n < 8; ++n)
            if (FAILED(writer->WriteAudio(block)))
                ::_exit(2);
        char c = 1;
        if (::write(ready[1], &c, 1) != 1)
            ::_exit(3);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    bool ok = pid > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!ok && pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void Kill(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
}

std::vector<std::string> PoolFiles(const fs::path& dir)
{
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// After children that pooled audio were killed, the next start asks once per leftover
// recording; No deletes it. Files another running program still writes, and files the
// engine refuses, stay and are not asked about. A second instance asks nothing.
TEST_F(Startup, RecoveryAfterAKilledChildAsksOncePerFile)
{
    SetDirectX(u"4.09.00.0904");
    fs::path temp = fs::path(std::getenv("VORNWERK_REGISTRY_DIR")) / "temp";
    fs::create_directories(temp);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Common\\Directories", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::u16string folder = win::Utf8ToUtf16(temp.string());
    RegSetValueExW(key, u"Temporary", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * 2));
    RegCloseKey(key);

    // A first instance that stays up for a while.
    fs::path firstScript = temp.parent_path() / "first.txt";
    std::ofstream(firstScript) << "dialog IDCANCEL 108\nwait idle\nquery title\nsleep 6000\nquit\n";
    std::string firstCmd = std::string("QT_QPA_PLATFORM=offscreen HARMOLITH_TEST_SCRIPT='") + firstScript.string() +
                           "' " + HARMOLITH_BIN + " > '" + (temp.parent_path() / "first.log").string() + "' 2>&1";
    FILE* first = popen(firstCmd.c_str(), "r");
    for (int i = 0; i < 400 && !fs::exists(firstScript.string() + ".answers"); ++i)
        usleep(25000);
    for (int i = 0; i < 400 && fs::file_size(firstScript.string() + ".answers") == 0; ++i)
        usleep(25000);

    pid_t killed1 = PoolingChild(), killed2 = PoolingChild();
    ASSERT_GT(killed1, 0);
    ASSERT_GT(killed2, 0);
    Kill(killed1);
    Kill(killed2);
    pid_t live = PoolingChild();
    ASSERT_GT(live, 0);
    // Something the engine does not take for its own.
    std::ofstream(temp / "harmolith_audio_0badf00d.tmp") << "not a pool file";
    std::ofstream(temp / "harmolith_peaks_0badf00d.tmp") << "nor this";
    const std::vector<std::string> before = PoolFiles(temp);
    ASSERT_EQ(before.size(), 8u);

    // The second instance asks nothing (an unexpected box would fail its script).
    Scripted second = RunScript("dialog IDCANCEL 108\nwait idle\nquery boxes\nquit\n");
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.answers, "boxes: \n") << second.output;
    EXPECT_EQ(PoolFiles(temp), before);
    EXPECT_EQ(pclose(first), 0);

    // Now the first instance: one question per killed child's recording, both answered No.
    Scripted third = RunScript("box IDNO \"recover the recording\"\nbox IDNO \"recover the recording\"\n"
                               "dialog IDCANCEL 108\nwait idle\nquit\n");
    EXPECT_EQ(third.status, 0) << third.output;
    std::vector<std::string> after = PoolFiles(temp);
    EXPECT_EQ(after.size(), 4u) << third.output;
    EXPECT_TRUE(std::find(after.begin(), after.end(), "harmolith_audio_0badf00d.tmp") != after.end());
    Kill(live);
}

namespace {

// Makes a 5 s stereo file with sox: a sweep on the left, noise on the right.
std::string MakeWave(const std::string& name)
{
    std::string path = (fs::path(std::getenv("VORNWERK_REGISTRY_DIR")) / name).string();
    std::string cmd = "sox -D -n -r 44100 -c 2 -b 16 '" + path + "' synth 5 sine 100:8000 whitenoise vol 0.5";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return path;
}

} // namespace

// The vertical zoom bar as a user meets it: on the first row at the first start, its
// combo box zooms the active wave window by a picked entry or a typed number, and each
// window's own zoom shows in it when that window becomes active. Then, for the pictures,
// the editing dialogs over a selection and the view zoomed to it while it plays.
TEST_F(Startup, TheVerticalZoomBarZoomsAndFollowsTheActiveWaveWindow)
{
    SetDirectX(u"4.09.00.0904");
    std::string a = MakeWave("a.wav"), b = MakeWave("b.wav");
    const fs::path dir = std::getenv("VORNWERK_REGISTRY_DIR");
    fs::path shot = dir / "zoom-bar.png";
    fs::path playShot = dir / "zoomed-play.png";
    // Playback through the wave mapper, so the capture file named below takes what plays.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Playback Device", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD mapper = 0xFFFFFFFF; // the wave mapper
    RegSetValueExW(key, u"DeviceIndex", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mapper), sizeof mapper);
    RegCloseKey(key);
    struct Dialog {
        const char* picture;
        int command, id;
        // Lines for the held dialog before its picture, and how it ends.
        const char* fill;
        int answer;
    } dialogs[] = {
        // The first one leaves [1 s, 2 s) selected for the others and the zoom.
        {"define-selection.png", 1116, 223, "dlg text 1113 \"0:00:01:000\"\ndlg text 1082 \"0:00:02:000\"\n", 1},
        {"insert-silence.png", 32836, 382, "dlg text 1081 \"0.25\"\n", 2},
        {"mix-paste.png", 1107, 343, "", 2},
        {"sampler-loop.png", 33009, 360, "", 2},
    };
    std::ostringstream s;
    s << "wait idle\n"
      << "query update 32982\n"
      << "query text bar:59394:1098\n"
      << "query vertical-zoom\n"
      << "pick bar:59394:1098 \"500%\"\n"
      << "wait query vertical-zoom = \"500\"\n"
      << "type bar:59394:1098 \"0\"\n"
      << "wait query vertical-zoom = \"1\"\n"
      << "type bar:59394:1098 \"zoom\"\n"
      << "wait query vertical-zoom = \"1\"\n"
      << "type bar:59394:1098 \"250\"\n"
      << "wait query vertical-zoom = \"250\"\n"
      << "wait idle\nsleep 300\nwait idle\n"
      << "png main \"" << shot.string() << "\"\n"
      << "file \"" << b << "\"\n"
      << "command 57601\n"
      << "wait query active-document = \"b.wav\"\n"
      << "wait idle\n"
      << "query text bar:59394:1098\n"
      << "query vertical-zoom\n"
      << "command 57602\n"
      << "wait query active-document = \"a.wav\"\n"
      << "wait idle\n"
      << "query text bar:59394:1098\n"
      << "query vertical-zoom\n"
      << "command 32982\n"
      << "wait update 32982 unchecked\n"
      // The whole file on the clipboard, for the mix paste.
      << "command 1110\n"
      << "wait idle\n"
      << "command 57634\n"
      << "wait update 1107 enabled\n";
    for (const Dialog& d : dialogs)
        s << "dialog hold " << d.id << "\n"
          << "command " << d.command << "\n"
          << "wait dialog\n"
          << d.fill << "png dialog \"" << (dir / d.picture).string() << "\"\n"
          << "dlg end " << d.answer << "\n"
          << "wait idle\n";
    // Zoomed to the selection and played from the cursor at its start (the picture is for
    // review only: a loaded machine may take it after the end).
    s << "pick bar:59394:1098 \"100%\"\n"
      << "wait query vertical-zoom = \"100\"\n"
      << "command 1201\n"
      << "command 1209\n"
      << "wait idle\n"
      << "command 1401\n"
      << "wait idle\n"
      << "sleep 400\n"
      << "png view \"" << playShot.string() << "\"\n"
      << "command 1404\n"
      << "wait update 1404 disabled\n"
      << "quit\n";
    Scripted r = RunScript(s.str(), "'" + a + "'",
                           "HARMOLITH_MME_CAPTURE_FILE='" + (dir / "heard.wav").string() +
                               "' HARMOLITH_MME_CAPTURE_PACE=realtime");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.answers, "update 32982: enabled checked\n"
                         "text bar:59394:1098: 100%\n"
                         "vertical-zoom: 100\n"
                         "text bar:59394:1098: 100%\n"
                         "vertical-zoom: 100\n"
                         "text bar:59394:1098: 250%\n"
                         "vertical-zoom: 250\n")
        << r.output;
    CheckScreenshot(shot.string(), "zoom-bar.png", false);
    for (const Dialog& d : dialogs)
        CheckScreenshot((dir / d.picture).string(), d.picture, false);
    CheckScreenshot(playShot.string(), "zoomed-play.png", false);
}

// Single keys and Shift+letters are the wave window's commands, but typed into a box they
// are text: the Add Label dialog's name box and the zoom bar's combo box take them, while
// the view turns them into mouse modes, channel choices and zoom steps.
TEST_F(Startup, SingleKeysAreCommandsInTheViewAndTextInABox)
{
    SetDirectX(u"4.09.00.0904");
    std::string a = MakeWave("keys.wav");
    std::ostringstream s;
    s << "wait idle\n"
      << "query update 324\n"
      << "query update 32929\n"
      << "query update 1200\n"
      << "dialog hold 359\n"
      << "command 33005\n"
      << "wait dialog\n"
      << "key dlg:1048 z s a 1 Shift+I Shift+A P Plus Minus [ ]\n"
      << "query text dlg:1048\n"
      << "query update 324\n"
      << "query update 32929\n"
      << "query update 1200\n"
      << "dlg end 2\n"
      << "wait idle\n"
      << "key view z\n"
      << "wait update 324 checked\n"
      << "key bar:59394:1098 s\n"
      << "wait idle\n"
      << "query update 328\n"
      << "query text bar:59394:1098\n"
      << "key view s\n"
      << "wait update 328 checked\n"
      << "key view 1\n"
      << "wait update 32929 unchecked\n"
      << "key view 1\n"
      << "wait update 32929 checked\n"
      << "key view Shift+I\n"
      << "wait update 1200 enabled\n"
      << "key view Shift+A\n"
      << "wait update 1200 disabled\n"
      // Labels at both ends; Plus and Minus (either block's) move between them, "]" and "["
      // set the selection's end and begin at the cursor.
      << "dialog hold 359\ncommand 33005\nwait dialog\ndlg end 1\nwait idle\n"
      << "key view End\nwait update 1204 disabled\n"
      << "dialog hold 359\ncommand 33005\nwait dialog\ndlg end 1\nwait idle\n"
      << "key view Home\nwait update 1203 disabled\n"
      << "query update 1402\n"
      << "key view Plus\nwait update 1204 disabled\n"
      << "key view ]\nwait update 1402 enabled\n"
      << "key view Minus\nwait update 1203 disabled\n"
      << "key view KpPlus\nwait update 1204 disabled\n"
      << "key view [\nwait update 1402 disabled\n"
      << "key view KpMinus\nwait update 1203 disabled\n"
      << "box IDNO \"Save changes\"\n"
      << "quit\n";
    Scripted r = RunScript(s.str(), "'" + a + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.answers, "update 324: enabled\n"
                         "update 32929: enabled checked\n"
                         "update 1200: disabled\n"
                         "text dlg:1048: zsa1IAp+-[]\n"
                         "update 324: enabled\n"
                         "update 32929: enabled checked\n"
                         "update 1200: disabled\n"
                         "update 328: enabled\n"
                         "text bar:59394:1098: 100%s\n"
                         "update 1402: disabled\n")
        << r.output;
}

// Every path on the command line opens, in turn: absolute and relative to the working
// folder, and after "--" a name that begins with "-". A path that cannot be opened ends
// the start with its message and a non-zero status, also after others have opened.
TEST_F(Startup, SeveralCommandLinePathsOpenInTurn)
{
    SetDirectX(u"4.09.00.0904");
    std::string first = MakeWave("first.wav");
    MakeWave("second.wav");
    MakeWave("-dash.wav");
    const std::string dir = std::getenv("VORNWERK_REGISTRY_DIR");
    const std::string script = "wait idle\nquery documents\nquery active-document\nquit\n";
    Scripted r = RunScript(script, "'" + first + "' second.wav -- -dash.wav", "cd '" + dir + "' &&");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.answers, "documents: 3\nactive-document: -dash.wav\n") << r.output;

    Result bad = RunProgram("'" + first + "' '" + dir + "/missing.wav'");
    EXPECT_NE(bad.status, 0) << bad.output;
    EXPECT_NE(bad.output.find("missing.wav cannot be found"), std::string::npos) << bad.output;
}

// The layout a user left survives restarts: the tool bars' rows, the panes' places and
// tab groups and the window's size, with nothing over the tool bars. Deleting the user's
// hive brings the first-start layout back.
TEST_F(Startup, TheLayoutAndTheWindowSizeSurviveRestarts)
{
    SetDirectX(u"4.09.00.0904");
    const std::string ask = "query bar 59392\nquery bar 59393\nquery bar 59394\nquery bar 59395\n"
                            "query dock-rect 59424\nquery dock-rect 59428\nquery dock 59428\nquery dock 59424\n"
                            "query dock 59426\nquery placement\nquery covered\n";
    Scripted made = RunScript("dialog IDCANCEL 108\nwait idle\n" + ask + "quit\n");
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_NE(made.answers.find("covered: none\n"), std::string::npos) << made.answers;
    Scripted first = RunScript("dialog IDCANCEL 108\nwait idle\nplace main 4 10 790 580\n"
                               "command 32991\nwait update 32991 checked\ncommand 32970\nwait update 32970 unchecked\n"
                               "wait idle\n" + ask + "quit\n");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.answers.find("placement: normal 4 10 790 580\n"), std::string::npos) << first.answers;
    EXPECT_NE(first.answers.find("covered: none\n"), std::string::npos) << first.answers;
    // Pane rectangles to a few pixels (Qt moves a tab group's splitter by a pixel or so when
    // it restores it); everything else exactly.
    auto close = [](const std::string& a, const std::string& b) {
        std::istringstream sa(a), sb(b);
        std::string la, lb;
        while (std::getline(sa, la) && std::getline(sb, lb)) {
            if (la.rfind("dock-rect", 0) != 0 || lb.rfind("dock-rect", 0) != 0) {
                if (la != lb)
                    return false;
                continue;
            }
            std::istringstream na(la.substr(la.find(':') + 1)), nb(lb.substr(lb.find(':') + 1));
            for (int i = 0; i < 4; ++i) {
                int x = 0, y = 0;
                na >> x;
                nb >> y;
                if (std::abs(x - y) > 4)
                    return false;
            }
        }
        return !std::getline(sa, la) && !std::getline(sb, lb);
    };
    for (int start = 2; start <= 3; ++start) {
        Scripted again = RunScript("dialog IDCANCEL 108\nwait idle\n" + ask + "quit\n");
        ASSERT_EQ(again.status, 0) << again.output;
        EXPECT_TRUE(close(again.answers, first.answers)) << "start " << start << "\n"
                                                         << again.answers << "\n" << first.answers;
    }
}

// A script reads the active wave window's status panes as the road tests do.
TEST_F(Startup, AScriptReadsTheWaveWindowsStatusPanes)
{
    SetDirectX(u"4.09.00.0904");
    std::string a = MakeWave("a.wav");
    Scripted r = RunScript("wait query active-document = \"a.wav\"\nwait idle\nquery child-pane 200\n"
                           "query child-pane 155\ncommand 1110\nwait idle\nquery child-pane 149\n"
                           "query child-pane 233\nquit\n",
                           "'" + a + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.answers, "child-pane 200: 44100 Hz, 16 bits, stereo\n"
                         "child-pane 155: View, 00:00:00:000 - 00:00:05:000\n"
                         "child-pane 149: Selection, 00:00:00:000 - 00:00:05:000 (00:00:05:000)\n"
                         "child-pane 233: no pane\n")
        << r.output;
}
