/*
 * Looks up entries in type descriptions held as plain tables: methods by dispatch id or name, and
 * interfaces, classes and implemented interfaces within them. The lookups are linear scans that
 * return a pointer into the caller's tables, or null when nothing matches, so nothing is allocated
 * or freed here. Method lookups climb from an interface through its base chain, and name matching
 * folds ASCII letters only.
 */
#include "com/typelib.h"

namespace com::typelib {

namespace {
char16_t Fold(char16_t c) noexcept { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }
} // namespace

// Two nulls are equal, but a null differs from an empty string.
bool NamesEqual(const char16_t* a, const char16_t* b) noexcept
{
    if (a == nullptr || b == nullptr)
        return a == b;
    for (;; ++a, ++b) {
        if (Fold(*a) != Fold(*b))
            return false;
        if (*a == 0)
            return true;
    }
}

const MethodInfo* FindMethod(const InterfaceInfo& itf, DISPID dispid, WORD kinds) noexcept
{
    // The derived interface is searched first, so its entry hides a matching one in a base.
    for (const InterfaceInfo* i = &itf; i != nullptr; i = i->base) {
        for (USHORT k = 0; k < i->methodCount; ++k) {
            const MethodInfo& m = i->methods[k];
            if (m.dispid == dispid && (m.invokeKind & kinds) != 0)
                return &m;
        }
    }
    return nullptr;
}

const MethodInfo* FindMethodByName(const InterfaceInfo& itf, const char16_t* name) noexcept
{
    for (const InterfaceInfo* i = &itf; i != nullptr; i = i->base) {
        for (USHORT k = 0; k < i->methodCount; ++k) {
            if (NamesEqual(i->methods[k].name, name))
                return &i->methods[k];
        }
    }
    return nullptr;
}

const InterfaceInfo* FindInterface(const LibraryInfo& lib, REFIID iid) noexcept
{
    for (USHORT k = 0; k < lib.interfaceCount; ++k) {
        if (*lib.interfaces[k]->iid == iid)
            return lib.interfaces[k];
    }
    return nullptr;
}

const CoClassInfo* FindCoClass(const LibraryInfo& lib, REFCLSID clsid) noexcept
{
    for (USHORT k = 0; k < lib.coclassCount; ++k) {
        if (*lib.coclasses[k]->clsid == clsid)
            return lib.coclasses[k];
    }
    return nullptr;
}

const ImplTypeInfo* FindImplType(const CoClassInfo& coclass, USHORT flags) noexcept
{
    // Both bits must agree, so flags of 0 finds an entry with neither bit set.
    const USHORT mask = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
    for (USHORT k = 0; k < coclass.implCount; ++k) {
        if ((coclass.impls[k].flags & mask) == (flags & mask))
            return &coclass.impls[k];
    }
    return nullptr;
}

} // namespace com::typelib
