// The system audio effects' registration and objects: classes the same on every machine
// (judged by Python's uuid5), what is registered and what is refused with one line each,
// control defaults and checks, the stored settings, the formats a filter takes, and a
// plug-in that is gone when its filter is created.
#include "LadspaTestSupport.h"

#include <algorithm>
#include <cmath>

#include "registry/registry.h"

using namespace ladspatest;

namespace {

// Has Python work out the version 5 UUID of "ladspa:<id>:<label>", for example "ladspa:1181:amp",
// as a second opinion on ClassOf. Upper case and the added braces bring it to the form
// GuidToString gives.
std::string PythonUuid5(std::uint32_t id, const std::string& label)
{
    const std::string folder = TempFolder();
    const std::string out = folder + "/uuid.txt";
    // Must be the namespace ClassOf derives its classes under; with another one no class would
    // agree.
    const std::string ns = "fce6b5d0-1866-4665-9c2a-7a323d88b7e0";
    EXPECT_EQ(Shell(std::string(HARMOLITH_PYTHON3) + " -c \"import uuid; print(str(uuid.uuid5(uuid.UUID('" + ns +
                    "'), 'ladspa:" + std::to_string(id) + ":" + label + "')).upper())\" > '" + out + "'"),
              0);
    std::string text = ReadText(out);
    RemoveTree(folder);
    // print ends its output with a newline, which would otherwise end up inside the braces.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return "{" + text + "}";
}

std::vector<std::pair<CLSID, std::u16string>> Effects() { return CDXTransform::AudioEffects(); }

// Writes name only when the class is found. After a false result the string still holds its
// earlier text, so callers that reuse one must check the result first.
bool Listed(const CLSID& clsid, std::u16string* name = nullptr)
{
    for (const auto& [c, n] : Effects())
        if (c == clsid) {
            if (name)
                *name = n;
            return true;
        }
    return false;
}

// Counts line ends, so a last line without a newline would not be counted.
std::size_t Lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// True only when part occurs exactly once, so a refusal reported twice fails as well as a missing
// one. The search goes on behind each hit, which needs a part that is not empty to move forward.
bool HasLine(const std::string& text, const std::string& part)
{
    std::size_t at = 0;
    std::size_t hits = 0;
    while ((at = text.find(part, at)) != std::string::npos) {
        ++hits;
        at += part.size();
    }
    return hits == 1;
}

// Gives back an empty pointer when creation fails and passes the code out through hr if wanted, so
// it serves tests that expect a filter and tests that expect a refusal.
CComPtr<IBaseFilter> Create(const CLSID& clsid, HRESULT* hr = nullptr)
{
    CComPtr<IBaseFilter> f;
    HRESULT r = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f));
    if (hr)
        *hr = r;
    return f;
}

// Null in gives null out, and a refused query leaves the pointer empty, so callers can test the
// result. The returned pointer owns the reference the query added.
template <class I> CComPtr<I> As(IUnknown* u)
{
    CComPtr<I> p;
    if (u)
        u->QueryInterface(com::IidOf<I>(), reinterpret_cast<void**>(&p));
    return p;
}

} // namespace

TEST(LadspaClasses, AreNameBasedAndTheSameEverywhere)
{
    for (const auto& [id, label] : {std::pair<std::uint32_t, std::string>{1181, "amp"},
                                    {1913, "fastLookaheadLimiter"},
                                    {901, "harmolithGainLatency"}}) {
        const std::u16string ours = com::GuidToString(ladspa::ClassOf(id, label));
        EXPECT_EQ(win::Utf16ToUtf8(ours), PythonUuid5(id, label)) << label;
    }
    // Id and label both go into the name, so changing either one must give another class.
    EXPECT_NE(ladspa::ClassOf(1181, "amp"), ladspa::ClassOf(1181, "amp2"));
    EXPECT_NE(ladspa::ClassOf(1181, "amp"), ladspa::ClassOf(1182, "amp"));
}

