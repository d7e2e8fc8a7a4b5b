// The track reader: fade shapes, crossfades, gaps and looping sources, pan laws, automation,
// mute and solo, meters, and the same samples whatever the block size.
#include <cstring>
#include <random>

#include "Curves.h"
#include "Fades.h"
#include "timelinetest/Helpers.h"
#include "LiveObjects.h"
#include "timelinetest/Sources.h"
#include "TimelineBlocks.h"
#include "TrackReader.h"

using namespace engine;
using namespace testing_timeline;

namespace {

// Plays short synthetic clips through a track reader and compares the samples with values worked
// out by hand or taken from the fade mappers. Session builds the timeline and its tracks, Clip
// places a source on a track, and Read pulls frames in blocks of chosen sizes. Volume, pan,
// curves, mute and solo travel as raw data blocks set on a source, track or timeline through
// SetData. Session::Read opens a new reader for each call, so settings changed between two calls
// are in place before the second reader opens.
template <class T> void Set(IUnknown* holder, REFGUID g, const T& value)
{
    CComQIPtr<IAbstractData>(holder)->SetData(g, reinterpret_cast<BYTE*>(const_cast<T*>(&value)), sizeof(T));
}

// The points go through CCurve's own Store, so the block has the form that a stored curve has. An
// empty list still produces a block, which is a different case from removing the block with a null
// pointer and size 0.
void SetCurve(IUnknown* holder, REFGUID g, std::initializer_list<std::pair<std::int64_t, float>> points)
{
    CCurve c;
    for (const auto& p : points)
        c.Append(p.first, p.second);
    CMemoryStream s;
    c.Store(s);
    CComQIPtr<IAbstractData>(holder)->SetData(g, const_cast<BYTE*>(s.Data()), s.Size());
}

// Each test gets its own timeline with mono output and one track unless it asks for more.
struct Session {
    CComPtr<ITimeline> timeline = Make<ITimeline>(CLSID_CTimeline);
    std::vector<CComPtr<ITimelineTrack>> tracks;
    SHORT channels;

    explicit Session(SHORT ch = 1, int trackCount = 1) : channels(ch)
    {
        for (int i = 0; i < trackCount; ++i) {
            tracks.push_back(Make<ITimelineTrack>(CLSID_CTimelineTrack));
            timeline->AddTrack(99, tracks.back().p);
        }
    }
    // Clear breaks the references between timeline and tracks so that both can be freed.
    ~Session() { timeline->Clear(); }
    // A shape of -2 sets no transition block, because -1 is itself a value under test. A negative
    // length keeps the bounds AddClip gave, while 0 or more replaces them and may exceed the
    // source, which then repeats.
    ULONGLONG Clip(LONGLONG at, std::vector<float> samples, SHORT ch = 1, int track = 0, std::int16_t shape = -2,
                   LONGLONG length = -1)
    {
        auto src = ClipSource::Make(std::move(samples), ch);
        if (shape != -2)
            Set(src.p, GUID_TransitionShape, shape);
        ULONGLONG h = 0;
        tracks[track]->AddClip(at, src.p, &h);
        if (length >= 0)
            tracks[track]->SetClipBounds(h, at, at + length);
        return h;
    }
    // Returns the reader attached and with its format set but not yet opened; the caller opens and
    // closes it.
    CComPtr<IAudioReader> Reader(int track = 0)
    {
        auto r = Make<ITrackReader>(CLSID_CTrackReader);
        r->Attach(tracks[track].p);
        r->SetFormat(44100, channels);
        return CComQIPtr<IAudioReader>(r);
    }
    // Reads frames [from, from + total) in blocks of the given sizes (cycled).
    std::vector<float> Read(std::int64_t from, std::int64_t total, std::vector<std::int64_t> blocks = {}, int track = 0,
                            HRESULT* result = nullptr)
    {
        auto r = Reader(track);
        ULONGLONG h = 0;
        EXPECT_EQ(r->OpenDevice(&h), S_OK);
        r->Seek(h, from);
        // With no sizes given, the whole range is read as one block. Given sizes must be positive,
        // or the loop would not advance.
        if (blocks.empty())
            blocks = {total};
        std::vector<float> out;
        for (std::size_t k = 0; static_cast<std::int64_t>(out.size()) < total * channels; ++k) {
            // The last block is cut to what remains: 500 frames in blocks of 64 make seven full
            // blocks and one of 52.
            const std::int64_t n =
                std::min(blocks[k % blocks.size()], total - static_cast<std::int64_t>(out.size()) / channels);
            SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n * channels));
            const HRESULT hr = r->ReadAudio(h, sa);
            // Each block overwrites the status, so the caller sees that of the last one.
            if (result)
                *result = hr;
            float* p = nullptr;
            SafeArrayAccessData(sa, reinterpret_cast<void**>(&p));
            out.insert(out.end(), p, p + n * channels);
            SafeArrayUnaccessData(sa);
            SafeArrayDestroy(sa);
        }
        r->CloseDevice(h);
        return out;
    }
};

} // namespace

