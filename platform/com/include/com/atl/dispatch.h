// IDispatchImpl and IProvideClassInfo(2)Impl over the generated type information.
#pragma once

#include "com/atl/object.h"
#include "com/dispatch.h"
#include "com/typeinfo.h"

// Implements IDispatch for the dual interface T from its description. The other
// parameters keep ATL's shape; the type information comes from T's own table.
template <class T, const IID* piid = nullptr, const GUID* plibid = nullptr, WORD wMajor = 1, WORD wMinor = 0,
          class tihclass = void>
class IDispatchImpl : public T {
public:
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override
    {
        if (pctinfo == nullptr)
            return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }
    STDMETHOD(GetTypeInfo)(UINT itinfo, LCID, ITypeInfo** pptinfo) override
    {
        return ::com::dispatch::GetTypeInfo(::com::typelib::InfoOf<T>(), itinfo, pptinfo);
    }
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgdispid) override
    {
        return ::com::dispatch::GetIDsOfNames(::com::typelib::InfoOf<T>(), riid, rgszNames, cNames, rgdispid);
    }
    STDMETHOD(Invoke)
    (DISPID dispidMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pdispparams, VARIANT* pvarResult,
     EXCEPINFO* pexcepinfo, UINT* puArgErr) override
    {
        return ::com::dispatch::Invoke(::com::typelib::InfoOf<T>(), static_cast<T*>(this), dispidMember, riid, wFlags,
                                       pdispparams, pvarResult, pexcepinfo, puArgErr);
    }
};

namespace com::atl {

// The coclass table of a CLSID, from the libraries the generated tables announced.
inline HRESULT ClassTypeInfo(REFCLSID clsid, ITypeInfo** pp)
{
    if (pp == nullptr)
        return E_POINTER;
    *pp = nullptr;
    const typelib::CoClassInfo* c = typelib::FindCoClassAnywhere(clsid);
    if (c == nullptr)
        return TYPE_E_ELEMENTNOTFOUND;
    *pp = typelib::TypeInfoOf(*c);
    return S_OK;
}

} // namespace com::atl

template <const CLSID* pcoclsid, const GUID* plibid = nullptr, WORD wMajor = 1, WORD wMinor = 0, class tihclass = void>
class IProvideClassInfoImpl : public IProvideClassInfo {
public:
    STDMETHOD(GetClassInfo)(ITypeInfo** pptinfo) override { return ::com::atl::ClassTypeInfo(*pcoclsid, pptinfo); }
};

// psrcid names the default source interface; nullptr takes it from the coclass's
// description. A kind other than GUIDKIND_DEFAULT_SOURCE_DISP_IID, or a class with no default
// source, answers GUID_NULL and E_INVALIDARG.
template <const CLSID* pcoclsid, const IID* psrcid, const GUID* plibid = nullptr, WORD wMajor = 1, WORD wMinor = 0,
          class tihclass = void>
class IProvideClassInfo2Impl : public IProvideClassInfo2 {
public:
    STDMETHOD(GetClassInfo)(ITypeInfo** pptinfo) override { return ::com::atl::ClassTypeInfo(*pcoclsid, pptinfo); }
    STDMETHOD(GetGUID)(DWORD dwGuidKind, GUID* pGUID) override
    {
        if (pGUID == nullptr)
            return E_POINTER;
        *pGUID = GUID_NULL;
        if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID)
            return E_INVALIDARG;
        if (psrcid != nullptr) {
            *pGUID = *psrcid;
            return S_OK;
        }
        const auto* c = ::com::typelib::FindCoClassAnywhere(*pcoclsid);
        const auto* source =
            c != nullptr ? ::com::typelib::FindImplType(*c, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE) : nullptr;
        // A class without a default source has nothing of that kind to name.
        if (source == nullptr)
            return E_INVALIDARG;
        *pGUID = *source->iid;
        return S_OK;
    }
};
