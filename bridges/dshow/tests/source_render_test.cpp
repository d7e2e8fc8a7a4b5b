// The engine source and render filters, and the file render filter.
#include <unistd.h>

#include "Fakes.h"
#include "RenderFilter.h"
#include "SourceFilter.h"

using namespace fltest;
using dshowtest::PinOf;
using dshowtest::WaitForEnd;

namespace {

// A source filter created through COM together with its control interface. Tests declare it before
// their TestGraph, so the graph is destroyed first and the filter is still referenced while that
// happens.
struct Source {
    Source()
    {
        // Creation by class ID needs the class keys, so registration comes first.
        RegisterServers();
        filter = Create<IBaseFilter>(CLSID_QuillonSourceFilter);
        filter->QueryInterface(IID_IQuillonSource, reinterpret_cast<void**>(&control));
    }
    CComPtr<IBaseFilter> filter;
    CComPtr<IQuillonSource> control;
};

// Collects the formats the output pin offers, in the pin's order of preference, and checks on the
// way that each is audio with a null subtype and a plain 18-byte WAVEFORMATEX without extra bytes.
std::vector<WAVEFORMATEX> OfferedFormats(IBaseFilter* f)
{
    std::vector<WAVEFORMATEX> out;
    CComPtr<IPin> pin = PinOf(f, PINDIR_OUTPUT);
    CComPtr<IEnumMediaTypes> e;
    pin->EnumMediaTypes(&e);
    AM_MEDIA_TYPE* mt = nullptr;
    while (e->Next(1, &mt, nullptr) == S_OK) {
        EXPECT_EQ(mt->majortype, MEDIATYPE_Audio);
        EXPECT_EQ(mt->subtype, MEDIASUBTYPE_NULL);
        EXPECT_EQ(mt->cbFormat, 18u);
        // Copied by value, since DeleteMediaType frees the format block on the next line.
        out.push_back(*reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat));
        DeleteMediaType(mt);
    }
    return out;
}

TEST(SourceFilter, WithoutReaderOffersFourTypesAndConnectsToTheRenderFilter)
{
    Source s;
    auto formats = OfferedFormats(s.filter);
    ASSERT_EQ(formats.size(), 4u);
    // The expected order is 32-bit float first, then PCM with 24, 16 and 32 bits. Other tests
    // depend on it: one takes formats[2] as 16-bit PCM, another links without a type and counts on
    // float.
    const WORD tags[] = {3, 1, 1, 1}, bits[] = {32, 24, 16, 32};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(formats[i].wFormatTag, tags[i]);
        EXPECT_EQ(formats[i].wBitsPerSample, bits[i]);
        EXPECT_EQ(formats[i].nChannels, 2);
        // By value: the packed formats lie 18 bytes apart, so a reference to a 32-bit field
        // would be misaligned.
        EXPECT_EQ(static_cast<DWORD>(formats[i].nSamplesPerSec), 44100u);
        // Two channels of whole bytes: 24 bits give 24 / 8 * 2 = 6 bytes a frame.
        EXPECT_EQ(formats[i].nBlockAlign, bits[i] / 8 * 2);
    }
    TestGraph g;
    CComPtr<IBaseFilter> render = Create<IBaseFilter>(CLSID_QuillonRenderFilter);
    g.Add(s.filter, u"Source");
    g.Add(render, u"Render");
    EXPECT_EQ(g.Link(s.filter, render), S_OK);
    // With no reader set there is no position to report; the call still succeeds and gives -1.
    LONGLONG p = 0;
    EXPECT_EQ(s.control->GetPosition(&p), S_OK);
    EXPECT_EQ(p, -1);
}

