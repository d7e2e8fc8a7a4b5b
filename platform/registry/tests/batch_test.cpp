// Write batches: one write of the hive at the end, invisible to other processes until
// then, and nothing of it on disk when the process dies inside it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "registry/hive_format.h"
#include "registry_fixture.h"
#include "win/strings.h"

namespace {

// Gives 0 when stat fails, so a missing file never compares equal to an existing one. The tests
// take a changed inode as the sign that the hive file was replaced by a new one.
ino_t InodeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

constexpr int kValues = 50;

} // namespace

// Only the outermost End may touch the disk; the inner one must report success while file and
// inode stay as they were.
TEST_F(RegistryTest, NestedBatchesWriteTheHiveOnceAtTheOutermostEnd)
{
    const std::string path = registry::HiveFilePath(registry::Hive::CurrentUser);
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Batch");
    // The inode reveals a rewrite that happens to produce the same bytes, the text a change made
    // in place, so both are kept.
    const ino_t before = InodeOf(path);
    const std::string textBefore = ReadText(path);
    {
        registry::WriteBatch outer;
        {
            registry::WriteBatch inner;
            HKEY sub = Create(k, u"Sub");
            for (int i = 0; i < kValues; ++i)
                ASSERT_EQ(SetDword(sub, Name("v", i).c_str(), DWORD(i)), ERROR_SUCCESS);
            RegCloseKey(sub);
            EXPECT_EQ(inner.End(), ERROR_SUCCESS);
        }
        EXPECT_EQ(InodeOf(path), before);
        EXPECT_EQ(ReadText(path), textBefore);
        // This process reads its own pending changes, and deletes see them.
        DWORD v = 0;
        // Opens the key that so far exists only in the pending changes, as neither batch has
        // written it out yet.
        HKEY sub = Create(k, u"Sub");
        EXPECT_EQ(GetDword(sub, u"v7", v), ERROR_SUCCESS);
        EXPECT_EQ(v, 7u);
        EXPECT_EQ(RegDeleteValueW(sub, u"v0"), ERROR_SUCCESS);
        RegCloseKey(sub);
        EXPECT_EQ(outer.End(), ERROR_SUCCESS);
        EXPECT_EQ(outer.End(), ERROR_SUCCESS); // a second End is harmless
    }
    EXPECT_NE(InodeOf(path), before);
    registry::HiveParseError err;
    // Parses the file itself, since a query through the API could be answered from this process's
    // memory.
    auto root = registry::ParseHive(ReadText(path), &err);
    ASSERT_TRUE(root) << err.reason;
    const registry::RegKey* sub = root->FindSubkey(u"Software")->FindSubkey(u"Batch")->FindSubkey(u"Sub");
    ASSERT_TRUE(sub);
    // 50 values were set and v0 was deleted inside the batch, so 49 reach the disk.
    EXPECT_EQ(sub->values.size(), std::size_t(kValues - 1));
    EXPECT_FALSE(sub->FindValue(u"v0"));
    RegCloseKey(k);
}

TEST_F(RegistryTest, BatchRefusesWritesToReadOnlyHiveAtOnce)
{
    ASSERT_TRUE(registry::SetHiveReadOnly(registry::Hive::LocalMachine, true));
    registry::WriteBatch batch;
    HKEY k = nullptr;
    // The refusal has to come from the call itself and not be put off until End, where the caller
    // could no longer tell which change failed.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(batch.End(), ERROR_SUCCESS);
    ASSERT_TRUE(registry::SetHiveReadOnly(registry::Hive::LocalMachine, false));
}

TEST_F(RegistryTest, AnotherThreadsWriteWaitsForTheBatchAndIsKept)
{
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Threads");
    // Declared outside the block because the thread outlives the batch.
    std::thread other;
    {
        registry::WriteBatch batch;
        ASSERT_EQ(SetDword(k, u"batch", 1), ERROR_SUCCESS);
        // Starts while the batch is open, so this write can finish only after the closing brace
        // below. There is no explicit End here: the destructor has to write the changes.
        other = std::thread([k] { EXPECT_EQ(SetDword(k, u"thread", 2), ERROR_SUCCESS); });
        ASSERT_EQ(SetDword(k, u"batch2", 3), ERROR_SUCCESS);
    }
    // Joining inside the block would hang, with the thread waiting for the batch and the batch
    // waiting for the thread.
    other.join();
    registry::HiveParseError err;
    auto root = registry::ParseHive(ReadText(registry::HiveFilePath(registry::Hive::CurrentUser)), &err);
    ASSERT_TRUE(root) << err.reason;
    const registry::RegKey* key = root->FindSubkey(u"Software")->FindSubkey(u"Threads");
    ASSERT_TRUE(key);
    for (const char16_t* name : {u"batch", u"batch2", u"thread"})
        EXPECT_TRUE(key->FindValue(name)) << win::Utf16ToUtf8(name);
    RegCloseKey(k);
}

