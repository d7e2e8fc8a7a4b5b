// The MP3 export filter as the editor reaches it (by CLSID from the export list), over the real
// encoder library, a recording stand-in that fails on demand, one missing an entry point, and
// none. Files are judged by ffprobe and ffmpeg; the settings dialog by control id.
//
// Each case runs in a process of its own: the encoder library a case loads first by path is
// the one the filter then finds by name.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QWidget>
#include <cmath>
#include <cstring>

#include "filterstest/ExportTestSupport.h"
#include "Pellmark.h"
#include "afx/modal.h"
#include "afx/qtbridge.h"
#include "afx/winuser.h"
#include "shared/Registry.h"
#include "testsupport/QtTestApplication.h"

using namespace exporttest;

namespace {

constexpr const char16_t* kLameKey = u"Software\\Vornwerk\\Common\\EncoderSettings\\lame-mp3";

struct QtEnv : ::testing::Environment {
    void SetUp() override
    {
        testsupport::MakeQtTestApplication();
    }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new QtEnv);

CComBSTR Bstr(const std::string& text) { return B(text); }

void UseEncoder(const char* path) { ASSERT_NE(dlopen(path, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror(); }

class LameExport : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoInitialize(nullptr);
        ASSERT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(QUILLON_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(PELLMARK_LIBRARY), S_OK);
        ASSERT_EQ(engine::WriteImportFilterList(), 0);
        ASSERT_EQ(engine::WriteExportFilterList(), 0);
    }
    void TearDown() override
    {
        afx::ModalService::Reset();
        unsetenv("FAKE_LAME_ENC_FAIL");
    }
    static std::string Dir() { return dshowtest::TempDir(); }

    static CComPtr<IExportFilter> Create()
    {
        CComPtr<IExportFilter> f;
        CoCreateInstance(CLSID_CLameExport, nullptr, CLSCTX_ALL, IID_IExportFilter, reinterpret_cast<void**>(&f));
        return f;
    }

    static void StoreSettings(DWORD bitrate, DWORD vbr, DWORD max, DWORD mode, DWORD quality)
    {
        CRegistry key;
        ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kLameKey, false), ERROR_SUCCESS);
        key.WriteDword(u"Bitrate", bitrate);
        key.WriteDword(u"VariableBitrate", vbr);
        key.WriteDword(u"MaxBitrate", max);
        key.WriteDword(u"StereoMode", mode);
        key.WriteDword(u"VBRQuality", quality);
    }

    // Saves the reader into `path` through a new filter; the task's answer.
    static HRESULT Save(IAudioReader* reader, const std::string& path, const char* genre = "Rock",
                        const char* title = "Sweep")
    {
        CComPtr<IExportFilter> f = Create();
        if (!f)
            return E_NOINTERFACE;
        CComBSTR t = Bstr(title), a = Bstr("Harmolith"), al = Bstr("Tests"), y = Bstr("2026"), g = Bstr(genre);
        CComQIPtr<IMetaDataWriter>(f)->SetMetaData(t, a, al, y, g);
        CComBSTR p = Bstr(path);
        HRESULT hr = f->Initialize(p, reader);
        if (FAILED(hr))
            return hr;
        return RunTask(CComQIPtr<ICoreTask>(f).p);
    }

    static std::string Probe(const std::string& entries, const std::string& path)
    {
        return Trim(Output("ffprobe -v error -show_entries " + entries + " -of default=nw=1:nk=1 " + path));
    }

    static std::vector<float> Decode(const std::string& path)
    {
        const std::string raw = Output("ffmpeg -v error -i " + path + " -f f32le -");
        std::vector<float> v(raw.size() / 4);
        std::memcpy(v.data(), raw.data(), v.size() * 4);
        return v;
    }
};

double SnrDb(const std::vector<float>& x, const std::vector<float>& y, int channels, int lag = 64)
{
    double best = -1e9;
    const long frames = static_cast<long>(std::min(x.size(), y.size()) / channels);
    for (int d = -lag; d <= lag; ++d) {
        double s = 0, e = 0;
        for (long f = lag; f < frames - lag; ++f)
            for (int c = 0; c < channels; ++c) {
                const double a = x[f * channels + c], b = y[(f + d) * channels + c];
                s += a * a;
                e += (a - b) * (a - b);
            }
        if (e > 0)
            best = std::max(best, 10.0 * std::log10(s / e));
    }
    return best;
}

