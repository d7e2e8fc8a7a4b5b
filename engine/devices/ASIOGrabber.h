// CASIOGrabber: records from an ASIO driver's inputs and hands the audio out as interleaved
// float blocks through IAudioReader. With enough driver outputs it opens one output per
// recorded input and, while monitoring is on, copies each input to its output inside the
// buffer switch.
//
// Thread: one controlling thread opens, reads and closes; the buffer switch runs on the
// driver's thread and touches the sample queue only under the device lock.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "ASIOHost.h"
#include "ComSupport.h"
#include "shared/AudioQueue.h"

namespace engine {

class CASIOGrabber : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                     public IDispatchImpl<IAudioGrabber>,
                     public IDispatchImpl<IDeviceListInfo>,
                     public IDispatchImpl<IDirectMonitoring>,
                     public IDispatchImpl<IDeviceSettingsDlg>,
                     public IDispatchImpl<IAudioReader>,
                     public IProvideClassInfo2Impl<&CLSID_CASIOGrabber, nullptr> {
public:
    CASIOGrabber();
    ~CASIOGrabber();
    DECLARE_AGGREGATABLE(CASIOGrabber)
    BEGIN_COM_MAP(CASIOGrabber)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioGrabber)
    COM_INTERFACE_ENTRY(IAudioGrabber)
    COM_INTERFACE_ENTRY(IDeviceListInfo)
    COM_INTERFACE_ENTRY(IDirectMonitoring)
    COM_INTERFACE_ENTRY(IDeviceSettingsDlg)
    COM_INTERFACE_ENTRY(IAudioReader)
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
    // IDirectMonitoring
    STDMETHODIMP SetMonitoring(VARIANT_BOOL vbEnabled) override;
    // IDeviceSettingsDlg
    STDMETHODIMP ShowSettingsDlg(BSTR bstrRegistryKey, ULONG nHwndParent) override;
    // IAudioReader
    STDMETHODIMP ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData) override;
    STDMETHODIMP Seek(ULONGLONG nHandle, LONGLONG nPosition) override;
    STDMETHODIMP GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels) override;
    STDMETHODIMP GetSampleCount(LONGLONG* pnSamples) override;
    STDMETHODIMP OpenDevice(ULONGLONG* pnHandle) override;
    STDMETHODIMP CloseDevice(ULONGLONG nHandle) override;

    static void OnBufferSwitch(std::int32_t index, ASIOBool direct);
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* params, std::int32_t index, ASIOBool direct);
    static void OnSampleRateDidChange(ASIOSampleRate rate);
    static std::int32_t OnAsioMessage(std::int32_t selector, std::int32_t value, void* message, double* opt);

private:
    void BufferSwitch(int index);
    void FreeStream();

    LONG m_driverIndex = 0;
    CAudioQueue m_queue;
    LONG m_rate = 44100;
    SHORT m_channels = 2;
    SHORT m_bits = 16;
    bool m_outputReady = false;
    HANDLE m_dataEvent = nullptr;
    IASIO* m_driver = nullptr;
    std::vector<ASIOBufferInfo> m_buffers;
    ASIOCallbacks m_callbacks{};
    std::vector<ASIOChannelFormat> m_formats;
    std::mutex m_lock; // the device lock
    std::vector<float> m_inputBlock, m_scratch;
    std::int32_t m_bufferSize = 0;
    int m_streamChannels = 0;
    int m_openChannels = 0;
    std::atomic<bool> m_monitoring{false};
    std::atomic<std::uint64_t> m_switches{0};
    std::u16string m_registryKey;
};

} // namespace engine
