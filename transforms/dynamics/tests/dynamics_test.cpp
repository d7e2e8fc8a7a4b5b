// The dynamics processors: the smoothed curve against a transcription of its arc
// builder, the hard curves beside sox compand, the static curves of every preset on
// stepped sines, the gauge reports, the stored presets against their fixture, named
// parameters, and the settings, format and sample checks.
#include "DynamicsTransform.h"
#include "EffectJudges.h"
#include "SteppedSine.h"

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

// Holds one freshly created effect for a test. The smart pointer releases it at scope end, so each
// test or loop pass that declares an Effect starts from its own settings and follower state.
struct Effect {
    explicit Effect(REFCLSID clsid = CLSID_CSDynamicsTransform) : t(judge::CreateEffect(clsid)) {}
    // The QueryInterface result is dropped: an interface the effect does not offer comes back as a
    // null pointer, so a caller that is unsure must test the pointer before using it.
    template <class I> CComPtr<I> As(REFIID iid)
    {
        CComPtr<I> p;
        t->QueryInterface(iid, reinterpret_cast<void**>(&p));
        return p;
    }
    CComPtr<IAudioTransform> t;
};

// Start of the shell command for the Python reference model. Callers append a subcommand, "curve"
// for the smoothed vertices or "lookup" for output levels, and then the quoted paths of the raw
// float files to read and write.
std::string Model()
{
    return std::string(TRANSFORMS_PYTHON3) + " " + TRANSFORMS_TEST_DIR + "/../dynamics/tests/dynamics_model.py";
}

// Flattens the curve for the model as raw floats: the count, then the x values, the y values and
// the radii of the points in use. Three points give 1 + 3 * 3 = 10 floats; slots past the count
// are left out.
std::vector<float> PointsFile(const SDynamicsSettings& b)
{
    std::vector<float> v{static_cast<float>(b.count)};
    v.insert(v.end(), b.x, b.x + b.count);
    v.insert(v.end(), b.y, b.y + b.count);
    v.insert(v.end(), b.r, b.r + b.count);
    return v;
}

SDynamicsSettings Preset(int i) { return CSDynamicsTransform::Preset(i); }

using dynamics_test::SteppedSine;

// Returns the bytes the effect writes when it is saved. The write is checked with EXPECT rather
// than ASSERT because ASSERT can only return from a void function.
std::vector<BYTE> Stored(IAudioTransform* t)
{
    CComPtr<IStream> stream;
    // TRUE ties the memory to the stream, so the final release frees it. The bytes must therefore
    // be copied out before that.
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    EXPECT_EQ(t->WriteToStream(stream), S_OK);
    ULARGE_INTEGER size{};
    LARGE_INTEGER zero{};
    // Seeking to the end yields the stored size. The position then has to go back to the start, or
    // the read would begin after the last byte and return nothing.
    stream->Seek(zero, STREAM_SEEK_END, &size);
    std::vector<BYTE> bytes(static_cast<std::size_t>(size.QuadPart));
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    stream.Release();
    return bytes;
}

// Hands the load result back unchecked, so that tests can expect refusals as well as successes.
HRESULT Load(IAudioTransform* t, const std::vector<BYTE>& bytes)
{
    return t->ReadFromStream(judge::StreamHolding(bytes));
}

template <class B> std::vector<BYTE> Bytes(const B& b)
{
    std::vector<BYTE> v(sizeof b);
    std::memcpy(v.data(), &b, sizeof b);
    return v;
}

// A page that records the gauge reports it is sent.
class GaugeRecorder : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                      public IDispatchImpl<ISDynamicsPage>,
                      public IPropertyPage {
public:
    // Both interfaces must be in the map: whoever holds the page through one of them can reach the
    // other only through QueryInterface.
    BEGIN_COM_MAP(GaugeRecorder)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(ISDynamicsPage)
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
    // Gains in the order they were sent, as linear factors rather than dB: 1.0 is no change and
    // about 0.25 is 12 dB of reduction. Tests clear the list to count from a chosen moment.
    std::vector<float> reports;
    int refreshes = 0;
};

// Linear amplitude or gain to dB: 1.0 gives 0 and 0.001 gives -60. Zero gives minus infinity, so a
// silent measurement fails a tolerance check instead of slipping through.
double Db(double x) { return 20.0 * std::log10(x); }

// With HARMOLITH_DYNAMICS_PLOT_DIR set, the measured static curves go there as CSV
// (input dB, ours, the curve's) for scripts/plot_dynamics.py.
void WriteCurve(const std::string& name, const std::vector<double>& in, const std::vector<double>& ours,
                const std::vector<double>& expected)
{
    const char* dir = std::getenv("HARMOLITH_DYNAMICS_PLOT_DIR");
    if (!dir)
        return;
    // The stream does not create directories. If the named one is missing, no file is written and
    // the test result is unaffected.
    std::ofstream out(std::string(dir) + "/" + name + ".csv");
    for (std::size_t i = 0; i < in.size(); ++i)
        out << in[i] << "," << ours[i] << "," << expected[i] << "\n";
}

} // namespace

