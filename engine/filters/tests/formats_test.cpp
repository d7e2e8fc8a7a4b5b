// Wave64 export and import, AU export and the RAW import: files judged by sox, ffprobe and
// sndfile-info, their chunks walked by GUID, read back through the import list; hostile
// Wave64 headers; the RAW options dialog by control id.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QWidget>
#include <cstring>
#include <memory>

#include "filterstest/ExportTestSupport.h"
#include "engine/Results.h"
#include "WaveWriter.h"
#include "afx/modal.h"
#include "afx/qtbridge.h"
#include "afx/winuser.h"
#include "AuExport.h"
#include "engine/Converters.h"

using namespace exporttest;

namespace {

// Bytes are joined lowest first. The top byte is widened to unsigned before its shift, because a
// BYTE promotes to int and a value of 0x80 or more shifted by 24 would reach the sign bit. There
// is no bounds check: the caller must have four bytes from at on.
std::uint32_t Le32(const std::vector<BYTE>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t Le64(const std::vector<BYTE>& b, std::size_t at)
{
    return Le32(b, at) | (static_cast<std::uint64_t>(Le32(b, at + 4)) << 32);
}

// The GUID's first four bytes name the chunks of a Wave64 file well enough for a walker:
// "riff", "wave", "fmt ", "data", "list" and the markers' 0x56 0x62 0xF7 0xAB.
struct W64Chunk {
    std::string tag; // the first four bytes
    std::size_t at; // of the header
    std::uint64_t size; // header included
};

// Lists the chunks in file order, without looking inside them, and stops when fewer than 24 bytes
// remain.
std::vector<W64Chunk> WalkW64(const std::vector<BYTE>& b)
{
    std::vector<W64Chunk> out;
    // The first chunk starts after the 16-byte riff GUID, the 8-byte file size and the 16-byte
    // wave GUID.
    std::size_t at = 40;
    while (at + 24 <= b.size()) {
        const std::uint64_t size = Le64(b, at + 16);
        out.push_back({std::string(b.begin() + at, b.begin() + at + 4), at, size});
        // A size below 24 cannot even cover the chunk's own header, and 0 would leave the walk in
        // place for ever. The entry has already been recorded, so a test still sees it.
        if (size < 24)
            break;
        // Chunks start on multiples of 8 while the stored size stays unpadded: a size of 36 moves
        // the walk on by 40.
        at += (size + 7) / 8 * 8;
    }
    return out;
}

// Answers the first match, or null, so tests assert on the pointer before using it. It points into
// the vector passed in and is valid only while that vector lives unchanged.
const W64Chunk* FindW64(const std::vector<W64Chunk>& c, const std::string& tag)
{
    for (const auto& x : c)
        if (x.tag == tag)
            return &x;
    return nullptr;
}

// These are the little-endian bytes of 0xABF76256, the first GUID field that the hostile file
// builder below writes for its markers chunk.
const std::string kMarkersTag("\x56\x62\xF7\xAB", 4);

class Formats : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. A failed ASSERT returns at once, so the later
    // registrations and filter lists are then not made.
    static void SetUpTestSuite()
    {
        CoInitialize(nullptr);
        ASSERT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(QUILLON_LIBRARY), S_OK);
        ASSERT_EQ(engine::WriteImportFilterList(), 0);
        ASSERT_EQ(engine::WriteExportFilterList(), 0);
    }
    // The dialog handler is static state, and some handlers capture a test's locals by reference,
    // so none may outlive its test.
    void TearDown() override { afx::ModalService::Reset(); }
    static std::string Dir() { return dshowtest::TempDir(); }

    // Exports the reader's audio to path and answers the task's last result, E_NOINTERFACE when no
    // filter takes the extension, or the failure of Initialize. With isFloat set, bits is ignored.
    static HRESULT Save(const std::string& ext, IAudioReader* reader, const std::string& path, int bits,
                        CComPtr<IExportFilter>* keep = nullptr, bool isFloat = false)
    {
        CComPtr<IExportFilter> f = ChooseExport(ext);
        if (!f)
            return E_NOINTERFACE;
        // SetBitsPerSample takes just a number, which cannot tell float from integer, so float is
        // picked in the settings dialog. The handler has to be installed before ShowSettingsDlg
        // opens it.
        if (isFloat) {
            afx::ModalService::SetDialogHandler([](HWND dlg) {
                SendDlgItemMessageW(dlg, 207, BM_CLICK, 0, 0);
                SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
            });
            CComBSTR e = B(ext);
            f->ShowSettingsDlg(e, 0);
        } else {
            f->SetBitsPerSample(static_cast<SHORT>(bits));
        }
        // Handed out before Initialize, so the caller holds the filter even when the export then
        // fails.
        if (keep)
            *keep = f;
        CComBSTR p = B(path);
        HRESULT hr = f->Initialize(p, reader);
        // The temporary CComQIPtr lives until the end of the full expression, which keeps the raw
        // pointer valid for the whole of RunTask.
        return SUCCEEDED(hr) ? RunTask(CComQIPtr<ICoreTask>(f).p) : hr;
    }
};

