// Hive files and how processes share them.
//
// Each hive is one file, "HKEY_CURRENT_USER.hive" or "HKEY_LOCAL_MACHINE.hive", in the
// folder HiveDirectory gives. Beside it:
//   <hive>.lock       taken with flock(LOCK_EX) by a writer for the whole
//                     read-change-write, so two processes never lose each other's changes
//   <hive>.tmp-XXXXXX the next version while it is written (created exclusively, 0600),
//                     flushed and then renamed over the hive, so a reader sees the old
//                     file or the new one and a crash leaves the old one. Leftovers of a
//                     crashed writer are removed by the next writer, under the lock.
//   <hive>.readonly   present: the hive refuses changes (ERROR_ACCESS_DENIED)
//   <hive>.damaged-<time>  a file that failed to parse, kept for inspection
//
// A write batch (registry::WriteBatch) holds the lock of each hive it changes from its
// first change to its end and writes the file once then; until that rename, other
// processes see the old file, and a process that dies mid-batch leaves it intact.
//
// Readers need no lock: the file is only ever replaced whole. Each call compares the
// file's identity (device, inode, size, modification time) with the copy in memory and
// reloads when it differs. The loaded file is kept open, so its inode cannot be reused
// by a later version and an unchanged identity really means an unchanged file.
#include "hive_store.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "win/errors.h"
#include "win/scoped.h"

#ifndef HARMOLITH_MACHINE_REGISTRY_DIR
#define HARMOLITH_MACHINE_REGISTRY_DIR "/var/lib/harmolith/registry"
#endif

