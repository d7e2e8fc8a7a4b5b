// The contract's identities, checked against a table transcribed from the contract:
// a typo in an IID, CLSID, ProgID or parameter-block size silently breaks stored
// chains, presets and every client.
#include "TransformClasses.h"
#include "Zezevezovi5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// One interface as clients rely on it: its identity, whether scripts can reach it through
// IDispatch, and the layout of its method table.
struct InterfaceRow {
    const char16_t* name;
    // Registry form without braces, which is the form ParseGuid reads.
    const char* iid;
    bool dual;
    // The order is part of the contract, because a compiled client calls a method by its position.
    // Swapping two names here is a different interface, even under the same IID.
    std::vector<const char16_t*> methods;
};

// One creatable class with the identities under which it is registered and stored.
struct CoClassRow {
    const char16_t* name;
    const char* clsid;
    // Kept apart from the class name because it cannot be derived from it in every row:
    // CSReverbTransform registers as ReverbTransform, without the \"S\".
    const char16_t* progIdName;
    // Size of the parameter block in bytes, or -1 for a class without one, as in the page and
    // manager rows. The size of a transform is part of its stored format, so a change makes
    // existing settings unreadable.
    LONG settings;
};

// Rows are found by name, so their order is free, but their number is compared with the library. A
// new interface therefore needs a row here as well as its definition.
const std::vector<InterfaceRow> kInterfaces = {
    {u"IAudioTransform",
     "5BDE14C4-108D-A903-FCEE-73C6D5B17E19",
     false,
     {u"Transform", u"GetEndOfStream", u"GetPages", u"Reset", u"Initialize", u"WriteToStream", u"ReadFromStream",
      u"GetMaxSettingsLength", u"GetParameters", u"SetParameters", u"GetName", u"SetSection", u"GetSection"}},
    {u"ITransformBypass", "B48709B2-BB77-DA57-CA76-CEB3F6E38B5D", false, {u"SetBypassFlag", u"GetBypassFlag"}},
    {u"IStaticFilterPreset",
     "36A22460-0CC9-11D0-8574-00A0C9053912",
     false,
     {u"GetPresetCount", u"GetPresetName", u"UsePreset"}},
    {u"ITransformCallback", "3BDEEA7D-1589-49DE-8039-CD297DE6C9E5", false, {u"SetCallback", u"ClearCallback"}},
    {u"ITransformParams",
     "F595767F-8780-7E3F-1A77-7C617119268E",
     false,
     {u"GetParamCount", u"SetParam", u"GetParam", u"GetParamName"}},
    {u"IVSTSupport", "075DABDD-42D5-48F3-86EA-0C25606006DD", false, {u"SetLatencyMode"}},
    {u"ITransformGUIConnect",
     "3CB50D59-F8D0-BDB6-CF19-54F4E596AE4D",
     false,
     {u"ConnectPage", u"DisconnectPage", u"GetSampleFormat"}},
    {u"IControlUpdate", "E8FC2957-25FF-4BBD-A6F6-3D66F178B68E", true, {u"UpdateControls"}},
    {u"ITransformMgr", "9D648052-E5B3-5436-20CF-F4A48FA17D44", true, {u"SetHelpFilePath"}},
    {u"IApplicationInfoMgr", "9D924C94-154C-1176-A680-A9BB3E8602D1", false, {u"SetApplicationInfo"}},
    {u"IDXTransform", "171393BA-73F1-09C5-9048-8452EC354860", true, {u"CreateDXFilterFromCLSID", u"SetDXFilter"}},
    {u"ITransformWrapInfo", "C057B3CE-E7C7-31B8-C8DC-A3DF76BDC2D1", false, {u"GetObjectForPropertyPage"}},
    {u"IConvolutionTransform", "BAED6789-07D4-6C26-235A-AF27C9D013C9", false, {u"LoadResponse", u"UpdateCurve"}},
    {u"IDeclicker", "C4A87518-221D-BBBB-6BA0-4C30561755A5", false, {u"Interpolate"}},
    {u"IDenoiserSetup", "11F54123-4BD6-D7A9-8E44-64B87DF3B991", false, {u"SetNoiseProfile"}},
    {u"IPlugInParams",
     "2D4F150C-E7DC-4C0E-CD34-6EFF372D8BDE",
     false,
     {u"GetParamCount", u"GetValue", u"SetValue", u"GetParamDisplay", u"GetParamName", u"GetParamLabel"}},
    {u"ISCompressorPage", "915FBCA5-4395-E941-6E31-E43800D9F398", true, {u"UpdateMeters"}},
    {u"IReverbTransform", "95EE7CB5-EF37-F12C-243C-630C4840201B", true, {u"GetInputResponse"}},
    {u"ISDynamicsPage", "52B582E2-70E8-1CFC-D05B-BD80753B2DF4", true, {u"UpdateGauge"}},
    {u"ISEqualizerTransform", "1D11ABE4-3646-8423-2D16-D2B91CBB3835", true, {u"GetFreqResponse"}},
    {u"ISHFSpectrumUpdate", "8481AB49-A6D1-D9BF-8AB0-03DE38F46C39", true, {u"UpdateSpectrum"}},
    {u"ISLimiterPage", "EE7052CC-5CBA-E6CE-D5E7-100DF51C30D7", true, {u"UpdateGauge"}},
    {u"ITimeStretchTransform", "189E9A29-3033-D4C8-3E65-1D246CAAA4CF", true, {u"SetDurationChange"}},
};
// Here too the order is free and the number counts. It must match both the type library and the
// class table, so a new class has to be added in all three places.
const CoClassRow kCoClasses[] = {
    {u"CApplicationInfoMgr", "1959DA65-1B22-0144-5893-DFE28747E45F", u"ApplicationInfoMgr", -1},
    {u"CTransformMgr", "A347B438-6100-7E41-615E-5075B79E7068", u"TransformMgr", -1},
    {u"CDXTransform", "7CFD7152-35B5-2956-5BBB-9A5858892F0F", u"DXTransform", -1},
    {u"CChannelMixerTransform", "0CC168A5-1F3F-0C07-8F59-023E669B4A14", u"ChannelMixerTransform", 256},
    {u"CChannelMixerPage", "A7AE8E92-766D-C63B-B872-78E3F1F5A8B5", u"ChannelMixerPage", -1},
    {u"CChorusTransform", "E2A89A08-DE2D-873D-73AE-E82E908C2819", u"ChorusTransform", 20},
    {u"CChorusPage", "4276A949-A78C-B345-9BA1-C87ECD23C6BF", u"ChorusPage", -1},
    {u"CDelayTransform", "A1BDF023-2B00-C3B5-A8DD-6766C0E26061", u"DelayTransform", 16},
    {u"CDelayPage", "6856BA92-7964-899A-3FF9-92FEB5951B03", u"DelayPage", -1},
    {u"CDistortionTransform", "093C83AE-5635-6AAE-9D98-0EDA7711558D", u"DistortionTransform", 16},
    {u"CDistortionPage", "546263AA-9691-2E4F-0C47-060D6AEF2EC0", u"DistortionPage", -1},
    {u"CFlangerTransform", "3B08FCA3-25F8-4116-511C-EDF4DB4493D7", u"FlangerTransform", 24},
    {u"CFlangerPage", "241A6B48-DCC7-AB77-3B11-2E708D415F88", u"FlangerPage", -1},
    {u"CPhonoTransform", "9E33B342-84F7-FDE4-FE11-ACC2CB1D880F", u"PhonoTransform", 16},
    {u"CPhonoPage", "395B89D3-53C9-24B5-1F99-11EBDCC8CF1D", u"PhonoPage", -1},
    {u"CSignalGeneratorTransform", "ED1E65F7-0237-C139-D1CE-2CFFA4B767A9", u"SignalGeneratorTrans", 20},
    {u"CSignalGeneratorPage", "581B9E2E-36A7-538F-9519-1D86505CBAEF", u"SignalGeneratorPage", -1},
    {u"CStereoEnhancementTransform", "FED53601-52B3-B101-9DA4-24E392E4ACD9", u"StereoEnhancementTrans", 4},
    {u"CStereoEnhancementPage", "A707A3AB-ABB7-F464-C710-09B4F100E567", u"StereoEnhancementPage", -1},
    {u"CVolumeTransform", "7E87E5FC-0EAA-0782-B7FD-9F501607F79A", u"VolumeTransform", 4},
    {u"CVolumePage", "A16B0AA5-B1E0-A69D-98A3-779B10EC9F0D", u"VolumePage", -1},
    {u"CVolumeFadeTransform", "BAA9034A-3083-EE4A-DEFB-9DCBE00F6542", u"VolumeFadeTransform", 4},
    {u"CVolumeFadePage", "3E778660-CD56-074C-6770-8EEC57CEEAFE", u"VolumeFadePage", -1},
    {u"CVolumeCurveTransform", "638C254B-5E77-D500-8083-8838CE76DB18", u"VolumeCurveTransform", 1028},
    {u"CVolumeCurvePage", "3F28B338-4F97-A9F5-EF16-430A2998AECC", u"VolumeCurvePage", -1},
    {u"CConvolutionTransform", "88F6B5B7-C0F6-F55C-C47A-2989EEE41F45", u"ConvolutionTransform", 628},
    {u"CConvolutionPage", "8833C5D9-0A7B-EA00-B714-1A9799BA9534", u"ConvolutionPage", -1},
    {u"CDeclickerTransform", "3783100F-3682-7C31-C77C-08FEAE9189A1", u"DeclickerTransform", 12},
    {u"CDeclickerPage", "6EA8EFDF-5A94-631F-FC9C-5F7CB59CB998", u"DeclickerPage", -1},
    {u"CDeclipperTransform", "16B2B061-92C2-5F9B-CB5F-2DB5FE212B07", u"DeclipperTransform", 8},
    {u"CDeclipperPage", "8B634159-AFB8-AE56-FD3E-7FD27B2B06B9", u"DeclipperPage", -1},
    {u"CDenoiserTransform", "B8A8B111-EE12-9F69-F1AC-CB7A0FA1A74F", u"DenoiserTransform", 4124},
    {u"CDenoiserPage", "DA8CB610-3AE9-8947-D11A-30D99892C60E", u"DenoiserPage", -1},
    {u"CHarmonizerTransform", "6D2CF94E-CE2A-5DF8-9159-3A9176D74941", u"HarmonizerTransform", 56},
    {u"CHarmonizerPage", "E5E7A5AF-EA2D-F794-F72E-73F6086DF319", u"HarmonizerPage", -1},
    {u"CHFRebirthTransform", "F419DDD7-BF96-A496-DFA9-E43C8E23C4AD", u"HFRebirthTransform", 16},
    {u"CHFRebirthPage", "9F5B9A0B-B02E-4C88-7C9A-34BA301C9E6C", u"HFRebirthPage", -1},
    {u"CSHFRebirthTransform", "F01A599E-057A-B452-B461-086C31814AA2", u"SHFRebirthTransform", 276},
    {u"CSHFRebirthPage", "4603D6A1-B3D7-1D7D-00B3-BD87F92BD325", u"SHFRebirthPage", -1},
    {u"CSTimeStretchTransform", "85BEEFEC-F3B5-5B12-4B53-B75DB008844F", u"STimeStretchTransform", 8},
    {u"CSTimeStretchPage", "A5D5C522-42B1-1297-20AF-F8A70ADC9B56", u"STimeStretchPage", -1},
    {u"CSPitchShiftTransform", "E961377F-F4A3-A39B-6DD4-5330265A8B50", u"SPitchShiftTransform", 12},
    {u"CSPitchShiftPage", "293F100F-D5CB-20FC-472C-69CC537BCD6A", u"SPitchShiftPage", -1},
    {u"CDynamicsTransform", "E9DD9CCA-E02A-9842-8DFC-77189ECF738E", u"DynamicsTransform", 272},
    {u"CDynamicsPage", "3E547F15-7EB9-5C73-34D6-9D3337050715", u"DynamicsPage", -1},
    {u"CLimiterTransform", "89A6C56F-77DD-17D6-E3FA-C6A967138547", u"LimiterTransform", 16},
    {u"CLimiterPage", "2F980850-B613-6E8F-1C51-455A630BA5E8", u"LimiterPage", -1},
    {u"CSCompressorTransform", "3FC2B2C9-4E5D-8207-AB10-B4018B7A703F", u"SCompressorTransform", 92},
    {u"CSCompressorPage", "4054D215-A63D-59A8-F6C8-2566FA426B18", u"SCompressorPage", -1},
    {u"CSDelayTransform", "691BE52D-CF0F-C346-CFD6-8A3FEAD17F5F", u"SDelayTransform", 172},
    {u"CSDelayPage", "D6586CB8-46C1-D8FA-3494-78C626C9BBE2", u"SDelayPage", -1},
    {u"CSDynamicsTransform", "3CAB9BF3-8C65-3915-FE62-AA07BDE59269", u"SDynamicsTransform", 400},
    {u"CSDynamicsPage", "00D05FA0-7BF6-166A-D7FE-EA6B87811E36", u"SDynamicsPage", -1},
    {u"CSEqualizerTransform", "95E9CCF6-F4F7-7DB8-02C5-E38F0E70C47F", u"SEqualizerTransform", 84},
    {u"CSEqualizerPage", "A56A66C3-442E-EF8B-CCC9-8F11BFB5AB50", u"SEqualizerPage", -1},
    {u"CSLimiterTransform", "F8DFBD19-4873-ADCE-7540-BE240363D583", u"SLimiterTransform", 16},
    {u"CSLimiterPage", "5E2477EF-6608-241C-AA95-BD00D0870D51", u"SLimiterPage", -1},
    {u"CSModulatorTransform", "FA555BB1-55D9-54B1-F44D-ED1546AFA181", u"SModulatorTransform", 32},
    {u"CSModulatorPage", "A9051C81-2D1F-39D0-3F28-AAA8A975B35B", u"SModulatorPage", -1},
    {u"CSReverbTransform", "13916B68-230F-C85A-E4A6-66FB44151312", u"ReverbTransform", 44},
    {u"CSReverbPage", "6F9A22B3-9802-87FE-C89C-13ACBCC925B9", u"ReverbPage", -1},
};

