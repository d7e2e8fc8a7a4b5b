/*
 * Provides Win32 file mappings on top of mmap. A mapping is backed by a duplicate of a file's
 * descriptor, by an unnamed memfd, or by a POSIX shared memory object when it has a name and no
 * file. Create and open calls first look in Named() for an object this process already has, then
 * go to OpenShared, where a lock on byte 0 shows whether a live process uses the name.
 * MapViewOfFile records each view in Views(), so an object outlives its handles while it is
 * mapped. MapsMutex guards both tables, and the object gate orders the steps between processes.
 */
#include "win/filemapping.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ipc.h"
#include "kernel.h"
#include "win/scoped.h"
#include "win/strings.h"
#include "win/threads.h"

namespace {

// Byte 0 of a named object is held shared by every process that has it open, so the
// last one out (under the object gate) removes the name.
class MappingObject : public win::detail::KernelObject {
public:
    ~MappingObject() override
    {
        if (!shmName.empty()) {
            // The gate keeps another process from opening the name between the lock check and the
            // unlink. Our own lock lasts until the close below, so the check asks about other
            // holders.
            win::detail::ObjectGate gate;
            if (gate.Ok() && !win::detail::OthersHoldLock(fd, 0, 1))
                shm_unlink(shmName.c_str());
        }
        if (fd >= 0)
            close(fd);
    }
    int fd = -1;
    // Upper limit for the views, taken from the backing object when that already existed.
    ULONGLONG size = 0;
    // Decides whether MapViewOfFile grants a shared writable view.
    bool writable = false;
    std::string name; // in-process name, when named
    std::string shmName; // shared-memory name, when shared between processes
};

// One mapped range. The length is kept because UnmapViewOfFile receives just the address, while
// munmap needs both.
struct View {
    std::shared_ptr<MappingObject> mapping; // keeps the object alive, as a view does on Windows
    std::size_t length;
};

std::mutex& MapsMutex()
{
    // Allocated and not destroyed, like the two tables below, so that it can still be used while
    // static objects are torn down at exit.
    static std::mutex* m = new std::mutex;
    return *m;
}
// Weak pointers, so the table does not keep a mapping alive. An expired entry counts as absent and
// is overwritten when the name is used again.
std::map<std::string, std::weak_ptr<MappingObject>>& Named()
{
    static auto* m = new std::map<std::string, std::weak_ptr<MappingObject>>;
    return *m;
}
// Ordered by address, which lets FlushViewOfFile find the view that contains a pointer.
std::map<const void*, View>& Views()
{
    static auto* m = new std::map<const void*, View>;
    return *m;
}

std::string ShmName(const std::string& name)
{
    const std::string encoded = win::detail::EncodeObjectName(name);
    // The user id keeps the names of different users apart. An empty result means the name could
    // not be encoded; each caller turns that into its own error.
    return encoded.empty() ? std::string() : "/harmolith-" + std::to_string(getuid()) + "-" + encoded;
}

bool Reserve(int fd, ULONGLONG size) noexcept
{
    if (ftruncate(fd, static_cast<off_t>(size)) != 0)
        return win::FailFromErrno();
    // Claims the storage now, so a full device is reported here and not as a fault when the mapped
    // memory is first written. The function returns its error instead of setting errno.
    const int err = posix_fallocate(fd, 0, static_cast<off_t>(size));
    // These two codes are tolerated as a file system without preallocation; the size set by
    // ftruncate stands.
    if (err != 0 && err != EOPNOTSUPP && err != EINVAL)
        return win::Fail(err == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : win::Win32ErrorFromErrno(err));
    return true;
}

// Opens the shared object of `shm` under the gate. create: make it (size bytes) when
// no live process holds it. Answers the descriptor, or -1 with the error set.
int OpenShared(const std::string& shm, bool create, ULONGLONG size, bool& existed) noexcept
{
    existed = false;
    win::detail::ObjectGate gate;
    if (!gate.Ok()) {
        win::FailFromErrno();
        return -1;
    }
    win::ScopedFd fd(shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0600));
    if (fd) {
        struct stat st;
        if (fstat(fd.Get(), &st) != 0 || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
            SetLastError(ERROR_ACCESS_DENIED); // not made by this user: never trust it
            return -1;
        }
        // A lock held by someone else means a live object, which is joined with its contents and
        // size. Without one, the name is a leftover.
        if (win::detail::OthersHoldLock(fd.Get(), 0, 1)) {
            existed = true;
        } else if (!create) {
            fd.Reset(); // left by processes that died: gone for Windows' purposes
            shm_unlink(shm.c_str());
            SetLastError(ERROR_FILE_NOT_FOUND);
            // Cutting to zero before growing drops the leftover's old bytes, so the new object
            // reads as zeros.
            return -1;
        } else if (ftruncate(fd.Get(), 0) != 0 || !Reserve(fd.Get(), size)) {
            return -1; // with Reserve's error
        }
    } else if (errno != ENOENT) {
        win::FailFromErrno();
        return -1;
    } else if (!create) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
    } else {
        // O_EXCL makes the call fail if the name has appeared since the first open, instead of
        // silently joining it.
        fd.Reset(shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) {
            win::FailFromErrno();
            return -1;
        }
        if (!Reserve(fd.Get(), size)) {
            // Removes the name again, so no undersized object is left for others to open.
            fd.Reset();
            shm_unlink(shm.c_str());
            return -1; // with Reserve's error
        }
    }
    // Marks this process as a user of the object. It is taken while the gate is still held, so a
    // process closing its last handle cannot miss it and remove the name.
    if (!win::detail::OfdLock(fd.Get(), F_RDLCK, 0, 1, false)) {
        win::FailFromErrno(errno);
        return -1;
    }
    return fd.Release();
}

