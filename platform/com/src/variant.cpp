// VARIANT lifetime and coercion for the types automation calls pass.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "com/automation.h"
#include "win/strings.h"

namespace {

// Lists the type codes that can stand once the array and reference bits are masked off. VT_VARIANT
// is absent, so IsValidVariantType has to treat it separately.
bool IsBaseType(VARTYPE t)
{
    switch (t) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
    case VT_BOOL:
    case VT_ERROR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_CY:
    case VT_DECIMAL:
    case VT_RECORD: return true;
    default: return false;
    }
}

// A type a VARIANT may hold: a base type, an array of one, or a reference to either
// (VT_VARIANT only by reference or in an array).
bool IsValidVariantType(VARTYPE vt)
{
    // Any other modifier bit, such as VT_VECTOR, makes the type invalid.
    if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF))
        return false;
    const VARTYPE base = vt & VT_TYPEMASK;
    if (base == VT_VARIANT)
        return (vt & (VT_BYREF | VT_ARRAY)) != 0;
    // An array or a reference needs an element type with a payload, and VT_EMPTY and VT_NULL have
    // none.
    if ((vt & (VT_ARRAY | VT_BYREF)) && (base == VT_EMPTY || base == VT_NULL))
        return false;
    return IsBaseType(base);
}

// The value a VARIANT holds, by reference or not, read into one of a few kinds.
struct Value {
    // The number sits in the widest field for its kind: i serves Signed, Bool and Error, u serves
    // Unsigned, and d serves Real, dates included. The pointers are borrowed from the source
    // VARIANT, so a Value must not outlive it and releases nothing. Other marks valid types that
    // Convert refuses: VT_CY, VT_DECIMAL and VT_RECORD.
    enum Kind { Empty, Null, Signed, Unsigned, Real, Bool, Text, Unknown, Dispatch, Array, Error, Other } kind = Empty;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    BSTR s = nullptr;
    IUnknown* unk = nullptr;
    SAFEARRAY* array = nullptr;
    VARTYPE arrayType = VT_EMPTY;
    VARTYPE type = VT_EMPTY; // base type of the source
};