TEST(Fades, FiveShapesAndTheirEnds)
{
    // The columns hold both mappings at positions 0 and 1, then the fade-in halfway. Shape 3 stops
    // short of its ends, at 0.9 and 0.01. The unknown shapes 7 and -1 behave like shape 0.
    struct Case {
        std::int16_t shape;
        float in0, in1, out0, out1, inHalf;
    } cases[] = {
        {0, 0, 1, 1, 0, std::sqrt(0.5f)},
        {1, 0, 1, 1, 0, 0.5f},
        {2, 0, 1, 1, 0, 0.5f},
        {3, 0, 0.9f, 1, 0.01f, 0.9f - 0.8f}, // 1 - sqrt(10^-1)
        {4, 0, 1, 1, 0, 1.0f - std::sqrt(0.5f * std::log10(50.5f))},
        {7, 0, 1, 1, 0, std::sqrt(0.5f)},
        {-1, 0, 1, 1, 0, std::sqrt(0.5f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const auto m = CreateTransitionMapper(c.shape);
        EXPECT_NEAR(m->MapFadeIn(0), c.in0, 1e-6);
        EXPECT_NEAR(m->MapFadeIn(1), c.in1, 1e-6);
        EXPECT_NEAR(m->MapFadeOut(0), c.out0, 1e-6);
        EXPECT_NEAR(m->MapFadeOut(1), c.out1, 1e-6);
        // Halfway, shape 3 gives 1 - sqrt(0.1), about 0.684, and shape 4 gives about 0.077.
        if (c.shape != 3)
            EXPECT_NEAR(m->MapFadeIn(0.5f), c.inHalf, 1e-6);
        else
            EXPECT_NEAR(m->MapFadeIn(0.5f), 1.0f - std::sqrt(0.1f), 1e-6);
    }
}

TEST(TrackReader, CrossfadesInEveryShape)
{
    // Outgoing clip of 1.0 over [0, 300), incoming clip of 2.0 over [200, 500): overlap 100.
    for (std::int16_t shape : {0, 1, 2, 3, 4, 7, -1}) {
        SCOPED_TRACE(shape);
        Session s;
        s.Clip(0, Constant(300, 1, 1.0f));
        // The incoming clip's source carries the shape, and it governs both sides of the overlap.
        s.Clip(200, Constant(300, 1, 2.0f), 1, 0, shape == 0 ? -2 : shape); // shape 0: no block at all
        // Blocks of 64 put a boundary at frame 256, inside the overlap, so the fade has to carry
        // on from one block to the next.
        const auto out = s.Read(0, 500, {64});
        const auto m = CreateTransitionMapper(shape);
        EXPECT_FLOAT_EQ(out[199], 1.0f);
        for (int f = 200; f < 300; ++f) {
            // The position runs from 0 at frame 200 to 0.99 at frame 299. Frame 300 lies past the
            // overlap and plays at full level, even for shape 3, whose fade-in ends at 0.9.
            const float x = static_cast<float>(f - 200) / 100.0f;
            ASSERT_NEAR(out[f], m->MapFadeOut(x) + 2.0f * m->MapFadeIn(x), 1e-6) << f;
        }
        EXPECT_FLOAT_EQ(out[300], 2.0f);
        if (shape == 2) {
            EXPECT_FLOAT_EQ(out[250], 0.5f + 1.0f); // both at 0.5
        }
    }
}

TEST(TrackReader, GapsLoopsAndUnreadableSources)
{
    Session s;
    std::vector<float> ramp = {1, 2, 3, 4};
    s.Clip(10, ramp, 1, 0, -2, 10); // 10 frames of a 4-frame source: it repeats
    const auto h = s.Clip(30, ramp, 1, 0, -2, 4);
    // Offset -1 wraps to the last of the four frames, so the clip plays 4, 1, 2, 3.
    s.tracks[0]->SetClipStartOffset(h, -1); // a negative offset still lands inside the source
    s.Clip(40, {}, 1, 0, -2, 5); // an empty source stays silent
    // It covers frames -3 to 1 with 1, 2, 3, 4, 1, so the timeline's frames 0 and 1 hold the final
    // 4 and 1.
    s.Clip(-3, ramp, 1, 0, -2, 5); // begins before the timeline: only its tail is heard
    // Blocks of 7 split the repeating clip at frame 14, so the loop position has to survive a
    // block boundary.
    const auto out = s.Read(0, 50, {7});
    const std::vector<float> expect = {4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 4, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(out, expect);

    // A source that cannot be read falls silent without failing the block, and the clip after it
    // still plays.
    Session bad;
    auto src = ClipSource::Make(Constant(10, 1, 1), 1);
    static_cast<ClipSource*>(src.p)->Reader()->fail = true;
    bad.tracks[0]->AddClip(0, src.p, nullptr);
    bad.Clip(10, Constant(10, 1, 0.5f));
    // Preset to a failure, so S_OK has to come from the read.
    HRESULT hr = E_FAIL;
    const auto mixed = bad.Read(0, 20, {}, 0, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(mixed[5], 0.0f);
    EXPECT_EQ(mixed[15], 0.5f);

    // A source reader that shrinks the array it was given is never read past the new end.
    Session shrunk;
    auto small = ClipSource::Make(Constant(4096, 1, 1), 1);
    static_cast<ClipSource*>(small.p)->Reader()->shrink = true;
    shrunk.tracks[0]->AddClip(0, small.p, nullptr);
    const auto quiet = shrunk.Read(0, 4096, {}, 0, &hr);
    EXPECT_EQ(hr, S_OK);
    // The source holds 1.0 throughout, but the whole block comes out as zeros.
    EXPECT_EQ(quiet, std::vector<float>(4096, 0.0f));
}

TEST(TrackReader, PanLawsAndChannelMapping)
{
    // x runs from left to right and y from back to front; a channel of 0 or more picks one output
    // and -1 picks none. Panning lowers the far side and leaves the near side alone: x = 0.5 at
    // volume 0.8 gives (1 - 0.5) * 0.8 = 0.4 on the left and 0.8 on the right.
    struct Case {
        const char* what;
        SHORT channels;
        float x, y;
        std::int16_t channel;
        float volume;
        std::vector<float> gains;
    } cases[] = {
        {"mono", 1, 0.7f, 0, -1, 0.5f, {0.5f}},
        {"stereo centre has no dip", 2, 0, 0, -1, 0.8f, {0.8f, 0.8f}},
        {"stereo half right", 2, 0.5f, 0, -1, 0.8f, {0.4f, 0.8f}},
        {"stereo hard right", 2, 1, 0, -1, 1, {0, 1}},
        {"5.1 front left", 6, -1, 1, -1, 1, {1, 0, 0, 1, 0, 0}},
        {"5.1 back", 6, 0, -1, -1, 1, {0, 0, 1, 1, 1, 1}},
        {"7.1 centre", 8, 0, 0, -1, 1, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"one output channel, volume ignored", 6, 0, 0, 3, 0.25f, {0, 0, 0, 1, 0, 0}},
        {"output channel beyond the count", 2, 0, 0, 5, 1, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s(c.channels);
        s.Clip(0, Constant(8, 1, 1.0f)); // a mono source feeds every output channel
        // The block is packed by hand: x at byte 0, y at byte 4, the channel as 16 bits at byte 8,
        // and the remaining two bytes zero.
        std::uint8_t pan[12] = {};
        std::memcpy(pan, &c.x, 4);
        std::memcpy(pan + 4, &c.y, 4);
        std::memcpy(pan + 8, &c.channel, 2);
        CComQIPtr<IAbstractData>(s.tracks[0])->SetData(GUID_TrackPan, pan, 12);
        Set(s.tracks[0].p, GUID_TrackVolume, c.volume);
        const auto out = s.Read(0, 4);
        // Compares frame 2 of the four that were read, where output j sits at 2 * channels + j.
        for (SHORT j = 0; j < c.channels; ++j)
            EXPECT_FLOAT_EQ(out[2 * c.channels + j], c.gains[j]) << j;
    }
    // A stereo source feeds even outputs from its left and odd ones from its right.
    Session quad(4);
    quad.Clip(0, {0.1f, 0.2f, 0.1f, 0.2f}, 2);
    const auto out = quad.Read(0, 1);
    EXPECT_EQ(out, (std::vector<float>{0.1f, 0.2f, 0.1f, 0.2f}));
}

TEST(TrackReader, AutomationCurves)
{
    Session s(2);
    s.Clip(0, Constant(2000, 1, 1.0f));
    // Between points the gain is interpolated linearly, so frame 250 has 0.25. Past the last point
    // the final value holds, as frame 1500 shows.
    SetCurve(s.tracks[0].p, GUID_VolumeCurve, {{0, 0.0f}, {1000, 1.0f}});
    auto out = s.Read(0, 2000);
    EXPECT_NEAR(out[500 * 2], 0.5f, 1e-6);
    EXPECT_NEAR(out[250 * 2 + 1], 0.25f, 1e-6);
    EXPECT_FLOAT_EQ(out[1500 * 2], 1.0f);

    // Pan automation: 0 is hard left, 1 hard right.
    CComQIPtr<IAbstractData>(s.tracks[0])->SetData(GUID_VolumeCurve, nullptr, 0);
    SetCurve(s.tracks[0].p, GUID_PanCurve, {{0, 0.0f}, {1000, 1.0f}});
    // 1001 frames include frame 1000, the last point of the curve, whose samples are at 2000 and
    // 2001.
    out = s.Read(0, 1001);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2000], 0.0f);
    EXPECT_FLOAT_EQ(out[2001], 1.0f);
    // A volume curve with no points, or a damaged front-back curve on stereo, leaves the gain
    // alone.
    CComQIPtr<IAbstractData>(s.tracks[0])->SetData(GUID_PanCurve, nullptr, 0);
    SetCurve(s.tracks[0].p, GUID_VolumeCurve, {});
    std::uint8_t damaged[9] = {1, 0xFF, 0xFF, 0, 0, 7, 7, 7, 7};
    CComQIPtr<IAbstractData>(s.tracks[0])->SetData(GUID_SurroundCurve, damaged, sizeof damaged);
    out = s.Read(0, 10);
    EXPECT_FLOAT_EQ(out[6], 1.0f);
}

TEST(TrackReader, MuteSoloAndMeters)
{
    Session s(1, 2);
    s.Clip(0, Constant(10, 1, 0.5f), 1, 0);
    s.Clip(0, Constant(10, 1, -0.25f), 1, 1);
    // Each call registers the track anew, so t1 and gone are separate tokens for the same track,
    // and revoking gone leaves t1 valid.
    auto trackToken = [&](int i) { return RegisterLiveObject(s.tracks[i].p); };
    const std::uint64_t t0 = trackToken(0), t1 = trackToken(1);
    const std::uint64_t gone = trackToken(1);
    RevokeLiveObject(gone);
    // Solo outranks mute, and a token that no longer resolves counts as no solo, so a revoked one
    // does not silence the other tracks.
    struct Case {
        const char* what;
        std::uint8_t mute0;
        std::uint64_t solo;
        float heard0, heard1;
    } cases[] = {
        {"nothing set", 0, 0, 0.5f, -0.25f},
        {"muted", 1, 0, 0, -0.25f},
        {"soloed and muted is heard", 1, t0, 0.5f, 0},
        {"the other track soloed", 0, t1, 0, -0.25f},
        {"a solo token that names nothing", 0, gone, 0.5f, -0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Set(s.tracks[0].p, GUID_TrackMute, c.mute0);
        Set(s.timeline.p, GUID_TimelineSolo, c.solo);
        EXPECT_EQ(s.Read(0, 4, {}, 0)[3], c.heard0);
        EXPECT_EQ(s.Read(0, 4, {}, 1)[3], c.heard1);
    }
    RevokeLiveObject(t0);
    RevokeLiveObject(t1);

    // The meter holds the last block's start and peak; the reader leaves it alone when held.
    Set(s.timeline.p, GUID_TimelineSolo, std::uint64_t{0});
    Set(s.tracks[0].p, GUID_TrackMute, std::uint8_t{0});
    auto r = s.Reader(1);
    ULONGLONG h = 0;
    r->OpenDevice(&h);
    r->Seek(h, 4);
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, 3);
    r->ReadAudio(h, sa);
    std::uint8_t meter[16];
    CComQIPtr<IAbstractData>(s.tracks[1])->GetData(GUID_TrackMeter, meter, 16);
    // The block starts at the frame sought, 4. The peak is an absolute value, so samples of -0.25
    // report 0.25.
    EXPECT_EQ(win::ReadLE64(meter), 4u);
    EXPECT_EQ(win::ReadLEFloat(meter + 8), 0.25f);
    Set(s.tracks[1].p, GUID_TrackMeterHold, std::uint8_t{1});
    // The leading 9 is a marker; it is still there after the next block if the reader left the
    // meter alone.
    std::uint8_t mine[16] = {9};
    CComQIPtr<IAbstractData>(s.tracks[1])->SetData(GUID_TrackMeter, mine, 16);
    r->ReadAudio(h, sa);
    CComQIPtr<IAbstractData>(s.tracks[1])->GetData(GUID_TrackMeter, meter, 16);
    EXPECT_EQ(meter[0], 9);
    // Seeking to 4 and reading two blocks of 3 frames gives position 10.
    EXPECT_EQ(r->CloseDevice(h), S_OK); // closing writes position 10 and peak 0 regardless
    CComQIPtr<IAbstractData>(s.tracks[1])->GetData(GUID_TrackMeter, meter, 16);
    EXPECT_EQ(win::ReadLE64(meter), 10u);
    EXPECT_EQ(win::ReadLEFloat(meter + 8), 0.0f);
    SafeArrayDestroy(sa);
}

TEST(TrackReader, RefusesFormatsItCannotMix)
{
    Session s;
    auto r = Make<ITrackReader>(CLSID_CTrackReader);
    r->Attach(s.tracks[0].p);
    ULONGLONG h = 0;
    // One bad value per pair: no sample rate, no channels, and one channel more than the eight
    // used for 7.1 above.
    for (auto [rate, ch] : {std::pair<LONG, SHORT>{0, 2}, {44100, 0}, {44100, 9}}) {
        r->SetFormat(rate, ch);
        EXPECT_EQ(CComQIPtr<IAudioReader>(r)->OpenDevice(&h), E_FAIL);
    }
    auto lone = Make<ITrackReader>(CLSID_CTrackReader);
    lone->SetFormat(44100, 1);
    CComQIPtr<IAudioReader>(lone)->OpenDevice(&h);
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, 4);
    EXPECT_EQ(CComQIPtr<IAudioReader>(lone)->ReadAudio(h, sa), E_FAIL); // no track

    // A format changed after OpenDevice is checked again before a block is mixed.
    s.Clip(0, {0.5f, 0.5f, 0.5f, 0.5f});
    for (SHORT ch : {0, 9, -1}) {
        SCOPED_TRACE(ch);
        auto late = s.Reader();
        ULONGLONG lh = 0;
        ASSERT_EQ(late->OpenDevice(&lh), S_OK);
        CComQIPtr<ITrackReader>(late)->SetFormat(44100, ch);
        EXPECT_EQ(late->ReadAudio(lh, sa), E_FAIL);
        late->CloseDevice(lh);
    }
    SafeArrayDestroy(sa);
}

// Whatever the block sizes, a track reads the same samples: crossfades and curves continue
// across block boundaries.
TEST(TrackReader, BlockSizeDoesNotChangeTheSamples)
{
    // The fixed seed repeats the same rounds on every run with the same standard library.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Session s(2);
        // Shapes -1 to 5 take in the five defined ones and unknown values on either side. A clip
        // begins at 3000 at the latest and lasts at most 3000 frames, so reading 6000 reaches the
        // end of every clip.
        std::uniform_int_distribution<int> pos(0, 3000), len(50, 1500), shape(-1, 5);
        // The bounds are drawn apart from the source length, so clips may be cut short, repeat, or
        // overlap several others.
        for (int c = 0; c < 5; ++c)
            s.Clip(pos(rng), Tone(static_cast<std::size_t>(len(rng)), 200.0 + 50 * c, 0.3f), 1, 0,
                   static_cast<std::int16_t>(shape(rng)), len(rng) * 2);
        SetCurve(s.tracks[0].p, GUID_VolumeCurve, {{100, 0.2f}, {2000, 1.0f}, {2500, 0.5f}});
        SetCurve(s.tracks[0].p, GUID_PanCurve, {{0, 0.0f}, {4000, 1.0f}});
        const auto whole = s.Read(0, 6000);
        // Eight sizes are drawn once and cycled by Read until the 6000 frames are complete.
        std::vector<std::int64_t> blocks;
        std::uniform_int_distribution<int> size(1, 700);
        for (int k = 0; k < 8; ++k)
            blocks.push_back(size(rng));
        const auto pieces = s.Read(0, 6000, blocks);
        ASSERT_EQ(whole.size(), pieces.size());
        for (std::size_t i = 0; i < whole.size(); ++i)
            ASSERT_NEAR(whole[i], pieces[i], 1e-6f) << "sample " << i;
    }
}
