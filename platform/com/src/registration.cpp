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

// ERROR_SUCCESS becomes S_OK and any other status a failing HRESULT that carries the Win32 code in
// its low word, so ERROR_FILE_NOT_FOUND (2) comes out as 0x80070002 and callers can test it with
// FAILED.
HRESULT FromStatus(LSTATUS s) { return s == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(s)); }

// Where this thread's registration writes: HKEY_CLASSES_ROOT, or the user's classes
// under HKCU\Software\Classes for a per-user registration.
thread_local bool t_perUser = false;
// A local server's classes name their program under LocalServer32.
thread_local bool t_localServer = false;

// A predefined root key and the path below it. The key is not opened by this code, so holders of
// this struct have nothing to close.
struct ClassesRoot {
    HKEY key;
    u16string path;
};

// The registry helpers below call this at the moment of access. An entry list therefore lands in
// the user's or the machine's classes according to t_perUser when it is written or removed, not
// when it was built.
ClassesRoot Root(const u16string& path)
{
    // For a per-user run, AppID\X becomes Software\Classes\AppID\X under HKEY_CURRENT_USER;
    // otherwise the path is used unchanged.
    if (t_perUser)
        return {HKEY_CURRENT_USER, u"Software\\Classes\\" + path};
    return {HKEY_CLASSES_ROOT, path};
}

// Switches this thread to local server registration for the life of the object. Both the building
// of the lists and the registry access must happen inside it: ClassEntries reads t_localServer
// while building, Root reads t_perUser while writing.
class LocalServerScope {
public:
    // The initializers save the old flags before the body overwrites them.
    explicit LocalServerScope(bool perUser) : m_perUser(t_perUser), m_local(t_localServer)
    {
        t_perUser = perUser;
        t_localServer = true;
    }
    // Restoring the saved values, rather than clearing them, keeps an enclosing scope intact and
    // covers early returns as well.
    ~LocalServerScope()
    {
        t_perUser = m_perUser;
        t_localServer = m_local;
    }

private:
    bool m_perUser;
    bool m_local;
};

// Creates path under HKCR and sets one string value (nullptr name: the default value;
// nullptr text: only create the key).
HRESULT SetString(const u16string& path, const char16_t* name, const char16_t* text)
{
    HKEY key = nullptr;
    const ClassesRoot at = Root(path);
    // Opens the key if it exists and creates it, with missing parents, if it does not. Entries may
    // thus name a deep path without listing the keys above it.
    LSTATUS s = RegCreateKeyExW(at.key, at.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                &key, nullptr);
    if (s != ERROR_SUCCESS)
        return FromStatus(s);
    if (text != nullptr) {
        // REG_SZ data is sized in bytes with its terminator: "Both" gives (4 + 1) * 2 = 10.
        const DWORD bytes = static_cast<DWORD>((win::WideLength(text) + 1) * sizeof(char16_t));
        s = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
    }
    RegCloseKey(key);
    return FromStatus(s);
}

