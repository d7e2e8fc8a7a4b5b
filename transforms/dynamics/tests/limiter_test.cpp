// The look-ahead limiters: bit-exact against a single-precision model of their signal
// path (tails included), their latency in random blocks, the static curve beside
// ffmpeg's alimiter, the ceiling by sox and ffmpeg (true peaks too), the gauge reports,
// presets, named parameters and settings checks, and the older class equal to the newer.
#include "EffectJudges.h"
#include "SteppedSine.h"
#include "LimiterTransform.h"

#include "com/atl/dispatch.h"
#include "com/atl/object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace {

// Owns one effect made from a class ID, with CLSID_CSLimiterTransform as the default. The smart
// pointer gives up its reference when the struct goes out of scope, so each test or loop turn
// starts from its own instance.
struct Limiter {
    explicit Limiter(REFCLSID clsid = CLSID_CSLimiterTransform) : t(judge::CreateEffect(clsid)) {}
    CComPtr<IAudioTransform> t;
};

// The whole stream: blocks of the given sizes (cycled), then the end of the stream.
std::vector<float> Stream(IAudioTransform* t, const std::vector<float>& input, int channels,
                          const std::vector<std::size_t>& blockFrames)
{
    // Collects what Transform returns and then what GetEndOfStream returns. The limiter holds back
    // its look-ahead, so a caller gets as many samples as it sent only once that tail is appended.
    std::vector<float> out;
    std::size_t at = 0, k = 0;
    while (at < input.size()) {
        // Block sizes are in frames and become samples here; the last block is cut to what is
        // left. The list must not be empty, as its size is the divisor that cycles it.
        const std::size_t n = std::min(blockFrames[k++ % blockFrames.size()] * channels, input.size() - at);
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(n), input.data() + at);
        SAFEARRAY* result = nullptr;
        EXPECT_EQ(t->Transform(in, &result), S_OK);
        // Success with no output array is recorded as a failure without leaving the loop, so both
        // arrays are still released and the rest of the stream still runs.
        if (result) {
            CAudioArrayAccess a(result);
            out.insert(out.end(), a.Data(), a.Data() + a.Count());
            SafeArrayDestroy(result);
        } else {
            ADD_FAILURE() << "no output array";
        }
        SafeArrayDestroy(in);
        at += n;
    }
    SAFEARRAY* tail = nullptr;
    EXPECT_EQ(t->GetEndOfStream(&tail), S_OK);
    // A null tail is accepted here. Callers that compare sizes or contents afterwards notice if
    // frames are missing.
    if (tail) {
        CAudioArrayAccess a(tail);
        out.insert(out.end(), a.Data(), a.Data() + a.Count());
        SafeArrayDestroy(tail);
    }
    return out;
}

// Gets the reference output by writing the input as raw floats, running the Python model on it
// with the same settings, and reading back its result. The two file names are fixed, so a further
// call with the same directory overwrites them.
std::vector<float> Model(const judge::TempDir& dir, const std::vector<float>& input, int channels,
                         const SLimiterSettings& b, int rate = 44100)
{
    const std::string in = dir.File("lim-in.raw"), out = dir.File("lim-out.raw");
    judge::WriteRaw(in, input);
    char args[256];
    // Nine significant digits are enough to bring a single-precision value back unchanged from
    // text. With fewer, the model could run on slightly different settings and the bit comparison
    // would fail.
    std::snprintf(args, sizeof args, "%d %d %.9g %.9g %.9g %.9g", rate, channels, b.threshold, b.lookAhead, b.release,
                  b.outputGain);
    judge::Run(std::string(TRANSFORMS_PYTHON3) + " " + TRANSFORMS_TEST_DIR + "/../dynamics/tests/limiter_model.py '" +
               in + "' '" + out + "' " + args);
    return judge::ReadRaw(out);
}

// Compares the raw block, so a plain array of four floats in field order can stand for the
// settings. The pointer must cover at least sizeof b bytes.
bool Same(const SLimiterSettings& b, const void* bytes) { return std::memcmp(&b, bytes, sizeof b) == 0; }

// Counts samples whose bits differ and adds the difference in length: vectors of 10 and 8 samples
// with one mismatch give 3. Comparing bytes rather than values tells 0.0 from -0.0 and lets
// identical NaNs match.
std::size_t BitDifferences(const std::vector<float>& a, const std::vector<float>& b)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += std::memcmp(&a[i], &b[i], sizeof(float)) != 0;
    return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// A page that records the gauge reports it is sent.
