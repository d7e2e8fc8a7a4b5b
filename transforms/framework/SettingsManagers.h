// The two small classes that carry module-wide settings: the help file path and the
// application's registry key.
#pragma once

#include "Zezevezovi5.h"

#include "com/atl/dispatch.h"

// Dual: IDispatch comes from the contract's generated type information.
class CTransformMgr : public IDispatchImpl<ITransformMgr> {
public:
    virtual ~CTransformMgr() = default;
    void* GetInterface(REFIID riid);

    STDMETHOD(SetHelpFilePath)(BSTR bstrHelpFilePath) override;
};

class CApplicationInfoMgr : public IApplicationInfoMgr {
public:
    virtual ~CApplicationInfoMgr() = default;
    void* GetInterface(REFIID riid);

    STDMETHOD(SetApplicationInfo)
    (LONG nApplicationID, BSTR bstrApplicationName, BSTR bstrApplicationRegistryKey) override;
};