// Follows references so that the conversion code sees plain values. It sets just the fields that
// the kind uses, so out should arrive freshly constructed.
HRESULT Read(const VARIANT* v, Value& out)
{
    VARTYPE vt = v->vt;
    // This type refers to a whole VARIANT, whose own vt then decides how to read it.
    if (vt == (VT_BYREF | VT_VARIANT)) {
        if (v->pvarVal == nullptr)
            return E_INVALIDARG;
        v = v->pvarVal;
        vt = v->vt;
        // One level of indirection is the limit, which also keeps a VARIANT that points at itself
        // from being followed forever.
        if (vt == (VT_BYREF | VT_VARIANT))
            return DISP_E_BADVARTYPE;
    }
    if (!IsValidVariantType(vt))
        return DISP_E_BADVARTYPE;
    const bool ref = (vt & VT_BYREF) != 0;
    // byref shares a union with the typed pointers, so this one null test covers every dereference
    // below.
    if (ref && v->byref == nullptr)
        return E_INVALIDARG;
    const VARTYPE base = vt & VT_TYPEMASK;
    out.type = base;
    // This must come before the switch, because for an array base is the element type: VT_ARRAY |
    // VT_I4 holds a SAFEARRAY pointer, not a LONG.
    if (vt & VT_ARRAY) {
        out.kind = Value::Array;
        out.array = ref ? *v->pparray : v->parray;
        out.arrayType = base;
        return S_OK;
    }
    switch (base) {
    case VT_EMPTY: out.kind = Value::Empty; break;
    case VT_NULL: out.kind = Value::Null; break;
    case VT_I1:
        out.kind = Value::Signed;
        out.i = ref ? *v->pcVal : v->cVal;
        break;
    case VT_I2:
        out.kind = Value::Signed;
        out.i = ref ? *v->piVal : v->iVal;
        break;
    case VT_I4:
        out.kind = Value::Signed;
        out.i = ref ? *v->plVal : v->lVal;
        break;
    case VT_INT:
        out.kind = Value::Signed;
        out.i = ref ? *v->pintVal : v->intVal;
        break;
    case VT_I8:
        out.kind = Value::Signed;
        out.i = ref ? *v->pllVal : v->llVal;
        break;
    case VT_UI1:
        out.kind = Value::Unsigned;
        out.u = ref ? *v->pbVal : v->bVal;
        break;
    case VT_UI2:
        out.kind = Value::Unsigned;
        out.u = ref ? *v->puiVal : v->uiVal;
        break;
    case VT_UI4:
        out.kind = Value::Unsigned;
        out.u = ref ? *v->pulVal : v->ulVal;
        break;
    case VT_UINT:
        out.kind = Value::Unsigned;
        out.u = ref ? *v->puintVal : v->uintVal;
        break;
    case VT_UI8:
        out.kind = Value::Unsigned;
        out.u = ref ? *v->pullVal : v->ullVal;
        break;
    case VT_R4:
        out.kind = Value::Real;
        out.d = ref ? *v->pfltVal : v->fltVal;
        break;
    case VT_R8:
        out.kind = Value::Real;
        out.d = ref ? *v->pdblVal : v->dblVal;
        break;
    case VT_DATE:
        out.kind = Value::Real;
        out.d = ref ? *v->pdate : v->date;
        break;
    case VT_BOOL:
        out.kind = Value::Bool;
        // Any nonzero value becomes -1, so a stored 1 reads as the usual True.
        out.i = (ref ? *v->pboolVal : v->boolVal) != 0 ? -1 : 0;
        break;
    case VT_BSTR:
        out.kind = Value::Text;
        out.s = ref ? *v->pbstrVal : v->bstrVal;
        break;
    case VT_UNKNOWN:
        out.kind = Value::Unknown;
        out.unk = ref ? *v->ppunkVal : v->punkVal;
        break;
    case VT_DISPATCH:
        out.kind = Value::Dispatch;
        out.unk = ref ? static_cast<IUnknown*>(*v->ppdispVal) : static_cast<IUnknown*>(v->pdispVal);
        break;
    case VT_ERROR:
        out.kind = Value::Error;
        out.i = ref ? *v->pscode : v->scode;
        break;
    default: out.kind = Value::Other; break;
    }
    return S_OK;
}

// The lower bound is signed and the upper one unsigned, so one struct can describe both VT_I8 and
// VT_UI8.
struct Range {
    long long min;
    unsigned long long max;
};

// Returns false and leaves r alone when vt is not an integer type.
bool IntegerRange(VARTYPE vt, Range& r)
{
    switch (vt) {
    case VT_I1: r = {-128, 127}; return true;
    case VT_I2: r = {-32768, 32767}; return true;
    case VT_I4:
    case VT_INT:
        r = {std::numeric_limits<LONG>::min(), static_cast<unsigned long long>(std::numeric_limits<LONG>::max())};
        return true;
    case VT_I8:
        r = {std::numeric_limits<long long>::min(),
             static_cast<unsigned long long>(std::numeric_limits<long long>::max())};
        return true;
    case VT_UI1: r = {0, 0xFF}; return true;
    case VT_UI2: r = {0, 0xFFFF}; return true;
    case VT_UI4:
    case VT_UINT: r = {0, 0xFFFFFFFFull}; return true;
    case VT_UI8: r = {0, std::numeric_limits<unsigned long long>::max()}; return true;
    default: return false;
    }
}

