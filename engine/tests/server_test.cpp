// Registration of the server against the class table, and the server library as COM loads it.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "ClassTable.h"
#include "QuillonModule.h"
#include "registry/registry.h"
#include "win/strings.h"


namespace {

const std::u16string kPath = win::Utf8ToUtf16(QUILLON_LIBRARY);

// The default value (name null) or a named string value of an HKEY_CLASSES_ROOT key; "<none>"
// when the key or value is missing.
std::u16string Value(const std::u16string& key, const char16_t* name = nullptr)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return u"<none>";
    char16_t buf[1024];
    DWORD type = 0, size = sizeof buf;
    const LSTATUS st = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(h);
    if (st != ERROR_SUCCESS || type != REG_SZ)
        return u"<none>";
    return std::u16string(buf);
}

// Lists the names directly below a key. A missing key and one without subkeys both give an empty
// list, so callers cannot tell them apart.
std::vector<std::u16string> Subkeys(const std::u16string& key)
{
    std::vector<std::u16string> out;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        // len goes in as the buffer size and comes back as the name's length without the
        // terminator, so it must be set again on each pass.
        DWORD len = 256;
        if (RegEnumKeyExW(h, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out.emplace_back(name, len);
    }
    RegCloseKey(h);
    return out;
}

std::string U8(const std::u16string& s) { return win::Utf16ToUtf8(s); }

} // namespace

TEST(Server, RegistryEqualsTheClassTable)
{
    auto& module = engine::CQuillonModule::Instance();
    ASSERT_EQ(module.RegisterServer(kPath), S_OK);
    // The object map now holds the classes nothing builds yet; in-process creation still
    // refuses them rather than handing out their E_NOTIMPL factory.
    CComPtr<IUnknown> unbuilt;
    EXPECT_EQ(engine::CreateEngineObject(CLSID_CWaveSource, &unbuilt), CLASS_E_CLASSNOTAVAILABLE);
    // A stale key below a class key is gone after registering again: the key is replaced.
    HKEY stale = nullptr;
    // If registering only overwrote values, Stale would survive as a sixth subkey and the exact
    // list compared in the loop would no longer match.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{C4E7143E-1B36-0B49-1887-3D5E1C078138}\\Stale", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &stale, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(stale);
    ASSERT_EQ(module.RegisterServer(kPath), S_OK);

    const std::u16string appId = u"{7E8D3E4E-7423-6035-11E9-E8E23AED9829}";
    EXPECT_EQ(Value(u"AppID\\" + appId), u"Quillon");
    EXPECT_EQ(Value(u"AppID\\Quillon.EXE", u"AppID"), appId);
    // The loop looks up only what the table names; this count also catches registered classes
    // without a row. It covers the whole CLSID key, so it holds only in a registry where no other
    // server has entries.
    EXPECT_EQ(Subkeys(u"CLSID").size(), 43u);
    for (const ClassRow& row : kClassTable) {
        const std::u16string name = row.name, c = row.clsid, x = row.progId;
        // The version is normally appended to the plain name, as in Quillon.EditedAudio.6. The mix
        // reader is the exception: its versioned name lacks the inner dot that Quillon.MixReader
        // has.
        const std::u16string x6 = name == u"CMixReader" ? u"QuillonMixReader.6" : x + u".6";
        const std::u16string d = name + u" Object", key = u"CLSID\\" + c;
        SCOPED_TRACE(U8(name));
        EXPECT_EQ(Value(x6), d);
        EXPECT_EQ(Value(x6 + u"\\CLSID"), c);
        EXPECT_EQ(Value(x), d);
        EXPECT_EQ(Value(x + u"\\CLSID"), c);
        EXPECT_EQ(Value(x + u"\\CurVer"), x6);
        EXPECT_EQ(Value(key), d);
        EXPECT_EQ(Value(key + u"\\ProgID"), x6);
        EXPECT_EQ(Value(key + u"\\VersionIndependentProgID"), x);
        EXPECT_EQ(Value(key + u"\\InprocServer32"), kPath);
        EXPECT_EQ(Value(key + u"\\InprocServer32", u"ThreadingModel"), row.threading);
        EXPECT_EQ(Value(key, u"AppID"), appId);
        EXPECT_EQ(Value(key + u"\\TypeLib"), u"{7E8D3E4E-7423-6035-11E9-E8E23AED9829}");
        std::vector<std::u16string> sub = Subkeys(key);
        std::sort(sub.begin(), sub.end());
        EXPECT_EQ(sub, (std::vector<std::u16string>{u"InprocServer32", u"ProgID", u"Programmable", u"TypeLib",
                                                    u"VersionIndependentProgID"}));
    }

    ASSERT_EQ(module.UnregisterServer(), S_OK);
    EXPECT_EQ(Subkeys(u"CLSID").size(), 0u);
    EXPECT_EQ(Value(u"Quillon.EditedAudio"), u"<none>");
}

