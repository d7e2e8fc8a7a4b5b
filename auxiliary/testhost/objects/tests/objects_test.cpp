// The test objects in process, created by CLSID through the test's own registry: CheckFilter
// over fake filters between the bridge filters, CheckPlugIn over the VST host's test plug-ins.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "Ostrand.h"
#include "com/atl/object.h"
#include "testhost/FakeFilters.h"
#include "testhost/TestObjects.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace {

// Exercises CheckFilter and CheckPlugIn through real COM creation, inside the test process. The
// fixture first registers the needed servers by calling their DllRegisterServer, and writes class
// keys for the fake filters; each test then creates its objects by CLSID and compares the
// HRESULTs. Where the right answer belongs to another component, such as the CLSID parser or the
// VST host, the test asks that component directly and expects the same code. The fake library's
// counters, read through FakeCount, show whether filters were created or left behind.
HRESULT RegisterLibrary(const char* path)
{
    void* h = dlopen(path, RTLD_NOW);
    if (h == nullptr)
        return E_FAIL;
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"));
    return fn != nullptr ? fn() : E_FAIL;
}

// The fake filters are served by the library at this path; registering it is its class keys.
void RegisterFakeFilter(const CLSID& clsid)
{
    const std::u16string key = u"CLSID\\" + com::GuidToString(clsid) + u"\\InprocServer32";
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const std::u16string path = win::Utf8ToUtf16(TESTHOST_FAKE_FILTERS);
    // The size is in bytes and includes the terminating zero, as REG_SZ data should.
    RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(char16_t)));
    RegCloseKey(k);
}

// Reads a counter from the copy of the library that COM loaded. RTLD_NOLOAD never loads it, so the
// result is -1 until a fake filter has been requested, and a test that compares counts must create
// one first. The dlclose gives back only the reference taken here.
long FakeCount(const char* symbol)
{
    void* h = dlopen(TESTHOST_FAKE_FILTERS, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr)
        return -1;
    auto fn = reinterpret_cast<fakefilters::CountFn>(dlsym(h, symbol));
    const long n = fn != nullptr ? fn() : -1;
    dlclose(h);
    return n;
}

// Registration is done once for the whole suite, since the tests only read those keys.
class TestObjects : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoInitialize(nullptr);
        for (const char* lib : {DSHOW_SYSTEM, FERNLACE_LIBRARY, VSTHOST_SERVER, TESTHOST_INPROC})
            ASSERT_EQ(RegisterLibrary(lib), S_OK) << lib;
        // kCrash and kHang are left out: their creation would kill or block the test process
        // itself.
        for (auto kind :
             {fakefilters::kPass, fakefilters::kFloatOnly, fakefilters::kFloatSubtypeOnly, fakefilters::kTwoInputs,
              fakefilters::kConnectError, fakefilters::kExcluded, fakefilters::kNoOutput})
            RegisterFakeFilter(fakefilters::Clsid(kind));
    }
    static std::string Plugin(const char* name) { return std::string(VST2_TEST_PLUGIN_DIR) + "/" + name; }
};

