// A whole session: tracks and clips over pooled audio mixed through an effect chain block by
// block, and the session's blocks stored in a container file, reloaded and stored again.
#include "timelinetest/Helpers.h"
#include "LiveObjects.h"
#include "timelinetest/Sources.h"
#include "TimelineBlocks.h"

using namespace engine;
using namespace testing_timeline;

namespace {

// A stereo signal is written into a pool, read back directly as the reference, and placed on two
// tracks whose mix is compared with sums worked out from that reference. The same timeline is then
// stored, loaded into a new timeline and stored again, and both files must hold the same bytes.
// Store and Load walk the GUID tables below in the same order, so a block added to a table takes
// part in both directions.
const GUID kTrackList = {0x5E551011, 0x0001, 0x0002, {1, 1, 1, 1, 1, 1, 1, 1}};
const GUID kTrackBlocks = {0x5E551011, 0x0003, 0x0004, {2, 2, 2, 2, 2, 2, 2, 2}};
// GUID_TransformChain is in neither table, so Store does not ask for the chain that the test sets
// on a track.
const GUID kTimelineGuids[] = {GUID_TrackVolume, GUID_TimelineSolo};
const GUID kTrackGuids[] = {GUID_TrackVolume, GUID_TrackPan, GUID_TrackMute, GUID_VolumeCurve};

// Owns its SAFEARRAY and destroys it at the end of the scope; psa is lent to the calls and must
// not be freed by them.
struct FloatArray {
    SAFEARRAY* psa;
    explicit FloatArray(const std::vector<float>& v)
        : psa(SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(v.size())))
    {
        float* p = nullptr;
        SafeArrayAccessData(psa, reinterpret_cast<void**>(&p));
        std::copy(v.begin(), v.end(), p);
        SafeArrayUnaccessData(psa);
    }
    explicit FloatArray(std::size_t n) : psa(SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n))) {}
    ~FloatArray() { SafeArrayDestroy(psa); }
    std::vector<float> Values() const
    {
        float* p = nullptr;
        SafeArrayAccessData(psa, reinterpret_cast<void**>(&p));
        // The length is taken from the array as it is after the call and counts floats, not
        // frames.
        std::vector<float> v(p, p + psa->rgsabound[0].cElements);
        SafeArrayUnaccessData(psa);
        return v;
    }
};

// Format, open, write, close and then the reader: the reader is requested once the recording has
// been closed.
CComPtr<IAudioReader> Pooled(const CComPtr<IAudioWriter>& pool, const std::vector<float>& stereo)
{
    EXPECT_EQ(pool->SetFormat(44100, 2), S_OK);
    EXPECT_EQ(pool->OpenDevice(), S_OK);
    FloatArray block(stereo);
    EXPECT_EQ(pool->WriteAudio(block.psa), S_OK);
    EXPECT_EQ(pool->CloseDevice(), S_OK);
    CComPtr<IAudioReader> r;
    EXPECT_EQ(CComQIPtr<IAudioPool>(pool)->CreateLastReader(&r), S_OK);
    return r;
}

std::vector<float> ReadDirect(IAudioReader* r, std::int64_t frames)
{
    ULONGLONG h = 0;
    r->OpenDevice(&h);
    // Two floats per frame, as the audio is interleaved stereo: 44100 frames need 88200 elements.
    FloatArray a(static_cast<std::size_t>(frames * 2));
    r->ReadAudio(h, a.psa);
    r->CloseDevice(h);
    return a.Values();
}

// The timeline's blocks come first, then one outer list holding an inner list of blocks per track.
// A failed ASSERT leaves this function but not the calling test.
void Store(ITimeline* tl, const std::string& path)
{
    auto w = Make<IUBRFWriter>(CLSID_CUBRFWriter);
    ASSERT_EQ(w->Create(Bstr(path)), S_OK);
    for (const GUID& g : kTimelineGuids)
        CComQIPtr<IAbstractData>(tl)->StoreData(g, w.p);
    w->BeginObjectList(kTrackList);
    LONG n = 0;
    tl->GetTrackCount(&n);
    for (LONG i = 0; i < n; ++i) {
        CComPtr<ITimelineTrack> t;
        tl->GetTrack(i, &t);
        w->BeginObjectList(kTrackBlocks);
        for (const GUID& g : kTrackGuids)
            CComQIPtr<IAbstractData>(t)->StoreData(g, w.p);
        w->EndObjectList();
    }
    ASSERT_EQ(w->EndObjectList(), S_OK);
}

CComPtr<ITimeline> Load(const std::string& path)
{
    auto tl = Make<ITimeline>(CLSID_CTimeline);
    auto r = Make<IUBRFReader>(CLSID_CUBRFReader);
    EXPECT_EQ(r->Open(Bstr(path)), S_OK);
    for (const GUID& g : kTimelineGuids)
        CComQIPtr<IAbstractData>(tl)->LoadData(g, r.p);
    ULONG tracks = 0;
    EXPECT_EQ(r->EnterObjectList(kTrackList, VARIANT_TRUE, &tracks), S_OK);
    for (ULONG i = 0; i < tracks; ++i) {
        ULONG count = 0;
        // Each pass enters the next track's list, so the one before must have been exited.
        // Stopping early leaves fewer tracks, which the caller's track count reveals.
        if (r->EnterObjectList(kTrackBlocks, VARIANT_FALSE, &count) != S_OK)
            break;
        auto t = Make<ITimelineTrack>(CLSID_CTimelineTrack);
        for (const GUID& g : kTrackGuids)
            CComQIPtr<IAbstractData>(t)->LoadData(g, r.p);
        // An index past the end appends, which keeps the tracks in file order.
        tl->AddTrack(99, t.p);
        r->ExitObjectList();
    }
    r->ExitObjectList();
    return tl;
}

} // namespace

