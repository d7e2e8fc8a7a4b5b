// The mapper's storage and matching, and the device enumerator's monikers and property bags.
#include "dshowtest/TestFilters.h"
#include "dshow/system.h"
#include "registry/registry.h"

using namespace dshowtest;

namespace {

// Exercises three things: a filter mapper's registration and matching, the encoding of stored
// filter data, and the system library's self-registration. The fixture registers the DirectShow
// system library once, gives each test a mapper, and removes the three made-up filters afterwards.
// Mapper tests put filters in through Register and read them back through Matching, which walks
// monikers and their property bags to friendly names. The blob test calls the encoder and decoder
// directly, without COM, and the last test calls the library's exported entry points and looks at
// the registry.
constexpr CLSID kA = {0x11111111, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kB = {0x22222222, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kC = {0x33333333, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Registrations outlive the mapper object that made them, so isolation between tests rests on
// TearDown and not on the fresh mapper.
class Mapper : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // COM has to be up before SetUp calls CoCreateInstance, and the library must be registered
        // for CLSID_FilterMapper2 to resolve.
        CoInitialize(nullptr);
        ASSERT_EQ(RegisterLibrary(DSHOW_SYSTEM), S_OK);
    }
    void SetUp() override
    {
        ASSERT_EQ(mapper.CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an ASSERT in SetUp failed, so the mapper may be null
        // here.
        if (mapper == nullptr)
            return;
        // The result is ignored on purpose: few tests register all three, so some of these calls
        // find nothing to remove.
        for (const CLSID* c : {&kA, &kB, &kC})
            mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *c);
    }
    // Adds a filter with one input pin of the given major type and one PCM audio output. The
    // ASSERT at the end leaves only this helper, not the calling test.
    void Register(const CLSID& clsid, const char16_t* name, DWORD merit, const GUID& inMajor)
    {
        // A null subtype on the input pin acts as a wildcard, which lets a query for PCM match as
        // well as one with no subtype.
        const REGPINTYPES in = {&inMajor, &MEDIASUBTYPE_NULL};
        const REGPINTYPES out = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
        // The names, types and pins are locals that die on return, so the mapper must have taken
        // what it keeps by the time RegisterFilter returns.
        WCHAR n1[] = u"In", n2[] = u"Out";
        const REGFILTERPINS pins[] = {{n1, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &in},
                                      {n2, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &out}};
        REGFILTER2 rf{};
        // Version 1 selects the cPins/rgPins form of the structure.
        rf.dwVersion = 1;
        rf.dwMerit = merit;
        rf.cPins = 2;
        rf.rgPins = pins;
        ASSERT_EQ(mapper->RegisterFilter(clsid, name, nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &rf), S_OK);
    }
    // Returns the friendly names in enumeration order, so callers can check ranking as well as
    // membership.
    std::vector<std::u16string> Matching(DWORD merit, const GUID& major, const GUID& minor)
    {
        // One media type is passed as two GUIDs, major then minor, hence a count of 1 for an array
        // of 2. GUID_NULL as minor accepts any subtype because exact matching is off.
        const GUID types[2] = {major, minor};
        CComPtr<IEnumMoniker> e;
        EXPECT_EQ(mapper->EnumMatchingFilters(&e, 0, FALSE, merit, TRUE, 1, types, nullptr, nullptr, FALSE, FALSE, 0,
                                              nullptr, nullptr, nullptr),
                  S_OK);
        std::vector<std::u16string> names;
        for (;;) {
            // The moniker, bag and variant are declared inside the loop so that each pass starts
            // with empty ones and releases them at its end.
            CComPtr<IMoniker> m;
            if (e->Next(1, &m, nullptr) != S_OK)
                break;
            CComPtr<IPropertyBag> bag;
            EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
            CComVariant v;
            EXPECT_EQ(bag->Read(u"FriendlyName", &v, nullptr), S_OK);
            names.emplace_back(v.bstrVal);
        }
        return names;
    }
    CComPtr<IFilterMapper2> mapper;
};

// Filters are registered as Low, High, Shy, so the expected High, Low cannot come from
// registration order.
TEST_F(Mapper, MatchesByTypeAndMeritBestFirst)
{
    Register(kA, u"Low", MERIT_UNLIKELY, MEDIATYPE_Audio);
    Register(kB, u"High", MERIT_PREFERRED, MEDIATYPE_Audio);
    Register(kC, u"Shy", MERIT_DO_NOT_USE, MEDIATYPE_Audio);
    // The merit argument is an inclusive lower bound: one above MERIT_DO_NOT_USE drops Shy, and
    // MERIT_DO_NOT_USE itself brings it back in last place.
    auto names = Matching(MERIT_DO_NOT_USE + 1, MEDIATYPE_Audio, GUID_NULL);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"High", u"Low"}));
    names = Matching(MERIT_DO_NOT_USE, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"High", u"Low", u"Shy"}));
    // The shipped decoder takes byte streams, not audio.
    EXPECT_EQ(Matching(MERIT_DO_NOT_USE + 1, MEDIATYPE_Video, GUID_NULL).size(), 0u);
}

