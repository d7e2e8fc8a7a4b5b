// CFileFilterMgr: picks the import filter for a file from the installed list (a registry key
// of CLSID strings), and builds the open-dialog filter string and the extension list.
#pragma once

#include "ComSupport.h"

namespace engine {

class CFileFilterMgr : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                       public IDispatchImpl<IFileFilterMgr>,
                       public IProvideClassInfo2Impl<&CLSID_CFileFilterMgr, nullptr> {
public:
    CFileFilterMgr() = default;
    DECLARE_AGGREGATABLE(CFileFilterMgr)
    BEGIN_COM_MAP(CFileFilterMgr)
    COM_INTERFACE_ENTRY(IFileFilterMgr)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IFileFilterMgr)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    STDMETHODIMP SetRegistryKey(BSTR bstrRegistryKey) override;
    STDMETHODIMP CreateImportFilter(BSTR bstrPathName, IImportFilter** ppImportFilter) override;
    STDMETHODIMP GetImportFilterString(BSTR* pbstrFilterString) override;
    STDMETHODIMP GetExtensions(BSTR* pbstrExtensions) override;

private:
    std::u16string m_key;
};

} // namespace engine
