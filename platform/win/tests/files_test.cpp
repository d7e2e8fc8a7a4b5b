/*
 * Runs Win32-style file calls against real files on a POSIX system: opening, sharing, seeking,
 * listing, moving and deleting, then the atomic writer and the path helpers. Outcomes are checked
 * through return values and GetLastError, and often again through plain streams, stat or access,
 * so the calls under test don't have to vouch for themselves. Path and WPath give the same kind of
 * name in narrow and UTF-16 form. Two tests add a second thread and one starts a child process,
 * because positioned calls, the umask and share modes matter beyond a single caller. The last
 * error is shared state within a thread, so it has to be read before another call can change it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <atomic>
#include <string>
#include <thread>

#include "test_support.h"
#include "win/files.h"
#include "win/path.h"
#include "win/threads.h"

namespace {

// Reads through a standard stream, which does not take part in the share modes, so a file held
// exclusively by a handle can still be inspected. A missing file also comes back as empty text,
// which is why absence is tested with access instead.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller goes on. An existing file is truncated but keeps its mode.
void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

HANDLE Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING)
{
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

class Files : public TempDir {};

TEST_F(Files, DispositionsOnMissingAndExistingFiles)
{
    // An open can succeed and still report ERROR_ALREADY_EXISTS: CREATE_ALWAYS and OPEN_ALWAYS
    // tell the caller that way that the file was there before. The values 0 and 6 lie just outside
    // the valid dispositions 1 to 5 and must leave the folder as it was.
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;
        const char* contentAfter; // null: the file must not exist
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
        {0, true, false, ERROR_INVALID_PARAMETER, "old"},
        {6, false, false, ERROR_INVALID_PARAMETER, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new name for each row keeps the file left by one disposition from becoming the
        // starting state of the next.
        const std::string name = "f" + std::to_string(n++);
        if (c.exists)
            WriteAll(Path(name), "old");
        // No row expects this value, so the ERROR_SUCCESS rows prove that a successful open resets
        // the last error instead of leaving it alone.
        SetLastError(12345);
        HANDLE h = Open(WPath(name), GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << name;
        EXPECT_EQ(GetLastError(), c.error) << name;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        if (c.contentAfter)
            EXPECT_EQ(ReadAll(Path(name)), c.contentAfter) << name;
        else
            EXPECT_NE(access(Path(name).c_str(), F_OK), 0) << name;
    }
    // A missing folder on the way is reported differently from a missing last component, which
    // gave ERROR_FILE_NOT_FOUND in the table.
    EXPECT_EQ(Open(WPath("missing/dir/f"), GENERIC_READ, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Open(win::Utf8ToUtf16(dir_), GENERIC_READ, 0), INVALID_HANDLE_VALUE); // a folder
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Open(WPath("x"), GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE); // needs write access
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Files, ShareModesBetweenHandles)
{
    WriteAll(Path("s"), "data");
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    // Sharing is judged in both directions: the first handle's share mode must allow the second
    // one's access, and the second's share mode must allow the access the first already has. For
    // example, W/SR then R/SR fails although the first allows reading, because the second does not
    // share the write access that is already open.
    struct Case {
        DWORD access1, share1, access2, share2;
        bool secondOpens;
    } cases[] = {
        {R, 0, R, SR | SW, false}, // first shares nothing
        {R, SR, R, SR, true}, // readers sharing read
        {R, SR, W, SR, false}, // first does not share write
        {R, SR | SW, W, SR | SW, true}, {W, SR, R, SR, false}, // second would deny the first one's write
        {W, SR, R, SR | SW, true},      {R | W, 0, 0, SR | SW, true}, // attribute-only opens take no part
        {R, SR, R, 0, false}, // second would deny the first one's read
    };
    for (const auto& c : cases) {
        HANDLE a = Open(WPath("s"), c.access1, c.share1);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        HANDLE b = Open(WPath("s"), c.access2, c.share2);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.secondOpens)
            << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
        if (b == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        else
            CloseHandle(b);
        // Both handles must be gone before the next row, or a leftover share mode would decide its
        // result.
        CloseHandle(a);
    }
    // CREATE_ALWAYS over a file held exclusively must not truncate it.
    HANDLE a = Open(WPath("s"), R, 0);
    EXPECT_EQ(Open(WPath("s"), W, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ReadAll(Path("s")), "data");
    // Nor may it be deleted or moved away.
    EXPECT_FALSE(DeleteFileW(WPath("s").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileExW(WPath("s").c_str(), WPath("t").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(a);
    HANDLE b = Open(WPath("s"), R, FILE_SHARE_READ | FILE_SHARE_DELETE);
    EXPECT_TRUE(DeleteFileW(WPath("s").c_str())); // shared for deletion
    CloseHandle(b);
}

// Runs in a child process that RunChild starts by this name, with the path in arg. It asks for
// read access, shares nothing and turns the outcome into an exit status: 0 for opened, 32 for a
// sharing violation, 1 for another error.
CHILD_TASK(OpenExclusively)
{
    HANDLE h = CreateFileA(arg.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return 0;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? 32 : 1;
}

TEST_F(Files, ShareModesBetweenProcesses)
{
    WriteAll(Path("p"), "data");
    // The share mode here does allow reading. The child is refused because it shares nothing
    // itself, while this handle already reads and writes.
    HANDLE h = Open(WPath("p"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RunChild("OpenExclusively", Path("p")), 32); // ERROR_SHARING_VIOLATION in the child
    CloseHandle(h);
    // With the handle closed the same request succeeds, so the refusal above came from sharing and
    // not from file permissions.
    EXPECT_EQ(RunChild("OpenExclusively", Path("p")), 0);
}

TEST_F(Files, ReadWriteSeekAndSize)
{
    HANDLE h = Open(WPath("rw"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(GetFileSize(h, nullptr), 10u);
    // Four back from the end of 10 bytes is position 6. The read below therefore gets "6789", and
    // asking for 16 bytes when only 4 remain still counts as success.
    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 6u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "6789");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr)); // at the end: success with 0 bytes
    EXPECT_EQ(n, 0u);
    // The pointer is at 10 after the reads, so the target would be -10.
    EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));

    LARGE_INTEGER to, at;
    to.QuadPart = 5;
    ASSERT_TRUE(SetFilePointerEx(h, to, &at, FILE_BEGIN));
    EXPECT_EQ(at.QuadPart, 5);
    // The file is cut at the current pointer, so the seek to 5 just before decides the new size.
    ASSERT_TRUE(SetEndOfFile(h));
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 5);

    // 64-bit positions through the high part (the file stays sparse).
    LONG high = 1;
    // The high part counts units of 4 GiB, so the position is 4294967296 + 16. The low half is
    // returned and the high half written back. A valid low half can equal
    // INVALID_SET_FILE_POINTER, so callers need the last error to tell success from failure.
    EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    OVERLAPPED ov{};
    ov.u.s.Offset = 1;
    // The file pointer now stands far past the end, so only the offset in the OVERLAPPED can yield
    // data: three bytes from position 1 of "01234".
    ASSERT_TRUE(ReadFile(h, buf, 3, &n, &ov));
    EXPECT_EQ(std::string(buf, n), "123");
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_DISK));
    CloseHandle(h);

    HANDLE ro = Open(WPath("rw"), GENERIC_READ, FILE_SHARE_READ);
    EXPECT_FALSE(WriteFile(ro, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetEndOfFile(ro));
    // A null buffer with a non-zero count must come back as an error code instead of crashing the
    // process.
    EXPECT_FALSE(ReadFile(ro, nullptr, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
    CloseHandle(ro);
    HANDLE wo = Open(WPath("rw"), GENERIC_WRITE, 0);
    EXPECT_FALSE(ReadFile(wo, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(wo);
    // With append access alone the write lands at the end without a seek. The final "01234Z" also
    // shows that moving the pointer beyond 4 GiB earlier did not extend the file.
    HANDLE app = Open(WPath("rw"), FILE_APPEND_DATA, 0);
    ASSERT_TRUE(WriteFile(app, "Z", 1, &n, nullptr));
    CloseHandle(app);
    EXPECT_EQ(ReadAll(Path("rw")), "01234Z");
}

// Each call that gives its offset in an OVERLAPPED reads or writes there, even while another
// thread does the same on the same handle (the engine's pool reads and appends that way).
TEST_F(Files, PositionedCallsFromTwoThreadsOnOneHandle)
{
    HANDLE h = Open(WPath("pos"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<char> head(4096);
    // The letters repeat every 26 bytes, so a read from a wrong offset shows different text unless
    // it is off by a multiple of 26. The writer's blocks are capital Z, which never occurs here.
    for (std::size_t i = 0; i < head.size(); ++i)
        head[i] = static_cast<char>('a' + i % 26);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, head.data(), static_cast<DWORD>(head.size()), &n, nullptr));
    // Set by either thread on failure and checked by both loops, so one error ends the whole run
    // early.
    std::atomic<bool> bad{false};
    std::thread writer([&] {
        std::vector<char> block(512, 'Z');
        for (DWORD k = 0; k < 2000 && !bad; ++k) {
            OVERLAPPED ov{};
            // Blocks start right behind the 4096 bytes of the head, so the two threads never touch
            // the same bytes and the head must read the same throughout.
            ov.u.s.Offset = 4096 + k * 512;
            DWORD w = 0;
            if (!WriteFile(h, block.data(), 512, &w, &ov) || w != 512)
                bad = true;
        }
    });
    for (int k = 0; k < 4000 && !bad; ++k) {
        // 37 and 4000 have no common factor, so the 4000 rounds visit every start from 0 to 3999
        // once, in scattered order. The last possible read ends at 3999 + 64 = 4063, still inside
        // the head, so a full 64 bytes is always due.
        const DWORD from = static_cast<DWORD>(k * 37 % 4000);
        OVERLAPPED ov{};
        ov.u.s.Offset = from;
        char buf[64];
        DWORD r = 0;
        if (!ReadFile(h, buf, sizeof buf, &r, &ov) || r != sizeof buf ||
            std::string(buf, r) != std::string(head.data() + from, r)) {
            // Records the failure without leaving the function. Returning here would destroy a
            // thread that has not been joined, which ends the process.
            ADD_FAILURE() << "read at " << from << " gave " << r << " bytes";
            bad = true;
        }
    }
    // The writer uses h and bad by reference, so it must finish before either is checked or
    // closed.
    writer.join();
    EXPECT_FALSE(bad);
    // The size comes to 1028096 bytes if the last block landed at its own offset, whatever the
    // reader did to the file pointer meanwhile.
    EXPECT_EQ(GetFileSize(h, nullptr), 4096u + 2000u * 512u);
    // The file pointer is left after the last positioned call's data.
    OVERLAPPED ov{};
    ov.u.s.Offset = 10;
    char buf[4];
    ASSERT_TRUE(ReadFile(h, buf, 4, &n, &ov));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 14u);
    CloseHandle(h);
}

TEST_F(Files, UnknownHandlesAndBadArguments)
{
    // An event is a live handle of another kind. Together with null, the invalid marker and an
    // arbitrary number it shows that the calls check what a handle refers to, not just whether it
    // has a value.
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    char buf[4];
    // Starts non-zero so that the first failed read has to clear the count itself.
    DWORD n = 7;
    LARGE_INTEGER li{};
    for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, ev, reinterpret_cast<HANDLE>(0x7777)}) {
        EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(WriteFile(h, buf, 4, &n, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(GetFileSizeEx(h, &li));
        EXPECT_FALSE(SetEndOfFile(h));
        EXPECT_FALSE(FlushFileBuffers(h));
        EXPECT_FALSE(FindClose(h));
        EXPECT_EQ(win::FileDescriptor(h), -1);
    }
    CloseHandle(ev);
    // This handle is valid, so the failures that follow can only come from the other arguments.
    // The 7 is no seek origin; those run from 0 to 2.
    HANDLE f = Open(WPath("b"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    EXPECT_FALSE(GetFileSizeEx(f, nullptr));
    EXPECT_FALSE(SetFilePointerEx(f, li, nullptr, 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_GE(win::FileDescriptor(f), 0);
    CloseHandle(f);
    EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(DeleteFileW(nullptr));
    EXPECT_FALSE(MoveFileExW(WPath("b").c_str(), nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Files, WriteToFullFileSystemAnswersDiskFull)
{
    const std::string mnt = Path("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    // Mounting needs privileges that an ordinary user lacks, so the test is skipped there instead
    // of failing.
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
    // Unmounts on every way out, including the early return of a failed ASSERT, and before gtest
    // tears the fixture down. MNT_DETACH lets this work even while a file on the mount is still
    // open.
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    HANDLE h = Open(win::Utf8ToUtf16(mnt + "/big"), GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Four times the size of the mount, so the write must run out of space partway whatever the
    // file system needs for itself.
    std::vector<char> block(256 * 1024, 'x');
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_LT(written, block.size());
    // The macro puts the Win32 code 112 (0x70) into the low half under 0x8007. The last error is
    // still the one from WriteFile, since no file call came in between.
    EXPECT_EQ(HRESULT_FROM_WIN32(GetLastError()), static_cast<HRESULT>(0x80070070u));
    CloseHandle(h);
    // Gives back the space that the large file took, so that the small one below can be stored.
    ASSERT_TRUE(DeleteFileA((mnt + "/big").c_str()));
    // A replacement that cannot be written leaves the old file alone.
    ASSERT_TRUE(win::ReplaceFileContents(mnt + "/keep", "old", 3));
    EXPECT_FALSE(win::ReplaceFileContents(mnt + "/keep", block.data(), block.size()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(ReadAll(mnt + "/keep"), "old");
}

TEST_F(Files, DeleteMoveCopyAndFolders)
{
    WriteAll(Path("a"), "A");
    WriteAll(Path("b"), "B");
    // Without the replace flag an existing target stops the move and keeps its contents; the same
    // move succeeds below once the flag is given.
    EXPECT_FALSE(MoveFileExW(WPath("a").c_str(), WPath("b").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ReadAll(Path("b")), "B");
    EXPECT_TRUE(MoveFileExW(WPath("a").c_str(), WPath("b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadAll(Path("b")), "A");
    EXPECT_EQ(GetFileAttributesW(WPath("a").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A mode that a new file would not get under the usual umask of 022, so finding it on the copy
    // shows that it was carried over.
    chmod(Path("b").c_str(), 0640);
    // The last argument means fail if the target exists. It makes no difference while "c" is
    // missing, stops the second copy, and has to be FALSE for the overwrite further down.
    EXPECT_TRUE(CopyFileW(WPath("b").c_str(), WPath("c").c_str(), TRUE));
    EXPECT_EQ(ReadAll(Path("c")), "A");
    struct stat st;
    stat(Path("c").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(CopyFileW(WPath("b").c_str(), WPath("c").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    WriteAll(Path("b"), "new");
    EXPECT_TRUE(CopyFileW(WPath("b").c_str(), WPath("c").c_str(), FALSE));
    EXPECT_EQ(ReadAll(Path("c")), "new");

    EXPECT_TRUE(DeleteFileW(WPath("c").c_str()));
    EXPECT_FALSE(DeleteFileW(WPath("c").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    EXPECT_TRUE(CreateDirectoryW(WPath("d").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(WPath("d").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryW(WPath("x/y").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(WPath("d").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    // Files and folders each have their own delete call, and using the wrong one gives an error:
    // access denied here, ERROR_DIRECTORY for RemoveDirectoryW on a file.
    EXPECT_FALSE(DeleteFileW(WPath("d").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    WriteAll(Path("d/inner"), "");
    EXPECT_FALSE(RemoveDirectoryW(WPath("d").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(RemoveDirectoryW(WPath("b").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    // A folder must be empty before it can be removed, so the inner file goes first.
    DeleteFileA(Path("d/inner").c_str());
    EXPECT_TRUE(RemoveDirectoryA(Path("d").c_str()));

    // Attributes are derived from POSIX facts: a file without write permission counts as
    // read-only, and a name with a leading dot counts as hidden.
    chmod(Path("b").c_str(), 0444);
    EXPECT_EQ(GetFileAttributesA(Path("b").c_str()), FILE_ATTRIBUTE_READONLY);
    WriteAll(Path(".hidden"), "");
    EXPECT_EQ(GetFileAttributesA(Path(".hidden").c_str()), FILE_ATTRIBUTE_HIDDEN);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(WPath("b").c_str(), GetFileExInfoStandard, &data));
    // The file still holds "new" from the overwrite above, hence 3 bytes.
    EXPECT_EQ(data.nFileSizeLow, 3u);
}

TEST_F(Files, FindWithWildcards)
{
    for (const char* name : {"b.wav", "A.WAV", "c.txt", "take1.wav", "take22.wav"})
        WriteAll(Path(name), "");
    mkdir(Path("sub").c_str(), 0700);
    // Turns a whole listing into one string so that contents and order are compared together. Each
    // name is followed by a space, folders get a slash first, and a search that cannot start gives
    // "error" with its code.
    auto find = [&](const std::string& pattern) {
        std::string names;
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW(win::Utf8ToUtf16(pattern).c_str(), &d);
        if (h == INVALID_HANDLE_VALUE)
            return "error " + std::to_string(GetLastError());
        do {
            names += win::Utf16ToUtf8(d.cFileName);
            if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                names += "/";
            names += " ";
        } while (FindNextFileW(h, &d));
        // FindNextFileW returns false both at the end and on failure; only this code marks a
        // complete listing. It has to be read before FindClose.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        FindClose(h);
        return names;
    };
    // Names come back sorted without regard to case, not in creation order, and matching ignores
    // case too, so "*.wav" finds A.WAV. "*.*" also takes names without a dot, such as sub, while
    // "?" does not stretch over the two digits of take22. Error 2 means that nothing matched,
    // error 3 that the folder itself is missing.
    struct Case {
        std::string pattern, found;
    } cases[] = {
        {Path("*.wav"), "A.WAV b.wav take1.wav take22.wav "},
        {Path("take?.wav"), "take1.wav "},
        {Path("*.*"), "./ ../ A.WAV b.wav c.txt sub/ take1.wav take22.wav "},
        {Path("s*"), "sub/ "},
        {Path("c.txt"), "c.txt "},
        {Path("none*"), "error 2"},
        {Path("missing"), "error 2"},
        {Path("nodir/*"), "error 3"},
        {Path(""), "error 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find(c.pattern), c.found) << c.pattern;

    WIN32_FIND_DATAA a;
    HANDLE h = FindFirstFileA(Path("c.*").c_str(), &a);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(a.cFileName, "c.txt");
    EXPECT_FALSE(FindNextFileA(h, &a));
    EXPECT_TRUE(FindClose(h));
    // The line above already closed this handle, so a second close must be refused.
    EXPECT_FALSE(FindClose(h));
}

TEST_F(Files, TempPathsAndExclusiveCreation)
{
    WCHAR buf[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, buf);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(buf[n - 1], u'/');
    // On success the length leaves out the terminator; the size asked for here includes it, hence
    // n + 1.
    EXPECT_EQ(GetTempPathW(1, buf), n + 1); // too small: the size needed

    WCHAR name[MAX_PATH];
    // Only the first three characters of the prefix are used, so "hmx_long" shows up as "hmx".
    // With 0 as the number the call picks one itself and creates the file, which the stat below
    // relies on.
    const UINT u = GetTempFileNameW(win::Utf8ToUtf16(dir_).c_str(), u"hmx_long", 0, name);
    ASSERT_NE(u, 0u);
    const std::string created = win::Utf16ToUtf8(name);
    EXPECT_EQ(win::FileNamePart(std::string_view(created)).substr(0, 3), "hmx");
    EXPECT_EQ(win::ExtensionPart(std::string_view(created)), ".tmp");
    struct stat st;
    ASSERT_EQ(stat(created.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A planted link is never followed: the victim stays untouched.
    WriteAll(Path("victim"), "precious");
    ASSERT_EQ(symlink(Path("victim").c_str(), Path("planted").c_str()), 0);
    EXPECT_EQ(win::CreateExclusiveFile(Path("planted")), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    HANDLE h =
        CreateFileW(WPath("planted").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll(Path("victim")), "precious");
    // The link's target does not exist, so an open that followed the link would create it.
    // CREATE_ALWAYS accepts existing names, so unlike CREATE_NEW it cannot refuse merely because
    // the link is there.
    ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
    EXPECT_EQ(CreateFileW(WPath("dangling").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_NE(access(Path("nowhere").c_str(), F_OK), 0); // not created through the link

    std::string path;
    // The path comes back through the last argument and the descriptor is the caller's to close.
    // The file itself stays after the close, so its mode can still be checked.
    const int fd = win::CreateTemporaryFile(dir_, "pool_", ".tmp", path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(win::DirectoryPart(std::string_view(path)), dir_);
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Files, AtomicReplacementKeepsTheOldFileUntilCommit)
{
    WriteAll(Path("doc"), "old");
    chmod(Path("doc").c_str(), 0640);
    {
        win::AtomicFileWriter w;
        ASSERT_TRUE(w.Open(Path("doc")));
        ASSERT_TRUE(w.Write("new contents", 12));
        EXPECT_EQ(ReadAll(Path("doc")), "old");
        // A temporary file in the target's own folder is on the same file system, which replacing
        // the target by a rename requires.
        EXPECT_EQ(win::DirectoryPart(std::string_view(w.TemporaryPath())), dir_);
        ASSERT_TRUE(w.Commit());
    }
    EXPECT_EQ(ReadAll(Path("doc")), "new contents");
    struct stat st;
    stat(Path("doc").c_str(), &st);
    // The replacement takes over the mode of the file it replaces, not one of its own.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::string temp;
    {
        win::AtomicFileWriter w; // abandoned: no trace left
        ASSERT_TRUE(w.Open(Path("doc")));
        w.Write("half", 4);
        // The name is copied out because the writer, and the name it holds, are gone when the
        // block ends.
        temp = w.TemporaryPath();
    }
    EXPECT_EQ(ReadAll(Path("doc")), "new contents");
    EXPECT_NE(access(temp.c_str(), F_OK), 0);
    EXPECT_FALSE(win::ReplaceFileContents(Path("nodir/doc"), "x", 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Libraries that open their output by name write the temporary file by path; its name keeps
// the target's extension, which some of them choose the container by.
TEST_F(Files, AtomicReplacementWrittenByPathKeepsTheExtension)
{
    WriteAll(Path("song.flac"), "old");
    chmod(Path("song.flac").c_str(), 0604);
    win::AtomicFileWriter w;
    ASSERT_TRUE(w.Open(Path("song.flac"), true));
    const std::string temp = w.TemporaryPath();
    // ".tmp.flac" has 9 characters and ".song.flac." below has 11. Between them sits a part that
    // the test leaves open, and the leading dot keeps the file out of ordinary listings.
    EXPECT_EQ(temp.substr(temp.size() - 9), ".tmp.flac");
    EXPECT_EQ(win::FileNamePart(std::string_view(temp)).substr(0, 11), ".song.flac.");
    // Gives up only the writer's descriptor. The replacement stays pending, so the file can be
    // filled by name and Commit still puts it in place.
    w.CloseDescriptor();
    WriteAll(temp, "by the library");
    EXPECT_EQ(ReadAll(Path("song.flac")), "old");
    ASSERT_TRUE(w.Commit());
    EXPECT_EQ(ReadAll(Path("song.flac")), "by the library");
    struct stat st;
    stat(Path("song.flac").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_NE(access(temp.c_str(), F_OK), 0);

    // This target does not exist yet, which Open accepts.
    win::AtomicFileWriter plain; // no extension to keep: the usual name
    ASSERT_TRUE(plain.Open(Path("noext"), true));
    EXPECT_EQ(plain.TemporaryPath().substr(plain.TemporaryPath().size() - 4), ".tmp");
    plain.Abort();
    EXPECT_FALSE(plain.IsOpen());

    // A folder is no target: nothing is created beside it.
    ASSERT_EQ(mkdir(Path("folder.wav").c_str(), 0700), 0);
    // The refusal comes at Open, before the caller has written anything. Commit on a writer that
    // never opened reports failure as well.
    win::AtomicFileWriter folder;
    EXPECT_FALSE(folder.Open(Path("folder.wav")));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(folder.IsOpen());
    EXPECT_FALSE(folder.Commit());
}

// Committing a new file must not clear the process's umask even for a moment: a file
// another thread creates meanwhile would be writable by everyone.
TEST_F(Files, CommitLeavesTheUmaskOfOtherThreadsAlone)
{
    // The umask belongs to the whole process, so it is pinned to a known value here and put back
    // only after the other thread has ended.
    const mode_t old = umask(022);
    std::atomic<bool> stop{false};
    std::thread committer([&] {
        for (int i = 0; !stop.load(); ++i) {
            const std::string target = Path("new" + std::to_string(i % 8));
            // Without this, later rounds would find an old file and take its mode. Removing it
            // makes each commit create a new file, the case in which the umask matters.
            unlink(target.c_str());
            win::ReplaceFileContents(target, "x", 1);
        }
    });
    bool widened = false;
    for (int i = 0; i < 4000 && !widened; ++i) {
        const std::string path = Path("plain");
        // The file is removed at the end of each round, so this creates it anew with whatever
        // umask is in force at that moment.
        HANDLE h = Open(win::Utf8ToUtf16(path), GENERIC_WRITE, 0, CREATE_ALWAYS);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
        struct stat st;
        stat(path.c_str(), &st);
        // 022 covers the write bits for group and others. The umask set above masks both, so
        // either one showing up means that it was changed meanwhile.
        widened = (st.st_mode & 022) != 0;
        unlink(path.c_str());
    }
    stop = true;
    committer.join();
    umask(old);
    EXPECT_FALSE(widened);
}

TEST(PathHelpers, JoinAndSplit)
{
    // An absolute second part replaces the first: "/a" joined with "/abs" gives "/abs". The folder
    // of "/c.wav" stays "/", because an empty result means that the path names no folder. Only the
    // last dot of the last component starts an extension, so "/a.b/noext" has none and "c.tar.gz"
    // gives ".gz".
    struct Case {
        std::string got, want;
    } cases[] = {
        {win::PathJoin(std::string_view("/a/b"), std::string_view("c.wav")), "/a/b/c.wav"},
        {win::PathJoin(std::string_view("/a/b/"), std::string_view("c.wav")), "/a/b/c.wav"},
        {win::PathJoin(std::string_view(""), std::string_view("c.wav")), "c.wav"},
        {win::PathJoin(std::string_view("/a"), std::string_view("/abs")), "/abs"},
        {win::FileNamePart(std::string_view("/a/b/c.wav")), "c.wav"},
        {win::FileNamePart(std::string_view("c.wav")), "c.wav"},
        {win::FileNamePart(std::string_view("/a/")), ""},
        {win::DirectoryPart(std::string_view("/a/b/c.wav")), "/a/b"},
        {win::DirectoryPart(std::string_view("/c.wav")), "/"},
        {win::DirectoryPart(std::string_view("c.wav")), ""},
        {win::ExtensionPart(std::string_view("/a.b/c.tar.gz")), ".gz"},
        {win::ExtensionPart(std::string_view("/a.b/noext")), ""},
        {win::WithTrailingSeparator(std::string_view("/tmp")), "/tmp/"},
        {win::WithTrailingSeparator(std::string_view("/tmp/")), "/tmp/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
    // The UTF-16 overload must join in the same way and leave a non-ASCII character intact.
    EXPECT_EQ(win::PathJoin(std::u16string_view(u"/\u00E9"), std::u16string_view(u"x")), u"/\u00E9/x");
}