// Every case goes through CurveOf and, as a points file, through the model's "curve" command.
// Vertices are compared by position, so both sides must produce the same number in the same order.
TEST(DynamicsEffect, SmoothedCurveMatchesTheArcBuilderTranscription)
{
    judge::TempDir dir;
    std::vector<SDynamicsSettings> cases = {Preset(1), Preset(3), Preset(6), Preset(0)};
    // Random monotonic curves of up to 32 points with radii up to 0.3, a point on its
    // neighbour (zero-length segment) and a steep fall after a rise.
    std::mt19937 random(11);
    for (int n : {4, 9, 32}) {
        SDynamicsSettings b = Preset(0);
        b.count = static_cast<std::int16_t>(n);
        for (int k = 0; k < n; ++k) {
            // Only x rises steadily, for example 0, 1/3, 2/3, 1 for four points. The y values are
            // drawn freely, so segments climb and fall and the corners turn both ways.
            b.x[k] = static_cast<float>(k) / (n - 1);
            b.y[k] = std::uniform_real_distribution<float>(0.0f, 1.2f)(random);
            // y and r come from the same seeded generator in alternation. Changing the order or
            // number of draws changes every later curve.
            b.r[k] = std::uniform_real_distribution<float>(0.0f, 0.3f)(random);
        }
        cases.push_back(b);
    }
    SDynamicsSettings odd = Preset(0);
    odd.count = 5;
    // Points 1 and 2 coincide at (0.5, 0.9), which leaves a segment without a direction. The next
    // one drops 0.8 over an x step of 0.1, far shorter in x than the 0.25 radius set on each
    // point.
    const float ox[] = {0.0f, 0.5f, 0.5f, 0.6f, 1.0f}, oy[] = {0.0f, 0.9f, 0.9f, 0.1f, 1.0f};
    for (int k = 0; k < 5; ++k) {
        odd.x[k] = ox[k];
        odd.y[k] = oy[k];
        odd.r[k] = 0.25f;
    }
    cases.push_back(odd);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const auto ours = CSDynamicsTransform::CurveOf(cases[c]);
        // The two end points give one vertex each and every inner point gives 30: a count of 2
        // makes 2 vertices, 5 makes 92 and 32 makes 902.
        ASSERT_EQ(ours.size(), static_cast<std::size_t>(2 + 30 * (cases[c].count - 2)));
        judge::WriteRaw(dir.File("points.raw"), PointsFile(cases[c]));
        judge::Run(Model() + " curve '" + dir.File("points.raw") + "' '" + dir.File("curve.raw") + "'");
        const auto ref = judge::ReadRaw(dir.File("curve.raw"));
        // The model writes x and y interleaved, hence twice the length. This has to stop the test
        // on a mismatch because the loop below indexes ref by our vertex count.
        ASSERT_EQ(ref.size(), 2 * ours.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < ours.size(); ++i)
            worst = std::max({worst, static_cast<double>(std::fabs(ours[i].x - ref[2 * i])),
                              static_cast<double>(std::fabs(ours[i].y - ref[2 * i + 1]))});
        // One unit of x or y spans 100 dB, so this limit is 0.0001 dB.
        EXPECT_LT(worst, 1e-6);
    }
    // The soft 1:2 preset's corner is an arc: at the knee the curve lies below both
    // of its straight segments, at -20 dB in by more than 1 dB.
    const auto soft = CSDynamicsTransform::CurveOf(Preset(1));
    EXPECT_LT(dynamics_curve::Lookup(soft, -20.0f), -21.0f);
    // Away from the knee the curve must rejoin its straight segments: -60 dB passes unchanged, and
    // 0 dB, which is 20 dB over the knee, comes out at -20 + 20 / 2 = -10 dB.
    EXPECT_NEAR(dynamics_curve::Lookup(soft, -60.0f), -60.0f, 1e-4);
    EXPECT_NEAR(dynamics_curve::Lookup(soft, 0.0f), -10.0f, 1e-4);
}

TEST(DynamicsEffect, CurveLookupsAtTheEdges)
{
    // Outside the vertices: the first or last vertex's y; the same x twice: the
    // earlier y; an empty curve: the level itself.
    const std::vector<dynamics_curve::Vertex> curve = {{0.2f, 0.3f}, {0.5f, 0.5f}, {0.5f, 0.9f}, {0.8f, 0.6f}};
    // A level L in dB sits at x = L / 100 + 1, and y converts back the same way. Here -90 dB is x
    // = 0.1, before the first vertex, so y = 0.3 gives -70 dB; -10 dB is x = 0.9, past the last,
    // so y = 0.6 gives -40 dB.
    EXPECT_FLOAT_EQ(dynamics_curve::Lookup(curve, -90.0f), -70.0f);
    EXPECT_FLOAT_EQ(dynamics_curve::Lookup(curve, -10.0f), -40.0f);
    EXPECT_FLOAT_EQ(dynamics_curve::Lookup(curve, -50.0f), -50.0f);
    EXPECT_FLOAT_EQ(dynamics_curve::Lookup({}, -33.0f), -33.0f);
    // Flat x, y pairs, so the count passed is 4 points and not 8 floats. At -25 dB, x = 0.75 lies
    // halfway between (0.5, 0.8) and (1, 1), so y = 0.9 and the result is -10 dB.
    const float polyline[] = {0.0f, 0.0f, 0.5f, 0.4f, 0.5f, 0.8f, 1.0f, 1.0f};
    EXPECT_FLOAT_EQ(dynamics_curve::LookupPolyline(4, polyline, -50.0f), -60.0f);
    EXPECT_FLOAT_EQ(dynamics_curve::LookupPolyline(4, polyline, -25.0f), -10.0f);
    EXPECT_FLOAT_EQ(dynamics_curve::LookupPolyline(4, polyline, 10.0f), 0.0f);
}

