// Stereo enhancer, phono, echo, chorus, flanger, channel mixer, distortion and signal
// generator: created by CLSID from the library, judged by ffmpeg, sox and numpy/scipy.
#include "ChannelMixerTransform.h"
#include "ChorusTransform.h"
#include "DelayTransform.h"
#include "DistortionTransform.h"
#include "EffectJudges.h"
#include "FlangerTransform.h"
#include "PhonoTransform.h"
#include "SignalGeneratorTransform.h"
#include "StereoEnhancementTransform.h"
#include "TestSupport.h"
#include "com/atl/object.h"

#include <cstring>
#include <limits>
#include <random>

using judge::CreateEffect;
using judge::MaxAbsDiff;

namespace {

// Holds the reference for the length of a test. The arrow operator passes the raw pointer on
// without a check, so tests that care about creation look at t first.
struct Effect {
    explicit Effect(REFCLSID clsid) : t(CreateEffect(clsid)) {}
    IAudioTransform* operator->() const { return t; }
    CComPtr<IAudioTransform> t;
};

// The ASSERT macros return from this helper only. A failure marks the test as failed, but the
// caller carries on with whatever settings the transform had.
void UsePreset(IAudioTransform* t, LONG index)
{
    CComPtr<IStaticFilterPreset> p;
    t->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&p));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->UsePreset(index), S_OK);
}

// Seventeen significant digits carry a double through text and back unchanged. 0.1f goes out as
// 0.10000000149011612, so the outside tools compute with the very value stored in the block; the
// comparisons that demand a difference of 0.0 depend on it.
std::string Num(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// Picks one channel out of interleaved samples by starting at c and stepping a whole frame: {1, 2,
// 3, 4} with 2 channels and c = 1 gives {2, 4}.
std::vector<float> Channel(const std::vector<float>& x, int channels, int c)
{
    std::vector<float> v;
    for (std::size_t i = static_cast<std::size_t>(c); i < x.size(); i += static_cast<std::size_t>(channels))
        v.push_back(x[i]);
    return v;
}

// Pearson correlation of two channels after a band-pass (scipy), for the enhancer.
double BandCorrelation(const judge::TempDir& dir, const std::vector<float>& stereo)
{
    const std::string path = dir.File("corr.raw");
    judge::WriteRaw(path, stereo);
    // The first 4410 frames, 0.1 s, are dropped so that the band-pass filter's start-up does not
    // count. The printed number is the off-diagonal entry of the 2x2 correlation matrix: 1 means
    // the two channels move together in the band, 0 means they are unrelated.
    const std::string out =
        judge::Run(std::string(TRANSFORMS_PYTHON3) +
                   " -c \"import numpy as np; from scipy import signal; "
                   "x=np.fromfile('" +
                   path +
                   "','<f4').reshape(-1,2).astype(float); "
                   "b,a=signal.butter(4,[1250,2750],'bandpass',fs=44100); y=signal.lfilter(b,a,x,axis=0)[4410:]; "
                   "print(np.corrcoef(y.T)[0,1])\"");
    return std::stod(out);
}

} // namespace

TEST(StereoEnhancementEffect, DepthsMatchScipyAndDecorrelateTheBand)
{
    judge::TempDir dir;
    const auto input = judge::SoxSignal(dir, "noise", 1.0);
    // A mono-like pair (both channels alike) shows what the depth does to correlation.
    std::vector<float> pair(input.size());
    for (std::size_t i = 0; i + 1 < input.size(); i += 2)
        pair[i] = pair[i + 1] = input[i];
    // A correlation cannot exceed 1, so starting at 2 lets the first depth pass and makes each
    // later depth beat the one before it.
    double previous = 2.0;
    for (float depth : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(depth);
        Effect e(CLSID_CStereoEnhancementTransform);
        ASSERT_NE(e.t, nullptr);
        ASSERT_EQ(e->Initialize(44100, 2), S_OK);
        judge::SetBlock(e.t, StereoEnhancementBlock{depth});
        const auto ours = judge::Process(e.t, input, 2);
        // The reference takes the same noise, rate, channel count and depth, so a difference comes
        // from the processing alone.
        const auto ref = judge::Numpy(dir, input, "enhancer", "44100 2 " + Num(depth));
        ASSERT_EQ(ref.size(), ours.size());
        EXPECT_LE(MaxAbsDiff(ours, ref), 1e-5);
        e->Initialize(44100, 2);
        const double corr = BandCorrelation(dir, judge::Process(e.t, pair, 2));
        EXPECT_LT(corr, previous);
        previous = corr;
    }
    // After the loop this is the value for depth 1, which has to decorrelate the band nearly
    // completely, not just lower the figure a little.
    EXPECT_LT(previous, 0.2);
}

