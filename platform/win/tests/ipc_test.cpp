// Named file mappings and named mutexes between processes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "test_support.h"
#include "win/win32.h" // the umbrella header must compile on its own
#include "win/filemapping.h"
#include "win/files.h"
#include "win/threads.h"

namespace {

// The process id keeps test runs at the same time apart. A child would build a different name from
// its own id, so the parent passes the finished name as the task's argument.
std::u16string UniqueName(const char* what)
{
    return win::Utf8ToUtf16(std::string("harmolith-test-") + what + "-" + std::to_string(getpid()));
}

} // namespace

// The child's half of the test below. Each failing step returns its own number, which the parent
// sees as RunChild's result; 0 means all of them worked.
CHILD_TASK(ReadAndAnswerThroughMapping)
{
    const std::u16string name = win::Utf8ToUtf16(arg);
    // Creating a mapping under a name in use opens the existing one, and only the last error tells
    // the two outcomes apart, so it is read before any other call.
    HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    if (!again || GetLastError() != ERROR_ALREADY_EXISTS)
        return 1;
    HANDLE m = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (!m)
        return 2;
    // A byte count of 0 maps everything from the offset to the end.
    auto* p = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!p || std::strcmp(p, "from parent") != 0)
        return 3;
    // Written 100 bytes in so that the parent's own text stays whole; the parent looks for the
    // answer at the same offset.
    std::strcpy(p + 100, "from child");
    UnmapViewOfFile(p);
    CloseHandle(m);
    CloseHandle(again);
    return 0;
}