TEST(DynamicsEffect, HardCurvesAgreeWithSoxCompand)
{
    judge::TempDir dir;
    // A fall of 60 dB is a factor of 1000, and ln 1000 = 3 ln 10 = 6.91 time constants. A time of
    // 0.2 s thus becomes about 0.029 s for sox.
    const double toSox = 1.0 / (3.0 * std::log(10.0)); // 60 dB times to 1/e times
    std::vector<float> signals[] = {judge::SoxSignal(dir, "noise", 2.0), judge::SoxSignal(dir, "sines", 2.0)};
    // Louder and quieter passages, so the followers attack and release.
    for (auto& s : signals)
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] *= i < s.size() / 3 ? 1.0f : i < 2 * s.size() / 3 ? 0.05f : 1.2f;
    // The presets with sharp corners. The others round their corners with arcs, which a plain list
    // of compand points does not describe.
    for (int preset : {0, 2, 4, 5}) {
        SCOPED_TRACE(preset);
        const SDynamicsSettings b = Preset(preset);
        // compand takes its transfer curve as input and output pairs in dB, so the normalized
        // points are converted back: 0.8 becomes -20.
        std::ostringstream points;
        for (int k = 0; k < b.count; ++k)
            points << (k ? "," : "") << 100.0 * b.x[k] - 100.0 << "," << 100.0 * b.y[k] - 100.0;
        char times[96];
        std::snprintf(times, sizeof times, "%.9g,%.9g", b.attack * toSox, b.release * toSox);
        for (const auto& input : signals) {
            Effect e;
            ASSERT_EQ(e.As<IStaticFilterPreset>(IID_IStaticFilterPreset)->UsePreset(preset), S_OK);
            ASSERT_EQ(e.t->Initialize(44100, 2), S_OK);
            const auto ours = judge::Process(e.t, input, 2);
            // The two trailing zeros are compand's output gain and its initial level, both in dB,
            // so sox adds no make-up gain of its own.
            const auto sox =
                judge::Sox(dir, input, 44100, 2, std::string("compand ") + times + " " + points.str() + " 0 0");
            ASSERT_EQ(sox.size(), input.size());
            double worst = 0.0;
            // Compares gains in dB, not samples, so the tolerance means the same at every level.
            // Inputs of 0.001 or less are skipped: the ratio would be dominated by rounding, and
            // zero would divide by zero.
            for (std::size_t i = 0; i < input.size(); ++i)
                if (std::fabs(input[i]) > 1e-3f)
                    worst = std::max(worst, std::fabs(Db(ours[i] / input[i]) - Db(sox[i] / input[i])));
            EXPECT_LT(worst, 0.01) << "dB";
        }
    }
}

TEST(DynamicsEffect, StaticCurvesOfEveryPresetOnSteppedSines)
{
    judge::TempDir dir;
    const int rate = 44100;
    std::size_t lead = 0, step = 0;
    // Also sets lead and step, both counted in frames: step s of the signal begins at frame lead +
    // s * step.
    const auto input = SteppedSine(2, rate, lead, step);
    std::vector<float> levels;
    // The 41 nominal input levels, from -80 to 0 dB in steps of 2; s = 30 is -20 dB. They must
    // stay in line with the steps of the generated sine, since expected[s] is compared with the
    // output of step s.
    for (int s = 0; s <= 40; ++s)
        levels.push_back(static_cast<float>(-80.0 + 2.0 * s));
    judge::WriteRaw(dir.File("levels.raw"), levels);
    // The peak follower: output peak over each step's second half against the curve.
    for (int preset = 0; preset < CSDynamicsTransform::kPresetCount; ++preset) {
        SCOPED_TRACE(preset);
        SDynamicsSettings b = Preset(preset);
        // Replaces the preset's own times. A quick attack and a slow release keep the follower
        // near the peak of the sine, so the measurement shows the static curve and little of the
        // ripple.
        b.attack = 0.001f;
        b.release = 2.0f;
        judge::WriteRaw(dir.File("points.raw"), PointsFile(b));
        judge::Run(Model() + " lookup '" + dir.File("points.raw") + "' '" + dir.File("levels.raw") + "' '" +
                   dir.File("expected.raw") + "'");
        const auto expected = judge::ReadRaw(dir.File("expected.raw"));
        Effect e;
        judge::SetBlock(e.t, b);
        ASSERT_EQ(e.t->Initialize(rate, 2), S_OK);
        const auto out = judge::Process(e.t, input, 2);
        std::vector<double> in, ours, defined;
        for (int s = 0; s <= 40; ++s) {
            // Skips the first half of each step while the follower settles. With a lead of 500 and
            // a step of 1000 frames, s = 2 is measured over frames 3000 to 3499.
            const std::size_t from = lead + s * step + step / 2, to = lead + (s + 1) * step;
            float peak = 0.0f;
            // Frame numbers are doubled because the two channels are interleaved; the peak is
            // taken over both.
            for (std::size_t i = 2 * from; i < 2 * to; ++i)
                peak = std::max(peak, std::fabs(out[i]));
            EXPECT_NEAR(Db(peak), expected[s], 0.25) << levels[s] << " dB in";
            in.push_back(levels[s]);
            ours.push_back(Db(peak));
            defined.push_back(expected[s]);
        }
        WriteCurve("dynamics-" + std::to_string(preset), in, ours, defined);
    }
    // The older processor detects the RMS of the channel sum; equal times make the
    // follower a plain mean of its square.
    for (int preset = 0; preset < CDynamicsTransform::kPresetCount; ++preset) {
        SCOPED_TRACE(preset);
        DynamicsSettings b{};
        CDynamicsTransform::ApplyPreset(preset, b);
        b.attack = b.release = 0.2f;
        Effect e(CLSID_CDynamicsTransform);
        judge::SetBlock(e.t, b);
        ASSERT_EQ(e.t->Initialize(rate, 2), S_OK);
        const auto out = judge::Process(e.t, input, 2);
        std::vector<double> ins, ours, defined;
        for (int s = 0; s <= 40; ++s) {
            const std::size_t from = lead + s * step + step / 2, to = lead + (s + 1) * step;
            double in2 = 0.0, out2 = 0.0;
            for (std::size_t i = from; i < to; ++i) {
                // Measures what this processor detects, the sum of both channels, on the input and
                // the output alike.
                const double a = input[2 * i] + input[2 * i + 1], o = out[2 * i] + out[2 * i + 1];
                in2 += a * a;
                out2 += o * o;
            }
            // These are mean squares, so 10 * log10 already gives the RMS level: a mean square of
            // 0.01 is -20 dB.
            const double inDb = 10.0 * std::log10(in2 / (to - from)), outDb = 10.0 * std::log10(out2 / (to - from));
            // Looks the curve up at the measured level and not at the nominal step level, because
            // the RMS of a channel sum is not the peak of one channel: two equal sines of peak A
            // sum to an RMS of 1.41 A, 3 dB higher.
            const float expected = dynamics_curve::LookupPolyline(b.count, &b.points[0][0], static_cast<float>(inDb));
            EXPECT_NEAR(outDb, expected, 0.25) << inDb << " dB in";
            ins.push_back(inDb);
            ours.push_back(outDb);
            defined.push_back(expected);
        }
        WriteCurve("older-dynamics-" + std::to_string(preset), ins, ours, defined);
    }
}

