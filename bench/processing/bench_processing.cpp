// The editor's processing tasks over a 10-minute stereo 44.1 kHz float document made by sox,
// pool to pool on the task's worker thread, beside their peers on the same samples: sox for
// the volume change and the conversion, a bare processReplacing loop over the same plug-in
// for the task through a VST plug-in. Prints our time, the peer's and the ratio ours / peer.
//
// bench_processing [minutes] [plug-in]   (default 10, /usr/lib/vst/3BandEQ-vst.so)
#include <unistd.h>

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
#include "TaskBench.h"
#include "VSTHost.h"
#include "processing/ConvertFormat.h"
#include "processing/TransformTask.h"
#include "vst2/Host.h"
#include "win/strings.h"

// Makes one document from noise written by sox and takes it through three blocks in turn, each
// with its own target pool, a timed engine task, a timed peer and one printed table row. RunFolder
// comes first because it sets the registry folder and TMPDIR in the environment for what follows.
// The source pool and the document serve all three blocks, and the samples they were filled from
// also feed the bare plug-in loop. A setup step or transform that fails ends the run with exit
// code 1. The document and pool pointers must be let go before CoUninitialize.
CHarmolithApp theApp;

namespace {

using namespace taskbench;

// The transform task over the whole document into `target`'s pool.
double TimeTransform(IEditedAudio* audio, IAudioPool* target, IAudioTransform* transform)
{
    LONGLONG n = 0;
    CComPtr<IAudioReader> reader;
    audio->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&reader));
    reader->GetSampleCount(&n);
    reader.Release();
    // The transform and the task get the same range, 0 to n, so both agree that the whole document
    // is processed.
    transform->SetSection(0, n);
    CComPtr<IAudioWriter> writer;
    target->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&writer));
    double seconds = 0;
    {
        // TimeTask returns once the worker has stopped, so neither building nor destroying the
        // task is in the figure. The inner scope ends the task while its writer and transform are
        // still held.
        CTransformTask task(audio, writer, transform, CSection(0, n), 3);
        seconds = TimeTask(task);
        CSection changed;
        // A task that failed early would give a short time and a flattering ratio, so its outcome
        // is checked before the time is used.
        if (!task.GetChangedSection(changed) || FAILED(task.GetResult())) {
            std::fprintf(stderr, "the transform task failed\n");
            std::exit(1);
        }
    }
    return seconds;
}

// The plug-in's own calls on de-interleaved buffers of the task's block size, the samples
// copied in as the host does: the least any host must spend.
double TimeBareLoop(const std::string& file, const std::vector<float>& interleaved)
{
    std::string error;
    auto plugin = vst2::Plugin::load(file, error);
    if (!plugin) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    plugin->setRecordHostCalls(false);
    const int block = static_cast<int>(CTransformTask::kBlockFrames);
    // Rate and block size are set before resume, as a VST 2 plug-in expects them while it is
    // suspended.
    plugin->setup(44100, block);
    plugin->resume();
    std::vector<float> l(block), r(block), ol(block), orr(block);
    float* ins[] = {l.data(), r.data()};
    float* outs[] = {ol.data(), orr.data()};
    const size_t frames = interleaved.size() / 2;
    // Loading and setup stay outside the clock, as they do for the task, whose plug-in is loaded
    // before TimeTransform.
    const auto start = Clock::now();
    for (size_t at = 0; at < frames; at += static_cast<size_t>(block)) {
        // The last block may be short: ten minutes are 26,460,000 frames, so with 16384-frame
        // blocks 1614 are full and the 1615th holds 16,224.
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), frames - at));
        for (int i = 0; i < n; ++i) {
            // Frame k has its left sample at 2k and its right at 2k + 1; the second block's first
            // frame, 16384, reads elements 32768 and 32769.
            l[static_cast<size_t>(i)] = interleaved[(at + static_cast<size_t>(i)) * 2];
            r[static_cast<size_t>(i)] = interleaved[(at + static_cast<size_t>(i)) * 2 + 1];
        }
        plugin->effect()->processReplacing(plugin->effect(), ins, outs, n);
    }
    return Seconds(start, Clock::now());
}

