// CAudioPoolReader: reads one pooled stretch and its peaks through a raw-data reader and the two
// raw-data handles it was given, which it closes when it goes.
#pragma once

#include "ComSupport.h"
#include "HandleTable.h"

namespace engine {

class CAudioPoolReader : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                         public IDispatchImpl<IAudioPoolReader>,
                         public IDispatchImpl<IAudioReader>,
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
    STDMETHODIMP Seek(ULONGLONG nHandle, LONGLONG nPosition) override;
    STDMETHODIMP GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels) override;
    STDMETHODIMP GetSampleCount(LONGLONG* pnSamples) override;
    STDMETHODIMP OpenDevice(ULONGLONG* pnHandle) override;
    STDMETHODIMP CloseDevice(ULONGLONG nHandle) override;
    STDMETHODIMP ReadPeaks(LONGLONG nPeakPosition, SAFEARRAY* psaPeakData) override;
    STDMETHODIMP GetSamplesPerPeak(LONG* pnSamplesPerPeak) override;

private:
    CComPtr<IRawDataReader> m_raw;
    ULONGLONG m_audioHandle = 0, m_peakHandle = 0;
    LONG m_rate = 0;
    SHORT m_channels = 0, m_bits = 0;
    THandleTable<std::int64_t> m_positions;
};

} // namespace engine
