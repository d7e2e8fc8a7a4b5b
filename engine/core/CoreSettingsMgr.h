// CCoreSettingsMgr: the engine's settings object. Its interface has no methods: clients
// create it, ask it for its interfaces and its class information, and release it.
//
// Thread: the apartment that created it.
#pragma once

#include "ComSupport.h"

namespace engine {

class CCoreSettingsMgr : public CComObjectRootEx<CComSingleThreadModel>,
                         public IDispatchImpl<ICoreSettingsMgr>,
                         public IProvideClassInfo2Impl<&CLSID_CCoreSettingsMgr, nullptr> {
public:
    CCoreSettingsMgr() = default;
    DECLARE_AGGREGATABLE(CCoreSettingsMgr)
    BEGIN_COM_MAP(CCoreSettingsMgr)
    COM_INTERFACE_ENTRY(ICoreSettingsMgr)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ICoreSettingsMgr)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()
};

} // namespace engine
