// The import road end to end: files made by sox and ffmpeg, chosen through the file filter
// manager from the installed list, decoded by the media graph into the engine render filter
// and the pool, appended to an edited audio and read back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>

#include "ComSupport.h"
#include "ImportFilterList.h"
#include "dshowtest/TestFilters.h"
#include "WaveWriter.h"
#include "engine/Converters.h"
#include "engine/Results.h"
#include "registry/registry.h"

namespace {

class Import : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoInitialize(nullptr);
        ASSERT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(QUILLON_LIBRARY), S_OK);
        ASSERT_EQ(engine::WriteImportFilterList(), 0);
    }

    static CComBSTR B(const std::string& s) { return CComBSTR(win::Utf8ToUtf16(s).c_str()); }

    CComPtr<IImportFilter> Choose(const std::string& path)
    {
        CComPtr<IFileFilterMgr> mgr;
        EXPECT_EQ(CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr,
                                   reinterpret_cast<void**>(&mgr)),
                  S_OK);
        CComBSTR key(engine::kImportFiltersKey);
        mgr->SetRegistryKey(key);
        CComBSTR p = B(path);
        CComPtr<IImportFilter> filter;
        EXPECT_EQ(mgr->CreateImportFilter(p, &filter), S_OK);
        return filter;
    }

    // Runs the task to its end; the last answer of QueryIsTaskRunning.
    static HRESULT RunTask(ICoreTask* task)
    {
        HRESULT hr = task->Start();
        if (FAILED(hr))
            return hr;
        for (int i = 0; i < 3000; ++i) {
            VARIANT_BOOL running = VARIANT_TRUE;
            hr = task->QueryIsTaskRunning(&running);
            if (running == VARIANT_FALSE)
                return hr;
            usleep(10000);
        }
        return E_ABORT;
    }

    struct Result {
        HRESULT hr = E_FAIL;
        HRESULT task = E_FAIL; // the task's last answer
        LONG rate = 0;
        SHORT channels = 0, bits = 0;
        std::vector<float> samples;
        HRESULT stretchAfterFailure = E_FAIL;
    };

    // Through the manager's choice, or (viaGraph) through the media-graph import whatever the name.
    Result ImportFile(const std::string& path, bool viaGraph = false)
    {
        Result r;
        CComPtr<IImportFilter> filter;
        if (viaGraph)
            EXPECT_EQ(CoCreateInstance(CLSID_CDShowImport, nullptr, CLSCTX_ALL, IID_IImportFilter,
                                       reinterpret_cast<void**>(&filter)),
                      S_OK);
        else
            filter = Choose(path);
        if (!filter)
            return r;
        CComPtr<IAudioWriter> pool;
        EXPECT_EQ(
            CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter, reinterpret_cast<void**>(&pool)),
            S_OK);
        CComBSTR p = B(path);
        r.hr = filter->Initialize(p, pool.p);
        if (FAILED(r.hr))
            return r;
        CComQIPtr<IExFormatInfo>(filter)->GetFormat(&r.rate, &r.channels);
        CComQIPtr<IExFormatInfo>(filter)->GetBitsPerSample(&r.bits);
        r.hr = r.task = RunTask(CComQIPtr<ICoreTask>(filter).p);
        CComPtr<IAudioReader> stretch;
        // The stretch is closed also when the task failed: the pool hands out what arrived.
        const HRESULT last = CComQIPtr<IAudioPool>(pool)->CreateLastReader(&stretch);
        if (FAILED(r.hr)) {
            r.stretchAfterFailure = last;
            return r;
        }
        r.hr = last;
        if (r.hr != S_OK)
            return r;
        LONGLONG frames = 0;
        stretch->GetSampleCount(&frames);
        CComPtr<IEditedAudio> edited;
        EXPECT_EQ(CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_ALL, IID_IEditedAudio,
                                   reinterpret_cast<void**>(&edited)),
                  S_OK);
        EXPECT_EQ(edited->AppendSegment(stretch.p, 0, frames), S_OK);
        auto reader = CComQIPtr<IAudioReader>(edited);
        LONGLONG total = 0;
        reader->GetSampleCount(&total);
        EXPECT_EQ(total, frames);
        ULONGLONG h = 0;
        reader->OpenDevice(&h);
        SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(total * r.channels));
        reader->ReadAudio(h, sa);
        float* data = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
        r.samples.assign(data, data + total * r.channels);
        SafeArrayUnaccessData(sa);
        SafeArrayDestroy(sa);
        reader->CloseDevice(h);
        return r;
    }
};