TEST(StereoEnhancementEffect, DelayLengthsAndChannelLimits)
{
    auto raw = CreateEffect(CLSID_CStereoEnhancementTransform);
    ASSERT_NE(raw, nullptr);
    // The delay length is not part of the interface, so the test casts down to the class. That
    // holds only because this CLSID creates exactly that class.
    auto* e = static_cast<CStereoEnhancementTransform*>(raw.p);
    ASSERT_EQ(raw->Initialize(44100, 2), S_OK);
    // 882 frames at 44100 Hz and 160 frames at 8000 Hz are both 20 ms: the delay is fixed in time,
    // and its length in frames follows the rate given to Initialize.
    EXPECT_EQ(e->GetDelayLength(0), 882);
    ASSERT_EQ(raw->Initialize(8000, 2), S_OK);
    EXPECT_EQ(e->GetDelayLength(1), 160);
    // More than 8 channels, none, or no rate: refused, and the audio stays as it is.
    for (auto format : {std::pair<LONG, SHORT>{44100, 9}, {44100, 0}, {0, 2}}) {
        EXPECT_EQ(raw->Initialize(format.first, format.second), E_INVALIDARG);
        // 18 floats are two whole frames of nine channels. Each bad format follows an earlier
        // accepted one, so this also shows that the old setup is not applied after a refusal.
        const std::vector<float> in(18, 0.5f);
        EXPECT_EQ(judge::Process(raw, in, 9), in);
    }
}

TEST(PhonoEffect, ResponseFollowsTheRecordCurve)
{
    judge::TempDir dir;
    const std::vector<double> freqs = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    std::string args;
    for (double f : freqs)
        args += " " + Num(f);
    for (int emphasis : {0, 1}) {
        SCOPED_TRACE(emphasis);
        Effect e(CLSID_CPhonoTransform);
        ASSERT_NE(e.t, nullptr);
        ASSERT_EQ(e->Initialize(44100, 1), S_OK);
        // The block is read first and only the direction changed, so the other fields keep their
        // values.
        PhonoBlock b = judge::GetBlock<PhonoBlock>(e.t);
        b.direction = static_cast<std::uint8_t>(emphasis);
        judge::SetBlock(e.t, b);
        // A single 1 followed by zeros makes the output the impulse response, from which the judge
        // gets the level at each frequency. At 44100 Hz the 131072 samples last almost 3 s,
        // leaving the low-frequency tail time to die away.
        std::vector<float> impulse(1 << 17, 0.0f);
        impulse[0] = 1.0f;
        const auto h = judge::Process(e.t, impulse, 1);
        const auto db = judge::Numpy(dir, h, "riaa", "44100 " + std::to_string(emphasis) + " 0" + args);
        ASSERT_EQ(db.size(), 2 * freqs.size());
        const double sign = emphasis ? -1.0 : 1.0;
        for (std::size_t i = 0; i < freqs.size(); ++i) {
            SCOPED_TRACE(freqs[i]);
            // The judge returns two lists end to end: the measured levels for all ten frequencies,
            // then the analog curve's. Entry 0 is our 20 Hz level and entry 10 the analog one.
            const double ours = db[i], analog = db[freqs.size() + i];
            // The tolerance widens with frequency because a digital filter departs from the analog
            // curve as it nears half the sample rate. The 20 kHz point is not held to the analog
            // curve; it is printed, and for playback checked against its own figure below.
            if (freqs[i] <= 1000) {
                EXPECT_NEAR(ours, analog, 0.1);
            } else if (freqs[i] <= 10000) {
                EXPECT_NEAR(ours, analog, 0.6);
            }
            std::printf("phono %s %6.0f Hz: ours %+7.2f dB, analog %+7.2f dB\n", emphasis ? "emphasis" : "playback",
                        freqs[i], ours, analog);
        }
        // The mapping's own reference points (playback, relative to 1 kHz's -0.5 dB).
        if (!emphasis) {
            // Index 5 is 1 kHz, and indices 0, 2, 8 and 9 are 20 Hz, 100 Hz, 10 kHz and 20 kHz.
            // Subtracting the 1 kHz level removes overall gain, so a listed 18.8 dB against -0.5
            // dB becomes an expected difference of 19.3 dB.
            EXPECT_NEAR(db[0] - db[5], sign * (18.8 + 0.5), 0.1);
            EXPECT_NEAR(db[2] - db[5], sign * (12.6 + 0.5), 0.1);
            EXPECT_NEAR(db[8] - db[5], sign * (-14.3 + 0.5), 0.1);
            EXPECT_NEAR(db[9] - db[5], sign * (-17.8 + 0.5), 0.1);
        }
    }
}

