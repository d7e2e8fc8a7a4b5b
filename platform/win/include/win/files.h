// Files in the Win32 shape over POSIX. Paths are Linux paths in UTF-8 (the W forms
// take UTF-16 and convert); nothing turns '\' into '/' behind the caller's back.
//
// Share modes hold between the handles of this process and the processes of this
// suite: each open records its access and what it denies as open-file-description
// locks on bytes far past any real data (a per-user gate makes check and record one
// step),
// so a conflicting second open answers ERROR_SHARING_VIOLATION, and a process that
// dies drops its records. Other programs are not bound by them.
#pragma once

#include <string>
#include <sys/types.h>

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
#define DELETE 0x00010000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        } s;
        PVOID Pointer;
    } u;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using WIN32_FIND_DATA = WIN32_FIND_DATAW;
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel };

namespace win {
// The process's umask, read without changing it (setting it to read it would give
// files that other threads create in that moment the wrong mode).
mode_t ProcessUmask() noexcept;
} // namespace win

// FILE_ATTRIBUTE_TEMPORARY creates the file with mode 0600 (CREATE_NEW then gives the
// exclusive temporary file the design asks for); FILE_ATTRIBUTE_READONLY with 0444;
// otherwise 0666 less the umask. A directory opens only with
// FILE_FLAG_BACKUP_SEMANTICS. CREATE_NEW on an existing file answers
// ERROR_FILE_EXISTS; CREATE_ALWAYS and OPEN_ALWAYS on one succeed with
// ERROR_ALREADY_EXISTS as last error. An existing file is truncated only after the
// share check has passed.
HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) noexcept;
HANDLE CreateFileA(LPCSTR path, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) noexcept;

// Synchronous only. An OVERLAPPED gives the offset to start at. A read at the end
// answers TRUE with 0 bytes. A write the disk cannot take answers ERROR_DISK_FULL,
// with the bytes that did go in reported in *written.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) noexcept;
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) noexcept;
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) noexcept;
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method) noexcept;
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) noexcept;
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) noexcept;
BOOL SetEndOfFile(HANDLE file) noexcept;
BOOL FlushFileBuffers(HANDLE file) noexcept;
DWORD GetFileType(HANDLE file) noexcept;
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) noexcept;

// Deleting or moving a file that an open handle does not share for deletion answers
// ERROR_SHARING_VIOLATION, as it does on Windows.
BOOL DeleteFileW(LPCWSTR path) noexcept;
BOOL DeleteFileA(LPCSTR path) noexcept;
// Without MOVEFILE_REPLACE_EXISTING an existing target answers ERROR_ALREADY_EXISTS
// (checked atomically). MOVEFILE_COPY_ALLOWED copies across file systems.
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) noexcept;
BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags) noexcept;
BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) noexcept;
// The copy is written beside the target and renamed over it when complete.
BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists) noexcept;
BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL failIfExists) noexcept;
// DIRECTORY or NORMAL, plus READONLY for a file its owner may not write and HIDDEN
// for a name starting with '.'.
DWORD GetFileAttributesW(LPCWSTR path) noexcept;
DWORD GetFileAttributesA(LPCSTR path) noexcept;
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) noexcept;
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) noexcept;
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes) noexcept;
BOOL RemoveDirectoryW(LPCWSTR path) noexcept;
BOOL RemoveDirectoryA(LPCSTR path) noexcept;
// $TMPDIR (when it is an absolute folder) or /tmp, always with a trailing '/'.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) noexcept;
DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) noexcept;
// "<path>/<up to 3 prefix chars><4 hex digits>.tmp"; with unique 0 the file is
// created exclusively (mode 0600) under a number not yet taken.
UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) noexcept;
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) noexcept;
BOOL SetCurrentDirectoryW(LPCWSTR path) noexcept;

// '*' matches any run and '?' one character, ignoring case as Windows does; "*.*"
// matches every name. Entries come sorted by name ignoring case, "." and ".." first.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) noexcept;
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) noexcept;
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) noexcept;
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) noexcept;
BOOL FindClose(HANDLE find) noexcept;

