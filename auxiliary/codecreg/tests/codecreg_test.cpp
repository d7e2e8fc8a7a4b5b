// Wendmoor's arguments and exit statuses, run as the editor runs it, against the
// test's own registry folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "shared/Registry.h"

namespace {

// Runs the program through a shell and compares its exit status with what it left under the
// machine's Drivers32 key. Each test starts with Clear, because the hive is a file that outlives a
// process and an earlier run's value would pass for a new one. HasValue then tells present from
// absent, and two tests make the hive refuse the write. They share one registry folder, so they
// cannot run side by side in it.
const char16_t* kKey = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";

int RunProgram(const std::string& args)
{
    int status = std::system((std::string(WENDMOOR) + " " + args).c_str());
    // The result of system is a wait status, where 255 appears as 0xFF00, so it must be unpacked.
    // No exit status can equal -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HasValue()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    bool found = RegQueryValueExW(key, u"msacm.l3acm", nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

void Clear()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, u"msacm.l3acm");
        RegCloseKey(key);
    }
}

// The variable must be set: a std::string cannot be built from a null getenv result.
std::string HivePath() { return std::string(std::getenv("VORNWERK_REGISTRY_DIR")) + "/HKEY_LOCAL_MACHINE.hive"; }

} // namespace

TEST(Wendmoor, ArgumentsAndExitStatuses)
{
    struct Case {
        const char* args;
        int status;
        bool written;
    } cases[] = {
        {"", 255, false},
        {"-MP3REG", 0, false},
        {"/mp3reg", 0, false},
        {"-mp3reg", 0, true},
        {"-mp3reg ignored further", 0, true},
    };
    for (auto& c : cases) {
        // Without this the last case would find the value that the case before it wrote.
        Clear();
        EXPECT_EQ(RunProgram(c.args), c.status) << c.args;
        EXPECT_EQ(HasValue(), c.written) << c.args;
    }
}

TEST(Wendmoor, WritesOneValueWhoseLengthCountsTheTerminator)
{
    Clear();
    ASSERT_EQ(RunProgram("-mp3reg"), 0);
    // The second run meets an existing value; the count of 1 below shows it was replaced.
    ASSERT_EQ(RunProgram("-mp3reg"), 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"msacm.l3acm", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // Twelve characters and the terminator, two bytes each: 26.
    EXPECT_EQ(size, sizeof(u"l3codecp.acm"));
    DWORD count = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 1u);
    RegCloseKey(key);
    CRegistry r;
    r.Open(HKEY_LOCAL_MACHINE, kKey, true);
    EXPECT_EQ(r.ReadString(u"msacm.l3acm", u""), u"l3codecp.acm");
}

TEST(Wendmoor, AReadOnlyMachineHiveFails)
{
    Clear();
    // Make sure the hive exists, then refuse changes.
    {
        CRegistry r;
        r.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Probe", false);
    }
    std::ofstream(HivePath() + ".readonly").put('1');
    // EXPECT, not ASSERT, which would return with the marker file still in place and leave the
    // hive read-only for later tests.
    EXPECT_EQ(RunProgram("-mp3reg"), 255);
    std::remove((HivePath() + ".readonly").c_str());
    EXPECT_FALSE(HasValue());
}

// Under a file-size limit that takes no byte the hive cannot be written: the program ends
// with its failure status instead of dying of SIGXFSZ, and the hive stays as it was.
TEST(Wendmoor, AFileSizeLimitFailsTheWriteWithoutKillingTheProgram)
{
    Clear();
    std::ifstream before(HivePath(), std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(before)), {});
    // The limit holds for this child shell only. With exec the program takes the shell's place, so
    // a death by signal shows in the status itself and not as a shell exit code.
    const int status = std::system(("ulimit -f 0; exec " + std::string(WENDMOOR) + " -mp3reg").c_str());
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 255);
    std::ifstream after(HivePath(), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), old);
    EXPECT_FALSE(HasValue());
}