// A ratio below 1 means the engine was faster: 0.5 s against 1.0 s prints 0.50. The five cells
// follow the header that main prints.
void Row(const char* name, double ours, double peer, const char* peerName)
{
    std::printf("| %s | %.3f | %.3f | %.2f | `%s` |\n", name, ours, peer, ours / peer, peerName);
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is no number, and the lower bound turns that, or a negative
    // count, into one minute.
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string plugInFile = argc > 2 ? argv[2] : "/usr/lib/vst/3BandEQ-vst.so";
    fs::path dir = RunFolder("bench_processing");
    CoInitialize(nullptr);
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
    // Two pinknoise generators give each channel its own noise, and -D keeps sox from adding
    // dither. The default 10 minutes become a length of 600 seconds.
    Run("sox -D -n -r 44100 -c 2 -e floating-point -b 32 '" + in + "' synth " + std::to_string(minutes * 60) +
        " pinknoise pinknoise vol 0.5");
    std::printf("%d minutes of stereo 44.1 kHz float, pool to pool\n\n", minutes);
    std::printf("| task | ours (s) | peer (s) | ratio | peer |\n|---|---|---|---|---|\n");

    const std::vector<float> samples = Samples(in);
    CComPtr<IAudioPool> source = Create<IAudioPool>(CLSID_CAudioPool, IID_IAudioPool);
    CComPtr<IEditedAudio> audio = MakeDocument(samples, source);

    {
        CComPtr<IAudioTransform> volume = Create<IAudioTransform>(CLSID_CVolumeTransform, IID_IAudioTransform);
        CComPtr<IStaticFilterPreset> preset;
        volume->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&preset));
        if (!preset || FAILED(preset->UsePreset(1))) { // "Reduce volume by 6 dB"
            std::fprintf(stderr, "the volume effect has no -6 dB preset\n");
            return 1;
        }
        preset.Release();
        volume->Initialize(44100, 2);
        CComPtr<IAudioPool> target = Create<IAudioPool>(CLSID_CAudioPool, IID_IAudioPool);
        const double ours = TimeTransform(audio, target, volume);
        // The peer's time covers starting the shell and sox and reading and writing WAV files,
        // while ours runs from pool to pool; read the ratio with that in mind.
        const double peer = TimeCommand("sox '" + in + "' -e floating-point -b 32 '" + out + "' vol -6dB");
        Row("transform task, volume -6 dB", ours, peer, "sox in.wav -e floating-point -b 32 out.wav vol -6dB");
    }
    {
        CComPtr<IVSTPlugInHost> host = Create<IVSTPlugInHost>(CLSID_VSTPlugInHost, IID_IVSTPlugInHost);
        CComBSTR path(win::Utf8ToUtf16(plugInFile).c_str());
        CComPtr<IAudioTransform> plugIn;
        host->QueryInterface(IID_IAudioTransform, reinterpret_cast<void**>(&plugIn));
        // The order matters: the interface pointer is tested before Initialize is called through
        // it, and Initialize runs only once the plug-in has loaded.
        if (FAILED(host->LoadPlugIn(path)) || !plugIn || FAILED(plugIn->Initialize(44100, 2))) {
            std::fprintf(stderr, "cannot load %s\n", plugInFile.c_str());
            return 1;
        }
        CComPtr<IAudioPool> target = Create<IAudioPool>(CLSID_CAudioPool, IID_IAudioPool);
        const double ours = TimeTransform(audio, target, plugIn);
        const double peer = TimeBareLoop(plugInFile, samples);
        const std::string name = "transform task, " + fs::path(plugInFile).filename().string();
        Row(name.c_str(), ours, peer, "bare processReplacing loop, 16384-frame blocks");
    }
    {
        CComPtr<IAudioPool> target = Create<IAudioPool>(CLSID_CAudioPool, IID_IAudioPool);
        double ours = 0;
        {
            // This task takes the target pool itself instead of a writer and a transform, so it is
            // timed here and not through TimeTransform.
            CConvertFormatTask task(audio, target, 48000, 2, 32, 0);
            ours = TimeTask(task);
        }
        const double peer = TimeCommand("sox '" + in + "' -e floating-point -b 32 '" + out + "' rate -v 48000");
        Row("conversion to 48 kHz", ours, peer, "sox in.wav -e floating-point -b 32 out.wav rate -v 48000");
    }
    // Released before the runtime goes.
    audio.Release();
    source.Release();
    CoUninitialize();
    // With an error code, a folder that cannot be removed raises no exception, and the finished
    // run still returns 0.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