TEST_F(LameExport, RegisteredAndListedLast)
{
    UseEncoder(LAME_ENC_REAL);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Pellmark.LameExport", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CLameExport);
    EXPECT_EQ(CLSIDFromProgID(u"Pellmark.LameExport.6", &clsid), S_OK);
    CRegistry appid;
    ASSERT_EQ(appid.Open(HKEY_CLASSES_ROOT, u"AppID\\Pellmark.DLL", true), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(appid.ReadString(u"AppID", u"")), u"{B7605BC6-1661-F1D6-6F49-8FD7139F6D35}");
    // The last value of the export list names this class.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, engine::kExportFiltersKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    std::u16string last;
    for (DWORD i = 0;; ++i) {
        char16_t name[256], data[256];
        DWORD nameLen = 256, dataLen = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataLen) !=
            ERROR_SUCCESS)
            break;
        last = data;
    }
    RegCloseKey(key);
    CLSID listed{};
    ASSERT_EQ(CLSIDFromString(last.c_str(), &listed), S_OK);
    EXPECT_EQ(listed, CLSID_CLameExport);
    // The editor's save chooses it for ".mp3"; it takes any case but no point or space.
    CComPtr<IExportFilter> f = ChooseExport("mp3");
    ASSERT_TRUE(f);
    CComPtr<IProvideClassInfo> info;
    EXPECT_EQ(f->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&info)), S_OK);
    CComPtr<IDispatch> disp;
    ASSERT_EQ(f->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(disp.p), static_cast<IUnknown*>(static_cast<IDispatch*>(f.p)));
    for (auto [ext, want] : {std::pair{"MP3", VARIANT_TRUE},
                             {"mp3", VARIANT_TRUE},
                             {".mp3", VARIANT_FALSE},
                             {"mp3 ", VARIANT_FALSE},
                             {"wav", VARIANT_FALSE}}) {
        VARIANT_BOOL ok = VARIANT_FALSE;
        CComBSTR e = Bstr(ext);
        EXPECT_EQ(f->QuerySupportsExtension(e, &ok), S_OK);
        EXPECT_EQ(ok, want) << ext;
    }
    CComBSTR filter, exts;
    EXPECT_EQ(f->GetFilterStrings(&filter, &exts), S_OK);
    EXPECT_EQ(std::u16string(filter), u"MPEG Layer 3 Audio Files (*.mp3)|*.mp3|");
    EXPECT_EQ(std::u16string(exts), u"*.mp3");
    SHORT merit = 0;
    EXPECT_EQ(f->GetMerit(&merit), S_OK);
    EXPECT_EQ(merit, 200);
    EXPECT_EQ(f->SetBitsPerSample(16), E_NOTIMPL);
}

