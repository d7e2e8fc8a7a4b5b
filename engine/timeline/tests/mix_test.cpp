// The mix reader and the transform reader, and the mix checked against sox.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <bit>
#include <cmath>
#include <fstream>

#include "timelinetest/Helpers.h"
#include "LiveObjects.h"
#include "timelinetest/Sources.h"
#include "TimelineBlocks.h"

using namespace engine;
using namespace testing_timeline;

namespace {

// Plays small timelines through the mix and transform readers and compares the samples with values
// worked out by hand or rendered by sox. Mix owns a timeline, adds tracks to it, and opens a new
// mix reader for each Read, so settings changed between two reads take effect in the second.
// Effects reach a track as a block of tokens: a Transform registers its object to get a token,
// Chain packs tokens into bytes, and SetChain stores them on the track. The sox test writes its
// tones as WAV files, repeats the mix with commands, and compares the two frame by frame.
struct Mix {
    CComPtr<ITimeline> timeline = Make<ITimeline>(CLSID_CTimeline);
    std::vector<CComPtr<ITimelineTrack>> tracks;
    // The body runs before the members are released, so the timeline is emptied while the track
    // references are still held.
    ~Mix() { timeline->Clear(); }

    CComPtr<ITimelineTrack> Track(float volume = 1.0f)
    {
        auto t = Make<ITimelineTrack>(CLSID_CTimelineTrack);
        // The gain is stored as the four raw bytes of a float, the same form the master gain takes
        // on the timeline itself.
        CComQIPtr<IAbstractData>(t)->SetData(GUID_TrackVolume, reinterpret_cast<BYTE*>(&volume), 4);
        timeline->AddTrack(99, t.p);
        tracks.push_back(t);
        return t;
    }
    std::vector<float> Read(SHORT channels, std::int64_t frames, std::int64_t block, HRESULT* open = nullptr)
    {
        auto mix = Make<IMixReader>(CLSID_CMixReader);
        mix->Attach(timeline.p);
        mix->SetFormat(44100, channels);
        auto r = CComQIPtr<IAudioReader>(mix);
        ULONGLONG h = 0;
        const HRESULT hr = r->OpenDevice(&h);
        if (open)
            *open = hr;
        std::vector<float> out;
        // out counts interleaved samples, not frames, hence the factor of channels. If the open
        // failed, the loop is skipped and the result is empty.
        while (SUCCEEDED(hr) && static_cast<std::int64_t>(out.size()) < frames * channels) {
            // The last block is cut to what remains: 25 frames in blocks of 10 are read as 10, 10
            // and 5.
            const std::int64_t n = std::min(block, frames - static_cast<std::int64_t>(out.size()) / channels);
            SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n * channels));
            EXPECT_EQ(r->ReadAudio(h, sa), S_OK);
            float* p = nullptr;
            SafeArrayAccessData(sa, reinterpret_cast<void**>(&p));
            // The copy must be made before the unaccess call, after which p may no longer be used.
            out.insert(out.end(), p, p + n * channels);
            SafeArrayUnaccessData(sa);
            SafeArrayDestroy(sa);
        }
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(r->CloseDevice(h), S_OK);
        }
        return out;
    }
};

// A chain block naming the given tokens, with the client's 16 bytes in front of each.
std::vector<BYTE> Chain(std::initializer_list<std::uint64_t> tokens, std::size_t extra = 0)
{
    // An entry is 24 bytes: 16 of filler, then the token with its lowest byte first. Two tokens
    // with extra = 2 give 50 bytes, which ends in a partial entry.
    std::vector<BYTE> b;
    for (std::uint64_t t : tokens) {
        b.insert(b.end(), 16, 0xCC);
        for (int i = 0; i < 8; ++i)
            b.push_back(static_cast<BYTE>(t >> (8 * i)));
    }
    b.insert(b.end(), extra, 0xEE);
    return b;
}

void SetChain(IUnknown* holder, const std::vector<BYTE>& chain)
{
    CComQIPtr<IAbstractData>(holder)->SetData(GUID_TransformChain, const_cast<BYTE*>(chain.data()),
                                              static_cast<LONG>(chain.size()));
}

// The test's own reference keeps the transform alive after its token is revoked.
struct Transform {
    // Declared before t, because members are initialised in declaration order and t is taken from
    // keep.
    CComPtr<TestTransform> keep;
    TestTransform* t;
    std::uint64_t token;
    explicit Transform(float gain, bool half = false)
        : keep(com::atl::NewObject<TestTransform>(gain, half)), t(keep.p)
    {
        token = RegisterLiveObject(t);
    }
    // The token is revoked before keep lets go of the object, so it never outlives what it names.
    // For a transform the test has already revoked, this is a second call.
    ~Transform() { RevokeLiveObject(token); }
};

} // namespace

