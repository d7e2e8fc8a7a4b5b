// The waveform over a real recording: a sox-made stereo file imported through
// the engine's import road into a pool, drawn, edited, played through the
// capture device and dragged between controls.
#include "Support.h"
#include "GrowingSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include "Quillon.h"
#include "afx/qtbridge.h"
#include "win/endian.h"
#include "win/strings.h"

namespace {

using ctltest::Hosted;
using ctltest::Pump;
using ctltest::PumpUntil;
using ctltest::Recorder;

std::string Shell(const std::string& cmd)
{
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return pclose(f) == 0 ? out : std::string();
}

void Spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0];
}

// The engine, its DirectShow import and the import filter list, in this test's registry.
void RegisterEngine()
{
    static bool done = false;
    if (done)
        return;
    // The filter mapper first: the bridge filters register with it.
    for (const char* lib : {DSHOW_SYSTEM_LIBRARY, QUILLON_LIBRARY, FERNLACE_LIBRARY})
        Spawn({HARMOLITH_REGSVR, "-s", lib});
    Spawn({WRITE_IMPORT_FILTERS});
    done = true;
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/harmolith-wave-XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { Shell("rm -rf '" + path + "'"); }
    std::string File(const std::string& name) const { return path + "/" + name; }
};

struct Wav16 {
    int channels = 0, rate = 0;
    std::vector<int16_t> samples;
    int64_t Frames() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

Wav16 ReadWav(const std::string& path)
{
    Wav16 w;
    std::ifstream f(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0)
        return w;
    for (std::size_t p = 12; p + 8 <= b.size();) {
        uint32_t size = win::ReadLE32(&b[p + 4]);
        if (b.compare(p, 4, "fmt ") == 0 && p + 24 <= b.size()) {
            w.channels = win::ReadLE16(&b[p + 10]);
            w.rate = static_cast<int>(win::ReadLE32(&b[p + 12]));
        } else if (b.compare(p, 4, "data") == 0) {
            std::size_t n = std::min<std::size_t>(size, b.size() - p - 8) / 2;
            w.samples.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                w.samples[i] = static_cast<int16_t>(win::ReadLE16(&b[p + 8 + 2 * i]));
            break;
        }
        p += 8 + size + (size & 1);
    }
    return w;
}

HRESULT RunTask(ICoreTask* task)
{
    HRESULT hr = task->Start();
    for (int i = 0; SUCCEEDED(hr) && i < 6000; ++i) {
        VARIANT_BOOL running = VARIANT_TRUE;
        hr = task->QueryIsTaskRunning(&running);
        if (running == VARIANT_FALSE)
            return hr;
        usleep(5000);
    }
    return FAILED(hr) ? hr : E_ABORT;
}

// The editor's import road: the file filter manager picks the import, which
// writes into a pool; the pool's reader becomes the edited audio's segment.
CComPtr<IEditedAudio> ImportPooled(const std::string& path)
{
    RegisterEngine();
    CComPtr<IEditedAudio> edited;
    CComPtr<IFileFilterMgr> mgr;
    if (FAILED(CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr,
                                reinterpret_cast<void**>(&mgr))))
        return edited;
    mgr->SetRegistryKey(CComBSTR(u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Import Filters"));
    CComBSTR p(win::Utf8ToUtf16(path).c_str());
    CComPtr<IImportFilter> filter;
    CComPtr<IAudioWriter> pool;
    if (FAILED(mgr->CreateImportFilter(p, &filter)) || !filter ||
        FAILED(CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter,
                                reinterpret_cast<void**>(&pool))) ||
        FAILED(filter->Initialize(p, pool)))
        return edited;
    CComQIPtr<ICoreTask> task(filter);
    CComPtr<IAudioReader> stretch;
    if (!task || FAILED(RunTask(task)) || CComQIPtr<IAudioPool>(pool)->CreateLastReader(&stretch) != S_OK)
        return edited;
    LONGLONG frames = 0;
    stretch->GetSampleCount(&frames);
    if (FAILED(CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio,
                                reinterpret_cast<void**>(&edited))))
        return edited;
    LONG rate = 0;
    SHORT channels = 0;
    stretch->GetFormat(&rate, &channels);
    edited->SetFormat(rate, channels, 16);
    edited->AppendSegment(stretch, 0, frames);
    return edited;
}

// A minute of stereo: a sweep left, noise right.
struct Recording {
    TempDir dir;
    std::string wav = dir.File("sweep_noise.wav");
    Wav16 data;
    CComPtr<IEditedAudio> audio;
    explicit Recording(double seconds = 60)
    {
        std::ostringstream cmd;
        cmd << "sox -R -n -r 44100 -b 16 -c 2 '" << wav << "' synth " << seconds << " sine 50-8000 whitenoise fade q 8 "
            << seconds << " 20 gain -4 2>&1";
        Shell(cmd.str());
        data = ReadWav(wav);
        if (data.Frames() > 0)
            audio = ImportPooled(wav);
    }
};

// The pool's peak blocks of the audio's one source, as 16-bit pairs (what numpy reads).
std::string DumpPoolPeaks(IEditedAudio* audio, const std::string& path)
{
    IAudioReader* src = nullptr; // lent by the walk
    LONGLONG b = 0, e = 0;
    LONG valid = 0;
    audio->GetFirstSegment(&src, &b, &e, &valid);
    if (!src)
        return {};
    CComQIPtr<IPeakReader> peaks(src);
    LONG rate = 0;
    SHORT channels = 0;
    src->GetFormat(&rate, &channels);
    const LONGLONG blocks = e / 256;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(blocks * channels * 2));
    if (!peaks || FAILED(peaks->ReadPeaks(0, sa)))
        return {};
    std::string raw;
    for (LONGLONG i = 0; i < blocks * channels * 2; ++i) {
        char le[2];
        win::WriteLE16(le, static_cast<uint16_t>(
                               static_cast<int16_t>(std::lround(static_cast<float*>(sa->pvData)[i] * 32767.0f))));
        raw.append(le, 2);
    }
    SafeArrayDestroy(sa);
    std::ofstream(path, std::ios::binary) << raw;
    return path;
}

// numpy's minima and maxima of each column (or nothing for a column without frames).
std::vector<std::vector<int>> Reference(const std::string& wav, int64_t b, int64_t e, int cols,
                                        const std::string& poolPeaks)
{
    std::ostringstream cmd;
    cmd << HARMOLITH_PYTHON3 " " << HARMOLITH_CONTROLS_TESTDATA << "/column_extents.py '" << wav << "' " << b << " "
        << e << " " << cols << " " << (poolPeaks.empty() ? "samples" : "peaks '" + poolPeaks + "'");
    std::istringstream in(Shell(cmd.str()));
    std::vector<std::vector<int>> out;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<int> v;
        std::istringstream ls(line);
        int x;
        while (ls >> x)
            v.push_back(x);
        out.push_back(v);
    }
    return out;
}

QImage Grab(HWND w)
{
    QWidget* widget = afx::WidgetOf(w);
    return widget ? widget->grab().toImage() : QImage();
}

class WaveformFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rec = new Recording(60); }
    static void TearDownTestSuite()
    {
        delete rec;
        rec = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(rec && rec->audio) << "sox made the recording and the import pooled it"; }
    static Recording* rec;
};
Recording* WaveformFile::rec = nullptr;

bool Complete(IWaveformDiagnostics* d)
{
    VARIANT_BOOL done = VARIANT_FALSE;
    d->IsPictureComplete(&done);
    return done != VARIANT_FALSE;
}

