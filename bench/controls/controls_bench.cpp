// Waveform redraw for a one-minute and a three-hour stereo 16-bit recording,
// side by side: at full zoom-out (from the per-source peak summaries) and at
// sample level, with one ReadWaveplot over the whole file (the edited audio's
// own drawing call, whose cost grows with the length) and the time to the first
// complete picture. Needs about 1.9 GB of temporary space for the three-hour
// pool and skips with a message when there is less. Runs against the build
// tree's registry, where the build registered the servers and the filter list.
#include <benchmark/benchmark.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <QApplication>
#include <QWidget>

#include "HarmolithControls.h"
#include "Quillon.h"
#include "afx/afxwin.h"
#include "afx/axhost.h"
#include "afx/qtbridge.h"
#include "com/atl/base.h"
#include "com/com.h"
#include "win/strings.h"

namespace {

// Builds a one-minute recording with sox, imports it, and repeats its samples into a second pool
// to get the long one. Each recording gets its own hosted waveform control, and the pair is kept
// in g_cases, whose elements the registered benchmarks point to. Every timing goes through Note
// into g_seconds, from which main prints the closing table and works out the exit code. The order
// in main matters: the recordings and controls must exist before the benchmarks are registered,
// and must be gone before the temporary folder is removed.
constexpr int kRate = 44100;
constexpr long long kMinute = 60LL * kRate;
constexpr int kHours = 3;
// Three hours of samples take 10800 s * 44100 * 4 bytes = 1,905,120,000 bytes, about 1817 MiB, so
// 1900 MiB leaves some room. main asks for a tenth more still, 2090 MiB.
constexpr unsigned long long kNeedBytes = 1900ULL * 1024 * 1024;

// Lowest time in seconds under "<case name> <what>", for example "3 h samples". The table in main
// builds the same keys, so a changed suffix must be changed in both places.
std::map<std::string, double> g_seconds;

void Note(const std::string& name, double s)
{
    // operator[] creates a missing entry as 0, so 0 means no time yet. Times of 4, 6 and 3 ms
    // leave 3 ms.
    auto& best = g_seconds[name];
    if (best == 0 || s < best)
        best = s;
}

double Since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Serves both queues, Qt's for at most about 5 ms and then the window messages until none is left,
// so a waiting loop keeps the control working.
void Pump()
{
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

HRESULT RunTask(ICoreTask* task)
{
    HRESULT hr = task->Start();
    // Polls at least 2 ms apart, so a task gets at least 120 s before E_ABORT. A failed Start or
    // query ends the loop at once and its code is returned.
    for (int i = 0; SUCCEEDED(hr) && i < 60000; ++i) {
        VARIANT_BOOL running = VARIANT_TRUE;
        hr = task->QueryIsTaskRunning(&running);
        if (running == VARIANT_FALSE)
            return hr;
        usleep(2000);
    }
    return FAILED(hr) ? hr : E_ABORT;
}

// The one-minute file through the editor's import road.
CComPtr<IEditedAudio> ImportMinute(const std::string& wav)
{
    CComPtr<IEditedAudio> edited;
    CComPtr<IFileFilterMgr> mgr;
    CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr, reinterpret_cast<void**>(&mgr));
    if (!mgr)
        return edited;
    mgr->SetRegistryKey(CComBSTR(u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Import Filters"));
    CComBSTR path(win::Utf8ToUtf16(wav).c_str());
    CComPtr<IImportFilter> filter;
    CComPtr<IAudioWriter> pool;
    mgr->CreateImportFilter(path, &filter);
    CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter, reinterpret_cast<void**>(&pool));
    if (!filter || !pool)
        return edited;
    // The depth is set before the filter receives the pool in Initialize.
    CComQIPtr<IAudioPool>(pool)->SetBitDepth(16, 0);
    CComQIPtr<ICoreTask> task(filter);
    CComPtr<IAudioReader> stretch;
    // The order of these tests is the order of the work: bind file and pool, run the import to its
    // end, and only then ask for a reader on what was written. Any failure returns the null
    // pointer that main tests for.
    if (FAILED(filter->Initialize(path, pool)) || !task || FAILED(RunTask(task)) ||
        CComQIPtr<IAudioPool>(pool)->CreateLastReader(&stretch) != S_OK)
        return edited;
    LONGLONG frames = 0;
    stretch->GetSampleCount(&frames);
    CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio, reinterpret_cast<void**>(&edited));
    edited->SetFormat(kRate, 2, 16);
    edited->AppendSegment(stretch, 0, frames);
    return edited;
}

// Three hours: the minute's samples written 180 times into a 16-bit pool, in
// blocks of whole peaks.
CComPtr<IEditedAudio> PoolHours(IEditedAudio* minute)
{
    CComPtr<IEditedAudio> edited;
    CComQIPtr<IAudioReader> reader(minute);
    LONGLONG frames = 0;
    reader->GetSampleCount(&frames);
    // The whole minute is held in memory as interleaved floats, about 21 MB for 2,646,000 frames,
    // so the source is read only once.
    SAFEARRAY* all = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(frames * 2));
    ULONGLONG h = 0;
    reader->OpenDevice(&h);
    reader->ReadAudio(h, all);
    reader->CloseDevice(h);
    CComPtr<IAudioWriter> pool;
    CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter, reinterpret_cast<void**>(&pool));
    CComQIPtr<IAudioPool>(pool)->SetBitDepth(16, 0);
    pool->SetFormat(kRate, 2);
    pool->OpenDevice();
    constexpr ULONG kBlock = 65536;
    SAFEARRAY* block = SafeArrayCreateVector(VT_R4, 0, kBlock * 2);
    bool ok = true;
    for (int rep = 0; ok && rep < kHours * 60; ++rep)
        for (LONGLONG f = 0; ok && f < frames; f += kBlock) {
            // 2,646,000 frames make 40 full blocks and a last one of 24,560 frames, which starts
            // afresh with every repetition.
            const ULONG n = static_cast<ULONG>(std::min<LONGLONG>(kBlock, frames - f));
            // An array carries its own element count, so the short block needs one of its own
            // size, while full blocks share a single array.
            SAFEARRAY* sa = n == kBlock ? block : SafeArrayCreateVector(VT_R4, 0, n * 2);
            std::memcpy(sa->pvData, static_cast<float*>(all->pvData) + f * 2, n * 2 * sizeof(float));
            ok = SUCCEEDED(pool->WriteAudio(sa));
            if (sa != block)
                SafeArrayDestroy(sa);
        }
    SafeArrayDestroy(block);
    SafeArrayDestroy(all);
    pool->CloseDevice();
    CComPtr<IAudioReader> stretch;
    // A failed write ends both loops through ok, and the arrays and the device are still cleaned
    // up before this return.
    if (!ok || CComQIPtr<IAudioPool>(pool)->CreateLastReader(&stretch) != S_OK)
        return edited;
    LONGLONG total = 0;
    stretch->GetSampleCount(&total);
    CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio, reinterpret_cast<void**>(&edited));
    edited->SetFormat(kRate, 2, 16);
    edited->AppendSegment(stretch, 0, total);
    return edited;
}