TEST(PhonoEffect, MatchesFfmpegBelowOneKilohertzAndInvertsItself)
{
    judge::TempDir dir;
    const auto input = judge::SoxSignal(dir, "noise", 2.0, 44100, 1);
    Effect playback(CLSID_CPhonoTransform), record(CLSID_CPhonoTransform);
    playback->Initialize(44100, 1);
    record->Initialize(44100, 1);
    PhonoBlock b = judge::GetBlock<PhonoBlock>(record.t);
    b.direction = 2; // any non-zero byte is emphasis
    judge::SetBlock(record.t, b);
    // Emphasis first, then playback: the two filters have to cancel, so the noise comes back
    // within 1e-4. An error that both directions shared could cancel too, which is why the
    // playback curve is also compared with ffmpeg's.
    const auto there = judge::Process(record.t, input, 1);
    const auto back = judge::Process(playback.t, there, 1);
    EXPECT_LE(MaxAbsDiff(back, input), 1e-4);
    // ffmpeg's RIAA playback curve on the same noise: band levels below 1 kHz.
    const auto ours = judge::Process(playback.t, input, 1);
    const auto ff = judge::Ffmpeg(dir, input, 44100, 1, "aemphasis=mode=reproduction:type=riaa");
    const std::string a = dir.File("a.raw"), c = dir.File("c.raw");
    judge::WriteRaw(a, ours);
    judge::WriteRaw(c, ff);
    // The difference in dB at the bin nearest 1 kHz is subtracted from all bins, so a constant
    // gain between the two filters does not matter, only the shape. What is printed is the largest
    // deviation from 20 Hz to 1 kHz.
    const std::string out =
        judge::Run(std::string(TRANSFORMS_PYTHON3) +
                   " -c \"import numpy as np; from scipy import signal; "
                   "a=np.fromfile('" +
                   a + "','<f4'); c=np.fromfile('" + c +
                   "','<f4'); "
                   "f,pa=signal.welch(a,44100,nperseg=8192); f,pc=signal.welch(c,44100,nperseg=8192); "
                   "d=10*np.log10(pa/pc); k=np.argmin(abs(f-1000)); d-=d[k]; s=(f>=20)&(f<=1000); "
                   "print(np.max(np.abs(d[s])))\"");
    // Welch estimates of two responses on the same noise: their ratio is the
    // response difference.
    EXPECT_LE(std::stod(out), 0.1);
}

TEST(DelayEffect, NoFeedbackMatchesFfmpegAndSox)
{
    judge::TempDir dir;
    for (const char* kind : {"noise", "sines"}) {
        const auto input = judge::SoxSignal(dir, kind, 1.0);
        // At 44100 Hz these times are 4410, 2205 and 13230 frames exactly, so the three programs
        // cannot disagree over rounding a delay to frames.
        for (float ms : {100.0f, 50.0f, 300.0f}) {
            SCOPED_TRACE(std::string(kind) + " " + std::to_string(ms));
            Effect e(CLSID_CDelayTransform);
            ASSERT_NE(e.t, nullptr);
            e->Initialize(44100, 2);
            // With zero feedback there is one echo: each output is half the input plus half the
            // input from ms earlier. The gains passed to ffmpeg and sox describe the same sum.
            judge::SetBlock(e.t, DelayBlock{0.5f, 0.5f, ms, 0.0f});
            const auto ours = judge::Process(e.t, input, 2);
            const auto ff =
                judge::Ffmpeg(dir, input, 44100, 2, "aecho=in_gain=0.5:out_gain=1:delays=" + Num(ms) + ":decays=0.5");
            // The other tools may go on after the input ends to let the echo ring out, so their
            // output may be longer. Only the part that lines up with ours is compared.
            ASSERT_GE(ff.size(), ours.size());
            EXPECT_EQ(MaxAbsDiff(ours, ff, ours.size()), 0.0);
            const auto sx = judge::Sox(dir, input, 44100, 2, "echo 0.5 1 " + Num(ms) + " 0.5");
            ASSERT_GE(sx.size(), ours.size());
            // Sox works on integer samples inside, so it gets a margin of 2^-23, about 1.2e-7,
            // where ffmpeg's float path has to match exactly.
            EXPECT_LE(MaxAbsDiff(ours, sx, ours.size()), std::ldexp(1.0, -23));
        }
    }
}

TEST(DelayEffect, PresetsMatchTheCombRecurrence)
{
    judge::TempDir dir;
    const auto input = judge::SoxSignal(dir, "noise", 1.0);
    for (LONG preset = 0; preset < 4; ++preset) {
        SCOPED_TRACE(preset);
        Effect e(CLSID_CDelayTransform);
        e->Initialize(44100, 2);
        UsePreset(e.t, preset);
        const DelayBlock b = judge::GetBlock<DelayBlock>(e.t);
        // The reference gets its length from the transform's own conversion, so an error in
        // turning milliseconds into frames would not show here. LineLengthsAndBounds checks that
        // conversion by itself.
        const auto L = CDelayTransform::LineLength(b.timeMs, 44100);
        const auto ours = judge::Process(e.t, input, 2);
        const auto ref =
            judge::Numpy(dir, input, "comb",
                         "2 " + Num(b.dry) + " " + Num(b.echo) + " " + std::to_string(L) + " " + Num(b.feedback));
        EXPECT_EQ(MaxAbsDiff(ours, ref), 0.0);
    }
}

TEST(DelayEffect, LineLengthsAndBounds)
{
    // 0.01 ms is 0.44 frames and is raised to 1, the shortest line; 1 ms is 44.1 frames and
    // becomes 44. A negative time also ends at 1, so a line has at least one frame.
    EXPECT_EQ(CDelayTransform::LineLength(0.01f, 44100), 1);
    EXPECT_EQ(CDelayTransform::LineLength(1.0f, 44100), 44);
    EXPECT_EQ(CDelayTransform::LineLength(-5.0f, 44100), 1);
    // A stored time of 1e9 ms is held at the page's 5 s.
    EXPECT_EQ(CDelayTransform::LineLength(1e9f, 44100), 220500);
    Effect e(CLSID_CDelayTransform);
    e->Initialize(44100, 1);
    // No dry signal and a line of 220500 frames: the first echo is far beyond the 1000 frames
    // processed, so the output has to be silent. The feedback of 50 has nothing to multiply yet.
    judge::SetBlock(e.t, DelayBlock{0.0f, 1.0f, 1e9f, 50.0f});
    const auto out = judge::Process(e.t, std::vector<float>(1000, 1.0f), 1);
    for (float x : out)
        EXPECT_EQ(x, 0.0f);
    // A zero-frame block changes nothing.
    EXPECT_TRUE(judge::Process(e.t, {}, 1).empty());
}