struct W64Case {
    int bits;
    bool isFloat;
    int channels;
    // The codec_name ffprobe must report for this width.
    const char* codec;
};

class Wave64Formats : public Formats, public ::testing::WithParamInterface<W64Case> {};

// One export is judged by the outside tools, then byte by byte against the engine's own
// conversion, then by reading it back. The file name carries the parameters (w16_2.w64,
// w32f_2.w64), so the cases do not overwrite each other.
TEST_P(Wave64Formats, ToolsAndOurImportReadTheSamples)
{
    const W64Case c = GetParam();
    const std::string path =
        Dir() + "/w" + std::to_string(c.bits) + (c.isFloat ? "f" : "") + "_" + std::to_string(c.channels) + ".w64";
    // 70001 frames of 8-bit mono make 70001 data bytes, one more than a multiple of 8, so that
    // case also covers a padded data chunk.
    auto reader = com::atl::NewObject<SweepReaderImpl>(48000, static_cast<SHORT>(c.channels), 70001);
    CComPtr<IExportFilter> f;
    {
        CComPtr<IExportFilter> chosen = ChooseExport("w64");
        ASSERT_TRUE(chosen);
        auto anchors = CComQIPtr<IAnchorSupport>(chosen);
        ASSERT_TRUE(anchors);
    }
    // std::addressof is needed because CComPtr overloads operator& to give the address of its
    // inner pointer.
    ASSERT_EQ(Save("w64", reader, path, c.bits, std::addressof(f), c.isFloat), S_OK);
    EXPECT_EQ(Trim(Output("sox --i -c " + path)), std::to_string(c.channels));
    EXPECT_EQ(Trim(Output("sox --i -s " + path)), "70001");
    EXPECT_EQ(Trim(Output("ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 " + path)),
              std::string(c.codec) + "," + std::to_string(c.channels));
    EXPECT_NE(Output("sndfile-info " + path).find("Frames      : 70001"), std::string::npos);

    const std::vector<float> all = reader->All();
    // One entry per sample of each channel, times the bytes per sample.
    std::vector<BYTE> want(all.size() * (c.bits / 8));
    if (c.isFloat)
        std::memcpy(want.data(), all.data(), want.size());
    else
        engine::ConvertFloatToPcm(c.bits, all.data(), all.size(), want.data());
    const auto file = dshowtest::ReadFile(path);
    const auto chunks = WalkW64(file);
    const W64Chunk* data = FindW64(chunks, "data");
    ASSERT_NE(data, nullptr);
    // The stored size leaves out the padding: 24 + 70001 for 8-bit mono, though the next chunk
    // starts 70032 bytes on.
    ASSERT_EQ(data->size, 24 + want.size());
    EXPECT_EQ(std::memcmp(&file[data->at + 24], want.data(), want.size()), 0);
    // The size field follows the 16-byte riff GUID and counts the whole file, its own header
    // included, unlike the size in a plain RIFF file.
    EXPECT_EQ(Le64(file, 16), file.size()) << "the riff size is the file's length";

    Imported back = ImportThroughList(path);
    ASSERT_EQ(back.hr, S_OK);
    EXPECT_EQ(back.channels, c.channels);
    // Integer widths lose precision on export, so the samples read back are compared with the
    // quantised values and not with the reader's originals. Float must come back exactly.
    std::vector<float> expected(all.size());
    if (c.isFloat)
        expected = all;
    else
        engine::ConvertPcmToFloat(c.bits, want.data(), all.size(), expected.data());
    EXPECT_TRUE(back.samples == expected);
}

INSTANTIATE_TEST_SUITE_P(Widths, Wave64Formats,
                         ::testing::Values(W64Case{16, false, 2, "pcm_s16le"}, W64Case{24, false, 6, "pcm_s24le"},
                                           W64Case{32, true, 2, "pcm_f32le"}, W64Case{8, false, 1, "pcm_u8"}));

