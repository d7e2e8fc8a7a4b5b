// CAudioPool: the engine's store for new audio. Writers append stretches through IAudioWriter;
// readers over closed stretches come from CreateLastReader and read back through IRawDataReader.
//
// Thread: any thread; the file side locks each access, the transform chain has its own lock, and
// one writer appends at a time.
#pragma once

#include <mutex>
#include <vector>

#include "shared/AudioResampler.h"
#include "ComSupport.h"
#include "PoolStore.h"

namespace engine {

class CAudioPool : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                   public IDispatchImpl<IAudioPool>,
                   public IDispatchImpl<IRawDataReader>,
                   public IDispatchImpl<IAudioWriter>,
                   public IProvideClassInfo2Impl<&CLSID_CAudioPool, nullptr> {
public:
    CAudioPool();
    ~CAudioPool();
    DECLARE_AGGREGATABLE(CAudioPool)
    BEGIN_COM_MAP(CAudioPool)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioPool)
    COM_INTERFACE_ENTRY(IAudioPool)
    COM_INTERFACE_ENTRY(IRawDataReader)
    COM_INTERFACE_ENTRY(IAudioWriter)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    // IAudioPool
    STDMETHODIMP Lock() override;
    STDMETHODIMP Unlock() override;
    STDMETHODIMP GetFileHandles(LONGLONG* pnHandleAudio, LONGLONG* pnHandlePeak) override;
    STDMETHODIMP GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels) override;
    STDMETHODIMP CreateLastReader(IAudioReader** ppAudioReader) override;
    STDMETHODIMP SetBitDepth(SHORT nBitsPerSample, SHORT nDitheringMode) override;
    STDMETHODIMP ResetBaseFormat(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHODIMP AddTransform(IUnknown* punkTransform) override;
    STDMETHODIMP RecoverFromTempFiles(BSTR bstrAudioFile, BSTR bstrPeakFile, IAudioReader** ppAudioReader) override;
    // IRawDataReader
    STDMETHODIMP CreateHandle(ULONGLONG* pnHandle) override;
    STDMETHODIMP ReadData(ULONGLONG nHandle, ULONGLONG nByteOffset, BYTE* caData, ULONG nByteCount) override;
    STDMETHODIMP CloseHandle(ULONGLONG nHandle) override;
    STDMETHODIMP GetByteCount(ULONGLONG nHandle, ULONGLONG* pnByteCount) override;
    // IAudioWriter
    STDMETHODIMP WriteAudio(SAFEARRAY* psaAudioData) override;
    STDMETHODIMP OpenDevice() override;
    STDMETHODIMP CloseDevice() override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHODIMP QueryIsReady(LONG* pbReady) override;

    // The folder the temporary files go to: the system temporary folder unless the user's
    // "Temporary" folder setting names an existing directory.
    static std::string TemporaryFolder();
    CPoolStore& Store() { return m_store; }

private:
    // Runs the block through the format conversion and the transform chain; *owned is the
    // block to destroy afterwards (null when the result is the caller's own).
    SAFEARRAY* ThroughChain(SAFEARRAY* block, SAFEARRAY** owned);
    HRESULT MakeReader(std::uint64_t audioHandle, std::uint64_t peakHandle, std::int32_t rate, std::int16_t channels,
                       std::int16_t bits, IAudioReader** ppAudioReader);

    CPoolStore m_store;
    std::mutex m_chainLock;
    std::vector<CComPtr<IUnknown>> m_transforms;
    bool m_converting = false;
    CAudioResampler m_resampler; // used by the writer thread only
};

} // namespace engine
