// FLAC export and import: files judged by flac and metaflac, decoded by flac and compared
// with the engine's conversion, read back through the import list; damaged streams and
// failed saves.
#include <gtest/gtest.h>

#include <cstring>

#include "filterstest/ExportTestSupport.h"
#include "afx/modal.h"
#include "afx/winuser.h"
#include "engine/Converters.h"

using namespace exporttest;

namespace {

// Checks FLAC saving and loading end to end: audio from a fake reader goes through the export
// chosen for the extension, command-line tools decode the result, and the integers are compared
// with the engine's own sample conversion. The fixture registers the filter libraries and writes
// both filter lists once per suite, before a test asks for a filter. An export is driven in a
// fixed order: depth and tags, then Initialize with path and reader, then the task run. The
// remaining tests cover the settings dialog, failed and cancelled saves, files made by SoX,
// foreign data, and how the import opens and closes its writer.
class Flac : public ::testing::Test {
protected:
    // Runs once for Flac and again for FlacFormats, which inherits it, so these steps have to
    // tolerate being repeated in one process. A failed ASSERT returns at once and skips the steps
    // after it.
    static void SetUpTestSuite()
    {
        CoInitialize(nullptr);
        ASSERT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(QUILLON_LIBRARY), S_OK);
        ASSERT_EQ(engine::WriteImportFilterList(), 0);
        ASSERT_EQ(engine::WriteExportFilterList(), 0);
    }
    // The handler installed in FilterAnswers refers to that test's local variables, so it must not
    // stay in place for a later test.
    void TearDown() override { afx::ModalService::Reset(); }
    static std::string Dir() { return dshowtest::TempDir(); }

    // Returns the first failure met: E_NOINTERFACE when no export is chosen, then Initialize's own
    // code, otherwise the result of the finished task. With meta false SetMetaData is not called
    // at all, which differs from passing empty strings.
    static HRESULT Save(IAudioReader* reader, const std::string& path, int bits, bool meta = true)
    {
        CComPtr<IExportFilter> f = ChooseExport("flac");
        if (!f)
            return E_NOINTERFACE;
        f->SetBitsPerSample(static_cast<SHORT>(bits));
        if (meta) {
            CComBSTR t(u"Nocturne \u00e9t\u00e9"), a(u"Artist"), al(u"Album"), y(u"1999"), g(u"Classical");
            CComQIPtr<IMetaDataWriter>(f)->SetMetaData(t, a, al, y, g);
        }
        CComBSTR p = B(path);
        HRESULT hr = f->Initialize(p, reader);
        return SUCCEEDED(hr) ? RunTask(CComQIPtr<ICoreTask>(f).p) : hr;
    }

