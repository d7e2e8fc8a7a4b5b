// The server module: object map with automatic entries, class factories, the four
// exports of an in-process server, and registration from declarative data (the
// coclass descriptions of the type library, or a class's own
// DECLARE_CLASS_REGISTRATION) in place of registrar scripts.
#pragma once

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "com/atl/object.h"
#include "com/typelib.h"

namespace com::atl {

struct ObjectEntry {
    const CLSID* clsid;
    _ATL_CREATORFUNC* createInstance;
    bool (*getRegistration)(ClassRegistration&);
    IClassFactory* factory; // cached on first request
    ObjectEntry* next;
};

// Hidden: every server library has its own object map.
inline __attribute__((visibility("hidden"))) ObjectEntry* g_objectMap = nullptr;
inline __attribute__((visibility("hidden"))) ObjectEntry** g_objectMapTail = &g_objectMap;

template <class T>
struct AutoObjectEntry {
    explicit AutoObjectEntry(const CLSID& clsid)
        : entry{&clsid, &T::_CreatorClass::CreateInstance, &T::GetClassRegistration, nullptr, nullptr}
    {
        *g_objectMapTail = &entry;
        g_objectMapTail = &entry.next;
    }
    ObjectEntry entry;
};

struct ModuleInfo {
    const typelib::LibraryInfo* library = nullptr; // coclass data, LIBID, type-library registration
    const char16_t* appId = nullptr;               // braced GUID
    const char16_t* appIdName = nullptr;           // default value of HKCR\AppID\{appId}
    const char16_t* appIdModuleKey = nullptr;      // HKCR\AppID\<this> with value AppID, e.g. u"Quillon.EXE"
};

// Registers the AppID, then every class, then the type library; stops at and
// returns the first failure. A class key is replaced, never merged.
HRESULT RegisterServer(const ModuleInfo& module, const ObjectEntry* map, const std::u16string& modulePath,
                       bool registerTypeLib);
// Removes what RegisterServer wrote; ProgID keys only when they still name our class.
HRESULT UnregisterServer(const ModuleInfo& module, const ObjectEntry* map, bool unregisterTypeLib);
// HKCR\TypeLib\{LIBID} and HKCR\Interface\{IID} of the dual and event interfaces.
HRESULT RegisterTypeLibrary(const typelib::LibraryInfo& lib, const std::u16string& modulePath);
HRESULT UnregisterTypeLibrary(const typelib::LibraryInfo& lib);

// The full path of the library this is compiled into.
inline std::u16string ThisModulePath();

} // namespace com::atl

#define OBJECT_ENTRY_AUTO(clsid, class) \
    static ::com::atl::AutoObjectEntry<class> _objectEntry_##class(clsid);

// In the module class: the generated library table of this server.
#define DECLARE_TYPELIB(libraryInfo) \
    static const ::com::typelib::LibraryInfo* GetTypeLibrary() { return &(libraryInfo); }
#define DECLARE_REGISTRY_APPID(appid, name, moduleKey)                         \
    static void GetAppId(::com::atl::ModuleInfo& m)                            \
    {                                                                          \
        m.appId = appid;                                                       \
        m.appIdName = name;                                                    \
        m.appIdModuleKey = moduleKey;                                          \
    }

template <class T>
class CAtlModuleT : public CAtlModule {
public:
    static const ::com::typelib::LibraryInfo* GetTypeLibrary() { return nullptr; }
    static void GetAppId(::com::atl::ModuleInfo&) {}

    static ::com::atl::ModuleInfo GetModuleInfo()
    {
        ::com::atl::ModuleInfo m;
        m.library = T::GetTypeLibrary();
        T::GetAppId(m);
        return m;
    }
};

template <class T>
class CAtlDllModuleT : public CAtlModuleT<T> {
public:
    ~CAtlDllModuleT()
    {
        for (auto* e = ::com::atl::g_objectMap; e != nullptr; e = e->next) {
            if (e->factory != nullptr) {
                e->factory->Release();
                e->factory = nullptr;
            }
        }
    }

    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        for (auto* e = ::com::atl::g_objectMap; e != nullptr; e = e->next) {
            if (*e->clsid != rclsid)
                continue;
            std::lock_guard<std::mutex> lock(m_factoryLock);
            if (e->factory == nullptr) {
                e->factory = new (std::nothrow) CComClassFactory(e->createInstance);
                if (e->factory == nullptr)
                    return E_OUTOFMEMORY;
            }
            return e->factory->QueryInterface(riid, ppv);
        }
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    HRESULT DllCanUnloadNow() { return this->GetLockCount() == 0 ? S_OK : S_FALSE; }
    HRESULT DllRegisterServer(BOOL bRegTypeLib = TRUE)
    {
        return ::com::atl::RegisterServer(T::GetModuleInfo(), ::com::atl::g_objectMap, ::com::atl::ThisModulePath(),
                                          bRegTypeLib != FALSE);
    }
    HRESULT DllUnregisterServer(BOOL bUnRegTypeLib = TRUE)
    {
        return ::com::atl::UnregisterServer(T::GetModuleInfo(), ::com::atl::g_objectMap, bUnRegTypeLib != FALSE);
    }

private:
    std::mutex m_factoryLock;
};

// Defines the four exports of an in-process server over its module object.
#define HARMOLITH_COM_SERVER_EXPORTS(module)                                                                   \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid,  \
                                                                               LPVOID* ppv)                   \
    {                                                                                                          \
        return (module).DllGetClassObject(rclsid, riid, ppv);                                                  \
    }                                                                                                          \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()                               \
    {                                                                                                          \
        return (module).DllCanUnloadNow();                                                                     \
    }                                                                                                          \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()                             \
    {                                                                                                          \
        return (module).DllRegisterServer();                                                                   \
    }                                                                                                          \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()                           \
    {                                                                                                          \
        return (module).DllUnregisterServer();                                                                 \
    }

namespace com::atl {

std::u16string ModulePathOf(const void* address);

inline std::u16string ThisModulePath()
{
    // g_objectMap is hidden, so its address lies in the library this header is compiled into.
    return ModulePathOf(&g_objectMap);
}

} // namespace com::atl