TEST(MixReader, SumsTracksAndAppliesTheMasterGain)
{
    Mix empty;
    // Starts as a failure, so the S_OK seen below must come from the read.
    HRESULT open = E_FAIL;
    // A timeline without tracks opens normally and plays silence: 10 frames of 2 channels are 20
    // zeros.
    EXPECT_EQ(empty.Read(2, 10, 10, &open), std::vector<float>(20, 0.0f));
    EXPECT_EQ(open, S_OK);

    Mix m;
    m.Track().p->AddClip(0, ClipSource::Make(Constant(100, 1, 0.5f), 1).p, nullptr);
    m.Track().p->AddClip(0, ClipSource::Make(Constant(100, 1, 0.5f), 1).p, nullptr);
    EXPECT_FLOAT_EQ(m.Read(1, 10, 10)[5], 1.0f);
    float master = 0.5f;
    CComQIPtr<IAbstractData>(m.timeline)->SetData(GUID_TrackVolume, reinterpret_cast<BYTE*>(&master), 4);
    // The master gain scales the sum of the tracks: (0.5 + 0.5) * 0.5 = 0.5.
    EXPECT_FLOAT_EQ(m.Read(1, 10, 10)[5], 0.5f);

    auto mix = Make<IMixReader>(CLSID_CMixReader);
    ULONGLONG h = 0;
    EXPECT_EQ(CComQIPtr<IAudioReader>(mix)->OpenDevice(&h), E_FAIL); // nothing attached
    mix->Attach(m.timeline.p);
    EXPECT_EQ(CComQIPtr<IAudioReader>(mix)->OpenDevice(&h), E_FAIL); // no rate yet
    LONGLONG n = 0;
    CComQIPtr<IAudioReader>(mix)->GetSampleCount(&n);
    // The length is known without a format. Both clips start at 0, so they overlap and give 100
    // frames, not 200.
    EXPECT_EQ(n, 100);
}

TEST(TransformReader, RunsTheChainNamedByTokens)
{
    Mix m;
    auto track = m.Track();
    track->AddClip(0, ClipSource::Make(Constant(4000, 1, 1.0f), 1).p, nullptr);
    Transform gain(0.5f), half(2.0f, true), gone(10.0f);
    RevokeLiveObject(gone.token);
    // Two whole entries and a partial one; the revoked token is skipped.
    SetChain(track.p, Chain({gain.token, gone.token, half.token}, 2));
    const auto out = m.Read(1, 200, 100);
    // 1.0 * 0.5 * 2.0 = 1.0, with the revoked gain of 10 left out.
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[199], 1.0f);
    // Two output blocks of 100 frames, each needing two passes because the last transform returns
    // 50 frames per pass: 2 * 2 = 4.
    EXPECT_EQ(gain.t->calls, 4); // half a block per pass: two source blocks per output block
    EXPECT_EQ(gain.t->resets, 1);
    // The object itself is still alive through its keep reference, so a count of 0 shows that the
    // token lookup was what skipped it.
    EXPECT_EQ(gone.t->calls, 0);

    // A chain block of 50 bytes holds two entries; emptying it is heard at the next block.
    auto reader = Make<ITransformReader>(CLSID_CTransformReader);
    CComPtr<MemReader> source = com::atl::NewObject<MemReader>(Constant(1000, 1, 1.0f), 1);
    reader->SetSource(source.p);
    SetChain(track.p, Chain({gain.token, gain.token}, 2));
    reader->LoadTransforms(track.p);
    auto r = CComQIPtr<IAudioReader>(reader);
    ULONGLONG h = 0;
    r->OpenDevice(&h);
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, 8);
    float* p = nullptr;
    r->ReadAudio(h, sa);
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&p));
    // The same token named twice is applied twice: 1.0 * 0.5 * 0.5 = 0.25.
    EXPECT_FLOAT_EQ(p[3], 0.25f);
    SafeArrayUnaccessData(sa);
    // Only the track's block changes here, with no new LoadTransforms call: the reader goes back
    // to the holder for its chain.
    SetChain(track.p, {});
    r->ReadAudio(h, sa);
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&p));
    EXPECT_FLOAT_EQ(p[3], 1.0f);
    SafeArrayUnaccessData(sa);

    // Seek drops what is queued; the transforms keep their state.
    SetChain(track.p, Chain({half.token}));
    // The mix read above has already used this transform, so its count is cleared to show only
    // what Seek does.
    half.t->resets = 0;
    r->ReadAudio(h, sa); // queues the surplus of a source block
    EXPECT_EQ(r->Seek(h, 0), S_OK);
    r->ReadAudio(h, sa);
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&p));
    EXPECT_FLOAT_EQ(p[0], 2.0f);
    SafeArrayUnaccessData(sa);
    EXPECT_EQ(half.t->resets, 0);

    // A transform that resizes the caller's array in place fails the block.
    Transform cutter(1.0f);
    cutter.t->shrinkInPlace = true;
    SetChain(track.p, Chain({cutter.token}));
    EXPECT_EQ(r->ReadAudio(h, sa), E_UNEXPECTED);
    r->CloseDevice(h);
    SafeArrayDestroy(sa);
}

