#include "SettingsManagers.h"

#include "ModuleSettings.h"

namespace {

std::u16string FromBstr(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

} // namespace

void* CTransformMgr::GetInterface(REFIID riid)
{
    if (riid == IID_ITransformMgr || riid == IID_IDispatch)
        return static_cast<ITransformMgr*>(this);
    return nullptr;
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
