// Every built-in preset of the basic effects: the stored bytes equal the committed
// fixture, and reading them into a new transform gives the same block and
// bit-identical audio.
#include "EffectJudges.h"
#include "TransformClasses.h"
#include "com/atl/object.h"
#include "win/random.h"

#include <fstream>
#include <map>
#include <random>

namespace {

// One fixture row. The name is the key that ties it to a class: ClsidOf turns it into a CLSID, and
// the final check counts rows by it.
struct PresetRow {
    std::string name;
    LONG index;
    std::vector<BYTE> bytes;
};

// A file that does not open yields no rows and no error here; the row count assertion in the test
// catches that.
std::vector<PresetRow> LoadFixture()
{
    std::ifstream in(std::string(TRANSFORMS_TEST_DIR) + "/fixtures/effect_presets.txt");
    std::vector<PresetRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        PresetRow r;
        std::string hex;
        s >> r.name >> r.index >> hex;
        // Two hex digits make one byte: "3f80" gives 0x3f, 0x80. Writing the bound as i + 1 < size
        // keeps an empty string from wrapping below zero and leaves a lone last digit out.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            r.bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        rows.push_back(r);
    }
    return rows;
}

// Table names are char16_t and are narrowed one unit at a time, which is enough for ASCII names.
// The result points at the table's own CLSID, or is null for an unknown name.
const CLSID* ClsidOf(const std::string& name)
{
    for (const auto& c : kTransformClasses) {
        std::string n;
        for (const char16_t* p = c.name; *p; ++p)
            n += static_cast<char>(*p);
        if (n == name)
            return c.clsid;
    }
    return nullptr;
}

// Writes the transform's settings to a memory stream and returns them as bytes. Seeking to the end
// yields the size; without the seek back, the read would start there and get nothing.
std::vector<BYTE> Stored(IAudioTransform* t)
{
    CComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    EXPECT_EQ(t->WriteToStream(stream), S_OK);
    ULARGE_INTEGER size{};
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_END, &size);
    std::vector<BYTE> bytes(static_cast<std::size_t>(size.QuadPart));
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    stream.Release();
    return bytes;
}

} // namespace

TEST(EffectPresets, StoredBytesMatchTheFixtureAndReloadIdentically)
{
    const auto rows = LoadFixture();
    // The loops below would pass on an empty fixture, so the row count is pinned first.
    ASSERT_EQ(rows.size(), 32u);
    std::map<std::string, LONG> counts;
    // The fixed seed feeds the same noise to each run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> audio(2 * 20000);
    for (float& x : audio)
        x = d(rng);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name + " " + std::to_string(row.index));
        const CLSID* clsid = ClsidOf(row.name);
        ASSERT_NE(clsid, nullptr);
        CComPtr<IAudioTransform> t = judge::CreateEffect(*clsid);
        ASSERT_NE(t, nullptr);
        CComPtr<IStaticFilterPreset> presets;
        t->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
        LONG count = 0;
        presets->GetPresetCount(&count);
        counts[row.name] = count;
        ASSERT_EQ(presets->UsePreset(row.index), S_OK);
        const auto bytes = Stored(t);
        EXPECT_EQ(bytes, row.bytes);

        CComPtr<IAudioTransform> copy = judge::CreateEffect(*clsid);
        CComPtr<IStream> stream;
        CreateStreamOnHGlobal(nullptr, TRUE, &stream);
        ULONG written = 0;
        stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        EXPECT_EQ(copy->ReadFromStream(stream), S_OK);
        stream.Release();
        EXPECT_EQ(Stored(copy), bytes);
        // Both objects get the same calls, with a section of 20000 frames: the 40000 floats of
        // audio over 2 channels.
        for (IAudioTransform* x : {t, copy}) {
            x->SetSection(0, 20000);
            x->Initialize(44100, 2);
            x->Reset();
        }
        // The chorus's wandering rate and the distortion's offset draw from the
        // thread's generator: both runs start it alike.
        win_srand(1);
        const auto a = judge::Process(t, audio, 2);
        win_srand(1);
        const auto b = judge::Process(copy, audio, 2);
        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would differ here.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    }
    // Every preset of every class is in the fixture.
    for (const auto& [name, count] : counts) {
        // Each match adds 1, so a preset added to a listed class without its own fixture row fails
        // here.
        LONG listed = 0;
        for (const auto& row : rows)
            listed += row.name == name;
        EXPECT_EQ(listed, count) << name;
    }
}
