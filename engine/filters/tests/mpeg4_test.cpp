// The MPEG-4 import and the AAC export over the Media Foundation layer, as the editor reaches
// them through the filter lists: imports compared with what ffmpeg decodes from the same
// file, exports judged by ffprobe and ffmpeg and read back through the list, failed and
// cancelled saves, damaged files, the settings dialog by control id, and both filters
// without the library.
//
// Each case runs in a process of its own: a case that loads the library by path first has the
// filters find it by name; the cases without it never load it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QWidget>
#include <cmath>
#include <cstring>

#include "filterstest/ExportTestSupport.h"
#include "engine/Results.h"
#include "MediaFoundation.h"
#include "afx/modal.h"
#include "afx/qtbridge.h"
#include "afx/winuser.h"
#include "engine/Converters.h"
#include "shared/Registry.h"
#include "win/module.h"

using namespace exporttest;

namespace {

// Runs the MPEG-4 import and the AAC export as COM objects and holds their results against ffmpeg
// and ffprobe. A test makes a source file or a sweep reader, gets a filter from the list or by
// class id, calls Initialize and then runs the filter as an ICoreTask. The bit rate passes from
// test to export through the registry value under this key, so a test stores the code before it
// saves. The Mpeg4 fixture loads the library before it registers the filters, and
// Mpeg4WithoutLibrary leaves that step out. A loaded library stays for the life of the process, so
// the two cannot share one.
constexpr const char16_t* kSettingsKey = u"Software\\Vornwerk\\Common\\EncoderSettings";

// ASSERT_EQ returns from this helper and not from the test, so a failure to open the key is
// reported while the test runs on with the old code.
void StoreCode(DWORD code)
{
    CRegistry key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kSettingsKey, false), ERROR_SUCCESS);
    key.WriteDword(u"AAC_BitrateCode", code);
}

DWORD StoredCode()
{
    CRegistry key;
    key.Open(HKEY_CURRENT_USER, kSettingsKey, true);
    // 12345 is none of the codes these tests store, so a missing value cannot pass for a stored
    // one.
    return key.ReadDword(u"AAC_BitrateCode", 12345);
}

// Gives interleaved floats at the file's own rate and channel count, since ffmpeg gets no option
// to change either. Divide the size by the channels to get frames.
std::vector<float> DecodeWithFfmpeg(const std::string& path)
{
    const std::string raw = Output("ffmpeg -v error -i " + path + " -f f32le -");
    std::vector<float> v(raw.size() / 4);
    std::memcpy(v.data(), raw.data(), v.size() * 4);
    return v;
}

std::string Probe(const std::string& entries, const std::string& path)
{
    // The output options drop the section wrappers and the keys, so what remains is the bare value
    // that callers compare or hand to stod().
    return Trim(Output("ffprobe -v error -show_entries " + entries + " -of default=nw=1:nk=1 " + path));
}

// Signal to error of `y` against `x` at the best lag within ±lag frames.
double SnrDb(const std::vector<float>& x, const std::vector<float>& y, int channels, int lag)
{
    double best = -1e9;
    const long frames = static_cast<long>(std::min(x.size(), y.size()) / channels);
    for (int d = -lag; d <= lag; d += 1) {
        double s = 0, e = 0;
        // Staying `lag` frames away from both ends keeps f + d inside the shorter signal. With lag
        // 64 and d = -64 the first frame read from `y` is 0, and with d = 64 the last is at most
        // frames - 1. Every third frame is compared.
        for (long f = lag; f < frames - lag; f += 3)
            for (int c = 0; c < channels; ++c) {
                const double a = x[f * channels + c], b = y[(f + d) * channels + c];
                s += a * a;
                // The error is the plain difference, so a change of level or swapped channels
                // lower the result just as noise does. The 28 dB the tests ask for means a signal
                // power about 630 times that of the error.
                e += (a - b) * (a - b);
            }
        if (e > 0)
            best = std::max(best, 10.0 * std::log10(s / e));
    }
    return best;
}

// The MPEG-4 import is the list's one import of merit 110.
bool IsMFImport(IUnknown* p)
{
    SHORT merit = 0;
    return SUCCEEDED(CComQIPtr<IImportFilter>(p)->GetMerit(&merit)) && merit == 110;
}

