// The recording thread over the engine's MME grabber reading the capture device's input
// file (sox-made, handed out as fast as it is read) into an engine pool: the take is the
// input bit for bit from its first recorded frame, the length, silence and threshold
// conditions end and start it on the block a model of the thread picks, and a failing
// driver or a device that stops delivering ends the thread with the take so far kept.
#include <complex>
#include <sstream>
#include <thread>

#include "documenttest/DocFixture.h"
#include "processing/RecordDlg.h"
#include "processing/RecordThread.h"
#include "afx/modal.h"

CHarmolithApp theApp;

using namespace doctest;

namespace {

constexpr LONG kRate = 44100;
constexpr LONG kBlock = 1764; // 40 ms

// The MME grabber's index of the capture device.
LONG CaptureDeviceIndex()
{
    CComPtr<IDeviceListInfo> list;
    EXPECT_EQ(CoCreateInstance(CLSID_CAudioGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IDeviceListInfo,
                               reinterpret_cast<void**>(&list)),
              S_OK);
    LONG count = 0;
    list->GetDeviceCount(&count);
    for (LONG i = 0; i < count; ++i) {
        CComBSTR name;
        list->GetDeviceName(i, &name);
        if (name.m_str && std::u16string(name.m_str) == u"[MME] Capture Device")
            return i;
    }
    ADD_FAILURE() << "no capture device";
    return -1;
}

// The 16-bit values of samples in [-1, 1) at a full scale (sox reads 16-bit files over
// 32768, the engine's devices over 32767).
std::vector<long> Quantised(const std::vector<float>& v, double scale)
{
    std::vector<long> out(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        out[i] = std::lround(v[i] * scale);
    return out;
}

// Where `take` (the engine's floats) starts in `input` (sox's floats), interleaved stereo,
// found by exact match of the 16-bit values; -1 if nowhere.
long FindTake(const std::vector<float>& input, const std::vector<float>& take)
{
    if (take.empty())
        return -1;
    const std::vector<long> in = Quantised(input, 32768.0), t = Quantised(take, 32767.0);
    for (size_t f = 0; f + t.size() <= in.size(); f += 2)
        if (std::equal(t.begin(), t.end(), in.begin() + static_cast<long>(f)))
            return static_cast<long>(f / 2);
    return -1;
}

struct Take {
    HRESULT result = E_UNEXPECTED;
    LONGLONG frames = 0;
    std::vector<float> samples; // what the pool's last stretch holds
};

class RecordThread : public DocTest {
protected:
    void SetUp() override
    {
        DocTest::SetUp();
        device = CaptureDeviceIndex();
    }
    void TearDown() override
    {
        unsetenv("HARMOLITH_MME_CAPTURE_INPUT");
        DocTest::TearDown();
    }
    // Runs the thread over `input` until `done` says so or the thread ends by itself.
    Take Record(const std::string& input, const std::function<void(RecordParams&)>& arm,
                const std::function<bool(RecordParams&)>& done, CLSID driver = CLSID_CAudioGrabber)
    {
        setenv("HARMOLITH_MME_CAPTURE_INPUT", input.c_str(), 1);
        CComPtr<IAudioPool> pool;
        EXPECT_EQ(CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPool,
                                   reinterpret_cast<void**>(&pool)),
                  S_OK);
        auto params = std::make_unique<RecordParams>();
        pool->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&params->writer));
        params->driver = driver;
        params->deviceIndex = device;
        params->sampleRate = kRate;
        params->channels = 2;
        params->bitsPerSample = 16;
        arm(*params);
        std::thread worker([p = params.get()] { RecordThreadProc(p); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!params->finished && !done(*params) && std::chrono::steady_clock::now() < until)
            usleep(1000);
        params->stop = true;
        worker.join();
        EXPECT_TRUE(params->finished.load());
        Take t;
        t.result = params->result.load();
        t.frames = params->recordedFrames.load();
        CComPtr<IAudioReader> reader;
        if (pool->CreateLastReader(&reader) == S_OK && reader)
            t.samples = ReadAll(reader.p);
        return t;
    }
    LONG device = -1;
};

