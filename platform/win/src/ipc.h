// The per-user folder and the lock helpers behind objects shared between processes
// (named mutexes, named file mappings). Internal to platform/win.
#pragma once

#include <mutex>
#include <string>
#include <sys/types.h>

namespace win::detail {

// "$XDG_RUNTIME_DIR/harmolith" or "/tmp/harmolith-<uid>", created 0700 on first use.
// Refuses (false, errno EACCES) a folder that is not ours alone or is a link.
[[nodiscard]] bool RuntimeDirectory(std::string& out);

// A file-name-safe, case-preserving form of an object name: letters, digits and
// . _ - stay, every other byte becomes %XX. Empty when the result would be too long.
std::string EncodeObjectName(const std::string& utf8);

// Open-file-description locks: they belong to the descriptor, so they hold between
// processes and between descriptors of one process, and vanish when the process dies.
[[nodiscard]] bool OfdLock(int fd, short type, off_t start, off_t length, bool wait) noexcept;
[[nodiscard]] bool OfdUnlock(int fd, off_t start, off_t length) noexcept;
// True when another open file description holds a lock overlapping the range.
[[nodiscard]] bool OthersHoldLock(int fd, off_t start, off_t length) noexcept;

// Serialises creating, opening and closing named objects between the threads and
// processes of this user, so "already exists" and "last one out removes it" agree.
class ObjectGate {
public:
    ObjectGate();
    ~ObjectGate();
    ObjectGate(const ObjectGate&) = delete;
    ObjectGate& operator=(const ObjectGate&) = delete;
    bool Ok() const noexcept { return ok_; }

private:
    std::unique_lock<std::mutex> local_;
    int fd_ = -1;
    bool ok_ = false;
};

} // namespace win::detail