class GaugeRecorder : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                      public IDispatchImpl<ISLimiterPage>,
                      public IPropertyPage {
public:
    // Both interfaces are listed so that code holding the page as IPropertyPage can query it for
    // ISLimiterPage, the interface that carries UpdateGauge.
    BEGIN_COM_MAP(GaugeRecorder)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(ISLimiterPage)
    END_COM_MAP()
    STDMETHOD(UpdateGauge)(FLOAT f) override
    {
        reports.push_back(f);
        return S_OK;
    }
    STDMETHOD(SetPageSite)(IPropertyPageSite*) override { return S_OK; }
    STDMETHOD(Activate)(HWND, LPCRECT, BOOL) override { return S_OK; }
    STDMETHOD(Deactivate)() override { return S_OK; }
    STDMETHOD(GetPageInfo)(PROPPAGEINFO*) override { return E_NOTIMPL; }
    STDMETHOD(SetObjects)(ULONG, IUnknown**) override { return S_OK; }
    STDMETHOD(Show)(UINT) override
    {
        ++refreshes;
        return S_OK;
    }
    STDMETHOD(Move)(LPCRECT) override { return S_OK; }
    STDMETHOD(IsPageDirty)() override { return S_FALSE; }
    STDMETHOD(Apply)() override { return S_OK; }
    STDMETHOD(Help)(LPCOLESTR) override { return S_OK; }
    STDMETHOD(TranslateAccelerator)(MSG*) override { return S_FALSE; }
    // Gauge values in order of arrival. The gauge test clears them between its phases to count the
    // reports of one phase alone.
    std::vector<float> reports;
    int refreshes = 0;
};

using dynamics_test::SteppedSine;

// For scripts/plot_dynamics.py: input level, ours and the defined curve, in dB.
void WriteCurve(const std::string& name, const std::vector<double>& in, const std::vector<double>& ours,
                const std::vector<double>& expected)
{
    // Curve files are written only when this variable is set, so an ordinary run leaves nothing
    // behind. The three vectors are read with one index and must be equally long.
    const char* dir = std::getenv("HARMOLITH_DYNAMICS_PLOT_DIR");
    if (!dir)
        return;
    std::ofstream out(std::string(dir) + "/" + name + ".csv");
    for (std::size_t i = 0; i < in.size(); ++i)
        out << in[i] << "," << ours[i] << "," << expected[i] << "\n";
}

} // namespace

TEST(LimiterEffect, MatchesTheModelBitForBitInAnyBlocksWithItsTail)
{
    judge::TempDir dir;
    std::vector<float> noise = judge::SoxSignal(dir, "noise", 0.6);
    // Loud bursts and a loud end of the selection, over the threshold by up to 12 dB.
    for (std::size_t i = 2 * 6000; i < 2 * 6400; ++i)
        noise[i] *= 2.0f;
    // i / 2 is the frame, so both channels flip sign together on each frame. With a 3 ms
    // look-ahead the last 132 frames come from GetEndOfStream, and these 300 loud frames make sure
    // that the tail needs limiting as well.
    for (std::size_t i = noise.size() - 2 * 300; i < noise.size(); ++i)
        noise[i] = (i / 2) % 2 ? 0.95f : -0.95f;
    struct Case {
        int channels;
        SLimiterSettings b;
    };
    // Fields are threshold, look-ahead and release in seconds, and output gain. The third case has
    // the shortest look-ahead and release that the named parameters reach, 1 ms and 25 ms; the
    // last has the upper limit of all four fields.
    const Case cases[] = {
        {2, {0.25f, 0.003f, 0.1f, 0.8912509f}},
        {2, {0.5f, 0.007f, 2.0f, 1.0f}},
        {1, {0.1f, 0.001f, 0.025f, 0.5f}},
        {2, {1.0f, 0.010f, 4.0f, 1.0f}},
    };
    // A fixed seed makes the block sizes the same on each run with a given standard library, so a
    // failure can be repeated.
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.b.threshold);
        // A mono case takes the first half of the interleaved samples as one channel, which keeps
        // the frame count equal to the stereo one. The loud end lies in the half that is dropped.
        std::vector<float> input = noise;
        if (c.channels == 1)
            input.resize(noise.size() / 2);
        std::vector<std::size_t> blocks;
        for (int k = 0; k < 16; ++k)
            blocks.push_back(std::uniform_int_distribution<std::size_t>(1, 9000)(random));
        // The model runs once per case and both classes are held to that one result, which also
        // proves them equal to each other. Model processing knows nothing of the block sizes, so a
        // dependence on them would show as differing bits.
        const std::vector<float> model = Model(dir, input, c.channels, c.b);
        for (REFCLSID clsid : {CLSID_CSLimiterTransform, CLSID_CLimiterTransform}) {
            Limiter l(clsid);
            ASSERT_NE(l.t, nullptr);
            judge::SetBlock(l.t, c.b);
            ASSERT_EQ(l.t->Initialize(44100, static_cast<SHORT>(c.channels)), S_OK);
            const std::vector<float> ours = Stream(l.t, input, c.channels, blocks);
            ASSERT_EQ(ours.size(), input.size());
            EXPECT_EQ(BitDifferences(ours, model), 0u);
            // Reset and a new pass equal a fresh instance.
            ASSERT_EQ(l.t->Reset(), S_OK);
            EXPECT_EQ(BitDifferences(Stream(l.t, input, c.channels, {16384}), model), 0u);
        }
    }
}

