// The generated tables for the test server's description: identities, slot and
// DISPID numbering, property pairs, coclass registration data.
#include <gtest/gtest.h>

#include "ComTestServer.h"
#include "com/typelib.h"

using namespace com::typelib;

namespace {

TEST(Typelib, ConstantsKeepTheDescribedGuids)
{
    // {F7A67DF8-336C-42A3-A76C-C17A39B5569F}
    EXPECT_EQ(IID_ICounter.Data1, 0xF7A67DF8u);
    EXPECT_EQ(IID_ICounter.Data2, 0x336C);
    EXPECT_EQ(IID_ICounter.Data3, 0x42A3);
    // Data4 holds the last two groups of the GUID text as single bytes in written order: A76C,
    // then C17A39B5569F.
    const BYTE tail[8] = {0xA7, 0x6C, 0xC1, 0x7A, 0x39, 0xB5, 0x56, 0x9F};
    EXPECT_EQ(0, memcmp(IID_ICounter.Data4, tail, 8));
    // Addresses are compared, not values: __uuidof must yield the named constant itself and not an
    // equal copy.
    EXPECT_EQ(&__uuidof(ICounterEx), &IID_ICounterEx);
    EXPECT_EQ(&__uuidof(_ITickEvents), &DIID__ITickEvents);
    EXPECT_EQ(InfoOf<ICounter>().iid, &IID_ICounter);
}

TEST(Typelib, SlotsContinueTheBaseAndDispidsAreNumberedByDepth)
{
    const InterfaceInfo& ex = InfoOf<ICounterEx>();
    ASSERT_EQ(ex.base, &InfoOf<ICounter>());
    EXPECT_EQ(ex.kind, InterfaceKind::Dual);
    // ICounter has 8 methods in slots 7..14, so ICounterEx starts at 15.
    EXPECT_EQ(InfoOf<ICounter>().methods[0].slot, 7);
    // IUnknown takes slots 0 to 2 and IDispatch 3 to 6, so ICounter starts at 7, and 7 + 8 = 15.
    EXPECT_EQ(ex.methods[0].slot, 15);
    // Methods without an id: 0x60000000 + (levels above IUnknown << 16) + index.
    EXPECT_EQ(ex.methods[1].dispid, 0x60030000);
    // ICounterEx is three levels above IUnknown (IDispatch, ICounter, itself), which gives
    // 0x60030000. The index is not the array position: methods[1] has index 0 and methods[2] index
    // 1, so methods[0] is not counted.
    EXPECT_EQ(ex.methods[2].dispid, 0x60030001);
    const InterfaceInfo& raw = InfoOf<IRawAccess>();
    EXPECT_EQ(raw.kind, InterfaceKind::Custom);
    // A custom interface directly on IUnknown starts right after its three methods. It is one
    // level up, so its first numbered method gets 0x60010000.
    EXPECT_EQ(raw.methods[0].slot, 3);
    EXPECT_EQ(raw.methods[0].dispid, 0x60010000);
    // A slot of -1 marks a method that has no vtable entry and is reached through
    // IDispatch::Invoke.
    EXPECT_EQ(InfoOf<_ITickEvents>().methods[0].slot, -1);
}

TEST(Typelib, LookupsSearchBasesAndIgnoreCase)
{
    const InterfaceInfo& ex = InfoOf<ICounterEx>();
    // A property's getter and setter share one DISPID, so the id alone is ambiguous and the invoke
    // kind selects the entry. Asking for id 3 as a plain method therefore finds nothing.
    const MethodInfo* get = FindMethod(ex, 3, DISPATCH_PROPERTYGET);
    const MethodInfo* put = FindMethod(ex, 3, DISPATCH_PROPERTYPUT);
    ASSERT_NE(get, nullptr);
    ASSERT_NE(put, nullptr);
    EXPECT_NE(get, put);
    EXPECT_EQ(FindMethod(ex, 3, DISPATCH_METHOD), nullptr);
    EXPECT_EQ(FindMethodByName(ex, u"dEsCrIbE")->dispid, 4);
    EXPECT_EQ(FindMethodByName(ex, u"ADDWIDE")->dispid, 100);
    EXPECT_EQ(FindMethodByName(ex, u"Nothing"), nullptr);

    // The getter's result is described as an ordinary parameter, an out pointer marked as the
    // return value. The indirection of 1 counts that one pointer level.
    const ParamInfo& retval = get->params[0];
    EXPECT_EQ(retval.flags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
    EXPECT_EQ(retval.indirection, 1);
    const MethodInfo* partner = FindMethodByName(ex, u"Partner");
    EXPECT_EQ(partner->params[0].vt, VT_DISPATCH);
    // VT_DISPATCH only says that some dispatch interface is passed, so the iid field records which
    // one.
    EXPECT_EQ(partner->params[0].iid, &IID_ICounter);
    // An array type is the element type combined with the VT_ARRAY bit, here an array of 4-byte
    // floats.
    EXPECT_EQ(FindMethodByName(ex, u"Sum")->params[0].vt, VT_ARRAY | VT_R4);
}

TEST(Typelib, CoClassesCarryRegistrationData)
{
    const LibraryInfo& lib = ComTestServer_typeinfo::library;
    EXPECT_EQ(lib.majorVersion, 1);
    EXPECT_EQ(lib.minorVersion, 2);
    EXPECT_EQ(lib.lcid, 0x0409u);
    // The library lookup must return the very table that InfoOf gives, so both routes share one
    // description per interface.
    EXPECT_EQ(FindInterface(lib, IID_ITickSink), &InfoOf<ITickSink>());

    const CoClassInfo* ticker = FindCoClass(lib, CLSID_CTicker);
    ASSERT_NE(ticker, nullptr);
    EXPECT_TRUE(NamesEqual(ticker->progId, u"ComTestTicker.1"));
    EXPECT_TRUE(NamesEqual(ticker->versionIndependentProgId, u"ComTestServer.Ticker"));
    EXPECT_TRUE(NamesEqual(ticker->threadingModel, u"Both"));
    EXPECT_TRUE(NamesEqual(ticker->description, u"The ticker"));
    EXPECT_EQ(FindImplType(*ticker, IMPLTYPEFLAG_FDEFAULT)->iid, &IID_ITicker);
    // Both entries are defaults, and FSOURCE separates them: without it the lookup gives the
    // interface the class implements, with it the events interface the class calls out on.
    EXPECT_EQ(FindImplType(*ticker, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)->iid, &DIID__ITickEvents);

    const CoClassInfo* counter = FindCoClass(lib, CLSID_CCounter);
    ASSERT_NE(counter, nullptr);
    // The description defaults to the class name followed by " Object".
    EXPECT_TRUE(NamesEqual(counter->description, u"CCounter Object"));
    // A coclass without a default event interface is valid, and the lookup reports that with null.
    EXPECT_EQ(FindImplType(*counter, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE), nullptr);
}

} // namespace
