// The editor's analysis tasks over a stereo 44.1 kHz float document made by sox (60 minutes
// by default), imported untimed and timed from Start to the task's end, beside sox on the
// same file: statistics beside `sox in.wav -n stats`, and the statistical noise analysis for
// information. Prints our time, the peer's and the ratio ours / peer.
//
// bench_analysis [minutes]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/HarmolithApp.h"
#include "com/atl/base.h"
#include "com/com.h"
#include "kernels/kernels.h"
#include "processing/NoiseAnalysisTask.h"
#include "processing/StatisticsTask.h"

CHarmolithApp theApp;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void Run(const std::string& command)
{
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

double TimeCommand(const std::string& command)
{
    const auto start = Clock::now();
    Run(command);
    return Seconds(start, Clock::now());
}

template <class T> CComPtr<T> Create(REFCLSID clsid, REFIID iid)
{
    CComPtr<T> p;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&p))) || !p) {
        std::fprintf(stderr, "the engine's classes are not registered\n");
        std::exit(1);
    }
    return p;
}

// The file's interleaved samples as sox decodes them.
std::vector<float> Samples(const std::string& wav)
{
    std::string raw = wav + ".f32";
    Run("sox '" + wav + "' -t f32 '" + raw + "'");
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples((fs::file_size(raw)) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    fs::remove(raw);
    return samples;
}

// A document over one pooled stretch holding the samples.
CComPtr<IEditedAudio> MakeDocument(const std::vector<float>& samples, IAudioPool* pool)
{
    CComPtr<IAudioWriter> writer;
    pool->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&writer));
    writer->SetFormat(44100, 2);
    writer->OpenDevice();
    const size_t block = 16384 * 2;
    for (size_t at = 0; at < samples.size(); at += block) {
        const size_t n = std::min(block, samples.size() - at);
        SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n));
        void* d = nullptr;
        SafeArrayAccessData(sa, &d);
        std::copy(samples.begin() + static_cast<std::ptrdiff_t>(at),
                  samples.begin() + static_cast<std::ptrdiff_t>(at + n), static_cast<float*>(d));
        SafeArrayUnaccessData(sa);
        writer->WriteAudio(sa);
        SafeArrayDestroy(sa);
    }
    writer->CloseDevice();
    writer.Release();
    CComPtr<IAudioReader> reader;
    pool->CreateLastReader(&reader);
    CComPtr<IEditedAudio> audio = Create<IEditedAudio>(CLSID_CEditedAudio, IID_IEditedAudio);
    audio->SetFormat(44100, 2, 32);
    LONGLONG n = 0;
    reader->GetSampleCount(&n);
    audio->AppendSegment(reader, 0, n);
    reader.Release();
    return audio;
}

// Runs a task to its end and gives its time.
double TimeTask(IAudioTask& task)
{
    const auto start = Clock::now();
    if (!task.Start()) {
        std::fprintf(stderr, "the task did not start\n");
        std::exit(1);
    }
    while (task.IsRunning())
        usleep(500);
    return Seconds(start, Clock::now());
}

} // namespace

int main(int argc, char** argv)
{
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    fs::path dir = fs::temp_directory_path() / ("bench_analysis_" + std::to_string(::getpid()));
    fs::create_directories(dir / "registry");
    if (!std::getenv("VORNWERK_REGISTRY_DIR")) {
        fs::copy_file(fs::path(HARMOLITH_BUILD_REGISTRY) / "HKEY_LOCAL_MACHINE.hive",
                      dir / "registry" / "HKEY_LOCAL_MACHINE.hive");
        setenv("VORNWERK_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    }
    setenv("TMPDIR", dir.c_str(), 1);
    CoInitialize(nullptr);
    KernelLibraryInit();
    const std::string in = (dir / "in.wav").string();
    Run("sox -D -n -r 44100 -c 2 -e floating-point -b 32 '" + in + "' synth " + std::to_string(minutes * 60) +
        " sine 440 pinknoise vol 0.5");
    std::printf("%d minutes of stereo 44.1 kHz float\n\n", minutes);
    std::printf("| task | ours (s) | peer (s) | ratio | peer |\n|---|---|---|---|---|\n");

    CComPtr<IAudioPool> pool = Create<IAudioPool>(CLSID_CAudioPool, IID_IAudioPool);
    CComPtr<IEditedAudio> audio;
    {
        const std::vector<float> samples = Samples(in);
        audio = MakeDocument(samples, pool);
    }
    LONGLONG frames = 0;
    {
        CComPtr<IAudioReader> reader;
        audio->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&reader));
        reader->GetSampleCount(&frames);
    }
    const CSection all(0, frames);
    {
        CReportTable table;
        CStatisticsTask task(audio, &table, all);
        const double ours = TimeTask(task);
        const double peer = TimeCommand("sox '" + in + "' -n stats");
        std::printf("| statistics | %.3f | %.3f | %.2f | `sox in.wav -n stats` |\n", ours, peer, ours / peer);
    }
    {
        CNoiseAnalysisTask task(audio, all, true);
        const double ours = TimeTask(task);
        std::printf("| noise analysis, statistical | %.3f | | | (for information) |\n", ours);
    }
    audio.Release();
    pool.Release();
    CoUninitialize();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
