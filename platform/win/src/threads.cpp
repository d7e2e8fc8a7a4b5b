/*
 * Carries the Win32 calls for threads, events, semaphores, mutexes, waiting and time on pthreads,
 * Linux file locks and POSIX clocks. A handle resolves to a reference-counted Waitable object, and
 * the state of these objects is read and changed under the one lock SyncMutex(), which methods
 * ending in Locked expect to be held. A wait tries to acquire its objects under that lock and,
 * failing that, leaves its condition variable on each object's waiter list and sleeps. Named
 * objects are found through a process-wide table with a lock of its own, and a named mutex also
 * has a lock file that other processes share.
 */
#include "win/threads.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ipc.h"
#include "kernel.h"
#include "win/strings.h"

using win::detail::KernelObject;
using win::detail::SyncMutex;
using win::detail::Waitable;

namespace {

// ---- Threads ------------------------------------------------------------------------

struct ThreadExit {
    // Thrown by ExitThread and caught in ThreadMain, so the destructors of the frames in between
    // run. Those frames must let it pass: a catch (...) that doesn't rethrow would cancel the
    // exit.
    DWORD code;
};

// True in threads that began in ThreadMain. ExitThread may throw only there, since elsewhere no
// handler for ThreadExit is on the stack and the process would terminate.
thread_local bool t_inOurThread = false;

// State of one thread, shared between its handles and the running thread itself. Apart from
// construction, the fields are read and written under SyncMutex().
class ThreadObject : public Waitable {
public:
    // Nothing is consumed, so once the thread has ended every wait on it succeeds, however many
    // there are.
    bool TryAcquireLocked(DWORD) override { return finished; }

    // Filled in by pthread_create while CreateThread holds SyncMutex(), so whoever holds that lock
    // and sees a nonzero tid also sees a complete value here.
    pthread_t thread{};
    // Zero until ThreadMain records the kernel's id; no running thread has the id 0.
    DWORD tid = 0;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    // Starts at 0 or 1 and is only ever lowered, by ResumeThread. It holds the thread back before
    // its start routine and doesn't stop one that is already running.
    DWORD suspendCount = 0;
    int priority = THREAD_PRIORITY_NORMAL;
    std::condition_variable resumed;
    std::condition_variable started; // tid is recorded
};

// Passes from CreateThread to ThreadMain. Its shared_ptr keeps the thread object alive until
// ThreadMain returns, even if every handle has been closed by then.
struct StartBlock {
    std::shared_ptr<ThreadObject> self;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
};

// Nice values run the other way from Windows priorities: a lower number gets more processor time,
// and going below 0 normally needs a privilege. THREAD_PRIORITY_TIME_CRITICAL doesn't reach this
// function, because ApplyPriority deals with it first.
int NiceFor(int priority) noexcept
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE: return 19;
    case THREAD_PRIORITY_LOWEST: return 10;
    case THREAD_PRIORITY_BELOW_NORMAL: return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL: return -5;
    case THREAD_PRIORITY_HIGHEST: return -10;
    default: return 0;
    }
}

// Best effort: every failure leaves the thread at the priority it had.
void ApplyPriority(pthread_t thread, DWORD tid, int priority) noexcept
{
    if (priority == THREAD_PRIORITY_TIME_CRITICAL) {
        int top = sched_get_priority_max(SCHED_FIFO);
        struct rlimit rl;
        // Without root, RLIMIT_RTPRIO caps the real-time priority that may be asked for. With a
        // maximum of 99 and a limit of 20 the request becomes 20; with a limit of 0 no request is
        // made at all.
        if (getrlimit(RLIMIT_RTPRIO, &rl) == 0 && geteuid() != 0 && rl.rlim_cur != RLIM_INFINITY &&
            static_cast<rlim_t>(top) > rl.rlim_cur)
            top = static_cast<int>(rl.rlim_cur);
        if (top > 0) {
            sched_param sp{};
            sp.sched_priority = top;
            if (pthread_setschedparam(thread, SCHED_FIFO, &sp) == 0)
                return;
        }
        return; // silently normal
    }
    // A thread that was time critical before must leave its real-time policy first, since the nice
    // value set below has no effect under SCHED_FIFO. SCHED_OTHER accepts only priority 0.
    int policy;
    sched_param sp{};
    if (pthread_getschedparam(thread, &policy, &sp) == 0 && policy != SCHED_OTHER) {
        sp.sched_priority = 0;
        pthread_setschedparam(thread, SCHED_OTHER, &sp);
    }
    // On Linux PRIO_PROCESS with a thread id changes that single thread. An id of 0 would mean the
    // caller, so `tid` must already be recorded.
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(priority));
}

