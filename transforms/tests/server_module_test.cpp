// The server as its clients see it: loaded from its shared library (this executable
// does not link it), classes created through its exports, registration entries.
#include "ServerModule.h"
#include "SettingsManagers.h"
#include "ModuleSettings.h"
#include "TransformClasses.h"
#include "testsupport/BlindOuter.h"
#include "com/atl/object.h"

#include <gtest/gtest.h>

#include "registry/registry.h"
#include "win/strings.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>

namespace {

// Checks the server through its exports and its settings and registration data through direct
// calls. LoadedServer opens the library, looks up four entry points and creates objects through
// class factories. The tests declare it first, so it is destroyed last, after the objects whose
// code lives in the library. Unload checks depend on every object and lock being given back
// beforehand. The registry test must register, create and unregister in that order, while the
// entry list test inspects the data without writing it to the registry.
class LoadedServer {
public:
    LoadedServer()
    {
        // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps
        // the library's symbols out of the lookups of others.
        m_handle = dlopen(TRANSFORMS_SERVER_PATH, RTLD_NOW | RTLD_LOCAL);
        // On failure the function pointers stay null and Loaded answers false, so tests assert
        // Loaded before they call through them.
        if (!m_handle)
            return;
        getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(m_handle, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<CanUnloadFn>(dlsym(m_handle, "DllCanUnloadNow"));
        registerServer = reinterpret_cast<CanUnloadFn>(dlsym(m_handle, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<CanUnloadFn>(dlsym(m_handle, "DllUnregisterServer"));
    }
    ~LoadedServer()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    // One missing export is enough to answer false.
    bool Loaded() const { return m_handle && getClassObject && canUnloadNow && registerServer && unregisterServer; }
    void* Symbol(const char* name) const { return dlsym(m_handle, name); }

    // Goes the way a COM client does, through the class factory. When there is no class object,
    // its error is returned and ppv is not touched.
    HRESULT Create(REFCLSID clsid, IUnknown* outer, REFIID riid, void** ppv)
    {
        CComPtr<IClassFactory> factory;
        HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr))
            return hr;
        hr = factory->CreateInstance(outer, riid, ppv);
        // The factory is given up before returning, so afterwards only the created object can keep
        // the server busy.
        factory.Release();
        return hr;
    }

    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
    using CanUnloadFn = HRESULT (*)();
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadFn canUnloadNow = nullptr;
    // Registration and unregistration take no arguments and return an HRESULT, just like
    // DllCanUnloadNow, so they share its pointer type.
    CanUnloadFn registerServer = nullptr;
    CanUnloadFn unregisterServer = nullptr;

private:
    void* m_handle = nullptr;
};

using Outer = testsupport::BlindOuter;

} // namespace

TEST(ServerModule, EveryClassIsServedAndUnbuiltOnesAnswerNotImplemented)
{
    LoadedServer server;
    ASSERT_TRUE(server.Loaded()) << dlerror();
    int built = 0;
    for (const auto& cls : kTransformClasses) {
        CComPtr<IClassFactory> factory;
        // A class object is expected even for a class that is not built yet. The refusal comes
        // later, from CreateInstance.
        ASSERT_EQ(server.getClassObject(*cls.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        CComPtr<IUnknown> object;
        const HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
        if (hr == S_OK) {
            ++built;
            object.Release();
        } else {
            EXPECT_EQ(hr, E_NOTIMPL);
            // A failed creation must leave the output null, or the smart pointer would release
            // something it does not own.
            EXPECT_EQ(object, nullptr);
        }
    }
    // Without a lower bound the loop would also pass if every class answered E_NOTIMPL.
    EXPECT_GE(built, 2);
    // Only the four exports are visible: the library's own copies of the framework and
    // the kernels never interpose on another server's.
    EXPECT_EQ(server.Symbol("KernelLibraryInit"), nullptr);
    EXPECT_EQ(server.Symbol("_ZN18CZezevezovi5Module8InstanceEv"), nullptr);
    IUnknown* none = nullptr;
    // An interface id serves here as a class id that the server does not know.
    EXPECT_EQ(server.getClassObject(IID_IAudioTransform, IID_IClassFactory, reinterpret_cast<void**>(&none)),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);
}

TEST(ServerModule, ObjectsAndLocksKeepTheLibraryLoaded)
{
    LoadedServer server;
    ASSERT_TRUE(server.Loaded());
    // A loaded library with no objects and no locks may be unloaded. This is the baseline for the
    // checks below.
    EXPECT_EQ(server.canUnloadNow(), S_OK);
    CComPtr<ITransformMgr> mgr;
    ASSERT_EQ(server.Create(CLSID_CTransformMgr, nullptr, IID_ITransformMgr, reinterpret_cast<void**>(&mgr)), S_OK);
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
    // The only object goes away, so the answer must return to S_OK.
    mgr.Release();
    EXPECT_EQ(server.canUnloadNow(), S_OK);

    CComPtr<IClassFactory> factory;
    ASSERT_EQ(server.getClassObject(CLSID_CApplicationInfoMgr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    factory->LockServer(TRUE);
    // The factory is released while the lock stays, so the S_FALSE below comes from the lock
    // alone.
    factory.Release();
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
    ASSERT_EQ(server.getClassObject(CLSID_CApplicationInfoMgr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    // The unlock goes through a newly obtained factory. It must still balance the earlier lock, so
    // the count cannot belong to one factory reference.
    factory->LockServer(FALSE);
    factory.Release();
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

TEST(ServerModule, Aggregation)
{
    LoadedServer server;
    ASSERT_TRUE(server.Loaded());
    Outer outer;
    void* p = nullptr;
    // COM lets an aggregated object be created only through IUnknown, because the outer object
    // needs the inner one's own unknown. Any other interface is refused.
    EXPECT_EQ(server.Create(CLSID_CTransformMgr, &outer, IID_ITransformMgr, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    // The outer object keeps the inner unknown, and its later queries go through it.
    ASSERT_EQ(server.Create(CLSID_CTransformMgr, &outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    CComPtr<ITransformMgr> mgr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_ITransformMgr, reinterpret_cast<void**>(&mgr)), S_OK);
    EXPECT_EQ(outer.RefCount(), 1); // the interface counts on the controlling unknown
    CComPtr<IUnknown> back;
    // COM identity: asking an aggregated interface for IUnknown must lead to the outer object, not
    // the inner one.
    ASSERT_EQ(mgr->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, &outer);
    back.Release();
    mgr.Release();
    // Both back and mgr counted on the outer object. Once they are released its count is zero
    // again, as the inner unknown does not count there.
    EXPECT_EQ(outer.RefCount(), 0);
    // Released last, since mgr is an interface of this inner object and needs it alive.
    outer.inner.Release();
    EXPECT_EQ(server.canUnloadNow(), S_OK);
}

namespace {

// A null value name reads the key's default value. A missing key, a missing value, a type other
// than REG_SZ and text too long for the buffer all come back as "<missing>".
std::u16string ReadString(const std::u16string& key, const char16_t* value = nullptr)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return u"<missing>";
    char16_t buffer[1024] = {};
    // The size is in bytes, not characters: 1024 UTF-16 units are 2048 bytes. The call overwrites
    // it with the size of the data.
    DWORD bytes = sizeof buffer;
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(h, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(h);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buffer) : u"<missing>";
}

// Any failure to open the key counts as absent.
bool KeyExists(const std::u16string& key)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

} // namespace

TEST(ServerModule, RegistersIntoTheRegistryAndIsCreatedByProgId)
{
    LoadedServer server;
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(server.registerServer(), S_OK);

    const std::u16string mgr = u"CLSID\\{A347B438-6100-7E41-615E-5075B79E7068}";
    const std::u16string path = ReadString(mgr + u"\\InprocServer32");
    char resolved[4096];
    // The registered path is the resolved one, so the build's path goes through realpath before
    // comparing. realpath needs room for PATH_MAX bytes, 4096 on Linux.
    ASSERT_NE(realpath(TRANSFORMS_SERVER_PATH, resolved), nullptr);
    EXPECT_EQ(path, win::Utf8ToUtf16(resolved));
    EXPECT_EQ(ReadString(mgr + u"\\InprocServer32", u"ThreadingModel"), u"apartment");
    EXPECT_EQ(ReadString(mgr), u"CTransformMgr Object");
    // The name without a version leads to the current one through CurVer, here the one ending in
    // .6.
    EXPECT_EQ(ReadString(u"Diduzizuro.TransformMgr\\CurVer"), u"Diduzizuro.TransformMgr.6");
    EXPECT_EQ(ReadString(u"Diduzizuro.StereoEnhancementTrans.6\\CLSID"), u"{FED53601-52B3-B101-9DA4-24E392E4ACD9}");
    EXPECT_EQ(ReadString(u"AppID\\Diduzizuro.DLL", u"AppID"), u"{B99E321F-8FE3-285A-FB8D-53049BA6739E}");

    // S_OK, not S_FALSE, means COM was not yet initialised on this thread. The call is paired with
    // CoUninitialize near the end.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // One name without a version and one with it, so both forms of ProgID are resolved.
    for (const char16_t* progId : {u"Diduzizuro.TransformMgr", u"Diduzizuro.ApplicationInfoMgr.6"}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
        CComPtr<IUnknown> object;
        EXPECT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
            S_OK);
        ASSERT_NE(object, nullptr);
    }
    CComPtr<ITransformMgr> manager;
    EXPECT_EQ(CoCreateInstance(CLSID_CTransformMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ITransformMgr,
                               reinterpret_cast<void**>(&manager)),
              S_OK);
    ASSERT_NE(manager, nullptr);
    // Released by hand, because a pointer held to the end of the test would keep the library in
    // use when unused ones are freed.
    manager.Release();
    // A class whose effect is built by its own work is registered and says so (the
    // first such transform, while any is left).
    for (const auto& cls : kTransformClasses) {
        if (cls.kind != TransformClassKind::Transform)
            continue;
        CComPtr<IUnknown> unbuilt;
        const HRESULT hr = CoCreateInstance(*cls.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                            reinterpret_cast<void**>(&unbuilt));
        // The loop ends at the first class that is not built. Until then each transform must be
        // created with S_OK, and if all are built the loop simply runs out.
        if (hr == E_NOTIMPL) {
            EXPECT_EQ(unbuilt, nullptr);
            break;
        }
        ASSERT_EQ(hr, S_OK);
    }
    CComPtr<IUnknown> reverb;
    EXPECT_EQ(CoCreateInstance(CLSID_CSReverbTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&reverb)),
              S_OK);
    ASSERT_NE(reverb, nullptr);
    reverb.Release();
    // A built effect is created by its CLSID through the registry.
    CComPtr<IUnknown> chorus;
    EXPECT_EQ(CoCreateInstance(CLSID_CChorusTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&chorus)),
              S_OK);
    ASSERT_NE(chorus, nullptr);
    chorus.Release();
    // With the objects released, COM can drop its own hold on the library. A delay of zero asks
    // for that at once instead of after the usual wait.
    CoFreeUnusedLibrariesEx(0, 0);

    ASSERT_EQ(server.unregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(mgr));
    EXPECT_FALSE(KeyExists(u"Diduzizuro.TransformMgr"));
    EXPECT_FALSE(KeyExists(u"AppID\\{B99E321F-8FE3-285A-FB8D-53049BA6739E}"));
    // The AppID parent key is shared with other servers, so only this server's entries below it
    // may go.
    EXPECT_TRUE(KeyExists(u"AppID"));
    IUnknown* gone = nullptr;
    // With the entries gone, creation has to fail at the registry lookup even though this test
    // still has the library loaded.
    EXPECT_EQ(CoCreateInstance(CLSID_CTransformMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&gone)),
              REGDB_E_CLASSNOTREG);
    CoUninitialize();
    // Unregistering twice is not an error.
    EXPECT_EQ(server.unregisterServer(), S_OK);
}

TEST(SettingsManagers, HelpPathAndRegistryKey)
{
    CComPtr<ITransformMgr> mgr;
    // The manager is created inside this executable, so GetHelpFilePath reads the same stored path
    // that SetHelpFilePath writes.
    ASSERT_EQ(com::atl::CreateInstance<CTransformMgr>(nullptr, IID_ITransformMgr, reinterpret_cast<void**>(&mgr)),
              S_OK);
    CComBSTR path(u"/usr/share/doc/harmolith/help.chm");
    EXPECT_EQ(mgr->SetHelpFilePath(path), S_OK);
    EXPECT_EQ(GetHelpFilePath(), u"/usr/share/doc/harmolith/help.chm");
    EXPECT_EQ(mgr->SetHelpFilePath(nullptr), S_OK);
    EXPECT_EQ(GetHelpFilePath(), u"");

    // Through IDispatch by name, as a script would.
    OLECHAR name[] = u"sethelpfilepath";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    ASSERT_EQ(mgr->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    // The variant only borrows the string. path remains its owner, so the variant is not cleared,
    // and path must last until the final Invoke that uses params.
    arg.bstrVal = path;
    // One positional argument and no named ones.
    DISPPARAMS params{&arg, nullptr, 1, 0};
    EXPECT_EQ(mgr->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(GetHelpFilePath(), u"/usr/share/doc/harmolith/help.chm");
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The member id is right but the argument is missing, so the count is what gets refused.
    EXPECT_EQ(mgr->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    // The arguments are right but no member has id 2.
    EXPECT_EQ(mgr->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    path.Empty();
    mgr.Release();

    CComPtr<IApplicationInfoMgr> info;
    ASSERT_EQ(com::atl::CreateInstance<CApplicationInfoMgr>(nullptr, IID_IApplicationInfoMgr,
                                                            reinterpret_cast<void**>(&info)),
              S_OK);
    CComBSTR key(u"Software\\Vornwerk\\Harmolith");
    // The key passed in the third argument is the one GetApplicationRegistryKey returns.
    EXPECT_EQ(info->SetApplicationInfo(7, nullptr, key), S_OK);
    EXPECT_EQ(GetApplicationRegistryKey(), u"Software\\Vornwerk\\Harmolith");
    EXPECT_EQ(info->SetApplicationInfo(0, nullptr, nullptr), S_OK);
    EXPECT_EQ(GetApplicationRegistryKey(), u"");
}

TEST(ServerModule, RegistrationEntries)
{
    const auto entries = RegistrationEntries(u"/opt/harmolith/Diduzizuro.so");
    // Finds an entry by key and value name and gives null when there is none. Entries that only
    // create a key are skipped, because they carry no value to compare.
    auto value = [&](const std::u16string& key, const std::u16string& name) -> const RegistryEntry* {
        for (const auto& e : entries)
            if (e.key == key && e.valueName == name && !e.keyOnly)
                return &e;
        return nullptr;
    };
    const std::u16string app = u"{B99E321F-8FE3-285A-FB8D-53049BA6739E}";
    ASSERT_NE(value(u"AppID\\" + app, u""), nullptr);
    EXPECT_EQ(value(u"AppID\\" + app, u"")->data, u"Diduzizuro");
    EXPECT_EQ(value(u"AppID\\Diduzizuro.DLL", u"AppID")->data, app);

    // Each row gives a class id, the ProgID without its version, the friendly name and the
    // threading model. A row without a model expects apartment, so the classes that differ must
    // say so.
    struct Case {
        const char16_t* clsid;
        const char16_t* vi;
        const char16_t* friendly;
        const char16_t* threading = u"apartment";
    } cases[] = {
        {u"{E2A89A08-DE2D-873D-73AE-E82E908C2819}", u"Diduzizuro.ChorusTransform", u"CChorusTransform Object"},
        {u"{ED1E65F7-0237-C139-D1CE-2CFFA4B767A9}", u"Diduzizuro.SignalGeneratorTrans",
         u"CSignalGeneratorTransform Object"},
        {u"{6F9A22B3-9802-87FE-C89C-13ACBCC925B9}", u"Diduzizuro.ReverbPage", u"CSReverbPage Object", u"both"},
        {u"{13916B68-230F-C85A-E4A6-66FB44151312}", u"Diduzizuro.ReverbTransform", u"CSReverbTransform Object",
         u"both"},
        {u"{FA555BB1-55D9-54B1-F44D-ED1546AFA181}", u"Diduzizuro.SModulatorTransform", u"CSModulatorTransform Object",
         u"both"},
        {u"{A9051C81-2D1F-39D0-3F28-AAA8A975B35B}", u"Diduzizuro.SModulatorPage", u"CSModulatorPage Object", u"both"},
        {u"{691BE52D-CF0F-C346-CFD6-8A3FEAD17F5F}", u"Diduzizuro.SDelayTransform", u"CSDelayTransform Object",
         u"both"},
        {u"{D6586CB8-46C1-D8FA-3494-78C626C9BBE2}", u"Diduzizuro.SDelayPage", u"CSDelayPage Object", u"both"},
        {u"{A347B438-6100-7E41-615E-5075B79E7068}", u"Diduzizuro.TransformMgr", u"CTransformMgr Object"},
        {u"{3CAB9BF3-8C65-3915-FE62-AA07BDE59269}", u"Diduzizuro.SDynamicsTransform", u"CSDynamicsTransform Object",
         u"both"},
        {u"{00D05FA0-7BF6-166A-D7FE-EA6B87811E36}", u"Diduzizuro.SDynamicsPage", u"CSDynamicsPage Object", u"both"},
        {u"{3FC2B2C9-4E5D-8207-AB10-B4018B7A703F}", u"Diduzizuro.SCompressorTransform", u"CSCompressorTransform Object",
         u"both"},
        {u"{4054D215-A63D-59A8-F6C8-2566FA426B18}", u"Diduzizuro.SCompressorPage", u"CSCompressorPage Object", u"both"},
        // The older dynamics processor and its page alone keep the apartment model.
        {u"{E9DD9CCA-E02A-9842-8DFC-77189ECF738E}", u"Diduzizuro.DynamicsTransform", u"CDynamicsTransform Object"},
        {u"{3E547F15-7EB9-5C73-34D6-9D3337050715}", u"Diduzizuro.DynamicsPage", u"CDynamicsPage Object"},
    };
    for (const auto& c : cases) {
        // The versioned name and the class key are derived from the row:
        // Diduzizuro.ChorusTransform gives Diduzizuro.ChorusTransform.6.
        const std::u16string vi = c.vi, v6 = vi + u".6", key = u"CLSID\\" + std::u16string(c.clsid);
        // Names the row in any failure below. Copying unit by unit is enough, as these ProgIDs are
        // plain ASCII.
        SCOPED_TRACE(std::string(vi.begin(), vi.end()));
        ASSERT_NE(value(v6, u""), nullptr);
        EXPECT_EQ(value(v6, u"")->data, c.friendly);
        EXPECT_EQ(value(v6 + u"\\CLSID", u"")->data, c.clsid);
        EXPECT_EQ(value(vi, u"")->data, c.friendly);
        EXPECT_EQ(value(vi + u"\\CLSID", u"")->data, c.clsid);
        // The links must agree in both directions: CurVer leads from the plain name to the
        // versioned one, and the class key below names both.
        EXPECT_EQ(value(vi + u"\\CurVer", u"")->data, v6);
        EXPECT_EQ(value(key, u"")->data, c.friendly);
        EXPECT_EQ(value(key + u"\\ProgID", u"")->data, v6);
        EXPECT_EQ(value(key + u"\\VersionIndependentProgID", u"")->data, vi);
        EXPECT_EQ(value(key + u"\\InprocServer32", u"")->data, u"/opt/harmolith/Diduzizuro.so");
        EXPECT_EQ(value(key + u"\\InprocServer32", u"ThreadingModel")->data, c.threading);
        EXPECT_EQ(value(key, u"AppID")->data, app);
        EXPECT_EQ(value(key + u"\\TypeLib", u"")->data, app); // the LIBID is the same GUID
        // Programmable is a bare key, which the lookup above leaves out, so the list is searched
        // directly.
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                                [&](const RegistryEntry& e) { return e.key == key + u"\\Programmable" && e.keyOnly; }));
    }
    // The application id first, the type library last.
    EXPECT_EQ(entries.front().key, u"AppID\\" + app);
    // rfind with position 0 can match only at the start, so a result of 0 means the key begins
    // with this prefix.
    EXPECT_EQ(entries.back().key.rfind(u"Interface\\", 0), 0u);

    const auto keys = UnregistrationKeys();
    // Removing the bare AppID key would take the entries of other servers with it, so it must not
    // be in the list.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), u"AppID"), 0);
    // A count of exactly one also rules out a duplicate.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), u"AppID\\" + app), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), u"CLSID\\{E2A89A08-DE2D-873D-73AE-E82E908C2819}"), 1);
}