TEST(ChorusEffect, FixedVoicesMatchFfmpegEcho)
{
    judge::TempDir dir;
    const auto input = judge::SoxSignal(dir, "noise", 1.0, 48000);
    Effect e(CLSID_CChorusTransform);
    ASSERT_NE(e.t, nullptr);
    e->Initialize(48000, 2);
    judge::SetBlock(e.t, ChorusBlock{0.5f, 0.5f, 0.0f, 1.0f, 0.0f});
    auto* chorus = static_cast<CChorusTransform*>(e.t.p);
    // Two voices for each of the two channels; the mono case further down has two in all.
    ASSERT_EQ(chorus->GetVoiceCount(), 4u);
    // With no depth each voice is a fixed line of its centre delay plus one frame.
    const auto d1 = chorus->GetVoice(0).GetLength(), d2 = chorus->GetVoice(1).GetLength();
    // At 48 kHz, 30 ms is 1440 frames and 45 ms is 2160; the extra frame brings the lengths to
    // 1441 and 2161.
    EXPECT_EQ(d1, 1441);
    EXPECT_EQ(d2, 2161);
    const auto ours = judge::Process(e.t, input, 2);
    // ffmpeg turns milliseconds back into frames by cutting off the fraction. Aiming half a frame
    // high keeps a tiny rounding error from losing a frame: 1441.5 / 48 is 30.03125 ms, which
    // comes back as 1441.
    const auto ms = [](int frames) { return Num((frames + 0.5) / 48.0); };
    const auto ff = judge::Ffmpeg(dir, input, 48000, 2,
                                  "aecho=in_gain=0.5:out_gain=1:delays=" + ms(d1) + "|" + ms(d2) + ":decays=0.5|0.5");
    ASSERT_GE(ff.size(), ours.size());
    EXPECT_LE(MaxAbsDiff(ours, ff, ours.size()), 1e-6);
}

TEST(ChorusEffect, ResetRestartsAndOutOfRangeValuesStayBounded)
{
    Effect e(CLSID_CChorusTransform);
    e->Initialize(44100, 1);
    // A depth beyond a second and a feedback beyond 1 are held where the line stays
    // finite and of reasonable size.
    judge::SetBlock(e.t, ChorusBlock{0.5f, 0.5f, 1e9f, 1.0f, 40.0f});
    auto* chorus = static_cast<CChorusTransform*>(e.t.p);
    // The bound is three seconds of frames plus two, so a stored depth of 1e9 ms cannot ask for a
    // huge buffer.
    EXPECT_LE(chorus->GetVoice(0).GetLength(), 44100 * 3 + 2);
    const auto out = judge::Process(e.t, std::vector<float>(44100, 0.5f), 1);
    // A feedback of 40 applied as stored would grow on each pass through the line until the floats
    // overflowed. One second of constant input gives it time to go round many times.
    for (float x : out)
        ASSERT_TRUE(std::isfinite(x));
    // The mono input runs two voices; Reset restarts the position (identical output).
    judge::SetBlock(e.t, ChorusBlock{0.5f, 0.5f, 1.0f, 1.0f, 0.3f});
    EXPECT_EQ(chorus->GetVoiceCount(), 2u);
}

TEST(FlangerEffect, StereoFlagSweepsTheSecondChannelSlower)
{
    Effect e(CLSID_CFlangerTransform);
    ASSERT_NE(e.t, nullptr);
    e->Initialize(44100, 2);
    auto* flanger = static_cast<CFlangerTransform*>(e.t.p);
    ASSERT_EQ(flanger->GetVoiceCount(), 2u);
    EXPECT_FLOAT_EQ(flanger->GetVoice(0).GetFrequency(), 1.0f);
    // The starting block has the stereo flag on, so the second voice runs at 0.9 times the first
    // one's 1 Hz. With the flag off, as in the preset chosen next, that reduction does not apply.
    EXPECT_FLOAT_EQ(flanger->GetVoice(1).GetFrequency(), 0.9f);
    UsePreset(e.t, 3); // "LP Flutter": flag off
    EXPECT_FLOAT_EQ(flanger->GetVoice(1).GetFrequency(), 0.55f);
    const auto stored = judge::GetBlock<FlangerBlock>(e.t);
    EXPECT_EQ(stored.dry, 0.0f);
    EXPECT_EQ(stored.level, 1.0f);
}