class Mpeg4Base : public ::testing::Test {
protected:
    static void Register()
    {
        // COM comes first, then the libraries, then the two filter lists, which are written once
        // the filters are registered. Each ASSERT ends the function, so a failed step leaves the
        // later ones undone.
        CoInitialize(nullptr);
        ASSERT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(QUILLON_LIBRARY), S_OK);
        ASSERT_EQ(engine::WriteImportFilterList(), 0);
        ASSERT_EQ(engine::WriteExportFilterList(), 0);
    }
    // The dialog and message box handlers capture locals of the test by reference, so they must
    // not outlive it.
    void TearDown() override { afx::ModalService::Reset(); }
    static std::string Dir() { return dshowtest::TempDir(); }

    // Saves the reader into `path` through the export the list chooses; the task's answer.
    static HRESULT Save(IAudioReader* reader, const std::string& path)
    {
        // Takes what follows the last dot, "m4a" for "c1.m4a", because the export does not accept
        // an extension with its dot.
        const std::string ext = path.substr(path.rfind('.') + 1);
        CComPtr<IExportFilter> f = ChooseExport(ext);
        if (!f)
            return E_NOINTERFACE;
        CComBSTR p = B(path);
        HRESULT hr = f->Initialize(p, reader);
        // A failed Initialize is returned as it is and no task is started, so the caller sees the
        // first error.
        return SUCCEEDED(hr) ? RunTask(CComQIPtr<ICoreTask>(f).p) : hr;
    }
};

