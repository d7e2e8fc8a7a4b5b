// CNullReader: silence of a given length and format, used as a segment source for muted and
// inserted silence so that it costs no pool storage. Every handle reads the same silence.
//
// Thread: any thread; Create before the reader is shared.
#pragma once

#include "ComSupport.h"
#include "ReaderShell.h"

namespace engine {

class CNullReader : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                    public IDispatchImpl<INullReader>,
                    public TReaderShell<CNullReader, void>,
                    public IPeakReader,
                    public IProvideClassInfo2Impl<&CLSID_CNullReader, nullptr> {
public:
    CNullReader() = default;
    DECLARE_AGGREGATABLE(CNullReader)
    BEGIN_COM_MAP(CNullReader)
    COM_INTERFACE_ENTRY(INullReader)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, INullReader)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY(IPeakReader)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    STDMETHODIMP Create(LONGLONG nSampleCount, LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHODIMP ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData) override;
    STDMETHODIMP GetSampleCount(LONGLONG* pnSamples) override;
    STDMETHODIMP ReadPeaks(LONGLONG nPeakPosition, SAFEARRAY* psaPeakData) override;
    STDMETHODIMP GetSamplesPerPeak(LONG* pnSamplesPerPeak) override;

private:
    LONGLONG m_samples = 0;
};

} // namespace engine