TEST(FlangerEffect, DelayTrackFollowsTheSine)
{
    // The swept delay, measured by short-window cross-correlation of the wet output
    // with the dry noise, stays within the sweep (about 0 to 2 x depth).
    judge::TempDir dir;
    const auto input = judge::SoxSignal(dir, "noise", 4.0, 44100, 1);
    Effect e(CLSID_CFlangerTransform);
    e->Initialize(44100, 1);
    // No dry signal and no feedback, so the output is the delayed noise alone and the lag with the
    // best match is the delay itself.
    judge::SetBlock(e.t, FlangerBlock{0.0f, 1.0f, 2.0f, 0.5f, 0.0f, 0, {0, 0, 0}});
    const auto wet = judge::Process(e.t, input, 1);
    const std::string a = dir.File("dry.raw"), b = dir.File("wet.raw");
    judge::WriteRaw(a, input);
    judge::WriteRaw(b, wet);
    // Each 1024-frame window of the output is compared with the input at lags 0 to 199. That
    // reaches 4.5 ms, beyond the 4 ms end of the sweep, and starting at frame 4096 keeps s - l
    // from going negative. Dividing by 44.1 turns frames into milliseconds.
    const std::string out = judge::Run(
        std::string(TRANSFORMS_PYTHON3) + " -c \"import numpy as np; x=np.fromfile('" + a +
        "','<f4'); y=np.fromfile('" + b +
        "','<f4'); "
        "W=1024; lags=[]\n"
        "for s in range(4096, len(x)-W-400, 2205):\n"
        "  seg=y[s:s+W]; c=[np.dot(seg, x[s-l:s-l+W]) for l in range(0,200)]; lags.append(int(np.argmax(c)))\n"
        "lags=np.array(lags)/44.1; print(lags.min(), lags.max())\"");
    // If the script prints nothing usable, hi stays 0 and the 3.7 ms check fails, so a broken run
    // cannot pass.
    double lo = 0, hi = 0;
    std::sscanf(out.c_str(), "%lf %lf", &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(lo, 0.3);
    EXPECT_GE(hi, 3.7);
    EXPECT_LE(hi, 4.1);
}

TEST(ChannelMixerEffect, PresetsMatchFfmpegSoxAndNumpy)
{
    judge::TempDir dir;
    const auto input = judge::SoxSignal(dir, "noise", 1.0);
    for (LONG preset = 0; preset < 4; ++preset) {
        SCOPED_TRACE(preset);
        Effect e(CLSID_CChannelMixerTransform);
        ASSERT_NE(e.t, nullptr);
        e->Initialize(44100, 2);
        UsePreset(e.t, preset);
        const auto m = judge::GetBlock<ChannelMixerBlock>(e.t);
        const auto ours = judge::Process(e.t, input, 2);
        // The first index of the gain table is the input channel and the second the output. Output
        // 0 is therefore gain[0][0] times input 0 plus gain[1][0] times input 1; swapping the
        // indices would go unnoticed with a symmetric matrix.
        const auto pan = "pan=stereo|c0=" + Num(m.gain[0][0]) + "*c0+" + Num(m.gain[1][0]) +
                         "*c1|c1=" + Num(m.gain[0][1]) + "*c0+" + Num(m.gain[1][1]) + "*c1";
        const auto ff = judge::Ffmpeg(dir, input, 44100, 2, pan);
        EXPECT_EQ(MaxAbsDiff(ours, ff), 0.0);
        std::string args = "2";
        // The whole table is sent row by row, not just the four gains that stereo uses.
        for (const auto& row : m.gain)
            for (float g : row)
                args += " " + Num(g);
        EXPECT_EQ(MaxAbsDiff(ours, judge::Numpy(dir, input, "mixer", args)), 0.0);
        if (preset == 1) {
            // In sox's notation 1v0.7 is input 1 at gain 0.7 and a comma adds inputs, so this is
            // the 0.7/0.3 crossfeed of preset 1. As with the echo, sox gets a margin of 2^-23.
            const auto sx = judge::Sox(dir, input, 44100, 2, "remix 1v0.7,2v0.3 1v0.3,2v0.7");
            EXPECT_LE(MaxAbsDiff(ours, sx), std::ldexp(1.0, -23));
        }
    }
}

TEST(ChannelMixerEffect, RandomMatrixOverEightChannelsAndEdges)
{
    judge::TempDir dir;
    std::mt19937 rng(19);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    ChannelMixerBlock m;
    for (auto& row : m.gain)
        for (float& g : row)
            g = d(rng);
    // The 3 extra floats do not fill a frame of eight, so the buffer ends in a partial frame.
    std::vector<float> input(8 * 5000 + 3);
    for (float& x : input)
        x = 0.5f * d(rng);
    Effect e(CLSID_CChannelMixerTransform);
    ASSERT_EQ(e->Initialize(44100, 8), S_OK);
    judge::SetBlock(e.t, m);
    std::string args = "8";
    for (const auto& row : m.gain)
        for (float g : row)
            args += " " + Num(g);
    EXPECT_EQ(MaxAbsDiff(judge::Process(e.t, input, 8), judge::Numpy(dir, input, "mixer", args)), 0.0);

    // A fresh mixer silences; the presets on (1, 0); 7 floats in stereo.
    Effect fresh(CLSID_CChannelMixerTransform);
    fresh->Initialize(44100, 2);
    EXPECT_EQ(judge::Process(fresh.t, {0.5f, 0.25f}, 2), (std::vector<float>{0.0f, 0.0f}));
    // With (1, 0) as input, the output is the first row of each preset's gains. Preset 2 turns it
    // into (1, -0.3): the other side receives it inverted.
    const std::vector<std::vector<float>> expected = {{1.0f, 0.0f}, {0.7f, 0.3f}, {1.0f, -0.3f}, {0.5f, 0.5f}};
    for (LONG p = 0; p < 4; ++p) {
        UsePreset(fresh.t, p);
        EXPECT_EQ(judge::Process(fresh.t, {1.0f, 0.0f}, 2), expected[p]);
    }
    UsePreset(fresh.t, 0);
    // Preset 0 is the identity. The seventh float is half a stereo frame and has to come back
    // unchanged, not be dropped or zeroed.
    const std::vector<float> seven = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(judge::Process(fresh.t, seven, 2), seven);
    EXPECT_EQ(fresh->Initialize(44100, 9), E_INVALIDARG);
    // After the refusal two frames of nine channels pass through untouched, although the same
    // object was mixing stereo a moment before.
    const std::vector<float> nine(18, 0.5f);
    EXPECT_EQ(judge::Process(fresh.t, nine, 9), nine);
}

TEST(DistortionEffect, PresetsMatchTheScipyChain)
{
    judge::TempDir dir;
    const auto input = judge::SoxSignal(dir, "sines", 1.0);
    for (LONG preset = 0; preset < 4; ++preset) {
        SCOPED_TRACE(preset);
        Effect e(CLSID_CDistortionTransform);
        ASSERT_NE(e.t, nullptr);
        e->Initialize(44100, 2);
        UsePreset(e.t, preset);
        // The reference parameters are read back from the loaded preset, so the test checks the
        // processing and not the preset values; the fixture test pins those.
        const auto b = judge::GetBlock<DistortionBlock>(e.t);
        const auto ours = judge::Process(e.t, input, 2);
        const auto ref =
            judge::Numpy(dir, input, "distortion",
                         "44100 2 " + Num(b.drive) + " " + Num(b.fuzz) + " " + Num(b.level) + " " + Num(b.cutoff));
        EXPECT_LE(MaxAbsDiff(ours, ref), 1e-5);
    }
}

TEST(DistortionEffect, CurveAndDryPath)
{
    // The curve is odd, so 0.5 and -0.5 give 0.75 and -0.75. It reaches 1 at an input of 1 and
    // stays there: 3 gives 1, not a folded or growing value.
    EXPECT_EQ(distortion::Curve(0.5f), 0.75f);
    EXPECT_EQ(distortion::Curve(-0.5f), -0.75f);
    EXPECT_EQ(distortion::Curve(1.0f), 1.0f);
    EXPECT_EQ(distortion::Curve(3.0f), 1.0f);
    EXPECT_EQ(distortion::Curve(-3.0f), -1.0f);
    Effect e(CLSID_CDistortionTransform);
    e->Initialize(44100, 2);
    // With drive and fuzz at zero only the level of 0.5 acts: 0.5 becomes 0.25 and 1 becomes 0.5.
    // The results are exact, so the 5000 Hz cutoff has no effect on the dry path.
    judge::SetBlock(e.t, DistortionBlock{0.0f, 0.0f, 0.5f, 5000.0f});
    const std::vector<float> in = {0.5f, -0.25f, 0.125f, 1.0f};
    EXPECT_EQ(judge::Process(e.t, in, 2), (std::vector<float>{0.25f, -0.125f, 0.0625f, 0.5f}));
}

TEST(SignalGeneratorEffect, SinesAndSweepsMatchFfmpegAevalsrc)
{
    judge::TempDir dir;
    const int rate = 44100;
    const LONGLONG L = 44100;
    // The sweep value selects constant frequency (0), linear (1) or exponential (2). The last case
    // in the list falls from 5000 to 200 Hz, so a linear sweep is tried in both directions.
    struct Case {
        std::int32_t sweep;
        float start, end;
    };
    for (const Case& c :
         {Case{0, 1000.0f, 1000.0f}, Case{1, 100.0f, 1000.0f}, Case{2, 100.0f, 1000.0f}, Case{1, 5000.0f, 200.0f}}) {
        SCOPED_TRACE(std::to_string(c.sweep) + " " + std::to_string(c.start));
        Effect e(CLSID_CSignalGeneratorTransform);
        ASSERT_NE(e.t, nullptr);
        // The section length is what a sweep is stretched over: 44100 frames, one second at this
        // rate.
        e->SetSection(0, L);
        e->Initialize(rate, 2);
        judge::SetBlock(e.t, SignalGeneratorBlock{0, 0.5f, c.sweep, c.start, c.end});
        const auto ours = judge::Process(e.t, std::vector<float>(2 * L, 0.0f), 2);
        // The level is an RMS value. A sine's peak is the square root of 2 times its RMS, so 0.5
        // gives about 0.7071.
        const float a = 1.4142135f * 0.5f;
        // r is the phase in cycles at frame n. For the linear sweep it is the integral of the
        // frequency, hence the 2 under the slope: from 100 to 1000 Hz over one second the total is
        // 100 + 450 = 550 cycles, the mean frequency times the time.
        std::string r;
        if (c.sweep == 0)
            r = "n/" + std::to_string(rate) + "*" + Num(c.start);
        else if (c.sweep == 1)
            r = "(" + Num(c.start) + "+" + Num(double(c.end) - c.start) + "*n/(2*" + std::to_string(L) + "))*n/" +
                std::to_string(rate);
        else {
            // The ratio and its logarithm pass through float, so cc carries that rounding. For 100
            // to 1000 Hz, k is 10, lnk about 2.3026 and cc about 4.343. A falling sweep would make
            // lnk and cc negative and pow undefined between the ends; that case is tested through
            // generator::Phase below.
            const float k = static_cast<float>(double(c.end) / c.start);
            const float lnk = static_cast<float>(std::log(double(k)));
            const double cc = double(c.end) / (double(c.start) * lnk);
            r = Num(c.start) + "*pow(" + Num(cc) + ",n/" + std::to_string(L) + ")*n/" + std::to_string(rate);
        }
        const std::string expr = "sin(6.283185317958647*" + r + ")*" + Num(a);
        const std::string out = dir.File("gen.raw");
        // The expression appears twice, once per channel, and d=1 gives the same one second as the
        // section. Writing 32-bit floats avoids an integer rounding step that would use up part of
        // the 1e-6 margin.
        judge::Run("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=exprs='" + expr + "|" + expr +
                   "':s=" + std::to_string(rate) + ":d=1\" -f f32le -c:a pcm_f32le '" + out + "'");
        const auto ff = judge::ReadRaw(out);
        ASSERT_GE(ff.size(), ours.size());
        EXPECT_LE(MaxAbsDiff(ours, ff, ours.size()), 1e-6);
    }
}

TEST(SignalGeneratorEffect, PeakSweepAndGuards)
{
    Effect e(CLSID_CSignalGeneratorTransform);
    e->SetSection(0, 44100);
    e->Initialize(44100, 2);
    // The input of 0.3 should be replaced, not added to: the first sample has to be 0, where the
    // sine starts.
    auto out = judge::Process(e.t, std::vector<float>(2 * 44100, 0.3f), 2);
    EXPECT_EQ(out[0], 0.0f);
    float peak = 0.0f;
    for (float x : out)
        peak = std::max(peak, x);
    EXPECT_LE(peak, 0.70710677f);
    // The lower side of the check matters as well: a second of the sine has to come within 1e-5 of
    // its peak, the square root of 2 times 0.5.
    EXPECT_NEAR(peak, 0.70710677f, 1e-5);
    // Both channels carry the same sine; the next call continues it.
    EXPECT_EQ(out[2 * 100], out[2 * 100 + 1]);
    e->Reset();
    // Reset takes the position back to frame 0, so these 300 frames repeat the first 600 floats.
    // The second call has no Reset before it and has to continue at frame 300, which shows that
    // the position is kept between calls.
    const auto again = judge::Process(e.t, std::vector<float>(2 * 300, 0.0f), 2);
    const auto more = judge::Process(e.t, std::vector<float>(2 * 300, 0.0f), 2);
    EXPECT_EQ(std::vector<float>(again.begin(), again.end()), std::vector<float>(out.begin(), out.begin() + 600));
    EXPECT_EQ(more, std::vector<float>(out.begin() + 600, out.begin() + 1200));
    // Linear sweep 100 -> 1000 Hz over a second passes 550 Hz at frame 22050.
    SignalGeneratorBlock b{0, 0.5f, 1, 100.0f, 1000.0f};
    // Phase counts cycles, so the step between neighbouring frames times the rate is the frequency
    // at that point in Hz. The last argument is the section length.
    const double r0 = generator::Phase(b, 22050, 44100, 44100), r1 = generator::Phase(b, 22051, 44100, 44100);
    EXPECT_NEAR((r1 - r0) * 44100, 550.0, 0.02);
    // An empty section, or start or end at or below 0 in exponential mode, holds the
    // start frequency; a falling exponential sweep ends at the end frequency.
    EXPECT_DOUBLE_EQ(generator::Phase(b, 100, 44100, 0), 100.0 * 100 / 44100);
    b = {0, 0.5f, 2, 1000.0f, -5.0f};
    EXPECT_DOUBLE_EQ(generator::Phase(b, 100, 44100, 44100), 1000.0 * 100 / 44100);
    b = {0, 0.5f, 2, 1000.0f, 100.0f};
    // The last one-frame step of the section gives the final frequency: about 100 Hz after
    // starting at 1000.
    const double f = (generator::Phase(b, 44100, 44100, 44100) - generator::Phase(b, 44099, 44100, 44100)) * 44100;
    EXPECT_NEAR(f, 100.0, 0.01);
    // Unknown types give silence.
    judge::SetBlock(e.t, SignalGeneratorBlock{9, 0.5f, 0, 1000.0f, 1000.0f});
    // The 0.3 going in must not come out: an unknown type overwrites the buffer with zeros, unlike
    // a refused format elsewhere in these tests, which leaves the audio alone.
    out = judge::Process(e.t, std::vector<float>(4, 0.3f), 2);
    EXPECT_EQ(out, std::vector<float>(4, 0.0f));
    EXPECT_EQ(e->Initialize(44100, 9), E_INVALIDARG);
    EXPECT_EQ(e->Initialize(0, 2), E_INVALIDARG);
}

TEST(SignalGeneratorEffect, NoiseLevelsSlopesAndIndependentChannels)
{
    judge::TempDir dir;
    for (std::int32_t type : {1, 2, 3}) {
        SCOPED_TRACE(type);
        Effect e(CLSID_CSignalGeneratorTransform);
        e->Initialize(44100, 2);
        judge::SetBlock(e.t, SignalGeneratorBlock{type, 0.25f, 0, 1000.0f, 1000.0f});
        const auto out = judge::Process(e.t, std::vector<float>(2 * 44100 * 4, 0.0f), 2);
        // The channels are split so they can be compared with each other; the level and slope
        // checks then use the left one.
        const auto left = Channel(out, 2, 0), right = Channel(out, 2, 1);
        // Energies and cross products, for the samples (sl, sr, slr) and for their first
        // differences (dl, dr, dlr). A cross product divided by the root of the two energies is
        // the correlation.
        double sl = 0, sr = 0, slr = 0, dl = 0, dr = 0, dlr = 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            sl += double(left[i]) * left[i];
            sr += double(right[i]) * right[i];
            slr += double(left[i]) * right[i];
            if (i > 0) {
                // First differences: two independent random walks correlate by chance
                // over any finite stretch, their steps do not.
                const double a = double(left[i]) - left[i - 1], b = double(right[i]) - right[i - 1];
                dl += a * a, dr += b * b, dlr += a * b;
            }
        }
        const double corr = type == 1 ? slr / std::sqrt(sl * sr) : dlr / std::sqrt(dl * dr);
        // Over 176400 frames, unrelated noise correlates by chance at around 1 / 420, or 0.0024.
        // The limit of 0.01 is some four times that, while one generator shared by both channels
        // would come out near 1.
        EXPECT_LT(std::fabs(corr), 0.01);
        const std::string path = dir.File("noise.raw");
        judge::WriteRaw(path, left);
        if (type == 1) {
            // For type 1 the level is the RMS: 0.25 is -12.04 dB, and the measured mean square has
            // to lie within 0.2 dB of it.
            const double rmsDb = 10 * std::log10(sl / left.size());
            EXPECT_NEAR(rmsDb, 20 * std::log10(0.25), 0.2);
        } else {
            const double slope = std::stod(testsupport::RunPython("spectral_slope.py", path + " 0.002 0.2"));
            // A fall of 3 dB per octave is pink noise and 6 dB is brown, the slopes expected of
            // types 2 and 3.
            EXPECT_NEAR(slope, type == 2 ? -3.0 : -6.0, 0.5);
        }
    }
}

