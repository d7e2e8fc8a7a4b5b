// The WAV export and the wave writer: files judged by sox, ffprobe and sndfile-info, their
// chunks walked byte by byte, reopened through the import list, and saves that are refused,
// cancelled or fail leaving the user's old file as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>

#include "filterstest/ExportTestSupport.h"
#include "afx/modal.h"
#include "afx/winuser.h"
#include "engine/Converters.h"

using namespace exporttest;

namespace {

// Saves generated sweeps and sox files as WAV through the export filter, then checks the bytes,
// the reports of outside tools and what the project's own import reads back. A save runs in a
// fixed order: choose the filter, set width or format, add anchors and tags, Initialize with path
// and reader, then run the task; blocks can also be pushed through IAudioWriter instead. Chunks
// walks a finished file into a flat list, Find picks an entry, and Le16 and Le32 read its fields.
// The failure tests put an old file at the target first and expect it back unchanged. Dialogs and
// message boxes are answered by handlers in ModalService, which the fixture resets after each
// test.
std::uint32_t Le32(const std::vector<BYTE>& b, std::size_t at)
{
    // The first three bytes fit an int after promotion and shifting. The fourth is cast first,
    // since a value of 0x80 or more shifted by 24 would not fit a signed int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// Like Le32 it checks no bounds: the caller makes sure that the bytes from `at` on exist.
std::uint16_t Le16(const std::vector<BYTE>& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The chunks of a RIFF file, nested lists opened: id (with "LIST/type/" before the
// sub-chunks), offset of the content and its size field.
struct ChunkInfo {
    std::string id;
    // Points just past the 8-byte header of id and size, so fields are read at `at` plus their
    // offset in the chunk.
    std::size_t at;
    // Copied from the header as it stands: it leaves out a pad byte and isn't compared with the
    // end of the file.
    std::uint32_t size;
};

// Appends the chunks between `from` and `end` in file order, a list before its contents.
// Sub-chunks carry the path in their id, such as "LIST/adtl/labl", so one flat list can be
// searched by name.
void Walk(const std::vector<BYTE>& b, std::size_t from, std::size_t end, const std::string& prefix,
          std::vector<ChunkInfo>& out)
{
    // A header needs 8 bytes; fewer left over at the end are ignored.
    while (from + 8 <= end) {
        const std::string id(b.begin() + from, b.begin() + from + 4);
        const std::uint32_t size = Le32(b, from + 4);
        out.push_back({prefix + id, from + 8, size});
        if (id == "LIST" && from + 12 <= end) {
            const std::string type(b.begin() + from + 8, b.begin() + from + 12);
            // The sub-chunks begin after id, size and type, 12 bytes in. A list at 100 with size
            // 20 is walked from 112 to 128; the inner end is clipped to the outer one, so a size
            // that is too large can't lead past it.
            Walk(b, from + 12, std::min<std::size_t>(end, from + 8 + size), prefix + "LIST/" + type + "/", out);
        }
        // RIFF chunks start on even offsets and the pad byte isn't in the size: a chunk of 3 bytes
        // takes 8 + 3 + 1 = 12.
        from += 8 + size + (size & 1);
    }
}

// Skips the 12 bytes of "RIFF", size and form type without checking them. A shorter file gives an
// empty list.
std::vector<ChunkInfo> Chunks(const std::vector<BYTE>& b)
{
    std::vector<ChunkInfo> out;
    if (b.size() >= 12)
        Walk(b, 12, b.size(), "", out);
    return out;
}

// Returns the first match, or null if there is none. The pointer leads into `c`, so the vector has
// to be kept in a variable for as long as the result is used.
const ChunkInfo* Find(const std::vector<ChunkInfo>& c, const std::string& id)
{
    for (const ChunkInfo& i : c)
        if (i.id == id)
            return &i;
    return nullptr;
}

// Shared setup and helpers for the WAV tests. The tests run by parameter derive from it too and
// get the same libraries, lists and cleanup.
class WavExport : public ::testing::Test {
protected:
    // Runs once per suite and stops at the first failed ASSERT, so the lists are written only
    // after all three libraries have been registered.
    static void SetUpTestSuite()
    {
        CoInitialize(nullptr);
        ASSERT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(QUILLON_LIBRARY), S_OK);
        ASSERT_EQ(engine::WriteImportFilterList(), 0);
        ASSERT_EQ(engine::WriteExportFilterList(), 0);
    }
    // Handlers may hold references to locals of the finished test, so they are dropped before the
    // next one starts.
    void TearDown() override { afx::ModalService::Reset(); }

    static std::string Dir() { return dshowtest::TempDir(); }

    // An export of `reader` into `path` through the chosen filter; the task's answer.
    static HRESULT Export(IAudioReader* reader, const std::string& path, int bits,
                          CComPtr<IExportFilter>* keep = nullptr)
    {
        CComPtr<IExportFilter> f = ChooseExport("wav");
        if (!f)
            return E_NOINTERFACE;
        // The width is set before Initialize and its return value is not looked at: a width the
        // export refuses shows up in the result of the later steps.
        f->SetBitsPerSample(static_cast<SHORT>(bits));
        CComBSTR p = B(path);
        HRESULT hr = f->Initialize(p, reader);
        if (SUCCEEDED(hr))
            hr = RunTask(CComQIPtr<ICoreTask>(f).p);
        if (keep)
            *keep = f;
        return hr;
    }

    // The samples the file should hold: the engine's conversion of the reader's floats.
    static std::vector<BYTE> Expected(const std::vector<float>& in, int bits, bool isFloat)
    {
        // Whole bytes per sample: at 24 bits, 6000 floats become 18,000 bytes. With `isFloat` the
        // caller must pass 32 bits, so that the plain copy covers the input exactly.
        std::vector<BYTE> out(in.size() * (bits / 8));
        if (isFloat)
            std::memcpy(out.data(), in.data(), out.size());
        else
            engine::ConvertFloatToPcm(bits, in.data(), in.size(), out.data());
        return out;
    }

    // Installs the script for the next dialog, so it has to come before ShowSettingsDlg. A
    // `button` of 0 clicks nothing but `end`. Both numbers are captured by value because the
    // handler runs after this function has returned.
    static void ChooseInDialog(int button, int end)
    {
        afx::ModalService::SetDialogHandler([button, end](HWND dlg) {
            if (button != 0)
                SendDlgItemMessageW(dlg, button, BM_CLICK, 0, 0);
            SendDlgItemMessageW(dlg, end, BM_CLICK, 0, 0);
        });
    }
};

struct FormatCase {
    int bits;
    // Needed beside `bits`, because 32 bits occur both as integers and as floats.
    bool isFloat;
    int channels;
    int rate;
    const char* encoding; // sox --i -e
    const char* codec; // ffprobe
};

// Adds the format parameter to the WavExport fixture, so its helpers serve the parameterised test
// as well.
class WavFormats : public WavExport, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(WavFormats, SoxAndFfprobeReadTheEnginesConversion)
{
    const FormatCase c = GetParam();
    // The "f" keeps the float file of a width apart from the integer one.
    const std::string path = Dir() + "/fmt_" + std::to_string(c.bits) + (c.isFloat ? "f" : "") + "_" +
                             std::to_string(c.channels) + "_" + std::to_string(c.rate) + ".wav";
    // Longer than one block of 65,536 frames, with a short last block.
    auto reader = com::atl::NewObject<SweepReaderImpl>(c.rate, static_cast<SHORT>(c.channels), 70001);
    CComPtr<IExportFilter> f = ChooseExport("wav");
    ASSERT_TRUE(f);
    // Float is chosen by the dialog's button 207. SetBitsPerSample carries a width alone, and a 32
    // given there must come out as signed integers.
    if (c.isFloat) {
        ChooseInDialog(207, IDOK);
        CComBSTR e = B("wav");
        ASSERT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    } else {
        f->SetBitsPerSample(static_cast<SHORT>(c.bits));
    }
    CComBSTR p = B(path);
    ASSERT_EQ(f->Initialize(p, reader), S_OK);
    auto task = CComQIPtr<ICoreTask>(f);
    ASSERT_EQ(RunTask(task), S_OK);
    FLOAT progress = 0;
    EXPECT_EQ(task->GetProgress(&progress), S_OK);
    // A finished task must report exactly 1, even though the last block is shorter than the
    // others.
    EXPECT_EQ(progress, 1.0f);
    // The reader must be opened once and closed once over the whole save.
    EXPECT_EQ(reader->opens.load(), 1);
    EXPECT_EQ(reader->closes.load(), 1);

    EXPECT_EQ(Trim(Output("sox --i -r " + path)), std::to_string(c.rate));
    EXPECT_EQ(Trim(Output("sox --i -c " + path)), std::to_string(c.channels));
    EXPECT_EQ(Trim(Output("sox --i -b " + path)), std::to_string(c.bits));
    // sox counts per channel, so this is the reader's 70,001 frames (65,536 + 4,465) whatever the
    // channel count.
    EXPECT_EQ(Trim(Output("sox --i -s " + path)), "70001");
    EXPECT_EQ(Trim(Output("sox --i -e " + path)), c.encoding);
    EXPECT_EQ(Trim(Output("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " + path)),
              std::string(c.codec) + "," + std::to_string(c.rate) + "," + std::to_string(c.channels));
    // Without format options for the output, sox keeps the width and encoding of the file, which
    // lets the raw copy be compared with Expected.
    ASSERT_EQ(dshowtest::Shell("sox " + path + " -t raw " + path + ".raw"), 0);
    const std::vector<BYTE> want = Expected(reader->All(), c.bits, c.isFloat);
    if (c.isFloat) {
        // sox passes floats through its 32-bit integers, so its raw copy is not the file's:
        // the floats are compared in the file, sox's reading within its own precision.
        const auto file = dshowtest::ReadFile(path);
        const auto chunks = Chunks(file); // Find points into it
        const ChunkInfo* data = Find(chunks, "data");
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->size, want.size());
        EXPECT_EQ(std::memcmp(&file[data->at], want.data(), want.size()), 0);
        const auto soxRaw = dshowtest::ReadFile(path + ".raw");
        ASSERT_EQ(soxRaw.size(), want.size());
        float worst = 0;
        for (std::size_t i = 0; i < want.size(); i += 4) {
            float a, b;
            std::memcpy(&a, &want[i], 4);
            std::memcpy(&b, &soxRaw[i], 4);
            worst = std::max(worst, std::fabs(a - b));
        }
        EXPECT_LT(worst, 1e-6f);
    } else {
        // EXPECT_TRUE around the comparison keeps a mismatch from printing both buffers.
        EXPECT_TRUE(dshowtest::ReadFile(path + ".raw") == want);
    }
    EXPECT_TRUE(Leftovers(Dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(Widths, WavFormats,
                         ::testing::Values(FormatCase{16, false, 2, 44100, "Signed Integer PCM", "pcm_s16le"},
                                           FormatCase{8, false, 1, 48000, "Unsigned Integer PCM", "pcm_u8"},
                                           FormatCase{24, false, 6, 96000, "Signed Integer PCM", "pcm_s24le"},
                                           FormatCase{32, false, 8, 44100, "Signed Integer PCM", "pcm_s32le"},
                                           FormatCase{32, true, 2, 48000, "Floating Point PCM", "pcm_f32le"},
                                           FormatCase{16, false, 1, 96000, "Signed Integer PCM", "pcm_s16le"}));

// A sox file read into the pool and saved again at its own width comes back byte for byte.
TEST_F(WavExport, SoxFileReExportedIsIdentical)
{
    for (int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const std::string in = Dir() + "/sox" + std::to_string(bits) + ".wav";
        const std::string out = Dir() + "/again" + std::to_string(bits) + ".wav";
        ASSERT_EQ(dshowtest::Shell("sox -n -r 44100 -c 2 -b " + std::to_string(bits) + " " + in +
                                   " synth 1.3 sine 100-8000 sine 8000-200 vol 0.5"),
                  0);
        CComPtr<IFileFilterMgr> mgr;
        ASSERT_EQ(CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr,
                                   reinterpret_cast<void**>(&mgr)),
                  S_OK);
        CComBSTR key(engine::kImportFiltersKey);
        // Points the manager at the installed import list, which CreateImportFilter then searches
        // for a filter for the path.
        mgr->SetRegistryKey(key);
        CComBSTR p = B(in);
        CComPtr<IImportFilter> import;
        ASSERT_EQ(mgr->CreateImportFilter(p, &import), S_OK);
        ASSERT_TRUE(import);
        CComPtr<IAudioWriter> pool;
        ASSERT_EQ(
            CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter, reinterpret_cast<void**>(&pool)),
            S_OK);
        // The pool is the import's writer: the task fills it, and CreateLastReader then gives
        // access to what was just written.
        ASSERT_EQ(import->Initialize(p, pool), S_OK);
        ASSERT_EQ(RunTask(CComQIPtr<ICoreTask>(import).p), S_OK);
        CComPtr<IAudioReader> stretch;
        ASSERT_EQ(CComQIPtr<IAudioPool>(pool)->CreateLastReader(&stretch), S_OK);
        CComPtr<IEditedAudio> edited;
        ASSERT_EQ(CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio,
                                   reinterpret_cast<void**>(&edited)),
                  S_OK);
        LONGLONG frames = 0;
        stretch->GetSampleCount(&frames);
        // The whole stretch, from frame 0 over its full count, becomes one segment. The export
        // below reads the edited audio, not the pool directly.
        ASSERT_EQ(edited->AppendSegment(stretch, 0, frames), S_OK);
        ASSERT_EQ(Export(CComQIPtr<IAudioReader>(edited).p, out, bits), S_OK);
        // Headers are left out of the comparison: both files are reduced to their samples, since
        // the two writers may lay out other chunks differently.
        ASSERT_EQ(dshowtest::Shell("sox " + in + " -t raw " + in + ".raw && sox " + out + " -t raw " + out + ".raw"),
                  0);
        const auto a = dshowtest::ReadFile(in + ".raw"), b = dshowtest::ReadFile(out + ".raw");
        ASSERT_EQ(a.size(), b.size());
        EXPECT_TRUE(a == b);
    }
}

TEST_F(WavExport, ChunkBytes)
{
    struct Case {
        int bits, channels;
        // Traced for 3 frames of 16-bit stereo: align 2 × 2 = 4, data 3 × 4 = 12, average 44100 ×
        // 4 = 176,400 bytes a second. The file is 12 (RIFF header) + 24 (format chunk) + 8 + 12 =
        // 56 bytes.
        std::uint32_t fmtSize, dataSize, avg;
        std::uint16_t align, tag;
        std::size_t fileSize;
    } cases[] = {
        {16, 2, 16, 12, 176400, 4, 1, 12 + 24 + 8 + 12},
        {8, 1, 16, 3, 44100, 1, 1, 12 + 24 + 8 + 4}, // an odd "data" gets one uncounted pad byte
        // Every chunk but "data" is padded to a multiple of 4, "RIFF" too.
        {24, 6, 40, 54, 44100 * 18, 18, 0xFFFE, 12 + 48 + 8 + 54 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels");
        const std::string path = Dir() + "/bytes.wav";
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, static_cast<SHORT>(c.channels), 3);
        ASSERT_EQ(Export(reader, path, c.bits), S_OK);
        const auto b = dshowtest::ReadFile(path);
        // Must stop the test on a mismatch, because the fixed offsets below are read without a
        // bounds check.
        ASSERT_EQ(b.size(), c.fileSize);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        // The RIFF size leaves out its own 8-byte header but counts the padding after "data": the
        // 8-bit case has 48 bytes and says 40.
        EXPECT_EQ(Le32(b, 4), b.size() - 8);
        const auto chunks = Chunks(b);
        ASSERT_EQ(chunks.size(), 2u); // no anchors, metadata or ACID: "fmt " and "data" only
        EXPECT_EQ(chunks[0].id, "fmt ");
        EXPECT_EQ(chunks[0].size, c.fmtSize);
        const std::size_t f = chunks[0].at;
        EXPECT_EQ(Le16(b, f), c.tag);
        EXPECT_EQ(Le16(b, f + 2), c.channels);
        EXPECT_EQ(Le32(b, f + 4), 44100u);
        EXPECT_EQ(Le32(b, f + 8), c.avg);
        EXPECT_EQ(Le16(b, f + 12), c.align);
        EXPECT_EQ(Le16(b, f + 14), c.bits);
        // The extensible format appends 22 bytes after the size field at 16, which makes 16 + 2 +
        // 22 = 40. The mask 0x3F has six bits set, one for each of the six channels.
        if (c.tag == 0xFFFE) {
            EXPECT_EQ(Le16(b, f + 16), 22);
            EXPECT_EQ(Le16(b, f + 18), c.bits);
            EXPECT_EQ(Le32(b, f + 20), 0x3Fu);
            const BYTE pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
            EXPECT_EQ(std::memcmp(&b[f + 24], pcm, 16), 0);
        }
        EXPECT_EQ(chunks[1].id, "data");
        EXPECT_EQ(chunks[1].size, c.dataSize);
        // The size says 3, yet the file ends one byte later, and that byte must be zero.
        if (c.dataSize % 2 == 1) {
            EXPECT_EQ(b.back(), 0);
        }
    }
}

// Builds an anchor of the given class. Positions and durations are in frames. It checks with
// EXPECT because an ASSERT can't be used in a function that returns a value.
CComPtr<IBaseAnchor> MakeAnchor(REFCLSID clsid, LONGLONG pos, LONGLONG duration, const char16_t* name, SHORT loops = 0)
{
    CComPtr<IBaseAnchor> a;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IBaseAnchor, reinterpret_cast<void**>(&a)), S_OK);
    a->SetPosition(pos);
    CComBSTR n(name);
    a->SetName(n);
    // Duration and loop count are set where the object offers the interface, so the label, created
    // with a duration of 0, needs no branch of its own.
    if (auto r = CComQIPtr<IRegionAnchor>(a))
        r->SetDuration(duration);
    if (auto l = CComQIPtr<ILoopAnchor>(a))
        l->SetLoopCount(loops);
    return a;
}