TEST_F(Mapper, MonikerCreatesTheFilterAndUnregisterRemovesIt)
{
    // The decoder found here comes from the library registration in SetUpTestSuite, not from this
    // test.
    auto names = Matching(MERIT_NORMAL, MEDIATYPE_Stream, GUID_NULL);
    ASSERT_EQ(names, (std::vector<std::u16string>{u"Media Decoder"}));
    const GUID types[2] = {MEDIATYPE_Stream, GUID_NULL};
    CComPtr<IEnumMoniker> e;
    // Enumerates again because Matching hands back names only, and binding needs the moniker
    // itself.
    mapper->EnumMatchingFilters(&e, 0, FALSE, MERIT_NORMAL, TRUE, 1, types, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                                nullptr, nullptr);
    CComPtr<IMoniker> m;
    ASSERT_EQ(e->Next(1, &m, nullptr), S_OK);
    CComPtr<IBaseFilter> f;
    ASSERT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f)), S_OK);
    CLSID c{};
    f->GetClassID(&c);
    EXPECT_EQ(c, CLSID_HarmolithMediaDecoder);
    f = nullptr;
    m = nullptr;
    e = nullptr;

    Register(kA, u"Gone", MERIT_NORMAL, MEDIATYPE_Audio);
    EXPECT_EQ(mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, kA), S_OK);
    // A merit of 0 lets everything through, so an empty result can only mean the filter is gone
    // and not that it ranked too low.
    EXPECT_EQ(Matching(0, MEDIATYPE_Audio, GUID_NULL).size(), 0u);
}

// A category of this test's own, empty until the test registers a filter in it.
constexpr GUID kTestCategory = {0x5C0D3A10, 0x77E2, 0x4F0B, {0x9D, 0x31, 0x6A, 0x2E, 0x11, 0xC4, 0x80, 0x5B}};

TEST_F(Mapper, DeviceEnumeratorListsACategory)
{
    CComPtr<ICreateDevEnum> devs;
    ASSERT_EQ(devs.CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    // Starts as a non-null dummy so the check below proves that the call itself wrote null. It is
    // a raw pointer because a smart pointer would try to release the dummy.
    IEnumMoniker* none = reinterpret_cast<IEnumMoniker*>(1);
    // S_FALSE is a success code, so a caller testing only SUCCEEDED would go on to use a null
    // enumerator for an empty category.
    EXPECT_EQ(devs->CreateClassEnumerator(kTestCategory, &none, 0), S_FALSE);
    EXPECT_EQ(none, nullptr);

    REGFILTER2 rf{};
    rf.dwVersion = 1;
    rf.dwMerit = MERIT_NORMAL;
    // The instance name is given here, and the same category, instance and class id must be passed
    // to UnregisterFilter to remove the entry.
    ASSERT_EQ(
        mapper->RegisterFilter(CLSID_HarmolithMediaDecoder, u"Some Codec", nullptr, &kTestCategory, u"Some Codec", &rf),
        S_OK);
    CComPtr<IEnumMoniker> e;
    ASSERT_EQ(devs->CreateClassEnumerator(kTestCategory, &e, 0), S_OK);
    CComPtr<IMoniker> m;
    ASSERT_EQ(e->Next(1, &m, nullptr), S_OK);
    CComPtr<IPropertyBag> bag;
    ASSERT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
    CComVariant v;
    ASSERT_EQ(bag->Read(u"FriendlyName", &v, nullptr), S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), u"Some Codec");
    v.Clear();
    ASSERT_EQ(bag->Read(u"CLSID", &v, nullptr), S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), com::GuidToString(CLSID_HarmolithMediaDecoder));
    v.Clear();
    EXPECT_EQ(bag->Read(u"Missing", &v, nullptr), E_INVALIDARG);
    // These three are filled again below, so they are emptied before their addresses are passed
    // once more.
    bag = nullptr;
    m = nullptr;
    e = nullptr;
    // TearDown covers only the legacy category and the three made-up ids, so this entry has to be
    // removed here.
    mapper->UnregisterFilter(&kTestCategory, u"Some Codec", CLSID_HarmolithMediaDecoder);

    // The system library lists its MP3 compressor among the audio compressors, by name.
    ASSERT_EQ(devs->CreateClassEnumerator(CLSID_AudioCompressorCategory, &e, 0), S_OK);
    ASSERT_EQ(e->Next(1, &m, nullptr), S_OK);
    ASSERT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
    ASSERT_EQ(bag->Read(u"FriendlyName", &v, nullptr), S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), u"MPEG Layer-3");
}

