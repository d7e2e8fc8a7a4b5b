// The noise analysis. Over computed readers: both variants against a numpy model of their
// steps over the same samples (and the averaged one against the expected level of white
// noise), the frame positions and hops, an empty channel mask, failing engine calls, an FFT
// that cannot be set up, cancel, and the hand-over to a denoiser. In a wave window: the two
// commands, the profile the document keeps, the dialog and its setting, and the noise
// reduction command sent with the analysing window active. The stored profile's reader
// takes only well-formed arrays.
#include <unistd.h>

#include <QCoreApplication>
#include <cmath>
#include <random>

#include "afx/afxframe.h"
#include "document/AudioDoc.h"
#include "documenttest/DocFixture.h"
#include "WaveWindowTest.h"
#include "fakes.h"
#include "kernels/kernels.h"
#include "processing/FftSetup.h"
#include "processing/NoiseAnalysisDlg.h"
#include "processing/NoiseAnalysisTask.h"
#include "views/ViewResources.h"
#include "views/WaveView.h"

CHarmolithApp theApp;

using namespace doctest;

namespace {

void WaitFor(IAudioTask* task)
{
    while (task->IsRunning())
        usleep(1000);
}

// Interleaved samples, a reader over them (silence past their end) and a numpy model.
struct Signal {
    int channels;
    std::vector<float> samples;
    LONGLONG Frames() const { return static_cast<LONGLONG>(samples.size()) / channels; }
    CComPtr<fakes::Reader> Reader(LONG rate = 44100) const
    {
        return fakes::New<fakes::Reader>(rate, static_cast<SHORT>(channels), Frames(),
                                         [this](LONGLONG j, int c) { return samples[j * channels + c]; });
    }
};

// Gaussian noise of deviation sigma[c] per channel, plus a sine of 0.25 on channel 0 when
// `tone` (at bin 100 of 2048).
Signal Noise(int channels, LONGLONG frames, std::vector<double> sigma, bool tone = false)
{
    std::mt19937 rng(1234);
    std::normal_distribution<double> n(0.0, 1.0);
    Signal s{channels, {}};
    s.samples.resize(static_cast<size_t>(frames * channels));
    for (LONGLONG j = 0; j < frames; ++j)
        for (int c = 0; c < channels; ++c)
            s.samples[j * channels + c] = static_cast<float>(
                sigma[c] * n(rng) + (tone && c == 0 ? 0.25 * std::sin(2 * M_PI * 100.0 * j / 2048.0) : 0.0));
    return s;
}

const char* kModel = R"PY(
import sys, numpy as np
raw, ch, b, e, mask, stat, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), sys.argv[7]
x = np.fromfile(raw, dtype=np.float32).reshape(-1, ch)
N = 2048
c = np.float32(6.283185307179586 / N)
w = (np.float32(0.54) - np.float32(0.46) * np.cos(c * np.arange(N, dtype=np.float32))).astype(np.float32)
length = e - b
hop = 1024 if (not stat or 2 * length // N < 5000) else length // 5000
sel = [k for k in range(ch) if (mask >> k) & 1] or list(range(ch))
def frame(p):
    f = np.zeros((N, ch), dtype=np.float32)
    have = x[p:p + N]
    f[:len(have)] = have
    return f
starts = list(range(b, e, hop))
if not stat:
    acc = np.zeros(N // 2 + 1)
    for p in starts:
        f = frame(p)
        mono = (f[:, sel].astype(np.float64).sum(axis=1) / len(sel)).astype(np.float32)
        acc += np.abs(np.fft.rfft((mono * w).astype(np.float64))) / np.sqrt(N)
    prof = acc / len(starts)
else:
    g = np.float32(1.0 / (np.sqrt(1024.0) * 0.54))
    h = np.zeros((N // 2 + 1, 100))
    for p in starts:
        mono = frame(p).astype(np.float64).sum(axis=1).astype(np.float32)
        v = g * np.abs(np.fft.rfft((mono * w).astype(np.float64))) / np.sqrt(N)
        lev = np.where(v > 1e-5, 20 * np.log10(np.maximum(v, 1e-30)), -100.0)
        bk = np.clip(np.trunc(lev + 100).astype(int), 0, 99)
        for k in range(N // 2 + 1):
            h[k, bk[k]] += 1
    F = len(starts)
    bb = np.arange(100)
    m = (h * bb).sum(axis=1) / F
    s2 = (h * (bb - m[:, None]) ** 2).sum(axis=1) / F
    lev = (m + 15) - 3 * np.sqrt(s2) - 100
    prof = 10 ** (lev / 20) / g
prof.astype(np.float64).tofile(out)
)PY";

std::vector<double> Model(const fs::path& dir, const Signal& s, LONGLONG b, LONGLONG e, DWORD mask, bool statistical)
{
    const fs::path raw = dir / "signal.f32", script = dir / "model.py", out = dir / "profile.f64";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(s.samples.data()),
               static_cast<std::streamsize>(s.samples.size() * sizeof(float)));
    std::ofstream(script) << kModel;
    EXPECT_EQ(Shell("/usr/bin/python3 '" + script.string() + "' '" + raw.string() + "' " + std::to_string(s.channels) +
                    " " + std::to_string(b) + " " + std::to_string(e) + " " + std::to_string(mask) + " " +
                    (statistical ? "1" : "0") + " '" + out.string() + "'"),
              0);
    std::ifstream in(out, std::ios::binary);
    std::vector<double> v(CNoiseAnalysisTask::kBins, NAN);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
    return v;
}

class NoiseTasks : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        KernelLibraryInit();
        dir = fs::temp_directory_path() / ("noise_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        FftSetup::SetStatusForTest(0);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

// A transform that answers IDenoiserSetup and keeps what it is handed.
class Denoiser : public CComObjectRootEx<CComMultiThreadModel>, public IDenoiserSetup {
public:
    BEGIN_COM_MAP(Denoiser)
    COM_INTERFACE_ENTRY(IDenoiserSetup)
    END_COM_MAP()
    STDMETHODIMP SetNoiseProfile(SAFEARRAY* sa) override
    {
        got = CNoiseProfileArray::Values(sa, CNoiseAnalysisTask::kBins);
        ++calls;
        return S_OK;
    }
    std::vector<float> got;
    int calls = 0;
};

} // namespace

TEST_F(NoiseTasks, AveragedProfileMatchesNumpyAndTheLevelOfWhiteNoise)
{
    const double sigma = 0.1;
    // Two channels of noise: the left alone, and an empty mask (all channels).
    const Signal s = Noise(2, 200000, {sigma, 0.3});
    struct Case {
        const char* name;
        DWORD mask;
        double power; // expected E|X|^2 over sigma^2 of the mixed channel
    };
    for (const Case c : {Case{"left", 1, sigma * sigma}, Case{"no channel: all", 0, (sigma * sigma + 0.09) / 4}}) {
        SCOPED_TRACE(c.name);
        auto r = s.Reader();
        const CSection sec(5000, 150000);
        CNoiseAnalysisTask task(r, sec, c.mask, false, {});
        ASSERT_TRUE(task.Start());
        WaitFor(&task);
        ASSERT_TRUE(task.HasProfile());
        EXPECT_EQ(task.GetResult(), S_OK);
        const std::vector<double> want = Model(dir, s, sec.m_nBegin, sec.m_nEnd, c.mask, false);
        double mean = 0;
        for (int k = 0; k < CNoiseAnalysisTask::kBins; ++k) {
            EXPECT_NEAR(task.GetProfile()[k], want[k], 1e-4 * want[k] + 1e-9) << "bin " << k;
            if (k >= 10 && k < 1010)
                mean += task.GetProfile()[k] / 1000.0;
        }
        // White noise through the Hamming window, scaled by 1/sqrt(2048): Rayleigh bins of
        // mean sqrt(pi/4 * power * mean(w^2)).
        const double expected = std::sqrt(M_PI / 4 * c.power * (0.54 * 0.54 + 0.46 * 0.46 / 2));
        EXPECT_NEAR(mean, expected, 0.01 * expected);
        EXPECT_EQ(r->opened, r->closed);
        r.Release();
    }
}

TEST_F(NoiseTasks, StatisticalEstimateMatchesNumpy)
{
    // Noise with a tone over it: the tone is programme, the floor is the noise.
    const Signal s = Noise(2, 300000, {0.02, 0.01}, true);
    auto r = s.Reader();
    const CSection sec(0, s.Frames());
    CNoiseAnalysisTask task(r, sec, true);
    ASSERT_TRUE(task.Start());
    WaitFor(&task);
    ASSERT_TRUE(task.HasProfile());
    const std::vector<double> want = Model(dir, s, sec.m_nBegin, sec.m_nEnd, 0xFFFFFFFFu, true);
    // A frame whose level lies on a bucket edge may fall either side between float and
    // double: each such frame moves a bin's level by a small part of a dB.
    int off = 0;
    for (int k = 0; k < CNoiseAnalysisTask::kBins; ++k) {
        const double d = std::fabs(20 * std::log10(task.GetProfile()[k] / want[k]));
        EXPECT_LT(d, 0.3) << "bin " << k;
        off += d > 0.01;
    }
    EXPECT_LT(off, 20);
    r.Release();
}

// Frames start every 1024 frames from the section's begin and may reach past its end; the
// statistical variant widens the hop to length / 5000 for sections over 5000 x 1024 frames.
TEST_F(NoiseTasks, FramePositionsAndHop)
{
    {
        auto r = fakes::New<fakes::Reader>(44100, 1, 100000, [](LONGLONG j, int) { return (j % 7) * 0.01f; });
        CNoiseAnalysisTask task(r, CSection(777, 777 + 4096), false);
        ASSERT_TRUE(task.Start());
        WaitFor(&task);
        EXPECT_EQ(r->seeks, (std::vector<LONGLONG>{777, 777 + 1024, 777 + 2048, 777 + 3072}));
        r.Release();
    }
    struct Case {
        LONGLONG length, hop;
    };
    for (const Case c : {Case{5119999, 1024}, Case{5120000 + 2048, 1024}, Case{6000000, 1200}}) {
        SCOPED_TRACE(c.length);
        auto r = fakes::New<fakes::Reader>(44100, 1, c.length, [](LONGLONG, int) { return 0.0f; });
        CNoiseAnalysisTask task(r, CSection(0, c.length), true);
        ASSERT_TRUE(task.Start());
        WaitFor(&task);
        ASSERT_GE(r->seeks.size(), 2u);
        EXPECT_EQ(r->seeks[1] - r->seeks[0], c.hop);
        EXPECT_EQ(task.GetFrameCount(), (c.length + c.hop - 1) / c.hop);
        r.Release();
    }
}

// Every failure ends without a profile and with the failure kept; a cancel ends without a
// profile and without a failure.
TEST_F(NoiseTasks, FailuresAndCancelGiveNoProfile)
{
    enum Fault { kOpen, kSeek, kRead, kFft, kCancel };
    for (bool statistical : {false, true}) {
        for (Fault f : {kOpen, kSeek, kRead, kFft, kCancel}) {
            SCOPED_TRACE(std::to_string(statistical) + ", fault " + std::to_string(f));
            auto r = fakes::New<fakes::Reader>(44100, 2, 100000, [](LONGLONG j, int) { return (j % 5) * 0.1f; });
            r->failOpen = f == kOpen;
            r->failSeek = f == kSeek;
            r->failReadAt = f == kRead ? 3 : 0;
            FftSetup::SetStatusForTest(f == kFft ? StatusAllocFailed : 0);
            int completions = 0;
            CNoiseAnalysisTask task(r, CSection(0, 50000), 3, statistical,
                                    [&](const CNoiseAnalysisTask&) { ++completions; });
            if (f == kCancel)
                r->onRead = [&task](int n) {
                    if (n == 2)
                        task.Cancel();
                };
            ASSERT_TRUE(task.Start());
            WaitFor(&task);
            task.OnComplete();
            EXPECT_FALSE(task.HasProfile());
            EXPECT_EQ(completions, 0);
            EXPECT_EQ(FAILED(task.GetResult()), f != kCancel);
            EXPECT_EQ(r->opened, r->closed);
            FftSetup::SetStatusForTest(0);
            r.Release();
        }
    }
}

TEST_F(NoiseTasks, ProfileGoesToADenoiserInBinOrder)
{
    auto r = fakes::New<fakes::Reader>(44100, 1, 10000, [](LONGLONG j, int) { return std::sin(j * 0.3f) * 0.5f; });
    CNoiseAnalysisTask task(r, CSection(0, 10000), false);
    auto denoiser = fakes::New<Denoiser>();
    auto other = fakes::New<fakes::Writer>();
    EXPECT_FALSE(ApplyNoiseProfile(task, denoiser)) << "no profile before a run";
    ASSERT_TRUE(task.Start());
    WaitFor(&task);
    EXPECT_FALSE(ApplyNoiseProfile(task, other)) << "not a denoiser";
    ASSERT_TRUE(ApplyNoiseProfile(task, denoiser));
    EXPECT_EQ(denoiser->calls, 1);
    EXPECT_EQ(denoiser->got, std::vector<float>(task.GetProfile().begin(), task.GetProfile().end()));
    other.Release();
    denoiser.Release();
    r.Release();
}

// The set-up takes the next lower power of two and keeps the size asked for; a refused
// set-up is not ready and transforms nothing.
TEST_F(NoiseTasks, FftSetUpOrdersAndRefusals)
{
    struct Case {
        std::int32_t n;
        int order;
    };
    for (const Case c : {Case{1000, 9}, Case{1024, 10}, Case{2048, 11}, Case{131072, 17}, Case{3, 1}, Case{1, 0},
                         Case{0, 0}, Case{-5, 0}}) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(FftSetup::OrderOf(c.n), c.order);
    }
    FftSetup fft;
    ASSERT_TRUE(fft.Setup(1000));
    EXPECT_EQ(fft.size, 1000);
    // A 512-point transform: a unit impulse gives 1/sqrt(512) in every bin.
    std::vector<float> x(514, 0.0f);
    x[0] = 1.0f;
    ASSERT_TRUE(fft.Forward(x.data()));
    EXPECT_NEAR(x[0], 1.0 / std::sqrt(512.0), 1e-6);
    EXPECT_NEAR(x[512], 1.0 / std::sqrt(512.0), 1e-6);
    FftSetup::SetStatusForTest(StatusAllocFailed);
    EXPECT_FALSE(fft.Setup(2048));
    EXPECT_FALSE(fft.ready);
    EXPECT_EQ(fft.spec, nullptr);
    EXPECT_FALSE(fft.Forward(x.data()));
    FftSetup::SetStatusForTest(0);
    EXPECT_TRUE(fft.Setup(2048));
}

// Arrays that are not one dimension of exactly 1025 four-byte floats give no values.
TEST(NoiseProfileArray, OnlyWellFormedArraysAreRead)
{
    CoInitialize(nullptr);
    std::vector<float> v(1025);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(i) * 0.5f;
    CNoiseProfileArray held;
    EXPECT_FALSE(held.Set(v.data(), 1024));
    EXPECT_FALSE(held.Set(nullptr, 1025));
    EXPECT_TRUE(held.IsEmpty());
    ASSERT_TRUE(held.Set(v.data(), 1025));
    EXPECT_EQ(held.Values(), v);
    struct Case {
        const char* name;
        VARTYPE vt;
        UINT dims;
        LONG lower;
        ULONG count;
    };
    for (const Case c : {Case{"floats from 0", VT_R4, 1, 0, 1025}, Case{"floats from 7", VT_R4, 1, 7, 1025},
                         Case{"one short", VT_R4, 1, 0, 1024}, Case{"one over", VT_R4, 1, 0, 1026},
                         Case{"empty", VT_R4, 1, 0, 0}, Case{"doubles", VT_R8, 1, 0, 1025},
                         Case{"integers", VT_I4, 1, 0, 1025}, Case{"two dimensions", VT_R4, 2, 0, 1025},
                         Case{"bounds near the end of LONG", VT_R4, 1, 0x7FFFFFFF - 1024, 1025}}) {
        SCOPED_TRACE(c.name);
        SAFEARRAYBOUND b[2] = {{c.count, c.lower}, {1, 0}};
        SAFEARRAY* sa = SafeArrayCreate(c.vt, c.dims, b);
        if (!sa) {
            ADD_FAILURE() << "no array";
            continue;
        }
        const bool good = c.vt == VT_R4 && c.dims == 1 && c.count == 1025;
        std::vector<float> got = CNoiseProfileArray::Values(sa, 1025);
        EXPECT_EQ(got.size(), good ? 1025u : 0u);
        SafeArrayDestroy(sa);
    }
    EXPECT_TRUE(CNoiseProfileArray::Values(nullptr, 1025).empty());
}

// ===== the commands in a wave window =====

namespace {

// A main window that notes the noise reduction command and the view active when it came.
class CNotingFrame : public CMDIFrameWnd {
public:
    BOOL OnCommand(WPARAM wp, LPARAM lp) override
    {
        if (LOWORD(wp) == ID_NOISE_REDUCTION) {
            ++noiseReductions;
            activeAtCommand = theApp.m_pActiveView;
        }
        return CMDIFrameWnd::OnCommand(wp, lp);
    }
    int noiseReductions = 0;
    CView* activeAtCommand = nullptr;
};

class NoiseWindow : public WaveWindowTest<CNotingFrame> {
protected:
    void SetUp() override
    {
        WaveWindowTest::SetUp();
        KernelLibraryInit();
    }
    std::string Sox(const std::string& name, const std::string& effects)
    {
        std::string out = (dir / name).string();
        EXPECT_EQ(Shell("sox -D -R -n -r 44100 -c 2 -b 16 '" + out + "' " + effects), 0);
        return out;
    }
    static void RunTaskToEnd(CAudioDoc* doc)
    {
        ASSERT_NE(doc->m_pRunningTask, nullptr) << "no task was started";
        WaitFor(doc->m_pRunningTask);
        doc->OnTaskComplete();
    }
};

} // namespace

// Noise Analysis keeps the profile in the document and explains how to go on, unless the
// user said not to; the check box writes that choice.
TEST_F(NoiseWindow, NoiseAnalysisKeepsTheProfileAndShowsTheDialogAsSet)
{
    const std::string in = Sox("noise.wav", "synth 3 whitenoise vol 0.2");
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    CAudioDoc* doc = view->GetDocument();
    const std::vector<float> samples = ReadAll(doc->m_pEditedAudio);
    view->SetSelection(1000, 100000);
    struct Case {
        int setting;
        bool tick;
        int dialogs;
        int after;
    };
    for (const Case c : {Case{1, false, 1, 1}, Case{1, true, 1, 0}, Case{0, false, 0, 0}}) {
        SCOPED_TRACE("setting " + std::to_string(c.setting) + (c.tick ? ", ticked" : ""));
        theApp.WriteProfileInt(u"General", u"ShowNoiseAnalysisDialog", c.setting);
        doc->m_noiseProfile.Reset();
        int dialogs = 0;
        afx::ModalService::SetDialogHandler([&](HWND d) {
            ++dialogs;
            EXPECT_NE(GetDlgItem(d, IDC_NOISE_ANALYSIS_DONT_SHOW), nullptr);
            if (c.tick)
                SendMessageW(GetDlgItem(d, IDC_NOISE_ANALYSIS_DONT_SHOW), BM_SETCHECK, BST_CHECKED, 0);
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
        });
        view->OnNoiseAnalysis();
        RunTaskToEnd(doc);
        afx::ModalService::SetDialogHandler(nullptr);
        EXPECT_EQ(dialogs, c.dialogs);
        EXPECT_EQ(theApp.GetProfileInt(u"General", u"ShowNoiseAnalysisDialog", 99), static_cast<UINT>(c.after));
        std::vector<float> profile = doc->m_noiseProfile.Values();
        ASSERT_EQ(profile.size(), 1025u);
        // The bins' mean level for white noise of the mixed channel's power.
        double mean = 0;
        for (int k = 10; k < 1010; ++k)
            mean += profile[k] / 1000.0;
        double power = 0;
        for (LONGLONG j = 1000; j < 100000; ++j) {
            const double m = (static_cast<double>(samples[2 * j]) + samples[2 * j + 1]) / 2;
            power += m * m / 99000.0;
        }
        const double expected = std::sqrt(M_PI / 4 * power * (0.54 * 0.54 + 0.46 * 0.46 / 2));
        EXPECT_NEAR(mean, expected, 0.05 * expected);
        EXPECT_EQ(frame->noiseReductions, 0);
    }
}

// Automatic noise reduction keeps the profile and sends the noise reduction command once
// the analysing window is active again, showing the stretch that was analysed.
TEST_F(NoiseWindow, AutomaticNoiseReductionGoesOnInTheAnalysingWindow)
{
    const std::string in = Sox("noise.wav", "synth 3 whitenoise vol 0.2");
    const std::string other = Sox("other.wav", "synth 1 sine 440");
    CWaveView* second = OpenInWindow(other);
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(second, nullptr);
    CAudioDoc* doc = view->GetDocument();
    theApp.SetActiveView(view);
    view->SetSelection(2000, 90000);
    int dialogs = 0;
    afx::ModalService::SetDialogHandler([&](HWND) { ++dialogs; });
    view->OnAutomaticNoiseReduction();
    ASSERT_NE(doc->m_pRunningTask, nullptr);
    // Another window becomes active, and the selection moves, while the analysis runs.
    theApp.SetActiveView(second);
    view->SetSelection(0, 10);
    // The view's poll completes the task; the posted command follows.
    for (int i = 0; i < 1000 && doc->m_pRunningTask; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (doc->m_pRunningTask)
        RunTaskToEnd(doc);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    afx::ModalService::SetDialogHandler(nullptr);
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(doc->m_noiseProfile.Values().size(), 1025u);
    EXPECT_EQ(frame->noiseReductions, 1);
    EXPECT_EQ(frame->activeAtCommand, view);
    EXPECT_EQ(view->GetSelection(), CSection(2000, 90000));
}