class Mpeg4 : public Mpeg4Base {
protected:
    static void SetUpTestSuite()
    {
        // Loaded by path first, the library is then found by its name.
        ASSERT_NE(dlopen(MF_LIBRARY, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        Register();
    }
};

class Mpeg4WithoutLibrary : public Mpeg4Base {
protected:
    // The filters are registered just as for Mpeg4, so whatever differs in the tests comes from
    // the absent library.
    static void SetUpTestSuite() { Register(); }
};

TEST_F(Mpeg4, ImportEqualsWhatFfmpegDecodes)
{
    struct Case {
        const char* name;
        const char* encode; // ffmpeg's output options
        SHORT bits; // 16 for lossy decoders' output
    } cases[] = {
        {"aac.m4a", "-c:a aac -b:a 128k", 16},
        {"aac.mp4", "-c:a aac -b:a 96k", 16},
        {"adts.aac", "-c:a aac -f adts", 16},
        {"adts.adts", "-c:a aac -f adts", 16},
        {"aac.3gp", "-c:a aac -ar 22050 -ac 1", 16},
        {"s24.mov", "-c:a pcm_s24le", 24},
        {"alac.mov", "-c:a alac -sample_fmt s32p", 24},
        {"alac16.m4a", "-c:a alac -sample_fmt s16p", 16},
        {"lame.mp3", "-c:a libmp3lame -b:a 128k", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Dir() + "/" + c.name;
        // The left channel sweeps and the right holds 1000 Hz, so swapped channels would show. The
        // phase (200 + 300t)t gives a frequency of 200 + 600t, which runs from 200 Hz to 2000 Hz
        // over the three seconds.
        ASSERT_EQ(dshowtest::Shell("ffmpeg -v quiet -f lavfi -i \"aevalsrc=0.5*sin(2*PI*(200+300*t)*t)|0.4*sin(2*PI*"
                                   "1000*t):s=48000:d=3\" " +
                                   std::string(c.encode) + " -y " + path),
                  0);
        Imported r = ImportThroughList(path);
        ASSERT_TRUE(r.filter);
        EXPECT_TRUE(IsMFImport(r.filter));
        EXPECT_EQ(r.hr, S_OK);
        SHORT bits = 0;
        CComQIPtr<IExFormatInfo>(r.filter)->GetBitsPerSample(&bits);
        EXPECT_EQ(bits, c.bits);
        // The expected values are read from the file because the 3gp case is encoded as mono at
        // 22050 Hz, unlike the source.
        const int channels = std::stoi(Probe("stream=channels", path));
        EXPECT_EQ(r.channels, channels);
        EXPECT_EQ(r.rate, std::stol(Probe("stream=sample_rate", path)));
        // The total comes from the container's duration, whatever the decoder delivers.
        LONGLONG total = 0;
        r.filter->GetSourceSampleCount(&total);
        const double duration = std::stod(Probe("format=duration", path));
        // One frame is allowed for rounding. The small second term covers ffprobe's duration,
        // which is printed with six decimals: at 48000 Hz a millionth of a second is 0.048 frames.
        EXPECT_NEAR(static_cast<double>(total), duration * r.rate, 1.0 + r.rate * 1e-6);
        // ffmpeg's own samples at the width the import reads, through the engine's conversion.
        std::vector<float> ref;
        // At 16 bits both sides must go through the same conversion to floats for the bytes to
        // match. A 24-bit sample fits a float's significand exactly, so there ffmpeg's float
        // output can be used as it is.
        if (c.bits == 16) {
            const std::string raw = Output("ffmpeg -v error -i " + path + " -f s16le -");
            ref.resize(raw.size() / 2);
            engine::ConvertPcm16ToFloat(reinterpret_cast<const std::uint8_t*>(raw.data()), ref.size(), ref.data());
        } else {
            ref = DecodeWithFfmpeg(path);
        }
        // Has to stop the test on a difference, because the memcmp below reads ref.size() floats
        // from both buffers.
        ASSERT_EQ(r.samples.size(), ref.size()) << "frames: " << r.samples.size() / channels << " vs "
                                                << ref.size() / channels;
        EXPECT_EQ(std::memcmp(r.samples.data(), ref.data(), ref.size() * 4), 0);
    }
}

TEST_F(Mpeg4, NamesByTheirLastCharacters)
{
    CComPtr<IImportFilter> f;
    ASSERT_EQ(CoCreateInstance(CLSID_CMFImport, nullptr, CLSCTX_ALL, IID_IImportFilter, reinterpret_cast<void**>(&f)),
              S_OK);
    // The match ignores case and needs no dot, so "xmp3" is accepted. An empty name is refused.
    const std::pair<const char*, HRESULT> names[] = {
        {"a.M4A", S_OK},  {"a.adts", S_OK}, {"a.mp4", S_OK}, {"a.MOV", S_OK}, {"a.3gp", S_OK},
        {"a.aac", S_OK},  {"xmp3", S_OK},   {"a.wav", E_FAIL}, {"a.ogg", E_FAIL}, {"", E_FAIL},
    };
    for (const auto& [name, expected] : names) {
        CComBSTR n = B(name);
        EXPECT_EQ(f->QueryCanLoad(n), expected) << name;
    }
    CComBSTR filter, extensions;
    ASSERT_EQ(f->GetFilterStrings(&filter, &extensions), S_OK);
    EXPECT_EQ(std::u16string(filter), u"MPEG4 Files (*.m4a;*.mp4;*.aac;*.mov;*.3gp;*.adts)|*.m4a;*.mp4;*.aac;*.adts|"
                                      u"MP3 Files (*.mp3)|*.mp3|");
    EXPECT_EQ(std::u16string(extensions), u"*.mp3;*.mov;*.3gp;*.m4a;*.mp4;*.aac;*.adts");
    SHORT merit = 0;
    f->GetMerit(&merit);
    EXPECT_EQ(merit, 110);
    // A 3-second file at 44100 Hz counts 132300 frames.
    const std::string path = Dir() + "/three.mov";
    ASSERT_EQ(dshowtest::Shell("ffmpeg -v quiet -f lavfi -i sine=r=44100:d=3 -c:a pcm_s16le -y " + path), 0);
    CComBSTR p = B(path);
    ASSERT_EQ(f->Initialize(p, nullptr), S_OK);
    LONGLONG total = 0;
    f->GetSourceSampleCount(&total);
    EXPECT_EQ(total, 132300);
    // A cancel that came before the start ends the task after its first sample.
    auto task = CComQIPtr<ICoreTask>(f);
    EXPECT_EQ(task->Cancel(), S_OK);
    EXPECT_EQ(RunTask(task), E_ABORT);
    // Starts at 1 so that a GetProgress which leaves the value alone fails the check below.
    FLOAT progress = 1;
    EXPECT_EQ(task->GetProgress(&progress), S_OK);
    EXPECT_LT(progress, 0.5f);
    // The aborted run counts as the pass, so another import needs a new filter.
    EXPECT_EQ(task->Start(), E_UNEXPECTED) << "one pass per filter";
}

TEST_F(Mpeg4, DamagedFilesKeepTheAudioSoFarOtherEndsFail)
{
    const std::string dir = Dir();
    // With faststart the index stands at the front, so half of whole.m4a still lists all packets
    // but lacks the later ones. In tail.m4a the index comes last, and the same cut removes it.
    ASSERT_EQ(dshowtest::Shell("ffmpeg -v quiet -f lavfi -i sine=r=44100:d=4 -ac 2 -c:a aac -movflags +faststart -y " +
                               dir + "/whole.m4a && ffmpeg -v quiet -f lavfi -i sine=r=44100:d=4 -ac 2 -c:a aac -y " +
                               dir + "/tail.m4a"),
              0);
    // One ADTS stream whose rate changes half-way, as two files joined.
    ASSERT_EQ(dshowtest::Shell("ffmpeg -v quiet -f lavfi -i sine=r=44100:d=1 -c:a aac -f adts -y " + dir +
                               "/a.aac && ffmpeg -v quiet -f lavfi -i sine=r=22050:d=1 -c:a aac -f adts -y " + dir +
                               "/b.aac && cat " + dir + "/a.aac " + dir + "/b.aac > " + dir + "/joined.aac"),
              0);
    const auto whole = dshowtest::ReadFile(dir + "/whole.m4a");
    const auto tail = dshowtest::ReadFile(dir + "/tail.m4a");
    // Writes the first `keep` bytes under a new name and leaves the source as it was.
    auto cut = [&](const std::string& name, const std::vector<BYTE>& bytes, std::size_t keep) {
        FILE* f = fopen((dir + "/" + name).c_str(), "wb");
        fwrite(bytes.data(), 1, keep, f);
        fclose(f);
    };
    cut("cut.m4a", whole, whole.size() / 2);
    cut("nomoov.m4a", tail, tail.size() / 2);
    WriteText(dir + "/garbage.m4a", std::string(8192, 'G'));
    WriteText(dir + "/empty.mp3", "");
    struct Case {
        const char* name;
        bool damaged; // the audio so far is kept and said to come from a damaged file
        bool someAudio;
    } cases[] = {
        {"cut.m4a", true, true},        // the index lists packets the file lacks
        {"joined.aac", false, true},    // a change of rate ends the stream
        {"nomoov.m4a", false, false},   // no index at all
        {"garbage.m4a", false, false},  // no known container
        {"empty.mp3", false, false},
        {"missing.m4a", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Imported r = ImportThroughList(dir + "/" + c.name);
        if (!r.filter)
            continue; // no filter took it: a clear refusal too
        // QUILLON_S_DAMAGED_SOURCE has to be tested by value, as the file with missing packets
        // does not end with a plain S_OK. joined.aac does fail, although samples from before the
        // change have already been delivered.
        if (c.damaged)
            EXPECT_EQ(r.hr, QUILLON_S_DAMAGED_SOURCE) << std::hex << r.hr;
        else
            EXPECT_TRUE(FAILED(r.hr)) << std::hex << r.hr;
        EXPECT_EQ(!r.samples.empty(), c.someAudio);
    }
    // A FIFO is refused without waiting for a writer.
    const std::string fifo = dir + "/fifo.m4a";
    // Opening a FIFO for reading normally blocks until someone opens it for writing. No writer
    // ever comes here, so a filter that simply opened it would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CComPtr<IImportFilter> f;
    ASSERT_EQ(CoCreateInstance(CLSID_CMFImport, nullptr, CLSCTX_ALL, IID_IImportFilter, reinterpret_cast<void**>(&f)),
              S_OK);
    CComBSTR p = B(fifo);
    EXPECT_EQ(f->Initialize(p, nullptr), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(CComQIPtr<ICoreTask>(f)->Start(), E_FAIL) << "nothing to run";
}

TEST_F(Mpeg4, ExportDecodesAtTheEncoderRateAndBitRate)
{
    struct Case {
        const char* name;
        DWORD code;
        LONG rate;
        SHORT channels;
        LONG outRate;
        long kbits;
        const char* brand; // the MP4 brand, none for ADTS
    } cases[] = {
        {"c1.m4a", 1, 44100, 2, 44100, 128, "M4A"},
        {"c0.mp4", 0, 48000, 1, 48000, 96, "isom"},
        {"c2.aac", 2, 44100, 2, 44100, 160, nullptr},
        {"c3.m4a", 3, 96000, 2, 48000, 192, "M4A"},
        {"c7.m4a", 7, 44101, 2, 48000, 128, "M4A"}, // an unknown code is 128 kbit/s
        {"r32.m4a", 1, 32000, 2, 44100, 128, "M4A"},
        {"six.m4a", 3, 48000, 6, 48000, 192, "M4A"},
    };
    // Where the source rate is 44100 or 48000 it is kept. The others are converted: 32000 becomes
    // 44100, while 96000 and 44101 become 48000.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreCode(c.code);
        // The extra 1234 frames keep the length off a multiple of AAC's 1024-frame blocks. At
        // 44100 Hz it is 133534 frames, a little over 130 blocks, so the last one is partly
        // padding.
        const LONGLONG frames = 3 * c.rate + 1234;
        auto reader = com::atl::NewObject<SweepReaderImpl>(c.rate, c.channels, frames);
        const std::string path = Dir() + "/" + c.name;
        ASSERT_EQ(Save(reader, path), S_OK);
        EXPECT_EQ(reader->opens.load(), 1);
        EXPECT_EQ(reader->closes.load(), 1);
        EXPECT_EQ(Probe("stream=codec_name", path), "aac");
        EXPECT_EQ(Probe("stream=profile", path), "LC");
        EXPECT_EQ(Probe("stream=sample_rate", path), std::to_string(c.outRate));
        EXPECT_EQ(Probe("stream=channels", path), std::to_string(c.channels));
        if (c.brand != nullptr) {
            EXPECT_EQ(Probe("format_tags=major_brand", path), c.brand);
            const double rate = std::stod(Probe("stream=bit_rate", path));
            // The encoder may miss the asked rate by 15 percent: for 128 kbit/s that is 19200
            // bit/s either way.
            EXPECT_NEAR(rate, c.kbits * 1000.0, c.kbits * 150.0);
        } else {
            EXPECT_EQ(Probe("format=format_name", path), "aac");
            // ADTS states no bit rate; the file's size over its length tells it.
            const double rate = std::stod(Probe("format=bit_rate", path));
            EXPECT_NEAR(rate, c.kbits * 1000.0, c.kbits * 150.0);
        }
        const std::vector<float> decoded = DecodeWithFfmpeg(path);
        // The length scales with the conversion of the rate: 97234 frames at 32000 Hz become about
        // 134001 at 44100 Hz. The tolerance of 2048 is two AAC blocks, for priming and padding.
        const double expected = static_cast<double>(frames) * c.outRate / c.rate;
        EXPECT_NEAR(static_cast<double>(decoded.size() / c.channels), expected, 2048.0);
        // MP4 states the length (its edit list leaves the priming out, in the movie's
        // milliseconds); FFmpeg's decoder still gives the last frame's padding, as above.
        if (c.brand != nullptr) {
            // The tolerance is one millisecond in samples plus one, 45 at 44100 Hz and 49 at 48000
            // Hz.
            EXPECT_NEAR(std::stod(Probe("stream=duration_ts", path)), expected, c.outRate / 1000 + 1);
        }
        // Sample by sample comparison makes sense only without a rate conversion, so of the cases
        // above c1.m4a and c2.aac get here.
        if (c.outRate == c.rate && c.kbits >= 128 && c.channels <= 2) {
            // ADTS keeps the encoder's priming frames: the lag search finds them.
            EXPECT_GE(SnrDb(reader->All(), decoded, c.channels, c.brand ? 64 : 1100), 28.0);
        }
    }
    // Read back through the import list, the same length and signal.
    StoreCode(1);
    auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 100000);
    const std::string path = Dir() + "/back.m4a";
    ASSERT_EQ(Save(reader, path), S_OK);
    Imported r = ImportThroughList(path);
    ASSERT_TRUE(r.filter);
    EXPECT_TRUE(IsMFImport(r.filter));
    EXPECT_EQ(r.hr, S_OK);
    // The import must deliver just as many samples as ffmpeg does, padding included, while the
    // check against 100000 frames below is loose.
    EXPECT_EQ(r.samples.size(), DecodeWithFfmpeg(path).size());
    EXPECT_NEAR(static_cast<double>(r.samples.size() / 2), 100000.0, 2048.0);
    EXPECT_GE(SnrDb(reader->All(), r.samples, 2, 64), 28.0);
}

TEST_F(Mpeg4, BlocksAndProgress)
{
    // 65536 + 1 frames: two blocks, progress reaching 1; bits stay 16 whatever is asked.
    auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 65537);
    CComPtr<IExportFilter> f = ChooseExport("m4a");
    ASSERT_TRUE(f);
    SHORT merit = 0;
    f->GetMerit(&merit);
    EXPECT_EQ(merit, 200);
    EXPECT_EQ(f->SetBitsPerSample(24), S_OK);
    VARIANT_BOOL yes = VARIANT_FALSE;
    for (const char* ext : {"M4A", "mp4", "aac"}) {
        CComBSTR e = B(ext);
        f->QuerySupportsExtension(e, &yes);
        EXPECT_EQ(yes, VARIANT_TRUE) << ext;
    }
    // The extension is matched without its dot, so ".m4a" is not supported although "m4a" is.
    CComBSTR e = B(".m4a");
    f->QuerySupportsExtension(e, &yes);
    EXPECT_EQ(yes, VARIANT_FALSE);
    const std::string path = Dir() + "/blocks.m4a";
    CComBSTR p = B(path);
    ASSERT_EQ(f->Initialize(p, reader), S_OK);
    auto task = CComQIPtr<ICoreTask>(f);
    ASSERT_EQ(RunTask(task), S_OK);
    // The reader is asked once for 65536 frames and once for the single frame left, so a short
    // last block is covered too.
    EXPECT_EQ(reader->reads.load(), 2);
    FLOAT progress = 0;
    EXPECT_EQ(task->GetProgress(&progress), S_OK);
    EXPECT_FLOAT_EQ(progress, 1.0f);
    EXPECT_EQ(task->Start(), E_FAIL) << "the file was written; another needs Initialize";
    EXPECT_NEAR(static_cast<double>(DecodeWithFfmpeg(path).size() / 2), 65537.0, 2048.0);
}

TEST_F(Mpeg4, AFailedOrCancelledSaveLeavesTheOldFile)
{
    const std::string path = Dir() + "/keep.m4a";
    struct Case {
        const char* name;
        SHORT channels;
        int failAtRead;
        bool cancel, fullDisk, release;
        HRESULT initialize, result;
    } cases[] = {
        {"cancel while running", 2, -1, true, false, false, S_OK, E_ABORT},
        {"released while running", 2, -1, false, false, true, S_OK, S_OK},
        {"the reader fails", 2, 1, false, false, false, S_OK, E_FAIL},
        {"the disk is full", 2, -1, false, true, false, S_OK, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)},
        {"three channels are refused", 3, -1, false, false, false, MF_E_INVALIDMEDIATYPE, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(path, "old m4a");
        // Five blocks of 65536 frames leave work to do after the first read, so a cancel or a
        // release can arrive in the middle of the save.
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, c.channels, 5 * 65536);
        reader->failAtRead = c.failAtRead;
        // The delay slows the reader in the two cases that step in from outside, which would
        // otherwise race against the end of the save.
        reader->stallMs = c.cancel || c.release ? 20 : 0;
        {
            // The filter lives in this inner scope, so it is gone before the file and the
            // leftovers are checked below.
            CComPtr<IExportFilter> f = ChooseExport("m4a");
            CComBSTR p = B(path);
            ASSERT_EQ(f->Initialize(p, reader), c.initialize);
            if (SUCCEEDED(c.initialize)) {
                auto t = CComQIPtr<ICoreTask>(f);
                // The released case has no task left to ask for a result, so it keeps S_OK.
                HRESULT hr = S_OK;
                if (c.release) {
                    // The last reference goes while the worker runs: it stops like a cancel.
                    ASSERT_EQ(t->Start(), S_OK);
                    // Waits for the first read, so that the worker is known to be running when the
                    // references go.
                    while (reader->reads.load() < 1)
                        usleep(1000);
                    // `t` and `f` hold separate references to the same object, and the worker is
                    // stopped when both are gone.
                    t.Release();
                    f.Release();
                } else if (c.cancel) {
                    ASSERT_EQ(t->Start(), S_OK);
                    while (reader->reads.load() < 1)
                        usleep(1000);
                    t->Cancel();
                    VARIANT_BOOL running = VARIANT_TRUE;
                    // Right after Cancel the task must already have stopped, without another wait.
                    // The call returns the task's own result, E_ABORT here, and not just whether
                    // the question worked.
                    hr = t->QueryIsTaskRunning(&running);
                    EXPECT_EQ(running, VARIANT_FALSE);
                } else if (c.fullDisk) {
                    // Past 16 KiB every write of this process fails with EFBIG, as on a full disk.
                    struct rlimit saved;
                    getrlimit(RLIMIT_FSIZE, &saved);
                    // The default action of SIGXFSZ ends the process; ignored, it lets the write
                    // return EFBIG.
                    signal(SIGXFSZ, SIG_IGN);
                    struct rlimit small = saved;
                    // Lowering the soft limit alone leaves the hard one in place, so the process
                    // may raise it again afterwards.
                    small.rlim_cur = 16384;
                    setrlimit(RLIMIT_FSIZE, &small);
                    hr = RunTask(t);
                    // Restored before anything else is checked, because the limit holds for the
                    // whole process and would fail later writes as well.
                    setrlimit(RLIMIT_FSIZE, &saved);
                    signal(SIGXFSZ, SIG_DFL);
                } else {
                    hr = RunTask(t);
                }
                EXPECT_EQ(hr, c.result);
            }
        }
        // The old text must survive every row, so the path may not be touched before a save has
        // succeeded, and no temporary file may stay in the folder.
        EXPECT_EQ(ReadText(path), "old m4a");
        EXPECT_TRUE(Leftovers(Dir()).empty());
        EXPECT_EQ(reader->opens.load(), reader->closes.load());
    }
    // A folder that takes no file fails at Initialize.
    CComPtr<IExportFilter> f = ChooseExport("m4a");
    auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 1000);
    CComBSTR p = B(Dir() + "/missing/folder.m4a");
    EXPECT_TRUE(FAILED(f->Initialize(p, reader)));
}

