// Writes and removes the registry entries of a server's classes, AppID and type
// library under HKEY_CLASSES_ROOT.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "com/atl/module.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace com::atl {
namespace {

using std::u16string;

// The automation marshaler, recorded for dual and event interfaces as type
// libraries do.
constexpr const char16_t* kAutomationProxy = u"{00020424-0000-0000-C000-000000000046}";

HRESULT FromStatus(LSTATUS s)
{
    return s == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(s));
}

// Creates path under HKCR and sets one string value (nullptr name: the default value;
// nullptr text: only create the key).
HRESULT SetString(const u16string& path, const char16_t* name, const char16_t* text)
{
    HKEY key = nullptr;
    LSTATUS s = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr);
    if (s != ERROR_SUCCESS)
        return FromStatus(s);
    if (text != nullptr) {
        const DWORD bytes = static_cast<DWORD>((win::WideLength(text) + 1) * sizeof(char16_t));
        s = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
    }
    RegCloseKey(key);
    return FromStatus(s);
}

bool ReadString(const u16string& path, const char16_t* name, u16string& out)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, bytes = 0;
    bool ok = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ);
    if (ok) {
        u16string buf(bytes / sizeof(char16_t) + 1, u'\0');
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

HRESULT DeleteTree(const u16string& path)
{
    LSTATUS s = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    if (s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND)
        return S_OK;
    return FromStatus(s);
}

// Everything the registry should say of one class.
struct ClassData {
    u16string clsid;
    ClassRegistration reg;
    bool inTypeLib = false;
};

ClassData Describe(const ModuleInfo& module, const ObjectEntry& e)
{
    ClassData d;
    d.clsid = GuidToString(*e.clsid);
    if (!e.getRegistration(d.reg) && module.library != nullptr) {
        if (const typelib::CoClassInfo* c = typelib::FindCoClass(*module.library, *e.clsid)) {
            d.reg.progId = c->progId;
            d.reg.versionIndependentProgId = c->versionIndependentProgId;
            d.reg.description = c->description;
            d.reg.threadingModel = c->threadingModel;
            d.inTypeLib = true;
        }
    }
    return d;
}

HRESULT WriteClass(const ModuleInfo& module, const ClassData& d, const u16string& path)
{
    const char16_t* desc = d.reg.description != nullptr ? d.reg.description : u"";
    const u16string clsidKey = u"CLSID\\" + d.clsid;
    HRESULT hr = DeleteTree(clsidKey);
    if (FAILED(hr))
        return hr;
    if (d.reg.progId != nullptr) {
        const u16string p = d.reg.progId;
        if (FAILED(hr = SetString(p, nullptr, desc)) || FAILED(hr = SetString(p + u"\\CLSID", nullptr, d.clsid.c_str())))
            return hr;
    }
    if (d.reg.versionIndependentProgId != nullptr) {
        const u16string p = d.reg.versionIndependentProgId;
        if (FAILED(hr = SetString(p, nullptr, desc)) || FAILED(hr = SetString(p + u"\\CLSID", nullptr, d.clsid.c_str())))
            return hr;
        if (d.reg.progId != nullptr && FAILED(hr = SetString(p + u"\\CurVer", nullptr, d.reg.progId)))
            return hr;
    }
    if (FAILED(hr = SetString(clsidKey, nullptr, desc)))
        return hr;
    if (d.reg.progId != nullptr && FAILED(hr = SetString(clsidKey + u"\\ProgID", nullptr, d.reg.progId)))
        return hr;
    if (d.reg.versionIndependentProgId != nullptr &&
        FAILED(hr = SetString(clsidKey + u"\\VersionIndependentProgID", nullptr, d.reg.versionIndependentProgId)))
        return hr;
    if (d.inTypeLib && FAILED(hr = SetString(clsidKey + u"\\Programmable", nullptr, nullptr)))
        return hr;
    const u16string server = clsidKey + u"\\InprocServer32";
    if (FAILED(hr = SetString(server, nullptr, path.c_str())))
        return hr;
    if (d.reg.threadingModel != nullptr && FAILED(hr = SetString(server, u"ThreadingModel", d.reg.threadingModel)))
        return hr;
    if (module.appId != nullptr && FAILED(hr = SetString(clsidKey, u"AppID", module.appId)))
        return hr;
    if (d.inTypeLib && FAILED(hr = SetString(clsidKey + u"\\TypeLib", nullptr,
                                             GuidToString(*module.library->libid).c_str())))
        return hr;
    return S_OK;
}

// Removes a ProgID key only while it still points at this class.
HRESULT RemoveProgId(const char16_t* progId, const u16string& clsid)
{
    if (progId == nullptr)
        return S_OK;
    u16string current;
    if (!ReadString(u16string(progId) + u"\\CLSID", nullptr, current) || !typelib::NamesEqual(current.c_str(), clsid.c_str()))
        return S_OK;
    return DeleteTree(progId);
}

u16string VersionText(const typelib::LibraryInfo& lib)
{
    return win::Utf8ToUtf16(std::to_string(lib.majorVersion) + "." + std::to_string(lib.minorVersion));
}

u16string Hex(unsigned v)
{
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    u16string s;
    do {
        s.insert(s.begin(), kHex[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return s;
}

// Registration makes hundreds of changes: one write of the hive at the end instead of
// one per value. A failure still keeps what was written before it, as without a batch.
template <class F>
HRESULT InBatch(F&& body)
{
    registry::WriteBatch batch;
    const HRESULT hr = body();
    const HRESULT written = FromStatus(batch.End());
    return FAILED(hr) ? hr : written;
}

HRESULT WriteTypeLibrary(const typelib::LibraryInfo& lib, const std::u16string& modulePath);
HRESULT RemoveTypeLibrary(const typelib::LibraryInfo& lib);
HRESULT WriteServer(const ModuleInfo& module, const ObjectEntry* map, const std::u16string& modulePath,
                    bool registerTypeLib);
HRESULT RemoveServer(const ModuleInfo& module, const ObjectEntry* map, bool unregisterTypeLib);

} // namespace

std::u16string ModulePathOf(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    char resolved[PATH_MAX];
    const char* path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
    return win::Utf8ToUtf16(path);
}

HRESULT RegisterTypeLibrary(const typelib::LibraryInfo& lib, const std::u16string& modulePath)
{
    return InBatch([&] { return WriteTypeLibrary(lib, modulePath); });
}

HRESULT UnregisterTypeLibrary(const typelib::LibraryInfo& lib)
{
    return InBatch([&] { return RemoveTypeLibrary(lib); });
}

HRESULT RegisterServer(const ModuleInfo& module, const ObjectEntry* map, const std::u16string& modulePath,
                       bool registerTypeLib)
{
    return InBatch([&] { return WriteServer(module, map, modulePath, registerTypeLib); });
}

HRESULT UnregisterServer(const ModuleInfo& module, const ObjectEntry* map, bool unregisterTypeLib)
{
    return InBatch([&] { return RemoveServer(module, map, unregisterTypeLib); });
}

namespace {

HRESULT WriteTypeLibrary(const typelib::LibraryInfo& lib, const std::u16string& modulePath)
{
    const u16string libid = GuidToString(*lib.libid);
    const u16string version = VersionText(lib);
    const u16string key = u"TypeLib\\" + libid + u"\\" + version;
    HRESULT hr = SetString(key, nullptr, lib.helpString != nullptr ? lib.helpString : lib.name);
    if (FAILED(hr))
        return hr;
    // A library for this platform, as win32/win64 name Windows builds.
    if (FAILED(hr = SetString(key + u"\\" + Hex(lib.lcid) + u"\\linux64", nullptr, modulePath.c_str())))
        return hr;
    if (FAILED(hr = SetString(key + u"\\FLAGS", nullptr, u"0")))
        return hr;
    const std::size_t slash = modulePath.rfind(u'/');
    const u16string dir = slash == u16string::npos ? u16string() : modulePath.substr(0, slash);
    if (FAILED(hr = SetString(key + u"\\HELPDIR", nullptr, dir.c_str())))
        return hr;
    for (USHORT k = 0; k < lib.interfaceCount; ++k) {
        const typelib::InterfaceInfo& itf = *lib.interfaces[k];
        if (itf.kind == typelib::InterfaceKind::Custom)
            continue;
        const u16string ikey = u"Interface\\" + GuidToString(*itf.iid);
        if (FAILED(hr = DeleteTree(ikey)) || FAILED(hr = SetString(ikey, nullptr, itf.name)) ||
            FAILED(hr = SetString(ikey + u"\\ProxyStubClsid32", nullptr, kAutomationProxy)) ||
            FAILED(hr = SetString(ikey + u"\\TypeLib", nullptr, libid.c_str())) ||
            FAILED(hr = SetString(ikey + u"\\TypeLib", u"Version", version.c_str())))
            return hr;
    }
    return S_OK;
}

HRESULT RemoveTypeLibrary(const typelib::LibraryInfo& lib)
{
    const u16string libid = GuidToString(*lib.libid);
    HRESULT hr = DeleteTree(u"TypeLib\\" + libid + u"\\" + VersionText(lib));
    if (FAILED(hr))
        return hr;
    // The LIBID key goes when no other version is left in it.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"TypeLib\\" + libid).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char16_t name[256];
        DWORD cch = 256;
        const bool empty = RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
        RegCloseKey(key);
        if (empty && FAILED(hr = DeleteTree(u"TypeLib\\" + libid)))
            return hr;
    }
    for (USHORT k = 0; k < lib.interfaceCount; ++k) {
        const typelib::InterfaceInfo& itf = *lib.interfaces[k];
        if (itf.kind == typelib::InterfaceKind::Custom)
            continue;
        const u16string ikey = u"Interface\\" + GuidToString(*itf.iid);
        u16string owner;
        if (ReadString(ikey + u"\\TypeLib", nullptr, owner) && typelib::NamesEqual(owner.c_str(), libid.c_str()) &&
            FAILED(hr = DeleteTree(ikey)))
            return hr;
    }
    return S_OK;
}

HRESULT WriteServer(const ModuleInfo& module, const ObjectEntry* map, const std::u16string& modulePath,
                    bool registerTypeLib)
{
    if (modulePath.empty())
        return E_UNEXPECTED;
    HRESULT hr;
    if (module.appId != nullptr) {
        const u16string key = u"AppID\\" + u16string(module.appId);
        if (FAILED(hr = SetString(key, nullptr, module.appIdName)))
            return hr;
        if (module.appIdModuleKey != nullptr &&
            FAILED(hr = SetString(u"AppID\\" + u16string(module.appIdModuleKey), u"AppID", module.appId)))
            return hr;
    }
    for (const ObjectEntry* e = map; e != nullptr; e = e->next)
        if (FAILED(hr = WriteClass(module, Describe(module, *e), modulePath)))
            return hr;
    if (registerTypeLib && module.library != nullptr)
        return WriteTypeLibrary(*module.library, modulePath);
    return S_OK;
}

HRESULT RemoveServer(const ModuleInfo& module, const ObjectEntry* map, bool unregisterTypeLib)
{
    HRESULT hr;
    for (const ObjectEntry* e = map; e != nullptr; e = e->next) {
        const ClassData d = Describe(module, *e);
        if (FAILED(hr = RemoveProgId(d.reg.progId, d.clsid)) ||
            FAILED(hr = RemoveProgId(d.reg.versionIndependentProgId, d.clsid)) ||
            FAILED(hr = DeleteTree(u"CLSID\\" + d.clsid)))
            return hr;
    }
    if (module.appId != nullptr) {
        if (FAILED(hr = DeleteTree(u"AppID\\" + u16string(module.appId))))
            return hr;
        if (module.appIdModuleKey != nullptr && FAILED(hr = DeleteTree(u"AppID\\" + u16string(module.appIdModuleKey))))
            return hr;
    }
    if (unregisterTypeLib && module.library != nullptr)
        return RemoveTypeLibrary(*module.library);
    return S_OK;
}

} // namespace
} // namespace com::atl