namespace {

void WriteFloatWav(const std::string& path, const std::vector<float>& samples)
{
    std::vector<std::uint8_t> b;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    const auto data = static_cast<std::uint32_t>(samples.size() * 4);
    tag("RIFF");
    // 36 is what follows the RIFF size field besides the samples: 4 for WAVE, 24 for the fmt chunk
    // and 8 for the data chunk's header.
    u32(36 + data);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    // Format tag 3 is IEEE float; the next field is one channel. The samples go out bit for bit,
    // so sox starts from the same values as the timeline.
    u16(3);
    u16(1);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(32);
    tag("data");
    u32(data);
    for (float f : samples)
        u32(std::bit_cast<std::uint32_t>(f));
    WriteAll(path, b);
}

std::string Sox(const std::string& args)
{
    const std::string cmd = "sox " + args + " 2>&1";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[256];
    // The output is read to its end before pclose, which waits for the command to exit. If popen
    // failed, the loop is skipped and rc becomes -1, which fails the check below.
    while (p && std::fgets(buf, sizeof buf, p))
        out += buf;
    const int rc = p ? ::pclose(p) : -1;
    EXPECT_EQ(rc, 0) << cmd << "\n" << out;
    return out;
}

} // namespace

// Three tracks of tones: a plain one at 0.5, a pair of clips crossfading linearly over 0.25 s,
// and a delayed one at 0.8, under a master gain of 0.9; sox mixes the same tones with vol,
// fade and pad. The two agree within 1e-6 (-120 dBFS), the single-precision rounding of the
// gains' products; a fade off by one sample would already differ by about 1e-5.
TEST(MixReader, AgreesWithSox)
{
    ASSERT_EQ(std::system("sox --version > /dev/null 2>&1"), 0) << "sox does not run (the tests' build requires it)";
    TempDir dir;
    const std::int64_t second = 44100, quarter = second / 4;
    const auto a = Tone(second, 440, 0.3f), b = Tone(second, 660, 0.3f), c = Tone(second, 880, 0.3f),
               d = Tone(second / 2, 220, 0.4f);
    Mix m;
    m.Track(0.5f)->AddClip(0, ClipSource::Make(a, 1).p, nullptr);
    auto fading = m.Track();
    fading->AddClip(0, ClipSource::Make(b, 1).p, nullptr);
    auto in = ClipSource::Make(c, 1);
    const std::int16_t linear = 2;
    CComQIPtr<IAbstractData>(in)->SetData(GUID_TransitionShape,
                                          reinterpret_cast<BYTE*>(const_cast<std::int16_t*>(&linear)), 2);
    // The second clip starts at frame 33075 while the first runs to 44100, so they overlap for
    // 11025 frames, the length of the fades given to sox.
    fading->AddClip(second - quarter, in.p, nullptr);
    m.Track(0.8f)->AddClip(second / 3, ClipSource::Make(d, 1).p, nullptr);
    float master = 0.9f;
    CComQIPtr<IAbstractData>(m.timeline)->SetData(GUID_TrackVolume, reinterpret_cast<BYTE*>(&master), 4);
    // The second clip of the fading track ends last: 33075 + 44100 = 77175 frames.
    const std::int64_t total = 2 * second - quarter;
    // 77175 frames are exactly 35 blocks of 2205. The delayed clip starts at 14700, inside the
    // seventh block, so a start away from a block edge is covered too.
    const auto ours = m.Read(1, total, 2205);

    const std::string p = dir.path + "/";
    WriteFloatWav(p + "a.wav", a);
    WriteFloatWav(p + "b.wav", b);
    WriteFloatWav(p + "c.wav", c);
    WriteFloatWav(p + "d.wav", d);
    // The s suffix makes sox count in samples, which keeps the fades and pads free of rounding
    // from seconds.
    const std::string q = std::to_string(quarter) + "s";
    Sox(p + "a.wav " + p + "a2.wav vol 0.5");
    Sox(p + "b.wav " + p + "b2.wav fade t 0 " + std::to_string(second) + "s " + q);
    Sox(p + "c.wav " + p + "c2.wav fade t " + q + " pad " + std::to_string(second - quarter) + "s");
    Sox(p + "d.wav " + p + "d2.wav vol 0.8 pad " + std::to_string(second / 3) + "s");
    // Without an explicit -v 1 on each input, sox would scale the inputs down by their number when
    // mixing. Raw output has no header, so the file is just total * 4 bytes.
    Sox("-m -v 1 " + p + "a2.wav -v 1 " + p + "b2.wav -v 1 " + p + "c2.wav -v 1 " + p +
        "d2.wav -t raw -e floating-point -b 32 " + p + "mix.raw vol 0.9 trim 0 " + std::to_string(total) + "s");
    const auto raw = ReadAll(p + "mix.raw");
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(total) * 4);
    double worst = 0;
    std::int64_t at = 0;
    for (std::int64_t i = 0; i < total; ++i) {
        // The largest difference is kept along with its frame, so that a failure tells where to
        // look: near 33075 for the crossfade, near 14700 for the delayed clip.
        const double diff = std::fabs(win::ReadLEFloat(raw.data() + 4 * i) - ours[static_cast<std::size_t>(i)]);
        if (diff > worst) {
            worst = diff;
            at = i;
        }
    }
    EXPECT_LT(worst, 1e-6) << "at frame " << at;
}