// Entry point of each thread made by CreateThread: records its id, waits until it isn't suspended,
// runs the start routine, then publishes the exit code and wakes the waiters.
void* ThreadMain(void* arg)
{
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
    ThreadObject& t = *block->self;
    t_inOurThread = true;
    {
        // Blocks until CreateThread has let go of the lock, by which time the object's `thread`
        // field is set.
        std::unique_lock lock(SyncMutex());
        t.tid = GetCurrentThreadId();
        t.started.notify_all();
        // SetThreadPriority only stores the value while tid is 0, so a priority chosen before this
        // point takes effect here.
        if (t.priority != THREAD_PRIORITY_NORMAL)
            ApplyPriority(pthread_self(), t.tid, t.priority);
        // Passes at once for a thread not created suspended. The wait gives up the lock, so
        // ResumeThread can get in and lower the count.
        t.resumed.wait(lock, [&] { return t.suspendCount == 0; });
    }
    DWORD code;
    try {
        code = block->start(block->parameter);
    } catch (const ThreadExit& e) {
        code = e.code;
    }
    {
        // Code and flag change under one lock, so nobody can see `finished` with the old exit
        // code. Notifying before the lock is released lets waiters find the thread signaled when
        // they retry.
        std::lock_guard lock(SyncMutex());
        t.exitCode = code;
        t.finished = true;
        t.NotifyLocked();
    }
    return nullptr;
}

std::shared_ptr<ThreadObject> ThreadFrom(HANDLE h) { return win::detail::LookupAs<ThreadObject>(h); }

// The constants Windows itself uses for these. PSEUDO_THREAD means whichever thread passes it, so
// the functions that accept it compare against it before they look up a handle.
#define PSEUDO_THREAD (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)))
#define PSEUDO_PROCESS (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

} // namespace

// The attributes are ignored, and of the flags only CREATE_SUSPENDED has an effect. On failure the
// result is null with the last error set, and the handle table entry is taken back if the thread
// could not be started.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) noexcept
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        auto object = std::make_shared<ThreadObject>();
        object->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
        auto block = std::make_unique<StartBlock>(StartBlock{object, start, parameter});
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // Nobody joins these threads; their end is reported through `finished`, so the system may
        // reclaim each one as soon as it returns.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // A new thread starts at normal priority, whatever its creator runs at (a real-time
        // thread's helpers would otherwise inherit its policy); SetThreadPriority raises it.
        sched_param normal{};
        // Without explicit scheduling the policy and priority set next would be ignored in favour
        // of the creator's.
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
        pthread_attr_setschedparam(&attr, &normal);
        // Zero keeps the default stack size. Other sizes are raised to the minimum and then to
        // whole pages: with a minimum of 16384 and pages of 4096, 5000 becomes 16384 and 100000
        // becomes 25 pages, 102400.
        if (stackSize > 0) {
            const long page = sysconf(_SC_PAGESIZE);
            SIZE_T size =
                stackSize < static_cast<SIZE_T>(PTHREAD_STACK_MIN) ? static_cast<SIZE_T>(PTHREAD_STACK_MIN) : stackSize;
            size = (size + static_cast<SIZE_T>(page) - 1) / static_cast<SIZE_T>(page) * static_cast<SIZE_T>(page);
            pthread_attr_setstacksize(&attr, size);
        }
        // The table entry exists before the thread runs, so the thread may close or
        // wait on its own handle at once.
        HANDLE handle = win::detail::InsertHandle(object);
        std::unique_lock lock(SyncMutex()); // the new thread records its id under this lock
        const int err = pthread_create(&object->thread, &attr, ThreadMain, block.get());
        pthread_attr_destroy(&attr);
        if (err != 0) {
            lock.unlock();
            win::detail::RemoveHandle(handle);
            // pthread_create returns its error instead of setting errno; EAGAIN is its answer when
            // resources for another thread are lacking.
            SetLastError(err == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : win::Win32ErrorFromErrno(err));
            return nullptr;
        }
        // ThreadMain owns the block from here on, so it is given up without being deleted. On the
        // failure path above it is still freed here.
        block.release();
        lock.unlock();
        // This also works for a suspended thread, because ThreadMain records its id before it
        // waits to be resumed.
        if (threadId) {
            // The id is the kernel's; wait the moment it takes the thread to record it.
            std::unique_lock wait(SyncMutex());
            object->started.wait(wait, [&] { return object->tid != 0 || object->finished; });
            *threadId = object->tid;
        }
        return handle;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// Same as CreateThread but reports the way the C runtime does: 0 with errno set. Every
// CreateThread failure comes out as EAGAIN.
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(__stdcall* start)(void*), void* parameter,
                              unsigned initFlag, unsigned* threadId) noexcept
{
    if (!start) {
        errno = EINVAL;
        return 0;
    }
    // The start routine's unsigned result is read as a DWORD through the cast below, so both must
    // have the same size.
    static_assert(sizeof(unsigned) == sizeof(DWORD));
    DWORD id = 0;
    // The id is asked for only when the caller wants it, which otherwise spares the wait for the
    // new thread to record it.
    HANDLE h = CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), stackSize,
                            reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(start)), parameter,
                            initFlag, threadId ? &id : nullptr);
    if (!h) {
        errno = EAGAIN;
        return 0;
    }
    if (threadId)
        *threadId = id;
    return reinterpret_cast<std::uintptr_t>(h);
}

