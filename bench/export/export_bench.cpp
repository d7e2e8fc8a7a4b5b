// Each export of a 10-minute stereo 16-bit 44.1 kHz file, from an edited audio over the pool
// (imported once, untimed), timed from Start to the poll that reads FALSE, beside the
// command-line tool of the same library writing the same format from the same WAV. Runs
// against the build tree's registry, where the build registered the servers and the lists.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "Quillon.h"
#include "com/atl/base.h"
#include "com/com.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace {

// Both strings are empty until main fills them, long after the benchmarks are registered. The tool
// commands are therefore put together inside each lambda when it runs, not at registration.
std::string g_dir, g_wav;
CComPtr<IAudioReader> g_edited; // released before CoUninitialize
// Best time in seconds under each benchmark's label. The labels given to the macros below are the
// keys that main looks up for its ratios, so the two must be spelled alike.
std::map<std::string, double> g_seconds;

// The callable measures itself and hands its seconds back through the reference, so work it does
// outside its own clock, such as creating a filter, stays out of the result. The figure reaches
// the library through SetIterationTime, which is why the registrations ask for manual time.
template <class Fn> void Timed(benchmark::State& state, const std::string& name, Fn fn)
{
    for (auto _ : state) {
        double s = 0;
        if (!fn(s)) {
            // A failed pass ends the benchmark at once. If it was the first pass, the label gets
            // no entry in g_seconds; otherwise the best of the earlier passes stays.
            state.SkipWithError((name + " failed").c_str());
            return;
        }
        state.SetIterationTime(s);
        // Looking up a new label inserts 0, so 0 means no time yet. Passes of 2.1, 1.9 and 2.0 s
        // leave 1.9.
        auto& best = g_seconds[name];
        if (best == 0 || s < best)
            best = s;
    }
}

// Starts the task and blocks until it stops running. The seconds are written only when the task
// ends, so a caller must not use them after a failed Start.
bool RunTask(ICoreTask* task, double& seconds)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (FAILED(task->Start()))
        return false;
    for (;;) {
        // Set again for each poll, so a query that fails without writing the flag ends the loop
        // instead of spinning forever, and its result then reports the failure.
        VARIANT_BOOL running = VARIANT_FALSE;
        const HRESULT hr = task->QueryIsTaskRunning(&running);
        if (running == VARIANT_FALSE) {
            // The clock is read before the result is judged. Only S_OK counts as success, so
            // another success code also makes the run fail.
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            return hr == S_OK;
        }
        // The pause leaves the processor to the export. It also sets the resolution: the end can
        // be noticed a millisecond or slightly more after it happened.
        usleep(1000);
    }
}

// The export chosen for the extension from the installed list, as the editor chooses.
CComPtr<IExportFilter> Choose(const char16_t* ext)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Export Filters", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return nullptr;
    CComPtr<IExportFilter> best;
    // Starting below zero lets a filter of merit 0 win. The comparison further down is strict, so
    // of two filters with equal merit the one listed first is kept.
    SHORT bestMerit = -1;
    CComBSTR e(ext);
    for (DWORD i = 0;; ++i) {
        char16_t name[256], data[256];
        // The call overwrites both lengths, so they are set afresh for each value. The name length
        // counts characters, 256, while the data length counts bytes, 512 for the same number of
        // characters.
        DWORD nameLen = 256, dataLen = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataLen) !=
            ERROR_SUCCESS)
            break;
        CLSID clsid{};
        CComPtr<IExportFilter> f;
        // The data of each value is a class id in text form. A value of another type, an id that
        // does not parse or a class that cannot be created is passed over, so one bad entry does
        // not stop the search.
        if (type != REG_SZ || FAILED(CLSIDFromString(data, &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IExportFilter, reinterpret_cast<void**>(&f))))
            continue;
        // These defaults stand if a query fails without writing, and the filter is then not
        // chosen.
        VARIANT_BOOL ok = VARIANT_FALSE;
        SHORT merit = 0;
        f->QuerySupportsExtension(e, &ok);
        f->GetMerit(&merit);
        if (ok == VARIANT_TRUE && merit > bestMerit) {
            best = std::move(f);
            bestMerit = merit;
        }
    }
    // Nothing inside the loop returns, so the key is closed on every path that opened it. The
    // result is null when no filter takes the extension.
    RegCloseKey(key);
    return best;
}

