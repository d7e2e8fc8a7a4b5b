// The system audio effects' server. Registration scans LADSPA_PATH and registers one filter
// class per suitable plug-in: its class key names this library as the server and the
// plug-in's library, unique id and label, and the filter mapper lists it with one audio
// input and one audio output at MERIT_DO_NOT_USE (found by effect lists, never inserted by
// intelligent connect). What was registered before and is no longer found goes. Creation
// loads the plug-in the class key names; when it is gone, creation fails. The generic page
// of every plug-in filter is served here too.
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "LadspaFilter.h"
#include "LadspaPage.h"
#include "Plugin.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace {

// These three values on a class key are both what creation needs and the mark by which
// registration recognises its own classes. If one were renamed, ReadClass would reject every class
// registered under the old name, so it could be neither created nor removed.
constexpr const char16_t* kLibraryValue = u"LadspaLibrary";
constexpr const char16_t* kIdValue = u"LadspaUniqueID";
constexpr const char16_t* kLabelValue = u"LadspaLabel";

std::atomic<LONG> g_locks{0};

// Asks the loader which library holds this very function, so the registered server path follows
// the file wherever it is installed. The result is empty when the loader cannot tell.
std::u16string ModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr)
        return {};
    char resolved[PATH_MAX];
    // The loader may report a relative path or a symbolic link. The resolved path does not depend
    // on the current folder of the process that later loads the server.
    const char* p = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
    return win::Utf8ToUtf16(p);
}

HRESULT FromStatus(LSTATUS s) { return s == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(s)); }

// Creates the key if it is missing, then sets one value; a null `name` sets the key's default
// value. `size` is in bytes.
HRESULT SetValue(HKEY root, const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    LSTATUS s = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr);
    if (s != ERROR_SUCCESS)
        return FromStatus(s);
    s = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return FromStatus(s);
}

HRESULT SetString(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& text)
{
    // The registry counts bytes and expects the terminator to be included: "amp" is stored as (3 +
    // 1) * 2 = 8 bytes.
    return SetValue(root, path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// Leaves `out` untouched on failure. A value that is missing, is not REG_SZ or is larger than
// 65536 bytes counts as a failure.
bool ReadString(HKEY key, const char16_t* name, std::u16string& out)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ || size > 65536)
        return false;
    // The extra unit leaves room for an odd byte count: 7 bytes give 3 + 1 units, which hold 8.
    std::u16string text(size / sizeof(char16_t) + 1, u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS)
        return false;
    text.resize(size / sizeof(char16_t));
    // Stored text normally carries its terminator, which must not become part of the string: the 8
    // bytes of "amp" give 4 units, and this leaves 3.
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    out = std::move(text);
    return true;
}

// The plug-in a registered class names: false when the class is none of ours.
bool ReadClass(const CLSID& clsid, std::string& path, std::uint32_t& id, std::string& label)
{
    const std::u16string keyPath = u"CLSID\\" + com::GuidToString(clsid);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    std::u16string path16, label16;
    DWORD value = 0, type = 0, size = sizeof value;
    // All three values must be present with the right types, since this test also decides which
    // classes registration may delete. An id wider than the 4 bytes of `value` makes the query
    // fail.
    const bool ok =
        ReadString(key, kLibraryValue, path16) && ReadString(key, kLabelValue, label16) &&
        RegQueryValueExW(key, kIdValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD;
    RegCloseKey(key);
    if (!ok)
        return false;
    path = win::Utf16ToUtf8(path16);
    label = win::Utf16ToUtf8(label16);
    id = value;
    return true;
}

// The classes registered by this server before (their keys name a plug-in library).
std::vector<CLSID> OurClasses()
{
    std::vector<CLSID> ours;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &root) != ERROR_SUCCESS)
        return ours;
    // The index moves on even when a name is skipped, so an overlong name cannot stall the loop.
    // Nothing is deleted here, because removing keys during the enumeration would shift the
    // indexes.
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        // The call overwrites the length with that of the name it returned, so it is set again on
        // each pass.
        DWORD length = 64;
        const LSTATUS s = RegEnumKeyExW(root, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        // A class id in braces takes 38 characters, so a name that does not fit in 64 cannot be
        // one.
        if (s == ERROR_MORE_DATA)
            continue;
        if (s != ERROR_SUCCESS)
            break;
        CLSID clsid{};
        std::string path, label;
        std::uint32_t id = 0;
        if (SUCCEEDED(CLSIDFromString(name, &clsid)) && ReadClass(clsid, path, id, label))
            ours.push_back(clsid);
    }
    RegCloseKey(root);
    return ours;
}