// Parsed here, independently of the generator, from the registry form.
GUID ParseGuid(const char* text)
{
    // The %x conversions store into unsigned int, so the fields are read at full width and
    // narrowed afterwards.
    unsigned d1, d2, d3, b[8];
    // The text splits into eleven fields, and all of them must be read.
    // 5BDE14C4-108D-A903-FCEE-73C6D5B17E19 gives 5BDE14C4, 108D and A903, then the eight bytes FC
    // EE 73 C6 D5 B1 7E 19.
    EXPECT_EQ(std::sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                          &b[4], &b[5], &b[6], &b[7]),
              11)
        << text;
    GUID g{};
    g.Data1 = d1;
    g.Data2 = static_cast<unsigned short>(d2);
    g.Data3 = static_cast<unsigned short>(d3);
    // The last two groups of the text form one array: the group of four digits fills bytes 0 and
    // 1, the group of twelve fills bytes 2 to 7.
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<unsigned char>(b[i]);
    return g;
}

// Makes names printable in failure messages. It keeps the low byte of each character, which is
// enough for ASCII identifiers, and turns a null pointer into an empty string.
std::string Narrow(const char16_t* s)
{
    std::string out;
    for (; s && *s; ++s)
        out += static_cast<char>(*s);
    return out;
}

// Searches the type library's own table and returns null if the name is not there, so a test can
// report the row instead of crashing. The name is a u16string so that == compares characters and
// not pointers.
const com::typelib::InterfaceInfo* FindInterface(const std::u16string& name)
{
    const auto& lib = Zezevezovi5_typeinfo::library;
    for (USHORT i = 0; i < lib.interfaceCount; ++i)
        if (name == lib.interfaces[i]->name)
            return lib.interfaces[i];
    return nullptr;
}

