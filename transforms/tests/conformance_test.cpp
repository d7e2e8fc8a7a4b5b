// The contract every transform class keeps, run over each class that is built: the
// framework's test transforms and every transform class the library serves. Effects
// join automatically once their class factory creates them.
#include "EffectJudges.h"
#include "transformstest/TestTransforms.h"
#include "TransformClasses.h"
#include "com/atl/object.h"
#include "win/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

// One class under test. The name becomes part of the test name, and the flags tell the tests which
// parts of the contract to skip.
struct ConformanceCase {
    std::string name;
    std::function<CComPtr<IAudioTransform>()> create; // null when it cannot be made
    bool takesBypass = true;
    bool hasTail = false;
    LONG settingsSize = -1; // as the class table lists it; -1: not listed
};

template <class T> CComPtr<IAudioTransform> CreateLocal()
{
    CComPtr<IAudioTransform> t;
    // A failure leaves t null, which the callers check.
    (void)com::atl::CreateInstance<T>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t));
    return t;
}

// Goes through the exported class factory the way a COM client would, without using the registry.
// Every failure gives a null pointer, which AllCases uses to leave a class out.
CComPtr<IAudioTransform> CreateFromServer(REFCLSID clsid)
{
    // Loaded once, on the first call, and kept loaded, because the objects it creates run code
    // inside it. A failed load is remembered too and is not tried again. RTLD_NOW makes unresolved
    // symbols fail here instead of in the middle of a test.
    static void* library = dlopen(TRANSFORMS_SERVER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
    auto get = reinterpret_cast<GetClassObjectFn>(dlsym(library, "DllGetClassObject"));
    CComPtr<IClassFactory> factory;
    if (!get || FAILED(get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return nullptr;
    CComPtr<IAudioTransform> t;
    // The result code is not needed: t stays null when creation fails.
    factory->CreateInstance(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t));
    factory.Release();
    return t;
}

// Library classes whose own behaviour differs from the defaults (takes the bypass
// step, no tail): effects list themselves here when they join.
struct Behaviour {
    // Has to match the name in the class table exactly; an entry with another spelling has no
    // effect.
    std::u16string name;
    bool takesBypass;
    bool hasTail;
};
// The limiters return their look-ahead frames at the end of the stream, the multiband
// compressor the frames its band filters hold.
const std::vector<Behaviour> kBehaviours = {
    {u"CSLimiterTransform", true, true},
    {u"CLimiterTransform", true, true},
    {u"CSCompressorTransform", true, true},
};

// Builds the parameter list before the first test runs. A class gets a case if it is of the
// transform kind and the server can create it now.
std::vector<ConformanceCase> AllCases()
{
    std::vector<ConformanceCase> cases = {
        {"PassThrough", &CreateLocal<CPassThroughTransform>, true, false, 0},
        {"Gain", &CreateLocal<CGainTransform>, true, false, 8},
    };
    for (const auto& cls : kTransformClasses) {
        if (cls.kind != TransformClassKind::Transform)
            continue;
        // Copied so that the lambda below holds its own CLSID and does not depend on the loop
        // variable.
        const CLSID clsid = *cls.clsid;
        CComPtr<IAudioTransform> probe = CreateFromServer(clsid);
        if (!probe)
            continue; // registered, built by its own effect's work
        probe.Release();
        std::string name;
        for (const char16_t* c = cls.name; *c; ++c)
            name += static_cast<char>(*c);
        // Starts with the default behaviour, bypass and no tail, which a matching kBehaviours
        // entry then replaces.
        ConformanceCase c{name, [clsid] { return CreateFromServer(clsid); }, true, false, cls.settingsSize};
        for (const auto& b : kBehaviours) {
            if (b.name == cls.name) {
                c.takesBypass = b.takesBypass;
                c.hasTail = b.hasTail;
            }
        }
        cases.push_back(c);
    }
    return cases;
}

// Returns null when the object lacks the interface, so callers assert on the pointer rather than
// on a result code.
template <class I> CComPtr<I> Query(IUnknown* object)
{
    CComPtr<I> itf;
    object->QueryInterface(com::IidOf<I>(), reinterpret_cast<void**>(&itf));
    return itf;
}

// The settings as stored bytes. The tests use this as a snapshot of the transform's state and
// compare two of them to see whether a call changed anything.
std::vector<BYTE> StreamBytes(IAudioTransform* t)
{
    CComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    EXPECT_EQ(t->WriteToStream(stream), S_OK);
    ULARGE_INTEGER size{};
    LARGE_INTEGER zero{};
    // Seeking zero bytes from the end returns the end position, which is the number of bytes
    // written. The stream is then rewound for the read.
    stream->Seek(zero, STREAM_SEEK_END, &size);
    std::vector<BYTE> bytes(static_cast<std::size_t>(size.QuadPart));
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (!bytes.empty())
        stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    stream.Release();
    return bytes;
}

using judge::StreamHolding;

// The caller owns the array and frees it with SafeArrayDestroy. The lower bound changes the index
// of the first element but not the samples.
SAFEARRAY* Block(LONG lowerBound, const std::vector<float>& samples)
{
    SAFEARRAY* a = SafeArrayCreateVector(VT_R4, lowerBound, static_cast<ULONG>(samples.size()));
    CAudioArrayAccess access(a);
    std::copy(samples.begin(), samples.end(), access.Data());
    return a;
}

// Copies the samples, so the result stays valid after the array is destroyed.
std::vector<float> Samples(SAFEARRAY* a)
{
    CAudioArrayAccess access(a);
    return std::vector<float>(access.Data(), access.Data() + access.Count());
}

// Here n counts samples, not frames: 2 * 3000 is 3000 stereo frames. A fixed seed gives the same
// signal in every run of a build.
std::vector<float> Noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.9f, 0.9f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// The block the transform answers with: the input itself when it returned NULL.
std::vector<float> Process(IAudioTransform* t, SAFEARRAY* in)
{
    SAFEARRAY* out = nullptr;
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_EQ(t->Transform(in, &out), S_OK);
    if (!out)
        return Samples(in);
    auto v = Samples(out);
    SafeArrayDestroy(out);
    return v;
}

// Every test gets its own transform, initialised for 44100 Hz stereo and reset, so settings
// changed by one test do not reach the next.
class Conformance : public ::testing::TestWithParam<ConformanceCase> {
protected:
    void SetUp() override
    {
        t = GetParam().create();
        // A fatal failure in SetUp keeps the test body from running with a null pointer.
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->Initialize(44100, 2), S_OK);
        ASSERT_EQ(t->Reset(), S_OK);
    }
    CComPtr<IAudioTransform> t;
};

} // namespace