// The unsuffixed names pick the W or A form by argument type.
inline HANDLE CreateFile(LPCWSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f, HANDLE t) noexcept
{
    return CreateFileW(p, a, s, sa, d, f, t);
}
inline HANDLE CreateFile(LPCSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f, HANDLE t) noexcept
{
    return CreateFileA(p, a, s, sa, d, f, t);
}
inline BOOL DeleteFile(LPCWSTR p) noexcept { return DeleteFileW(p); }
inline BOOL DeleteFile(LPCSTR p) noexcept { return DeleteFileA(p); }
inline BOOL MoveFileEx(LPCWSTR a, LPCWSTR b, DWORD f) noexcept { return MoveFileExW(a, b, f); }
inline BOOL MoveFileEx(LPCSTR a, LPCSTR b, DWORD f) noexcept { return MoveFileExA(a, b, f); }
inline BOOL MoveFile(LPCWSTR a, LPCWSTR b) noexcept { return MoveFileW(a, b); }
inline BOOL CopyFile(LPCWSTR a, LPCWSTR b, BOOL f) noexcept { return CopyFileW(a, b, f); }
inline BOOL CopyFile(LPCSTR a, LPCSTR b, BOOL f) noexcept { return CopyFileA(a, b, f); }
inline DWORD GetFileAttributes(LPCWSTR p) noexcept { return GetFileAttributesW(p); }
inline DWORD GetFileAttributes(LPCSTR p) noexcept { return GetFileAttributesA(p); }
inline BOOL CreateDirectory(LPCWSTR p, LPSECURITY_ATTRIBUTES a) noexcept { return CreateDirectoryW(p, a); }
inline BOOL CreateDirectory(LPCSTR p, LPSECURITY_ATTRIBUTES a) noexcept { return CreateDirectoryA(p, a); }
inline BOOL RemoveDirectory(LPCWSTR p) noexcept { return RemoveDirectoryW(p); }
inline BOOL RemoveDirectory(LPCSTR p) noexcept { return RemoveDirectoryA(p); }
inline DWORD GetTempPath(DWORD n, LPWSTR b) noexcept { return GetTempPathW(n, b); }
inline DWORD GetTempPath(DWORD n, LPSTR b) noexcept { return GetTempPathA(n, b); }
inline HANDLE FindFirstFile(LPCWSTR p, LPWIN32_FIND_DATAW d) noexcept { return FindFirstFileW(p, d); }
inline HANDLE FindFirstFile(LPCSTR p, LPWIN32_FIND_DATAA d) noexcept { return FindFirstFileA(p, d); }
inline BOOL FindNextFile(HANDLE h, LPWIN32_FIND_DATAW d) noexcept { return FindNextFileW(h, d); }
inline BOOL FindNextFile(HANDLE h, LPWIN32_FIND_DATAA d) noexcept { return FindNextFileA(h, d); }

namespace win {

// The descriptor behind a file handle (for libraries that take one), or -1 with
// ERROR_INVALID_HANDLE. It stays owned by the handle.
int FileDescriptor(HANDLE file) noexcept;
// Wraps a descriptor the caller gives up into a file handle with the given
// GENERIC_READ/GENERIC_WRITE access (no share records). Null on failure.
HANDLE HandleFromDescriptor(int fd, DWORD access) noexcept;

// Creates `path` exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600), so a planted
// file or link is never followed or truncated. Answers the descriptor, or -1 with
// the last error set.
int CreateExclusiveFile(const std::string& path) noexcept;
// Creates "<dir>/<prefix><random><suffix>" exclusively; answers the descriptor and
// the path, or -1 with the last error set.
int CreateTemporaryFile(const std::string& dir, const std::string& prefix, const std::string& suffix,
                        std::string& path) noexcept;

// Writes a file that replaces `target` only when complete: the bytes go to a
// temporary file in the same folder, which Commit() flushes to disk and renames over
// the target (keeping the target's permission bits). Until then, and after any
// failure or an Abort(), the target is as it was and the temporary file is removed.
//
// Libraries that open their output by name (and some choose the container by its
// extension) write the temporary file by path: Open with keepExtension names it
// ".<name>.<random>.tmp.<ext>", CloseDescriptor() lets go of the descriptor while the
// name stays reserved, and Commit() reopens the file by that name to flush it.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Fails (ERROR_ACCESS_DENIED) for a target that is a folder, before anything is created.
    bool Open(const std::string& target, bool keepExtension = false) noexcept;
    bool Write(const void* data, std::size_t size) noexcept;
    void CloseDescriptor() noexcept;
    bool Commit() noexcept;
    void Abort() noexcept;
    bool IsOpen() const noexcept { return !temp_.empty(); }
    int Descriptor() const noexcept { return fd_; }
    const std::string& TemporaryPath() const noexcept { return temp_; }
    const std::string& TargetPath() const noexcept { return target_; }

private:
    int fd_ = -1;
    std::string target_;
    std::string temp_;
};

// The whole replacement in one call; false with the last error set on failure.
bool ReplaceFileContents(const std::string& target, const void* data, std::size_t size) noexcept;

} // namespace win
