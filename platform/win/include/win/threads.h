// Threads, synchronisation objects and time in the Win32 shape, over pthreads.
//
// Every HANDLE is a key into one validated table of this layer: a value that is not
// in it (closed, never issued, or a stray pointer) answers ERROR_INVALID_HANDLE and
// is never dereferenced. Apartments do not exist here; any thread may call anything.
#pragma once

#include <mutex>

#include "win/errors.h"
#include "win/lasterror.h"
#include "win/types.h"

// ---- Handles ------------------------------------------------------------------------
// Closes a handle of any kind this layer issues (threads, events, mutexes,
// semaphores, files, file mappings). Kernel objects live until their last handle is
// closed and, for threads, the thread has ended.
BOOL CloseHandle(HANDLE handle) noexcept;

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002
// Only within this process: both process handles must be GetCurrentProcess().
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD desiredAccess,
                     BOOL inheritHandle, DWORD options) noexcept;

// ---- Threads ------------------------------------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID parameter);
#define STILL_ACTIVE 259
#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) noexcept;
// The C-runtime shape: answers the handle as an integer, 0 (and errno) on failure.
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(__stdcall* start)(void*), void* parameter,
                              unsigned initFlag, unsigned* threadId) noexcept;
// Ends the calling thread with an exit code. In a thread of CreateThread this unwinds
// the thread's stack (destructors run) back to the start routine's caller.
[[noreturn]] void ExitThread(DWORD exitCode);
[[noreturn]] void _endthreadex(unsigned exitCode);
// STILL_ACTIVE while the thread runs, its exit code after.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) noexcept;
DWORD ResumeThread(HANDLE thread) noexcept;
DWORD GetThreadId(HANDLE thread) noexcept;
DWORD GetCurrentThreadId() noexcept;
DWORD GetCurrentProcessId() noexcept;
// Pseudo-handles: valid only in the calling thread (or process); need no CloseHandle.
HANDLE GetCurrentThread() noexcept;
HANDLE GetCurrentProcess() noexcept;
// Best effort. THREAD_PRIORITY_TIME_CRITICAL takes the highest real-time priority the
// process may have; when it may have none the thread silently keeps normal priority.
// The others adjust the thread's nice value where permitted. Answers TRUE for every
// valid level; GetThreadPriority answers the level last set.
BOOL SetThreadPriority(HANDLE thread, int priority) noexcept;
int GetThreadPriority(HANDLE thread) noexcept;

// ---- Waiting ------------------------------------------------------------------------
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_ABANDONED WAIT_ABANDONED_0
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
// WAIT_TIMEOUT (258) is in win/errors.h.

// Waits on threads (signalled when ended), events, mutexes and semaphores.
// WAIT_FAILED with ERROR_INVALID_HANDLE for anything else, ERROR_INVALID_PARAMETER for
// bad counts, a null array, or a handle given twice to a wait-all.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) noexcept;
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) noexcept;
inline DWORD WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL) noexcept { return WaitForSingleObject(h, ms); }

// ---- Events, mutexes, semaphores ----------------------------------------------------
// A name makes the object shared by every Create/Open of that name in this process
// (a second Create answers the same object with ERROR_ALREADY_EXISTS). Named mutexes
// are shared with the user's other processes as well, over lock files in
// $XDG_RUNTIME_DIR/harmolith (or /tmp/harmolith-<uid>); a process that dies owning one
// abandons it (the next owner's wait answers WAIT_ABANDONED_0). Events and semaphores
// are shared only within the process. A "Local\" or "Global\" prefix is ignored.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) noexcept;
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name) noexcept;
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES a, BOOL manual, BOOL initial, LPCWSTR name) noexcept
{
    return CreateEventW(a, manual, initial, name);
}
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) noexcept;
BOOL SetEvent(HANDLE event) noexcept;
BOOL ResetEvent(HANDLE event) noexcept;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name) noexcept;
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name) noexcept;
inline HANDLE CreateMutex(LPSECURITY_ATTRIBUTES a, BOOL initialOwner, LPCWSTR name) noexcept
{
    return CreateMutexW(a, initialOwner, name);
}
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) noexcept;
// ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex) noexcept;

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name) noexcept;
inline HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES a, LONG initial, LONG maximum, LPCWSTR name) noexcept
{
    return CreateSemaphoreW(a, initial, maximum, name);
}
// ERROR_TOO_MANY_POSTS when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) noexcept;

#ifndef SYNCHRONIZE // the registry layer defines the same access right
#define SYNCHRONIZE 0x00100000u
#endif
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x1F0003
#define MUTEX_ALL_ACCESS 0x1F0001

// ---- Critical sections --------------------------------------------------------------
// Recursive, as on Windows: the owning thread may enter again and must leave as often.
// The object is not copyable (copying a lock is always a fault).
struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
inline void InitializeCriticalSection(LPCRITICAL_SECTION) noexcept {}
inline BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION, DWORD) noexcept { return TRUE; }
inline BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION, DWORD, DWORD) noexcept { return TRUE; }
inline void DeleteCriticalSection(LPCRITICAL_SECTION) noexcept {}
inline void EnterCriticalSection(LPCRITICAL_SECTION cs) { cs->mutex.lock(); }
inline void LeaveCriticalSection(LPCRITICAL_SECTION cs) { cs->mutex.unlock(); }
inline BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return cs->mutex.try_lock() ? TRUE : FALSE; }

// ---- Interlocked --------------------------------------------------------------------
// Full barriers, answering the values Windows answers (new value for increment and
// decrement, old value for exchange, add and compare-exchange).
inline LONG InterlockedIncrement(LONG volatile* p) noexcept { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) noexcept { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) noexcept
{
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) noexcept
{
    return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAdd(LONG volatile* p, LONG v) noexcept { return __atomic_add_fetch(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedAnd(LONG volatile* p, LONG v) noexcept { return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedOr(LONG volatile* p, LONG v) noexcept { return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) noexcept
{
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* p) noexcept
{
    return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedDecrement64(LONGLONG volatile* p) noexcept
{
    return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchange64(LONGLONG volatile* p, LONGLONG v) noexcept
{
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchangeAdd64(LONGLONG volatile* p, LONGLONG v) noexcept
{
    return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedCompareExchange64(LONGLONG volatile* p, LONGLONG exchange, LONGLONG comparand) noexcept
{
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) noexcept
{
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) noexcept
{
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// ---- Time ---------------------------------------------------------------------------
void Sleep(DWORD milliseconds) noexcept;
inline DWORD SleepEx(DWORD milliseconds, BOOL) noexcept
{
    Sleep(milliseconds);
    return 0;
}
BOOL SwitchToThread() noexcept;
// Milliseconds of the monotonic clock; wraps after 49.7 days as on Windows.
DWORD GetTickCount() noexcept;
ULONGLONG GetTickCount64() noexcept;
DWORD timeGetTime() noexcept;
#define TIMERR_NOERROR 0
inline UINT timeBeginPeriod(UINT) noexcept { return TIMERR_NOERROR; }
inline UINT timeEndPeriod(UINT) noexcept { return TIMERR_NOERROR; }
// Nanosecond ticks of the monotonic clock; the frequency is 1e9.
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) noexcept;
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) noexcept;

void GetSystemTime(SYSTEMTIME* time) noexcept;
void GetLocalTime(SYSTEMTIME* time) noexcept;
void GetSystemTimeAsFileTime(FILETIME* time) noexcept;
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) noexcept;
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime) noexcept;
