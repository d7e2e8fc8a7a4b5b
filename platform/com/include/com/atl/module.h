// The server module: object map with automatic entries, class factories, the four
// exports of an in-process server, and registration from declarative data (the
// coclass descriptions of the type library, or a class's own
// DECLARE_CLASS_REGISTRATION) in place of registrar scripts.
#pragma once

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

template <class T> struct AutoObjectEntry {
    explicit AutoObjectEntry(const CLSID& clsid)
        : entry{&clsid, &T::_CreatorClass::CreateInstance, &T::GetClassRegistration, nullptr, nullptr}
    {
        *g_objectMapTail = &entry;
        g_objectMapTail = &entry.next;
    }
    ObjectEntry entry;
};

// How a server lays out its type library's registration. Servers whose registry data
// is fixed by an older table keep its platform key and interface list.
struct RegistryLayout {
    const char16_t* typeLibPlatform = u"linux64"; // TypeLib\{LIBID}\<ver>\<lcid>\<this>
    // false: the dual and dispatch interfaces, with the automation marshaler as proxy;
    // true: every interface of the library, without a proxy entry.
    bool everyInterface = false;
};

struct ModuleInfo {
    const typelib::LibraryInfo* library = nullptr; // coclass data, LIBID, type-library registration
    const char16_t* appId = nullptr; // braced GUID
    const char16_t* appIdName = nullptr; // default value of HKCR\AppID\{appId}
    const char16_t* appIdModuleKey = nullptr; // HKCR\AppID\<this> with value AppID, e.g. u"Quillon.EXE"
    RegistryLayout layout;
};

// One write of registration below HKEY_CLASSES_ROOT: a string value (the default value
// when valueName is empty), a key without a value (keyOnly), or the removal of a whole
// tree before it is written again (replace, which is also keyOnly).
struct RegistryEntry {
    std::u16string key;
    std::u16string valueName;
    std::u16string data;
    bool keyOnly = false;
    bool replace = false;
};

// One key tree unregistration removes, when the condition holds at that moment.
struct RegistryRemoval {
    enum Condition { Always, IfClsidIs, IfTypeLibIs, IfNoSubkeys };
    std::u16string key;
    Condition condition = Always;
    std::u16string owner; // the CLSID or LIBID the key must name
};

// What RegisterServer writes and UnregisterServer removes, in order.
std::vector<RegistryEntry> ServerRegistryEntries(const ModuleInfo& module, const ObjectEntry* map,
                                                 const std::u16string& modulePath, bool registerTypeLib);
std::vector<RegistryRemoval> ServerRegistryRemovals(const ModuleInfo& module, const ObjectEntry* map,
                                                    bool unregisterTypeLib);

// Registers the AppID, then every class, then the type library; stops at and
// returns the first failure. A class key is replaced, never merged. Each call is one
// registry batch: the hive is written once, at the end.
HRESULT RegisterServer(const ModuleInfo& module, const ObjectEntry* map, const std::u16string& modulePath,
                       bool registerTypeLib);
// Removes what RegisterServer wrote; ProgID keys only when they still name our class.
HRESULT UnregisterServer(const ModuleInfo& module, const ObjectEntry* map, bool unregisterTypeLib);
// HKCR\TypeLib\{LIBID} and HKCR\Interface\{IID} of the dual and event interfaces.
HRESULT RegisterTypeLibrary(const typelib::LibraryInfo& lib, const std::u16string& modulePath,
                            const RegistryLayout& layout = {});
HRESULT UnregisterTypeLibrary(const typelib::LibraryInfo& lib, const RegistryLayout& layout = {});

// The full path of the library this is compiled into.
inline std::u16string ThisModulePath();

} // namespace com::atl

#define OBJECT_ENTRY_AUTO(clsid, class) static ::com::atl::AutoObjectEntry<class> _objectEntry_##class(clsid);

namespace com::atl {

// The library whose coclasses without an OBJECT_ENTRY_AUTO still join the object map.
inline __attribute__((visibility("hidden"))) const typelib::LibraryInfo* g_unbuiltClassesOf = nullptr;

struct UnbuiltClassEntries {
    explicit UnbuiltClassEntries(const typelib::LibraryInfo& library) { g_unbuiltClassesOf = &library; }
};

inline bool NoOwnRegistration(ClassRegistration&) { return false; }

} // namespace com::atl

// Every coclass of `library` that no OBJECT_ENTRY_AUTO names joins the object map after
// the others: registered from its description, its factory answering E_NOTIMPL, for a
// server that declares classes it does not build yet.
#define OBJECT_ENTRY_UNBUILT_CLASSES_AUTO(library) static ::com::atl::UnbuiltClassEntries _unbuiltClassEntries(library);

// In the module class: the generated library table of this server.
#define DECLARE_TYPELIB(libraryInfo)                                                                                   \
    static const ::com::typelib::LibraryInfo* GetTypeLibrary() { return &(libraryInfo); }