TEST(SourceFilter, MonoReaderAt48kGivesPcm16WithFiftyMillisecondBuffers)
{
    Source s;
    // One second of mono audio: 48000 frames at 48000 Hz.
    auto reader = New<FakeReader>(48000, 1, 48000);
    s.control->SetAudioReader(reader);
    auto formats = OfferedFormats(s.filter);
    ASSERT_EQ(formats.size(), 4u);
    EXPECT_EQ(formats[2].wFormatTag, 1);
    EXPECT_EQ(formats[2].nChannels, 1);
    EXPECT_EQ(formats[2].nBlockAlign, 2);
    EXPECT_EQ(static_cast<DWORD>(formats[2].nAvgBytesPerSec), 96000u);

    TestGraph g;
    dshowtest::Held<CTimedRenderer> sink;
    g.Add(s.filter, u"Source");
    g.Add(sink.filter(), u"Sink");
    CMediaType pcm16;
    dshowtest::MakeAudioType(&pcm16, formats[2]);
    // The source offers its types with a null subtype, so the proposed type is given the same one.
    pcm16.SetSubtype(&MEDIASUBTYPE_NULL);
    ASSERT_EQ(g.Link(s.filter, sink.filter(), &pcm16), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(g.events), EC_COMPLETE);
    // Stop ends the streaming before the sink's fields are read, which is why no lock is taken
    // here.
    g.control->Stop();
    ASSERT_FALSE(sink->lengths.empty());
    // 50 ms of 96000 bytes per second is 4800 bytes. The whole second is 48000 frames of 2 bytes,
    // the 96000 bytes checked next.
    EXPECT_EQ(sink->lengths[0], 4800);
    EXPECT_EQ(sink->data.size(), 96000u);
}

TEST(SourceFilter, ConnectedTypeWithTooFewBytesPerSecondStillEnds)
{
    // A proposed type whose average rate gives buffers smaller than one frame: every
    // sample would hold no frame and the stream would never reach its end.
    Source s;
    auto reader = New<FakeReader>(44100, 2, 100);
    s.control->SetAudioReader(reader);
    TestGraph g;
    dshowtest::Held<CTimedRenderer> sink;
    g.Add(s.filter, u"Source");
    g.Add(sink.filter(), u"Sink");
    WAVEFORMATEX w = dshowtest::MakeWfx(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32);
    // A true rate for this format would be 352800. At 100 bytes per second, 50 ms is 5 bytes, less
    // than one frame of 8.
    w.nAvgBytesPerSec = 100;
    CMediaType mt;
    dshowtest::MakeAudioType(&mt, w);
    ASSERT_EQ(g.Link(s.filter, sink.filter(), &mt), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(g.events), EC_COMPLETE);
    g.control->Stop();
    // All 100 frames arrive, at 8 bytes each, so the low rate costs no audio.
    EXPECT_EQ(sink->data.size(), 100u * 8);
}

