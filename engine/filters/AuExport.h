// CAuExportFilter: the ".au" export: a 28-byte big-endian header and 16-bit big-endian PCM,
// nothing else. Written beside the target and renamed over it only when complete.
// Thread: the COM methods on any thread (one lock); the task's worker reads the reader.
#pragma once

#include <mutex>

#include "ComSupport.h"
#include "ExportSupport.h"
#include "shared/FilterTask.h"
#include "win/files.h"

namespace engine {

// The header for `frames` frames; a data size of 4 GB or more is "unknown" (0xFFFFFFFF).
std::vector<std::uint8_t> AuHeader(std::uint32_t rate, std::uint32_t channels, std::uint64_t frames);

class CAuExportFilter : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                        public IDispatchImpl<ICoreTask>,
                        public IDispatchImpl<IExportFilter>,
                        public IProvideClassInfo2Impl<&CLSID_CAuExportFilter, nullptr> {
public:
    CAuExportFilter() = default;
    ~CAuExportFilter();
    DECLARE_AGGREGATABLE(CAuExportFilter)
    BEGIN_COM_MAP(CAuExportFilter)
    COM_INTERFACE_ENTRY(ICoreTask)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ICoreTask)
    COM_INTERFACE_ENTRY(IExportFilter)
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
    STDMETHODIMP SetBitsPerSample(SHORT) override { return S_OK; }
    STDMETHODIMP GetFilterStrings(BSTR* pbstrFilterString, BSTR* pbstrExtensions) override;
    STDMETHODIMP QueryHasSettingsDlg(BSTR, VARIANT_BOOL* pbHasSettings) override;
    STDMETHODIMP ShowSettingsDlg(BSTR, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetMerit(SHORT* pnMerit) override;
    STDMETHODIMP QueryIsLossy(VARIANT_BOOL* pbLossy) override;

private:
    HRESULT Work();

    std::mutex m_lock;
    std::u16string m_path;
    CComPtr<IAudioReader> m_reader;
    win::AtomicFileWriter m_file;
    shared::CFilterTask m_task;
};

} // namespace engine
