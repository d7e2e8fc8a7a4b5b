// The FLAC export (CFlacExport) and import (CFlacImport) over libFLAC++.
//
// The export encodes a whole reader on its task's thread into a file written beside the
// target by libFLAC (which opens it by name) and renamed over the target only when the
// stream is finished; five Vorbis comments carry the metadata texts. The import is itself
// the decoder: Initialize reads the metadata and opens the writer on the caller's thread,
// the task decodes every frame into the writer, checking each frame against the stream's
// format. Damaged frames are passed over as libFLAC resynchronises (silence in place of a
// frame that does not decode); the task then ends with the damaged-source answer.
//
// Thread: the COM methods on any thread (one lock); the task's worker runs the encoder or
// the decoder's callbacks.
#pragma once

#include <FLAC++/decoder.h>

#include <mutex>

#include "ComSupport.h"
#include "ExportSupport.h"
#include "shared/FilterTask.h"
#include "win/files.h"

namespace engine {

class CFlacExport : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                    public IDispatchImpl<ICoreTask>,
                    public IDispatchImpl<IExportFilter>,
                    public IDispatchImpl<IMetaDataWriter>,
                    public IProvideClassInfo2Impl<&CLSID_CFlacExport, nullptr> {
public:
    CFlacExport() = default;
    ~CFlacExport();
    DECLARE_AGGREGATABLE(CFlacExport)
    BEGIN_COM_MAP(CFlacExport)
    COM_INTERFACE_ENTRY(ICoreTask)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ICoreTask)
    COM_INTERFACE_ENTRY(IExportFilter)
    COM_INTERFACE_ENTRY(IMetaDataWriter)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    // ICoreTask
    STDMETHODIMP Start() override;
    STDMETHODIMP Cancel() override;
    STDMETHODIMP QueryIsTaskRunning(VARIANT_BOOL* pbRunning) override { return m_task.Poll(pbRunning); }
    STDMETHODIMP GetProgress(FLOAT* pfProgress) override { return m_task.Progress(pfProgress); }
    STDMETHODIMP GetName(BSTR* pbstrName) override;
    // IExportFilter
    STDMETHODIMP QuerySupportsExtension(BSTR bstrExtension, VARIANT_BOOL* pbSupported) override;
    STDMETHODIMP Initialize(BSTR bstrFileName, IAudioReader* pReader) override;
    STDMETHODIMP SetBitsPerSample(SHORT nBitsPerSample) override;
    STDMETHODIMP GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions) override;
    STDMETHODIMP QueryHasSettingsDlg(BSTR bstrExtension, VARIANT_BOOL* pbHasSettings) override;
    STDMETHODIMP ShowSettingsDlg(BSTR bstrExtension, ULONG nHwndParent) override;
    STDMETHODIMP GetMerit(SHORT* pnMerit) override;
    STDMETHODIMP QueryIsLossy(VARIANT_BOOL* pbLossy) override;
    // IMetaDataWriter
    STDMETHODIMP SetMetaData(BSTR bstrTitle, BSTR bstrArtist, BSTR bstrAlbum, BSTR bstrYear, BSTR bstrGenre) override;

private:
    HRESULT Work(int bits, ExportMetadata meta);

    std::mutex m_lock;
    std::u16string m_path;
    CComPtr<IAudioReader> m_reader;
    SHORT m_bits = 16;
    ExportMetadata m_meta;
    win::AtomicFileWriter m_file;
    shared::CFilterTask m_task;
};

// The decoder of a file: every callback but the audio's is handled here, so a trial
// (QueryCanLoad) needs nothing more.
class CFlacDecoder : public FLAC::Decoder::File {
public:
    bool Error() const { return m_error; }

protected:
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame*, const FLAC__int32* const[]) override
    {
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    void error_callback(::FLAC__StreamDecoderErrorStatus) override { m_error = true; }
    bool m_error = false;
};

class CFlacImport : public CFlacDecoder,
                    public CComObjectRootEx<CComMultiThreadModelNoCS>,
                    public IDispatchImpl<IImportFilter>,
                    public IDispatchImpl<IExFormatInfo>,
                    public IDispatchImpl<ICoreTask>,
                    public IDispatchImpl<IMetaDataReader>,
                    public IProvideClassInfo2Impl<&CLSID_CFlacImport, nullptr> {
public:
    CFlacImport() = default;
    ~CFlacImport();
    DECLARE_AGGREGATABLE(CFlacImport)
    BEGIN_COM_MAP(CFlacImport)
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

protected:
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                    const FLAC__int32* const buffer[]) override;
    void metadata_callback(const ::FLAC__StreamMetadata* metadata) override;
    void error_callback(::FLAC__StreamDecoderErrorStatus status) override;

private:
    HRESULT Work();

    std::mutex m_lock;
    std::u16string m_path;
    CComPtr<IAudioWriter> m_writer;
    bool m_initialized = false;
    bool m_writerOpen = false;
    bool m_started = false;
    bool m_decoding = false; // the metadata is read: errors from here on are damaged frames
    bool m_damaged = false;
    HRESULT m_metaFailure = S_OK;
    LONG m_rate = 0;
    SHORT m_channels = 0;
    SHORT m_bits = 16;
    std::u16string m_title, m_artist, m_album, m_year, m_genre;
    com::AudioBlock m_block;
    shared::CFilterTask m_task;
};

} // namespace engine
