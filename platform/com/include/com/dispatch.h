// IDispatch over the generated type information: name lookup, argument mapping
// and coercion for the generated invokers, and the parts IDispatchImpl shares.
#pragma once

#include <vector>

#include "com/typelib.h"

namespace com::dispatch {

// Pseudo type of a GUID parameter: it travels as its braced string.
inline constexpr VARTYPE kGuidType = VT_CLSID;

// Index into itf.methods of the own method that DISPID and flags call, or -1.
int SelectMethod(const typelib::InterfaceInfo& itf, DISPID dispid, WORD flags) noexcept;

// One IDispatch::Invoke of one method: maps the arguments (reverse order, named
// arguments, the property-put value) to declared parameters, coerces them, and
// hands back results and out values.
class Call {
public:
    Call(DISPPARAMS* params, const typelib::MethodInfo& method, WORD flags, VARIANT* result, EXCEPINFO* excepInfo,
         UINT* argErr);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Checks the parameter block: DISP_E_BADVARTYPE without one, DISP_E_BADPARAMCOUNT,
    // DISP_E_PARAMNOTFOUND for a named argument that names no parameter.
    HRESULT Begin();
    // A by-value parameter; value points at storage of the declared C++ type.
    // Interface parameters (vt VT_UNKNOWN/VT_DISPATCH) are queried for *iid.
    HRESULT In(USHORT param, VARTYPE vt, void* value, const IID* iid = nullptr);
    // A pointer parameter ([out], [in, out] or [in] T*): *pointer receives where the
    // callee reads and writes, inside the caller's by-reference argument.
    HRESULT Ref(USHORT param, VARTYPE vt, void** pointer);
    // Ends the call with the method's HRESULT, moving the retval into the result.
    HRESULT Return(HRESULT hr);
    HRESULT Return(HRESULT hr, VARTYPE vt, void* retval);

private:
    VARIANT* Arg(USHORT param);
    HRESULT Fail(HRESULT hr, USHORT param);

    struct GuidShadow {
        USHORT param;
        GUID value;
    };

    DISPPARAMS* params_;
    const typelib::MethodInfo& method_;
    WORD flags_;
    VARIANT* result_;
    EXCEPINFO* excepInfo_;
    UINT* argErr_;
    std::vector<int> map_; // parameter -> index into rgvarg, -1 when left out
    std::vector<VARIANT> temps_;
    std::vector<IUnknown*> refs_;
    std::vector<GuidShadow> guids_;
};

HRESULT GetIDsOfNames(const typelib::InterfaceInfo& itf, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT Invoke(const typelib::InterfaceInfo& itf, void* instance, DISPID dispid, REFIID riid, WORD flags,
               DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);
HRESULT GetTypeInfo(const typelib::InterfaceInfo& itf, UINT index, ITypeInfo** ppTInfo);

} // namespace com::dispatch
