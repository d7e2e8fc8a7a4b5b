// The Media Foundation layer through its lazily bound entry points: start-up, the reader's
// answers to files it must refuse quickly (a FIFO among them), the depth it decodes to, and the
// types the sink writer refuses. The decoded and encoded audio itself is judged by ffmpeg in
// the engine's MPEG-4 tests.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "com/atl/base.h"
#include "com/runtime.h"
#include "mf/delayload.h"
#include "win/strings.h"

namespace {

// One directory for the whole run, made at the first call and shared by the tests, so their file
// names must differ. If it cannot be made, /tmp itself is used.
std::string Dir()
{
    static std::string dir = [] {
        // An array and not a literal, because mkdtemp writes the final name into it.
        char tmpl[] = "/tmp/mf-test.XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d != nullptr ? d : "/tmp");
    }();
    return dir;
}

// Returns the raw status from system, where 0 means the command succeeded; its output is thrown
// away.
int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Binds once and hands the same table to every test. The result can be null, so users assert on it
// before calling through it.
const mf::Api* Api()
{
    static const mf::Api* api = [] {
        // Loaded by path first, the library is then found by its name.
        EXPECT_NE(dlopen(MF_LIBRARY, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        return mf::Bind();
    }();
    return api;
}

// Starts the platform before each test and shuts it down after, so every start-up is paired and no
// count carries over to the next test.
class MediaFoundation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Api(), nullptr);
        ASSERT_EQ(Api()->MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    }
    void TearDown() override { Api()->MFShutdown(); }

    static HRESULT Open(const std::string& path, IMFSourceReader** reader)
    {
        return Api()->MFCreateSourceReaderFromURL(win::Utf8ToUtf16(path).c_str(), nullptr, reader);
    }

    // Builds an audio type in which a zero argument leaves its attribute out altogether. That lets
    // a test state a partial type, such as PCM with no rate or depth.
    static CComPtr<IMFMediaType> Type(const GUID& subtype, UINT32 rate, UINT32 channels, UINT32 bits,
                                      UINT32 avgBytes = 0)
    {
        CComPtr<IMFMediaType> t;
        EXPECT_EQ(Api()->MFCreateMediaType(&t), S_OK);
        t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        t->SetGUID(MF_MT_SUBTYPE, subtype);
        if (rate != 0)
            t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
        if (channels != 0)
            t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
        if (bits != 0)
            t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
        if (avgBytes != 0)
            t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, avgBytes);
        return t;
    }
};