// Without a class id the filter comes from Choose. With one, that filter is used whatever its
// merit, and the extension only forms the file name. Creating and initialising the filter happen
// before RunTask starts its clock, so the seconds cover the task alone.
bool ExportOnce(const char16_t* ext, double& seconds, const CLSID* clsid = nullptr)
{
    CComPtr<IExportFilter> f;
    if (clsid == nullptr)
        f = Choose(ext);
    else if (FAILED(CoCreateInstance(*clsid, nullptr, CLSCTX_ALL, IID_IExportFilter, reinterpret_cast<void**>(&f))))
        f = nullptr;
    if (f == nullptr)
        return false;
    // The name depends only on the extension, so repeated passes write the same path, and the two
    // MP3 exports share ours.mp3.
    const std::string path = g_dir + "/ours." + win::Utf16ToUtf8(ext);
    CComBSTR p(win::Utf8ToUtf16(path).c_str());
    CComPtr<ICoreTask> task;
    // The order matters: the filter gets its target and its source first, and only then is its
    // task interface fetched and started. The first failure stops the chain, leaving the seconds
    // untouched.
    bool ok = SUCCEEDED(f->Initialize(p, g_edited)) &&
              SUCCEEDED(f->QueryInterface(IID_ICoreTask, reinterpret_cast<void**>(&task))) && RunTask(task, seconds);
    return ok;
}

// The time covers the shell and the start of the tool as well as its work. The command string is
// complete before the clock starts.
bool Tool(const std::string& cmd, double& seconds)
{
    const auto t0 = std::chrono::steady_clock::now();
    // Both output streams are discarded so that the tool's messages do not mix with the benchmark
    // report. Any exit status other than zero counts as a failure.
    const bool ok = std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return ok;
}

// Builds the source that the exports read: the manager picks an import filter for the WAV, the
// filter's task fills a pool, and a reader of that pool becomes the single segment of an edited
// audio. The reader interface of that audio is kept in g_edited.
bool ImportIntoEditedAudio()
{
    CComPtr<IFileFilterMgr> mgr;
    if (FAILED(CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr,
                                reinterpret_cast<void**>(&mgr))))
        return false;
    CComBSTR key(u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Import Filters");
    mgr->SetRegistryKey(key);
    CComBSTR path(win::Utf8ToUtf16(g_wav).c_str());
    CComPtr<IImportFilter> filter;
    // The result code is not looked at here. The null test on the filter below decides whether one
    // was found.
    mgr->CreateImportFilter(path, &filter);
    mgr.Release();
    CComPtr<IAudioWriter> pool;
    bool ok = filter != nullptr &&
              SUCCEEDED(CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter,
                                         reinterpret_cast<void**>(&pool))) &&
              SUCCEEDED(filter->Initialize(path, pool));
    CComPtr<ICoreTask> task;
    double s = 0;
    // This waits until the import has finished, because the reader and its sample count are taken
    // from the pool next. The seconds are dropped.
    ok = ok && SUCCEEDED(filter->QueryInterface(IID_ICoreTask, reinterpret_cast<void**>(&task))) && RunTask(task, s);
    CComPtr<IAudioPool> ap;
    CComPtr<IAudioReader> stretch;
    CComPtr<IEditedAudio> edited;
    LONGLONG frames = 0;
    // The segment starts at 0 and runs for the reader's whole count, so an export covers the
    // complete recording. Each step needs the pointer obtained by the one before it, hence the
    // single chain that stops at the first failure.
    ok = ok && SUCCEEDED(pool->QueryInterface(IID_IAudioPool, reinterpret_cast<void**>(&ap))) &&
         SUCCEEDED(ap->CreateLastReader(&stretch)) && SUCCEEDED(stretch->GetSampleCount(&frames)) &&
         SUCCEEDED(CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio,
                                    reinterpret_cast<void**>(&edited))) &&
         SUCCEEDED(edited->AppendSegment(stretch, 0, frames)) &&
         SUCCEEDED(edited->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&g_edited)));
    return ok;
}

// The extension is pasted into a lambda that captures nothing. Three fixed passes keep the long
// exports from being repeated until the library is satisfied with its statistics, and manual time
// makes it report the seconds from RunTask.
#define EXPORT_BENCH(fn, label, ext)                                                                                   \
    void fn(benchmark::State& state)                                                                                   \
    {                                                                                                                  \
        Timed(state, label, [](double& s) { return ExportOnce(ext, s); });                                             \
    }                                                                                                                  \
    BENCHMARK(fn)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond)
// The command expression is expanded inside the lambda, so it is evaluated anew in each pass, when
// g_wav and g_dir hold their final values.
#define TOOL_BENCH(fn, label, cmd)                                                                                     \
    void fn(benchmark::State& state)                                                                                   \
    {                                                                                                                  \
        Timed(state, label, [](double& s) { return Tool(cmd, s); });                                                   \
    }                                                                                                                  \
    BENCHMARK(fn)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond)

