// The queued source and render filters: pushes through a running graph, block reads with
// leading silence, end of stream, and a push that cannot hang on a stopped graph.
#include <unistd.h>

#include <chrono>
#include <future>

#include "Fakes.h"
#include "RenderFilter.h"

using namespace fltest;

namespace {

SAFEARRAY* Block(const std::vector<float>& v)
{
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(v.size()));
    float* p = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&p));
    std::copy(v.begin(), v.end(), p);
    SafeArrayUnaccessData(sa);
    return sa;
}

std::vector<float> Take(SAFEARRAY* sa)
{
    fernlace::ArrayView v(sa);
    std::vector<float> out(v.Data(), v.Data() + v.Count());
    return out;
}

struct QueuedPair {
    QueuedPair()
    {
        source = Create<IBaseFilter>(CLSID_QueuedSourceFilter);
        render = Create<IBaseFilter>(CLSID_QueuedRenderFilter);
        source->QueryInterface(IID_IQueuedSource, reinterpret_cast<void**>(&push));
        render->QueryInterface(IID_IQueuedRenderer, reinterpret_cast<void**>(&read));
    }
    std::vector<float> ReadAll()
    {
        SAFEARRAY* sa = nullptr;
        read->ReadAudio(&sa);
        auto v = Take(sa);
        SafeArrayDestroy(sa);
        return v;
    }
    CComPtr<IBaseFilter> source;
    CComPtr<IBaseFilter> render;
    CComPtr<IQueuedSource> push;
    CComPtr<IQueuedRenderer> read;
};

TEST(Queued, PushedAudioPassesThroughInBufferSizedSamples)
{
    TestGraph g;
    QueuedPair q;
    EXPECT_TRUE(q.ReadAll().empty()); // nothing rendered yet
    q.push->SetFormat(44100, 2);
    g.Add(q.source, u"QueuedSorce");
    g.Add(q.render, u"QueuedRenderer");
    ASSERT_EQ(g.Link(q.source, q.render), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    std::vector<float> in(4410 * 2);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i % 1000) / 1000.0f;
    SAFEARRAY* sa = Block(in);
    EXPECT_EQ(q.push->PushAudio(sa), S_OK);
    SafeArrayDestroy(sa);
    std::vector<float> out;
    for (int i = 0; i < 2000 && out.size() < in.size(); ++i) {
        auto part = q.ReadAll();
        out.insert(out.end(), part.begin(), part.end());
        if (out.size() < in.size())
            usleep(5000);
    }
    EXPECT_EQ(out, in);
    // The end of stream reaches the renderer, which completes the graph.
    EXPECT_EQ(q.push->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(dshowtest::WaitForEnd(g.events, 5000), EC_COMPLETE);
}

TEST(Queued, PushOfAPartialFrameReturnsAndTheRestJoinsTheNextPush)
{
    TestGraph g;
    QueuedPair q;
    q.push->SetFormat(44100, 2);
    g.Add(q.source, u"QueuedSorce");
    g.Add(q.render, u"QueuedRenderer");
    ASSERT_EQ(g.Link(q.source, q.render), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    // Three floats of a stereo stream: one frame goes out, half a frame stays queued, which
    // no FillBuffer can take; the push must still return.
    SAFEARRAY* odd = Block({0.1f, 0.2f, 0.3f});
    auto pushed = std::async(std::launch::async, [&] { return q.push->PushAudio(odd); });
    const bool returned = pushed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned)
        g.control->Stop(); // frees the hung push so the test can end
    EXPECT_TRUE(returned);
    EXPECT_EQ(pushed.get(), S_OK);
    SafeArrayDestroy(odd);
    if (!returned)
        return;
    SAFEARRAY* one = Block({0.4f});
    EXPECT_EQ(q.push->PushAudio(one), S_OK);
    SafeArrayDestroy(one);
    std::vector<float> out;
    for (int i = 0; i < 2000 && out.size() < 4; ++i) {
        auto part = q.ReadAll();
        out.insert(out.end(), part.begin(), part.end());
        if (out.size() < 4)
            usleep(5000);
    }
    EXPECT_EQ(out, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
}

TEST(Queued, ConnectedTypeWithAPaddedBlockAlignKeepsTheSamples)
{
    // A proposed float type whose frames carry padding: each frame's samples go at the
    // frame's start, as the renderer reads them, and stay floats.
    TestGraph g;
    QueuedPair q;
    q.push->SetFormat(44100, 2);
    g.Add(q.source, u"QueuedSorce");
    g.Add(q.render, u"QueuedRenderer");
    WAVEFORMATEX w = dshowtest::MakeWfx(WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 32);
    w.nBlockAlign = 12;
    w.nAvgBytesPerSec = 12 * 44100;
    CMediaType mt;
    dshowtest::MakeAudioType(&mt, w);
    ASSERT_EQ(g.Link(q.source, q.render, &mt), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    const std::vector<float> in = {0.5f, -0.25f, 0.125f, 1.0f, -1.0f, 0.75f};
    SAFEARRAY* sa = Block(in);
    EXPECT_EQ(q.push->PushAudio(sa), S_OK);
    SafeArrayDestroy(sa);
    std::vector<float> out;
    for (int i = 0; i < 2000 && out.size() < in.size(); ++i) {
        auto part = q.ReadAll();
        out.insert(out.end(), part.begin(), part.end());
        if (out.size() < in.size())
            usleep(5000);
    }
    EXPECT_EQ(out, in);
}

TEST(Queued, PushAfterTheWorkerEndedReturns)
{
    // The renderer refuses its first sample, which ends the worker's loop while the graph
    // still runs: nothing will empty the queue again, so a push must not wait for it.
    TestGraph g;
    QueuedPair q;
    dshowtest::Held<CTimedRenderer> sink(1);
    q.push->SetFormat(44100, 1);
    g.Add(q.source, u"QueuedSorce");
    g.Add(sink.filter(), u"Sink");
    ASSERT_EQ(g.Link(q.source, sink.filter()), S_OK);
    ASSERT_EQ(g.control->Run(), S_OK);
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard<std::mutex> lock(sink->m);
            if (!sink->times.empty())
                break;
        }
        usleep(5000);
    }
    usleep(200000); // the refused delivery ends the worker's loop
    SAFEARRAY* sa = Block(std::vector<float>(100, 0.5f));
    auto pushed = std::async(std::launch::async, [&] { return q.push->PushAudio(sa); });
    const bool returned = pushed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned)
        g.control->Stop(); // frees the hung push so the test can end
    EXPECT_TRUE(returned);
    EXPECT_EQ(pushed.get(), S_OK);
    SafeArrayDestroy(sa);
}

