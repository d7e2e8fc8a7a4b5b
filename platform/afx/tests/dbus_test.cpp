// Keep-awake and launcher progress on a real bus: the case starts itself again under
// dbus-run-session, where the session bus stands in for the system bus too, a stand-in
// login manager logs what it is asked, and dbus-monitor records the signals sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <QCoreApplication>

#include "afx/winext.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WaitFor(const fs::path& p, const std::string& text)
{
    for (int i = 0; i < 200; ++i) {
        if (ReadAll(p).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

pid_t Spawn(std::vector<std::string> args, const fs::path& out = {})
{
    std::vector<char*> argv;
    for (auto& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
}

} // namespace

TEST(DBus, DISABLED_Child)
{
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(session && *session);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
    int argc = 1;
    char name[] = "dbus_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    fs::path dir = fs::path(std::getenv("HARMOLITH_DBUS_DIR"));
    fs::path login = dir / "login1.log", monitor = dir / "monitor.log";

    pid_t fake = Spawn({FAKE_LOGIN1, login.string()});
    ASSERT_TRUE(WaitFor(login, "ready")) << ReadAll(login);
    pid_t mon =
        Spawn({"dbus-monitor", "--session", "type='signal',interface='com.canonical.Unity.LauncherEntry'"}, monitor);
    // The monitor tells its own name first; give it that long to be listening.
    WaitFor(monitor, "NameAcquired");

    // Keep-awake on: one "sleep" inhibitor in block mode; a second on changes nothing.
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED);
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    ASSERT_TRUE(WaitFor(login, "inhibit sleep|Harmolith|")) << ReadAll(login);
    EXPECT_NE(ReadAll(login).find("|block"), std::string::npos);
    EXPECT_EQ(ReadAll(login).find("released"), std::string::npos);
    // Off: the descriptor closes and the manager sees the release.
    SetThreadExecutionState(ES_CONTINUOUS);
    EXPECT_TRUE(WaitFor(login, "released")) << ReadAll(login);
    std::string log = ReadAll(login);
    EXPECT_EQ(log.find("inhibit"), log.rfind("inhibit")) << log;

    afx::SetLauncherProgress(TBPF_NORMAL, 0.25);
    afx::SetLauncherProgress(TBPF_NOPROGRESS, 0);
    ASSERT_TRUE(WaitFor(monitor, "double 0")) << ReadAll(monitor);
    std::string m = ReadAll(monitor);
    EXPECT_NE(m.find("member=Update"), std::string::npos) << m;
    EXPECT_NE(m.find("application://harmolith.desktop"), std::string::npos) << m;
    EXPECT_NE(m.find("double 0.25"), std::string::npos) << m;
    EXPECT_NE(m.find("progress-visible"), std::string::npos) << m;
    Stop(mon);
    Stop(fake);
}

TEST(DBus, InhibitorTakenAndReleasedAndProgressSent)
{
    fs::path dir = fs::temp_directory_path() / ("afx_dbus_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string self(1024, '\0');
    self.resize(static_cast<size_t>(readlink("/proc/self/exe", self.data(), self.size())));
    std::string cmd = "env HARMOLITH_DBUS_DIR='" + dir.string() + "' dbus-run-session -- '" + self +
                      "' --gtest_also_run_disabled_tests --gtest_filter=DBus.DISABLED_Child > '" +
                      (dir / "child.log").string() + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadAll(dir / "child.log");
    EXPECT_NE(ReadAll(dir / "child.log").find("[       OK ] DBus.DISABLED_Child"), std::string::npos)
        << ReadAll(dir / "child.log");
    fs::remove_all(dir);
}

// With no bus at all both calls do nothing and return.
TEST(DBus, NoBusDoesNothing)
{
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    afx::SetLauncherProgress(TBPF_NORMAL, 0.5);
}