TEST_F(TestObjects, CheckFilterAnswersEachKindOfFilter)
{
    struct Case {
        const char* what;
        std::u16string clsid;
        HRESULT expected;
    };
    // The IEEE-float case fails because the float test type carries the PCM subtype, so no input
    // pin accepts it. The last CLSID fits the fake pattern but has no class key, so COM refuses it
    // before the fake library is asked.
    const Case cases[] = {
        {"16-bit and float pass-through", com::GuidToString(fakefilters::Clsid(fakefilters::kPass)), S_OK},
        {"float format block under the PCM subtype", com::GuidToString(fakefilters::Clsid(fakefilters::kFloatOnly)),
         S_OK},
        {"float only under the IEEE-float subtype",
         com::GuidToString(fakefilters::Clsid(fakefilters::kFloatSubtypeOnly)), E_FAIL},
        // The first input refuses its connection: only the last one may be tried.
        {"two inputs, the last one tried", com::GuidToString(fakefilters::Clsid(fakefilters::kTwoInputs)), S_OK},
        {"connection refused", com::GuidToString(fakefilters::Clsid(fakefilters::kConnectError)),
         fakefilters::kConnectFailure},
        {"exclusion interface", com::GuidToString(fakefilters::Clsid(fakefilters::kExcluded)), S_FALSE},
        {"no output pin", com::GuidToString(fakefilters::Clsid(fakefilters::kNoOutput)), E_FAIL},
        {"not registered", u"{7E57FF00-FA4E-4F11-9C3A-512B7D106E42}", REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        // Each case gets an object of its own, and with it a graph of its own.
        CComPtr<IDXFilterTest> test;
        ASSERT_EQ(CoCreateInstance(CLSID_CDXFilterTest, nullptr, CLSCTX_ALL, IID_IDXFilterTest,
                                   reinterpret_cast<void**>(&test)),
                  S_OK);
        CComBSTR clsid(c.clsid.c_str());
        EXPECT_EQ(test->CheckFilter(clsid), c.expected) << c.what;
        // The test object and its graph are still alive here, so a count of 0 means the filter was
        // really removed from the graph and not just freed along with it.
        if (c.expected == S_OK) { // all three filters left the graph again
            EXPECT_EQ(FakeCount(fakefilters::kAliveSymbol), 0) << c.what;
        }
    }
    // By now every case's object is gone, and its graph with it, so the filters of the failed and
    // excluded checks must have been freed too.
    EXPECT_EQ(FakeCount(fakefilters::kAliveSymbol), 0);
}

TEST_F(TestObjects, MalformedClsidIsTheParsersAnswerAndCreatesNothing)
{
    CComPtr<IDXFilterTest> test;
    ASSERT_EQ(
        CoCreateInstance(CLSID_CDXFilterTest, nullptr, CLSCTX_ALL, IID_IDXFilterTest, reinterpret_cast<void**>(&test)),
        S_OK);
    // Loaded once so the count can be read.
    CComBSTR pass(com::GuidToString(fakefilters::Clsid(fakefilters::kPass)).c_str());
    ASSERT_EQ(test->CheckFilter(pass), S_OK);
    // Taken after a successful check, so it is a real count and not the -1 of a library that is
    // not loaded.
    const long created = FakeCount(fakefilters::kCreatedSymbol);
    // The first text is one hex digit short in its last group (11 instead of 12), the second has
    // no CLSID form, and the third is empty.
    for (const char16_t* text : {u"{7E570100-FA4E-4F11-9C3A-512B7D106E4}", u"not a class", u""}) {
        CLSID parsed{};
        // The expected code comes from the parser itself, so the test demands agreement and not
        // one particular error value.
        const HRESULT parser = CLSIDFromString(text, &parsed);
        ASSERT_TRUE(FAILED(parser));
        CComBSTR bstr(text);
        EXPECT_EQ(test->CheckFilter(bstr), parser);
    }
    CLSID parsed{};
    // A null BSTR has to give the same answer as empty text.
    EXPECT_EQ(test->CheckFilter(nullptr), CLSIDFromString(u"", &parsed));
    EXPECT_EQ(FakeCount(fakefilters::kCreatedSymbol), created);
}

namespace {
// The smallest outer object for aggregation: it knows IUnknown and passes no query on to the inner
// object.
class OuterOnly : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IUnknown {
public:
    BEGIN_COM_MAP(OuterOnly)
    COM_INTERFACE_ENTRY(IUnknown)
    END_COM_MAP()
};
} // namespace

TEST_F(TestObjects, ObjectsAggregateAndDescribeTheirClass)
{
    for (const CLSID* clsid : {&CLSID_CDXFilterTest, &CLSID_CVSTPlugInTest}) {
        // An outer object that forwards nothing: the inner unknown is all it needs here.
        CComObjectStackEx<OuterOnly> outer;
        // Declared after `outer` so that it is released first; the inner object must not outlive
        // the one that controls it.
        CComPtr<IUnknown> inner;
        ASSERT_EQ(CoCreateInstance(*clsid, &outer, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
        CComPtr<IDispatch> dispatch;
        EXPECT_EQ(inner->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
        // Emptied before the pointer is used again as an out parameter.
        dispatch.Release();
        // When aggregating, COM lets the creator ask only for IUnknown, because it needs the inner
        // object's own unknown; any other interface is refused.
        EXPECT_EQ(CoCreateInstance(*clsid, &outer, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&dispatch)),
                  CLASS_E_NOAGGREGATION);

        CComPtr<IProvideClassInfo> info;
        ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_ALL, IID_IProvideClassInfo, reinterpret_cast<void**>(&info)),
                  S_OK);
        CComPtr<ITypeInfo> type;
        ASSERT_EQ(info->GetClassInfo(&type), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(type->GetTypeAttr(&attr), S_OK);
        // The type information must describe the class that was created, not just any class of the
        // library.
        EXPECT_EQ(attr->guid, *clsid);
        // The attribute block belongs to the type info and has to be handed back to it.
        type->ReleaseTypeAttr(attr);
    }
}

TEST_F(TestObjects, CheckPlugInReportsTheHostsEffects)
{
    CComPtr<IVSTPlugInTest> test;
    ASSERT_EQ(CoCreateInstance(CLSID_CVSTPlugInTest, nullptr, CLSCTX_ALL, IID_IVSTPlugInTest,
                               reinterpret_cast<void**>(&test)),
              S_OK);
    LONG count = -1, id = 0;
    CComBSTR name;
    // No plug-in has been checked yet, so there is no host to ask and both getters fail.
    EXPECT_EQ(test->GetEffectCount(&count), E_FAIL);
    EXPECT_EQ(test->GetEffectInfo(0, &id, &name), E_FAIL);

    CComBSTR gain(win::Utf8ToUtf16(Plugin("gain.so")).c_str());
    ASSERT_EQ(test->CheckPlugIn(gain), S_OK);
    ASSERT_EQ(test->GetEffectCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(test->GetEffectInfo(0, &id, &name), S_OK);
    // The id is four characters packed with the first in the highest byte: 'H', 't', 'G', 'n' give
    // 0x4874476E.
    EXPECT_EQ(id, LONG('H') << 24 | LONG('t') << 16 | LONG('G') << 8 | LONG('n'));
    EXPECT_EQ(std::u16string(name), u"Test Gain");

    // A second check on the same object keeps only the second plug-in.
    CComBSTR shell(win::Utf8ToUtf16(Plugin("shell.so")).c_str());
    ASSERT_EQ(test->CheckPlugIn(shell), S_OK);
    ASSERT_EQ(test->GetEffectCount(&count), S_OK);
    // Two and not three: CheckPlugIn drops the old host before it loads, so the gain plug-in's
    // effect is gone.
    EXPECT_EQ(count, 2);
    const std::pair<LONG, std::u16string> effects[] = {{1000, u"Shell Gain Half"}, {1001, u"Shell Gain Double"}};
    for (LONG i = 0; i < 2; ++i) {
        // A new string for each turn, because an out parameter overwrites the pointer without
        // freeing what it held.
        CComBSTR n;
        ASSERT_EQ(test->GetEffectInfo(i, &id, &n), S_OK);
        EXPECT_EQ(id, effects[i].first);
        EXPECT_EQ(std::u16string(n), effects[i].second);
    }
}

// For each file the host's own error is recorded first, from a separate host object, and
// CheckPlugIn must then return exactly that code.
TEST_F(TestObjects, CheckPlugInPassesTheHostsRefusalOn)
{
    for (const char* file : {"null-effect.so", "bad-magic.so", "no-entry.so", "negative-counts.so", "not-elf.so",
                             "empty.so", "other-machine.so", "missing.so"}) {
        CComPtr<IVSTPlugInHost> host;
        ASSERT_EQ(CoCreateInstance(CLSID_VSTPlugInHost, nullptr, CLSCTX_ALL, IID_IVSTPlugInHost,
                                   reinterpret_cast<void**>(&host)),
                  S_OK);
        CComBSTR path(win::Utf8ToUtf16(Plugin(file)).c_str());
        const HRESULT refusal = host->LoadPlugIn(path);
        ASSERT_TRUE(FAILED(refusal)) << file;

        CComPtr<IVSTPlugInTest> test;
        ASSERT_EQ(CoCreateInstance(CLSID_CVSTPlugInTest, nullptr, CLSCTX_ALL, IID_IVSTPlugInTest,
                                   reinterpret_cast<void**>(&test)),
                  S_OK);
        CComBSTR gain(win::Utf8ToUtf16(Plugin("gain.so")).c_str());
        // A good plug-in is loaded first, so that an effect list surviving the refusal would show
        // up in the count below.
        ASSERT_EQ(test->CheckPlugIn(gain), S_OK);
        EXPECT_EQ(test->CheckPlugIn(path), refusal) << file;
        // The refused file's host replaced the good one: it has no effects.
        LONG count = 0;
        EXPECT_TRUE(FAILED(test->GetEffectCount(&count))) << file;
    }
}

} // namespace