// The columns at full zoom-out (peaks), at a tenth and at sample level (samples)
// equal numpy's within one 16-bit step, and the trace is drawn where they say.
TEST_F(WaveformFile, ColumnsMatchNumpy)
{
    Hosted h(CLSID_Waveform, 800, 200);
    auto wf = h.As<IWaveformControl>();
    auto diag = h.As<IWaveformDiagnostics>();
    ASSERT_TRUE(wf && diag);
    ASSERT_EQ(wf->SetAudio(rec->audio), S_OK);
    LONGLONG length = 0;
    wf->GetLength(&length);
    ASSERT_EQ(length, rec->data.Frames());
    struct View {
        const char* name;
        int64_t begin, end;
        LONG path;
    };
    const int64_t n = length;
    const std::string peaksFile = DumpPoolPeaks(rec->audio, rec->dir.File("pool-peaks.raw"));
    ASSERT_FALSE(peaksFile.empty());
    const View views[] = {{"all", 0, n, 1}, {"a tenth", n / 2, n / 2 + n / 10, 2}, {"samples", n / 3, n / 3 + 500, 2}};
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        wf->SetViewBegin(0);
        wf->SetViewEnd(v.end);
        wf->SetViewBegin(v.begin);
        LONGLONG b = 0, e = 0;
        wf->GetViewBegin(&b);
        wf->GetViewEnd(&e);
        ASSERT_EQ(b, v.begin);
        ASSERT_EQ(e, v.end);
        ASSERT_TRUE(PumpUntil([&] { return Complete(diag); }, 20000)) << "the summaries are built";
        LONG path = 0, cols = 0;
        diag->GetDrawPath(&path);
        EXPECT_EQ(path, v.path);
        diag->GetTraceColumns(&cols);
        ASSERT_EQ(cols, 800);
        auto ref = Reference(rec->wav, b, e, cols, v.path == 1 ? peaksFile : std::string());
        ASSERT_EQ(ref.size(), 800u);
        int checked = 0;
        for (LONG c = 0; c < cols; ++c) {
            for (LONG ch = 0; ch < 2; ++ch) {
                SHORT mn = 0, mx = 0;
                HRESULT hr = diag->GetColumnExtent(c, ch, &mn, &mx);
                if (ref[static_cast<std::size_t>(c)].empty()) {
                    EXPECT_EQ(hr, S_FALSE) << c;
                    continue;
                }
                ASSERT_EQ(hr, S_OK) << c;
                EXPECT_NEAR(mn, ref[static_cast<std::size_t>(c)][static_cast<std::size_t>(ch * 2)], 1)
                    << c << "/" << ch;
                EXPECT_NEAR(mx, ref[static_cast<std::size_t>(c)][static_cast<std::size_t>(ch * 2 + 1)], 1)
                    << c << "/" << ch;
                ++checked;
            }
        }
        EXPECT_GT(checked, v.path == 1 ? 1500 : 900);
        // The drawn trace: in each checked column, the trace colour spans the
        // pixels of the extent (the cursor's column 0 is left out).
        if (v.path == 1 || v.end - v.begin > cols) {
            QImage shot = Grab(h.Window());
            RECT rc{};
            GetClientRect(h.Window(), &rc);
            int traceH = rc.bottom - (b > 0 || e < n ? GetSystemMetrics(SM_CYHSCROLL) : 0);
            const QColor trace(120, 230, 140);
            for (LONG c = 5; c < cols; c += 37) {
                for (LONG ch = 0; ch < 2; ++ch) {
                    SHORT mn = 0, mx = 0;
                    if (diag->GetColumnExtent(c, ch, &mn, &mx) != S_OK)
                        continue;
                    int top = traceH * ch / 2, bottom = traceH * (ch + 1) / 2;
                    double half = (bottom - top) / 2.0;
                    auto y = [&](int s) {
                        return std::clamp(top + static_cast<int>(std::floor(half - s * half / 32768.0)), top,
                                          bottom - 1);
                    };
                    int first = -1, last = -1;
                    for (int yy = top; yy < bottom; ++yy)
                        if (shot.pixelColor(c, yy).rgb() == trace.rgb()) {
                            if (first < 0)
                                first = yy;
                            last = yy;
                        }
                    EXPECT_NEAR(first, y(mx), 1) << "column " << c << " channel " << ch;
                    EXPECT_NEAR(last, y(mn), 1) << "column " << c << " channel " << ch;
                }
            }
        }
    }
    // Drawing the whole minute read peaks, never samples, on the UI thread.
    Hosted fresh(CLSID_Waveform, 800, 200);
    auto wf2 = fresh.As<IWaveformControl>();
    auto d2 = fresh.As<IWaveformDiagnostics>();
    wf2->SetAudio(rec->audio);
    ASSERT_TRUE(PumpUntil([&] { return Complete(d2); }, 20000));
    for (int i = 0; i < 3; ++i)
        Grab(fresh.Window());
    LONGLONG samples = -1, peaks = -1;
    d2->GetPaintReads(&samples, &peaks);
    EXPECT_EQ(samples, 0);
    EXPECT_GT(peaks, 0);
}

LONGLONG Join(long long hi, long long lo)
{
    return static_cast<LONGLONG>((static_cast<uint64_t>(hi) << 32) | static_cast<uint32_t>(lo));
}

// What the view relies on: clamped positions, the events of the user's steps,
// event 3 on every change of the range, event 7 after an edit.
TEST_F(WaveformFile, ViewSelectionCursorAndEvents)
{
    Hosted h(CLSID_Waveform, 800, 200);
    auto wf = h.As<IWaveformControl>();
    Recorder r;
    ASSERT_EQ(r.Connect(h.unk), S_OK);
    wf->SetAudio(rec->audio);
    const LONGLONG n = rec->data.Frames();
    auto take = [&] {
        std::vector<ctltest::Event> e;
        e.swap(r.events);
        return e;
    };
    take();
    // Positions are clamped; the selection's end never lies before its begin.
    wf->SetSelectionBegin(-5);
    wf->SetSelectionEnd(n + 1000);
    LONGLONG b = 0, e = 0;
    wf->GetSelectionBegin(&b);
    wf->GetSelectionEnd(&e);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(e, n);
    wf->SetSelectionBegin(n / 2);
    wf->SetSelectionEnd(n / 4);
    wf->GetSelectionBegin(&b);
    wf->GetSelectionEnd(&e);
    EXPECT_EQ(b, n / 4);
    EXPECT_EQ(e, n / 4);
    wf->SetCursor(-1);
    wf->GetCursor(&b);
    EXPECT_EQ(b, 0);
    wf->SetViewBegin(n);
    wf->GetViewBegin(&b);
    wf->GetViewEnd(&e);
    EXPECT_GE(e - b, 10) << "the visible range is never empty";
    wf->SetVerticalZoom(0);
    LONG z = 0;
    wf->GetVerticalZoom(&z);
    EXPECT_EQ(z, 1);
    wf->SetVerticalZoom(100);
    EXPECT_EQ(wf->SetScrollMode(4), E_INVALIDARG);
    EXPECT_EQ(wf->GetCursor(nullptr), E_POINTER);
    // Setting through the interface gave event 3 only (the range moved), nothing else.
    auto ev = take();
    for (const auto& x : ev)
        EXPECT_EQ(x.dispid, 3);
    wf->SetViewBegin(0);
    wf->SetViewEnd(n);
    take();

    // A drag selects: the selection left (2) once, then the new selections (1).
    HWND w = h.Window();
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 50));
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(200, 50));
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(300, 50));
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(300, 50));
    ev = take();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[0].dispid, 2);
    EXPECT_EQ(Join(ev[0].ints[0], ev[0].ints[1]), n / 4) << "the selection being left";
    int lefts = 0;
    for (const auto& x : ev)
        lefts += x.dispid == 2;
    EXPECT_EQ(lefts, 1);
    EXPECT_EQ(ev.back().dispid, 1);
    EXPECT_EQ(ev.back().types, (std::vector<VARTYPE>{VT_UI4, VT_UI4, VT_UI4, VT_UI4}));
    wf->GetSelectionBegin(&b);
    wf->GetSelectionEnd(&e);
    EXPECT_EQ(b, n * 100 / 800);
    EXPECT_EQ(e, n * 300 / 800);
    EXPECT_EQ(Join(ev.back().ints[2], ev.back().ints[3]), e);

    // Zoom in: the range left (4), then the new range (3); the scroll bar appears.
    wf->ZoomIn();
    ev = take();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].dispid, 4);
    EXPECT_EQ(Join(ev[0].ints[2], ev[0].ints[3]), n);
    EXPECT_EQ(ev[1].dispid, 3);
    wf->GetViewBegin(&b);
    wf->GetViewEnd(&e);
    EXPECT_EQ(e - b, n / 2);
    // The wheel scrolls, one step a notch.
    SendMessageW(w, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    ev = take();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].dispid, 4);
    EXPECT_EQ(ev[1].dispid, 3);
    LONGLONG b2 = 0;
    wf->GetViewBegin(&b2);
    EXPECT_EQ(b2, b + n / 16);
    wf->ZoomOut();
    take();
    // Context menu.
    SendMessageW(w, WM_RBUTTONUP, 0, MAKELPARAM(10, 10));
    ev = take();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].dispid, 5);
    // Channel mask: a press near the top edge takes the left channel only.
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(400, 3));
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(450, 3));
    LONG mask = 0;
    wf->GetChannelMask(&mask);
    EXPECT_EQ(mask, 1);
    wf->SetChannelMask(0);
    wf->GetChannelMask(&mask);
    EXPECT_EQ(mask, 3) << "no channel of the audio: all of them";
    take();

    // An edit of the audio: event 7, the new length, and a range inside it.
    CComPtr<IEditedAudio> copy;
    CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio, reinterpret_cast<void**>(&copy));
    rec->audio->CopyAll(copy);
    wf->SetAudio(copy);
    take();
    copy->InitChange(VARIANT_FALSE, CComBSTR(u"Delete"));
    copy->Delete(0, n / 2);
    copy->CommitChange();
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& x : r.events)
            if (x.dispid == 7)
                return true;
        return false;
    }));
    LONGLONG len = 0;
    wf->GetLength(&len);
    EXPECT_EQ(len, n - n / 2);
    wf->GetViewEnd(&e);
    EXPECT_LE(e, len);
}