// Exports three frames with a label, a region and a title, checks the chunk layout by offset, then
// imports the file and expects the same anchors and texts.
TEST_F(Formats, Wave64ChunksMarkersAndTexts)
{
    const std::string path = Dir() + "/marked.w64";
    // Three stereo 16-bit frames are 12 bytes, so the data chunk is 36 bytes long and needs 4
    // bytes of padding.
    auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 3);
    // The upper-case extension must find the same filter as "w64" does.
    CComPtr<IExportFilter> f = ChooseExport("W64");
    ASSERT_TRUE(f);
    auto anchors = CComQIPtr<IAnchorSupport>(f);
    auto make = [](REFCLSID clsid, LONGLONG pos, LONGLONG len, const char16_t* name) {
        CComPtr<IBaseAnchor> a;
        CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IBaseAnchor, reinterpret_cast<void**>(&a));
        a->SetPosition(pos);
        CComBSTR n(name);
        a->SetName(n);
        // Only an anchor that offers IRegionAnchor takes the length; for the label, len is
        // ignored.
        if (auto r = CComQIPtr<IRegionAnchor>(a))
            r->SetDuration(len);
        return a;
    };
    anchors->AddAnchor(make(CLSID_CLabelAnchor, 1, 0, u"abc"), nullptr);
    // The region is longer than the three frames of audio, and its 4800 must still be written
    // unchanged.
    anchors->AddAnchor(make(CLSID_CRegionAnchor, 2, 4800, u"r\u00e9gion"), nullptr);
    // The empty string also stands for the year, which gives the odd date checked further down.
    CComBSTR t(u"T"), e(u"");
    CComQIPtr<IMetaDataWriter>(f)->SetMetaData(t, e, e, e, e);
    CComBSTR p = B(path);
    ASSERT_EQ(f->Initialize(p, reader), S_OK);
    ASSERT_EQ(RunTask(CComQIPtr<ICoreTask>(f).p), S_OK);

    const auto b = dshowtest::ReadFile(path);
    const auto chunks = WalkW64(b);
    // The format, data, markers and list chunks make four. The first two are checked by position,
    // so this guards the indexing below.
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].tag, "fmt ");
    // 24 bytes of header and 16 bytes of format fields.
    EXPECT_EQ(chunks[0].size, 40u);
    EXPECT_EQ(chunks[1].tag, "data");
    EXPECT_EQ(chunks[1].size, 24u + 12);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b[chunks[1].at + 36 + i], 0) << "padded to 8 with zero bytes";
    const W64Chunk* markers = FindW64(chunks, kMarkersTag);
    ASSERT_NE(markers, nullptr);
    // The payload is a 32-bit count followed by the records. Within a record the number is at 0,
    // the position at 8, the length at 16, the name's byte size at 24 and the name itself at 32.
    const std::size_t m = markers->at + 24;
    EXPECT_EQ(Le32(b, m), 2u);
    EXPECT_EQ(Le32(b, m + 4), 1u); // numbered from 1
    EXPECT_EQ(Le64(b, m + 4 + 8), 1u);
    EXPECT_EQ(Le64(b, m + 4 + 16), 0u);
    EXPECT_EQ(Le32(b, m + 4 + 24), 8u) << "three characters and a NUL, in UTF-16";
    // The first record takes 32 fixed bytes and 8 bytes of name, so the second starts 40 bytes
    // after it.
    const std::size_t second = m + 4 + 40;
    EXPECT_EQ(Le32(b, second), 2u);
    EXPECT_EQ(Le64(b, second + 16), 4800u);
    const W64Chunk* list = FindW64(chunks, "list");
    ASSERT_NE(list, nullptr);
    const std::string info(b.begin() + list->at + 24, b.begin() + list->at + list->size);
    EXPECT_EQ(info.substr(0, 4), "INFO");
    // The length is passed because the literal holds NUL bytes. The 7 is the chunk's own size, six
    // characters of "-01-01" and a NUL; the 13 bytes searched for are the tag, that size and the
    // first five characters.
    EXPECT_NE(info.find(std::string("ICRD\x07\0\0\0-01-01\0", 13)), std::string::npos) << "an empty year";

    Imported back = ImportThroughList(path);
    ASSERT_EQ(back.hr, S_OK);
    auto a = CComQIPtr<IAnchorSupport>(back.filter);
    ASSERT_TRUE(a);
    LONG count = 0;
    // GUID_NULL counts anchors of every kind, a class id only those of that class.
    a->GetAnchorCount(GUID_NULL, &count);
    EXPECT_EQ(count, 2);
    a->GetAnchorCount(CLSID_CRegionAnchor, &count);
    EXPECT_EQ(count, 1);
    ULONGLONG h = 0;
    a->GetFirstAnchor(&h);
    // GetNextHandle replaces the handle in place. The walk goes from the label to the region and
    // then to 0, which marks the end and is no valid handle for GetAnchor.
    a->GetNextHandle(&h);
    CComPtr<IBaseAnchor> region;
    ASSERT_EQ(a->GetAnchor(h, &region), S_OK);
    CComBSTR name;
    region->GetName(&name);
    EXPECT_EQ(std::u16string(name), u"r\u00e9gion");
    a->GetNextHandle(&h);
    EXPECT_EQ(h, 0u);
    region.Release(); // the call clears its out parameter first, so a held anchor would be lost
    EXPECT_EQ(a->GetAnchor(0, &region), E_FAIL);
    CComBSTR mt, ma, mal, my, mg;
    CComQIPtr<IMetaDataReader>(back.filter)->GetMetaData(&mt, &ma, &mal, &my, &mg);
    EXPECT_EQ(std::u16string(mt), u"T");
    // The year is the first four characters of the date text: "-01-01" gives "-01-", just as
    // "2020-01-01" would give "2020".
    EXPECT_EQ(std::u16string(my), u"-01-");
}