struct WavCase {
    int bits; // 32: float
    int channels;
    int rate;
};

class ImportWav : public Import, public ::testing::WithParamInterface<WavCase> {};

TEST_P(ImportWav, SamplesArriveAsSoxReadsThem)
{
    const WavCase c = GetParam();
    const std::string base = dshowtest::TempDir() + "/imp_" + std::to_string(c.bits) + "_" +
                             std::to_string(c.channels) + "_" + std::to_string(c.rate);
    const std::string wav = base + ".wav", raw = base + ".raw";
    const std::string enc = c.bits == 32 ? "-b 32 -e floating-point" : "-b " + std::to_string(c.bits) + " -e signed";
    ASSERT_EQ(dshowtest::Shell("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " + enc +
                               " " + wav + " synth 0.6 sine 200-8000 vol 0.95"),
              0);
    // sox's own reading of the samples in the file's encoding, mapped to floats with the
    // engine's scale for that width (16 bits: 32767; 24 bits: 2^23; float as it is).
    ASSERT_EQ(dshowtest::Shell("sox " + wav + " -t raw " + raw), 0);
    const std::vector<BYTE> bytes = dshowtest::ReadFile(raw);
    const std::size_t width = static_cast<std::size_t>(c.bits / 8);
    std::vector<float> expected(bytes.size() / width);
    engine::ConvertPcmToFloat(c.bits, bytes.data(), expected.size(), expected.data());
    if (c.bits == 32)
        std::memcpy(expected.data(), bytes.data(), expected.size() * 4);

    Result r = ImportFile(wav);
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.rate, c.rate);
    EXPECT_EQ(r.channels, c.channels);
    EXPECT_EQ(r.bits, c.bits);
    ASSERT_EQ(r.samples.size(), expected.size());
    EXPECT_TRUE(r.samples == expected);
}

INSTANTIATE_TEST_SUITE_P(Encodings, ImportWav,
                         ::testing::Values(WavCase{16, 1, 44100}, WavCase{16, 2, 48000}, WavCase{24, 2, 44100},
                                           WavCase{24, 1, 48000}, WavCase{32, 2, 48000}, WavCase{32, 1, 44100}));

TEST_F(Import, OtherFormatsImportWithTheirLength)
{
    struct {
        std::string name, make;
        double tolerance; // frames
    } files[] = {
        {"o.aiff", "sox -n -r 44100 -c 2 -b 16 F synth 0.5 sine 440 vol 0.5", 0},
        {"o.au", "sox -n -r 44100 -c 1 -b 16 F synth 0.5 sine 440 vol 0.5", 0},
        {"o.flac", "sox -n -r 44100 -c 2 -b 16 F synth 0.5 sine 440 vol 0.5", 0},
        {"o.mp3", "sox -n -r 44100 -c 2 -b 16 F.wav synth 0.5 sine 440 vol 0.5 && ffmpeg -v quiet -i F.wav -y F", 2400},
    };
    for (auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = dshowtest::TempDir() + "/" + f.name;
        std::string cmd = f.make;
        for (std::size_t at = cmd.find(" F"); at != std::string::npos; at = cmd.find(" F", at + path.size()))
            cmd.replace(at + 1, 1, path);
        ASSERT_EQ(dshowtest::Shell(cmd), 0);
        Result r = ImportFile(path);
        ASSERT_EQ(r.hr, S_OK);
        ASSERT_GT(r.channels, 0);
        const double frames = static_cast<double>(r.samples.size()) / r.channels;
        EXPECT_NEAR(frames, 22050.0, f.tolerance + 0.5);
        // A sine of level 0.5: the loudest sample shows it (the lossy one within its tolerance).
        float peak = 0.0f;
        for (float x : r.samples)
            peak = std::max(peak, std::fabs(x));
        EXPECT_NEAR(peak, 0.5f, f.tolerance > 0 ? 0.05f : 0.001f);
    }
}

