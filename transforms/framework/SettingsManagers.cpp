#include "SettingsManagers.h"

#include "ModuleSettings.h"


namespace {

std::u16string FromBstr(BSTR text)
{
    return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

bool EqualNoCase(const char16_t* a, const char16_t* b)
{
    for (; *a && *b; ++a, ++b) {
        const char16_t x = (*a >= u'a' && *a <= u'z') ? static_cast<char16_t>(*a - 32) : *a;
        const char16_t y = (*b >= u'a' && *b <= u'z') ? static_cast<char16_t>(*b - 32) : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

} // namespace

void* CTransformMgr::GetInterface(REFIID riid)
{
    if (riid == IID_ITransformMgr || riid == IID_IDispatch)
        return static_cast<ITransformMgr*>(this);
    return nullptr;
}

STDMETHODIMP CTransformMgr::GetTypeInfoCount(UINT* pctinfo)
{
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP CTransformMgr::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo)
        *ppTInfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CTransformMgr::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId)
{
    if (!rgszNames || !rgDispId)
        return E_POINTER;
    const auto& info = com::typelib::InfoOf<ITransformMgr>();
    HRESULT hr = S_OK;
    for (UINT i = 0; i < cNames; ++i) {
        rgDispId[i] = -1; // DISPID_UNKNOWN
        if (i > 0) {
            hr = DISP_E_UNKNOWNNAME; // the method takes no named arguments
            continue;
        }
        for (USHORT m = 0; m < info.methodCount; ++m)
            if (rgszNames[i] && EqualNoCase(rgszNames[i], info.methods[m].name))
                rgDispId[i] = info.methods[m].dispid;
        if (rgDispId[i] == -1)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

STDMETHODIMP CTransformMgr::Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
    VARIANT* pVarResult, EXCEPINFO*, UINT* puArgErr)
{
    if (dispIdMember != 1 || !(wFlags & DISPATCH_METHOD))
        return DISP_E_MEMBERNOTFOUND;
    if (!pDispParams || pDispParams->cArgs != 1 || pDispParams->cNamedArgs != 0)
        return DISP_E_BADPARAMCOUNT;
    VARIANT path;
    VariantInit(&path);
    if (FAILED(VariantChangeType(&path, &pDispParams->rgvarg[0], 0, VT_BSTR))) {
        if (puArgErr)
            *puArgErr = 0;
        return DISP_E_TYPEMISMATCH;
    }
    const HRESULT hr = SetHelpFilePath(path.bstrVal);
    VariantClear(&path);
    if (pVarResult)
        VariantInit(pVarResult);
    return hr;
}

STDMETHODIMP CTransformMgr::SetHelpFilePath(BSTR bstrHelpFilePath)
{
    SetHelpFilePathValue(FromBstr(bstrHelpFilePath));
    return S_OK;
}

void* CApplicationInfoMgr::GetInterface(REFIID riid)
{
    if (riid == IID_IApplicationInfoMgr)
        return static_cast<IApplicationInfoMgr*>(this);
    return nullptr;
}

STDMETHODIMP CApplicationInfoMgr::SetApplicationInfo(LONG, BSTR, BSTR bstrApplicationRegistryKey)
{
    SetApplicationRegistryKeyValue(FromBstr(bstrApplicationRegistryKey));
    return S_OK;
}