// Without the encoder library, or with one that lacks an entry point, the object exists and
// refuses every export.
TEST_F(LameExport, WithoutTheEncoderEveryExportIsRefused)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "missing" : "incomplete");
        if (round == 1)
            UseEncoder(LAME_ENC_INCOMPLETE);
        CComPtr<IExportFilter> f = Create();
        ASSERT_TRUE(f);
        CComQIPtr<ICoreTask> task(f);
        VARIANT_BOOL b = VARIANT_TRUE;
        CComBSTR e = Bstr("mp3");
        EXPECT_EQ(f->QuerySupportsExtension(e, &b), S_OK);
        EXPECT_EQ(b, VARIANT_FALSE);
        EXPECT_EQ(f->QueryHasSettingsDlg(e, &b), S_OK);
        EXPECT_EQ(b, VARIANT_FALSE);
        EXPECT_EQ(f->QueryIsLossy(&b), S_OK);
        EXPECT_EQ(b, VARIANT_TRUE);
        EXPECT_EQ(f->ShowSettingsDlg(e, 0), E_FAIL);
        CComBSTR filter, exts;
        EXPECT_EQ(f->GetFilterStrings(&filter, &exts), S_OK);
        EXPECT_EQ(SysStringLen(filter) + SysStringLen(exts), 0u);
        SHORT merit = 0;
        EXPECT_EQ(f->GetMerit(&merit), E_FAIL);
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100);
        const std::string path = Dir() + "/none.mp3";
        CComBSTR p = Bstr(path);
        EXPECT_EQ(f->Initialize(p, reader.p), E_FAIL);
        EXPECT_NE(access(path.c_str(), F_OK), 0);
        EXPECT_EQ(task->Start(), E_FAIL);
        EXPECT_EQ(task->QueryIsTaskRunning(&b), E_FAIL);
        FLOAT progress = 0;
        EXPECT_EQ(task->GetProgress(&progress), E_FAIL);
        BSTR name = nullptr;
        EXPECT_EQ(task->GetName(&name), E_FAIL);
        EXPECT_EQ(task->Cancel(), S_OK);
        // The editor's save then takes the media graph's export for ".mp3".
        CComPtr<IExportFilter> other = ChooseExport("mp3");
        ASSERT_TRUE(other);
        EXPECT_EQ(other->GetMerit(&merit), S_OK);
        EXPECT_EQ(merit, 100);
    }
}

// Sweeps saved at the settings a user picks, read back by ffprobe and decoded by ffmpeg: the
// rate, the channels, the bit rate of fixed-rate files, the exact length (the Info frame), and
// the sweep itself.
TEST_F(LameExport, SavesWhatFfmpegReadsBack)
{
    UseEncoder(LAME_ENC_REAL);
    struct Case {
        const char* name;
        LONG rate;
        SHORT channels;
        DWORD bitrate, vbr, max, mode, quality;
        double minSnr;
    };
    const Case cases[] = {
        {"CBR 128 joint stereo", 44100, 2, 128, 0, 256, 1, 5, 20},
        {"CBR 320 stereo 48 kHz", 48000, 2, 320, 0, 256, 0, 5, 20},
        {"VBR 2 at 32 kHz", 32000, 2, 128, 1, 320, 1, 2, 20},
        {"VBR 5", 44100, 2, 32, 1, 320, 0, 5, 20},
        {"mono (stored joint stereo)", 44100, 1, 128, 0, 256, 1, 5, 20},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StoreSettings(k.bitrate, k.vbr, k.max, k.mode, k.quality);
        const LONGLONG frames = k.rate * 2 + 777;
        auto reader = com::atl::NewObject<SweepReaderImpl>(k.rate, k.channels, frames);
        const std::string path = Dir() + "/sweep.mp3";
        ASSERT_EQ(Save(reader.p, path), S_OK);
        EXPECT_EQ(reader->opens.load(), reader->closes.load());
        EXPECT_EQ(Probe("stream=codec_name", path), "mp3");
        EXPECT_EQ(Probe("stream=sample_rate", path), std::to_string(k.rate));
        EXPECT_EQ(Probe("stream=channels", path), std::to_string(k.channels));
        if (k.vbr == 0) {
            EXPECT_EQ(Probe("stream=bit_rate", path), std::to_string(k.bitrate * 1000));
        }
        const std::vector<float> decoded = Decode(path);
        EXPECT_EQ(static_cast<LONGLONG>(decoded.size()) / k.channels, frames) << "exact length";
        const double snr = SnrDb(reader->All(), decoded, k.channels);
        std::printf("%s: SNR %.1f dB\n", k.name, snr);
        EXPECT_GE(snr, k.minSnr);
        CRegistry key;
        key.Open(HKEY_CURRENT_USER, kLameKey, true);
        EXPECT_EQ(key.ReadDword(u"StereoMode", 9), k.mode) << "a mono save leaves the setting";
    }
}