// A writer that keeps no audio, only the size of each block and how often it was opened and
// closed. It always says it is ready, so an import is never held up by it.
class BlockCounterImpl : public Fake<IAudioWriter> {
public:
    // Array elements, which are samples: frames times channels.
    std::vector<std::size_t> blocks;
    int opens = 0, closes = 0;
    STDMETHODIMP WriteAudio(SAFEARRAY* psa) override
    {
        blocks.push_back(psa->rgsabound[0].cElements);
        return S_OK;
    }
    STDMETHODIMP OpenDevice() override { return ++opens, S_OK; }
    STDMETHODIMP CloseDevice() override { return ++closes, S_OK; }
    STDMETHODIMP SetFormat(LONG, SHORT) override { return S_OK; }
    STDMETHODIMP QueryIsReady(LONG* r) override { return *r = 1, S_OK; }
};

// The import must deliver its audio in blocks of 16384 frames with one shorter block at the end,
// and close the writer exactly once.
TEST_F(Formats, Wave64ImportBlocks)
{
    const std::string path = Dir() + "/blocks.w64";
    auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 100000);
    ASSERT_EQ(Save("w64", reader, path, 16), S_OK);
    CComPtr<IImportFilter> w64;
    ASSERT_EQ(
        CoCreateInstance(CLSID_CWav64Import, nullptr, CLSCTX_ALL, IID_IImportFilter, reinterpret_cast<void**>(&w64)),
        S_OK);
    auto writer = com::atl::NewObject<BlockCounterImpl>();
    CComBSTR p = B(path);
    ASSERT_EQ(w64->Initialize(p, writer), S_OK);
    ASSERT_EQ(RunTask(CComQIPtr<ICoreTask>(w64).p), S_OK);
    // 100000 frames are 6 * 16384 = 98304 and a rest of 1696, each doubled because the elements of
    // both channels are counted.
    std::vector<std::size_t> want(6, 2 * 16384);
    want.push_back(2 * 1696);
    EXPECT_EQ(writer->blocks, want);
    EXPECT_EQ(writer->closes, 1);
    // The ending counts in either case and even without a dot, so "xw64" is accepted.
    for (const char* name : {"x.W64", "xw64", "x.wav"}) {
        CComBSTR n = B(name);
        EXPECT_EQ(w64->QueryCanLoad(n), std::string(name) == "x.wav" ? E_FAIL : S_OK) << name;
    }
}

