// Importing a 10-minute stereo 16-bit WAV into the pool through the file filter manager and
// the media graph, beside sox and ffmpeg converting the same file to raw floats. Runs against
// the build tree's registry, where the build registered the servers and the filter list.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "Quillon.h"
#include "com/atl/base.h"
#include "com/com.h"
#include "win/strings.h"

namespace {

// Filled by main before the benchmarks run, and read when each command line is built.
std::string g_dir, g_wav;
std::map<std::string, double> g_seconds;

// Keeps the smallest time per name. A new name starts at 0, which is taken to mean no time yet.
void Note(const std::string& name, double s)
{
    auto& best = g_seconds[name];
    if (best == 0 || s < best)
        best = s;
}

// The clock surrounds the whole call, so for the import it includes creating the COM objects and,
// because they are locals of the callable, releasing them again.
template <class Fn> void Timed(benchmark::State& state, const std::string& name, Fn fn)
{
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!fn()) {
            state.SkipWithError((name + " failed").c_str());
            return;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        Note(name, s);
    }
}

// Each call makes a new manager, filter and pool, so no imported audio carries over from one pass
// to the next. The filter is tied to the path and the pool first, then its task is started and
// polled to the end.
bool ImportOnce()
{
    CComPtr<IFileFilterMgr> mgr;
    if (FAILED(CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr,
                                reinterpret_cast<void**>(&mgr))))
        return false;
    CComBSTR key(u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Import Filters");
    mgr->SetRegistryKey(key);
    CComBSTR path(win::Utf8ToUtf16(g_wav).c_str());
    CComPtr<IImportFilter> filter;
    mgr->CreateImportFilter(path, &filter);
    mgr.Release();
    CComPtr<IAudioWriter> pool;
    // The result of CreateImportFilter is not kept, so a null pointer is what shows that no filter
    // took the file.
    bool ok = filter != nullptr && SUCCEEDED(CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter,
                                                              reinterpret_cast<void**>(&pool)));
    ok = ok && SUCCEEDED(filter->Initialize(path, pool));
    CComPtr<ICoreTask> task; // released before the pool and the filter
    ok = ok && SUCCEEDED(filter->QueryInterface(IID_ICoreTask, reinterpret_cast<void**>(&task))) &&
         SUCCEEDED(task->Start());
    // If an earlier step or the start failed, the loop is skipped. A failing query clears ok and,
    // when it leaves the flag alone, also ends the loop.
    while (ok) {
        VARIANT_BOOL running = VARIANT_FALSE;
        ok = SUCCEEDED(task->QueryIsTaskRunning(&running));
        if (running == VARIANT_FALSE)
            break;
        // Polling every 2 ms means the measured time can exceed the real one by about that much.
        usleep(2000);
    }
    return ok;
}

void BM_PoolImport(benchmark::State& state) { Timed(state, "pool import", ImportOnce); }
void BM_Sox(benchmark::State& state)
{
    // The output is raw floats without a header. Both tools write the same out.raw, each pass
    // replacing the last.
    Timed(state, "sox to f32",
          [] { return std::system(("sox " + g_wav + " -t f32 " + g_dir + "/out.raw").c_str()) == 0; });
}
void BM_Ffmpeg(benchmark::State& state)
{
    Timed(state, "ffmpeg to f32le", [] {
        return std::system(("ffmpeg -v quiet -i " + g_wav + " -f f32le -y " + g_dir + "/out.raw").c_str()) == 0;
    });
}

// Three fixed passes with the time supplied by Timed; the benchmark library's own clock is not
// used for the result.
BENCHMARK(BM_PoolImport)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sox)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ffmpeg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/import-bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    g_dir = tmpl;
    g_wav = g_dir + "/ten_minutes.wav";
    if (std::system(("sox -n -r 44100 -c 2 -b 16 " + g_wav + " synth 600 pinknoise vol 0.5").c_str()) != 0)
        return 1;
    // Must come before the benchmarks, since ImportOnce creates COM objects but does not
    // initialise COM itself.
    CoInitialize(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nbest of 3, 10 minutes of stereo 16-bit 44.1 kHz:\n");
    const double ours = g_seconds["pool import"];
    for (const auto& [name, s] : g_seconds)
        std::printf("  %-16s %8.3f s\n", name.c_str(), s);
    // The pool import's time as a multiple of each peer's; the targets are 1.0x sox and 0.8x ffmpeg.
    const double sox = g_seconds["sox to f32"], ffmpeg = g_seconds["ffmpeg to f32le"];
    // A peer that was filtered out or failed from the start has time 0, and the comparison is then
    // not printed. With 0.6 s for the import and 0.8 s for sox the first figure is 0.75x.
    if (sox > 0 && ffmpeg > 0)
        std::printf("pool import: %.2fx sox's time (target <= 1.00), %.2fx ffmpeg's time (target <= 0.80)\n",
                    ours / sox, ours / ffmpeg);
    // By now the COM pointers are gone, as all of them are locals of ImportOnce.
    CoUninitialize();
    std::system(("rm -rf " + g_dir).c_str());
    return 0;
}