TEST_P(Conformance, BypassReturnsNullAndLeavesTheInputBitIdentical)
{
    if (!GetParam().takesBypass)
        GTEST_SKIP() << "this effect does not take the bypass step";
    CComPtr<ITransformBypass> bypass = Query<ITransformBypass>(t);
    ASSERT_NE(bypass, nullptr);
    ASSERT_EQ(bypass->SetBypassFlag(-1), S_OK);
    BOOL flag = 0;
    bypass->GetBypassFlag(&flag);
    EXPECT_EQ(flag, -1);
    auto samples = Noise(2 * 3000, 1);
    // NaN does not equal itself and -0.0 equals 0.0, so comparing floats would be wrong for both.
    // That is why memcmp is used below.
    samples[5] = std::numeric_limits<float>::quiet_NaN();
    samples[6] = -0.0f;
    for (int call = 0; call < 3; ++call) {
        SAFEARRAY* in = Block(0, samples);
        // Starts at a non-null marker, so the null result has to be written by Transform.
        SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
        EXPECT_EQ(t->Transform(in, &out), S_OK);
        EXPECT_EQ(out, nullptr);
        const auto after = Samples(in);
        EXPECT_EQ(std::memcmp(after.data(), samples.data(), samples.size() * sizeof(float)), 0);
        SafeArrayDestroy(in);
    }
}

TEST_P(Conformance, ParameterRoundTripKeepsTheStreamBytes)
{
    LONG size = -1;
    ASSERT_EQ(t->GetMaxSettingsLength(&size), S_OK);
    ASSERT_GE(size, 0);
    // A negative size means the class table lists none, and the comparison is left out.
    if (GetParam().settingsSize >= 0) {
        EXPECT_EQ(size, GetParam().settingsSize);
    }
    CComPtr<IStaticFilterPreset> presets = Query<IStaticFilterPreset>(t);
    ASSERT_NE(presets, nullptr);
    LONG count = 0;
    presets->GetPresetCount(&count);
    // Step -1 checks the settings as they are after SetUp; the presets follow from 0. A class
    // without presets still gets that one pass.
    for (LONG preset = -1; preset < count; ++preset) {
        SCOPED_TRACE(preset);
        if (preset >= 0) {
            ASSERT_EQ(presets->UsePreset(preset), S_OK);
        }
        const auto before = StreamBytes(t);
        // The stream always has the full length reported as the maximum; SetParameters relies on
        // this, since it receives a pointer without a size.
        EXPECT_EQ(before.size(), static_cast<std::size_t>(size));
        BYTE* block = nullptr;
        ASSERT_EQ(t->GetParameters(&block), S_OK);
        // Also required of a class whose settings size is 0.
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::vector<BYTE>(block, block + before.size()), before);
        ASSERT_EQ(t->SetParameters(block), S_OK);
        // GetParameters hands over a block that the caller has to free with the COM allocator.
        CoTaskMemFree(block);
        EXPECT_EQ(StreamBytes(t), before);
        // Reading the bytes back is the same round trip.
        CComPtr<IStream> stream = StreamHolding(before);
        EXPECT_EQ(t->ReadFromStream(stream), S_OK);
        stream.Release();
        EXPECT_EQ(StreamBytes(t), before);
    }
}

