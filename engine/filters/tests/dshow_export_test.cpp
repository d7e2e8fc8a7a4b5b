// The media graph export: MP3 through the "MPEG Layer-3" compressor and the file render
// filter, WMA through the Windows Media writer, judged by ffprobe and decoded by ffmpeg
// against the sweep they came from; the ID3v1 tag by its bytes and ffprobe; refused formats,
// encoders and targets, cancels; the two settings dialogs by control id.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QWidget>
#include <cmath>
#include <cstring>
#include <cstdlib>

#include "filterstest/ExportTestSupport.h"
#include "afx/modal.h"
#include "afx/qtbridge.h"
#include "afx/winuser.h"
#include "dshow/system.h"
#include "shared/Registry.h"

using namespace exporttest;

namespace {

constexpr const char16_t* kSettingsKey = u"Software\\Vornwerk\\Common\\EncoderSettings";

void StoreSetting(const char16_t* name, DWORD value)
{
    CRegistry key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kSettingsKey, false), ERROR_SUCCESS);
    key.WriteDword(name, value);
}

DWORD StoredSetting(const char16_t* name)
{
    CRegistry key;
    key.Open(HKEY_CURRENT_USER, kSettingsKey, true);
    return key.ReadDword(name, 0xDEADBEEF);
}

struct Probe {
    std::string codec;
    long rate = 0, channels = 0, bitRate = 0;
};

Probe ProbeFile(const std::string& path)
{
    Probe p;
    const std::string out = Output("ffprobe -v error -select_streams a:0 -show_entries "
                                   "stream=codec_name,sample_rate,channels,bit_rate -of default=nw=1 '" +
                                   path + "'");
    auto field = [&](const char* name) {
        const std::string key = std::string(name) + "=";
        const std::size_t at = out.find(key);
        return at == std::string::npos ? std::string()
                                       : out.substr(at + key.size(), out.find('\n', at) - at - key.size());
    };
    p.codec = field("codec_name");
    p.rate = std::atol(field("sample_rate").c_str());
    p.channels = std::atol(field("channels").c_str());
    p.bitRate = std::atol(field("bit_rate").c_str());
    return p;
}

// Signal to error (dB) of `y` against `x` after aligning `y` by the lag (-maxLag..maxLag
// frames) that correlates best on channel 0, with the least-squares gain.
double AlignedSnrDb(const std::vector<float>& x, const std::vector<float>& y, int channels, long maxLag)
{
    const long fx = static_cast<long>(x.size()) / channels, fy = static_cast<long>(y.size()) / channels;
    const long window = std::min<long>(16384, fx / 2), from = fx / 4;
    long bestLag = 0;
    double best = -1e300;
    for (long d = -maxLag; d <= maxLag; ++d) {
        if (from + d < 0 || from + d + window >= fy)
            continue;
        double c = 0;
        for (long f = 0; f < window; ++f)
            c += static_cast<double>(x[(from + f) * channels]) * y[(from + f + d) * channels];
        if (c > best) {
            best = c;
            bestLag = d;
        }
    }
    // The frames both hold, x[f] against y[f + lag].
    const long first = std::max<long>(0, -bestLag), last = std::min(fx, fy - bestLag);
    double sxy = 0, syy = 0, sxx = 0;
    for (long f = first; f < last; ++f)
        for (int ch = 0; ch < channels; ++ch) {
            const double a = x[f * channels + ch], b = y[(f + bestLag) * channels + ch];
            sxy += a * b;
            syy += b * b;
            sxx += a * a;
        }
    const double g = syy > 0 ? sxy / syy : 1.0;
    double e = 0;
    for (long f = first; f < last; ++f)
        for (int ch = 0; ch < channels; ++ch) {
            const double d = x[f * channels + ch] - g * y[(f + bestLag) * channels + ch];
            e += d * d;
        }
    return e > 0 ? 10.0 * std::log10(sxx / e) : 200.0;
}

bool SameBytes(const std::string& path, const std::string& text) { return ReadText(path) == text; }

