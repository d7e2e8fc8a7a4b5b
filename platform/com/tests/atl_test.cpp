// The ATL shapes inside one program: object lifetime, FinalConstruct and
// FinalRelease, the destruction guard, the poly object, map chains, smart types.
#include <gtest/gtest.h>

#include "ComTestServer.h"
#include "com/atl/entries.h"
#include "com/atl/module.h"

namespace {

// Runs objects built from ATL-style maps and wrappers through creation, interface queries,
// aggregation and destruction, and judges them by return codes, reference counts and two counters.
// CThing, chained onto CBase, is the object most tests create: alone, inside an outer object or
// through a class factory. Its FinalRelease and destructor raise the counters that the tests then
// compare. The counters and CThing::failConstruct are shared by the whole program, so a test that
// reads a counter zeroes it first, and one that sets the flag clears it again.
int g_finalReleases = 0;
int g_destroyed = 0;

// Leaves IUnknown's own methods open; the wrapper that derives from the finished class, such as
// CComObject, supplies them and answers queries from the map.
class CBase : public CComObjectRootEx<CComSingleThreadModel>, public IRawAccess {
public:
    BEGIN_COM_MAP(CBase)
    COM_INTERFACE_ENTRY(IRawAccess)
    END_COM_MAP()
    STDMETHOD(GetValues)(LONG* a, LONG* b) override
    {
        *a = 7;
        *b = 8;
        return S_OK;
    }
    STDMETHOD(Name)(LPWSTR, ULONG) override { return E_NOTIMPL; }
};

// Inherits IUnknown twice, through CBase's IRawAccess and through ITickSink, so a plain conversion
// to IUnknown* would be ambiguous. GetUnknown() gives the one pointer that counts as identity.
class CThing : public CBase, public ITickSink {
public:
    // The object's own interface comes first, and the chain entry passes an IID not matched here
    // on to CBase's map. That is the only way IRawAccess is found on a CThing.
    BEGIN_COM_MAP(CThing)
    COM_INTERFACE_ENTRY(ITickSink)
    COM_INTERFACE_ENTRY_CHAIN(CBase)
    END_COM_MAP()

    HRESULT FinalConstruct() { return failConstruct ? E_OUTOFMEMORY : S_OK; }
    // Runs when the last reference is gone but before the destructor, so the object is still whole
    // and can be queried or counted.
    void FinalRelease()
    {
        ++g_finalReleases;
        // References taken and dropped while being destroyed must not destroy twice.
        GetUnknown()->AddRef();
        // This brings the count back down a second time. Without the destruction guard it would
        // look like another last release and start FinalRelease and the delete again; the test
        // expects both counters to read 1.
        GetUnknown()->Release();
    }
    ~CThing() { ++g_destroyed; }
    STDMETHOD(OnTick)(LONG n) override
    {
        last = n;
        return S_OK;
    }

