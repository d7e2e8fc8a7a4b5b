// Editing cost against document length: cut, paste and undo in a one-minute and a one-hour
// stereo document with the same edit history. Edits relink segments, so both rows should show
// times of the same order; a cost that grows with the audio shows up as a large ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "EditedContent.h"

namespace {

struct Reader {
    std::int32_t rate = 44100;
    std::int16_t channels = 2;
};
using ReaderRef = std::shared_ptr<Reader>;
struct Anchor {
    std::int64_t position = 0, duration = 0;
    bool region = false;
};
using AnchorRef = std::shared_ptr<Anchor>;

struct Ops {
    void GetFormat(const ReaderRef& r, std::int32_t* rate, std::int16_t* ch) const
    {
        *rate = r->rate;
        *ch = r->channels;
    }
    std::int64_t Position(const AnchorRef& a) const { return a->position; }
    void SetPosition(const AnchorRef& a, std::int64_t p) const { a->position = p; }
    bool Duration(const AnchorRef& a, std::int64_t* d) const
    {
        *d = a->duration;
        return a->region;
    }
    void SetDuration(const AnchorRef& a, std::int64_t d) const { a->duration = d; }
    AnchorRef Duplicate(const AnchorRef& a) const { return std::make_shared<Anchor>(*a); }
};
using Content = engine::TEditedContent<ReaderRef, AnchorRef, Ops>;

// A refused edit means the document is not the one being measured: stop rather than time it.
void Require(HRESULT hr, const char* what)
{
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s failed: 0x%08x\n", what, static_cast<unsigned>(hr));
        std::exit(1);
    }
}

// A document of the given length imported as one pooled stretch, then edited 100 times, with
// 20 markers.
std::unique_ptr<Content> MakeDocument(std::int64_t minutes)
{
    auto doc = std::make_unique<Content>();
    const std::int64_t frames = minutes * 60 * 44100;
    auto pool = std::make_shared<Reader>();
    Require(doc->AppendSegment(pool, 0, frames), "append");
    auto other = std::make_shared<Reader>();
    for (int i = 0; i < 100; ++i)
        Require(doc->InsertSegment(frames / 101 * (i + 1), other, 0, 4410), "insert");
    for (int i = 0; i < 20; ++i)
        doc->Anchors().Add(std::make_shared<Anchor>(Anchor{frames / 21 * (i + 1), 44100, i % 2 == 0}));
    return doc;
}

void CutPasteUndo(Content& doc)
{
    const std::int64_t length = doc.GetLength();
    const std::u16string name = u"Cut";
    Content clip;
    Require(doc.InitChange(true, &name, [] {}), "begin change");
    doc.Copy(clip, length / 3, length / 3 + 44100);
    Require(doc.Delete(length / 3, length / 3 + 44100), "delete");
    doc.Insert(length / 2, clip);
    Require(doc.RollbackChange(), "undo");
}

void BM_CutPasteUndo(benchmark::State& state)
{
    auto doc = MakeDocument(state.range(0));
    for (auto _ : state)
        CutPasteUndo(*doc);
    state.SetLabel(std::to_string(state.range(0)) + " min, " + std::to_string(doc->Segments().Segments().size()) +
                   " segments");
}
BENCHMARK(BM_CutPasteUndo)->Arg(1)->Arg(60)->Unit(benchmark::kMicrosecond);

double TimePerEdit(std::int64_t minutes)
{
    auto doc = MakeDocument(minutes);
    const int rounds = 2000;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        CutPasteUndo(*doc);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / rounds;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    const double minute = TimePerEdit(1), hour = TimePerEdit(60);
    std::printf("cut+paste+undo: 1 min %.1f us, 60 min %.1f us, ratio %.2f\n", minute, hour, hour / minute);
    benchmark::Shutdown();
    return 0;
}
