// The graph end to end: files decoded through the mapper's decoder into a renderer of our
// own, compared with sox's reading of the same file; media-type order; renderer semantics.
#include "dshowtest/TestFilters.h"
#include "dshow/system.h"

using namespace dshowtest;

namespace {

// Every test gets a graph of its own from SetUp, while the library is registered once per suite.
// The control and event pointers are further interfaces of the same graph object.
class Graph : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoInitialize(nullptr);
        ASSERT_EQ(RegisterLibrary(DSHOW_SYSTEM), S_OK);
    }
    void SetUp() override
    {
        ASSERT_EQ(graph.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        control = graph;
        events = graph;
        CComQIPtr<IMediaFilter> mf(graph);
        // Without a clock the renderer does not wait for sample times, so the files play as fast
        // as they decode.
        ASSERT_EQ(mf->SetSyncSource(nullptr), S_OK);
    }
    // Also run between the cases of one test, before SetUp makes a new graph.
    void TearDown() override
    {
        if (control != nullptr)
            control->Stop();
        events.Release();
        control.Release();
        graph.Release();
    }
    // Builds source → (decoder) → renderer for the file; returns Connect's result.
    HRESULT Open(const std::string& path, IBaseFilter* renderer)
    {
        CComPtr<IBaseFilter> source;
        const std::u16string wide = win::Utf8ToUtf16(path);
        HRESULT hr = graph->AddSourceFilter(wide.c_str(), u"Source", &source);
        if (FAILED(hr))
            return hr;
        graph->AddFilter(renderer, nullptr);
        // Connect may place filters from the mapper between the two pins, which is how the decoder
        // gets in; ConnectDirect, used further below, never does.
        return graph->Connect(PinOf(source, PINDIR_OUTPUT), PinOf(renderer, PINDIR_INPUT));
    }
    CComPtr<IGraphBuilder> graph;
    CComQIPtr<IMediaControl> control;
    CComQIPtr<IMediaEventEx> events;
};

// One encoding to make with sox and the wave format the renderer must then see; tag 1 is PCM, 3 is
// IEEE float.
struct WavCase {
    const char* sox; // encoding options for sox
    int channels;
    int rate;
    WORD tag;
    WORD bits;
};

class GraphDecode : public Graph, public ::testing::WithParamInterface<WavCase> {};

TEST_P(GraphDecode, WavFileArrivesAsSoxReadsIt)
{
    const WavCase c = GetParam();
    // Bits, channels and rate name the file, as in t_16_2_44100.wav; the tag is left out, so a new
    // case that differs only in tag would write over another's file.
    const std::string wav = TempDir() + "/t_" + std::to_string(c.bits) + "_" + std::to_string(c.channels) + "_" +
                            std::to_string(c.rate) + ".wav";
    const std::string raw = wav + ".raw";
    ASSERT_EQ(Shell("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " + c.sox + " " +
                    wav + " synth 0.37 sine 300-5000 vol 0.9"),
              0);
    // sox's own reading of the samples, in the file's encoding.
    ASSERT_EQ(Shell("sox " + wav + " -t raw " + raw), 0);
    const std::vector<BYTE> expected = ReadFile(raw);
    ASSERT_FALSE(expected.empty());

    Held<CCollectingRenderer> renderer;
    ASSERT_EQ(Open(wav, renderer.filter()), S_OK);
    const WAVEFORMATEX* w = Wfx(renderer->format);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->wFormatTag, c.tag);
    EXPECT_EQ(w->wBitsPerSample, c.bits);
    EXPECT_EQ(w->nChannels, c.channels);
    EXPECT_EQ(w->nSamplesPerSec, static_cast<DWORD>(c.rate));

    ASSERT_EQ(control->Run(), S_OK);
    // Completion is awaited before the position is read, and the position is read before Stop, so
    // it stands at the end of the file.
    EXPECT_EQ(WaitForEnd(events), EC_COMPLETE);
    CComQIPtr<IMediaSeeking> seeking(graph);
    ASSERT_NE(seeking, nullptr);
    LONGLONG duration = 0, position = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(seeking->GetCurrentPosition(&position), S_OK);
    // Times count 100 ns units: 0.37 s is 3,700,000. The margin of 1000 is 0.1 ms, about 4 frames
    // at 44100 Hz.
    EXPECT_NEAR(static_cast<double>(duration), 3700000.0, 1000.0);
    EXPECT_NEAR(static_cast<double>(position), static_cast<double>(duration), 1000.0);
    control->Stop();
    // Read after Stop, when no streaming thread can still append. Equality byte for byte means no
    // dither, scaling or change of sample size on the way.
    EXPECT_EQ(renderer->data, expected);
}

