// CAudioPoolReader: reads one pooled stretch and its peaks through a raw-data reader and the two
// raw-data handles it was given, which it closes when it goes.
//
// Thread: any thread once created (Create before the reader is shared); a handle is read by one
// thread at a time.
#pragma once

#include "ComSupport.h"
#include "ReaderShell.h"

namespace engine {

struct PoolReadHandle {
    std::int64_t position = 0;
};

class CAudioPoolReader : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                         public IDispatchImpl<IAudioPoolReader>,
                         public TReaderShell<CAudioPoolReader, PoolReadHandle>,
                         public IPeakReader,
                         public IProvideClassInfo2Impl<&CLSID_CAudioPoolReader, nullptr> {
public:
    CAudioPoolReader() = default;
    ~CAudioPoolReader();
    DECLARE_AGGREGATABLE(CAudioPoolReader)
    BEGIN_COM_MAP(CAudioPoolReader)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioPoolReader)
    COM_INTERFACE_ENTRY(IAudioPoolReader)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY(IPeakReader)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    STDMETHODIMP Create(IRawDataReader* pRawReader, ULONGLONG nAudioHandle, ULONGLONG nPeakHandle, LONG nSamplesPerSec,
                        SHORT nChannels, SHORT nBitsPerSample) override;
    STDMETHODIMP ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData) override;
    STDMETHODIMP GetSampleCount(LONGLONG* pnSamples) override;
    STDMETHODIMP ReadPeaks(LONGLONG nPeakPosition, SAFEARRAY* psaPeakData) override;
    STDMETHODIMP GetSamplesPerPeak(LONG* pnSamplesPerPeak) override;

private:
    CComPtr<IRawDataReader> m_raw;
    ULONGLONG m_audioHandle = 0, m_peakHandle = 0;
    SHORT m_bits = 0;
};

} // namespace engine