TEST(Server, LibraryCreatesByProgIdAndReportsLiveObjects)
{
    // RTLD_NOW makes an unresolved symbol fail here instead of at its first call. RTLD_LOCAL keeps
    // the library's symbols out of the lookups of libraries loaded later.
    void* lib = ::dlopen(QUILLON_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
    using SimpleFn = HRESULT (*)();
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(lib, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<SimpleFn>(::dlsym(lib, "DllCanUnloadNow"));
    auto reg = reinterpret_cast<SimpleFn>(::dlsym(lib, "DllRegisterServer"));
    ASSERT_TRUE(getClassObject && canUnload && reg);
    // This is the mangled name of engine::CQuillonModule::Instance(), which the test above calls
    // directly; the library must keep it hidden.
    EXPECT_EQ(::dlsym(lib, "_ZN6engine14CQuillonModule8InstanceEv"), nullptr); // nothing else is exported
    ASSERT_EQ(reg(), S_OK);
    // DllRegisterServer takes no path, so the library has to find its own. What it stores is the
    // canonical form, with links and relative parts resolved.
    EXPECT_EQ(Value(u"CLSID\\{1C5F3D89-304E-13D2-B5AF-EDC9103B4A7D}\\InprocServer32"),
              win::Utf8ToUtf16(std::string(std::filesystem::canonical(QUILLON_LIBRARY))));

    // Both ProgIDs of the mix reader lead to its CLSID, and CurVer names the unusual spelling.
    EXPECT_EQ(Value(u"Quillon.MixReader\\CLSID"), u"{1C5F3D89-304E-13D2-B5AF-EDC9103B4A7D}");
    EXPECT_EQ(Value(u"QuillonMixReader.6\\CLSID"), u"{1C5F3D89-304E-13D2-B5AF-EDC9103B4A7D}");
    EXPECT_EQ(Value(u"Quillon.MixReader\\CurVer"), u"QuillonMixReader.6");

    EXPECT_EQ(canUnload(), S_OK);
    {
        CComPtr<IClassFactory> factory;
        ASSERT_EQ(getClassObject(CLSID_CAudioPool, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        // A factory the client still holds points into the library: it stays loaded.
        EXPECT_EQ(canUnload(), S_FALSE);
        CComPtr<IAudioWriter> pool;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAudioWriter, reinterpret_cast<void**>(&pool)), S_OK);
        // From here the pool alone keeps the library loaded. Releasing the factory also empties
        // the pointer, so &factory can take the next one without leaking a reference.
        factory = nullptr;
        EXPECT_EQ(canUnload(), S_FALSE);
        CComPtr<IUnknown> none;
        // Through the library an unbuilt class does give a factory, and only CreateInstance
        // reports E_NOTIMPL; CreateEngineObject in the test above refuses the same class outright.
        ASSERT_EQ(getClassObject(CLSID_CWaveSource, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&none)), E_NOTIMPL);
        factory = nullptr;
        // The timeline library joins the server through its own object entries.
        ASSERT_EQ(getClassObject(CLSID_CTimeline, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        CComPtr<IUnknown> timeline;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&timeline)), S_OK);
        timeline = nullptr;
        // An unmatched lock, or a count left behind by the failed creation above, would make the
        // canUnload call below return S_FALSE.
        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
        EXPECT_EQ(factory->LockServer(FALSE), S_OK);
        factory = nullptr;
        pool = nullptr;
        EXPECT_EQ(canUnload(), S_OK);
        const GUID unknown{0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
        EXPECT_EQ(getClassObject(unknown, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                  CLASS_E_CLASSNOTAVAILABLE);
    }

    // Activation through the registry, by CLSID and by versioned ProgID, and automation by name.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
        // The smart pointers declared in this block release their objects at its end, before
        // CoUninitialize and dlclose. A later release would call into a library that may be gone.
        CLSID byProgId{}, byName{};
        ASSERT_EQ(CLSIDFromProgID(u"Quillon.EditedAudio.6", &byProgId), S_OK);
        ASSERT_EQ(CLSIDFromProgID(u"Quillon.EditedAudio", &byName), S_OK);
        EXPECT_EQ(byProgId, CLSID_CEditedAudio);
        EXPECT_EQ(byName, CLSID_CEditedAudio);
        CLSID mix{};
        EXPECT_EQ(CLSIDFromProgID(u"QuillonMixReader.6", &mix), S_OK);
        EXPECT_EQ(mix, CLSID_CMixReader);
        CComPtr<IDispatch> ea;
        ASSERT_EQ(
            CoCreateInstance(byProgId, nullptr, CLSCTX_INPROC_SERVER, IID_IEditedAudio, reinterpret_cast<void**>(&ea)),
            S_OK);
        // The C++ method is spelled Play; the upper-case name must find it too, because Automation
        // matches names without regard to case.
        LPOLESTR names[1] = {const_cast<LPOLESTR>(u"PLAY")};
        DISPID id = 0;
        ASSERT_EQ(ea->GetIDsOfNames(GUID{}, names, 1, 0x0409, &id), S_OK);
        EXPECT_EQ(id, 12);
        VARIANT args[4];
        for (auto& a : args) {
            VariantInit(&a);
            a.vt = VT_I4;
            a.lVal = 0;
        }
        // Play takes four arguments, so a count of three must be refused. The fields are the
        // arguments, the ids of named ones, and the two counts.
        DISPPARAMS three{args, nullptr, 3, 0};
        EXPECT_EQ(ea->Invoke(id, GUID{}, 0x0409, DISPATCH_METHOD, &three, nullptr, nullptr, nullptr),
                  DISP_E_BADPARAMCOUNT);
        // AppendSegment(null source, 0, 500), arguments in reverse order, then the length.
        args[0].vt = VT_I8;
        args[0].llVal = 500;
        args[1].vt = VT_I8;
        args[1].llVal = 0;
        args[2].vt = VT_UNKNOWN;
        args[2].punkVal = nullptr;
        DISPPARAMS append{args, nullptr, 3, 0};
        EXPECT_EQ(ea->Invoke(8, GUID{}, 0x0409, DISPATCH_METHOD, &append, nullptr, nullptr, nullptr), S_OK);
        CComPtr<IAudioReader> reader;
        // The reader is another interface of the same object, so it sees the segment appended
        // through ea. Dispatch ids belong to an interface: 8 above is one of ea, 4 below one of
        // the reader.
        ASSERT_EQ(ea->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&reader)), S_OK);
        VARIANT length;
        VariantInit(&length);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        ASSERT_EQ(reader->Invoke(4, GUID{}, 0x0409, DISPATCH_METHOD, &none, &length, nullptr, nullptr), S_OK);
        EXPECT_EQ(length.vt, VT_I8);
        EXPECT_EQ(length.llVal, 500);
        CComPtr<IProvideClassInfo2> classInfo;
        ASSERT_EQ(ea->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&classInfo)), S_OK);
        GUID source{};
        // A scripting client asks for this id to learn which event interface it should connect to.
        ASSERT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
        EXPECT_EQ(source, DIID__IEAUpdateEvents);
        UINT count = 0;
        EXPECT_EQ(ea->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
        CComPtr<IUnknown> unknown;
        // No registry key exists for this id, so activation fails before a library is asked. A
        // library asked directly answers CLASS_E_CLASSNOTAVAILABLE, as above.
        EXPECT_EQ(CoCreateInstance(GUID{0x1, 0x2, 0x3, {4}}, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&unknown)),
                  REGDB_E_CLASSNOTREG);
    }
    CoUninitialize();
    ::dlclose(lib);
}