// Stored settings the encoder cannot take end the save with a refusal; the old file stays.
TEST_F(LameExport, SettingsTheEncoderRefusesEndTheSave)
{
    UseEncoder(LAME_ENC_REAL);
    struct Case {
        const char* name;
        DWORD bitrate, vbr, max, mode, quality;
    };
    const Case cases[] = {{"stereo mode 7", 128, 0, 256, 7, 5},
                          {"VBR quality 42", 128, 1, 256, 1, 42},
                          {"minimum above maximum", 320, 1, 128, 1, 5},
                          {"100 kbit/s", 100, 0, 256, 1, 5},
                          {"0 kbit/s (a list left empty)", 0, 0, 256, 1, 5}};
    const std::string path = Dir() + "/kept.mp3";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StoreSettings(k.bitrate, k.vbr, k.max, k.mode, k.quality);
        WriteText(path, "the old file");
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100);
        EXPECT_EQ(Save(reader.p, path), E_INVALIDARG);
        EXPECT_EQ(ReadText(path), "the old file");
        EXPECT_TRUE(Leftovers(Dir()).empty());
    }
}

// The ID3v1 tag as ffprobe reads it: texts in ISO-8859-1 cut at 30 characters, the genre
// by its number in the published list (the two names the list leaves out are "Other").
TEST_F(LameExport, TagsAsFfprobeReadsThem)
{
    UseEncoder(LAME_ENC_REAL);
    StoreSettings(128, 0, 256, 1, 5);
    struct Case {
        std::string genre, want, title, wantTitle;
    };
    const std::string thirty(30, 'x'), a29(29, 'a');
    const Case cases[] = {
        {"rock", "Rock", "Sweep", "Sweep"},      {"Instrumental Rock", "Instrumental Rock", thirty, thirty},
        {"Cult", "Cult", thirty + "y", thirty},  {"Hard Rock", "Hard Rock", thirty + "\xc3\xa9", thirty},
        {"Instrumental Pop", "Other", "t", "t"}, {"", "Other", "t", "t"},
        {"Nonesuch", "Other", "t", "t"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.genre);
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 4410);
        const std::string path = Dir() + "/tags.mp3";
        ASSERT_EQ(Save(reader.p, path, k.genre.c_str(), k.title.c_str()), S_OK);
        const std::string tags = Output("ffprobe -v error -show_entries format_tags -of default=nw=1 " + path);
        EXPECT_NE(tags.find("TAG:genre=" + k.want + "\n"), std::string::npos) << tags;
        EXPECT_NE(tags.find("TAG:title=" + k.wantTitle + "\n"), std::string::npos) << tags;
        EXPECT_NE(tags.find("TAG:artist=Harmolith\n"), std::string::npos) << tags;
        EXPECT_NE(tags.find("TAG:album=Tests\n"), std::string::npos) << tags;
        EXPECT_NE(tags.find("TAG:date=2026\n"), std::string::npos) << tags;
        const std::vector<BYTE> b = dshowtest::ReadFile(path);
        ASSERT_GT(b.size(), 128u);
        EXPECT_EQ(std::string(b.end() - 128, b.end() - 125), "TAG");
        EXPECT_EQ(std::count(b.end() - 31, b.end() - 1, 0), 30) << "the comment stays empty";
    }
    // exiftool reads the tag as ISO-8859-1 (ffprobe passes its bytes on as they are): a
    // character without a code there is "?", and each is one of the field's 30 bytes.
    const std::pair<std::string, std::string> texts[] = {{"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
                                                         {"\xc3\x9f", "\xc3\x9f"},
                                                         {"\xe6\xbc\xa2", "?"},
                                                         {a29 + "\xc3\xa9x", a29 + "\xc3\xa9"}};
    for (const auto& [title, want] : texts) {
        SCOPED_TRACE(title);
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 4410);
        const std::string path = Dir() + "/latin1.mp3";
        ASSERT_EQ(Save(reader.p, path, "Rock", title.c_str()), S_OK);
        EXPECT_EQ(Trim(Output("exiftool -s3 -ID3v1:Title " + path)), want);
    }
}