TEST(LimiterEffect, LatencyIsTheLookAheadAndEveryImpulseAnswersAtItsFrame)
{
    Limiter l;
    ASSERT_EQ(l.t->Initialize(44100, 2), S_OK);
    // 0.003 s at 44100 Hz is 132.3 frames, of which 132 whole ones count. The block lengths below
    // are built on this number.
    EXPECT_EQ(CLimiterBase::LookAheadFrames(0.003f, 44100), 132);
    // A first block of at most L frames is kept whole; a longer one returns n - L.
    for (auto [frames, expected] : {std::pair<LONG, LONG>{132, 0}, {200, 68}}) {
        // Reset empties what the former block left held back; without it the second block would
        // return more than its own surplus.
        ASSERT_EQ(l.t->Reset(), S_OK);
        std::vector<float> block(2 * static_cast<std::size_t>(frames), 0.25f);
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(block.size()), block.data());
        SAFEARRAY* out = nullptr;
        ASSERT_EQ(l.t->Transform(in, &out), S_OK);
        ASSERT_NE(out, nullptr);
        // Count is in samples. A stereo block of 200 frames gives 2 * (200 - 132) = 136, while one
        // of 132 frames must still give an array, with no samples in it.
        EXPECT_EQ(CAudioArrayAccess(out).Count(), 2 * expected);
        SafeArrayDestroy(out);
        SafeArrayDestroy(in);
    }
    // Impulses below full scale pass unchanged, each at its own frame, through blocks
    // of 1 to 40000 frames.
    ASSERT_EQ(l.t->Reset(), S_OK);
    std::vector<float> impulses(2 * 120000, 0.0f);
    // The impulses stand at frames 17, 5016 and so on up to 119993. The last is within 132 frames
    // of the end, so it can come out only through the tail. Different values left and right would
    // reveal swapped channels.
    for (std::size_t f = 17; f < 120000; f += 4999) {
        impulses[2 * f] = 0.9f;
        impulses[2 * f + 1] = -0.5f;
    }
    std::mt19937 random(3);
    std::vector<std::size_t> blocks;
    for (int k = 0; k < 30; ++k)
        blocks.push_back(std::uniform_int_distribution<std::size_t>(1, 40000)(random));
    // The comparison is exact, so the gain must stay precisely 1 and no impulse may move by even
    // one frame.
    EXPECT_EQ(Stream(l.t, impulses, 2, blocks), impulses);
}

