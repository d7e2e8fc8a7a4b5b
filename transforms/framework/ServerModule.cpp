#include "ServerModule.h"

#include "ModuleCount.h"
#include "SettingsManagers.h"
#include "TransformObject.h"

#include <atomic>
#include <new>

namespace {

// The classes built into this library. An effect joins by adding its line; every
// other class of the contract stays registered and answers E_NOTIMPL.
CreateInstanceFn CreatorFor(REFCLSID clsid)
{
    if (clsid == CLSID_CTransformMgr)
        return &CTransformObject<CTransformMgr>::CreateInstance;
    if (clsid == CLSID_CApplicationInfoMgr)
        return &CTransformObject<CApplicationInfoMgr>::CreateInstance;
    return nullptr;
}

class CClassFactory final : public IClassFactory {
public:
    explicit CClassFactory(const ObjectMapEntry& entry) : m_entry(entry) { ModuleLock(); }
    ~CClassFactory() { ModuleUnlock(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory)
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG refs = --m_refs;
        if (refs == 0)
            delete this;
        return refs;
    }
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        if (!m_entry.create)
            return E_NOTIMPL;
        return m_entry.create(pUnkOuter, riid, ppvObject);
    }
    STDMETHODIMP LockServer(BOOL fLock) override
    {
        if (fLock)
            ModuleLock();
        else
            ModuleUnlock();
        return S_OK;
    }

private:
    const ObjectMapEntry& m_entry;
    std::atomic<ULONG> m_refs{0};
};

std::u16string Braced(REFGUID guid)
{
    return com::GuidToString(guid);
}

} // namespace

CZezevezovi5Module& CZezevezovi5Module::Instance()
{
    static CZezevezovi5Module module;
    return module;
}

CZezevezovi5Module::CZezevezovi5Module()
{
    const auto& lib = Zezevezovi5_typeinfo::library;
    m_map.reserve(lib.coclassCount);
    for (USHORT i = 0; i < lib.coclassCount; ++i)
        m_map.push_back({lib.coclasses[i], CreatorFor(*lib.coclasses[i]->clsid)});
}

const ObjectMapEntry* CZezevezovi5Module::Find(REFCLSID clsid) const
{
    for (const auto& entry : m_map)
        if (*entry.info->clsid == clsid)
            return &entry;
    return nullptr;
}

HRESULT CZezevezovi5Module::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    const ObjectMapEntry* entry = Find(clsid);
    if (!entry)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) CClassFactory(*entry);
    if (!factory)
        return E_OUTOFMEMORY;
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

HRESULT CZezevezovi5Module::CanUnloadNow() const
{
    return ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

std::vector<RegistryEntry> RegistrationEntries(const std::u16string& modulePath)
{
    const std::u16string appId = Braced(kDiduzizuroAppId);
    const std::u16string libId = Braced(LIBID_Zezevezovi5);
    std::vector<RegistryEntry> out;
    out.push_back({u"AppID\\" + appId, u"", u"Diduzizuro"});
    out.push_back({u"AppID\\Diduzizuro.DLL", u"AppID", appId});

    for (const auto& entry : CZezevezovi5Module::Instance().ObjectMap()) {
        const auto* info = entry.info;
        const std::u16string clsid = Braced(*info->clsid);
        const std::u16string friendly = info->description;
        const std::u16string progId = info->progId;
        const std::u16string vi = info->versionIndependentProgId;
        const std::u16string key = u"CLSID\\" + clsid;
        out.push_back({progId, u"", friendly});
        out.push_back({progId + u"\\CLSID", u"", clsid});
        out.push_back({vi, u"", friendly});
        out.push_back({vi + u"\\CLSID", u"", clsid});
        out.push_back({vi + u"\\CurVer", u"", progId});
        out.push_back({key, u"", friendly});
        out.push_back({key + u"\\ProgID", u"", progId});
        out.push_back({key + u"\\VersionIndependentProgID", u"", vi});
        out.push_back({key + u"\\Programmable", u"", u"", true});
        out.push_back({key + u"\\InprocServer32", u"", modulePath});
        out.push_back({key + u"\\InprocServer32", u"ThreadingModel", u"apartment"});
        out.push_back({key, u"AppID", appId});
        out.push_back({key + u"\\TypeLib", u"", libId});
    }

    const auto& lib = Zezevezovi5_typeinfo::library;
    std::u16string folder = modulePath;
    const auto slash = folder.find_last_of(u'/');
    folder = slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash);
    const std::u16string version = u"\\1.0";
    out.push_back({u"TypeLib\\" + libId + version, u"", lib.helpString});
    out.push_back({u"TypeLib\\" + libId + version + u"\\409\\win32", u"", modulePath});
    out.push_back({u"TypeLib\\" + libId + version + u"\\FLAGS", u"", u"0"});
    out.push_back({u"TypeLib\\" + libId + version + u"\\HELPDIR", u"", folder});
    for (USHORT i = 0; i < lib.interfaceCount; ++i) {
        const auto* itf = lib.interfaces[i];
        const std::u16string key = u"Interface\\" + Braced(*itf->iid);
        out.push_back({key, u"", itf->name});
        out.push_back({key + u"\\TypeLib", u"", libId});
        out.push_back({key + u"\\TypeLib", u"Version", u"1.0"});
    }
    return out;
}

std::vector<std::u16string> UnregistrationKeys()
{
    std::vector<std::u16string> keys;
    for (const auto& entry : CZezevezovi5Module::Instance().ObjectMap()) {
        keys.push_back(u"CLSID\\" + Braced(*entry.info->clsid));
        keys.push_back(entry.info->progId);
        keys.push_back(entry.info->versionIndependentProgId);
    }
    const auto& lib = Zezevezovi5_typeinfo::library;
    keys.push_back(u"TypeLib\\" + Braced(LIBID_Zezevezovi5));
    for (USHORT i = 0; i < lib.interfaceCount; ++i)
        keys.push_back(u"Interface\\" + Braced(*lib.interfaces[i]->iid));
    keys.push_back(u"AppID\\" + Braced(kDiduzizuroAppId));
    keys.push_back(u"AppID\\Diduzizuro.DLL");
    return keys;
}