// A save that fails or is cancelled leaves the old file as it was and no temporary file; the
// task answers the failure; the reader is closed on every path.
TEST_F(LameExport, FailedOrCancelledSaveKeepsTheOldFile)
{
    UseEncoder(LAME_ENC_FAKE);
    const std::string log = Dir() + "/calls.txt";
    setenv("FAKE_LAME_ENC_LOG", log.c_str(), 1);
    StoreSettings(192, 0, 256, 1, 5);
    const std::string path = Dir() + "/old.mp3";
    struct Case {
        const char* fail;
        HRESULT want;
    };
    const Case cases[] = {
        {"init", E_INVALIDARG}, {"encode:2", E_INVALIDARG}, {"deinit", E_INVALIDARG}, {"vbr", E_FAIL}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fail);
        WriteText(path, "the old file");
        setenv("FAKE_LAME_ENC_FAIL", k.fail, 1);
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100);
        EXPECT_EQ(Save(reader.p, path), k.want);
        EXPECT_EQ(ReadText(path), "the old file");
        EXPECT_TRUE(Leftovers(Dir()).empty());
        EXPECT_EQ(reader->opens.load(), reader->closes.load());
    }
    // A read that fails ends the save with its answer.
    unsetenv("FAKE_LAME_ENC_FAIL");
    auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100 * 4);
    reader->failAtRead = 3;
    EXPECT_EQ(Save(reader.p, path), E_FAIL);
    EXPECT_EQ(ReadText(path), "the old file");
    // A cancel is a refusal to save.
    reader->failAtRead = -1;
    reader->stallMs = 5;
    CComPtr<IExportFilter> f = Create();
    CComBSTR p = Bstr(path);
    ASSERT_EQ(f->Initialize(p, reader.p), S_OK);
    CComQIPtr<ICoreTask> task(f);
    ASSERT_EQ(task->Start(), S_OK);
    usleep(50000);
    EXPECT_EQ(task->Cancel(), S_OK);
    VARIANT_BOOL running = VARIANT_TRUE;
    EXPECT_EQ(task->QueryIsTaskRunning(&running), E_ABORT);
    EXPECT_EQ(running, VARIANT_FALSE);
    EXPECT_EQ(ReadText(path), "the old file");
    EXPECT_TRUE(Leftovers(Dir()).empty());
    EXPECT_EQ(reader->opens.load(), reader->closes.load());
    EXPECT_EQ(task->Cancel(), S_OK) << "nothing left to cancel";
    // Every stream the encoder opened was closed; the stored settings reached it, and a
    // 44100-frame reader went in chunks of 1152 frames with a short last one.
    const std::string calls = ReadText(log);
    auto count = [&](const std::string& word) {
        std::size_t n = 0;
        for (std::size_t at = calls.find(word); at != std::string::npos; at = calls.find(word, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("init rate") - 1, count("close")) << "the refused stream was never opened";
    EXPECT_NE(calls.find("init rate=44100 mode=1 bitrate=192 max=256 vbr=0 quality=5 size=331"), std::string::npos);
    EXPECT_NE(calls.find("encode " + std::to_string((44100 % 1152) * 2)), std::string::npos);
}

// A disk that fills (a 1 MiB tmpfs, nearly full) and a file-size limit end the save with
// their causes; the old file stays and nothing is left behind.
TEST_F(LameExport, FullDiskAndFileSizeLimitSayWhy)
{
    UseEncoder(LAME_ENC_REAL);
    StoreSettings(128, 0, 256, 1, 5);
    signal(SIGXFSZ, SIG_IGN);
    auto check = [](const std::string& dir, HRESULT want, rlim_t limit) {
        const std::string path = dir + "/full.mp3";
        WriteText(path, "the old file");
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100 * 120);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &small);
        const HRESULT hr = Save(reader.p, path);
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(hr, want) << std::hex << hr;
        EXPECT_EQ(ReadText(path), "the old file");
        EXPECT_TRUE(Leftovers(dir).empty());
        EXPECT_EQ(reader->opens.load(), reader->closes.load());
    };
    {
        SCOPED_TRACE("file-size limit");
        check(Dir(), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), 128 * 1024);
    }
    const std::string mnt = Dir() + "/small";
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
    WriteText(mnt + "/filler", std::string(800 * 1024, 'f'));
    {
        SCOPED_TRACE("full disk");
        check(mnt, HRESULT_FROM_WIN32(ERROR_DISK_FULL), RLIM_INFINITY);
    }
    umount2(mnt.c_str(), MNT_DETACH);
    rmdir(mnt.c_str());
}

