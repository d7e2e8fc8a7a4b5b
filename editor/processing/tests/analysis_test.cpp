// The spectrum analysis over computed readers: the averaged spectrum against numpy's FFT
// with scipy's Kaiser window over the same frame positions (sines at and between bin
// centres, noise, a two-tone), a full-scale sine reading 0 dB, the frame counts of short,
// exact and long selections, stored settings held to what the buffers allow, and failing
// engine calls, a refused FFT set-up and cancel ending without a result.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/HarmolithApp.h"
#include "com/com.h"
#include "fakes.h"
#include "kernels/kernels.h"
#include "processing/AnalysisTask.h"
#include "processing/FftSetup.h"
#include "processing/SpectrumDlg.h"
#include "afx/modal.h"
#include "testsupport/QtTestApplication.h"
#include "win/strings.h"

#include <gtest/gtest.h>

// Store and Stored go through this object's profile, which is how settings reach the task and the
// dialog.
CHarmolithApp theApp;

namespace {

namespace fs = std::filesystem;

struct QtEnv : ::testing::Environment {
    void SetUp() override { testsupport::MakeQtTestApplication(); }
};
// Registered during static initialisation, so its SetUp runs once before the first test.
// GoogleTest owns the object and deletes it.
const auto* const env = ::testing::AddGlobalTestEnvironment(new QtEnv);

void WaitFor(IAudioTask* task)
{
    // There is no time limit: a task that never ends hangs the test.
    while (task->IsRunning())
        usleep(1000);
}

// Recomputes the expected spectrum independently. Frames start every N / 2 samples. A section
// longer than N uses starts from b up to but not including e - N, one of exactly N uses a single
// frame, and a shorter one uses two frames around its middle. For 10000 to 11000 with N = 4096 the
// starts are 8452 and 10500. Samples before the start or past the end of the audio are zero.
// Doubling the magnitude and dividing by the window's sum makes a full-scale sine read 1.0.
const char* kModel = R"PY(
import sys, numpy as np, scipy.signal as sg
raw, ch, b, e, N, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
x = np.fromfile(raw, dtype=np.float32).reshape(-1, ch)
w = sg.get_window(('kaiser', 8.0), N, fftbins=False)
if e - b > N: start, stop = b, e - N
elif e - b == N: start, stop = b, b + 1
else: start, stop = int((b + e - N) / 2), int((b + e + N) / 2)  # halves truncated toward zero
acc = np.zeros((ch, N // 2 + 1)); frames = 0
for p in range(start, stop, N // 2):
    f = np.zeros((N, ch))
    lo, hi = max(p, 0), min(p + N, len(x))
    if hi > lo: f[lo - p:hi - p] = x[lo:hi]
    for c in range(ch):
        acc[c] += 2 * np.abs(np.fft.rfft(f[:, c] * w)) / w.sum()
    frames += 1
(acc / max(frames, 1)).astype(np.float64).tofile(out)
)PY";

class Spectrum : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitialize(nullptr);
        KernelLibraryInit();
        // Decides where the profile calls read and write, so it comes before any Store.
        theApp.SetRegistryKey(u"Vornwerk");
        // The process id keeps test runs going on at the same time out of each other's files.
        dir = fs::temp_directory_path() / ("spectrum_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "model.py") << kModel;
    }
    void TearDown() override
    {
        // The forced status is static and would carry over into the next test.
        FftSetup::SetStatusForTest(0);
        std::error_code ec;
        // With an error code the removal does not throw, so a failed clean-up cannot fail the
        // test.
        fs::remove_all(dir, ec);
    }
    // numpy's average spectrum of the frames of [b, e), channel-major.
    std::vector<double> Model(const std::vector<float>& samples, int ch, LONGLONG b, LONGLONG e, int n)
    {
        const fs::path raw = dir / "x.f32", out = dir / "s.f64";
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before Python opens it.
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * sizeof(float)));
        const std::string cmd = "/usr/bin/python3 '" + (dir / "model.py").string() + "' '" + raw.string() + "' " +
                                std::to_string(ch) + " " + std::to_string(b) + " " + std::to_string(e) + " " +
                                std::to_string(n) + " '" + out.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        // Filled with NaN so that a missing or short result cannot pass: a NaN is not skipped by
        // the level check later, and EXPECT_NEAR fails on it.
        std::vector<double> v(static_cast<size_t>(ch) * static_cast<size_t>(n / 2 + 1), NAN);
        std::ifstream(out, std::ios::binary)
            .read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
        return v;
    }
    static void Store(int fftSize)
    {
        // Writes the whole set of settings, so a test does not depend on what an earlier one left.
        // The 20000 Hz maximum lies below half of both rates used here.
        theApp.WriteProfileInt(u"Spectrum", u"FFTSize", fftSize);
        theApp.WriteProfileInt(u"Spectrum", u"MinimumFrequency", 20);
        theApp.WriteProfileInt(u"Spectrum", u"MaximumFrequency", 20000);
        theApp.WriteProfileInt(u"Spectrum", u"MinimumAmplitude", -120);
        theApp.WriteProfileInt(u"Spectrum", u"MaximumAmplitude", 0);
        theApp.WriteProfileInt(u"Spectrum", u"LogarithmicFrequency", 1);
    }
    fs::path dir;
};

} // namespace

