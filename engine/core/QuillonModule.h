// The engine's in-process server on the object model's module: the object map of all 43
// classes (those of the libraries linked in join by ENGINE_OBJECT_ENTRY; a class none of them
// builds yet is registered and answers E_NOTIMPL), and the registry layout the engine's table
// fixes.
//
// Thread: any thread; the object map is fixed when the library loads.
#pragma once

#include <string>

#include "ClassEntries.h"
#include "ComSupport.h"

namespace engine {

class CQuillonModule : public CAtlDllModuleT<CQuillonModule> {
public:
    DECLARE_TYPELIB(Quillon_typeinfo::library)
    // The AppID is the type library's GUID.
    DECLARE_REGISTRY_APPID(u"{7E8D3E4E-7423-6035-11E9-E8E23AED9829}", u"Quillon", u"Quillon.EXE")
    // The engine's table names the platform "win32" and lists every interface.
    DECLARE_REGISTRY_LAYOUT(u"win32", true)

    static CQuillonModule& Instance();

    // Live engine objects keep the server loaded as well as locks and factory references.
    HRESULT DllCanUnloadNow();

    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) { return DllGetClassObject(clsid, riid, ppv); }
    // Registration with an explicit library path, for callers that are not the library itself.
    HRESULT RegisterServer(const std::u16string& modulePath);
    HRESULT UnregisterServer();
};

} // namespace engine
