// Class factory over a filter library's factory table, and its self-registration: the
// classes as in-process servers, then each filter's setup data with the filter mapper.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "dshow/baseclasses.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace {

// Outstanding LockServer calls over all factories in this library. It is atomic because clients
// may lock from several threads, and AMovieDllCanUnloadNow reads it without a lock.
std::atomic<LONG> g_locks{0};

// The factory of one entry of the table. Made with com::atl::NewObject.
class CClassFactory : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IClassFactory {
public:
    explicit CClassFactory(const CFactoryTemplate* t) : m_template(t) {}
    BEGIN_COM_MAP(CClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // An outer object may only ask for IUnknown.
        if (pUnkOuter != nullptr && riid != IID_IUnknown)
            return E_NOINTERFACE;
        // Preset to success because a creation function may return null without touching it, as a
        // nothrow new does; that case then becomes E_OUTOFMEMORY instead of a false success.
        HRESULT hr = S_OK;
        CUnknown* obj = m_template->m_lpfnNew(pUnkOuter, &hr);
        if (obj == nullptr)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        return QueryNewObject(obj, hr, riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL fLock) override
    {
        if (fLock)
            ++g_locks;
        else
            --g_locks;
        return S_OK;
    }

private:
    // Borrowed pointer into g_Templates, so the table must outlive every factory.
    const CFactoryTemplate* m_template;
};

// Asks the loader which library contains this very function, which gives the filter library's path
// and not the host program's. Returns an empty string if the loader can't tell.
std::u16string ModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr)
        return {};
    char resolved[PATH_MAX];
    // An absolute path is preferred because the registered value is read later by processes with
    // other working directories; the loader's own name is the fallback.
    const char* p = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
    return win::Utf8ToUtf16(p);
}

// For example, ERROR_ACCESS_DENIED (5) becomes 0x80070005.
HRESULT FromStatus(LSTATUS s) { return s == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(s)); }

// Creates the key if needed and writes one text value; a null name writes the key's default value.
HRESULT SetString(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& text)
{
    HKEY key = nullptr;
    LSTATUS s = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr);
    if (s != ERROR_SUCCESS)
        return FromStatus(s);
    // The size is in bytes and includes the terminator: "Both" is (4 + 1) * 2 = 10.
    s = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return FromStatus(s);
}

HRESULT RegisterClassKey(const CFactoryTemplate& t, const std::u16string& modulePath)
{
    const std::u16string key = u"CLSID\\" + com::GuidToString(*t.m_ClsID);
    // Removes leftovers of an earlier registration. The result is ignored because on a first
    // registration there is nothing to delete.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    HRESULT hr = SetString(HKEY_CLASSES_ROOT, key, nullptr, t.m_Name != nullptr ? t.m_Name : u"");
    if (SUCCEEDED(hr))
        hr = SetString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr, modulePath);
    if (SUCCEEDED(hr))
        hr = SetString(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", u"ThreadingModel", u"Both");
    return hr;
}

HRESULT UnregisterClassKey(const CFactoryTemplate& t)
{
    const std::u16string key = u"CLSID\\" + com::GuidToString(*t.m_ClsID);
    LSTATUS s = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    // A missing key counts as success, so unregistering twice works.
    return s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(s);
}

HRESULT RegisterWithMapper(IFilterMapper2* mapper, const AMOVIESETUP_FILTER& setup, BOOL bRegister)
{
    if (!bRegister) {
        HRESULT hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup.clsID);
        // A filter that was never registered is not a failure of unregistration.
        return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
    }
    REGFILTER2 rf2{};
    // Version 1 selects the cPins and rgPins members of the structure, which are filled in below.
    rf2.dwVersion = 1;
    rf2.dwMerit = setup.dwMerit;
    rf2.cPins = setup.nPins;
    rf2.rgPins = setup.lpPin;
    return mapper->RegisterFilter(*setup.clsID, setup.strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
}

} // namespace

STDAPI AMovieDllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv)
{
    if (pv == nullptr)
        return E_POINTER;
    *pv = nullptr;
    // Both accepted interfaces are served by the same IClassFactory pointer, since that interface
    // derives from IUnknown.
    if (riid != IID_IUnknown && riid != IID_IClassFactory)
        return E_NOINTERFACE;
    for (int i = 0; i < g_cTemplates; ++i) {
        if (*g_Templates[i].m_ClsID != rClsID)
            continue;
        CComPtr<CClassFactory> f = com::atl::NewObject<CClassFactory>(&g_Templates[i]);
        if (f == nullptr)
            return E_OUTOFMEMORY;
        *pv = static_cast<IClassFactory*>(f.Detach());
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// S_OK needs both counts at zero: a live object still runs this library's code, and a lock asks
// for it to stay loaded even without objects.
STDAPI AMovieDllCanUnloadNow() { return g_locks == 0 && dshow::ObjectCount() == 0 ? S_OK : S_FALSE; }

// Registration writes the class keys before the mapper entries, and removal goes the other way
// round. A failed mapper step during removal therefore leaves the class keys in place for another
// attempt. The first failure ends the work, and steps already done are not rolled back.
STDAPI AMovieDllRegisterServer2(BOOL bRegister)
{
    const std::u16string path = ModulePath();
    if (bRegister) {
        for (int i = 0; i < g_cTemplates; ++i) {
            HRESULT hr = RegisterClassKey(g_Templates[i], path);
            if (FAILED(hr))
                return hr;
        }
    }
    // May fail if the thread already uses another apartment model; the mapper is tried all the
    // same, and the result only decides whether CoUninitialize is owed.
    HRESULT hrInit = CoInitialize(nullptr);
    CComPtr<IFilterMapper2> mapper;
    HRESULT hr = mapper.CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER);
    if (SUCCEEDED(hr)) {
        for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
            // Entries without filter setup data are plain COM classes and get only their class
            // keys.
            if (g_Templates[i].m_pAMovieSetup_Filter != nullptr)
                hr = RegisterWithMapper(mapper, *g_Templates[i].m_pAMovieSetup_Filter, bRegister);
        }
        mapper = nullptr; // before the runtime is left
    }
    if (SUCCEEDED(hrInit))
        CoUninitialize();
    if (FAILED(hr))
        return hr;
    if (!bRegister) {
        for (int i = 0; i < g_cTemplates; ++i) {
            hr = UnregisterClassKey(g_Templates[i]);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}