TEST(FileMappings, NamedMappingIsSharedWithAnotherProcess)
{
    const std::u16string name = UniqueName("map");
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    ASSERT_NE(m, nullptr);
    // Success rather than ERROR_ALREADY_EXISTS shows that the name was not left over from
    // somewhere else.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    auto* p = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 4096));
    ASSERT_NE(p, nullptr);
    std::strcpy(p, "from parent");
    EXPECT_EQ(RunChild("ReadAndAnswerThroughMapping", win::Utf16ToUtf8(name)), 0);
    EXPECT_STREQ(p + 100, "from child");

    // The view keeps the object alive after its handle is closed.
    EXPECT_TRUE(CloseHandle(m));
    HANDLE reopened = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    ASSERT_NE(reopened, nullptr);
    CloseHandle(reopened);
    // The view is the last user once both handles are closed, so unmapping it is what makes the
    // name disappear.
    EXPECT_TRUE(UnmapViewOfFile(p));
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr); // gone with its last user
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(FileMappings, AnonymousAndFileBackedViews)
{
    // Three granules long, because a view may start only on a multiple of the granularity and the
    // second view needs such an offset inside the mapping.
    HANDLE m =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * WIN_ALLOCATION_GRANULARITY, nullptr);
    ASSERT_NE(m, nullptr);
    auto* whole = static_cast<unsigned char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(whole, nullptr);
    whole[WIN_ALLOCATION_GRANULARITY] = 0xAB;
    // A separate view of the same mapping, so the byte written through the first must show up at
    // its start.
    auto* second = static_cast<unsigned char*>(MapViewOfFile(m, FILE_MAP_READ, 0, WIN_ALLOCATION_GRANULARITY, 16));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second[0], 0xAB);

    // The rows are an offset off the granularity, an offset at the very end with nothing left to
    // map, and a length one byte past the end.
    struct Bad {
        DWORD access, offset;
        SIZE_T bytes;
        DWORD error;
    } bad[] = {
        {FILE_MAP_READ, 4096, 16, ERROR_MAPPED_ALIGNMENT},
        {FILE_MAP_READ, 3 * WIN_ALLOCATION_GRANULARITY, 0, ERROR_ACCESS_DENIED},
        {FILE_MAP_READ, 0, 3 * WIN_ALLOCATION_GRANULARITY + 1, ERROR_ACCESS_DENIED},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(MapViewOfFile(m, b.access, 0, b.offset, b.bytes), nullptr);
        EXPECT_EQ(GetLastError(), b.error);
    }
    // Flushing accepts an address inside a view, whereas unmapping below accepts only the exact
    // start of one that is still mapped.
    EXPECT_TRUE(FlushViewOfFile(whole + 10, 100));
    EXPECT_TRUE(UnmapViewOfFile(second));
    EXPECT_FALSE(UnmapViewOfFile(second));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    EXPECT_FALSE(UnmapViewOfFile(whole + 1));
    EXPECT_TRUE(UnmapViewOfFile(whole));
    CloseHandle(m);

    // With no file behind the mapping there is no size to take over, so a size of 0 is refused.
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, 0x1234, 0, 16, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // An event is a live handle of the wrong kind, which both calls must reject just like a bad
    // one.
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(CreateFileMappingW(ev, nullptr, PAGE_READONLY, 0, 16, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(MapViewOfFile(ev, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(ev);
}

// Adds nothing to TempDir; it only gives the test a suite name of its own and access to WPath.
class FileBackedMapping : public TempDir {};

TEST_F(FileBackedMapping, WritesReachTheFile)
{
    HANDLE f = CreateFileW(WPath("m").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n;
    WriteFile(f, "abcdef", 6, &n, nullptr);
    // A size of 0 takes the file's own, so the six bytes must be written first.
    HANDLE m = CreateFileMappingW(f, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(m, nullptr);
    auto* p = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 6), "abcdef");
    p[0] = 'X';
    UnmapViewOfFile(p);
    CloseHandle(m);
    char buf[6];
    // The write left the file position at 6, where a read would return nothing.
    SetFilePointer(f, 0, nullptr, FILE_BEGIN);
    ReadFile(f, buf, 6, &n, nullptr);
    EXPECT_EQ(std::string(buf, n), "Xbcdef");
    CloseHandle(f);

    // The first handle allowed no sharing, so the file can be opened again only after that handle
    // is closed.
    HANDLE ro = CreateFileW(WPath("m").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(CreateFileMappingW(ro, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Rights narrow at each step: a read-only file handle cannot back a writable mapping, and a
    // read-only mapping cannot give a writable view.
    HANDLE rm = CreateFileMappingW(ro, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(rm, nullptr);
    EXPECT_EQ(MapViewOfFile(rm, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(rm);
    CloseHandle(ro);
}

// Reports the state of the mutex through its exit code without leaving it changed: whatever the
// wait obtains is released again.
CHILD_TASK(ProbeNamedMutex)
{
    const std::u16string name = win::Utf8ToUtf16(arg);
    HANDLE m = CreateMutexW(nullptr, TRUE, name.c_str());
    if (!m)
        return 10;
    // Saved before the wait, which may set the last error itself. The request for ownership in
    // CreateMutexW counts only when the mutex is new, so for an existing one the wait decides.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    const DWORD r = WaitForSingleObject(m, 0);
    // An abandoned mutex is owned by the waiter too, so it has to be released as well.
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0)
        ReleaseMutex(m);
    CloseHandle(m);
    // 1: existed and was owned elsewhere; 2: existed and free; 3: new.
    return !existed ? 3 : r == WAIT_TIMEOUT ? 1 : 2;
}

// Exit code 0 means the process ended as the owner, which the parent then sees as an abandoned
// mutex.
CHILD_TASK(TakeNamedMutexAndDie)
{
    HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, win::Utf8ToUtf16(arg).c_str());
    if (!m || WaitForSingleObject(m, 0) != WAIT_OBJECT_0)
        return 1;
    return 0; // ends without ReleaseMutex
}

TEST(NamedMutexes, OwnershipCrossesProcesses)
{
    const std::u16string name = UniqueName("mutex");
    const std::string arg = win::Utf16ToUtf8(name);
    // The child made the mutex itself and was its only user, so the name is free again when the
    // parent creates it next.
    EXPECT_EQ(RunChild("ProbeNamedMutex", arg), 3); // nobody has it yet
    HANDLE m = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(RunChild("ProbeNamedMutex", arg), 1); // exists, owned here
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(RunChild("ProbeNamedMutex", arg), 2); // exists, free

    // The parent's open handle keeps the mutex alive past the child's end; without it the
    // abandoned state would vanish with the object.
    EXPECT_EQ(RunChild("TakeNamedMutexAndDie", arg), 0);
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // recursive for the owner
    // One release for each of the two successful waits, the abandoned one included.
    ReleaseMutex(m);
    ReleaseMutex(m);

    HANDLE same = CreateMutexW(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(same);
    CloseHandle(m);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"bad\\name"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}