TEST_F(Import, MetadataAndMarkersOfAWavFile)
{
    using namespace fixture;
    Bytes data;
    for (int i = 0; i < 1000; ++i)
        U16(data, static_cast<std::uint32_t>(i * 13));
    Bytes smpl;
    for (std::uint32_t v : {0u, 0u, 22675u, 64u, 9u, 0u, 0u, 1u, 0u, 7u, 0u, 100u, 300u, 0u, 2u})
        U32(smpl, v);
    Bytes cue;
    U32(cue, 2);
    for (std::uint32_t id : {1u, 2u}) {
        U32(cue, id);
        U32(cue, id * 50);
        Str(cue, "data");
        U32(cue, 0);
        U32(cue, 0);
        U32(cue, id * 50);
    }
    Bytes labl, ltxt;
    U32(labl, 1);
    Append(labl, Text("Intro"));
    U32(ltxt, 2);
    U32(ltxt, 40);
    Str(ltxt, "rgn ");
    U32(ltxt, 0);
    U32(ltxt, 0);
    Append(ltxt, Text("Verse"));
    const Bytes file = Wave({Fmt(1, 44100, 16), Chunk("data", data), Chunk("smpl", smpl), Chunk("cue ", cue),
                             List("adtl", {Chunk("labl", labl), Chunk("ltxt", ltxt)}),
                             List("INFO", {Chunk("INAM", Text("Name")), Chunk("ICRD", Text("2020-01-01"))})});
    const std::string path = dshowtest::TempDir() + "/MARKED.WAV";
    Save(path, file);
    CComPtr<IImportFilter> filter = Choose(path);
    ASSERT_TRUE(filter);
    CComBSTR p = B(path);
    ASSERT_EQ(filter->QueryCanLoad(p), S_OK);
    auto anchors = CComQIPtr<IAnchorSupport>(filter);
    LONG count = 0;
    anchors->GetAnchorCount(GUID_NULL, &count);
    EXPECT_EQ(count, 3);
    anchors->GetAnchorCount(CLSID_CLoopAnchor, &count);
    EXPECT_EQ(count, 1);
    ULONGLONG h = 0;
    anchors->GetFirstAnchor(&h);
    std::vector<LONGLONG> positions;
    while (h != 0) {
        CComPtr<IBaseAnchor> a;
        anchors->GetAnchor(h, &a);
        LONGLONG pos = 0;
        a->GetPosition(&pos);
        positions.push_back(pos);
        anchors->GetNextHandle(&h);
    }
    EXPECT_EQ(positions, (std::vector<LONGLONG>{100, 50, 100}));
    ULONG note = 0, fine = 0;
    CComQIPtr<IGlobalMIDIData>(filter)->GetGlobalLoopInfo(&note, &fine);
    EXPECT_EQ(note, 64u);
    EXPECT_EQ(fine, 9u);
    CComBSTR t, a, al, y, g;
    CComQIPtr<IMetaDataReader>(filter)->GetMetaData(&t, &a, &al, &y, &g);
    EXPECT_EQ(std::u16string(t), u"Name");
    EXPECT_EQ(std::u16string(y), u"2020");
    VARIANT_BOOL acid = VARIANT_TRUE;
    CComQIPtr<IAcidReader>(filter)->QueryAcidDataAvailable(&acid);
    EXPECT_EQ(acid, VARIANT_FALSE);
    CComBSTR name;
    CComQIPtr<ICoreTask>(filter)->GetName(&name);
    EXPECT_EQ(std::u16string(name), u"Loading MARKED.WAV");
}