class DShowExport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoInitialize(nullptr);
        ASSERT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(QUILLON_LIBRARY), S_OK);
        ASSERT_EQ(engine::WriteImportFilterList(), 0);
        ASSERT_EQ(engine::WriteExportFilterList(), 0);
    }
    void SetUp() override
    {
        StoreSetting(u"WMABitrate", 128);
        StoreSetting(u"MP3Bitrate", 128);
    }
    void TearDown() override { afx::ModalService::Reset(); }
    static std::string Dir() { return dshowtest::TempDir(); }

    static CComPtr<IExportFilter> Make()
    {
        CComPtr<IExportFilter> f;
        CoCreateInstance(CLSID_CDShowExport, nullptr, CLSCTX_ALL, IID_IExportFilter, reinterpret_cast<void**>(&f));
        return f;
    }
    static HRESULT Save(IExportFilter* f, IAudioReader* reader, const std::string& path)
    {
        CComBSTR p = B(path);
        HRESULT hr = f->Initialize(p, reader);
        return SUCCEEDED(hr) ? RunTask(CComQIPtr<ICoreTask>(f).p) : hr;
    }
    static HRESULT Save(IAudioReader* reader, const std::string& path)
    {
        CComPtr<IExportFilter> f = Make();
        return f ? Save(f, reader, path) : E_NOINTERFACE;
    }
};

// Every rate the format has, and every bit rate the dialog offers at 44.1 kHz: the file is MP3
// at the rate and channels of the reader, at the chosen bit rate (or the encoder's own 128
// kbit/s, 64 at the three lowest rates, where the chosen one is no rate of that sample rate's
// table), as long as the reader
// give or take one frame's delay and padding, and close to the sweep.
TEST_F(DShowExport, Mp3BitRatesAndSampleRates)
{
    struct Case {
        LONG rate;
        SHORT channels;
        DWORD stored;
        long expected; // kbit/s
        double minSnr; // 0: the sweep is past the band of that rate
    } cases[] = {
        {44100, 2, 56, 56, 0},
        {44100, 2, 64, 64, 0},
        {44100, 2, 96, 96, 0},
        {44100, 2, 128, 128, 20},
        {44100, 2, 192, 192, 20},
        {44100, 2, 256, 256, 20},
        {44100, 2, 320, 320, 20},
        {48000, 1, 128, 128, 20},
        {32000, 2, 128, 128, 0},
        {24000, 2, 64, 64, 0},
        {22050, 1, 64, 64, 0},
        {16000, 2, 64, 64, 0},
        {12000, 1, 32, 32, 0},
        {11025, 2, 32, 32, 0},
        {8000, 1, 16, 16, 0},
        // Refused by the encoder: the chain is built again with its own format.
        {44100, 2, 160, 160, 0},
        {44100, 2, 161, 128, 0},
        {44100, 2, 0, 128, 0},
        {44100, 2, 1000, 128, 0},
        {8000, 1, 320, 64, 0},
        {44100, 2, 4294967295u, 128, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.stored) + " kbit/s");
        StoreSetting(u"MP3Bitrate", c.stored);
        const LONGLONG length = c.rate * 3 / 2;
        auto reader = com::atl::NewObject<SweepReaderImpl>(c.rate, c.channels, length);
        const std::string path = Dir() + "/graph" + std::to_string(c.rate) + "_" + std::to_string(c.stored) + ".mp3";
        ASSERT_EQ(Save(reader, path), S_OK);
        const Probe p = ProbeFile(path);
        EXPECT_EQ(p.codec, "mp3");
        EXPECT_EQ(p.rate, c.rate);
        EXPECT_EQ(p.channels, c.channels);
        EXPECT_EQ(p.bitRate, c.expected * 1000);
        const std::vector<float> decoded = DecodedFloats(path);
        const long frames = static_cast<long>(decoded.size()) / c.channels;
        EXPECT_LE(std::labs(frames - static_cast<long>(length)), 2304) << frames;
        if (c.minSnr > 0) {
            EXPECT_GE(AlignedSnrDb(reader->All(), decoded, c.channels, 3000), c.minSnr);
        }
        EXPECT_TRUE(Leftovers(Dir()).empty());
    }
}

