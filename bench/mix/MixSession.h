// The session the mix benchmarks read: stereo tracks of two tone clips each, crossfading for
// half a second in the middle, under a volume curve that rises and falls.
#pragma once

#include <vector>

#include "ComSupport.h"
#include "Curves.h"
#include "timelinetest/Sources.h"
#include "TimelineBlocks.h"
#include "TimelineObjects.h"

inline std::vector<float> StereoTone(std::int64_t frames, double hz)
{
    const auto mono = testing_timeline::Tone(static_cast<std::size_t>(frames), hz, 0.1f);
    std::vector<float> out(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i)
        out[2 * i] = out[2 * i + 1] = mono[i];
    return out;
}

inline CComPtr<ITimeline> MakeMixSession(int tracks, std::int64_t rate, std::int64_t frames)
{
    using namespace engine;
    CComPtr<ITimeline> tl;
    (void)CreateTimelineObject(CLSID_CTimeline, &tl); // a benchmark without one fails its reads
    CCurve curve;
    curve.Append(0, 0.2f);
    curve.Append(frames / 2, 1.0f);
    curve.Append(frames, 0.5f);
    CMemoryStream stored;
    curve.Store(stored);
    for (int t = 0; t < tracks; ++t) {
        CComPtr<ITimelineTrack> track;
        (void)CreateTimelineObject(CLSID_CTimelineTrack, &track);
        const std::int64_t half = frames / 2 + rate / 4;
        track->AddClip(0, testing_timeline::ClipSource::Make(StereoTone(half, 200 + t), 2).p, nullptr);
        track->AddClip(frames - half, testing_timeline::ClipSource::Make(StereoTone(half, 300 + t), 2).p, nullptr);
        CComQIPtr<IAbstractData>(track)->SetData(GUID_VolumeCurve, const_cast<BYTE*>(stored.Data()), stored.Size());
        tl->AddTrack(99, track.p);
    }
    return tl;
}