TEST_F(Mpeg4, SettingsDialogByControlId)
{
    CComPtr<IExportFilter> f = ChooseExport("aac");
    ASSERT_TRUE(f);
    StoreCode(7);
    std::vector<std::u16string> entries;
    // 99 differs from each index and from the -1 for no selection, so a handler that never ran
    // would be noticed.
    LRESULT selected = 99;
    // The handler stands in for the user while ShowSettingsDlg runs and ends the dialog by
    // clicking a button. Control 205 is the list of bit rates.
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        const LRESULT n = SendDlgItemMessageW(dlg, 205, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            char16_t text[32] = {};
            SendDlgItemMessageW(dlg, 205, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
            entries.emplace_back(text);
        }
        selected = SendDlgItemMessageW(dlg, 205, CB_GETCURSEL, 0, 0);
        SendDlgItemMessageW(dlg, IDCANCEL, BM_CLICK, 0, 0);
    });
    CComBSTR e = B("aac");
    ASSERT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    EXPECT_EQ(entries, (std::vector<std::u16string>{u"96", u"128", u"160", u"192"}));
    EXPECT_EQ(selected, -1) << "a stored code outside 0..3 selects nothing";
    EXPECT_EQ(StoredCode(), 7u) << "Cancel stores nothing";
    // OK with nothing selected stores -1 (128 kbit/s); OK after choosing entry 3 stores 3.
    afx::ModalService::SetDialogHandler([&](HWND dlg) { SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0); });
    ASSERT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    // The selection of -1 is stored unchanged as a DWORD, which makes it 0xFFFFFFFF. The next
    // dialog shows it as no selection again, and as a bit rate it falls back to 128.
    EXPECT_EQ(StoredCode(), 0xFFFFFFFFu);
    EXPECT_EQ(engine::AacBitrateFromCode(StoredCode()), 128);
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        EXPECT_EQ(SendDlgItemMessageW(dlg, 205, CB_GETCURSEL, 0, 0), -1);
        SendDlgItemMessageW(dlg, 205, CB_SETCURSEL, 3, 0);
        SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
    });
    ASSERT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    EXPECT_EQ(StoredCode(), 3u);
    afx::ModalService::SetDialogHandler([&](HWND dlg) {
        selected = SendDlgItemMessageW(dlg, 205, CB_GETCURSEL, 0, 0);
        // The dialog as drawn, for readers of docs/screenshots.
        if (const char* dir = std::getenv("HARMOLITH_SCREENSHOT_DIR")) {
            QWidget* w = afx::WidgetOf(dlg);
            // The widget is shown and its pending events are handled first, so that it is laid out
            // before the picture is taken.
            w->show();
            QCoreApplication::processEvents();
            w->grab().toImage().save(QDir(QString::fromUtf8(dir)).filePath("aac_settings.png"));
        }
        SendDlgItemMessageW(dlg, IDCANCEL, BM_CLICK, 0, 0);
    });
    ASSERT_EQ(f->ShowSettingsDlg(e, 0), S_OK);
    EXPECT_EQ(selected, 3);
    // A value of the wrong type is no code: the default 1 stands.
    CRegistry key;
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, kSettingsKey, false), ERROR_SUCCESS);
    // Puts a string under the name that held a DWORD. The text "3" must not be read as code 3,
    // hence the different default in the check.
    key.WriteString(u"AAC_BitrateCode", u"3");
    EXPECT_EQ(engine::LoadAacBitrateCode(), 1u);
}

