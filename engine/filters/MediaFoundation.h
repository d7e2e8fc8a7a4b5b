// The MPEG-4 filters over the Media Foundation layer (platform/mf, loaded by name and bound at
// first use, so the engine loads and runs where the library is missing):
//
// - CMFImport decodes MP4, M4A, AAC, ADTS, 3GP, MOV and MP3 files through the source reader
//   into the writer, one block per decoded sample. A failed read, a decoding error or a change
//   of rate or channel count ends the task with a failure, the audio so far kept.
// - CAACExport encodes any reader to AAC in .m4a, .mp4 or .aac (ADTS) through the sink writer,
//   at the bit rate stored under "AAC_BitrateCode" (dialog 118). The sink writer writes a file
//   beside the target, renamed over it only after a Finalize that succeeded; a cancel, a
//   failure or a refusal leaves the old file as it was.
//
// Each filter probes for the library when it is made, starts it once and shuts it down once
// when destroyed; without it, the import accepts no file and Initialize shows message 138.
//
// Thread: the COM methods on any thread (one lock); the task's worker reads or writes.
#pragma once

#include <mutex>

#include "ComSupport.h"
#include "ExportSupport.h"
#include "mf/delayload.h"
#include "shared/FilterTask.h"
#include "win/files.h"

namespace engine {

// The layer's entry points after a successful start-up (one MFStartup the caller ends with
// MFShutdown), or null when the library is missing or would not start.
const mf::Api* StartMediaFoundation();

// The bit rate in kbit/s of a stored code (0..3: 96, 128, 160, 192; any other value 128).
LONG AacBitrateFromCode(DWORD code);
// The stored code ("AAC_BitrateCode", default 1).
DWORD LoadAacBitrateCode();

class CMFImport : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                  public IDispatchImpl<IImportFilter>,
                  public IDispatchImpl<IExFormatInfo>,
                  public IDispatchImpl<ICoreTask>,
                  public IProvideClassInfo2Impl<&CLSID_CMFImport, nullptr> {
public:
    CMFImport() = default;
    ~CMFImport();
    DECLARE_AGGREGATABLE(CMFImport)
    BEGIN_COM_MAP(CMFImport)
    COM_INTERFACE_ENTRY(IImportFilter)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IImportFilter)
    COM_INTERFACE_ENTRY(IExFormatInfo)
    COM_INTERFACE_ENTRY(ICoreTask)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    HRESULT FinalConstruct();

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

private:
    HRESULT Work();
    HRESULT SetPcmOutputType();

    std::mutex m_lock;
    const mf::Api* m_api = nullptr; // null: the layer is not available
    std::u16string m_path;
    CComPtr<IAudioWriter> m_writer;
    CComPtr<IMFSourceReader> m_reader;
    CComPtr<IMFMediaType> m_outputType;
    WAVEFORMATEX* m_format = nullptr;
    LONG m_rate = 0;
    SHORT m_channels = 0;
    SHORT m_bits = 16;
    bool m_started = false;
    shared::CFilterTask m_task;
};

class CAACExport : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                   public IDispatchImpl<ICoreTask>,
                   public IDispatchImpl<IExportFilter>,
                   public IProvideClassInfo2Impl<&CLSID_CAACExport, nullptr> {
public:
    CAACExport() = default;
    ~CAACExport();
    DECLARE_AGGREGATABLE(CAACExport)
    BEGIN_COM_MAP(CAACExport)
    COM_INTERFACE_ENTRY(ICoreTask)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ICoreTask)
    COM_INTERFACE_ENTRY(IExportFilter)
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
    STDMETHODIMP SetBitsPerSample(SHORT) override;
    STDMETHODIMP GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions) override;
    STDMETHODIMP QueryHasSettingsDlg(BSTR bstrExtension, VARIANT_BOOL* pbHasSettings) override;
    STDMETHODIMP ShowSettingsDlg(BSTR bstrExtension, ULONG nHwndParent) override;
    STDMETHODIMP GetMerit(SHORT* pnMerit) override;
    STDMETHODIMP QueryIsLossy(VARIANT_BOOL* pbLossy) override;

private:
    HRESULT Work(CComPtr<IMFSinkWriter> writer, DWORD stream, LONG rate, SHORT channels);
    HRESULT CreateSinkWriter(DWORD code);

    std::mutex m_lock;
    const mf::Api* m_api = nullptr;
    std::u16string m_path;
    CComPtr<IAudioReader> m_reader;
    CComPtr<IMFSinkWriter> m_writer; // made by Initialize, handed to the next task
    DWORD m_stream = 0;
    LONG m_rate = 0;
    SHORT m_channels = 0;
    win::AtomicFileWriter m_file;
    shared::CFilterTask m_task;
};

} // namespace engine
