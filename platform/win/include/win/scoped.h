// Owners that close what they hold exactly once, when they go: a POSIX file descriptor
// and a HANDLE of this layer. Every exit path of the code that holds one closes it,
// and Release hands it on when it is to outlive the scope.
//
// Thread: an owner belongs to one thread at a time, like the descriptor it holds.
#pragma once

#include <unistd.h>

#include <utility>

#include "win/threads.h"
#include "win/types.h"

namespace win {

class ScopedFd {
public:
    ScopedFd() = default;
    explicit ScopedFd(int fd) noexcept : m_fd(fd) {}
    ScopedFd(ScopedFd&& other) noexcept : m_fd(other.Release()) {}
    ScopedFd& operator=(ScopedFd&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    ~ScopedFd() { Reset(); }

    int Get() const noexcept { return m_fd; }
    bool Valid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return Valid(); }
    // The descriptor, no longer owned.
    [[nodiscard]] int Release() noexcept { return std::exchange(m_fd, -1); }
    // Closes what is held (a failed close of a descriptor given up is not reported) and
    // takes fd.
    void Reset(int fd = -1) noexcept
    {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0)
            (void)::close(old); // nothing to report to: the owner is letting it go
    }
    // Closes now and answers close's result (0, or -1 with errno), for callers that must
    // know whether buffered data reached the file.
    [[nodiscard]] int Close() noexcept
    {
        const int old = std::exchange(m_fd, -1);
        return old >= 0 ? ::close(old) : 0;
    }

private:
    int m_fd = -1;
};

// Null and INVALID_HANDLE_VALUE own nothing.
class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE handle) noexcept : m_handle(handle) {}
    ScopedHandle(ScopedHandle&& other) noexcept : m_handle(other.Release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle() { Reset(); }

    HANDLE Get() const noexcept { return m_handle; }
    bool Valid() const noexcept { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    explicit operator bool() const noexcept { return Valid(); }
    [[nodiscard]] HANDLE Release() noexcept { return std::exchange(m_handle, nullptr); }
    void Reset(HANDLE handle = nullptr) noexcept
    {
        const HANDLE old = std::exchange(m_handle, handle);
        if (old != nullptr && old != INVALID_HANDLE_VALUE)
            (void)CloseHandle(old); // a handle this owner held is one the table issued
    }

private:
    HANDLE m_handle = nullptr;
};

} // namespace win
