// The one table of kernel-object handles, and the wait machinery shared by threads,
// events, mutexes and semaphores. Internal to platform/win.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/types.h"

namespace win::detail {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// Every waitable state change happens under SyncMutex(); a state change that may
// release a waiter calls NotifyLocked().
std::mutex& SyncMutex() noexcept;

class Waitable : public KernelObject {
public:
    // Acquires the object for thread `tid` if it is signalled (an auto-reset event
    // resets, a mutex gains an owner). Called with SyncMutex() held.
    virtual bool TryAcquireLocked(DWORD tid) = 0;
    // Takes back a TryAcquireLocked of a wait-all that could not complete.
    virtual void UndoLocked(DWORD) {}
    // How often (ms) to look again when the state can change without a notification
    // (another process's lock, an owner thread that ended); 0 when it cannot.
    virtual int PollInterval() const noexcept { return 0; }
    void NotifyLocked() noexcept
    {
        for (auto* cv : waiters_)
            cv->notify_all();
    }
    std::vector<std::condition_variable*> waiters_;
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);

template <typename T> std::shared_ptr<T> LookupAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// UTF-8 form of an object name; empty for null. Answers false for a name Windows
// would refuse (a backslash outside the Local\ or Global\ prefix, which is dropped).
[[nodiscard]] bool ObjectName(LPCWSTR name, std::string& out);

} // namespace win::detail

namespace win::detail {
// The descriptor and access of a file handle (false when it is not one).
[[nodiscard]] bool FileInfo(HANDLE file, int& fd, bool& canRead, bool& canWrite);
} // namespace win::detail