// Beside ffmpeg's peak compressor and gate with hard knees: a curve that compresses above
// its threshold and one that expands below it, both measured on the stepped sines as the
// output peak over each step's second half. The detectors differ in their ripple, so the
// static curves agree within 0.3 dB, not sample by sample.
TEST(DynamicsEffect, StaticCurvesAgreeWithFfmpegCompressorAndGate)
{
    judge::TempDir dir;
    const int rate = 44100;
    std::size_t lead = 0, step = 0;
    const auto input = SteppedSine(2, rate, lead, step);
    const double toPeer = 1.0 / (3.0 * std::log(10.0)); // 60 dB times to 1/e times
    struct Case {
        const char* name;
        double threshold, ratio; // dB, and the slope's inverse above (compressor) or the slope below (gate)
        bool gate;
    } cases[] = {{"compressor 4:1 at -30 dB", -30.0, 4.0, false},
                 {"compressor 2:1 at -50 dB", -50.0, 2.0, false},
                 {"expander 1:1.5 below -40 dB", -40.0, 1.5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroed radii leave the corners sharp, to match knee=1 in the filter string below.
        SDynamicsSettings b{};
        b.attack = 0.001f;
        b.release = 2.0f;
        // Output at the -80 dB end. The expander falls 1.5 dB for each dB below its threshold: -40
        // + (-80 + 40) * 1.5 = -100 dB, which is y = 0. The compressors leave this end on the
        // diagonal.
        const double lowOut = c.gate ? c.threshold + (-80.0 - c.threshold) * c.ratio : -80.0;
        // Output at 0 dB in. For 4:1 at -30 dB that is -30 + 30 / 4 = -22.5 dB; the expander
        // changes nothing above its threshold.
        const double highOut = c.gate ? 0.0 : c.threshold - c.threshold / c.ratio;
        const double corners[3][2] = {{-80.0, lowOut}, {c.threshold, c.threshold}, {0.0, highOut}};
        b.count = 3;
        for (int k = 0; k < 3; ++k) {
            b.x[k] = static_cast<float>(corners[k][0] / 100.0 + 1.0);
            b.y[k] = static_cast<float>(corners[k][1] / 100.0 + 1.0);
        }
        Effect e;
        judge::SetBlock(e.t, b);
        ASSERT_EQ(e.t->Initialize(rate, 2), S_OK);
        const auto ours = judge::Process(e.t, input, 2);
        char filter[256];
        // The filters take the threshold as a linear amplitude, so -30 dB becomes 0.0316, and
        // times in milliseconds, so 0.001 s and 2 s appear as 1 and 2000 before the conversion to
        // 1/e times. For the gate, range=0 removes the floor that would otherwise limit its
        // reduction.
        std::snprintf(filter, sizeof filter,
                      "%s=level_in=1:threshold=%.9g:ratio=%.9g:attack=%.6g:release=%.6g:makeup=1:knee=1:"
                      "link=maximum:detection=peak%s",
                      c.gate ? "agate" : "acompressor", std::pow(10.0, c.threshold / 20.0), c.ratio, 1.0 * toPeer,
                      2000.0 * toPeer, c.gate ? ":range=0" : "");
        const auto peer = judge::Ffmpeg(dir, input, rate, 2, filter);
        ASSERT_EQ(peer.size(), input.size());
        // The same window as for the preset curves: the second half of step s, over both channels.
        auto stepPeak = [&](const std::vector<float>& v, int s) {
            const std::size_t from = lead + s * step + step / 2, to = lead + (s + 1) * step;
            float peak = 0.0f;
            for (std::size_t i = 2 * from; i < 2 * to; ++i)
                peak = std::max(peak, std::fabs(v[i]));
            return Db(peak);
        };
        for (int s = 0; s <= 40; ++s)
            EXPECT_NEAR(stepPeak(ours, s), stepPeak(peer, s), 0.3) << -80 + 2 * s << " dB in";
    }
}

TEST(DynamicsEffect, QuietLevelsTakeTheGainOfTheFloor)
{
    // "Reset" is the identity: an onset from digital silence leaves as it came, and
    // the older processor does not raise opposite channels whose sum cancels.
    std::vector<float> input(2 * 44100, 0.0f);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    // Of the 88200 samples the first half stays zero, the next quarter is noise of at most
    // 0.00005, about -86 dB, and the last quarter reaches 0.5. The effect thus meets silence, a
    // very quiet onset and a loud one in a single run.
    for (std::size_t i = input.size() / 2; i < input.size(); ++i)
        input[i] = d(random) * (i < input.size() * 3 / 4 ? 1e-4f : 1.0f);
    for (const CLSID* clsid : {&CLSID_CSDynamicsTransform, &CLSID_CDynamicsTransform}) {
        Effect e(*clsid);
        ASSERT_EQ(e.t->Initialize(44100, 2), S_OK);
        const auto out = judge::Process(e.t, input, 2);
        double worst = 0.0;
        // The error is relative to each input sample, so the quiet noise is judged as strictly as
        // the loud. The 1e-30 floor avoids 0 / 0 in the silent part, where any real output would
        // show up as a huge error.
        for (std::size_t i = 0; i < input.size(); ++i)
            worst = std::max(worst,
                             std::fabs(static_cast<double>(out[i]) - input[i]) / std::max(1e-30f, std::fabs(input[i])));
        EXPECT_LT(worst, 1e-4);
    }
    std::vector<float> opposite(2 * 44100);
    // The right channel is the left one negated, so each frame sums to zero and the older
    // processor's detector sees silence while both channels carry a sine of peak 0.5.
    for (std::size_t i = 0; i < opposite.size() / 2; ++i) {
        opposite[2 * i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * i / 44100.0));
        opposite[2 * i + 1] = -opposite[2 * i];
    }
    Effect older(CLSID_CDynamicsTransform);
    ASSERT_EQ(older.t->Initialize(44100, 2), S_OK);
    older.t->Reset();
    const auto out = judge::Process(older.t, opposite, 2);
    float peak = 0.0f;
    for (float s : out)
        peak = std::max(peak, std::fabs(s));
    EXPECT_LE(peak, 0.5001f);
}