// A plain test without the fixture, because it has to begin with the platform not started.
TEST(MediaFoundationStartup, CallsBeforeStartupAndAWrongVersionAreRefused)
{
    ASSERT_NE(Api(), nullptr);
    CComPtr<IMFSourceReader> reader;
    // The file does not exist either, so this code shows that the start-up check comes before the
    // file is looked for.
    EXPECT_EQ(Api()->MFCreateSourceReaderFromURL(u"/nonexistent.m4a", nullptr, &reader),
              MF_E_PLATFORM_NOT_INITIALIZED);
    CComPtr<IMFSinkWriter> writer;
    EXPECT_EQ(Api()->MFCreateSinkWriterFromURL(u"/tmp/x.m4a", nullptr, nullptr, &writer),
              MF_E_PLATFORM_NOT_INITIALIZED);
    // A refused version must not count as a start-up; otherwise the two shutdowns below would not
    // bring the platform back to its unstarted state.
    EXPECT_EQ(Api()->MFStartup(0x10070, MFSTARTUP_FULL), MF_E_BAD_STARTUP_VERSION);
    // Counted: one shutdown per start-up.
    ASSERT_EQ(Api()->MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    ASSERT_EQ(Api()->MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    Api()->MFShutdown();
    // After two start-ups and one shutdown the platform is still running, so the call gets as far
    // as the missing file.
    EXPECT_EQ(Api()->MFCreateSourceReaderFromURL(u"/nonexistent.m4a", nullptr, &reader),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    Api()->MFShutdown();
    EXPECT_EQ(Api()->MFCreateSourceReaderFromURL(u"/nonexistent.m4a", nullptr, &reader),
              MF_E_PLATFORM_NOT_INITIALIZED);
}

// Each case must fail in the open call itself, with its own code and without giving out a reader.
TEST_F(MediaFoundation, FilesTheReaderRefusesAtOnce)
{
    const std::string fifo = Dir() + "/fifo.m4a", garbage = Dir() + "/garbage.m4a", empty = Dir() + "/empty.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Five thousand equal letters under an .m4a name: the extension alone must not get a file
    // accepted.
    std::ofstream(garbage) << std::string(5000, 'G');
    // Opening the stream and closing it creates a file of length zero.
    std::ofstream(empty).close();
    struct Case {
        std::string path;
        HRESULT expected;
    } cases[] = {
        {Dir() + "/missing.m4a", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {Dir(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
        {fifo, HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)}, // never opened, so never waits for a writer
        {garbage, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        {empty, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CComPtr<IMFSourceReader> reader;
        EXPECT_EQ(Open(c.path, &reader), c.expected);
        EXPECT_FALSE(reader);
    }
}

TEST_F(MediaFoundation, ReaderKeepsTheSourceDepthAndRefusesOthers)
{
    // The depth expected for each codec. The 24-bit sources, PCM and ALAC, decode to 32-bit values
    // and are reported as 24; AAC decodes to floating point and is reported as 16.
    struct Case {
        const char* name;
        const char* codec;
        UINT32 bits;
    } cases[] = {{"s24.mov", "pcm_s24le", 24}, {"alac24.m4a", "alac -sample_fmt s32p", 24},
                 {"lossy.m4a", "aac", 16}, {"u8.mov", "pcm_u8", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Dir() + "/" + c.name;
        // Needs an ffmpeg program on the path. It makes half a second of stereo at 48000 Hz, which
        // is 24000 frames.
        ASSERT_EQ(Shell(std::string("ffmpeg -y -f lavfi -i sine=f=440:r=48000:d=0.5 -ac 2 -c:a ") + c.codec + " " +
                        path),
                  0);
        CComPtr<IMFSourceReader> reader;
        ASSERT_EQ(Open(path, &reader), S_OK);
        // States only audio and PCM, so it fits any of the sources and leaves the depth to the
        // reader.
        CComPtr<IMFMediaType> pcm = Type(MFAudioFormat_PCM, 0, 0, 0);
        ASSERT_EQ(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, nullptr, pcm), S_OK);
        CComPtr<IMFMediaType> current;
        ASSERT_EQ(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, &current), S_OK);
        WAVEFORMATEX* wfx = nullptr;
        ASSERT_EQ(Api()->MFCreateWaveFormatExFromMFMediaType(current, &wfx, nullptr, 0), S_OK);
        EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(wfx->wBitsPerSample, c.bits);
        EXPECT_EQ(wfx->nSamplesPerSec, 48000u);
        EXPECT_EQ(wfx->nChannels, 2);
        // Two channels at the source's depth: 6 bytes for 24 bits, 4 for 16 and 2 for 8.
        EXPECT_EQ(wfx->nBlockAlign, 2 * c.bits / 8);
        // The caller owns the structure. The checks before this are EXPECTs, which let the test go
        // on and reach the free.
        CoTaskMemFree(wfx);
        // Another depth, rate or a compressed output is not converted to.
        EXPECT_EQ(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, nullptr,
                                              Type(MFAudioFormat_PCM, 0, 0, c.bits == 8 ? 16 : 8)),
                  MF_E_INVALIDMEDIATYPE);
        EXPECT_EQ(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, nullptr,
                                              Type(MFAudioFormat_PCM, 44100, 0, 0)),
                  MF_E_INVALIDMEDIATYPE);
        // A compressed subtype is refused even though the AAC case's own source is AAC, since the
        // reader gives out PCM only.
        EXPECT_EQ(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, nullptr,
                                              Type(MFAudioFormat_AAC, 0, 0, 0)),
                  MF_E_INVALIDMEDIATYPE);
        // The file holds a single stream, so index 3 names nothing; the type itself was accepted
        // above.
        EXPECT_EQ(reader->SetCurrentMediaType(3, nullptr, pcm), MF_E_INVALIDSTREAMNUMBER);
        // Samples of whole frames until the end, which then stays.
        DWORD flags = 0;
        // Adds up the sample lengths to compare with the length of the tone.
        std::uint64_t bytes = 0;
        // The bound turns a reader that never ends into a failed check below instead of a test
        // that hangs.
        for (int i = 0; i < 10000 && !(flags & MF_SOURCE_READERF_ENDOFSTREAM); ++i) {
            CComPtr<IMFSample> s;
            ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, nullptr, &s), S_OK);
            // The call that reports the end brings no sample, so the pointer is tested before use.
            if (s) {
                DWORD n = 0;
                s->GetTotalLength(&n);
                EXPECT_EQ(n % (2 * c.bits / 8), 0u);
                bytes += n;
            }
        }
        EXPECT_TRUE(flags & MF_SOURCE_READERF_ENDOFSTREAM);
        // A lower bound, as a lossy codec may give more than went in. For 24 bits it is 24000 × 2
        // × 24 / 8 = 144000 bytes.
        EXPECT_GE(bytes, 24000u * 2 * c.bits / 8);
        CComPtr<IMFSample> none;
        // Reading past the end is not an error: it succeeds again with the same flag and no
        // sample.
        EXPECT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, nullptr, &none), S_OK);
        EXPECT_EQ(flags, MF_SOURCE_READERF_ENDOFSTREAM);
        EXPECT_FALSE(none);
    }
}