TEST(SourceFilter, ConnectedTypesWithPaddedFramesReachTheRendererIntact)
{
    // Proposed types whose block align does not match the samples: each frame's samples at
    // the frame's start, so the engine render filter reads back what the reader gave.
    struct Case {
        WORD tag, bits, blockAlign;
        float tolerance;
    } cases[] = {{WAVE_FORMAT_IEEE_FLOAT, 32, 12, 0.0f},
                 {WAVE_FORMAT_PCM, 16, 6, 1.0f / 16384},
                 // Narrower than the samples: both sides step by the samples' own width.
                 {WAVE_FORMAT_PCM, 16, 2, 1.0f / 16384}};
    // Each case builds its own source, graph and renderer, because the connected type and the
    // stream position belong to them. Two float samples take 8 bytes, so a block align of 12
    // leaves 4 bytes of padding; two 16-bit samples take 4, so 6 leaves 2, and 2 is less than the
    // samples need.
    for (const Case& c : cases) {
        Source s;
        auto reader = New<FakeReader>(44100, 2, 3000);
        s.control->SetAudioReader(reader);
        TestGraph g;
        CComPtr<IBaseFilter> render = Create<IBaseFilter>(CLSID_QuillonRenderFilter);
        CComPtr<IQuillonRenderer> rc;
        render->QueryInterface(IID_IQuillonRenderer, reinterpret_cast<void**>(&rc));
        auto writer = New<FakeWriter>();
        rc->SetAudioWriter(writer);
        g.Add(s.filter, u"Source");
        g.Add(render, u"Render");
        WAVEFORMATEX w = dshowtest::MakeWfx(c.tag, 2, 44100, c.bits);
        w.nBlockAlign = c.blockAlign;
        // The rate is kept consistent with the altered block align, so that only the frame layout
        // is unusual.
        w.nAvgBytesPerSec = c.blockAlign * 44100u;
        CMediaType mt;
        dshowtest::MakeAudioType(&mt, w);
        ASSERT_EQ(g.Link(s.filter, render, &mt), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        EXPECT_EQ(WaitForEnd(g.events), EC_COMPLETE);
        g.control->Stop();
        // The count is checked first, as an ASSERT, because the loop below indexes up to frame
        // 2994. A renderer that stepped by the wrong width would already give another count.
        ASSERT_EQ(writer->data.size(), 3000u * 2) << c.blockAlign;
        // Frames 0, 499, 998 and so on to 2994 sample the whole stream. PCM is allowed an error of
        // 1/16384, two steps of a 16-bit sample, while float must match exactly.
        for (std::size_t j = 0; j < 3000; j += 499)
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_NEAR(writer->data[j * 2 + ch], FakeReader::Value(static_cast<LONGLONG>(j), ch), c.tolerance)
                    << "block align " << c.blockAlign << " frame " << j;
    }
}

TEST(SourceFilter, RangeIsCutIntoTimedSamplesThenEndsOrLoops)
{
    for (SHORT loop : {0, 1}) {
        SCOPED_TRACE(loop);
        Source s;
        auto reader = New<FakeReader>(44100, 2, 200000);
        s.control->SetAudioReader(reader);
        s.control->SetLoop(loop);
        // Both ranges end well before the reader's 200000 frames, so it is the range that ends or
        // wraps the stream and not the end of the reader's audio.
        s.control->SetRange(0, loop ? 5000 : 100000);
        TestGraph g;
        // The looping stream has no end of its own, so its sink gets a small limit of 6; the other
        // limit is far above the 46 samples expected.
        dshowtest::Held<CTimedRenderer> sink(loop ? 6 : 1 << 30);
        g.Add(s.filter, u"Source");
        g.Add(sink.filter(), u"Sink");
        ASSERT_EQ(g.Link(s.filter, sink.filter()), S_OK); // IEEE float stereo, the first type
        ASSERT_EQ(g.control->Run(), S_OK);
        if (!loop) {
            EXPECT_EQ(WaitForEnd(g.events), EC_COMPLETE);
        } else {
            // The count changes on the streaming thread, so each look at it takes the sink's lock.
            // The lock is dropped between looks, or the sink could not record the next sample.
            auto seen = [&] {
                std::lock_guard<std::mutex> lock(sink->m);
                return sink->samples;
            };
            // Waits for up to 2000 * 10 ms = 20 seconds, then goes on; the size check below
            // catches a stream that stalled.
            for (int i = 0; i < 2000 && seen() < 6; ++i)
                usleep(10000);
        }
        g.control->Stop();
        std::lock_guard<std::mutex> lock(sink->m);
        if (!loop) {
            ASSERT_EQ(sink->lengths.size(), 46u); // 45 of 2205 frames and one of 775
            // Times are in units of 100 ns: 2205 frames at 44100 Hz last 50 ms, which is 500000.
            // Each sample starts where the one before it stopped.
            EXPECT_EQ(sink->times[0], std::make_pair(REFERENCE_TIME{0}, REFERENCE_TIME{500000}));
            EXPECT_EQ(sink->times[1], std::make_pair(REFERENCE_TIME{500000}, REFERENCE_TIME{1000000}));
            EXPECT_EQ(sink->lengths.back(), 775 * 8);
            // The samples are the reader's, frame for frame.
            const float* f = reinterpret_cast<const float*>(sink->data.data());
            // The right channel of the last frame in the range. Matching it shows that no frame
            // was lost or repeated at any of the 45 joins before it.
            EXPECT_EQ(f[2 * 99999 + 1], FakeReader::Value(99999, 1));
        } else {
            ASSERT_GE(sink->lengths.size(), 4u);
            // A range of 5000 frames is cut into 2205, 2205 and 5000 - 4410 = 590 frames. The next
            // sample is full again, so a sample is not filled up across the wrap.
            EXPECT_EQ(sink->lengths[0], 2205 * 8);
            EXPECT_EQ(sink->lengths[2], 590 * 8); // cut at the range end
            EXPECT_EQ(sink->lengths[3], 2205 * 8);
            // Time stamps go on across the wrap; the reader is sought back to the start.
            EXPECT_EQ(sink->times[3].first, sink->times[2].second);
            const float* f = reinterpret_cast<const float*>(sink->data.data());
            // Frame 5000 of the output is the first after the wrap and has to equal frame 0 of the
            // reader.
            EXPECT_EQ(f[2 * 5000], FakeReader::Value(0, 0));
        }
    }
}

TEST(SourceFilter, SetPositionWrapsIntoTheRange)
{
    Source s;
    // With the range 100 to 200, position 210 is 10 past the end and lands 10 past the start, at
    // 110. Positions below the start, 90 and 40, are kept as they are. An empty range has no
    // length to wrap by and gives its start, whatever was set.
    struct {
        LONGLONG start, end, set, expect;
    } cases[] = {
        {100, 200, 150, 150}, {100, 200, 210, 110}, {100, 200, 90, 90}, {100, 200, 40, 40}, {100, 100, 5, 100},
    };
    for (auto& c : cases) {
        // The range goes first because SetPosition wraps against the range in force when it is
        // called.
        s.control->SetRange(c.start, c.end);
        s.control->SetPosition(c.set);
        LONGLONG p = 0;
        s.control->GetPosition(&p);
        EXPECT_EQ(p, c.expect) << c.start << ".." << c.end << " set " << c.set;
    }
}

// A render filter built in process, fed samples of one format directly.
struct Render {
    // Takes the place of a graph: the format is handed over and the samples are allocated here, so
    // a test calls the filter on its own thread and can look at the writer as soon as a call
    // returns.
    Render(const WAVEFORMATEX& w)
    {
        HRESULT hr = S_OK;
        filter = new fernlace::CQuillonRenderFilter(nullptr, &hr);
        // Objects of the base classes start with a reference count of zero, so this takes the
        // first reference. Without it, releasing the interface queried next would delete the
        // filter. The allocator below is handled in the same way.
        filter->NonDelegatingAddRef();
        filter->QueryInterface(IID_IQuillonRenderer, reinterpret_cast<void**>(&control));
        CMediaType mt;
        dshowtest::MakeAudioType(&mt, w);
        // No pin is connected, so this call is what gives the filter its format; the getters and
        // the rendering work from it.
        EXPECT_EQ(filter->CheckMediaType(&mt), S_OK);
        // One buffer of 65536 bytes. With a single buffer, GetBuffer would block for good if an
        // earlier sample were still held.
        ALLOCATOR_PROPERTIES want{1, 1 << 16, 1, 0}, got{};
        allocator = new CMemAllocator(u"a", nullptr, &hr);
        allocator->NonDelegatingAddRef();
        allocator->SetProperties(&want, &got);
        // GetBuffer fails on an allocator that has not been committed.
        allocator->Commit();
    }
    ~Render()
    {
        control.Release(); // before the filter's last reference
        allocator->Decommit();
        allocator->NonDelegatingRelease();
        filter->NonDelegatingRelease();
    }
    // Feeds one sample of length bytes, which must fit the 65536-byte buffer. The sample goes back
    // to the allocator when s leaves scope, ready for the next call.
    void Render1(const void* bytes, LONG length)
    {
        CComPtr<IMediaSample> s;
        allocator->GetBuffer(&s, nullptr, nullptr, 0);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // An empty sample may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (length > 0)
            std::memcpy(p, bytes, static_cast<std::size_t>(length));
        // Sets how much of the buffer counts as audio; otherwise the renderer could take stale
        // bytes from an earlier sample.
        s->SetActualDataLength(length);
        filter->DoRenderSample(s);
    }
    fernlace::CQuillonRenderFilter* filter;
    CComPtr<IQuillonRenderer> control;
    CMemAllocator* allocator;
};

TEST(RenderFilter, FloatSampleBecomesOneBlockAndFormatIsReported)
{
    Render r(dshowtest::MakeWfx(3, 2, 44100, 32));
    auto writer = New<FakeWriter>();
    r.control->SetAudioWriter(writer);
    std::vector<float> in(2048);
    // Multiples of 1/4096 are exact in a float, so the blocks can be compared with ==.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i) / 4096.0f - 0.25f;
    // 2048 floats of 4 bytes make 8192 bytes, or 1024 stereo frames.
    r.Render1(in.data(), 8192);
    ASSERT_EQ(writer->blocks.size(), 1u);
    EXPECT_EQ(writer->blocks[0], in);
    // An empty sample writes nothing.
    r.Render1(nullptr, 0);
    EXPECT_EQ(writer->blocks.size(), 1u);
    SHORT bits = 0, channels = 0;
    LONG rate = 0, bytes = 0;
    r.control->GetBitsPerSample(&bits);
    r.control->GetChannels(&channels);
    r.control->GetSamplesPerSec(&rate);
    r.control->GetAvgBytesPerSec(&bytes);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 44100);
    // 44100 frames of 2 * 4 bytes each.
    EXPECT_EQ(bytes, 352800);
}