TEST_F(RecordThread, ALengthLimitedTakeIsTheInputBitForBit)
{
    const std::string in = Make("in.wav", "-r 44100 -c 2 -b 16", "3 sine 100:8000 whitenoise vol 0.5");
    const std::vector<float> input = SoxSamples(in);
    // 1 s and 5 frames: the last block is cut to the frames that remain.
    const LONGLONG length = kRate + 5;
    const Take t = Record(
        in,
        [&](RecordParams& p) {
            p.recording = true;
            p.stopMode = 2;
            p.length = length;
        },
        [](RecordParams& p) { return !p.recording.load(); });
    EXPECT_EQ(t.result, S_OK);
    EXPECT_EQ(t.frames, length);
    ASSERT_EQ(t.samples.size(), static_cast<size_t>(length * 2));
    const long first = FindTake(input, t.samples);
    EXPECT_GE(first, 0) << "the take is not a stretch of the input";
    EXPECT_EQ(first % kBlock, 0);
}

TEST_F(RecordThread, ThresholdStartAndSilenceStopFollowTheBlocks)
{
    // Digital silence, 1 s of a tone at -20 dB, then silence again.
    const std::string quiet = Make("quiet.wav", "-r 44100 -c 2 -b 16", "1.03 sine 440 vol 0");
    const std::string tone = Make("tone.wav", "-r 44100 -c 2 -b 16", "1 sine 440 vol 0.1");
    const std::string in = (dir / "in.wav").string();
    ASSERT_EQ(Shell("sox '" + quiet + "' '" + tone + "' '" + quiet + "' '" + quiet + "' '" + in + "'"), 0);
    const std::vector<float> input = SoxSamples(in);
    const float threshold = static_cast<float>(std::pow(10.0, -30.0 / 20.0));
    const LONGLONG silence = kRate / 2;
    // The thread's rules over the input's blocks: armed, the block after the first whose peak
    // reaches the threshold is the first recorded; recording, a run of quiet blocks as long
    // as the silence length ends it with the block that completes the run.
    long start = -1, end = -1;
    {
        LONGLONG quietRun = 0;
        for (long b = 0; (b + 1) * kBlock * 2 <= static_cast<long>(input.size()); ++b) {
            float peak = 0;
            for (long i = b * kBlock * 2; i < (b + 1) * kBlock * 2; ++i)
                peak = std::max(peak, std::fabs(input[static_cast<size_t>(i)]));
            if (start < 0) {
                if (threshold <= peak)
                    start = b + 1;
                continue;
            }
            if (b < start)
                continue;
            quietRun = peak > threshold ? 0 : quietRun + kBlock;
            if (quietRun >= silence) {
                end = b + 1;
                break;
            }
        }
    }
    ASSERT_GT(start, 0);
    ASSERT_GT(end, start);
    bool started = false;
    const Take t = Record(
        in,
        [&](RecordParams& p) {
            p.startMode = 1;
            p.stopMode = 1;
            p.threshold = threshold;
            p.silenceLength = silence;
        },
        [&](RecordParams& p) {
            started = started || p.recording.load();
            return started && !p.recording.load();
        });
    EXPECT_EQ(t.result, S_OK);
    EXPECT_EQ(t.frames, static_cast<LONGLONG>(end - start) * kBlock);
    ASSERT_EQ(t.samples.size(), static_cast<size_t>(t.frames * 2));
    EXPECT_EQ(FindTake(input, t.samples), start * kBlock);
}