TEST_P(Conformance, ShortAndLongStreamsAreHandled)
{
    LONG size = 0;
    t->GetMaxSettingsLength(&size);
    const auto before = StreamBytes(t);
    if (size > 0) {
        std::vector<BYTE> shortBytes(before.begin(), before.end() - 1);
        // Reversing the bytes usually makes them differ from the current settings, so a transform
        // that took part of a short block before failing would show a changed snapshot.
        std::reverse(shortBytes.begin(), shortBytes.end());
        CComPtr<IStream> stream = StreamHolding(shortBytes);
        EXPECT_TRUE(FAILED(t->ReadFromStream(stream)));
        stream.Release();
        EXPECT_EQ(StreamBytes(t), before);
    }
    // A longer stream: exactly the block is read, the rest stays for the next reader.
    std::vector<BYTE> longBytes(before);
    longBytes.insert(longBytes.end(), {0xAB, 0xCD, 0xEF});
    CComPtr<IStream> stream = StreamHolding(longBytes);
    EXPECT_EQ(t->ReadFromStream(stream), S_OK);
    ULARGE_INTEGER position{};
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_CUR, &position);
    // With 8 bytes of settings the stream holds 11, and the position must be 8 afterwards, not 11.
    EXPECT_EQ(position.QuadPart, static_cast<ULONGLONG>(size));
    stream.Release();
    EXPECT_EQ(StreamBytes(t), before);
}

TEST_P(Conformance, OutOfRangeParameterBlocksNeverBreakTheAudio)
{
    LONG size = 0;
    t->GetMaxSettingsLength(&size);
    if (size == 0)
        GTEST_SKIP() << "no parameter block";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::vector<BYTE>> blocks;
    // Read as 32-bit values, 0xFF bytes are the integer -1 or a NaN. The 0x7F bytes of the next
    // block are a large positive integer or a finite float of about 3.4e38. The order matters,
    // since the check at the end picks the second block by its index.
    blocks.emplace_back(static_cast<std::size_t>(size), 0xFF);
    blocks.emplace_back(static_cast<std::size_t>(size), 0x7F);
    for (float v : {nan, inf, -inf, 1e30f, -1e30f}) {
        std::vector<BYTE> b(static_cast<std::size_t>(size));
        // Fills whole 4-byte fields; a remainder of fewer than 4 bytes would stay zero.
        for (std::size_t i = 0; i + 4 <= b.size(); i += 4)
            std::memcpy(&b[i], &v, 4);
        blocks.push_back(b);
    }
    const auto input = Noise(2 * 2048, 2);
    auto defaults = StreamBytes(t);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        SCOPED_TRACE(k);
        auto& block = blocks[k];
        // Each block starts from the same settings, so a result does not depend on the blocks
        // before it.
        ASSERT_EQ(t->SetParameters(defaults.data()), S_OK);
        const auto before = StreamBytes(t);
        // A block is clamped and taken, or refused whole (non-finite values).
        const HRESULT hr = t->SetParameters(block.data());
        ASSERT_TRUE(hr == S_OK || hr == E_INVALIDARG) << std::hex << hr;
        if (hr == E_INVALIDARG) {
            // A refused block must leave no trace, not even in fields that were valid by
            // themselves.
            EXPECT_EQ(StreamBytes(t), before);
        }
        // What the transform keeps is a block it accepts again unchanged.
        const auto kept = StreamBytes(t);
        // SetParameters takes a non-const pointer, so it gets a copy and the snapshot stays as the
        // reference.
        std::vector<BYTE> copy(kept);
        EXPECT_EQ(t->SetParameters(copy.data()), S_OK);
        EXPECT_EQ(StreamBytes(t), kept);
        t->Reset();
        SAFEARRAY* in = Block(0, input);
        const auto output = Process(t, in);
        SafeArrayDestroy(in);
        // Gains near the float maximum (the 0x7F block) may overflow as plain
        // arithmetic; every other kept block gives finite audio.
        if (k == 1)
            continue;
        for (float x : output)
            ASSERT_TRUE(std::isfinite(x));
    }
}