EXPORT_BENCH(BM_Wav, "wav", u"wav");
TOOL_BENCH(BM_SoxWav, "sox wav", "sox " + g_wav + " " + g_dir + "/sox.wav");
// The -y here, like -f for flac, lets the second and third passes replace the file left by the
// first. Without it the tool would not overwrite an existing output.
TOOL_BENCH(BM_FfmpegWav, "ffmpeg wav", "ffmpeg -v quiet -i " + g_wav + " -y " + g_dir + "/ffmpeg.wav");
EXPORT_BENCH(BM_Flac, "flac", u"flac");
// With -V the tool decodes while it encodes and compares the result, so its time includes that
// check.
TOOL_BENCH(BM_FlacTool, "flac -5 -V", "flac -5 -V -f -s -o " + g_dir + "/tool.flac " + g_wav);
EXPORT_BENCH(BM_Ogg, "ogg", u"ogg");
TOOL_BENCH(BM_Oggenc, "oggenc -q 5", "oggenc -Q -q 5 -o " + g_dir + "/tool.ogg " + g_wav);
EXPORT_BENCH(BM_W64, "w64", u"w64");
TOOL_BENCH(BM_SoxW64, "sox w64", "sox " + g_wav + " " + g_dir + "/sox.w64");
EXPORT_BENCH(BM_Au, "au", u"au");
TOOL_BENCH(BM_SoxAu, "sox au", "sox " + g_wav + " " + g_dir + "/sox.au");
// The MP3 bridge at its default settings (128 kbit/s, stereo, the library's default quality),
// and lame at the same ones.
EXPORT_BENCH(BM_Mp3, "mp3", u"mp3");
TOOL_BENCH(BM_Lame, "lame -b 128", "lame --silent -b 128 -m s " + g_wav + " " + g_dir + "/tool.mp3");
// AAC at the export's default 128 kbit/s, and ffmpeg's native encoder at the same rate.
EXPORT_BENCH(BM_Aac, "m4a", u"m4a");
TOOL_BENCH(BM_FfmpegAac, "ffmpeg aac", "ffmpeg -v quiet -i " + g_wav + " -c:a aac -b:a 128k -y " + g_dir + "/tool.m4a");
// The media graph's export at its defaults (128 kbit/s), for information: MP3 through its
// compressor beside lame, WMA beside ffmpeg's wmav2 in ASF.
#define GRAPH_BENCH(fn, label, ext)                                                                                    \
    void fn(benchmark::State& state)                                                                                   \
    {                                                                                                                  \
        Timed(state, label, [](double& s) { return ExportOnce(ext, s, &CLSID_CDShowExport); });                        \
    }                                                                                                                  \
    BENCHMARK(fn)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond)
// Naming the class bypasses the merit choice, so this MP3 export can be timed apart from the one
// Choose returns for the same extension.
GRAPH_BENCH(BM_GraphMp3, "graph mp3", u"mp3");
GRAPH_BENCH(BM_Wma, "wma", u"wma");
TOOL_BENCH(BM_FfmpegWma, "ffmpeg wma",
           "ffmpeg -v quiet -i " + g_wav + " -c:a wmav2 -b:a 128k -y " + g_dir + "/tool.wma");

} // namespace

int main(int argc, char** argv)
{
    // A writable array is needed because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/export-bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    g_dir = tmpl;
    g_wav = g_dir + "/ten_minutes.wav";
    // The source is 600 s of noise: 600 x 44100 x 2 channels x 2 bytes is 105,840,000 bytes of
    // samples. It is made once, before any timing.
    if (std::system(("sox -n -r 44100 -c 2 -b 16 " + g_wav + " synth 600 pinknoise vol 0.5").c_str()) != 0)
        return 1;
    // The editor finds the MP3 encoder library beside it; this program loads it first by path,
    // so the bridge finds it by name.
    dlopen(LAME_ENC_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    // The same for the Media Foundation layer under the AAC export.
    dlopen(MF_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    CoInitialize(nullptr);
    if (!ImportIntoEditedAudio()) {
        std::fprintf(stderr, "the import into the pool failed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nbest of 3, 10 minutes of stereo 16-bit 44.1 kHz (16-bit WAV, FLAC level 5 verified, Ogg q 0.5, MP3 "
                "and AAC 128 kbit/s):\n");
    for (const auto& [name, s] : g_seconds)
        std::printf("  %-14s %8.3f s\n", name.c_str(), s);
    // Looking up a label that never ran, for instance one filtered out on the command line,
    // inserts 0, and the test then drops the line. Those insertions are also why the ratios come
    // after the table, which would otherwise print zero rows. Times of 2.2 and 2.0 s print as
    // 1.10x.
    auto ratio = [](const char* ours, const char* peer, const char* target) {
        const double a = g_seconds[ours], b = g_seconds[peer];
        if (a > 0 && b > 0)
            std::printf("%-5s %.2fx %s's time%s\n", ours, a / b, peer, target);
    };
    ratio("wav", "sox wav", " (target <= 1.00)");
    ratio("wav", "ffmpeg wav", "");
    ratio("flac", "flac -5 -V", " (target <= 1.10)");
    ratio("ogg", "oggenc -q 5", " (target <= 1.10)");
    ratio("w64", "sox w64", "");
    ratio("au", "sox au", "");
    ratio("mp3", "lame -b 128", " (target <= 1.10)");
    ratio("m4a", "ffmpeg aac", "");
    ratio("graph mp3", "lame -b 128", "");
    ratio("wma", "ffmpeg wma", "");
    g_edited.Release();
    CoUninitialize();
    std::system(("rm -rf " + g_dir).c_str());
    return 0;
}