TEST_F(RecordThread, AFailureEndsTheThreadAndKeepsTheTakeSoFar)
{
    // A device that stops delivering: its input ends inside a block, the grabber's read
    // fails after its stall time, and the take holds the whole input in whole blocks.
    const std::string in = Make("short.wav", "-r 44100 -c 2 -b 16", "1.01 sine 100:8000 whitenoise vol 0.5");
    const std::vector<float> input = SoxSamples(in);
    const Take t = Record(
        in, [](RecordParams& p) { p.recording = true; }, [](RecordParams&) { return false; });
    EXPECT_LT(t.result, 0);
    EXPECT_EQ(t.frames % kBlock, 0);
    ASSERT_EQ(t.samples.size(), static_cast<size_t>(t.frames * 2));
    ASSERT_GE(t.samples.size(), input.size());
    EXPECT_EQ(
        FindTake(input, std::vector<float>(t.samples.begin(), t.samples.begin() + static_cast<long>(input.size()))), 0);

    // A driver class that cannot be made: a negative result and nothing recorded.
    const GUID none = {0x0badf00d, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    const Take n = Record(
        in, [](RecordParams& p) { p.recording = true; }, [](RecordParams&) { return false; }, none);
    EXPECT_LT(n.result, 0);
    EXPECT_EQ(n.frames, 0);
    EXPECT_TRUE(n.samples.empty());
}

// A clock that moves on 40 ms, one block, each time the thread reads it.
class BlockClock : public CRecordClock {
public:
    explicit BlockClock(std::int64_t start) : now_(start) {}
    std::int64_t NowLocalMilliseconds() override
    {
        const std::int64_t t = now_;
        now_ += 40;
        return t;
    }

private:
    std::int64_t now_;
};

TEST_F(RecordThread, ATimedStartRecordsFromTheBlockAfterTheStartTime)
{
    const std::string in = Make("in.wav", "-r 44100 -c 2 -b 16", "3 sine 100:8000 whitenoise vol 0.5");
    const std::vector<float> input = SoxSamples(in);
    const std::int64_t base = 1'800'000'000'000;
    const Take t = Record(
        in,
        [&](RecordParams& p) {
            p.clock = std::make_shared<BlockClock>(base);
            // One second on: reached within half a second, at the 14th block's reading.
            p.startTime = base + 1000;
            p.startMode = 2;
            p.stopMode = 2;
            p.length = kBlock * 5;
        },
        [](RecordParams& p) { return p.recordedFrames.load() >= kBlock * 5; });
    EXPECT_EQ(t.result, S_OK);
    ASSERT_EQ(t.frames, kBlock * 5);
    EXPECT_EQ(FindTake(input, t.samples), 14 * kBlock);
}

TEST_F(RecordThread, SoftwareMonitoringPlaysFromTheSecondBlock)
{
    const std::string in = Make("in.wav", "-r 44100 -c 2 -b 16", "3 sine 100:8000 whitenoise vol 0.5");
    const std::vector<float> input = SoxSamples(in);
    const std::string heard = (dir / "heard.wav").string();
    setenv("HARMOLITH_MME_CAPTURE_FILE", heard.c_str(), 1);
    // The capture device as the playback device: the MME playback's index of it.
    {
        CComPtr<IDeviceListInfo> list;
        ASSERT_EQ(CoCreateInstance(CLSID_CAudioPlayback, nullptr, CLSCTX_INPROC_SERVER, IID_IDeviceListInfo,
                                   reinterpret_cast<void**>(&list)),
                  S_OK);
        LONG count = 0, index = -1;
        list->GetDeviceCount(&count);
        for (LONG i = 0; i < count; ++i) {
            CComBSTR name;
            list->GetDeviceName(i, &name);
            if (name.m_str && std::u16string(name.m_str) == u"[MME] Capture Device")
                index = i;
        }
        ASSERT_GE(index, 0);
        theApp.WriteProfileInt(u"Playback Device", u"DeviceIndex", index);
    }
    const LONG blocks = 10;
    const Take t = Record(
        in,
        [&](RecordParams& p) {
            p.monitor = true;
            p.recording = true;
            p.stopMode = 2;
            p.length = kBlock * blocks;
        },
        [&](RecordParams& p) { return !p.recording.load(); });
    unsetenv("HARMOLITH_MME_CAPTURE_FILE");
    theApp.WriteProfileInt(u"Playback Device", u"DeviceIndex", 0);
    EXPECT_EQ(t.result, S_OK);
    ASSERT_EQ(t.frames, kBlock * blocks);
    // What the monitor played is the take from its second block on.
    std::vector<float> played = SoxSamples(heard);
    ASSERT_GE(played.size(), static_cast<size_t>((blocks - 1) * kBlock * 2));
    played.resize(static_cast<size_t>((blocks - 1) * kBlock * 2));
    const bool floats = Shell("soxi -e '" + heard + "' | grep -q Floating") == 0;
    const std::vector<long> want =
        Quantised(std::vector<float>(t.samples.begin() + kBlock * 2, t.samples.end()), 32767.0);
    EXPECT_TRUE(Quantised(played, floats ? 32767.0 : 32768.0) == want);
}

// Writes one stretch of `frames` frames of 0.25 into a pool, as another task would.
void WriteStretch(IAudioPool* pool, LONG frames)
{
    CComPtr<IAudioWriter> w;
    pool->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&w));
    ASSERT_TRUE(w);
    w->SetFormat(kRate, 2);
    ASSERT_EQ(w->OpenDevice(), S_OK);
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(frames * 2));
    float* d = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&d));
    std::fill(d, d + frames * 2, 0.25f);
    SafeArrayUnaccessData(sa);
    EXPECT_EQ(w->WriteAudio(sa), S_OK);
    SafeArrayDestroy(sa);
    w->CloseDevice();
}

