// The test server end to end: registered by regsvr, created by CLSID and ProgID from
// this program (which does not link it), driven through IDispatch by name, raising
// events to sinks; and activation's failures.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ComTestServer.h"
#include "com/atl/base.h"
#include "com/connpt.h"
#include "com/typeinfo.h"
#include "registry/hive.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace {

// Registers a COM server by running the registration tool as a child process, then checks the
// registry, activation, dispatch calls, aggregation, events and unloading from the client's side.
// The fixture registers the server once before its first test, and the tests share that registry
// state, so one that removes or breaks the registration has to restore it. Small helpers read keys
// and build VARIANT arguments. Stack-based sinks and an outer object expose their reference
// counts, which lets the tests check that references are returned. A second sink, built on a sink
// map, covers the route from Invoke to member functions.
int RunRegsvr(std::vector<std::string> args)
{
    // The program name goes in first because argv takes pointers into these strings; inserting
    // afterwards could move them and leave the pointers dangling.
    args.insert(args.begin(), COM_REGSVR);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit keeps the child from running the test program's
        // exit handlers or flushing its copied buffers; 127 then shows up as the exit status.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool killed by a signal gives -1, which no normal exit can produce, since exit statuses
    // run from 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads one string value below HKEY_CLASSES_ROOT; a null name means the key's default value.
// Failures come back as marker texts, so a failed comparison shows whether the key or the value
// was absent.
std::u16string ReadDefault(const std::u16string& path, const char16_t* name = nullptr)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return u"<missing>";
    char16_t buf[1024] = {};
    // One character is held back from the zeroed buffer: 2046 of the 2048 bytes may be filled, so
    // the text ends in a null even if the stored data does not. A longer value reads as "<no
    // value>".
    DWORD size = sizeof buf - sizeof(char16_t);
    DWORD type = 0;
    LSTATUS s = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    return s == ERROR_SUCCESS ? std::u16string(buf) : u"<no value>";
}

// Any failure to open counts as absent, whatever its cause.
bool KeyExists(const std::u16string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::u16string ServerPath()
{
    // The registered path is compared as text, so links and relative parts are resolved first. If
    // realpath fails, the path is used as configured.
    char resolved[4096];
    return win::Utf8ToUtf16(realpath(COM_TEST_SERVER, resolved) ? resolved : COM_TEST_SERVER);
}

class Server : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, not before each test; changes made to the
    // registry by one test are seen by those after it.
    static void SetUpTestSuite() { ASSERT_EQ(RunRegsvr({"-s", COM_TEST_SERVER}), 0); }
};

// Relative to HKEY_CLASSES_ROOT, as ReadDefault and KeyExists expect. The GUID is the counter's
// CLSID.
const std::u16string kCounterKey = u"CLSID\\{EA176AF7-E928-46AD-8395-5FA1F5C4758F}";

