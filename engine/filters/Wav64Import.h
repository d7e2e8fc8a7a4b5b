// CWav64Import: the ".w64" import. Initialize reads the format, the INFO texts and the
// markers (Wave64Header.h); the task reads the whole frames present into the writer in blocks
// of at most 64 KiB.
// Thread: the COM methods on any thread (one lock); the task's worker reads the file.
#pragma once

#include <mutex>

#include "AnchorList.h"
#include "ComSupport.h"
#include "Wave64Header.h"
#include "shared/FilterTask.h"

namespace engine {

// One object imports one file. IImportFilter hands over the name and the writer, ICoreTask runs
// the transfer, and the other interfaces answer from what Initialize parsed. Several bases derive
// from IDispatch, so the COM map names IImportFilter as the one that answers for it.
class CWav64Import : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                     public IDispatchImpl<IImportFilter>,
                     public IDispatchImpl<IExFormatInfo>,
                     public IDispatchImpl<ICoreTask>,
                     public IDispatchImpl<IMetaDataReader>,
                     public IDispatchImpl<IAnchorSupport>,
                     public IProvideClassInfo2Impl<&CLSID_CWav64Import, nullptr> {
public:
    CWav64Import() = default;
    ~CWav64Import();
    DECLARE_AGGREGATABLE(CWav64Import)
    BEGIN_COM_MAP(CWav64Import)
    COM_INTERFACE_ENTRY(IImportFilter)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IImportFilter)
    COM_INTERFACE_ENTRY(IExFormatInfo)
    COM_INTERFACE_ENTRY(ICoreTask)
    COM_INTERFACE_ENTRY(IMetaDataReader)
    COM_INTERFACE_ENTRY(IAnchorSupport)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    // IImportFilter
    STDMETHODIMP QueryCanLoad(BSTR bstrFileName) override;
    // Succeeds at most once per object and keeps a reference to pWriter for the worker.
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
    // Goes straight to the task without m_lock, so it need not wait for an Initialize or Start
    // that holds it.
    STDMETHODIMP Cancel() override { return m_task.Cancel(); }
    STDMETHODIMP QueryIsTaskRunning(VARIANT_BOOL* pbRunning) override { return m_task.Poll(pbRunning); }
    STDMETHODIMP GetProgress(FLOAT* pfProgress) override { return m_task.Progress(pfProgress); }
    STDMETHODIMP GetName(BSTR* pbstrName) override;
    // IMetaDataReader
    STDMETHODIMP GetMetaData(BSTR* pbstrTitle, BSTR* pbstrArtist, BSTR* pbstrAlbum, BSTR* pbstrYear,
                             BSTR* pbstrGenre) override;
    // IAnchorSupport: the markers read from the file
    STDMETHODIMP AddAnchor(IBaseAnchor*, ULONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAnchorCount(GUID clsidFilter, LONG* pnAnchorCount) override;
    STDMETHODIMP GetFirstAnchor(ULONGLONG* pnAnchorHandle) override;
    STDMETHODIMP GetNextHandle(ULONGLONG* pnAnchorHandle) override;
    STDMETHODIMP GetAnchor(ULONGLONG nAnchorHandle, IBaseAnchor** ppAnchor) override;
    STDMETHODIMP RemoveAnchor(ULONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveAllAnchors() override { return E_NOTIMPL; }

private:
    // The task's body. It takes no lock: after a successful Initialize, m_file, m_header and
    // m_writer are not assigned again.
    HRESULT Work();

    // Held by Initialize and Start only; the getters read without it.
    std::mutex m_lock;
    std::u16string m_path;
    CComPtr<IAudioWriter> m_writer;
    // Also tells whether a file was already taken. Once opened it stays open until the destructor.
    HANDLE m_file = INVALID_HANDLE_VALUE;
    // Back to its defaults when the file's header is refused.
    Wave64Header m_header;
    // Handed to StartImportOnce under m_lock.
    bool m_started = false;
    // Holds a reference to each anchor. Only Initialize fills it; the interface's add and remove
    // calls answer E_NOTIMPL, so handles given out stay in the list.
    TAnchorList<CComPtr<IBaseAnchor>> m_anchors;
    // Declared last and so destroyed first, before the members its worker uses.
    shared::CFilterTask m_task;
};

} // namespace engine
