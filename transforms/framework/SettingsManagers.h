// The two small classes that carry module-wide settings: the help file path and the
// application's registry key.
// Thread: any; the settings they write are guarded by the module settings.
#pragma once

#include "Zezevezovi5.h"

#include "com/atl/dispatch.h"

// Dual: IDispatch comes from the contract's generated type information.
class CTransformMgr : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                      public CComCoClass<CTransformMgr, &CLSID_CTransformMgr>,
                      public IDispatchImpl<ITransformMgr> {
public:
    BEGIN_COM_MAP(CTransformMgr)
    COM_INTERFACE_ENTRY(ITransformMgr)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ITransformMgr)
    END_COM_MAP()

    STDMETHOD(SetHelpFilePath)(BSTR bstrHelpFilePath) override;
};

class CApplicationInfoMgr : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                            public CComCoClass<CApplicationInfoMgr, &CLSID_CApplicationInfoMgr>,
                            public IApplicationInfoMgr {
public:
    BEGIN_COM_MAP(CApplicationInfoMgr)
    COM_INTERFACE_ENTRY(IApplicationInfoMgr)
    END_COM_MAP()

    STDMETHOD(SetApplicationInfo)
    (LONG nApplicationID, BSTR bstrApplicationName, BSTR bstrApplicationRegistryKey) override;
};
