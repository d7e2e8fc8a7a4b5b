// The editor's task interface and its two kinds of task: CBaseTask runs its own work on a
// worker thread; CCoreTaskWrapper adapts an engine task that runs on the engine's thread.
// Every operation but Run is called on the UI thread; the owner deletes a task only after
// IsRunning has answered false.
#pragma once

#include <atomic>
#include <thread>

#include "Quillon.h"
#include "com/atl/base.h"
#include "engine/Section.h"
#include "win/cstring.h"

class IAudioTask {
public:
    virtual ~IAudioTask() = default;
    virtual bool Start() = 0;
    virtual void Cancel() = 0;
    virtual bool IsRunning() = 0;
    virtual float GetProgress() = 0;
    virtual CString GetName() = 0;
    // True when the task's output replaces `section` of the edited audio.
    virtual bool GetChangedSection(CSection& section)
    {
        (void)section;
        return false;
    }
    virtual void OnComplete() {}
    // The task's first failure once it has ended (S_OK while it runs or when it did its
    // work), so a failed import or export is never taken for a finished one.
    [[nodiscard]] virtual HRESULT GetResult() { return S_OK; }
};

class CBaseTask : public IAudioTask {
public:
    CBaseTask() = default;
    ~CBaseTask() override;
    bool Start() override;
    void Cancel() override { m_bCancel.store(true); }
    bool IsRunning() override { return m_bStarted && !m_bDone.load(); }
    HRESULT GetResult() override { return m_hrResult.load(); }

protected:
    virtual int Run() = 0;
    bool IsCancelled() const { return m_bCancel.load(); }
    // The worker keeps its first failure.
    void Fail(HRESULT hr)
    {
        HRESULT expected = S_OK;
        m_hrResult.compare_exchange_strong(expected, hr);
    }

private:
    std::thread m_thread;
    bool m_bStarted = false;
    std::atomic<bool> m_bCancel{false};
    std::atomic<bool> m_bDone{false};
    std::atomic<HRESULT> m_hrResult{S_OK};
};

class CCoreTaskWrapper : public IAudioTask {
public:
    explicit CCoreTaskWrapper(ICoreTask* task);
    ~CCoreTaskWrapper() override;
    bool Start() override;
    void Cancel() override;
    bool IsRunning() override;
    float GetProgress() override;
    CString GetName() override;
    HRESULT GetResult() override { return m_hrResult; }

private:
    CComPtr<ICoreTask> m_pTask;
    HRESULT m_hrResult = S_OK;
};