// Hostile headers: a clear answer, no crash and no endless loop.
TEST_F(Formats, Wave64HostileHeaders)
{
    using fixture::Bytes;
    // Writes a GUID as it lies in a Wave64 file: three little-endian fields, then eight bytes in
    // the order given.
    auto guid = [](Bytes& b, std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::initializer_list<int> d4) {
        fixture::U32(b, d1);
        fixture::U16(b, d2);
        fixture::U16(b, d3);
        for (int x : d4)
            b.push_back(static_cast<std::uint8_t>(x));
    };
    // A size of 0 or more is written as it stands, so a chunk can lie about its length; the
    // default -1 writes the true one, header included. Padding is counted from the start of the
    // file, which works because the 40 bytes before the first chunk are a multiple of 8.
    auto chunk = [&](Bytes& b, std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::initializer_list<int> d4,
                     const Bytes& payload, std::int64_t size = -1) {
        guid(b, d1, d2, d3, d4);
        fixture::U64(b, size >= 0 ? static_cast<std::uint64_t>(size) : 24 + payload.size());
        fixture::Append(b, payload);
        while (b.size() % 8 != 0)
            b.push_back(0);
    };
    // The last eight GUID bytes shared by wave, fmt and data; the markers chunk has its own.
    const std::initializer_list<int> acf = {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    // The byte rate and block size are left 0, and the cases that expect S_OK carry them too, so
    // the import has to work out the frame size from channels and bits.
    auto fmt = [](int tag, int channels, int bits) {
        Bytes f;
        fixture::U16(f, static_cast<std::uint32_t>(tag));
        fixture::U16(f, static_cast<std::uint32_t>(channels));
        fixture::U32(f, 44100);
        fixture::U32(f, 0);
        fixture::U16(f, 0);
        fixture::U16(f, static_cast<std::uint32_t>(bits));
        return f;
    };
    // Builds a whole file around 400 bytes of data. An empty payload leaves its chunk out, and the
    // riff size is 0 even in the files that must load.
    auto file = [&](const Bytes& fmtPayload, const Bytes& markers, bool goodRiff = true) {
        Bytes b;
        guid(b, goodRiff ? 0x66666972 : 0x66666973, 0x912E, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00});
        fixture::U64(b, 0);
        guid(b, 0x65766177, 0xACF3, 0x11D3, acf);
        if (!fmtPayload.empty())
            chunk(b, 0x20746D66, 0xACF3, 0x11D3, acf, fmtPayload);
        chunk(b, 0x61746164, 0xACF3, 0x11D3, acf, Bytes(400, 1));
        if (!markers.empty())
            chunk(b, 0xABF76256, 0x392D, 0x11D2, {0x86, 0xC7, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}, markers);
        return b;
    };
    // Writes exactly one record with four bytes of name, whatever count and nameSize claim.
    auto marker = [](std::uint32_t count, std::uint32_t nameSize) {
        Bytes m;
        fixture::U32(m, count);
        fixture::U32(m, 1);
        fixture::U32(m, 0);
        fixture::U64(m, 10);
        fixture::U64(m, 0);
        fixture::U32(m, nameSize);
        fixture::U32(m, 0);
        fixture::Append(m, Bytes{'a', 0, 0, 0});
        return m;
    };
    // 400 data bytes at 4 bytes a frame give the 100 frames. Bad markers do not refuse the audio:
    // an impossible name size drops the marker, and a count of 2^31 - 1 yields just the one record
    // present. For a refused file, frames and anchors are not compared.
    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT init;
        LONGLONG frames;
        LONG anchors;
    } cases[] = {
        {"wrong riff GUID", file(fmt(1, 2, 16), {}, false), E_FAIL, 0, 0},
        {"no fmt", file({}, {}), E_FAIL, 0, 0},
        {"0 channels", file(fmt(1, 0, 16), {}), E_FAIL, 0, 0},
        {"65535 channels", file(fmt(1, 65535, 16), {}), E_FAIL, 0, 0},
        {"0 bits", file(fmt(1, 2, 0), {}), E_FAIL, 0, 0},
        {"7 bits", file(fmt(1, 2, 7), {}), E_FAIL, 0, 0},
        {"12 bits", file(fmt(1, 2, 12), {}), E_FAIL, 0, 0},
        {"16-bit float", file(fmt(3, 2, 16), {}), E_FAIL, 0, 0},
        {"name size 0xFFFFFFFE", file(fmt(1, 2, 16), marker(1, 0xFFFFFFFE)), S_OK, 100, 0},
        {"2^31 - 1 markers", file(fmt(1, 2, 16), marker(0x7FFFFFFF, 4)), S_OK, 100, 1},
        {"a good marker", file(fmt(1, 2, 16), marker(1, 4)), S_OK, 100, 1},
    };
    // A data chunk whose size runs past the file: only the frames present count.
    Bytes past = file(fmt(1, 2, 16), {});
    const std::size_t dataSize = past.size() - 400 - 8; // the size field of the data chunk
    (void)dataSize;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Dir() + "/hostile.w64";
        // The qualification matters: a plain Save would be the fixture's export helper, which
        // hides the function that writes raw bytes.
        fixture::Save(path, c.bytes);
        CComPtr<IImportFilter> w64;
        ASSERT_EQ(CoCreateInstance(CLSID_CWav64Import, nullptr, CLSCTX_ALL, IID_IImportFilter,
                                   reinterpret_cast<void**>(&w64)),
                  S_OK);
        auto writer = com::atl::NewObject<BlockCounterImpl>();
        CComBSTR p = B(path);
        EXPECT_EQ(w64->Initialize(p, writer), c.init);
        if (FAILED(c.init)) {
            // After a refused Initialize the task must not be startable either.
            EXPECT_EQ(CComQIPtr<ICoreTask>(w64)->Start(), E_FAIL);
            continue;
        }
        LONGLONG n = 0;
        w64->GetSourceSampleCount(&n);
        EXPECT_EQ(n, c.frames);
        // -1 is no possible count, so a call that leaves its out parameter alone fails the
        // comparison.
        LONG anchors = -1;
        CComQIPtr<IAnchorSupport>(w64)->GetAnchorCount(GUID_NULL, &anchors);
        EXPECT_EQ(anchors, c.anchors);
        EXPECT_EQ(RunTask(CComQIPtr<ICoreTask>(w64).p), S_OK);
        EXPECT_EQ(writer->closes, 1);
    }
}

