// The engine's type library as callers and stored data know it: identities, the interface mix,
// slot order, DISPIDs and the quirks that must stay.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Quillon.h"
#include "com/typelib.h"

using namespace com::typelib;

namespace {

// Each UTF-16 unit is cut to one char, which is right only for ASCII text such as the strings
// compared here. A null pointer gives an empty string.
std::string Utf8(const char16_t* s)
{
    std::string out;
    for (; s && *s; ++s)
        out += static_cast<char>(*s);
    return out;
}

// The vtable slot at which an interface's own methods begin. A root interface starts after the 3
// methods of IUnknown if it is custom, otherwise after the 7 of IDispatch; a derived one starts
// where its base ends. For example, a dual interface whose dual root has 5 methods starts at 7 + 5
// = 12.
int FirstSlot(const InterfaceInfo& itf)
{
    if (!itf.base)
        return itf.kind == InterfaceKind::Custom ? 3 : 7;
    return FirstSlot(*itf.base) + itf.base->methodCount;
}

} // namespace

TEST(EngineTypelib, LibraryAndInterfaceMix)
{
    const LibraryInfo& lib = Quillon_typeinfo::library;
    EXPECT_EQ(Utf8(lib.name), "Quillon");
    EXPECT_EQ(Utf8(lib.helpString), "Quillon 6.0 Type Library");
    EXPECT_EQ(lib.majorVersion, 1);
    EXPECT_EQ(lib.minorVersion, 0);
    EXPECT_EQ(lib.lcid, 0x0409u);
    EXPECT_EQ(lib.libid->Data1, 0x7E8D3E4Eu);
    // The counts are pinned, so an interface added to the library must change this number and one
    // of the three tallies below: 54 + 2 + 2 = 58.
    ASSERT_EQ(lib.interfaceCount, 58);
    ASSERT_EQ(lib.coclassCount, 43);
    int dual = 0, custom = 0, disp = 0;
    std::set<std::string> customNames;
    for (USHORT i = 0; i < lib.interfaceCount; ++i) {
        const InterfaceInfo& itf = *lib.interfaces[i];
        switch (itf.kind) {
        case InterfaceKind::Dual: ++dual; break;
        case InterfaceKind::Custom:
            ++custom;
            customNames.insert(Utf8(itf.name));
            break;
        case InterfaceKind::DispInterface: ++disp; break;
        }
        // Slots run on from the base without gaps.
        for (USHORT m = 0; m < itf.methodCount; ++m) {
            // A dispinterface is called through IDispatch::Invoke and has no vtable slots of its
            // own to check.
            if (itf.kind != InterfaceKind::DispInterface) {
                EXPECT_EQ(itf.methods[m].slot, FirstSlot(itf) + m) << Utf8(itf.name);
            }
        }
    }
    EXPECT_EQ(dual, 54);
    EXPECT_EQ(custom, 2);
    EXPECT_EQ(disp, 2);
    EXPECT_EQ(customNames, (std::set<std::string>{"IPeakReader", "IAbstractData"}));
}

