/*
 * Runs one piece of work at a time on its own thread and keeps its outcome for polling. Start
 * launches the work, Poll reports whether it still runs and then its result, and Cancel raises
 * m_stop and waits. m_lock guards the thread handle, while the result is atomic so that the worker
 * can record it without the lock.
 */
#include "shared/FilterTask.h"

#include "com/runtime.h"

namespace shared {

CFilterTask::~CFilterTask() { Cancel(); }

DWORD WINAPI CFilterTask::ThreadMain(LPVOID p)
{
    auto* self = static_cast<CFilterTask*>(p);
    const HRESULT init = CoInitialize(nullptr);
    HRESULT hr;
    try {
        // An exception leaving the thread function would end the process, so it becomes a result
        // instead.
        hr = self->m_work();
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    self->Fail(hr);
    // A success that says more than S_OK (a damaged source read as far as it went) is the
    // answer too, unless a failure came first; S_FALSE is no more than an empty stretch.
    if (SUCCEEDED(hr) && hr != S_OK && hr != S_FALSE) {
        HRESULT expected = S_OK;
        self->m_result.compare_exchange_strong(expected, hr);
    }
    if (SUCCEEDED(init))
        CoUninitialize();
    return 0;
}

HRESULT CFilterTask::Start(std::function<HRESULT()> work, bool clearStop)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_thread != nullptr) {
        DWORD code = 0;
        if (GetExitCodeThread(m_thread, &code) && code == STILL_ACTIVE)
            return E_UNEXPECTED;
        Join();
    }
    if (clearStop)
        m_stop.store(false);
    m_result.store(S_OK);
    // Result and work are set before the thread exists, because ThreadMain reads them without
    // m_lock.
    m_work = std::move(work);
    m_thread = CreateThread(nullptr, 0, &CFilterTask::ThreadMain, this, 0, nullptr);
    if (m_thread == nullptr) {
        const DWORD err = GetLastError();
        return err != 0 ? HRESULT_FROM_WIN32(err) : E_OUTOFMEMORY;
    }
    return S_OK;
}

// Called with m_lock held. The work must therefore not call Start, Poll, HasThread or Cancel: it
// would wait for the lock while the lock's holder waits for it.
void CFilterTask::Join()
{
    if (m_thread == nullptr)
        return;
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
}

HRESULT CFilterTask::Cancel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Raised before the wait, which has no time limit and lasts until the work returns.
    m_stop.store(true);
    Join();
    return S_OK;
}

bool CFilterTask::HasThread()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_thread != nullptr;
}

HRESULT CFilterTask::Poll(VARIANT_BOOL* running)
{
    if (running == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_thread != nullptr) {
        DWORD code = 0;
        if (GetExitCodeThread(m_thread, &code) && code == STILL_ACTIVE) {
            *running = VARIANT_TRUE;
            return S_OK;
        }
        Join();
    }
    *running = VARIANT_FALSE;
    return m_result.load();
}

HRESULT CFilterTask::Progress(FLOAT* progress) const
{
    if (progress == nullptr)
        return E_POINTER;
    const LONGLONG t = total.load();
    if (t <= 0)
        return E_FAIL;
    *progress = static_cast<FLOAT>(static_cast<double>(done.load()) / static_cast<double>(t));
    return S_OK;
}

HRESULT CFilterTask::Fail(HRESULT hr)
{
    if (SUCCEEDED(hr))
        return hr;
    HRESULT expected = S_OK;
    // The first failure wins: after E_OUTOFMEMORY is recorded, Fail(E_FAIL) returns E_OUTOFMEMORY.
    return m_result.compare_exchange_strong(expected, hr) ? hr : expected;
}

} // namespace shared
