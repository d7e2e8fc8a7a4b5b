// Every parameter of every transform class the library serves, driven through the
// named-parameter interfaces and the block operations, against a committed record:
// the block's size and default stream bytes; each named parameter's name, label,
// value and display before and after setting it to 0, 0.5, 1 and values outside
// 0..1 (with the answer and a digest of the block); each preset's block; and how
// many settings callbacks each kind of change makes. A change of the parameter
// plumbing that changes any of these shows up as a line of difference.
// HARMOLITH_RECORD_PARAM_TABLE=1 writes the record instead of comparing.
#include "EffectJudges.h"
#include "TransformClasses.h"

#include <cinttypes>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace {

// Turns the behaviour of each transform into lines of text, so one line-by-line comparison covers
// answers, values and bytes. Record walks the class table and writes the size, stream, block
// operations, presets and older parameter names of each class, then hands each named index to
// NamedParameter. Presets and named parameters are tried on newly created effects, so one trial
// cannot colour the next. Callback counts share one global counter, which has to be reset before
// an operation and read before the next one.
const std::string kFixture = std::string(TRANSFORMS_TEST_DIR) + "/fixtures/param_table.txt";

// A null pointer gives an empty string. Each UTF-16 unit outside ASCII becomes one '?', so the
// record stays plain ASCII.
std::string Narrow(const char16_t* s)
{
    std::string out;
    for (; s && *s; ++s)
        out += *s < 0x80 ? static_cast<char>(*s) : '?';
    return out;
}

// The cast to unsigned gives eight hex digits for failures too, so E_FAIL reads 80004005.
std::string Hr(HRESULT hr)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08" PRIX32, static_cast<std::uint32_t>(hr));
    return b;
}

// Hexadecimal floating point keeps the exact value where a short decimal would round: 0.5 is
// written as 0x1p-1.
std::string Float(float v)
{
    char b[48];
    std::snprintf(b, sizeof b, "%a", static_cast<double>(v));
    return b;
}

// A BSTR-returning call's answer and text; the string is freed.
template <class Call> std::string Text(Call&& call)
{
    // Starting from null means a call that fails without writing gives empty text, and
    // SysFreeString accepts null.
    BSTR s = nullptr;
    const HRESULT hr = call(&s);
    std::string out = Hr(hr) + " \"" + Narrow(s) + "\"";
    SysFreeString(s);
    return out;
}

using judge::BlockBytes;

// FNV-1a over the block: enough to see any changed byte.
std::string Digest(const std::vector<BYTE>& bytes)
{
    // The recorded digests depend on both constants and on the xor coming before the multiply, so
    // changing either means recording again. The unsigned product wraps by definition.
    std::uint64_t h = 1469598103934665603ull;
    for (BYTE b : bytes)
        h = (h ^ b) * 1099511628211ull;
    char out[24];
    std::snprintf(out, sizeof out, "%016" PRIx64, h);
    return out;
}

// Writes two digits for each byte, so 0x0a becomes "0a" and a differing byte can be located by its
// position.
std::string Hex(const std::vector<BYTE>& bytes)
{
    std::string out;
    char b[3];
    for (BYTE x : bytes) {
        std::snprintf(b, sizeof b, "%02x", x);
        out += b;
    }
    return out;
}

int g_callbacks = 0;
void CountCallback(void*, void*, void*) { ++g_callbacks; }

// Installs the counter on the effect. An effect without the callback interface is left alone and
// its count stays at zero.
void Watch(IAudioTransform* t)
{
    CComPtr<ITransformCallback> cb;
    t->QueryInterface(IID_ITransformCallback, reinterpret_cast<void**>(&cb));
    if (cb)
        cb->SetCallback(reinterpret_cast<IUnknown*>(&CountCallback), nullptr);
    // Reset after the installation, so a callback made by SetCallback itself is not counted.
    g_callbacks = 0;
}

void NamedParameter(REFCLSID clsid, LONG i, std::vector<std::string>& out)
{
    CComPtr<IAudioTransform> t = judge::CreateEffect(clsid);
    CComPtr<IPlugInParams> p;
    t->QueryInterface(IID_IPlugInParams, reinterpret_cast<void**>(&p));
    Watch(t);
    const std::string index = "  p" + std::to_string(i);
    out.push_back(index + " name " + Text([&](BSTR* s) { return p->GetParamName(i, s); }) + " label " +
                  Text([&](BSTR* s) { return p->GetParamLabel(i, s); }));
    auto read = [&](const std::string& head) {
        // If GetValue leaves the output alone, this odd number appears in the record instead of an
        // indeterminate value.
        float v = -12345.0f;
        // Called in its own statement so that v is filled before the line is put together.
        const HRESULT hr = p->GetValue(i, &v);
        out.push_back(head + " get " + Hr(hr) + " " + Float(v) + " display " +
                      Text([&](BSTR* s) { return p->GetParamDisplay(i, s); }) + " block " + Digest(BlockBytes(t)));
    };
    read(index + " default");
    // The values go one after another into the same effect, so a refused value shows the state its
    // predecessor left. Their order is therefore part of the record.
    const float kValues[] = {0.0f, 0.5f, 1.0f, 1.5f, -0.25f, std::numeric_limits<float>::quiet_NaN()};
    for (float v : kValues) {
        const HRESULT hr = p->SetValue(i, v, FALSE);
        read(index + " set " + Float(v) + " " + Hr(hr));
    }
    // One total for all the values set above, counted since Watch.
    out.push_back(index + " callbacks " + std::to_string(g_callbacks));
}