// The mapper entry goes first and the class key last. If the mapper fails, the key keeps its marks
// and the next run finds the class again. An entry or key that is already gone counts as success,
// so a half-registered class can still be cleared.
HRESULT Unregister(IFilterMapper2* mapper, const CLSID& clsid)
{
    HRESULT hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, clsid);
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return hr;
    const std::u16string key = u"CLSID\\" + com::GuidToString(clsid);
    const LSTATUS s = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    return s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(s);
}

HRESULT Register(IFilterMapper2* mapper, const ladspa::Found& plugin, const std::u16string& module)
{
    const std::u16string key = u"CLSID\\" + com::GuidToString(plugin.clsid);
    // Clears leftovers so that no old value or subkey survives. The key is usually absent, so the
    // result is not checked.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    const DWORD id = plugin.uniqueId;
    HRESULT hr = SetString(HKEY_CLASSES_ROOT, key, nullptr, plugin.name);
    if (SUCCEEDED(hr))
        hr = SetString(HKEY_CLASSES_ROOT, key, kLibraryValue, win::Utf8ToUtf16(plugin.path));
    if (SUCCEEDED(hr))
        hr = SetValue(HKEY_CLASSES_ROOT, key, kIdValue, REG_DWORD, &id, sizeof id);
    if (SUCCEEDED(hr))
        hr = SetString(HKEY_CLASSES_ROOT, key, kLabelValue, win::Utf8ToUtf16(plugin.label));
    if (SUCCEEDED(hr))
        hr = SetString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr, module);
    if (SUCCEEDED(hr))
        hr = SetString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", u"ThreadingModel", u"Both");
    if (FAILED(hr))
        return hr;
    static const REGPINTYPES kFloat = {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT};
    // The pin structure takes non-const string pointers, hence writable arrays rather than
    // literals.
    static WCHAR kInput[] = u"Input";
    static WCHAR kOutput[] = u"Output";
    // The third field after the name... is set apart by the flags: the second flag is TRUE on the
    // output pin alone.
    const REGFILTERPINS pins[] = {{kInput, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kFloat},
                                  {kOutput, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kFloat}};
    REGFILTER2 rf{};
    // Version 1 selects the `cPins`/`rgPins` form of the structure.
    rf.dwVersion = 1;
    rf.dwMerit = MERIT_DO_NOT_USE;
    rf.cPins = 2;
    rf.rgPins = pins;
    return mapper->RegisterFilter(plugin.clsid, plugin.name.c_str(), nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                                  &rf);
}