// Doesn't return. In a thread from CreateThread the code travels in the exception to ThreadMain,
// which stores it; in other threads there is no thread object to hold it, and it is dropped.
void ExitThread(DWORD exitCode)
{
    if (t_inOurThread)
        throw ThreadExit{exitCode};
    pthread_exit(nullptr);
}

void _endthreadex(unsigned exitCode) { ExitThread(exitCode); }

// A thread that itself ends with the value STILL_ACTIVE (259) can't be told from a running one
// here; waiting on the handle can tell them apart.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) noexcept
{
    auto t = ThreadFrom(thread);
    if (!t)
        return win::Fail(ERROR_INVALID_HANDLE);
    if (!exitCode)
        return win::Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(SyncMutex());
    *exitCode = t->finished ? t->exitCode : STILL_ACTIVE;
    return TRUE;
}

// Answers the count before the call, or -1 on a bad handle. For a thread created suspended the
// first call returns 1 and lets it run, and a second returns 0 and changes nothing.
DWORD ResumeThread(HANDLE thread) noexcept
{
    auto t = ThreadFrom(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    std::lock_guard lock(SyncMutex());
    const DWORD previous = t->suspendCount;
    if (t->suspendCount > 0 && --t->suspendCount == 0)
        t->resumed.notify_all();
    return previous;
}

DWORD GetThreadId(HANDLE thread) noexcept
{
    if (thread == PSEUDO_THREAD)
        return GetCurrentThreadId();
    auto t = ThreadFrom(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::unique_lock lock(SyncMutex());
    // A handle can be used by the new thread or others before the id is recorded, so this may
    // block for the short time until ThreadMain gets that far.
    t->started.wait(lock, [&] { return t->tid != 0 || t->finished; });
    return t->tid;
}

// Not cached: a cached id would be wrong in the child of a fork().
DWORD GetCurrentThreadId() noexcept { return static_cast<DWORD>(gettid()); }

DWORD GetCurrentProcessId() noexcept { return static_cast<DWORD>(getpid()); }
HANDLE GetCurrentThread() noexcept { return PSEUDO_THREAD; }
HANDLE GetCurrentProcess() noexcept { return PSEUDO_PROCESS; }

namespace {
// The priority last asked for through the pseudo handle. It is the requested value, kept even if
// the system refused to apply it.
thread_local int t_ownPriority = THREAD_PRIORITY_NORMAL;
}

// Accepts the two outer levels and the unbroken range from lowest to highest, -2 to 2, so 5 for
// example is refused. Success means the request was taken, not that the system granted it.
BOOL SetThreadPriority(HANDLE thread, int priority) noexcept
{
    if (!(priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
          (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST)))
        return win::Fail(ERROR_INVALID_PARAMETER);
    if (thread == PSEUDO_THREAD) {
        t_ownPriority = priority;
        ApplyPriority(pthread_self(), GetCurrentThreadId(), priority);
        return TRUE;
    }
    auto t = ThreadFrom(thread);
    if (!t)
        return win::Fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(SyncMutex());
    t->priority = priority;
    // Not started yet: the thread applies it itself. Ended: nothing to change. While
    // `finished` is false under the lock, the thread has not returned and `thread` is valid.
    if (t->tid != 0 && !t->finished)
        ApplyPriority(t->thread, t->tid, priority);
    return TRUE;
}

int GetThreadPriority(HANDLE thread) noexcept
{
    if (thread == PSEUDO_THREAD)
        return t_ownPriority;
    auto t = ThreadFrom(thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    std::lock_guard lock(SyncMutex());
    return t->priority;
}

// ---- Events, semaphores, mutexes ----------------------------------------------------

namespace {

// An auto-reset event is consumed by the wait that acquires it and so lets one waiter through per
// signal; a manual-reset event stays signaled until ResetLocked.
class EventObject : public Waitable {
public:
    EventObject(bool manual, bool signaled) : manual_(manual), signaled_(signaled) {}
    bool TryAcquireLocked(DWORD) override
    {
        if (!signaled_)
            return false;
        if (!manual_)
            signaled_ = false;
        return true;
    }
    // Gives back what TryAcquireLocked took when a wait for all objects can't be completed. A
    // manual-reset event lost nothing, so there is nothing to restore.
    void UndoLocked(DWORD) override
    {
        if (!manual_)
            signaled_ = true;
    }
    // Signals aren't counted: setting an auto-reset event twice before anyone waits still releases
    // only one wait.
    void SetLocked()
    {
        signaled_ = true;
        NotifyLocked();
    }
    void ResetLocked() { signaled_ = false; }

private:
    bool manual_;
    bool signaled_;
};

// Keeps 0 <= count_ <= maximum_; CreateSemaphoreW checks the starting values and ReleaseLocked the
// later ones.
class SemaphoreObject : public Waitable {
public:
    SemaphoreObject(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}
    bool TryAcquireLocked(DWORD) override { return count_ > 0 ? (--count_, true) : false; }
    void UndoLocked(DWORD) override { ++count_; }
    bool ReleaseLocked(LONG n, LONG* previous)
    {
        // Compared by subtraction because count_ + n could overflow: with a maximum of 2147483647
        // and a count of 1, releasing 2147483647 is refused since only 2147483646 fit. A refused
        // release changes nothing and leaves `previous` unwritten.
        if (n > maximum_ - count_)
            return false;
        if (previous)
            *previous = count_;
        count_ += n;
        NotifyLocked();
        return true;
    }

private:
    LONG count_;
    LONG maximum_;
};

// Cross-process state of a named mutex lives in a lock file: byte 0 is held
// exclusively by the owning process, byte 1 shared by every process that has the
// mutex open (so the last one out removes the file), and byte 2 of the contents is
// 1 while owned, so an owner that died holding it is seen as abandoned.
class MutexObject : public Waitable {
public:
    ~MutexObject() override
    {
        if (fd_ < 0)
            return;
        // The same gate that OpenMutexFile holds from opening the file to locking byte 1. Checking
        // and removing under it keeps the file from vanishing between those two steps of another
        // process.
        win::detail::ObjectGate gate;
        if (gate.Ok() && !win::detail::OthersHoldLock(fd_, 1, 1))
            unlink(path_.c_str());
        close(fd_);
    }

    // 0: not acquired, 1: acquired, 2: acquired but abandoned by its previous owner.
    int Acquire(DWORD tid)
    {
        // Repeated acquisition by the owner only counts up, and needs as many releases. At INT_MAX
        // a further one is refused rather than allowed to overflow.
        if (owner_ == tid) {
            if (count_ == INT_MAX)
                return 0;
            ++count_;
            return 1;
        }
        bool abandoned = false;
        if (owner_ != 0) {
            // An owner thread that has ended abandoned the mutex.
            if (syscall(SYS_tgkill, getpid(), static_cast<pid_t>(owner_), 0) == 0 || errno != ESRCH)
                return 0;
            // For a named mutex this process still holds byte 0 and the mark is still 1, so taking
            // over from an ended thread changes only the fields in memory.
            abandoned = true;
        } else if (fd_ >= 0) {
            if (!win::detail::OfdLock(fd_, F_WRLCK, 0, 1, false))
                return 0;
            // The lock was free, yet a mark of 1 means its last holder never went through
            // ReleaseLocked: the kernel drops such a lock when the holder's descriptor is closed,
            // as at process death. A new file is empty, so the read returns 0 bytes and nothing
            // counts as abandoned.
            char mark = 0;
            if (pread(fd_, &mark, 1, 2) == 1 && mark == 1)
                abandoned = true;
            // Set while owning and cleared on release, so it survives in the file if this process
            // dies in between.
            mark = 1;
            (void)!pwrite(fd_, &mark, 1, 2);
        }
        owner_ = tid;
        count_ = 1;
        return abandoned ? 2 : 1;
    }
    // The interface can only say yes or no, so the finer answer is kept for LastAcquire. It
    // describes the latest attempt by any thread and must be read before SyncMutex() is released.
    bool TryAcquireLocked(DWORD tid) override { return (lastAcquire_ = Acquire(tid)) != 0; }
    void UndoLocked(DWORD tid) override { ReleaseLocked(tid); }
    // Another process's release sends no notification; an owner thread that ends
    // without releasing sends none either, but that is rare and may be seen later.
    int PollInterval() const noexcept override { return fd_ >= 0 ? 2 : owner_ != 0 ? 50 : 0; }
    int LastAcquire() const noexcept { return lastAcquire_; }

    // False if the caller isn't the owner. After three acquisitions the first two releases only
    // count down; the third frees the mutex and wakes waiters.
    bool ReleaseLocked(DWORD tid)
    {
        if (owner_ != tid || count_ == 0)
            return false;
        if (--count_ == 0) {
            owner_ = 0;
            if (fd_ >= 0) {
                // The mark must be cleared before the lock is dropped. The other way round,
                // another process could take the mutex and write 1, and this write would then wipe
                // out its mark.
                const char mark = 0;
                (void)!pwrite(fd_, &mark, 1, 2);
                // Releasing a lock this descriptor holds does not fail in a way a releaser
                // could act on; the mark above already says the mutex is free.
                (void)win::detail::OfdUnlock(fd_, 0, 1);
            }
            NotifyLocked();
        }
        return true;
    }

    // Filled in by OpenMutexFile before the object is shared. An fd_ of -1 means an unnamed mutex,
    // which lives in this process only and skips all file work.
    int fd_ = -1;
    std::string path_;

private:
    // Kernel id of the owning thread, or 0 while free. The file lock belongs to the open file as a
    // whole, so it is this field that keeps threads of one process apart.
    DWORD owner_ = 0;
    int count_ = 0;
    int lastAcquire_ = 0;
};

// Named objects of this process, shared by every Create/Open of the name.
std::mutex& NamesMutex()
{
    // Never destroyed, so it can still be used while static objects are torn down at exit.
    static std::mutex* m = new std::mutex;
    return *m;
}
// Use only with NamesMutex() held. The weak references don't keep an object alive; an entry whose
// object is gone stays until its name is looked up or created again.
std::map<std::string, std::weak_ptr<KernelObject>>& Names()
{
    static auto* names = new std::map<std::string, std::weak_ptr<KernelObject>>;
    return *names;
}

// Answers the handle of an existing named object of type T, or null with the error set
// (ERROR_INVALID_HANDLE when the name belongs to another kind).
template <typename T> HANDLE OpenExisting(const std::string& name, std::shared_ptr<KernelObject>& found)
{
    // The caller holds NamesMutex(). With a null result, `found` tells the cases apart: empty if
    // nothing has the name, set if an object of another kind does.
    auto it = Names().find(name);
    if (it == Names().end() || !(found = it->second.lock())) {
        if (it != Names().end())
            Names().erase(it); // its object is gone
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!std::dynamic_pointer_cast<T>(found)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HANDLE h = win::detail::InsertHandle(found);
    // Creating callers pass this on to report that the object was there before; OpenNamed replaces
    // it with success.
    SetLastError(ERROR_ALREADY_EXISTS);
    return h;
}

// Shared path of the Create functions. `make` builds the object for a name, empty for an unnamed
// one, and returns null with the last error set if it can't. A successful call ends with
// ERROR_SUCCESS, or with ERROR_ALREADY_EXISTS if the name was in use.
template <typename T, typename Make> HANDLE CreateNamed(LPCWSTR name, Make make) noexcept
{
    try {
        std::string n;
        if (!win::detail::ObjectName(name, n)) {
            SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
        if (n.empty()) {
            std::shared_ptr<T> object = make(std::string());
            if (!object)
                return nullptr;
            HANDLE h = win::detail::InsertHandle(object);
            SetLastError(ERROR_SUCCESS);
            return h;
        }
        // Held from the lookup until the new object is in the table, so two threads creating the
        // same name get one object, not two.
        std::lock_guard lock(NamesMutex());
        std::shared_ptr<KernelObject> found;
        if (HANDLE h = OpenExisting<T>(n, found))
            return h;
        if (found) // a different kind holds the name
            return nullptr;
        std::shared_ptr<T> object = make(n);
        if (!object)
            return nullptr;
        Names()[n] = object;
        HANDLE h = win::detail::InsertHandle(object);
        // ERROR_ALREADY_EXISTS here comes from `make`, when another process has the mutex open.
        // Anything else is reset, such as the ERROR_FILE_NOT_FOUND that the failed lookup above
        // left behind.
        SetLastError(GetLastError() == ERROR_ALREADY_EXISTS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return h;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// Finds objects of this process only. A null name and an empty one fail with different errors,
// since an open has no unnamed case.
template <typename T> HANDLE OpenNamed(LPCWSTR name) noexcept
{
    try {
        std::string n;
        if (!name) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (!win::detail::ObjectName(name, n) || n.empty()) {
            SetLastError(ERROR_INVALID_NAME);
            return nullptr;
        }
        std::lock_guard lock(NamesMutex());
        std::shared_ptr<KernelObject> found;
        HANDLE h = OpenExisting<T>(n, found);
        if (h)
            SetLastError(ERROR_SUCCESS);
        return h;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

std::u16string Widen(LPCSTR s) { return win::Utf8ToUtf16(s); }

// Opens (creating when asked) the lock file of a named mutex; answers whether
// another process already had it open through `existed`.
bool OpenMutexFile(const std::string& name, bool create, MutexObject& m, bool& existed)
{
    std::string dir;
    const std::string encoded = win::detail::EncodeObjectName(name);
    if (encoded.empty()) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    if (!win::detail::RuntimeDirectory(dir))
        return win::FailFromErrno();
    win::detail::ObjectGate gate;
    if (!gate.Ok())
        return win::FailFromErrno();
    const std::string path = dir + "/mutex-" + encoded;
    // Finding the file already there is normal, so creation isn't exclusive. O_NOFOLLOW refuses a
    // symbolic link in its place, and O_CLOEXEC keeps the descriptor, with its locks, out of
    // programs started by exec.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
    if (fd < 0)
        return win::FailFromErrno();
    // What counts is a lock on byte 1, not the presence of the file, which may have been left
    // behind.
    existed = win::detail::OthersHoldLock(fd, 1, 1);
    if (!existed && !create) {
        close(fd); // a file left by a process that died with it open
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Held as long as the object lives; it is what other processes find when they check whether
    // the mutex is open. Being shared, it doesn't shut them out.
    if (!win::detail::OfdLock(fd, F_RDLCK, 1, 1, false)) {
        // Saved first because close may overwrite errno.
        const int err = errno;
        close(fd);
        return win::FailFromErrno(err);
    }
    // From here the MutexObject's destructor closes the descriptor; the exits above close it
    // themselves.
    m.fd_ = fd;
    m.path_ = path;
    return true;
}

} // namespace

// If the name already exists, the existing event is returned as it is, and the mode and initial
// state passed here are ignored.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) noexcept
{
    return CreateNamed<EventObject>(name, [&](const std::string&) {
        return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
    });
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES a, BOOL manualReset, BOOL initialState, LPCSTR name) noexcept
{
    try {
        if (!name)
            return CreateEventW(a, manualReset, initialState, nullptr);
        return CreateEventW(a, manualReset, initialState, Widen(name).c_str());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) noexcept { return OpenNamed<EventObject>(name); }

BOOL SetEvent(HANDLE event) noexcept
{
    auto e = win::detail::LookupAs<EventObject>(event);
    if (!e)
        return win::Fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(SyncMutex());
    e->SetLocked();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) noexcept
{
    auto e = win::detail::LookupAs<EventObject>(event);
    if (!e)
        return win::Fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(SyncMutex());
    e->ResetLocked();
    return TRUE;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) noexcept
{
    // Checked before the name is looked up, so bad counts fail even if the semaphore exists. A
    // starting count of 0 is valid.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamed<SemaphoreObject>(
        name, [&](const std::string&) { return std::make_shared<SemaphoreObject>(initialCount, maximumCount); });
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) noexcept
{
    auto s = win::detail::LookupAs<SemaphoreObject>(semaphore);
    if (!s)
        return win::Fail(ERROR_INVALID_HANDLE);
    if (releaseCount <= 0)
        return win::Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(SyncMutex());
    return s->ReleaseLocked(releaseCount, previousCount) ? TRUE : win::Fail(ERROR_TOO_MANY_POSTS);
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) noexcept
{
    HANDLE h = CreateNamed<MutexObject>(name, [&](const std::string& n) -> std::shared_ptr<MutexObject> {
        auto m = std::make_shared<MutexObject>();
        bool existed = false;
        // An unnamed mutex needs no file. On failure OpenMutexFile has already set the error that
        // the caller will see.
        if (!n.empty() && !OpenMutexFile(n, true, *m, existed))
            return nullptr;
        // CreateNamed reads this value after the lambda returns, which is how a mutex open in
        // another process gets reported as existing.
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return m;
    });
    // As on Windows, the initial ownership is only taken by the creator of the mutex.
    if (h && initialOwner && GetLastError() != ERROR_ALREADY_EXISTS) {
        auto m = win::detail::LookupAs<MutexObject>(h);
        std::lock_guard lock(SyncMutex());
        m->Acquire(GetCurrentThreadId());
    }
    return h;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES a, BOOL initialOwner, LPCSTR name) noexcept
{
    try {
        if (!name)
            return CreateMutexW(a, initialOwner, nullptr);
        return CreateMutexW(a, initialOwner, Widen(name).c_str());
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) noexcept
{
    // Opened in this process already?
    if (HANDLE h = OpenNamed<MutexObject>(name))
        return h;
    // Only a name unknown to this process is worth looking up among the lock files; any other
    // error is final.
    if (GetLastError() != ERROR_FILE_NOT_FOUND)
        return nullptr;
    // Looks in the table again under its lock, so a mutex that another thread has added since the
    // first lookup is found rather than opened twice. Without O_CREAT the lambda succeeds only if
    // another process has the mutex open.
    return CreateNamed<MutexObject>(name, [&](const std::string& n) -> std::shared_ptr<MutexObject> {
        auto m = std::make_shared<MutexObject>();
        bool existed = false;
        if (!OpenMutexFile(n, false, *m, existed))
            return nullptr;
        SetLastError(ERROR_SUCCESS);
        return m;
    });
}

BOOL ReleaseMutex(HANDLE mutex) noexcept
{
    auto m = win::detail::LookupAs<MutexObject>(mutex);
    if (!m)
        return win::Fail(ERROR_INVALID_HANDLE);
    std::lock_guard lock(SyncMutex());
    return m->ReleaseLocked(GetCurrentThreadId()) ? TRUE : win::Fail(ERROR_NOT_OWNER);
}

// ---- Waiting ------------------------------------------------------------------------

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) noexcept
{
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

// Each round tries to acquire under SyncMutex(), and if that fails sleeps until notified, until
// the next poll is due or until the deadline, then tries again.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) noexcept
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // These references keep the objects alive through the wait even if another thread closes the
    // handles.
    std::shared_ptr<Waitable> objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = win::detail::LookupAs<Waitable>(handles[i]);
        if (!objects[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        // Waiting for all refuses duplicates, since one auto-reset event, for example, could not
        // be taken twice. Objects are compared, not handles, so two handles to one object are
        // caught too.
        if (waitAll)
            for (DWORD j = 0; j < i; ++j)
                if (objects[j] == objects[i]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    }
    using Clock = std::chrono::steady_clock;
    const bool forever = milliseconds == INFINITE;
    // Fixed once, so early wakeups and polling don't lengthen the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    const DWORD tid = GetCurrentThreadId();
    // The index is added only when waiting for any object: an abandoned mutex at index 2 gives
    // WAIT_ABANDONED_0 + 2. Call it with the lock still held after acquiring, because it reads
    // LastAcquire.
    auto resultFor = [&](DWORD i) -> DWORD {
        auto* m = dynamic_cast<MutexObject*>(objects[i].get());
        return (m && m->LastAcquire() == 2 ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + (waitAll ? 0 : i);
    };
    try {
        std::condition_variable cv;
        std::unique_lock lock(SyncMutex());
        for (;;) {
            if (!waitAll) {
                // Tried in order, so the lowest index wins when several are ready, and later
                // objects aren't touched.
                for (DWORD i = 0; i < count; ++i)
                    if (objects[i]->TryAcquireLocked(tid))
                        return resultFor(i);
            } else {
                // All or nothing: objects are taken in order until one isn't ready, and those
                // already taken are given back in reverse. If the third of three fails, `got` is 2
                // and objects 1 and 0 are undone, so a partial set is never held while sleeping.
                DWORD got = 0;
                while (got < count && objects[got]->TryAcquireLocked(tid))
                    ++got;
                if (got == count) {
                    for (DWORD i = 0; i < count; ++i)
                        if (resultFor(i) != WAIT_OBJECT_0)
                            return WAIT_ABANDONED_0;
                    return WAIT_OBJECT_0;
                }
                while (got > 0)
                    objects[--got]->UndoLocked(tid);
            }
            // The shortest nonzero interval among the objects; 0, 50 and 2 give 2. It stays 0 if
            // every object announces its own changes.
            int poll = 0;
            for (DWORD i = 0; i < count; ++i) {
                const int interval = objects[i]->PollInterval();
                if (interval > 0 && (poll == 0 || interval < poll))
                    poll = interval;
            }
            // Tested after the attempt, so a timeout of 0 still makes one try before it reports
            // WAIT_TIMEOUT.
            const Clock::time_point now = Clock::now();
            if (!forever && now >= deadline)
                return WAIT_TIMEOUT;
            // Registered under the same lock as the failed attempt and released only by the wait
            // itself, so a signal can't slip in between unseen.
            for (DWORD i = 0; i < count; ++i)
                objects[i]->waiters_.push_back(&cv);
            Clock::time_point until = forever ? Clock::time_point::max() : deadline;
            if (poll > 0 && now + std::chrono::milliseconds(poll) < until)
                until = now + std::chrono::milliseconds(poll);
            if (until == Clock::time_point::max())
                cv.wait(lock);
            else
                cv.wait_until(lock, until);
            // `cv` lives on this stack, so its address must be off every list before the function
            // returns. One entry is erased per index, which also balances an object listed twice.
            for (DWORD i = 0; i < count; ++i) {
                auto& w = objects[i]->waiters_;
                for (auto it = w.begin(); it != w.end(); ++it)
                    if (*it == &cv) {
                        w.erase(it);
                        break;
                    }
            }
        }
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
    }
}

// ---- Time ---------------------------------------------------------------------------

namespace {

// Counts from an arbitrary start and isn't moved by changes to the wall clock. 64 bits of
// nanoseconds last about 584 years.
ULONGLONG MonotonicNanoseconds() noexcept
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000000000ull + static_cast<ULONGLONG>(ts.tv_nsec);
}

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kEpochDelta = 116444736000000000ull;

// struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. Milliseconds
// are cut off, not rounded: 999999999 ns gives 999.
void FromTm(const tm& t, long nanoseconds, SYSTEMTIME* out) noexcept
{
    out->wYear = static_cast<WORD>(t.tm_year + 1900);
    out->wMonth = static_cast<WORD>(t.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    out->wDay = static_cast<WORD>(t.tm_mday);
    out->wHour = static_cast<WORD>(t.tm_hour);
    out->wMinute = static_cast<WORD>(t.tm_min);
    out->wSecond = static_cast<WORD>(t.tm_sec);
    out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

} // namespace

void Sleep(DWORD milliseconds) noexcept
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        // pause returns after each handled signal, hence the loop.
        for (;;)
            pause();
    }
    // 2500 ms becomes 2 s and 500000000 ns. After an interrupting signal nanosleep stores the time
    // left in the same variable, so the loop sleeps the remainder instead of starting over.
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

BOOL SwitchToThread() noexcept { return sched_yield() == 0 ? TRUE : FALSE; }
// The low 32 bits of the millisecond count, wrapping to 0 after about 49.7 days. Unsigned
// subtraction of two readings stays right across one wrap.
DWORD GetTickCount() noexcept { return static_cast<DWORD>(GetTickCount64()); }
ULONGLONG GetTickCount64() noexcept { return MonotonicNanoseconds() / 1000000ull; }
DWORD timeGetTime() noexcept { return GetTickCount(); }

// Ticks are nanoseconds, which must agree with the 1000000000 per second that
// QueryPerformanceFrequency reports.
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) noexcept
{
    if (!counter)
        return win::Fail(ERROR_NOACCESS);
    counter->QuadPart = static_cast<LONGLONG>(MonotonicNanoseconds());
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) noexcept
{
    if (!frequency)
        return win::Fail(ERROR_NOACCESS);
    frequency->QuadPart = 1000000000LL;
    return TRUE;
}

void GetSystemTime(SYSTEMTIME* time) noexcept
{
    if (!time)
        return;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    gmtime_r(&ts.tv_sec, &t);
    FromTm(t, ts.tv_nsec, time);
}

void GetLocalTime(SYSTEMTIME* time) noexcept
{
    if (!time)
        return;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    FromTm(t, ts.tv_nsec, time);
}

void GetSystemTimeAsFileTime(FILETIME* time) noexcept
{
    if (!time)
        return;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Seconds and nanoseconds are both brought to 100-ns units and moved to the 1601 epoch: one
    // second after the start of 1970 gives 116444736010000000.
    const ULONGLONG v =
        kEpochDelta + static_cast<ULONGLONG>(ts.tv_sec) * 10000000ull + static_cast<ULONGLONG>(ts.tv_nsec) / 100;
    time->dwLowDateTime = static_cast<DWORD>(v);
    time->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) noexcept
{
    if (!fileTime || !systemTime)
        return win::Fail(ERROR_INVALID_PARAMETER);
    const ULONGLONG v = (static_cast<ULONGLONG>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    // The top bit must be clear, which also lets the value be treated as signed in the next step.
    if (v >= 0x8000000000000000ull)
        return win::Fail(ERROR_INVALID_PARAMETER);
    const LONGLONG units = static_cast<LONGLONG>(v) - static_cast<LONGLONG>(kEpochDelta);
    LONGLONG seconds = units / 10000000;
    LONGLONG rest = units % 10000000;
    // Division rounds toward zero, so times before 1970 need a correction. One unit before the
    // epoch gives 0 seconds and a rest of -1, which becomes -1 seconds and 9999999, that is
    // 23:59:59.999 on 31 December 1969.
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    const time_t t = static_cast<time_t>(seconds);
    tm out{};
    if (!gmtime_r(&t, &out))
        return win::Fail(ERROR_INVALID_PARAMETER);
    FromTm(out, static_cast<long>(rest * 100), systemTime);
    return TRUE;
}

// wDayOfWeek is ignored. The year may not lie before 1601, where FILETIME starts at 0, and leap
// seconds are refused.
BOOL SystemTimeToFileTime(const SYSTEMTIME* s, FILETIME* fileTime) noexcept
{
    if (!s || !fileTime || s->wMonth < 1 || s->wMonth > 12 || s->wDay < 1 || s->wDay > 31 || s->wHour > 23 ||
        s->wMinute > 59 || s->wSecond > 59 || s->wMilliseconds > 999 || s->wYear < 1601 || s->wYear > 30827)
        return win::Fail(ERROR_INVALID_PARAMETER);
    tm t{};
    t.tm_year = s->wYear - 1900;
    t.tm_mon = s->wMonth - 1;
    t.tm_mday = s->wDay;
    t.tm_hour = s->wHour;
    t.tm_min = s->wMinute;
    t.tm_sec = s->wSecond;
    // timegm takes the fields as UTC and normalizes them in place: 31 April becomes 1 May, so a
    // changed day shows that the date doesn't exist.
    const time_t seconds = timegm(&t);
    if (t.tm_mday != s->wDay) // 31 April and the like
        return win::Fail(ERROR_INVALID_PARAMETER);
    // Summed as signed numbers because `seconds` is negative before 1970. For 1 January 1601 it is
    // -11644473600, which cancels kEpochDelta exactly and gives 0.
    const ULONGLONG v =
        static_cast<ULONGLONG>(static_cast<LONGLONG>(kEpochDelta) + static_cast<LONGLONG>(seconds) * 10000000LL +
                               static_cast<LONGLONG>(s->wMilliseconds) * 10000LL);
    fileTime->dwLowDateTime = static_cast<DWORD>(v);
    fileTime->dwHighDateTime = static_cast<DWORD>(v >> 32);
    return TRUE;
}