TEST_F(Server, RegistrationWritesTheClassKeys)
{
    EXPECT_EQ(ReadDefault(u"ComTestServer.Counter.1"), u"CCounter Object");
    // The versioned ProgID leads straight to the CLSID; the version-independent one carries a
    // CLSID and also names the current version through CurVer.
    EXPECT_EQ(ReadDefault(u"ComTestServer.Counter.1\\CLSID"), u"{EA176AF7-E928-46AD-8395-5FA1F5C4758F}");
    EXPECT_EQ(ReadDefault(u"ComTestServer.Counter\\CurVer"), u"ComTestServer.Counter.1");
    EXPECT_EQ(ReadDefault(u"ComTestServer.Counter\\CLSID"), u"{EA176AF7-E928-46AD-8395-5FA1F5C4758F}");
    EXPECT_EQ(ReadDefault(kCounterKey), u"CCounter Object");
    EXPECT_EQ(ReadDefault(kCounterKey + u"\\ProgID"), u"ComTestServer.Counter.1");
    EXPECT_EQ(ReadDefault(kCounterKey + u"\\VersionIndependentProgID"), u"ComTestServer.Counter");
    EXPECT_TRUE(KeyExists(kCounterKey + u"\\Programmable"));
    EXPECT_EQ(ReadDefault(kCounterKey + u"\\InprocServer32"), ServerPath());
    EXPECT_EQ(ReadDefault(kCounterKey + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(ReadDefault(kCounterKey, u"AppID"), u"{EF367D0F-8E9A-4C43-B456-5EDC8F26A802}");
    EXPECT_EQ(ReadDefault(kCounterKey + u"\\TypeLib"), u"{EF367D0F-8E9A-4C43-B456-5EDC8F26A802}");
    EXPECT_EQ(ReadDefault(u"AppID\\ComTestServer.so", u"AppID"), u"{EF367D0F-8E9A-4C43-B456-5EDC8F26A802}");
    EXPECT_EQ(ReadDefault(u"TypeLib\\{EF367D0F-8E9A-4C43-B456-5EDC8F26A802}\\1.2"), u"ComTestServer 1.2 Type Library");
    // 409 is the locale in hexadecimal, US English. The type library is registered at the server's
    // own path, so no separate library file is expected.
    EXPECT_EQ(ReadDefault(u"TypeLib\\{EF367D0F-8E9A-4C43-B456-5EDC8F26A802}\\1.2\\409\\linux64"), ServerPath());
    const std::u16string itf = u"Interface\\{F7A67DF8-336C-42A3-A76C-C17A39B5569F}";
    EXPECT_EQ(ReadDefault(itf), u"ICounter");
    EXPECT_EQ(ReadDefault(itf + u"\\TypeLib", u"Version"), u"1.2");
    EXPECT_FALSE(KeyExists(u"Interface\\{8B60AB45-7DD3-4781-A043-C22056062744}")) << "custom interfaces stay out";
}

TEST_F(Server, ReregisteringReplacesTheClassKey)
{
    // Plants a subkey that the server does not write. It can disappear only if registration clears
    // the class key before filling it again; overwriting values would leave it in place.
    HKEY stale = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (kCounterKey + u"\\Stale").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &stale, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(stale);
    ASSERT_EQ(RunRegsvr({"-s", COM_TEST_SERVER}), 0);
    EXPECT_FALSE(KeyExists(kCounterKey + u"\\Stale"));
    EXPECT_TRUE(KeyExists(kCounterKey + u"\\InprocServer32"));
}

TEST_F(Server, ARegistryFailureIsReportedAndLeavesTheOldEntries)
{
    // The tool runs as a separate process, so the read-only state has to hold beyond this one.
    // Both registering and unregistering must then report failure with exit code 1.
    ASSERT_TRUE(registry::SetHiveReadOnly(registry::Hive::LocalMachine, true));
    EXPECT_EQ(RunRegsvr({"-s", COM_TEST_SERVER}), 1);
    EXPECT_EQ(RunRegsvr({"-s", "-u", COM_TEST_SERVER}), 1);
    // The checks above are EXPECTs, which carry on after a failure, so this line is still reached
    // and later tests can write to the hive again.
    ASSERT_TRUE(registry::SetHiveReadOnly(registry::Hive::LocalMachine, false));
    CComPtr<ICounter> counter;
    // Creation still works, which shows that neither failed run took away the old entries.
    EXPECT_EQ(counter.CoCreateInstance(CLSID_CCounter), S_OK);
}

TEST_F(Server, CreatedByClsidAndByProgId)
{
    CLSID byVersioned{}, byIndependent{};
    ASSERT_EQ(CLSIDFromProgID(u"ComTestServer.Counter.1", &byVersioned), S_OK);
    ASSERT_EQ(CLSIDFromProgID(u"ComTestServer.Counter", &byIndependent), S_OK);
    EXPECT_EQ(byVersioned, CLSID_CCounter);
    EXPECT_EQ(byIndependent, CLSID_CCounter);
    CLSID fromText{};
    EXPECT_EQ(CLSIDFromString(u"ComTestTicker.1", &fromText), S_OK) << "CLSIDFromString falls back to the ProgID";
    EXPECT_EQ(fromText, CLSID_CTicker);
    // ProgIDFromCLSID returns text from the task allocator, which the caller must free with
    // CoTaskMemFree.
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_CTicker, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"ComTestTicker.1");
    CoTaskMemFree(progId);
    EXPECT_EQ(CLSIDFromProgID(u"ComTestServer.Nothing", &fromText), CO_E_CLASSSTRING);

    CComPtr<ICounter> counter;
    ASSERT_EQ(counter.CoCreateInstance(u"ComTestServer.Counter"), S_OK);
    LONG total = 0;
    ASSERT_EQ(counter->Add(4, &total), S_OK);
    EXPECT_EQ(total, 4);
    // Moves from the dual interface to the custom one on the same object; GetValues gives 1 and 2
    // there, hence the sum of 3.
    CComQIPtr<IRawAccess> raw(counter.p);
    ASSERT_TRUE(raw != nullptr);
    LONG a = 0, b = 0;
    EXPECT_EQ(raw->GetValues(&a, &b), S_OK);
    EXPECT_EQ(a + b, 3);
    CComQIPtr<IDispatch> notThere(raw.p);
    EXPECT_TRUE(notThere != nullptr) << "the object answers IDispatch through its dual interface";
    void* none = nullptr;
    EXPECT_EQ(counter->QueryInterface(IID_ITicker, &none), E_NOINTERFACE);
}

// Shortens calls through IDispatch. It borrows the pointer without adding a reference, so the
// smart pointer it is built from must outlive it.
struct Dispatcher {
    IDispatch* d;
    DISPID Id(const char16_t* name)
    {
        DISPID id = 0;
        LPOLESTR n = const_cast<LPOLESTR>(name);
        // EXPECT does not stop the helper, so after a failed lookup the caller still gets an id
        // and its next call fails as well.
        EXPECT_EQ(d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id), S_OK) << "name";
        return id;
    }
    // Passes args on in rgvarg order, which is last parameter first; entries of named belong to
    // the leading args. The vector copies each VARIANT's bytes only, so strings, arrays and
    // objects stay owned by the test and are not freed here.
    HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr, UINT* argErr = nullptr,
                 std::vector<DISPID> named = {})
    {
        // Empty lists are passed as null pointers with a count of zero.
        DISPPARAMS dp{args.empty() ? nullptr : args.data(), named.empty() ? nullptr : named.data(),
                      static_cast<UINT>(args.size()), static_cast<UINT>(named.size())};
        return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, result, nullptr, argErr);
    }
};

VARIANT I4(LONG v)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}

// Borrows the string: the VARIANT holds the same pointer as the caller, so clearing both would
// free it twice.
VARIANT Str(BSTR s)
{
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = s;
    return x;
}