INSTANTIATE_TEST_SUITE_P(Encodings, GraphDecode,
                         ::testing::Values(WavCase{"-b 16 -e signed", 2, 44100, 1, 16},
                                           WavCase{"-b 16 -e signed", 1, 48000, 1, 16},
                                           WavCase{"-b 24 -e signed", 2, 48000, 1, 24},
                                           WavCase{"-b 24 -e signed", 1, 44100, 1, 24},
                                           WavCase{"-b 32 -e floating-point", 2, 44100, 3, 32},
                                           WavCase{"-b 8 -e unsigned", 1, 44100, 1, 8}));

TEST_F(Graph, CompressedAndOtherContainersDecodeToFloatOrPcm)
{
    // The F in each command stands for the output path; only the first capital F is replaced, so
    // no command may hold another before it.
    struct {
        std::string name, make;
    } files[] = {
        {"f.flac", "sox -n -r 44100 -c 2 -b 16 F synth 0.5 sine 440"},
        {"f.aiff", "sox -n -r 44100 -c 2 -b 16 F synth 0.5 sine 440"},
        {"f.au", "sox -n -r 44100 -c 1 -b 16 F synth 0.5 sine 440"},
        {"f.mp3", "ffmpeg -v quiet -f lavfi -i sine=frequency=440:duration=0.5:sample_rate=44100 -ac 2 -y F"},
    };
    for (auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = TempDir() + "/" + f.name;
        std::string cmd = f.make;
        cmd.replace(cmd.find('F'), 1, path);
        // A tool or encoder that is not installed skips the test here, with the files after it
        // left untried.
        if (Shell(cmd) != 0)
            GTEST_SKIP() << "could not make " << f.name;
        TearDown();
        SetUp();
        Held<CCollectingRenderer> renderer;
        ASSERT_EQ(Open(path, renderer.filter()), S_OK);
        ASSERT_EQ(control->Run(), S_OK);
        EXPECT_EQ(WaitForEnd(events), EC_COMPLETE);
        control->Stop();
        const WAVEFORMATEX* w = Wfx(renderer->format);
        // Dividing by the block size makes the count independent of the sample format: 16-bit
        // stereo gives 88,200 / 4 = 22050, 32-bit float stereo 176,400 / 8 = 22050, that is 0.5 s
        // at 44100 Hz.
        const double frames = static_cast<double>(renderer->data.size()) / w->nBlockAlign;
        // Encoders add priming and padding; the length stays within a few frames of 1152.
        EXPECT_NEAR(frames, 22050.0, f.name == "f.mp3" ? 2400.0 : 0.5);
    }
}

