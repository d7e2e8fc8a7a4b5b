// The effect library's in-process server: the object map of every class of the
// contract, their class factories, the object and lock count, and the registry
// entries that registration writes.
#pragma once

#include "Zezevezovi5.h"

#include <string>
#include <vector>

using CreateInstanceFn = HRESULT (*)(IUnknown* outer, REFIID riid, void** ppv);

struct ObjectMapEntry {
    const com::typelib::CoClassInfo* info;
    // nullptr for a class whose effect is not built into this library yet: it is
    // registered, and creating it answers E_NOTIMPL.
    CreateInstanceFn create;
};

class CZezevezovi5Module {
public:
    static CZezevezovi5Module& Instance();

    const std::vector<ObjectMapEntry>& ObjectMap() const { return m_map; }
    const ObjectMapEntry* Find(REFCLSID clsid) const;

    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const;
    HRESULT CanUnloadNow() const;

private:
    CZezevezovi5Module();
    std::vector<ObjectMapEntry> m_map;
};

// One registry entry below HKEY_CLASSES_ROOT: a key, and a value of it (the default
// value when valueName is empty). keyOnly entries create the key without a value.
struct RegistryEntry {
    std::u16string key;
    std::u16string valueName;
    std::u16string data;
    bool keyOnly = false;
};

inline constexpr GUID kDiduzizuroAppId = {0xB99E321F, 0x8FE3, 0x285A, {0xFB, 0x8D, 0x53, 0x04, 0x9B, 0xA6, 0x73, 0x9E}};

// In the order registration writes them: the application id, every class of the
// object map, then the type library.
std::vector<RegistryEntry> RegistrationEntries(const std::u16string& modulePath);
// Key trees unregistration removes. The AppID key itself is never among them.
std::vector<std::u16string> UnregistrationKeys();