TEST_F(Import, BadFilesEndWithAClearFailure)
{
    using namespace fixture;
    struct {
        const char* name;
        Bytes file;
        LONGLONG frames; // -1: refused
    } cases[] = {
        {"empty.wav", {}, -1},
        {"nochannels.wav", Wave({Fmt(0, 44100, 16), Chunk("data", Bytes(400, 0))}), -1},
        {"garbage.mp3", Bytes(4096, 0x37), -1},
        // A data size past the end: the frames the file holds are imported.
        {"truncated.wav",
         [] {
             Bytes b = Wave({Fmt(2, 44100, 16)});
             Append(b, Chunk("data", Bytes(400, 1), 0x7FFFFFF0));
             return b;
         }(),
         100},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dshowtest::TempDir() + "/" + c.name;
        Save(path, c.file);
        CComPtr<IImportFilter> chosen = Choose(path);
        EXPECT_EQ(static_cast<bool>(chosen), c.frames >= 0);
        // The filter itself answers a refused file with the failure, not with success.
        CComPtr<IImportFilter> filter;
        ASSERT_EQ(CoCreateInstance(CLSID_CDShowImport, nullptr, CLSCTX_ALL, IID_IImportFilter,
                                   reinterpret_cast<void**>(&filter)),
                  S_OK);
        CComPtr<IAudioWriter> pool;
        CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter, reinterpret_cast<void**>(&pool));
        CComBSTR p = B(path);
        HRESULT hr = filter->Initialize(p, pool.p);
        if (c.frames < 0) {
            EXPECT_TRUE(FAILED(hr));
            // Nothing was started: the task is not running and the pool has no stretch.
            VARIANT_BOOL running = VARIANT_TRUE;
            EXPECT_EQ(CComQIPtr<ICoreTask>(filter)->QueryIsTaskRunning(&running), E_FAIL);
            CComPtr<IAudioReader> stretch;
            EXPECT_NE(CComQIPtr<IAudioPool>(pool)->CreateLastReader(&stretch), S_OK);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(RunTask(CComQIPtr<ICoreTask>(filter).p), S_OK);
        CComPtr<IAudioReader> stretch;
        ASSERT_EQ(CComQIPtr<IAudioPool>(pool)->CreateLastReader(&stretch), S_OK);
        LONGLONG frames = 0;
        stretch->GetSampleCount(&frames);
        EXPECT_EQ(frames, c.frames);
    }
}

TEST_F(Import, FailureWhileDecodingEndsTheTaskWithThatFailure)
{
    // Two MP3 streams of different rates back to back: the decoder cannot go on in the
    // connected format, so the stream is aborted part-way.
    const std::string dir = dshowtest::TempDir();
    ASSERT_EQ(dshowtest::Shell("sox -n -r 44100 -c 2 -b 16 " + dir +
                               "/r1.wav synth 1 sine 440 && sox -n -r 22050 -c 2 "
                               "-b 16 " +
                               dir + "/r2.wav synth 1 sine 440 && ffmpeg -v quiet -i " + dir +
                               "/r1.wav -write_xing 0 -id3v2_version 0 -y " + dir + "/r1.mp3 && ffmpeg -v quiet -i " +
                               dir + "/r2.wav -write_xing 0 -id3v2_version 0 -y " + dir + "/r2.mp3 && cat " + dir +
                               "/r1.mp3 " + dir + "/r2.mp3 > " + dir + "/mixed.mp3"),
              0);
    Result r = ImportFile(dir + "/mixed.mp3");
    EXPECT_EQ(r.hr, VFW_E_UNSUPPORTED_STREAM);
    // The pool answers as usual: its stretch was closed (empty when the failure came first).
    EXPECT_TRUE(SUCCEEDED(r.stretchAfterFailure));
}

TEST_F(Import, ManagerPrefersHighestMeritAndSkipsBadEntries)
{
    // A list with an unregistered class, a value of another type and the real filter.
    const std::u16string key = u"Software\\Test\\Import Filters";
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    const std::u16string missing = u"{00000000-1111-2222-3333-444444444444}";
    const std::u16string real = com::GuidToString(CLSID_CDShowImport);
    RegSetValueExW(h, u"a", 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                   static_cast<DWORD>((missing.size() + 1) * 2));
    DWORD dw = 5;
    RegSetValueExW(h, u"b", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dw), 4);
    RegSetValueExW(h, u"c", 0, REG_SZ, reinterpret_cast<const BYTE*>(real.c_str()),
                   static_cast<DWORD>((real.size() + 1) * 2));
    RegCloseKey(h);
    CComPtr<IFileFilterMgr> mgr;
    ASSERT_EQ(
        CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr, reinterpret_cast<void**>(&mgr)),
        S_OK);
    CComPtr<IImportFilter> none;
    CComBSTR path(u"/x.wav");
    EXPECT_EQ(mgr->CreateImportFilter(path, &none), E_FAIL); // no key set yet
    CComBSTR k(key.c_str());
    mgr->SetRegistryKey(k);
    EXPECT_EQ(mgr->CreateImportFilter(path, &none), S_OK); // the file does not exist
    EXPECT_FALSE(none);
    CComBSTR filterString, extensions;
    ASSERT_EQ(mgr->GetImportFilterString(&filterString), S_OK);
    const std::u16string fs(filterString);
    EXPECT_EQ(fs.rfind(u"All Known Audio File Types (*.wav;*.aif;", 0), 0u);
    EXPECT_NE(fs.find(u"|All Files (*.*)|*.*"), std::u16string::npos);
    ASSERT_EQ(mgr->GetExtensions(&extensions), S_OK);
    EXPECT_EQ(std::u16string(extensions), u"*.wav;*.aif;*.aiff;*.mp3;*.mpg;*.mpeg;*.wma;*.au;*.avi;*.wmv;");
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define HARMOLITH_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HARMOLITH_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef HARMOLITH_ADDRESS_SANITIZER
#define HARMOLITH_ADDRESS_SANITIZER 0
#endif