// Owns the parent window; destroying it takes the hosted control's window along. A copy would
// destroy the same window twice, which is why Case holds this through a unique_ptr.
struct Hosted {
    HWND parent = nullptr, host = nullptr;
    CComQIPtr<IWaveformControl> wf;
    CComQIPtr<IWaveformDiagnostics> diag;
    QWidget* widget = nullptr;
    Hosted()
    {
        // A window class name can be registered only once per module, and two of these objects are
        // made, so a static does it on first use.
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &DefWindowProcW;
            wc.lpszClassName = u"ControlsBench";
            return RegisterClassW(&wc) != 0;
        }();
        (void)registered;
        parent = CreateWindowExW(0, u"ControlsBench", u"", WS_POPUP | WS_VISIBLE, 0, 0, 800, 240, nullptr, nullptr,
                                 nullptr, nullptr);
        host = afx::CreateControlHost(CLSID_Waveform, u"", WS_VISIBLE, RECT{0, 0, 800, 240}, parent, 1027);
        if (host) {
            wf = afx::HostedControl(host);
            diag = afx::HostedControl(host);
            widget = afx::WidgetOf(GetWindow(host, GW_CHILD));
        }
    }
    ~Hosted()
    {
        if (parent)
            DestroyWindow(parent);
    }
    bool Complete()
    {
        VARIANT_BOOL done = VARIANT_FALSE;
        diag->IsPictureComplete(&done);
        return done != VARIANT_FALSE;
    }
};

struct Case {
    std::string name;
    CComPtr<IEditedAudio> audio;
    std::unique_ptr<Hosted> view;
};
// Benchmarks keep addresses of these elements, so nothing may be added or removed between
// registration and the end of the run.
std::vector<Case> g_cases;

// One redraw: the visible range moves by a frame, so every column is computed
// again, and the control paints.
void Redraw(Hosted& v, LONGLONG begin, LONGLONG end, int i)
{
    // The low bit of i alternates two ranges inside the recording: for 0 to 1000, even calls show
    // 0 to 1000 and odd ones 1 to 999.
    v.wf->SetViewEnd(end - (i & 1));
    v.wf->SetViewBegin(begin + (i & 1));
    // grab paints at once into a pixmap, so the painting falls within the measured time without an
    // event loop.
    v.widget->grab();
}

void BenchRedraw(benchmark::State& state, Case* c, bool sampleLevel)
{
    LONGLONG n = 0;
    c->view->wf->GetLength(&n);
    // The sample view takes 500 frames from the middle, fewer than the window's 800 pixels. One
    // minute gives 1,323,000 to 1,323,500.
    const LONGLONG begin = sampleLevel ? n / 2 : 0, end = sampleLevel ? n / 2 + 500 : n;
    int i = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Redraw(*c->view, begin, end, i++);
        const double s = Since(t0);
        state.SetIterationTime(s);
        Note(c->name + (sampleLevel ? " samples" : " all"), s);
    }
}