// The three profiles by "WMABitrate" (any other value is 128), and a 96 kHz reader, which the
// writer resamples to 48 kHz: wmav2 at the profile's rate, as long as the reader within one
// codec frame, close to the sweep at 128 kbit/s.
TEST_F(DShowExport, WmaProfiles)
{
    struct Case {
        LONG rate;
        SHORT channels;
        DWORD stored;
        long expected, expectedRate;
        double minSnr;
    } cases[] = {
        {44100, 2, 64, 64, 44100, 0},    {44100, 2, 96, 96, 44100, 0},   {44100, 2, 128, 128, 44100, 40},
        {48000, 1, 100, 128, 48000, 40}, {96000, 2, 128, 128, 48000, 0}, {22050, 2, 64, 64, 22050, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.stored) + " kbit/s");
        StoreSetting(u"WMABitrate", c.stored);
        const LONGLONG length = c.rate * 3 / 2;
        auto reader = com::atl::NewObject<SweepReaderImpl>(c.rate, c.channels, length);
        const std::string path = Dir() + "/profile" + std::to_string(c.rate) + "_" + std::to_string(c.stored) + ".WMA";
        ASSERT_EQ(Save(reader, path), S_OK);
        const Probe p = ProbeFile(path);
        EXPECT_EQ(p.codec, "wmav2");
        EXPECT_EQ(p.rate, c.expectedRate);
        EXPECT_EQ(p.channels, c.channels);
        EXPECT_EQ(p.bitRate, c.expected * 1000);
        const std::vector<float> decoded = DecodedFloats(path);
        const long frames = static_cast<long>(decoded.size()) / c.channels;
        const long expectedFrames = static_cast<long>(length * c.expectedRate / c.rate);
        EXPECT_LE(std::labs(frames - expectedFrames), 2048) << frames;
        if (c.minSnr > 0) {
            EXPECT_GE(AlignedSnrDb(reader->All(), decoded, c.channels, 3000), c.minSnr);
        }
        EXPECT_TRUE(Leftovers(Dir()).empty());
    }
    // The graph import reads a saved file back.
    const Imported back = ImportThroughList(Dir() + "/profile44100_128.WMA");
    ASSERT_EQ(back.hr, S_OK);
    EXPECT_EQ(back.rate, 44100);
    EXPECT_EQ(back.channels, 2);
    EXPECT_LE(std::labs(static_cast<long>(back.samples.size() / 2) - 44100 * 3 / 2), 2048);
}

// The five texts reach a WMA file's header, set before or after Initialize as the editor
// does; ffprobe reads them back (the year under its own name).
TEST_F(DShowExport, WmaTags)
{
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "set before Initialize" : "set after Initialize");
        CComPtr<IExportFilter> f = Make();
        CComBSTR t(u"\u00c9t\u00e9 \u6f22"), a(u"Artist"), al(u"Album"), y(u"2026"), g(u"Jazz");
        if (before)
            CComQIPtr<IMetaDataWriter>(f)->SetMetaData(t, a, al, y, g);
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100);
        const std::string path = Dir() + "/tags.wma";
        CComBSTR p = B(path);
        ASSERT_EQ(f->Initialize(p, reader), S_OK);
        if (!before) {
            EXPECT_EQ(CComQIPtr<IMetaDataWriter>(f)->SetMetaData(t, a, al, y, g), S_OK);
        }
        ASSERT_EQ(RunTask(CComQIPtr<ICoreTask>(f).p), S_OK);
        const std::string tags = Output("ffprobe -v error -show_entries format_tags -of default=nw=1 " + path);
        for (const char* want : {"TAG:title=\xc3\x89t\xc3\xa9 \xe6\xbc\xa2\n", "TAG:artist=Artist\n",
                                 "TAG:album=Album\n", "TAG:genre=Jazz\n", "TAG:WM/Year=2026\n"})
            EXPECT_NE(tags.find(want), std::string::npos) << want << " in\n" << tags;
    }
}