// Keeps the low bits that fit the target and checks no range; ToInteger does that first. The
// signed value passes through its 64-bit pattern, so -1 stored as VT_UI1 becomes 0xFF, or 255.
void StoreInteger(VARIANT* dst, VARTYPE vt, long long i, unsigned long long u, bool isSigned)
{
    const unsigned long long bits = isSigned ? static_cast<unsigned long long>(i) : u;
    dst->vt = vt;
    switch (vt) {
    case VT_I1: dst->cVal = static_cast<CHAR>(bits); break;
    case VT_I2: dst->iVal = static_cast<SHORT>(bits); break;
    case VT_I4: dst->lVal = static_cast<LONG>(bits); break;
    case VT_INT: dst->intVal = static_cast<INT>(bits); break;
    case VT_I8: dst->llVal = static_cast<LONGLONG>(bits); break;
    case VT_UI1: dst->bVal = static_cast<BYTE>(bits); break;
    case VT_UI2: dst->uiVal = static_cast<USHORT>(bits); break;
    case VT_UI4: dst->ulVal = static_cast<ULONG>(bits); break;
    case VT_UINT: dst->uintVal = static_cast<UINT>(bits); break;
    case VT_UI8: dst->ullVal = bits; break;
    default: break;
    }
}

HRESULT ToInteger(const Value& v, VARTYPE vt, VARIANT* dst)
{
    // Convert calls this just for integer types, so the result of IntegerRange needs no test. For
    // any other type the range would stay 0 to 0.
    Range r{0, 0};
    IntegerRange(vt, r);
    switch (v.kind) {
    case Value::Empty: StoreInteger(dst, vt, 0, 0, true); return S_OK;
    case Value::Bool:
        // True is -1; an unsigned target takes its bit pattern.
        StoreInteger(dst, vt, -1 * (v.i != 0), 0, true);
        return S_OK;
    case Value::Signed:
        // The sign is tested before the cast because a negative number would turn into a huge
        // unsigned one. For VT_UI1, 300 exceeds 255 and -1 is below 0, so both overflow, although
        // a Bool True gives 255.
        if (v.i < r.min || (v.i > 0 && static_cast<unsigned long long>(v.i) > r.max))
            return DISP_E_OVERFLOW;
        StoreInteger(dst, vt, v.i, 0, true);
        return S_OK;
    case Value::Unsigned:
        if (v.u > r.max)
            return DISP_E_OVERFLOW;
        StoreInteger(dst, vt, 0, v.u, false);
        return S_OK;
    case Value::Real: {
        // Halves round to even, as automation's conversions do.
        const double d = std::nearbyint(v.d);
        // The upper test is "max + 1 or more" because the largest 64-bit values have no exact
        // double. For VT_I8 the maximum already converts to 2^63, adding 1 changes nothing, and
        // 2^63 itself is refused. For VT_UI1 the limit is 256: 255.4 rounds to 255 and fits, while
        // 255.5 rounds to 256 and overflows.
        if (std::isnan(d) || d < static_cast<double>(r.min) || d >= static_cast<double>(r.max) + 1.0)
            return DISP_E_OVERFLOW;
        // Negative values go through long long, since casting a negative double to an unsigned
        // type is undefined. Values from 2^63 up fit just the unsigned path.
        if (d < 0)
            StoreInteger(dst, vt, static_cast<long long>(d), 0, true);
        else
            StoreInteger(dst, vt, 0, static_cast<unsigned long long>(d), false);
        return S_OK;
    }
    // Text ends here as well, so Convert has to parse strings before calling.
    default: return DISP_E_TYPEMISMATCH;
    }
}

// An Empty value counts as 0.0. Convert turns away the kinds that have no numeric meaning before
// it relies on this fallback.
double RealOf(const Value& v)
{
    switch (v.kind) {
    case Value::Signed:
    case Value::Bool: return static_cast<double>(v.i);
    case Value::Unsigned: return static_cast<double>(v.u);
    case Value::Real: return v.d;
    default: return 0.0;
    }
}