TEST(LimiterEffect, StaticCurveBesideFfmpegAlimiter)
{
    judge::TempDir dir;
    // Steps of a 997 Hz sine from -24 to 0 dBFS, 0.5 s each.
    const int rate = 44100, step = rate / 2;
    std::vector<float> input;
    std::vector<double> levels;
    // Thirteen levels, 2 dB apart. The sine restarts at phase zero for each, so a change of level
    // begins at a zero crossing and adds no click that could disturb the peak.
    for (int db = -24; db <= 0; db += 2) {
        const double a = std::pow(10.0, db / 20.0);
        levels.push_back(a);
        for (int i = 0; i < step; ++i) {
            const float v = static_cast<float>(a * std::sin(2.0 * M_PI * 997.0 * i / rate));
            input.push_back(v);
            input.push_back(v);
        }
    }
    const SLimiterSettings b{0.25f, 0.003f, 0.05f, 0.8912509f};
    Limiter l;
    judge::SetBlock(l.t, b);
    ASSERT_EQ(l.t->Initialize(rate, 2), S_OK);
    const std::vector<float> ours = Stream(l.t, input, 2, {16384});
    char filter[200];
    // The limiter's threshold acts as an input gain, so ffmpeg gets level_in = 1 / 0.25 = 4 and a
    // limit of 1. level=0 turns off its automatic make-up gain, and latency=1 removes its
    // look-ahead delay so that both outputs line up step by step.
    std::snprintf(filter, sizeof filter,
                  "alimiter=level_in=%.6f:level_out=%.6f:limit=1:attack=3:release=50:level=0:latency=1",
                  1.0 / b.threshold, b.outputGain);
    const std::vector<float> peer = judge::Ffmpeg(dir, input, rate, 2, filter);
    ASSERT_EQ(ours.size(), input.size());
    ASSERT_GE(peer.size(), input.size());
    // Reads the peak over the second half of step k in both channels, after the gain has settled
    // from the step before. For k = 1 that is frames 33075 to 44099.
    auto peak = [&](const std::vector<float>& x, std::size_t k) {
        double p = 0.0;
        for (std::size_t i = 2 * (k * step + step / 2); i < 2 * (k + 1) * step; ++i)
            p = std::max(p, std::fabs(static_cast<double>(x[i])));
        return 20.0 * std::log10(p);
    };
    for (std::size_t k = 0; k < levels.size(); ++k) {
        SCOPED_TRACE(k);
        // At -24 dB in, 0.0631 / 0.25 = 0.252, times 0.891 gives about -12.96 dB. From -12 dB up
        // the quotient passes 1 and is capped, so the curve stays flat at -1 dB.
        const double curve = 20.0 * std::log10(std::min(levels[k] / b.threshold, 1.0) * b.outputGain);
        EXPECT_NEAR(peak(ours, k), curve, 0.25);
        EXPECT_NEAR(peak(ours, k), peak(peer, k), 0.3);
    }
}

// The static curve over the whole range: from -80 dBFS the output peak over each step's
// second half is the input raised by 1/threshold up to the ceiling, times the output
// gain, for both classes; a threshold under -30 dB raises by 30 dB only. ffmpeg's alimiter
// (its input level 1/threshold) measures the same curve within 0.3 dB. A 1 ms look-ahead
// with a 2 s release leaves the follower ripple-free on 997 Hz.
TEST(LimiterEffect, StaticCurveFromMinus80DbfsOnSteppedSines)
{
    judge::TempDir dir;
    const int rate = 44100;
    // SteppedSine fills in both: the frames before the first step and the frames per step. peakDb
    // depends on them to find its window.
    std::size_t lead = 0, step = 0;
    const auto input = SteppedSine(2, rate, lead, step);
    const SLimiterSettings cases[] = {
        {1.0f, 0.001f, 2.0f, 1.0f},        // the presets' thresholds
        {0.5f, 0.001f, 2.0f, 1.0f},        //
        {0.25f, 0.001f, 2.0f, 0.8912509f}, // -12 dB, output -1 dB
        {0.01f, 0.001f, 2.0f, 0.5f},       // under the floor: limits at -30 dB
    };
    auto peakDb = [&](const std::vector<float>& x, int s) {
        const std::size_t from = lead + s * step + step / 2, to = lead + (s + 1) * step;
        float p = 0.0f;
        for (std::size_t i = 2 * from; i < 2 * to; ++i)
            p = std::max(p, std::fabs(x[i]));
        return 20.0 * std::log10(p);
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const SLimiterSettings& b = cases[k];
        SCOPED_TRACE(b.threshold);
        // For the last case this replaces 0.01 with the floor near 0.0316, so the expected curve
        // and ffmpeg's input gain use about 31.6 and not 100. At -80 dB in with output gain 0.5
        // that gives about -56 dB.
        const double t = std::max(b.threshold, CLimiterBase::kThresholdFloor);
        char filter[200];
        // An exponential that falls to a thousandth in 2 s has a time constant of 2000 / ln 1000 =
        // 2000 / (3 ln 10), about 289.5 ms, and this is the release handed to ffmpeg.
        std::snprintf(filter, sizeof filter,
                      "alimiter=level_in=%.6f:level_out=%.6f:limit=1:attack=1:release=%.6f:level=0:latency=1",
                      1.0 / t, b.outputGain, 2000.0 / (3.0 * std::log(10.0)));
        const std::vector<float> peer = judge::Ffmpeg(dir, input, rate, 2, filter);
        ASSERT_GE(peer.size(), input.size());
        // The pairs hold pointers to the class IDs, and the names decay to const char*. That gives
        // both entries one type, which the braced list needs even though the strings differ in
        // length.
        for (const auto& [clsid, name] : {std::pair{&CLSID_CSLimiterTransform, "limiter"},
                                          std::pair{&CLSID_CLimiterTransform, "older-limiter"}}) {
            SCOPED_TRACE(name);
            Limiter l(*clsid);
            judge::SetBlock(l.t, b);
            ASSERT_EQ(l.t->Initialize(rate, 2), S_OK);
            const std::vector<float> ours = Stream(l.t, input, 2, {16384});
            ASSERT_EQ(ours.size(), input.size());
            std::vector<double> in, measured, defined;
            // Forty-one steps: s = 0 is -80 dB and s = 40 is 0 dB. With threshold 0.25 and output
            // gain 0.891, the first is expected at about -69 dB and those from -12 dB up at -1 dB.
            for (int s = 0; s <= 40; ++s) {
                const double level = -80.0 + 2.0 * s;
                const double curve = 20.0 * std::log10(std::min(std::pow(10.0, level / 20.0) / t, 1.0) * b.outputGain);
                EXPECT_NEAR(peakDb(ours, s), curve, 0.25) << level << " dB in";
                EXPECT_NEAR(peakDb(ours, s), peakDb(peer, s), 0.3) << level << " dB in";
                in.push_back(level);
                measured.push_back(peakDb(ours, s));
                defined.push_back(curve);
            }
            // The case index keeps the files of one class apart, for example limiter-2 for
            // threshold 0.25.
            WriteCurve(std::string(name) + "-" + std::to_string(k), in, measured, defined);
        }
    }
}