// The tag at the file's end: texts in ISO-8859-1, cut or zero-padded, the comment
// empty, the genre's number (compared without case; 12 for a name not in the list), read
// back by ffprobe and by the graph import.
TEST_F(DShowExport, Id3v1Tag)
{
    struct Case {
        const char16_t *title, *genre;
        std::string titleBytes;
        int genreNumber;
    } cases[] = {
        {u"Forty characters of title, much too long", u"hard rock", "Forty characters of title, muc", 79},
        {u"Short", u"Polka of Mars", std::string("Short") + std::string(25, '\0'), 12},
        {u"abcdefghijklmnopqrstuvwxyzABC\u00e9", u"Blues", "abcdefghijklmnopqrstuvwxyzABC\xe9", 0},
        // ISO-8859-1 in the tag: a character outside it is "?".
        {u"\u00e9t\u00e9 \u00df \u6f22", u"Blues", std::string("\xe9t\xe9 \xdf ?") + std::string(23, '\0'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(win::Utf16ToUtf8(c.title));
        CComPtr<IExportFilter> f = Make();
        CComBSTR t(c.title), a(u"Artist"), al(u"Album"), y(u"19999"), g(c.genre);
        CComQIPtr<IMetaDataWriter>(f)->SetMetaData(t, a, al, y, g);
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100);
        const std::string path = Dir() + "/t\xc3\xa4g.mp3"; // a name beyond ASCII, as it is
        ASSERT_EQ(Save(f, reader, path), S_OK);
        const std::vector<BYTE> b = dshowtest::ReadFile(path);
        ASSERT_GT(b.size(), 128u);
        const std::string tag(b.end() - 128, b.end());
        EXPECT_EQ(tag.substr(0, 3), "TAG");
        EXPECT_EQ(tag.substr(3, 30), c.titleBytes);
        EXPECT_EQ(tag.substr(33, 30), std::string("Artist") + std::string(24, '\0'));
        EXPECT_EQ(tag.substr(93, 4), "1999");
        EXPECT_EQ(tag.substr(97, 30), std::string(30, '\0'));
        EXPECT_EQ(static_cast<unsigned char>(tag[127]), c.genreNumber);
        if (c.genreNumber == 79) {
            EXPECT_NE(Output("ffprobe -v error -show_entries format_tags=title,genre -of default=nw=1 " + path)
                          .find("TAG:genre=Hard Rock"),
                      std::string::npos);
        }
        // Polling after the end neither stops anything nor writes a second tag.
        VARIANT_BOOL running = VARIANT_TRUE;
        EXPECT_EQ(CComQIPtr<ICoreTask>(f)->QueryIsTaskRunning(&running), S_OK);
        EXPECT_EQ(running, VARIANT_FALSE);
        EXPECT_EQ(dshowtest::ReadFile(path).size(), b.size());
    }
    // The graph import reads the tag and the audio back.
    const Imported back = ImportThroughList(Dir() + "/t\xc3\xa4g.mp3");
    ASSERT_EQ(back.hr, S_OK);
    EXPECT_EQ(back.rate, 44100);
    EXPECT_EQ(back.channels, 2);
    CComQIPtr<IMetaDataReader> meta(back.filter);
    ASSERT_TRUE(meta);
    CComBSTR t, a, al, y, g;
    ASSERT_EQ(meta->GetMetaData(&t, &a, &al, &y, &g), S_OK);
    EXPECT_EQ(std::u16string(g), u"Blues");
    EXPECT_EQ(std::u16string(a), u"Artist");
    EXPECT_EQ(std::u16string(t), u"\u00e9t\u00e9 \u00df ?");
}

// What the filter answers before any export, and how the list reaches it.
TEST_F(DShowExport, Answers)
{
    CComPtr<IExportFilter> f = Make();
    ASSERT_TRUE(f);
    for (const char* ext : {"wma", "MP3", "Wma"}) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        CComBSTR e = B(ext);
        EXPECT_EQ(f->QuerySupportsExtension(e, &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_TRUE) << ext;
    }
    VARIANT_BOOL ok = VARIANT_TRUE;
    CComBSTR e = B("ogg");
    f->QuerySupportsExtension(e, &ok);
    EXPECT_EQ(ok, VARIANT_FALSE);
    SHORT merit = 0;
    EXPECT_EQ(f->GetMerit(&merit), S_OK);
    EXPECT_EQ(merit, 100);
    CComBSTR filter, exts;
    EXPECT_EQ(f->GetFilterStrings(&filter, &exts), S_OK);
    EXPECT_EQ(std::u16string(filter),
              u"Windows Media Audio Files (*.wma)|*.wma|MPEG Layer 3 Audio Files (*.mp3)|*.mp3|");
    EXPECT_EQ(std::u16string(exts), u"*.wma;*.mp3");
    EXPECT_EQ(f->SetBitsPerSample(16), E_NOTIMPL);
    CComQIPtr<ICoreTask> task(f);
    FLOAT progress = 0;
    EXPECT_EQ(task->GetProgress(&progress), E_FAIL) << "no source yet";
    EXPECT_EQ(task->Start(), E_FAIL);
    EXPECT_EQ(task->Cancel(), E_FAIL);

    // The task's name is the file name after the last separator.
    auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 0);
    const std::string path = Dir() + "/a.b/song.mp3";
    mkdir((Dir() + "/a.b").c_str(), 0755);
    CComBSTR p = B(path);
    ASSERT_EQ(f->Initialize(p, reader), S_OK);
    CComBSTR name;
    EXPECT_EQ(task->GetName(&name), S_OK);
    EXPECT_EQ(std::u16string(name), u"Saving song.mp3");
    EXPECT_EQ(task->GetProgress(&progress), E_FAIL) << "a reader of no frames has no progress";
    // An empty reader still makes a whole (tagged) file.
    EXPECT_EQ(RunTask(task.p), S_OK);
    EXPECT_GE(dshowtest::ReadFile(path).size(), 128u);

    // The list saves ".wma" through the graph, and ".mp3" unless the encoder library's export
    // is there to win by merit.
    CComPtr<IExportFilter> chosen = ChooseExport("wma");
    ASSERT_TRUE(chosen);
    SHORT wmaMerit = 0;
    chosen->GetMerit(&wmaMerit);
    EXPECT_EQ(wmaMerit, 100);
    CComPtr<IExportFilter> mp3 = ChooseExport("mp3");
    ASSERT_TRUE(mp3);
    SHORT mp3Merit = 0;
    mp3->GetMerit(&mp3Merit);
    EXPECT_TRUE(mp3Merit == 100 || mp3Merit == 200) << "the graph's export, or the encoder library's above it";
}