TEST_F(WavExport, MarkersTagsAndAcidAsTheToolsAndOurImportReadThem)
{
    const std::string path = Dir() + "/marked.wav";
    auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 8000);
    CComPtr<IExportFilter> f = ChooseExport("wav");
    ASSERT_TRUE(f);
    auto anchors = CComQIPtr<IAnchorSupport>(f);
    ASSERT_TRUE(anchors);
    ULONGLONG h = 0;
    // The handle is optional: here it is asked for and must not be 0, while the next two calls
    // pass null.
    ASSERT_EQ(anchors->AddAnchor(MakeAnchor(CLSID_CLabelAnchor, 1000, 0, u"intro"), &h), S_OK);
    EXPECT_NE(h, 0u);
    ASSERT_EQ(anchors->AddAnchor(MakeAnchor(CLSID_CRegionAnchor, 2000, 500, u"verse"), nullptr), S_OK);
    ASSERT_EQ(anchors->AddAnchor(MakeAnchor(CLSID_CLoopAnchor, 3000, 100, u"lost", 4), nullptr), S_OK);
    LONG count = 0;
    // The export takes anchors but doesn't count them. The same interface on the import does
    // answer, further down.
    EXPECT_EQ(anchors->GetAnchorCount(GUID_NULL, &count), E_NOTIMPL);
    CComBSTR t(u"Title \u00e9"), a(u"Artist"), al(u"Album"), y(u"2024"), g(u"Jazz");
    ASSERT_EQ(CComQIPtr<IMetaDataWriter>(f)->SetMetaData(t, a, al, y, g), S_OK);
    ASSERT_EQ(CComQIPtr<IGlobalMIDIData>(f)->SetGlobalLoopInfo(62, 5), S_OK);
    ASSERT_EQ(CComQIPtr<IAcidWriter>(f)->SetAcidData(3, 4, 4, 16, 120.5f), S_OK);
    CComBSTR p = B(path);
    // Anchors, tags, root note and tempo data are all handed over before Initialize and the task.
    ASSERT_EQ(f->Initialize(p, reader), S_OK);
    ASSERT_EQ(RunTask(CComQIPtr<ICoreTask>(f).p), S_OK);

    const auto b = dshowtest::ReadFile(path);
    const auto chunks = Chunks(b);
    const ChunkInfo* cue = Find(chunks, "cue ");
    ASSERT_NE(cue, nullptr);
    // A 4-byte count and 24 bytes for each point, 52 in all. The loop gets no cue point, which is
    // why three anchors give two entries.
    EXPECT_EQ(cue->size, 4u + 2 * 24);
    EXPECT_EQ(Le32(b, cue->at), 2u);
    EXPECT_EQ(Le32(b, cue->at + 4), 0u); // the label, index 0
    EXPECT_EQ(Le32(b, cue->at + 8), 1000u);
    EXPECT_EQ(std::string(b.begin() + cue->at + 12, b.begin() + cue->at + 16), "data");
    // 1000 frames × 4 bytes, as the file is 16-bit stereo.
    EXPECT_EQ(Le32(b, cue->at + 20), 4000u); // block start: position × block align
    // The second entry starts at 4 + 24 = 28, so its position follows at 32.
    EXPECT_EQ(Le32(b, cue->at + 28), 1u); // the region, index 1
    EXPECT_EQ(Le32(b, cue->at + 32), 2000u);
    const ChunkInfo* labl = Find(chunks, "LIST/adtl/labl");
    ASSERT_NE(labl, nullptr);
    EXPECT_EQ(labl->size, 12u); // 4 + "intro" + zero, padded to 4
    EXPECT_EQ(Le32(b, labl->at), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[labl->at + 4])), "intro");
    const ChunkInfo* ltxt = Find(chunks, "LIST/adtl/ltxt");
    ASSERT_NE(ltxt, nullptr);
    // The id ties the length to the cue point with index 1. The region's name starts after 20
    // bytes of fixed fields.
    EXPECT_EQ(Le32(b, ltxt->at), 1u);
    EXPECT_EQ(Le32(b, ltxt->at + 4), 500u);
    EXPECT_EQ(std::string(b.begin() + ltxt->at + 8, b.begin() + ltxt->at + 12), "rgn ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[ltxt->at + 20])), "verse");
    const ChunkInfo* smpl = Find(chunks, "smpl");
    ASSERT_NE(smpl, nullptr);
    // 36 fixed bytes and 24 for the single loop, whose id, start, end and play count are read at
    // 36, 44, 48 and 56.
    EXPECT_EQ(smpl->size, 36u + 24);
    // The sample period in nanoseconds, cut to a whole number: 1,000,000,000 / 44,100 gives
    // 22,675.
    EXPECT_EQ(Le32(b, smpl->at + 8), 1000000000u / 44100);
    EXPECT_EQ(Le32(b, smpl->at + 12), 62u);
    EXPECT_EQ(Le32(b, smpl->at + 16), 5u);
    EXPECT_EQ(Le32(b, smpl->at + 28), 1u);
    EXPECT_EQ(Le32(b, smpl->at + 36), 3u); // counting on from the three anchors
    EXPECT_EQ(Le32(b, smpl->at + 44), 3000u);
    EXPECT_EQ(Le32(b, smpl->at + 48), 3100u); // one past the loop's last frame
    EXPECT_EQ(Le32(b, smpl->at + 56), 4u);
    EXPECT_EQ(std::string(b.begin(), b.end()).find("lost"), std::string::npos) << "a loop's name is not stored";
    const ChunkInfo* icrd = Find(chunks, "LIST/INFO/ICRD");
    ASSERT_NE(icrd, nullptr);
    // A year alone is written as a full date, the first of January.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[icrd->at])), "2024-01-01");
    const ChunkInfo* acid = Find(chunks, "acid");
    ASSERT_NE(acid, nullptr);
    EXPECT_EQ(acid->size, 24u);
    EXPECT_EQ(Le32(b, acid->at), 3u);
    EXPECT_EQ(Le32(b, acid->at + 12), 16u);
    EXPECT_EQ(Le16(b, acid->at + 16), 4u);
    float tempo;
    std::memcpy(&tempo, &b[acid->at + 20], 4);
    EXPECT_EQ(tempo, 120.5f);
    // Checked again here because the added chunks have to be counted in the RIFF size as well.
    EXPECT_EQ(Le32(b, 4), b.size() - 8);

    // The outside readers.
    const std::string tags = Output("ffprobe -v error -show_entries format_tags -of default=nw=1 " + path);
    EXPECT_NE(tags.find("TAG:title=Title \xc3\xa9"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:artist=Artist"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:genre=Jazz"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:album=Album"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:date=2024-01-01"), std::string::npos) << tags;
    const std::string info = Output("sndfile-info " + path);
    EXPECT_NE(info.find("cue "), std::string::npos) << info;
    EXPECT_NE(info.find("smpl"), std::string::npos) << info;
    // The fields must agree with the byte checks above. The spacing is that of sndfile-info's
    // printout and is part of the match.
    EXPECT_NE(info.find("Cue ID :  0  Pos :  1000  Chunk : data  Chk Start : 0  Blk Start : 4000  Offset :  1000"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("labl : 0 : intro"), std::string::npos) << info;
    EXPECT_NE(info.find("Midi Note    : 62"), std::string::npos) << info;
    EXPECT_NE(info.find("Cue ID :  3  Type :  0  Start :  3000  End :  3100  Fraction :     0  Count :     4"),
              std::string::npos)
        << info;
    // sndfile-info calls the root note field "Flags": compared by offset above, by name here.
    EXPECT_NE(info.find("Beats     : 16"), std::string::npos) << info;
    EXPECT_NE(info.find("Tempo     : 120.500000"), std::string::npos) << info;
    // The extra chunks must not be taken for audio: the frame count is still that of the reader.
    EXPECT_EQ(Trim(Output("sox --i -s " + path)), "8000");

    // Our import reads back what was written.
    CComPtr<IFileFilterMgr> mgr;
    ASSERT_EQ(
        CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr, reinterpret_cast<void**>(&mgr)),
        S_OK);
    CComBSTR key(engine::kImportFiltersKey);
    mgr->SetRegistryKey(key);
    p = B(path);
    CComPtr<IImportFilter> import;
    ASSERT_EQ(mgr->CreateImportFilter(p, &import), S_OK);
    ASSERT_TRUE(import);
    auto back = CComQIPtr<IAnchorSupport>(import);
    ASSERT_TRUE(back);
    // GUID_NULL asks for all kinds together: label, region and loop make 3. The filter answers
    // straight after CreateImportFilter, without Initialize or a task.
    EXPECT_EQ(back->GetAnchorCount(GUID_NULL, &count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(back->GetAnchorCount(CLSID_CLoopAnchor, &count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(back->GetAnchorCount(CLSID_CLabelAnchor, &count), S_OK);
    EXPECT_EQ(count, 1);
    CComBSTR mt, ma, mal, my, mg;
    ASSERT_EQ(CComQIPtr<IMetaDataReader>(import)->GetMetaData(&mt, &ma, &mal, &my, &mg), S_OK);
    EXPECT_EQ(std::u16string(mt), u"Title \u00e9");
    EXPECT_EQ(std::u16string(mal), u"Album");
    EXPECT_EQ(std::u16string(mg), u"Jazz");
    ULONG note = 0, fine = 0;
    EXPECT_EQ(CComQIPtr<IGlobalMIDIData>(import)->GetGlobalLoopInfo(&note, &fine), S_OK);
    EXPECT_EQ(note, 62u);
    SHORT root = 0, beats = 0, delim = 0;
    LONG beatCount = 0;
    FLOAT bpm = 0;
    ASSERT_EQ(CComQIPtr<IAcidReader>(import)->GetAcidData(&root, &beats, &delim, &beatCount, &bpm), S_OK);
    EXPECT_EQ(root, 3);
    EXPECT_EQ(beatCount, 16);
    EXPECT_EQ(bpm, 120.5f);
}

// Every way a save can end without success leaves the user's file byte for byte as it was,
// no temporary file behind, and the task (or the call) says why.
TEST_F(WavExport, AFailedOrCancelledSaveLeavesTheOldFile)
{
    const std::string path = Dir() + "/precious.wav";
    const std::string old = "the user's old file";
    struct Case {
        const char* name;
        // Gets a filter that is already initialised with the reader and returns the value compared
        // with `expected`. Changes to the reader come before the task starts, so the worker sees
        // them from its first read.
        std::function<HRESULT(IExportFilter*, SweepReaderImpl*)> run;
        HRESULT expected;
    } cases[] = {
        {"cancel before Start",
         [](IExportFilter* f, SweepReaderImpl*) {
             auto t = CComQIPtr<ICoreTask>(f);
             // Cancelling an idle task is a success and must not leave it marked as running.
             EXPECT_EQ(t->Cancel(), S_OK);
             VARIANT_BOOL r = VARIANT_TRUE;
             t->QueryIsTaskRunning(&r);
             EXPECT_EQ(r, VARIANT_FALSE);
             return S_OK;
         },
         S_OK},
        {"cancel while running",
         [](IExportFilter* f, SweepReaderImpl* r) {
             r->stallMs = 20;
             auto t = CComQIPtr<ICoreTask>(f);
             EXPECT_EQ(t->Start(), S_OK);
             // The second read shows that the worker has got past the first block, so the cancel
             // strikes in the middle of the save.
             while (r->reads.load() < 2)
                 usleep(1000);
             EXPECT_EQ(t->Cancel(), S_OK);
             VARIANT_BOOL running = VARIANT_TRUE;
             return t->QueryIsTaskRunning(&running);
         },
         E_ABORT},
        {"cancel at the last block",
         [](IExportFilter* f, SweepReaderImpl* r) {
             r->stallMs = 30;
             auto t = CComQIPtr<ICoreTask>(f);
             EXPECT_EQ(t->Start(), S_OK);
             // 3 × 65,536 + 1,000 frames make four reads. Even with the last one begun, a cancel
             // must win over finishing the file.
             while (r->reads.load() < 4) // 4 blocks of 65,536 frames, the last one short
                 usleep(1000);
             EXPECT_EQ(t->Cancel(), S_OK);
             VARIANT_BOOL running = VARIANT_TRUE;
             return t->QueryIsTaskRunning(&running);
         },
         E_ABORT},
        {"the reader fails",
         [](IExportFilter* f, SweepReaderImpl* r) {
             r->failAtRead = 1;
             return RunTask(CComQIPtr<ICoreTask>(f).p);
         },
         E_FAIL},
        {"20 bits",
         [](IExportFilter* f, SweepReaderImpl*) {
             // The width is refused by Start; the setter's own answer isn't checked.
             f->SetBitsPerSample(20);
             return CComQIPtr<ICoreTask>(f)->Start();
         },
         E_INVALIDARG},
        {"past the file-size limit",
         [&path](IExportFilter* f, SweepReaderImpl*) {
             // Past 64 KiB every write of this process fails with EFBIG.
             struct rlimit saved;
             // The limit holds for the whole process, so the old values are saved and put back
             // before the result is returned. Only the soft limit is lowered, since a lowered hard
             // limit could not be raised again without privileges.
             getrlimit(RLIMIT_FSIZE, &saved);
             // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail
             // with an error that the export can report.
             signal(SIGXFSZ, SIG_IGN);
             struct rlimit small = saved;
             small.rlim_cur = 65536;
             setrlimit(RLIMIT_FSIZE, &small);
             // Even at one byte a sample, 197,608 stereo frames need 395,216 bytes, so the
             // 65,536-byte limit is reached during the save.
             const HRESULT hr = RunTask(CComQIPtr<ICoreTask>(f).p);
             setrlimit(RLIMIT_FSIZE, &saved);
             signal(SIGXFSZ, SIG_DFL);
             (void)path;
             return hr;
         },
         HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(path, old);
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 3 * 65536 + 1000);
        {
            CComPtr<IExportFilter> f = ChooseExport("wav");
            ASSERT_TRUE(f);
            CComBSTR p = B(path);
            ASSERT_EQ(f->Initialize(p, reader), S_OK);
            EXPECT_EQ(c.run(f, reader), c.expected);
            // Checked while the filter is still alive and again after its release, so that neither
            // the failed save nor the cleanup touches the old file.
            EXPECT_EQ(ReadText(path), old);
        }
        EXPECT_EQ(ReadText(path), old);
        EXPECT_TRUE(Leftovers(Dir()).empty());
        // Also holds for the cases that didn't open the reader, where both counts are 0.
        EXPECT_EQ(reader->opens.load(), reader->closes.load());
    }
}

// The size question, answered by script: 1 GiB asks nothing, 3 GiB asks (No keeps the old
// file), 5 GiB cannot be a wave file at all.
TEST_F(WavExport, SizeQuestions)
{
    const std::string path = Dir() + "/huge.wav";
    struct Case {
        // 3 GiB are 805,306,368 such frames. 5 GiB can't be expressed at all in the 32-bit size
        // fields of a RIFF file.
        LONGLONG frames; // stereo 16 bits: 4 bytes a frame
        int answer;
        const char16_t* text; // the question asked, or none
        HRESULT start;
    } cases[] = {
        {(1LL << 30) / 4, IDNO, nullptr, S_OK},
        {(3LL << 30) / 4, IDNO,
         u"The file is longer than 2GB and will not be readable in many applications. Do you want to proceed?", E_FAIL},
        {(5LL << 30) / 4, IDOK, u"The file is too long to be saved as a wave file.", E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        WriteText(path, "old");
        std::vector<afx::MessageBoxRequest> asked;
        // Records the request and returns the scripted button, so no box waits for a user and the
        // text can be compared afterwards.
        afx::ModalService::SetMessageBoxHandler([&](afx::MessageBoxRequest& r) {
            asked.push_back(r);
            return c.answer;
        });
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, c.frames);
        CComPtr<IExportFilter> f = ChooseExport("wav");
        CComBSTR p = B(path);
        ASSERT_EQ(f->Initialize(p, reader), S_OK);
        auto t = CComQIPtr<ICoreTask>(f);
        // Both refusals come out of Start itself, before a task is running; IDNO and the OK under
        // the "too long" message both end in E_FAIL.
        EXPECT_EQ(t->Start(), c.start);
        t->Cancel(); // the 1 GiB save is not written out
        if (c.text == nullptr) {
            EXPECT_TRUE(asked.empty());
        } else {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].text, c.text);
            EXPECT_EQ(asked[0].caption, u"Wave Export");
        }
        f.Release();
        EXPECT_EQ(ReadText(path), "old");
        EXPECT_TRUE(Leftovers(Dir()).empty());
    }
}

TEST_F(WavExport, TaskCallsOutOfOrder)
{
    const std::string path = Dir() + "/order.wav";
    CComPtr<IExportFilter> f = ChooseExport("wav");
    ASSERT_TRUE(f);
    auto t = CComQIPtr<ICoreTask>(f);
    FLOAT progress = 0;
    // Before Initialize there is no progress to report, but Cancel is still accepted.
    EXPECT_EQ(t->GetProgress(&progress), E_FAIL);
    EXPECT_EQ(t->Cancel(), S_OK);
    EXPECT_EQ(t->Start(), E_FAIL) << "no reader: nothing to save";
    CComBSTR p = B(path);
    // A target without a reader is valid, as PushedBlocks relies on it, but Start has nothing to
    // read from and refuses.
    ASSERT_EQ(f->Initialize(p, nullptr), S_OK);
    EXPECT_EQ(t->Start(), E_FAIL);
    auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 200000);
    // The stall keeps the four blocks of this save running while the second Start and Initialize
    // are tried; both must be refused until the task has ended.
    reader->stallMs = 5;
    ASSERT_EQ(f->Initialize(p, reader), S_OK);
    EXPECT_EQ(t->Start(), S_OK);
    EXPECT_EQ(t->Start(), E_UNEXPECTED);
    EXPECT_EQ(f->Initialize(p, reader), E_UNEXPECTED);
    CComBSTR name;
    EXPECT_EQ(t->GetName(&name), S_OK);
    EXPECT_EQ(std::u16string(name), u"Saving " + win::Utf8ToUtf16(path));
    // Released while running: the worker stops and is waited for.
    f.Release();
    // `t` holds a reference of its own, so the object goes away only when this one is dropped too.
    // Equal counts right after it show that the reader was closed by then.
    t.Release();
    EXPECT_EQ(reader->opens.load(), reader->closes.load());
    EXPECT_TRUE(Leftovers(Dir()).empty());
    // A folder is no target; neither is a missing folder.
    f = ChooseExport("wav");
    CComBSTR dir = B(Dir());
    EXPECT_EQ(f->Initialize(dir, reader), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    CComBSTR missing = B(Dir() + "/no/such.wav");
    EXPECT_EQ(f->Initialize(missing, reader), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    VARIANT_BOOL ext = VARIANT_FALSE;
    CComBSTR e = B("WAV");
    // Capital letters are accepted. `ext` starts as false here and is still true at the w64 query,
    // so both answers have to be written by the call.
    EXPECT_EQ(f->QuerySupportsExtension(e, &ext), S_OK);
    EXPECT_EQ(ext, VARIANT_TRUE);
    e = B("w64");
    f->QuerySupportsExtension(e, &ext);
    EXPECT_EQ(ext, VARIANT_FALSE);
}

// Blocks pushed through the export's own writer instead of the task.
TEST_F(WavExport, PushedBlocks)
{
    const std::string path = Dir() + "/pushed.wav";
    auto reader = com::atl::NewObject<SweepReaderImpl>(48000, 2, 3000);
    const std::vector<float> all = reader->All();
    // Initialize takes no reader here; the audio comes through the writer interface in the order
    // SetFormat, OpenDevice, blocks, CloseDevice. The result of CloseDevice is the outcome of the
    // save.
    auto push = [&](bool cancel) {
        CComPtr<IExportFilter> f = ChooseExport("wav");
        CComBSTR p = B(path);
        EXPECT_EQ(f->Initialize(p, nullptr), S_OK);
        f->SetBitsPerSample(24);
        auto w = CComQIPtr<IAudioWriter>(f);
        EXPECT_EQ(w->SetFormat(48000, 2), S_OK);
        EXPECT_EQ(w->OpenDevice(), S_OK);
        // `at` and `n` count floats, not frames: 6000 floats go out in three blocks, at 0, 2000
        // and 4000. When cancelling, the second block is still taken and the third gets E_ABORT.
        for (std::size_t at = 0; at < all.size(); at += 2000) {
            const std::size_t n = std::min<std::size_t>(2000, all.size() - at);
            SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n));
            std::memcpy(sa->pvData, all.data() + at, n * 4);
            // After a cancel every block is refused.
            EXPECT_EQ(w->WriteAudio(sa), cancel && at > 2000 ? E_ABORT : S_OK);
            SafeArrayDestroy(sa);
            if (cancel && at == 2000) {
                EXPECT_EQ(CComQIPtr<ICoreTask>(f)->Cancel(), S_OK);
            }
        }
        return w->CloseDevice();
    };
    // The cancelled run comes first, while the old file is there to be kept; the full run then
    // replaces it.
    WriteText(path, "old");
    EXPECT_EQ(push(true), E_ABORT);
    EXPECT_EQ(ReadText(path), "old");
    EXPECT_TRUE(Leftovers(Dir()).empty());
    EXPECT_EQ(push(false), S_OK);
    EXPECT_EQ(Trim(Output("sox --i -s " + path)), "3000");
    ASSERT_EQ(dshowtest::Shell("sox " + path + " -t raw " + path + ".raw"), 0);
    EXPECT_TRUE(dshowtest::ReadFile(path + ".raw") == Expected(all, 24, false));
}

// Stands behind the wave writer and counts the calls passed on to it. It discards the audio, and
// its QueryIsReady sets 0 so that the answer can be recognised.
class CountingWriterImpl : public Fake<IAudioWriter> {
public:
    int formats = 0, opens = 0, writes = 0, closes = 0;
    STDMETHODIMP WriteAudio(SAFEARRAY*) override { return ++writes, S_OK; }
    STDMETHODIMP OpenDevice() override { return ++opens, S_OK; }
    STDMETHODIMP CloseDevice() override { return ++closes, S_OK; }
    STDMETHODIMP SetFormat(LONG, SHORT) override { return ++formats, S_OK; }
    STDMETHODIMP QueryIsReady(LONG* r) override { return *r = 0, S_OK; }
};

TEST_F(WavExport, WaveWriterWritesTheContainerWidthAndPassesCallsOn)
{
    struct Case {
        // The resolution is rounded up to whole bytes: 12 bits are stored in 16 and 20 in 24. Here
        // 32 means floats, unlike SetBitsPerSample on the export.
        SHORT resolution;
        const char* bits;
        const char* encoding;
    } cases[] = {{16, "16", "Signed Integer PCM"},
                 {20, "24", "Signed Integer PCM"},
                 {12, "16", "Signed Integer PCM"},
                 {32, "32", "Floating Point PCM"},
                 {8, "8", "Unsigned Integer PCM"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        const std::string path = Dir() + "/take.wav";
        CComPtr<IWaveWriter> ww;
        ASSERT_EQ(
            CoCreateInstance(CLSID_CWaveWriter, nullptr, CLSCTX_ALL, IID_IWaveWriter, reinterpret_cast<void**>(&ww)),
            S_OK);
        auto through = com::atl::NewObject<CountingWriterImpl>();
        CComBSTR p = B(path);
        ww->SetTargetFile(p);
        ww->SetResolution(c.resolution);
        ww->SetWriteThrough(through);
        auto w = CComQIPtr<IAudioWriter>(ww);
        // Starts at 1, so the 0 must have come from the write-through writer.
        LONG ready = 1;
        EXPECT_EQ(w->QueryIsReady(&ready), S_OK);
        EXPECT_EQ(ready, 0) << "the write-through writer answers";
        EXPECT_EQ(w->SetFormat(22050, 1), S_OK);
        EXPECT_EQ(w->OpenDevice(), S_OK);
        // 1001 mono samples written twice give the 2002 that sox counts; the file and the
        // write-through writer must both see two blocks.
        SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, 1001);
        for (int i = 0; i < 1001; ++i)
            static_cast<float*>(sa->pvData)[i] = 0.25f * std::sin(i * 0.1f);
        EXPECT_EQ(w->WriteAudio(sa), S_OK);
        EXPECT_EQ(w->WriteAudio(sa), S_OK);
        SafeArrayDestroy(sa);
        EXPECT_EQ(w->CloseDevice(), S_OK);
        EXPECT_EQ(through->formats, 1);
        EXPECT_EQ(through->opens, 1);
        EXPECT_EQ(through->writes, 2);
        EXPECT_EQ(through->closes, 1);
        EXPECT_EQ(Trim(Output("sox --i -b " + path)), c.bits);
        EXPECT_EQ(Trim(Output("sox --i -e " + path)), c.encoding);
        EXPECT_EQ(Trim(Output("sox --i -s " + path)), "2002");
        // The format chunk comes first and keeps its short 16-byte form at all of these widths,
        // floats included.
        EXPECT_EQ(Chunks(dshowtest::ReadFile(path))[0].size, 16u);
    }
}

TEST_F(WavExport, SettingsDialog)
{
    CComPtr<IExportFilter> f = ChooseExport("wav");
    ASSERT_TRUE(f);
    VARIANT_BOOL has = VARIANT_FALSE;
    CComBSTR e = B("wav");
    EXPECT_EQ(f->QueryHasSettingsDlg(e, &has), S_OK);
    EXPECT_EQ(has, VARIANT_TRUE);
    std::vector<int> checked;
    // Reads which of the buttons 203 to 207 is checked. The handlers call it before clicking, so
    // `checked` holds the state in which the dialog opened.
    auto look = [&](HWND dlg) {
        checked.clear();
        for (int id = 203; id <= 207; ++id)
            if (IsDlgButtonChecked(dlg, id) == BST_CHECKED)
                checked.push_back(id);
    };
    const std::string path = Dir() + "/dialog.wav";
    // Saves ten frames with whatever `f` is set to at that moment and returns one property as sox
    // reports it. The same filter is initialised anew for each save.
    auto saveAndRead = [&](const char* what) {
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 10);
        CComBSTR p = B(path);
        EXPECT_EQ(f->Initialize(p, reader), S_OK);
        EXPECT_EQ(RunTask(CComQIPtr<ICoreTask>(f).p), S_OK);
        return Trim(Output(std::string("sox --i ") + what + " " + path));
    };
    // 20 bits: no button; OK without a click leaves the value as it was.
    f->SetBitsPerSample(20);
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        look(dlg);
        SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    EXPECT_TRUE(checked.empty());
    // 24 then Cancel: unchanged.
    f->SetBitsPerSample(16);
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        look(dlg);
        SendDlgItemMessageW(dlg, 205, BM_CLICK, 0, 0);
        SendDlgItemMessageW(dlg, IDCANCEL, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    // Button 204 stands for the 16 bits set before. The click on 205 was made after the look and
    // must be undone by Cancel, as the save below confirms.
    EXPECT_EQ(checked, std::vector<int>{204});
    EXPECT_EQ(saveAndRead("-b"), "16");
    // Float and OK: the next save writes format tag 3 with 32 bits, and the dialog shows it.
    ChooseInDialog(207, IDOK);
    EXPECT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    EXPECT_EQ(saveAndRead("-e"), "Floating Point PCM");
    // Offset 20 is the start of the format chunk's content: 12 bytes of RIFF header and 8 of chunk
    // header.
    EXPECT_EQ(Le16(dshowtest::ReadFile(path), 20), 3);
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        look(dlg);
        SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    // The float choice outlives both the dialog and a save, as the same filter opens with button
    // 207 checked.
    EXPECT_EQ(checked, std::vector<int>{207});
}

} // namespace
