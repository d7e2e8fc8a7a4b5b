// The effect library's in-process server: the object map of every class of the
// contract, their class factories, the object and lock count, and registration from
// the coclass descriptions, all in the object model's module shapes.
#pragma once

#include "Zezevezovi5.h"

#include "com/atl/module.h"

#include <string>
#include <vector>

class CZezevezovi5Module : public CAtlDllModuleT<CZezevezovi5Module> {
public:
    DECLARE_TYPELIB(Zezevezovi5_typeinfo::library)
    DECLARE_REGISTRY_APPID(u"{B99E321F-8FE3-285A-FB8D-53049BA6739E}", u"Diduzizuro", u"Diduzizuro.DLL")
    // The library's table names the platform "win32" and lists every interface.
    DECLARE_REGISTRY_LAYOUT(u"win32", true)

    static CZezevezovi5Module& Instance();

    [[nodiscard]] HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const
    {
        return const_cast<CZezevezovi5Module*>(this)->DllGetClassObject(clsid, riid, ppv);
    }
};

using RegistryEntry = com::atl::RegistryEntry;

// In the order registration writes them: the application id, every class of the
// object map, then the type library.
std::vector<RegistryEntry> RegistrationEntries(const std::u16string& modulePath);
// Key trees unregistration removes (those that still name this server). The AppID key
// itself is never among them.
std::vector<std::u16string> UnregistrationKeys();