TEST(FilterData, DamagedBlobsAreRefused)
{
    dshow::StoredFilter f;
    f.merit = 7;
    f.pins.push_back({REG_PINFLAG_B_OUTPUT, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}});
    const std::vector<BYTE> good = dshow::EncodeFilterData(f);
    dshow::StoredFilter back;
    // A good blob must decode first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(dshow::DecodeFilterData(good.data(), good.size(), back));
    EXPECT_EQ(back.merit, 7u);
    ASSERT_EQ(back.pins.size(), 1u);
    EXPECT_EQ(back.pins[0].types[0].second, MEDIASUBTYPE_PCM);

    // Copies the good blob and overwrites four bytes in little-endian order, so each case has one
    // fault. For example, patched(0, 9) starts with 09 00 00 00.
    auto patched = [&](std::size_t at, DWORD value) {
        std::vector<BYTE> v = good;
        for (int i = 0; i < 4; ++i)
            v[at + i] = static_cast<BYTE>(value >> (8 * i));
        return v;
    };
    const std::vector<std::vector<BYTE>> bad = {
        {},
        std::vector<BYTE>(good.begin(), good.end() - 1),
        patched(0, 9), // unknown version
        patched(8, 0x7FFFFFFF), // pin count past the data
        patched(16, 0xFFFFFFFF) // type count past the data
    };
    for (const auto& b : bad)
        EXPECT_FALSE(dshow::DecodeFilterData(b.data(), b.size(), back));
    // With the blob cut by one byte above, this pins the length exactly: one byte too few and one
    // too many are both refused.
    std::vector<BYTE> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(dshow::DecodeFilterData(longer.data(), longer.size(), back));
}

} // namespace

// The layer stands for the system's DirectX: its registration writes the version the
// editor checks, and its unregistration removes it.
TEST(SystemRegistration, WritesAndRemovesTheDirectXVersion)
{
    // Gives an empty string when the key or value is missing or is not a string, so the comparison
    // with u"" after unregistering covers all of these.
    auto version = [] {
        HKEY key = nullptr;
        std::u16string out;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\DirectX", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return out;
        char16_t buf[64] = {};
        // The size is in bytes, 128 for 64 characters. The zeroed buffer keeps a shorter value
        // terminated even if it was stored without its null.
        DWORD size = sizeof buf, type = 0;
        if (RegQueryValueExW(key, u"Version", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
            type == REG_SZ)
            out = buf;
        RegCloseKey(key);
        return out;
    };
    void* lib = dlopen(DSHOW_SYSTEM, RTLD_NOW);
    ASSERT_NE(lib, nullptr);
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
    auto unreg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllUnregisterServer"));
    ASSERT_TRUE(reg && unreg);
    ASSERT_EQ(reg(), S_OK);
    EXPECT_EQ(version(), u"4.09.00.0904");
    ASSERT_EQ(unreg(), S_OK);
    EXPECT_EQ(version(), u"");
    ASSERT_EQ(reg(), S_OK); // the shipped registration for whatever runs next
    // Must come last, since reg and unreg point into the library.
    dlclose(lib);
}
