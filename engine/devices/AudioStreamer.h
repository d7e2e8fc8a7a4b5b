// CAudioStreamer: copies a range of a reader into a writer in 50 ms blocks on a thread of its
// own; the writer (a playback device, a pool) sets the pace.
// Thread: the task calls from any one thread at a time; Stream runs on the streaming thread,
// which holds its own references to the reader and writer and is joined before they change.
#pragma once

#include <atomic>
#include <future>
#include <stop_token>
#include <thread>

#include "ComSupport.h"

namespace engine {

class CAudioStreamer : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                       public IDispatchImpl<IAudioStreamer>,
                       public IProvideClassInfo2Impl<&CLSID_CAudioStreamer, nullptr> {
public:
    CAudioStreamer();
    ~CAudioStreamer();
    DECLARE_AGGREGATABLE(CAudioStreamer)
    BEGIN_COM_MAP(CAudioStreamer)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioStreamer)
    COM_INTERFACE_ENTRY(IAudioStreamer)
    COM_INTERFACE_ENTRY_IID(IID_ICoreTask, IAudioStreamer)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    STDMETHODIMP Start() override;
    STDMETHODIMP Cancel() override;
    STDMETHODIMP QueryIsTaskRunning(VARIANT_BOOL* pbRunning) override;
    STDMETHODIMP GetProgress(FLOAT* pfProgress) override;
    STDMETHODIMP GetName(BSTR* pbstrName) override;
    STDMETHODIMP Initialize(IUnknown* punkReader, IUnknown* punkWriter) override;
    STDMETHODIMP SetStreamingRange(LONGLONG nBegin, LONGLONG nEnd, VARIANT_BOOL vbLoop) override;

private:
    // Streams until the range ends or a stop is requested; started learns S_OK once the
    // first block can go, or the failure that ended it before.
    void Stream(std::stop_token stop, IAudioReader* reader, IAudioWriter* writer, std::promise<HRESULT>& started);
    bool Running() const { return m_running; }
    void StopThread();

    std::atomic<LONGLONG> m_begin{0};
    std::atomic<LONGLONG> m_end{0};
    bool m_loop = false;
    std::atomic<LONGLONG> m_position{0};
    LONGLONG m_sampleCount = 0;
    CComPtr<IAudioReader> m_reader;
    CComPtr<IAudioWriter> m_writer;
    std::jthread m_thread;
    std::atomic<bool> m_running{false};
    std::u16string m_name;
};

} // namespace engine