// Playback through the engine and the capture device: everything, from the
// cursor, and whole repetitions of the selection.
TEST_F(WaveformFile, PlaysThroughTheCaptureDevice)
{
    TempDir dir;
    const std::string out = dir.File("played.wav");
    setenv("HARMOLITH_MME_CAPTURE_FILE", out.c_str(), 1);
    Hosted h(CLSID_Waveform, 400, 100);
    auto wf = h.As<IWaveformControl>();
    // A short piece of the recording keeps the captures small.
    CComPtr<IEditedAudio> piece;
    CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio, reinterpret_cast<void**>(&piece));
    rec->audio->Copy(piece, 44100, 44100 + 20000);
    CComPtr<IAudioPlayback> device;
    ASSERT_EQ(CoCreateInstance(CLSID_CAudioPlayback, nullptr, CLSCTX_ALL, IID_IAudioPlayback,
                               reinterpret_cast<void**>(&device)),
              S_OK);
    ASSERT_EQ(piece->SetPlaybackDevice(device), S_OK);
    wf->SetAudio(piece);
    auto waitStopped = [&] {
        return PumpUntil(
            [&] {
                VARIANT_BOOL p = VARIANT_TRUE;
                wf->IsPlaying(&p);
                return p == VARIANT_FALSE;
            },
            20000);
    };
    auto expect = [&](int64_t from, int64_t frames, const Wav16& got, int64_t offset = 0) {
        for (int64_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c)
                if (got.samples[static_cast<std::size_t>((offset + f) * 2 + c)] !=
                    rec->data.samples[static_cast<std::size_t>((44100 + from + f) * 2 + c)])
                    return ::testing::AssertionFailure() << "frame " << f;
        return ::testing::AssertionSuccess();
    };
    // Everything.
    ASSERT_EQ(wf->Play(0, 0), S_OK);
    ASSERT_TRUE(waitStopped());
    Wav16 all = ReadWav(out);
    ASSERT_EQ(all.Frames(), 20000);
    EXPECT_TRUE(expect(0, 20000, all));
    // From the cursor.
    wf->SetCursor(12345);
    ASSERT_EQ(wf->Play(1, 0), S_OK);
    ASSERT_TRUE(waitStopped());
    Wav16 tail = ReadWav(out);
    ASSERT_EQ(tail.Frames(), 20000 - 12345);
    EXPECT_TRUE(expect(12345, 20000 - 12345, tail));
    // The selection, looped, in real time until three passes were heard.
    setenv("HARMOLITH_MME_CAPTURE_PACE", "realtime", 1);
    wf->SetSelectionBegin(1000);
    wf->SetSelectionEnd(3000);
    ASSERT_EQ(wf->Play(1, 1), S_OK);
    Pump(400);
    VARIANT_BOOL playing = VARIANT_FALSE;
    wf->IsPlaying(&playing);
    EXPECT_EQ(playing, VARIANT_TRUE);
    wf->Stop();
    ASSERT_TRUE(waitStopped());
    unsetenv("HARMOLITH_MME_CAPTURE_PACE");
    Wav16 loop = ReadWav(out);
    ASSERT_GE(loop.Frames(), 3 * 2000);
    for (int64_t pass = 0; pass * 2000 < loop.Frames(); ++pass)
        EXPECT_TRUE(expect(1000, std::min<int64_t>(2000, loop.Frames() - pass * 2000), loop, pass * 2000)) << pass;
    unsetenv("HARMOLITH_MME_CAPTURE_FILE");
}

// Drag and drop between two controls, with the data a drag carries: the
// dropped audio is exactly the dragged frames, with the mask; other data, and
// tokens of other processes, are refused.
TEST_F(WaveformFile, DropsEditedAudioBetweenControls)
{
    Hosted source(CLSID_Waveform, 400, 100), target(CLSID_Waveform, 400, 100);
    auto a = source.As<IWaveformControl>(), t = target.As<IWaveformControl>();
    a->SetAudio(rec->audio);
    CComPtr<IEditedAudio> other;
    CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio, reinterpret_cast<void**>(&other));
    rec->audio->Copy(other, 0, 44100);
    t->SetAudio(other);
    t->SetDragAndDrop(VARIANT_TRUE);
    Recorder r;
    ASSERT_EQ(r.Connect(target.unk), S_OK);
    // What a drag out of the source carries: a copy of its selection, as a token, and the mask.
    auto dragData = [&](int64_t b, int64_t e, uint32_t mask, uint32_t pid) {
        CComPtr<IEditedAudio> copy;
        CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio, reinterpret_cast<void**>(&copy));
        rec->audio->Copy(copy, b, e);
        CComPtr<IStream> s;
        CreateStreamOnHGlobal(nullptr, TRUE, &s);
        CoMarshalInterface(s, IID_IEditedAudio, copy, 0, nullptr, MSHLFLAGS_TABLESTRONG);
        std::string bytes = ctltest::StreamBytes(s);
        bytes.resize(16);
        if (pid)
            win::WriteLE32(&bytes[4], pid);
        char m[4];
        win::WriteLE32(m, mask);
        bytes.append(m, 4);
        auto* mime = new QMimeData;
        mime->setData("application/x-harmolith-edited-audio", QByteArray(bytes.data(), static_cast<int>(bytes.size())));
        return mime;
    };
    QWidget* w = afx::WidgetOf(target.Window());
    auto drop = [&](QMimeData* mime, Qt::KeyboardModifiers mods) {
        QDragEnterEvent enter(QPoint(200, 50), Qt::CopyAction, mime, Qt::LeftButton, mods);
        QApplication::sendEvent(w, &enter);
        bool accepted = enter.isAccepted();
        QDropEvent d(QPointF(200, 50), Qt::CopyAction, mime, Qt::LeftButton, mods);
        QApplication::sendEvent(w, &d);
        delete mime;
        return accepted;
    };
    LONGLONG droppedFrames = -1;
    std::vector<float> droppedStart;
    r.onEvent = [&](const ctltest::Event& e) {
        if (e.dispid != 6 || e.objects.empty())
            return;
        CComQIPtr<IAudioReader> reader(e.objects[0]);
        if (!reader)
            return;
        reader->GetSampleCount(&droppedFrames);
        ULONGLONG hnd = 0;
        reader->OpenDevice(&hnd);
        SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, 8);
        reader->ReadAudio(hnd, sa);
        droppedStart.assign(static_cast<float*>(sa->pvData), static_cast<float*>(sa->pvData) + 8);
        SafeArrayDestroy(sa);
        reader->CloseDevice(hnd);
    };
    EXPECT_TRUE(drop(dragData(5000, 9000, 2, 0), Qt::NoModifier));
    ASSERT_EQ(r.events.size(), 1u);
    const auto& e = r.events[0];
    EXPECT_EQ(e.dispid, 6);
    EXPECT_EQ(e.types, (std::vector<VARTYPE>{VT_UI4, VT_UNKNOWN, VT_UI4, VT_UI4, VT_UI4, VT_I2}));
    EXPECT_EQ(e.ints, (std::vector<long long>{0, 0, 0, 2, 1}));
    EXPECT_EQ(droppedFrames, 4000);
    ASSERT_EQ(droppedStart.size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(std::lround(droppedStart[static_cast<std::size_t>(i)] * 32767.0f),
                  rec->data.samples[static_cast<std::size_t>(5000 * 2 + i)]);
    LONGLONG cursor = 0;
    t->GetCursor(&cursor);
    EXPECT_EQ(cursor, 44100 * 200 / 400) << "the cursor moved to the drop first";
    // With Ctrl held: mix paste.
    EXPECT_TRUE(drop(dragData(0, 100, 3, 0), Qt::ControlModifier));
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[1].ints.back(), 3);
    // Foreign data and other processes' tokens are refused.
    auto* text = new QMimeData;
    text->setText("not audio");
    EXPECT_FALSE(drop(text, Qt::NoModifier));
    EXPECT_FALSE(drop(dragData(0, 100, 3, static_cast<uint32_t>(getpid()) + 1), Qt::NoModifier));
    EXPECT_EQ(r.events.size(), 2u);
    // A control that takes no drops refuses even ours.
    t->SetDragAndDrop(VARIANT_FALSE);
    EXPECT_FALSE(drop(dragData(0, 100, 3, 0), Qt::NoModifier));
    EXPECT_EQ(r.events.size(), 2u);
}

} // namespace

namespace {

// Peak and RMS in dBFS of each channel of a 16-bit WAV, by numpy.
std::vector<double> NumpyLevels(const std::string& wav)
{
    std::string cmd = HARMOLITH_PYTHON3 " -c \"import wave,sys,numpy as np;w=wave.open('" + wav +
                      "','rb');c=w.getnchannels();d=np.frombuffer(w.readframes(w.getnframes()),'<i2')"
                      ".reshape(-1,c)/32767.0;print(' '.join('%.6f %.6f'%(20*np.log10(np.abs(d[:,i]).max()),"
                      "20*np.log10(np.sqrt((d[:,i]**2).mean()))) for i in range(c)))\"";
    std::istringstream in(Shell(cmd));
    std::vector<double> v;
    double x;
    while (in >> x)
        v.push_back(x);
    return v;
}

struct Analyzers {
    CComPtr<IAnalyzer> meter, fft, corr, time;
    Analyzers()
    {
        for (auto [clsid, p] : {std::pair{&CLSID_LevelMeter, &meter},
                                {&CLSID_FftAnalyzer, &fft},
                                {&CLSID_PhaseCorrelation, &corr},
                                {&CLSID_BigTime, &time}})
            CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAnalyzer, reinterpret_cast<void**>(p));
    }
    static std::vector<double> Readings(IAnalyzer* a)
    {
        CComQIPtr<IAnalyzerReadings> r(a);
        LONG n = 0;
        r->GetReadingCount(&n);
        std::vector<double> v(static_cast<std::size_t>(n));
        for (LONG i = 0; i < n; ++i)
            r->GetReading(i, &v[static_cast<std::size_t>(i)]);
        return v;
    }
};