// The same search over the classes. The result points into the library's static table and must not
// be freed.
const com::typelib::CoClassInfo* FindCoClass(const std::u16string& name)
{
    const auto& lib = Zezevezovi5_typeinfo::library;
    for (USHORT i = 0; i < lib.coclassCount; ++i)
        if (name == lib.coclasses[i]->name)
            return lib.coclasses[i];
    return nullptr;
}

// The interfaces every transform class has to offer, whatever else it adds. The check looks for
// their presence and not for this order.
const std::vector<std::u16string> kCompanions = {u"IAudioTransform",     u"ITransformBypass", u"IStaticFilterPreset",
                                                 u"ITransformCallback",  u"ITransformParams", u"IVSTSupport",
                                                 u"ITransformGUIConnect"};

} // namespace

TEST(Constants, Library)
{
    const auto& lib = Zezevezovi5_typeinfo::library;
    // The identity exists twice, in the type library's table and as a LIBID constant, and both are
    // compared with the same text.
    EXPECT_EQ(*lib.libid, ParseGuid("B99E321F-8FE3-285A-FB8D-53049BA6739E"));
    EXPECT_EQ(LIBID_Zezevezovi5, ParseGuid("B99E321F-8FE3-285A-FB8D-53049BA6739E"));
    EXPECT_EQ(lib.majorVersion, 1);
    EXPECT_EQ(lib.minorVersion, 0);
    // 0x409 is the locale identifier for US English.
    EXPECT_EQ(lib.lcid, 0x409u);
    // The row tests below look up what the tables here list, so they cannot notice an extra entry
    // in the library. Equal counts close that gap.
    EXPECT_EQ(lib.interfaceCount, kInterfaces.size());
    EXPECT_EQ(lib.coclassCount, std::size(kCoClasses));
    // The class table used at run time is a separate list and has to cover the same classes as the
    // type library.
    EXPECT_EQ(kTransformClassCount, std::size(kCoClasses));
}

