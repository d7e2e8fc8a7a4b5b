// Read throughput of the audio model in 50 ms stereo blocks, in times real time ("x_rt"):
//   - an edited audio of 1 and of 1,000 segments over in-memory sources: the cost of walking
//     segments should stay of the order of the one-segment read;
//   - one track reader over a clip under a volume curve of 2 and of 2,000 points, and with
//     2 and 200 client data blocks: the per-block cost should not grow with them;
//   - the mix reader over 32 stereo tracks, each two tone clips crossfading under a volume curve.
// After the runs, each figure is printed beside the one this benchmark gave before the model
// published snapshots and compiled tracks (main at 9b143d7), as a ratio; both are milliseconds per 10 s of audio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "ComSupport.h"
#include "com/atl/base.h"
#include "Curves.h"
#include "MixSession.h"
#include "timelinetest/Sources.h"
#include "TimelineBlocks.h"
#include "TimelineObjects.h"

using namespace engine;
using namespace testing_timeline;

namespace {

constexpr std::int64_t kRate = 44100, kSeconds = 10, kFrames = kRate * kSeconds, kBlock = kRate / 20;

struct Block {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(kBlock * 2));
    ~Block() { SafeArrayDestroy(psa); }
};

bool ReadAll(IAudioReader* reader, SAFEARRAY* block)
{
    ULONGLONG h = 0;
    if (FAILED(reader->OpenDevice(&h)))
        return false;
    bool ok = true;
    for (std::int64_t done = 0; done < kFrames && ok; done += kBlock)
        ok = SUCCEEDED(reader->ReadAudio(h, block));
    reader->CloseDevice(h);
    return ok;
}

void Rate(benchmark::State& state)
{
    state.counters["x_rt"] = benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_EditedAudioRead(benchmark::State& state)
{
    const int segments = static_cast<int>(state.range(0));
    std::vector<float> samples(static_cast<std::size_t>(kFrames) * 2, 0.25f);
    CComPtr<MemReader> a = com::atl::NewObject<MemReader>(samples, 2);
    CComPtr<MemReader> b = com::atl::NewObject<MemReader>(samples, 2);
    CComPtr<IEditedAudio> doc;
    if (FAILED(CreateEngineObject(CLSID_CEditedAudio, &doc))) {
        state.SkipWithError("no edited audio");
        return;
    }
    doc->SetFormat(kRate, 2, 16);
    const std::int64_t each = kFrames / segments;
    for (int i = 0; i < segments; ++i)
        doc->AppendSegment(i % 2 ? a.p : b.p, i * each, (i + 1) * each);
    CComQIPtr<IAudioReader> reader(doc.p);
    Block block;
    for (auto _ : state)
        if (!ReadAll(reader, block.psa))
            state.SkipWithError("a read failed");
    Rate(state);
    state.SetLabel(std::to_string(segments) + " segments");
}

void BM_TrackReaderBlock(benchmark::State& state)
{
    const int points = static_cast<int>(state.range(0));
    const int blocks = static_cast<int>(state.range(1));
    CComPtr<ITimeline> timeline;
    CreateTimelineObject(CLSID_CTimeline, &timeline);
    CComPtr<ITimelineTrack> track;
    CreateTimelineObject(CLSID_CTimelineTrack, &track);
    track->AddClip(0, ClipSource::Make(std::vector<float>(static_cast<std::size_t>(kFrames) * 2, 0.25f), 2).p, nullptr);
    CCurve curve;
    for (int i = 0; i < points; ++i)
        curve.Append(kFrames * i / points, 0.5f + 0.5f * static_cast<float>(i % 2));
    CMemoryStream stored;
    curve.Store(stored);
    CComQIPtr<IAbstractData> data(track.p);
    data->SetData(GUID_VolumeCurve, const_cast<BYTE*>(stored.Data()), stored.Size());
    for (int i = 0; i < blocks; ++i) {
        GUID g = {0x5EED0000u + static_cast<unsigned>(i), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        BYTE byte = 1;
        data->SetData(g, &byte, 1);
    }
    CComPtr<ITrackReader> trackReader;
    CreateTimelineObject(CLSID_CTrackReader, &trackReader);
    timeline->AddTrack(99, track.p);
    trackReader->Attach(track.p);
    trackReader->SetFormat(kRate, 2);
    CComQIPtr<IAudioReader> reader(trackReader.p);
    Block block;
    for (auto _ : state)
        if (!ReadAll(reader, block.psa))
            state.SkipWithError("a read failed");
    Rate(state);
    timeline->Clear();
    state.SetLabel(std::to_string(points) + " curve points, " + std::to_string(blocks) + " data blocks");
}

void BM_MixRead(benchmark::State& state)
{
    const int tracks = static_cast<int>(state.range(0));
    CComPtr<ITimeline> timeline = MakeMixSession(tracks, kRate, kFrames);
    CComPtr<IMixReader> mix;
    CreateTimelineObject(CLSID_CMixReader, &mix);
    mix->Attach(timeline.p);
    mix->SetFormat(kRate, 2);
    CComQIPtr<IAudioReader> reader(mix.p);
    Block block;
    for (auto _ : state)
        if (!ReadAll(reader, block.psa))
            state.SkipWithError("a read failed");
    Rate(state);
    timeline->Clear();
    state.SetLabel(std::to_string(tracks) + " tracks");
}

// Milliseconds per 10 s of audio that this benchmark measured before, by run name.
const std::map<std::string, double>& Before()
{
    static const std::map<std::string, double> before = {
        {"BM_EditedAudioRead/1", 1.31},       {"BM_EditedAudioRead/1000", 3.22},   {"BM_TrackReaderBlock/2/2", 7.48},
        {"BM_TrackReaderBlock/2000/2", 29.5}, {"BM_TrackReaderBlock/2/200", 8.32}, {"BM_MixRead/32", 174.0},
    };
    return before;
}

// The console's report, and each run's time kept for the comparison.
class Keeping : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                after[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> after;
};

} // namespace

BENCHMARK(BM_EditedAudioRead)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackReaderBlock)->Args({2, 2})->Args({2000, 2})->Args({2, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixRead)->Arg(32)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Keeping reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n%-30s %12s %12s %14s\n", "ms per 10 s of audio", "before", "after", "before/after");
    for (const auto& [name, before] : Before()) {
        const auto it = reporter.after.find(name);
        if (it == reporter.after.end())
            continue;
        std::printf("%-30s %12.2f %12.2f %14.2f\n", name.c_str(), before, it->second, before / it->second);
    }
    return 0;
}