    // Static because it must be set before the object exists: FinalConstruct reads it during
    // creation. Left true, it would make later CThing and CMade creations fail.
    static inline bool failConstruct = false;
    LONG last = 0;
};

TEST(Atl, LifetimeFinalConstructAndDestructionGuard)
{
    g_finalReleases = g_destroyed = 0;
    CComObject<CThing>* thing = nullptr;
    // CreateInstance hands back an object with a count of zero, so the AddRef that follows is what
    // makes the test an owner.
    ASSERT_EQ(CComObject<CThing>::CreateInstance(&thing), S_OK);
    thing->AddRef();
    CComPtr<IRawAccess> raw;
    ASSERT_EQ(thing->QueryInterface(&raw), S_OK) << "found through the chained map of the base";
    LONG a = 0, b = 0;
    raw->GetValues(&a, &b);
    EXPECT_EQ(a + b, 15);
    // Goes from one interface of the object to the other through QueryInterface, which must work
    // from whichever interface the caller holds.
    CComQIPtr<ITickSink> sink(raw.p);
    ASSERT_TRUE(sink != nullptr);
    sink->OnTick(3);
    EXPECT_EQ(thing->last, 3);
    void* none = nullptr;
    EXPECT_EQ(thing->QueryInterface(IID_ITicker, &none), E_NOINTERFACE);
    EXPECT_EQ(thing->QueryInterface(IID_ITicker, nullptr), E_POINTER);
    // Three references are open here: sink, raw and the explicit AddRef. The object goes with the
    // last of them, so thing must not be used after its Release.
    sink.Release();
    raw.Release();
    thing->Release();
    EXPECT_EQ(g_finalReleases, 1);
    EXPECT_EQ(g_destroyed, 1);

    CThing::failConstruct = true;
    // A non-null start value shows that the failing call itself writes null, rather than leaving
    // the pointer as it was.
    thing = reinterpret_cast<CComObject<CThing>*>(1);
    EXPECT_EQ(CComObject<CThing>::CreateInstance(&thing), E_OUTOFMEMORY);
    EXPECT_EQ(thing, nullptr);
    EXPECT_EQ(g_destroyed, 2) << "a failed FinalConstruct destroys the object";
    CThing::failConstruct = false;
}

// A minimal controlling object for aggregation. It answers IUnknown with itself and forwards other
// IIDs to inner, so inner must be set before such a query. It lives on the stack, so Release only
// counts and never deletes.
class Outer final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (iid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // The interface returned this way counts on the outer object, because the aggregated
        // object delegates its interfaces' AddRef and Release.
        return inner->QueryInterface(iid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 1;
    IUnknown* inner = nullptr;
};

TEST(Atl, PolyObjectWorksAloneAndAggregated)
{
    CComPolyObject<CThing>* alone = nullptr;
    ASSERT_EQ(CComPolyObject<CThing>::CreateInstance(nullptr, &alone), S_OK);
    alone->AddRef();
    ITickSink* sink = nullptr;
    ASSERT_EQ(alone->QueryInterface(IID_ITickSink, reinterpret_cast<void**>(&sink)), S_OK);
    IUnknown* identity = nullptr;
    ASSERT_EQ(sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(alone)) << "alone, the poly object is its own identity";
    identity->Release();
    sink->Release();
    // Zero shows that the references taken through sink and identity counted on this same object
    // and were all given back.
    EXPECT_EQ(alone->Release(), 0u);

    Outer outer;
    CComPolyObject<CThing>* inner = nullptr;
    ASSERT_EQ(CComPolyObject<CThing>::CreateInstance(&outer, &inner), S_OK);
    inner->AddRef();
    // Stores the poly object's own, non-delegating IUnknown. The assignment adds no reference; the
    // AddRef above is the one that the final Release gives up.
    outer.inner = inner;
    ASSERT_EQ(outer.QueryInterface(IID_ITickSink, reinterpret_cast<void**>(&sink)), S_OK);
    // One is the count Outer starts with and one is the reference held through sink.
    EXPECT_EQ(outer.refs, 2u);
    ASSERT_EQ(sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    identity->Release();
    sink->Release();
    // Reaches zero at once because sink and identity were counted on outer, not on the inner
    // object.
    EXPECT_EQ(inner->Release(), 0u);

    // The creators refuse an aggregated request for anything but IUnknown at the factory.
    CComClassFactory* factory = new CComClassFactory(&CComCreator<CComPolyObject<CThing>>::CreateInstance);
    void* p = nullptr;
    // An aggregated object may first be asked only for IUnknown, since the outer needs the
    // non-delegating one to control its lifetime.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_ITickSink, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITickSink, nullptr), E_POINTER);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITickSink, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITicker, &p), E_NOINTERFACE) << "and the new object is destroyed";
    factory->Release();
}

// Inherits CThing's map, failConstruct switch and destructor, so g_destroyed counts these objects
// too.
class CMade : public CThing {
public:
    DECLARE_AGGREGATABLE(CMade)
};

TEST(Atl, CreateInstanceMakesAloneOrAggregatedAndCleansUpFailures)
{
    g_destroyed = 0;
    CComPtr<ITickSink> sink;
    ASSERT_EQ(com::atl::CreateInstance<CMade>(&sink), S_OK);
    sink->OnTick(5);
    CComQIPtr<IRawAccess> raw(sink.p);
    EXPECT_TRUE(raw != nullptr);
    raw.Release();
    sink.Release();
    EXPECT_EQ(g_destroyed, 1);

    EXPECT_EQ(com::atl::CreateInstance<CMade>(nullptr, IID_ITickSink, nullptr), E_POINTER);
    // Starts non-null so that the check after the refused query proves the out pointer was
    // cleared.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(com::atl::CreateInstance<CMade>(nullptr, IID_ITicker, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_destroyed, 2) << "an object nobody can take is destroyed";
    CThing::failConstruct = true;
    EXPECT_EQ(com::atl::CreateInstance<CMade>(nullptr, IID_ITickSink, &p), E_OUTOFMEMORY);
    EXPECT_EQ(g_destroyed, 3);
    CThing::failConstruct = false;

    Outer outer;
    EXPECT_EQ(com::atl::CreateInstance<CMade>(&outer, IID_ITickSink, &p), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(com::atl::CreateInstance<CMade>(&outer, IID_IUnknown, &p), S_OK);
    // Takes over the single reference CreateInstance returned; the Release at the end of the test
    // gives it up.
    outer.inner = static_cast<IUnknown*>(p);
    CComPtr<ITickSink> viaOuter;
    ASSERT_EQ(outer.QueryInterface(IID_ITickSink, reinterpret_cast<void**>(&viaOuter)), S_OK);
    CComPtr<IUnknown> identity;
    ASSERT_EQ(viaOuter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity.p, static_cast<IUnknown*>(&outer)) << "the aggregate's identity is the outer object";
    identity.Release();
    viaOuter.Release();
    EXPECT_EQ(outer.inner->Release(), 0u);
    // The four are the released sink, the object refused for ITicker, the failed FinalConstruct
    // and the aggregate. The call refused with CLASS_E_NOAGGREGATION therefore added none.
    EXPECT_EQ(g_destroyed, 4);
}

class CValue : public CComObjectRootEx<CComMultiThreadModelNoCS>, public ITickSink {
public:
    BEGIN_COM_MAP(CValue)
    COM_INTERFACE_ENTRY(ITickSink)
    END_COM_MAP()
    explicit CValue(LONG start) : last(start) {}
    ~CValue() { ++g_destroyed; }
    STDMETHOD(OnTick)(LONG n) override
    {
        last += n;
        return S_OK;
    }
    LONG last;
};

TEST(Atl, NewObjectPassesArgumentsAndStackObjectsCountWithoutDestroying)
{
    g_destroyed = 0;
    {
        // The argument reaches the constructor, so last starts at 40 and OnTick(2), which adds
        // here rather than assigns, makes it 42.
        CComPtr<CValue> made = com::atl::NewObject<CValue>(40);
        ASSERT_TRUE(made != nullptr);
        CComQIPtr<ITickSink> sink(static_cast<ITickSink*>(made.p));
        sink->OnTick(2);
        EXPECT_EQ(made->last, 42);
    }
    EXPECT_EQ(g_destroyed, 1) << "the last reference destroys what NewObject made";

    {
        // The inner block fixes when the destructor runs: releasing held only brings the count to
        // 0, and g_destroyed moves from 1 to 2 when local leaves scope.
        CComObjectStackEx<CValue> local(1);
        {
            CComPtr<ITickSink> held;
            ASSERT_EQ(local.QueryInterface(IID_ITickSink, reinterpret_cast<void**>(&held)), S_OK);
            EXPECT_EQ(local.RefCount(), 1);
        }
        EXPECT_EQ(local.RefCount(), 0);
        EXPECT_EQ(g_destroyed, 1) << "a stack object outlives its references";
    }
    EXPECT_EQ(g_destroyed, 2);
}

// An outer that hands every query past its identity to its inner object, and a sink that
// answers the event interface it is told only later.
class COuterAll : public CComObjectRootEx<CComSingleThreadModel>, public IUnknown {
public:
    // The blind entry tests no IID, so it comes after IUnknown; placed to answer the identity
    // query, it would expose the inner object.
    BEGIN_COM_MAP(COuterAll)
    COM_INTERFACE_ENTRY(IUnknown)
    COM_INTERFACE_ENTRY_AGGREGATE_BLIND(inner)
    END_COM_MAP()
    CComPtr<IUnknown> inner;
};

class CLateSink : public CComObjectRootEx<CComSingleThreadModel>, public ITickSink {
public:
    BEGIN_COM_MAP(CLateSink)
    COM_INTERFACE_ENTRY(ITickSink)
    COM_INTERFACE_ENTRY_DYNAMIC_IID(Events, ITickSink)
    END_COM_MAP()
    const IID& Events() const { return events; }
    STDMETHOD(OnTick)(LONG) override { return S_OK; }
    // IID_NULL means no event interface is known yet. A query for IID_NULL is still refused, so
    // the unset value never matches by accident.
    IID events = IID_NULL;
};

TEST(Atl, RunTimeEntriesAggregateEverythingAndAnswerALateInterface)
{
    CComObjectStackEx<COuterAll> outer;
    // Passes the outer's identity as controlling unknown and asks for IUnknown, the only interface
    // an aggregated creation may return.
    ASSERT_EQ(com::atl::CreateInstance<CThing>(outer.GetUnknown(), IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    {
        CComPtr<IRawAccess> raw;
        ASSERT_EQ(outer.QueryInterface(IID_IRawAccess, reinterpret_cast<void**>(&raw)), S_OK);
        EXPECT_EQ(outer.RefCount(), 1) << "the inner's interface counts on the outer";
        CComPtr<IUnknown> identity;
        ASSERT_EQ(raw->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        EXPECT_EQ(identity.p, outer.GetUnknown());
        CComPtr<IDispatch> none;
        EXPECT_EQ(outer.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
    }
    // Interfaces obtained from the inner object went out of scope above. Only then is the inner
    // dropped, which leaves the blind entry nothing to forward to.
    outer.inner.Release();
    CComPtr<IRawAccess> raw;
    EXPECT_EQ(outer.QueryInterface(IID_IRawAccess, reinterpret_cast<void**>(&raw)), E_NOINTERFACE)
        << "no inner, nothing past the identity";

    CComObjectStackEx<CLateSink> sink;
    CComPtr<IUnknown> p;
    EXPECT_EQ(sink.QueryInterface(IID_IRawAccess, reinterpret_cast<void**>(&p)), E_NOINTERFACE);
    EXPECT_EQ(sink.QueryInterface(IID_NULL, reinterpret_cast<void**>(&p)), E_NOINTERFACE);
    // The map entry reads Events() at each query, so the IID refused a moment ago is now answered
    // with the ITickSink pointer. That pointer is only compared here, never called as IRawAccess.
    sink.events = IID_IRawAccess;
    ASSERT_EQ(sink.QueryInterface(IID_IRawAccess, reinterpret_cast<void**>(&p)), S_OK);
    EXPECT_EQ(p.p, sink.GetUnknown());
    EXPECT_EQ(sink.RefCount(), 1);
}

TEST(Atl, SmartTypes)
{
    CComBSTR a(u"left");
    a += u"-right";
    EXPECT_EQ(a.Length(), 10u);
    EXPECT_TRUE(a == u"left-right");
    CComBSTR copy = a;
    // Copying allocates a second string, so each CComBSTR frees its own.
    EXPECT_NE(copy.m_str, a.m_str);
    CComBSTR empty;
    // A null BSTR counts as the empty string, in comparison and in length, and CopyTo succeeds by
    // handing out null.
    EXPECT_TRUE(empty == u"");
    EXPECT_EQ(empty.Length(), 0u);
    BSTR out = nullptr;
    EXPECT_EQ(empty.CopyTo(&out), S_OK);
    EXPECT_EQ(out, nullptr);

    CComVariant v(LONG(42));
    EXPECT_EQ(v.ChangeType(VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), u"42");
    CComVariant w = v;
    // The variant copy duplicates the string too; a shared pointer would be freed twice.
    EXPECT_NE(w.bstrVal, v.bstrVal);

    CComPtr<IUnknown> none;
    EXPECT_TRUE(!none);
    EXPECT_EQ(none.CoCreateInstance(CLSID_NULL), REGDB_E_CLASSNOTREG);
}

} // namespace