void Press(HWND d, int id)
{
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, id)));
}

void WaitForFrames(RecordParams& p, LONGLONG frames)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (p.recordedFrames.load() < frames && !p.finished.load() && std::chrono::steady_clock::now() < until)
        usleep(1000);
}

TEST_F(RecordThread, TheWindowDeletesOnlyItsOwnTakeAndKeepsTheLast)
{
    const std::string in = Make("in.wav", "-r 44100 -c 2 -b 16", "20 sine 100:8000 whitenoise vol 0.5");
    setenv("HARMOLITH_MME_CAPTURE_INPUT", in.c_str(), 1);
    setenv("HARMOLITH_MME_CAPTURE_PACE", "realtime", 1);
    theApp.WriteProfileInt(u"Recording Device", u"DeviceIndex", device);
    CComPtr<IAudioPool> pool;
    ASSERT_EQ(CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPool,
                               reinterpret_cast<void**>(&pool)),
              S_OK);
    // Another task's stretch, left in the pool.
    WriteStretch(pool, 100);
    std::vector<std::u16string> boxes;
    afx::ModalService::SetMessageBoxHandler([&](afx::MessageBoxRequest& r) {
        boxes.push_back(r.text);
        return IDYES;
    });
    struct Seen {
        bool keepBefore = true, keepAfter = false;
        std::string stateRecording, stateAfterDelete;
        size_t labels = 0;
        std::vector<float> gains;
        LONG level = 0;
        std::vector<UINT> switches;
        std::string state, maxLevel;
    } seen;
    CRecordDlg dlg(pool, kRate, 2, 16);
    afx::ModalService::SetDialogHandler([&](HWND d) {
        auto text = [&](int id) {
            char16_t b[128] = {};
            GetDlgItemTextW(d, id, b, 128);
            return win::Utf16ToUtf8(b);
        };
        seen.keepBefore = IsWindowEnabled(GetDlgItem(d, IDOK)) != FALSE;
        seen.switches = {IsDlgButtonChecked(d, IDC_RECORD_DC), IsDlgButtonChecked(d, IDC_RECORD_PHONO),
                         IsDlgButtonChecked(d, IDC_RECORD_MONITOR)};
        seen.state = text(IDC_RECORD_STATE);
        seen.maxLevel = text(IDC_RECORD_MAX_LEVEL);
        // Switched off here, kept for the next time.
        CheckDlgButton(d, IDC_RECORD_DC, BST_UNCHECKED);
        Press(d, IDC_RECORD_DC);
        // Delete with nothing recorded leaves the other stretch alone.
        Press(d, IDC_RECORD_DELETE);
        Press(d, IDC_RECORD_RECORD);
        seen.stateRecording = text(IDC_RECORD_STATE);
        WaitForFrames(dlg.m_params, 3 * kBlock);
        Press(d, IDC_RECORD_ADD_LABEL);
        // Deleting while recording discards the take and keeps the labels.
        Press(d, IDC_RECORD_DELETE);
        seen.stateAfterDelete = text(IDC_RECORD_STATE);
        seen.labels = dlg.m_labels.size();
        Press(d, IDC_RECORD_RECORD);
        WaitForFrames(dlg.m_params, 2 * kBlock);
        Press(d, IDC_RECORD_PAUSE);
        seen.keepAfter = IsWindowEnabled(GetDlgItem(d, IDOK)) != FALSE;
        // The input level: unity up to 1000, +24 dB at 1600 with the phono curve on; off, the
        // slider comes back to 1000 and the gain to 1.
        dlg.OnLevelChanged(800);
        seen.gains.push_back(dlg.m_params.gain.load());
        CheckDlgButton(d, IDC_RECORD_PHONO, BST_CHECKED);
        Press(d, IDC_RECORD_PHONO);
        dlg.OnLevelChanged(1600);
        seen.gains.push_back(dlg.m_params.gain.load());
        CheckDlgButton(d, IDC_RECORD_PHONO, BST_UNCHECKED);
        Press(d, IDC_RECORD_PHONO);
        seen.gains.push_back(dlg.m_params.gain.load());
        seen.level = dlg.m_nLevel;
        Press(d, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    afx::ModalService::Reset();
    unsetenv("HARMOLITH_MME_CAPTURE_PACE");
    EXPECT_FALSE(seen.keepBefore);
    EXPECT_TRUE(seen.keepAfter);
    EXPECT_EQ(seen.stateRecording, "Recording");
    EXPECT_EQ(seen.stateAfterDelete, "Paused");
    EXPECT_EQ(seen.labels, 1u);
    EXPECT_EQ(seen.gains, (std::vector<float>{1.0f, static_cast<float>(std::pow(10.0, 1.2)), 1.0f}));
    EXPECT_EQ(seen.level, 1000);
    // Nothing stored: DC removal on, phono and monitoring off; paused, nothing measured.
    EXPECT_EQ(seen.switches, (std::vector<UINT>{BST_CHECKED, BST_UNCHECKED, BST_UNCHECKED}));
    EXPECT_EQ(seen.state, "Paused");
    EXPECT_EQ(seen.maxLevel, "-oo dB");
    EXPECT_EQ(theApp.GetProfileInt(u"Recording", u"CorrectDC", 7), 0u);
    EXPECT_EQ(theApp.GetProfileInt(u"Recording", u"RIAA", 7), 0u);
    EXPECT_EQ(theApp.GetProfileInt(u"Recording", u"Monitor", 7), 0u);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(win::Utf16ToUtf8(boxes[0]), "Are you sure you want to discard the recording?");
    const LONGLONG kept = dlg.m_params.recordedFrames.load();
    EXPECT_GE(kept, 2 * kBlock);
    // The pool hands out the kept take, then the other task's stretch, then nothing.
    CComPtr<IAudioReader> take, other, none;
    ASSERT_EQ(pool->CreateLastReader(&take), S_OK);
    LONGLONG n = 0;
    take->GetSampleCount(&n);
    EXPECT_EQ(n, kept);
    ASSERT_EQ(pool->CreateLastReader(&other), S_OK);
    other->GetSampleCount(&n);
    EXPECT_EQ(n, 100);
    EXPECT_EQ(pool->CreateLastReader(&none), S_FALSE);
}

void WriteFloats(const std::string& path, const std::vector<float>& v)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

std::string Python(const std::string& program)
{
    const std::string path = (fs::temp_directory_path() / ("model_" + std::to_string(getpid()) + ".py")).string();
    std::ofstream(path) << program;
    std::string out;
    FILE* p = popen(("/usr/bin/python3 '" + path + "'").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(RecordFilters, TheHighPassIsScipysButterworthAndThePhonoCurveHasItsGains)
{
    struct Case {
        float asked;
        double designed; // the frequency the design is scipy's Butterworth at
    };
    for (const Case c : {Case{1.0f, 1.0}, Case{0.5f, 1.0}, Case{30000.0f, 21609.0}, Case{1000.0f, 1000.0}}) {
        SCOPED_TRACE(c.asked);
        CIIR2Filter f;
        f.SetSampleRate(44100);
        f.SetHighPass(c.asked);
        std::istringstream want(Python("from scipy import signal\n"
                                       "b, a = signal.butter(2, " +
                                       std::to_string(c.designed) +
                                       ", 'highpass', fs=44100)\n"
                                       "print(*b, *a[1:])\n"));
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        ASSERT_TRUE(want >> b0 >> b1 >> b2 >> a1 >> a2);
        // The design's tangent is formed in float.
        for (auto [got, w] : {std::pair{f.b0(), b0}, {f.b1(), b1}, {f.b2(), b2}, {f.a1(), a1}, {f.a2(), a2}})
            EXPECT_NEAR(got, w, 2e-6 * std::max(1.0, std::fabs(w)));
        // 0 at DC, 1 at half the rate (from the coefficients themselves: in float, as
        // GetResponse evaluates, the denominator at DC rounds to 0).
        EXPECT_EQ(f.b0() + f.b1() + f.b2(), 0.0);
        EXPECT_NEAR((f.b0() - f.b1() + f.b2()) / (1.0 - f.a1() + f.a2()), 1.0, 1e-6);
    }
    CIIR2Filter hp;
    hp.SetSampleRate(44100);
    hp.SetHighPass(1.0f);
    EXPECT_NEAR(hp.b0(), 0.9998993, 1e-7);

    CIIR2Filter riaa;
    riaa.SetSampleRate(44100);
    riaa.SetRIAA(false, 50.05f, 500.5f, 2122.0f);
    for (auto [hz, db] : {std::pair{20.0, 18.8}, {1000.0, -0.5}, {10000.0, -14.3}}) {
        const double w = 2 * M_PI * hz / 44100;
        const std::complex<float> h =
            riaa.GetResponse(static_cast<float>(std::cos(w)), static_cast<float>(-std::sin(w)));
        EXPECT_NEAR(20 * std::log10(std::abs(h)), db, 0.1) << hz;
    }
}

TEST_F(RecordThread, GainPhonoAndDcFollowTheirModel)
{
    const std::string in = Make("in.wav", "-r 44100 -c 2 -b 16", "3 sine 100:8000 whitenoise vol 0.5 dcshift 0.1");
    const float gain = static_cast<float>(std::pow(10.0, 2.0 * (1300 - 1000) / 1000.0));
    const Take t = Record(
        in,
        [&](RecordParams& p) {
            DesignRecordFilters(p);
            p.gain = gain;
            p.phono = true;
            p.correctDC = true;
            p.recording = true;
            p.stopMode = 2;
            p.length = kRate;
        },
        [](RecordParams& p) { return !p.recording.load(); });
    ASSERT_EQ(t.result, S_OK);
    ASSERT_EQ(t.samples.size(), static_cast<size_t>(2 * kRate));
    CIIR2Filter dc, phono;
    dc.SetSampleRate(kRate);
    dc.SetHighPass(1.0f);
    phono.SetSampleRate(kRate);
    phono.SetRIAA(false, 50.05f, 500.5f, 2122.0f);
    const std::string take = (dir / "take.f32").string();
    WriteFloats(take, t.samples);
    // numpy, in the thread's order per sample: gain, phono, DC; inputs kept as float32, outputs
    // as float64, each result rounded to float32; the sums in long double as the filter's.
    std::ostringstream model;
    model.precision(17);
    model
        << "import numpy as np, subprocess\n"
           "raw = subprocess.run(['sox', '"
        << in
        << "', '-t', 's16', '-'], capture_output=True).stdout\n"
           "x = (np.frombuffer(raw, dtype='<i2').astype(np.float32) / np.float32(32767)).reshape(-1, 2)\n"
           "take = np.fromfile('"
        << take
        << "', dtype='<f4').reshape(-1, 2)\n"
           "def section(b0, b1, b2, a1, a2):\n"
           "    c = [np.longdouble(v) for v in (b0, b1, b2, a1, a2)]\n"
           "    state = {'x1': np.float32(0), 'x2': np.float32(0), 'y1': 0.0, 'y2': 0.0}\n"
           "    def run(v):\n"
           "        y = c[0] * np.longdouble(v) + c[1] * np.longdouble(state['x1']) + c[2] * np.longdouble(state['x2'])"
           " - (c[3] * np.longdouble(state['y1']) + c[4] * np.longdouble(state['y2']))\n"
           "        state['y2'] = state['y1']; state['y1'] = float(y)\n"
           "        state['x2'] = state['x1']; state['x1'] = np.float32(v)\n"
           "        return np.float32(y)\n"
           "    return run\n"
           "ph = [section("
        << phono.b0() << ", " << phono.b1() << ", " << phono.b2() << ", " << phono.a1() << ", " << phono.a2()
        << ") for _ in range(2)]\n"
           "hp = [section("
        << dc.b0() << ", " << dc.b1() << ", " << dc.b2() << ", " << dc.a1() << ", " << dc.a2()
        << ") for _ in range(2)]\n"
           "g = np.float32("
        << gain
        << ")\n"
           "n = len(take)\n"
           "out = np.empty((n, 2), dtype=np.float32)\n"
           "for i in range(n):\n"
           "    for c in range(2):\n"
           "        out[i, c] = hp[c](ph[c](np.float32(x[i, c] * g)))\n"
           "print(int(np.sum(out.view(np.uint32) != take.view(np.uint32))))\n";
    EXPECT_EQ(Python(model.str()), "0\n");
}

TEST_F(RecordThread, AFailedOpenIsReportedWithTheDeviceAndItsReason)
{
    // The capture device's input file is missing: the device cannot be opened.
    setenv("HARMOLITH_MME_CAPTURE_INPUT", (dir / "missing.wav").c_str(), 1);
    theApp.WriteProfileInt(u"Recording Device", u"DeviceIndex", device);
    CComPtr<IAudioPool> pool;
    ASSERT_EQ(CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPool,
                               reinterpret_cast<void**>(&pool)),
              S_OK);
    std::vector<std::string> boxes;
    afx::ModalService::SetMessageBoxHandler([&](afx::MessageBoxRequest& r) {
        boxes.push_back(win::Utf16ToUtf8(r.text));
        return IDOK;
    });
    CRecordDlg dlg(pool, kRate, 2, 16);
    afx::ModalService::SetDialogHandler([&](HWND d) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!dlg.m_params.finished.load() && std::chrono::steady_clock::now() < until)
            usleep(1000);
        dlg.Refresh();
        dlg.Refresh(); // shown once
        Press(d, IDOK);
    });
    dlg.DoModal();
    afx::ModalService::Reset();
    EXPECT_LT(dlg.m_params.result.load(), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("An error occured while recording\n\n[MME] Capture Device\n", 0), 0u) << boxes[0];
    EXPECT_GT(boxes[0].size(), std::string("An error occured while recording\n\n[MME] Capture Device\n").size());
    CComPtr<IAudioReader> none;
    EXPECT_EQ(pool->CreateLastReader(&none), S_FALSE);
}

TEST_F(RecordThread, DiscardAsksAndClosesOnlyOnYes)
{
    const std::string in = Make("in.wav", "-r 44100 -c 2 -b 16", "20 sine 100:8000 whitenoise vol 0.5");
    setenv("HARMOLITH_MME_CAPTURE_INPUT", in.c_str(), 1);
    setenv("HARMOLITH_MME_CAPTURE_PACE", "realtime", 1);
    theApp.WriteProfileInt(u"Recording Device", u"DeviceIndex", device);
    CComPtr<IAudioPool> pool;
    ASSERT_EQ(CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPool,
                               reinterpret_cast<void**>(&pool)),
              S_OK);
    std::vector<int> answers = {IDNO, IDYES};
    int asked = 0;
    afx::ModalService::SetMessageBoxHandler([&](afx::MessageBoxRequest&) { return answers[asked++ % 2]; });
    bool openAfterNo = false;
    CRecordDlg dlg(pool, kRate, 2, 16);
    afx::ModalService::SetDialogHandler([&](HWND d) {
        Press(d, IDC_RECORD_RECORD);
        WaitForFrames(dlg.m_params, kBlock);
        Press(d, IDCANCEL); // answered No: still recording
        openAfterNo = IsWindow(d) && dlg.m_params.recording.load();
        Press(d, IDCANCEL); // Yes
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    afx::ModalService::Reset();
    unsetenv("HARMOLITH_MME_CAPTURE_PACE");
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(openAfterNo);
    EXPECT_TRUE(dlg.m_params.finished.load());
}

TEST(RecordBlock, GainPeakAndMaximum)
{
    RecordParams p;
    p.gain = 2.0f;
    p.maxLevel = 0.9f;
    float block[] = {0.1f, -0.3f, 0.2f, 0.05f};
    ProcessRecordBlock(block, 4, p);
    EXPECT_EQ(block[1], -0.6f);
    EXPECT_EQ(p.blockPeak.load(), 0.6f);
    EXPECT_EQ(p.maxLevel.load(), 0.9f);
    float loud[] = {0.5f, -0.25f};
    ProcessRecordBlock(loud, 2, p);
    EXPECT_EQ(p.maxLevel.load(), 1.0f);
    ProcessRecordBlock(nullptr, 0, p);
    EXPECT_EQ(p.blockPeak.load(), 0.0f);
    // Formats the thread cannot serve.
    EXPECT_TRUE(IsRecordableFormat(44100, 8));
    EXPECT_FALSE(IsRecordableFormat(44100, 9));
    EXPECT_FALSE(IsRecordableFormat(24, 2));
    EXPECT_TRUE(IsRecordableFormat(25, 1));
}

} // namespace