TEST(LimiterEffect, CeilingHoldsOnTransientsBySoxAndFfmpeg)
{
    judge::TempDir dir;
    const int rate = 44100;
    std::vector<float> x;
    // Appends one generated value per frame to both channels. The generator gets an index that
    // starts at 0 for each section.
    auto add = [&](int frames, auto f) {
        for (int i = 0; i < frames; ++i) {
            const float v = f(i);
            x.push_back(v);
            x.push_back(v);
        }
    };
    // A click on each 1000th frame, five in all, with silence between: the gain has to be down
    // before a single sample arrives, with no rising edge to warn of it.
    add(4410, [](int i) { return i % 1000 == 0 ? 1.0f : 0.0f; }); // clicks
    add(4410, [](int i) { return static_cast<float>(std::min(1.0, i / 4.41) * std::sin(i * 0.3)); }); // bursts
    // The sign flips every 50 frames, which makes a 441 Hz square wave whose level never lets the
    // gain recover.
    add(4410, [](int i) { return (i / 50) % 2 ? 0.99f : -0.99f; }); // square
    add(4410, [](int i) { return static_cast<float>(std::sin(M_PI / 2 * i + M_PI / 4)); }); // fs/4 at 45°
    add(4410, [](int i) { return static_cast<float>((i / 441) % 2 * std::sin(2 * M_PI * 20000.0 * i / 44100)); });
    add(2000, [](int) { return 1.0f; }); // a loud selection end
    auto Measure = [&](const std::string& path) {
        return judge::Run("ffmpeg -nostdin -hide_banner -f f32le -ar " + std::to_string(rate) + " -ac 2 -i '" + path +
                          "' -af astats,ebur128=peak=true -f null -");
    };
    // Finds the "True peak:" section first, then the "Peak:" figure inside it, and skips that
    // label's five characters. If the text is missing it returns 1e9, so the checks on the result
    // fail as well.
    auto TruePeak = [](const std::string& measured) {
        const auto at = measured.find("Peak:", measured.find("True peak:"));
        EXPECT_NE(at, std::string::npos) << measured;
        return at == std::string::npos ? 1e9 : std::atof(measured.c_str() + at + 5);
    };
    for (float ceilingDb : {-0.1f, -1.0f, -3.0f}) {
        SCOPED_TRACE(ceilingDb);
        const float ceiling = static_cast<float>(std::pow(10.0, ceilingDb / 20.0));
        // The meter's reading of fs/4 at 45 degrees with its samples at the ceiling:
        // +3.01 dB, and the half dB its interpolator reads high at fs/4.
        std::vector<float> worst(2 * 44100);
        // Frames run +, +, -, - at the ceiling. These are samples of a sine at a quarter of the
        // rate, taken 45 degrees either side of its crest, so the wave between them reaches 1.414
        // times the ceiling.
        for (std::size_t i = 0; i < worst.size(); ++i)
            worst[i] = (i / 2) % 4 < 2 ? ceiling : -ceiling;
        const std::string worstPath = dir.File("worst.raw");
        judge::WriteRaw(worstPath, worst);
        const double worstTruePeak = TruePeak(Measure(worstPath));
        // For a ceiling of -1 dB this expects about 2.51 dB. The check also keeps a failed reading
        // of 1e9 from becoming the bound for the limiter's own true peak below.
        EXPECT_NEAR(worstTruePeak, ceilingDb + 3.01 + 0.5, 0.15);
        for (REFCLSID clsid : {CLSID_CSLimiterTransform, CLSID_CLimiterTransform}) {
            Limiter l(clsid);
            // Threshold 0.25 raises the input by 12 dB, which drives the full-scale sections far
            // beyond the ceiling.
            judge::SetBlock(l.t, SLimiterSettings{0.25f, 0.003f, 0.2f, ceiling});
            ASSERT_EQ(l.t->Initialize(rate, 2), S_OK);
            const std::vector<float> out = Stream(l.t, x, 2, {16384});
            ASSERT_EQ(out.size(), x.size());
            const std::string path = dir.File("ceiling.raw");
            judge::WriteRaw(path, out);
            const std::string stats = judge::Run("sox " + judge::RawFormat(rate, 2) + " '" + path + "' -n stats");
            const auto at = stats.find("Pk lev dB");
            ASSERT_NE(at, std::string::npos) << stats;
            // Skips the nine characters of the label; atof then reads the first column, sox's
            // overall figure for both channels.
            const double pk = std::atof(stats.c_str() + at + 9);
            EXPECT_LE(pk, ceilingDb + 0.001) << stats;
            // ffmpeg's sample peaks agree; its true peaks stay within what its meter reads
            // for fs/4 at 45 degrees held at the ceiling, the most a sample-peak limiter
            // lets through between the samples.
            const std::string measured = Measure(path);
            int peaks = 0;
            // The loop header both moves the search past the last hit and counts it. Without the
            // count, a report lacking the label would pass with nothing compared.
            for (std::size_t at = measured.find("Peak level dB:"); at != std::string::npos;
                 at = measured.find("Peak level dB:", at + 1), ++peaks)
                EXPECT_LE(std::atof(measured.c_str() + at + 14), ceilingDb + 0.001);
            EXPECT_EQ(peaks, 3) << measured; // both channels and overall
            EXPECT_LE(TruePeak(measured), worstTruePeak + 0.1) << measured;
            // The selection's last frames are limited too.
            EXPECT_NEAR(out.back(), ceiling, 1e-6f);
        }
    }
}