namespace registry {

namespace {

const char* FileName(Hive hive)
{
    return hive == Hive::CurrentUser ? "HKEY_CURRENT_USER.hive" : "HKEY_LOCAL_MACHINE.hive";
}

std::string HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

bool MakeDirectories(const std::string& dir, mode_t mode)
{
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

LONG FromErrno(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_REGISTRY_IO_FAILED;
    }
}

} // namespace

std::string HiveDirectory(Hive hive)
{
    if (const char* both = std::getenv("VORNWERK_REGISTRY_DIR"); both && *both)
        return both;
    if (hive == Hive::CurrentUser) {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        if (xdg && xdg[0] == '/')
            return std::string(xdg) + "/vornwerk";
        return HomeDirectory() + "/.config/vornwerk";
    }
    if (const char* machine = std::getenv("VORNWERK_MACHINE_REGISTRY_DIR"); machine && *machine)
        return machine;
#ifdef HARMOLITH_MACHINE_REGISTRY_BESIDE_LIBRARY
    // The installed library: "registry" in its own folder, wherever the installation was put.
    Dl_info info;
    char resolved[PATH_MAX];
    if (dladdr(reinterpret_cast<const void*>(&HiveDirectory), &info) != 0 && info.dli_fname &&
        realpath(info.dli_fname, resolved)) {
        std::string folder(resolved);
        folder.erase(folder.rfind('/'));
        return folder + "/registry";
    }
#endif
    return HARMOLITH_MACHINE_REGISTRY_DIR;
}

std::string HiveFilePath(Hive hive) { return HiveDirectory(hive) + "/" + FileName(hive); }

bool IsHiveReadOnly(Hive hive)
{
    struct stat st;
    return stat((HiveFilePath(hive) + ".readonly").c_str(), &st) == 0;
}

bool SetHiveReadOnly(Hive hive, bool readOnly)
{
    const std::string flag = HiveFilePath(hive) + ".readonly";
    if (!readOnly)
        return unlink(flag.c_str()) == 0 || errno == ENOENT;
    if (!MakeDirectories(HiveDirectory(hive), hive == Hive::CurrentUser ? 0700 : 0755))
        return false;
    return win::ScopedFd(open(flag.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644)).Valid();
}

namespace detail {

namespace {

struct HiveCache {
    std::string path; // the file the tree belongs to
    std::unique_ptr<RegKey> root;
    bool valid = false;
    bool absent = false; // no file: the tree is empty
    win::ScopedFd fd; // the loaded file, held open (see the top of this file)
    struct stat st {};
    ino_t reportedDamage = 0; // a read-only damaged file is reported once
};

HiveCache g_hives[2];

HiveCache& CacheOf(Hive hive) { return g_hives[hive == Hive::CurrentUser ? 0 : 1]; }

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void Forget(HiveCache& c)
{
    c.fd.Reset();
    c.valid = false;
    c.absent = false;
    c.root.reset();
}

void BecomeEmpty(HiveCache& c)
{
    Forget(c);
    c.root = std::make_unique<RegKey>();
    c.valid = true;
    c.absent = true;
}

class FileLock {
public:
    // `patience` > 0: give up with EWOULDBLOCK after waiting that long.
    explicit FileLock(const std::string& hivePath, std::chrono::milliseconds patience = {})
    {
        // Opened afresh for each change: a descriptor inherited over fork would share
        // the parent's lock instead of waiting for it.
        fd_.Reset(open((hivePath + ".lock").c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd_) {
            error_ = errno;
            return;
        }
        const auto giveUp = std::chrono::steady_clock::now() + patience;
        const int how = patience.count() > 0 ? LOCK_EX | LOCK_NB : LOCK_EX;
        while (flock(fd_.Get(), how) != 0) {
            if (errno == EWOULDBLOCK && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (errno != EINTR) {
                error_ = errno;
                fd_.Reset();
                return;
            }
        }
    }
    // Closing the descriptor releases the lock.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd_.Valid(); }
    int Error() const { return error_; }

private:
    win::ScopedFd fd_;
    int error_ = 0;
};

std::string TimeSuffix()
{
    std::time_t now = std::time(nullptr);
    struct tm tmv;
    gmtime_r(&now, &tmv);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tmv);
    return buf;
}

// Moves a damaged file aside, unless another writer replaced it meanwhile.
void SetAside(Hive hive, HiveCache& c, const struct stat& damaged, const HiveParseError& why, bool haveLock)
{
    const bool readOnly = IsHiveReadOnly(hive);
    if (readOnly) {
        if (c.reportedDamage != damaged.st_ino)
            std::fprintf(stderr, "registry: %s is damaged (line %zu: %s); the hive is read-only and left as it is\n",
                         c.path.c_str(), why.line, why.reason.c_str());
        c.reportedDamage = damaged.st_ino;
        return;
    }
    std::unique_ptr<FileLock> lock;
    if (!haveLock)
        lock = std::make_unique<FileLock>(c.path);
    struct stat now;
    if (stat(c.path.c_str(), &now) != 0 || now.st_ino != damaged.st_ino || now.st_dev != damaged.st_dev)
        return;
    const std::string base = c.path + ".damaged-" + TimeSuffix();
    std::string aside = base;
    for (int n = 1; n < 1000; ++n) {
        if (renameat2(AT_FDCWD, c.path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            std::fprintf(stderr, "registry: %s is damaged (line %zu: %s); kept as %s, the hive starts empty\n",
                         c.path.c_str(), why.line, why.reason.c_str(), aside.c_str());
            return;
        }
        if (errno != EEXIST)
            break;
        aside = base + "-" + std::to_string(n);
    }
    std::fprintf(stderr, "registry: %s is damaged (line %zu: %s) and could not be moved aside: %s\n", c.path.c_str(),
                 why.line, why.reason.c_str(), std::strerror(errno));
}

bool ReadAll(int fd, std::string& out, std::size_t size)
{
    out.resize(size);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, out.data() + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    out.resize(got);
    return true;
}

LONG Refresh(Hive hive, HiveCache& c, bool haveLock)
{
    const std::string path = HiveFilePath(hive);
    if (path != c.path) {
        Forget(c);
        c.path = path;
        c.reportedDamage = 0;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return FromErrno(errno);
        if (!(c.valid && c.absent))
            BecomeEmpty(c);
        return ERROR_SUCCESS;
    }
    if (c.valid && !c.absent && SameFile(st, c.st))
        return ERROR_SUCCESS;

    win::ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            BecomeEmpty(c);
            return ERROR_SUCCESS;
        }
        return FromErrno(errno);
    }
    struct stat fst;
    if (fstat(fd.Get(), &fst) != 0 || !S_ISREG(fst.st_mode))
        return ERROR_REGISTRY_IO_FAILED;
    HiveParseError why;
    std::unique_ptr<RegKey> root;
    if (std::uint64_t(fst.st_size) > kMaxHiveFileBytes) {
        why.reason = "file too large";
    } else {
        std::string text;
        ReadAll(fd.Get(), text, std::size_t(fst.st_size));
        root = ParseHive(text, &why);
    }
    if (!root) {
        fd.Reset();
        Forget(c);
        SetAside(hive, c, fst, why, haveLock);
        return ERROR_REGISTRY_CORRUPT;
    }
    Forget(c);
    c.root = std::move(root);
    c.fd = std::move(fd);
    c.st = fst;
    c.valid = true;
    return ERROR_SUCCESS;
}

void RemoveLeftovers(const std::string& dir, const std::string& hivePath)
{
    const std::string prefix = hivePath.substr(hivePath.rfind('/') + 1) + ".tmp-";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

LONG WriteHive(Hive hive, HiveCache& c, const std::string& dir)
{
    const std::string text = SerializeHive(*c.root);
    std::string tmp = c.path + ".tmp-XXXXXX";
    win::ScopedFd fd(mkostemp(tmp.data(), O_CLOEXEC)); // O_CREAT|O_EXCL, mode 0600
    if (!fd)
        return FromErrno(errno);
    auto fail = [&](int err) {
        fd.Reset();
        unlink(tmp.c_str());
        return FromErrno(err);
    };
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
    // The machine hive is readable by every user; the user's hive stays private.
    if (fchmod(fd.Get(), hive == Hive::CurrentUser ? 0600 : 0644) != 0 || fsync(fd.Get()) != 0)
        return fail(errno);
    if (rename(tmp.c_str(), c.path.c_str()) != 0)
        return fail(errno);
    if (const win::ScopedFd dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd)
        (void)fsync(dfd.Get()); // the rename stands either way; a lost folder entry is the file system's
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) {
        c.valid = false;
        return ERROR_SUCCESS;
    }
    c.fd = std::move(fd);
    c.st = st;
    c.absent = false;
    return ERROR_SUCCESS;
}

// The batch of this process: the thread that opened it, how deeply it is nested, and
// per hive the lock it holds and whether the tree in memory is ahead of the file.
struct Batch {
    std::thread::id owner;
    int depth = 0;
    struct Held {
        std::unique_ptr<FileLock> lock;
        bool dirty = false;
    } hives[2];
};

Batch g_batch;
std::condition_variable g_batchEnded;

Batch::Held& HeldOf(Hive hive) { return g_batch.hives[hive == Hive::CurrentUser ? 0 : 1]; }

bool OwnBatch() { return g_batch.depth > 0 && g_batch.owner == std::this_thread::get_id(); }

// Another thread's batch: wait for its end, so this thread's change stays a write of its
// own. The caller holds RegistryMutex, which the wait releases meanwhile.
void WaitForOtherBatch()
{
    if (g_batch.depth == 0 || OwnBatch())
        return;
    std::unique_lock<std::mutex> lock(RegistryMutex(), std::adopt_lock);
    g_batchEnded.wait(lock, [] { return g_batch.depth == 0; });
    lock.release();
}

// Writes and unlocks one hive of the ending batch.
LONG FinishHive(Hive hive, Batch::Held& held)
{
    LONG status = ERROR_SUCCESS;
    if (held.dirty) {
        HiveCache& c = CacheOf(hive);
        const std::string dir = HiveDirectory(hive);
        RemoveLeftovers(dir, c.path);
        status = WriteHive(hive, c, dir);
        if (status != ERROR_SUCCESS)
            Forget(c); // the batch is lost; the old file stands
    }
    held.dirty = false;
    held.lock.reset();
    return status;
}

} // namespace

std::mutex& RegistryMutex()
{
    static std::mutex m;
    return m;
}

LONG ReadHive(Hive hive, const RegKey*& root)
{
    HiveCache& c = CacheOf(hive);
    // While this process holds the hive's lock, the file cannot change and the tree in
    // memory is the newer one.
    if (!(g_batch.depth > 0 && HeldOf(hive).lock && c.valid)) {
        LONG status = Refresh(hive, c, false);
        if (status != ERROR_SUCCESS)
            return status;
    }
    root = c.root.get();
    return ERROR_SUCCESS;
}

LONG ChangeHive(Hive hive, const HiveChange& change)
{
    WaitForOtherBatch();
    if (IsHiveReadOnly(hive))
        return ERROR_ACCESS_DENIED;
    const std::string dir = HiveDirectory(hive);
    if (!MakeDirectories(dir, hive == Hive::CurrentUser ? 0700 : 0755))
        return FromErrno(errno);
    HiveCache& c = CacheOf(hive);
    LONG status = ERROR_SUCCESS;

    if (OwnBatch()) {
        Batch::Held& held = HeldOf(hive);
        if (!held.lock) {
            // A batch that already holds the other hive's lock only tries for a while:
            // another process's batch may hold this one and wait for ours.
            const bool holdsOther =
                HeldOf(hive == Hive::CurrentUser ? Hive::LocalMachine : Hive::CurrentUser).lock != nullptr;
            auto lock = std::make_unique<FileLock>(HiveFilePath(hive),
                                                   holdsOther ? std::chrono::seconds(10) : std::chrono::milliseconds{});
            if (!lock->Held())
                return lock->Error() == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : FromErrno(lock->Error());
            status = Refresh(hive, c, true);
            if (status != ERROR_SUCCESS)
                return status;
            held.lock = std::move(lock);
        } else if (!c.valid) {
            status = Refresh(hive, c, true);
            if (status != ERROR_SUCCESS)
                return status;
        }
        bool changed = false;
        status = change(*c.root, changed);
        // A change that failed half-way has at most created the key path it acts on;
        // the batch keeps it rather than dropping the changes before it.
        if (changed)
            held.dirty = true;
        return status;
    }

    FileLock lock(HiveFilePath(hive));
    if (!lock.Held())
        return FromErrno(lock.Error());
    status = Refresh(hive, c, true);
    if (status != ERROR_SUCCESS)
        return status;
    bool changed = false;
    status = change(*c.root, changed);
    if (status != ERROR_SUCCESS && changed)
        Forget(c); // a change that failed half-way: take the file's word again
    if (status != ERROR_SUCCESS || !changed)
        return status;
    RemoveLeftovers(dir, c.path);
    status = WriteHive(hive, c, dir);
    if (status != ERROR_SUCCESS)
        Forget(c); // the tree in memory is ahead of the file: reload next time
    return status;
}

void BeginBatch()
{
    WaitForOtherBatch();
    if (g_batch.depth++ == 0)
        g_batch.owner = std::this_thread::get_id();
}

LONG EndBatch()
{
    if (!OwnBatch())
        return ERROR_INVALID_FUNCTION;
    if (--g_batch.depth > 0)
        return ERROR_SUCCESS;
    LONG first = ERROR_SUCCESS;
    for (Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
        LONG status = FinishHive(hive, HeldOf(hive));
        if (first == ERROR_SUCCESS)
            first = status;
    }
    g_batch.owner = {};
    g_batchEnded.notify_all();
    return first;
}

} // namespace detail
} // namespace registry
