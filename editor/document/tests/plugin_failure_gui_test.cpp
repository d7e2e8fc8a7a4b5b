// A plug-in that takes the real program down, offscreen, driven by its test script: File >
// Open a sox-made 5 s file, select [1 s, 3 s), open the Effects menu (which lists the
// plug-in) and apply the plug-in. One that crashes in processing kills the program
// (SIGSEGV); one that never returns is there when the user quits, and the program must
// still end within a bound instead of waiting for it. Either way the next start offers the
// pooled recording back: answered Yes it opens in a wave window, and saved as WAV it holds
// the samples of the file the first run opened, as sox decodes both. Nothing of either run
// stays running, and the temporary folder is empty once the second run has quit.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "registry/registry.h"
#include "win/strings.h"
#include "testsupport/ProgramRun.h"

namespace fs = std::filesystem;

namespace {

using testsupport::MarkedProcesses;
using testsupport::Output;
using testsupport::Read;

// The samples as sox decodes them, all as 32-bit signed integers so that a 16-bit file and
// a save of another width compare sample by sample.
std::string Raw(const fs::path& wav)
{
    fs::path raw = wav.string() + ".raw";
    EXPECT_EQ(std::system(("sox '" + wav.string() + "' -b 32 -e signed-integer -t raw '" + raw.string() + "'").c_str()),
              0)
        << wav;
    return Read(raw);
}

std::string Format(const fs::path& wav)
{
    std::string f = "'" + wav.string() + "'";
    return Output("soxi -r " + f + "; soxi -c " + f + "; soxi -s " + f);
}

struct Ended {
    bool ended = false; // within the bound
    int status = 0; // as waitpid gives it
    std::string log;
};

// Runs the program over a script with the given environment, its output into a log; a
// program still running after `bound` is killed and reported as not ended.
Ended RunProgram(const fs::path& script, const std::vector<std::string>& env, std::chrono::seconds bound)
{
    const fs::path log = script.string() + ".log";
    Ended r;
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("HARMOLITH_TEST_SCRIPT", script.c_str(), 1);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(HARMOLITH_BIN, HARMOLITH_BIN, static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        pid_t got = waitpid(pid, &r.status, WNOHANG);
        if (got == pid) {
            r.ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &r.status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    r.log = Read(log);
    return r;
}

struct Misbehaviour {
    const char* name;
    const char* plugin;
    bool crashes; // else it hangs, and the user quits
};

class PlugInFailure : public ::testing::TestWithParam<Misbehaviour> {};

} // namespace

TEST_P(PlugInFailure, TheNextStartRecoversThePooledRecording)
{
    const Misbehaviour& m = GetParam();
    fs::path reg = std::getenv("VORNWERK_REGISTRY_DIR");
    fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", reg / "HKEY_LOCAL_MACHINE.hive",
                  fs::copy_options::overwrite_existing);
    fs::path dir = reg / "plugin_failure";
    fs::path temp = dir / "temp";
    fs::create_directories(temp);
    auto setString = [](const std::u16string& path, const std::u16string& name, const std::u16string& data) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * 2));
        RegCloseKey(key);
    };
    // The pool's files go to a folder of this test's own; the plug-in list holds one entry.
    setString(u"Software\\Vornwerk\\Common\\Directories", u"Temporary", win::Utf8ToUtf16(temp.string()));
    setString(u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Plug Ins\\VST",
              win::Utf8ToUtf16(std::string(VST2_TEST_PLUGIN_DIR) + "/" + m.plugin), u"Misbehaving");

    const fs::path in = dir / "in.wav";
    ASSERT_EQ(
        std::system(
            ("sox -D -n -r 44100 -c 2 -b 16 '" + in.string() + "' synth 5 sine 100:8000 whitenoise vol 0.5").c_str()),
        0);
    const std::string mark = "HARMOLITH_PLUGIN_FAILURE_RUN=" + dir.string();
    // A crash in the plug-in ends the program by its signal, also in a sanitized build, whose
    // runtime would otherwise catch the signal, report it and exit.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> env = {
        mark, "XDG_DATA_HOME=" + (dir / "data").string(), "HARMOLITH_MME_CAPTURE_FILE=" + (dir / "heard.wav").string(),
        "ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : std::string()) + "handle_segv=0"};

    std::ostringstream first;
    first << "dialog IDCANCEL 108\n"
          << "wait idle\n"
          << "file \"" << in.string() << "\"\n"
          << "command 57601\n"
          << "wait query active-document = \"in.wav\"\n"
          << "wait idle\n"
          << "dialog hold 223\ncommand 1116\nwait dialog\n"
          << "dlg text 1113 \"0:00:01:000\"\ndlg text 1082 \"0:00:03:000\"\ndlg end 1\nwait idle\n"
          // The menu lists the plug-in once it has been opened, as for a user.
          << "menubar \"Effects\"\n"
          << "wait update 5000 enabled\n"
          << "dialog IDOK\n"
          << "command 5000\n"
          << "wait update 5000 disabled\n";
    if (m.crashes)
        first << "wait task 60000\n"; // never reached: the program dies in the task
    else
        first << "quit 60000\n";
    const fs::path firstScript = dir / "first.txt";
    std::ofstream(firstScript) << first.str();
    const auto t0 = std::chrono::steady_clock::now();
    Ended one = RunProgram(firstScript, env, std::chrono::seconds(90));
    ASSERT_TRUE(one.ended) << "the program did not end\n" << one.log;
    if (m.crashes) {
        ASSERT_TRUE(WIFSIGNALED(one.status)) << one.log;
        EXPECT_EQ(WTERMSIG(one.status), SIGSEGV);
    } else {
        // Quitting while the plug-in hangs ends the program, without waiting for it.
        ASSERT_TRUE(WIFEXITED(one.status)) << one.log;
        EXPECT_EQ(WEXITSTATUS(one.status), 0) << one.log;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    }
    EXPECT_TRUE(MarkedProcesses(mark).empty());
    ASSERT_FALSE(fs::is_empty(temp)) << "the pool's files went with the program";

    const fs::path recovered = dir / "recovered.wav";
    std::ostringstream second;
    second << "box IDYES \"recover the recording\"\n"
           << "wait query active-document = \"Recovered\"\n"
           << "wait idle\n"
           << "file \"" << recovered.string() << "\"\n"
           << "command 57604\n"
           << "wait idle\n"
           << "quit\n";
    const fs::path secondScript = dir / "second.txt";
    std::ofstream(secondScript) << second.str();
    Ended two = RunProgram(secondScript, env, std::chrono::seconds(90));
    ASSERT_TRUE(two.ended) << two.log;
    ASSERT_TRUE(WIFEXITED(two.status)) << two.log;
    EXPECT_EQ(WEXITSTATUS(two.status), 0) << two.log;
    EXPECT_TRUE(MarkedProcesses(mark).empty());
    EXPECT_TRUE(fs::is_empty(temp)) << fs::directory_iterator(temp)->path();

    ASSERT_TRUE(fs::exists(recovered)) << two.log;
    EXPECT_EQ(Format(recovered), Format(in));
    const std::string a = Raw(recovered), b = Raw(in);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "the recovered recording differs from the file the first run opened";
}

