// Several processes share one hive: changes are never lost, each sees the other's, and
// a writer killed at any moment leaves a complete hive behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "registry/hive_format.h"
#include "registry_fixture.h"

// Both processes write the same key at the same time. A writer that started from a stale copy of
// the hive would drop values the other had just added.
TEST_F(RegistryTest, TwoProcessesWritingOneKeyLoseNothing)
{
    constexpr int kEach = 40;
    // go tells the child first to start and then that the parent has finished; done tells the
    // parent that the child has finished. Both sides therefore check only when all writes are
    // over.
    int go[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    // Created before the fork, so both processes work through the same handle value.
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Shared");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        if (read(go[0], &c, 1) != 1)
            _exit(10);
        for (int i = 0; i < kEach; ++i)
            if (SetDword(k, Name("child", i).c_str(), DWORD(i)) != ERROR_SUCCESS)
                _exit(11);
        if (write(done[1], "x", 1) != 1)
            _exit(12);
        if (read(go[0], &c, 1) != 1) // the parent has finished too
            _exit(13);
        for (int i = 0; i < kEach; ++i) {
            // 99 lies outside the range 0 to 39, so a value that was never filled in cannot match.
            DWORD v = 99;
            if (GetDword(k, Name("parent", i).c_str(), v) != ERROR_SUCCESS || v != DWORD(i))
                _exit(14);
        }
        _exit(0);
    }
    close(go[0]);
    close(done[1]); // so a child that dies early ends the read below
    ASSERT_EQ(write(go[1], "x", 1), 1);
    for (int i = 0; i < kEach; ++i)
        EXPECT_EQ(SetDword(k, Name("parent", i).c_str(), DWORD(i)), ERROR_SUCCESS);
    char c;
    // EXPECT rather than ASSERT, so that after a failure the second signal is still sent and the
    // child is still waited for.
    EXPECT_EQ(read(done[0], &c, 1), 1);
    EXPECT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    close(done[0]);
    EXPECT_EQ(WaitExit(child), 0);
    for (int i = 0; i < kEach; ++i) {
        DWORD v = 99;
        ASSERT_EQ(GetDword(k, Name("child", i).c_str(), v), ERROR_SUCCESS) << i;
        EXPECT_EQ(v, DWORD(i));
    }
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // 2 * 40 = 80. The exact count also catches values stored twice, which the loops over names
    // would miss.
    EXPECT_EQ(values, DWORD(2 * kEach));
    RegCloseKey(k);
}

TEST_F(RegistryTest, KeyDeletedByAnotherProcessAnswersKeyDeleted)
{
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Gone");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(SHDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Gone") == ERROR_SUCCESS ? 0 : 1);
    // Waiting for the child puts the deletion before the write below.
    ASSERT_EQ(WaitExit(child), 0);
    // The handle was opened before the deletion. The write must report that and not quietly bring
    // the key back.
    EXPECT_EQ(SetDword(k, u"v", 1), ERROR_KEY_DELETED);
    RegCloseKey(k);
}

TEST_F(RegistryTest, WriterKilledMidWriteLeavesACompleteHive)
{
    const std::string path = registry::HiveFilePath(registry::Hive::CurrentUser);
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Crash");
    const std::vector<BYTE> blob(64 * 1024, 0x5A); // big enough that writes take a while
    ASSERT_EQ(RegSetValueExW(k, u"base", 0, REG_BINARY, blob.data(), DWORD(blob.size())), ERROR_SUCCESS);

    // Each round lets the child finish one write more before the kill, so the writer is stopped at
    // different points and over a growing file.
    for (int round = 0; round < 3; ++round) {
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(progress[0]);
            for (int i = 0;; ++i) {
                // Rounds are 100000 apart (v0, v100000, v200000), so a later child adds new values
                // instead of overwriting those of an earlier one.
                if (RegSetValueExW(k, Name("v", round * 100000 + i).c_str(), 0, REG_BINARY, blob.data(),
                                   DWORD(blob.size())) != ERROR_SUCCESS)
                    _exit(1);
                // Sent after the call has returned, so each byte stands for one completed write.
                if (write(progress[1], "x", 1) != 1)
                    _exit(2);
            }
        }
        close(progress[1]);
        char c;
        // Waits for 2, 3 and then 4 completed writes; the child carries on writing meanwhile, and
        // the kill may hit it halfway.
        for (int n = 0; n < 2 + round; ++n)
            EXPECT_EQ(read(progress[0], &c, 1), 1);
        kill(child, SIGKILL);
        EXPECT_EQ(WaitExit(child), 128 + SIGKILL);
        close(progress[0]);

        // The hive on disk parses and holds every value whose write completed.
        std::string why;
        registry::HiveParseError err;
        auto root = registry::ParseHive(ReadText(path), &err);
        ASSERT_TRUE(root) << err.reason;
        const registry::RegKey* crash = root->FindSubkey(u"Software")->FindSubkey(u"Crash");
        ASSERT_TRUE(crash);
        // Counts "base" plus this round's confirmed writes, so round 2 asks for 1 + 2 + 2 = 5. It
        // is a lower bound, because more writes may finish before the kill and earlier rounds left
        // values too.
        EXPECT_GE(crash->values.size(), std::size_t(1 + 2 + round));
        // Every value in this key is one blob long, so a shorter one would be a torn write.
        for (const auto& v : crash->values)
            EXPECT_EQ(v.data.size(), blob.size());
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(k, u"base", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(size, blob.size());
    }

    // A stray temporary file (a writer that died before its rename) changes nothing
    // for readers, and the next writer removes it.
    const std::string stray = path + ".tmp-Ab12Cd";
    // Cut off in the middle of a section line: a reader that picked this file up would fail to
    // parse it.
    WriteText(stray, "HARMOLITH REGISTRY 1\n[Half");
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"base", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(k, u"after", 1), ERROR_SUCCESS);
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    RegCloseKey(k);
}
