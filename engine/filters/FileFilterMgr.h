// CFileFilterMgr: picks the import filter for a file from the installed list (a registry key
// of CLSID strings), and builds the open-dialog filter string and the extension list.
#pragma once

#include "ComSupport.h"

namespace engine {

class CFileFilterMgr final : public ObjectBase, public DispatchOf<IFileFilterMgr>, public ClassInfoOf {
public:
    CFileFilterMgr() : ClassInfoOf(Quillon_typeinfo::CFileFilterMgr) {}
    ENGINE_IUNKNOWN_METHODS

    STDMETHODIMP SetRegistryKey(BSTR bstrRegistryKey) override;
    STDMETHODIMP CreateImportFilter(BSTR bstrPathName, IImportFilter** ppImportFilter) override;
    STDMETHODIMP GetImportFilterString(BSTR* pbstrFilterString) override;
    STDMETHODIMP GetExtensions(BSTR* pbstrExtensions) override;

private:
    std::u16string m_key;
};

} // namespace engine