std::vector<std::string> Record()
{
    std::vector<std::string> out;
    for (const auto& cls : kTransformClasses) {
        if (cls.kind != TransformClassKind::Transform)
            continue;
        CComPtr<IAudioTransform> t = judge::CreateEffect(*cls.clsid);
        // A class that cannot be created adds no lines. Once it can be, its new lines differ from
        // the record until that is written again.
        if (!t)
            continue;
        out.push_back("class " + Narrow(cls.name));
        LONG size = -1;
        HRESULT hr = t->GetMaxSettingsLength(&size);
        out.push_back("  size " + Hr(hr) + " " + std::to_string(size));
        const std::vector<BYTE> stored = judge::StoredBytes(t, hr);
        out.push_back("  stream " + Hr(hr) + " " + Hex(stored));

        // The block operations and the callbacks each makes.
        Watch(t);
        // The effect's own block is written back, so the count shows what the call does when no
        // value changes.
        std::vector<BYTE> block = BlockBytes(t);
        hr = t->SetParameters(block.data());
        out.push_back("  setparameters " + Hr(hr) + " callbacks " + std::to_string(g_callbacks));
        g_callbacks = 0;
        hr = t->ReadFromStream(judge::StreamHolding(stored));
        out.push_back("  readfromstream " + Hr(hr) + " callbacks " + std::to_string(g_callbacks));
        g_callbacks = 0;
        // One byte less than the stored stream, so 5 bytes become 4. An empty stream is kept as it
        // is, because stepping back from its end would be invalid.
        std::vector<BYTE> shortBytes(stored.begin(), stored.end() - (stored.empty() ? 0 : 1));
        hr = t->ReadFromStream(judge::StreamHolding(shortBytes));
        out.push_back("  readshort " + Hr(hr) + " callbacks " + std::to_string(g_callbacks) + " block " +
                      Digest(BlockBytes(t)));

        CComPtr<IStaticFilterPreset> presets;
        t->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
        LONG count = 0;
        presets->GetPresetCount(&count);
        // Runs one past each end to record the answers for bad indexes: with 5 presets, k goes
        // from -1 to 5.
        for (LONG k = -1; k <= count; ++k) {
            CComPtr<IAudioTransform> fresh = judge::CreateEffect(*cls.clsid);
            CComPtr<IStaticFilterPreset> fp;
            fresh->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&fp));
            Watch(fresh);
            hr = fp->UsePreset(k);
            out.push_back("  preset " + std::to_string(k) + " " + Hr(hr) + " callbacks " + std::to_string(g_callbacks) +
                          " " + Hex(BlockBytes(fresh)));
        }

        CComPtr<ITransformParams> older;
        t->QueryInterface(IID_ITransformParams, reinterpret_cast<void**>(&older));
        SHORT n = 0;
        hr = older->GetParamCount(&n);
        out.push_back("  tparams " + Hr(hr) + " " + std::to_string(n));
        for (SHORT i = 0; i < n; ++i)
            out.push_back("  t" + std::to_string(i) + " " + Text([&](BSTR* s) { return older->GetParamName(i, s); }));

        CComPtr<IPlugInParams> named;
        t->QueryInterface(IID_IPlugInParams, reinterpret_cast<void**>(&named));
        // The named-parameter interface is optional, so a class without it ends its section here.
        if (!named)
            continue;
        LONG params = 0;
        hr = named->GetParamCount(&params);
        out.push_back("  named " + Hr(hr) + " " + std::to_string(params));
        for (LONG i = -1; i <= params; ++i)
            NamedParameter(*cls.clsid, i, out);
    }
    return out;
}

TEST(ParamTable, EveryParameterOfEveryEffectMatchesTheRecord)
{
    const std::vector<std::string> now = Record();
    ASSERT_FALSE(now.empty());
    // The variable only has to be set; its value is not looked at.
    if (std::getenv("HARMOLITH_RECORD_PARAM_TABLE")) {
        std::ofstream f(kFixture);
        for (const auto& line : now)
            f << line << '\n';
        // Reported as skipped, so a recording run is not mistaken for a passed comparison.
        GTEST_SKIP() << "recorded " << kFixture;
    }
    std::ifstream f(kFixture);
    ASSERT_TRUE(f) << kFixture;
    std::vector<std::string> recorded;
    std::string line, cls;
    while (std::getline(f, line))
        recorded.push_back(line);
    int shown = 0;
    // Going to the longer length reports missing and extra lines too. One inserted line shifts
    // those after it, so the first difference tells the most and the output stops at 20.
    for (std::size_t i = 0; i < std::max(now.size(), recorded.size()) && shown < 20; ++i) {
        // Binding to a const reference keeps the temporary string alive for this pass of the loop.
        const std::string& a = i < recorded.size() ? recorded[i] : std::string("<none>");
        const std::string& b = i < now.size() ? now[i] : std::string("<none>");
        // Remembers the latest class heading from the record, so a failure can name the class it
        // belongs to.
        if (a.rfind("class ", 0) == 0)
            cls = a;
        if (a != b) {
            ++shown;
            ADD_FAILURE() << cls << " line " << i + 1 << "\n  recorded: " << a << "\n  now:      " << b;
        }
    }
}

} // namespace
