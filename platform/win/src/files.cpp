/*
 * Implements the Win32 file calls on Linux descriptors: opening, reading, seeking, deleting,
 * moving, copying, attributes, directory searches and temporary names. The W and A entry points
 * turn their paths into UTF-8 strings and share one implementation, with failures reported through
 * the last error. An open file is a FileObject behind a handle, and its share mode is kept as read
 * locks on bytes far beyond the data, where later opens, deletes, moves and copies look for
 * conflicts. AtomicFileWriter writes a temporary file beside the target and renames it into place;
 * CopyUtf8 builds on it.
 */
#include "win/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ipc.h"
#include "kernel.h"
#include "win/path.h"
#include "win/scoped.h"
#include "win/strings.h"
#include "win/threads.h"

namespace {

using win::detail::OfdLock;
using win::detail::OfdUnlock;
using win::detail::OthersHoldLock;

// State behind a file handle. It owns its descriptors, and closing them also gives up the share
// records locked through them.
class FileObject : public win::detail::KernelObject {
public:
    ~FileObject() override
    {
        if (deleteOnClose)
            unlink(path.c_str());
        // Both members may hold the same number; closing it twice could hit a descriptor another
        // thread has just been given.
        if (lockFd >= 0 && lockFd != fd)
            close(lockFd);
        if (fd >= 0)
            close(fd);
    }
    int fd = -1;
    int lockFd = -1; // carries the share records; fd itself when it is readable
    // Access granted at open, which ReadFile checks before touching the descriptor; canWrite does
    // the same for writes, truncation and flushes.
    bool canRead = false;
    bool canWrite = false;
    bool deleteOnClose = false;
    // Filled in just for delete-on-close, where the destructor needs the name.
    std::string path;
};

// Null for an invalid handle or one of another kind. The shared pointer keeps the object, and so
// the descriptor, alive for the whole call even if another thread closes the handle.
std::shared_ptr<FileObject> FileFrom(HANDLE h) { return win::detail::LookupAs<FileObject>(h); }

// ---- Share records ------------------------------------------------------------------
// Bytes at kShareBase + k: 0..2 "has read / write / delete access", 3..5 "denies
// read / write / delete", 6 the gate that makes a check and its records atomic.
constexpr off_t kShareBase = off_t{1} << 62;
// Bit k belongs to byte k of the access records and byte 3 + k of the deny records: kWrite is bit
// 1, so bytes 1 and 4.
enum : unsigned { kRead = 1, kWrite = 2, kDelete = 4 };

// Reduces the access mask to what matters for sharing. Requests for attributes alone give 0, which
// CheckSharing lets through.
unsigned AccessBits(DWORD access) noexcept
{
    unsigned bits = 0;
    if (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA))
        bits |= kRead;
    if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA))
        bits |= kWrite;
    if (access & (DELETE | GENERIC_ALL))
        bits |= kDelete;
    return bits;
}

// What is not shared is denied: a share mode of 0 gives 7, FILE_SHARE_READ alone gives 6.
unsigned DenyBits(DWORD share) noexcept
{
    unsigned bits = 0;
    if (!(share & FILE_SHARE_READ))
        bits |= kRead;
    if (!(share & FILE_SHARE_WRITE))
        bits |= kWrite;
    if (!(share & FILE_SHARE_DELETE))
        bits |= kDelete;
    return bits;
}

// Compares both ways: our access with what others deny, and our denials with the access others
// have. A writer that shares reading (access 2, deny 6) looks at byte 4, then at bytes 1 and 2.
bool Conflicts(int fd, unsigned access, unsigned deny) noexcept
{
    for (int k = 0; k < 3; ++k) {
        const unsigned bit = 1u << k;
        if ((access & bit) && OthersHoldLock(fd, kShareBase + 3 + k, 1))
            return true;
        if ((deny & bit) && OthersHoldLock(fd, kShareBase + k, 1))
            return true;
    }
    return false;
}

// Error codes taken to mean that the file system has no such locks; the open then goes ahead
// without a record.
bool LocksUnsupported(int err) noexcept { return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP; }

// Checks an open against the records of every other open and, when it may proceed,
// records it on `lockFd` (a descriptor with read access: the records are read
// locks). Answers false with ERROR_SHARING_VIOLATION. The per-user object gate makes
// check and record one step. A file system without these locks is not checked.
bool CheckSharing(int lockFd, unsigned access, unsigned deny, bool record) noexcept
{
    if (access == 0 || lockFd < 0)
        return true; // opens for attributes only take part in no share check
    win::detail::ObjectGate gate;
    if (!gate.Ok())
        return true;
    const bool conflict = Conflicts(lockFd, access, deny);
    // Read locks do not exclude each other, so several opens can hold the same byte. If one fails
    // midway, those already taken go away when the caller closes lockFd.
    if (!conflict && record)
        for (int k = 0; k < 3; ++k) {
            if ((access & (1u << k)) && !OfdLock(lockFd, F_RDLCK, kShareBase + k, 1, false) && !LocksUnsupported(errno))
                return win::FailFromErrno();
            if ((deny & (1u << k)) && !OfdLock(lockFd, F_RDLCK, kShareBase + 3 + k, 1, false) &&
                !LocksUnsupported(errno))
                return win::FailFromErrno();
        }
    if (conflict)
        SetLastError(ERROR_SHARING_VIOLATION);
    return !conflict;
}