namespace {

// Runs fn in a child process and answers its exit code, or -1 when it has not ended within the
// limit (the child is then killed): a call that blocks for ever fails the test instead of hanging it.
int InChild(std::chrono::milliseconds limit, const std::function<int()>& fn)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(fn());
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// sox's or ffmpeg's decode of a file as 16-bit samples, mapped with the engine's scale.
std::vector<float> ReferenceS16(const std::string& command, const std::string& raw)
{
    EXPECT_EQ(dshowtest::Shell(command), 0) << command;
    const std::vector<BYTE> bytes = dshowtest::ReadFile(raw);
    std::vector<float> out(bytes.size() / 2);
    engine::ConvertPcmToFloat(16, bytes.data(), out.size(), out.data());
    return out;
}

} // namespace

// Opening a source never blocks: a FIFO (with or without a writer) and a character device are
// refused with a clear failure at once, through the manager and through the filter itself.
TEST_F(Import, PipesAndDevicesAreRefusedAtOnce)
{
    const std::string fifo = dshowtest::TempDir() + "/pipe.wav";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/urandom")}) {
        for (bool writer : {false, true}) {
            if (writer && path != fifo)
                continue;
            SCOPED_TRACE(path + (writer ? " with a writer" : ""));
            const int code = InChild(std::chrono::seconds(3), [&] {
                // A writer that keeps the pipe open and never writes, as a stalled producer would.
                const int hold = writer ? open(path.c_str(), O_RDWR | O_NONBLOCK) : -1;
                (void)hold;
                CoInitialize(nullptr);
                CComPtr<IFileFilterMgr> mgr;
                if (CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr,
                                     reinterpret_cast<void**>(&mgr)) != S_OK)
                    return 10;
                CComBSTR key(engine::kImportFiltersKey);
                mgr->SetRegistryKey(key);
                CComBSTR p = B(path);
                CComPtr<IImportFilter> chosen;
                if (SUCCEEDED(mgr->CreateImportFilter(p, &chosen)) && chosen)
                    return 11;
                CComPtr<IImportFilter> filter;
                CoCreateInstance(CLSID_CDShowImport, nullptr, CLSCTX_ALL, IID_IImportFilter,
                                 reinterpret_cast<void**>(&filter));
                CComPtr<IAudioWriter> pool;
                CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter,
                                 reinterpret_cast<void**>(&pool));
                if (!filter || !pool)
                    return 12;
                if (filter->QueryCanLoad(p) != HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED))
                    return 13;
                if (filter->Initialize(p, pool.p) != HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED))
                    return 14;
                return 0;
            });
            EXPECT_EQ(code, 0) << (code == -1 ? "the import blocked" : "unexpected answer");
        }
    }
    unlink(fifo.c_str());
}

// AAC in MP4 imports as FFmpeg's plain decode from the start reads it, priming and edit list
// handled by the demuxer: the first frames are the encoder's, not silence.
TEST_F(Import, AacInMp4EqualsFfmpegsPlainDecode)
{
    const std::string dir = dshowtest::TempDir();
    const std::string m4a = dir + "/tone.m4a", f32 = dir + "/tone.f32";
    ASSERT_EQ(dshowtest::Shell("ffmpeg -v quiet -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2 "
                               "-c:a aac -b:a 128k -y " +
                               m4a),
              0);
    ASSERT_EQ(dshowtest::Shell("ffmpeg -v quiet -i " + m4a + " -f f32le -y " + f32), 0);
    const std::vector<BYTE> bytes = dshowtest::ReadFile(f32);
    std::vector<float> want(bytes.size() / 4);
    std::memcpy(want.data(), bytes.data(), want.size() * 4);
    ASSERT_GT(want.size(), 80000u);
    // Twice: the second run of a filter restarts the stream, which must not drop the priming.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Result r = ImportFile(m4a);
        ASSERT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.channels, 2);
        ASSERT_EQ(r.samples.size(), want.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            differ += r.samples[i] != want[i];
        EXPECT_EQ(differ, 0u);
    }
}

