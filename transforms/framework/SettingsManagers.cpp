/*
 * COM setters that turn their BSTR arguments into strings and replace the module-wide values.
 */
#include "SettingsManagers.h"

#include "ModuleSettings.h"

namespace {

// A null BSTR counts as an empty string; SysStringLen keeps embedded nulls.
std::u16string FromBstr(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

} // namespace

STDMETHODIMP CTransformMgr::SetHelpFilePath(BSTR bstrHelpFilePath)
{
    SetHelpFilePathValue(FromBstr(bstrHelpFilePath));
    return S_OK;
}

// Only the registry key is kept; the id and name are ignored.
STDMETHODIMP CApplicationInfoMgr::SetApplicationInfo(LONG, BSTR, BSTR bstrApplicationRegistryKey)
{
    SetApplicationRegistryKeyValue(FromBstr(bstrApplicationRegistryKey));
    return S_OK;
}
