// CLameExport: the MP3 export filter over the MP3 encoder library, loaded by name when the
// object is made. Without the library the object exists and refuses every export.
//
// A save never destroys the old file before it succeeds: the stream goes into a temporary file
// beside the target (created by Initialize, so a folder that takes no file fails there) and is
// renamed over the target only when it is complete, its tag and Info frame written. A cancel
// or a failure leaves the target as it was and answers from QueryIsTaskRunning.
//
// Thread: the COM methods on the caller's thread (apartment class); the encoding on the task's
// worker, which reads the configuration and tags copied at Start.
#pragma once

#include <mutex>
#include <string>

#include "Pellmark.h"
#include "com/atl/dispatch.h"
#include "com/atl/module.h"
#include "com/atl/object.h"
#include "lame_enc/lame_enc.h"
#include "shared/FilterTask.h"
#include "shared/Registry.h"
#include "win/files.h"
#include "win/module.h"

namespace pellmark {

// The encoder library's entry points, looked up per object from its own load of the library.
struct EncoderEntries {
    BEINITSTREAM init = nullptr;
    BEENCODECHUNK encode = nullptr;
    BEDEINITSTREAM deinit = nullptr;
    BECLOSESTREAM close = nullptr;
    BEVERSION version = nullptr;
    BEWRITEVBRHEADER writeVbrHeader = nullptr;
    BEWRITEINFOTAG writeInfoTag = nullptr; // looked up, never required, never called
};

// Title, artist, album, year and genre as UTF-8.
struct Tags {
    std::string title, artist, album, year, genre;
};

// The 128-byte ID3v1 tag of the tags; texts cut at whole characters.
void BuildId3v1(const Tags& tags, std::uint8_t (&out)[128]);
// The ID3v1 number of a genre name offered by the list (ignoring case), 12 ("Other") for
// anything else; the number is the name's in the published 80-name list.
int GenreNumber(const std::string& genre);

// Runs the settings dialog over `parent`; true on OK, with the record changed.
[[nodiscard]] bool RunLameSettingsDialog(ULONG parent, BE_CONFIG& config);

class CLameExport : public CComObjectRootEx<CComSingleThreadModel>,
                    public CComCoClass<CLameExport, &CLSID_CLameExport>,
                    public IDispatchImpl<IExportFilter>,
                    public IDispatchImpl<ICoreTask>,
                    public IDispatchImpl<IMetaDataWriter>,
                    public IProvideClassInfoImpl<&CLSID_CLameExport> {
public:
    CLameExport();
    ~CLameExport();
    DECLARE_AGGREGATABLE(CLameExport)
    BEGIN_COM_MAP(CLameExport)
    COM_INTERFACE_ENTRY(IExportFilter)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IExportFilter)
    COM_INTERFACE_ENTRY(ICoreTask)
    COM_INTERFACE_ENTRY(IMetaDataWriter)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    // IExportFilter
    STDMETHODIMP QuerySupportsExtension(BSTR bstrExtension, VARIANT_BOOL* pbSupported) override;
    STDMETHODIMP Initialize(BSTR bstrFileName, IAudioReader* pReader) override;
    STDMETHODIMP SetBitsPerSample(SHORT) override { return E_NOTIMPL; }
    STDMETHODIMP GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions) override;
    STDMETHODIMP QueryHasSettingsDlg(BSTR bstrExtension, VARIANT_BOOL* pbHasSettings) override;
    STDMETHODIMP ShowSettingsDlg(BSTR bstrExtension, ULONG nHwndParent) override;
    STDMETHODIMP GetMerit(SHORT* pnMerit) override;
    STDMETHODIMP QueryIsLossy(VARIANT_BOOL* pbLossy) override;
    // ICoreTask
    STDMETHODIMP Start() override;
    STDMETHODIMP Cancel() override;
    STDMETHODIMP QueryIsTaskRunning(VARIANT_BOOL* pbRunning) override;
    STDMETHODIMP GetProgress(FLOAT* pfProgress) override;
    STDMETHODIMP GetName(BSTR* pbstrName) override;
    // IMetaDataWriter
    STDMETHODIMP SetMetaData(BSTR bstrTitle, BSTR bstrArtist, BSTR bstrAlbum, BSTR bstrYear, BSTR bstrGenre) override;

    bool HasEncoder() const { return m_module != nullptr; }
    const BE_CONFIG& Config() const { return m_config; }

private:
    [[nodiscard]] HRESULT Work(BE_CONFIG config, Tags tags);

    HMODULE m_module = nullptr;
    EncoderEntries m_entries;
    CRegistry m_settings;
    BE_CONFIG m_config{};
    std::mutex m_lock;
    std::u16string m_path;
    CComPtr<IAudioReader> m_reader;
    Tags m_tags;
    win::AtomicFileWriter m_file;
    shared::CFilterTask m_task; // last: its destructor waits for the worker
};

} // namespace pellmark
