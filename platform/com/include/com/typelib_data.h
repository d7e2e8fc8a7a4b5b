// Type information as plain constant tables. The type-library generator emits one
// set per description; IDispatch, ITypeInfo, IProvideClassInfo and registration
// read them, so nothing about an interface is written twice.
#pragma once

#include "com/automation.h"

namespace com::typelib {

struct LibraryInfo;
struct InterfaceInfo;

struct ParamInfo {
    const char16_t* name;
    VARTYPE vt; // automation type of the value: VT_I4, VT_BSTR, VT_ARRAY|VT_R4, VT_UNKNOWN...
    USHORT indirection; // pointer levels on top of the value: [out] LONG* has 1
    USHORT flags; // PARAMFLAG_FIN, _FOUT, _FRETVAL, _FOPT
    const IID* iid; // interface types: the interface's IID, else nullptr
    const char16_t* typeName; // the type as written in the description ("LONGLONG", "IAudioReader")
};

enum class InterfaceKind : USHORT {
    Custom = 0, // vtable only, derived from IUnknown
    Dual = 1, // vtable and IDispatch
    DispInterface = 2, // IDispatch only (event interfaces)
};

// invoke kinds match DISPATCH_METHOD, _PROPERTYGET, _PROPERTYPUT, _PROPERTYPUTREF
struct MethodInfo {
    const char16_t* name;
    DISPID dispid;
    USHORT invokeKind;
    SHORT slot; // vtable index counting IUnknown's three; -1 in a dispinterface
    USHORT paramCount;
    const ParamInfo* params; // declaration order
    const char16_t* helpString;
};

// Calls the method with the given DISPID on instance, which points at the
// interface the table describes. Arguments follow the IDispatch::Invoke rules.
using InvokeFn = HRESULT (*)(void* instance, DISPID dispid, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excepInfo, UINT* argErr);

struct InterfaceInfo {
    const char16_t* name;
    const IID* iid;
    InterfaceKind kind;
    const InterfaceInfo* base; // nullptr when the base is IUnknown or IDispatch
    USHORT methodCount; // this interface's own methods, not its base's
    const MethodInfo* methods;
    const char16_t* helpString;
    const LibraryInfo* library;
    InvokeFn invoke; // dual interfaces; nullptr otherwise
};

struct ImplTypeInfo {
    const char16_t* name;
    const IID* iid;
    const InterfaceInfo* info; // nullptr for an interface declared outside any description
    USHORT flags; // IMPLTYPEFLAG_FDEFAULT, _FSOURCE
};

struct CoClassInfo {
    const char16_t* name;
    const CLSID* clsid;
    const char16_t* progId; // versioned, e.g. "Quillon.EditedAudio.6"; nullptr for none
    const char16_t* versionIndependentProgId; // e.g. "Quillon.EditedAudio"; nullptr for none
    const char16_t* description; // registry description
    const char16_t* helpString; // type-library help string
    const char16_t* threadingModel; // "Apartment", "Both", "Free", "Neutral"; nullptr for none
    USHORT implCount;
    const ImplTypeInfo* impls;
    const LibraryInfo* library;
};

struct LibraryInfo {
    const char16_t* name;
    const GUID* libid;
    USHORT majorVersion;
    USHORT minorVersion;
    LCID lcid;
    const char16_t* helpString;
    USHORT interfaceCount;
    const InterfaceInfo* const* interfaces;
    USHORT coclassCount;
    const CoClassInfo* const* coclasses;
};

// The table of an interface type, set by the generated header's specialisation.
template <class T> inline constexpr const InterfaceInfo* kInfoOf = nullptr;

template <class T> const InterfaceInfo& InfoOf() noexcept
{
    static_assert(kInfoOf<T> != nullptr, "no type information is declared for this interface");
    return *kInfoOf<T>;
}

} // namespace com::typelib