// Plays a file in real time with the analyzers on the device and hands their
// readings over while it still plays (the device resets them when it closes).
template <class Check> void PlayAndRead(const std::string& wav, Analyzers& an, Check check)
{
    CComPtr<IEditedAudio> audio = ImportPooled(wav);
    ASSERT_TRUE(audio);
    TempDir dir;
    setenv("HARMOLITH_MME_CAPTURE_FILE", dir.File("heard.wav").c_str(), 1);
    setenv("HARMOLITH_MME_CAPTURE_PACE", "realtime", 1);
    CComPtr<IAudioPlayback> device;
    ASSERT_EQ(CoCreateInstance(CLSID_CAudioPlayback, nullptr, CLSCTX_ALL, IID_IAudioPlayback,
                               reinterpret_cast<void**>(&device)),
              S_OK);
    for (IAnalyzer* a : {an.meter.p, an.fft.p, an.corr.p, an.time.p})
        ASSERT_EQ(device->AddAnalyzer(a), S_OK);
    audio->SetPlaybackDevice(device);
    LONGLONG frames = 0;
    CComQIPtr<IAudioReader>(audio)->GetSampleCount(&frames);
    ASSERT_EQ(audio->Play(0, frames, 0xFFFFFFFF, VARIANT_FALSE), S_OK);
    // 1.4 s, so the FFT has averaged many windows; the files are much longer, so they still
    // play while a loaded machine gets round to reading.
    ASSERT_TRUE(PumpUntil(
        [&] {
            LONGLONG blocks = 0;
            CComQIPtr<IAnalyzerReadings>(an.meter)->GetBlockCount(&blocks);
            return blocks > 0 && Analyzers::Readings(an.time)[0] > 44100 * 1.4;
        },
        20000));
    check(frames);
    audio->StopPlay();
    unsetenv("HARMOLITH_MME_CAPTURE_PACE");
    unsetenv("HARMOLITH_MME_CAPTURE_FILE");
}

} // namespace