TEST(LimiterEffect, GaugeReportsAtTheFirstFrameThenEveryFifteenthOfASecond)
{
    Limiter l;
    CComPtr<IPropertyPage> sheetPage;
    ASSERT_EQ(com::atl::CreateInstance<GaugeRecorder>(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&sheetPage)),
              S_OK);
    // A borrowed pointer to the same object, valid while sheetPage holds its reference. The cast
    // is sound because the object was created as a GaugeRecorder just above.
    auto* page = static_cast<GaugeRecorder*>(sheetPage.p);
    CComPtr<ITransformGUIConnect> gui;
    l.t->QueryInterface(IID_ITransformGUIConnect, reinterpret_cast<void**>(&gui));
    IAudioTransform* back = nullptr;
    // The page is connected before Initialize so that it receives the single report of 1 that the
    // reset inside Initialize sends.
    ASSERT_EQ(gui->ConnectPage(sheetPage, &back), S_OK);
    judge::SetBlock(l.t, CLimiterBase::kPresets[1]); // "Inflate volume": threshold 0.5
    ASSERT_EQ(l.t->Initialize(44100, 2), S_OK);
    ASSERT_EQ(page->reports, std::vector<float>{1.0f}) << "Reset reports 1";
    // A steady -3 dBFS sine: once settled the gauge reads threshold / peak.
    std::vector<float> sine(2 * 44100);
    for (std::size_t i = 0; i < sine.size() / 2; ++i)
        sine[2 * i] = sine[2 * i + 1] = static_cast<float>(0.70794578 * std::sin(2.0 * M_PI * 997.0 * i / 44100.0));
    // Drops the report from Initialize, so that the count below covers processing alone.
    page->reports.clear();
    const std::vector<float> out = judge::Process(l.t, sine, 2);
    const std::size_t frames = out.size() / 2;
    // A fifteenth of a second is 44100 / 15 = 2940 frames, and the first report comes at frame 0,
    // hence the rounding up: 44100 frames give 15 reports, 2941 would give 2.
    EXPECT_EQ(page->reports.size(), (frames + 2939) / 2940);
    // Threshold over peak is 0.5 / 0.708 = 0.706, or -3.02 dB, which lies inside the tolerance
    // around -3.
    EXPECT_NEAR(20.0 * std::log10(page->reports.back()), -3.0, 0.05);
    gui->DisconnectPage(sheetPage);
}

