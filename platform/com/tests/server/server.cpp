// The in-process server the object-model tests register, create by CLSID and
// ProgID, drive through IDispatch and listen to. Built only for the tests.
#include <string>

#include "ComTestServer.h"
#include "ComTestServer_events.h"
#include "com/atl/dispatch.h"
#include "com/atl/module.h"

namespace {

// Implements an in-process COM server with two coclasses, entered in the module's object map so
// that they can be registered and created by CLSID. The counter keeps a running total and an
// identity GUID, and its methods cover many argument kinds: strings, arrays, 64-bit integers,
// GUIDs and interface pointers. The ticker keeps no data of its own here; its methods raise events
// through the connection points that its bases supply. Methods with output pointers check them
// before they change any state, so a call refused for a null pointer leaves the object as it was.
class CTestServerModule : public CAtlDllModuleT<CTestServerModule> {
public:
    DECLARE_TYPELIB(ComTestServer_typeinfo::library)
    DECLARE_REGISTRY_APPID(u"{EF367D0F-8E9A-4C43-B456-5EDC8F26A802}", u"ComTestServer", u"ComTestServer.so")
};

CTestServerModule g_testModule;

// Aggregatable; dual interfaces with a base, a custom interface, a property.
class CCounter : public CComObjectRootEx<CComSingleThreadModel>,
                 public CComCoClass<CCounter, &CLSID_CCounter>,
                 public IDispatchImpl<ICounterEx>,
                 public IRawAccess,
                 public IProvideClassInfoImpl<&CLSID_CCounter> {
public:
    // Lets an outer object supply the identity: interface pointers of an aggregated counter then
    // count their references on the outer.
    DECLARE_AGGREGATABLE(CCounter)

    BEGIN_COM_MAP(CCounter)
    COM_INTERFACE_ENTRY(ICounterEx)
    COM_INTERFACE_ENTRY(ICounter)
    COM_INTERFACE_ENTRY2(IDispatch, ICounterEx)
    COM_INTERFACE_ENTRY(IRawAccess)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    STDMETHOD(Add)(LONG nDelta, LONG* pnTotal) override
    {
        if (pnTotal == nullptr)
            return E_POINTER;
        // The sum is kept in 64 bits and narrowed only for the reply, as in get_Total; AddWide
        // returns it whole.
        m_total += nDelta;
        *pnTotal = static_cast<LONG>(m_total);
        return S_OK;
    }
    STDMETHOD(Reset)() override
    {
        m_total = 0;
        return S_OK;
    }
    STDMETHOD(get_Total)(LONG* pVal) override
    {
        if (pVal == nullptr)
            return E_POINTER;
        *pVal = static_cast<LONG>(m_total);
        return S_OK;
    }
    STDMETHOD(put_Total)(LONG newVal) override
    {
        // Error records the text as error information for IID_ICounter and returns the HRESULT it
        // is given. The total stays unchanged.
        if (newVal < 0)
            return Error(u"The total cannot be negative", IID_ICounter, E_INVALIDARG);
        m_total = newVal;
        return S_OK;
    }
    STDMETHOD(Describe)(BSTR bstrPrefix, DOUBLE dScale, BSTR* pbstrText) override
    {
        if (pbstrText == nullptr)
            return E_POINTER;
        std::u16string text(bstrPrefix != nullptr ? bstrPrefix : u"");
        // The cast drops the fraction toward zero: a total of 5 with scale 0.5 gives 2.5 and
        // prints as 2.
        const long long scaled = static_cast<long long>(static_cast<double>(m_total) * dScale);
        for (char c : std::to_string(scaled))
            text.push_back(static_cast<char16_t>(c));
        *pbstrText = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return S_OK;
    }
    STDMETHOD(Sum)(SAFEARRAY* psaValues, DOUBLE* pdSum) override
    {
        if (pdSum == nullptr)
            return E_POINTER;
        VARTYPE vt;
        // The order matters: the null test comes first, and vt is read only once
        // SafeArrayGetVartype has filled it. Only VT_R4 passes, because the data is read as float
        // below.
        if (psaValues == nullptr || FAILED(SafeArrayGetVartype(psaValues, &vt)) || vt != VT_R4)
            return E_INVALIDARG;
        LONG lb, ub;
        SafeArrayGetLBound(psaValues, 1, &lb);
        SafeArrayGetUBound(psaValues, 1, &ub);
        float* data = nullptr;
        SafeArrayAccessData(psaValues, reinterpret_cast<void**>(&data));
        double sum = 0;
        // data starts at the first element whatever the lower bound is, so the loop runs over the
        // offset. Bounds 3 and 4 give offsets 0 and 1; an empty array has ub = lb - 1 and adds
        // nothing.
        for (LONG i = 0; i <= ub - lb; ++i)
            sum += data[i];
        SafeArrayUnaccessData(psaValues);
        *pdSum = sum;
        return S_OK;
    }
    STDMETHOD(Scale)(SAFEARRAY* psaValues, FLOAT fFactor) override
    {
        float* data = nullptr;
        // A null array fails here, before rgsabound is read. Success locks the array, and it could
        // not be destroyed until the matching SafeArrayUnaccessData.
        if (FAILED(SafeArrayAccessData(psaValues, reinterpret_cast<void**>(&data))))
            return E_INVALIDARG;
        for (ULONG i = 0; i < psaValues->rgsabound[0].cElements; ++i)
            data[i] *= fFactor;
        SafeArrayUnaccessData(psaValues);
        return S_OK;
    }
    STDMETHOD(MakeValues)(LONG nCount, SAFEARRAY** ppsaValues) override
    {
        if (ppsaValues == nullptr)
            return E_POINTER;
        *ppsaValues = nCount < 0 ? nullptr : SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(nCount));
        // A negative count and a failed allocation both end here with a null output. A count of 0
        // gives an empty array, which is a success.
        if (*ppsaValues == nullptr)
            return E_INVALIDARG;
        for (LONG i = 0; i < nCount; ++i)
            static_cast<float*>((*ppsaValues)->pvData)[i] = static_cast<float>(i);
        return S_OK;
    }
    STDMETHOD(AddWide)(LONGLONG nDelta, VARIANT_BOOL vbNegate, LONGLONG* pnTotal) override
    {
        if (pnTotal == nullptr)
            return E_POINTER;
        // Any nonzero vbNegate subtracts: with a total of 40, a delta of 10 gives 30.
        m_total += vbNegate ? -nDelta : nDelta;
        *pnTotal = m_total;
        return S_OK;
    }
    STDMETHOD(GetIdentity)(GUID* pId) override
    {
        if (pId == nullptr)
            return E_POINTER;
        *pId = m_identity;
        return S_OK;
    }
    STDMETHOD(SetIdentity)(GUID id) override
    {
        m_identity = id;
        return S_OK;
    }
    STDMETHOD(Partner)(ICounter* pOther, ICounter** ppSelf) override
    {
        if (ppSelf == nullptr)
            return E_POINTER;
        // A null partner is allowed and adds nothing. Passing the object itself doubles its total,
        // since get_Total reads m_total before the addition.
        if (pOther != nullptr) {
            LONG other = 0;
            pOther->get_Total(&other);
            m_total += other;
        }
        // QueryInterface adds the reference that the caller must release.
        return QueryInterface(IID_ICounter, reinterpret_cast<void**>(ppSelf));
    }
    STDMETHOD(GetValues)(LONG* pnFirst, LONG* pnSecond) override
    {
        if (pnFirst == nullptr || pnSecond == nullptr)
            return E_POINTER;
        *pnFirst = 1;
        *pnSecond = 2;
        return S_OK;
    }
    STDMETHOD(Name)(LPWSTR pszName, ULONG cchName) override
    {
        // At least one character of room is needed, because the terminator is written below.
        if (pszName == nullptr || cchName == 0)
            return E_INVALIDARG;
        pszName[0] = 0;
        return S_OK;
    }

private:
    LONGLONG m_total = 0;
    GUID m_identity = GUID_NULL;
};