TEST(RenderFilter, AcceptsPcmFloatAndExtensibleOnly)
{
    HRESULT hr = S_OK;
    auto* f = new fernlace::CQuillonRenderFilter(nullptr, &hr);
    f->NonDelegatingAddRef();
    WAVEFORMATEXTENSIBLE x{};
    x.Format = dshowtest::MakeWfx(WAVE_FORMAT_EXTENSIBLE, 6, 48000, 24);
    // The extensible block carries 22 bytes beyond the 18 of WAVEFORMATEX, 40 in all.
    x.Format.cbSize = 22;
    x.Samples.wValidBitsPerSample = 24;
    // Six bits set, one speaker position for each of the six channels.
    x.dwChannelMask = 0x3F;
    // With the extensible tag, the SubFormat GUID decides. MEDIATYPE_Video stands here only as a
    // GUID that is neither PCM nor float; the major type stays audio in all three rows.
    struct {
        GUID sub;
        HRESULT expect;
    } subs[] = {
        {KSDATAFORMAT_SUBTYPE_PCM, S_OK}, {KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, S_OK}, {MEDIATYPE_Video, E_INVALIDARG}};
    for (auto& c : subs) {
        x.SubFormat = c.sub;
        CMediaType mt;
        mt.SetType(&MEDIATYPE_Audio);
        mt.SetFormatType(&FORMAT_WaveFormatEx);
        mt.SetFormat(reinterpret_cast<const BYTE*>(&x), sizeof(x));
        EXPECT_EQ(f->CheckMediaType(&mt), c.expect);
    }
    SHORT bits = 0;
    x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    CMediaType ext;
    ext.SetType(&MEDIATYPE_Audio);
    ext.SetFormatType(&FORMAT_WaveFormatEx);
    ext.SetFormat(reinterpret_cast<const BYTE*>(&x), sizeof(x));
    // Accepted once more, so that 24 bits is the known state before the refusals that follow.
    f->CheckMediaType(&ext);
    f->GetBitsPerSample(&bits);
    EXPECT_EQ(bits, 24);
    // Refusals leave the accepted format as it was.
    CMediaType video;
    video.SetType(&MEDIATYPE_Video);
    video.SetFormatType(&FORMAT_WaveFormatEx);
    video.SetFormat(reinterpret_cast<const BYTE*>(&x), sizeof(x));
    EXPECT_EQ(f->CheckMediaType(&video), E_INVALIDARG);
    CMediaType shortFormat;
    shortFormat.SetType(&MEDIATYPE_Audio);
    shortFormat.SetFormatType(&FORMAT_WaveFormatEx);
    // 20 bytes hold the 18-byte header and only 2 of the 22 bytes its cbSize announces, so
    // SubFormat lies outside the block and must not be read.
    shortFormat.SetFormat(reinterpret_cast<const BYTE*>(&x), 20); // extensible tag, truncated block
    EXPECT_EQ(f->CheckMediaType(&shortFormat), E_INVALIDARG);
    f->GetBitsPerSample(&bits);
    EXPECT_EQ(bits, 24);
    f->NonDelegatingRelease();
}

