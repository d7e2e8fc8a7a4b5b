// Activation: the registry names the library of a CLSID, which is loaded once and
// asked for its class factory, or the program of a local server (local_client.cpp).
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "com/local_server.h"
#include "com/runtime.h"
#include "local_client.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace {

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using DllCanUnloadNowFn = HRESULT (*)();

struct Library {
    void* handle;
    DllGetClassObjectFn getClassObject;
    DllCanUnloadNowFn canUnloadNow;
    // When CoFreeUnusedLibrariesEx first found the library unused since it was last handed out.
    std::optional<std::chrono::steady_clock::time_point> unusedSince;
};

// The wait of CoFreeUnusedLibraries between finding a library unused and unloading it.
constexpr std::chrono::minutes kDefaultUnloadDelay{10};

// Re-entrant: a library's constructors may create objects of other servers.
std::recursive_mutex& CacheLock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}
std::map<std::string, Library>& Cache()
{
    static auto* cache = new std::map<std::string, Library>;
    return *cache;
}

bool ReadStringAt(HKEY root, const std::u16string& path, const char16_t* name, std::u16string& out)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, bytes = 0;
    bool ok = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ) && bytes <= 65536;
    if (ok) {
        std::u16string buf(bytes / sizeof(char16_t) + 1, u'\0');
        DWORD size = static_cast<DWORD>(buf.size() * sizeof(char16_t));
        ok = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) == ERROR_SUCCESS;
        if (ok) {
            buf.resize(size / sizeof(char16_t));
            while (!buf.empty() && buf.back() == u'\0')
                buf.pop_back();
            out = buf;
        }
    }
    RegCloseKey(key);
    return ok;
}

// The user's classes (HKCU\Software\Classes, where per-user registration writes) come
// before the machine's, as in the merged view of HKEY_CLASSES_ROOT.
bool ReadString(const std::u16string& path, const char16_t* name, std::u16string& out)
{
    return ReadStringAt(HKEY_CURRENT_USER, u"Software\\Classes\\" + path, name, out) ||
           ReadStringAt(HKEY_CLASSES_ROOT, path, name, out);
}

HRESULT LoadServer(const std::string& path, Library& out)
{
    std::lock_guard<std::recursive_mutex> lock(CacheLock());
    auto it = Cache().find(path);
    if (it != Cache().end()) {
        // In use again: objects made from now on may be releasing when it next answers S_OK.
        it->second.unusedSince.reset();
        out = it->second;
        return S_OK;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "CoGetClassObject: cannot load server library %s: %s\n", path.c_str(),
                     why != nullptr ? why : "unknown error");
        return access(path.c_str(), F_OK) == 0 ? CO_E_ERRORINDLL : CO_E_DLLNOTFOUND;
    }
    Library lib{handle, reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject")),
                reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow")), std::nullopt};
    if (lib.getClassObject == nullptr) {
        std::fprintf(stderr, "CoGetClassObject: %s exports no DllGetClassObject\n", path.c_str());
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    Cache().emplace(path, lib);
    out = lib;
    return S_OK;
}

} // namespace

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid)
{
    if (lpszProgID == nullptr || lpclsid == nullptr)
        return E_INVALIDARG;
    *lpclsid = CLSID_NULL;
    std::u16string text;
    if (lpszProgID[0] == 0 || !ReadString(std::u16string(lpszProgID) + u"\\CLSID", nullptr, text))
        return CO_E_CLASSSTRING;
    return com::ParseGuid(text.c_str(), lpclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID)
{
    if (lplpszProgID == nullptr)
        return E_INVALIDARG;
    *lplpszProgID = nullptr;
    std::u16string text;
    if (!ReadString(u"CLSID\\" + com::GuidToString(clsid) + u"\\ProgID", nullptr, text) || text.empty())
        return REGDB_E_CLASSNOTREG;
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (out == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    *lplpszProgID = out;
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr)
        return E_INVALIDARG;
    *ppv = nullptr;
    const std::u16string clsidKey = u"CLSID\\" + com::GuidToString(rclsid);
    std::u16string path;
    if ((dwClsContext & CLSCTX_INPROC_SERVER) && ReadString(clsidKey + u"\\InprocServer32", nullptr, path) &&
        !path.empty()) {
        // Held until the factory is handed out: the factory keeps the library loaded,
        // but until then CoFreeUnusedLibraries on another thread could unload it.
        std::lock_guard<std::recursive_mutex> lock(CacheLock());
        Library lib;
        HRESULT hr = LoadServer(win::Utf16ToUtf8(path), lib);
        if (FAILED(hr))
            return hr;
        return lib.getClassObject(rclsid, riid, ppv);
    }
    // A local server: a program of its own, found or started by its AppID's rendezvous.
    if ((dwClsContext & CLSCTX_LOCAL_SERVER) && ReadString(clsidKey + u"\\LocalServer32", nullptr, path)) {
        if (path.empty())
            return CO_E_SERVER_EXEC_FAILURE;
        std::u16string appId;
        if (!ReadString(clsidKey, u"AppID", appId) || appId.empty())
            appId = com::GuidToString(rclsid);
        return com::local::GetClassObject(rclsid, path, appId, riid, ppv);
    }
    return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter != nullptr && riid != IID_IUnknown)
        return CLASS_E_NOAGGREGATION;
    // A local server whose last object just went can end between handing out its class
    // object and the creation: its connection closes unanswered, and the activation starts
    // over with a fresh server. A server that dies making every object ends the tries.
    HRESULT hr = E_UNEXPECTED;
    for (int attempt = 0; attempt < 3; ++attempt) {
        IClassFactory* factory = nullptr;
        hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr))
            return hr;
        hr = factory->CreateInstance(pUnkOuter, riid, ppv);
        DWORD server = 0;
        const bool again = hr == RPC_E_DISCONNECTED && com::LocalServerProcessId(factory, &server) == S_OK;
        factory->Release();
        if (!again)
            return hr;
    }
    return hr;
}

// A library answers S_OK to DllCanUnloadNow as soon as its last object has dropped the module
// count, but the thread that dropped it is still running the library's code (the rest of the
// destructor, operator delete, the return from Release). Unloading at once would pull that
// code from under it. So a library found unused is only marked, and unloaded by a later call
// once it has stayed unused and unrequested for the delay; any activation clears the mark.
void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD)
{
    using Clock = std::chrono::steady_clock;
    const Clock::duration delay = dwUnloadDelay == INFINITE
                                      ? Clock::duration(kDefaultUnloadDelay)
                                      : Clock::duration(std::chrono::milliseconds(dwUnloadDelay));
    std::lock_guard<std::recursive_mutex> lock(CacheLock());
    const Clock::time_point now = Clock::now();
    for (auto it = Cache().begin(); it != Cache().end();) {
        Library& lib = it->second;
        if (lib.canUnloadNow == nullptr || lib.canUnloadNow() != S_OK) {
            lib.unusedSince.reset();
            ++it;
            continue;
        }
        if (delay != Clock::duration::zero() && (!lib.unusedSince || now - *lib.unusedSince < delay)) {
            if (!lib.unusedSince)
                lib.unusedSince = now;
            ++it;
            continue;
        }
        dlclose(lib.handle);
        it = Cache().erase(it);
    }
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(INFINITE, 0); }
