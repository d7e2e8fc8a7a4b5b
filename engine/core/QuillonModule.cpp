#include "QuillonModule.h"

#include <new>

#include "registry/registry.h"

namespace engine {

namespace {

std::u16string Braced(REFGUID g) { return com::GuidToString(g); }

template <const CLSID* Clsid>
HRESULT CreateBuiltIn(IUnknown* outer, REFIID riid, void** ppv)
{
    return CreateEngineObject(*Clsid, outer, riid, ppv);
}

CreateInstanceFn CreatorFor(REFCLSID clsid)
{
    if (clsid == CLSID_CEditedAudio)
        return &CreateBuiltIn<&CLSID_CEditedAudio>;
    if (clsid == CLSID_CAudioPool)
        return &CreateBuiltIn<&CLSID_CAudioPool>;
    if (clsid == CLSID_CAudioPoolReader)
        return &CreateBuiltIn<&CLSID_CAudioPoolReader>;
    if (clsid == CLSID_CNullReader)
        return &CreateBuiltIn<&CLSID_CNullReader>;
    if (clsid == CLSID_CLabelAnchor)
        return &CreateBuiltIn<&CLSID_CLabelAnchor>;
    if (clsid == CLSID_CRegionAnchor)
        return &CreateBuiltIn<&CLSID_CRegionAnchor>;
    if (clsid == CLSID_CLoopAnchor)
        return &CreateBuiltIn<&CLSID_CLoopAnchor>;
    return nullptr;
}

// A key below HKEY_CLASSES_ROOT with a string value (the default one when name is null).
LSTATUS SetString(const std::u16string& key, const char16_t* name, const std::u16string& data)
{
    HKEY h = nullptr;
    LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (st != ERROR_SUCCESS)
        return st;
    st = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
    RegCloseKey(h);
    return st;
}

LSTATUS MakeKey(const std::u16string& key)
{
    HKEY h = nullptr;
    const LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (st == ERROR_SUCCESS)
        RegCloseKey(h);
    return st;
}

HRESULT Hr(LSTATUS st) { return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(st)); }

}  // namespace

// One factory per class, living as long as the module: holding it does not keep the module
// loaded, a LockServer does.
class CQuillonModule::Factory final : public IClassFactory {
public:
    explicit Factory(const ObjectMapEntry& entry) : m_entry(entry) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        const CreateInstanceFn create = m_entry.create ? m_entry.create : FindClassEntry(*m_entry.info->clsid);
        if (!create)
            return E_NOTIMPL;
        return create(outer, riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        if (lock)
            ++ModuleLockCount();
        else
            --ModuleLockCount();
        return S_OK;
    }

private:
    const ObjectMapEntry& m_entry;
};

CQuillonModule::~CQuillonModule() = default;

CQuillonModule& CQuillonModule::Instance()
{
    static CQuillonModule module;
    return module;
}

CQuillonModule::CQuillonModule()
{
    const auto& lib = Quillon_typeinfo::library;
    m_map.reserve(lib.coclassCount);
    for (USHORT i = 0; i < lib.coclassCount; ++i)
        m_map.push_back({lib.coclasses[i], CreatorFor(*lib.coclasses[i]->clsid)});
    for (const auto& entry : m_map)
        m_factories.push_back(std::make_unique<Factory>(entry));
}

const ObjectMapEntry* CQuillonModule::Find(REFCLSID clsid) const
{
    for (const auto& e : m_map)
        if (*e.info->clsid == clsid)
            return &e;
    return nullptr;
}