TEST_F(Mpeg4WithoutLibrary, NothingIsOfferedAndInitializeSaysWhy)
{
    // A loaded library would make the checks below pass through the working filters, so the test
    // stops at once if it finds one.
    ASSERT_EQ(GetModuleHandleW(u"mf.dll"), nullptr) << "this case must run without the library";
    std::vector<std::pair<std::u16string, std::u16string>> boxes;
    // Collects each box and answers OK in the user's place; the texts and captions are compared
    // after both filters have been tried.
    afx::ModalService::SetMessageBoxHandler([&](afx::MessageBoxRequest& r) {
        boxes.emplace_back(r.text, r.caption);
        EXPECT_TRUE((r.type & MB_ICONMASK) == MB_ICONINFORMATION);
        return IDOK;
    });
    const std::u16string text =
        u"Windows Media Foundation was not found. MP4 import and export requires Windows 7 or later.";
    CComPtr<IImportFilter> import;
    ASSERT_EQ(
        CoCreateInstance(CLSID_CMFImport, nullptr, CLSCTX_ALL, IID_IImportFilter, reinterpret_cast<void**>(&import)),
        S_OK);
    CComBSTR p = B(Dir() + "/a.m4a");
    // The name would be accepted with the library present, so the refusal comes from its absence
    // and not from the extension.
    EXPECT_EQ(import->QueryCanLoad(p), E_FAIL);
    CComBSTR filter, extensions;
    EXPECT_EQ(import->GetFilterStrings(&filter, &extensions), S_FALSE);
    EXPECT_EQ(filter, nullptr);
    EXPECT_EQ(import->Initialize(p, nullptr), E_FAIL);
    CComPtr<IExportFilter> f = ChooseExport("m4a");
    ASSERT_TRUE(f) << "the export still answers for its extensions";
    auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 1000);
    EXPECT_EQ(f->Initialize(p, reader), E_FAIL);
    // One box comes from each Initialize. QueryCanLoad and GetFilterStrings, called before, must
    // stay silent, or a file dialog would raise messages for a format nobody chose.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], std::make_pair(text, std::u16string(u"Media Foundation Decoder")));
    EXPECT_EQ(boxes[1], std::make_pair(text, std::u16string(u"Advanced Audio Coding (AAC)")));
    EXPECT_TRUE(Leftovers(Dir()).empty());
    // An MP3 opens through the media graph instead.
    const std::string mp3 = Dir() + "/graph.mp3";
    ASSERT_EQ(dshowtest::Shell("ffmpeg -v quiet -f lavfi -i sine=r=44100:d=1 -c:a libmp3lame -y " + mp3), 0);
    // With the library, the MPEG-4 import takes an MP3 from the list. Here it refuses, and the
    // list has to go on to a filter that accepts the file.
    Imported r = ImportThroughList(mp3);
    ASSERT_TRUE(r.filter);
    EXPECT_TRUE(IsGraphImport(r.filter));
    EXPECT_EQ(r.hr, S_OK);
}

} // namespace
