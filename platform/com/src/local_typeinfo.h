// Type information objects for proxies. They are made by the object model's static
// part, which registers its makers with the runtime here. Internal to platform/com.
#pragma once

#include "com/typelib_data.h"

struct ITypeInfo;

namespace com::local {

using InterfaceTypeInfoFn = ITypeInfo* (*)(const typelib::InterfaceInfo&);
using CoClassTypeInfoFn = ITypeInfo* (*)(const typelib::CoClassInfo&);

// A copy of the static part offers its makers; the first stays until that copy goes.
void OfferTypeInfoMakers(InterfaceTypeInfoFn itf, CoClassTypeInfoFn coclass);
void WithdrawTypeInfoMakers(InterfaceTypeInfoFn itf);

// An added reference to the table's type information; TYPE_E_ELEMENTNOTFOUND without a maker.
HRESULT TypeInfoOfInterface(const typelib::InterfaceInfo& info, ITypeInfo** out);
HRESULT TypeInfoOfCoClass(const typelib::CoClassInfo& info, ITypeInfo** out);

} // namespace com::local
