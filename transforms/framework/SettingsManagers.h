// The two small classes that carry module-wide settings: the help file path and the
// application's registry key.
#pragma once

#include "Zezevezovi5.h"

class CTransformMgr : public ITransformMgr {
public:
    virtual ~CTransformMgr() = default;
    void* GetInterface(REFIID riid);

    // IDispatch over the one method of ITransformMgr.
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
    STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    STDMETHOD(SetHelpFilePath)(BSTR bstrHelpFilePath) override;
};

class CApplicationInfoMgr : public IApplicationInfoMgr {
public:
    virtual ~CApplicationInfoMgr() = default;
    void* GetInterface(REFIID riid);

    STDMETHOD(SetApplicationInfo)(LONG nApplicationID, BSTR bstrApplicationName, BSTR bstrApplicationRegistryKey) override;
};