TEST(RenderFilter, MaskedChannelsComeFromTheReader)
{
    // Bit n of the mask stands for channel n: a set bit keeps the graph's samples, a clear one
    // takes the reader's. Mask 1 therefore keeps the left channel and replaces the right.
    struct {
        LONG mask;
        bool leftFromGraph, rightFromGraph;
    } cases[] = {{1, true, false}, {0, false, false}, {3, true, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.mask);
        Render r(dshowtest::MakeWfx(3, 2, 44100, 32));
        auto writer = New<FakeWriter>();
        auto reader = New<FakeReader>(44100, 2, 100000);
        r.control->SetAudioWriter(writer);
        // The reader plays from frame 1000 up to 5000 without looping, so frame j of the output
        // pairs with reader frame 1000 + j.
        r.control->SetAudioReader(reader, 1000, 5000, 0);
        r.control->SetChannelMask(c.mask);
        r.filter->OnStartStreaming();
        // 300 stereo frames of one constant value, which shows where a sample came from. Two such
        // blocks give 600 frames, or 1200 floats.
        std::vector<float> in(2 * 300, 0.75f);
        r.Render1(in.data(), static_cast<LONG>(in.size() * 4));
        r.Render1(in.data(), static_cast<LONG>(in.size() * 4));
        ASSERT_EQ(writer->data.size(), 1200u);
        // The first and last frames of both blocks: 299 and 300 lie on either side of the join and
        // show that the second read carries on where the first stopped.
        for (int j : {0, 299, 300, 599}) {
            EXPECT_EQ(writer->data[2 * j], c.leftFromGraph ? 0.75f : FakeReader::Value(1000 + j, 0)) << j;
            EXPECT_EQ(writer->data[2 * j + 1], c.rightFromGraph ? 0.75f : FakeReader::Value(1000 + j, 1)) << j;
        }
        // With every channel from the graph, no read is made but the position moves.
        EXPECT_EQ(reader->reads, c.mask == 3 ? 0 : 2);
        // 1000 + 2 * 300 frames. The position moves for every mask, so a later change of the mask
        // would find the reader in step with the graph.
        EXPECT_EQ(r.filter->BypassPosition(), 1600);
        r.filter->OnStopStreaming();
        // Stopping puts the position back to the start of the range.
        EXPECT_EQ(r.filter->BypassPosition(), 1000);
    }
}

