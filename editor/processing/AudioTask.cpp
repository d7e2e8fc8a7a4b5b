#include "AudioTask.h"

#include "com/com.h"

CBaseTask::~CBaseTask()
{
    // An owner that broke the rule still must not leave a thread running on a dead object.
    if (m_thread.joinable()) {
        Cancel();
        m_thread.join();
    }
}

bool CBaseTask::Start()
{
    if (m_bStarted)
        return false;
    m_bCancel.store(false);
    m_bDone.store(false);
    try {
        m_thread = std::thread([this] {
            CoInitialize(nullptr);
            Run();
            CoUninitialize();
            m_bDone.store(true);
        });
    } catch (...) {
        // No thread could be made: the task ends at once with that failure, so its owner
        // reports it instead of taking the task for one that did its work.
        Fail(E_OUTOFMEMORY);
        return false;
    }
    m_bStarted = true;
    return true;
}

CCoreTaskWrapper::CCoreTaskWrapper(ICoreTask* task) : m_pTask(task) {}

CCoreTaskWrapper::~CCoreTaskWrapper() { m_pTask.Release(); }

bool CCoreTaskWrapper::Start()
{
    if (!m_pTask)
        return false;
    HRESULT hr = m_pTask->Start();
    if (hr != S_OK)
        m_hrResult = FAILED(hr) ? hr : E_FAIL;
    return hr == S_OK;
}

void CCoreTaskWrapper::Cancel()
{
    if (m_pTask)
        m_pTask->Cancel();
}

bool CCoreTaskWrapper::IsRunning()
{
    if (!m_pTask || FAILED(m_hrResult))
        return false;
    VARIANT_BOOL running = VARIANT_FALSE;
    HRESULT hr = m_pTask->QueryIsTaskRunning(&running);
    if (running == VARIANT_TRUE)
        return true;
    // After the end the answer is the task's own result (its first failure, or a success
    // code such as a damaged source that was read as far as it went).
    m_hrResult = hr;
    return false;
}

float CCoreTaskWrapper::GetProgress()
{
    FLOAT p = 0;
    if (m_pTask)
        m_pTask->GetProgress(&p);
    return p;
}

CString CCoreTaskWrapper::GetName()
{
    CComBSTR name;
    if (m_pTask)
        m_pTask->GetName(&name);
    return CString(name ? name.m_str : u"");
}