// Raises events to dispinterface and custom sinks; multi-threaded object model.
class CTicker : public CComObjectRootEx<CComMultiThreadModel>,
                public CComCoClass<CTicker, &CLSID_CTicker>,
                public IDispatchImpl<ITicker>,
                public IConnectionPointContainerImpl<CTicker>,
                public CProxy_ITickEvents<CTicker>,
                public CProxyITickSink<CTicker>,
                public IPropertyNotifySinkCP<CTicker>,
                public IProvideClassInfo2Impl<&CLSID_CTicker, nullptr> {
public:
    // Creation with an outer object is refused with CLASS_E_NOAGGREGATION.
    DECLARE_NOT_AGGREGATABLE(CTicker)

    BEGIN_COM_MAP(CTicker)
    COM_INTERFACE_ENTRY(ITicker)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CTicker)
    CONNECTION_POINT_ENTRY(DIID__ITickEvents)
    CONNECTION_POINT_ENTRY(IID_ITickSink)
    CONNECTION_POINT_ENTRY(IID_IPropertyNotifySink)
    END_CONNECTION_POINT_MAP()

    STDMETHOD(Fire)(LONG nTimes, BSTR bstrWhy) override
    {
        // A failure does not end the loop; the last one seen is returned after all ticks are
        // raised. In each round the dispatch sinks hear the number before the custom sinks.
        // Numbers run from 1, and a count of 0 or less raises nothing and returns S_OK.
        HRESULT result = S_OK;
        for (LONG i = 1; i <= nTimes; ++i) {
            HRESULT hr = Fire_Tick(i, bstrWhy);
            if (FAILED(hr))
                result = hr;
            hr = Fire_OnTick(i);
            if (FAILED(hr))
                result = hr;
        }
        return result;
    }
    STDMETHOD(Stop)() override { return Fire_Stopped(); }
};

OBJECT_ENTRY_AUTO(CLSID_CCounter, CCounter)
OBJECT_ENTRY_AUTO(CLSID_CTicker, CTicker)

} // namespace

// Stands outside the unnamed namespace, whose names have internal linkage and could not be
// exported.
HARMOLITH_COM_SERVER_EXPORTS(g_testModule)