TEST(RenderFilter, LoopingBypassWrapsAndSilencesPastTheRangeEnd)
{
    Render r(dshowtest::MakeWfx(3, 1, 44100, 32));
    auto writer = New<FakeWriter>();
    auto reader = New<FakeReader>(44100, 1, 100000);
    r.control->SetAudioWriter(writer);
    r.control->SetAudioReader(reader, 0, 1000, 1);
    r.control->SetChannelMask(0);
    r.filter->OnStartStreaming();
    std::vector<float> in(300, 0.5f);
    std::vector<LONGLONG> positions;
    for (int i = 0; i < 5; ++i) {
        positions.push_back(r.filter->BypassPosition());
        r.Render1(in.data(), 1200);
    }
    // The position moves on by the whole block even when the range ends inside it: 900 + 300 =
    // 1200 wraps by the length 1000 to 200. The reader thus keeps time with the graph and skips
    // the first 200 frames of the next round.
    EXPECT_EQ(positions, (std::vector<LONGLONG>{0, 300, 600, 900, 200}));
    // The block at 900: 100 frames of the reader, then 200 silent ones.
    const std::vector<float>& b = writer->blocks[3];
    // Position 900 plus 99 is frame 999, the last one inside the range.
    EXPECT_EQ(b[99], FakeReader::Value(999, 0));
    EXPECT_EQ(b[100], 0.0f);
    EXPECT_EQ(b[299], 0.0f);
    // An empty range with looping keeps the position instead of dividing by zero.
    r.control->SetAudioReader(reader, 50, 50, 1);
    r.control->SetChannelMask(1);
    // The range 50 to 50 has length zero, so the wrap has nothing to divide by; the position stays
    // at 50 although 300 frames went by.
    r.Render1(in.data(), 1200);
    EXPECT_EQ(r.filter->BypassPosition(), 50);
    r.filter->OnStopStreaming();
}

TEST(RenderFilter, EndOfStreamAndRunPauseRun)
{
    Source s;
    // 4410 frames last 100 ms, short enough to play to the end in each run.
    auto reader = New<FakeReader>(44100, 2, 4410);
    s.control->SetAudioReader(reader);
    TestGraph g;
    CComPtr<IBaseFilter> render = Create<IBaseFilter>(CLSID_QuillonRenderFilter);
    CComPtr<IQuillonRenderer> rc;
    render->QueryInterface(IID_IQuillonRenderer, reinterpret_cast<void**>(&rc));
    auto writer = New<FakeWriter>();
    rc->SetAudioWriter(writer);
    g.Add(s.filter, u"Source");
    g.Add(render, u"Render");
    ASSERT_EQ(g.Link(s.filter, render), S_OK);
    // The writer learns the format while the filters are being linked, before any streaming
    // starts.
    EXPECT_EQ(writer->rate, 44100);
    EXPECT_EQ(writer->channels, 2);
    CComPtr<IPin> in = PinOf(render, PINDIR_INPUT);
    // Going through Pause first must not open the writer twice: one open is expected after both
    // calls.
    ASSERT_EQ(g.control->Pause(), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(g.events), EC_COMPLETE);
    EXPECT_EQ(writer->data.size(), 4410u * 2);
    EXPECT_EQ(writer->opens, 1);
    // Pause closes the run; the next Run completes at once and renders nothing.
    ASSERT_EQ(g.control->Pause(), S_OK);
    EXPECT_EQ(writer->closes, 1);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(g.events, 2000), EC_COMPLETE);
    // The size is the same as before, so the second Run added no audio.
    EXPECT_EQ(writer->data.size(), 4410u * 2);
    // After Stop and Run the stream renders again (the source continues from its position,
    // which is at the range end, so it ends at once).
    ASSERT_EQ(g.control->Stop(), S_OK);
    // The first run left the source at the end of its range, and without this the stream would end
    // before giving a frame.
    s.control->SetPosition(0);
    ASSERT_EQ(g.control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(g.events), EC_COMPLETE);
    // The writer keeps its data across runs, so two passes of 4410 stereo frames add up to 4410 *
    // 4 floats.
    EXPECT_EQ(writer->data.size(), 4410u * 4);
    g.control->Stop();
}

