// Lookups over the generated type-information tables.
#pragma once

#include "com/typelib_data.h"

namespace com::typelib {

// The method with this DISPID and one of the invoke kinds in kinds (DISPATCH_* bits),
// searched in the interface and then its bases; nullptr when none matches.
const MethodInfo* FindMethod(const InterfaceInfo& itf, DISPID dispid, WORD kinds) noexcept;

// Case-insensitive (ASCII) lookup of a method or property name; nullptr when absent.
const MethodInfo* FindMethodByName(const InterfaceInfo& itf, const char16_t* name) noexcept;

const InterfaceInfo* FindInterface(const LibraryInfo& lib, REFIID iid) noexcept;
const CoClassInfo* FindCoClass(const LibraryInfo& lib, REFCLSID clsid) noexcept;

// The coclass's implemented interface with the given IMPLTYPEFLAG_ bits set
// (FDEFAULT for the default interface, FDEFAULT|FSOURCE for the default source).
const ImplTypeInfo* FindImplType(const CoClassInfo& coclass, USHORT flags) noexcept;

// Case-insensitive comparison of UTF-16 names in the ASCII range, as name lookups use.
bool NamesEqual(const char16_t* a, const char16_t* b) noexcept;

} // namespace com::typelib