// Parses a string as a number: integers exactly, anything else as a double.
HRESULT ParseNumber(BSTR s, Value& out)
{
    std::string text = win::Utf16ToUtf8(std::u16string_view(s != nullptr ? s : u"", SysStringLen(s)));
    // Blanks are trimmed at both ends by hand, because the strto functions skip leading space but
    // would stop at trailing space and fail the length check below.
    std::size_t b = text.find_first_not_of(" \t");
    std::size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos)
        return DISP_E_TYPEMISMATCH;
    text = text.substr(b, e - b + 1);
    const char* c = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Without a point or exponent the text stays an integer, because a double has 53 bits of
    // precision: "9007199254740993" would come back ending in 992.
    if (text.find_first_of(".eE") == std::string::npos) {
        // The sign picks the parser. strtoull accepts a minus and wraps the result, while strtoll
        // could not hold "18446744073709551615".
        if (text[0] == '-') {
            long long i = std::strtoll(c, &end, 10);
            if (end != c + text.size())
                return DISP_E_TYPEMISMATCH;
            if (errno == ERANGE)
                return DISP_E_OVERFLOW;
            out.kind = Value::Signed;
            out.i = i;
        } else {
            unsigned long long u = std::strtoull(c, &end, 10);
            // The whole text must be consumed: "12x" stops after two of three characters and is a
            // mismatch. A null character inside the string fails the same way.
            if (end != c + text.size())
                return DISP_E_TYPEMISMATCH;
            if (errno == ERANGE)
                return DISP_E_OVERFLOW;
            out.kind = Value::Unsigned;
            out.u = u;
        }
        return S_OK;
    }
    double d = std::strtod(c, &end);
    if (end != c + text.size())
        return DISP_E_TYPEMISMATCH;
    // strtod may also report ERANGE for a result too close to zero. That result is finite and is
    // accepted; just infinity counts as overflow.
    if (errno == ERANGE && std::isinf(d))
        return DISP_E_OVERFLOW;
    out.kind = Value::Real;
    out.d = d;
    return S_OK;
}

// Folds s but not word, so word must be given in lower case.
bool EqualsNoCase(BSTR s, const char* word)
{
    const UINT n = SysStringLen(s);
    if (n != std::strlen(word))
        return false;
    for (UINT k = 0; k < n; ++k) {
        char16_t c = s[k];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != static_cast<unsigned char>(word[k]))
            return false;
    }
    return true;
}

// On success out is a newly allocated string that the caller must free. A null source string
// becomes an empty one, not a null result.
HRESULT ToText(const Value& v, USHORT flags, VARTYPE srcType, BSTR& out)
{
    char buf[64];
    switch (v.kind) {
    case Value::Empty: out = SysAllocStringLen(u"", 0); return out ? S_OK : E_OUTOFMEMORY;
    case Value::Text:
        // Copying by byte length keeps embedded nulls and an odd trailing byte, which a BSTR may
        // hold.
        out = v.s ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(v.s), SysStringByteLen(v.s))
                  : SysAllocStringLen(u"", 0);
        return out ? S_OK : E_OUTOFMEMORY;
    case Value::Bool:
        if (flags & VARIANT_ALPHABOOL)
            std::snprintf(buf, sizeof buf, "%s", v.i ? "True" : "False");
        else
            std::snprintf(buf, sizeof buf, "%d", v.i ? -1 : 0);
        break;
    case Value::Signed: std::snprintf(buf, sizeof buf, "%lld", v.i); break;
    case Value::Unsigned: std::snprintf(buf, sizeof buf, "%llu", v.u); break;
    // A float is printed with the 7 digits it can carry. At 15 digits the float nearest 0.1 would
    // show as 0.100000001490116 instead of 0.1.
    case Value::Real: std::snprintf(buf, sizeof buf, srcType == VT_R4 ? "%.7G" : "%.15G", v.d); break;
    default: return DISP_E_TYPEMISMATCH;
    }
    std::u16string w = win::Utf8ToUtf16(buf);
    out = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    return out ? S_OK : E_OUTOFMEMORY;
}