TEST(DynamicsEffect, GaugeOnTheFirstFrameThenEveryFifteenthOfASecondAcrossBlocks)
{
    Effect e;
    CComObject<GaugeRecorder>* created = nullptr;
    // CreateInstance returns an object with a reference count of zero. The smart pointer on the
    // next line takes the first reference and keeps the page alive for the test.
    CComObject<GaugeRecorder>::CreateInstance(&created);
    CComPtr<CComObject<GaugeRecorder>> page(created);
    CComPtr<ITransformGUIConnect> connect = e.As<ITransformGUIConnect>(IID_ITransformGUIConnect);
    IAudioTransform* same = nullptr; // not counted: the page's pointer back
    // The page is connected before Initialize so that it also receives the opening report of 1.0
    // checked below.
    ASSERT_EQ(connect->ConnectPage(page, &same), S_OK);
    ASSERT_EQ(e.As<IStaticFilterPreset>(IID_IStaticFilterPreset)->UsePreset(5), S_OK);
    ASSERT_EQ(e.t->Initialize(44100, 2), S_OK);
    EXPECT_EQ(page->reports, std::vector<float>{1.0f}) << "Reset reports no change";
    // A fifteenth of a second in frames: 44100 / 15 = 2940.
    EXPECT_EQ(static_cast<CSDynamicsTransform*>(e.t.p)->GetGaugeInterval(), 2940);
    // Drops the opening report, so the count below covers only what Transform sends.
    page->reports.clear();
    std::vector<float> sine(2 * 30000);
    for (std::size_t i = 0; i < sine.size() / 2; ++i)
        sine[2 * i] = sine[2 * i + 1] = static_cast<float>(std::sin(2.0 * M_PI * 997.0 * i / 44100.0));
    std::mt19937 random(5);
    std::size_t at = 0;
    while (at < sine.size()) {
        // Blocks of 1 to 5000 frames, some shorter than the gauge interval and some longer.
        // Doubling keeps the sample count even, so no block splits a frame, and the last block
        // takes what is left.
        const std::size_t n =
            std::min<std::size_t>(2 * std::uniform_int_distribution<int>(1, 5000)(random), sine.size() - at);
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(n), sine.data() + at);
        SAFEARRAY* out = nullptr;
        EXPECT_EQ(e.t->Transform(in, &out), S_OK);
        EXPECT_EQ(out, nullptr) << "in place";
        SafeArrayDestroy(in);
        at += n;
    }
    // Rounds up: reports fall on frames 0, 2940 and so on to 29400, which makes 11 for 30000
    // frames. A frame counter that restarted with each block would give a different number.
    EXPECT_EQ(page->reports.size(), (30000u + 2939u) / 2940u);
    // A full-scale sine held at -12 dB: about 12 dB of reduction once settled.
    ASSERT_FALSE(page->reports.empty());
    EXPECT_NEAR(Db(page->reports.back()), -12.0, 0.3);
    // Locals are destroyed in reverse order, so the test's page pointer goes before the effect.
    // Disconnecting here ends the link while both still exist.
    connect->DisconnectPage(page);
}