    // The integers the encoder is handed: each float at the depth's own scale.
    static std::vector<std::int32_t> Ints(const std::vector<float>& in, int bits)
    {
        std::vector<std::int32_t> v(in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            v[i] = engine::FloatToIntSample(bits, in[i]);
        return v;
    }
};

// The depth has to be a multiple of 8, because the test walks the raw data in steps of bits / 8
// bytes; 12 would give a step of 1 and misread every sample.
struct FlacCase {
    int bits, channels, rate;
};

class FlacFormats : public Flac, public ::testing::WithParamInterface<FlacCase> {};

TEST_P(FlacFormats, FlacToolsAndOurImportReadTheSamplesExactly)
{
    const FlacCase c = GetParam();
    // Depth, channels and rate all go into the name, so each case writes its own file.
    const std::string path = Dir() + "/f" + std::to_string(c.bits) + "_" + std::to_string(c.channels) + "_" +
                             std::to_string(c.rate) + ".flac";
    // One block of 65,536 frames and a shorter last one.
    auto reader = com::atl::NewObject<SweepReaderImpl>(c.rate, static_cast<SHORT>(c.channels), 100000);
    ASSERT_EQ(Save(reader, path, c.bits), S_OK);
    // 100000 frames are 65,536 plus 34,464, so two reads suffice; a third would mean the export
    // probes for the end instead of trusting the reader's length.
    EXPECT_EQ(reader->reads.load(), 2);
    EXPECT_EQ(dshowtest::Shell("flac -t -s " + path), 0);
    EXPECT_EQ(Trim(Output("metaflac --show-total-samples " + path)), "100000");
    EXPECT_EQ(Trim(Output("metaflac --show-bps " + path)), std::to_string(c.bits));
    EXPECT_EQ(Trim(Output("metaflac --show-channels " + path)), std::to_string(c.channels));
    EXPECT_EQ(Trim(Output("metaflac --show-sample-rate " + path)), std::to_string(c.rate));
    EXPECT_NE(Trim(Output("metaflac --show-md5sum " + path)), "00000000000000000000000000000000");
    // The tags come out as title, album, artist, genre, year, although SetMetaData takes artist
    // before album and year before genre. A swapped pair would show here, as would a wrong
    // conversion of the accented letter, which is the two bytes c3 a9 in UTF-8.
    EXPECT_EQ(Output("metaflac --export-tags-to=- " + path),
              "title=Nocturne \xc3\xa9t\xc3\xa9\nalbum=Album\nartist=Artist\ngenre=Classical\nyear=1999\n");

    const std::vector<std::int32_t> ints = Ints(reader->All(), c.bits);
    // Headerless, signed, little-endian output lets the bytes be copied straight into an integer
    // below, with no header to skip.
    ASSERT_EQ(
        dshowtest::Shell("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + path + ".raw " + path),
        0);
    const auto raw = dshowtest::ReadFile(path + ".raw");
    const std::size_t width = static_cast<std::size_t>(c.bits / 8);
    // Checked before the loop, which indexes raw by the length of ints. For 24 bits and 6 channels
    // that is 600,000 samples of 3 bytes, 1,800,000 in all.
    ASSERT_EQ(raw.size(), ints.size() * width);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < ints.size(); ++i) {
        std::int32_t v = 0;
        std::memcpy(&v, &raw[i * width], width);
        // Sign extension: the copy filled just the low bytes, so the sample is moved to the top
        // and shifted back arithmetically. At 24 bits, ff ff ff reads as 0x00ffffff, becomes
        // 0xffffff00 and ends as -1. The left shift is done unsigned so that no signed value
        // overflows.
        v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << (32 - 8 * width)) >> (32 - 8 * width);
        // Differences are counted and checked once after the loop, so a broken file gives one
        // failure instead of hundreds of thousands.
        mismatches += v != ints[i];
    }
    EXPECT_EQ(mismatches, 0u);