TEST_F(Spectrum, AveragedSpectrumMatchesNumpy)
{
    enum Signal { kAtBin, kBetweenBins, kNoise, kTwoTone };
    struct Case {
        const char* name;
        LONG rate;
        int n;
        Signal signal;
        LONGLONG begin, end;
        int frames;
    };
    // The last column follows from the model's frame rule. The first case has starts from 1000 up
    // to 17401 in steps of 2048, which makes 9; the second has 28976 / 512, rounded up to 57. The
    // short cases at the edges place a frame partly before sample 0 or past sample 100000.
    const Case cases[] = {
        {"bin centre, long", 44100, 4096, kAtBin, 1000, 1000 + 5 * 4096 + 17, 9},
        {"between bins, 48 kHz", 48000, 1024, kBetweenBins, 0, 30000, 57},
        {"noise, exactly N", 44100, 4096, kNoise, 500, 500 + 4096, 1},
        {"two-tone, shorter than N", 48000, 4096, kTwoTone, 10000, 11000, 2},
        {"short at the very start", 44100, 1024, kAtBin, 0, 300, 2},
        {"short at the very end", 44100, 1024, kNoise, 99800, 100000, 2},
        {"131072 points", 44100, 131072, kTwoTone, 0, 200000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int ch = 2;
        // More samples are computed than the 100000 frames the reader is given; the model gets the
        // same first 100000.
        const LONGLONG length = 100000 + 131072;
        std::vector<float> samples(static_cast<size_t>(length * ch));
        // Seeded afresh for each case, so the noise does not depend on the order or number of
        // cases.
        std::mt19937 rng(7);
        std::normal_distribution<double> noise(0.0, 0.1);
        // The width of one bin in Hz: 44100 / 4096 is about 10.77, which puts the sine for bin 100
        // near 1076.7 Hz. At 48000 / 1024 the width is 46.875, and 100.5 bins lie near 4710.9 Hz.
        const double bin = static_cast<double>(c.rate) / c.n;
        for (LONGLONG j = 0; j < length; ++j) {
            const double t = static_cast<double>(j) / c.rate;
            double v = 0;
            switch (c.signal) {
            case kAtBin: v = std::sin(2 * M_PI * 100 * bin * t); break;
            case kBetweenBins: v = 0.5 * std::sin(2 * M_PI * 100.5 * bin * t); break;
            case kNoise: v = noise(rng); break;
            case kTwoTone: v = 0.5 * std::sin(2 * M_PI * 1000 * t) + 0.001 * std::sin(2 * M_PI * 5000 * t); break;
            }
            samples[j * ch] = static_cast<float>(v);
            // The second channel is the first at a quarter of the level, about 12 dB lower, so
            // swapped or mixed channels would show.
            samples[j * ch + 1] = static_cast<float>(0.25 * v);
        }
        if (c.signal == kAtBin)
            for (LONGLONG j = 0; j < length; ++j)
                samples[j * ch] = std::min(samples[j * ch], 1.0f);
        // The callback refers to samples, so the reader must not be read after this pass of the
        // loop.
        auto r = fakes::New<fakes::Reader>(c.rate, static_cast<SHORT>(ch), 100000,
                                           [&](LONGLONG j, int k) { return samples[static_cast<size_t>(j * ch + k)]; });
        // The reader has 100000 frames: past them it reads silence, as the model does.
        std::vector<float> shown(samples.begin(), samples.begin() + 100000 * ch);
        // The FFT size reaches the task through the stored settings, so it has to be stored before
        // the task is created.
        Store(c.n);
        CAnalysisTask task(r, CSection(c.begin, c.end), CAnalysisTask::kSpectrum);
        ASSERT_TRUE(task.Start());
        WaitFor(&task);
        ASSERT_TRUE(task.HasResult());
        // A real transform of N points has N / 2 + 1 distinct bins, from 0 Hz to half the rate:
        // 2049 for 4096.
        EXPECT_EQ(task.GetBins(), c.n / 2 + 1);
        EXPECT_EQ(task.GetFrameCount(), c.frames);
        const std::vector<double> want = Model(shown, ch, c.begin, c.end, c.n);
        const std::vector<float>& got = task.GetSpectrum();
        // Must hold before the loop below, which indexes both arrays together.
        ASSERT_EQ(got.size(), want.size());
        // Single-precision transforms carry an error of about 1e-7 of the channel's peak into
        // every bin: far below the peak that is what limits the agreement.
        int checked = 0;
        const int bins = task.GetBins();
        for (size_t i = 0; i < got.size(); ++i) {
            if (want[i] <= 1e-5)
                continue; // below -100 dB
            // The first index of the channel that i belongs to: with 2049 bins, i = 3000 gives
            // 2049, the start of the second channel.
            const size_t from = i / bins * bins;
            const double peak = *std::max_element(want.begin() + from, want.begin() + from + bins);
            ++checked;
            // In a channel whose peak is 1.0, a bin of 0.001 may be off by 1e-7 + 2e-7. The first
            // part scales with the bin, the second with the peak.
            EXPECT_NEAR(got[i], want[i], 1e-4 * want[i] + 2e-7 * peak)
                << "channel " << i / bins << ", bin " << i % bins;
        }
        // Without this, a case in which every bin was skipped would pass with nothing compared.
        EXPECT_GT(checked, 0);
        // The short case at a bin centre is left out: its frames are partly silence, so the sine
        // does not reach full scale in them.
        if (c.signal == kAtBin && c.frames > 2) {
            EXPECT_NEAR(20 * std::log10(got[100]), 0.0, 0.05) << "a full-scale sine at a bin centre";
        }
        r.Release();
    }
}

TEST(SpectrumSettings, StoredValuesAreHeld)
{
    struct Case {
        CSpectrumSettings stored;
        CSpectrumSettings held;
    };
    auto S = [](int fft, int fmin, int fmax, int amin, int amax, bool log) {
        CSpectrumSettings s;
        s.fftSize = fft;
        s.minimumFrequency = fmin;
        s.maximumFrequency = fmax;
        s.minimumAmplitude = amin;
        s.maximumAmplitude = amax;
        s.logarithmic = log;
        return s;
    };
    // The size falls to a power of two from 128 to 131072, so 1000 becomes 512. The maximum
    // frequency is held to 22050, half the rate. The minimum is at least 1 on a logarithmic axis
    // and 0 on a linear one, and is pulled below the maximum: 30000 with 100 becomes 99. For
    // amplitudes the maximum gives way instead, so 50 with -300 becomes 50 and 51.
    const Case cases[] = {
        {S(4096, 20, 22050, -100, 0, true), S(4096, 20, 22050, -100, 0, true)},
        {S(0, 20, 22050, -100, 0, true), S(128, 20, 22050, -100, 0, true)},
        {S(1, 0, 22050, -100, 0, true), S(128, 1, 22050, -100, 0, true)},
        {S(1000, 0, 22050, -100, 0, false), S(512, 0, 22050, -100, 0, false)},
        {S(1 << 30, 20, 48000, -100, 0, true), S(131072, 20, 22050, -100, 0, true)},
        {S(2147483647, 30000, 100, -100, -100, true), S(131072, 99, 100, -100, -99, true)},
        {S(-4096, -5, -10, 50, -300, false), S(128, 0, 1, 50, 51, false)},
    };
    for (const Case& c : cases) {
        // Hold changes the object in place, so it works on a copy and the trace can still name the
        // stored values.
        CSpectrumSettings s = c.stored;
        s.Hold(44100);
        SCOPED_TRACE(std::to_string(c.stored.fftSize) + " " + std::to_string(c.stored.minimumFrequency) + " " +
                     std::to_string(c.stored.maximumFrequency));
        EXPECT_EQ(s.fftSize, c.held.fftSize);
        EXPECT_EQ(s.minimumFrequency, c.held.minimumFrequency);
        EXPECT_EQ(s.maximumFrequency, c.held.maximumFrequency);
        EXPECT_EQ(s.minimumAmplitude, c.held.minimumAmplitude);
        EXPECT_EQ(s.maximumAmplitude, c.held.maximumAmplitude);
        // Checks the ordering by itself, whatever the table above says.
        EXPECT_LT(s.minimumFrequency, s.maximumFrequency);
        EXPECT_LT(s.minimumAmplitude, s.maximumAmplitude);
    }
}

TEST_F(Spectrum, FailuresAndCancelGiveNoResult)
{
    enum Fault { kNone, kOpen, kSeek, kRead, kFft, kCancel };
    for (Fault f : {kNone, kOpen, kSeek, kRead, kFft, kCancel}) {
        SCOPED_TRACE("fault " + std::to_string(f));
        Store(1024);
        // By the frame rule above, 0 to 90000 at 1024 points needs 174 frames, so a fault at the
        // third read or a cancel at the fifth falls well inside the run.
        auto r = fakes::New<fakes::Reader>(44100, 2, 100000, [](LONGLONG j, int) { return (j % 9) * 0.05f; });
        r->failOpen = f == kOpen;
        r->failSeek = f == kSeek;
        r->failReadAt = f == kRead ? 3 : 0;
        // Set on every pass, so the other faults run with a normal FFT set-up.
        FftSetup::SetStatusForTest(f == kFft ? StatusAllocFailed : 0);
        int completions = 0;
        CAnalysisTask task(r, CSection(0, 90000), CAnalysisTask::kSpectrum,
                           [&](const CAnalysisTask&) { ++completions; });
        // Assigned after the task exists, since the callback captures it. It runs inside the fifth
        // read, so the cancel arrives while the task is working.
        if (f == kCancel)
            r->onRead = [&task](int n) {
                if (n == 5)
                    task.Cancel();
            };
        ASSERT_TRUE(task.Start());
        WaitFor(&task);
        // Called by hand once the worker has ended. The completion callback may count one call for
        // a good run and none otherwise.
        task.OnComplete();
        EXPECT_EQ(task.HasResult(), f == kNone);
        EXPECT_EQ(completions, f == kNone ? 1 : 0);
        // A cancel leaves no result but is not an error, so its code must not be a failure.
        EXPECT_EQ(FAILED(task.GetResult()), f != kNone && f != kCancel);
        if (f == kCancel) {
            EXPECT_LE(r->reads, 6) << "the cancel is seen at the next frame";
        }
        // A handle must be closed on every path, including a failed seek or read and a cancel.
        EXPECT_EQ(r->opened, r->closed);
        FftSetup::SetStatusForTest(0);
        r.Release();
    }
}

// ===== the settings dialog =====

namespace {

void Press(HWND d, int id)
{
    // Sends the message a clicked button sends. SendMessageW returns after the dialog has handled
    // it, so the outcome can be checked or acted on at once.
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, id)));
}

