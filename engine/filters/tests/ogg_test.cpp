// Ogg Vorbis export and import: streams judged by ogginfo, oggdec and vorbiscomment, the
// decoded signal compared with the sweep it came from, read back through the import list;
// refused settings, cancels, damaged streams; the settings dialog by control id.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "filterstest/ExportTestSupport.h"
#include "afx/modal.h"
#include "afx/winuser.h"
#include "shared/Registry.h"

using namespace exporttest;

namespace {

// Saves a synthetic sweep through the Ogg export and holds the file against outside tools, the
// source floats and the project's own import. Encoder settings travel through the registry: a save
// that depends on them calls StoreSettings first, then picks the filter and runs it, through Save
// or step by step. DecodeWithOggdec turns a result into floats and SnrDb scores it against the
// reader's signal. The registry values outlast a test, so one that relies on them writes its own.
// The dialog tests install a handler that plays the user while ShowSettingsDlg runs.
constexpr const char16_t* kOggKey = u"Software\\Vornwerk\\Common\\EncoderSettings\\ogg";

// Quality is in hundredths, so 57 means 0.57, and `fixed` is 0 or 1. The ASSERT leaves this helper
// alone: if the key can't be opened, the calling test goes on with whatever was stored before.
void StoreSettings(DWORD quality, DWORD bitrate, DWORD fixed)
{
    CRegistry key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kOggKey, false), ERROR_SUCCESS);
    key.WriteDword(u"VBRQuality", quality);
    key.WriteDword(u"Bitrate", bitrate);
    key.WriteDword(u"FixedRate", fixed);
}

// Signal to error of `y` against `x`, at the best lag within ±lag frames of channel 0.
double SnrDb(const std::vector<float>& x, const std::vector<float>& y, int channels, int lag = 64)
{
    // Stays the result when no lag can be scored, as with the empty vector of a failed decode, and
    // so falls below the minimum a test asks for.
    double best = -1e9;
    const long frames = static_cast<long>(std::min(x.size(), y.size()) / channels);
    for (int d = -lag; d <= lag; ++d) {
        double s = 0, e = 0;
        // Leaving out `lag` frames at both ends keeps f + d inside the signal: it runs from 0 (f =
        // lag, d = -lag) to frames - 1. All channels are shifted together and summed into one
        // score.
        for (long f = lag; f < frames - lag; ++f)
            for (int c = 0; c < channels; ++c) {
                const double a = x[f * channels + c], b = y[(f + d) * channels + c];
                s += a * a;
                e += (a - b) * (a - b);
            }
        // An error a tenth as large as the signal gives 10 × log10(100) = 20 dB. A lag with no
        // error would divide by zero and is passed over.
        if (e > 0)
            best = std::max(best, 10.0 * std::log10(s / e));
    }
    return best;
}

// Has oggdec write headerless signed 16-bit little-endian samples and scales them to floats,
// channels interleaved as in the reader's data. An empty vector means that oggdec failed.
std::vector<float> DecodeWithOggdec(const std::string& path)
{
    const std::string raw = path + ".raw";
    if (dshowtest::Shell("oggdec -Q -R -b 16 -e 0 -s 1 -o " + raw + " " + path) != 0)
        return {};
    const auto b = dshowtest::ReadFile(raw);
    std::vector<float> v(b.size() / 2);
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::int16_t s;
        std::memcpy(&s, &b[2 * i], 2);
        // Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5, the scale of the sweep's floats.
        v[i] = static_cast<float>(s) / 32768.0f;
    }
    return v;
}

