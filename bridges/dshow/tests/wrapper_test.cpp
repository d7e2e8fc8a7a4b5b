// The transform wrapper: chunked output, in-place processing, 16-bit conversion, the tail
// at end of stream, and settings persistence.
#include "Fakes.h"

using namespace fltest;

namespace {

// A transform whose behaviour each test sets: a list of output lengths (in frames; -1 for
// no output block, processing in place by `gain`), and a tail.
class TestTransform : public CComObjectRootEx<CComMultiThreadModel>, public IAudioTransform {
public:
    // The map answers for IAudioTransform alone. The last test needs that: the wrapper finds no
    // preset or page interface here, so its forwarded calls fail.
    BEGIN_COM_MAP(TestTransform)
    COM_INTERFACE_ENTRY(IAudioTransform)
    END_COM_MAP()

    STDMETHODIMP Transform(SAFEARRAY* in, SAFEARRAY** out) override
    {
        fernlace::ArrayView v(in);
        // The copy is taken before the gain is applied, so `inputs` holds what the wrapper
        // delivered even when the block is then changed in place.
        inputs.emplace_back(v.Data(), v.Data() + v.Count());
        const int idx = calls++;
        // A call past the end of the list counts as -1. With outputs {0, 3072}, call 0 returns an
        // empty array, call 1 returns 3072 frames and call 2 would process in place.
        const int frames = idx < static_cast<int>(outputs.size()) ? outputs[static_cast<std::size_t>(idx)] : -1;
        *out = nullptr;
        // A null `*out` with S_OK means the input array itself holds the result. This differs from
        // an output of 0 frames, which is an array without elements and stands for "nothing yet".
        if (frames < 0) {
            for (std::size_t i = 0; i < v.Count(); ++i)
                const_cast<float*>(v.Data())[i] *= gain;
            return S_OK;
        }
        *out = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(frames * channels));
        float* p = nullptr;
        SafeArrayAccessData(*out, reinterpret_cast<void**>(&p));
        for (int i = 0; i < frames * channels; ++i)
            p[i] = fill;
        SafeArrayUnaccessData(*out);
        return S_OK;
    }
    STDMETHODIMP GetEndOfStream(SAFEARRAY** out) override
    {
        *out = nullptr;
        // With no tail `*out` stays null and the call still succeeds, so a test that sets no tail
        // gets no extra samples at the end.
        if (tail > 0) {
            *out = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(tail * channels));
        }
        return S_OK;
    }
    STDMETHODIMP GetPages(CAUUID* p) override
    {
        p->cElems = 0;
        p->pElems = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        ++resets;
        return S_OK;
    }
    STDMETHODIMP Initialize(LONG rate, SHORT ch) override
    {
        // The channel count given here sizes the later output and tail blocks, so frame counts in
        // the tests hold for the connected format.
        initRate = rate;
        channels = ch;
        ++inits;
        return S_OK;
    }
    // Five bytes go out without a length or header of their own; whatever else a saved stream
    // holds comes from the wrapper.
    STDMETHODIMP WriteToStream(IStream* s) override { return s->Write(settings, sizeof(settings), nullptr); }
    STDMETHODIMP ReadFromStream(IStream* s) override
    {
        ULONG got = 0;
        return s->Read(loaded, sizeof(loaded), &got);
    }
    STDMETHODIMP GetMaxSettingsLength(LONG* n) override
    {
        *n = sizeof(settings);
        return S_OK;
    }
    STDMETHODIMP GetParameters(BYTE**) override { return E_NOTIMPL; }
    STDMETHODIMP SetParameters(BYTE*) override { return E_NOTIMPL; }
    STDMETHODIMP GetName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSection(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetSection(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

    std::vector<int> outputs;
    std::vector<std::vector<float>> inputs;
    float gain = 1.0f, fill = 0.0f;
    int tail = 0, calls = 0, resets = 0, inits = 0, channels = 2;
    LONG initRate = 0;
    // The bytes are non-zero and `loaded` starts at zero, so finding 5 in `loaded[4]` shows that
    // the settings went through the stream and back.
    BYTE settings[5] = {1, 2, 3, 4, 5};
    BYTE loaded[5] = {};
};

// source (samples of 1024 frames) → wrapper → timed renderer, run to the end.
struct WrapperRun {
    // The transform is set before the pins are linked, because the tests expect it to be
    // initialized with the format by the time this constructor ends. A source buffer is 1024
    // frames: 8192 bytes for stereo float, 4096 for stereo 16-bit.
    WrapperRun(TestTransform* t, const WAVEFORMATEX& w, int samples)
        : source(std::vector<WAVEFORMATEX>{w}, samples, static_cast<LONG>(1024 * w.nBlockAlign))
    {
        wrapper = Create<IBaseFilter>(CLSID_TransformWrapper);
        CComPtr<IAudioTransformWrapper> set;
        wrapper->QueryInterface(IID_IAudioTransformWrapper, reinterpret_cast<void**>(&set));
        set->SetTransform(t);
        g.Add(source.filter(), u"Source");
        g.Add(wrapper, u"Wrapper");
        g.Add(sink.filter(), u"Sink");
        EXPECT_EQ(g.Link(source.filter(), wrapper), S_OK);
        EXPECT_EQ(g.Link(wrapper, sink.filter()), S_OK);
    }
    void Play()
    {
        // A failed ASSERT returns from Play only; the calling test carries on with its own checks.
        ASSERT_EQ(g.control->Run(), S_OK);
        EXPECT_EQ(dshowtest::WaitForEnd(g.events), EC_COMPLETE);
        // The graph is stopped before the test looks at what the sink collected. The tests still
        // take the sink's mutex for that.
        g.control->Stop();
    }
    // Members go in reverse order, so the graph is destroyed after the wrapper, the sink and the
    // source.
    TestGraph g;
    dshowtest::Held<dshowtest::CCountingSource> source;
    dshowtest::Held<CTimedRenderer> sink;
    CComPtr<IBaseFilter> wrapper;
};

// Checks an encoder-like delay: the first input gives nothing, the second gives more than one
// buffer holds. 3072 frames of 8 bytes are 24576 bytes, which must leave as three samples of 8192.
TEST(Wrapper, LatencyThenLongOutputArrivesInChunks)
{
    auto t = New<TestTransform>();
    t->outputs = {0, 3072};
    t->fill = 0.5f;
    {
        WrapperRun run(t, dshowtest::MakeWfx(3, 2, 44100, 32), 2);
        // Linking alone has to initialize the transform, and once only; the graph has not run yet.
        EXPECT_EQ(t->inits, 1);
        EXPECT_EQ(t->initRate, 44100);
        run.Play();
        EXPECT_EQ(t->resets, 1);
        std::lock_guard<std::mutex> lock(run.sink->m);
        // Nothing for the first input; three samples of 1024 frames for the second.
        ASSERT_EQ(run.sink->lengths, (std::vector<LONG>{8192, 8192, 8192}));
        // The second and third chunks of one output are recorded with both times at 0. The first
        // chunk's times are not checked.
        EXPECT_EQ(run.sink->times[1], std::make_pair(REFERENCE_TIME{0}, REFERENCE_TIME{0}));
        EXPECT_EQ(run.sink->times[2], std::make_pair(REFERENCE_TIME{0}, REFERENCE_TIME{0}));
        // Index 6143 is the last float of 3072 stereo frames, so the fill value there shows that
        // the last chunk is complete.
        EXPECT_EQ(reinterpret_cast<const float*>(run.sink->data.data())[3 * 2048 - 1], 0.5f);
    }
}

// `outputs` stays empty, so the one input is processed in place. The tail of 2500 frames splits
// into 1024 + 1024 + 452, and the last sample is cut to 452 * 8 = 3616 bytes instead of being
// padded.
TEST(Wrapper, InPlaceProcessingAndTailBeforeEndOfStream)
{
    auto t = New<TestTransform>();
    t->gain = 0.5f;
    t->tail = 2500;
    {
        WrapperRun run(t, dshowtest::MakeWfx(3, 2, 44100, 32), 1);
        run.Play();
        std::lock_guard<std::mutex> lock(run.sink->m);
        // The processed input, then the tail in buffer-sized samples.
        ASSERT_EQ(run.sink->lengths, (std::vector<LONG>{8192, 8192, 8192, 452 * 8}));
        const float* f = reinterpret_cast<const float*>(run.sink->data.data());
        // Both sides refer to the same float, the right channel of the third frame; the recorded
        // input is from before the gain.
        EXPECT_EQ(f[5], t->inputs[0][5] * 0.5f);
    }
}

// A fill of 1.5 is beyond full scale, so the output has to stop at the limit and not wrap round to
// a negative number. The second half does the same below zero.
TEST(Wrapper, SixteenBitPcmIsScaledBy32767AndClamped)
{
    auto t = New<TestTransform>();
    t->outputs = {1024};
    t->fill = 1.5f;
    {
        WrapperRun run(t, dshowtest::MakeWfx(1, 2, 44100, 16), 1);
        run.Play();
        // The counting source's bytes 0xFF 0x7F would be 32767: check the conversion table
        // on the transform's view of a known frame instead.
        ASSERT_EQ(t->inputs.size(), 1u);
        const BYTE lo = 0, hi = 1; // first sample: bytes 0, 1 → 256
        // 256 / 32767 is about 0.0078127, while a divisor of 32768 gives 0.0078125. The comparison
        // is tight enough to tell the two apart.
        EXPECT_FLOAT_EQ(t->inputs[0][0], static_cast<float>(lo | (hi << 8)) / 32767.0f);
        std::lock_guard<std::mutex> lock(run.sink->m);
        // 1024 frames of two 16-bit channels; the size also makes reading the first two bytes
        // below valid.
        ASSERT_EQ(run.sink->data.size(), 4096u);
        const auto s = static_cast<std::int16_t>(run.sink->data[0] | (run.sink->data[1] << 8));
        EXPECT_EQ(s, 32767);
    }
    t.Release();
    auto neg = New<TestTransform>();
    neg->outputs = {1024};
    neg->fill = -1.5f;
    {
        WrapperRun run(neg, dshowtest::MakeWfx(1, 2, 44100, 16), 1);
        run.Play();
        std::lock_guard<std::mutex> lock(run.sink->m);
        const auto s = static_cast<std::int16_t>(run.sink->data[0] | (run.sink->data[1] << 8));
        // The scale is symmetric: the lower limit is -32767, and -32768 is not produced from -1.5.
        EXPECT_EQ(s, -32767);
    }
}

TEST(Wrapper, TypeWhoseBlockAlignCannotHoldAFrameIsRefused)
{
    // Frames are converted in place at the block align's stride: a block align smaller than
    // the channels' samples would read and write past the end of every sample.
    RegisterServers();
    CComPtr<IBaseFilter> wrapper = Create<IBaseFilter>(CLSID_TransformWrapper);
    CComPtr<IPin> in = dshowtest::PinOf(wrapper, PINDIR_INPUT);
    // Each row is tried with two channels, so the smallest block align is 2 * bits / 8: 4 for 16
    // bits, 6 for 24 and 8 for 32. The refused rows fall short of that, such as 8 bits with 1 byte
    // where 2 are needed.
    struct Case {
        WORD tag, bits, blockAlign;
        HRESULT expected; // QueryAccept answers S_OK or S_FALSE
    } cases[] = {
        {1, 16, 4, S_OK}, {1, 16, 2, S_FALSE}, {1, 8, 1, S_FALSE},
        {3, 32, 8, S_OK}, {3, 32, 4, S_FALSE}, {1, 24, 6, S_OK},
    };
    for (const Case& c : cases) {
        WAVEFORMATEX w = dshowtest::MakeWfx(c.tag, 2, 44100, c.bits);
        // The helper's own block align is replaced before the media type is built, so the type
        // offered carries the row's value.
        w.nBlockAlign = c.blockAlign;
        CMediaType mt;
        dshowtest::MakeAudioType(&mt, w);
        EXPECT_EQ(in->QueryAccept(&mt), c.expected) << c.tag << "/" << c.bits << "/" << c.blockAlign;
    }
}

TEST(Wrapper, SettingsStreamStartsWithTheFilterClassId)
{
    RegisterServers();
    CComPtr<IBaseFilter> w = Create<IBaseFilter>(CLSID_TransformWrapper);
    CComPtr<IPersistStream> ps;
    ASSERT_EQ(w->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&ps)), S_OK);
    CComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    // Without a transform nothing is written or read.
    EXPECT_EQ(ps->Save(stream, TRUE), S_OK);
    ULARGE_INTEGER size{};
    ps->GetSizeMax(&size);
    EXPECT_EQ(size.QuadPart, 0u);
    auto t = New<TestTransform>();
    CComPtr<IAudioTransformWrapper> set;
    w->QueryInterface(IID_IAudioTransformWrapper, reinterpret_cast<void**>(&set));
    set->SetTransform(t);
    ps->GetSizeMax(&size);
    // 16 bytes of class identifier and the transform's 5 bytes of settings.
    EXPECT_EQ(size.QuadPart, 21u);
    // The earlier save wrote nothing, so this one starts at offset 0. Had it left bytes behind,
    // the class identifier would not be found at the head below.
    EXPECT_EQ(ps->Save(stream, TRUE), S_OK);
    LARGE_INTEGER zero{};
    // Saving leaves the stream position at the end; without the seek the read would get nothing.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    BYTE head[21] = {};
    ULONG got = 0;
    stream->Read(head, 21, &got);
    ASSERT_EQ(got, 21u);
    EXPECT_EQ(std::memcmp(head, &CLSID_TransformWrapper, 16), 0);
    EXPECT_EQ(head[20], 5);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(ps->Load(stream), S_OK);
    EXPECT_EQ(t->loaded[4], 5);
    // Another class identifier at the start: refused, nothing passed on.
    t->loaded[4] = 0;
    CComPtr<IStream> other;
    CreateStreamOnHGlobal(nullptr, TRUE, &other);
    // The five settings bytes that follow are good ones, so only the foreign identifier can be the
    // cause of the refusal.
    other->Write(&CLSID_QuillonSourceFilter, 16, nullptr);
    other->Write(t->settings, 5, nullptr);
    other->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(ps->Load(other), E_FAIL);
    EXPECT_EQ(t->loaded[4], 0);
    // The preset and page calls go to the transform's interfaces, which it lacks.
    CComPtr<IStaticFilterPreset> presets;
    // The wrapper itself offers both interfaces whatever the transform supports. The lack shows
    // only when a method is called: E_NOINTERFACE for the presets, E_FAIL for the sample format.
    ASSERT_EQ(w->QueryInterface(__uuidof(IStaticFilterPreset), reinterpret_cast<void**>(&presets)), S_OK);
    LONG count = 0;
    EXPECT_EQ(presets->GetPresetCount(&count), E_NOINTERFACE);
    CComPtr<ITransformGUIConnect> gui;
    ASSERT_EQ(w->QueryInterface(__uuidof(ITransformGUIConnect), reinterpret_cast<void**>(&gui)), S_OK);
    LONG rate = 0;
    SHORT ch = 0;
    EXPECT_EQ(gui->GetSampleFormat(&rate, &ch), E_FAIL);
}

} // namespace