// What the filter refuses before it touches a file: readers the encoder cannot take, a folder
// that takes no file.
TEST_F(LameExport, RefusesBeforeTouchingAFile)
{
    UseEncoder(LAME_ENC_FAKE);
    struct Case {
        LONG rate;
        SHORT channels;
        const char* where;
        HRESULT want;
    };
    const std::string dir = Dir();
    const Case cases[] = {{44100, 3, "/three.mp3", E_INVALIDARG},
                          {44100, 0, "/none.mp3", E_INVALIDARG},
                          {0, 2, "/zero.mp3", E_INVALIDARG},
                          {44100, 2, "/missing/folder.mp3", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.where);
        auto reader = com::atl::NewObject<SweepReaderImpl>(k.rate, k.channels, 1000);
        CComPtr<IExportFilter> f = Create();
        CComBSTR p = Bstr(dir + k.where);
        const HRESULT hr = f->Initialize(p, reader);
        if (k.want == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
            EXPECT_TRUE(FAILED(hr));
        else
            EXPECT_EQ(hr, k.want);
        EXPECT_NE(access((dir + k.where).c_str(), F_OK), 0);
        EXPECT_TRUE(FAILED(CComQIPtr<ICoreTask>(f)->Start())) << "nothing to save";
    }
    EXPECT_TRUE(Leftovers(dir).empty());
    // An empty reader saves a file of the encoder's flush and the tag; its progress fails.
    auto empty = com::atl::NewObject<SweepReaderImpl>(44100, 2, 0);
    CComPtr<IExportFilter> f = Create();
    CComBSTR p = Bstr(dir + "/empty.mp3");
    ASSERT_EQ(f->Initialize(p, empty.p), S_OK);
    FLOAT progress = 0;
    EXPECT_EQ(CComQIPtr<ICoreTask>(f)->GetProgress(&progress), E_FAIL);
    EXPECT_EQ(RunTask(CComQIPtr<ICoreTask>(f).p), S_OK);
    EXPECT_EQ(dshowtest::ReadFile(dir + "/empty.mp3").size(), 4u + 128u);
}

// The settings dialog by control id: what it shows of the stored values, what OK stores, and
// that Cancel stores nothing.
TEST_F(LameExport, SettingsDialogByControlId)
{
    UseEncoder(LAME_ENC_FAKE);
    struct Seen {
        LRESULT fixedRate = -2, minRate = -2, maxRate = -2, mode = -2, quality = -2;
        BOOL fixedEnabled = FALSE, maxEnabled = FALSE, trackEnabled = FALSE;
        UINT fixed = 0, variable = 0;
    };
    auto look = [](HWND dlg) {
        Seen s;
        s.fixedRate = SendDlgItemMessageW(dlg, 204, CB_GETCURSEL, 0, 0);
        s.minRate = SendDlgItemMessageW(dlg, 206, CB_GETCURSEL, 0, 0);
        s.maxRate = SendDlgItemMessageW(dlg, 209, CB_GETCURSEL, 0, 0);
        s.mode = SendDlgItemMessageW(dlg, 205, CB_GETCURSEL, 0, 0);
        s.quality = SendDlgItemMessageW(dlg, 210, TBM_GETPOS, 0, 0);
        s.fixedEnabled = IsWindowEnabled(GetDlgItem(dlg, 204));
        s.maxEnabled = IsWindowEnabled(GetDlgItem(dlg, 209));
        s.trackEnabled = IsWindowEnabled(GetDlgItem(dlg, 210));
        s.fixed = IsDlgButtonChecked(dlg, 207);
        s.variable = IsDlgButtonChecked(dlg, 208);
        return s;
    };
    auto stored = [] {
        CRegistry key;
        key.Open(HKEY_CURRENT_USER, kLameKey, true);
        return std::vector<DWORD>{key.ReadDword(u"Bitrate", 77), key.ReadDword(u"VariableBitrate", 77),
                                  key.ReadDword(u"MaxBitrate", 77), key.ReadDword(u"StereoMode", 77),
                                  key.ReadDword(u"VBRQuality", 77)};
    };
    CComBSTR e = Bstr("mp3");
    Seen seen;
    // 128 and 256 select "128 kbits / sec." (item 8) twice and "256 kbits / sec." (item 12).
    StoreSettings(128, 0, 256, 1, 5);
    {
        CComPtr<IExportFilter> f = Create();
        afx::ModalService::SetDialogHandler([&](HWND dlg) {
            seen = look(dlg);
            QWidget* w = afx::WidgetOf(dlg);
            ASSERT_NE(w, nullptr);
            w->show();
            QCoreApplication::processEvents();
            const QImage shot = w->grab().toImage();
            EXPECT_GT(shot.width(), 100);
            if (const char* dir = std::getenv("HARMOLITH_SCREENSHOT_DIR"))
                shot.save(QDir(QString::fromUtf8(dir)).filePath("lame_settings.png"));
            // Changes, then Cancel: nothing is stored.
            SendDlgItemMessageW(dlg, 208, BM_CLICK, 0, 0);
            SendDlgItemMessageW(dlg, 210, TBM_SETPOS, TRUE, 2);
            SendDlgItemMessageW(dlg, IDCANCEL, BM_CLICK, 0, 0);
        });
        EXPECT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    }
    EXPECT_EQ(seen.fixedRate, 8);
    EXPECT_EQ(seen.minRate, 8);
    EXPECT_EQ(seen.maxRate, 12);
    EXPECT_EQ(seen.mode, 1);
    EXPECT_EQ(seen.quality, 5);
    EXPECT_EQ(seen.fixed, BST_CHECKED);
    EXPECT_EQ(seen.variable, BST_UNCHECKED);
    EXPECT_TRUE(seen.fixedEnabled);
    EXPECT_FALSE(seen.maxEnabled);
    EXPECT_FALSE(seen.trackEnabled);
    EXPECT_EQ(stored(), (std::vector<DWORD>{128, 0, 256, 1, 5}));
    // Variable, 64 to 320, joint stereo, quality 2, OK: the five values in order.
    {
        CComPtr<IExportFilter> f = Create();
        afx::ModalService::SetDialogHandler([&](HWND dlg) {
            SendDlgItemMessageW(dlg, 208, BM_CLICK, 0, 0);
            seen = look(dlg);
            SendDlgItemMessageW(dlg, 206, CB_SETCURSEL, 4, 0);
            SendDlgItemMessageW(dlg, 209, CB_SETCURSEL, 13, 0);
            SendDlgItemMessageW(dlg, 205, CB_SETCURSEL, 2, 0);
            SendDlgItemMessageW(dlg, 210, TBM_SETPOS, TRUE, 2);
            SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
        });
        EXPECT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    }
    EXPECT_FALSE(seen.fixedEnabled);
    EXPECT_TRUE(seen.maxEnabled);
    EXPECT_TRUE(seen.trackEnabled);
    EXPECT_EQ(stored(), (std::vector<DWORD>{64, 1, 320, 2, 2}));
    // A stored 100 kbit/s and mode 3 select nothing; OK then stores 0 and keeps 3. Back to a
    // fixed rate, the maximum keeps its value.
    StoreSettings(100, 1, 320, 3, 5);
    {
        CComPtr<IExportFilter> f = Create();
        afx::ModalService::SetDialogHandler([&](HWND dlg) {
            seen = look(dlg);
            SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
        });
        EXPECT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
        EXPECT_EQ(seen.fixedRate, -1);
        EXPECT_EQ(seen.minRate, -1);
        EXPECT_EQ(seen.mode, -1);
        EXPECT_EQ(stored(), (std::vector<DWORD>{0, 1, 320, 3, 5}));
        afx::ModalService::SetDialogHandler([&](HWND dlg) {
            SendDlgItemMessageW(dlg, 207, BM_CLICK, 0, 0);
            SendDlgItemMessageW(dlg, 204, CB_SETCURSEL, 9, 0);
            SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
        });
        EXPECT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
        EXPECT_EQ(stored(), (std::vector<DWORD>{160, 0, 320, 3, 5}));
    }
}

} // namespace