// A second descriptor with read access for the share records of a write-only open
// (-1 when the file is not readable to us: such opens are not recorded).
int ReadableTwin(int fd) noexcept
{
    // Going through the descriptor reaches the same file even if its path has been renamed since.
    // The new open has a file position and locks of its own.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// Would an open of `path` with this access and share mode conflict with an open
// handle? Used where Windows opens the file internally (delete, move, copy).
bool PathSharingAllows(const std::string& path, DWORD desiredAccess, DWORD shareMode) noexcept
{
    struct stat st;
    // Symbolic links, folders and missing files have no share records to check; the caller's own
    // operation reports what is wrong with them.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    const win::ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return true; // unreadable: nothing of ours can hold records on it either
    // Checked without recording, as the descriptor is closed on return and would take its locks
    // with it.
    return CheckSharing(fd.Get(), AccessBits(desiredAccess), DenyBits(shareMode), false);
}

// ---- Errors -------------------------------------------------------------------------

// Windows tells a missing file from a missing folder on the way to it.
DWORD PathError(int err, const std::string& path) noexcept
{
    if (err == ENOENT) {
        // For "/a/b/c.txt", a missing /a/b gives ERROR_PATH_NOT_FOUND and an existing one
        // ERROR_FILE_NOT_FOUND. An empty folder part means the current directory. The error
        // arrives as an argument because stat here may overwrite errno.
        const std::string dir = win::DirectoryPart(path);
        struct stat st;
        if (!dir.empty() && (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            return ERROR_PATH_NOT_FOUND;
        return ERROR_FILE_NOT_FOUND;
    }
    return win::Win32ErrorFromErrno(err);
}

// Returns FALSE so that callers can set the error and leave in one statement.
BOOL FailPath(int err, const std::string& path) noexcept
{
    SetLastError(PathError(err, path));
    return FALSE;
}

// Converts a path and sets the last error on failure: null is an invalid parameter, an empty path
// is not found. Callers just return their own failure value.
bool Narrow(LPCWSTR path, std::string& out) noexcept
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    try {
        out = win::Utf16ToUtf8(path);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (out.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

// The A functions take their bytes as they are, without a code page conversion; otherwise the
// rules are those of Narrow.
bool NarrowA(LPCSTR path, std::string& out) noexcept
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    try {
        out = path;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (out.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return true;
}

FILETIME ToFileTime(const timespec& ts) noexcept
{
    // FILETIME counts units of 100 nanoseconds, so a second adds 10000000 and 250 ns add 2. The
    // constant shifts the Unix epoch to FILETIME's starting point.
    const ULONGLONG v = 116444736000000000ull + static_cast<ULONGLONG>(ts.tv_sec) * 10000000ull +
                        static_cast<ULONGLONG>(ts.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

DWORD AttributesOf(const struct stat& st, std::string_view name) noexcept
{
    DWORD a = 0;
    // Read-only follows the owner's write bit and is reported for non-folders.
    if (S_ISDIR(st.st_mode))
        a |= FILE_ATTRIBUTE_DIRECTORY;
    else if (!(st.st_mode & S_IWUSR))
        a |= FILE_ATTRIBUTE_READONLY;
    // A leading dot hides a name, except for the two folder entries "." and "..".
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        a |= FILE_ATTRIBUTE_HIDDEN;
    // FILE_ATTRIBUTE_NORMAL stands alone, so it is given when nothing else applies.
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

int OpenRetrying(const std::string& path, int flags, mode_t mode) noexcept
{
    for (;;) {
        const int fd = open(path.c_str(), flags | O_CLOEXEC, mode);
        // Repeats an open that a signal interrupted; other errors are left in errno for the
        // caller.
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

bool FsyncDirectoryOf(const std::string& path) noexcept
{
    std::string dir = win::DirectoryPart(path);
    if (dir.empty())
        dir = ".";
    const win::ScopedFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return false;
    // A rename lasts through a crash once its folder has been synced. EINVAL comes from file
    // systems that cannot sync a folder and is accepted.
    return fsync(fd.Get()) == 0 || errno == EINVAL;
}

HANDLE CreateFileUtf8(const std::string& path, DWORD desiredAccess, DWORD shareMode, DWORD disposition,
                      DWORD flags) noexcept
{
    // Relies on the dispositions being consecutive numbers. Truncating needs write access, so that
    // pair is refused before the file is touched.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !(AccessBits(desiredAccess) & kWrite))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const unsigned access = AccessBits(desiredAccess);
    // Append access without general write access: O_APPEND then makes the system put the data at
    // the end of the file.
    const bool appendOnly =
        (desiredAccess & FILE_APPEND_DATA) && !(desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA));
    // Opens for delete or attributes alone also need a descriptor and get a read-only one.
    int oflags = (access & kRead) && (access & kWrite) ? O_RDWR : (access & kWrite) ? O_WRONLY : O_RDONLY;
    oflags |= O_NONBLOCK;
    if (appendOnly)
        oflags |= O_APPEND;
    // Permissions for a newly created file, further reduced by the umask.
    const mode_t mode = (flags & FILE_ATTRIBUTE_TEMPORARY) ? 0600 : (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    int fd = -1;
    bool existed = false;
    // Opening and creating are separate steps because a plain O_CREAT would not tell whether the
    // file was there before. If it appears or vanishes between the two, the next round tries
    // again.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        if (disposition == CREATE_NEW) {
            fd = OpenRetrying(path, oflags | O_CREAT | O_EXCL, mode);
            if (fd < 0) {
                SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : PathError(errno, path));
                return INVALID_HANDLE_VALUE;
            }
            break;
        }
        fd = OpenRetrying(path, oflags, 0);
        if (fd >= 0) {
            existed = true;
            break;
        }
        // A missing file is created for CREATE_ALWAYS and OPEN_ALWAYS; other errors, or a
        // disposition that needs an existing file, end here.
        if (errno != ENOENT || disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
            SetLastError(PathError(errno, path));
            return INVALID_HANDLE_VALUE;
        }
        fd = OpenRetrying(path, oflags | O_CREAT | O_EXCL, mode);
        if (fd < 0 && errno != EEXIST) {
            SetLastError(PathError(errno, path));
            return INVALID_HANDLE_VALUE;
        } // EEXIST: created by someone else meanwhile; open it on the next round
    }
    if (fd < 0) {
        // Only a dangling link keeps both opens failing: it is not followed to create.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Owns the descriptor from here on, so the early returns below close it.
    win::ScopedFd file(fd);
    // Opened without blocking (a FIFO would wait for its peer); then back to blocking.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        win::FailFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    // Folders open just with the backup flag, as on Windows.
    if (S_ISDIR(st.st_mode) && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Recording read locks needs a readable descriptor. A write-only open therefore gets a twin,
    // and an open for attributes alone gets none.
    const int lockFd = !(access & (kRead | kWrite | kDelete)) ? -1
                       : (oflags & O_ACCMODE) != O_WRONLY     ? fd
                                                              : ReadableTwin(fd);
    // Holds the second descriptor if there is one, and -1 when lockFd is fd itself, which "file"
    // already closes.
    win::ScopedFd twin(lockFd != fd ? lockFd : -1);
    if (!CheckSharing(lockFd, access, DenyBits(shareMode), true))
        return INVALID_HANDLE_VALUE; // with CheckSharing's error
    // Emptied after the share check and not by O_TRUNC in the open, so a refused open leaves the
    // other user's data intact.
    if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && S_ISREG(st.st_mode) &&
        ftruncate(fd, 0) != 0) {
        const int err = errno;
        // These errors come from a descriptor without write access, as with CREATE_ALWAYS and read
        // access, and are reported as access denied.
        SetLastError(err == EBADF || err == EINVAL ? ERROR_ACCESS_DENIED : win::Win32ErrorFromErrno(err));
        return INVALID_HANDLE_VALUE;
    }
    try {
        auto object = std::make_shared<FileObject>();
        // From here the object owns both descriptors, also when the handle cannot be issued.
        object->fd = file.Release();
        object->lockFd = lockFd != fd ? twin.Release() : lockFd;
        object->canRead = (access & kRead) != 0;
        object->canWrite = (access & kWrite) != 0;
        object->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
        if (object->deleteOnClose)
            object->path = path;
        HANDLE h = win::detail::InsertHandle(std::move(object));
        // A successful open still tells through the last error that the file had been there.
        SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                             : ERROR_SUCCESS);
        return h;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

// Works out the absolute position without moving the pointer, so a refused seek leaves it where it
// was.
bool SeekTo(int fd, LONGLONG distance, DWORD method, LONGLONG& target) noexcept
{
    LONGLONG base;
    if (method == FILE_BEGIN) {
        base = 0;
    } else if (method == FILE_CURRENT) {
        base = lseek(fd, 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat st;
        base = fstat(fd, &st) == 0 ? st.st_size : -1;
    } else {
        return win::Fail(ERROR_INVALID_PARAMETER);
    }
    if (base < 0)
        return win::FailFromErrno();
    // Tests for overflow before adding. With base 10, a distance of -11 gives -1 and is refused,
    // while positions past the end of the file are allowed.
    if ((distance > 0 && base > LLONG_MAX - distance) || base + distance < 0)
        return win::Fail(ERROR_NEGATIVE_SEEK);
    target = base + distance;
    return true;
}

} // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) noexcept
{
    std::string p;
    if (!Narrow(path, p))
        return INVALID_HANDLE_VALUE;
    return CreateFileUtf8(p, desiredAccess, shareMode, disposition, flags);
}

HANDLE CreateFileA(LPCSTR path, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) noexcept
{
    std::string p;
    if (!NarrowA(path, p))
        return INVALID_HANDLE_VALUE;
    return CreateFileUtf8(p, desiredAccess, shareMode, disposition, flags);
}

namespace {
off_t OverlappedOffset(const OVERLAPPED& ov) noexcept
{
    // OffsetHigh 1 with Offset 16 gives 4294967312. A high half with its top bit set comes out
    // negative, which ReadFile and WriteFile refuse.
    return static_cast<off_t>((static_cast<ULONGLONG>(ov.u.s.OffsetHigh) << 32) | ov.u.s.Offset);
}
} // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) noexcept
{
    // Cleared before the checks, so a call that fails early reports no bytes.
    if (read)
        *read = 0;
    auto f = FileFrom(file);
    if (!f)
        return win::Fail(ERROR_INVALID_HANDLE);
    if (!buffer && toRead > 0)
        return win::Fail(ERROR_NOACCESS);
    if (!f->canRead)
        return win::Fail(ERROR_ACCESS_DENIED);
    // An offset in the OVERLAPPED makes the read positional (pread), so threads that each
    // give their own offset on one handle never move each other's position mid-read; the
    // file pointer is left after the data, as a synchronous handle's is.
    const bool positioned = overlapped != nullptr;
    const off_t at = positioned ? OverlappedOffset(*overlapped) : 0;
    if (positioned && at < 0)
        return win::Fail(ERROR_NEGATIVE_SEEK);
    auto* p = static_cast<char*>(buffer);
    DWORD done = 0;
    // Goes on after short reads until the count is reached or the data ends. Requests are cut to 1
    // GiB, below what Linux transfers in a single call.
    while (done < toRead) {
        const std::size_t len = std::min<DWORD>(toRead - done, 1u << 30);
        const ssize_t n = positioned ? ::pread(f->fd, p + done, len, at + done) : ::read(f->fd, p + done, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The lseek below may change errno, so the read's error is kept and put back for
            // FailFromErrno.
            const int saved = errno;
            if (positioned)
                lseek(f->fd, at + done, SEEK_SET);
            if (read)
                *read = done;
            errno = saved;
            return win::FailFromErrno();
        }
        // End of file is a success with a smaller count, possibly 0.
        if (n == 0)
            break;
        done += static_cast<DWORD>(n);
    }
    if (positioned)
        lseek(f->fd, at + done, SEEK_SET);
    if (read)
        *read = done;
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) noexcept
{
    if (written)
        *written = 0;
    auto f = FileFrom(file);
    if (!f)
        return win::Fail(ERROR_INVALID_HANDLE);
    if (!buffer && toWrite > 0)
        return win::Fail(ERROR_NOACCESS);
    if (!f->canWrite)
        return win::Fail(ERROR_ACCESS_DENIED);
    // Positional like ReadFile when an OVERLAPPED gives the offset.
    const bool positioned = overlapped != nullptr;
    const off_t at = positioned ? OverlappedOffset(*overlapped) : 0;
    if (positioned && at < 0)
        return win::Fail(ERROR_NEGATIVE_SEEK);
    const auto* p = static_cast<const char*>(buffer);
    DWORD done = 0;
    // Shared by the success and failure exits: places the file pointer after what was written and
    // reports the count, so a caller sees how far a failed write got.
    auto finish = [&] {
        if (positioned)
            lseek(f->fd, at + done, SEEK_SET);
        if (written)
            *written = done;
    };
    while (done < toWrite) {
        const std::size_t len = std::min<DWORD>(toWrite - done, 1u << 30);
        const ssize_t n = positioned ? ::pwrite(f->fd, p + done, len, at + done) : ::write(f->fd, p + done, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int saved = errno;
            finish();
            errno = saved;
            return win::FailFromErrno(); // ENOSPC and EDQUOT answer ERROR_DISK_FULL
        }
        if (n == 0) {
            // A write that takes nothing would repeat forever, so it counts as a full disk.
            finish();
            return win::Fail(ERROR_DISK_FULL);
        }
        done += static_cast<DWORD>(n);
    }
    finish();
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method) noexcept
{
    auto f = FileFrom(file);
    if (!f)
        return win::Fail(ERROR_INVALID_HANDLE);
    LONGLONG target;
    // The target is validated before lseek, and the new position is reported after it has worked.
    if (!SeekTo(f->fd, distance.QuadPart, method, target))
        return FALSE;
    if (lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0)
        return win::FailFromErrno();
    if (newPosition)
        newPosition->QuadPart = target;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) noexcept
{
    auto f = FileFrom(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // With a high part the two halves form one signed 64-bit distance: -1 and -16 give -16. The
    // low half goes through DWORD so that its sign does not spill into the high half. Without a
    // high part, the 32-bit distance keeps its own sign.
    const LONGLONG move =
        distanceHigh ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                             static_cast<DWORD>(distance))
                     : static_cast<LONGLONG>(distance);
    LONGLONG target;
    if (!SeekTo(f->fd, move, method, target))
        return INVALID_SET_FILE_POINTER;
    // The result would not fit the 32-bit return value and there is nowhere to put the rest.
    // Refused before the pointer moves.
    if (!distanceHigh && target > static_cast<LONGLONG>(0xFFFFFFFFu)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
        win::FailFromErrno();
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(static_cast<ULONGLONG>(target) >> 32);
    SetLastError(ERROR_SUCCESS); // so a low part of 0xFFFFFFFF is not read as failure
    return static_cast<DWORD>(target);
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) noexcept
{
    auto f = FileFrom(file);
    if (!f)
        return win::Fail(ERROR_INVALID_HANDLE);
    if (!size)
        return win::Fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    if (fstat(f->fd, &st) != 0)
        return win::FailFromErrno();
    size->QuadPart = st.st_size;
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) noexcept
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        return INVALID_FILE_SIZE;
    // A file of 5 GiB gives 1 in the high part and 1073741824 as the result.
    if (sizeHigh)
        *sizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
    // A low part of 0xFFFFFFFF equals INVALID_FILE_SIZE, so the cleared error is what tells
    // success from failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size.QuadPart);
}

BOOL SetEndOfFile(HANDLE file) noexcept
{
    auto f = FileFrom(file);
    if (!f)
        return win::Fail(ERROR_INVALID_HANDLE);
    if (!f->canWrite)
        return win::Fail(ERROR_ACCESS_DENIED);
    // The current file pointer becomes the end: data after it is cut off, and a pointer past the
    // end extends the file.
    const off_t at = lseek(f->fd, 0, SEEK_CUR);
    if (at < 0 || ftruncate(f->fd, at) != 0)
        return win::FailFromErrno();
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) noexcept
{
    auto f = FileFrom(file);
    if (!f)
        return win::Fail(ERROR_INVALID_HANDLE);
    if (!f->canWrite)
        return win::Fail(ERROR_ACCESS_DENIED);
    // EINVAL means the descriptor is of a kind that cannot be synced, such as a pipe, and counts
    // as done.
    if (fsync(f->fd) != 0 && errno != EINVAL)
        return win::FailFromErrno();
    return TRUE;
}

DWORD GetFileType(HANDLE file) noexcept
{
    auto f = FileFrom(file);
    struct stat st;
    if (!f || fstat(f->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    // FILE_TYPE_UNKNOWN is also a valid answer for other kinds of file; the cleared error
    // separates it from a failed call.
    SetLastError(ERROR_SUCCESS);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode))
        return FILE_TYPE_DISK;
    if (S_ISCHR(st.st_mode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) noexcept
{
    auto f = FileFrom(file);
    if (!f)
        return win::Fail(ERROR_INVALID_HANDLE);
    struct stat st;
    if (fstat(f->fd, &st) != 0)
        return win::FailFromErrno();
    if (creation)
        *creation = ToFileTime(st.st_mtim); // Linux keeps no portable birth time
    if (lastAccess)
        *lastAccess = ToFileTime(st.st_atim);
    if (lastWrite)
        *lastWrite = ToFileTime(st.st_mtim);
    return TRUE;
}

// ---- Names --------------------------------------------------------------------------

namespace {

// Deletes a name that is not a folder. A symbolic link is removed itself, since lstat and unlink
// do not follow it.
BOOL DeleteUtf8(const std::string& p) noexcept
{
    struct stat st;
    if (lstat(p.c_str(), &st) != 0)
        return FailPath(errno, p);
    if (S_ISDIR(st.st_mode))
        return win::Fail(ERROR_ACCESS_DENIED);
    // Sharing everything denies nothing, so the delete is refused just when an open handle does
    // not share deleting.
    if (!PathSharingAllows(p, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return FALSE;
    if (unlink(p.c_str()) != 0)
        return FailPath(errno, p);
    return TRUE;
}

// Copies by way of a temporary file beside the target, so the target's name does not show a
// half-written copy.
BOOL CopyUtf8(const std::string& from, const std::string& to, bool failIfExists) noexcept
{
    // Reading while denying others write and delete: a source open for writing cannot be copied.
    if (!PathSharingAllows(from, GENERIC_READ, FILE_SHARE_READ))
        return FALSE;
    struct stat target;
    const bool targetExists = stat(to.c_str(), &target) == 0;
    if (targetExists && failIfExists)
        return win::Fail(ERROR_FILE_EXISTS);
    if (targetExists && S_ISDIR(target.st_mode))
        return win::Fail(ERROR_ACCESS_DENIED);
    // A share mode of 0 conflicts with an open handle that reads, writes or may delete, because
    // the target is about to be replaced.
    if (targetExists && !PathSharingAllows(to, GENERIC_WRITE | DELETE, 0))
        return FALSE;
    win::ScopedFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return FailPath(errno, from);
    struct stat st;
    if (fstat(in.Get(), &st) != 0 || S_ISDIR(st.st_mode))
        return win::Fail(ERROR_ACCESS_DENIED);
    win::AtomicFileWriter out;
    bool ok = out.Open(to);
    // 64 KiB, or nothing when Open failed, in which case the loop is skipped and Open's error
    // remains.
    std::vector<char> buf(ok ? 1 << 16 : 0);
    while (ok) {
        const ssize_t n = read(in.Get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = win::FailFromErrno();
            break;
        }
        if (n == 0)
            break;
        ok = out.Write(buf.data(), static_cast<std::size_t>(n));
    }
    in.Reset();
    if (ok && fchmod(out.Descriptor(), st.st_mode & 07777) != 0)
        ok = win::FailFromErrno();
    if (ok && failIfExists) {
        // Only a target that still does not exist may be taken: link, never rename.
        if (fsync(out.Descriptor()) != 0 || link(out.TemporaryPath().c_str(), to.c_str()) != 0) {
            // Abort closes and unlinks, which may change errno, so the error is read first.
            const int err = errno;
            out.Abort();
            SetLastError(err == EEXIST ? ERROR_FILE_EXISTS : win::Win32ErrorFromErrno(err));
            return FALSE;
        }
        out.Abort(); // removes the temporary name; the target keeps the data
        return TRUE;
    }
    if (ok)
        ok = out.Commit();
    return ok ? TRUE : FALSE;
}

// Renames within a file system and falls back to copy and delete across file systems when the
// flags allow it.
BOOL MoveUtf8(const std::string& from, const std::string& to, DWORD flags) noexcept
{
    struct stat st;
    if (lstat(from.c_str(), &st) != 0)
        return FailPath(errno, from);
    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (!PathSharingAllows(from, DELETE, shareAll))
        return FALSE;
    struct stat target;
    const bool targetExists = lstat(to.c_str(), &target) == 0;
    if (targetExists && (flags & MOVEFILE_REPLACE_EXISTING)) {
        if (S_ISDIR(target.st_mode))
            return win::Fail(ERROR_ACCESS_DENIED);
        if (!PathSharingAllows(to, DELETE, shareAll))
            return FALSE;
    }
    int r;
    if (flags & MOVEFILE_REPLACE_EXISTING) {
        r = rename(from.c_str(), to.c_str());
    } else {
        // The kernel refuses an existing target in the same step as the rename, so a file created
        // after the lstat above is not overwritten.
        r = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (r != 0 && errno == EINVAL && !S_ISDIR(st.st_mode)) {
            // File systems without RENAME_NOREPLACE: link refuses an existing target too.
            r = link(from.c_str(), to.c_str());
            if (r == 0)
                unlink(from.c_str());
        }
    }
    if (r != 0) {
        const int err = errno;
        // A rename cannot cross file systems. The source is removed after the copy has succeeded,
        // so a failure leaves it in place.
        if (err == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && S_ISREG(st.st_mode)) {
            if (!CopyUtf8(from, to, !(flags & MOVEFILE_REPLACE_EXISTING)))
                return FALSE;
            unlink(from.c_str());
            return TRUE;
        }
        if (err == EEXIST || err == ENOTEMPTY)
            return win::Fail(ERROR_ALREADY_EXISTS);
        // The source was there at the start. A missing name is therefore put down to the target's
        // folder, unless the target existed, which leaves the source.
        return FailPath(err, err == ENOENT && targetExists ? from : to);
    }
    // Brings the new folder entry to the disk before returning; the move itself counts as done
    // either way.
    if (flags & MOVEFILE_WRITE_THROUGH)
        FsyncDirectoryOf(to);
    return TRUE;
}

DWORD AttributesUtf8(const std::string& p) noexcept
{
    struct stat st;
    // Follows symbolic links, so a link shows the attributes of what it points to, while the
    // hidden flag comes from the name given.
    if (stat(p.c_str(), &st) != 0) {
        SetLastError(PathError(errno, p));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st, win::FileNamePart(std::string_view(p)));
}

DWORD TempPathUtf8(std::string& out) noexcept
{
    const char* env = std::getenv("TMPDIR");
    struct stat st;
    // TMPDIR counts if it is an absolute path to an existing folder; otherwise /tmp is used.
    if (env && env[0] == '/' && stat(env, &st) == 0 && S_ISDIR(st.st_mode))
        out = env;
    else
        out = "/tmp";
    out = win::WithTrailingSeparator(std::string_view(out));
    return static_cast<DWORD>(out.size());
}

// Case-insensitive wildcard match over UTF-16 units ('*' any run, '?' one unit).
bool Matches(std::u16string_view pattern, std::u16string_view name) noexcept
{
    std::size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || win::ToLower(pattern[p]) == win::ToLower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            // Remembers the latest star and first lets it match nothing. On a mismatch it takes
            // one more unit and matching resumes after the star. For "*.txt" and "a.b.txt" the
            // star grows to "a", "a." and "a.b", and then ".txt" fits.
            starP = p++;
            starN = n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left at the end match the empty rest; other remaining characters mean the name is too
    // short.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// What is kept of a folder entry. There is no creation time; Fill gives the write time in its
// place.
struct FoundEntry {
    std::u16string name;
    DWORD attributes;
    FILETIME access, write;
    ULONGLONG size;
};

// A search is a list taken when it starts plus the index of the next entry, so later changes in
// the folder do not disturb it.
class FindObject : public win::detail::KernelObject {
public:
    std::vector<FoundEntry> entries;
    std::size_t next = 0;
};

FoundEntry EntryFrom(std::u16string name, const struct stat& st, std::string_view utf8Name)
{
    FoundEntry e;
    e.name = std::move(name);
    e.attributes = AttributesOf(st, utf8Name);
    e.access = ToFileTime(st.st_atim);
    e.write = ToFileTime(st.st_mtim);
    e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
    return e;
}

bool Fill(const FoundEntry& e, WIN32_FIND_DATAW& d) noexcept
{
    // Clearing the structure also provides the terminator after the copied name, which is shorter
    // than MAX_PATH.
    std::memset(&d, 0, sizeof d);
    d.dwFileAttributes = e.attributes;
    d.ftCreationTime = e.write;
    d.ftLastAccessTime = e.access;
    d.ftLastWriteTime = e.write;
    d.nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(e.size);
    std::memcpy(d.cFileName, e.name.data(), e.name.size() * sizeof(WCHAR));
    return true;
}

bool Fill(const FoundEntry& e, WIN32_FIND_DATAA& d) noexcept
{
    const std::string name = win::Utf16ToUtf8(e.name);
    // The length counts bytes here: 100 characters of three bytes each pass as UTF-16 but not as
    // UTF-8. False makes FindNextImpl go on to the next entry.
    if (name.size() >= MAX_PATH)
        return false;
    std::memset(&d, 0, sizeof d);
    d.dwFileAttributes = e.attributes;
    d.ftCreationTime = e.write;
    d.ftLastAccessTime = e.access;
    d.ftLastWriteTime = e.write;
    d.nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
    d.nFileSizeLow = static_cast<DWORD>(e.size);
    std::memcpy(d.cFileName, name.data(), name.size());
    return true;
}

HANDLE FindFirstUtf8(const std::string& pattern) noexcept
{
    try {
        const std::string dirPart = win::DirectoryPart(std::string_view(pattern));
        const std::string dir = dirPart.empty() ? std::string(".") : dirPart;
        std::u16string pat = win::Utf8ToUtf16(win::FileNamePart(std::string_view(pattern)));
        if (pat.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // On Windows this pattern also finds names without a dot, which a literal match would
        // miss.
        if (pat == u"*.*")
            pat = u"*";
        auto find = std::make_shared<FindObject>();
        // Without wildcards the one name is looked up directly, without reading the folder.
        if (pat.find_first_of(u"*?") == std::u16string::npos) {
            struct stat st;
            if (stat(pattern.c_str(), &st) != 0) {
                SetLastError(PathError(errno, pattern));
                return INVALID_HANDLE_VALUE;
            }
            find->entries.push_back(EntryFrom(pat, st, win::FileNamePart(std::string_view(pattern))));
        } else {
            DIR* d = opendir(dir.c_str());
            if (!d) {
                SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : win::Win32ErrorFromErrno(errno));
                return INVALID_HANDLE_VALUE;
            }
            const int dfd = dirfd(d);
            while (dirent* de = readdir(d)) {
                std::u16string name = win::Utf8ToUtf16(de->d_name);
                // The limit leaves room for the terminator in the fixed array that Fill writes to.
                if (name.size() >= MAX_PATH || !Matches(pat, name))
                    continue;
                struct stat st;
                // Describes the target of a link, or the link itself when the target is missing.
                // An entry that has vanished since readdir is left out.
                if (fstatat(dfd, de->d_name, &st, 0) != 0 && fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                find->entries.push_back(EntryFrom(std::move(name), st, de->d_name));
            }
            closedir(d);
            // readdir promises no order. The folder entries come first, then names without regard
            // to case, with an exact comparison as tie-break so that "a" and "A" keep a fixed
            // order.
            std::sort(find->entries.begin(), find->entries.end(), [](const FoundEntry& a, const FoundEntry& b) {
                const auto rank = [](const std::u16string& n) { return n == u"." ? 0 : n == u".." ? 1 : 2; };
                if (rank(a.name) != rank(b.name))
                    return rank(a.name) < rank(b.name);
                const int c = win::CompareNoCase(a.name, b.name);
                return c != 0 ? c < 0 : a.name < b.name;
            });
        }
        if (find->entries.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return win::detail::InsertHandle(std::move(find));
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

template <typename Data> BOOL FindNextImpl(HANDLE h, Data* data) noexcept
{
    auto find = win::detail::LookupAs<FindObject>(h);
    if (!find)
        return win::Fail(ERROR_INVALID_HANDLE);
    if (!data)
        return win::Fail(ERROR_INVALID_PARAMETER);
    while (find->next < find->entries.size()) {
        // The index moves on before the result is known, so an entry that does not fit is skipped
        // and not tried again.
        if (Fill(find->entries[find->next++], *data))
            return TRUE;
    }
    return win::Fail(ERROR_NO_MORE_FILES);
}

template <typename Data> HANDLE FindFirstImpl(const std::string& pattern, Data* data) noexcept
{
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = FindFirstUtf8(pattern);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    if (!FindNextImpl(h, data)) {
        // Happens when no entry fits the caller's structure. The error is set after CloseHandle,
        // which could otherwise replace it.
        CloseHandle(h);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

} // namespace

BOOL DeleteFileW(LPCWSTR path) noexcept
{
    std::string p;
    return Narrow(path, p) ? DeleteUtf8(p) : FALSE;
}
BOOL DeleteFileA(LPCSTR path) noexcept
{
    std::string p;
    return NarrowA(path, p) ? DeleteUtf8(p) : FALSE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) noexcept
{
    std::string a, b;
    // The second path is not converted when the first fails, so the last error belongs to the
    // first bad argument.
    return Narrow(existing, a) && Narrow(target, b) ? MoveUtf8(a, b, flags) : FALSE;
}
BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags) noexcept
{
    std::string a, b;
    return NarrowA(existing, a) && NarrowA(target, b) ? MoveUtf8(a, b, flags) : FALSE;
}
BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) noexcept
{
    // Refuses an existing target, since the replace flag is not given, but may copy to another
    // file system.
    return MoveFileExW(existing, target, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists) noexcept
{
    std::string a, b;
    // BOOL is an int, so a nonzero value other than TRUE also means "fail if it exists".
    return Narrow(existing, a) && Narrow(target, b) ? CopyUtf8(a, b, failIfExists != FALSE) : FALSE;
}
BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL failIfExists) noexcept
{
    std::string a, b;
    return NarrowA(existing, a) && NarrowA(target, b) ? CopyUtf8(a, b, failIfExists != FALSE) : FALSE;
}

DWORD GetFileAttributesW(LPCWSTR path) noexcept
{
    std::string p;
    return Narrow(path, p) ? AttributesUtf8(p) : INVALID_FILE_ATTRIBUTES;
}
DWORD GetFileAttributesA(LPCSTR path) noexcept
{
    std::string p;
    return NarrowA(path, p) ? AttributesUtf8(p) : INVALID_FILE_ATTRIBUTES;
}

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) noexcept
{
    std::string p;
    if (!Narrow(path, p))
        return FALSE;
    if (level != GetFileExInfoStandard || !info)
        return win::Fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    if (stat(p.c_str(), &st) != 0)
        return FailPath(errno, p);
    auto* d = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    d->dwFileAttributes = AttributesOf(st, win::FileNamePart(std::string_view(p)));
    // The modification time stands in for the creation time, as in GetFileTime, and folders report
    // a size of 0 below.
    d->ftCreationTime = ToFileTime(st.st_mtim);
    d->ftLastAccessTime = ToFileTime(st.st_atim);
    d->ftLastWriteTime = ToFileTime(st.st_mtim);
    const ULONGLONG size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
    d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    d->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

namespace {
BOOL CreateDirectoryUtf8(const std::string& p) noexcept
{
    // The umask reduces these permissions.
    return mkdir(p.c_str(), 0777) == 0 ? TRUE : FailPath(errno, p);
}
BOOL RemoveDirectoryUtf8(const std::string& p) noexcept
{
    if (rmdir(p.c_str()) == 0)
        return TRUE;
    // rmdir answers ENOTDIR when the name is a file.
    return errno == ENOTDIR ? win::Fail(ERROR_DIRECTORY) : FailPath(errno, p);
}
} // namespace

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) noexcept
{
    std::string p;
    return Narrow(path, p) ? CreateDirectoryUtf8(p) : FALSE;
}
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) noexcept
{
    std::string p;
    return NarrowA(path, p) ? CreateDirectoryUtf8(p) : FALSE;
}
BOOL RemoveDirectoryW(LPCWSTR path) noexcept
{
    std::string p;
    return Narrow(path, p) ? RemoveDirectoryUtf8(p) : FALSE;
}
BOOL RemoveDirectoryA(LPCSTR path) noexcept
{
    std::string p;
    return NarrowA(path, p) ? RemoveDirectoryUtf8(p) : FALSE;
}

namespace {

// Copies text into a caller's buffer: the length without terminator when it fits,
// else the size needed with it (buffer untouched).
template <typename C> DWORD ToBuffer(const std::basic_string<C>& text, DWORD bufferLength, C* buffer) noexcept
{
    // Equality is already too short because of the terminator: "/tmp/" needs 6, so a buffer of 5
    // returns 6 and a buffer of 6 returns 5.
    if (text.size() >= bufferLength || !buffer)
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size() * sizeof(C));
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

} // namespace

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) noexcept
{
    try {
        std::string p;
        TempPathUtf8(p);
        return ToBuffer(win::Utf8ToUtf16(p), bufferLength, buffer);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) noexcept
{
    try {
        std::string p;
        TempPathUtf8(p);
        return ToBuffer(p, bufferLength, buffer);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) noexcept
{
    if (!path || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    try {
        const std::u16string dir = win::WithTrailingSeparator(std::u16string_view(path));
        // At most the first three units of the prefix are used.
        const std::u16string pre = prefix ? std::u16string(prefix).substr(0, 3) : std::u16string();
        auto nameFor = [&](UINT n) { return dir + pre + win::Format(u"%X.tmp", n & 0xFFFFu); };
        // With a number given, the name is composed without creating or looking for a file. For
        // 0x1234A the low 16 bits give "234A.tmp" after the prefix.
        if (unique != 0) {
            const std::u16string name = nameFor(unique);
            if (name.size() >= MAX_PATH) {
                SetLastError(ERROR_BUFFER_OVERFLOW);
                return 0;
            }
            std::memcpy(tempFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
            return unique & 0xFFFFu;
        }
        unsigned short start = 0;
        // The process id serves as a starting point when no random bytes are to be had.
        if (getrandom(&start, sizeof start, 0) != sizeof start)
            start = static_cast<unsigned short>(getpid());
        for (UINT i = 0; i < 0xFFFFu; ++i) {
            // Keeps n between 1 and 0xFFFF, as 0 is the failure result, and reaches each number
            // once: a start of 0xFFFF begins at 1.
            const UINT n = (start + i) % 0xFFFFu + 1;
            const std::u16string name = nameFor(n);
            if (name.size() >= MAX_PATH) {
                SetLastError(ERROR_BUFFER_OVERFLOW);
                return 0;
            }
            // Creating the file is what proves the name free and reserves it. The empty file stays
            // for the caller.
            const int fd = win::CreateExclusiveFile(win::Utf16ToUtf8(name));
            if (fd >= 0) {
                close(fd);
                std::memcpy(tempFileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
                return n;
            }
            // A taken name leads to the next number; another error, such as a missing folder,
            // would repeat and ends the search.
            if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
                return 0;
        }
        SetLastError(ERROR_FILE_EXISTS);
        return 0;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) noexcept
{
    try {
        std::vector<char> cwd(PATH_MAX);
        if (!getcwd(cwd.data(), cwd.size())) {
            win::FailFromErrno();
            return 0;
        }
        return ToBuffer(win::Utf8ToUtf16(cwd.data()), bufferLength, buffer);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

BOOL SetCurrentDirectoryW(LPCWSTR path) noexcept
{
    std::string p;
    if (!Narrow(path, p))
        return FALSE;
    // Applies to the whole process, so relative paths in other threads change their meaning too.
    return chdir(p.c_str()) == 0 ? TRUE : FailPath(errno, p);
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) noexcept
{
    std::string p;
    return Narrow(pattern, p) ? FindFirstImpl(p, data) : INVALID_HANDLE_VALUE;
}
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) noexcept
{
    std::string p;
    return NarrowA(pattern, p) ? FindFirstImpl(p, data) : INVALID_HANDLE_VALUE;
}
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) noexcept { return FindNextImpl(find, data); }
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) noexcept { return FindNextImpl(find, data); }

BOOL FindClose(HANDLE find) noexcept
{
    // Makes sure the handle is a search, so that a file handle passed by mistake is not closed.
    if (!win::detail::LookupAs<FindObject>(find))
        return win::Fail(ERROR_INVALID_HANDLE);
    return CloseHandle(find);
}

// ---- Helpers of the design ----------------------------------------------------------

namespace win {

// Lends the descriptor: the file object still owns it and closes it with the handle, so the caller
// must not.
int FileDescriptor(HANDLE file) noexcept
{
    auto f = FileFrom(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return f->fd;
}

// Wraps a descriptor in a file handle and takes it over. The access is what the caller states, and
// no share records are made. Failure is a null handle, unlike CreateFileW.
HANDLE HandleFromDescriptor(int fd, DWORD access) noexcept
{
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    win::ScopedFd given(fd); // closed on failure too: the caller gave it up
    try {
        auto file = std::make_shared<FileObject>();
        file->fd = given.Release();
        file->canRead = (AccessBits(access) & kRead) != 0;
        file->canWrite = (AccessBits(access) & kWrite) != 0;
        return detail::InsertHandle(std::move(file));
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

int CreateExclusiveFile(const std::string& path) noexcept
{
    // O_EXCL guarantees a new file, and mode 0600 keeps it to its owner. The caller owns the
    // descriptor returned.
    const int fd = OpenRetrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : PathError(errno, path));
    return fd;
}

// Tries random names until one can be created exclusively, up to 100 times. The path is set on
// success alone, and the caller owns both descriptor and file.
int CreateTemporaryFile(const std::string& dir, const std::string& prefix, const std::string& suffix,
                        std::string& path) noexcept
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    try {
        for (int attempt = 0; attempt < 100; ++attempt) {
            unsigned char random[10];
            if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
                FailFromErrno();
                return -1;
            }
            std::string name = prefix;
            // Ten bytes become ten characters of the 36-character alphabet.
            for (unsigned char r : random)
                name.push_back(alphabet[r % 36]);
            name += suffix;
            const std::string candidate = PathJoin(std::string_view(dir), std::string_view(name));
            const int fd = CreateExclusiveFile(candidate);
            if (fd >= 0) {
                path = candidate;
                return fd;
            }
            // Just a name collision is worth another try.
            if (GetLastError() != ERROR_FILE_EXISTS)
                return -1;
        }
        SetLastError(ERROR_FILE_EXISTS);
        return -1;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
}

// The umask, read without changing it: umask() can only be read by setting it, and
// for that moment every file another thread creates would get the wrong mode.
mode_t ProcessUmask() noexcept
{
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        // Reads line by line until the mask is found; it is octal, so "0022" gives 022.
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found)
            return static_cast<mode_t>(mask & 0777);
    }
    return 022; // the usual default where /proc does not tell
}

// A writer that goes away without Commit removes its temporary file and leaves the target as it
// was.
AtomicFileWriter::~AtomicFileWriter() { Abort(); }

bool AtomicFileWriter::Open(const std::string& target, bool keepExtension) noexcept
{
    // Drops an unfinished earlier file, so one writer can be used again.
    Abort();
    try {
        target_ = target;
        struct stat st;
        if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return Fail(ERROR_ACCESS_DENIED);
        std::string dir = DirectoryPart(std::string_view(target));
        if (dir.empty())
            dir = ".";
        const std::string name = FileNamePart(std::string_view(target));
        std::string suffix = ".tmp";
        const std::size_t dot = name.rfind('.');
        // The real extension goes last for code that judges by it: "photo.png" gives
        // ".photo.png.", ten random characters and ".tmp.png". A dot in first place marks a hidden
        // name, not an extension.
        if (keepExtension && dot != std::string::npos && dot > 0)
            suffix += name.substr(dot);
        // Created in the target's own folder, because the rename in Commit cannot cross file
        // systems.
        fd_ = CreateTemporaryFile(dir, "." + name + ".", suffix, temp_);
        if (fd_ < 0)
            temp_.clear();
        return fd_ >= 0;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

// Closes the descriptor but keeps the temporary file, so other code can write it by path. Commit
// then opens it again.
void AtomicFileWriter::CloseDescriptor() noexcept
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool AtomicFileWriter::Write(const void* data, std::size_t size) noexcept
{
    if (fd_ < 0)
        return Fail(ERROR_INVALID_HANDLE);
    const auto* p = static_cast<const char*>(data);
    // The system may accept part of the data, so the rest is offered again. On failure the
    // temporary file stays until Abort or the destructor.
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? FailFromErrno() : Fail(ERROR_DISK_FULL);
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool AtomicFileWriter::Commit() noexcept
{
    // There is nothing to commit before a successful Open, or after Commit or Abort.
    if (temp_.empty())
        return Fail(ERROR_INVALID_HANDLE);
    if (fd_ < 0) {
        // Written by path: the file is flushed through a descriptor of its own.
        fd_ = open(temp_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0) {
            const int err = errno;
            Abort();
            return FailFromErrno(err);
        }
    }
    struct stat st;
    mode_t mode;
    // The temporary file was made with 0600, so the final mode is set here: that of the file being
    // replaced, or 0666 less the umask, such as 0644 for 022.
    if (stat(target_.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        mode = 0666 & ~ProcessUmask();
    }
    // The data must be on the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (fchmod(fd_, mode) != 0 || fsync(fd_) != 0) {
        const int err = errno;
        Abort();
        return FailFromErrno(err);
    }
    if (close(fd_) != 0) {
        // Linux gives up the descriptor even when close reports an error, so it is forgotten and
        // Abort does not close it again.
        fd_ = -1;
        const int err = errno;
        Abort();
        return FailFromErrno(err);
    }
    fd_ = -1;
    // Replaces the target in one step: others see the old contents or the new ones.
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        const int err = errno;
        Abort();
        return FailFromErrno(err);
    }
    // The temporary name no longer exists; clearing it leaves the destructor's Abort nothing to
    // delete.
    temp_.clear();
    FsyncDirectoryOf(target_);
    return true;
}

// Can be called in any state and repeatedly, since both members are reset to "nothing open".
void AtomicFileWriter::Abort() noexcept
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (!temp_.empty())
        unlink(temp_.c_str());
    temp_.clear();
}

bool ReplaceFileContents(const std::string& target, const void* data, std::size_t size) noexcept
{
    AtomicFileWriter w;
    // If a step fails the rest are skipped, and the writer's destructor cleans up with the old
    // target intact.
    return w.Open(target) && w.Write(data, size) && w.Commit();
}

} // namespace win

namespace win::detail {

// Lets CreateFileMappingW see the descriptor and access rights without knowing FileObject. The
// descriptor is lent, and setting the last error on false is left to the caller.
bool FileInfo(HANDLE file, int& fd, bool& canRead, bool& canWrite)
{
    auto f = FileFrom(file);
    if (!f)
        return false;
    fd = f->fd;
    canRead = f->canRead;
    canWrite = f->canWrite;
    return true;
}

} // namespace win::detail