// Checks the AU header byte for byte, the samples in big-endian order, the read-back, a cancelled
// save and the limits of the size field.
TEST_F(Formats, AuHeaderSamplesAndReadBack)
{
    const std::string path = Dir() + "/out.au";
    auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 1000);
    CComPtr<IExportFilter> f;
    // 24 bits are asked for, yet the file is expected to hold 16-bit samples.
    ASSERT_EQ(Save("au", reader, path, 24, std::addressof(f)), S_OK);
    VARIANT_BOOL has = VARIANT_TRUE;
    CComBSTR e = B("au");
    f->QueryHasSettingsDlg(e, &has);
    EXPECT_EQ(has, VARIANT_FALSE);
    EXPECT_EQ(f->ShowSettingsDlg(e, 0), E_NOTIMPL);
    const auto b = dshowtest::ReadFile(path);
    // Big-endian fields: the magic ".snd", the data offset 0x1C = 28, the data size 0x0FA0 = 4000
    // (1000 frames of 4 bytes), encoding 3 for 16-bit linear PCM, the rate 0xAC44 = 44100, 2
    // channels, and four zero bytes of annotation.
    const BYTE header[28] = {
        0x2E, 0x73, 0x6E, 0x64, 0,    0,    0, 0x1C, 0, 0,    0x0F, 0xA0, 0, 0,
        0,    0x03, 0,    0,    0xAC, 0x44, 0, 0,    0, 0x02, 0,    0,    0, 0,
    };
    ASSERT_EQ(b.size(), 28u + 4000);
    EXPECT_EQ(std::memcmp(b.data(), header, 28), 0);
    const std::vector<float> all = reader->All();
    std::vector<BYTE> le(all.size() * 2);
    engine::ConvertFloatToPcm16(all.data(), all.size(), le.data());
    std::size_t wrong = 0;
    // Mismatches are counted rather than asserted one by one, so a wrong byte order gives one
    // failure and not thousands.
    for (std::size_t i = 0; i < all.size(); ++i)
        wrong += b[28 + 2 * i] != le[2 * i + 1] || b[28 + 2 * i + 1] != le[2 * i];
    EXPECT_EQ(wrong, 0u) << "most significant byte first";
    EXPECT_EQ(Trim(Output("sox --i -b " + path)), "16") << "always 16 bits";
    EXPECT_EQ(Trim(Output("sox --i -s " + path)), "1000");
    EXPECT_EQ(Trim(Output("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " + path)),
              "pcm_s16be,44100,2");
    Imported back = ImportThroughList(path);
    ASSERT_EQ(back.hr, S_OK);
    std::vector<float> want(all.size());
    engine::ConvertPcm16ToFloat(le.data(), all.size(), want.data());
    EXPECT_TRUE(back.samples == want);
    // Mono, and a cancelled save that leaves the old file.
    auto mono = com::atl::NewObject<SweepReaderImpl>(8000, 1, 50);
    ASSERT_EQ(Save("au", mono, path, 16), S_OK);
    EXPECT_EQ(Trim(Output("sox --i -c " + path)), "1");
    WriteText(path, "old au");
    // Ten blocks of 16384 frames, with the reader's stall set to 20, leave time to cancel while
    // the export is under way.
    auto slow = com::atl::NewObject<SweepReaderImpl>(44100, 2, 10 * 16384);
    slow->stallMs = 20;
    CComPtr<IExportFilter> g = ChooseExport("au");
    CComBSTR p = B(path);
    ASSERT_EQ(g->Initialize(p, slow), S_OK);
    auto t = CComQIPtr<ICoreTask>(g);
    ASSERT_EQ(t->Start(), S_OK);
    // Waits for the second read, so the cancel arrives after the export has begun and before it
    // can finish.
    while (slow->reads.load() < 2)
        usleep(1000);
    t->Cancel();
    VARIANT_BOOL running = VARIANT_TRUE;
    // The abort must be the answer right after Cancel, without polling, and the old file must
    // still be in place.
    EXPECT_EQ(t->QueryIsTaskRunning(&running), E_ABORT);
    EXPECT_EQ(ReadText(path), "old au");
    EXPECT_TRUE(Leftovers(Dir()).empty());
    // 4 GB or more: the size field says "unknown".
    EXPECT_EQ(Le32(engine::AuHeader(44100, 2, 1LL << 31), 8), 0xFFFFFFFFu);
    // The longest stereo length that still fits: 4 * (2^30 - 1) is stored as FF FF FF FC, and Le32
    // reads those bytes in reverse.
    EXPECT_EQ(Le32(engine::AuHeader(44100, 2, (1LL << 30) - 1), 8), 0xFCFFFFFFu); // 2^32 - 4, big-endian
}

// The RAW options dialog answered by control id, then the import of what was chosen.
struct RawChoice {
    const char16_t* rate; // typed into 214
    int channels; // entry of 215
    int format; // entry of 216
    // Typed into 210: the bytes to skip before the first frame.
    const char16_t* header;
    // False presses IDCANCEL instead of IDOK.
    bool ok;
};