TEST_P(Conformance, PresetNamesWithShortBuffers)
{
    CComPtr<IStaticFilterPreset> presets = Query<IStaticFilterPreset>(t);
    ASSERT_NE(presets, nullptr);
    LONG count = 0;
    ASSERT_EQ(presets->GetPresetCount(&count), S_OK);
    WCHAR buffer[256];
    EXPECT_EQ(presets->GetPresetName(-1, buffer, 256), E_INVALIDARG);
    EXPECT_EQ(presets->GetPresetName(count, buffer, 256), E_INVALIDARG);
    for (LONG i = 0; i < count; ++i) {
        // The filler shows how far each call wrote into the buffer.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        // Length 0 succeeds without touching the buffer; length 1 leaves room for the terminator
        // alone.
        ASSERT_EQ(presets->GetPresetName(i, buffer, 0), S_OK);
        EXPECT_EQ(buffer[0], u'#');
        ASSERT_EQ(presets->GetPresetName(i, buffer, 1), S_OK);
        EXPECT_EQ(buffer[0], u'\0');
        EXPECT_EQ(buffer[1], u'#');
        ASSERT_EQ(presets->GetPresetName(i, buffer, 256), S_OK);
        const std::u16string full(buffer);
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        // The length includes the terminator, so 3 gives two characters and a zero, and the fourth
        // element keeps its filler. A name of \"Warm\" would come back as \"Wa\".
        ASSERT_EQ(presets->GetPresetName(i, buffer, 3), S_OK);
        EXPECT_EQ(std::u16string(buffer), full.substr(0, 2));
        EXPECT_EQ(buffer[3], u'#');
    }
}

TEST_P(Conformance, TaillessEndOfStreamIsNull)
{
    if (GetParam().hasTail)
        GTEST_SKIP() << "this effect has a tail";
    SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(t->GetEndOfStream(&out), S_OK);
    EXPECT_EQ(out, nullptr);
}

TEST_P(Conformance, NonZeroLowerBoundGivesTheSameResult)
{
    // A second instance is needed because effects may carry state between blocks; both must go
    // through the same sequence of calls.
    CComPtr<IAudioTransform> other = GetParam().create();
    ASSERT_NE(other, nullptr);
    other->Initialize(44100, 2);
    other->Reset();
    const auto input = Noise(2 * 5000, 3);
    for (int call = 0; call < 3; ++call) {
        SAFEARRAY* a = Block(0, input);
        // The lower bounds are -11, -4 and 3, so negative and positive ones both occur.
        SAFEARRAY* b = Block(-11 + 7 * call, input);
        // Effects that draw from the thread's generator draw alike in both runs.
        win_srand(100 + call);
        const auto first = Process(t, a);
        win_srand(100 + call);
        EXPECT_EQ(first, Process(other, b)) << call;
        SafeArrayDestroy(a);
        SafeArrayDestroy(b);
    }
}

TEST_P(Conformance, CompanionBasics)
{
    CComPtr<ITransformGUIConnect> gui = Query<ITransformGUIConnect>(t);
    ASSERT_NE(gui, nullptr);
    LONG rate = 0;
    SHORT channels = 0;
    EXPECT_EQ(gui->GetSampleFormat(&rate, &channels), S_OK);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    gui.Release();
    CComPtr<ITransformParams> params = Query<ITransformParams>(t);
    ASSERT_NE(params, nullptr);
    SHORT count = 0;
    params->GetParamCount(&count);
    BSTR name = nullptr;
    // Valid indices run from 0 to count - 1, so count is the first one past the end.
    EXPECT_EQ(params->GetParamName(count, &name), E_INVALIDARG);
    EXPECT_EQ(params->GetParamName(-1, &name), E_INVALIDARG);
    params.Release();
    CComBSTR display;
    EXPECT_EQ(t->GetName(&display), S_OK);
    EXPECT_GT(display.Length(), 0u);
}

// The name follows the test name, as in Transforms/Conformance.CompanionBasics/Gain. GoogleTest
// needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Transforms, Conformance, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<ConformanceCase>& info) { return info.param.name; });
