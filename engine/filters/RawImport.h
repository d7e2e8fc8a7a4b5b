// CRawImport: headerless PCM (".raw"). Initialize asks the user what the samples are (the
// options dialog 119); the task reads the whole frames after the header into the writer.
// Thread: Initialize on the user-interface thread (the dialog); the task's worker reads.
#pragma once

#include <mutex>

#include "ComSupport.h"
#include "EngineUi.h"
#include "shared/FilterTask.h"

namespace engine {

// Whole frames after the header, 0 when the header covers the file.
LONGLONG RawFrameCount(std::int64_t fileSize, const RawSettings& s);

class CRawImport : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                   public IDispatchImpl<IImportFilter>,
                   public IDispatchImpl<IExFormatInfo>,
                   public IDispatchImpl<ICoreTask>,
                   public IProvideClassInfo2Impl<&CLSID_CRawImport, nullptr> {
public:
    CRawImport() = default;
    ~CRawImport();
    DECLARE_AGGREGATABLE(CRawImport)
    BEGIN_COM_MAP(CRawImport)
    COM_INTERFACE_ENTRY(IImportFilter)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IImportFilter)
    COM_INTERFACE_ENTRY(IExFormatInfo)
    COM_INTERFACE_ENTRY(ICoreTask)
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

private:
    HRESULT Work(RawSettings s);

    std::mutex m_lock;
    std::u16string m_path;
    CComPtr<IAudioWriter> m_writer;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    RawSettings m_settings;
    bool m_accepted = false;
    shared::CFilterTask m_task;
};

} // namespace engine