#define DECLARE_REGISTRY_LAYOUT(platform, allInterfaces)                                                               \
    static void GetRegistryLayout(::com::atl::ModuleInfo& m)                                                           \
    {                                                                                                                  \
        m.layout.typeLibPlatform = platform;                                                                           \
        m.layout.everyInterface = allInterfaces;                                                                       \
    }
#define DECLARE_REGISTRY_APPID(appid, name, moduleKey)                                                                 \
    static void GetAppId(::com::atl::ModuleInfo& m)                                                                    \
    {                                                                                                                  \
        m.appId = appid;                                                                                               \
        m.appIdName = name;                                                                                            \
        m.appIdModuleKey = moduleKey;                                                                                  \
    }

template <class T> class CAtlModuleT : public CAtlModule {
public:
    static const ::com::typelib::LibraryInfo* GetTypeLibrary() { return nullptr; }
    static void GetAppId(::com::atl::ModuleInfo&) {}
    static void GetRegistryLayout(::com::atl::ModuleInfo&) {}

    static ::com::atl::ModuleInfo GetModuleInfo()
    {
        ::com::atl::ModuleInfo m;
        m.library = T::GetTypeLibrary();
        T::GetAppId(m);
        T::GetRegistryLayout(m);
        return m;
    }
};

template <class T> class CAtlDllModuleT : public CAtlModuleT<T> {
public:
    ~CAtlDllModuleT()
    {
        for (auto* e = ::com::atl::g_objectMap; e != nullptr; e = e->next) {
            if (e->factory != nullptr) {
                e->factory->Release();
                e->factory = nullptr;
            }
        }
        // Unlink the entries this module owns before they go.
        for (auto** link = &::com::atl::g_objectMap; *link != nullptr;) {
            if (!m_unbuilt.empty() && *link >= m_unbuilt.data() && *link < m_unbuilt.data() + m_unbuilt.size()) {
                *link = nullptr;
                ::com::atl::g_objectMapTail = link;
                break;
            }
            link = &(*link)->next;
        }
    }

    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        for (auto* e = ObjectMap(); e != nullptr; e = e->next) {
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
        return ::com::atl::RegisterServer(T::GetModuleInfo(), ObjectMap(), ::com::atl::ThisModulePath(),
                                          bRegTypeLib != FALSE);
    }
    HRESULT DllUnregisterServer(BOOL bUnRegTypeLib = TRUE)
    {
        return ::com::atl::UnregisterServer(T::GetModuleInfo(), ObjectMap(), bUnRegTypeLib != FALSE);
    }

    // The object map, completed on first use with the classes that are not built
    // (static objects of other files may not have joined it before that).
    ::com::atl::ObjectEntry* ObjectMap()
    {
        std::call_once(m_completed, [this] {
            const ::com::typelib::LibraryInfo* lib = ::com::atl::g_unbuiltClassesOf;
            if (lib == nullptr)
                return;
            m_unbuilt.reserve(lib->coclassCount); // entries link to each other: no reallocation
            for (USHORT i = 0; i < lib->coclassCount; ++i) {
                const CLSID* clsid = lib->coclasses[i]->clsid;
                bool built = false;
                for (auto* e = ::com::atl::g_objectMap; e != nullptr && !built; e = e->next)
                    built = *e->clsid == *clsid;
                if (built)
                    continue;
                m_unbuilt.push_back({clsid, &CComFailCreator<E_NOTIMPL>::CreateInstance, &::com::atl::NoOwnRegistration,
                                     nullptr, nullptr});
                *::com::atl::g_objectMapTail = &m_unbuilt.back();
                ::com::atl::g_objectMapTail = &m_unbuilt.back().next;
            }
        });
        return ::com::atl::g_objectMap;
    }

private:
    std::mutex m_factoryLock;
    std::once_flag m_completed;
    std::vector<::com::atl::ObjectEntry> m_unbuilt;
};

// Defines the four exports of an in-process server over its module object.
#define HARMOLITH_COM_SERVER_EXPORTS(module)                                                                           \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid,          \
                                                                                LPVOID* ppv)                           \
    {                                                                                                                  \
        return (module).DllGetClassObject(rclsid, riid, ppv);                                                          \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return (module).DllCanUnloadNow(); } \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()                                      \
    {                                                                                                                  \
        return (module).DllRegisterServer();                                                                           \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()                                    \
    {                                                                                                                  \
        return (module).DllUnregisterServer();                                                                         \
    }

namespace com::atl {

std::u16string ModulePathOf(const void* address);

inline std::u16string ThisModulePath()
{
    // g_objectMap is hidden, so its address lies in the library this header is compiled into.
    return ModulePathOf(&g_objectMap);
}

} // namespace com::atl