// Damaged files keep every frame that decodes, as ffmpeg decodes them, and the task says the
// file was damaged with a success code of its own instead of failing or dropping audio.
TEST_F(Import, DamagedFilesKeepEveryFrameThatDecodes)
{
    const std::string dir = dshowtest::TempDir();
    struct Case {
        const char* name;
        std::string make; // F stands for the file
        std::function<void(std::vector<BYTE>&)> damage;
        HRESULT task;
    };
    const Case cases[] = {
        // A crashed recorder's WAV: 11025 frames, cut in the middle of the last one.
        {"cut.wav", "sox -D -n -r 44100 -c 2 -b 16 F synth 0.25 sine 440 vol 0.5",
         [](std::vector<BYTE>& b) { b.resize(b.size() - 2); }, QUILLON_S_DAMAGED_SOURCE},
        // One FLAC frame with damaged bytes in its middle, under a name the FLAC import does not
        // take, so the media graph reads it.
        {"hit.fla", "sox -D -n -r 44100 -c 2 -b 16 -t flac F synth 2 sine 300-3000 vol 0.5",
         [](std::vector<BYTE>& b) {
             for (std::size_t i = 0; i < 64; ++i)
                 b[b.size() / 2 + i] ^= 0x5A;
         },
         QUILLON_S_DAMAGED_SOURCE},
        // IMA ADPCM cut in the middle of a block.
        {"cut_adpcm.wav", "sox -D -n -r 44100 -c 2 -e ima-adpcm F synth 1 sine 440 vol 0.5",
         [](std::vector<BYTE>& b) { b.resize(b.size() * 7 / 10); }, QUILLON_S_DAMAGED_SOURCE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name, raw = path + ".s16";
        std::string cmd = c.make;
        cmd.replace(cmd.find(" F"), 2, " " + path);
        ASSERT_EQ(dshowtest::Shell(cmd), 0);
        std::vector<BYTE> bytes = dshowtest::ReadFile(path);
        c.damage(bytes);
        fixture::Save(path, fixture::Bytes(bytes.begin(), bytes.end()));
        const std::vector<float> want = ReferenceS16("ffmpeg -v quiet -i " + path + " -f s16le -y " + raw, raw);
        ASSERT_FALSE(want.empty());
        Result r = ImportFile(path);
        EXPECT_EQ(r.task, c.task);
        ASSERT_EQ(r.hr, S_OK);
        ASSERT_EQ(r.samples.size(), want.size())
            << "frames: ffmpeg " << want.size() / 2 << ", pool " << r.samples.size() / 2;
        EXPECT_TRUE(r.samples == want);
    }
}

// FLAC files damaged right after a valid STREAMINFO, and other codecs cut or damaged the same
// way, all through the media graph: the task ends (a source that ends while the graph is still
// pausing, with nothing or little decoded, once left the task running for ever) and keeps every
// frame ffmpeg decodes from the same bytes. The damage is reported wherever the stream shows it:
// a decoder error, or a FLAC stream ending short of its STREAMINFO length. A cut MP3 or Ogg
// file ends on a whole frame or page, which the demuxers take as a plain end.
TEST_F(Import, DamagedStreamsEndWithEveryFrameThatDecodes)
{
    const std::string dir = dshowtest::TempDir();
    // Offsets in a FLAC file: the first frame follows the last metadata block.
    const auto firstFrame = [](const std::vector<BYTE>& b) {
        std::size_t pos = 4;
        for (;;) {
            const bool last = (b.at(pos) & 0x80) != 0;
            pos += 4 + ((std::size_t{b.at(pos + 1)} << 16) | (std::size_t{b.at(pos + 2)} << 8) | b.at(pos + 3));
            if (last)
                return pos;
        }
    };
    const auto secondFrame = [&](const std::vector<BYTE>& b) {
        std::size_t i = firstFrame(b) + 2;
        while (i + 1 < b.size() && !(b[i] == 0xFF && (b[i + 1] & 0xFE) == 0xF8))
            ++i;
        return i;
    };
    const std::string flac = "sox -D -n -r 44100 -c 2 -b 16 -t flac F synth 1 sine 300-3000 vol 0.5";
    struct Case {
        const char* name;
        std::string make; // F stands for the file
        std::function<void(std::vector<BYTE>&)> damage;
        bool pcm16; // compared as 16-bit samples, else as ffmpeg's float decode
        HRESULT task = QUILLON_S_DAMAGED_SOURCE;
    };
    const Case cases[] = {
        // The whole file, for contrast: its length is the one STREAMINFO states.
        {"whole.fla", flac, [](std::vector<BYTE>&) {}, true, S_OK},
        {"cut_first.fla", flac, [&](std::vector<BYTE>& b) { b.resize((firstFrame(b) + secondFrame(b)) / 2); }, true},
        {"cut_header.fla", flac, [&](std::vector<BYTE>& b) { b.resize(firstFrame(b) + 6); }, true},
        {"garbage.fla", flac,
         [&](std::vector<BYTE>& b) {
             b.resize(firstFrame(b));
             for (unsigned i = 0; i < 3000; ++i)
                 b.push_back(static_cast<BYTE>((i * 2654435761u) >> 13));
         },
         true},
        {"zeroed_first.fla", flac,
         [&](std::vector<BYTE>& b) {
             const std::size_t from = firstFrame(b), to = secondFrame(b);
             std::fill(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to), 0);
         },
         true},
        {"cut_later.fla", flac, [](std::vector<BYTE>& b) { b.resize(b.size() / 2 + 37); }, true},
        {"cut.mp3", "ffmpeg -v quiet -f lavfi -i sine=frequency=440:duration=1 -ac 2 -c:a libmp3lame -b:a 128k -y F",
         [](std::vector<BYTE>& b) { b.resize(b.size() * 6 / 10 + 17); }, false, S_OK},
        {"cut.ogg", "ffmpeg -v quiet -f lavfi -i sine=frequency=440:duration=3 -ac 2 -c:a libvorbis -y F",
         [](std::vector<BYTE>& b) { b.resize(b.size() * 6 / 10 + 17); }, false, S_OK},
        {"hit.aac", "ffmpeg -v quiet -f lavfi -i sine=frequency=440:duration=1 -ac 2 -c:a aac -b:a 128k -y F",
         [](std::vector<BYTE>& b) {
             for (std::size_t i = 0; i < 48; ++i)
                 b[b.size() / 2 + i] ^= 0x5A;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name, raw = path + ".raw";
        std::string cmd = c.make;
        cmd.replace(cmd.find(" F"), 2, " " + path);
        ASSERT_EQ(dshowtest::Shell(cmd), 0) << cmd;
        std::vector<BYTE> bytes = dshowtest::ReadFile(path);
        c.damage(bytes);
        fixture::Save(path, fixture::Bytes(bytes.begin(), bytes.end()));
        // ffmpeg fails when nothing decodes: no output file then, and no frames.
        unlink(raw.c_str());
        dshowtest::Shell("ffmpeg -v quiet -i " + path + (c.pcm16 ? " -f s16le -y " : " -f f32le -y ") + raw);
        const std::vector<BYTE> decoded = dshowtest::ReadFile(raw);
        std::vector<float> want(decoded.size() / (c.pcm16 ? 2 : 4));
        if (c.pcm16)
            engine::ConvertPcmToFloat(16, decoded.data(), want.size(), want.data());
        else
            std::memcpy(want.data(), decoded.data(), want.size() * 4);
        Result r = ImportFile(path, true);
        ASSERT_NE(r.task, E_ABORT) << "the import never ended";
        if (want.empty()) {
            // Nothing decoded: the damaged file is refused, never taken for an empty one.
            EXPECT_EQ(r.task, HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
            EXPECT_TRUE(r.samples.empty());
            continue;
        }
        EXPECT_EQ(r.task, c.task);
        ASSERT_EQ(r.hr, S_OK);
        ASSERT_EQ(r.samples.size(), want.size())
            << "frames: ffmpeg " << want.size() / 2 << ", pool " << r.samples.size() / 2;
        EXPECT_TRUE(r.samples == want);
    }
    // Where nothing decodes, the source ends at once, often while the graph is still pausing:
    // the task must end every time.
    for (int run = 0; run < 100; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Result r = ImportFile(dir + "/cut_first.fla", true);
        ASSERT_EQ(r.task, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << (r.task == E_ABORT ? "the import never ended" : "");
    }
}

// A file with no frames ends its source while the graph is still pausing: the task must end
// every time, not only when the end of stream happens to arrive after the graph runs.
TEST_F(Import, EmptyWavEndsEveryTimeWithNothingImported)
{
    const std::string path = dshowtest::TempDir() + "/empty.wav";
    ASSERT_EQ(dshowtest::Shell("sox -n -r 44100 -c 2 -b 16 " + path + " trim 0 0"), 0);
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        CComPtr<IImportFilter> filter = Choose(path);
        ASSERT_TRUE(filter);
        CComPtr<IAudioWriter> pool;
        ASSERT_EQ(
            CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter, reinterpret_cast<void**>(&pool)),
            S_OK);
        CComBSTR p = B(path);
        ASSERT_EQ(filter->Initialize(p, pool.p), S_OK);
        auto task = CComQIPtr<ICoreTask>(filter);
        ASSERT_EQ(task->Start(), S_OK);
        VARIANT_BOOL running = VARIANT_TRUE;
        HRESULT hr = E_FAIL;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (running != VARIANT_FALSE && std::chrono::steady_clock::now() < until) {
            hr = task->QueryIsTaskRunning(&running);
            if (running != VARIANT_FALSE)
                usleep(1000);
        }
        ASSERT_EQ(running, VARIANT_FALSE) << "the import of an empty file never ended";
        EXPECT_EQ(hr, S_OK);
        CComPtr<IAudioReader> stretch;
        if (CComQIPtr<IAudioPool>(pool)->CreateLastReader(&stretch) == S_OK) {
            LONGLONG frames = -1;
            stretch->GetSampleCount(&frames);
            EXPECT_EQ(frames, 0);
        }
    }
}

// Header fields never size the buffers: a 44-byte WAV that claims two billion frames a second is
// refused before anything is allocated (the child runs with a memory limit that the buffers of
// such a rate would pass), and a real high rate still imports with its byte rate in range.
TEST_F(Import, HeaderRatesBeyondRealAudioAreRefused)
{
    using namespace fixture;
    const std::string dir = dshowtest::TempDir();
    const std::string huge = dir + "/huge_rate.wav", high = dir + "/high_rate.wav";
    Save(huge, Wave({Fmt(2, 2000000000, 16), Chunk("data", {})}));
    Save(high, Wave({Fmt(2, 384000, 16), Chunk("data", Bytes(384000 * 4 / 10, 7))}));
    const int code = InChild(std::chrono::seconds(30), [&] {
#if !HARMOLITH_ADDRESS_SANITIZER
        // The sanitizer reserves its shadow memory as address space: no limit there.
        rlimit lim{};
        getrlimit(RLIMIT_AS, &lim);
        std::ifstream status("/proc/self/status");
        std::string line;
        long long vmKb = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0)
                vmKb = std::stoll(line.substr(7));
        lim.rlim_cur = static_cast<rlim_t>(vmKb * 1024 + (768LL << 20));
        setrlimit(RLIMIT_AS, &lim);
#endif
        CoInitialize(nullptr);
        Result refused = ImportFile(huge);
        if (SUCCEEDED(refused.hr))
            return 20;
        Result fine = ImportFile(high);
        if (fine.hr != S_OK || fine.rate != 384000 || fine.samples.size() != 384000 * 2 / 10)
            return 21;
        CComPtr<IImportFilter> filter = Choose(high);
        CComPtr<IAudioWriter> pool;
        CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter, reinterpret_cast<void**>(&pool));
        CComBSTR p = B(high);
        if (!filter || filter->Initialize(p, pool.p) != S_OK)
            return 22;
        LONG avg = 0;
        CComQIPtr<IExFormatInfo>(filter)->GetAvgBytesPerSec(&avg);
        return avg == 384000 * 4 ? 0 : 23;
    });
    EXPECT_EQ(code, 0);
}