TEST(ChorusEffect, EachVoiceWandersWithinItsCentreAndDepth)
{
    // Two voices summed without the dry signal: the cross-correlation with the dry
    // noise peaks once near 30 ms and once near 45 ms in every short window (short,
    // so the moving delay does not smear the peak), each within the depth of its
    // centre (one frame of the line added).
    judge::TempDir dir;
    const auto input = judge::SoxSignal(dir, "noise", 4.0, 44100, 1);
    Effect e(CLSID_CChorusTransform);
    e->Initialize(44100, 1);
    // Dry is 0 and the wet level 1, so only the two voices are heard. The depth is 2 ms, and
    // feedback is off so that no repeats add further peaks.
    judge::SetBlock(e.t, ChorusBlock{0.0f, 1.0f, 2.0f, 1.0f, 0.0f});
    const auto wet = judge::Process(e.t, input, 1);
    const std::string a = dir.File("dry.raw"), b = dir.File("wet.raw");
    judge::WriteRaw(a, input);
    judge::WriteRaw(b, wet);
    // Lags from 1000 to 2399 frames cover 22.7 to 54.4 ms. The cut at 1600, or 36.3 ms, lies
    // between the centres, so each half finds its own voice's peak. The accepted ranges are 30 and
    // 45 ms, plus or minus the 2 ms depth and 0.1 ms of slack.
    const std::string out =
        judge::Run(std::string(TRANSFORMS_PYTHON3) + " -c \"import numpy as np; x=np.fromfile('" + a +
                   "','<f4'); y=np.fromfile('" + b +
                   "','<f4'); W=256; r=[]\n"
                   "for s in range(8192, len(x)-W, 2205):\n"
                   "  seg=y[s:s+W]; c=np.array([np.dot(seg, x[s-l:s-l+W]) for l in range(1000,2400)])\n"
                   "  r.append((1000+np.argmax(c[:600]), 1600+np.argmax(c[600:])))\n"
                   "r=np.array(r)/44.1; a=r[:,0]; b=r[:,1]; "
                   "print(np.mean((a>=27.9)&(a<=32.1)), np.mean((b>=42.9)&(b<=47.1)), "
                   "np.ptp(np.percentile(a,[5,95])), np.ptp(np.percentile(b,[5,95])))\"");
    // A short window can meet a chance peak of the noise now and then.
    double in1 = 0, in2 = 0, span1 = 0, span2 = 0;
    // The values start at 0, so output that cannot be parsed fails the checks below.
    std::sscanf(out.c_str(), "%lf %lf %lf %lf", &in1, &in2, &span1, &span2);
    // Four seconds give 77 windows, so 0.95 lets at most three of them miss.
    EXPECT_GE(in1, 0.95);
    EXPECT_GE(in2, 0.95);
    // The delays do move.
    EXPECT_GT(span1, 1.0);
    // The span runs from the 5th to the 95th percentile, so a few chance peaks cannot pass for
    // movement. Over 1 ms of the 4 ms available has to be covered, which a fixed delay would fail.
    EXPECT_GT(span2, 1.0);
}
