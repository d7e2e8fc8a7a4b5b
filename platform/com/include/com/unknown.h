// The object model's root: IUnknown, IClassFactory, interface identities and the
// method-declaration macros the interface headers are written with.
#pragma once

#include <type_traits>

#include "win/errors.h"
#include "win/types.h"

#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT STDAPICALLTYPE
#define STDAPI_(type) extern "C" type STDAPICALLTYPE
#define PURE = 0
#define THIS_
#define THIS void

using DISPID = LONG;
using MEMBERID = DISPID;
using LCID = DWORD;
using VARTYPE = USHORT;

namespace com {

// The IID of an interface type, set by a specialisation beside each interface's
// declaration (generated headers and HARMOLITH_DECLARE_IID do that).
template <class T> inline constexpr const IID* kIidOf = nullptr;

template <class T> constexpr const IID& IidOf() noexcept
{
    using U = std::remove_cv_t<T>;
    static_assert(kIidOf<U> != nullptr, "no IID is declared for this interface");
    return *kIidOf<U>;
}

} // namespace com

// Ties an interface type to its IID constant; use at global scope after both exist.
#define HARMOLITH_DECLARE_IID(Itf, iid)                                                                                \
    namespace com {                                                                                                    \
    template <> inline constexpr const IID* kIidOf<::Itf> = &(iid);                                                    \
    }

#define __uuidof(T) (::com::IidOf<T>())

// Written as MIDL would print them: {00000000-0000-0000-C000-000000000046}.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;

    // The typed form callers use: p->QueryInterface(&pItf).
    template <class Q> HRESULT QueryInterface(Q** pp)
    {
        return QueryInterface(::com::IidOf<Q>(), reinterpret_cast<void**>(pp));
    }

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;
HARMOLITH_DECLARE_IID(IUnknown, IID_IUnknown)

struct IClassFactory : public IUnknown {
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
    STDMETHOD(LockServer)(BOOL fLock) PURE;

protected:
    ~IClassFactory() = default;
};
using LPCLASSFACTORY = IClassFactory*;
HARMOLITH_DECLARE_IID(IClassFactory, IID_IClassFactory)