// Issues the handle and sets the last error on success too, since ERROR_ALREADY_EXISTS accompanies
// a valid handle.
HANDLE Insert(std::shared_ptr<MappingObject> m, DWORD error) noexcept
{
    try {
        HANDLE h = win::detail::InsertHandle(std::move(m));
        SetLastError(error);
        return h;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

} // namespace

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) noexcept
{
    // The protection is in the low byte; flags in higher bits are ignored.
    const DWORD page = protect & 0xFFu;
    if (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ULONGLONG size = (static_cast<ULONGLONG>(maximumSizeHigh) << 32) | maximumSizeLow;
    const bool anonymous = file == INVALID_HANDLE_VALUE;
    // Anonymous memory has no file to take a size from, so zero is refused. The upper limit keeps
    // the size within the signed off_t.
    if ((anonymous && size == 0) || size > static_cast<ULONGLONG>(INT64_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        std::string n;
        if (!win::detail::ObjectName(name, n)) {
            SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
        std::lock_guard lock(MapsMutex());
        // A name already open in this process returns a new handle to the same object; the file,
        // size and protection of this call are then not used.
        if (!n.empty()) {
            auto it = Named().find(n);
            if (it != Named().end())
                if (auto existing = it->second.lock())
                    return Insert(existing, ERROR_ALREADY_EXISTS);
        }
        auto m = std::make_shared<MappingObject>();
        m->writable = page == PAGE_READWRITE;
        DWORD error = ERROR_SUCCESS;
        if (!anonymous) {
            int fd;
            bool canRead, canWrite;
            if (!win::detail::FileInfo(file, fd, canRead, canWrite)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            if (!canRead || (page == PAGE_READWRITE && !canWrite)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            struct stat st;
            if (fstat(fd, &st) != 0) {
                win::FailFromErrno();
                return nullptr;
            }
            // Zero means the file's present size, and a file that is empty as well cannot be
            // mapped.
            if (size == 0)
                size = static_cast<ULONGLONG>(st.st_size);
            if (size == 0) {
                SetLastError(ERROR_FILE_INVALID);
                return nullptr;
            }
            // A mapping larger than the file extends the file, which needs read-write protection.
            if (size > static_cast<ULONGLONG>(st.st_size)) {
                if (page != PAGE_READWRITE) {
                    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                    return nullptr;
                }
                if (!Reserve(fd, size))
                    return nullptr;
            }
            // A duplicate of our own keeps the mapping usable after the caller closes the file
            // handle.
            m->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (m->fd < 0) {
                win::FailFromErrno();
                return nullptr;
            }
        } else if (n.empty()) {
            m->fd = memfd_create("harmolith-mapping", MFD_CLOEXEC);
            if (m->fd < 0) {
                win::FailFromErrno();
                return nullptr;
            }
            if (!Reserve(m->fd, size))
                return nullptr;
        } else {
            const std::string shm = ShmName(n);
            if (shm.empty()) {
                SetLastError(ERROR_FILENAME_EXCED_RANGE);
                return nullptr;
            }
            bool existed;
            m->fd = OpenShared(shm, true, size, existed);
            if (m->fd < 0)
                return nullptr;
            m->shmName = shm;
            if (existed) {
                struct stat st;
                // The size of the existing object replaces the one asked for, so views are checked
                // against what is really there.
                size = fstat(m->fd, &st) == 0 ? static_cast<ULONGLONG>(st.st_size) : size;
                error = ERROR_ALREADY_EXISTS;
            }
        }
        m->size = size;
        if (!n.empty()) {
            m->name = n;
            // Registered before the handle is issued; if that fails, the object dies and the weak
            // entry simply expires. A named mapping of a file is entered here too, but has no
            // shared memory name.
            Named()[n] = m;
        }
        return Insert(std::move(m), error);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) noexcept
{
    try {
        const std::u16string n = name ? win::Utf8ToUtf16(name) : std::u16string();
        // A null name stays null, so it still means an unnamed mapping.
        return CreateFileMappingW(file, attributes, protect, maximumSizeHigh, maximumSizeLow,
                                  name ? n.c_str() : nullptr);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL, LPCWSTR name) noexcept
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        std::string n;
        if (!win::detail::ObjectName(name, n) || n.empty()) {
            SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
        std::lock_guard lock(MapsMutex());
        auto it = Named().find(n);
        if (it != Named().end())
            if (auto existing = it->second.lock())
                return Insert(existing, ERROR_SUCCESS);
        const std::string shm = ShmName(n);
        if (shm.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        bool existed;
        auto m = std::make_shared<MappingObject>();
        // With create false, a leftover without a live user is removed and reported as not found.
        m->fd = OpenShared(shm, false, 0, existed);
        if (m->fd < 0)
            return nullptr;
        struct stat st;
        m->size = fstat(m->fd, &st) == 0 ? static_cast<ULONGLONG>(st.st_size) : 0;
        // Write access to the shared object follows from what this call asked for.
        m->writable = (desiredAccess & FILE_MAP_WRITE) != 0;
        m->shmName = shm;
        m->name = n;
        Named()[n] = m;
        return Insert(std::move(m), ERROR_SUCCESS);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) noexcept
{
    auto m = win::detail::LookupAs<MappingObject>(mapping);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const ULONGLONG offset = (static_cast<ULONGLONG>(offsetHigh) << 32) | offsetLow;
    if (offset % WIN_ALLOCATION_GRANULARITY != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    const bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
    // When both bits are set, write wins and the view is shared.
    const bool copy = (desiredAccess & FILE_MAP_COPY) != 0 && !write;
    // Offset is tested first so that the subtraction cannot wrap. With a size of 100000 and offset
    // 65536, up to 34464 bytes may be asked for.
    if ((write && !m->writable) || offset >= m->size || bytes > m->size - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const std::size_t length = bytes ? bytes : static_cast<std::size_t>(m->size - offset);
    // A copy view is private: its pages can be written, but the changes do not reach the object,
    // so the writable flag is not needed.
    void* p = mmap(nullptr, length, PROT_READ | (write || copy ? PROT_WRITE : 0), copy ? MAP_PRIVATE : MAP_SHARED,
                   m->fd, static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        win::FailFromErrno();
        return nullptr;
    }
    try {
        std::lock_guard lock(MapsMutex());
        Views()[p] = View{m, length};
    } catch (...) {
        // A view missing from the table could not be unmapped by its address later, so it is taken
        // back.
        munmap(p, length);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return p;
}

BOOL UnmapViewOfFile(LPCVOID base) noexcept
{
    std::shared_ptr<MappingObject> keep; // released after the lock, as it may close the object
    {
        std::lock_guard lock(MapsMutex());
        // Needs the exact address MapViewOfFile returned, not one inside the view.
        auto it = Views().find(base);
        if (it == Views().end())
            return win::Fail(ERROR_INVALID_ADDRESS);
        // Unmapped under the lock, because another thread may get the same address from mmap at
        // once; its entry must come after ours is erased.
        munmap(const_cast<void*>(base), it->second.length);
        keep = std::move(it->second.mapping);
        Views().erase(it);
    }
    return TRUE;
}

BOOL FlushViewOfFile(LPCVOID base, SIZE_T bytes) noexcept
{
    std::lock_guard lock(MapsMutex());
    // Finds the first view that starts after base; the one before it is the candidate. The lock
    // stays held through msync so the view cannot be unmapped meanwhile.
    auto it = Views().upper_bound(base);
    if (it == Views().begin())
        return win::Fail(ERROR_INVALID_ADDRESS);
    --it;
    const auto* start = static_cast<const char*>(it->first);
    const auto* at = static_cast<const char*>(base);
    if (at >= start + it->second.length)
        return win::Fail(ERROR_INVALID_ADDRESS);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // msync wants a page-aligned start: with 4096-byte pages, offset 5000 is rounded down to 4096.
    const std::size_t from = static_cast<std::size_t>(at - start) / page * page;
    // Zero bytes, or more than are left, means up to the end of the view. For offset 5000 and 100
    // bytes the end is 5100, so 1004 bytes are synced from 4096.
    const std::size_t end = bytes == 0 || bytes > it->second.length - static_cast<std::size_t>(at - start)
                                ? it->second.length
                                : static_cast<std::size_t>(at - start) + bytes;
    if (msync(const_cast<char*>(start) + from, end - from, MS_SYNC) != 0)
        return win::FailFromErrno();
    return TRUE;
}