TEST(LadspaRegistration, RegistersSuitablePluginsAndRefusesTheRestWithOneLineEach)
{
    const std::string folder = PluginFolder();
    // Adds two real shared libraries that offer no plug-in; the text file below is no library at
    // all. These three are refused as whole files, while 902 to 904 are refused one by one out of
    // a library whose other plug-ins register.
    for (const char* bad : {"harmolith_empty.so", "harmolith_no_descriptor.so"})
        ASSERT_EQ(symlink((std::string(TEST_BAD_PLUGINS_DIR) + "/" + bad).c_str(), (folder + "/" + bad).c_str()), 0);
    {
        // The block closes the stream, so the text is on disk before registration reads the
        // folder.
        std::ofstream broken(folder + "/broken.so");
        broken << "not a library\n";
    }
    std::string errors;
    ASSERT_EQ(RegisterEffects(folder, &errors), S_OK);
    std::u16string name;
    ASSERT_TRUE(Listed(kAmp, &name));
    EXPECT_EQ(name, u"Simple amplifier");
    ASSERT_TRUE(Listed(kLimiter, &name));
    EXPECT_EQ(name, u"Fast Lookahead limiter");
    EXPECT_TRUE(Listed(kGainLatency));
    EXPECT_TRUE(Listed(ladspa::ClassOf(905, "harmolithInvert")));
    // The amp, the limiter, and 901 and 905 from the tests' own library.
    EXPECT_EQ(Effects().size(), 4u);
    for (const char* line :
         {"broken.so: cannot be loaded", "harmolith_no_descriptor.so: has no ladspa_descriptor",
          "harmolith_empty.so: has no plug-ins", "plug-in 902 \"harmolithSplit\" not registered",
          "plug-in 903 \"harmolithOdd\" not registered", "plug-in 904 \"harmolithRealtime\" not registered"})
        EXPECT_TRUE(HasLine(errors, line)) << line << "\n" << errors;
    // Three files and three plug-ins make six lines. Together with HasLine this shows that nothing
    // else was reported.
    EXPECT_EQ(Lines(errors), 6u) << errors;

    // The class key names the plug-in; the mapper lists the filter at MERIT_DO_NOT_USE with
    // one float input and one float output.
    HKEY key = nullptr;
    const std::u16string path = u"CLSID\\" + com::GuidToString(kAmp) + u"\\InprocServer32";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    CComPtr<IFilterMapper2> mapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(&mapper)),
              S_OK);
    // A major type and subtype pair; GUID_NULL leaves the subtype open.
    const GUID audio[2] = {MEDIATYPE_Audio, GUID_NULL};
    CComPtr<IEnumMoniker> above;
    // The merit given is a lower limit, so one above MERIT_DO_NOT_USE leaves out filters
    // registered at that value. An empty result means that no filter with audio in and audio out
    // stands higher.
    ASSERT_EQ(mapper->EnumMatchingFilters(&above, 0, TRUE, MERIT_DO_NOT_USE + 1, TRUE, 1, audio, nullptr, nullptr,
                                          FALSE, TRUE, 1, audio, nullptr, nullptr),
              S_OK);
    IMoniker* m = nullptr;
    EXPECT_NE(above->Next(1, &m, nullptr), S_OK) << "intelligent connect never finds them";

    // Registering again after a plug-in went takes its class away; unregistering takes all.
    ASSERT_EQ(unlink((folder + "/amp_1181.so").c_str()), 0);
    // Registering the folder again has to replace the earlier set, not add to it: the amp goes and
    // the limiter stays.
    ASSERT_EQ(RegisterEffects(folder), S_OK);
    EXPECT_FALSE(Listed(kAmp));
    EXPECT_TRUE(Listed(kLimiter));
    // The last argument asks for unregistration. The class key must go too, not only the entry in
    // the list, hence the second look at the same path.
    ASSERT_EQ(RegisterEffects(folder, nullptr, true), S_OK);
    EXPECT_TRUE(Effects().empty());
    EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    RemoveTree(folder);
}

TEST(LadspaRegistration, TheSystemFolderRegistersItsEffects)
{
    std::string errors;
    ASSERT_EQ(RegisterEffects(SYSTEM_LADSPA_DIR, &errors), S_OK);
    EXPECT_TRUE(Listed(kAmp));
    EXPECT_TRUE(Listed(kLimiter));
    // swh, cmt, tap and caps together give far more than a handful.
    EXPECT_GT(Effects().size(), 100u);
    // No plug-in of the installed set is registered twice.
    auto effects = Effects();
    // Sorting by the bytes of the class puts equal classes next to each other, so one pass over
    // neighbouring pairs finds any duplicate. The order has no other meaning.
    std::sort(effects.begin(), effects.end(),
              [](const auto& a, const auto& b) { return std::memcmp(&a.first, &b.first, sizeof(CLSID)) < 0; });
    for (std::size_t i = 1; i < effects.size(); ++i)
        EXPECT_NE(effects[i - 1].first, effects[i].first);
}

