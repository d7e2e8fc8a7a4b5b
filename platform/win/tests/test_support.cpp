/*
 * Runs a named task in a second copy of this test program and hands back its exit code. RunChild
 * passes the task name and argument through environment variables; in the child, g_entry reads the
 * name at start-up, and ChildRunner looks it up among the registered tasks and exits before any
 * test begins.
 */
#include "test_support.h"

#include <cstdlib>
#include <map>
#include <vector>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::map<std::string, ChildTask>& Tasks()
{
    // Being local, the map is built on first use, so CHILD_TASK initialisers in other source files
    // can register before this file's globals exist.
    static std::map<std::string, ChildTask> tasks;
    return tasks;
}

// In a child, run the task before any test starts and leave with its result.
struct ChildEntry {
    ChildEntry()
    {
        if (const char* task = std::getenv("PLATFORM_WIN_CHILD_TASK"))
            childTask = task;
    }
    std::string childTask;
} g_entry;

class ChildRunner : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (g_entry.childTask.empty())
            return;
        const auto it = Tasks().find(g_entry.childTask);
        const char* arg = std::getenv("PLATFORM_WIN_CHILD_ARG");
        // 99 means the name was not registered. _Exit leaves at once, without static destructors
        // or exit handlers.
        std::_Exit(it == Tasks().end() ? 99 : it->second(arg ? arg : ""));
    }
};
const auto* g_runner = ::testing::AddGlobalTestEnvironment(new ChildRunner);

} // namespace

bool RegisterChildTask(const char* name, ChildTask task)
{
    Tasks()[name] = task;
    return true;
}

int RunChild(const std::string& task, const std::string& arg)
{
    const std::string t = "PLATFORM_WIN_CHILD_TASK=" + task;
    const std::string a = "PLATFORM_WIN_CHILD_ARG=" + arg;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(const_cast<char*>(t.c_str()));
    env.push_back(const_cast<char*>(a.c_str()));
    env.push_back(nullptr);
    char exe[] = "/proc/self/exe";
    // Global set-up only runs when some test is selected: pick a quick one.
    char filter[] = "--gtest_filter=PathHelpers.*";
    char* argv[] = {exe, filter, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