TEST(LimiterEffect, PresetsNamedParametersAndSettingsChecks)
{
    Limiter l;
    CComPtr<IStaticFilterPreset> presets;
    l.t->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
    LONG count = 0;
    presets->GetPresetCount(&count);
    EXPECT_EQ(count, 2);
    char16_t name[64] = {};
    presets->GetPresetName(1, reinterpret_cast<LPWSTR>(name), 64);
    EXPECT_EQ(std::u16string(name), u"Inflate volume");
    // In the block's field order: threshold, look-ahead, release, output gain. The same array
    // serves as the expected block and as the bytes of the short stream.
    const float inflate[4] = {0.5f, 0.007f, 2.0f, 1.0f};
    ASSERT_EQ(presets->UsePreset(1), S_OK);
    EXPECT_TRUE(Same(judge::GetBlock<SLimiterSettings>(l.t), inflate));
    EXPECT_EQ(presets->UsePreset(2), S_OK) << "changes nothing";
    EXPECT_TRUE(Same(judge::GetBlock<SLimiterSettings>(l.t), inflate));
    // Saved and loaded: the same bytes; a short stream keeps the block.
    CComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_EQ(l.t->WriteToStream(stream), S_OK);
    // The older class loads what the newer one saved, which shows that they share one stream
    // layout.
    Limiter other(CLSID_CLimiterTransform);
    LARGE_INTEGER zero{};
    // Writing leaves the position at the end, so the stream has to be rewound before it is read.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(other.t->ReadFromStream(stream), S_OK);
    EXPECT_TRUE(Same(judge::GetBlock<SLimiterSettings>(other.t), inflate));
    CComPtr<IStream> shortStream;
    CreateStreamOnHGlobal(nullptr, TRUE, &shortStream);
    // Twelve of the block's sixteen bytes, so the output gain is missing.
    shortStream->Write(inflate, 12, nullptr);
    shortStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    // Loads other settings than the stream holds. A reader that copied the three fields it could
    // get would leave a trace that the next comparison finds.
    presets->UsePreset(0);
    EXPECT_NE(l.t->ReadFromStream(shortStream), S_OK);
    EXPECT_TRUE(Same(judge::GetBlock<SLimiterSettings>(l.t), &CLimiterBase::kPresets[0]));

    // Out of range: clamped; non-finite: refused with the old block kept.
    judge::SetBlock(l.t, SLimiterSettings{2.0f, 1.0f, 100.0f, 4.0f});
    SLimiterSettings b = judge::GetBlock<SLimiterSettings>(l.t);
    EXPECT_EQ(b.threshold, 1.0f);
    EXPECT_EQ(b.lookAhead, 0.010f);
    EXPECT_EQ(b.release, 4.0f);
    EXPECT_EQ(b.outputGain, 1.0f);
    // Only the threshold is bad. The look-ahead of 0.003 is valid, so finding 0.010 afterwards
    // proves that no field of a refused block was taken over.
    SLimiterSettings bad{NAN, 0.003f, 1.0f, 1.0f};
    EXPECT_EQ(l.t->SetParameters(reinterpret_cast<BYTE*>(&bad)), E_INVALIDARG);
    EXPECT_EQ(judge::GetBlock<SLimiterSettings>(l.t).lookAhead, 0.010f);

    CComPtr<IPlugInParams> params;
    ASSERT_EQ(l.t->QueryInterface(IID_IPlugInParams, reinterpret_cast<void**>(&params)), S_OK);
    LONG n = 0;
    params->GetParamCount(&n);
    EXPECT_EQ(n, 4);
    presets->UsePreset(0);
    struct Row {
        const char16_t* name;
        const char16_t* label;
        float value;
        const char16_t* display;
    };
    // The parameter order differs from the block's: output gain is 1, release 2, look-ahead 3.
    // Release runs on a logarithmic scale from 25 to 4000 ms, so 1000 ms is ln 40 / ln 160 =
    // 0.727; look-ahead is linear from 1 to 10 ms, so 3 ms is 2 / 9.
    const Row rows[] = {{u"Threshld", u"dB", 1.0f, u"0.0"},
                        {u"OutGain", u"dB", 1.0f, u"0.0"},
                        {u"RelTime", u"ms",
                         static_cast<float>((std::log(1000.0) - std::log(25.0)) / (std::log(4000.0) - std::log(25.0))),
                         u"1000"},
                        {u"LookAhd", u"ms", 20.0f / 90.0f, u"3.0"}};
    for (LONG i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        CComBSTR s;
        params->GetParamName(i, &s);
        EXPECT_EQ(std::u16string(s), rows[i].name);
        // Taking the address of a CComBSTR hands out its raw pointer, so the old string is freed
        // first; otherwise the next call would overwrite it and leak it.
        s.Empty();
        params->GetParamLabel(i, &s);
        EXPECT_EQ(std::u16string(s), rows[i].label);
        s.Empty();
        params->GetParamDisplay(i, &s);
        EXPECT_EQ(std::u16string(s), rows[i].display);
        float v = -1.0f;
        params->GetValue(i, &v);
        EXPECT_NEAR(v, rows[i].value, 1e-6f);
    }
    // Threshold 0 is stored as such and reads -30 dB.
    ASSERT_EQ(params->SetValue(0, 0.0f, FALSE), S_OK);
    EXPECT_EQ(judge::GetBlock<SLimiterSettings>(l.t).threshold, 0.0f);
    float v = -1.0f;
    params->GetValue(0, &v);
    EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(params->SetValue(2, NAN, FALSE), E_INVALIDARG);
    ASSERT_EQ(params->SetValue(3, 7.0f, FALSE), S_OK) << "clamped to 1";
    EXPECT_FLOAT_EQ(judge::GetBlock<SLimiterSettings>(l.t).lookAhead, 0.010f);
    // An index past the four parameters is expected to return S_OK, just as an unknown preset
    // does, and not an error.
    EXPECT_EQ(params->SetValue(9, 0.5f, FALSE), S_OK);
}