TEST(LadspaRegistration, AnUnsetPathMeansTheDefaultFolders)
{
    // RegisterEffects takes a folder, so this test goes round it and calls the library's entry
    // point directly with the variable unset.
    unsetenv("LADSPA_PATH");
    RegisterGraph();
    ASSERT_EQ(CallEntry(DSHOW_LADSPA, "DllRegisterServer"), S_OK);
    EXPECT_TRUE(Listed(kAmp)) << "/usr/lib/ladspa is on the default path";
}

TEST(LadspaFilter, ControlsStartAtTheirDefaultsAndAreChecked)
{
    const std::string folder = PluginFolder();
    ASSERT_EQ(RegisterEffects(folder), S_OK);
    CComPtr<IBaseFilter> limiter = Create(kLimiter);
    ASSERT_TRUE(limiter);
    auto plugin = As<ILadspaPlugin>(limiter);
    ASSERT_TRUE(plugin);
    LONG count = 0;
    ASSERT_EQ(plugin->GetControlCount(&count), S_OK);
    ASSERT_EQ(count, 3) << "the attenuation and latency outputs are no settings";
    struct Expect {
        const char16_t* name;
        float lower, upper, value;
    };
    // The release default is LADSPA's low default, a quarter of the way up the range: 0.01 * 0.75
    // + 2 * 0.25 = 0.5075.
    const Expect expected[] = {
        {u"Input gain (dB)", -20, 20, 0}, {u"Limit (dB)", -20, 0, 0}, {u"Release time (s)", 0.01f, 2, 0.5075f}};
    for (LONG k = 0; k < count; ++k) {
        CComBSTR name;
        ASSERT_EQ(plugin->GetControlName(k, &name), S_OK);
        EXPECT_EQ(std::u16string(name), expected[k].name);
        LadspaControlInfo info{};
        ASSERT_EQ(plugin->GetControlInfo(k, &info), S_OK);
        EXPECT_FLOAT_EQ(info.lower, expected[k].lower);
        EXPECT_FLOAT_EQ(info.upper, expected[k].upper);
        EXPECT_EQ(info.flags & 3u, 3u);
        float v = -1;
        ASSERT_EQ(plugin->GetControl(k, &v), S_OK);
        EXPECT_FLOAT_EQ(v, expected[k].value) << k;
    }
    // Outside the bounds is held to them; not finite, or no such control, is refused.
    float v = 0;
    // A value out of bounds still reports success, so only reading it back shows that 50 became
    // 20. The refusals that follow must leave that 20 in place.
    EXPECT_EQ(plugin->SetControl(0, 50.0f), S_OK);
    plugin->GetControl(0, &v);
    EXPECT_EQ(v, 20.0f);
    EXPECT_EQ(plugin->SetControl(0, std::nanf("")), E_INVALIDARG);
    EXPECT_EQ(plugin->SetControl(0, INFINITY), E_INVALIDARG);
    plugin->GetControl(0, &v);
    EXPECT_EQ(v, 20.0f);
    // Three controls have indexes 0 to 2, so 3 and -1 are the nearest wrong ones on either side.
    EXPECT_EQ(plugin->SetControl(3, 1.0f), E_INVALIDARG);
    EXPECT_EQ(plugin->SetControl(-1, 1.0f), E_INVALIDARG);
    EXPECT_EQ(plugin->GetControl(3, &v), E_INVALIDARG);
    DWORD id = 0;
    EXPECT_EQ(plugin->GetUniqueID(&id), S_OK);
    EXPECT_EQ(id, 1913u);

    // One audio input and one audio output pin; the friendly name is the plug-in's.
    FILTER_INFO fi{};
    ASSERT_EQ(limiter->QueryFilterInfo(&fi), S_OK);
    CComPtr<IFilterGraph> graph;
    // QueryFilterInfo hands out a counted reference to the graph. Attach takes it over without
    // adding another, so it is released at the end of the test; for a filter in no graph it is
    // null.
    graph.Attach(fi.pGraph);
    CComPtr<IEnumPins> pins;
    ASSERT_EQ(limiter->EnumPins(&pins), S_OK);
    int in = 0, out = 0;
    for (;;) {
        // Declared inside the loop, so each pin is released before the next one is fetched into an
        // empty pointer.
        CComPtr<IPin> pin;
        if (pins->Next(1, &pin, nullptr) != S_OK)
            break;
        PIN_DIRECTION d{};
        pin->QueryDirection(&d);
        (d == PINDIR_INPUT ? in : out)++;
    }
    EXPECT_EQ(in, 1);
    EXPECT_EQ(out, 1);
    CAUUID pages{};
    ASSERT_EQ(As<ISpecifyPropertyPages>(limiter)->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_EQ(pages.pElems[0], CLSID_LadspaPropertyPage);
    CoTaskMemFree(pages.pElems);
    RemoveTree(folder);
}

TEST(LadspaFilter, StoresVersionIdPortCountAndOneFloatPerControl)
{
    const std::string folder = PluginFolder();
    ASSERT_EQ(RegisterEffects(folder), S_OK);
    CComPtr<IBaseFilter> limiter = Create(kLimiter);
    auto plugin = As<ILadspaPlugin>(limiter);
    auto persist = As<IPersistStream>(limiter);
    ASSERT_TRUE(plugin && persist);
    // Three different values that a float holds exactly, so the stored bits can be compared with
    // EXPECT_EQ and a swapped order would show.
    plugin->SetControl(0, 3.5f);
    plugin->SetControl(1, -6.0f);
    plugin->SetControl(2, 0.25f);
    ULARGE_INTEGER size{};
    ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
    // Three 32-bit words (version, id, port count) and three floats: 3 * 4 + 3 * 4 = 24 bytes.
    EXPECT_EQ(size.QuadPart, 24u);
    CComPtr<IStream> s = StreamOf({});
    ASSERT_EQ(persist->Save(s, TRUE), S_OK);
    const std::vector<BYTE> bytes = BytesOf(s);
    ASSERT_EQ(bytes.size(), 24u) << "GetSizeMax is exact";
    // Copies the four bytes in the machine's own order, so the comparisons below presume a
    // little-endian machine.
    auto le32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    EXPECT_EQ(le32(0), 1u);
    EXPECT_EQ(le32(4), 1913u);
    EXPECT_EQ(le32(8), 9u) << "every port counts";
    float f[3];
    std::memcpy(f, bytes.data() + 12, 12);
    EXPECT_EQ(f[0], 3.5f);
    EXPECT_EQ(f[1], -6.0f);
    EXPECT_EQ(f[2], 0.25f);

    CComPtr<IBaseFilter> fresh = Create(kLimiter);
    auto freshPlugin = As<ILadspaPlugin>(fresh);
    ASSERT_EQ(As<IPersistStream>(fresh)->Load(StreamOf(bytes)), S_OK);
    for (LONG k = 0; k < 3; ++k) {
        // The two start out different, so a pair of reads that write nothing cannot pass as a
        // match.
        float a = 0, b = 1;
        plugin->GetControl(k, &a);
        freshPlugin->GetControl(k, &b);
        EXPECT_EQ(a, b);
    }

    // Another plug-in's id or port count, another version, a cut stream, a value that is
    // not finite: refused, settings unchanged.
    auto with = [&](std::size_t at, std::uint32_t v) {
        std::vector<BYTE> b = bytes;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    const float nan = std::nanf("");
    std::uint32_t nanBits = 0;
    std::memcpy(&nanBits, &nan, 4);
    // Offsets 0, 4 and 8 are the three header words, 16 is the second float and 20 the third;
    // 0x7F800000 is positive infinity. 23 bytes cut the last float short, 11 bytes cut the header
    // short, and the last stream is empty.
    const std::vector<std::vector<BYTE>> refused = {with(0, 2),
                                                    with(4, 1181),
                                                    with(8, 8),
                                                    with(16, nanBits),
                                                    with(20, 0x7F800000u),
                                                    std::vector<BYTE>(bytes.begin(), bytes.begin() + 23),
                                                    std::vector<BYTE>(bytes.begin(), bytes.begin() + 11),
                                                    {}};
    CComPtr<IBaseFilter> other = Create(kLimiter);
    auto otherPlugin = As<ILadspaPlugin>(other);
    // 1.5 is neither the default 0.5075 nor the 0.25 in the stream, so both a reset and a load of
    // the third value would show.
    otherPlugin->SetControl(2, 1.5f);
    for (std::size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(As<IPersistStream>(other)->Load(StreamOf(refused[i])), E_FAIL) << i;
        float v = 0;
        otherPlugin->GetControl(2, &v);
        EXPECT_EQ(v, 1.5f) << i;
    }
    RemoveTree(folder);
}

TEST(LadspaFilter, APluginGoneAtCreationFailsTheCreationAndTheWrapperSaysSo)
{
    const std::string folder = TempFolder();
    // Works on a copy, so the file can be deleted after registration without touching the built
    // library.
    const std::string copy = folder + "/harmolith_test_plugins.so";
    ASSERT_EQ(Shell("cp '" + std::string(TEST_PLUGINS) + "' '" + copy + "'"), 0);
    ASSERT_EQ(RegisterEffects(folder), S_OK);
    ASSERT_TRUE(Listed(kGainLatency));
    // The class stays registered, so creation gets as far as loading the library and fails there.
    ASSERT_EQ(unlink(copy.c_str()), 0);
    HRESULT hr = S_OK;
    EXPECT_FALSE(Create(kGainLatency, &hr));
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    auto t = NewWrapper();
    EXPECT_EQ(DX(t)->CreateDXFilterFromCLSID(kGainLatency), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    // A stream naming it fails the same way and leaves nothing made.
    std::vector<BYTE> stream(16 + 16, 0);
    // The class id fills the first 16 bytes, which is what ReadFromStream creates the filter from.
    std::memcpy(stream.data(), &kGainLatency, 16);
    EXPECT_EQ(t->ReadFromStream(StreamOf(stream)), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    CComBSTR name;
    EXPECT_FALSE(PluginOf(t));
    RemoveTree(folder);
}

TEST(LadspaFilter, TakesFloatAudioInTheChannelCountsItsPluginServes)
{
    const std::string folder = PluginFolder();
    ASSERT_EQ(RegisterEffects(folder), S_OK);
    // Mono plug-ins run one instance per channel, 1 to 8; the stereo limiter takes only 2.
    struct Case {
        CLSID clsid;
        SHORT channels;
        bool takes;
    };
    const Case cases[] = {{kAmp, 1, true},      {kAmp, 2, true},      {kAmp, 8, true},      {kLimiter, 2, true},
                          {kLimiter, 1, false}, {kLimiter, 3, false}, {kLimiter, 6, false}, {kGainLatency, 5, true}};
    for (const Case& c : cases) {
        // A new wrapper for each case, so no channel count or control value carries over from the
        // one before.
        auto t = NewWrapper();
        ASSERT_EQ(DX(t)->CreateDXFilterFromCLSID(c.clsid), S_OK);
        const HRESULT hr = t->Initialize(44100, c.channels);
        // Creating the filter succeeds in all cases; the channel count is judged in Initialize.
        EXPECT_EQ(SUCCEEDED(hr), c.takes) << win::Utf16ToUtf8(com::GuidToString(c.clsid)) << " " << c.channels;
        // The limiter is left out of the comparison below, since a limiter's output need not be a
        // fixed multiple of its input.
        if (!c.takes || c.clsid == kLimiter)
            continue;
        // Each channel on its own: a ramp per channel through the amp at +6 dB.
        auto plugin = PluginOf(t);
        if (c.clsid == kAmp)
            plugin->SetControl(0, 6.0f);
        std::vector<float> in(4096 * static_cast<std::size_t>(c.channels));
        // Sample i belongs to channel i % channels and gets (channel + 1) / 16, so the first
        // channel is held at 1/16 and an eighth at 8/16. Channels that were swapped or mixed would
        // come out at the wrong level.
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(i % c.channels + 1) / 16.0f;
        const std::vector<float> out = RunThrough(t, in, c.channels);
        ASSERT_EQ(out.size(), in.size());
        // Gain with latency runs at its default gain of 1. Input and output are compared at the
        // same index, so its 100 late frames must have been taken out again, or the first 100
        // frames would be silent and fail.
        const float gain = c.clsid == kAmp ? std::pow(10.0f, 6.0f / 20.0f) : 1.0f;
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(out[i], in[i] * gain, 1e-5f) << i;
    }
    RemoveTree(folder);
}
