// A steady track read allocates nothing: the global operator new of this test program counts
// what the reading thread allocates, beside the count of SAFEARRAYs the object model made.
#include <gtest/gtest.h>

#include "Curves.h"
#include "timelinetest/Helpers.h"
#include "timelinetest/Sources.h"
#include "TimelineBlocks.h"
#include "testsupport/AllocationCounter.h"

using namespace testing_timeline;

namespace {

void SetCurve(IUnknown* holder, REFGUID g, int points)
{
    engine::CCurve c;
    for (int i = 0; i < points; ++i)
        c.Append(i * 100, 0.5f + 0.5f * static_cast<float>(i % 2));
    engine::CMemoryStream s;
    c.Store(s);
    ASSERT_EQ(CComQIPtr<IAbstractData>(holder)->SetData(g, const_cast<BYTE*>(s.Data()), s.Size()), S_OK);
}

} // namespace

// Overlapping clips (a crossfade), volume, pan and three curves of many points: after the first
// block compiles the track, 1,000 blocks walk the clips, fade, pan, apply the curves and publish
// the meter without allocating.
TEST(Allocations, TrackReaderBlocksWithoutAllocatingAfterTheFirst)
{
    auto timeline = Make<ITimeline>(CLSID_CTimeline);
    auto track = Make<ITimelineTrack>(CLSID_CTimelineTrack);
    ASSERT_EQ(timeline->AddTrack(0, track.p), S_OK);
    for (int c = 0; c < 6; ++c) {
        auto source = ClipSource::Make(std::vector<float>(20000 * 2, 0.1f * static_cast<float>(c + 1)), 2);
        ULONGLONG h = 0;
        ASSERT_EQ(track->AddClip(c * 15000, source.p, &h), S_OK); // each overlaps the next by 5,000
    }
    float volume = 0.8f;
    ASSERT_EQ(CComQIPtr<IAbstractData>(track)->SetData(engine::GUID_TrackVolume, reinterpret_cast<BYTE*>(&volume), 4),
              S_OK);
    SetCurve(track.p, engine::GUID_VolumeCurve, 2000);
    SetCurve(track.p, engine::GUID_PanCurve, 500);
    SetCurve(track.p, engine::GUID_SurroundCurve, 50);

    auto tr = Make<ITrackReader>(CLSID_CTrackReader);
    ASSERT_EQ(tr->Attach(track.p), S_OK);
    ASSERT_EQ(tr->SetFormat(44100, 2), S_OK);
    CComQIPtr<IAudioReader> reader(tr);
    ULONGLONG h = 0;
    ASSERT_EQ(reader->OpenDevice(&h), S_OK);
    com::AudioBlock block;
    SAFEARRAY* psa = block.Array(512 * 2);
    ASSERT_TRUE(psa);
    // The first pass opens a handle on each clip's reader; the counted passes only read.
    for (LONGLONG p = 0; p < 100000; p += 512)
        ASSERT_EQ(reader->ReadAudio(h, psa), S_OK);
    ASSERT_EQ(reader->Seek(h, 0), S_OK);
    {
        testsupport::CountingAllocations counting;
        for (int i = 0; i < 1000; ++i) {
            if (i % 180 == 0) {
                ASSERT_EQ(reader->Seek(h, 0), S_OK);
            }
            ASSERT_EQ(reader->ReadAudio(h, psa), S_OK);
        }
        EXPECT_EQ(counting.Allocations(), 0);
        EXPECT_EQ(counting.Arrays(), 0u);
    }
    EXPECT_EQ(reader->CloseDevice(h), S_OK);
    timeline->Clear();
}
