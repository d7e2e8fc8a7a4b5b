// CAudioStreamer: copies a range of a reader into a writer in 50 ms blocks on a thread of its
// own; the writer (a playback device, a pool) sets the pace.
#pragma once

#include <atomic>

#include "ComSupport.h"

namespace engine {

class CAudioStreamer final : public ObjectBase, public DispatchOf<IAudioStreamer>, public ClassInfoOf {
public:
    CAudioStreamer();
    ~CAudioStreamer() override;
    ENGINE_IUNKNOWN_METHODS

    STDMETHODIMP Start() override;
    STDMETHODIMP Cancel() override;
    STDMETHODIMP QueryIsTaskRunning(VARIANT_BOOL* pbRunning) override;
    STDMETHODIMP GetProgress(FLOAT* pfProgress) override;
    STDMETHODIMP GetName(BSTR* pbstrName) override;
    STDMETHODIMP Initialize(IUnknown* punkReader, IUnknown* punkWriter) override;
    STDMETHODIMP SetStreamingRange(LONGLONG nBegin, LONGLONG nEnd, VARIANT_BOOL vbLoop) override;

private:
    static DWORD WINAPI ThreadProc(LPVOID self);
    DWORD Stream();
    bool Running() const;
    void StopThread();

    std::atomic<LONGLONG> m_begin{0};
    std::atomic<LONGLONG> m_end{0};
    bool m_loop = false;
    std::atomic<LONGLONG> m_position{0};
    LONGLONG m_sampleCount = 0;
    ComRef<IAudioReader> m_reader;
    ComRef<IAudioWriter> m_writer;
    HANDLE m_thread = nullptr;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_started{false};
    std::atomic<HRESULT> m_result{S_OK};
    std::u16string m_name;
};

} // namespace engine