TEST_F(RegistryTest, BatchIsVisibleToAnotherProcessOnlyWhenItEnds)
{
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Seen");
    // go carries the parent's two signals (batch filled, batch ended); ack carries the child's
    // answer that it has looked in between.
    int go[2], ack[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ack), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With its own copy of the write end closed, the child's reads return 0 if the parent
        // dies, instead of blocking for ever.
        close(go[1]);
        close(ack[0]);
        char c;
        DWORD v = 0;
        if (read(go[0], &c, 1) != 1) // the batch holds its changes
            _exit(10);
        // This read must not wait for the batch: the parent ends it only after the ack, so a
        // blocking read would stop both processes.
        if (GetDword(k, u"v1", v) != ERROR_FILE_NOT_FOUND)
            _exit(11);
        if (write(ack[1], "x", 1) != 1)
            _exit(12);
        // Waits for the batch's lock, then lands beside its changes.
        if (SetDword(k, u"child", 9) != ERROR_SUCCESS)
            _exit(13);
        if (read(go[0], &c, 1) != 1) // the batch has ended
            _exit(14);
        for (int i = 0; i < kValues; ++i)
            if (GetDword(k, Name("v", i).c_str(), v) != ERROR_SUCCESS || v != DWORD(i))
                _exit(15);
        _exit(0);
    }
    close(go[0]);
    close(ack[1]);
    {
        registry::WriteBatch batch;
        for (int i = 0; i < kValues; ++i)
            ASSERT_EQ(SetDword(k, Name("v", i).c_str(), DWORD(i)), ERROR_SUCCESS);
        ASSERT_EQ(write(go[1], "x", 1), 1);
        char c;
        // Without this wait the batch could end before the child has looked, and its check for a
        // missing v1 would fail.
        ASSERT_EQ(read(ack[0], &c, 1), 1);
        EXPECT_EQ(batch.End(), ERROR_SUCCESS);
    }
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    close(ack[0]);
    EXPECT_EQ(WaitExit(child), 0);
    DWORD v = 0;
    // The child's write came from a process that had not seen the batch's values; finding it here
    // shows that neither side overwrote the other.
    EXPECT_EQ(GetDword(k, u"child", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 9u);
    RegCloseKey(k);
}

TEST_F(RegistryTest, ProcessKilledInsideABatchLeavesThePreviousHive)
{
    const std::string path = registry::HiveFilePath(registry::Hive::CurrentUser);
    HKEY k = Create(HKEY_CURRENT_USER, u"Software\\Killed");
    ASSERT_EQ(SetDword(k, u"base", 1), ERROR_SUCCESS);
    const std::string before = ReadText(path);
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(progress[0]);
        registry::WriteBatch batch;
        for (int i = 0; i < kValues; ++i)
            if (SetDword(k, Name("v", i).c_str(), DWORD(i)) != ERROR_SUCCESS)
                _exit(1);
        // Deletes even the value written before the fork, so a batch that leaked to disk would
        // also lose "base".
        if (SHDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Killed") != ERROR_SUCCESS)
            _exit(2);
        // Sent once all changes are pending, so the kill is sure to land inside the batch.
        if (write(progress[1], "x", 1) != 1)
            _exit(3);
        // Never leaves the scope, since the batch's destructor would write the changes. The loop
        // is there because pause returns after a handled signal.
        for (;;)
            pause();
    }
    // Leaves the child as the sole writer, so a child that exits early makes the read below return
    // 0 rather than hang.
    close(progress[1]);
    char c;
    ASSERT_EQ(read(progress[0], &c, 1), 1);
    kill(child, SIGKILL);
    EXPECT_EQ(WaitExit(child), 128 + SIGKILL);
    close(progress[0]);

    EXPECT_EQ(ReadText(path), before);
    // The lock died with the process: this one writes at once.
    EXPECT_EQ(SetDword(k, u"after", 2), ERROR_SUCCESS);
    DWORD v = 0;
    EXPECT_EQ(GetDword(k, u"v0", v), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetDword(k, u"base", v), ERROR_SUCCESS);
    RegCloseKey(k);
}