TEST(LimiterEffect, FormatsAndDamagedSamples)
{
    Limiter l;
    EXPECT_EQ(l.t->Initialize(44100, 0), E_INVALIDARG);
    EXPECT_EQ(l.t->Initialize(44100, 9), E_INVALIDARG);
    EXPECT_EQ(l.t->Initialize(999, 2), E_INVALIDARG);
    // Before a valid Initialize the audio passes unchanged.
    std::vector<float> x = {0.5f, 2.0f, -3.0f, 0.1f};
    SAFEARRAY* in = CreateAudioArray(4, x.data());
    // Starts as a non-null dummy so that the null found afterwards must have been written by
    // Transform. S_OK with a null array means that the input stands as the output. The dummy must
    // not be read or destroyed.
    SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(l.t->Transform(in, &out), S_OK);
    EXPECT_EQ(out, nullptr);
    SafeArrayDestroy(in);
    // NaN and infinities come out as 0 and move no envelope.
    ASSERT_EQ(l.t->Initialize(44100, 1), S_OK);
    std::vector<float> damaged(1000, 0.5f);
    damaged[300] = NAN;
    damaged[301] = INFINITY;
    // Samples 300 and 301 fall in the second block of 256. The constant 0.5 around them is
    // compared exactly, so a gain disturbed by the infinity, before or after it, would show.
    const std::vector<float> y = Stream(l.t, damaged, 1, {256});
    ASSERT_EQ(y.size(), damaged.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        EXPECT_EQ(y[i], i == 300 || i == 301 ? 0.0f : 0.5f) << i;
}
