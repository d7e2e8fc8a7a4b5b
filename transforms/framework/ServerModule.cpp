#include "ServerModule.h"

#include "SettingsManagers.h"

namespace {

CZezevezovi5Module g_module;

// The classes built into this library. An effect joins by adding its line; every
// other class of the contract stays registered and answers E_NOTIMPL.
OBJECT_ENTRY_AUTO(CLSID_CTransformMgr, CTransformMgr)
OBJECT_ENTRY_AUTO(CLSID_CApplicationInfoMgr, CApplicationInfoMgr)
OBJECT_ENTRY_UNBUILT_CLASSES_AUTO(Zezevezovi5_typeinfo::library)

} // namespace

CZezevezovi5Module& CZezevezovi5Module::Instance() { return g_module; }

std::vector<RegistryEntry> RegistrationEntries(const std::u16string& modulePath)
{
    return com::atl::ServerRegistryEntries(CZezevezovi5Module::GetModuleInfo(), g_module.ObjectMap(), modulePath, true);
}

std::vector<std::u16string> UnregistrationKeys()
{
    std::vector<std::u16string> keys;
    for (const auto& removal :
         com::atl::ServerRegistryRemovals(CZezevezovi5Module::GetModuleInfo(), g_module.ObjectMap(), true))
        keys.push_back(removal.key);
    return keys;
}