void BenchWaveplot(benchmark::State& state, Case* c)
{
    LONGLONG n = 0;
    c->view->wf->GetLength(&n);
    SAFEARRAY* points = SafeArrayCreateVector(VT_R4, 0, 800 * 2 * 2);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        c->audio->ReadWaveplot(0, n, points);
        const double s = Since(t0);
        state.SetIterationTime(s);
        Note(c->name + " ReadWaveplot", s);
    }
    SafeArrayDestroy(points);
}

} // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/harmolith-bench-controls.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    // Zeroed because statvfs is not called when mkdtemp fails; the message then reports 0.00 GB
    // free.
    struct statvfs fs {};
    if (!dir || statvfs(dir, &fs) != 0 ||
        static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kNeedBytes * 11 / 10) {
        const unsigned long long free = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
        std::printf("bench_controls skipped: the three-hour pool needs about 1.9 GB of temporary space, %.2f GB free\n",
                    free / 1073741824.0);
        if (dir)
            rmdir(dir);
        return 0;
    }
    // The pools' temporary files go where the benchmark's own do.
    setenv("TMPDIR", dir, 1);
    QApplication app(argc, argv);
    CWinApp winApp(u"Harmolith");
    CoInitialize(nullptr);
    const std::string wav = std::string(dir) + "/minute.wav";
    // -R makes sox's random numbers repeatable, so the noise is the same on each run.
    const std::string sox = "sox -R -n -r 44100 -b 16 -c 2 '" + wav + "' synth 60 sine 50-8000 whitenoise gain -8";
    if (std::system(sox.c_str()) != 0) {
        std::printf("bench_controls skipped: sox could not make the recording\n");
        return 0;
    }
    CComPtr<IEditedAudio> minute = ImportMinute(wav);
    if (!minute) {
        std::printf("bench_controls: the import failed\n");
        return 1;
    }
    unlink(wav.c_str());
    const auto tPool = std::chrono::steady_clock::now();
    CComPtr<IEditedAudio> hours = PoolHours(minute);
    if (!hours) {
        std::printf("bench_controls: pooling three hours failed\n");
        return 1;
    }
    std::printf("three hours pooled in %.1f s\n", Since(tPool));
    for (auto [name, audio] : {std::pair{std::string("1 min"), minute}, {std::string("3 h"), hours}}) {
        Case c{name, audio, std::make_unique<Hosted>()};
        // Started after the control's window exists, so only loading the audio, computing the
        // picture and painting it are counted. The wait gives up after 300 s.
        const auto t0 = std::chrono::steady_clock::now();
        c.view->wf->SetAudio(audio);
        while (!c.view->Complete() && Since(t0) < 300)
            Pump();
        c.view->widget->grab();
        Note(name + " first picture", Since(t0));
        g_cases.push_back(std::move(c));
    }
    // By reference, since &c must point into g_cases and not at a loop copy.
    for (Case& c : g_cases) {
        benchmark::RegisterBenchmark(("redraw all " + c.name).c_str(), BenchRedraw, &c, false)->UseManualTime();
        benchmark::RegisterBenchmark(("redraw samples " + c.name).c_str(), BenchRedraw, &c, true)->UseManualTime();
        benchmark::RegisterBenchmark(("ReadWaveplot " + c.name).c_str(), BenchWaveplot, &c)
            ->UseManualTime()
            ->Iterations(3);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // A key without a time reads as 0, and the table then prints 0 for it.
    auto ms = [](const std::string& k) { return g_seconds[k] * 1000.0; };
    std::printf("\n%-28s %12s %12s %10s\n", "best of each", "1 min", "3 h", "3 h/1 min");
    for (const char* what : {"all", "samples", "ReadWaveplot", "first picture"}) {
        const double a = ms(std::string("1 min ") + what), b = ms(std::string("3 h ") + what);
        std::printf("%-28s %10.3f ms %10.3f ms %10.2f\n", what, a, b, a > 0 ? b / a : 0.0);
    }
    // Best times of 4 ms and 5 ms give 1.25 and exit code 0; 4 ms and 6 ms give exactly 1.5, which
    // is no longer below the limit, and exit code 1.
    const double ratio = ms("1 min all") > 0 ? ms("3 h all") / ms("1 min all") : 0;
    std::printf("\nredraw at full zoom-out, 3 h / 1 min: %.2f (must stay below 1.5)\n", ratio);
    // The controls have to go while the QApplication still lives; left to the global's own
    // destructor, they would outlast it. The audio is released before rmdir, which removes only an
    // empty folder.
    g_cases.clear();
    hours.Release();
    minute.Release();
    rmdir(dir);
    return ratio < 1.5 ? 0 : 1;
}
