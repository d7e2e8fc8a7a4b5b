// CAudioPlayback: plays interleaved float blocks through a waveOut device, one device buffer
// per written block, holding the writer back while more than the buffer length is queued.
//
// Thread: the writer (the streamer's or the playback thread) writes, drains and closes; the UI
// thread sets up, breaks, sets the volume and asks for the position. Every call takes the
// device lock, which is never held across a wait for the device; a second lock orders open,
// break and close. The device's callback runs on the wave layer's thread and only signals the
// buffer event; a buffer's done flag is read with acquire order. The analyzers are fed on the
// writer's thread, under the device lock.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "ComSupport.h"
#include "mme/mmsystem.h"
#include "shared/AudioQueue.h"

namespace engine {

// One waveOut buffer, prepared while it exists.
class CAudioOutBuffer {
public:
    CAudioOutBuffer(DWORD size, HWAVEOUT device);
    virtual ~CAudioOutBuffer();
    CAudioOutBuffer(const CAudioOutBuffer&) = delete;
    CAudioOutBuffer& operator=(const CAudioOutBuffer&) = delete;
    WAVEHDR* Header() { return &m_header; }
    BYTE* Data() { return m_data.get(); }
    DWORD Size() const { return m_size; }
    bool Done() const { return (__atomic_load_n(&m_header.dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE) != 0; }

private:
    HWAVEOUT m_device;
    WAVEHDR m_header{};
    std::unique_ptr<BYTE[]> m_data;
    DWORD m_size;
};

class CAudioPlayback : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                       public IDispatchImpl<IAudioPlayback>,
                       public IDispatchImpl<IAudioPlayVolume>,
                       public IDispatchImpl<IDeviceListInfo>,
                       public IDispatchImpl<IAudioWriter>,
                       public IProvideClassInfo2Impl<&CLSID_CAudioPlayback, nullptr> {
public:
    CAudioPlayback();
    ~CAudioPlayback();
    DECLARE_AGGREGATABLE(CAudioPlayback)
    BEGIN_COM_MAP(CAudioPlayback)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioPlayback)
    COM_INTERFACE_ENTRY(IAudioPlayback)
    COM_INTERFACE_ENTRY(IAudioPlayVolume)
    COM_INTERFACE_ENTRY(IDeviceListInfo)
    COM_INTERFACE_ENTRY(IAudioWriter)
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
    // IAudioPlayVolume
    STDMETHODIMP SetVolume(FLOAT fVolume) override;
    // IDeviceListInfo
    STDMETHODIMP GetDeviceCount(LONG* pnDeviceCount) override;
    STDMETHODIMP GetDeviceName(LONG niDevice, BSTR* pbstrDeviceName) override;
    // IAudioWriter
    STDMETHODIMP WriteAudio(SAFEARRAY* psaAudioData) override;
    STDMETHODIMP OpenDevice() override;
    STDMETHODIMP CloseDevice() override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHODIMP QueryIsReady(LONG* pbReady) override;

    // How long a writer waits for a device that returns no buffer before it gives up.
    static constexpr DWORD kStallMilliSecs = 5000;

private:
    void ReclaimBuffers();
    void FeedAnalyzers();
    DWORD DevicePosition();

    CAudioQueue m_analysisQueue;
    WAVEFORMATEX m_format{};
    // The format the open device plays: a SetFormat while it is open applies at the next
    // open and must not change how the running device's blocks are converted.
    WAVEFORMATEX m_openFormat{};
    HANDLE m_bufferEvent = nullptr;
    // m_control orders open, break and close, which wait for the device thread; m_lock guards
    // the state below and is never held across such a wait.
    std::mutex m_control;
    std::recursive_mutex m_lock;
    HWAVEOUT m_device = nullptr;
    LONGLONG m_posOffset = 0;
    ULONGLONG m_framesWritten = 0;
    DWORD m_analysisBlock = 0;
    DWORD m_period = 40;
    DWORD m_bufferLength = 350;
    DWORD m_queueLimit = 0;
    DWORD m_queuedBytes = 0;
    bool m_break = false;
    UINT m_deviceId = WAVE_MAPPER;
    std::deque<std::unique_ptr<CAudioOutBuffer>> m_buffers;
    std::vector<CComPtr<IAnalyzer>> m_analyzers;
    float m_volume = 1.0f;
};

// The channel mask of the extensible retry for a channel count; mono is mapped to the front
// pair on playback and to the front centre on recording.
DWORD ExtensibleChannelMask(WORD channels, bool recording);
WAVEFORMATEXTENSIBLE MakeExtensible(const WAVEFORMATEX& format, bool recording);
WAVEFORMATEX MakeFormat(LONG rate, SHORT channels, SHORT bits);

} // namespace engine
