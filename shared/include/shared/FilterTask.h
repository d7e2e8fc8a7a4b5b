// CFilterTask: the worker thread of a file filter (import or export) or of the MP3 bridge,
// with the state its owner's ICoreTask answers from: the stop flag, the frame counts and the
// first failure.
//
// The work runs on a thread of its own between CoInitialize and CoUninitialize and returns
// its result; Fail() keeps the first failure seen on any thread. Once the thread has ended,
// QueryIsTaskRunning answers FALSE together with that result (E_ABORT after a cancel), so a
// failed or refused save is never taken for a finished one. A success code of the work
// other than S_OK and S_FALSE (an import's damaged source) is answered as it came. Start reports a thread that
// could not be created.
//
// Thread: Start, Cancel, Poll and the destructor on the owner's threads (serialised by the
// task's own lock); the counters, StopRequested and Fail from the worker too.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "com/automation.h"
#include "win/errors.h"
#include "win/threads.h"
#include "win/types.h"

namespace shared {

class CFilterTask {
public:
    CFilterTask() = default;
    // Cancels and waits for a worker that still runs.
    ~CFilterTask();
    CFilterTask(const CFilterTask&) = delete;
    CFilterTask& operator=(const CFilterTask&) = delete;

    // Starts `work` on a new thread. E_UNEXPECTED while a worker runs; the thread-creation
    // error when none can be started. clearStop: export tasks clear the stop flag, imports
    // keep a cancel that came before.
    [[nodiscard]] HRESULT Start(std::function<HRESULT()> work, bool clearStop = true);
    // Sets the stop flag and waits for the worker; S_OK also when none was started.
    HRESULT Cancel();
    // ICoreTask::QueryIsTaskRunning: TRUE while the worker runs (S_OK); after its end FALSE
    // with the work's result.
    [[nodiscard]] HRESULT Poll(VARIANT_BOOL* running);
    // ICoreTask::GetProgress: done / total, E_FAIL for a total of 0 or less.
    [[nodiscard]] HRESULT Progress(FLOAT* progress) const;
    [[nodiscard]] bool HasThread();

    bool StopRequested() const { return m_stop.load(std::memory_order_relaxed); }
    // Keeps the first failure; answers it (or `hr` when it is a success).
    HRESULT Fail(HRESULT hr);
    [[nodiscard]] HRESULT Result() const { return m_result.load(); }
    void ResetResult() { m_result.store(S_OK); }

    std::atomic<LONGLONG> total{0};
    std::atomic<LONGLONG> done{0};

private:
    static DWORD WINAPI ThreadMain(LPVOID self);
    void Join(); // with m_lock held

    std::mutex m_lock;
    HANDLE m_thread = nullptr;
    std::function<HRESULT()> m_work;
    std::atomic<bool> m_stop{false};
    std::atomic<HRESULT> m_result{S_OK};
};

} // namespace shared