std::u16string Text(HWND d, int id)
{
    char16_t buf[64] = {};
    GetDlgItemTextW(d, id, buf, 64);
    return buf;
}

// The default is a number no check expects, so a missing entry cannot pass for a stored one. The
// cast brings negative amplitudes back from the unsigned return value.
int Stored(LPCTSTR entry) { return static_cast<int>(theApp.GetProfileInt(u"Spectrum", entry, 12345)); }

} // namespace

// The dialog shows the stored settings, writes what OK confirms and nothing on Cancel, and
// refuses a range whose maximum is not above its minimum with the range message.
TEST_F(Spectrum, SettingsDialogShowsWritesAndRefuses)
{
    Store(2048);
    theApp.WriteProfileInt(u"Spectrum", u"LogarithmicFrequency", 0);
    std::vector<std::u16string> boxes;
    // Answers each message box without a user and keeps its text, so the test can count refusals.
    afx::ModalService::SetMessageBoxHandler([&](afx::MessageBoxRequest& r) {
        boxes.push_back(r.text);
        return IDOK;
    });
    struct Case {
        const char* name;
        std::u16string minF, maxF, minA, maxA;
        int fftIndex; // -1: leave the combo
        bool tick, ok, refused;
    };
    // The dialog is built for 44100 Hz, so the last case's 30000 lies above the highest allowed
    // frequency of 22050 even though its range is in order.
    const Case cases[] = {
        {"OK with new values", u"50", u"10000", u"-90", u"-10", 5, true, true, false},
        {"Cancel", u"60", u"11000", u"-80", u"-20", 2, false, false, false},
        {"equal frequencies", u"500", u"500", u"-80", u"-20", -1, false, true, true},
        {"equal amplitudes", u"20", u"20000", u"-30", u"-30", -1, false, true, true},
        {"frequency above the Nyquist", u"20", u"30000", u"-100", u"0", -1, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored for each case, because the first one writes new values.
        Store(2048);
        theApp.WriteProfileInt(u"Spectrum", u"LogarithmicFrequency", 0);
        boxes.clear();
        bool shown = false;
        // DoModal blocks until the dialog closes, so everything done to the open dialog happens in
        // this handler, which must be set beforehand.
        afx::ModalService::SetDialogHandler([&](HWND d) {
            // What it shows first is what was stored.
            EXPECT_EQ(Text(d, IDC_ANALYSIS_FFT_SIZE), u"2048");
            EXPECT_EQ(Text(d, IDC_ANALYSIS_MIN_FREQUENCY), u"20");
            EXPECT_EQ(Text(d, IDC_ANALYSIS_MAX_FREQUENCY), u"20000");
            EXPECT_EQ(Text(d, IDC_ANALYSIS_MIN_AMPLITUDE), u"-120");
            EXPECT_EQ(IsDlgButtonChecked(d, IDC_ANALYSIS_LOGARITHMIC), BST_UNCHECKED);
            shown = true;
            SetDlgItemTextW(d, IDC_ANALYSIS_MIN_FREQUENCY, c.minF.c_str());
            SetDlgItemTextW(d, IDC_ANALYSIS_MAX_FREQUENCY, c.maxF.c_str());
            SetDlgItemTextW(d, IDC_ANALYSIS_MIN_AMPLITUDE, c.minA.c_str());
            SetDlgItemTextW(d, IDC_ANALYSIS_MAX_AMPLITUDE, c.maxA.c_str());
            // Sending -1 would clear the selection, so leaving the combo alone means not sending
            // the message at all.
            if (c.fftIndex >= 0)
                SendDlgItemMessageW(d, IDC_ANALYSIS_FFT_SIZE, CB_SETCURSEL, static_cast<WPARAM>(c.fftIndex), 0);
            CheckDlgButton(d, IDC_ANALYSIS_LOGARITHMIC, c.tick ? BST_CHECKED : BST_UNCHECKED);
            Press(d, c.ok ? IDOK : IDCANCEL);
            // A refused OK leaves the dialog open, and without this second press DoModal would not
            // return.
            if (c.refused)
                Press(d, IDCANCEL); // the range message kept it open
        });
        CSpectrumDlg dlg(44100);
        const INT_PTR result = dlg.DoModal();
        afx::ModalService::SetDialogHandler(nullptr);
        // If the handler never ran, none of its checks did either, and the test must not pass on
        // that.
        EXPECT_TRUE(shown);
        EXPECT_EQ(result, c.ok && !c.refused ? IDOK : IDCANCEL);
        EXPECT_EQ(boxes.size(), c.refused ? 1u : 0u);
        // One case alone is accepted, so its values can stand here as plain numbers.
        if (c.ok && !c.refused) {
            EXPECT_EQ(Stored(u"FFTSize"), 4096); // index 5 of 128, 256, ...
            EXPECT_EQ(Stored(u"MinimumFrequency"), 50);
            EXPECT_EQ(Stored(u"MaximumFrequency"), 10000);
            EXPECT_EQ(Stored(u"MinimumAmplitude"), -90);
            EXPECT_EQ(Stored(u"MaximumAmplitude"), -10);
            EXPECT_EQ(Stored(u"LogarithmicFrequency"), 1);
        } else {
            // Neither Cancel nor a refused OK may write anything; in the refused cases the new
            // minimum was already typed in.
            EXPECT_EQ(Stored(u"FFTSize"), 2048);
            EXPECT_EQ(Stored(u"MinimumFrequency"), 20);
            EXPECT_EQ(Stored(u"MaximumFrequency"), 20000);
            EXPECT_EQ(Stored(u"LogarithmicFrequency"), 0);
        }
    }
    // A stored size the combo does not offer shows no selection, and OK keeps it.
    theApp.WriteProfileInt(u"Spectrum", u"FFTSize", 1000);
    afx::ModalService::SetDialogHandler([&](HWND d) {
        // 1000 is not a power of two, so no entry of the combo matches it. OK must then keep the
        // stored number and not take the missing selection for an index.
        EXPECT_EQ(SendDlgItemMessageW(d, IDC_ANALYSIS_FFT_SIZE, CB_GETCURSEL, 0, 0), CB_ERR);
        Press(d, IDOK);
    });
    CSpectrumDlg dlg(44100);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    afx::ModalService::SetDialogHandler(nullptr);
    // The handler refers to the local list of texts, so it has to go before the test returns.
    afx::ModalService::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(Stored(u"FFTSize"), 1000);
}
