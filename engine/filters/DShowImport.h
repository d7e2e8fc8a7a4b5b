// CDShowImport: the import filter for every file the media graph can decode into the
// engine render filter. The graph runs on its own streaming thread; the caller's polls of
// QueryIsTaskRunning stop it at the end of the stream, which closes the writer's stretch.
#pragma once

#include <atomic>
#include <mutex>

#include "AnchorList.h"
#include "ComSupport.h"
#include "WavMetadata.h"
#include "dshow/dshow.h"

namespace engine {

// Stands between the render filter and the caller's writer, passing every call on, and counts
// the samples written since the last OpenDevice: a damaged file of which nothing decoded is
// refused, not taken for an empty one.
class CSampleTally : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IDispatchImpl<IAudioWriter> {
public:
    BEGIN_COM_MAP(CSampleTally)
    COM_INTERFACE_ENTRY(IAudioWriter)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioWriter)
    END_COM_MAP()

    void SetTarget(IAudioWriter* target) { m_target = target; }
    LONGLONG Samples() const { return m_samples.load(); }

    STDMETHODIMP WriteAudio(SAFEARRAY* psaAudioData) override;
    STDMETHODIMP OpenDevice() override;
    STDMETHODIMP CloseDevice() override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHODIMP QueryIsReady(LONG* pbReady) override;

private:
    CComPtr<IAudioWriter> m_target;
    std::atomic<LONGLONG> m_samples{0};
};

class CDShowImport : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                     public IDispatchImpl<IImportFilter>,
                     public IDispatchImpl<IExFormatInfo>,
                     public IDispatchImpl<ICoreTask>,
                     public IDispatchImpl<IAnchorSupport>,
                     public IDispatchImpl<IMetaDataReader>,
                     public IDispatchImpl<IGlobalMIDIData>,
                     public IDispatchImpl<IAcidReader>,
                     public IProvideClassInfo2Impl<&CLSID_CDShowImport, nullptr> {
public:
    CDShowImport() = default;
    ~CDShowImport();
    DECLARE_AGGREGATABLE(CDShowImport)
    BEGIN_COM_MAP(CDShowImport)
    COM_INTERFACE_ENTRY(IImportFilter)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IImportFilter)
    COM_INTERFACE_ENTRY(IExFormatInfo)
    COM_INTERFACE_ENTRY(ICoreTask)
    COM_INTERFACE_ENTRY(IAnchorSupport)
    COM_INTERFACE_ENTRY(IMetaDataReader)
    COM_INTERFACE_ENTRY(IGlobalMIDIData)
    COM_INTERFACE_ENTRY(IAcidReader)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    // IImportFilter
    STDMETHODIMP QueryCanLoad(BSTR bstrFileName) override;
    STDMETHODIMP Initialize(BSTR bstrFileName, IAudioWriter* pWriter) override;
    STDMETHODIMP GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions) override;
    STDMETHODIMP GetSourceSampleCount(LONGLONG* pnSampleCount) override;
    STDMETHODIMP GetMerit(SHORT* pnMerit) override;
    // IExFormatInfo
    STDMETHODIMP GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels) override;
    STDMETHODIMP GetBitsPerSample(SHORT* pnBitsPerSample) override;
    STDMETHODIMP GetAvgBytesPerSec(LONG* pnAvgBytesPerSec) override;
    // ICoreTask
    STDMETHODIMP Start() override;
    STDMETHODIMP Cancel() override;
    STDMETHODIMP QueryIsTaskRunning(VARIANT_BOOL* pbRunning) override;
    STDMETHODIMP GetProgress(FLOAT* pfProgress) override;
    STDMETHODIMP GetName(BSTR* pbstrName) override;
    // IAnchorSupport
    STDMETHODIMP AddAnchor(IBaseAnchor* pAnchor, ULONGLONG* pnAnchorHandle) override;
    STDMETHODIMP GetAnchorCount(GUID clsidFilter, LONG* pnAnchorCount) override;
    STDMETHODIMP GetFirstAnchor(ULONGLONG* pnAnchorHandle) override;
    STDMETHODIMP GetNextHandle(ULONGLONG* pnAnchorHandle) override;
    STDMETHODIMP GetAnchor(ULONGLONG nAnchorHandle, IBaseAnchor** ppAnchor) override;
    STDMETHODIMP RemoveAnchor(ULONGLONG nAnchorHandle) override;
    STDMETHODIMP RemoveAllAnchors() override;
    // IMetaDataReader
    STDMETHODIMP GetMetaData(BSTR* pbstrTitle, BSTR* pbstrArtist, BSTR* pbstrAlbum, BSTR* pbstrYear,
                             BSTR* pbstrGenre) override;
    // IGlobalMIDIData
    STDMETHODIMP SetGlobalLoopInfo(ULONG, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetGlobalLoopInfo(ULONG* pdwMIDINote, ULONG* pdwMIDIFineTune) override;
    // IAcidReader
    STDMETHODIMP QueryAcidDataAvailable(VARIANT_BOOL* pbDataAvailable) override;
    STDMETHODIMP GetAcidData(SHORT* pnRootNote, SHORT* pnMeterBeats, SHORT* pnMeterDelimiter, LONG* pnBeatCount,
                             FLOAT* pfTempo) override;

private:
    void ReleaseGraph();
    void ReadMetadata(const std::u16string& path);
    // Takes the graph's pending events; stops the graph at the end of the stream or on an
    // error, keeping the first failure.
    HRESULT DrainEvents(IMediaControl* control, IMediaEvent* events);

    std::mutex m_lock;
    CComPtr<IGraphBuilder> m_graph;
    std::u16string m_path;
    LONG m_avgBytesPerSec = 0;
    SHORT m_bitsPerSample = 0;
    LONG m_samplesPerSec = 0;
    SHORT m_channels = 0;
    TAnchorList<CComPtr<IBaseAnchor>> m_anchors;
    WavMetadata m_meta;
    HRESULT m_failure = S_OK;
    HRESULT m_damage = S_OK; // the first damage the decoder skipped
    CComPtr<IAudioWriter> m_tallyWriter; // what the render filter writes to
    CSampleTally* m_tally = nullptr; // the same object, for its count
};

} // namespace engine