// An empty source ends its stream while the graph is still pausing; the renderer keeps that end
// for the Run, so the graph completes every time instead of only when the end comes late.
TEST(RenderFilter, EndOfStreamWhilePausingCompletesTheRun)
{
    Source s;
    // A reader with zero frames: the stream ends without ever delivering a sample.
    auto reader = New<FakeReader>(44100, 2, 0);
    s.control->SetAudioReader(reader);
    TestGraph g;
    CComPtr<IBaseFilter> render = Create<IBaseFilter>(CLSID_QuillonRenderFilter);
    CComPtr<IQuillonRenderer> rc;
    render->QueryInterface(IID_IQuillonRenderer, reinterpret_cast<void**>(&rc));
    auto writer = New<FakeWriter>();
    rc->SetAudioWriter(writer);
    g.Add(s.filter, u"Source");
    g.Add(render, u"Render");
    ASSERT_EQ(g.Link(s.filter, render), S_OK);
    // The outcome could depend on timing, so the run is repeated. Even runs wait 2 ms, which lets
    // the end arrive before Run; odd runs go straight on, so the two may meet in either order.
    for (int run = 0; run < 50; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        s.control->SetPosition(0);
        ASSERT_EQ(g.control->Pause(), S_OK);
        if (run % 2 == 0)
            usleep(2000); // let the end arrive before Run
        ASSERT_EQ(g.control->Run(), S_OK);
        ASSERT_EQ(WaitForEnd(g.events, 2000), EC_COMPLETE);
        // Back to stopped, so that the next round goes through pausing again and the end of this
        // one does not carry over.
        ASSERT_EQ(g.control->Stop(), S_OK);
    }
    EXPECT_TRUE(writer->data.empty());
}

