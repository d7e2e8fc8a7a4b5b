// The engine's in-process server: the object map of all 43 classes, their class factories, the
// count that decides unloading, and the registry content that registration writes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ClassEntries.h"
#include "ComSupport.h"

namespace engine {

struct ObjectMapEntry {
    const com::typelib::CoClassInfo* info;
    // The engine core's own classes; the others are found among the class entries of the
    // libraries linked in, and a class that none of them builds yet is registered and answers
    // E_NOTIMPL when it is created.
    CreateInstanceFn create;
};

// {7E8D3E4E-7423-6035-11E9-E8E23AED9829}, the same GUID as the type library's.
inline constexpr GUID kQuillonAppId = {0x7E8D3E4E, 0x7423, 0x6035, {0x11, 0xE9, 0xE8, 0xE2, 0x3A, 0xED, 0x98, 0x29}};

class CQuillonModule {
public:
    static CQuillonModule& Instance();

    const std::vector<ObjectMapEntry>& ObjectMap() const { return m_map; }
    const ObjectMapEntry* Find(REFCLSID clsid) const;
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const;
    HRESULT CanUnloadNow() const;
    // Writes the AppID, every class, then the type library; stops at the first failure.
    HRESULT RegisterServer(const std::u16string& modulePath) const;
    HRESULT UnregisterServer() const;

private:
    class Factory;
    CQuillonModule();
    ~CQuillonModule();
    std::vector<ObjectMapEntry> m_map;
    std::vector<std::unique_ptr<Factory>> m_factories;
};

}  // namespace engine