TEST(Session, MixesPooledAudioThroughEffectsAndStoresItsBlocks)
{
    CComPtr<IAudioWriter> pool = Make<IAudioWriter>(CLSID_CAudioPool);
    std::vector<float> stereo(2 * 44100);
    for (std::size_t f = 0; f < 44100; ++f) {
        // The channels differ in amplitude and frequency, so swapped channels or shifted frames
        // change the result.
        stereo[2 * f] = 0.5f * std::sin(0.03f * static_cast<float>(f));
        stereo[2 * f + 1] = 0.25f * std::cos(0.011f * static_cast<float>(f));
    }
    auto pooled = Pooled(pool, stereo);
    // The reference comes from the pooled reader itself, so a change made by the pool appears on
    // both sides of the comparison.
    const auto direct = ReadDirect(pooled.p, 44100);

    auto tl = Make<ITimeline>(CLSID_CTimeline);
    auto effected = Make<ITimelineTrack>(CLSID_CTimelineTrack), plain = Make<ITimelineTrack>(CLSID_CTimelineTrack);
    tl->AddTrack(99, effected.p);
    tl->AddTrack(99, plain.p);
    effected->AddClip(0, CComPtr<ITimelineSource>(com::atl::NewObject<ClipSource>(pooled).p), nullptr);
    ULONGLONG late = 0;
    plain->AddClip(22050, CComPtr<ITimelineSource>(com::atl::NewObject<ClipSource>(pooled).p), &late);
    // The clip starts at source frame 100 but keeps its length, so its last 100 frames wrap round
    // to source frames 0 to 99.
    plain->SetClipStartOffset(late, 100);
    float quiet = 0.25f;
    CComQIPtr<IAbstractData>(plain)->SetData(GUID_TrackVolume, reinterpret_cast<BYTE*>(&quiet), 4);
    CComPtr<IAudioTransform> gain(com::atl::NewObject<TestTransform>(0.5f).p);
    const std::uint64_t token = RegisterLiveObject(gain.p);
    std::vector<BYTE> chain(24, 0);
    // The token goes in lowest byte first, filling bytes 16 to 23 of the block.
    for (int i = 0; i < 8; ++i)
        chain[16 + i] = static_cast<BYTE>(token >> (8 * i));
    CComQIPtr<IAbstractData>(effected)->SetData(GUID_TransformChain, chain.data(), 24);

    auto mix = Make<IMixReader>(CLSID_CMixReader);
    mix->Attach(tl.p);
    mix->SetFormat(44100, 2);
    auto reader = CComQIPtr<IAudioReader>(mix);
    LONGLONG total = 0;
    reader->GetSampleCount(&total);
    EXPECT_EQ(total, 22050 + 44100);
    ULONGLONG h = 0;
    ASSERT_EQ(reader->OpenDevice(&h), S_OK);
    std::vector<float> out;
    // 441 frames per block divide the 66150 frames of the timeline into exactly 150 reads.
    FloatArray block(2 * 441);
    while (static_cast<LONGLONG>(out.size()) < 2 * total) {
        ASSERT_EQ(reader->ReadAudio(h, block.psa), S_OK);
        const auto v = block.Values();
        out.insert(out.end(), v.begin(), v.end());
    }
    reader->CloseDevice(h);
    // 37 shares no factor with 441, so the checked frames fall at changing positions within the
    // blocks.
    for (std::size_t f = 0; f < static_cast<std::size_t>(total); f += 37)
        for (std::size_t c = 0; c < 2; ++c) {
            const float first = f < 44100 ? 0.5f * direct[2 * f + c] : 0.0f;
            // At frame 30000 the second clip gives source frame 30000 - 22050 + 100 = 8050, scaled
            // by the track volume of 0.25.
            const float second = f >= 22050 ? 0.25f * direct[2 * ((f - 22050 + 100) % 44100) + c] : 0.0f;
            ASSERT_NEAR(out[2 * f + c], first + second, 1e-6f) << f;
        }
    // The chain names the transform by token, so the token stays registered until the last block
    // is read.
    RevokeLiveObject(token);

    TempDir dir;
    // Set after the mix has been compared, because the expected sums contain no master factor.
    float master = 0.8f;
    CComQIPtr<IAbstractData>(tl)->SetData(GUID_TrackVolume, reinterpret_cast<BYTE*>(&master), 4);
    BYTE muted = 1;
    CComQIPtr<IAbstractData>(plain)->SetData(GUID_TrackMute, &muted, 1);
    Store(tl.p, dir.path + "/first");
    auto reloaded = Load(dir.path + "/first");
    LONG tracks = 0;
    reloaded->GetTrackCount(&tracks);
    EXPECT_EQ(tracks, 2);
    Store(reloaded.p, dir.path + "/second");
    EXPECT_EQ(ReadAll(dir.path + "/first"), ReadAll(dir.path + "/second"));
    reloaded->Clear();
    tl->Clear();
}
