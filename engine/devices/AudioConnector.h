// CAudioConnector: converts rate, channels and (by dither) bit depth between a reader or an
// import filter and an export filter, running their threads against each other through a
// queue.
//
// Thread: the controlling thread starts, seeks and stops; the import and export threads it
// runs meet only in its queue, under the resampler's lock and through the atomic failure.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "ComSupport.h"
#include "engine/Converters.h"
#include "shared/AudioQueue.h"
#include "shared/AudioResampler.h"

namespace engine {

class CAudioConnector : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                        public IDispatchImpl<IAudioConnector>,
                        public IDispatchImpl<ICoreTask>,
                        public IDispatchImpl<IAudioReader>,
                        public IDispatchImpl<IAudioWriter>,
                        public IProvideClassInfo2Impl<&CLSID_CAudioConnector, nullptr> {
public:
    CAudioConnector();
    ~CAudioConnector();
    DECLARE_AGGREGATABLE(CAudioConnector)
    BEGIN_COM_MAP(CAudioConnector)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioConnector)
    COM_INTERFACE_ENTRY(IAudioConnector)
    COM_INTERFACE_ENTRY(ICoreTask)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY(IAudioWriter)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    // IAudioConnector
    STDMETHODIMP SetupImportToExport(IUnknown* punkImportFilter, IUnknown* punkExportFilter, LONG nSamplesPerSec,
                                     SHORT nChannels) override;
    STDMETHODIMP SetupReaderToExport(IUnknown* punkAudioReader, IUnknown* punkExportFilter, LONG nSamplesPerSec,
                                     SHORT nChannels) override;
    STDMETHODIMP InitDither(SHORT nDitherMode, SHORT nBitsPerSample) override;
    // ICoreTask
    STDMETHODIMP Start() override;
    STDMETHODIMP Cancel() override;
    STDMETHODIMP QueryIsTaskRunning(VARIANT_BOOL* pbRunning) override;
    STDMETHODIMP GetProgress(FLOAT* pfProgress) override;
    STDMETHODIMP GetName(BSTR* pbstrName) override;
    // IAudioReader
    STDMETHODIMP ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData) override;
    STDMETHODIMP Seek(ULONGLONG nHandle, LONGLONG nPosition) override;
    STDMETHODIMP GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels) override;
    STDMETHODIMP GetSampleCount(LONGLONG* pnSamples) override;
    STDMETHODIMP OpenDevice(ULONGLONG* pnHandle) override;
    STDMETHODIMP CloseDevice(ULONGLONG nHandle) override;
    // IAudioWriter
    STDMETHODIMP WriteAudio(SAFEARRAY* psaAudioData) override;
    STDMETHODIMP OpenDevice() override;
    STDMETHODIMP CloseDevice() override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHODIMP QueryIsReady(LONG* pbReady) override;

    static constexpr std::int32_t kQueueLimit = 8388608;
    static constexpr DWORD kWaitMilliSecs = 500;
    static constexpr int kTimeouts = 10;

private:
    HRESULT Setup(LONG rate, SHORT channels);
    void Append(const float* samples, std::size_t count);
    void ReleaseImport();
    void ReleaseExport();

    CAudioQueue m_queue;
    LONG m_targetRate = 0;
    SHORT m_targetChannels = 0;
    LONG m_sourceRate = 0;
    SHORT m_sourceChannels = 0;
    CComPtr<IAudioReader> m_reader;
    CComPtr<IExportFilter> m_export;
    CComPtr<ICoreTask> m_exportTask;
    CComPtr<IImportFilter> m_import;
    CComPtr<ICoreTask> m_importTask;
    std::mutex m_resamplerLock; // the import thread writes while a seek may reinitialise
    CAudioResampler m_resampler;
    bool m_convert = false;
    HANDLE m_spaceEvent = nullptr;
    HANDLE m_dataEvent = nullptr;
    SHORT m_ditherMode = 0;
    SHORT m_ditherBits = 16;
    DitherState m_dither{};
    // The first failure of a read the export could not notice (a stalled import); the
    // task reports it once the export has ended.
    std::atomic<HRESULT> m_failure{S_OK};
    std::atomic<bool> m_cancelled{false};
    FLOAT m_lastProgress = 0.0f;
};

} // namespace engine