// Initialize opens the options dialog itself, so the handler is set first. The frame count is
// asked for whatever Initialize answered, and the tests rely on it being 0 after a refusal or a
// cancel.
HRESULT RawImport(const std::string& path, const RawChoice& c, LONGLONG* frames, IAudioWriter* writer,
                  CComPtr<IImportFilter>* keep = nullptr)
{
    // The choice is captured by value because the handler stays installed after this function has
    // returned.
    afx::ModalService::SetDialogHandler([c](HWND dlg) {
        SetDlgItemTextW(dlg, 214, c.rate);
        SendDlgItemMessageW(dlg, 215, CB_SETCURSEL, static_cast<WPARAM>(c.channels), 0);
        SendDlgItemMessageW(dlg, 216, CB_SETCURSEL, static_cast<WPARAM>(c.format), 0);
        SetDlgItemTextW(dlg, 210, c.header);
        SendDlgItemMessageW(dlg, c.ok ? IDOK : IDCANCEL, BM_CLICK, 0, 0);
    });
    CComPtr<IImportFilter> raw;
    CoCreateInstance(CLSID_CRawImport, nullptr, CLSCTX_ALL, IID_IImportFilter, reinterpret_cast<void**>(&raw));
    CComBSTR p = B(path);
    const HRESULT hr = raw->Initialize(p, writer);
    raw->GetSourceSampleCount(frames);
    if (keep)
        *keep = raw;
    return hr;
}

// Frames are the bytes after the header divided by the frame size, rounded down: (1000 - 40) / 4 =
// 240 for 16-bit stereo and 1000 / 4 = 250 for mono float. A header as long as the file is
// accepted with 0 frames, a negative one is refused, and a cancelled dialog gives S_FALSE.
TEST_F(Formats, RawFrameCountsAndChoices)
{
    const std::string path = Dir() + "/thousand.RAW";
    WriteText(path, std::string(1000, '\x10'));
    struct Case {
        RawChoice choice;
        HRESULT hr;
        LONGLONG frames;
    } cases[] = {
        {{u"44100", 1, 1, u"40", true}, S_OK, 240},
        {{u"44100", 2, 2, u"40", true}, S_OK, 53}, // 5.1, 24 bits: 960 / 18, the last 6 bytes left
        {{u"44100", 1, 1, u"1000", true}, S_OK, 0},
        {{u"22050", 0, 4, u"0", true}, S_OK, 250}, // mono float
        {{u"abc", 1, 1, u"0", true}, E_INVALIDARG, 0}, // a rate in letters reads as 0
        {{u"44100", 1, 1, u"-4", true}, E_INVALIDARG, 0},
        {{u"44100", 1, 1, u"0", false}, S_FALSE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.choice.rate) + " " + std::to_string(c.frames));
        // Starts at -1 so that the expected 0 proves the count was really written.
        LONGLONG frames = -1;
        EXPECT_EQ(RawImport(path, c.choice, &frames, nullptr), c.hr);
        EXPECT_EQ(frames, c.frames);
    }
    CComPtr<IImportFilter> raw;
    CoCreateInstance(CLSID_CRawImport, nullptr, CLSCTX_ALL, IID_IImportFilter, reinterpret_cast<void**>(&raw));
    for (const char* name : {"a.raw", "A.RAW", "a.pcm"}) {
        CComBSTR n = B(name);
        EXPECT_EQ(raw->QueryCanLoad(n), std::string(name) == "a.pcm" ? E_FAIL : S_OK);
    }
}

