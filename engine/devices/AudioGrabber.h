// CAudioGrabber: records from a waveIn device and hands the audio out as interleaved float
// blocks through IAudioReader.
//
// Thread: the controlling thread opens, reads and closes; the device's callback only counts a
// filled buffer and signals the data event, and the buffers are taken on the reading thread.
#pragma once

#include <memory>
#include <vector>

#include "ComSupport.h"
#include "devices/GrabberStatus.h"
#include "mme/mmsystem.h"
#include "shared/AudioQueue.h"

namespace engine {

class CAudioGrabber : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                      public IDispatchImpl<IAudioGrabber>,
                      public IDispatchImpl<IDeviceListInfo>,
                      public IDispatchImpl<IAudioReader>,
                      public IAudioGrabberStatus,
                      public IProvideClassInfo2Impl<&CLSID_CAudioGrabber, nullptr> {
public:
    CAudioGrabber();
    ~CAudioGrabber();
    DECLARE_AGGREGATABLE(CAudioGrabber)
    BEGIN_COM_MAP(CAudioGrabber)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioGrabber)
    COM_INTERFACE_ENTRY(IAudioGrabber)
    COM_INTERFACE_ENTRY(IDeviceListInfo)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY(IAudioGrabberStatus)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    // IAudioGrabber
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels, SHORT nBitsPerSample) override;
    STDMETHODIMP SetDevice(LONG nDeviceId) override;
    STDMETHODIMP SetRegistryKey(BSTR bstrRegistryKey) override;
    // IDeviceListInfo
    STDMETHODIMP GetDeviceCount(LONG* pnDeviceCount) override;
    STDMETHODIMP GetDeviceName(LONG niDevice, BSTR* pbstrDeviceName) override;
    // IAudioReader
    STDMETHODIMP ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData) override;
    STDMETHODIMP Seek(ULONGLONG nHandle, LONGLONG nPosition) override;
    STDMETHODIMP GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels) override;
    STDMETHODIMP GetSampleCount(LONGLONG* pnSamples) override;
    STDMETHODIMP OpenDevice(ULONGLONG* pnHandle) override;
    STDMETHODIMP CloseDevice(ULONGLONG nHandle) override;
    // IAudioGrabberStatus
    STDMETHODIMP GetOverrunCount(LONG* pnOverruns) override;

    // Appends to a fixed-size queue; true when the queue had to drop its content first.
    static bool WriteCountingOverrun(CAudioQueue& queue, const float* samples, std::int32_t count);

    // How long a reader waits for a device that returns no buffer before it gives up.
    static constexpr DWORD kStallMilliSecs = 5000;
    static constexpr DWORD kBufferCount = 128;

private:
    static void CALLBACK Callback(HANDLE, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR);
    void TakeReturnedBuffers();

    HWAVEIN m_device = nullptr;
    UINT m_deviceId = WAVE_MAPPER;
    LONG m_filled = 0;
    HANDLE m_dataEvent = nullptr;
    WAVEFORMATEX m_format{};
    CAudioQueue m_queue;
    DWORD m_bufferSize = 4096;
    // What the running buffers were made for: a SetFormat while recording applies at the
    // next open and must not change how (or how far) the running buffers are read.
    WAVEFORMATEX m_openFormat{};
    DWORD m_openBufferSize = 0;
    DWORD m_nextBuffer = 0;
    std::vector<WAVEHDR> m_headers;
    std::vector<std::unique_ptr<BYTE[]>> m_data;
    bool m_open = false;
    LONG m_overruns = 0;
};

} // namespace engine