    Imported back = ImportThroughList(path);
    ASSERT_EQ(back.hr, S_OK);
    EXPECT_FALSE(IsGraphImport(back.filter)) << "the FLAC import outranks the media graph";
    EXPECT_EQ(back.rate, c.rate);
    EXPECT_EQ(back.channels, c.channels);
    ASSERT_EQ(back.samples.size(), ints.size());
    mismatches = 0;
    // Exact float comparison is right here: the expected value comes from the same integers
    // through the engine's own conversion, so no tolerance is needed.
    for (std::size_t i = 0; i < ints.size(); ++i)
        mismatches += back.samples[i] != engine::IntSampleToFloat(c.bits, ints[i]);
    EXPECT_EQ(mismatches, 0u);
    CComBSTR t, a, al, y, g;
    ASSERT_EQ(CComQIPtr<IMetaDataReader>(back.filter)->GetMetaData(&t, &a, &al, &y, &g), S_OK);
    EXPECT_EQ(std::u16string(t), u"Nocturne \u00e9t\u00e9");
    EXPECT_EQ(std::u16string(y), u"1999");
    EXPECT_EQ(std::u16string(g), u"Classical");
    EXPECT_TRUE(Leftovers(Dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(Widths, FlacFormats,
                         ::testing::Values(FlacCase{16, 2, 44100}, FlacCase{8, 1, 48000}, FlacCase{24, 6, 48000},
                                           FlacCase{24, 2, 96000}));

// Feeds chosen sample values instead of a sweep. It is mono, so position counts frames and indexes
// values alike; with more channels the two would drift apart.
class ConstantReaderImpl : public SweepReaderImpl {
public:
    ConstantReaderImpl(std::vector<float> v) : SweepReaderImpl(44100, 1, static_cast<LONGLONG>(v.size())), values(v) {}
    std::vector<float> values;
    STDMETHODIMP ReadAudio(ULONGLONG, SAFEARRAY* psa) override
    {
        auto* d = static_cast<float*>(psa->pvData);
        // The whole array is filled whatever its size, with silence once the values run out, so a
        // buffer longer than the data never reads past the vector.
        for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i, ++position)
            d[i] = position < length ? values[position] : 0.0f;
        return S_OK;
    }
};

TEST_F(Flac, SampleValuesAtSixteenBits)
{
    const std::string path = Dir() + "/values.flac";
    // Rounded to the nearest step of 1/32767, as the WAV export writes them; full scale clips.
    auto reader = com::atl::NewObject<ConstantReaderImpl>(
        std::vector<float>{0.5f, -1.0f, 1.0f, 0.0f, -0.5f, 2.0f, -2.0f, 1.6f / 32767.0f});
    ASSERT_EQ(Save(reader, path, 16, false), S_OK);
    ASSERT_EQ(
        dshowtest::Shell("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + path + ".raw " + path),
        0);
    const auto raw = dshowtest::ReadFile(path + ".raw");
    // Halves round upwards: 0.5 gives 16383.5 and becomes 16384, while -0.5 gives -16383.5 and
    // becomes -16383. -1.0 lands on -32767, and only values beyond it, such as -2.0, reach the
    // clip at -32768.
    const std::int16_t want[] = {16384, -32767, 32767, 0, -16383, 32767, -32768, 2};
    ASSERT_EQ(raw.size(), sizeof want);
    for (std::size_t i = 0; i < std::size(want); ++i) {
        std::int16_t v;
        std::memcpy(&v, &raw[2 * i], 2);
        EXPECT_EQ(v, want[i]) << i;
    }
    // Without SetMetaData the five comments are there, empty.
    EXPECT_EQ(Output("metaflac --export-tags-to=- " + path), "title=\nalbum=\nartist=\ngenre=\nyear=\n");
}

TEST_F(Flac, FilterAnswers)
{
    CComPtr<IExportFilter> f = ChooseExport("FLAC");
    ASSERT_TRUE(f);
    // Starts as true, so the check passes only if the call really writes false.
    VARIANT_BOOL ok = VARIANT_TRUE;
    CComBSTR dotted = B(".flac");
    f->QuerySupportsExtension(dotted, &ok);
    EXPECT_EQ(ok, VARIANT_FALSE);
    // The dialog: 12 bits checks nothing and OK keeps them; 24 and OK takes 24; 8 then
    // Cancel leaves it.
    std::vector<int> checked;
    // Opens the settings dialog once, with a handler that plays the user. click and end are
    // captured by value because the handler stays installed after run returns; a click of 0
    // presses nothing but the closing button.
    auto run = [&](int click, int end) {
        afx::ModalService::SetDialogHandler([&, click, end](HWND dlg) {
            // The checked buttons are recorded before the click, so the list shows what the dialog
            // opened with and not what was just chosen.
            checked.clear();
            for (int id = 203; id <= 205; ++id)
                if (IsDlgButtonChecked(dlg, id) == BST_CHECKED)
                    checked.push_back(id);
            if (click != 0)
                SendDlgItemMessageW(dlg, click, BM_CLICK, 0, 0);
            SendDlgItemMessageW(dlg, end, BM_CLICK, 0, 0);
        });
        CComBSTR e = B("flac");
        EXPECT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    };
    const std::string path = Dir() + "/dlg.flac";
    // Reads the depth in force by saving with it and asking metaflac. The same filter object is
    // initialized and run each time, so this also shows that an export can be used again after a
    // finished save.
    auto bitsOfSave = [&] {
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 1, 100);
        CComBSTR p = B(path);
        EXPECT_EQ(f->Initialize(p, reader), S_OK);
        EXPECT_EQ(RunTask(CComQIPtr<ICoreTask>(f).p), S_OK);
        return Trim(Output("metaflac --show-bps " + path));
    };
    f->SetBitsPerSample(12);
    run(0, IDOK);
    EXPECT_TRUE(checked.empty());
    EXPECT_EQ(bitsOfSave(), "12");
    run(205, IDOK);
    EXPECT_EQ(bitsOfSave(), "24");
    run(203, IDCANCEL);
    // 205 is the 24-bit choice kept by the previous OK; the click on 203 came after the recording
    // and is dropped by Cancel.
    EXPECT_EQ(checked, std::vector<int>{205});
    EXPECT_EQ(bitsOfSave(), "24");
    f->SetBitsPerSample(32);
    EXPECT_EQ(bitsOfSave(), "24") << "32 is stored as 24";
}

TEST_F(Flac, AFailedOrCancelledSaveLeavesTheOldFile)
{
    const std::string path = Dir() + "/keep.flac";
    struct Case {
        const char* name;
        int bits;
        int failAtRead;
        bool cancel;
        HRESULT expected; // S_FALSE: any failure
    } cases[] = {
        {"cancel while running", 16, -1, true, E_ABORT},
        {"the reader fails", 16, 1, false, E_FAIL},
        {"libFLAC refuses 2 bits", 2, -1, false, S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(path, "old flac");
        // Four blocks of 65,536 frames, so a cancel after the second read still finds work to
        // interrupt.
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 4 * 65536);
        reader->failAtRead = c.failAtRead;
        reader->stallMs = c.cancel ? 20 : 0;
        {
            // The inner scope releases the filter before the checks on the old file, the leftovers
            // and the reader's open and close counts.
            CComPtr<IExportFilter> f = ChooseExport("flac");
            f->SetBitsPerSample(static_cast<SHORT>(c.bits));
            CComBSTR p = B(path);
            // Initialize has to succeed in all three cases, even with 2 bits; the failure belongs
            // to the run.
            ASSERT_EQ(f->Initialize(p, reader), S_OK);
            auto t = CComQIPtr<ICoreTask>(f);
            HRESULT hr;
            if (c.cancel) {
                ASSERT_EQ(t->Start(), S_OK);
                // Waits until the save is really under way, so Cancel does not hit a task that has
                // yet to read anything.
                while (reader->reads.load() < 2)
                    usleep(1000);
                t->Cancel();
                VARIANT_BOOL running = VARIANT_TRUE;
                // Asked right after Cancel with no wait between, so Cancel may return only once
                // the task has stopped. The task's own result, E_ABORT, is the return value of
                // this query.
                hr = t->QueryIsTaskRunning(&running);
                EXPECT_EQ(running, VARIANT_FALSE);
            } else {
                hr = RunTask(t);
            }
            if (c.expected == S_FALSE)
                EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
            else
                EXPECT_EQ(hr, c.expected);
        }
        EXPECT_EQ(ReadText(path), "old flac");
        EXPECT_TRUE(Leftovers(Dir()).empty());
        EXPECT_EQ(reader->opens.load(), reader->closes.load());
    }
    // An unwritable target fails at Initialize, before any work.
    CComPtr<IExportFilter> f = ChooseExport("flac");
    auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 10);
    CComBSTR p = B(Dir() + "/missing/x.flac");
    EXPECT_EQ(f->Initialize(p, reader), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

TEST_F(Flac, SoxFilesImportExactly)
{
    for (int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const std::string path = Dir() + "/sox" + std::to_string(bits) + ".flac";
        ASSERT_EQ(dshowtest::Shell("sox -n -r 48000 -c 2 -b " + std::to_string(bits) + " " + path +
                                   " synth 0.7 sine 100-8000 sine 8000-200 vol 0.5"),
                  0);
        // The reference is decoded from the finished FLAC file and not generated a second time, so
        // whatever SoX did while encoding is in both sides.
        ASSERT_EQ(dshowtest::Shell("sox " + path + " -t raw -e signed " + path + ".raw"), 0);
        const auto raw = dshowtest::ReadFile(path + ".raw");
        // On the scale of the WAV import of the same samples.
        std::vector<float> expected(raw.size() / (bits / 8));
        // 0.7 s at 48000 Hz is 33,600 frames, or 67,200 samples over two channels: 134,400 raw
        // bytes at 16 bits and 201,600 at 24.
        engine::ConvertPcmToFloat(bits, raw.data(), expected.size(), expected.data());
        Imported r = ImportThroughList(path);
        ASSERT_EQ(r.hr, S_OK);
        EXPECT_FALSE(IsGraphImport(r.filter));
        EXPECT_EQ(r.rate, 48000);
        EXPECT_TRUE(r.samples == expected);
        SHORT b = 0;
        CComQIPtr<IExFormatInfo>(r.filter)->GetBitsPerSample(&b);
        EXPECT_EQ(b, bits);
    }
}

// Damaged streams are judged against ffmpeg in damage_test.cpp; here other data under the
// name, and a name the filter does not take.
TEST_F(Flac, OtherDataUnderItsNameIsNotTaken)
{
    const std::string good = Dir() + "/good.flac";
    ASSERT_EQ(dshowtest::Shell("sox -n -r 44100 -c 2 -b 16 " + good + " synth 3 sine 300 vol 0.5"), 0);
    const std::string fake = Dir() + "/notflac.flac";
    WriteText(fake, std::string(5000, 'x'));
    CComPtr<IImportFilter> flac;
    // Created by class ID and not through the import list, so no other import can answer for the
    // file.
    ASSERT_EQ(
        CoCreateInstance(CLSID_CFlacImport, nullptr, CLSCTX_ALL, IID_IImportFilter, reinterpret_cast<void**>(&flac)),
        S_OK);
    CComBSTR p = B(fake);
    EXPECT_EQ(flac->QueryCanLoad(p), E_FAIL);
    // A null writer will do, since the file must be refused before there is any audio to deliver.
    EXPECT_EQ(flac->Initialize(p, nullptr), E_FAIL);
    p = B(good.substr(0, good.size() - 4) + "fla");
    EXPECT_EQ(flac->QueryCanLoad(p), E_FAIL);
}

// Released after Initialize without a run, the import closes the writer it opened; a second
// Initialize is refused.
TEST_F(Flac, ImportLifecycle)
{
    // The upper-case extension checks that the import ignores case; SoX is told the type with -t
    // and need not go by the name.
    const std::string path = Dir() + "/life.FLAC";
    ASSERT_EQ(dshowtest::Shell("sox -n -r 44100 -c 1 -b 16 -t flac " + path + " synth 0.2 sine 300"), 0);
    // Counts opens and closes in plain integers, which is enough because this test starts no task.
    class WriterImpl : public Fake<IAudioWriter> {
    public:
        int opens = 0, closes = 0;
        STDMETHODIMP WriteAudio(SAFEARRAY*) override { return S_OK; }
        STDMETHODIMP OpenDevice() override { return ++opens, S_OK; }
        STDMETHODIMP CloseDevice() override { return ++closes, S_OK; }
        STDMETHODIMP SetFormat(LONG, SHORT) override { return S_OK; }
        STDMETHODIMP QueryIsReady(LONG* r) override { return *r = 1, S_OK; }
    };
    auto writer = com::atl::NewObject<WriterImpl>();
    {
        CComPtr<IImportFilter> flac;
        ASSERT_EQ(CoCreateInstance(CLSID_CFlacImport, nullptr, CLSCTX_ALL, IID_IImportFilter,
                                   reinterpret_cast<void**>(&flac)),
                  S_OK);
        CComBSTR p = B(path);
        EXPECT_EQ(flac->QueryCanLoad(p), S_OK);
        ASSERT_EQ(flac->Initialize(p, writer), S_OK);
        EXPECT_EQ(flac->Initialize(p, writer), E_UNEXPECTED);
        LONGLONG n = 0;
        flac->GetSourceSampleCount(&n);
        // 0.2 s at 44100 Hz, known from Initialize alone before any audio is decoded.
        EXPECT_EQ(n, 8820);
        // Still one after the refused second Initialize, so the refusal must come before the
        // writer is touched.
        EXPECT_EQ(writer->opens, 1);
        EXPECT_EQ(writer->closes, 0);
    }
    // The count is read after the scope has released the import; writer is declared outside it so
    // that it is still there to be asked.
    EXPECT_EQ(writer->closes, 1);
}

} // namespace
