// The editor's analysis tasks over a stereo 44.1 kHz float document made by sox (60 minutes
// by default), imported untimed and timed from Start to the task's end, beside sox on the
// same file: statistics beside `sox in.wav -n stats`, and the statistical noise analysis for
// information. Prints our time, the peer's and the ratio ours / peer.
//
// bench_analysis [minutes]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/HarmolithApp.h"
#include "kernels/kernels.h"
#include "processing/NoiseAnalysisTask.h"
#include "processing/StatisticsTask.h"
#include "TaskBench.h"

CHarmolithApp theApp;

namespace {

using namespace taskbench;

} // namespace

int main(int argc, char** argv)
{
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    fs::path dir = RunFolder("bench_analysis");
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
