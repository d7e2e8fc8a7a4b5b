// The Ogg Vorbis export (COggExport, libvorbisenc and libogg) and import (COggImport,
// vorbisfile).
//
// The export's settings live per user under "Software\Vornwerk\Common\EncoderSettings\ogg"
// and are copied when the task starts; what the encoder refuses ends the task. Pages go to a
// file beside the target, renamed over it only at the end of a complete stream. The import
// decodes 16-bit samples into the writer; the end of the data, a decoding error or a chained
// link of another rate or channel count end it, and a hole is skipped.
//
// Thread: the COM methods on any thread (one lock); the task's worker encodes or decodes.
#pragma once

#include <vorbis/vorbisfile.h>

#include <mutex>

#include "ComSupport.h"
#include "ExportSupport.h"
#include "shared/FilterTask.h"
#include "win/files.h"

namespace engine {

// The stored settings (OggSettings: EngineUi.h), each value that is missing or out of its range replaced by its default.
OggSettings LoadOggSettings();
void StoreOggSettings(const OggSettings& s);

class COggExport : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                   public IDispatchImpl<ICoreTask>,
                   public IDispatchImpl<IExportFilter>,
                   public IDispatchImpl<IMetaDataWriter>,
                   public IProvideClassInfo2Impl<&CLSID_COggExport, nullptr> {
public:
    COggExport() = default;
    ~COggExport();
    DECLARE_AGGREGATABLE(COggExport)
    BEGIN_COM_MAP(COggExport)
    COM_INTERFACE_ENTRY(ICoreTask)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ICoreTask)
    COM_INTERFACE_ENTRY(IExportFilter)
    COM_INTERFACE_ENTRY(IMetaDataWriter)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    HRESULT FinalConstruct();

    // ICoreTask
    STDMETHODIMP Start() override;
    STDMETHODIMP Cancel() override;
    STDMETHODIMP QueryIsTaskRunning(VARIANT_BOOL* pbRunning) override { return m_task.Poll(pbRunning); }
    STDMETHODIMP GetProgress(FLOAT* pfProgress) override { return m_task.Progress(pfProgress); }
    STDMETHODIMP GetName(BSTR* pbstrName) override;
    // IExportFilter
    STDMETHODIMP QuerySupportsExtension(BSTR bstrExtension, VARIANT_BOOL* pbSupported) override;
    STDMETHODIMP Initialize(BSTR bstrFileName, IAudioReader* pReader) override;
    STDMETHODIMP SetBitsPerSample(SHORT) override { return E_NOTIMPL; }
    STDMETHODIMP GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions) override;
    STDMETHODIMP QueryHasSettingsDlg(BSTR bstrExtension, VARIANT_BOOL* pbHasSettings) override;
    STDMETHODIMP ShowSettingsDlg(BSTR bstrExtension, ULONG nHwndParent) override;
    STDMETHODIMP GetMerit(SHORT* pnMerit) override;
    STDMETHODIMP QueryIsLossy(VARIANT_BOOL* pbLossy) override;
    // IMetaDataWriter
    STDMETHODIMP SetMetaData(BSTR bstrTitle, BSTR bstrArtist, BSTR bstrAlbum, BSTR bstrYear, BSTR bstrGenre) override;

private:
    HRESULT Work(OggSettings settings, ExportMetadata meta);

    std::mutex m_lock;
    std::u16string m_path;
    CComPtr<IAudioReader> m_reader;
    OggSettings m_settings;
    ExportMetadata m_meta;
    win::AtomicFileWriter m_file;
    shared::CFilterTask m_task;
};

class COggImport : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                   public IDispatchImpl<IImportFilter>,
                   public IDispatchImpl<IExFormatInfo>,
                   public IDispatchImpl<ICoreTask>,
                   public IDispatchImpl<IMetaDataReader>,
                   public IProvideClassInfo2Impl<&CLSID_COggImport, nullptr> {
public:
    COggImport() = default;
    ~COggImport();
    DECLARE_AGGREGATABLE(COggImport)
    BEGIN_COM_MAP(COggImport)
    COM_INTERFACE_ENTRY(IImportFilter)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IImportFilter)
    COM_INTERFACE_ENTRY(IExFormatInfo)
    COM_INTERFACE_ENTRY(ICoreTask)
    COM_INTERFACE_ENTRY(IMetaDataReader)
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
    STDMETHODIMP GetAvgBytesPerSec(LONG*) override { return E_NOTIMPL; }
    // ICoreTask
    STDMETHODIMP Start() override;
    STDMETHODIMP Cancel() override { return m_task.Cancel(); }
    STDMETHODIMP QueryIsTaskRunning(VARIANT_BOOL* pbRunning) override { return m_task.Poll(pbRunning); }
    STDMETHODIMP GetProgress(FLOAT* pfProgress) override { return m_task.Progress(pfProgress); }
    STDMETHODIMP GetName(BSTR* pbstrName) override;
    // IMetaDataReader
    STDMETHODIMP GetMetaData(BSTR* pbstrTitle, BSTR* pbstrArtist, BSTR* pbstrAlbum, BSTR* pbstrYear,
                             BSTR* pbstrGenre) override;

private:
    HRESULT Work();

    std::mutex m_lock;
    std::u16string m_path;
    CComPtr<IAudioWriter> m_writer;
    OggVorbis_File m_vf{};
    bool m_open = false;
    bool m_started = false;
    LONG m_rate = 0;
    SHORT m_channels = 0;
    std::u16string m_title, m_artist, m_album, m_year, m_genre;
    shared::CFilterTask m_task;
};

} // namespace engine