TEST(Queued, PushOnAGraphThatDoesNotRunReturns)
{
    RegisterServers();
    QueuedPair q;
    q.push->SetFormat(44100, 1);
    SAFEARRAY* sa = Block(std::vector<float>(100, 0.5f));
    EXPECT_EQ(q.push->PushAudio(sa), S_OK);
    SafeArrayDestroy(sa);
    // A block of another element type is refused.
    SAFEARRAY* ints = SafeArrayCreateVector(VT_I4, 0, 4);
    EXPECT_EQ(q.push->PushAudio(ints), E_INVALIDARG);
    SafeArrayDestroy(ints);
}

TEST(Queued, SourceWithoutFormatCannotConnect)
{
    TestGraph g;
    QueuedPair q;
    g.Add(q.source, u"QueuedSorce");
    g.Add(q.render, u"QueuedRenderer");
    EXPECT_TRUE(FAILED(g.Link(q.source, q.render)));
}

TEST(Queued, BlockReadsLeadWithSilenceWhenShort)
{
    RegisterServers();
    HRESULT hr = S_OK;
    auto* r = new fernlace::CQueuedRenderFilter(nullptr, &hr);
    r->NonDelegatingAddRef();
    CMediaType mt;
    dshowtest::MakeAudioType(&mt, dshowtest::MakeWfx(3, 2, 44100, 32));
    ASSERT_EQ(r->CheckMediaType(&mt), S_OK);
    auto* a = new CMemAllocator(u"a", nullptr, &hr);
    a->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES want{1, 1 << 16, 1, 0}, got{};
    a->SetProperties(&want, &got);
    a->Commit();
    auto render = [&](std::size_t floats, float value) {
        CComPtr<IMediaSample> s;
        a->GetBuffer(&s, nullptr, nullptr, 0);
        float* p = nullptr;
        s->GetPointer(reinterpret_cast<BYTE**>(&p));
        std::fill(p, p + floats, value);
        s->SetActualDataLength(static_cast<LONG>(floats * 4));
        r->DoRenderSample(s);
    };
    r->SetBlockSize(1000);
    render(600, 0.25f);
    SAFEARRAY* sa = nullptr;
    ASSERT_EQ(r->ReadAudio(&sa), S_OK);
    auto v = Take(sa);
    SafeArrayDestroy(sa);
    ASSERT_EQ(v.size(), 2000u);
    EXPECT_EQ(v[1399], 0.0f);
    EXPECT_EQ(v[1400], 0.25f);
    EXPECT_EQ(v[1999], 0.25f);
    // Exactly a block queued: returned whole (after one short wait).
    render(2000, 0.5f);
    ASSERT_EQ(r->ReadAudio(&sa), S_OK);
    v = Take(sa);
    SafeArrayDestroy(sa);
    EXPECT_EQ(v, std::vector<float>(2000, 0.5f));
    a->Decommit();
    a->NonDelegatingRelease();
    r->NonDelegatingRelease();
}

} // namespace