// Refusals: nothing is written, an existing target keeps its bytes, no temporary file stays,
// and the MP3 rate refusal shows its message box.
TEST_F(DShowExport, RefusedExportsLeaveTheTarget)
{
    std::vector<std::u16string> boxes;
    afx::ModalService::SetMessageBoxHandler([&](afx::MessageBoxRequest& r) {
        boxes.push_back(r.caption + u": " + r.text);
        return IDOK;
    });
    struct Case {
        const char* name;
        LONG rate;
        SHORT channels;
        HRESULT expected; // 0: any failure
    } cases[] = {
        {"/refused96k.mp3", 96000, 2, E_FAIL}, {"/six.wma", 44100, 6, 0},        {"/six.mp3", 44100, 6, 0},
        {"/noext", 44100, 2, E_FAIL},          {"/other.ogg", 44100, 2, E_FAIL}, {"/missing/folder.mp3", 44100, 2, 0},
        {"/missing/folder.wma", 44100, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Dir() + c.name;
        if (std::string(c.name).find("missing") == std::string::npos)
            WriteText(path, "old contents");
        auto reader = com::atl::NewObject<SweepReaderImpl>(c.rate, c.channels, 44100);
        CComPtr<IExportFilter> f = Make();
        CComBSTR p = B(path);
        const HRESULT hr = f->Initialize(p, reader);
        if (c.expected != 0)
            EXPECT_EQ(hr, c.expected);
        else
            EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        VARIANT_BOOL running = VARIANT_TRUE;
        CComQIPtr<ICoreTask>(f)->QueryIsTaskRunning(&running);
        EXPECT_EQ(running, VARIANT_FALSE);
        if (std::string(c.name).find("missing") == std::string::npos) {
            EXPECT_TRUE(SameBytes(path, "old contents"));
        }
        EXPECT_TRUE(Leftovers(Dir()).empty());
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].substr(0, 13), u"Codec Error: ");
    EXPECT_NE(boxes[0].find(u"Supported sampling rates are 48 kHz"), std::u16string::npos);
}

