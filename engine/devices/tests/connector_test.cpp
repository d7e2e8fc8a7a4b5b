/*
 * Checks the audio connector by placing in-memory stubs on both sides of it and moving the samples
 * by hand. A test sets the connector up from a reader or an import stub to an export stub, then
 * plays the export's part by pulling blocks through the connector's IAudioReader side; with an
 * import it also pushes blocks through IAudioWriter. The stub filters carry no audio themselves,
 * they only give the connector something to start, query and cancel. Stubs live on the stack and
 * are passed by address, so they are declared before the connector and outlive it.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "DeviceTestSupport.h"
#include "testsupport/MmeTestSupport.h"

using namespace devtest;

namespace {

// An interleaved in-memory source that ignores the device handle. Its fields are public so that a
// test can change the source after the connector has been set up.
class VectorReaderImpl : public Fake<IAudioReader> {
public:
    VectorReaderImpl(LONG rate, SHORT channels, std::vector<float> samples)
        : rate(rate),
          channels(channels),
          samples(std::move(samples))
    {}
    LONG rate;
    SHORT channels;
    std::vector<float> samples;
    std::size_t position = 0; // in samples
    bool failPastEnd = false; // a source that fails once it has nothing more
    STDMETHODIMP ReadAudio(ULONGLONG, SAFEARRAY* psa) override
    {
        // Fails only when a read begins at or past the end. A block that straddles the end still
        // succeeds with zeros after the last sample, so the failure shows one read later.
        if (failPastEnd && position >= samples.size())
            return E_FAIL;
        auto* d = static_cast<float*>(psa->pvData);
        // The position moves on by the whole block even past the end, which is what lets the next
        // read see that the data has run out.
        for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i, ++position)
            d[i] = position < samples.size() ? samples[position] : 0.0f;
        return S_OK;
    }
    STDMETHODIMP Seek(ULONGLONG, LONGLONG p) override
    {
        // Seeks come in frames while the position counts samples: frame 10 of a stereo source is
        // sample 20.
        position = std::size_t(p) * channels;
        return S_OK;
    }
    STDMETHODIMP GetFormat(LONG* r, SHORT* c) override
    {
        *r = rate;
        *c = channels;
        return S_OK;
    }
    // Counts frames, so an incomplete last frame is dropped by the division.
    STDMETHODIMP GetSampleCount(LONGLONG* n) override
    {
        *n = LONGLONG(samples.size() / channels);
        return S_OK;
    }
    STDMETHODIMP OpenDevice(ULONGLONG* h) override
    {
        *h = 3;
        return S_OK;
    }
    STDMETHODIMP CloseDevice(ULONGLONG) override { return S_OK; }
};

class TaskStubImpl : public Fake<ICoreTask> {
public:
    // Tests also clear this directly to play a task that ended by itself, which leaves the cancel
    // count untouched.
    bool running = false;
    int starts = 0, cancels = 0;
    STDMETHODIMP Start() override
    {
        ++starts;
        running = true;
        return S_OK;
    }
    STDMETHODIMP Cancel() override
    {
        ++cancels;
        running = false;
        return S_OK;
    }
    STDMETHODIMP QueryIsTaskRunning(VARIANT_BOOL* r) override
    {
        *r = running ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP GetProgress(FLOAT* p) override
    {
        *p = 0.5f;
        return S_OK;
    }
    // The out pointer is cleared before failing, so a caller that frees it regardless gets null
    // and not a stray value.
    STDMETHODIMP GetName(BSTR* n) override
    {
        *n = nullptr;
        return E_NOTIMPL;
    }
};

// An export (or import) filter as the connector sees it: the filter and its task.
template <class Itf> class FilterStub : public Fake<Itf> {
public:
    // Asking the filter for ICoreTask is answered by the separate task object below, while the
    // filter interface itself comes from this object.
    BEGIN_COM_MAP(FilterStub)
    COM_INTERFACE_ENTRY_IID(::com::IidOf<Itf>(), Itf)
    COM_INTERFACE_ENTRY_FUNC(IID_ICoreTask, 0, &FilterStub::QueryTask)
    COM_INTERFACE_ENTRY_CHAIN(Fake<Itf>)
    END_COM_MAP()
    CComObjectStackEx<TaskStubImpl> task;

private:
    // Forwards to the member's own QueryInterface, so the pointer handed out belongs to the task
    // and is valid only as long as this stub lives.
    static HRESULT QueryTask(void* self, REFIID riid, void** ppv, DWORD_PTR)
    {
        return static_cast<FilterStub*>(self)->task.QueryInterface(riid, ppv);
    }
};

// Accepts the setup calls but never reads from the reader it is given; the tests do the reading in
// its place.
class ExportStubImpl : public FilterStub<IExportFilter> {
public:
    STDMETHODIMP QuerySupportsExtension(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP Initialize(BSTR, IAudioReader*) override { return S_OK; }
    STDMETHODIMP SetBitsPerSample(SHORT) override { return S_OK; }
    STDMETHODIMP GetFilterStrings(BSTR*, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryHasSettingsDlg(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    STDMETHODIMP ShowSettingsDlg(BSTR, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetMerit(SHORT*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryIsLossy(VARIANT_BOOL*) override { return E_NOTIMPL; }
};

// Accepts its writer without ever writing to it. The fixed source length of 44100 is what the
// connector's reader side is later expected to report.
class ImportStubImpl : public FilterStub<IImportFilter> {
public:
    STDMETHODIMP QueryCanLoad(BSTR) override { return S_OK; }
    STDMETHODIMP Initialize(BSTR, IAudioWriter*) override { return S_OK; }
    STDMETHODIMP GetFilterStrings(BSTR*, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSourceSampleCount(LONGLONG* n) override
    {
        *n = 44100;
        return S_OK;
    }
    STDMETHODIMP GetMerit(SHORT*) override { return E_NOTIMPL; }
};

using VectorReader = CComObjectStackEx<VectorReaderImpl>;
using ExportStub = CComObjectStackEx<ExportStubImpl>;
using ImportStub = CComObjectStackEx<ImportStubImpl>;

// Collects exactly total samples (not frames), shortening the last block: 20000 in blocks of 4096
// gives four full blocks and one of 3616. The block size must be above zero or the loop would
// never advance.
std::vector<float> Read(IAudioReader* reader, std::size_t total, std::size_t block)
{
    std::vector<float> got;
    while (got.size() < total) {
        FloatBlock b(std::min(block, total - got.size()));
        // EXPECT rather than ASSERT, since gtest's ASSERT can only return from a void function. A
        // failed block is still appended, so the loop ends either way.
        EXPECT_EQ(reader->ReadAudio(3, b.get()), S_OK);
        got.insert(got.end(), b.Data(), b.Data() + b.Count());
    }
    return got;
}

} // namespace

TEST(Connector, SameFormatPassesUnchanged)
{
    std::vector<float> s(20000);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = float(i % 1000) / 1000.0f - 0.5f;
    VectorReader reader(44100, 2, s);
    ExportStub exporter;
    auto connector = Create<IAudioConnector>(CLSID_CAudioConnector);
    ASSERT_EQ(connector->SetupReaderToExport(&reader, &exporter, 44100, 2), S_OK);
    auto asReader = CComQIPtr<IAudioReader>(connector);
    LONGLONG count = 0;
    ASSERT_EQ(asReader->GetSampleCount(&count), S_OK);
    EXPECT_EQ(count, 10000);
    // Compares the floats exactly, so even a rounding step on the way through would fail here.
    EXPECT_EQ(Read(asReader.p, s.size(), 4096), s);
}

// Mono 48 kHz to stereo 44.1 kHz: the export sees the target format and a scaled length,
// and both output channels carry the source.
TEST(Connector, ConvertsRateAndChannels)
{
    std::vector<float> s(48000);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = 0.5f * std::sin(2.0f * 3.1415927f * 440.0f * float(i) / 48000.0f);
    VectorReader reader(48000, 1, s);
    ExportStub exporter;
    auto connector = Create<IAudioConnector>(CLSID_CAudioConnector);
    ASSERT_EQ(connector->SetupReaderToExport(&reader, &exporter, 44100, 2), S_OK);
    auto asReader = CComQIPtr<IAudioReader>(connector);
    LONG rate = 0;
    SHORT channels = 0;
    ASSERT_EQ(asReader->GetFormat(&rate, &channels), S_OK);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    LONGLONG count = 0;
    ASSERT_EQ(asReader->GetSampleCount(&count), S_OK);
    EXPECT_EQ(count, 48000LL * 44100 / 48000);
    // Shortening the source after setup shows that the length is worked out anew on each call:
    // 47999 * 44100 / 48000 is 44099.08, reported as 44099.
    reader.samples.resize(47999);
    ASSERT_EQ(asReader->GetSampleCount(&count), S_OK);
    EXPECT_EQ(count, 47999LL * 44100 / 48000); // truncated
    auto out = Read(asReader.p, 44100 * 2, 4410);
    double peak = 0;
    for (std::size_t i = 0; i < out.size(); i += 2) {
        ASSERT_EQ(out[i], out[i + 1]);
        peak = std::max(peak, std::fabs(double(out[i])));
    }
    // A loose level check against the source's amplitude of 0.5; it catches silence or a heavy
    // loss, not small errors in shape.
    EXPECT_GT(peak, 0.3);
}

// 44.1 to 48 kHz against sox's very-high-quality rate converter on the same input: three
// tones well inside the pass band. The engine's converter steps through its input in whole
// 4096ths of a frame (3763/4096 here, a true rate of 48002.55 Hz) and delays by whole input
// frames, so sox is asked for that rate and the input delayed by padding. The difference
// from sox stays more than 60 dB below the signal (62.7 dB when this was written).
TEST(Connector, RateConversionAgreesWithSox)
{
    mmetest::TempDir dir;
    const std::string in = dir.File("in.wav"), ref = dir.File("ref.wav");
    const std::size_t frames = 44100 * 2;
    std::vector<std::int16_t> pcm(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 44100.0;
        // Three tones of 8000 add up to 24000 at most, which stays inside the 16-bit range without
        // clipping.
        pcm[i] = std::int16_t(std::lround(
            8000.0 * (std::sin(2 * M_PI * 440 * t) + std::sin(2 * M_PI * 3000 * t) + std::sin(2 * M_PI * 12000 * t))));
    }
    mmetest::WriteWav16(in, 44100, 1, pcm);

    // Built from the rounded 16-bit values and not from the sines, so both converters work on the
    // same input and rounding does not count as a difference.
    std::vector<float> source(frames);
    for (std::size_t i = 0; i < frames; ++i)
        source[i] = float(pcm[i]) / 32767.0f;
    VectorReader reader(44100, 1, source);
    ExportStub exporter;
    auto connector = Create<IAudioConnector>(CLSID_CAudioConnector);
    ASSERT_EQ(connector->SetupReaderToExport(&reader, &exporter, 48000, 1), S_OK);
    // The temporary smart pointer lives until the end of the full statement, so the raw pointer
    // stays valid for the whole read.
    auto ours = Read(CComQIPtr<IAudioReader>(connector).p, 96000, 4800);

    char rate[32];
    // The inner division is on integers on purpose: 44100 * 4096 / 48000 is 3763.2 and becomes
    // 3763, the step the engine takes. Dividing back gives sox a rate of 48002.5512.
    std::snprintf(rate, sizeof rate, "%.4f", 44100.0 * 4096.0 / double(44100 * 4096 / 48000));
    double bestSnr = -1e9;
    int bestDelay = -1;
    // The engine's delay is not asked for but searched: each padding from 0 to 3 frames gets its
    // own sox run, and the best match counts.
    for (int delay = 0; delay <= 3; ++delay) {
        const std::string cmd = "sox '" + in + "' -e floating-point -b 32 '" + ref + "' pad " + std::to_string(delay) +
                                "s rate -v " + rate + " 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        auto sox = mmetest::ReadWav(ref);
        ASSERT_TRUE(sox);
        std::vector<float> expected(sox->data.size() / 4);
        std::memcpy(expected.data(), sox->data.data(), expected.size() * 4);
        ASSERT_GE(expected.size(), 90000u);
        // sox reads 16-bit values over 32768, the engine over 32767.
        double signal = 0, noise = 0;
        // Leaves out both ends, where padding and filter edges would count as noise. The size
        // check above keeps the upper bound within sox's output.
        for (std::size_t i = 4000; i < 90000; ++i) {
            const double r = double(expected[i]) * 32768.0 / 32767.0, o = ours[i];
            signal += r * r;
            noise += (r - o) * (r - o);
        }
        // A ratio of powers, so 60 dB means the difference holds a millionth of the signal's
        // energy.
        const double snr = 10.0 * std::log10(signal / noise);
        if (snr > bestSnr) {
            bestSnr = snr;
            bestDelay = delay;
        }
    }
    EXPECT_GT(bestSnr, 60.0) << "SNR against sox rate -v: " << bestSnr << " dB at a delay of " << bestDelay;
    RecordProperty("snr_db", std::to_string(bestSnr));
}

TEST(Connector, DitherPutsSamplesOnTheTargetGrid)
{
    std::vector<float> s(8820);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = 0.3f * std::sin(float(i) * 0.01f);
    VectorReader reader(44100, 2, s);
    ExportStub exporter;
    auto connector = Create<IAudioConnector>(CLSID_CAudioConnector);
    ASSERT_EQ(connector->InitDither(1, 16), S_OK);
    ASSERT_EQ(connector->SetupReaderToExport(&reader, &exporter, 44100, 2), S_OK);
    auto out = Read(CComQIPtr<IAudioReader>(connector).p, s.size(), 4410);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Expresses the sample in 16-bit steps, where a value on the grid is a whole number. The
        // untouched second input sample, 0.3 * sin(0.01), would come to about 98.30 and fail; the
        // tolerance only absorbs float rounding.
        const double k = double(out[i]) * 32767.0;
        ASSERT_NEAR(k, std::round(k), 1e-2) << i;
        changed += out[i] != s[i];
    }
    // Guards against input that lay on the grid already, which would pass the check above without
    // any processing.
    EXPECT_GT(changed, out.size() / 2);
}

// Import to export: the writer side feeds the reader side; a stalled import ends a read
// with the samples it has, silence after them and E_FAIL, and the task then reports the
// failure instead of a finished conversion.
TEST(Connector, StalledImportFailsTheReadAndTheTask)
{
    ImportStub importer;
    ExportStub exporter;
    auto connector = Create<IAudioConnector>(CLSID_CAudioConnector);
    ASSERT_EQ(connector->SetupImportToExport(&importer, &exporter, 44100, 2), S_OK);
    auto task = CComQIPtr<ICoreTask>(connector);
    ASSERT_EQ(task->Start(), S_OK);
    EXPECT_EQ(importer.task.starts, 1);
    EXPECT_EQ(exporter.task.starts, 1);
    auto writer = CComQIPtr<IAudioWriter>(connector);
    auto reader = CComQIPtr<IAudioReader>(connector);
    LONGLONG count = 0;
    ASSERT_EQ(reader->GetSampleCount(&count), S_OK);
    EXPECT_EQ(count, 44100);
    // Audio streamed from an import cannot be rewound, so the connector refuses to seek in this
    // setup.
    EXPECT_EQ(reader->Seek(1, 0), E_NOTIMPL);
    FloatBlock some(std::vector<float>(100, 0.25f));
    ASSERT_EQ(writer->WriteAudio(some.get()), S_OK);
    FloatBlock first(60);
    ASSERT_EQ(reader->ReadAudio(1, first.get()), S_OK);
    // Of the 100 samples written 60 are gone, so this read gets the last 40 and then 20 zeros.
    FloatBlock rest(60);
    EXPECT_EQ(reader->ReadAudio(1, rest.get()), E_FAIL);
    for (std::size_t i = 0; i < 60; ++i)
        ASSERT_EQ(rest.Data()[i], i < 40 ? 0.25f : 0.0f);
    // Starts at the opposite of the expected value, so the check fails unless the call really
    // writes it. The failed read alone does not end the task while the export is still running.
    VARIANT_BOOL running = VARIANT_FALSE;
    ASSERT_EQ(task->QueryIsTaskRunning(&running), S_OK);
    EXPECT_EQ(running, VARIANT_TRUE);
    exporter.task.running = false; // the export writes its padded block and ends
    EXPECT_EQ(task->QueryIsTaskRunning(&running), E_FAIL);
    EXPECT_EQ(running, VARIANT_FALSE);
    // The import had not finished, so the query that finds the export ended also cancels it.
    EXPECT_EQ(importer.task.cancels, 1);
    EXPECT_EQ(task->QueryIsTaskRunning(&running), E_FAIL); // still failed, nothing running
    EXPECT_EQ(running, VARIANT_FALSE);
}

TEST(Connector, WriterBackPressure)
{
    ImportStub importer;
    ExportStub exporter;
    auto connector = Create<IAudioConnector>(CLSID_CAudioConnector);
    ASSERT_EQ(connector->SetupImportToExport(&importer, &exporter, 44100, 2), S_OK);
    auto writer = CComQIPtr<IAudioWriter>(connector);
    LONG ready = 0;
    ASSERT_EQ(writer->QueryIsReady(&ready), S_OK);
    EXPECT_EQ(ready, 1);
    // The limit is 8388608 queued samples. Two fewer still reports ready, and the next two samples
    // reach the limit exactly and turn it off.
    FloatBlock big(8388608 - 2);
    ASSERT_EQ(writer->WriteAudio(big.get()), S_OK);
    ASSERT_EQ(writer->QueryIsReady(&ready), S_OK);
    EXPECT_EQ(ready, 1);
    FloatBlock two(2);
    ASSERT_EQ(writer->WriteAudio(two.get()), S_OK); // at the limit a write still goes in
    ASSERT_EQ(writer->QueryIsReady(&ready), S_OK);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(connector->SetupReaderToExport(nullptr, &exporter, 44100, 2), E_POINTER);
    EXPECT_EQ(connector->SetupImportToExport(&importer, &exporter, 44100, 0), E_INVALIDARG);
}

TEST(Connector, FailingReaderEndsTheReadAndFailsTheTask)
{
    // Counting from 1 keeps each sample nonzero and thus distinct from padding, and dividing by
    // 128 is exact in a float, so the values can be compared for equality.
    std::vector<float> samples(100);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i + 1) / 128.0f;
    VectorReader source(44100, 2, samples);
    source.failPastEnd = true;
    ExportStub exporter;
    auto connector = Create<IAudioConnector>(CLSID_CAudioConnector);
    ASSERT_EQ(connector->SetupReaderToExport(&source, &exporter, 44100, 2), S_OK);
    auto task = CComQIPtr<ICoreTask>(connector);
    ASSERT_EQ(task->Start(), S_OK);
    auto reader = CComQIPtr<IAudioReader>(connector);
    // The first source block (65535 frames) is queued; the rest of the read finds the
    // source failing and must come back padded instead of asking it forever.
    const std::size_t queued = 65535u * 2u;
    // The first 131070 samples are served by one source block, 100 real ones and then zeros. The
    // 10 extra force a second source read, which fails because the position is now past the end.
    FloatBlock block(queued + 10);
    EXPECT_EQ(reader->ReadAudio(3, block.get()), E_FAIL);
    for (std::size_t i = 0; i < block.Count(); ++i)
        ASSERT_EQ(block.Data()[i], i < samples.size() ? samples[i] : 0.0f) << i;
    exporter.task.running = false;
    VARIANT_BOOL running = VARIANT_TRUE;
    EXPECT_EQ(task->QueryIsTaskRunning(&running), E_FAIL);
    EXPECT_EQ(running, VARIANT_FALSE);
}

TEST(Connector, CancelReleasesAWriterHeldByAFullQueue)
{
    ImportStub importer;
    ExportStub exporter;
    auto connector = Create<IAudioConnector>(CLSID_CAudioConnector);
    ASSERT_EQ(connector->SetupImportToExport(&importer, &exporter, 44100, 2), S_OK);
    auto writer = CComQIPtr<IAudioWriter>(connector);
    // A single write may overshoot the limit: the queue is empty when it arrives, so it is taken
    // whole and only the next write is held.
    FloatBlock big(8388608 + 2);
    ASSERT_EQ(writer->WriteAudio(big.get()), S_OK);
    // The import filter's thread is held back by the full queue that nobody reads any
    // more; cancelling waits for that thread, as a real import task does.
    HRESULT blocked = S_OK;
    std::thread importThread([&] {
        FloatBlock more(2);
        blocked = writer->WriteAudio(more.get());
    });
    // Nothing makes the cancel wait until the other thread is inside its write, so E_ABORT has to
    // come back whichever of the two gets there first.
    ASSERT_EQ(CComQIPtr<ICoreTask>(connector)->Cancel(), S_OK);
    // The join comes before the result is read, so the thread's write to it is complete and
    // visible here.
    importThread.join();
    EXPECT_EQ(blocked, E_ABORT);
}