// The analyzers fed by real playback, read against numpy over the same samples.
TEST_F(WaveformFile, AnalyzersReadWhatIsPlayed)
{
    TempDir dir;
    const std::string sine = dir.File("sine.wav"), inverted = dir.File("inverted.wav"), noise = dir.File("noise.wav");
    Shell("sox -R -n -r 44100 -b 16 -c 2 '" + sine + "' synth 20 sine 1000 gain -n 2>&1");
    Shell("sox -R -n -r 44100 -b 16 -c 2 '" + inverted + "' synth 20 sine 1000 gain -n remix 1 1v-1 2>&1");
    Shell("sox -R -n -r 44100 -b 16 -c 2 '" + noise + "' synth 20 whitenoise whitenoise gain -6 2>&1");
    Analyzers an;
    ASSERT_TRUE(an.meter && an.fft && an.corr && an.time);

    const std::vector<double> ref = NumpyLevels(sine);
    ASSERT_EQ(ref.size(), 4u);
    EXPECT_NEAR(ref[0], 0.0, 0.01);
    EXPECT_NEAR(ref[1], -3.01, 0.01);
    PlayAndRead(sine, an, [&](LONGLONG frames) {
        std::vector<double> m = Analyzers::Readings(an.meter);
        ASSERT_EQ(m.size(), 8u);
        for (int c = 0; c < 2; ++c) {
            EXPECT_NEAR(m[static_cast<std::size_t>(c * 4)], ref[static_cast<std::size_t>(c * 2)], 0.05);
            EXPECT_NEAR(m[static_cast<std::size_t>(c * 4 + 1)], ref[static_cast<std::size_t>(c * 2 + 1)], 0.05);
        }
        // Display modes: 0 at -20, -14 and -12 dBFS.
        CComQIPtr<ILevelMeterSettings> settings(an.meter);
        for (auto [mode, zero] : {std::pair{1, -20.0}, {2, -14.0}, {3, -12.0}}) {
            settings->SetDisplayMode(mode);
            std::vector<double> shown = Analyzers::Readings(an.meter);
            EXPECT_NEAR(shown[3] - shown[1], -zero, 1e-9) << mode;
        }
        settings->SetDisplayMode(0);
        // The FFT's maximum lies in the 1 kHz bin.
        std::vector<double> f = Analyzers::Readings(an.fft);
        ASSERT_EQ(f.size(), 2049u);
        const auto top = std::max_element(f.begin(), f.end()) - f.begin();
        EXPECT_EQ(top, std::lround(1000.0 * 4096 / 44100));
        EXPECT_NEAR(f[static_cast<std::size_t>(top)], 0.0, 1.5) << "a full-scale sine near 0 dB in its bin";
        EXPECT_NEAR(Analyzers::Readings(an.corr)[0], 1.0, 1e-3);
        double pos = Analyzers::Readings(an.time)[0];
        EXPECT_GT(pos, 0);
        EXPECT_LE(pos, frames);
    });
    PlayAndRead(inverted, an, [&](LONGLONG) { EXPECT_NEAR(Analyzers::Readings(an.corr)[0], -1.0, 1e-3); });
    an.fft->Reset();
    PlayAndRead(noise, an, [&](LONGLONG) {
        EXPECT_LT(std::abs(Analyzers::Readings(an.corr)[0]), 0.05);
        // White noise, averaged: bands of 32 bins up to 18 kHz lie within 1.5 dB of
        // their median.
        std::vector<double> f = Analyzers::Readings(an.fft);
        std::vector<double> bands;
        const std::size_t last = static_cast<std::size_t>(18000.0 * 4096 / 44100);
        for (std::size_t b = 32; b + 32 <= last; b += 32) {
            double p = 0;
            for (std::size_t k = b; k < b + 32; ++k)
                p += std::pow(10.0, f[k] / 10.0);
            bands.push_back(10.0 * std::log10(p / 32));
        }
        std::vector<double> sorted = bands;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        for (std::size_t i = 0; i < bands.size(); ++i)
            EXPECT_NEAR(bands[i], median, 1.5) << "band " << i;
    });
    // Bad blocks leave the meter as it was.
    SAFEARRAY* ints = SafeArrayCreateVector(VT_I4, 0, 4);
    EXPECT_EQ(an.meter->WriteAudio(0, ints), E_INVALIDARG);
    SafeArrayDestroy(ints);
    SAFEARRAY* odd = SafeArrayCreateVector(VT_R4, 0, 3);
    an.meter->SetFormat(44100, 2);
    EXPECT_EQ(an.meter->WriteAudio(0, odd), E_INVALIDARG);
    SafeArrayDestroy(odd);
    EXPECT_EQ(an.meter->WriteAudio(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(an.meter->SetFormat(0, 2), E_INVALIDARG);
    EXPECT_EQ(an.meter->SetFormat(44100, 33), E_INVALIDARG);
    SAFEARRAY* nan = SafeArrayCreateVector(VT_R4, 0, 4);
    for (int i = 0; i < 4; ++i)
        static_cast<float*>(nan->pvData)[i] = std::nanf("");
    EXPECT_EQ(an.meter->WriteAudio(0, nan), S_OK);
    SafeArrayDestroy(nan);
    for (double v : Analyzers::Readings(an.meter))
        EXPECT_TRUE(std::isfinite(v));
    CComPtr<IAnalyzer> fresh;
    CoCreateInstance(CLSID_LevelMeter, nullptr, CLSCTX_INPROC_SERVER, IID_IAnalyzer, reinterpret_cast<void**>(&fresh));
    SAFEARRAY* early = SafeArrayCreateVector(VT_R4, 0, 4);
    EXPECT_EQ(fresh->WriteAudio(0, early), S_FALSE) << "before SetFormat";
    SafeArrayDestroy(early);
}

namespace {

// The editor's wave view as it lays the three controls out: the ruler above,
// the scale at the left, the waveform filling the rest.
LRESULT CALLBACK ViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_ERASEBKGND) {
        RECT rc{};
        GetClientRect(hwnd, &rc);
        HBRUSH b = CreateSolidBrush(RGB(232, 238, 255));
        FillRect(reinterpret_cast<HDC>(wp), &rc, b);
        DeleteObject(b);
        return 1;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

template <class I> CComPtr<I> Make(REFCLSID clsid)
{
    CComPtr<I> p;
    CoCreateInstance(clsid, nullptr, CLSCTX_ALL, __uuidof(I), reinterpret_cast<void**>(&p));
    return p;
}

} // namespace

// The waveform with its ruler and scale over the pooled recording: a selection,
// a label, a region, a loop and the play cursor.
TEST_F(WaveformFile, ScreenshotOfTheWaveView)
{
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &ViewProc;
        wc.lpszClassName = u"WaveViewTest";
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    const int cx = 900, cy = 320;
    HWND view = CreateWindowExW(0, u"WaveViewTest", u"", WS_POPUP | WS_VISIBLE, 0, 0, cx, cy, nullptr, nullptr, nullptr,
                                nullptr);
    HWND waveHost = afx::CreateControlHost(CLSID_Waveform, u"", WS_VISIBLE, RECT{55, 35, cx, cy - 4}, view, 1027);
    HWND rulerHost = afx::CreateControlHost(CLSID_Ruler, u"", WS_VISIBLE, RECT{56, 0, cx, 35}, view, 0);
    HWND scaleHost = afx::CreateControlHost(CLSID_Scale, u"", WS_VISIBLE, RECT{20, 0, 57, cy}, view, 0);
    ASSERT_TRUE(waveHost && rulerHost && scaleHost);
    CComQIPtr<IWaveformControl> wf(afx::HostedControl(waveHost));
    CComQIPtr<IWaveformLink> link(afx::HostedControl(waveHost));
    CComQIPtr<IRulerControl> ruler(afx::HostedControl(rulerHost));
    CComQIPtr<IScaleControl> scale(afx::HostedControl(scaleHost));
    const COLORREF back = RGB(232, 238, 255), fore = RGB(120, 150, 180);

    // A copy of the recording with its markers, playing into the capture device.
    CComPtr<IEditedAudio> audio = Make<IEditedAudio>(CLSID_CEditedAudio);
    rec->audio->CopyAll(audio);
    CComQIPtr<IAnchorSupport> anchors(audio);
    ASSERT_TRUE(anchors);
    auto add = [&](REFCLSID clsid, LONGLONG pos, LONGLONG length, const char16_t* name) {
        CComPtr<IBaseAnchor> a = Make<IBaseAnchor>(clsid);
        a->SetPosition(pos);
        a->SetName(CComBSTR(name));
        if (CComQIPtr<IRegionAnchor> r{a})
            r->SetDuration(length);
        ULONGLONG h = 0;
        anchors->AddAnchor(a, &h);
    };
    add(CLSID_CLabelAnchor, 44100 * 8, 0, u"Verse");
    add(CLSID_CRegionAnchor, 44100 * 20, 44100 * 12, u"Chorus");
    add(CLSID_CLoopAnchor, 44100 * 40, 44100 * 6, u"Loop");

    wf->SetAudio(audio);
    ruler->SetRangeBegin(0);
    ruler->SetRangeEnd(rec->data.Frames());
    ruler->SetBackColor(back);
    ruler->SetForeColor(fore);
    ruler->SetLeftMargin(0);
    ruler->SetWaveform(link);
    ruler->SetSampleRate(44100);
    ruler->SetAnchors(anchors);
    scale->SetTopMargin(37);
    scale->SetChannelGap(2);
    scale->SetBottomMargin(7);
    scale->SetMinimum(-100);
    scale->SetMaximum(100);
    scale->SetFontSize(8);
    scale->SetBackColor(back);
    scale->SetForeColor(fore);
    scale->SetLabelOffset(0);
    scale->SetDecibelAxis(VARIANT_TRUE);
    scale->SetChannelCount(2);
    wf->SetSelectionBegin(44100 * 26);
    wf->SetSelectionEnd(44100 * 36);
    wf->SetGridLines(3);
    wf->SetCursor(44100 * 26);

    TempDir dir;
    setenv("HARMOLITH_MME_CAPTURE_FILE", dir.File("heard.wav").c_str(), 1);
    setenv("HARMOLITH_MME_CAPTURE_PACE", "realtime", 1);
    CComPtr<IAudioPlayback> device = Make<IAudioPlayback>(CLSID_CAudioPlayback);
    audio->SetPlaybackDevice(device);
    ASSERT_TRUE(PumpUntil(
        [&] {
            VARIANT_BOOL done = VARIANT_FALSE;
            CComQIPtr<IWaveformDiagnostics>(wf)->IsPictureComplete(&done);
            return done != VARIANT_FALSE;
        },
        20000));
    ASSERT_EQ(wf->Play(1, 0), S_OK);
    Pump(300);
    QImage shot = afx::WidgetOf(view)->grab().toImage();
    wf->Stop();
    unsetenv("HARMOLITH_MME_CAPTURE_PACE");
    unsetenv("HARMOLITH_MME_CAPTURE_FILE");
    ctltest::ExpectMatchesGolden(shot, "wave_view.png");
    DestroyWindow(view);
}

// ---------------------------------------------------------------- a real drag under X

namespace {

// The child side: two windows on a real X server, a drag from one to the other
// driven by xdotool, and one cancelled with Escape. Runs only when the parent
// test starts it.
TEST(RealDrag, DISABLED_Child)
{
    const char* mode = std::getenv("HARMOLITH_REAL_DRAG_CHILD");
    ASSERT_NE(mode, nullptr) << "started by RealDrag.BetweenTwoWindowsUnderXvfb";
    Recording rec(5);
    ASSERT_TRUE(rec.audio);
    auto window = [](int x, int y) {
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &DefWindowProcW;
            wc.lpszClassName = u"RealDragTest";
            return RegisterClassW(&wc) != 0;
        }();
        (void)registered;
        return CreateWindowExW(0, u"RealDragTest", u"drag", WS_POPUP | WS_VISIBLE, x, y, 400, 120, nullptr, nullptr,
                               nullptr, nullptr);
    };
    HWND left = window(0, 0), right = window(500, 0);
    HWND a = afx::CreateControlHost(CLSID_Waveform, u"", WS_VISIBLE, RECT{0, 0, 400, 120}, left, 1);
    HWND b = afx::CreateControlHost(CLSID_Waveform, u"", WS_VISIBLE, RECT{0, 0, 400, 120}, right, 2);
    CComQIPtr<IWaveformControl> src(afx::HostedControl(a)), dst(afx::HostedControl(b));
    CComPtr<IEditedAudio> other;
    CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio, reinterpret_cast<void**>(&other));
    rec.audio->Copy(other, 0, 44100);
    src->SetAudio(rec.audio);
    dst->SetAudio(other);
    src->SetDragAndDrop(VARIANT_TRUE);
    dst->SetDragAndDrop(VARIANT_TRUE);
    LONGLONG n = 0;
    src->GetLength(&n);
    src->SetSelectionBegin(n / 4);
    src->SetSelectionEnd(n / 2);
    Recorder r;
    ASSERT_EQ(r.Connect(afx::HostedControl(b)), S_OK);
    LONGLONG dropped = -1;
    r.onEvent = [&](const ctltest::Event& e) {
        if (e.dispid == 6 && !e.objects.empty())
            if (CComQIPtr<IAudioReader> reader{e.objects[0]})
                reader->GetSampleCount(&dropped);
    };
    Pump(500);
    if (std::string(mode) == "autoscroll") {
        // A selection dragged out of the window's right edge, and held there, scrolls the view.
        src->SetSelectionBegin(0);
        src->SetSelectionEnd(0);
        src->SetViewBegin(0);
        src->SetViewEnd(n / 8);
        Pump(200);
        ASSERT_EQ(std::system("xdotool mousemove 100 60 sleep 0.3 mousedown 1 sleep 0.2 mousemove 200 60 sleep 0.2 "
                              "mousemove 450 60 sleep 0.2 mousemove 452 60 sleep 0.8 mouseup 1 &"),
                  0);
        LONGLONG vb = 0, ve = 0, sb = 0, se = 0;
        PumpUntil(
            [&] {
                src->GetViewBegin(&vb);
                return vb > n / 16;
            },
            6000);
        Pump(800);
        src->GetViewBegin(&vb);
        src->GetViewEnd(&ve);
        src->GetSelectionBegin(&sb);
        src->GetSelectionEnd(&se);
        EXPECT_GT(vb, n / 16) << "the view scrolled right";
        EXPECT_EQ(ve - vb, n / 8);
        EXPECT_EQ(sb, n / 8 * 100 / 400) << "from where the drag began";
        EXPECT_EQ(se, ve) << "to the edge the view had reached";
        LONGLONG later = 0;
        Pump(300);
        src->GetViewBegin(&later);
        EXPECT_EQ(later, vb) << "the release stopped it";
        r.Disconnect();
        DestroyWindow(left);
        DestroyWindow(right);
        return;
    }
    // Press inside the selection (x 150 of 400), move out to the other window, release.
    const bool escape = std::string(mode) == "escape";
    std::string script = "xdotool mousemove 150 60 sleep 0.3 mousedown 1 sleep 0.2 mousemove 170 60 sleep 0.2 "
                         "mousemove 300 60 sleep 0.2 mousemove 650 60 sleep 0.3 mousemove 700 60 sleep 0.3 " +
                         std::string(escape ? "key Escape sleep 0.3 mouseup 1" : "mouseup 1");
    std::string cmd = script + " &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    PumpUntil([&] { return !r.events.empty(); }, 6000);
    Pump(500);
    if (escape) {
        EXPECT_TRUE(r.events.empty()) << "Escape cancels the drag";
    } else {
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].dispid, 6);
        EXPECT_EQ(dropped, n / 2 - n / 4) << "exactly the dragged frames";
        EXPECT_EQ(r.events[0].ints[3], 3) << "both channels";
    }
    r.Disconnect();
    DestroyWindow(left);
    DestroyWindow(right);
}