HRESULT CQuillonModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (std::size_t i = 0; i < m_map.size(); ++i)
        if (*m_map[i].info->clsid == clsid)
            return m_factories[i]->QueryInterface(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CQuillonModule::CanUnloadNow() const { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT CQuillonModule::RegisterServer(const std::u16string& modulePath) const
{
    const std::u16string appId = Braced(kQuillonAppId);
    const std::u16string libId = Braced(LIBID_Quillon);
    HRESULT hr = Hr(SetString(u"AppID\\" + appId, nullptr, u"Quillon"));
    if (SUCCEEDED(hr))
        hr = Hr(SetString(u"AppID\\Quillon.EXE", u"AppID", appId));
    for (const auto& entry : m_map) {
        if (FAILED(hr))
            return hr;
        const auto* info = entry.info;
        const std::u16string clsid = Braced(*info->clsid);
        const std::u16string d = info->description, x6 = info->progId, x = info->versionIndependentProgId;
        const std::u16string key = u"CLSID\\" + clsid;
        // The class key is replaced, not merged, so registering twice leaves one copy.
        RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        const struct {
            std::u16string key;
            const char16_t* name;
            std::u16string data;
        } values[] = {
            {x6, nullptr, d},
            {x6 + u"\\CLSID", nullptr, clsid},
            {x, nullptr, d},
            {x + u"\\CLSID", nullptr, clsid},
            {x + u"\\CurVer", nullptr, x6},
            {key, nullptr, d},
            {key + u"\\ProgID", nullptr, x6},
            {key + u"\\VersionIndependentProgID", nullptr, x},
            {key + u"\\InprocServer32", nullptr, modulePath},
            {key + u"\\InprocServer32", u"ThreadingModel", info->threadingModel ? info->threadingModel : u""},
            {key, u"AppID", appId},
            {key + u"\\TypeLib", nullptr, libId},
        };
        for (const auto& v : values) {
            hr = Hr(SetString(v.key, v.name, v.data));
            if (FAILED(hr))
                return hr;
        }
        hr = Hr(MakeKey(key + u"\\Programmable"));
    }
    if (FAILED(hr))
        return hr;
    // The type library: its key, the module as its file, and every interface pointing to it.
    const auto& lib = Quillon_typeinfo::library;
    const std::u16string tl = u"TypeLib\\" + libId + u"\\1.0";
    std::u16string folder = modulePath;
    const auto slash = folder.find_last_of(u'/');
    folder = slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash);
    hr = Hr(SetString(tl, nullptr, lib.helpString));
    if (SUCCEEDED(hr))
        hr = Hr(SetString(tl + u"\\409\\win32", nullptr, modulePath));
    if (SUCCEEDED(hr))
        hr = Hr(SetString(tl + u"\\FLAGS", nullptr, u"0"));
    if (SUCCEEDED(hr))
        hr = Hr(SetString(tl + u"\\HELPDIR", nullptr, folder));
    for (USHORT i = 0; i < lib.interfaceCount && SUCCEEDED(hr); ++i) {
        const std::u16string key = u"Interface\\" + Braced(*lib.interfaces[i]->iid);
        hr = Hr(SetString(key, nullptr, lib.interfaces[i]->name));
        if (SUCCEEDED(hr))
            hr = Hr(SetString(key + u"\\TypeLib", nullptr, libId));
        if (SUCCEEDED(hr))
            hr = Hr(SetString(key + u"\\TypeLib", u"Version", u"1.0"));
    }
    return hr;
}

HRESULT CQuillonModule::UnregisterServer() const
{
    // The CLSID and AppID folders themselves stay.
    for (const auto& entry : m_map) {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + Braced(*entry.info->clsid)).c_str());
        RegDeleteTreeW(HKEY_CLASSES_ROOT, entry.info->progId);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, entry.info->versionIndependentProgId);
    }
    const auto& lib = Quillon_typeinfo::library;
    for (USHORT i = 0; i < lib.interfaceCount; ++i)
        RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"Interface\\" + Braced(*lib.interfaces[i]->iid)).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"TypeLib\\" + Braced(LIBID_Quillon)).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"AppID\\" + Braced(kQuillonAppId)).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, u"AppID\\Quillon.EXE");
    return S_OK;
}

}  // namespace engine