// The default (DISPID_VALUE) property of an object, for converting it to a value.
HRESULT ValueProperty(IUnknown* unk, VARIANT* out)
{
    IDispatch* disp = nullptr;
    // On this path out has not been initialized, so a caller must not clear it after a failure.
    if (unk == nullptr || FAILED(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp))))
        return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VariantInit(out);
    HRESULT hr =
        disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
    disp->Release();
    // An object as the property's value would need yet another lookup, so it is refused and
    // released here.
    if (FAILED(hr) || out->vt == VT_DISPATCH || out->vt == VT_UNKNOWN) {
        VariantClear(out);
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// Writes to result when the conversion succeeds and then hands over ownership of any string, array
// or interface in it. After a failure result holds nothing to release, and VariantChangeTypeEx
// counts on that.
HRESULT Convert(VARIANT* result, const Value& v, USHORT flags, VARTYPE vt)
{
    // An object asked for as a plain value is replaced by its default property. Requests for an
    // interface pointer skip this and reach the QueryInterface below.
    if (v.kind == Value::Dispatch && !(flags & VARIANT_NOVALUEPROP) && vt != VT_DISPATCH && vt != VT_UNKNOWN) {
        VARIANT prop;
        HRESULT hr = ValueProperty(v.unk, &prop);
        if (FAILED(hr))
            return hr;
        Value inner;
        hr = Read(&prop, inner);
        // The added flag stops a second property lookup, so this recursion goes one level deep.
        if (SUCCEEDED(hr))
            hr = Convert(result, inner, flags | VARIANT_NOVALUEPROP, vt);
        // inner borrows its string, array or interface from prop, so prop can be cleared only
        // after Convert has finished with it.
        VariantClear(&prop);
        return hr;
    }
    // Null converts to nothing but VT_NULL, unlike Empty, which becomes 0, False or an empty
    // string.
    if (v.kind == Value::Null)
        return vt == VT_NULL ? (result->vt = VT_NULL, S_OK) : DISP_E_TYPEMISMATCH;
    if (vt & VT_ARRAY) {
        // Arrays are copied whole and their elements are not converted, so the element types have
        // to match exactly.
        if (v.kind != Value::Array || v.arrayType != (vt & VT_TYPEMASK))
            return DISP_E_TYPEMISMATCH;
        SAFEARRAY* copy = nullptr;
        HRESULT hr = SafeArrayCopy(v.array, &copy);
        if (FAILED(hr))
            return hr;
        result->vt = vt;
        result->parray = copy;
        return S_OK;
    }
    if (v.kind == Value::Array || v.kind == Value::Other)
        return DISP_E_TYPEMISMATCH;
    // Parsing overwrites this copy while v keeps describing the source, so the tests on v.kind
    // below still see Text.
    Value number = v;
    switch (vt) {
    case VT_EMPTY: result->vt = VT_EMPTY; return S_OK;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_UI8:
        if (v.kind == Value::Text) {
            HRESULT hr = ParseNumber(v.s, number);
            if (FAILED(hr))
                return hr;
        }
        return ToInteger(number, vt, result);
    case VT_R4:
    case VT_R8:
    case VT_DATE: {
        if (v.kind == Value::Text) {
            HRESULT hr = ParseNumber(v.s, number);
            // Error and Unknown are among the kinds refused here; RealOf would otherwise turn them
            // into 0.
            if (FAILED(hr))
                return hr;
        } else if (v.kind != Value::Empty && v.kind != Value::Signed && v.kind != Value::Unsigned &&
                   v.kind != Value::Real && v.kind != Value::Bool) {
            return DISP_E_TYPEMISMATCH;
        }
        const double d = RealOf(number);
        if (vt == VT_R4) {
            // A finite value beyond the float range is an overflow, while an infinity or NaN in
            // the source passes through.
            if (std::isfinite(d) && std::fabs(d) > FLT_MAX)
                return DISP_E_OVERFLOW;
            result->fltVal = static_cast<float>(d);
        } else if (vt == VT_R8) {
            result->dblVal = d;
        } else {
            result->date = d;
        }
        result->vt = vt;
        return S_OK;
    }
    case VT_BOOL:
        if (v.kind == Value::Text) {
            // The words are tried first and any other text must be a number, so "TRUE" and "2"
            // give True, "0" gives False, and "yes" is a mismatch.
            if (EqualsNoCase(v.s, "true")) {
                number.kind = Value::Bool;
                number.i = -1;
            } else if (EqualsNoCase(v.s, "false")) {
                number.kind = Value::Bool;
                number.i = 0;
            } else {
                HRESULT hr = ParseNumber(v.s, number);
                if (FAILED(hr))
                    return hr;
            }
        }
        switch (number.kind) {
        case Value::Empty: result->boolVal = VARIANT_FALSE; break;
        case Value::Bool:
        case Value::Signed: result->boolVal = number.i != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
        case Value::Unsigned: result->boolVal = number.u != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
        case Value::Real: result->boolVal = number.d != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
        default: return DISP_E_TYPEMISMATCH;
        }
        result->vt = VT_BOOL;
        return S_OK;
    case VT_BSTR: {
        BSTR s = nullptr;
        HRESULT hr = ToText(v, flags, v.type, s);
        if (FAILED(hr))
            return hr;
        result->vt = VT_BSTR;
        result->bstrVal = s;
        return S_OK;
    }
    case VT_ERROR:
        // Error codes do not mix with numbers: ToInteger refuses this kind, and here nothing else
        // is accepted.
        if (v.kind != Value::Error)
            return DISP_E_TYPEMISMATCH;
        result->vt = VT_ERROR;
        result->scode = static_cast<SCODE>(v.i);
        return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        if (v.kind != Value::Unknown && v.kind != Value::Dispatch)
            return DISP_E_TYPEMISMATCH;
        IUnknown* out = nullptr;
        // A null object stays a null pointer of the requested type. Otherwise QueryInterface
        // supplies a reference that result owns.
        if (v.unk != nullptr) {
            HRESULT hr =
                v.unk->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, reinterpret_cast<void**>(&out));
            if (FAILED(hr))
                return E_NOINTERFACE;
        }
        result->vt = vt;
        if (vt == VT_DISPATCH)
            result->pdispVal = static_cast<IDispatch*>(out);
        else
            result->punkVal = out;
        return S_OK;
    }
    default: return DISP_E_BADVARTYPE;
    }
}

} // namespace

