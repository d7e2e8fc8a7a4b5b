// Mix throughput in tracks x real time for 8, 32 and 128 stereo tracks, each two tone clips
// with a half-second crossfade under a volume curve, read by the mix reader in 50 ms blocks.
// Beside it, sox -m mixes the same tracks (rendered once to WAV files) with a gain each. The
// counter "tracks_x_rt" is tracks times the audio's duration over the wall time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Curves.h"
#include "MixSession.h"
#include "timelinetest/Sources.h"
#include "enginetest/TempDir.h"
#include "TimelineBlocks.h"
#include "TimelineObjects.h"

using namespace engine;
using namespace testing_timeline;

namespace {

constexpr std::int64_t kRate = 44100, kSeconds = 5, kFrames = kRate * kSeconds, kBlock = kRate / 20;

CComPtr<ITimeline> MakeSession(int tracks) { return MakeMixSession(tracks, kRate, kFrames); }

void BM_MixReader(benchmark::State& state)
{
    const int tracks = static_cast<int>(state.range(0));
    auto tl = MakeSession(tracks);
    CComPtr<IMixReader> mix;
    CreateTimelineObject(CLSID_CMixReader, &mix);
    mix->Attach(tl.p);
    mix->SetFormat(kRate, 2);
    auto reader = CComQIPtr<IAudioReader>(mix);
    SAFEARRAY* block = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(kBlock * 2));
    for (auto _ : state) {
        ULONGLONG h = 0;
        reader->OpenDevice(&h);
        for (std::int64_t done = 0; done < kFrames; done += kBlock)
            reader->ReadAudio(h, block);
        reader->CloseDevice(h);
    }
    SafeArrayDestroy(block);
    state.counters["tracks_x_rt"] = benchmark::Counter(
        static_cast<double>(tracks * kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    tl->Clear();
}

// Each track rendered once by the engine to a float WAV file; sox then only mixes.
void BM_SoxMix(benchmark::State& state)
{
    if (std::system("sox --version > /dev/null 2>&1") != 0) {
        state.SkipWithError("sox is not installed");
        return;
    }
    const int tracks = static_cast<int>(state.range(0));
    TempDir dir;
    std::string inputs;
    for (int t = 0; t < tracks; ++t) {
        const auto a = StereoTone(kFrames, 200 + t);
        const std::string path = dir.path + "/t" + std::to_string(t) + ".f32";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(a.data(), sizeof(float), a.size(), f);
        std::fclose(f);
        inputs += " -v " + std::to_string(1.0 / tracks) + " -t f32 -r 44100 -c 2 " + path;
    }
    const std::string cmd = "sox -V1 -m" + inputs + " -t f32 /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("sox failed");
    state.counters["tracks_x_rt"] = benchmark::Counter(
        static_cast<double>(tracks * kSeconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_MixReader)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoxMix)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
