// The multiband compressor: its band split judged by scipy, the withheld start-up and
// the tail in random blocks, the static curve of every band and preset on stepped
// sines, presets against their fixture, named parameters, meters, and the settings,
// format and sample checks.
#include "CompressorTransform.h"
#include "EffectJudges.h"

#include "com/atl/dispatch.h"
#include "com/atl/object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace {

// Owns one compressor made through its class id and gives the tests its other interfaces and the
// object behind them.
struct Compressor {
    Compressor() : t(judge::CreateEffect(CLSID_CSCompressorTransform)) {}
    // Returns null when the interface is refused, which the callers that use the result directly
    // do not expect.
    template <class I> CComPtr<I> As(REFIID iid)
    {
        CComPtr<I> p;
        t->QueryInterface(iid, reinterpret_cast<void**>(&p));
        return p;
    }
    // Valid because the constructor asked for this very class. The pointer is borrowed and lives
    // as long as t.
    CSCompressorTransform* Object() { return static_cast<CSCompressorTransform*>(t.p); }
    CComPtr<IAudioTransform> t;
};

// The start of a shell command; the caller appends the subcommand, the quoted file and the
// figures.
std::string Model()
{
    return std::string(TRANSFORMS_PYTHON3) + " " + TRANSFORMS_TEST_DIR + "/../dynamics/tests/compressor_model.py";
}

// The whole stream: blocks of the given sizes (cycled), then the end of the stream.
std::vector<float> Stream(IAudioTransform* t, const std::vector<float>& input, int channels,
                          const std::vector<std::size_t>& blockFrames)
{
    std::vector<float> out;
    std::size_t at = 0, k = 0;
    while (at < input.size()) {
        // Sizes are in frames, so they are multiplied by the channel count; the last block takes
        // what is left. 500 mono frames in blocks of 64 make seven full blocks and one of 52.
        const std::size_t n = std::min(blockFrames[k++ % blockFrames.size()] * channels, input.size() - at);
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(n), input.data() + at);
        SAFEARRAY* result = nullptr;
        EXPECT_EQ(t->Transform(in, &result), S_OK);
        // A null result adds nothing. While the transform holds back its start-up, the frames
        // missing here have to come from later blocks or the tail.
        if (result) {
            CAudioArrayAccess a(result);
            out.insert(out.end(), a.Data(), a.Data() + a.Count());
            SafeArrayDestroy(result);
        }
        SafeArrayDestroy(in);
        at += n;
    }
    // Fetches the frames still held inside the transform; without them the output would be shorter
    // than the input.
    SAFEARRAY* tail = nullptr;
    EXPECT_EQ(t->GetEndOfStream(&tail), S_OK);
    if (tail) {
        CAudioArrayAccess a(tail);
        out.insert(out.end(), a.Data(), a.Data() + a.Count());
        SafeArrayDestroy(tail);
    }
    return out;
}

// The settings as WriteToStream saves them. The end position gives the size, then the stream is
// rewound for the read.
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

// Returns the transform's own result, since some tests expect a refusal.
HRESULT Load(IAudioTransform* t, const std::vector<BYTE>& bytes)
{
    return t->ReadFromStream(judge::StreamHolding(bytes));
}

// Stands in for the compressor's page: it answers the property page calls with neutral results and
// records each meter report. It has no lock, because the test reads the reports on the thread that
// runs the transform.
class MeterRecorder : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                      public IDispatchImpl<ISCompressorPage>,
                      public IPropertyPage {
public:
    BEGIN_COM_MAP(MeterRecorder)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(ISCompressorPage)
    END_COM_MAP()
    STDMETHOD(UpdateMeters)(FLOAT a, FLOAT b, FLOAT c, FLOAT d) override
    {
        reports.push_back({a, b, c, d});
        return S_OK;
    }
    STDMETHOD(SetPageSite)(IPropertyPageSite*) override { return S_OK; }
    STDMETHOD(Activate)(HWND, LPCRECT, BOOL) override { return S_OK; }
    STDMETHOD(Deactivate)() override { return S_OK; }
    STDMETHOD(GetPageInfo)(PROPPAGEINFO*) override { return E_NOTIMPL; }
    STDMETHOD(SetObjects)(ULONG, IUnknown**) override { return S_OK; }
    STDMETHOD(Show)(UINT) override { return S_OK; }
    STDMETHOD(Move)(LPCRECT) override { return S_OK; }
    STDMETHOD(IsPageDirty)() override { return S_FALSE; }
    STDMETHOD(Apply)() override { return S_OK; }
    STDMETHOD(Help)(LPCOLESTR) override { return S_OK; }
    STDMETHOD(TranslateAccelerator)(MSG*) override { return S_FALSE; }
    // One entry per UpdateMeters call, oldest first, with the four bands in order.
    std::vector<std::array<float, 4>> reports;
};