void VariantInit(VARIANTARG* pvarg)
{
    // Zeroing the whole structure sets vt to VT_EMPTY, which is 0. Old contents are not released,
    // so a VARIANT that owns something needs VariantClear.
    if (pvarg != nullptr)
        std::memset(pvarg, 0, sizeof *pvarg);
}

HRESULT VariantClear(VARIANTARG* pvarg)
{
    if (pvarg == nullptr)
        return E_INVALIDARG;
    const VARTYPE vt = pvarg->vt;
    // An unknown type is refused before any payload is touched, since the bytes could not be told
    // apart from a pointer.
    if (!IsValidVariantType(vt))
        return DISP_E_BADVARTYPE;
    // A by-reference VARIANT does not own what it points at, so it is just reset.
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            // If the array cannot be destroyed, pvarg keeps its type and contents.
            HRESULT hr = SafeArrayDestroy(pvarg->parray);
            if (FAILED(hr))
                return hr;
        } else if (vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            // pdispVal shares this union slot and IDispatch derives from IUnknown, so one call
            // releases either kind.
            if (pvarg->punkVal != nullptr)
                pvarg->punkVal->Release();
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (pvargDest == nullptr || pvargSrc == nullptr)
        return E_INVALIDARG;
    // Copying onto itself must stop here, before the destination is cleared.
    if (pvargDest == pvargSrc)
        return S_OK;
    const VARTYPE vt = pvargSrc->vt;
    if (!IsValidVariantType(vt))
        return DISP_E_BADVARTYPE;
    // The duplicate is completed before the destination is touched, so a failed allocation leaves
    // the destination as it was. A by-reference source keeps its pointer, and both VARIANTs then
    // refer to the same data.
    VARIANT copy = *pvargSrc;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
            if (FAILED(hr))
                return hr;
        } else if (vt == VT_BSTR && pvargSrc->bstrVal != nullptr) {
            copy.bstrVal =
                SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal), SysStringByteLen(pvargSrc->bstrVal));
            if (copy.bstrVal == nullptr)
                return E_OUTOFMEMORY;
        } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && pvargSrc->punkVal != nullptr) {
            // The bitwise copy already holds the pointer; this gives it a reference of its own.
            // Taking it before the destination is cleared matters when the destination holds the
            // last reference to the same object.
            pvargSrc->punkVal->AddRef();
        }
    }
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // The destination refused to be cleared, so the duplicate must be given back.
        VariantClear(&copy);
        return hr;
    }
    *pvargDest = copy;
    return S_OK;
}