// A folder as the target is refused before the graph runs.
TEST_F(DShowExport, FolderAsTarget)
{
    const std::string path = Dir() + "/folder.wma";
    mkdir(path.c_str(), 0755);
    auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100);
    EXPECT_TRUE(FAILED(Save(reader, path)));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(Leftovers(Dir()).empty());
}

// A cancel before the start, while the graph streams, and after the end: the task answers
// E_ABORT (or keeps its success), the old file keeps its bytes, no temporary file stays.
TEST_F(DShowExport, CancelLeavesTheOldFile)
{
    for (const char* ext : {"mp3", "wma"}) {
        SCOPED_TRACE(ext);
        const std::string path = Dir() + "/cancel." + ext;
        WriteText(path, "old contents");
        // Before Start.
        {
            CComPtr<IExportFilter> f = Make();
            auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100 * 20);
            CComBSTR p = B(path);
            ASSERT_EQ(f->Initialize(p, reader), S_OK);
            CComQIPtr<ICoreTask> task(f);
            EXPECT_EQ(task->Cancel(), S_OK);
            VARIANT_BOOL running = VARIANT_TRUE;
            EXPECT_EQ(task->QueryIsTaskRunning(&running), E_ABORT);
            EXPECT_EQ(running, VARIANT_FALSE);
            EXPECT_TRUE(SameBytes(path, "old contents"));
            EXPECT_TRUE(Leftovers(Dir()).empty());
        }
        // While streaming: a reader slow enough that the graph is still running.
        {
            CComPtr<IExportFilter> f = Make();
            auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100 * 600);
            reader->stallMs = 2;
            CComBSTR p = B(path);
            ASSERT_EQ(f->Initialize(p, reader), S_OK);
            CComQIPtr<ICoreTask> task(f);
            ASSERT_EQ(task->Start(), S_OK);
            for (int i = 0; i < 30000 && reader->reads.load() < 5; ++i)
                usleep(1000);
            EXPECT_GE(reader->reads.load(), 5);
            EXPECT_EQ(task->Cancel(), S_OK);
            VARIANT_BOOL running = VARIANT_TRUE;
            EXPECT_EQ(task->QueryIsTaskRunning(&running), E_ABORT);
            EXPECT_EQ(running, VARIANT_FALSE);
            EXPECT_TRUE(SameBytes(path, "old contents"));
            EXPECT_TRUE(Leftovers(Dir()).empty());
            EXPECT_NE(std::system(("ls " + Dir() + " | grep -q part").c_str()), 0) << "no stream file stays";
        }
        // Started twice, then released while the graph streams: the second start is refused,
        // the release stops the graph and removes its file.
        {
            CComPtr<IExportFilter> f = Make();
            auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100 * 600);
            reader->stallMs = 2;
            CComBSTR p = B(path);
            ASSERT_EQ(f->Initialize(p, reader), S_OK);
            CComQIPtr<ICoreTask> task(f);
            ASSERT_EQ(task->Start(), S_OK);
            EXPECT_EQ(task->Start(), E_UNEXPECTED);
            for (int i = 0; i < 30000 && reader->reads.load() < 5; ++i)
                usleep(1000);
            task.Release();
            f.Release();
            EXPECT_TRUE(SameBytes(path, "old contents"));
            EXPECT_TRUE(Leftovers(Dir()).empty());
        }
        // After the end: the new file stays.
        {
            CComPtr<IExportFilter> f = Make();
            auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100);
            ASSERT_EQ(Save(f, reader, path), S_OK);
            EXPECT_EQ(CComQIPtr<ICoreTask>(f)->Cancel(), S_OK);
            VARIANT_BOOL running = VARIANT_TRUE;
            EXPECT_EQ(CComQIPtr<ICoreTask>(f)->QueryIsTaskRunning(&running), S_OK);
            EXPECT_FALSE(SameBytes(path, "old contents"));
            EXPECT_EQ(ProbeFile(path).channels, 2);
        }
    }
}