class Ogg : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The first ASSERT that fails skips the steps
    // after it, so the filter lists are written only once all three libraries are registered.
    static void SetUpTestSuite()
    {
        CoInitialize(nullptr);
        ASSERT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(QUILLON_LIBRARY), S_OK);
        ASSERT_EQ(engine::WriteImportFilterList(), 0);
        ASSERT_EQ(engine::WriteExportFilterList(), 0);
    }
    // The dialog handlers capture locals of a test by reference, so none may stay installed once
    // the test has returned.
    void TearDown() override { afx::ModalService::Reset(); }
    static std::string Dir() { return dshowtest::TempDir(); }

    // One whole save on a fresh filter: tags first, then Initialize, then the task. The answer is
    // E_NOINTERFACE without an Ogg export, Initialize's own error if it fails, or else the task's
    // result. With `meta` false, SetMetaData isn't called at all.
    static HRESULT Save(IAudioReader* reader, const std::string& path, bool meta = true)
    {
        CComPtr<IExportFilter> f = ChooseExport("ogg");
        if (!f)
            return E_NOINTERFACE;
        if (meta) {
            CComBSTR t(u"Ch\u00e2teau"), a(u"Artist"), al(u"Album"), y(u"1999"), g(u"Ambient");
            CComQIPtr<IMetaDataWriter>(f)->SetMetaData(t, a, al, y, g);
        }
        CComBSTR p = B(path);
        HRESULT hr = f->Initialize(p, reader);
        return SUCCEEDED(hr) ? RunTask(CComQIPtr<ICoreTask>(f).p) : hr;
    }
};

TEST_F(Ogg, VariableQualitiesDecodeToTheExactLength)
{
    // The lowest quality only has to reach 10 dB; the middle and the highest must both reach 30
    // dB.
    struct Case {
        DWORD quality;
        double minSnr;
    } cases[] = {{0, 10.0}, {50, 30.0}, {100, 30.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        StoreSettings(c.quality, 128, 0);
        const std::string path = Dir() + "/vbr" + std::to_string(c.quality) + ".ogg";
        // 3 × 65536 + 10 = 196,618 stereo frames, or 393,236 samples once decoded. The short tail
        // shows whether the end of the stream is cut to the exact frame instead of being padded to
        // a whole packet.
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 3 * 65536 + 10);
        ASSERT_EQ(Save(reader, path), S_OK);
        EXPECT_EQ(reader->reads.load(), 4) << "three whole blocks and one of 10 frames";
        const std::string info = Output("ogginfo " + path);
        EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
        EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
        EXPECT_NE(info.find("Rate: 44100"), std::string::npos) << info;
        // The tags come out in the order the export writes them, with album before artist, not in
        // the argument order of SetMetaData. The "â" must arrive as the two UTF-8 bytes C3 A2.
        EXPECT_EQ(Output("vorbiscomment -l " + path),
                  "title=Ch\xc3\xa2teau\nalbum=Album\nartist=Artist\ngenre=Ambient\ndate=1999\n");
        const std::vector<float> decoded = DecodeWithOggdec(path);
        EXPECT_EQ(decoded.size(), static_cast<std::size_t>(2 * (3 * 65536 + 10))) << "exact length";
        EXPECT_GE(SnrDb(reader->All(), decoded, 2), c.minSnr);
    }
}

TEST_F(Ogg, FixedRatesSetTheThreeRatesAlike)
{
    for (DWORD rate : {64u, 128u, 320u}) {
        SCOPED_TRACE(rate);
        StoreSettings(50, rate, 1);
        const std::string path = Dir() + "/cbr" + std::to_string(rate) + ".ogg";
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100);
        ASSERT_EQ(Save(reader, path, false), S_OK);
        const std::string info = Output("ogginfo " + path);
        const std::string want = std::to_string(rate) + ".000000 kb/s";
        // With a fixed rate, nominal, upper and lower must be the same number; 64 is reported as
        // "64.000000 kb/s". The stored quality of 50 must not show through.
        EXPECT_NE(info.find("Nominal bitrate: " + want), std::string::npos) << info;
        EXPECT_NE(info.find("Upper bitrate: " + want), std::string::npos) << info;
        EXPECT_NE(info.find("Lower bitrate: " + want), std::string::npos) << info;
        // No texts given: the five tags are there, empty.
        EXPECT_EQ(Output("vorbiscomment -l " + path), "title=\nalbum=\nartist=\ngenre=\ndate=\n");
    }
}