// Like VariantCopy, but it follows the reference, so the destination owns a value of its own
// instead of a pointer to the source's data.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc)
{
    if (pvarDest == nullptr || pvargSrc == nullptr)
        return E_INVALIDARG;
    if (!(pvargSrc->vt & VT_BYREF))
        return VariantCopy(pvarDest, pvargSrc);
    if (pvargSrc->vt == (VT_BYREF | VT_VARIANT)) {
        if (pvargSrc->pvarVal == nullptr)
            return E_INVALIDARG;
        // Just one level is followed; a reference to another reference is an error.
        if (pvargSrc->pvarVal->vt & VT_BYREF)
            return E_INVALIDARG;
        return VariantCopy(pvarDest, pvargSrc->pvarVal);
    }
    if (!IsValidVariantType(pvargSrc->vt))
        return DISP_E_BADVARTYPE;
    if (pvargSrc->byref == nullptr)
        return E_INVALIDARG;
    // A borrowed view of the referenced data. It must not be cleared, because the string, array or
    // interface in it still belongs to the source.
    VARIANT direct;
    VariantInit(&direct);
    direct.vt = pvargSrc->vt & ~VT_BYREF;
    const VARTYPE base = direct.vt & VT_TYPEMASK;
    if (direct.vt & VT_ARRAY) {
        direct.parray = *pvargSrc->pparray;
    } else {
        // The size must match the referenced object, because reading more than a VT_I2's 2 bytes,
        // for example, would run past it.
        std::size_t size;
        switch (base) {
        case VT_I1:
        case VT_UI1: size = 1; break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL: size = 2; break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR: size = 4; break;
        case VT_BSTR:
        case VT_UNKNOWN:
        case VT_DISPATCH: size = sizeof(void*); break;
        case VT_DECIMAL: size = 16; break;
        default: size = 8; break;
        }
        // The simple payload fields start at the same union address as llVal, so the bytes land in
        // the field that direct.vt selects.
        std::memcpy(&direct.llVal, pvargSrc->byref, size);
    }
    // Copy from the stack view so strings, references and arrays are duplicated.
    return VariantCopy(pvarDest, &direct);
}

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID, USHORT wFlags, VARTYPE vt)
{
    if (pvargDest == nullptr || pvarSrc == nullptr)
        return E_INVALIDARG;
    // The target must be a value type: no references, no unknown modifier bits, and VT_VARIANT
    // just as an array element.
    if ((vt & VT_BYREF) || (vt & ~(VT_TYPEMASK | VT_ARRAY)) || ((vt & VT_TYPEMASK) == VT_VARIANT && !(vt & VT_ARRAY)))
        return DISP_E_BADVARTYPE;
    Value v;
    // Reading comes before the same-type shortcut, so a bad type or a null reference is reported
    // in that case too.
    HRESULT hr = Read(pvarSrc, v);
    if (FAILED(hr))
        return hr;
    // Same type and not by reference: a plain copy.
    if (pvarSrc->vt == vt)
        return pvargDest == pvarSrc ? S_OK : VariantCopy(pvargDest, pvarSrc);
    // The result is built in a local first, so a failed conversion leaves the destination
    // unchanged.
    VARIANT result;
    VariantInit(&result);
    hr = Convert(&result, v, wFlags, vt);
    if (FAILED(hr))
        return hr;
    // The source may be the destination: clear only after the conversion read it.
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        // The destination still holds its old value, so the converted one has no owner and is
        // released.
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