TEST(Constants, InterfacesWithSlotOrder)
{
    for (const auto& row : kInterfaces) {
        SCOPED_TRACE(Narrow(row.name));
        const auto* info = FindInterface(row.name);
        // Fatal, because the lines below dereference the pointer; the trace above names the row
        // concerned.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(*info->iid, ParseGuid(row.iid));
        // Compares both ways: a dual interface listed as plain fails, and so does the reverse.
        EXPECT_EQ(info->kind == com::typelib::InterfaceKind::Dual, row.dual);
        EXPECT_EQ(info->base, nullptr); // every interface sits directly on IUnknown or IDispatch
        // Also fatal: the loop below indexes the library's methods by the length of the row and
        // would run past a shorter list.
        ASSERT_EQ(info->methodCount, row.methods.size());
        // Slots 0 to 2 belong to IUnknown, and IDispatch adds four more, so the first own method
        // has slot 3, or 7 for a dual interface. The 13 methods of IAudioTransform thus take slots
        // 3 to 15.
        SHORT slot = row.dual ? 7 : 3;
        int i = 0;
        for (const char16_t* method : row.methods) {
            EXPECT_EQ(std::u16string(info->methods[i].name), method) << i;
            // Checks the recorded slot as well as the position in the list, since the two are
            // stored separately and could drift apart.
            EXPECT_EQ(info->methods[i].slot, slot) << Narrow(method);
            ++slot;
            ++i;
        }
    }
    // The IID attached to the C++ type is another copy of the identity and must agree with the
    // table.
    EXPECT_EQ(__uuidof(IAudioTransform), ParseGuid("5BDE14C4-108D-A903-FCEE-73C6D5B17E19"));
    // Late-bound callers use this number instead of a slot, so it has to stay 1.
    EXPECT_EQ(FindInterface(u"ITransformMgr")->methods[0].dispid, 1);
}