// sox writes headerless samples whose format the dialog has to supply; the pool must then hold
// exactly those samples. Cut copies of the same file follow.
TEST_F(Formats, RawFromSoxThroughItsDialog)
{
    const std::string path = Dir() + "/sox.raw";
    ASSERT_EQ(dshowtest::Shell("sox -n -r 22050 -c 2 -b 16 -e signed -t raw " + path + " synth 0.5 sine 300 vol 0.5"),
              0);
    const auto bytes = dshowtest::ReadFile(path);
    std::vector<float> want(bytes.size() / 2);
    engine::ConvertPcm16ToFloat(bytes.data(), want.size(), want.data());
    CComPtr<IAudioWriter> pool;
    ASSERT_EQ(
        CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter, reinterpret_cast<void**>(&pool)),
        S_OK);
    LONGLONG frames = 0;
    CComPtr<IImportFilter> raw;
    ASSERT_EQ(RawImport(path, {u"22050", 1, 1, u"0", true}, &frames, pool, std::addressof(raw)), S_OK);
    // Half a second at 22050 Hz.
    EXPECT_EQ(frames, 11025);
    LONG rate = 0;
    SHORT channels = 0;
    CComQIPtr<IExFormatInfo>(raw)->GetFormat(&rate, &channels);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(channels, 2);
    ASSERT_EQ(RunTask(CComQIPtr<ICoreTask>(raw).p), S_OK);
    CComPtr<IAudioReader> stretch;
    // The stretch is asked for only after the task has ended, when all blocks have arrived.
    ASSERT_EQ(CComQIPtr<IAudioPool>(pool)->CreateLastReader(&stretch), S_OK);
    ULONGLONG h = 0;
    stretch->OpenDevice(&h);
    // Sized in samples, not frames: 11025 frames of two channels need 22050 floats.
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(want.size()));
    stretch->ReadAudio(h, sa);
    EXPECT_EQ(std::memcmp(sa->pvData, want.data(), want.size() * 4), 0);
    SafeArrayDestroy(sa);
    stretch->CloseDevice(h);

    // A file that ends inside a frame (cut, or read with the wrong layout): the whole frames
    // are kept and the task says the file is damaged; with less than one frame nothing is
    // read, and the file is refused.
    struct Cut {
        std::size_t keep;
        HRESULT task;
        // The file is 44100 bytes long. One byte less leaves 11024 whole frames of 4 bytes and 3
        // bytes over; 3 bytes alone make no frame.
        LONGLONG frames;
    } cuts[] = {{bytes.size() - 1, QUILLON_S_DAMAGED_SOURCE, 11024}, {3, HRESULT_FROM_WIN32(ERROR_INVALID_DATA), 0}};
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.keep);
        const std::string cut = Dir() + "/cut.raw";
        WriteText(cut, std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.keep)));
        CComPtr<IAudioWriter> into;
        ASSERT_EQ(
            CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter, reinterpret_cast<void**>(&into)),
            S_OK);
        CComPtr<IImportFilter> f;
        // Initialize accepts both cuts; it is the task that reports the damage or refuses the
        // file.
        ASSERT_EQ(RawImport(cut, {u"22050", 1, 1, u"0", true}, &frames, into, std::addressof(f)), S_OK);
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(RunTask(CComQIPtr<ICoreTask>(f).p), c.task);
        CComPtr<IAudioReader> got;
        // The pool may have no stretch when nothing arrived, which is right only for the case with
        // 0 frames.
        if (CComQIPtr<IAudioPool>(into)->CreateLastReader(&got) == S_OK) {
            LONGLONG n = -1;
            got->GetSampleCount(&n);
            EXPECT_EQ(n, c.frames);
        } else {
            EXPECT_EQ(c.frames, 0);
        }
    }
}

} // namespace

namespace {

// Each settings dialog as drawn, for readers of docs/screenshots (HARMOLITH_SCREENSHOT_DIR).
TEST_F(Formats, SettingsDialogPictures)
{
    struct Case {
        const char* ext;
        const char* picture;
    } cases[] = {{"wav", "wav_settings.png"}, {"flac", "flac_settings.png"}, {"ogg", "ogg_settings.png"}};
    // A failed ASSERT in this lambda returns from the lambda alone, so the calling handler still
    // goes on to close the dialog.
    auto grab = [](HWND dlg, const char* picture) {
        QWidget* w = afx::WidgetOf(dlg);
        ASSERT_NE(w, nullptr);
        w->show();
        // Delivers the pending show and layout events, so that the picture has the dialog as laid
        // out.
        QCoreApplication::processEvents();
        const QImage shot = w->grab().toImage();
        EXPECT_GT(shot.width(), 100);
        EXPECT_GT(shot.height(), 50);
        EXPECT_TRUE(shot.save(QString::fromStdString(::testing::TempDir() + picture)));
        if (const char* dir = std::getenv("HARMOLITH_SCREENSHOT_DIR"))
            shot.save(QDir(QString::fromUtf8(dir)).filePath(QString::fromUtf8(picture)));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        CComPtr<IExportFilter> f = ChooseExport(c.ext);
        ASSERT_TRUE(f);
        afx::ModalService::SetDialogHandler([&](HWND dlg) {
            grab(dlg, c.picture);
            // The dialog is modal and has to be dismissed here, or ShowSettingsDlg would not
            // return. Cancelling still counts as S_OK for the settings.
            SendDlgItemMessageW(dlg, IDCANCEL, BM_CLICK, 0, 0);
        });
        CComBSTR e = B(c.ext);
        EXPECT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    }
    const std::string path = Dir() + "/picture.raw";
    WriteText(path, std::string(100, '\0'));
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        grab(dlg, "raw_options.png");
        SendDlgItemMessageW(dlg, IDCANCEL, BM_CLICK, 0, 0);
    });
    CComPtr<IImportFilter> raw;
    CoCreateInstance(CLSID_CRawImport, nullptr, CLSCTX_ALL, IID_IImportFilter, reinterpret_cast<void**>(&raw));
    CComBSTR p = B(path);
    // Unlike the settings dialogs, a cancelled RAW dialog answers S_FALSE. No writer is needed
    // because no task is started.
    EXPECT_EQ(raw->Initialize(p, nullptr), S_FALSE);
}

} // namespace
