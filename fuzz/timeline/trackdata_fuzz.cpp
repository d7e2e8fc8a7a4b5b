// Input: records of a session's track and clip data, each one byte naming the block (which
// holder and which of the timeline's block types), two bytes of length, then the bytes, as a
// session file carries them: track volume, pan, mute and solo, the volume, pan and front-back
// curves, clip transition shapes. The timeline they describe (two tracks, overlapping clips in
// mono and stereo) is then played through the track readers and the mix reader, at positions
// the curves put anywhere in 64 bits. Every read must answer, and every sample stay in its block.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "timelinetest/Sources.h"
#include "TimelineBlocks.h"
#include "TimelineObjects.h"
#include "TrackReader.h"

using namespace engine;
using namespace testing_timeline;

namespace {

template <class Q> CComPtr<Q> Make(REFCLSID clsid)
{
    CComPtr<Q> q;
    if (FAILED(CreateTimelineObject(clsid, nullptr, ::com::IidOf<Q>(), reinterpret_cast<void**>(&q))))
        std::abort();
    return q;
}

const GUID* const kTrackBlocks[] = {&GUID_TrackVolume, &GUID_TrackPan, &GUID_TrackMute,     &GUID_TimelineSolo,
                                    &GUID_VolumeCurve, &GUID_PanCurve, &GUID_SurroundCurve, &GUID_TransitionShape};

void Play(IAudioReader* r, SHORT channels, LONGLONG from)
{
    ULONGLONG h = 0;
    if (FAILED(r->OpenDevice(&h)))
        return;
    r->Seek(h, from);
    for (ULONG frames : {1u, 333u, 1024u}) {
        SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, frames * static_cast<ULONG>(channels));
        r->ReadAudio(h, sa);
        SafeArrayDestroy(sa);
    }
    r->CloseDevice(h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto timeline = Make<ITimeline>(CLSID_CTimeline);
    std::vector<CComPtr<ITimelineTrack>> tracks;
    std::vector<CComPtr<ITimelineSource>> clips;
    for (int t = 0; t < 2; ++t) {
        tracks.push_back(Make<ITimelineTrack>(CLSID_CTimelineTrack));
        timeline->AddTrack(99, tracks.back().p);
        std::vector<float> samples(static_cast<std::size_t>(3000 * (t + 1)));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(i % 200) / 100.0f - 1.0f;
        for (int c = 0; c < 2; ++c) {
            clips.push_back(ClipSource::Make(samples, static_cast<SHORT>(t + 1)));
            ULONGLONG h = 0;
            tracks.back()->AddClip(c * 2000, clips.back().p, &h);
        }
    }
    // Holders: 0, 1 the tracks; 2..5 the clips' sources.
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t which = data[at];
        std::size_t n = static_cast<std::size_t>(data[at + 1] | (data[at + 2] << 8));
        at += 3;
        if (n > size - at)
            n = size - at;
        const GUID& type = *kTrackBlocks[which % 8];
        const unsigned holder = (which / 8) % 6;
        IUnknown* target = holder < 2 ? static_cast<IUnknown*>(tracks[holder].p) : clips[holder - 2].p;
        if (auto store = CComQIPtr<IAbstractData>(target))
            store->SetData(type, const_cast<BYTE*>(data + at), static_cast<ULONG>(n));
        at += n;
    }
    for (int t = 0; t < 2; ++t) {
        auto reader = Make<ITrackReader>(CLSID_CTrackReader);
        reader->Attach(tracks[static_cast<std::size_t>(t)].p);
        for (SHORT channels : {SHORT{1}, SHORT{2}}) {
            reader->SetFormat(44100, channels);
            Play(CComQIPtr<IAudioReader>(reader).p, channels, 1500);
        }
    }
    auto mix = Make<IMixReader>(CLSID_CMixReader);
    mix->Attach(timeline.p);
    mix->SetFormat(44100, 2);
    Play(CComQIPtr<IAudioReader>(mix).p, 2, 0);
    Play(CComQIPtr<IAudioReader>(mix).p, 2, 5000);
    timeline->Clear();
    return 0;
}