TEST(Constants, CoClassesProgIdsAndSettingsSizes)
{
    for (const auto& row : kCoClasses) {
        const std::u16string name = row.name;
        SCOPED_TRACE(Narrow(row.name));
        const auto* info = FindCoClass(name);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(*info->clsid, ParseGuid(row.clsid));
        // The version-independent name is the common prefix plus the row's ProgID name, and the
        // versioned one adds \".6\" to it. For CChorusPage they end in ChorusPage and
        // ChorusPage.6.
        const std::u16string vi = u"Diduzizuro." + std::u16string(row.progIdName);
        EXPECT_EQ(std::u16string(info->versionIndependentProgId), vi);
        EXPECT_EQ(std::u16string(info->progId), vi + u".6");
        EXPECT_EQ(std::u16string(info->description), name + u" Object");
        // Checks that a threading model is given, not which one.
        ASSERT_NE(info->threadingModel, nullptr);

        // Looked up by CLSID and then compared by name, so an entry that pairs the right CLSID
        // with the wrong class is found as well.
        const auto* cls = FindTransformClass(ParseGuid(row.clsid));
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(std::u16string(cls->name), name);
        // Classes without a parameter block must carry -1 in the class table too, not 0, which
        // would mean an empty block.
        EXPECT_EQ(cls->settingsSize, row.settings);

        // Collects the interface names in the order the library lists them, because the first
        // place is checked below, and notes the one flagged as default.
        std::vector<std::u16string> impls;
        std::u16string def;
        for (USHORT i = 0; i < info->implCount; ++i) {
            impls.push_back(info->impls[i].name);
            if (info->impls[i].flags & IMPLTYPEFLAG_FDEFAULT)
                def = info->impls[i].name;
        }
        auto has = [&](const std::u16string& itf) { return std::find(impls.begin(), impls.end(), itf) != impls.end(); };
        if (cls->kind == TransformClassKind::Transform) {
            for (const auto& c : kCompanions)
                EXPECT_TRUE(has(c)) << Narrow(c.c_str());
            // These two classes present the plug-in parameter interface as their default, and it
            // must also stand first in the list. They still have to offer all the companion
            // interfaces, which were checked just above.
            const bool plugInFirst = name == u"CSEqualizerTransform" || name == u"CSModulatorTransform";
            EXPECT_EQ(def, plugInFirst ? u"IPlugInParams" : u"IAudioTransform");
            if (plugInFirst) {
                EXPECT_EQ(impls[0], u"IPlugInParams");
            }
        } else if (cls->kind == TransformClassKind::Page) {
            // A page needs IPropertyPage to be hosted in a property sheet or frame. Its default
            // interface is not checked here, as it differs between pages.
            EXPECT_TRUE(has(u"IControlUpdate"));
            EXPECT_TRUE(has(u"IPropertyPage"));
        }
    }
}

