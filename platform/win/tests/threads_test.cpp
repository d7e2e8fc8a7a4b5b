/*
 * Checks the thread, event, wait, mutex, semaphore, critical section, interlocked, handle and
 * clock calls of win/threads.h against Windows results. Tests hold threads back with events or a
 * suspended start, look at the state, and then release them. Thread entries written as lambdas
 * capture nothing, so they reach test data through statics, and checks made inside a thread come
 * back as its exit code.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "win/threads.h"

namespace {

// Runs until its event is set, then ends with the code it was given.
struct Gate {
    // Manual reset and initially unset: once set it stays set, so the thread passes even if it
    // reaches its wait late.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD code = 0;
    ~Gate() { CloseHandle(go); }
};

// The Gate lives on the test's stack and its destructor closes the event, so a test must wait for
// the thread to end before leaving scope.
DWORD WINAPI WaitThenExit(LPVOID p)
{
    auto* g = static_cast<Gate*>(p);
    WaitForSingleObject(g->go, INFINITE);
    return g->code;
}

// Polls without a time limit, so a wake-up that never comes hangs the test. It returns on reaching
// or passing the target; callers check the exact count themselves.
void WaitUntil(const std::atomic<int>& value, int target)
{
    while (value.load() < target)
        Sleep(1);
}

} // namespace

TEST(Threads, ExitCodeIsStillActiveUntilTheThreadEnds)
{
    Gate g;
    g.code = 0x80070070u; // an HRESULT as exit code, as worker threads use it
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, WaitThenExit, &g, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(t), id);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    // The thread is still held at the gate, so its later code 0x80070070 must not show yet.
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    SetEvent(g.go);
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 0x80070070u);
    EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0); // stays signalled
    EXPECT_TRUE(CloseHandle(t));
}

TEST(Threads, SuspendedStartExitThreadAndBeginthreadex)
{
    static std::atomic<int> ran{0};
    // The static outlives one run of the test, so it is cleared for repeated runs in the same
    // process.
    ran = 0;
    HANDLE t = CreateThread(
        nullptr, 256 * 1024,
        [](LPVOID) -> DWORD {
            ran = 1;
            // ExitThread does not return, so 7 becomes the exit code and the lambda needs no
            // return statement.
            ExitThread(7);
        },
        nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    EXPECT_EQ(ran.load(), 0);
    // ResumeThread answers the suspend count from before the call: 1 for a thread created
    // suspended, which then drops to 0 and runs.
    EXPECT_EQ(ResumeThread(t), 1u);
    ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(t);

    unsigned id = 0;
    // _beginthreadex answers the handle as an integer, with 0 for failure, hence the check against
    // 0 and the casts below.
    const std::uintptr_t h = _beginthreadex(
        nullptr, 0, [](void*) -> unsigned { return 5; }, nullptr, 0, &id);
    ASSERT_NE(h, 0u);
    EXPECT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(h), INFINITE), WAIT_OBJECT_0);
    GetExitCodeThread(reinterpret_cast<HANDLE>(h), &code);
    EXPECT_EQ(code, 5u);
    CloseHandle(reinterpret_cast<HANDLE>(h));
}

TEST(Threads, HandleClosedWhileRunningIsHarmless)
{
    static HANDLE go, done;
    go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            WaitForSingleObject(go, INFINITE);
            SetEvent(done);
            return 0;
        },
        nullptr, 0, nullptr);
    // The thread cannot have ended here, because go is still unset; closing the handle only gives
    // up the reference to it.
    ASSERT_TRUE(CloseHandle(t));
    SetEvent(go); // the thread ends on its own; nothing may touch the closed handle
    // With the thread handle gone, this event is the only way to learn that the thread got past
    // its wait. It also keeps go open until then.
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    DWORD code;
    EXPECT_FALSE(GetExitCodeThread(t, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(go);
    CloseHandle(done);
}

TEST(Threads, PriorityIsBestEffort)
{
    Gate g;
    HANDLE t = CreateThread(nullptr, 0, WaitThenExit, &g, 0, nullptr);
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_NORMAL));
    // 7 lies between the named levels (2 for highest, 15 for time critical) and must be refused,
    // not rounded to a neighbour.
    EXPECT_FALSE(SetThreadPriority(t, 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
    SetEvent(g.go);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

TEST(Events, AutoResetReleasesExactlyOneWaiter)
{
    // Auto reset: a successful wait consumes the signal, so one SetEvent lets a single thread
    // through.
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    static std::atomic<int> woken{0};
    woken = 0;
    static HANDLE shared;
    shared = ev;
    std::vector<HANDLE> threads;
    for (int i = 0; i < 3; ++i)
        threads.push_back(CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                WaitForSingleObject(shared, INFINITE);
                ++woken;
                return 0;
            },
            nullptr, 0, nullptr));
    Sleep(20); // let them block
    for (int round = 1; round <= 3; ++round) {
        SetEvent(ev);
        // Wait for this round's thread before setting again: setting an event that is already
        // signalled adds nothing, so two quick sets could release just one waiter.
        WaitUntil(woken, round);
        Sleep(20); // give a wrongly released second waiter the chance to show
        EXPECT_EQ(woken.load(), round);
    }
    EXPECT_EQ(WaitForMultipleObjects(3, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT); // each set was consumed
    for (HANDLE t : threads)
        CloseHandle(t);
    CloseHandle(ev);
}

TEST(Events, ManualResetReleasesAllUntilReset)
{
    // Manual reset and initially set: waits do not consume the signal, so both zero-timeout waits
    // succeed until ResetEvent.
    HANDLE ev = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(ev));
    EXPECT_EQ(WaitForSingleObject(ev, 10), WAIT_TIMEOUT);
    CloseHandle(ev);

    HANDLE a = CreateEventW(nullptr, FALSE, TRUE, u"Local\\harmolith-test-event");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // The Local prefix names the same namespace as no prefix, so this opens the first event. Its
    // own initial state of FALSE is ignored, and the event stays signalled from its creation.
    HANDLE b = CreateEventW(nullptr, FALSE, FALSE, u"harmolith-test-event");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE c = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"harmolith-test-event");
    ASSERT_NE(c, nullptr);
    // Waiting through b takes the one signal of the shared auto-reset event, so the wait through a
    // times out.
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0); // the same object as a
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"harmolith-test-event"), nullptr); // name held by another kind
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // All three handles must go: the name lasts as long as any handle to the object, and the open
    // below expects it to be free.
    for (HANDLE h : {a, b, c})
        CloseHandle(h);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"harmolith-test-event"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Waits, AnyAllTimeoutsAndErrors)
{
    // The first two are auto reset and the third is manual reset, so index 2 stays signalled from
    // its SetEvent on, while 0 and 1 are used up by a successful wait.
    HANDLE e[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr),
                   CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 10), WAIT_TIMEOUT);
    SetEvent(e[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 10), WAIT_OBJECT_0 + 2);
    SetEvent(e[1]);
    // Both 1 and 2 are signalled here. The wait reports 1 and consumes only that one.
    EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 10), WAIT_OBJECT_0 + 1); // lowest signalled index
    SetEvent(e[1]);
    // Wait-all takes nothing unless it can take everything.
    EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 10), WAIT_TIMEOUT);
    // Event 0 was unset, so the wait-all timed out; event 1 must still hold its signal, which this
    // wait then takes.
    EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_OBJECT_0);
    SetEvent(e[0]);
    SetEvent(e[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 10), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, e, FALSE, 0), WAIT_TIMEOUT); // both auto events consumed

    // A wait for all refuses the same handle listed twice.
    const HANDLE twice[2] = {e[0], e[0]};
    struct Bad {
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    } bad[] = {
        {0, e, FALSE, ERROR_INVALID_PARAMETER},
        {MAXIMUM_WAIT_OBJECTS + 1, e, FALSE, ERROR_INVALID_PARAMETER},
        {1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {2, twice, TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(WaitForMultipleObjects(b.count, b.handles, b.all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), b.error);
    }
    for (HANDLE h : e)
        CloseHandle(h);
}

TEST(Mutexes, RecursiveOwnershipAndAbandonment)
{
    // Created already owned, so the wait below raises the ownership count to 2. That is why two
    // releases succeed later and the third fails.
    HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // owner re-enters
    static HANDLE shared;
    shared = m;
    // The last error belongs to the calling thread, so it must be checked here, straight after the
    // failed release; 1 reports that all three conditions held.
    auto tryFromOtherThread = [](LPVOID) -> DWORD {
        const DWORD r = WaitForSingleObject(shared, 0);
        const BOOL released = ReleaseMutex(shared);
        return r == WAIT_TIMEOUT && !released && GetLastError() == ERROR_NOT_OWNER ? 1 : 0;
    };
    HANDLE t = CreateThread(nullptr, 0, tryFromOtherThread, nullptr, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 1u);
    CloseHandle(t);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    // A thread that ends holding the mutex abandons it to the next waiter.
    t = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return WaitForSingleObject(shared, 0); }, nullptr, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, WAIT_OBJECT_0);
    CloseHandle(t);
    // An abandoned result still grants ownership, so the release below must succeed.
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(Semaphores, CountAndMaximum)
{
    // Starts at 1 with a maximum of 2. The first wait takes it to 0, the second times out, and
    // releasing 2 reports a previous count of 0 and fills it; one more would make 3 and is
    // refused.
    HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    CloseHandle(s);
    // The initial count may not exceed the maximum, and 3 is above 2.
    EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CriticalSections, AreRecursive)
{
    static CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // Answers whether another thread could enter. It leaves again on success, since the section
    // must be free when it is deleted.
    auto otherTries = [](LPVOID) -> DWORD {
        const BOOL got = TryEnterCriticalSection(&cs);
        if (got)
            LeaveCriticalSection(&cs);
        return got;
    };
    HANDLE t = CreateThread(nullptr, 0, otherTries, nullptr, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    // Starts at 2, which the thread never returns, so a failed exit code query cannot pass for an
    // answer.
    DWORD code = 2;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
    // Two enters need two leaves; only then can the second thread get in and answer 1.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    t = CreateThread(nullptr, 0, otherTries, nullptr, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 1u);
    CloseHandle(t);
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, AnswersWindowsValues)
{
    // Increment and decrement answer the new value, the exchange calls the old one. The value goes
    // 5, 6, 5, 9, 12, stays 12 when compared with 99, and becomes 1 when compared with 12.
    LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 99), 12); // no match: unchanged
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
    EXPECT_EQ(v, 1);
    // Needs more than 32 bits, so a call that cut the value to a LONG would show.
    LONGLONG w = 1LL << 40;
    EXPECT_EQ(InterlockedIncrement64(&w), (1LL << 40) + 1);
    EXPECT_EQ(InterlockedExchange64(&w, 3), (1LL << 40) + 1);

    static LONG counter;
    counter = 0;
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                for (int k = 0; k < 10000; ++k)
                    InterlockedIncrement(&counter);
                return 0;
            },
            nullptr, 0, nullptr));
    WaitForMultipleObjects(4, threads.data(), TRUE, INFINITE);
    // Four threads add 10000 each; a lost update would leave the total below 40000.
    EXPECT_EQ(counter, 40000);
    for (HANDLE t : threads)
        CloseHandle(t);
}

TEST(Handles, UnknownHandlesAnswerInvalidHandle)
{
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(closed);
    int local = 0;
    // The last two are the address of a plain int and a number that names no object, so a check
    // that simply followed the pointer would read memory that is no handle object.
    const HANDLE bogus[] = {nullptr, INVALID_HANDLE_VALUE, closed, reinterpret_cast<HANDLE>(&local),
                            reinterpret_cast<HANDLE>(0x1235)};
    for (HANDLE h : bogus) {
        DWORD code;
        // Cleared so that the error left by the previous round cannot satisfy the first check.
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(SetEvent(h));
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(GetExitCodeThread(h, &code));
        EXPECT_FALSE(ReleaseMutex(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    DWORD code;
    EXPECT_FALSE(GetExitCodeThread(ev, &code)); // an event is not a thread
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    HANDLE copy = nullptr;
    // With DUPLICATE_SAME_ACCESS the access argument of 0 is ignored. The copy is a second handle
    // to the same event, not a new event.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), ev, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    CloseHandle(ev);
    EXPECT_TRUE(SetEvent(copy)); // the object lives while a handle does
    EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
    CloseHandle(copy);
}

TEST(Time, ClocksAndConversions)
{
    LARGE_INTEGER f, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    // The counter is expected to tick in nanoseconds.
    EXPECT_EQ(f.QuadPart, 1000000000LL);
    QueryPerformanceCounter(&a);
    QueryPerformanceCounter(&b);
    EXPECT_LE(a.QuadPart, b.QuadPart);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    const DWORD t0 = GetTickCount();
    Sleep(2);
    // Unsigned subtraction stays right when the tick count wraps to 0. The bound is 1 although the
    // sleep is 2 ms, which leaves room for tick rounding.
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - t0), 1u);

    FILETIME ft{};
    // The third field is the weekday, so this is Thursday, 1 January 1970.
    SYSTEMTIME epoch{1970, 1, 4, 1, 0, 0, 0, 0};
    ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
    // FILETIME counts 100 ns steps from 1601: 11644473600 seconds times 10000000 gives this
    // number.
    EXPECT_EQ((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, 116444736000000000ull);
    // The weekday is given as 0 and ignored on the way in; the way back works it out from the date
    // as 6.
    SYSTEMTIME st{2026, 2, 0, 28, 23, 59, 58, 250};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 2026);
    EXPECT_EQ(back.wMonth, 2);
    EXPECT_EQ(back.wDay, 28);
    EXPECT_EQ(back.wDayOfWeek, 6); // a Saturday
    EXPECT_EQ(back.wMilliseconds, 250);
    // April has 30 days, so the date must be refused rather than carried into May.
    SYSTEMTIME bad{2026, 4, 0, 31, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2024);
}