// A file that cannot grow past 256 KiB (the process's file size limit, held only while the
// export runs) fails the export; the old file stays and no temporary file is left.
TEST_F(DShowExport, FullDiskFailsTheExport)
{
    signal(SIGXFSZ, SIG_IGN);
    for (const char* ext : {"mp3", "wma"}) {
        SCOPED_TRACE(ext);
        const std::string path = Dir() + "/full." + ext;
        WriteText(path, "old contents");
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100 * 60);
        CComPtr<IExportFilter> f = Make();
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit limit = old;
        limit.rlim_cur = 256 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const HRESULT hr = Save(f, reader, path);
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_TRUE(SameBytes(path, "old contents"));
        EXPECT_TRUE(Leftovers(Dir()).empty());
        EXPECT_NE(std::system(("ls " + Dir() + " | grep -q part").c_str()), 0) << "no stream file stays";
    }
}

// Without an "MPEG Layer-3" compressor an MP3 export fails; the MP3 dialog lists nothing and
// stores 0 on OK (which later leaves the encoder at its own rate).
TEST_F(DShowExport, NoMp3Encoder)
{
    const std::u16string entry = u"CLSID\\" + com::GuidToString(CLSID_AudioCompressorCategory) + u"\\Instance";
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, entry.c_str()), ERROR_SUCCESS);
    auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100);
    const std::string path = Dir() + "/noencoder.mp3";
    EXPECT_EQ(Save(reader, path), E_FAIL);
    EXPECT_TRUE(Leftovers(Dir()).empty());
    LRESULT count = -1;
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        count = SendDlgItemMessageW(dlg, 207, CB_GETCOUNT, 0, 0);
        SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
    });
    CComBSTR e = B("mp3");
    EXPECT_EQ(Make()->ShowSettingsDlg(e, 0), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(StoredSetting(u"MP3Bitrate"), 0u);
    // Registered again, for the other tests.
    ASSERT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
    EXPECT_EQ(Save(reader, path), S_OK);
}