// Reads a string value in two steps, first type and size, then data. It returns false for a
// missing key, a missing value or a value that isn't a string, and out is assigned only on
// success.
bool ReadString(const u16string& path, const char16_t* name, u16string& out)
{
    HKEY key = nullptr;
    const ClassesRoot at = Root(path);
    if (RegOpenKeyExW(at.key, at.path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, bytes = 0;
    // With no buffer the call reports just the type and byte count, so other value types are
    // turned away before anything is allocated.
    bool ok = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
              (type == REG_SZ || type == REG_EXPAND_SZ);
    if (ok) {
        // One spare character beyond the reported size. "AB" stored with its terminator is 6
        // bytes, which gives a buffer of 4 characters.
        u16string buf(bytes / sizeof(char16_t) + 1, u'\0');
        DWORD size = static_cast<DWORD>(buf.size() * sizeof(char16_t));
        ok = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) == ERROR_SUCCESS;
        if (ok) {
            // size now holds the bytes really read. Stored strings may or may not include a
            // terminator, so trailing zeros are stripped: 6 bytes become 3 characters, then "AB".
            buf.resize(size / sizeof(char16_t));
            while (!buf.empty() && buf.back() == u'\0')
                buf.pop_back();
            out = buf;
        }
    }
    RegCloseKey(key);
    return ok;
}

// Deletes a key with everything below it. A missing key counts as success, which lets Write clear
// a key before the first registration and lets unregistration run twice.
HRESULT DeleteTree(const u16string& path)
{
    const ClassesRoot at = Root(path);
    LSTATUS s = RegDeleteTreeW(at.key, at.path.c_str());
    if (s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND)
        return S_OK;
    return FromStatus(s);
}

// Everything the registry should say of one class.
struct ClassData {
    u16string clsid;
    ClassRegistration reg;
    // Set only when Describe took the details from the type library. A class that supplies its own
    // registration gets neither a Programmable nor a TypeLib key.
    bool inTypeLib = false;
};

// The class's own getRegistration has the first say; the type library's coclass is the fallback
// when it returns false. If neither knows the class, the strings keep their defaults and the
// entries come from the CLSID and the module alone.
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

// Appends to a list of entries in the order they are written.
class Entries {
public:
    // Keeps a reference, so the vector must outlive this object.
    explicit Entries(std::vector<RegistryEntry>& out) : m_out(out) {}
    void Value(const u16string& key, const char16_t* name, const u16string& data)
    {
        // A null name is stored as an empty one, which Write turns back into the default value.
        m_out.push_back({key, name != nullptr ? name : u"", data, false, false});
    }
    void Key(const u16string& key) { m_out.push_back({key, u"", u"", true, false}); }
    // This entry only deletes the key. The Value entries after it create it afresh, so it has to
    // come before anything written under the same key.
    void Replace(const u16string& key) { m_out.push_back({key, u"", u"", true, true}); }

private:
    std::vector<RegistryEntry>& m_out;
};

// Lists the entries of one class. The order matters at the start: the old CLSID key is dropped
// first, so values from an earlier registration, such as a ThreadingModel no longer wanted, don't
// survive.
void ClassEntries(const ModuleInfo& module, const ClassData& d, const u16string& path, Entries& out)
{
    const u16string desc = d.reg.description != nullptr ? d.reg.description : u"";
    const u16string clsidKey = u"CLSID\\" + d.clsid;
    out.Replace(clsidKey);
    if (d.reg.progId != nullptr) {
        const u16string p = d.reg.progId;
        out.Value(p, nullptr, desc);
        out.Value(p + u"\\CLSID", nullptr, d.clsid);
    }
    if (d.reg.versionIndependentProgId != nullptr) {
        const u16string p = d.reg.versionIndependentProgId;
        out.Value(p, nullptr, desc);
        out.Value(p + u"\\CLSID", nullptr, d.clsid);
        // CurVer leads from the version-independent name to the versioned one, so it is written
        // only when both exist.
        if (d.reg.progId != nullptr)
            out.Value(p + u"\\CurVer", nullptr, d.reg.progId);
    }
    out.Value(clsidKey, nullptr, desc);
    if (d.reg.progId != nullptr)
        out.Value(clsidKey + u"\\ProgID", nullptr, d.reg.progId);
    if (d.reg.versionIndependentProgId != nullptr)
        out.Value(clsidKey + u"\\VersionIndependentProgID", nullptr, d.reg.versionIndependentProgId);
    if (d.inTypeLib)
        out.Key(clsidKey + u"\\Programmable");
    // The flag is read while the list is built. Outside a LocalServerScope the module is listed as
    // an in-process server.
    const u16string server = clsidKey + (t_localServer ? u"\\LocalServer32" : u"\\InprocServer32");
    out.Value(server, nullptr, path);
    if (d.reg.threadingModel != nullptr)
        out.Value(server, u"ThreadingModel", d.reg.threadingModel);
    if (module.appId != nullptr)
        out.Value(clsidKey, u"AppID", module.appId);
    // module.library can't be null here, since Describe sets inTypeLib only after finding the
    // class in it.
    if (d.inTypeLib)
        out.Value(clsidKey + u"\\TypeLib", nullptr, GuidToString(*module.library->libid));
}

// Names the version key both when registering and when removing. A change to the format would
// leave keys written earlier behind.
u16string VersionText(const typelib::LibraryInfo& lib)
{
    return win::Utf8ToUtf16(std::to_string(lib.majorVersion) + "." + std::to_string(lib.minorVersion));
}

// Lowercase hex without leading zeros, as the locale key is spelled. 1033 is 0x409: the digits 9,
// 0 and 4 are each put in front, giving "409".
u16string Hex(unsigned v)
{
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    u16string s;
    // The body runs at least once, so 0 gives "0" and not an empty key name.
    do {
        s.insert(s.begin(), kHex[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return s;
}

// Lists the type library's own keys, then one group for each interface that is registered. Callers
// must pass the same layout to TypeLibraryRemovals, because it decides which interfaces are
// included.
void TypeLibraryEntries(const typelib::LibraryInfo& lib, const RegistryLayout& layout, const u16string& modulePath,
                        Entries& out)
{
    const u16string libid = GuidToString(*lib.libid);
    const u16string version = VersionText(lib);
    const u16string key = u"TypeLib\\" + libid + u"\\" + version;
    // The default value is the help string, or the library's name when there is none.
    out.Value(key, nullptr, lib.helpString != nullptr ? lib.helpString : lib.name);
    out.Value(key + u"\\" + Hex(lib.lcid) + u"\\" + layout.typeLibPlatform, nullptr, modulePath);
    out.Value(key + u"\\FLAGS", nullptr, u"0");
    // HELPDIR is the module's directory without the final slash: /opt/app/srv.so gives /opt/app. A
    // path without a slash gives an empty value.
    const std::size_t slash = modulePath.rfind(u'/');
    out.Value(key + u"\\HELPDIR", nullptr, slash == u16string::npos ? u16string() : modulePath.substr(0, slash));
    for (USHORT k = 0; k < lib.interfaceCount; ++k) {
        const typelib::InterfaceInfo& itf = *lib.interfaces[k];
        // Custom interfaces are left out unless the layout asks for every interface.
        // TypeLibraryRemovals applies the same test, and the two must stay in step.
        if (itf.kind == typelib::InterfaceKind::Custom && !layout.everyInterface)
            continue;
        const u16string ikey = u"Interface\\" + GuidToString(*itf.iid);
        // Clears what another registration left under this interface before the new values go in.
        out.Replace(ikey);
        out.Value(ikey, nullptr, itf.name);
        if (!layout.everyInterface)
            out.Value(ikey + u"\\ProxyStubClsid32", nullptr, kAutomationProxy);
        out.Value(ikey + u"\\TypeLib", nullptr, libid);
        out.Value(ikey + u"\\TypeLib", u"Version", version);
    }
}

// Applies the entries in list order and stops at the first failure. Nothing is rolled back.
HRESULT Write(const std::vector<RegistryEntry>& entries)
{
    for (const RegistryEntry& e : entries) {
        HRESULT hr = S_OK;
        // Tested first because a replace entry is also marked keyOnly; without this branch it
        // would just create the key.
        if (e.replace)
            hr = DeleteTree(e.key);
        else
            hr = SetString(e.key, e.valueName.empty() ? nullptr : e.valueName.c_str(),
                           e.keyOnly ? nullptr : e.data.c_str());
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Puts the AppID first, then the classes, then the type library. map is the head of a linked list,
// and a null map registers no classes.
void ServerEntries(const ModuleInfo& module, const ObjectEntry* map, const u16string& modulePath, bool typeLib,
                   Entries& out)
{
    if (module.appId != nullptr) {
        out.Value(u"AppID\\" + u16string(module.appId), nullptr, module.appIdName != nullptr ? module.appIdName : u"");
        if (module.appIdModuleKey != nullptr)
            out.Value(u"AppID\\" + u16string(module.appIdModuleKey), u"AppID", module.appId);
    }
    for (const ObjectEntry* e = map; e != nullptr; e = e->next)
        ClassEntries(module, Describe(module, *e), modulePath, out);
    if (typeLib && module.library != nullptr)
        TypeLibraryEntries(*module.library, module.layout, modulePath, out);
}

// Unregistration removes only what is still ours: a ProgID that names our class, an
// interface that names our type library, the LIBID key once no version is left in it.
void TypeLibraryRemovals(const typelib::LibraryInfo& lib, const RegistryLayout& layout,
                         std::vector<RegistryRemoval>& out)
{
    const u16string libid = GuidToString(*lib.libid);
    // The version key has to go before the next entry is judged. Remove tests each condition when
    // its turn comes, so IfNoSubkeys then sees only the versions that remain.
    out.push_back({u"TypeLib\\" + libid + u"\\" + VersionText(lib), RegistryRemoval::Always, {}});
    out.push_back({u"TypeLib\\" + libid, RegistryRemoval::IfNoSubkeys, {}});
    for (USHORT k = 0; k < lib.interfaceCount; ++k) {
        const typelib::InterfaceInfo& itf = *lib.interfaces[k];
        if (itf.kind == typelib::InterfaceKind::Custom && !layout.everyInterface)
            continue;
        out.push_back({u"Interface\\" + GuidToString(*itf.iid), RegistryRemoval::IfTypeLibIs, libid});
    }
}

// Mirrors ServerEntries. Describe is asked again, so a class must report the same ProgIDs as at
// registration for them to be found.
void ServerRemovals(const ModuleInfo& module, const ObjectEntry* map, bool typeLib, std::vector<RegistryRemoval>& out)
{
    for (const ObjectEntry* e = map; e != nullptr; e = e->next) {
        const ClassData d = Describe(module, *e);
        // Either name may be null. Each one present is removed only while its CLSID subkey still
        // names this class, so a ProgID since taken over by another server stays.
        for (const char16_t* progId : {d.reg.progId, d.reg.versionIndependentProgId})
            if (progId != nullptr)
                out.push_back({progId, RegistryRemoval::IfClsidIs, d.clsid});
        out.push_back({u"CLSID\\" + d.clsid, RegistryRemoval::Always, {}});
    }
    if (module.appId != nullptr) {
        out.push_back({u"AppID\\" + u16string(module.appId), RegistryRemoval::Always, {}});
        if (module.appIdModuleKey != nullptr)
            out.push_back({u"AppID\\" + u16string(module.appIdModuleKey), RegistryRemoval::Always, {}});
    }
    if (typeLib && module.library != nullptr)
        TypeLibraryRemovals(*module.library, module.layout, out);
}

bool HasSubkeys(const u16string& path)
{
    HKEY key = nullptr;
    const ClassesRoot at = Root(path);
    if (RegOpenKeyExW(at.key, at.path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char16_t name[256];
    DWORD cch = 256;
    // Asking for the first subkey is enough. Any result but ERROR_NO_MORE_ITEMS counts as having
    // one, so an enumeration error keeps the key instead of deleting it.
    const bool any = RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS;
    RegCloseKey(key);
    return any;
}

// Checks each condition against the registry as the earlier removals left it. An entry that is no
// longer ours is skipped without an error, while a failed deletion ends the run.
HRESULT Remove(const std::vector<RegistryRemoval>& removals)
{
    for (const RegistryRemoval& r : removals) {
        u16string current;
        bool ours = true;
        switch (r.condition) {
        case RegistryRemoval::Always: break;
        case RegistryRemoval::IfClsidIs:
            // A subkey that can't be read also means not ours, so the key is kept.
            ours = ReadString(r.key + u"\\CLSID", nullptr, current) &&
                   typelib::NamesEqual(current.c_str(), r.owner.c_str());
            break;
        case RegistryRemoval::IfTypeLibIs:
            ours = ReadString(r.key + u"\\TypeLib", nullptr, current) &&
                   typelib::NamesEqual(current.c_str(), r.owner.c_str());
            break;
        case RegistryRemoval::IfNoSubkeys: ours = !HasSubkeys(r.key); break;
        }
        if (ours) {
            const HRESULT hr = DeleteTree(r.key);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

// Registration makes hundreds of changes: one write of the hive at the end instead of
// one per value. A failure still keeps what was written before it, as without a batch.
template <class F> HRESULT InBatch(F&& body)
{
    // Must be created before body runs, so that the changes made there fall inside the batch.
    registry::WriteBatch batch;
    const HRESULT hr = body();
    // Ended even when body failed. The body's error is returned in preference to the one from
    // ending the batch, being the earlier cause.
    const HRESULT written = FromStatus(batch.End());
    return FAILED(hr) ? hr : written;
}

} // namespace

// Finds the file of the loaded module that contains address. The result is empty when there is
// none, and RegisterServer refuses an empty path.
std::u16string ModulePathOf(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    char resolved[PATH_MAX];
    // Resolves links and relative parts, so the recorded path doesn't depend on the current
    // directory. If that fails, the loader's own name for the file is used.
    const char* path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
    return win::Utf8ToUtf16(path);
}

// Builds the list without touching the registry; RegisterServer writes the same list.
std::vector<RegistryEntry> ServerRegistryEntries(const ModuleInfo& module, const ObjectEntry* map,
                                                 const std::u16string& modulePath, bool registerTypeLib)
{
    std::vector<RegistryEntry> entries;
    Entries out(entries);
    ServerEntries(module, map, modulePath, registerTypeLib, out);
    return entries;
}

std::vector<RegistryRemoval> ServerRegistryRemovals(const ModuleInfo& module, const ObjectEntry* map,
                                                    bool unregisterTypeLib)
{
    std::vector<RegistryRemoval> removals;
    ServerRemovals(module, map, unregisterTypeLib, removals);
    return removals;
}

HRESULT RegisterTypeLibrary(const typelib::LibraryInfo& lib, const std::u16string& modulePath,
                            const RegistryLayout& layout)
{
    std::vector<RegistryEntry> entries;
    Entries out(entries);
    TypeLibraryEntries(lib, layout, modulePath, out);
    return InBatch([&] { return Write(entries); });
}

HRESULT UnregisterTypeLibrary(const typelib::LibraryInfo& lib, const RegistryLayout& layout)
{
    std::vector<RegistryRemoval> removals;
    TypeLibraryRemovals(lib, layout, removals);
    return InBatch([&] { return Remove(removals); });
}

HRESULT RegisterServer(const ModuleInfo& module, const ObjectEntry* map, const std::u16string& modulePath,
                       bool registerTypeLib)
{
    // Refused before the list is built, so no existing registration is replaced by one with an
    // empty server path.
    if (modulePath.empty())
        return E_UNEXPECTED;
    const auto entries = ServerRegistryEntries(module, map, modulePath, registerTypeLib);
    return InBatch([&] { return Write(entries); });
}

HRESULT UnregisterServer(const ModuleInfo& module, const ObjectEntry* map, bool unregisterTypeLib)
{
    const auto removals = ServerRegistryRemovals(module, map, unregisterTypeLib);
    return InBatch([&] { return Remove(removals); });
}

HRESULT RegisterLocalServer(const ModuleInfo& module, const ObjectEntry* map, const std::u16string& programPath,
                            bool registerTypeLib, bool perUser)
{
    // The scope lasts until RegisterServer has returned, which covers both building the list and
    // writing it.
    LocalServerScope scope(perUser);
    return RegisterServer(module, map, programPath, registerTypeLib);
}

HRESULT UnregisterLocalServer(const ModuleInfo& module, const ObjectEntry* map, bool unregisterTypeLib, bool perUser)
{
    LocalServerScope scope(perUser);
    return UnregisterServer(module, map, unregisterTypeLib);
}

} // namespace com::atl
