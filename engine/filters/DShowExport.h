// CDShowExport: the export of Windows Media Audio (".wma") and MPEG layer 3 (".mp3") through a
// media graph: the bridge source filter plays the reader into the Windows Media writer, or
// into the "MPEG Layer-3" compressor whose stream the bridge file render filter writes.
//
// The metadata texts go into the ".wma" file's header, and into the ID3v1 tag of an ".mp3".
//
// The task is the running graph: the caller's polls of QueryIsTaskRunning read the graph's
// events. Its end (every renderer complete) stops the graph, appends the ID3v1 tag of an MP3
// and only then renames the file over the target; an error the graph reports, or a cancel,
// stops it and removes the file, leaving the target as it was. The graph's writers write a
// temporary file beside the target that Initialize creates, so an unwritable folder fails
// there.
//
// Settings: "WMABitrate" and "MP3Bitrate" (kbit/s) under the encoder settings key, written
// by the two settings dialogs (107 and 113, in the engine UI module).
//
// Thread: the COM methods on any thread (one lock); the graph streams on its own threads.
#pragma once

#include <mutex>

#include "ComSupport.h"
#include "ExportSupport.h"
#include "dshow/dshow.h"
#include "win/files.h"

struct IQuillonSource;

namespace engine {

// The stored bit rates: "WMABitrate" (default 128) and "MP3Bitrate" (default 128), as stored.
DWORD ReadWmaBitRate();
DWORD ReadMp3BitRate();
// The profile a "WMABitrate" value chooses: 64, 96, else 128 kbit/s.
const GUID& WmaProfileFor(DWORD kbps);

class CDShowExport : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                     public IDispatchImpl<ICoreTask>,
                     public IDispatchImpl<IExportFilter>,
                     public IDispatchImpl<IMetaDataWriter>,
                     public IProvideClassInfo2Impl<&CLSID_CDShowExport, nullptr> {
public:
    CDShowExport() = default;
    ~CDShowExport();
    DECLARE_AGGREGATABLE(CDShowExport)
    BEGIN_COM_MAP(CDShowExport)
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
    STDMETHODIMP QueryIsTaskRunning(VARIANT_BOOL* pbRunning) override;
    STDMETHODIMP GetProgress(FLOAT* pfProgress) override;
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
    enum class Kind { None, Wma, Mp3 };

    void ReleaseGraph();
    HRESULT BuildWmaChain(IBaseFilter* source);
    HRESULT BuildMp3Chain(IBaseFilter* source);
    HRESULT ConnectFilters(IBaseFilter* up, IBaseFilter* down, bool direct);
    // Names the temporary file to the graph's writer.
    HRESULT AimWriter();
    // The end of a complete stream: the tag, then the rename.
    HRESULT Finish();
    HRESULT WriteId3v1Tag();
    // The five texts into the Windows Media writer's header, before the graph runs.
    HRESULT SetWmaTags();
    // Stops the graph after its end or a failure; the answer the task keeps.
    void End(HRESULT result);

    std::mutex m_lock;
    CComPtr<IGraphBuilder> m_graph;
    CComPtr<IQuillonSource> m_source;
    CComPtr<IAudioReader> m_reader;
    CComPtr<IBaseFilter> m_writer; // the ASF writer or the file render filter
    LONGLONG m_total = 0;
    std::u16string m_path;
    Kind m_kind = Kind::None;
    bool m_stopped = false; // the task has ended (or was cancelled): polls answer FALSE
    bool m_running = false;
    HRESULT m_result = S_OK;
    ExportMetadata m_meta;
    win::AtomicFileWriter m_file;
};

} // namespace engine