// The WMA dialog (107): the stored rate's radio checked (none for another value), a click
// sets the rate, OK stores it, Cancel stores nothing.
TEST_F(DShowExport, WmaSettingsDialog)
{
    struct Case {
        DWORD stored;
        int checked; // control id, 0 for none
        int click, end;
        DWORD after;
    } cases[] = {
        {96, 202, 0, IDOK, 96},       {100, 0, 0, IDOK, 100},   {128, 203, 201, IDOK, 64},
        {64, 201, 203, IDCANCEL, 64}, {64, 201, 202, IDOK, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        StoreSetting(u"WMABitrate", c.stored);
        int checked = -1;
        afx::ModalService::SetDialogHandler([&](HWND dlg) {
            checked = 0;
            for (int id = 201; id <= 203; ++id)
                if (IsDlgButtonChecked(dlg, id) == BST_CHECKED)
                    checked = id;
            if (c.click != 0)
                SendDlgItemMessageW(dlg, c.click, BM_CLICK, 0, 0);
            SendDlgItemMessageW(dlg, c.end, BM_CLICK, 0, 0);
        });
        CComBSTR e = B("WMA");
        EXPECT_EQ(Make()->ShowSettingsDlg(e, 0), S_OK);
        EXPECT_EQ(checked, c.checked);
        EXPECT_EQ(StoredSetting(u"WMABitrate"), c.after);
    }
}

// The MPEG dialog (113): the seven rates up to the encoder's highest (320) as "%d kbit / s",
// the stored one selected (none for a rate not listed), OK storing the selection.
TEST_F(DShowExport, MpegSettingsDialog)
{
    struct Case {
        DWORD stored;
        LRESULT selected;
        int choose, end;
        DWORD after;
    } cases[] = {
        {128, 3, -1, IDOK, 128},  {192, 4, 6, IDOK, 320},   {160, -1, -1, IDOK, 160},
        {56, 0, 5, IDCANCEL, 56}, {4000, 6, -1, IDOK, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        StoreSetting(u"MP3Bitrate", c.stored);
        LRESULT count = -1, selected = -2;
        std::u16string first, last;
        afx::ModalService::SetDialogHandler([&](HWND dlg) {
            count = SendDlgItemMessageW(dlg, 207, CB_GETCOUNT, 0, 0);
            selected = SendDlgItemMessageW(dlg, 207, CB_GETCURSEL, 0, 0);
            char16_t buf[64] = {};
            SendDlgItemMessageW(dlg, 207, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(buf));
            first = buf;
            SendDlgItemMessageW(dlg, 207, CB_GETLBTEXT, 6, reinterpret_cast<LPARAM>(buf));
            last = buf;
            if (c.choose >= 0)
                SendDlgItemMessageW(dlg, 207, CB_SETCURSEL, static_cast<WPARAM>(c.choose), 0);
            SendDlgItemMessageW(dlg, c.end, BM_CLICK, 0, 0);
        });
        CComBSTR e = B("mp3");
        EXPECT_EQ(Make()->ShowSettingsDlg(e, 0), S_OK);
        EXPECT_EQ(count, 7);
        EXPECT_EQ(selected, c.selected);
        EXPECT_EQ(first, u"56 kbit / s");
        EXPECT_EQ(last, u"320 kbit / s");
        EXPECT_EQ(StoredSetting(u"MP3Bitrate"), c.after);
    }
    // Another extension opens nothing.
    bool opened = false;
    afx::ModalService::SetDialogHandler([&](HWND) { opened = true; });
    CComBSTR e = B("ogg");
    EXPECT_EQ(Make()->ShowSettingsDlg(e, 0), S_OK);
    EXPECT_FALSE(opened);
}

// Both dialogs as drawn, for readers of docs/screenshots (HARMOLITH_SCREENSHOT_DIR).
TEST_F(DShowExport, SettingsDialogPictures)
{
    for (const char* ext : {"wma", "mp3"}) {
        SCOPED_TRACE(ext);
        const std::string picture = std::string(ext) + "_settings.png";
        afx::ModalService::SetDialogHandler([&](HWND dlg) {
            QWidget* w = afx::WidgetOf(dlg);
            ASSERT_NE(w, nullptr);
            w->show();
            QCoreApplication::processEvents();
            const QImage shot = w->grab().toImage();
            EXPECT_GT(shot.width(), 100);
            EXPECT_GT(shot.height(), 50);
            if (const char* dir = std::getenv("HARMOLITH_SCREENSHOT_DIR"))
                shot.save(QDir(QString::fromUtf8(dir)).filePath(QString::fromStdString(picture)));
            SendDlgItemMessageW(dlg, IDCANCEL, BM_CLICK, 0, 0);
        });
        CComBSTR e = B(ext);
        EXPECT_EQ(Make()->ShowSettingsDlg(e, 0), S_OK);
    }
}

} // namespace
