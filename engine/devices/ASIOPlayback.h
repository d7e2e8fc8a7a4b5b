// CASIOPlayback: plays interleaved float blocks through an ASIO driver and, in the same stream,
// records from its inputs. The writer queues blocks; the driver's buffer switch takes one
// driver buffer per call from the queue (silence when less is queued) and appends what the
// inputs brought to the input queue.
//
// Thread: the playback thread writes and drains, a recording thread reads, the UI thread sets
// up and asks for the position. The buffer switch runs on the driver's thread: it takes the
// device lock only around the queues, allocates nothing and calls nothing of the engine's
// clients; the analyzers are fed on the writer's thread from what it queued.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "ASIOHost.h"
#include "ComSupport.h"
#include "shared/AudioQueue.h"

namespace engine {

class CASIOPlayback : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                      public IDispatchImpl<IAudioPlayback>,
                      public IDispatchImpl<IASIOPlayback>,
                      public IDispatchImpl<IAudioPlayVolume>,
                      public IDispatchImpl<IDeviceListInfo>,
                      public IDispatchImpl<IDeviceSettingsDlg>,
                      public IDispatchImpl<IAudioWriter>,
                      public IDispatchImpl<IAudioReader>,
                      public IProvideClassInfo2Impl<&CLSID_CASIOPlayback, nullptr> {
public:
    CASIOPlayback();
    ~CASIOPlayback();
    DECLARE_AGGREGATABLE(CASIOPlayback)
    BEGIN_COM_MAP(CASIOPlayback)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioPlayback)
    COM_INTERFACE_ENTRY(IAudioPlayback)
    COM_INTERFACE_ENTRY(IASIOPlayback)
    COM_INTERFACE_ENTRY(IAudioPlayVolume)
    COM_INTERFACE_ENTRY(IDeviceListInfo)
    COM_INTERFACE_ENTRY(IDeviceSettingsDlg)
    COM_INTERFACE_ENTRY(IAudioWriter)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    // IAudioPlayback
    STDMETHODIMP SetBufferLength(LONG nMilliSecs) override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels, SHORT nBitsPerSample) override;
    STDMETHODIMP GetPlaybackPos(LONGLONG* nPlaybackPos) override;
    STDMETHODIMP SetPosOffset(LONGLONG nOffset) override;
    STDMETHODIMP GetPosOffset(LONGLONG* pnOffset) override;
    STDMETHODIMP Break() override;
    STDMETHODIMP SetDevice(ULONG nDeviceId) override;
    STDMETHODIMP AddAnalyzer(IAnalyzer* pAnalyzer) override;
    STDMETHODIMP IsLocked(VARIANT_BOOL* pvbLocked) override;
    STDMETHODIMP SetRegistryKey(BSTR bstrRegistryKey) override;
    // IASIOPlayback
    STDMETHODIMP PrepareRecord(SHORT nChannelCount, SHORT nResolution) override;
    // IAudioPlayVolume
    STDMETHODIMP SetVolume(FLOAT fVolume) override;
    // IDeviceListInfo
    STDMETHODIMP GetDeviceCount(LONG* pnDeviceCount) override;
    STDMETHODIMP GetDeviceName(LONG niDevice, BSTR* pbstrDeviceName) override;
    // IDeviceSettingsDlg
    STDMETHODIMP ShowSettingsDlg(BSTR bstrRegistryKey, ULONG nHwndParent) override;
    // IAudioWriter
    STDMETHODIMP WriteAudio(SAFEARRAY* psaAudioData) override;
    STDMETHODIMP OpenDevice() override;
    STDMETHODIMP CloseDevice() override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHODIMP QueryIsReady(LONG* pbReady) override;
    // IAudioReader
    STDMETHODIMP ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData) override;
    STDMETHODIMP Seek(ULONGLONG nHandle, LONGLONG nPosition) override;
    STDMETHODIMP GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels) override;
    STDMETHODIMP GetSampleCount(LONGLONG* pnSamples) override;
    STDMETHODIMP OpenDevice(ULONGLONG* pnHandle) override;
    STDMETHODIMP CloseDevice(ULONGLONG nHandle) override;

    // The queue limit in bytes for a format and buffer length.
    static std::uint64_t QueueLimit(int channels, std::uint32_t bufferLengthMs, std::uint32_t rate)
    {
        return static_cast<std::uint64_t>(channels) * bufferLengthMs * rate * 4u / 1000u;
    }

    // Driver callbacks of the open playback stream.
    static void OnBufferSwitch(std::int32_t index, ASIOBool direct);
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* params, std::int32_t index, ASIOBool direct);
    static void OnSampleRateDidChange(ASIOSampleRate rate);
    static std::int32_t OnAsioMessage(std::int32_t selector, std::int32_t value, void* message, double* opt);

private:
    void BufferSwitch(int index);
    void DriverReset();
    void FeedAnalyzers(); // the writer's thread
    // After a driver reset, once: the analyzers are reset as Break does (the writer's thread).
    void ResetAnalyzersAfterDriverReset();
    // Waits for the next buffer switch: false when the stream is dead (the driver asked for a
    // reset, or has not called back for kASIOStallMilliSecs).
    bool WaitForSwitch(HANDLE event, std::uint64_t& seen, DWORD& stalled);
    void FreeStream();

    CAudioQueue m_outputQueue;
    CAudioQueue m_inputQueue;
    CAudioQueue m_analysisQueue;
    std::mutex m_lock; // the device lock
    std::mutex m_control; // orders open and close
    LONGLONG m_posOffset = 0;
    LONG m_bufferLength = 350;
    std::uint64_t m_queueLimit = 0;
    std::uint32_t m_analysisBlock = 0;
    DWORD m_period = 40;
    std::atomic<bool> m_break{false};
    std::atomic<bool> m_dead{false};
    // Set by a driver reset; the client's next write or drain resets the analyzers.
    std::atomic<bool> m_resetAnalyzers{false};
    bool m_outputReady = false;
    LONG m_driverIndex = 0;
    std::vector<CComPtr<IAnalyzer>> m_analyzers;
    std::atomic<bool> m_feedAnalyzers{false};
    float m_volume = 1.0f;
    LONG m_rate = 0;
    SHORT m_outputChannels = 0;
    SHORT m_bits = 16;
    int m_openOutputs = 0;
    int m_openInputs = 0;
    IASIO* m_driver = nullptr;
    std::vector<ASIOBufferInfo> m_buffers;
    ASIOCallbacks m_callbacks{};
    std::vector<ASIOChannelFormat> m_formats;
    std::int32_t m_bufferSize = 0;
    std::vector<float> m_inputBlock, m_outputBlock, m_scratch;
    std::atomic<LONGLONG> m_sampleCounter{0};
    std::atomic<std::uint64_t> m_switches{0};
    LONGLONG m_analysisPosition = 0; // played frame of the analysis queue's first sample; device lock
    HANDLE m_spaceEvent = nullptr;
    HANDLE m_inputEvent = nullptr;
    std::u16string m_registryKey;
    SHORT m_inputChannels = 0;
    SHORT m_resolution = 16;
};

} // namespace engine