TEST_F(Ogg, OurImportReadsItBack)
{
    StoreSettings(60, 128, 0);
    const std::string path = Dir() + "/back.ogg";
    auto reader = com::atl::NewObject<SweepReaderImpl>(22050, 1, 30000);
    ASSERT_EQ(Save(reader, path), S_OK);
    Imported r = ImportThroughList(path);
    ASSERT_EQ(r.hr, S_OK);
    // The installed list must hand the file to a filter other than the graph import; otherwise the
    // checks below would judge a different decoder.
    EXPECT_FALSE(IsGraphImport(r.filter));
    EXPECT_EQ(r.rate, 22050);
    EXPECT_EQ(r.channels, 1);
    SHORT bits = 0;
    CComQIPtr<IExFormatInfo>(r.filter)->GetBitsPerSample(&bits);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(r.samples.size(), 30000u);
    EXPECT_GE(SnrDb(reader->All(), r.samples, 1), 30.0);
    CComBSTR t, a, al, y, g;
    ASSERT_EQ(CComQIPtr<IMetaDataReader>(r.filter)->GetMetaData(&t, &a, &al, &y, &g), S_OK);
    EXPECT_EQ(std::u16string(t), u"Ch\u00e2teau");
    EXPECT_EQ(std::u16string(y), u"1999");
    EXPECT_EQ(std::u16string(g), u"Ambient");
}

TEST_F(Ogg, CommentsOfOtherWriters)
{
    const std::string path = Dir() + "/tags.ogg";
    ASSERT_EQ(dshowtest::Shell("sox -n -r 44100 -c 1 " + path + " synth 0.3 sine 440"), 0);
    // -w replaces the comments sox wrote. The set mixes letter case, a repeated field, a full
    // date, an entry with an empty name and one without "=".
    ASSERT_EQ(dshowtest::Shell("vorbiscomment -w " + path +
                               " -t title=first -t ARTIST=one -t ARTIST=two -t "
                               "DATE=2007-05-01 -t =nothing -t genre"),
              0);
    CComPtr<IImportFilter> ogg;
    ASSERT_EQ(
        CoCreateInstance(CLSID_COggImport, nullptr, CLSCTX_ALL, IID_IImportFilter, reinterpret_cast<void**>(&ogg)),
        S_OK);
    CComBSTR p = B(path);
    // No writer is passed and no task is run: the tags must be available from Initialize alone.
    ASSERT_EQ(ogg->Initialize(p, nullptr), S_OK);
    CComBSTR t, a, al, y, g;
    ASSERT_EQ(CComQIPtr<IMetaDataReader>(ogg)->GetMetaData(&t, &a, &al, &y, &g), S_OK);
    EXPECT_EQ(std::u16string(t), u"first");
    // Of two ARTIST entries the last one counts, the date is cut to its year, and "genre" without
    // "=" leaves the genre empty without failing the call.
    EXPECT_EQ(std::u16string(a), u"two");
    EXPECT_EQ(std::u16string(y), u"2007");
    EXPECT_EQ(std::u16string(g), u"");
}