TEST_F(Graph, FileThatIsNoMediaFailsToConnect)
{
    const std::string path = TempDir() + "/noise.wav";
    {
        std::ofstream out(path, std::ios::binary);
        out << "RIFF\x10\0\0\0WAVEjunkjunkjunkjunk";
    }
    Held<CCollectingRenderer> renderer;
    EXPECT_TRUE(FAILED(Open(path, renderer.filter())));
    // A missing file is refused before any filter joins the graph.
    CComPtr<IBaseFilter> source;
    EXPECT_EQ(graph->AddSourceFilter(u"/nonexistent/x.wav", u"S", &source), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(source, nullptr);
}

TEST_F(Graph, DecoderAtDoNotUseIsNeverInserted)
{
    const std::string wav = TempDir() + "/merit.wav";
    ASSERT_EQ(Shell("sox -n -r 44100 -c 1 -b 16 " + wav + " synth 0.1 sine 440"), 0);
    CComPtr<IFilterMapper2> mapper;
    ASSERT_EQ(mapper.CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    const REGPINTYPES in = {&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL};
    WCHAR name[] = u"Input";
    const REGFILTERPINS pins[] = {{name, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &in}};
    REGFILTER2 rf{};
    rf.dwVersion = 1;
    // Connect passes over filters of this merit. Registering the same class again replaces the
    // library's entry, so no decoder is left to join the file source to the renderer.
    rf.dwMerit = MERIT_DO_NOT_USE;
    rf.cPins = 1;
    rf.rgPins = pins;
    ASSERT_EQ(mapper->RegisterFilter(CLSID_HarmolithMediaDecoder, u"Media Decoder", nullptr,
                                     &CLSID_LegacyAmFilterCategory, nullptr, &rf),
              S_OK);
    Held<CCollectingRenderer> renderer;
    // An EXPECT, not an ASSERT, so that a failure here still reaches the registration below.
    EXPECT_TRUE(FAILED(Open(wav, renderer.filter())));
    // Back to the shipped registration for the other tests.
    ASSERT_EQ(RegisterLibrary(DSHOW_SYSTEM), S_OK);
}

TEST_F(Graph, ReceivingPinsProposalWinsOverOutputList)
{
    // The source offers a, 32-bit float, before b, 16-bit PCM. A plain renderer proposes nothing
    // and gets a; a proposing one names b and gets it, though the source lists it second.
    const WAVEFORMATEX a = MakeWfx(3, 2, 44100, 32), b = MakeWfx(1, 2, 44100, 16);
    struct {
        bool propose;
        WORD expectBits;
    } cases[] = {{true, 16}, {false, 32}};
    for (auto& c : cases) {
        Held<CCountingSource> source(std::vector<WAVEFORMATEX>{a, b}, 1, 64);
        CCollectingRenderer* r = nullptr;
        HRESULT hr = S_OK;
        if (c.propose)
            r = new CProposingRenderer(&hr, b);
        else
            r = new CCollectingRenderer(&hr);
        // Held by hand, as the class is chosen at run time; paired with the release at the end of
        // the loop.
        r->NonDelegatingAddRef();
        CComPtr<IPin> out = PinOf(source.filter(), PINDIR_OUTPUT);
        CComPtr<IPin> in = PinOf(r, PINDIR_INPUT);
        ASSERT_EQ(graph->AddFilter(source.filter(), u"src"), S_OK);
        ASSERT_EQ(graph->AddFilter(r, u"ren"), S_OK);
        ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
        EXPECT_EQ(Wfx(r->format)->wBitsPerSample, c.expectBits);
        // The filters leave the graph and the pin pointers are dropped before the last reference,
        // which destroys the renderer and its pins.
        graph->RemoveFilter(source.filter());
        graph->RemoveFilter(r);
        out = nullptr;
        in = nullptr;
        r->NonDelegatingRelease();
    }
}

TEST_F(Graph, RendererAfterEndOfStreamCompletesAtOnceUntilStopped)
{
    Held<CCountingSource> source(std::vector<WAVEFORMATEX>{MakeWfx(1, 2, 44100, 16)}, 3, 100);
    Held<CCollectingRenderer> renderer;
    graph->AddFilter(source.filter(), u"src");
    graph->AddFilter(renderer.filter(), u"ren");
    CComPtr<IPin> out = PinOf(source.filter(), PINDIR_OUTPUT);
    CComPtr<IPin> in = PinOf(renderer.filter(), PINDIR_INPUT);
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(events), EC_COMPLETE);
    EXPECT_EQ(renderer->data.size(), 300u);
    EXPECT_TRUE(renderer->IsEndOfStream());
    // Paused and run again without a stop: the stream has ended, completion comes at once.
    ASSERT_EQ(control->Pause(), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    // The source sends nothing new, so this completion comes from the renderer remembering its end
    // of stream; the data stays at 300 bytes.
    EXPECT_EQ(WaitForEnd(events, 2000), EC_COMPLETE);
    EXPECT_EQ(renderer->data.size(), 300u);
    // A stop clears the end of stream; the next run renders anew.
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_FALSE(renderer->IsEndOfStream());
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(WaitForEnd(events), EC_COMPLETE);
    EXPECT_EQ(renderer->data.size(), 600u);
    // One start for each Run: the first, the one after the pause and the one after the stop. The
    // renderer keeps its data across runs, so the second delivery of 300 bytes makes 600.
    EXPECT_EQ(renderer->starts, 3);
    control->Stop();
    out = nullptr;
    in = nullptr;
    graph->RemoveFilter(source.filter());
    graph->RemoveFilter(renderer.filter());
}

TEST_F(Graph, StopWhilePausedReleasesTheStreamingThread)
{
    // A long source blocks in the paused renderer; Stop must still return.
    Held<CCountingSource> source(std::vector<WAVEFORMATEX>{MakeWfx(1, 2, 44100, 16)}, 1000000, 64);
    Held<CCollectingRenderer> renderer;
    graph->AddFilter(source.filter(), u"src");
    graph->AddFilter(renderer.filter(), u"ren");
    CComPtr<IPin> out = PinOf(source.filter(), PINDIR_OUTPUT);
    CComPtr<IPin> in = PinOf(renderer.filter(), PINDIR_INPUT);
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    ASSERT_EQ(control->Pause(), S_OK);
    EXPECT_EQ(control->Stop(), S_OK);
    // A paused renderer holds the first sample without rendering it, and Stop lets it go
    // unrendered, so the count stays at zero.
    EXPECT_EQ(renderer->samples, 0);
    out = nullptr;
    in = nullptr;
    graph->RemoveFilter(source.filter());
    graph->RemoveFilter(renderer.filter());
}

} // namespace