// Factor to decibels; 0 gives minus infinity, which fails a comparison with a finite expected
// value.
double Db(double x) { return 20.0 * std::log10(x); }

} // namespace

// Exports each band's filter taps and lets the Python model measure how flat their sum is, their
// passband and stopband, and a figure for each of the three crossovers.
TEST(CompressorEffect, BandSplitJudgedByScipy)
{
    judge::TempDir dir;
    struct Case {
        LONG rate;
        float c0, c1, c2;
    } cases[] = {{44100, 300, 1000, 4000}, {48000, 300, 1000, 4000}, {44100, 120, 1000, 4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Compressor comp;
        // Starts from preset 0 and changes just the crossovers, so each case differs only in band
        // edges and rate.
        SCompressorSettings b = CSCompressorTransform::Preset(0);
        b.crossover[0] = c.c0;
        b.crossover[1] = c.c1;
        b.crossover[2] = c.c2;
        judge::SetBlock(comp.t, b);
        ASSERT_EQ(comp.t->Initialize(c.rate, 2), S_OK);
        std::vector<float> taps;
        for (int band = 0; band < 4; ++band) {
            const auto t = comp.Object()->BandTaps(band);
            // The four bands follow one another in a single file, so the model relies on this
            // order.
            taps.insert(taps.end(), t.begin(), t.end());
        }
        judge::WriteRaw(dir.File("taps.raw"), taps);
        char args[128];
        std::snprintf(args, sizeof args, " %d %g %g %g", static_cast<int>(c.rate), c.c0, c.c1, c.c2);
        std::istringstream figures(judge::Run(Model() + " split '" + dir.File("taps.raw") + "'" + args));
        // Starting values that fail every check below, so a model that prints nothing cannot pass.
        double flat = 1, passband = 1, stopband = 0, six[3] = {9, 9, 9};
        figures >> flat >> passband >> stopband >> six[0] >> six[1] >> six[2];
        EXPECT_LT(flat, 0.001);
        EXPECT_LT(passband, 0.005);
        EXPECT_LT(stopband, -80.0);
        for (double s : six) {
            EXPECT_GE(s, -0.5);
            EXPECT_LE(s, 1.5);
        }
    }
}

// However the crossovers are ordered, the four bin ranges must share out the spectrum without gaps
// or overlaps. The cases include descending, equal and beyond-half-rate frequencies.
TEST(CompressorEffect, CrossoversInAnyOrderCoverEveryBinOnce)
{
    SCompressorSettings b = CSCompressorTransform::Preset(0);
    const float orders[][3] = {{300, 1000, 4000}, {4000, 1000, 300}, {1000, 1000, 300}, {30000, 10, 10}, {20, 20, 20}};
    for (const auto& o : orders) {
        // Copies all three floats, so crossover must stay an array of exactly three.
        std::memcpy(b.crossover, o, sizeof o);
        const auto bins = CSCompressorTransform::BandBins(b, 44100);
        std::vector<int> cover(CSCompressorTransform::kBins, 0);
        // Ranges are half open: hi belongs to the next band, and lo equal to hi is an empty band.
        for (const auto& [lo, hi] : bins)
            for (int i = lo; i < hi; ++i)
                ++cover[i];
        // Counts the bins covered exactly once; a gap or an overlap lowers the number.
        EXPECT_EQ(std::count(cover.begin(), cover.end(), 1), CSCompressorTransform::kBins) << o[0] << " " << o[1];
    }
    // The edge rule: trunc(f x 4098 / rate), and 2049 at or above half the rate.
    b.crossover[0] = 300.0f;
    b.crossover[1] = 1000.0f;
    b.crossover[2] = 30000.0f;
    const auto bins = CSCompressorTransform::BandBins(b, 44100);
    // 300 x 4098 / 44100 is 27.9, cut to 27; 1000 gives 92.9, cut to 92.
    EXPECT_EQ(bins[0], std::make_pair(0, 27));
    EXPECT_EQ(bins[1], std::make_pair(27, 92));
    // 30000 Hz lies above half the rate, 22050, so the band runs to the last bin.
    EXPECT_EQ(bins[2], std::make_pair(92, 2049));
    EXPECT_EQ(bins[3].first, bins[3].second) << "the band above passes nothing";
}

TEST(CompressorEffect, OutputLinesUpWithTheInputInAnyBlocksAndANewPassEqualsAFreshOne)
{
    // An impulse train with "Reset": every impulse answers at its own frame, the
    // output is as long as the input.
    std::vector<float> input(2 * 30000, 0.0f);
    // 30 impulses, 997 frames apart, the last at frame 29013.
    for (std::size_t f = 100; f < 30000; f += 997) {
        input[2 * f] = 0.5f;
        // A different level and sign on the second channel makes swapped or mixed channels show
        // up.
        input[2 * f + 1] = -0.25f;
    }
    // A fixed seed keeps the block sizes the same from run to run.
    std::mt19937 random(4);
    for (int run = 0; run < 3; ++run) {
        std::vector<std::size_t> blocks;
        // The third run draws up to 40000 frames, more than the whole input, so one block may hold
        // everything.
        for (int i = 0; i < 8; ++i)
            blocks.push_back(std::uniform_int_distribution<std::size_t>(1, run == 2 ? 40000 : 3000)(random));
        Compressor c;
        ASSERT_EQ(c.t->Initialize(44100, 2), S_OK);
        const auto out = Stream(c.t, input, 2, blocks);
        ASSERT_EQ(out.size(), input.size());
        EXPECT_LT(judge::MaxAbsDiff(out, input), 1e-4);
    }
    // A short selection: shorter than the filters' delay.
    {
        Compressor c;
        ASSERT_EQ(c.t->Initialize(44100, 1), S_OK);
        std::vector<float> shortInput(500, 0.0f);
        // A single impulse at frame 123 shows a shift of even one frame.
        shortInput[123] = 0.7f;
        const auto out = Stream(c.t, shortInput, 1, {64});
        ASSERT_EQ(out.size(), shortInput.size());
        EXPECT_LT(judge::MaxAbsDiff(out, shortInput), 1e-4);
    }
    // A pass cancelled midway, Reset, and a new pass: as a fresh instance's.
    judge::TempDir dir;
    const auto noise = judge::SoxSignal(dir, "noise", 0.5);
    Compressor used, fresh;
    for (auto* c : {&used, &fresh}) {
        // Preset 3 changes the gain with the signal, so envelope state left over from the
        // cancelled pass would alter the output.
        c->As<IStaticFilterPreset>(IID_IStaticFilterPreset)->UsePreset(3);
        ASSERT_EQ(c->t->Initialize(44100, 2), S_OK);
    }
    judge::Process(used.t, std::vector<float>(noise.begin(), noise.begin() + 2 * 7000), 2, 4096);
    // Must drop both the held audio and the followers' state, or the next pass would differ from
    // the fresh instance's.
    used.t->Reset();
    const auto a = Stream(used.t, noise, 2, {16384}), b = Stream(fresh.t, noise, 2, {16384});
    ASSERT_EQ(a.size(), b.size());
    // Bit for bit, not within a tolerance. The sizes are asserted first, so the comparison stays
    // inside both buffers.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);
}

// Plays a stepped tone inside one band at a time and compares the output peak on each step with
// the curve computed from the threshold, slope and gain.
TEST(CompressorEffect, StaticCurvesOfEveryBandAndPresetOnSteppedSines)
{
    const int rate = 44100;
    const std::size_t lead = 3 * rate, step = rate / 2;
    for (int preset = 0; preset < CSCompressorTransform::kPresetCount; ++preset) {
        SCompressorSettings b = CSCompressorTransform::Preset(preset);
        for (int k = 0; k < 4; ++k) {
            // A fast attack and a slow release keep the follower near the tone's peak between
            // cycles, so the static curve can be measured.
            b.attack[k] = 0.001f;
            b.release[k] = 2.0f;
        }
        const double edges[5] = {0.0, b.crossover[0], b.crossover[1], b.crossover[2], rate / 2.0};
        for (int band = 0; band < 4; ++band) {
            SCOPED_TRACE(std::to_string(preset) + " band " + std::to_string(band));
            // Keeps the tone well away from the crossovers. With edges at 300, 1000 and 4000 Hz
            // the tones would be 120, 548, 2000 and 10000 Hz.
            const double f = band == 0   ? edges[1] / 2.5
                             : band == 3 ? edges[3] * 2.5
                                         : std::sqrt(edges[band] * edges[band + 1]);
            std::vector<float> input;
            input.reserve(2 * (lead + 41 * step));
            std::size_t i = 0;
            // i runs on across all calls, so the sine's phase is continuous and a step changes
            // just the level.
            auto add = [&](double db, std::size_t frames) {
                const double a = std::pow(10.0, db / 20.0);
                for (std::size_t k = 0; k < frames; ++k, ++i)
                    input.insert(input.end(), 2, static_cast<float>(a * std::sin(2.0 * M_PI * f * i / rate)));
            };
            // Three seconds at the lowest level let the follower settle before the first step is
            // measured.
            add(-80.0, lead);
            for (int s = 0; s <= 40; ++s)
                add(-80.0 + 2.0 * s, step);
            // Held past the last step: where the tone stops, each band rings on its own.
            add(0.0, step);
            Compressor c;
            judge::SetBlock(c.t, b);
            ASSERT_EQ(c.t->Initialize(rate, 2), S_OK);
            const auto out = Stream(c.t, input, 2, {16384});
            ASSERT_EQ(out.size(), input.size());
            std::vector<double> ins, ours, defined;
            for (int s = 0; s <= 40; ++s) {
                const double in = -80.0 + 2.0 * s;
                const double thr = b.threshold[band];
                // Above the threshold the output rises by slope dB per dB. With a threshold of
                // -12, a slope of 0.5 and a gain of +5 dB, -2 dB in gives -12 + 5 + 5 = -2 dB out.
                const double expected = (thr < in ? thr + (in - thr) * b.slope[band] : in) + Db(b.gain[band]);
                float peak = 0.0f;
                // Measures the second half of each step, 11025 frames, after the gain has had time
                // to settle. The factor 2 turns frames into stereo samples.
                for (std::size_t j = 2 * (lead + s * step + step / 2); j < 2 * (lead + (s + 1) * step); ++j)
                    peak = std::max(peak, std::fabs(out[j]));
                EXPECT_NEAR(Db(peak), expected, 0.25) << in << " dB in";
                ins.push_back(in);
                ours.push_back(Db(peak));
                defined.push_back(expected);
            }
            // With the variable set, also writes one file per preset and band, holding input,
            // measured and expected decibels; the checks are unaffected.
            if (const char* dir = std::getenv("HARMOLITH_DYNAMICS_PLOT_DIR")) {
                std::ofstream csv(std::string(dir) + "/compressor-" + std::to_string(preset) + "-band" +
                                  std::to_string(band) + ".csv");
                for (std::size_t k = 0; k < ins.size(); ++k)
                    csv << ins[k] << "," << ours[k] << "," << defined[k] << "\n";
            }
        }
    }
}

TEST(CompressorEffect, MetersAfterEveryBlockAndOnReset)
{
    Compressor c;
    CComObject<MeterRecorder>* created = nullptr;
    CComObject<MeterRecorder>::CreateInstance(&created);
    // CreateInstance returns the object with a reference count of zero; this pointer takes the
    // first reference and frees it at the end.
    CComPtr<CComObject<MeterRecorder>> page(created);
    auto connect = c.As<ITransformGUIConnect>(IID_ITransformGUIConnect);
    IAudioTransform* same = nullptr; // not counted: the page's pointer back
    ASSERT_EQ(connect->ConnectPage(page, &same), S_OK);
    // "Extreme volume increase" with band 2 following the tone's peaks.
    SCompressorSettings b = CSCompressorTransform::Preset(3);
    b.attack[2] = 0.001f;
    b.release[2] = 2.0f;
    judge::SetBlock(c.t, b);
    ASSERT_EQ(c.t->Initialize(44100, 2), S_OK);
    // One report has arrived by the time the format is set, with a gain of 1 in all four bands.
    ASSERT_EQ(page->reports.size(), 1u);
    EXPECT_EQ(page->reports[0], (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
    // Emptied so that the count below covers the audio blocks alone.
    page->reports.clear();
    std::vector<float> tone(2 * 44100);
    for (std::size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = tone[2 * i + 1] = static_cast<float>(0.9 * std::sin(2.0 * M_PI * 2000.0 * i / 44100.0));
    judge::Process(c.t, tone, 2, 16384);
    // 44100 frames in blocks of 16384 are two full blocks and one of 11332, with one report each.
    ASSERT_EQ(page->reports.size(), 3u);
    // A -1 dB tone in band 2 ("Extreme": -12 dB, 2:1, +5 dB): 11 dB over, 5.5 dB
    // down, 5 dB up.
    EXPECT_NEAR(Db(page->reports.back()[2]), -0.5, 0.3);
    // page is declared after c and so is released before it; the link has to end while both exist.
    connect->DisconnectPage(page);
}

// Checks each preset in both directions: choosing it must store the fixture's bytes, and loading
// those bytes must store them again and produce the same audio.
TEST(CompressorEffect, StoredPresetsMatchTheFixtureAndReloadIdentically)
{
    std::ifstream fixture(std::string(TRANSFORMS_TEST_DIR) + "/../dynamics/tests/fixtures/compressor_presets.txt");
    ASSERT_TRUE(fixture.good());
    judge::TempDir dir;
    const auto noise = judge::SoxSignal(dir, "noise", 0.5);
    std::string line;
    int rows = 0;
    while (std::getline(fixture, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, hex;
        int index = 0;
        fields >> name >> index >> hex;
        SCOPED_TRACE(index);
        std::vector<BYTE> bytes;
        // Each pair of hex digits is one byte: "0c" gives 12.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        Compressor c, copy;
        ASSERT_EQ(c.As<IStaticFilterPreset>(IID_IStaticFilterPreset)->UsePreset(index), S_OK);
        EXPECT_EQ(Stored(c.t), bytes);
        ASSERT_EQ(Load(copy.t, bytes), S_OK);
        EXPECT_EQ(Stored(copy.t), bytes);
        for (IAudioTransform* t : {c.t, copy.t})
            ASSERT_EQ(t->Initialize(44100, 2), S_OK);
        // Equal bytes could still hide state outside the stored block, so the two instances must
        // also sound identical.
        const auto a = Stream(c.t, noise, 2, {16384}), b = Stream(copy.t, noise, 2, {16384});
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);
        ++rows;
    }
    // An empty or shortened fixture would otherwise pass without testing all the presets.
    EXPECT_EQ(rows, 4);
    Compressor c;
    auto presets = c.As<IStaticFilterPreset>(IID_IStaticFilterPreset);
    char16_t name[64] = {};
    // The last argument is the buffer's size in characters.
    presets->GetPresetName(2, reinterpret_cast<LPWSTR>(name), 64);
    EXPECT_EQ(std::u16string(name), u"Subtle volume increase");
    // Preset 1 is loaded first so that the fall back to preset 0 is a visible change.
    presets->UsePreset(1);
    presets->UsePreset(9);
    const auto b = judge::GetBlock<SCompressorSettings>(c.t);
    const auto reset = CSCompressorTransform::Preset(0);
    EXPECT_EQ(std::memcmp(&b, &reset, sizeof b), 0) << "an unknown index loads \"Reset\"";
}

TEST(CompressorEffect, NamedParameters)
{
    Compressor c;
    auto params = c.As<IPlugInParams>(IID_IPlugInParams);
    ASSERT_NE(params, nullptr);
    LONG count = 0;
    params->GetParamCount(&count);
    // Five groups of four, one value per band, and three crossovers: threshold from 0, gain from
    // 4, ratio from 8, attack from 12, release from 16 and crossovers from 20.
    EXPECT_EQ(count, 23);
    // Runs one text getter and frees its string; a getter that sets nothing yields an empty text.
    auto text = [](std::function<HRESULT(BSTR*)> get) {
        CComBSTR b;
        get(&b);
        return std::u16string(b.m_str ? b.m_str : u"");
    };
    // Values are normalised to 0 to 1. A crossover at 0 shows 20 Hz and at 0.5 shows 10010, midway
    // between 20 and 20000; thresholds show -45.0 at 0.5.
    struct Row {
        LONG index;
        const char16_t* name;
        const char16_t* label;
        float value;
        const char16_t* display;
    } rows[] = {
        {0, u"Thresh0", u"dB", 0.5f, u"-45.0"},   {5, u"Gain1", u"dB", 0.75f, u"7.5"},
        {10, u"Ratio2", u"", 1.0f, u"oo : 1"},    {11, u"Ratio3", u"", 0.2f, u"4.0 : 1"},
        {13, u"Attack1", u"ms", 0.0f, u"   1"},   {18, u"Release2", u"ms", 1.0f, u"4000"},
        {22, u"CrsFreq2", u"Hz", 0.5f, u"10010"}, {20, u"CrsFreq0", u"Hz", 0.0f, u"20"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(text([&](BSTR* b) { return params->GetParamName(r.index, b); }), r.name);
        EXPECT_EQ(text([&](BSTR* b) { return params->GetParamLabel(r.index, b); }), r.label);
        EXPECT_EQ(params->SetValue(r.index, r.value, TRUE), S_OK);
        EXPECT_EQ(text([&](BSTR* b) { return params->GetParamDisplay(r.index, b); }), r.display);
        FLOAT v = -1.0f;
        // The value has been converted to the block's unit and back, hence a tolerance.
        params->GetValue(r.index, &v);
        EXPECT_NEAR(v, r.value, 1e-5);
    }
    EXPECT_EQ(text([&](BSTR* b) { return params->GetParamName(23, b); }), u"");
    const auto before = judge::GetBlock<SCompressorSettings>(c.t);
    // NaN is refused with an error, while the unknown index 23 below is accepted and ignored. The
    // comparison after them proves that neither changed the block.
    EXPECT_EQ(params->SetValue(2, std::nanf(""), TRUE), E_INVALIDARG);
    EXPECT_EQ(params->SetValue(23, 0.5f, TRUE), S_OK);
    const auto after = judge::GetBlock<SCompressorSettings>(c.t);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(params->SetValue(0, 3.0f, TRUE), S_OK);
    EXPECT_EQ(judge::GetBlock<SCompressorSettings>(c.t).threshold[0], 0.0f) << "clamped to 1";
}

TEST(CompressorEffect, SettingsFormatsAndDamagedSamples)
{
    Compressor c;
    c.As<IStaticFilterPreset>(IID_IStaticFilterPreset)->UsePreset(2);
    const auto kept = Stored(c.t);
    // 23 floats of 4 bytes, as many as there are named parameters.
    ASSERT_EQ(kept.size(), 92u);
    std::vector<BYTE> bad = kept;
    const float nan = std::nanf("");
    // Byte 84 starts the 22nd of the 23 floats, so the length is right and a single value is bad.
    std::memcpy(bad.data() + 84, &nan, 4);
    // One byte short, empty, and complete but holding a NaN: each must be refused and leave the
    // earlier settings in place.
    for (const auto& bytes : {std::vector<BYTE>(kept.begin(), kept.end() - 1), std::vector<BYTE>{}, bad}) {
        EXPECT_TRUE(FAILED(Load(c.t, bytes))) << bytes.size();
        EXPECT_EQ(Stored(c.t), kept);
    }
    EXPECT_EQ(c.t->SetParameters(bad.data()), E_INVALIDARG);
    SCompressorSettings b = CSCompressorTransform::Preset(0);
    // Finite values outside their range are clamped rather than refused, as the checks below show.
    b.threshold[0] = -200.0f;
    b.gain[1] = 100.0f;
    b.slope[2] = -1.0f;
    b.attack[3] = 0.0f;
    b.release[0] = 1e9f;
    b.crossover[1] = 0.0f;
    judge::SetBlock(c.t, b);
    const auto got = judge::GetBlock<SCompressorSettings>(c.t);
    EXPECT_FLOAT_EQ(got.threshold[0], -90.0f);
    // 10^(15/20), so the gain stops at +15 dB.
    EXPECT_FLOAT_EQ(got.gain[1], 5.6234133f);
    EXPECT_FLOAT_EQ(got.slope[2], 0.0f);
    EXPECT_FLOAT_EQ(got.attack[3], 0.001f);
    // Seconds, matching the 4000 ms that the named release shows at 1.
    EXPECT_FLOAT_EQ(got.release[0], 4.0f);
    // The block allows 10 Hz, lower than the 20 Hz at the bottom of the named parameter.
    EXPECT_FLOAT_EQ(got.crossover[1], 10.0f);

    // Before a valid Initialize the audio passes unchanged; bad formats are refused.
    Compressor fresh;
    std::vector<float> audio(2 * 3000, 0.25f);
    SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(audio.size()), audio.data());
    SAFEARRAY* out = nullptr;
    EXPECT_EQ(fresh.t->Transform(in, &out), S_OK);
    // A null result with S_OK means that the caller goes on using its input array.
    EXPECT_EQ(out, nullptr);
    SafeArrayDestroy(in);
    // No channels, more than eight, a rate too low and a rate too high.
    for (auto [rate, channels] : {std::pair<LONG, SHORT>{44100, 0}, {44100, 9}, {500, 2}, {800000, 2}})
        EXPECT_EQ(fresh.t->Initialize(rate, channels), E_INVALIDARG) << rate << " " << channels;

    // NaN and infinities enter the bands as silence and leave as 0.
    ASSERT_EQ(fresh.t->Initialize(44100, 2), S_OK);
    std::vector<float> damaged(2 * 10000, 0.0f), clean;
    std::mt19937 random(2);
    for (float& x : damaged)
        x = std::uniform_real_distribution<float>(-0.5f, 0.5f)(random);
    // Copied before the bad samples go in, then silenced at the same two places, so the inputs
    // differ nowhere else.
    clean = damaged;
    damaged[301] = std::nanf("");
    // Index 8000 is the first channel of frame 4000, and 301 the second channel of frame 150, so
    // both channels are tested.
    damaged[8000] = -INFINITY;
    clean[301] = clean[8000] = 0.0f;
    const auto a = Stream(fresh.t, damaged, 2, {4096});
    // Clears the first pass's state so that both passes start alike.
    fresh.t->Reset();
    auto e = Stream(fresh.t, clean, 2, {4096});
    ASSERT_EQ(a.size(), damaged.size());
    ASSERT_EQ(e.size(), clean.size());
    EXPECT_EQ(a[301], 0.0f);
    EXPECT_EQ(a[8000], 0.0f);
    // The filters may give the clean pass a non-zero sample at these places, while the damaged
    // pass outputs 0 there. All other samples must match bit for bit.
    e[301] = e[8000] = 0.0f;
    EXPECT_EQ(std::memcmp(a.data(), e.data(), a.size() * 4), 0);
    for (float x : a)
        ASSERT_TRUE(std::isfinite(x));
}