// Starts Xvfb on a free display (Xvfb and xdotool are required by the build), runs the child once for a drop, once for a
// drag cancelled with Escape and once for a selection dragged past the window's edge, and stops the server by its
// process id.
TEST(RealDrag, BetweenTwoWindowsUnderXvfb)
{
    int display = -1;
    for (int d = 90; d < 140 && display < 0; ++d)
        if (access(("/tmp/.X" + std::to_string(d) + "-lock").c_str(), F_OK) != 0 &&
            access(("/tmp/.X11-unix/X" + std::to_string(d)).c_str(), F_OK) != 0)
            display = d;
    ASSERT_GE(display, 0);
    const std::string name = ":" + std::to_string(display);
    pid_t xvfb = 0;
    {
        std::vector<std::string> args = {"/usr/bin/Xvfb", name, "-screen", "0", "1280x400x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&xvfb, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    }
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        up = access(("/tmp/.X11-unix/X" + std::to_string(display)).c_str(), F_OK) == 0;
        usleep(50000);
    }
    ASSERT_TRUE(up) << "Xvfb did not start";
    for (const char* mode : {"drop", "escape", "autoscroll"}) {
        SCOPED_TRACE(mode);
        std::string self(1024, '\0');
        self.resize(static_cast<std::size_t>(readlink("/proc/self/exe", self.data(), self.size())));
        std::string cmd =
            "env DISPLAY=" + name + " QT_QPA_PLATFORM=xcb HARMOLITH_REAL_DRAG_CHILD=" + mode + " '" + self +
            "' --gtest_also_run_disabled_tests --gtest_filter=RealDrag.DISABLED_Child > /tmp/harmolith-realdrag-" +
            mode + ".log 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "see /tmp/harmolith-realdrag-" << mode << ".log";
        // The child ran its case, and did not skip it.
        std::ifstream log(std::string("/tmp/harmolith-realdrag-") + mode + ".log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("[       OK ] RealDrag.DISABLED_Child"), std::string::npos) << text;
    }
    kill(xvfb, SIGTERM);
    int status = 0;
    waitpid(xvfb, &status, 0);
}

} // namespace

// With real-time pacing the play cursor stays in view in scroll modes 1 to 3;
// in mode 0 the view stays where it was. Scrubbing drags reach the audio's
// scrub support, which plays short blocks around the mouse.
TEST_F(WaveformFile, ScrollModesKeepThePlayCursorInView)
{
    TempDir dir;
    setenv("HARMOLITH_MME_CAPTURE_FILE", dir.File("heard.wav").c_str(), 1);
    setenv("HARMOLITH_MME_CAPTURE_PACE", "realtime", 1);
    CComPtr<IAudioPlayback> device;
    CoCreateInstance(CLSID_CAudioPlayback, nullptr, CLSCTX_ALL, IID_IAudioPlayback, reinterpret_cast<void**>(&device));
    CComPtr<IEditedAudio> audio;
    CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio, reinterpret_cast<void**>(&audio));
    rec->audio->Copy(audio, 0, 44100 * 4);
    audio->SetPlaybackDevice(device);
    for (LONG mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        Hosted h(CLSID_Waveform, 400, 100);
        auto wf = h.As<IWaveformControl>();
        auto link = h.As<IWaveformLink>();
        wf->SetAudio(audio);
        wf->SetScrollMode(mode);
        wf->SetViewBegin(0);
        wf->SetViewEnd(4410); // 100 ms
        ASSERT_EQ(wf->Play(0, 0), S_OK);
        int inView = 0, samples = 0;
        PumpUntil(
            [&] {
                VARIANT_BOOL playing = VARIANT_FALSE;
                LONGLONG pos = 0, b = 0, e = 0;
                link->GetPlayPosition(&playing, &pos);
                link->GetVisibleRange(&b, &e);
                if (playing && pos > 44100 / 2) {
                    ++samples;
                    inView += pos >= b && pos <= e;
                }
                return samples >= 10;
            },
            5000);
        wf->Stop();
        ASSERT_EQ(samples, 10);
        if (mode == 0)
            EXPECT_EQ(inView, 0) << "the view stays at the start";
        else
            EXPECT_GE(inView, 9);
    }
    // Scrubbing: a drag in scrub mode plays blocks around the mouse.
    {
        Hosted h(CLSID_Waveform, 400, 100);
        auto wf = h.As<IWaveformControl>();
        wf->SetAudio(audio);
        wf->SetScrubMode(VARIANT_TRUE);
        HWND w = h.Window();
        SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 50));
        for (int x = 100; x < 300; x += 20) {
            SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, 50));
            Pump(30);
        }
        SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(300, 50));
        Pump(300);
    }
    unsetenv("HARMOLITH_MME_CAPTURE_PACE");
    unsetenv("HARMOLITH_MME_CAPTURE_FILE");
    Wav16 heard = ReadWav(dir.File("heard.wav"));
    EXPECT_GT(heard.Frames(), 0) << "the scrub reached the audio's scrub support and was heard";
}

// ---------------------------------------------------------------- a growing recording

namespace {

// Frames [from, from + n) of a two-channel test recording: a sine whose level rises
// with each piece, so the peak a piece completes differs from what it held before.
std::vector<float> Piece(int64_t from, int64_t n, int step)
{
    std::vector<float> v(static_cast<std::size_t>(n) * 2);
    const double level = 0.1 + 0.12 * step;
    for (int64_t f = 0; f < n; ++f) {
        const double t = static_cast<double>(from + f);
        v[static_cast<std::size_t>(f * 2)] = static_cast<float>(level * std::sin(t * 0.013));
        v[static_cast<std::size_t>(f * 2 + 1)] = static_cast<float>(-level * std::cos(t * 0.0071));
    }
    return v;
}

} // namespace

