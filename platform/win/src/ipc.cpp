/*
 * Finds a private per-user folder, turns object names into file names, and wraps
 * open-file-description locks. ObjectGate combines these: it takes a process-wide mutex, then
 * locks one byte of a file in that folder, so one thread of one process at a time passes. The
 * file's descriptor is opened once and shared by all gates in the process.
 */
#include "ipc.h"
#include "win/gate.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win::detail {
namespace {

bool EnsurePrivateDirectory(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    // lstat() does not follow links, so a link fails the directory test even when its target would
    // pass.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

} // namespace

bool RuntimeDirectory(std::string& out)
{
    std::string base;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (xdg && *xdg == '/' && stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid())
        base = std::string(xdg) + "/harmolith";
    else
        base = "/tmp/harmolith-" + std::to_string(getuid());
    if (!EnsurePrivateDirectory(base))
        return false;
    out = base;
    return true;
}

// "a b" becomes "a%20b". The limit applies to the encoded form, so 67 escaped bytes, 201
// characters, already give an empty result.
std::string EncodeObjectName(const std::string& utf8)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : utf8) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '-') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    if (out.size() > 200)
        out.clear();
    return out;
}

bool OfdLock(int fd, short type, off_t start, off_t length, bool wait) noexcept
{
    // Zeroing matters: the F_OFD_ commands require l_pid to be 0.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool OfdUnlock(int fd, off_t start, off_t length) noexcept { return OfdLock(fd, F_UNLCK, start, length, false); }

bool OthersHoldLock(int fd, off_t start, off_t length) noexcept
{
    struct flock fl {};
    // A write lock conflicts with read and write locks alike, so the probe finds either kind.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
        return false;
    return fl.l_type != F_UNLCK;
}

namespace {

std::mutex& GateMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

int GateFd()
{
    // Opened once; under GateMutex().
    static int fd = -1;
    if (fd < 0) {
        std::string dir;
        if (!RuntimeDirectory(dir))
            return -1;
        fd = open((dir + "/objects.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    return fd;
}

} // namespace

// The mutex comes first because it guards GateFd() and because threads sharing one descriptor do
// not exclude each other through its lock. Check Ok() afterwards.
ObjectGate::ObjectGate() : local_(GateMutex())
{
    fd_ = GateFd();
    ok_ = fd_ >= 0 && OfdLock(fd_, F_WRLCK, 0, 1, true);
}

ObjectGate::~ObjectGate()
{
    // local_ is released after this body, so the file lock goes before another thread can enter.
    if (ok_)
        (void)OfdUnlock(fd_, 0, 1); // releasing a lock this descriptor holds cannot fail in a way anyone could act on
}

} // namespace win::detail

bool win::UserGateFolder(std::string& out) { return win::detail::RuntimeDirectory(out); }