TEST(EngineTypelib, DispidsAndDeclaredTypesCallersRelyOn)
{
    const InterfaceInfo& ea = InfoOf<IEditedAudio>();
    // Compares addresses: the base must be the very info object that InfoOf returns, not an equal
    // copy.
    ASSERT_EQ(ea.base, &InfoOf<IEditManager>());
    EXPECT_EQ(FindMethodByName(ea, u"play")->dispid, 12);
    // Names match without regard to case, as Automation clients expect, so both spellings must
    // find the same method.
    EXPECT_EQ(FindMethodByName(ea, u"PLAY")->slot, 23);
    EXPECT_EQ(FindMethodByName(ea, u"InitChange")->dispid, 100); // from the base
    // ReadWaveplot declares 16-bit elements although callers pass float arrays.
    EXPECT_EQ(FindMethodByName(ea, u"ReadWaveplot")->params[2].vt, VT_ARRAY | VT_I2);
    // The pool's DISPIDs skip 6.
    const InterfaceInfo& pool = InfoOf<IAudioPool>();
    EXPECT_EQ(FindMethodByName(pool, u"CreateLastReader")->dispid, 5);
    EXPECT_EQ(FindMethodByName(pool, u"SetBitDepth")->dispid, 7);
    EXPECT_EQ(FindMethodByName(pool, u"RecoverFromTempFiles")->slot, 15);
    const InterfaceInfo& pw = InfoOf<IProcessWriter>();
    // DISPID and slot are pinned separately because late-bound callers use the first and compiled
    // callers the second, and neither number follows from the other.
    EXPECT_EQ(FindMethodByName(pw, u"SetTargetWriter")->dispid, 100);
    EXPECT_EQ(FindMethodByName(pw, u"SetTargetWriter")->slot, 12);
    EXPECT_EQ(InfoOf<_IEAUndoEvents>().methods[0].paramCount, 2);
    EXPECT_EQ(*InfoOf<_IEAUpdateEvents>().iid, DIID__IEAUpdateEvents);
    EXPECT_EQ(DIID__IEAUpdateEvents.Data1, 0xB5B4DEBDu);
}

TEST(EngineTypelib, CoclassIdentities)
{
    struct Case {
        const CoClassInfo* cls;
        const char* progId;
        const char* vi;
        const char* help;
        const char* threading;
    };
    // The first row's versioned ProgID has no dot after "Quillon", while its version-independent
    // one does. Both spellings are pinned as they stand.
    const Case cases[] = {
        {&Quillon_typeinfo::CMixReader, "QuillonMixReader.6", "Quillon.MixReader", "MixReader Class", "Apartment"},
        {&Quillon_typeinfo::CAACExport, "Quillon.AACExportFilter.6", "Quillon.AACExportFilter", "AACExport Class",
         "Apartment"},
        {&Quillon_typeinfo::CMFImport, "Quillon.MediaFoundationImport.6", "Quillon.MediaFoundationImport",
         "MediaFoundationImport Class", "Apartment"},
        {&Quillon_typeinfo::CAudioPool, "Quillon.AudioPool.6", "Quillon.AudioPool", "AudioPool Class", "Both"},
        {&Quillon_typeinfo::CASIOPlayback, "Quillon.ASIOPlayback.6", "Quillon.ASIOPlayback", "ASIOPlayback Class",
         "Both"},
        {&Quillon_typeinfo::CEditedAudio, "Quillon.EditedAudio.6", "Quillon.EditedAudio", "EditedAudio Class",
         "Apartment"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8(c.cls->progId), c.progId);
        EXPECT_EQ(Utf8(c.cls->versionIndependentProgId), c.vi);
        EXPECT_EQ(Utf8(c.cls->helpString), c.help);
        EXPECT_EQ(Utf8(c.cls->threadingModel), c.threading);
        // The description is not listed in the table because it follows from the class name.
        EXPECT_EQ(Utf8(c.cls->description), Utf8(c.cls->name) + " Object");
    }
    EXPECT_EQ(CLSID_CMixReader.Data1, 0x1C5F3D89u);
    const ImplTypeInfo* src =
        FindImplType(Quillon_typeinfo::CEditedAudio, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(*src->iid, DIID__IEAUpdateEvents);
    // The event interface found above is flagged as default too, so this lookup must not settle
    // for an entry that merely includes the flag.
    const ImplTypeInfo* def = FindImplType(Quillon_typeinfo::CEditedAudio, IMPLTYPEFLAG_FDEFAULT);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(*def->iid, IID_IAudioReader);
    int both = 0;
    for (USHORT i = 0; i < Quillon_typeinfo::library.coclassCount; ++i)
        both += Utf8(Quillon_typeinfo::library.coclasses[i]->threadingModel) == "Both";
    // The table above already holds two classes marked "Both", so this total also proves that no
    // other coclass is.
    EXPECT_EQ(both, 2);
}