// Checks the output types, the input types against an accepted output, the target paths and the
// order of calls, and finishes by writing one small file.
TEST_F(MediaFoundation, SinkWriterRefusesWhatTheEncoderCannotTake)
{
    const std::string path = Dir() + "/w.m4a";
    struct Case {
        const char* name;
        GUID subtype;
        UINT32 rate, channels, avgBytes;
        HRESULT expected;
    } outputs[] = {
        {"AAC at 44.1 kHz stereo", MFAudioFormat_AAC, 44100, 2, 16000, S_OK},
        {"AAC at 48 kHz, 6 channels", MFAudioFormat_AAC, 48000, 6, 24000, S_OK},
        {"PCM output", MFAudioFormat_PCM, 44100, 2, 16000, MF_E_INVALIDMEDIATYPE},
        {"32 kHz output", MFAudioFormat_AAC, 32000, 2, 16000, MF_E_INVALIDMEDIATYPE},
        {"3 channels", MFAudioFormat_AAC, 44100, 3, 16000, MF_E_INVALIDMEDIATYPE},
        {"no bit rate", MFAudioFormat_AAC, 44100, 2, 0, MF_E_INVALIDMEDIATYPE},
    };
    // Every case gets a new writer on the same path. None of them begins writing, so only the
    // answers to the types are judged.
    for (const Case& c : outputs) {
        SCOPED_TRACE(c.name);
        CComPtr<IMFSinkWriter> w;
        ASSERT_EQ(Api()->MFCreateSinkWriterFromURL(win::Utf8ToUtf16(path).c_str(), nullptr, nullptr, &w), S_OK);
        // Starts at a value AddStream never gives, so the check for 0 below shows that it was
        // really written.
        DWORD index = 9;
        EXPECT_EQ(w->AddStream(Type(c.subtype, c.rate, c.channels, 16, c.avgBytes), &index), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(index, 0u);
            // The input keeps the channel count and 16 bits; any rate is resampled.
            EXPECT_EQ(w->SetInputMediaType(0, Type(MFAudioFormat_PCM, 32000, c.channels + 1, 16), nullptr),
                      MF_E_INVALIDMEDIATYPE);
            // The rate and channels are right here, so only the 24-bit depth can cause the
            // refusal.
            EXPECT_EQ(w->SetInputMediaType(0, Type(MFAudioFormat_PCM, 32000, c.channels, 24), nullptr),
                      MF_E_INVALIDMEDIATYPE);
            EXPECT_EQ(w->SetInputMediaType(0, Type(MFAudioFormat_PCM, 32000, c.channels, 16), nullptr), S_OK);
            // The type is the one just accepted; only the stream index is wrong.
            EXPECT_EQ(w->SetInputMediaType(1, Type(MFAudioFormat_PCM, 32000, c.channels, 16), nullptr),
                      MF_E_INVALIDSTREAMNUMBER);
        }
    }
    // The container comes from the extension; a folder or FIFO is never opened for writing.
    const std::string fifo = Dir() + "/out-fifo.m4a";
    // The FIFO carries a supported extension, so the refusal has to come from the kind of file and
    // not from its name.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, HRESULT> targets[] = {
        {Dir() + "/w.wav", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        {Dir() + "/noext", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        {fifo, HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)},
        {Dir() + "/missing/w.m4a", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    // The first two targets fail on their extension, the others when the file is to be opened.
    for (const auto& [target, expected] : targets) {
        SCOPED_TRACE(target);
        CComPtr<IMFSinkWriter> w;
        EXPECT_EQ(Api()->MFCreateSinkWriterFromURL(win::Utf8ToUtf16(target).c_str(), nullptr, nullptr, &w),
                  expected);
    }
    // Writing before BeginWriting, or finalizing twice, is out of order.
    CComPtr<IMFSinkWriter> w;
    ASSERT_EQ(Api()->MFCreateSinkWriterFromURL(win::Utf8ToUtf16(path).c_str(), nullptr, nullptr, &w), S_OK);
    DWORD index = 0;
    // 12000 bytes per second asks the encoder for 96000 bits per second, in mono.
    ASSERT_EQ(w->AddStream(Type(MFAudioFormat_AAC, 44100, 1, 16, 12000), &index), S_OK);
    ASSERT_EQ(w->SetInputMediaType(index, Type(MFAudioFormat_PCM, 44100, 1, 16), nullptr), S_OK);
    CComPtr<IMFSample> s;
    ASSERT_EQ(Api()->MFCreateSample(&s), S_OK);
    CComPtr<IMFMediaBuffer> b;
    // Room for 4410 mono frames of 16 bits, a tenth of a second at 44100 Hz.
    ASSERT_EQ(Api()->MFCreateMemoryBuffer(4410 * 2, &b), S_OK);
    // One byte more than the buffer holds must be refused.
    EXPECT_EQ(b->SetCurrentLength(4410 * 2 + 1), E_INVALIDARG);
    ASSERT_EQ(b->SetCurrentLength(4410 * 2), S_OK);
    s->AddBuffer(b);
    // Stream and input type are already set, so only the missing BeginWriting can be the cause.
    // The same sample is accepted after it.
    EXPECT_EQ(w->WriteSample(index, s), MF_E_INVALIDREQUEST);
    ASSERT_EQ(w->BeginWriting(), S_OK);
    EXPECT_EQ(w->WriteSample(index, s), S_OK);
    // Input and output rates are equal, so 4410 frames are to be encoded: four of 1024 and a last
    // one of 314.
    EXPECT_EQ(w->Finalize(), S_OK);
    EXPECT_EQ(w->Finalize(), MF_E_INVALIDREQUEST);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Shows only that more than a token amount reached the disk; the audio is not decoded here.
    EXPECT_GT(st.st_size, 100);
}

} // namespace