// Both directions begin by removing what is registered, so registering again replaces the old set
// instead of adding to it. `hr` keeps the first failure, and the later steps that test it are
// skipped.
HRESULT RegisterAll(bool on)
{
    const std::u16string module = ModulePath();
    HRESULT hrInit = CoInitialize(nullptr);
    CComPtr<IFilterMapper2> mapper;
    HRESULT hr = mapper.CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER);
    if (SUCCEEDED(hr)) {
        registry::WriteBatch batch;
        // The list is complete before the first removal, so deleting keys does not disturb the
        // enumeration.
        for (const CLSID& clsid : OurClasses())
            if (SUCCEEDED(hr))
                hr = Unregister(mapper, clsid);
        const std::u16string pageKey = u"CLSID\\" + com::GuidToString(CLSID_LadspaPropertyPage);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, pageKey.c_str());
        if (on && SUCCEEDED(hr)) {
            hr = SetString(HKEY_CLASSES_ROOT, pageKey, nullptr, u"LADSPA plug-in page");
            if (SUCCEEDED(hr))
                hr = SetString(HKEY_CLASSES_ROOT, pageKey + u"\\InprocServer32", nullptr, module);
            if (SUCCEEDED(hr))
                hr = SetString(HKEY_CLASSES_ROOT, pageKey + u"\\InprocServer32", u"ThreadingModel", u"Both");
        }
        if (on && SUCCEEDED(hr)) {
            std::vector<std::string> refusals;
            const std::vector<ladspa::Found> found = ladspa::Scan(ladspa::SearchPath(), refusals);
            // Refused plug-ins are only reported; they do not make registration fail.
            for (const std::string& line : refusals)
                std::fprintf(stderr, "dshow_ladspa: %s\n", line.c_str());
            for (const ladspa::Found& plugin : found)
                if (SUCCEEDED(hr))
                    hr = Register(mapper, plugin, module);
        }
        const LSTATUS written = batch.End();
        // A failure to write is returned only if nothing failed earlier, so the first cause is not
        // hidden.
        if (SUCCEEDED(hr) && written != ERROR_SUCCESS)
            hr = FromStatus(written);
        mapper = nullptr; // before the runtime is left
    }
    // Only a successful CoInitialize, S_FALSE included, may be balanced. When the thread already
    // uses another threading model the call fails and there is nothing to undo.
    if (SUCCEEDED(hrInit))
        CoUninitialize();
    return hr;
}

// Made with com::atl::NewObject.
class CFilterFactory : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IClassFactory {
public:
    explicit CFilterFactory(const CLSID& clsid) : m_clsid(clsid) {}
    BEGIN_COM_MAP(CFilterFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()
    // The page's class is made by the same factory.
    bool IsPage() const { return m_clsid == CLSID_LadspaPropertyPage; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // COM aggregation requires the outer object to ask for IUnknown first, as that is how it
        // obtains the inner object's own identity.
        if (outer && riid != IID_IUnknown)
            return E_NOINTERFACE;
        if (IsPage())
            return com::atl::CreateInstance<ladspa::CLadspaPage>(outer, riid, ppv);
        std::string path, label;
        std::uint32_t id = 0;
        // The registry is read again for each object, so a factory obtained before its class was
        // removed fails here.
        if (!ReadClass(m_clsid, path, id, label))
            return REGDB_E_CLASSNOTREG;
        HRESULT hr = S_OK;
        std::shared_ptr<const ladspa::Plugin> plugin = ladspa::Load(path, id, label, &hr);
        if (!plugin)
            return hr;
        // A constructor cannot return a status, so it gets `hr` by address, and QueryNewObject
        // receives that status with the new object.
        auto* filter = new (std::nothrow) ladspa::CLadspaFilter(outer, m_clsid, std::move(plugin), &hr);
        if (!filter)
            return E_OUTOFMEMORY;
        return QueryNewObject(filter, hr, riid, ppv);
    }
    // Each TRUE needs a matching FALSE, because DllCanUnloadNow refuses while the count is not
    // zero.
    STDMETHODIMP LockServer(BOOL fLock) override
    {
        if (fLock)
            ++g_locks;
        else
            --g_locks;
        return S_OK;
    }

private:
    const CLSID m_clsid;
};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory)
        return E_NOINTERFACE;
    std::string path, label;
    std::uint32_t id = 0;
    // The page's key carries no plug-in values, so ReadClass would reject it; hence the exemption.
    // For the others the values read are dropped, and CreateInstance reads them again.
    if (clsid != CLSID_LadspaPropertyPage && !ReadClass(clsid, path, id, label))
        return CLASS_E_CLASSNOTAVAILABLE;
    CComPtr<CFilterFactory> factory = com::atl::NewObject<CFilterFactory>(clsid);
    if (!factory)
        return E_OUTOFMEMORY;
    *ppv = static_cast<IClassFactory*>(factory.Detach());
    return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    // Locks, filter objects and pages are counted separately, and a single one left of any kind
    // keeps the library loaded.
    return g_locks == 0 && dshow::ObjectCount() == 0 && ladspa::PageCount() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() { return RegisterAll(true); }

// Works from the registry alone, without a scan, so classes whose plug-in libraries have been
// deleted are removed too.
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return RegisterAll(false); }
