/*
 * Turns late-bound IDispatch calls into typed calls, driven by the method tables of an interface.
 * SelectMethod picks the table entry for a DISPID and its flags. A Call then goes through Begin,
 * which matches arguments to parameters, In or Ref for the parameters, and one of the Return
 * forms, which passes back results or error details. It keeps converted values and acquired
 * interfaces until it is destroyed, so it must outlive the method it serves. GetIDsOfNames and
 * Invoke are the entry points that work from the interface table.
 */
#include "com/dispatch.h"

#include <cstring>

#include "com/errorinfo.h"
#include "com/runtime.h"

namespace com::dispatch {

using typelib::InterfaceInfo;
using typelib::MethodInfo;

// Returns an index into itf.methods, or -1. Several entries may share a DISPID, one for each
// invoke kind, so all are gathered before the flags choose among them.
int SelectMethod(const InterfaceInfo& itf, DISPID dispid, WORD flags) noexcept
{
    int method = -1, get = -1, put = -1, putref = -1;
    for (USHORT k = 0; k < itf.methodCount; ++k) {
        const MethodInfo& m = itf.methods[k];
        if (m.dispid != dispid)
            continue;
        switch (m.invokeKind) {
        case DISPATCH_METHOD: method = k; break;
        case DISPATCH_PROPERTYGET: get = k; break;
        case DISPATCH_PROPERTYPUT: put = k; break;
        case DISPATCH_PROPERTYPUTREF: putref = k; break;
        default: break;
        }
    }
    // Put flags are tested first and never fall back to a method or a get. With both put flags
    // set, a property that has no putref entry is served by its plain put.
    if (flags & DISPATCH_PROPERTYPUTREF)
        return putref >= 0 ? putref : ((flags & DISPATCH_PROPERTYPUT) ? put : -1);
    if (flags & DISPATCH_PROPERTYPUT)
        return put;
    // A property get may be called as a method and a method as a property get.
    if (flags & DISPATCH_METHOD)
        return method >= 0 ? method : get;
    if (flags & DISPATCH_PROPERTYGET)
        return get >= 0 ? get : method;
    return -1;
}

Call::Call(DISPPARAMS* params, const MethodInfo& method, WORD flags, VARIANT* result, EXCEPINFO* excepInfo,
           UINT* argErr)
    : params_(params),
      method_(method),
      flags_(flags),
      result_(result),
      excepInfo_(excepInfo),
      argErr_(argErr)
{
    // Ref hands out pointers into guids_, so that vector must not reallocate during the call. Room
    // for one entry per parameter is enough as long as Ref is called once for each.
    temps_.reserve(method.paramCount);
    guids_.reserve(method.paramCount);
}

// Releases what In had to create. Arguments that needed no conversion were only borrowed from the
// caller and are not touched.
Call::~Call()
{
    for (VARIANT& v : temps_)
        VariantClear(&v);
    for (IUnknown* u : refs_)
        u->Release();
}

// Reports the position in rgvarg, not the parameter number: with three positional arguments, a
// fault in parameter 0 is reported as index 2.
HRESULT Call::Fail(HRESULT hr, USHORT param)
{
    if (argErr_ != nullptr && param < map_.size() && map_[param] >= 0)
        *argErr_ = static_cast<UINT>(map_[param]);
    return hr;
}

HRESULT Call::Begin()
{
    if (params_ == nullptr)
        return DISP_E_BADVARTYPE;
    const DISPPARAMS& dp = *params_;
    if ((dp.cArgs > 0 && dp.rgvarg == nullptr) || (dp.cNamedArgs > 0 && dp.rgdispidNamedArgs == nullptr) ||
        dp.cNamedArgs > dp.cArgs)
        return E_INVALIDARG;
    // A trailing return-value parameter is not something the caller passes; its value travels
    // through result.
    USHORT expected = method_.paramCount;
    if (expected > 0 && (method_.params[expected - 1].flags & PARAMFLAG_FRETVAL))
        --expected;
    // Only an unbroken run of optional parameters at the end may be left out by count. With 3
    // expected and the last 2 optional, 1 to 3 arguments are accepted.
    USHORT optional = 0;
    while (optional < expected && (method_.params[expected - 1 - optional].flags & PARAMFLAG_FOPT))
        ++optional;
    if (dp.cArgs > expected || dp.cArgs + optional < expected)
        return DISP_E_BADPARAMCOUNT;
    // map_ gives the rgvarg index for each parameter, with -1 for one that was not passed.
    map_.assign(method_.paramCount, -1);
    const UINT positional = dp.cArgs - dp.cNamedArgs;
    // rgvarg holds named arguments first, then positional ones in reverse. With 3 arguments of
    // which 1 is named, parameter 0 is at index 2, parameter 1 at index 1, and the named one at
    // index 0.
    for (UINT j = 0; j < positional; ++j)
        map_[j] = static_cast<int>(dp.cArgs - 1 - j);
    const bool put = (method_.invokeKind & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    for (UINT k = 0; k < dp.cNamedArgs; ++k) {
        const DISPID id = dp.rgdispidNamedArgs[k];
        LONG param = -1;
        // The new value of a property is its last parameter. For a put with an index and a value,
        // the index maps to rgvarg[1] and the named value to rgvarg[0].
        if (id == DISPID_PROPERTYPUT && put && expected > 0)
            param = expected - 1;
        else if (id >= 0 && id < expected)
            param = id;
        // Refuses an unknown name and a parameter that already has an argument. Since named
        // arguments come first in rgvarg, k is also the argument's index there.
        if (param < 0 || map_[param] >= 0) {
            if (argErr_ != nullptr)
                *argErr_ = k;
            return DISP_E_PARAMNOTFOUND;
        }
        map_[param] = static_cast<int>(k);
    }
    // The count check cannot see gaps: named arguments may fill optional parameters while a
    // required one stays empty.
    for (USHORT p = 0; p < expected; ++p)
        if (map_[p] < 0 && !(method_.params[p].flags & PARAMFLAG_FOPT))
            return DISP_E_PARAMNOTOPTIONAL;
    return S_OK;
}

// Null means the parameter was left out, or Begin has not mapped it.
VARIANT* Call::Arg(USHORT param)
{
    if (param >= map_.size() || map_[param] < 0)
        return nullptr;
    return &params_->rgvarg[map_[param]];
}

namespace {

// Width in bytes of a value as it lies in the VARIANT union. kGuidType and VT_VARIANT do not fit
// there, so callers handle them before asking.
std::size_t ValueSize(VARTYPE vt)
{
    if (vt & VT_ARRAY)
        return sizeof(SAFEARRAY*);
    switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(void*);
    default: return 8;
    }
}

// Frees what a value of type vt owns.
void FreeValue(VARTYPE vt, void* value)
{
    VARIANT v;
    VariantInit(&v);
    if (vt == VT_VARIANT) {
        VariantClear(static_cast<VARIANT*>(value));
        return;
    }
    if (vt == kGuidType)
        return;
    // Wrapping the raw value in a VARIANT lets VariantClear choose the right release for strings,
    // objects and arrays.
    v.vt = vt;
    std::memcpy(&v.llVal, value, ValueSize(vt));
    VariantClear(&v);
}

// GUIDs have no VARIANT type of their own here, so they cross as text. Each failure becomes a type
// mismatch, whatever the conversion reported.
HRESULT GuidFromVariant(const VARIANT* arg, GUID* out)
{
    VARIANT text;
    VariantInit(&text);
    HRESULT hr = VariantChangeType(&text, arg, 0, VT_BSTR);
    if (FAILED(hr))
        return DISP_E_TYPEMISMATCH;
    const bool ok = ParseGuid(text.bstrVal, out);
    VariantClear(&text);
    return ok ? S_OK : DISP_E_TYPEMISMATCH;
}

BSTR GuidText(const GUID& g)
{
    std::u16string s = GuidToString(g);
    return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

} // namespace

// Writes a by-value parameter to value, which must have room for type vt. The callee borrows what
// it gets: conversions are owned by this Call, the rest by the caller.
HRESULT Call::In(USHORT param, VARTYPE vt, void* value, const IID* iid)
{
    VARIANT* arg = Arg(param);
    if (arg == nullptr) {
        // A left-out optional parameter: a VARIANT says so, anything else is zero.
        if (vt == VT_VARIANT) {
            auto* v = static_cast<VARIANT*>(value);
            VariantInit(v);
            v->vt = VT_ERROR;
            v->scode = DISP_E_PARAMNOTFOUND;
        } else {
            std::memset(value, 0, vt == kGuidType ? sizeof(GUID) : ValueSize(vt));
        }
        return S_OK;
    }
    if (vt == VT_VARIANT) {
        // One level of reference is followed, for callers that pass variables as VT_BYREF |
        // VT_VARIANT. The copy is shallow and must not be cleared.
        const VARIANT* src = arg->vt == (VT_BYREF | VT_VARIANT) ? arg->pvarVal : arg;
        if (src == nullptr)
            return Fail(DISP_E_TYPEMISMATCH, param);
        *static_cast<VARIANT*>(value) = *src;
        return S_OK;
    }
    if (vt & VT_ARRAY) {
        // The array is passed as it is: callees check its element type themselves
        // (some declare one element type and take another).
        const VARIANT* src = arg->vt == (VT_BYREF | VT_VARIANT) ? arg->pvarVal : arg;
        if (src == nullptr || !(src->vt & VT_ARRAY))
            return Fail(DISP_E_TYPEMISMATCH, param);
        if ((src->vt & VT_BYREF) && src->pparray == nullptr)
            return Fail(DISP_E_TYPEMISMATCH, param);
        *static_cast<SAFEARRAY**>(value) = (src->vt & VT_BYREF) ? *src->pparray : src->parray;
        return S_OK;
    }
    if (vt == kGuidType) {
        HRESULT hr = GuidFromVariant(arg, static_cast<GUID*>(value));
        return FAILED(hr) ? Fail(hr, param) : S_OK;
    }
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        VARIANT unk;
        VariantInit(&unk);
        HRESULT hr = VariantChangeType(&unk, arg, 0, VT_UNKNOWN);
        if (FAILED(hr))
            return Fail(DISP_E_TYPEMISMATCH, param);
        void* itf = nullptr;
        // A null object is passed on as null. Otherwise the exact interface is queried, because
        // the callee will use the pointer as that interface, not as a plain IUnknown.
        if (unk.punkVal != nullptr) {
            hr = unk.punkVal->QueryInterface(iid != nullptr ? *iid : (vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown),
                                             &itf);
            VariantClear(&unk);
            if (FAILED(hr))
                return Fail(DISP_E_TYPEMISMATCH, param);
            // The reference from QueryInterface is kept until the Call ends; the temporary
            // VARIANT's own reference is already gone.
            refs_.push_back(static_cast<IUnknown*>(itf));
        }
        *static_cast<void**>(value) = itf;
        return S_OK;
    }
    if (arg->vt == vt) {
        std::memcpy(value, &arg->llVal, ValueSize(vt));
        return S_OK;
    }
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = VariantChangeType(&converted, arg, 0, vt);
    // Overflow keeps its own code, so a caller can tell a number too large from a wrong type.
    if (FAILED(hr))
        return Fail(hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH, param);
    // A conversion may allocate, for example a string made from a number. temps_ owns it, and the
    // value copied out shares the same pointer.
    temps_.push_back(converted);
    std::memcpy(value, &converted.llVal, ValueSize(vt));
    return S_OK;
}

HRESULT Call::Ref(USHORT param, VARTYPE vt, void** pointer)
{
    *pointer = nullptr;
    VARIANT* arg = Arg(param);
    if (arg == nullptr)
        return DISP_E_PARAMNOTOPTIONAL;
    const bool in = (method_.params[param].flags & PARAMFLAG_FIN) != 0;
    if (vt == kGuidType) {
        // The caller holds text while the callee wants a GUID, so it works on a shadow that Return
        // writes back as text on success.
        guids_.push_back({param, GUID_NULL});
        GuidShadow& shadow = guids_.back();
        if (in && FAILED(GuidFromVariant(arg, &shadow.value)))
            return Fail(DISP_E_TYPEMISMATCH, param);
        if (!(arg->vt == (VT_BYREF | VT_BSTR) || arg->vt == (VT_BYREF | VT_VARIANT)) || arg->byref == nullptr)
            return Fail(DISP_E_TYPEMISMATCH, param);
        *pointer = &shadow.value;
        return S_OK;
    }
    if (!(arg->vt & VT_BYREF) || arg->byref == nullptr)
        return Fail(DISP_E_TYPEMISMATCH, param);
    const VARTYPE have = arg->vt & ~VT_BYREF;
    // Both object types store one interface pointer, so either kind of slot serves for the other.
    // Arrays are likewise matched without regard to element type, as in In.
    const bool objects = (vt == VT_UNKNOWN || vt == VT_DISPATCH) && (have == VT_UNKNOWN || have == VT_DISPATCH);
    if (have == vt || objects || ((vt & VT_ARRAY) && (have & VT_ARRAY))) {
        *pointer = arg->byref;
        return S_OK;
    }
    if (have != VT_VARIANT)
        return Fail(DISP_E_TYPEMISMATCH, param);
    VARIANT* inner = arg->pvarVal;
    if (vt == VT_VARIANT) {
        *pointer = inner;
        return S_OK;
    }
    if (in) {
        // The caller's VARIANT is converted in place, so that the callee reads the wanted type and
        // its changes land in the caller's variable.
        if (!(inner->vt == vt || ((vt & VT_ARRAY) && (inner->vt & VT_ARRAY) && !(inner->vt & VT_BYREF)))) {
            HRESULT hr = VariantChangeType(inner, inner, 0, vt);
            if (FAILED(hr))
                return Fail(DISP_E_TYPEMISMATCH, param);
        }
    } else {
        // For a pure output the old content is released first, since the callee will overwrite it
        // without looking.
        HRESULT hr = VariantClear(inner);
        if (FAILED(hr))
            return Fail(hr, param);
        // The callee writes only the bare value into the union, so the type has to be set
        // beforehand.
        inner->vt = vt;
    }
    *pointer = &inner->llVal;
    return S_OK;
}

// Finishes a call without a return value. On success GUID shadows go back to the caller as text;
// on failure they are dropped and the thread's error object fills excepInfo.
HRESULT Call::Return(HRESULT hr)
{
    if (SUCCEEDED(hr)) {
        for (const GuidShadow& g : guids_) {
            VARIANT* arg = Arg(g.param);
            BSTR text = GuidText(g.value);
            if (arg->vt == (VT_BYREF | VT_BSTR)) {
                *arg->pbstrVal = text;
            } else {
                VariantClear(arg->pvarVal);
                arg->pvarVal->vt = VT_BSTR;
                arg->pvarVal->bstrVal = text;
            }
        }
        if (result_ != nullptr)
            VariantInit(result_);
        return hr;
    }
    if (excepInfo_ != nullptr) {
        std::memset(excepInfo_, 0, sizeof *excepInfo_);
        excepInfo_->scode = hr;
        // GetErrorInfo empties the thread's slot, so the object is put back after its text has
        // been copied. The copied strings belong to the caller of Invoke.
        IErrorInfo* info = nullptr;
        if (GetErrorInfo(0, &info) == S_OK) {
            info->GetSource(&excepInfo_->bstrSource);
            info->GetDescription(&excepInfo_->bstrDescription);
            info->GetHelpFile(&excepInfo_->bstrHelpFile);
            info->GetHelpContext(&excepInfo_->dwHelpContext);
            // The caller may still ask the thread for it.
            SetErrorInfo(0, info);
            info->Release();
        }
    }
    return hr;
}

// Ownership of retval passes to result. A failed call leaves retval alone, so it is neither read
// nor freed.
HRESULT Call::Return(HRESULT hr, VARTYPE vt, void* retval)
{
    if (FAILED(hr))
        return Return(hr);
    VARIANT* result = result_;
    // With result_ cleared, the simple form only writes back the GUID shadows, and result is
    // filled below.
    result_ = nullptr;
    Return(hr);
    // Nobody wants the value, but the callee has already handed over its string, object or array,
    // so it is freed here.
    if (result == nullptr) {
        FreeValue(vt, retval);
        return hr;
    }
    VariantInit(result);
    if (vt == VT_VARIANT) {
        *result = *static_cast<VARIANT*>(retval);
    } else if (vt == kGuidType) {
        result->vt = VT_BSTR;
        result->bstrVal = GuidText(*static_cast<GUID*>(retval));
    } else {
        result->vt = vt;
        std::memcpy(&result->llVal, retval, ValueSize(vt));
    }
    return hr;
}

// The first name is the member and the others are its parameters. A parameter's id is its index,
// which is what Begin expects in rgdispidNamedArgs.
HRESULT GetIDsOfNames(const InterfaceInfo& itf, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if (count == 0)
        return S_OK;
    if (names == nullptr || ids == nullptr)
        return E_POINTER;
    const MethodInfo* m = typelib::FindMethodByName(itf, names[0]);
    HRESULT hr = S_OK;
    ids[0] = m != nullptr ? m->dispid : DISPID_UNKNOWN;
    if (m == nullptr)
        hr = DISP_E_UNKNOWNNAME;
    // The loop goes on after an unknown name, so each id is filled in and the caller can see which
    // names failed.
    for (UINT k = 1; k < count; ++k) {
        ids[k] = DISPID_UNKNOWN;
        if (m != nullptr) {
            for (USHORT p = 0; p < m->paramCount; ++p) {
                if (typelib::NamesEqual(m->params[p].name, names[k])) {
                    ids[k] = p;
                    break;
                }
            }
        }
        if (ids[k] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// The interface's own invoke function does the work; an interface without one cannot be called
// this way and gives E_NOTIMPL.
HRESULT Invoke(const InterfaceInfo& itf, void* instance, DISPID dispid, REFIID riid, WORD flags, DISPPARAMS* params,
               VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    if (itf.invoke == nullptr)
        return E_NOTIMPL;
    return itf.invoke(instance, dispid, flags, params, result, excepInfo, argErr);
}

} // namespace com::dispatch