TEST(DynamicsEffect, StoredPresetsMatchTheFixtureAndReloadIdentically)
{
    std::ifstream fixture(std::string(TRANSFORMS_TEST_DIR) + "/../dynamics/tests/fixtures/dynamics_presets.txt");
    ASSERT_TRUE(fixture.good());
    std::string line;
    int rows = 0;
    std::mt19937 random(9);
    std::uniform_real_distribution<float> d(-0.8f, 0.8f);
    std::vector<float> audio(2 * 20000);
    for (float& x : audio)
        x = d(random);
    // Each fixture row holds a class name, a preset index and the stored block in hex; blank lines
    // and lines starting with # are skipped.
    while (std::getline(fixture, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, hex;
        int index = 0;
        fields >> name >> index >> hex;
        SCOPED_TRACE(line.substr(0, 24));
        std::vector<BYTE> bytes;
        // Two hex digits make one byte, so "3f" becomes 63.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        const CLSID& clsid = name == "CSDynamicsTransform" ? CLSID_CSDynamicsTransform : CLSID_CDynamicsTransform;
        Effect e(clsid), copy(clsid);
        ASSERT_EQ(e.As<IStaticFilterPreset>(IID_IStaticFilterPreset)->UsePreset(index), S_OK);
        // An exact byte comparison: any change to the block's layout or to a preset value shows up
        // here, because previously saved settings would no longer match.
        EXPECT_EQ(Stored(e.t), bytes);
        ASSERT_EQ(Load(copy.t, bytes), S_OK);
        EXPECT_EQ(Stored(copy.t), bytes);
        for (IAudioTransform* t : {e.t, copy.t}) {
            // The older class's follower takes loaded times at Initialize.
            ASSERT_EQ(t->Initialize(44100, 2), S_OK);
            t->Reset();
        }
        const auto a = judge::Process(e.t, audio, 2), b = judge::Process(copy.t, audio, 2);
        // Bit for bit, not within a tolerance: a reloaded block must drive the processing exactly
        // as the preset itself does.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
        ++rows;
    }
    // Guards against a shortened fixture, which would otherwise pass by checking fewer presets.
    EXPECT_EQ(rows, CSDynamicsTransform::kPresetCount + CDynamicsTransform::kPresetCount);

    // Names in order, and the slots past a shorter preset's count.
    Effect e;
    auto presets = e.As<IStaticFilterPreset>(IID_IStaticFilterPreset);
    LONG count = 0;
    presets->GetPresetCount(&count);
    EXPECT_EQ(count, 7);
    char16_t name[64] = {};
    presets->GetPresetName(3, reinterpret_cast<LPWSTR>(name), 64);
    EXPECT_EQ(std::u16string(name), u"Soft 1:4 Compressor at -20 dB");
    // Indexes on either side of 0 to 6 are answered with S_OK and not with an error.
    EXPECT_EQ(presets->UsePreset(7), S_OK);
    EXPECT_EQ(presets->UsePreset(-1), S_OK);
    Effect older(CLSID_CDynamicsTransform);
    auto olderPresets = older.As<IStaticFilterPreset>(IID_IStaticFilterPreset);
    // Preset 3 fills a third point, then preset 0 sets a count of 2 and writes no further than its
    // own points. The leftover third point is part of the stored bytes, so the order of these two
    // calls matters.
    olderPresets->UsePreset(3);
    olderPresets->UsePreset(0);
    const auto b = judge::GetBlock<DynamicsSettings>(older.t);
    EXPECT_EQ(b.count, 2);
    EXPECT_FLOAT_EQ(b.points[2][1], 0.88f) << "the third point stays in the block";
    olderPresets->UsePreset(9);
    EXPECT_FLOAT_EQ(judge::GetBlock<DynamicsSettings>(older.t).release, 0.2f);
}

TEST(DynamicsEffect, NamedParameters)
{
    Effect e;
    auto params = e.As<IPlugInParams>(IID_IPlugInParams);
    ASSERT_NE(params, nullptr);
    LONG count = 0;
    params->GetParamCount(&count);
    // Attack, release and count take indexes 0 to 2; then come 32 slots each of x from 3, y from
    // 35 and r from 67, so 3 + 3 * 32 = 99. Index 36, for instance, is y[1].
    EXPECT_EQ(count, 99);
    // Collects a returned string and frees it when the helper ends. A null string counts as empty,
    // so unnamed parameters compare equal to u"".
    auto text = [](std::function<HRESULT(BSTR*)> get) {
        CComBSTR b;
        get(&b);
        return std::u16string(b.m_str ? b.m_str : u"");
    };
    EXPECT_EQ(text([&](BSTR* b) { return params->GetParamName(0, b); }), u"AtckTime");
    EXPECT_EQ(text([&](BSTR* b) { return params->GetParamName(1, b); }), u"RelTime");
    EXPECT_EQ(text([&](BSTR* b) { return params->GetParamName(2, b); }), u"");
    EXPECT_EQ(text([&](BSTR* b) { return params->GetParamLabel(1, b); }), u"ms");
    EXPECT_EQ(text([&](BSTR* b) { return params->GetParamDisplay(0, b); }), u"  50");
    EXPECT_EQ(text([&](BSTR* b) { return params->GetParamDisplay(1, b); }), u" 200");
    FLOAT v = -1.0f;
    params->GetValue(0, &v);
    // Times map to 0..1 on a logarithmic scale in milliseconds. Attack runs from 1 to 2000, so 50
    // ms is 3.91 / 7.60 = 0.515.
    EXPECT_NEAR(v, std::log(50.0) / std::log(2000.0), 1e-6);
    params->GetValue(1, &v);
    // Release runs from 10 to 4000 ms. 200 is the geometric middle of that range, so the value is
    // 0.5.
    EXPECT_NEAR(v, (std::log(200.0) - std::log(10.0)) / (std::log(4000.0) - std::log(10.0)), 1e-6);
    struct Row {
        LONG index;
        float value;
        std::function<void(const SDynamicsSettings&)> check;
    };
    const Row rows[] = {
        {0, 1.0f, [](const SDynamicsSettings& b) { EXPECT_NEAR(b.attack, 2.0f, 1e-5); }},
        {0, 0.0f, [](const SDynamicsSettings& b) { EXPECT_NEAR(b.attack, 0.001f, 1e-8); }},
        {1, 1.0f, [](const SDynamicsSettings& b) { EXPECT_NEAR(b.release, 4.0f, 1e-5); }},
        {2, 1.0f, [](const SDynamicsSettings& b) { EXPECT_EQ(b.count, 32); }},
        {2, 0.05f, [](const SDynamicsSettings& b) { EXPECT_EQ(b.count, 4); }},
        {4, 0.25f, [](const SDynamicsSettings& b) { EXPECT_FLOAT_EQ(b.x[1], 0.25f); }},
        {36, 0.75f, [](const SDynamicsSettings& b) { EXPECT_FLOAT_EQ(b.y[1], 0.75f); }},
        {68, 0.5f, [](const SDynamicsSettings& b) { EXPECT_FLOAT_EQ(b.r[1], 0.15f); }},
        {68, 7.0f, [](const SDynamicsSettings& b) { EXPECT_FLOAT_EQ(b.r[1], 0.3f); }},
    };
    // All rows act on the same effect one after another, and each check reads the whole block
    // back. The radius scale ends at 0.3, so 0.5 gives 0.15 and the excessive 7.0 is held at 0.3.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(params->SetValue(r.index, r.value, TRUE), S_OK);
        r.check(judge::GetBlock<SDynamicsSettings>(e.t));
    }
    // The last row left r[1] at its limit, which must read back as 1.0 and not as the 7.0 that was
    // passed in.
    params->GetValue(68, &v);
    EXPECT_NEAR(v, 1.0f, 1e-6);
    // A NaN is refused with an error, while indexes outside 0 to 98 are accepted and ignored. The
    // byte comparison at the end shows that none of the three touched the block.
    const auto before = judge::GetBlock<SDynamicsSettings>(e.t);
    EXPECT_EQ(params->SetValue(3, std::nanf(""), TRUE), E_INVALIDARG);
    EXPECT_EQ(params->SetValue(99, 0.5f, TRUE), S_OK);
    EXPECT_EQ(params->SetValue(-1, 0.5f, TRUE), S_OK);
    const auto after = judge::GetBlock<SDynamicsSettings>(e.t);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST(DynamicsEffect, SettingsChecks)
{
    for (const CLSID* clsid : {&CLSID_CSDynamicsTransform, &CLSID_CDynamicsTransform}) {
        // Comparing addresses is enough here because the loop runs over pointers to these very
        // constants.
        const bool newer = clsid == &CLSID_CSDynamicsTransform;
        SCOPED_TRACE(newer);
        Effect e(*clsid);
        e.As<IStaticFilterPreset>(IID_IStaticFilterPreset)->UsePreset(2);
        const auto kept = Stored(e.t);
        ASSERT_EQ(kept.size(), newer ? 400u : 272u);
        // Short streams, the older block offered to the newer class, NaN and
        // infinities: refused, the block kept.
        std::vector<BYTE> bad = kept;
        float nan = std::nanf(""), inf = INFINITY;
        std::memcpy(bad.data() + 16, &nan, 4);
        std::vector<BYTE> infinite = kept;
        std::memcpy(infinite.data() + 4, &inf, 4);
        for (const auto& bytes : {std::vector<BYTE>(kept.begin(), kept.end() - 1), std::vector<BYTE>(272, 0),
                                  std::vector<BYTE>{}, bad, infinite}) {
            if (!newer && bytes.size() == 272)
                continue;
            EXPECT_TRUE(FAILED(Load(e.t, bytes))) << bytes.size();
            // Checked after every refusal, so a load that overwrites part of the block before it
            // fails is caught too.
            EXPECT_EQ(Stored(e.t), kept);
        }
        // SetParameters gets a bare pointer with no length, so the buffer must be as large as the
        // class's whole block; bad is a copy of the stored one.
        EXPECT_EQ(e.t->SetParameters(bad.data()), E_INVALIDARG);
        EXPECT_EQ(Stored(e.t), kept);
        // A longer stream is read for the block's bytes.
        std::vector<BYTE> longer = kept;
        longer.resize(kept.size() + 50, 0xEE);
        EXPECT_EQ(Load(e.t, longer), S_OK);
        EXPECT_EQ(Stored(e.t), kept);
    }
    // Out of range: clamped.
    Effect e;
    SDynamicsSettings b = Preset(1);
    b.attack = 0.0f;
    b.release = 100.0f;
    b.count = 40;
    b.y[1] = 5.0f;
    b.x[2] = -1.0f;
    b.r[1] = 2.0f;
    judge::SetBlock(e.t, b);
    auto got = judge::GetBlock<SDynamicsSettings>(e.t);
    EXPECT_FLOAT_EQ(got.attack, 0.001f);
    EXPECT_FLOAT_EQ(got.release, 4.0f);
    EXPECT_EQ(got.count, 32);
    // The ceiling for y lies above 1, so a curve may ask for up to 30 dB over full scale, whereas
    // x bottoms out at 0, which is -100 dB.
    EXPECT_FLOAT_EQ(got.y[1], 1.3f);
    EXPECT_FLOAT_EQ(got.x[2], 0.0f);
    EXPECT_FLOAT_EQ(got.r[1], 0.3f);
    // The lower limit of the count: a curve keeps at least its two end points.
    b.count = 1;
    judge::SetBlock(e.t, b);
    EXPECT_EQ(judge::GetBlock<SDynamicsSettings>(e.t).count, 2);
    Effect older(CLSID_CDynamicsTransform);
    DynamicsSettings o{};
    CDynamicsTransform::ApplyPreset(1, o);
    // The older class has its own limits: its shortest release is 0.025 s, and a negative count is
    // raised to 2.
    o.release = 0.001f;
    o.count = -3;
    judge::SetBlock(older.t, o);
    const auto og = judge::GetBlock<DynamicsSettings>(older.t);
    EXPECT_FLOAT_EQ(og.release, 0.025f);
    EXPECT_EQ(og.count, 2);
}

TEST(DynamicsEffect, FormatsAndDamagedSamples)
{
    for (const CLSID* clsid : {&CLSID_CSDynamicsTransform, &CLSID_CDynamicsTransform}) {
        Effect e(*clsid);
        e.As<IStaticFilterPreset>(IID_IStaticFilterPreset)->UsePreset(2);
        // Before a valid Initialize the audio passes unchanged.
        std::vector<float> loud(2 * 1000, 0.9f);
        const auto before = judge::Process(e.t, loud, 2);
        EXPECT_EQ(before, loud);
        // None of these formats is accepted, and a refused Initialize must not switch processing
        // on: the check after the loop expects the audio to pass unchanged still.
        for (auto [rate, channels] : {std::pair<LONG, SHORT>{44100, 0}, {44100, 9}, {999, 2}, {768001, 2}})
            EXPECT_EQ(e.t->Initialize(rate, channels), E_INVALIDARG) << rate << " " << channels;
        EXPECT_EQ(judge::Process(e.t, loud, 2), loud);
        ASSERT_EQ(e.t->Initialize(44100, 2), S_OK);
        e.t->Reset();

        // NaN and infinities leave as 0, and what follows is processed as if they
        // had been silence.
        std::vector<float> noise(2 * 8000);
        std::mt19937 random(1);
        for (float& x : noise)
            x = std::uniform_real_distribution<float>(-0.9f, 0.9f)(random);
        std::vector<float> damaged = noise, clean = noise;
        // Sample indexes, not frames: 100 and 101 are both channels of frame 50, while 5001 is the
        // right channel of frame 2500 alone, so a damaged sample beside an intact one is covered
        // as well.
        for (std::size_t i : {100u, 101u, 5001u}) {
            damaged[i] = i == 5001 ? INFINITY : std::nanf("");
            clean[i] = 0.0f;
        }
        const auto a = judge::Process(e.t, damaged, 2);
        // Returns the follower to its starting state. Without this the second run would begin with
        // the level left by the first, and the two outputs could not match bit for bit.
        e.t->Initialize(44100, 2);
        e.t->Reset();
        const auto b = judge::Process(e.t, clean, 2);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);
        EXPECT_EQ(a[100], 0.0f);

        // A partial last frame is left as it was.
        std::vector<float> odd(7, 0.9f);
        SAFEARRAY* in = CreateAudioArray(7, odd.data());
        SAFEARRAY* out = nullptr;
        EXPECT_EQ(e.t->Transform(in, &out), S_OK);
        CAudioArrayAccess access(in);
        EXPECT_EQ(access.Data()[6], 0.9f);
        // Shows that the whole frames were processed, so the untouched last sample is not just the
        // sign of an effect that did nothing.
        EXPECT_NE(access.Data()[0], 0.9f);
        SafeArrayDestroy(in);
    }
}