TEST_F(Server, DrivenThroughIDispatchByName)
{
    CComPtr<IDispatch> disp;
    ASSERT_EQ(disp.CoCreateInstance(CLSID_CCounter), S_OK);
    Dispatcher d{disp};

    // Names match without case, through the base interface too.
    EXPECT_EQ(d.Id(u"add"), 1);
    EXPECT_EQ(d.Id(u"ADDWIDE"), 100);
    // The first name is the member and the rest are its parameters, whose ids are their positions:
    // dScale is second in Describe, so 1. One unknown name makes the call fail, yet the names that
    // were found still get their ids.
    LPOLESTR names[3] = {const_cast<LPOLESTR>(u"Describe"), const_cast<LPOLESTR>(u"DSCALE"),
                         const_cast<LPOLESTR>(u"nope")};
    DISPID ids[3];
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 4);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);
    LPOLESTR unknown = const_cast<LPOLESTR>(u"Subtract");
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &unknown, 1, 0, ids), DISP_E_UNKNOWNNAME);

    // Add(5) with a string that coerces; the retval comes back in the result.
    CComVariant result;
    CComBSTR five(u"5");
    ASSERT_EQ(d.Call(1, DISPATCH_METHOD, {Str(five)}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 5);

    // Property put (named DISPID_PROPERTYPUT) and get.
    ASSERT_EQ(d.Call(3, DISPATCH_PROPERTYPUT, {I4(40)}, nullptr, nullptr, {DISPID_PROPERTYPUT}), S_OK);
    result.Clear();
    ASSERT_EQ(d.Call(3, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.lVal, 40);

    // Arguments arrive in reverse order; an [out] BSTR fills a by-reference VARIANT.
    CComBSTR prefix(u"total=");
    VARIANT out;
    VariantInit(&out);
    VARIANT outRef;
    VariantInit(&outRef);
    // The output goes into out through this reference, so out owns the string and is cleared
    // below; outRef itself owns nothing.
    outRef.vt = VT_BYREF | VT_VARIANT;
    outRef.pvarVal = &out;
    VARIANT scale;
    VariantInit(&scale);
    scale.vt = VT_R8;
    scale.dblVal = 0.5;
    // The last parameter comes first in the list. Describe works out 40 * 0.5 = 20 and puts it
    // after the prefix.
    ASSERT_EQ(d.Call(4, DISPATCH_METHOD, {outRef, scale, Str(prefix)}), S_OK);
    ASSERT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(out.bstrVal), u"total=20");
    VariantClear(&out);

    // Named arguments in any order.
    BSTR text = nullptr;
    VARIANT textRef;
    VariantInit(&textRef);
    textRef.vt = VT_BYREF | VT_BSTR;
    textRef.pbstrVal = &text;
    // The ids 1, 2 and 0 pair with the arguments in list order: 2 is the scale, textRef takes the
    // output and the prefix is parameter 0. So 40 * 2 = 80.
    ASSERT_EQ(d.Call(4, DISPATCH_METHOD, {I4(2), textRef, Str(prefix)}, nullptr, nullptr, {1, 2, 0}), S_OK);
    EXPECT_EQ(std::u16string(text), u"total=80");
    SysFreeString(text);

    // Through the base-interface path and with a VARIANT_BOOL: AddWide(10, true).
    VARIANT neg;
    VariantInit(&neg);
    neg.vt = VT_BOOL;
    neg.boolVal = VARIANT_TRUE;
    result.Clear();
    // The last parameter, vbNegate, comes first. 40 - 10 = 30, and the 64-bit return value arrives
    // as VT_I8.
    ASSERT_EQ(d.Call(100, DISPATCH_METHOD, {neg, I4(10)}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I8);
    EXPECT_EQ(result.llVal, 30);

    // A GUID travels as its braced text.
    CComBSTR guidText(u"{85BEEFEC-F3B5-5B12-4B53-B75DB008844F}");
    ASSERT_EQ(d.Call(d.Id(u"SetIdentity"), DISPATCH_METHOD, {Str(guidText)}), S_OK);
    result.Clear();
    ASSERT_EQ(d.Call(d.Id(u"GetIdentity"), DISPATCH_METHOD, {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(result.bstrVal), u"{85BEEFEC-F3B5-5B12-4B53-B75DB008844F}");

    // An array passes through unchanged and is modified in place.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 3, 2);
    static_cast<float*>(psa->pvData)[0] = 1.5f;
    static_cast<float*>(psa->pvData)[1] = 2.0f;
    VARIANT arr;
    VariantInit(&arr);
    arr.vt = VT_ARRAY | VT_R4;
    arr.parray = psa;
    VARIANT factor;
    VariantInit(&factor);
    factor.vt = VT_R4;
    factor.fltVal = 2.0f;
    // Scale doubles 1.5 and 2.0 to 3.0 and 4.0 in the caller's own array. Sum then gets 7.0 from
    // the same array, where a copy would have left 3.5.
    ASSERT_EQ(d.Call(6, DISPATCH_METHOD, {factor, arr}), S_OK);
    result.Clear();
    ASSERT_EQ(d.Call(5, DISPATCH_METHOD, {arr}, &result), S_OK);
    EXPECT_EQ(result.dblVal, 7.0);
    // arr still points at this array, so only one of the two may free it; arr is never cleared.
    SafeArrayDestroy(psa);

    // An array made by the server is the caller's to destroy, by slot and through Invoke.
    CComQIPtr<ICounter> direct(disp.p);
    SAFEARRAY* made = nullptr;
    ASSERT_EQ(direct->MakeValues(4, &made), S_OK);
    EXPECT_EQ(static_cast<float*>(made->pvData)[3], 3.0f);
    // Destroying succeeds only if the server left no lock on the array.
    EXPECT_EQ(SafeArrayDestroy(made), S_OK);
    result.Clear();
    ASSERT_EQ(d.Call(7, DISPATCH_METHOD, {I4(2)}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_ARRAY | VT_R4);
    EXPECT_EQ(result.Clear(), S_OK);

    // An interface argument is queried for its declared interface; the retval is an object.
    CComPtr<IDispatch> other;
    ASSERT_EQ(other.CoCreateInstance(CLSID_CCounter), S_OK);
    VARIANT obj;
    VariantInit(&obj);
    obj.vt = VT_DISPATCH;
    // Borrows the pointer held by other. obj is not cleared, so the smart pointer's release stays
    // the only one for that reference.
    obj.pdispVal = other;
    result.Clear();
    // Partner expects ICounter, while obj carries IDispatch. The new counter's total is 0, so the
    // first one's total does not change, and result owns the reference returned.
    ASSERT_EQ(d.Call(d.Id(u"Partner"), DISPATCH_METHOD, {obj}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_DISPATCH);
    EXPECT_NE(result.pdispVal, nullptr);
}

TEST_F(Server, DispatchErrors)
{
    CComPtr<IDispatch> disp;
    ASSERT_EQ(disp.CoCreateInstance(CLSID_CCounter), S_OK);
    Dispatcher d{disp};
    // 99 is a marker that no call here gives as an argument index. If it survives, the error was
    // not blamed on an argument.
    UINT argErr = 99;
    CComBSTR junk(u"five");
    VARIANT result;
    VariantInit(&result);
    // One failing or accepted call, with its arguments in rgvarg order. argErr is the expected
    // index into that order, so 0 means the last parameter of a call with unnamed arguments.
    struct Case {
        DISPID id;
        WORD flags;
        std::vector<VARIANT> args;
        std::vector<DISPID> named;
        HRESULT hr;
        UINT argErr;
    } cases[] = {
        {1, DISPATCH_METHOD, {}, {}, DISP_E_BADPARAMCOUNT, 99},
        {1, DISPATCH_METHOD, {I4(1), I4(2)}, {}, DISP_E_BADPARAMCOUNT, 99},
        {1, DISPATCH_METHOD, {Str(junk)}, {}, DISP_E_TYPEMISMATCH, 0},
        {4, DISPATCH_METHOD, {I4(0), I4(0), Str(junk)}, {}, DISP_E_TYPEMISMATCH, 0}, // the [out] is not by reference
        {1, DISPATCH_METHOD, {I4(1)}, {7}, DISP_E_PARAMNOTFOUND, 0},
        {77, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, 99},
        {3, DISPATCH_METHOD | DISPATCH_PROPERTYPUT, {I4(1)}, {DISPID_PROPERTYPUT}, S_OK, 99},
        {2, DISPATCH_PROPERTYPUT, {I4(1)}, {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND, 99},
    };
    for (Case& c : cases) {
        // Reset for each case, so an index left by the case before cannot pass for a new one.
        argErr = 99;
        EXPECT_EQ(d.Call(c.id, c.flags, c.args, &result, &argErr, c.named), c.hr) << "dispid " << c.id;
        EXPECT_EQ(argErr, c.argErr) << "dispid " << c.id;
        VariantClear(&result);
    }
    EXPECT_EQ(disp->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), DISP_E_BADVARTYPE);
    // An empty parameter block is still a valid one; the null pointer tested above is what gives
    // DISP_E_BADVARTYPE. Here the fault is the interface id, which Invoke requires to be IID_NULL.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(disp->Invoke(2, IID_IUnknown, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);

    // The method's own failure comes back as it is, with its text in EXCEPINFO.
    EXCEPINFO excep{};
    DISPID put = DISPID_PROPERTYPUT;
    VARIANT negative = I4(-1);
    DISPPARAMS dp{&negative, &put, 1, 1};
    // put_Total refuses -1 through Error, and that text has to travel from the error information
    // into excep, with the ProgID as its source.
    EXPECT_EQ(disp->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, &excep, nullptr), E_INVALIDARG);
    ASSERT_NE(excep.bstrDescription, nullptr);
    EXPECT_EQ(std::u16string(excep.bstrDescription), u"The total cannot be negative");
    EXPECT_EQ(std::u16string(excep.bstrSource), u"ComTestServer.Counter.1");
    // The strings in EXCEPINFO belong to the caller. SysFreeString accepts null, so a help file
    // that was not set does no harm.
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrHelpFile);

    UINT count = 0;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* ti = nullptr;
    // A dispatch object has at most one type description, at index 0, so 1 is out of range.
    EXPECT_EQ(disp->GetTypeInfo(1, 0, &ti), DISP_E_BADINDEX);
    ASSERT_EQ(disp->GetTypeInfo(0, 0, &ti), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_ICounterEx);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    // The count includes the getter and setter of Total as two functions.
    EXPECT_EQ(attr->cFuncs, 12) << "own methods and the base's";
    // The attributes belong to the type info and go back through its own release call, after their
    // last use.
    ti->ReleaseTypeAttr(attr);
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(ti->GetFuncDesc(0, &fd), S_OK);
    EXPECT_EQ(fd->memid, 1);
    // Add has nDelta and pnTotal. The second is described as a pointer to VT_I4 marked as output
    // and return value, which is what lets Invoke deliver it in the result.
    ASSERT_EQ(fd->cParams, 2);
    EXPECT_EQ(fd->lprgelemdescParam[1].tdesc.vt, VT_PTR);
    EXPECT_EQ(fd->lprgelemdescParam[1].tdesc.lptdesc->vt, VT_I4);
    EXPECT_EQ(fd->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    ti->ReleaseFuncDesc(fd);
}

// A controlling outer object for aggregation, counting its references.
class Outer final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        // IUnknown must come from the outer itself, since that pointer is the identity of the
        // whole; the other interfaces come from the inner object.
        if (iid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner != nullptr ? inner->QueryInterface(iid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Nothing is deleted at zero because the test keeps this object on its stack. The count starts
    // at 1 for the test's own hold.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    std::atomic<ULONG> refs{1};
    IUnknown* inner = nullptr;
};

TEST_F(Server, AggregationDelegatesToTheOuter)
{
    Outer outer;
    void* p = nullptr;
    // With an outer object, creation may ask only for IUnknown, because the outer needs the
    // inner's own unknown to control its lifetime. Asking for ICounter fails and leaves the output
    // null.
    EXPECT_EQ(CoCreateInstance(CLSID_CCounter, &outer, CLSCTX_INPROC_SERVER, IID_ICounter, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_CTicker, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), CLASS_E_NOAGGREGATION)
        << "the ticker is not aggregatable";
    ASSERT_EQ(CoCreateInstance(CLSID_CCounter, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    EXPECT_EQ(outer.refs, 1u) << "the inner object holds no reference on its outer";

    ICounter* counter = nullptr;
    // The request passes through the outer to the inner, but the reference added belongs to the
    // outer, taking its count from 1 to 2.
    ASSERT_EQ(outer.QueryInterface(IID_ICounter, reinterpret_cast<void**>(&counter)), S_OK);
    EXPECT_EQ(outer.refs, 2u) << "an inner interface counts on the outer";
    IUnknown* identity = nullptr;
    // Asking the inner interface for IUnknown leads back to the outer. Both pointers then name one
    // object, as COM's identity rule requires.
    ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer) << "the identity is the outer's";
    identity->Release();
    LONG total = 0;
    EXPECT_EQ(counter->Add(2, &total), S_OK);
    counter->Release();
    EXPECT_EQ(outer.refs, 1u);
    // inner is the inner object's own unknown, which does not delegate, so this release ends the
    // counter and leaves the outer's count alone. It must come last, after the delegating pointers
    // are gone.
    outer.inner->Release();
}

// A sink for both event interfaces: _ITickEvents through IDispatch, ITickSink directly.
class Sink final : public _ITickEvents, public ITickSink {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        // The class has two IUnknown bases, so one path is picked and used for each IUnknown
        // request; a changing pointer would break the identity rule.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__ITickEvents)
            *ppv = static_cast<_ITickEvents*>(this);
        else if (iid == IID_ITickSink && acceptCustom)
            *ppv = static_cast<ITickSink*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Test objects live on the stack, so reaching zero deletes nothing. The count starts at 1 and
    // must be 1 again once the connections are gone.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* dp, VARIANT*, EXCEPINFO* ei,
                        UINT*) override
    {
        EXPECT_EQ(riid, IID_NULL);
        EXPECT_EQ(lcid, static_cast<LCID>(LOCALE_USER_DEFAULT));
        EXPECT_EQ(flags, DISPATCH_METHOD);
        if (id == 1) {
            // Reverse order: rgvarg[1] is nCount, rgvarg[0] is bstrWhy.
            EXPECT_EQ(dp->cArgs, 2u);
            EXPECT_EQ(dp->rgvarg[1].vt, VT_I4);
            EXPECT_EQ(dp->rgvarg[0].vt, VT_BSTR);
            ticks.push_back(dp->rgvarg[1].lVal);
            // Copies the text, because the BSTR belongs to the caller and may be freed after
            // Invoke returns.
            why = dp->rgvarg[0].bstrVal;
        } else if (id == 2) {
            ++stopped;
            if (failStop) {
                // The event source takes this string over with the failure; the test later finds
                // its text in the error information.
                ei->bstrDescription = SysAllocString(u"sink refused");
                return E_FAIL;
            }
        }
        return S_OK;
    }
    STDMETHODIMP OnTick(LONG n) override
    {
        custom.push_back(n);
        return S_OK;
    }

    std::atomic<ULONG> refs{1};
    bool acceptCustom = true;
    bool failStop = false;
    std::vector<LONG> ticks, custom;
    std::u16string why;
    int stopped = 0;
};

TEST_F(Server, EventsReachSinksThroughConnectionPoints)
{
    CComPtr<ITicker> ticker;
    ASSERT_EQ(ticker.CoCreateInstance(CLSID_CTicker), S_OK);
    CComQIPtr<IConnectionPointContainer> container(ticker.p);
    ASSERT_TRUE(container != nullptr);
    CComPtr<IConnectionPoint> events, custom, notify;
    ASSERT_EQ(container->FindConnectionPoint(DIID__ITickEvents, &events), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(IID_ITickSink, &custom), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, &notify), S_OK);
    IConnectionPoint* none = nullptr;
    // ITicker is an interface of the object but not one of its outgoing ones, so it has no
    // connection point.
    EXPECT_EQ(container->FindConnectionPoint(IID_ITicker, &none), CONNECT_E_NOCONNECTION);
    IID iid{};
    EXPECT_EQ(events->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID__ITickEvents);

    Sink a, b, noCustom;
    noCustom.acceptCustom = false;
    DWORD ca = 0, cb = 0, cc = 0;
    ASSERT_EQ(events->Advise(static_cast<_ITickEvents*>(&a), &ca), S_OK);
    ASSERT_EQ(events->Advise(static_cast<_ITickEvents*>(&b), &cb), S_OK);
    // The cast only settles which IUnknown is passed. The connection point asks the sink for
    // ITickSink itself, so the custom interface is still the one connected.
    ASSERT_EQ(custom->Advise(static_cast<_ITickEvents*>(&a), &cc), S_OK);
    EXPECT_EQ(ca, 1u);
    EXPECT_EQ(cb, 2u);
    // Cookies are counted separately by each connection point, so the first connection here is 1
    // again.
    EXPECT_EQ(cc, 1u);
    // Starts at 5 so that the check for 0 proves the failed Advise cleared the cookie.
    DWORD refused = 5;
    EXPECT_EQ(custom->Advise(static_cast<_ITickEvents*>(&noCustom), &refused), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(events->Advise(nullptr, &refused), E_POINTER);
    EXPECT_EQ(events->Advise(static_cast<_ITickEvents*>(&a), nullptr), E_POINTER);

    CComBSTR why(u"test");
    // Fire counts from 1, so both dispatch sinks record 1, 2, 3. Only a is connected to the custom
    // point, and b.custom stays empty.
    ASSERT_EQ(ticker->Fire(3, why), S_OK);
    EXPECT_EQ(a.ticks, (std::vector<LONG>{1, 2, 3}));
    EXPECT_EQ(b.ticks, (std::vector<LONG>{1, 2, 3}));
    EXPECT_EQ(a.why, u"test");
    EXPECT_EQ(a.custom, (std::vector<LONG>{1, 2, 3}));
    EXPECT_TRUE(b.custom.empty());

    // A failing sink does not stop the others; its text becomes the error information.
    a.failStop = true;
    // a refuses and b accepts. The failure is still returned although a later sink succeeded, and
    // both have counted the event.
    EXPECT_EQ(ticker->Stop(), E_FAIL);
    EXPECT_EQ(a.stopped, 1);
    EXPECT_EQ(b.stopped, 1);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR d = nullptr;
    info->GetDescription(&d);
    EXPECT_EQ(std::u16string(d), u"sink refused");
    SysFreeString(d);
    info->Release();

    // Cookies name slots: a freed slot is used again; a dead cookie is refused.
    EXPECT_EQ(events->Unadvise(ca), S_OK);
    EXPECT_EQ(events->Unadvise(ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(events->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(events->Unadvise(42), CONNECT_E_NOCONNECTION);
    CComPtr<IEnumConnections> live;
    ASSERT_EQ(events->EnumConnections(&live), S_OK);
    CONNECTDATA cd[4];
    ULONG fetched = 0;
    // Four entries are asked for and only b is still connected, so Next fills one and returns
    // S_FALSE, which means fewer than requested.
    EXPECT_EQ(live->Next(4, cd, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(cd[0].dwCookie, 2u);
    // Next hands out each pUnk with a reference that the caller must release; otherwise b's count
    // would not return to 1.
    cd[0].pUnk->Release();
    DWORD again = 0;
    // noCustom refuses only ITickSink, so it can still connect to the dispinterface point. It
    // takes the slot freed by a, hence cookie 1.
    ASSERT_EQ(events->Advise(static_cast<_ITickEvents*>(&noCustom), &again), S_OK);
    EXPECT_EQ(again, 1u);

    // Let go before the counts are checked, so that references held by the enumerator cannot raise
    // them.
    live.Release();
    EXPECT_EQ(events->Unadvise(again), S_OK);
    EXPECT_EQ(events->Unadvise(cb), S_OK);
    EXPECT_EQ(custom->Unadvise(cc), S_OK);
    EXPECT_EQ(a.refs, 1u) << "every connection's reference is returned";
    EXPECT_EQ(b.refs, 1u);

    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* all[4] = {};
    // Three points for four places gives S_FALSE with fetched at 3; each pointer returned carries
    // a reference, released below.
    EXPECT_EQ(points->Next(4, all, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i)
        all[i]->Release();
}

TEST_F(Server, ClassInfoNamesTheDefaultSource)
{
    CComPtr<IProvideClassInfo2> info;
    ASSERT_EQ(
        CoCreateInstance(CLSID_CTicker, nullptr, CLSCTX_ALL, IID_IProvideClassInfo2, reinterpret_cast<void**>(&info)),
        S_OK);
    GUID source{};
    // CTicker passes nullptr as the second argument of IProvideClassInfo2Impl, yet the answer must
    // still be the _ITickEvents interface.
    ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_EQ(source, DIID__ITickEvents);
    EXPECT_EQ(info->GetGUID(7, &source), E_INVALIDARG);
    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(info->GetClassInfo(&coclass), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->guid, CLSID_CTicker);
    ASSERT_EQ(attr->cImplTypes, 3);
    coclass->ReleaseTypeAttr(attr);
    INT flags = 0;
    HREFTYPE ref = 0;
    // Index 1 is the implemented type marked both default and source, meaning the events that a
    // client connects to unless told otherwise.
    ASSERT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    // Reaching a related type takes two steps: the index gives a handle, and the handle gives the
    // type info. The handle has meaning only for the type info that issued it.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(1, &ref), S_OK);
    ITypeInfo* events = nullptr;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, &events), S_OK);
    BSTR name = nullptr;
    // MEMBERID_NIL asks for the documentation of the type itself, not of one of its members.
    ASSERT_EQ(events->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), u"_ITickEvents");
    SysFreeString(name);
    ITypeLib* lib = nullptr;
    ASSERT_EQ(events->GetContainingTypeLib(&lib, nullptr), S_OK);
    TLIBATTR* la = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    EXPECT_EQ(la->guid, LIBID_ComTestServer);
    lib->ReleaseTLibAttr(la);
}

TEST_F(Server, ActivationFailures)
{
    void* p = nullptr;
    const CLSID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_CCounter, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CoCreateInstance(CLSID_CCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG)
        << "an in-process class is not a local server";

    // Writes just enough of a class registration to lead activation to the given path. The ASSERT
    // inside returns from the lambda alone, so the test itself goes on after a failure.
    auto registerAt = [](const std::u16string& clsid, const char16_t* path) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (u"CLSID\\" + clsid + u"\\InprocServer32").c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminator: "/a.so" has 5 characters, so (5 + 1) *
        // 2 = 12.
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                       static_cast<DWORD>((std::char_traits<char16_t>::length(path) + 1) * 2));
        RegCloseKey(key);
    };
    const CLSID missing = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
    registerAt(com::GuidToString(missing), u"/nonexistent/libnothing.so");
    EXPECT_EQ(CoCreateInstance(missing, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_DLLNOTFOUND);
    // Differs from missing in the last byte only, which gives it a class key of its own.
    const CLSID notServer = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 6}};
    Dl_info info{};
    // Finds the file of the library that holds dlopen. It is sure to load but exports no class
    // factory, so activation gets past loading and fails at the next step with a different error.
    dladdr(reinterpret_cast<void*>(&dlopen), &info);
    registerAt(com::GuidToString(notServer), win::Utf8ToUtf16(info.dli_fname).c_str());
    EXPECT_EQ(CoCreateInstance(notServer, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_ERRORINDLL);
}

bool ServerLoaded()
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does not
    // load it. The handle adds a reference, and without the dlclose the check itself would keep
    // the library loaded.
    void* h = dlopen(COM_TEST_SERVER, RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr)
        dlclose(h);
    return h != nullptr;
}

// With no delay, each check of the module count decides at once (nothing else runs here).
TEST_F(Server, UnusedLibrariesUnloadOnlyWhenIdle)
{
    ICounter* counter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_CCounter, nullptr, CLSCTX_ALL, IID_ICounter, reinterpret_cast<void**>(&counter)),
              S_OK);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        CoGetClassObject(CLSID_CTicker, CLSCTX_ALL, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    // A delay of 0 would unload an idle library at once, so its staying here shows that the
    // counter is holding it; the factory is held as well.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(ServerLoaded()) << "kept while an object lives";
    counter->Release();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(ServerLoaded()) << "kept while a factory is held";
    // The lock outlives the factory pointer that set it, so the library stays although no object
    // or factory is held.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(ServerLoaded()) << "kept while locked";
    // Unlocking goes through a factory, and the first one has been released, so another is
    // fetched. Both the lock and this pointer must go before the library is idle.
    ASSERT_EQ(
        CoGetClassObject(CLSID_CTicker, CLSCTX_ALL, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    factory->LockServer(FALSE);
    factory->Release();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(ServerLoaded()) << "unloaded once idle";
    // Loaded again on demand.
    ASSERT_EQ(CoCreateInstance(CLSID_CCounter, nullptr, CLSCTX_ALL, IID_ICounter, reinterpret_cast<void**>(&counter)),
              S_OK);
    counter->Release();
}

// A library found unused stays loaded for the delay, so a thread still returning from the last
// Release is not left in unmapped code: the first call only notes it, an activation in between
// starts the wait again, and a call after the delay unloads it. The default delay is long.
TEST_F(Server, UnusedLibrariesUnloadAfterTheirDelay)
{
    using Clock = std::chrono::steady_clock;
    constexpr DWORD kDelayMs = 300;
    const auto create = [] {
        ICounter* counter = nullptr;
        EXPECT_EQ(
            CoCreateInstance(CLSID_CCounter, nullptr, CLSCTX_ALL, IID_ICounter, reinterpret_cast<void**>(&counter)),
            S_OK);
        if (counter != nullptr)
            counter->Release();
    };
    // Waits until more than 350 ms have passed, 50 ms beyond the delay. The starting time is read
    // after the library was noted, so the real wait is no shorter than the one measured.
    const auto waitPast = [](Clock::time_point since) {
        while (Clock::now() - since <= std::chrono::milliseconds(kDelayMs + 50))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    create();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ServerLoaded()) << "the first call only notes the library";
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ServerLoaded()) << "ten minutes have not passed";

    create(); // used again: noted afresh by the next call
    CoFreeUnusedLibrariesEx(kDelayMs, 0);
    Clock::time_point noted = Clock::now();
    EXPECT_TRUE(ServerLoaded()) << "the first call only notes the library";
    waitPast(noted);
    // Enough time has passed for the library to go, so only this activation can keep it loaded;
    // the next call notes it again and starts a new delay.
    create();
    CoFreeUnusedLibrariesEx(kDelayMs, 0);
    noted = Clock::now();
    EXPECT_TRUE(ServerLoaded()) << "kept: activated since it was noted";
    waitPast(noted);
    // No activation came between the last note and this call, so the elapsed delay is enough to
    // unload.
    CoFreeUnusedLibrariesEx(kDelayMs, 0);
    EXPECT_FALSE(ServerLoaded()) << "unloaded once unused for the delay";
    create(); // loaded again on demand
}

// One thread creates objects while another frees unused libraries: the library must
// not be unloaded between being found and handing out its class factory, nor while the
// thread that released the last object is still returning through its code.
TEST_F(Server, CreationRacesWithFreeingUnusedLibraries)
{
    std::atomic<bool> stop{false};
    std::thread freer([&] {
        while (!stop.load())
            CoFreeUnusedLibraries();
    });
    // Keeps the first failing result: the loop ends there, and the check after the join reports
    // that HRESULT.
    HRESULT first = S_OK;
    for (int i = 0; i < 3000 && SUCCEEDED(first); ++i) {
        ICounter* counter = nullptr;
        first = CoCreateInstance(CLSID_CCounter, nullptr, CLSCTX_ALL, IID_ICounter, reinterpret_cast<void**>(&counter));
        if (counter != nullptr)
            counter->Release();
    }
    // Must be set before the join, since the freeing thread leaves its loop only when it sees the
    // flag.
    stop = true;
    freer.join();
    EXPECT_EQ(first, S_OK);
}

TEST_F(Server, UnregisterRemovesWhatWasWritten)
{
    ASSERT_EQ(RunRegsvr({"-s", "-u", COM_TEST_SERVER}), 0);
    EXPECT_FALSE(KeyExists(kCounterKey));
    EXPECT_FALSE(KeyExists(u"ComTestServer.Counter"));
    EXPECT_FALSE(KeyExists(u"ComTestServer.Counter.1"));
    EXPECT_FALSE(KeyExists(u"TypeLib\\{EF367D0F-8E9A-4C43-B456-5EDC8F26A802}"));
    EXPECT_FALSE(KeyExists(u"Interface\\{F7A67DF8-336C-42A3-A76C-C17A39B5569F}"));
    EXPECT_TRUE(KeyExists(u"CLSID")) << "the CLSID key itself stays";
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_CCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(RunRegsvr({"-s", "/nonexistent/lib.so"}), 1);
    // Registers the server again because the fixture does so only once, and a later test of this
    // suite creates the ticker by CLSID.
    ASSERT_EQ(RunRegsvr({"-s", COM_TEST_SERVER}), 0);
}

} // namespace

#include "com/atl/sink.h"

namespace {

// Receives the ticker's dispatch events through a sink map, with no Invoke of its own. The number
// 7 names the event source and has to be the same in the base class and in the map entries. The
// map links dispids 1 and 2 to the handlers, which get their arguments in declared order and not
// in the reversed order of DISPPARAMS.
class Listener : public IDispEventImpl<7, Listener, &DIID__ITickEvents> {
public:
    BEGIN_SINK_MAP(Listener)
    SINK_ENTRY_EX(7, DIID__ITickEvents, 1, &Listener::OnTick)
    SINK_ENTRY_EX(7, DIID__ITickEvents, 2, &Listener::OnStopped)
    END_SINK_MAP()

    HRESULT OnTick(LONG count, BSTR why)
    {
        counts.push_back(count);
        reason = why;
        return S_OK;
    }
    void OnStopped() { ++stops; }

    std::vector<LONG> counts;
    std::u16string reason;
    int stops = 0;
};

TEST_F(Server, SinkMapsRouteEventsToMemberFunctions)
{
    CComPtr<ITicker> ticker;
    ASSERT_EQ(ticker.CoCreateInstance(CLSID_CTicker), S_OK);
    Listener listener;
    ASSERT_EQ(listener.DispEventAdvise(ticker), S_OK);
    // The base holds one connection cookie, so a second advise is refused while the first is in
    // force.
    EXPECT_EQ(listener.DispEventAdvise(ticker), CONNECT_E_ADVISELIMIT) << "one connection per sink";
    CComBSTR why(u"sink map");
    ASSERT_EQ(ticker->Fire(2, why), S_OK);
    ASSERT_EQ(ticker->Stop(), S_OK);
    EXPECT_EQ(listener.counts, (std::vector<LONG>{1, 2}));
    EXPECT_EQ(listener.reason, u"sink map");
    EXPECT_EQ(listener.stops, 1);
    // Must happen before listener leaves the stack, since the ticker holds a pointer to it while
    // connected. A second try finds no connection to end.
    ASSERT_EQ(listener.DispEventUnadvise(ticker), S_OK);
    EXPECT_EQ(listener.DispEventUnadvise(ticker), CONNECT_E_NOCONNECTION);
    // Succeeds with no sink connected; the two counts recorded earlier stay as they were.
    ASSERT_EQ(ticker->Fire(1, why), S_OK);
    EXPECT_EQ(listener.counts.size(), 2u) << "nothing arrives after unadvising";
}

} // namespace