TEST(RenderFilter, WriterThatFailsAbortsTheGraphOnce)
{
    Source s;
    auto reader = New<FakeReader>(44100, 2, 44100);
    s.control->SetAudioReader(reader);
    TestGraph g;
    CComPtr<IBaseFilter> render = Create<IBaseFilter>(CLSID_QuillonRenderFilter);
    CComPtr<IQuillonRenderer> rc;
    render->QueryInterface(IID_IQuillonRenderer, reinterpret_cast<void**>(&rc));
    auto writer = New<FakeWriter>();
    // Set before the graph runs, so that the very first write fails.
    writer->writeResult = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    rc->SetAudioWriter(writer);
    g.Add(s.filter, u"Source");
    g.Add(render, u"Render");
    ASSERT_EQ(g.Link(s.filter, render), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    // Audio that did not reach the writer must not end as a complete stream: the owner of
    // the graph (an import) learns of the failure.
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    int aborts = 0;
    bool complete = false;
    HRESULT reported = S_OK;
    // Gives the graph up to about 400 * 50 ms = 20 seconds. The inner loop goes on until 50 ms
    // pass without an event, even after EC_COMPLETE, so an abort sent a second time would still be
    // counted.
    for (int i = 0; i < 400 && !complete; ++i) {
        while (g.events->GetEvent(&code, &p1, &p2, 50) == S_OK) {
            if (code == EC_ERRORABORT) {
                ++aborts;
                // EC_ERRORABORT carries the failure's HRESULT in its first parameter, so the
                // writer's own error code can be checked.
                reported = static_cast<HRESULT>(p1);
            }
            complete = complete || code == EC_COMPLETE;
            // Called for every event, after p1 has been read, because some events own what their
            // parameters point to.
            g.events->FreeEventParams(code, p1, p2);
        }
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(aborts, 1);
    EXPECT_EQ(reported, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_GT(writer->blocks.size(), 1u); // rendering went on
    g.control->Stop();
}

// Runs sources of the given sample sizes into a file render filter for `path`; a run stopped
// after `stopAfter` samples (or at the end when negative).
void RenderToFile(const std::string& path, std::vector<LONG> sizes, bool waitForEnd = true)
{
    // The ASSERTs in here leave only this helper, not the test that called it; the caller finds
    // out through its own checks of the file.
    TestGraph g;
    dshowtest::Held<dshowtest::CCountingSource> source(std::vector<WAVEFORMATEX>{dshowtest::MakeWfx(1, 1, 8000, 8)},
                                                       std::move(sizes));
    CComPtr<IBaseFilter> f = Create<IBaseFilter>(CLSID_FileRenderFilter);
    CComPtr<IFileRenderer> fr;
    f->QueryInterface(IID_IFileRenderer, reinterpret_cast<void**>(&fr));
    // The name is set before the graph leaves the stopped state, since the file is created when
    // the graph starts.
    fr->SetOutputFileName(CComBSTR(win::Utf8ToUtf16(path).c_str()));
    g.Add(source.filter(), u"Source");
    g.Add(f, u"File");
    ASSERT_EQ(g.Link(source.filter(), f), S_OK);
    // When false, the graph is stopped right after Run without waiting for the end, so the sizes
    // must add up to a stream too long to finish in that time.
    if (waitForEnd) {
        ASSERT_EQ(g.control->Run(), S_OK);
        EXPECT_EQ(WaitForEnd(g.events), EC_COMPLETE);
    } else {
        ASSERT_EQ(g.control->Pause(), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
    }
    g.control->Stop();
}

TEST(FileRenderFilter, WritesSampleBytesInOrderAndEachRunAnew)
{
    RegisterServers();
    // The space and the umlaut take the name through the conversion from UTF-8 to UTF-16 and back
    // to a path on disk.
    const std::string path = dshowtest::TempDir() + "/out ä.bin";
    // 100 + 0 + 250 bytes, 350 in all.
    RenderToFile(path, {100, 0, 250});
    auto bytes = dshowtest::ReadFile(path);
    ASSERT_EQ(bytes.size(), 350u);
    // The source numbers its bytes across samples, so byte 100, the first of the 250-byte sample,
    // has the value 100.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[99], 99);
    EXPECT_EQ(bytes[100], 100); // the empty sample added nothing
    // A shorter second run tells replacing from the alternatives: appending would give 360 bytes,
    // and writing over the old start would leave 350.
    RenderToFile(path, {10});
    EXPECT_EQ(dshowtest::ReadFile(path).size(), 10u);
    // Only the file itself is left beside it.
    EXPECT_NE(access((path + ".part0").c_str(), F_OK), 0);
    HRESULT hr = S_OK;
    auto* f = new fernlace::CFileRenderFilter(nullptr, &hr);
    f->NonDelegatingAddRef();
    CMediaType video;
    video.SetType(&MEDIATYPE_Video);
    // This filter stores bytes without reading them and so takes video as well, a major type the
    // engine render filter refuses.
    EXPECT_EQ(f->CheckMediaType(&video), S_OK);
    f->NonDelegatingRelease();
}

TEST(FileRenderFilter, RunThatDoesNotEndLeavesTheOldFile)
{
    RegisterServers();
    const std::string path = dshowtest::TempDir() + "/kept.bin";
    RenderToFile(path, {64});
    ASSERT_EQ(dshowtest::ReadFile(path).size(), 64u);
    // A long stream stopped before its end does not replace the file.
    RenderToFile(path, std::vector<LONG>(100000, 1000), false);
    EXPECT_EQ(dshowtest::ReadFile(path).size(), 64u);
}

TEST(FileRenderFilter, FileThatCannotBeCreatedAbortsTheGraph)
{
    // No source is added: the file is opened when the graph starts, so the failure shows without a
    // connected pin.
    TestGraph g;
    CComPtr<IBaseFilter> f = Create<IBaseFilter>(CLSID_FileRenderFilter);
    CComPtr<IFileRenderer> fr;
    f->QueryInterface(IID_IFileRenderer, reinterpret_cast<void**>(&fr));
    // The directory does not exist, so the file cannot be created.
    fr->SetOutputFileName(CComBSTR(u"/nonexistent-dir/x.bin"));
    g.Add(f, u"File");
    // Run itself still succeeds. The failure reaches the owner of the graph only as an event.
    ASSERT_EQ(g.control->Run(), S_OK);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    bool aborted = false;
    // Reads events until 200 ms pass without one; the flag stays set once an abort with a failing
    // HRESULT has been seen, whatever comes after it.
    while (g.events->GetEvent(&code, &p1, &p2, 200) == S_OK)
        aborted = aborted || (code == EC_ERRORABORT && FAILED(static_cast<HRESULT>(p1)));
    EXPECT_TRUE(aborted);
    g.control->Stop();
}

} // namespace