// The edited audio grows piece by piece while the view shows it, each piece arriving
// while the summary of the earlier ones is still being built: once the builds are
// done, every column of the whole recording holds the extents of its peaks, the
// tail included, and the peak a piece completed shows its new frames, not the part
// it held before.
TEST(WaveformGrowth, SummariesFollowAGrowingRecording)
{
    RegisterEngine();
    Hosted h(CLSID_Waveform, 400, 100);
    auto wf = h.As<IWaveformControl>();
    auto diag = h.As<IWaveformDiagnostics>();
    CComPtr<ctltest::GrowingSource> src = com::atl::NewObject<ctltest::GrowingSource>(static_cast<SHORT>(2));
    src->peakDelayUs = 60000;
    CComPtr<IEditedAudio> audio;
    ASSERT_EQ(
        CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio, reinterpret_cast<void**>(&audio)),
        S_OK);
    audio->SetFormat(44100, 2, 16);
    wf->SetAudio(audio);
    int64_t length = 0;
    // Pieces of a length no multiple of a peak, so each completes the peak the last left partial.
    for (int step = 0; step < 8; ++step) {
        const int64_t n = step == 0 ? 200003 : 40009;
        src->Grow(Piece(length, n, step));
        audio->InitChange(VARIANT_FALSE, CComBSTR(u"Record"));
        ASSERT_EQ(audio->AppendSegment(src.p, length, length + n), S_OK);
        audio->CommitChange();
        length += n;
        Pump(15);
    }
    LONGLONG shown = 0;
    wf->GetLength(&shown);
    ASSERT_EQ(shown, length);
    wf->SetViewBegin(0);
    wf->SetViewEnd(length);
    ASSERT_TRUE(PumpUntil([&] { return Complete(diag); }, 20000)) << "the whole recording is drawn";
    LONG draw = 0;
    diag->GetDrawPath(&draw);
    ASSERT_EQ(draw, 1) << "from the summaries";
    int wrong = 0;
    for (LONG x = 0; x < 400; ++x) {
        // The column's frames, and the peaks that start in them.
        const int64_t fa = (x * length + 399) / 400, fb = ((x + 1) * length + 399) / 400;
        const int64_t pa = (fa + 255) / 256, pb = (fb + 255) / 256;
        for (int c = 0; c < 2; ++c) {
            int mn = 0, mx = 0;
            src->Extent(c, pa * 256, std::min(pb * 256, length), mn, mx);
            SHORT gotMin = 0, gotMax = 0;
            ASSERT_EQ(diag->GetColumnExtent(x, c, &gotMin, &gotMax), S_OK) << x;
            if (std::abs(gotMin - mn) > 1 || std::abs(gotMax - mx) > 1)
                if (++wrong < 5)
                    ADD_FAILURE() << "column " << x << " channel " << c << ": " << gotMin << ".." << gotMax
                                  << ", the recording holds " << mn << ".." << mx;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Stop and Pause end playback within one device buffer (the 350 ms the playback
// device queues), also when they come before the first buffer has played; a pause
// leaves the cursor where playback was, and playing from the cursor goes on there,
// sample-exact.
TEST_F(WaveformFile, StopAndPauseEndWithinOneBuffer)
{
    constexpr int64_t kBuffer = 44100 * 350 / 1000;
    constexpr int64_t kStart = 44100;
    TempDir dir;
    const std::string out = dir.File("played.wav");
    setenv("HARMOLITH_MME_CAPTURE_FILE", out.c_str(), 1);
    setenv("HARMOLITH_MME_CAPTURE_PACE", "realtime", 1);
    Hosted h(CLSID_Waveform, 400, 100);
    auto wf = h.As<IWaveformControl>();
    auto link = h.As<IWaveformLink>();
    CComPtr<IEditedAudio> piece;
    CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio, reinterpret_cast<void**>(&piece));
    const int64_t length = 44100 * 2;
    rec->audio->Copy(piece, kStart, kStart + length);
    CComPtr<IAudioPlayback> device;
    ASSERT_EQ(CoCreateInstance(CLSID_CAudioPlayback, nullptr, CLSCTX_ALL, IID_IAudioPlayback,
                               reinterpret_cast<void**>(&device)),
              S_OK);
    piece->SetPlaybackDevice(device);
    wf->SetAudio(piece);
    auto stopped = [&] {
        VARIANT_BOOL p = VARIANT_TRUE;
        wf->IsPlaying(&p);
        VARIANT_BOOL drawn = VARIANT_TRUE;
        LONGLONG pos = 0;
        link->GetPlayPosition(&drawn, &pos);
        return p == VARIANT_FALSE && drawn == VARIANT_FALSE;
    };
    // The frames heard equal the recording's from `from` on.
    auto heardFrom = [&](const Wav16& got, int64_t from) {
        for (int64_t i = 0; i < got.Frames() * 2; ++i)
            if (got.samples[static_cast<std::size_t>(i)] !=
                rec->data.samples[static_cast<std::size_t>((kStart + from) * 2 + i)])
                return ::testing::AssertionFailure() << "sample " << i;
        return ::testing::AssertionSuccess();
    };
    auto position = [&] {
        VARIANT_BOOL playing = VARIANT_FALSE, locked = VARIANT_FALSE;
        LONGLONG pos = -1;
        piece->GetPlayStatus(&playing, &locked, &pos);
        return pos;
    };

    struct Case {
        const char* name;
        bool pause;
        int playMs; // how long it plays before the stop (0: before the first buffer has played)
    };
    for (const Case& c : {Case{"stop at once", false, 0}, Case{"pause at once", true, 0}, Case{"stop", false, 500},
                          Case{"pause", true, 500}}) {
        SCOPED_TRACE(c.name);
        const LONGLONG from = 4410;
        wf->SetCursor(from);
        ASSERT_EQ(wf->Play(1, 0), S_OK);
        if (c.playMs)
            Pump(c.playMs);
        const LONGLONG before = position();
        ASSERT_EQ(c.pause ? wf->Pause() : wf->Stop(), S_OK);
        EXPECT_TRUE(stopped()) << "stopped when the call returns";
        Wav16 got = ReadWav(out);
        EXPECT_GE(got.Frames(), before - from) << "what was reported played was heard";
        EXPECT_LE(got.Frames(), before - from + kBuffer) << "at most a buffer past the stop";
        EXPECT_LT(got.Frames(), length - from) << "not played to the end";
        EXPECT_TRUE(heardFrom(got, from));
        LONGLONG cursor = -1;
        wf->GetCursor(&cursor);
        if (!c.pause) {
            EXPECT_EQ(cursor, from) << "a stop leaves the cursor";
            continue;
        }
        EXPECT_GE(cursor, before);
        EXPECT_LE(cursor, from + got.Frames()) << "the cursor stands where playback was";
        // Playing from the cursor goes on there: the rest, to the end, sample-exact.
        setenv("HARMOLITH_MME_CAPTURE_PACE", "none", 1);
        ASSERT_EQ(wf->Play(1, 0), S_OK);
        ASSERT_TRUE(PumpUntil(stopped, 20000));
        setenv("HARMOLITH_MME_CAPTURE_PACE", "realtime", 1);
        Wav16 rest = ReadWav(out);
        EXPECT_EQ(rest.Frames(), length - cursor);
        EXPECT_TRUE(heardFrom(rest, cursor));
    }
    unsetenv("HARMOLITH_MME_CAPTURE_PACE");
    unsetenv("HARMOLITH_MME_CAPTURE_FILE");
}

// Dragging a selection past either edge of the trace scrolls the view, the
// selection's moving end following the edge, until the mouse comes back, the
// button is released or the audio's end is reached; the range left is reported
// once for the whole drag. A drop held near an edge scrolls the same way.
TEST_F(WaveformFile, DraggingPastAnEdgeScrolls)
{
    Hosted h(CLSID_Waveform, 400, 100);
    auto wf = h.As<IWaveformControl>();
    Recorder r;
    ASSERT_EQ(r.Connect(h.unk), S_OK);
    wf->SetAudio(rec->audio);
    const LONGLONG n = rec->data.Frames();
    const LONGLONG range = n / 8;
    wf->SetViewBegin(n / 2);
    wf->SetViewEnd(n / 2 + range);
    HWND w = h.Window();
    auto view = [&] {
        LONGLONG b = 0, e = 0;
        wf->GetViewBegin(&b);
        wf->GetViewEnd(&e);
        return std::pair{b, e};
    };
    auto selection = [&] {
        LONGLONG b = 0, e = 0;
        wf->GetSelectionBegin(&b);
        wf->GetSelectionEnd(&e);
        return std::pair{b, e};
    };
    auto count = [&](DISPID id) {
        int k = 0;
        for (const auto& e : r.events)
            k += e.dispid == id;
        return k;
    };
    const int width = 400; // no scroll bar is drawn over the trace's width
    r.events.clear();
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, 50));
    const LONGLONG anchor = selection().first;
    EXPECT_EQ(anchor, n / 2 + range * 200 / width);
    // Past the right edge: the view moves right, the selection's end with it.
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(width + 20, 50));
    ASSERT_TRUE(PumpUntil([&] { return view().first > n / 2 + range / 2; }, 5000));
    auto [vb, ve] = view();
    EXPECT_EQ(ve - vb, range) << "the range keeps its length";
    auto [sb, se] = selection();
    EXPECT_EQ(sb, anchor);
    EXPECT_EQ(se, ve) << "the selection reaches the edge it is dragged past";
    // Back inside: it stops.
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(300, 50));
    auto held = view();
    Pump(300);
    EXPECT_EQ(view(), held);
    // Past the left edge: it scrolls back, past the anchor.
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(static_cast<WORD>(-40), 50));
    ASSERT_TRUE(PumpUntil([&] { return view().first < anchor - range; }, 5000));
    std::tie(vb, ve) = view();
    std::tie(sb, se) = selection();
    EXPECT_EQ(sb, vb);
    EXPECT_EQ(se, anchor);
    // Released: it stops.
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<WORD>(-40), 50));
    held = view();
    Pump(300);
    EXPECT_EQ(view(), held);
    EXPECT_EQ(count(4), 1) << "the range left once for the drag";
    EXPECT_EQ(count(2), 1) << "the selection left once for the drag";
    EXPECT_GT(count(3), 2);
    ASSERT_FALSE(r.events.empty());
    // Far out, at the audio's end: the selection ends there and the scrolling stops.
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 50));
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(width + 300, 50));
    ASSERT_TRUE(PumpUntil([&] { return view().second == n; }, 5000));
    EXPECT_EQ(selection().second, n);
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(width + 300, 50));

    // A drop held near an edge scrolls; leaving, or dropping, stops it.
    wf->SetViewBegin(n / 2);
    wf->SetViewEnd(n / 2 + range);
    wf->SetDragAndDrop(VARIANT_TRUE);
    QWidget* widget = afx::WidgetOf(w);
    auto ours = [&] {
        CComPtr<IEditedAudio> copy;
        CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio, reinterpret_cast<void**>(&copy));
        rec->audio->Copy(copy, 0, 1000);
        CComPtr<IStream> s;
        CreateStreamOnHGlobal(nullptr, TRUE, &s);
        CoMarshalInterface(s, IID_IEditedAudio, copy, 0, nullptr, MSHLFLAGS_TABLESTRONG);
        std::string bytes = ctltest::StreamBytes(s);
        bytes.resize(16);
        bytes.append("\3\0\0\0", 4);
        auto* mime = new QMimeData;
        mime->setData("application/x-harmolith-edited-audio", QByteArray(bytes.data(), static_cast<int>(bytes.size())));
        return mime;
    };
    auto hover = [&](QMimeData* mime, int x) {
        QDragMoveEvent move(QPoint(x, 50), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
        return move.isAccepted();
    };
    QMimeData* mime = ours();
    QDragEnterEvent enter(QPoint(200, 50), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    held = view();
    Pump(200);
    EXPECT_EQ(view(), held) << "in the middle nothing scrolls";
    r.events.clear();
    EXPECT_TRUE(hover(mime, width - 4));
    ASSERT_TRUE(PumpUntil([&] { return view().first > held.first + range / 2; }, 5000));
    EXPECT_EQ(count(4), 1);
    QDragLeaveEvent leave;
    QApplication::sendEvent(widget, &leave);
    held = view();
    Pump(300);
    EXPECT_EQ(view(), held) << "a drag that left stops scrolling";
    EXPECT_EQ(count(4), 1);
    // Near the left edge, then dropped there: the cursor lands in the scrolled view.
    QDragEnterEvent again(QPoint(3, 50), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &again);
    EXPECT_TRUE(hover(mime, 3));
    ASSERT_TRUE(PumpUntil([&] { return view().first < held.first - range / 2; }, 5000));
    QDropEvent drop(QPointF(3, 50), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    held = view();
    Pump(300);
    EXPECT_EQ(view(), held) << "the drop stops scrolling";
    LONGLONG cursor = 0;
    wf->GetCursor(&cursor);
    EXPECT_EQ(cursor, held.first + range * 3 / width);
    EXPECT_EQ(count(6), 1);
    delete mime;
    // Foreign data near the edge is refused and scrolls nothing.
    auto* text = new QMimeData;
    text->setText("not audio");
    EXPECT_FALSE(hover(text, width - 4));
    Pump(200);
    EXPECT_EQ(view(), held);
    delete text;
}

// Audio the view cannot fully draw: empty, more channels than it draws, sources
// without peaks, and audio that shrinks under the view. What is known is drawn,
// the rest stays blank, and the UI thread never reads a source for a long view.
TEST(WaveformGrowth, AudioItCannotFullyDraw)
{
    RegisterEngine();
    Hosted h(CLSID_Waveform, 400, 100);
    auto wf = h.As<IWaveformControl>();
    auto diag = h.As<IWaveformDiagnostics>();
    auto edited = [](SHORT channels, ctltest::GrowingSource* src, int64_t frames) {
        CComPtr<IEditedAudio> audio;
        CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio, reinterpret_cast<void**>(&audio));
        audio->SetFormat(44100, channels, 16);
        if (src) {
            std::vector<float> v(static_cast<std::size_t>(frames * channels));
            for (std::size_t i = 0; i < v.size(); ++i)
                v[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.001)) * 0.5f;
            src->Grow(v);
            audio->AppendSegment(src, 0, frames);
        }
        return audio;
    };
    auto extent = [&](LONG x, LONG c) {
        SHORT mn = 0, mx = 0;
        return diag->GetColumnExtent(x, c, &mn, &mx);
    };

    // Empty: nothing to draw, nothing refused, nothing played.
    wf->SetAudio(edited(2, nullptr, 0));
    wf->SetSelectionEnd(1000);
    wf->SetCursor(50);
    wf->ZoomIn();
    LONGLONG v = -1;
    wf->GetSelectionEnd(&v);
    EXPECT_EQ(v, 0);
    wf->GetCursor(&v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(wf->Play(0, 0), S_FALSE);
    Grab(h.Window());
    EXPECT_TRUE(PumpUntil([&] { return Complete(diag); })) << "an empty picture is complete";

    // 33 channels: 32 bands drawn, every channel kept in the mask.
    CComPtr<ctltest::GrowingSource> many = com::atl::NewObject<ctltest::GrowingSource>(static_cast<SHORT>(33));
    CComPtr<IEditedAudio> wide = edited(33, many, 420000);
    LONGLONG length = 0;
    CComQIPtr<IAudioReader>(wide)->GetSampleCount(&length);
    if (length == 420000) {
        wf->SetAudio(wide);
        LONG mask = 0;
        wf->GetChannelMask(&mask);
        EXPECT_EQ(mask, -1) << "all channels, the 32nd and 33rd included";
        ASSERT_TRUE(PumpUntil([&] { return Complete(diag); }, 10000));
        EXPECT_EQ(extent(10, 31), S_OK);
        EXPECT_EQ(extent(10, 32), E_INVALIDARG) << "not drawn";
        EXPECT_EQ(many->readsOnCreator.load(), 0) << "the long view read no source on the UI thread";
    } else {
        ADD_FAILURE() << "the edited audio took " << length << " frames of 33 channels";
    }

    // A source without peaks: the long view stays blank, the sample level is drawn.
    CComPtr<ctltest::GrowingSource> blind = com::atl::NewObject<ctltest::GrowingSource>(static_cast<SHORT>(2));
    blind->noPeaks = true;
    wf->SetAudio(edited(2, blind, 420000));
    PumpUntil([&] { return blind->peakReads.load() > 0; });
    Pump(200);
    Grab(h.Window());
    EXPECT_EQ(extent(10, 0), E_PENDING) << "blank where nothing is known";
    EXPECT_EQ(blind->readsOnCreator.load(), 0);
    wf->SetViewBegin(1000);
    wf->SetViewEnd(1300);
    EXPECT_EQ(extent(10, 0), S_OK) << "samples at sample level";
    EXPECT_TRUE(Complete(diag));

    // Shrinking under the view: the view, the selection and the cursor move inside the rest.
    CComPtr<ctltest::GrowingSource> src = com::atl::NewObject<ctltest::GrowingSource>(static_cast<SHORT>(2));
    CComPtr<IEditedAudio> shrinking = edited(2, src, 100000);
    wf->SetAudio(shrinking);
    wf->SetViewBegin(90000);
    wf->SetViewEnd(100000);
    wf->SetSelectionBegin(95000);
    wf->SetSelectionEnd(99000);
    wf->SetCursor(99999);
    shrinking->InitChange(VARIANT_FALSE, CComBSTR(u"Delete"));
    shrinking->Delete(0, 99500);
    shrinking->CommitChange();
    ASSERT_TRUE(PumpUntil([&] {
        LONGLONG n = 0;
        wf->GetLength(&n);
        return n == 500;
    }));
    LONGLONG vb = -1, ve = -1, sb = -1, se = -1, c = -1;
    wf->GetViewBegin(&vb);
    wf->GetViewEnd(&ve);
    wf->GetSelectionBegin(&sb);
    wf->GetSelectionEnd(&se);
    wf->GetCursor(&c);
    EXPECT_GE(vb, 0);
    EXPECT_LE(ve, 500);
    EXPECT_GE(ve - vb, 10);
    EXPECT_LE(se, 500);
    EXPECT_LE(sb, se);
    EXPECT_LE(c, 500);
    Grab(h.Window());
    EXPECT_TRUE(PumpUntil([&] { return Complete(diag); }));
}

// The vertical zoom scales the trace about each channel's centre line, clipped to
// its band; the scroll bar shown while zoomed in drags the view along the audio.
TEST_F(WaveformFile, VerticalZoomAndScrollBar)
{
    Hosted h(CLSID_Waveform, 400, 100);
    auto wf = h.As<IWaveformControl>();
    auto diag = h.As<IWaveformDiagnostics>();
    wf->SetAudio(rec->audio);
    ASSERT_TRUE(PumpUntil([&] { return Complete(diag); }, 20000));
    const QColor trace(120, 230, 140);
    for (LONG zoom : {100, 150, 400}) {
        SCOPED_TRACE(zoom);
        wf->SetVerticalZoom(zoom);
        QImage shot = Grab(h.Window());
        for (LONG c = 20; c < 400; c += 60)
            for (LONG ch = 0; ch < 2; ++ch) {
                SHORT mn = 0, mx = 0;
                ASSERT_EQ(diag->GetColumnExtent(c, ch, &mn, &mx), S_OK);
                const int top = 100 * ch / 2, bottom = 100 * (ch + 1) / 2;
                const double half = (bottom - top) / 2.0;
                auto y = [&](int s) {
                    return std::clamp(top + static_cast<int>(std::floor(half - s * half * zoom / 100.0 / 32768.0)), top,
                                      bottom - 1);
                };
                int first = -1, last = -1;
                for (int yy = top; yy < bottom; ++yy)
                    if (shot.pixelColor(c, yy).rgb() == trace.rgb()) {
                        if (first < 0)
                            first = yy;
                        last = yy;
                    }
                EXPECT_NEAR(first, y(mx), 1) << "column " << c << " channel " << ch;
                EXPECT_NEAR(last, y(mn), 1) << "column " << c << " channel " << ch;
            }
    }
    wf->SetVerticalZoom(100);
    // Zoomed in, the scroll bar takes the bottom rows; dragging its thumb by a quarter
    // of the width moves the view by a quarter of the audio, reported as one step.
    const LONGLONG n = rec->data.Frames();
    wf->SetViewBegin(0);
    wf->SetViewEnd(n / 8);
    Recorder r;
    ASSERT_EQ(r.Connect(h.unk), S_OK);
    HWND w = h.Window();
    const int barY = 100 - GetSystemMetrics(SM_CYHSCROLL) / 2;
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, barY));
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(70, barY));
    SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(120, barY));
    SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(120, barY));
    LONGLONG b = 0, e = 0;
    wf->GetViewBegin(&b);
    wf->GetViewEnd(&e);
    EXPECT_EQ(b, n / 4);
    EXPECT_EQ(e - b, n / 8);
    int lefts = 0, changes = 0;
    for (const auto& x : r.events) {
        lefts += x.dispid == 4;
        changes += x.dispid == 3;
        EXPECT_NE(x.dispid, 1) << "the selection stays";
    }
    EXPECT_EQ(lefts, 1);
    EXPECT_EQ(changes, 2);
}