INSTANTIATE_TEST_SUITE_P(PlugIns, PlugInFailure,
                         ::testing::Values(Misbehaviour{"CrashInProcessing", "crash-process.so", true},
                                           Misbehaviour{"HangInProcessingThenQuit", "hang-process.so", false}),
                         [](const ::testing::TestParamInfo<Misbehaviour>& i) { return std::string(i.param.name); });

// The Effects menu is shared by every wave window: each opening lists the plug-ins for the
// active window, so a second window's plug-in command applies to it (one undo step there).
TEST(PlugInMenu, FollowsTheActiveWindow)
{
    fs::path reg = std::getenv("VORNWERK_REGISTRY_DIR");
    fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive", reg / "HKEY_LOCAL_MACHINE.hive",
                  fs::copy_options::overwrite_existing);
    fs::path dir = reg / "plugin_menu";
    fs::create_directories(dir / "temp");
    for (auto [path, name, data] :
         {std::tuple<std::u16string, std::u16string, std::u16string>{
              u"Software\\Vornwerk\\Common\\Directories", u"Temporary", win::Utf8ToUtf16((dir / "temp").string())},
          {u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Plug Ins\\VST",
           win::Utf8ToUtf16(std::string(VST2_TEST_PLUGIN_DIR) + "/gain.so"), u"Gain"}}) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * 2));
        RegCloseKey(key);
    }
    std::ostringstream s;
    s << "dialog IDCANCEL 108\nwait idle\n";
    for (const char* name : {"a.wav", "b.wav"}) {
        const fs::path in = dir / name;
        ASSERT_EQ(std::system(("sox -D -n -r 44100 -c 2 -b 16 '" + in.string() + "' synth 2 sine 440 vol 0.5").c_str()),
                  0);
        s << "file \"" << in.string() << "\"\ncommand 57601\n"
          << "wait query active-document = \"" << name << "\"\nwait idle\n"
          << "dialog hold 223\ncommand 1116\nwait dialog\n"
          << "dlg text 1113 \"0:00:00:000\"\ndlg text 1082 \"0:00:01:000\"\ndlg end 1\nwait idle\n"
          << "menubar \"Effects\"\nwait update 5000 enabled\n";
    }
    s << "dialog IDOK\ncommand 5000\nwait task\nwait idle\n"
      << "query update 57643\n"
      << "box IDNO \"Save changes to b.wav?\"\nquit\n";
    const fs::path script = dir / "script.txt";
    std::ofstream(script) << s.str();
    Ended run = RunProgram(script, {"XDG_DATA_HOME=" + (dir / "data").string()}, std::chrono::seconds(90));
    ASSERT_TRUE(run.ended) << run.log;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.log;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.log;
    EXPECT_EQ(Read(script.string() + ".answers"), "update 57643: enabled\n") << run.log;
}
