// The library's contract as hosts see it, from an executable that does not link
// it: every built class made by CoCreateInstance answers its interfaces, every
// method of every dual interface is reached through IDispatch by name and
// DISPID, and the slots the hosts call by number sit where they expect.
#include "Support.h"

#include <map>

#include "com/propbag.h"
#include "com/typelib_data.h"

namespace {

using com::typelib::CoClassInfo;
using com::typelib::InterfaceKind;

TEST(Contract, EveryBuiltClassAnswersItsInterfacesAndEveryMethodThroughIDispatch)
{
    // The loops walk the library's own type information, so a class, interface or method added to
    // that table is covered without an edit here.
    const auto& lib = HarmolithControls_typeinfo::library;
    int built = 0;
    for (USHORT c = 0; c < lib.coclassCount; ++c) {
        const CoClassInfo& cls = *lib.coclasses[c];
        SCOPED_TRACE(std::string(QString::fromUtf16(cls.name).toUtf8().constData()));
        CComPtr<IUnknown> unk;
        HRESULT hr =
            CoCreateInstance(*cls.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unk));
        // E_NOTIMPL marks a class that is listed in the table but not built into this library, and
        // such a class is skipped. Any other failure ends the test. The count of classes that were
        // made is checked at the end.
        if (hr == E_NOTIMPL)
            continue;
        ASSERT_EQ(hr, S_OK);
        ++built;
        CComPtr<IUnknown> byProgId;
        CLSID fromProgId{};
        // The lookup by name has to lead back to the same CLSID as the table, so a host that knows
        // only the version independent ProgID creates the same class.
        ASSERT_EQ(CLSIDFromProgID(cls.versionIndependentProgId, &fromProgId), S_OK);
        EXPECT_TRUE(fromProgId == *cls.clsid);
        for (USHORT i = 0; i < cls.implCount; ++i) {
            const auto& impl = cls.impls[i];
            // A source interface is one the object calls and the host implements. The object is
            // therefore not asked for it directly, only for a connection point that accepts it.
            if (impl.flags & IMPLTYPEFLAG_FSOURCE) {
                // Its events come through a connection point.
                CComPtr<IConnectionPointContainer> cpc;
                ASSERT_EQ(unk->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
                CComPtr<IConnectionPoint> cp;
                EXPECT_EQ(cpc->FindConnectionPoint(*impl.iid, &cp), S_OK);
                continue;
            }
            CComPtr<IUnknown> held; // the interface asked for, whichever it is
            ASSERT_EQ(unk->QueryInterface(*impl.iid, reinterpret_cast<void**>(&held)), S_OK);
            // The pointer came from a query for impl.iid and is only stored as IUnknown, so the
            // cast goes through void* without adjusting the address. It is used as IDispatch in
            // the Dual branch alone, where the interface is known to derive from it. It borrows
            // the reference that held owns, so held must outlive it.
            auto* disp = static_cast<IDispatch*>(static_cast<void*>(held.p));
            if (impl.info && impl.info->kind == InterfaceKind::Dual) {
                for (USHORT m = 0; m < impl.info->methodCount; ++m) {
                    const auto& method = impl.info->methods[m];
                    // GetIDsOfNames takes an array of non-const strings. The cast only satisfies
                    // that signature, and the name still belongs to the type table.
                    LPOLESTR name = const_cast<LPOLESTR>(method.name);
                    DISPID id = 0;
                    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
                    EXPECT_EQ(id, method.dispid);
                    // Property reads are really run, since they take no arguments here. Other
                    // methods are called only if they have parameters to leave out. A method with
                    // none would actually act, so it is checked by name and DISPID alone.
                    if (method.invokeKind == DISPATCH_PROPERTYGET) {
                        DISPPARAMS none{};
                        VARIANT result;
                        VariantInit(&result);
                        EXPECT_EQ(disp->Invoke(method.dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result,
                                               nullptr, nullptr),
                                  S_OK);
                        // The result may own a string or an interface reference, which has to be
                        // freed before the next method reuses the name.
                        VariantClear(&result);
                    } else if (method.paramCount > 0) {
                        // Without its arguments the call is refused by the dispatcher, never run.
                        DISPPARAMS none{};
                        HRESULT hr = disp->Invoke(method.dispid, IID_NULL, 0, method.invokeKind, &none, nullptr,
                                                  nullptr, nullptr);
                        // Either code proves that the call reached the dispatcher and was stopped
                        // over its arguments. Which of the two comes back is left open.
                        EXPECT_TRUE(hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTFOUND)
                            << QString::fromUtf16(method.name).toStdString();
                    }
                }
            }
        }
        // Every control shows itself in a window and takes initialisation data.
        if (*cls.clsid != CLSID_Globals) {
            CComPtr<IUnknown> w, bag;
            EXPECT_EQ(unk->QueryInterface(IID_IWindowedControl, reinterpret_cast<void**>(&w)), S_OK);
            EXPECT_EQ(unk->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
        }
    }
    // Skipped classes leave no failure behind, so without this floor the test would pass even if
    // every class answered E_NOTIMPL.
    EXPECT_GE(built, 3);
}

// The slots hosts call by number (a page's control-property helpers, the
// editor's SetAx* functions, the view's calls in interface order).
TEST(Contract, FixedSlotsSitWhereHostsCallThem)
{
    struct Slot {
        const IID* iid;
        const char16_t* method;
        // Zero-based position in the vtable. IUnknown takes 0 to 2 and IDispatch 3 to 6, so an
        // interface's own first method is at 7 and slot 15 is its ninth.
        SHORT slot;
    };
    const Slot fixed[] = {
        {&IID_IFaderControl, u"GetValue", 15},
        {&IID_IFaderControl, u"SetValue", 16},
        {&IID_IKnobControl, u"GetValue", 15},
        {&IID_IKnobControl, u"SetValue", 16},
        {&IID_IButtonState, u"GetState", 9},
        {&IID_IButtonState, u"SetState", 10},
        {&IID_ICaptionControl, u"SetCaption", 8},
        {&IID_IToggleControl, u"SetToggleState", 7},
        {&IID_IImageButton, u"SetImage", 8},
        {&IID_IImageButton, u"SetPressed", 11},
        {&IID_IWaveformControl, u"GetSelectionBegin", 7},
        {&IID_IWaveformControl, u"SetScrollMode", 37},
        {&IID_IRulerControl, u"SetRangeBegin", 7},
        {&IID_IRulerControl, u"SetWaveform", 17},
        {&IID_IScaleControl, u"SetMinimum", 7},
        {&IID_IScaleControl, u"SetDecibelAxis", 17},
        {&IID_INewsControl, u"SetFeedAddress", 7},
        {&IID_INewsControl, u"SetBuildNumber", 12},
        {&IID_IControlGlobals, u"SetPicture", 7},
        {&IID_IControlGlobals, u"CopyPicture", 8},
    };
    const auto& lib = HarmolithControls_typeinfo::library;
    for (const Slot& s : fixed) {
        const com::typelib::InterfaceInfo* info = nullptr;
        for (USHORT i = 0; i < lib.interfaceCount; ++i)
            if (*lib.interfaces[i]->iid == *s.iid)
                info = lib.interfaces[i];
        // A null here means the library's table has no interface with that IID. The assertion
        // leaves the whole test, because the loop below reads through info.
        ASSERT_NE(info, nullptr);
        bool found = false;
        for (USHORT m = 0; m < info->methodCount; ++m)
            if (std::u16string_view(info->methods[m].name) == std::u16string_view(s.method)) {
                EXPECT_EQ(info->methods[m].slot, s.slot) << QString::fromUtf16(s.method).toStdString();
                // Recorded apart from the slot comparison, so that a renamed or removed method
                // fails instead of simply matching nothing.
                found = true;
            }
        EXPECT_TRUE(found);
    }
}

// The 31 waveform methods in the order the view was written against.
TEST(Contract, WaveformInterfaceKeepsTheViewsOrder)
{
    const char16_t* order[] = {u"GetSelectionBegin",
                               u"SetSelectionBegin",
                               u"GetSelectionEnd",
                               u"SetSelectionEnd",
                               u"GetViewBegin",
                               u"SetViewBegin",
                               u"GetViewEnd",
                               u"SetViewEnd",
                               u"GetCursor",
                               u"SetCursor",
                               u"GetZoomMode",
                               u"SetZoomMode",
                               u"SetAudio",
                               u"Play",
                               u"Stop",
                               u"GetLength",
                               u"GetChannelMask",
                               u"SetChannelMask",
                               u"ZoomIn",
                               u"ZoomOut",
                               u"IsPlaying",
                               u"GetVerticalZoom",
                               u"SetVerticalZoom",
                               u"GetScrubMode",
                               u"SetScrubMode",
                               u"SetChannelSelection",
                               u"Pause",
                               u"SetDragAndDrop",
                               u"SetGridLines",
                               u"SetPlayFromCursor",
                               u"SetScrollMode"};
    const auto& info = com::typelib::InfoOf<IWaveformControl>();
    // This has to stop the test on a mismatch, since the loop below reads 31 entries without
    // checking the count again.
    ASSERT_EQ(info.methodCount, 31);
    for (int i = 0; i < 31; ++i) {
        EXPECT_EQ(std::u16string_view(info.methods[i].name), std::u16string_view(order[i]));
        // Index 0 is slot 7 and index 30 is slot 37, which agrees with SetScrollMode in the table
        // above. A method inserted in the middle would shift every later slot, so a new one can
        // only go at the end.
        EXPECT_EQ(info.methods[i].slot, 7 + i);
    }
}

} // namespace
