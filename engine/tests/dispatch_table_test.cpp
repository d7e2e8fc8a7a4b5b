// For every method of every dual interface of the engine: a call through IDispatch::Invoke,
// found by name, reaches the vtable slot the description gives the method. The object under
// test is a bare vtable whose every slot records its own index.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Quillon.h"
#include "com/atl/base.h"
#include "com/typelib.h"
#include "win/strings.h"

using namespace com::typelib;

namespace {

constexpr int kSlots = 64;
int g_lastSlot = -1;

template <int N> HRESULT Slot(void*)
{
    g_lastSlot = N;
    return S_OK;
}

// Two words before the slots stand where a C++ vtable keeps its offset and type, so the
// sanitizer's type check finds a class that is none of the interfaces (exempt by name).
struct NotAClass {};

template <std::size_t... I> std::array<const void*, kSlots + 2> MakeTable(std::index_sequence<I...>)
{
    return {nullptr, &typeid(NotAClass), reinterpret_cast<const void*>(&Slot<static_cast<int>(I)>)...};
}

struct FakeObject {
    const void* const* vtable;
};

// Storage an argument points at, large enough for any value the engine's methods take.
struct Cell {
    alignas(16) unsigned char bytes[32] = {};
};

// Builds the arguments of one call from the method's declared parameters, last first.
struct Arguments {
    std::vector<VARIANT> args;
    std::vector<Cell> cells;
    std::vector<SAFEARRAY*> arrays;
    std::vector<CComBSTR> strings;
    std::vector<BSTR*> guidCells; // a GUID result comes back as a new string in its cell

    explicit Arguments(const MethodInfo& m)
    {
        cells.resize(m.paramCount);
        for (int p = static_cast<int>(m.paramCount) - 1; p >= 0; --p) {
            const ParamInfo& info = m.params[p];
            if (info.flags & PARAMFLAG_FRETVAL)
                continue; // comes back as the result
            VARIANT v;
            VariantInit(&v);
            // A GUID travels as its braced string.
            const bool guid = info.vt == VT_CLSID ||
                              (info.vt == VT_USERDEFINED && info.typeName && std::u16string(info.typeName) == u"GUID");
            const VARTYPE vt = guid ? static_cast<VARTYPE>(VT_BSTR) : info.vt;
            void* cell = cells[static_cast<std::size_t>(p)].bytes;
            if (info.vt & VT_ARRAY) {
                SAFEARRAY* psa = SafeArrayCreateVector(static_cast<VARTYPE>(info.vt & ~VT_ARRAY), 0, 4);
                arrays.push_back(psa);
                if (info.indirection > 0) {
                    *static_cast<SAFEARRAY**>(cell) = nullptr;
                    v.vt = static_cast<VARTYPE>(info.vt | VT_BYREF);
                    v.byref = cell;
                } else {
                    v.vt = info.vt;
                    v.parray = psa;
                }
            } else if (info.indirection > 0 || (info.flags & PARAMFLAG_FOUT)) {
                v.vt = static_cast<VARTYPE>(vt | VT_BYREF);
                if (guid) {
                    *static_cast<BSTR*>(cell) = strings.emplace_back(u"{00000000-0000-0000-0000-000000000000}");
                    guidCells.push_back(static_cast<BSTR*>(cell));
                }
                v.byref = cell;
            } else if (guid) {
                v.vt = VT_BSTR;
                v.bstrVal = strings.emplace_back(u"{00000000-0000-0000-0000-000000000000}");
            } else {
                v.vt = vt; // zero of the type; null for strings and interfaces
            }
            args.push_back(v);
        }
    }
    ~Arguments()
    {
        for (BSTR* cell : guidCells)
            if (std::none_of(strings.begin(), strings.end(), [&](const CComBSTR& s) { return s.m_str == *cell; })) {
                CComBSTR returned; // a string the call left in the cell
                returned.Attach(*cell);
            }
        for (SAFEARRAY* psa : arrays)
            SafeArrayDestroy(psa);
    }
};

std::string Name(const char16_t* s) { return win::Utf16ToUtf8(s ? s : u""); }

} // namespace

TEST(DispatchTable, EveryMethodByNameReachesItsSlot)
{
    static const auto table = MakeTable(std::make_index_sequence<kSlots>{});
    FakeObject object{table.data() + 2};
    const LibraryInfo& lib = Quillon_typeinfo::library;
    int checked = 0;
    for (USHORT i = 0; i < lib.interfaceCount; ++i) {
        const InterfaceInfo& itf = *lib.interfaces[i];
        if (itf.kind != InterfaceKind::Dual)
            continue;
        ASSERT_NE(itf.invoke, nullptr) << Name(itf.name);
        for (USHORT k = 0; k < itf.methodCount; ++k) {
            const MethodInfo& m = itf.methods[k];
            SCOPED_TRACE(Name(itf.name) + "::" + Name(m.name));
            // A property's get and put share a name and a DISPID; the invoke kind tells them apart.
            const MethodInfo* byName = FindMethodByName(itf, m.name);
            ASSERT_NE(byName, nullptr);
            ASSERT_EQ(byName->dispid, m.dispid);
            ASSERT_EQ(FindMethod(itf, byName->dispid, m.invokeKind), &m);
            ASSERT_LT(m.slot, kSlots);
            Arguments a(m);
            DISPPARAMS params{a.args.empty() ? nullptr : a.args.data(), nullptr, static_cast<UINT>(a.args.size()), 0};
            DISPID put = DISPID_PROPERTYPUT;
            if (m.invokeKind == DISPATCH_PROPERTYPUT) {
                params.rgdispidNamedArgs = &put;
                params.cNamedArgs = 1;
            }
            VARIANT result;
            VariantInit(&result);
            UINT argErr = 0;
            g_lastSlot = -1;
            const HRESULT hr = itf.invoke(&object, byName->dispid, m.invokeKind, &params, &result, nullptr, &argErr);
            EXPECT_EQ(hr, S_OK) << "argument " << argErr;
            EXPECT_EQ(g_lastSlot, m.slot);
            VariantClear(&result);
            ++checked;
        }
    }
    EXPECT_GT(checked, 200);
}