TEST_F(Ogg, AFailedOrCancelledSaveLeavesTheOldFile)
{
    const std::string path = Dir() + "/keep.ogg";
    struct Case {
        const char* name;
        DWORD bitrate, fixed;
        LONG rate;
        SHORT channels;
        // -1 stands for a reader that doesn't fail.
        int failAtRead;
        bool cancel;
        HRESULT expected;
    } cases[] = {
        {"libvorbis refuses 500 kbit/s mono at 8 kHz", 500, 1, 8000, 1, -1, false, E_INVALIDARG},
        {"cancel while running", 128, 0, 44100, 2, -1, true, E_ABORT},
        {"the reader fails", 128, 0, 44100, 2, 1, false, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreSettings(50, c.bitrate, c.fixed);
        WriteText(path, "old ogg");
        auto reader = com::atl::NewObject<SweepReaderImpl>(c.rate, c.channels, 5 * 65536);
        reader->failAtRead = c.failAtRead;
        // Five blocks with a 20 ms stall keep the save busy long enough for the cancel to arrive
        // while it is running.
        reader->stallMs = c.cancel ? 20 : 0;
        {
            CComPtr<IExportFilter> f = ChooseExport("ogg");
            CComBSTR p = B(path);
            ASSERT_EQ(f->Initialize(p, reader), S_OK);
            auto t = CComQIPtr<ICoreTask>(f);
            HRESULT hr;
            if (c.cancel) {
                ASSERT_EQ(t->Start(), S_OK);
                // Waiting for the first read proves that the worker is under way. After Cancel,
                // QueryIsTaskRunning returns the outcome of the task, here E_ABORT.
                while (reader->reads.load() < 1)
                    usleep(1000);
                t->Cancel();
                VARIANT_BOOL running = VARIANT_TRUE;
                hr = t->QueryIsTaskRunning(&running);
            } else {
                hr = RunTask(t);
            }
            EXPECT_EQ(hr, c.expected);
        }
        EXPECT_EQ(ReadText(path), "old ogg");
        EXPECT_TRUE(Leftovers(Dir()).empty());
        EXPECT_EQ(reader->opens.load(), reader->closes.load());
    }
}

// Damaged streams are judged against ffmpeg in damage_test.cpp; here other data under the
// name, and a file that is not there.
TEST_F(Ogg, OtherDataUnderItsNameIsNotTaken)
{
    const std::string fake = Dir() + "/fake.ogg";
    WriteText(fake, std::string(4096, 'O'));
    CComPtr<IImportFilter> ogg;
    ASSERT_EQ(
        CoCreateInstance(CLSID_COggImport, nullptr, CLSCTX_ALL, IID_IImportFilter, reinterpret_cast<void**>(&ogg)),
        S_OK);
    CComBSTR p = B(fake);
    // Present but unusable data is an error, while a missing file gives S_FALSE, which is a
    // success code. SUCCEEDED alone wouldn't tell the second answer from a yes.
    EXPECT_EQ(ogg->QueryCanLoad(p), E_FAIL);
    p = B(Dir() + "/missing.ogg");
    EXPECT_EQ(ogg->QueryCanLoad(p), S_FALSE);
}

TEST_F(Ogg, SettingsDialogByControlId)
{
    // 57 stored: the track bar shows 56 (0.57 × 100 is cut), the edit 0.57.
    StoreSettings(57, 999, 0);
    CComPtr<IExportFilter> f = ChooseExport("ogg");
    ASSERT_TRUE(f);
    // The starting values differ from what the first look must find, so a handler that isn't
    // called can't pass. `sel` starts at -2 because -1 is the expected answer for no selection.
    struct Seen {
        LRESULT pos = -1, sel = -2;
        std::u16string edit;
        BOOL track = FALSE, combo = TRUE;
    } seen;
    auto look = [&](HWND dlg) {
        seen.pos = SendDlgItemMessageW(dlg, 205, TBM_GETPOS, 0, 0);
        seen.sel = SendDlgItemMessageW(dlg, 207, CB_GETCURSEL, 0, 0);
        char16_t buf[32] = {};
        GetDlgItemTextW(dlg, 210, buf, 32);
        seen.edit = buf;
        seen.track = IsWindowEnabled(GetDlgItem(dlg, 205));
        seen.combo = IsWindowEnabled(GetDlgItem(dlg, 207));
    };
    CComBSTR e = B("ogg");
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        look(dlg);
        SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
    });
    ASSERT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    EXPECT_EQ(seen.pos, 56);
    EXPECT_EQ(seen.edit, u"0.57");
    EXPECT_EQ(seen.sel, -1) << "a stored rate not in the list selects nothing";
    EXPECT_TRUE(seen.track);
    EXPECT_FALSE(seen.combo);
    {
        // The stored 57 survives OK although the track bar stood at 56, so an untouched dialog
        // must not write the bar's position back.
        CRegistry key;
        key.Open(HKEY_CURRENT_USER, kOggKey, true);
        EXPECT_EQ(key.ReadDword(u"VBRQuality", 0), 57u);
        EXPECT_EQ(key.ReadDword(u"Bitrate", 0), 999u) << "the rate stays unless one is chosen";
    }
    // The edit drives the track bar; the released track bar drives the edit; the fixed rate
    // swaps what is enabled; Cancel stores nothing.
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        SetDlgItemTextW(dlg, 210, u"0.30");
        EXPECT_EQ(SendDlgItemMessageW(dlg, 205, TBM_GETPOS, 0, 0), 30);
        SetDlgItemTextW(dlg, 210, u"7");
        EXPECT_EQ(SendDlgItemMessageW(dlg, 205, TBM_GETPOS, 0, 0), 100) << "clamped to 1";
        // TBM_SETPOS sends the parent no notification, so the message that ends a drag is sent by
        // hand. CB_SETCURSEL is silent in the same way and needs its CBN_SELCHANGE below.
        SendDlgItemMessageW(dlg, 205, TBM_SETPOS, TRUE, 70);
        SendMessageW(dlg, WM_HSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(GetDlgItem(dlg, 205)));
        char16_t buf[32] = {};
        GetDlgItemTextW(dlg, 210, buf, 32);
        EXPECT_EQ(std::u16string(buf), u"0.70");
        SendDlgItemMessageW(dlg, 206, BM_CLICK, 0, 0);
        SendDlgItemMessageW(dlg, 207, CB_SETCURSEL, 8, 0);
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(207, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(dlg, 207)));
        look(dlg);
        SendDlgItemMessageW(dlg, IDCANCEL, BM_CLICK, 0, 0);
    });
    ASSERT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    EXPECT_FALSE(seen.track);
    EXPECT_TRUE(seen.combo);
    {
        CRegistry key;
        key.Open(HKEY_CURRENT_USER, kOggKey, true);
        EXPECT_EQ(key.ReadDword(u"VBRQuality", 0), 57u);
        // The default of 5 tells a stored 0 from a value that is missing.
        EXPECT_EQ(key.ReadDword(u"FixedRate", 5), 0u);
    }
    // The same, with OK: 0.70, fixed, 320 kbit/s.
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        // Cancel kept nothing, so the dialog opens with the fixed rate off again and a single
        // click on 206 turns it on. Entry 8 of the list is the 320 read back below.
        SendDlgItemMessageW(dlg, 205, TBM_SETPOS, TRUE, 70);
        SendMessageW(dlg, WM_HSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(GetDlgItem(dlg, 205)));
        SendDlgItemMessageW(dlg, 206, BM_CLICK, 0, 0);
        SendDlgItemMessageW(dlg, 207, CB_SETCURSEL, 8, 0);
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(207, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(dlg, 207)));
        SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
    });
    ASSERT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    CRegistry key;
    key.Open(HKEY_CURRENT_USER, kOggKey, true);
    EXPECT_EQ(key.ReadDword(u"VBRQuality", 0), 70u);
    EXPECT_EQ(key.ReadDword(u"FixedRate", 0), 1u);
    EXPECT_EQ(key.ReadDword(u"Bitrate", 0), 320u);
}

// A stored quality no dialog writes is not trusted: the default 0.5 stands.
TEST_F(Ogg, RegistryValuesOutOfRange)
{
    // The largest DWORD, far above the 100 that stands for the top quality.
    StoreSettings(4294967295u, 128, 0);
    CComPtr<IExportFilter> f = ChooseExport("ogg");
    std::u16string edit;
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        char16_t buf[32] = {};
        GetDlgItemTextW(dlg, 210, buf, 32);
        edit = buf;
        SendDlgItemMessageW(dlg, IDCANCEL, BM_CLICK, 0, 0);
    });
    CComBSTR e = B("ogg");
    ASSERT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    EXPECT_EQ(edit, u"0.50");
}

} // namespace
