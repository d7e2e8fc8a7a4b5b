// CDShowFilterMgr: builds the editor's list of DirectShow audio effects. Every registered
// filter with an audio input and an audio output, audio compressors left out, is tried by the
// plug-in test host; the usable ones are grouped by the first word of their names and written
// under "<key>\DirectX", replacing the previous list: a group of one filter in that key, a
// larger group in a subkey named by the leading words all its names share; one value
// friendly name = CLSID string per filter.
//
// Thread: apartment; the scan runs on the caller's (user-interface) thread and delivers its
// window messages between two filters.
#pragma once

#include <string>
#include <vector>

#include "ComSupport.h"

namespace engine {

class CDShowFilterMgr : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                        public IDispatchImpl<IDShowFilterMgr>,
                        public IProvideClassInfo2Impl<&CLSID_CDShowFilterMgr, nullptr> {
public:
    DECLARE_AGGREGATABLE(CDShowFilterMgr)
    BEGIN_COM_MAP(CDShowFilterMgr)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IDShowFilterMgr)
    COM_INTERFACE_ENTRY(IDShowFilterMgr)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    STDMETHODIMP ScanFilters(BSTR bstrPlugInRegistryKey, LONG nhParent) override;

    struct Filter {
        std::u16string name;
        std::u16string clsid;
    };
    struct Group {
        std::u16string key; // the first word of its filters' names
        std::vector<Filter> filters; // by name, ignoring case
    };
    // Adds a filter to its group (made and placed by key when missing).
    static void AddTo(std::vector<Group>& groups, Filter filter);
    // The longest run of whole leading words of the group's first name that every name of the
    // group begins with.
    static std::u16string GroupName(const Group& group);

private:
    HRESULT Scan();

    LONG m_parent = 0;
    // Kept for the object's life: a second scan adds to them.
    std::vector<Group> m_groups;
};

} // namespace engine