TEST(Constants, TableOddities)
{
    // ProgID names shorter than their class names, and the reverb without its "S".
    EXPECT_EQ(std::u16string(FindCoClass(u"CSignalGeneratorTransform")->progId), u"Diduzizuro.SignalGeneratorTrans.6");
    // Both names end in \"Trans\" where the class name has \"Transform\". They look like typing
    // errors, but clients look the classes up by exactly these strings.
    EXPECT_EQ(std::u16string(FindCoClass(u"CStereoEnhancementTransform")->progId),
              u"Diduzizuro.StereoEnhancementTrans.6");
    EXPECT_EQ(std::u16string(FindCoClass(u"CSReverbTransform")->progId), u"Diduzizuro.ReverbTransform.6");
    // The page drops the \"S\" like its transform does. This is the version-independent form, so
    // it has no number at the end.
    EXPECT_EQ(std::u16string(FindCoClass(u"CSReverbPage")->versionIndependentProgId), u"Diduzizuro.ReverbPage");
    // Pages whose own interface is the default, and the wrapper's short list.
    EXPECT_EQ(FindCoClass(u"CSCompressorPage")->impls[0].flags & IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FDEFAULT);
    // Together with the flag above this fixes both facts about the first entry: it is the default,
    // and it is the page's own interface.
    EXPECT_EQ(std::u16string(FindCoClass(u"CSCompressorPage")->impls[0].name), u"ISCompressorPage");
    const auto* dx = FindCoClass(u"CDXTransform");
    // Exactly three interfaces, so this class does not carry the set of seven companions that the
    // transforms have. The check is fatal because the next line indexes the list.
    ASSERT_EQ(dx->implCount, 3);
    EXPECT_EQ(std::u16string(dx->impls[0].name), u"IDXTransform");
    // Index 7 is the eighth entry. The reverb's own interface has to keep that place, with seven
    // others ahead of it, and does not become the default.
    EXPECT_EQ(std::u16string(FindCoClass(u"CSReverbTransform")->impls[7].name), u"IReverbTransform");
}
