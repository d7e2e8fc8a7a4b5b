// The encoder library through its entry points, loaded by path as a caller loads it: the record's
// fields refused where an MPEG Layer III stream cannot have them, chunk sizes, handles, and the
// Info frame written into the file, judged by ffprobe and ffmpeg (exact length after decoding).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lame_enc/lame_enc.h"

namespace {

// The entry points as function pointers. They start out null and stay null when the library cannot
// be loaded, so a test has to check one before calling through it.
struct Api {
    BEINITSTREAM init = nullptr;
    BEENCODECHUNK encode = nullptr;
    BEDEINITSTREAM deinit = nullptr;
    BECLOSESTREAM close = nullptr;
    BEWRITEVBRHEADER vbr = nullptr;
    BEVERSION version = nullptr;
};

const Api& Lib()
{
    // Loaded once, at the first call, and shared by all tests. The handle is not closed, so the
    // pointers stay valid until the process ends.
    static const Api api = [] {
        Api a;
        // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test, and
        // RTLD_LOCAL keeps the library's symbols out of later lookups.
        void* h = dlopen(LAME_ENC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            return a;
        a.init = reinterpret_cast<BEINITSTREAM>(dlsym(h, "beInitStream"));
        a.encode = reinterpret_cast<BEENCODECHUNK>(dlsym(h, "beEncodeChunk"));
        a.deinit = reinterpret_cast<BEDEINITSTREAM>(dlsym(h, "beDeinitStream"));
        a.close = reinterpret_cast<BECLOSESTREAM>(dlsym(h, "beCloseStream"));
        a.vbr = reinterpret_cast<BEWRITEVBRHEADER>(dlsym(h, "beWriteVBRHeader"));
        a.version = reinterpret_cast<BEVERSION>(dlsym(h, "beVersion"));
        return a;
    }();
    return api;
}

// A record the library accepts as it stands: constant bit rate, with an Info frame. Tests change
// single fields of it, so a refusal can be traced to the field they changed.
BE_CONFIG Config(std::uint32_t rate = 44100, std::int32_t mode = BE_MP3_MODE_JSTEREO, std::uint32_t bitrate = 128)
{
    BE_CONFIG c;
    // Zero is a working value for the fields not set below: no VBR, no resampling, no emphasis. A
    // zero nQuality fails the library's check-byte test (0 is not the complement of 0), so the
    // encoder's own quality setting is kept.
    std::memset(&c, 0, sizeof c);
    c.dwConfig = BE_CONFIG_LAME;
    c.dwStructVersion = 1;
    c.dwStructSize = sizeof c;
    c.dwSampleRate = rate;
    c.nMode = mode;
    c.dwBitrate = bitrate;
    // Read only when VBR is on, which is why a constant 320 kbit/s stream passes with this lower
    // maximum.
    c.dwMaxBitrate = 256;
    // Validate refuses any preset but -1, so a zeroed field would not do.
    c.nPreset = -1;
    c.dwMpegVersion = MPEG1;
    c.bOriginal = 1;
    c.bWriteVBRHeader = 1;
    c.nVBRQuality = 5;
    return c;
}

// The process id keeps test runs that go on at the same time from sharing files.
std::string TempPath(const std::string& name)
{
    const char* t = std::getenv("TMPDIR");
    return std::string(t != nullptr ? t : "/tmp") + "/lame_enc_test_" + std::to_string(getpid()) + "_" + name;
}

// What a shell command prints on stdout. Its stderr and exit status are dropped, so a tool that is
// missing or fails shows up as empty or short text in the caller's comparison.
std::string Output(const std::string& cmd)
{
    std::string out;
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// A file that cannot be opened reads as empty, the same as a file of no bytes.
std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::vector<std::uint8_t> b;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        std::uint8_t buf[65536];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            b.insert(b.end(), buf, buf + n);
        fclose(f);
    }
    return b;
}

// Encodes `frames` frames of a 1 kHz tone into `path` in chunks of the stream's size, then
// writes the Info frame; the status of the first call that failed.
BE_ERR EncodeTone(BE_CONFIG c, const std::string& path, long frames)
{
    const Api& a = Lib();
    std::uint32_t samples = 0, bufferSize = 0;
    HBE_STREAM h = 0;
    if (BE_ERR e = a.init(&c, &samples, &bufferSize, &h); e != BE_ERR_SUCCESSFUL)
        return e;
    // The stream's chunk size counts samples over all channels, 2304 for MPEG-1 stereo, so it is
    // divided by this to count frames.
    const int channels = c.nMode == BE_MP3_MODE_MONO ? 1 : 2;
    std::vector<std::int16_t> pcm(samples);
    std::vector<std::uint8_t> out(bufferSize);
    FILE* f = fopen(path.c_str(), "wb");
    long done = 0;
    BE_ERR e = BE_ERR_SUCCESSFUL;
    while (done < frames && e == BE_ERR_SUCCESSFUL) {
        // The last chunk may be short. 132423 stereo frames make 114 chunks of 1152 and one of
        // 1095, which is passed on as 2190 samples.
        const long n = std::min<long>(frames - done, samples / channels);
        // The phase runs on from the frames already done, so the tone has no jump between chunks.
        for (long i = 0; i < n; ++i)
            for (int ch = 0; ch < channels; ++ch)
                pcm[i * channels + ch] =
                    static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * (done + i) / c.dwSampleRate));
        // Reset for each chunk because the library sets it only on success; after a failed call
        // the write below then adds nothing.
        std::uint32_t written = 0;
        e = a.encode(h, static_cast<std::uint32_t>(n * channels), pcm.data(), out.data(), &written);
        fwrite(out.data(), 1, written, f);
        done += n;
    }
    std::uint32_t written = 0;
    // The flush returns what the encoder still holds and marks the stream flushed. Without that
    // mark, closing keeps no Info frame.
    if (e == BE_ERR_SUCCESSFUL)
        e = a.deinit(h, out.data(), &written);
    fwrite(out.data(), 1, written, f);
    // Closed before the Info frame is written, because the library opens the path itself and must
    // find the first frame on disk, not in this buffer.
    fclose(f);
    // Runs after a failed encode too, so the handle's slot is freed. It also keeps the Info frame
    // for this thread, so the header call has to come later and on the same thread.
    a.close(h);
    if (e == BE_ERR_SUCCESSFUL && c.bWriteVBRHeader != 0)
        e = a.vbr(path.c_str());
    return e;
}

TEST(LameEnc, RefusesWhatNoLayerIIIStreamCanBe)
{
    // Stops here when the library did not load, before a null pointer is called.
    ASSERT_NE(Lib().init, nullptr);
    struct Case {
        const char* name;
        std::function<void(BE_CONFIG&)> change;
        BE_ERR expected;
    };
    const Case cases[] = {
        {"another layout", [](BE_CONFIG& c) { c.dwConfig = 0; }, BE_ERR_INVALID_FORMAT},
        {"short record", [](BE_CONFIG& c) { c.dwStructSize = 330; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"rate 0", [](BE_CONFIG& c) { c.dwSampleRate = 0; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"mode 4", [](BE_CONFIG& c) { c.nMode = 4; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"version 2", [](BE_CONFIG& c) { c.dwMpegVersion = 2; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"100 kbit/s", [](BE_CONFIG& c) { c.dwBitrate = 100; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"0 kbit/s", [](BE_CONFIG& c) { c.dwBitrate = 0; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"MPEG-2 rate at MPEG-1", [](BE_CONFIG& c) { c.dwReSampleRate = 22050; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"preset", [](BE_CONFIG& c) { c.nPreset = 5; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"emphasis 2", [](BE_CONFIG& c) { c.dwEmphasis = 2; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"VBR quality 42",
         [](BE_CONFIG& c) {
             // The VBR fields are checked only while VBR is on, so the flag must be set for the
             // bad quality to count.
             c.bEnableVBR = 1;
             c.nVBRQuality = 42;
         },
         BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"VBR minimum above maximum",
         [](BE_CONFIG& c) {
             c.bEnableVBR = 1;
             // Both rates are valid for MPEG-1, which leaves their order as the only reason to
             // refuse.
             c.dwBitrate = 320;
             c.dwMaxBitrate = 128;
         },
         BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"VBR method 9",
         [](BE_CONFIG& c) {
             c.bEnableVBR = 1;
             c.nVbrMethod = 9;
         },
         BE_ERR_INVALID_FORMAT_PARAMETERS},
        {"joint stereo 128", [](BE_CONFIG&) {}, BE_ERR_SUCCESSFUL},
        {"mono 32 kHz",
         [](BE_CONFIG& c) {
             c.nMode = BE_MP3_MODE_MONO;
             c.dwSampleRate = 32000;
         },
         BE_ERR_SUCCESSFUL},
        {"VBR 2",
         [](BE_CONFIG& c) {
             c.bEnableVBR = 1;
             c.nVBRQuality = 2;
         },
         BE_ERR_SUCCESSFUL},
        {"MPEG-2 at 22.05 kHz",
         [](BE_CONFIG& c) {
             // The version selects the tables of rates and bit rates. As MPEG-2 the stream keeps
             // 22050 Hz; as MPEG-1 the same input would be raised to 32000 Hz.
             c.dwMpegVersion = MPEG2;
             c.dwSampleRate = 22050;
             c.dwBitrate = 64;
         },
         BE_ERR_SUCCESSFUL},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh record for each case, so no change carries over to the next.
        BE_CONFIG c = Config();
        k.change(c);
        std::uint32_t samples = 0, size = 0;
        HBE_STREAM h = 0;
        ASSERT_EQ(Lib().init(&c, &samples, &size, &h), k.expected);
        if (k.expected != BE_ERR_SUCCESSFUL)
            continue;
        const std::uint32_t channels = c.nMode == BE_MP3_MODE_MONO ? 1 : 2;
        // One chunk is one MPEG frame over all channels: 2304 samples for MPEG-1 stereo, 1152 for
        // mono, and 1152 for MPEG-2 stereo.
        EXPECT_EQ(samples, (c.dwMpegVersion == MPEG1 ? 1152u : 576u) * channels);
        // 7200 is the fixed part of the bound. The frame adds a quarter more than its own length,
        // giving 8640 bytes for 1152 samples and 7920 for 576.
        EXPECT_GE(size, 7200u);
        EXPECT_NE(h, 0u);
        EXPECT_EQ(Lib().close(h), BE_ERR_SUCCESSFUL);
    }
    std::uint32_t samples = 0, size = 0;
    HBE_STREAM h = 0;
    EXPECT_NE(Lib().init(nullptr, &samples, &size, &h), BE_ERR_SUCCESSFUL);
}

TEST(LameEnc, ChunksAndHandlesAreChecked)
{
    BE_CONFIG c = Config();
    std::uint32_t samples = 0, size = 0;
    HBE_STREAM h = 0;
    ASSERT_EQ(Lib().init(&c, &samples, &size, &h), BE_ERR_SUCCESSFUL);
    // Two samples more than a chunk, so the oversized call below names only memory that exists.
    std::vector<std::int16_t> pcm(samples + 2);
    std::vector<std::uint8_t> out(size);
    std::uint32_t n = 0;
    // Two extra samples are still a whole stereo frame, so only the size limit can refuse them.
    EXPECT_EQ(Lib().encode(h, samples + 2, pcm.data(), out.data(), &n), BE_ERR_INVALID_FORMAT_PARAMETERS)
        << "more than one chunk";
    EXPECT_EQ(Lib().encode(h, 3, pcm.data(), out.data(), &n), BE_ERR_INVALID_FORMAT_PARAMETERS)
        << "half a stereo frame";
    EXPECT_EQ(Lib().encode(h, samples, nullptr, out.data(), &n), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(Lib().encode(h, samples, pcm.data(), out.data(), &n), BE_ERR_SUCCESSFUL);
    // Handles are given out from the lowest free slot, so with one stream open the next number has
    // no stream behind it.
    EXPECT_EQ(Lib().encode(h + 1, samples, pcm.data(), out.data(), &n), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(Lib().encode(0, samples, pcm.data(), out.data(), &n), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(Lib().encode(0x7FFFFFFF, samples, pcm.data(), out.data(), &n), BE_ERR_INVALID_HANDLE);
    // Flushing does not free the handle. The stream stays in the table until it is closed, so a
    // second flush is refused for its state and not as an unknown handle.
    EXPECT_EQ(Lib().deinit(h, out.data(), &n), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(Lib().deinit(h, out.data(), &n), BE_ERR_INVALID_FORMAT_PARAMETERS) << "flushed twice";
    EXPECT_EQ(Lib().close(h), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(Lib().close(h), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(Lib().encode(h, samples, pcm.data(), out.data(), &n), BE_ERR_INVALID_HANDLE);
}

// The Info frame makes the decoded length exact: ffmpeg drops the encoder's delay and padding
// that the frame records, for CBR, VBR and mono streams at the three MPEG-1 rates.
TEST(LameEnc, InfoFrameGivesTheExactLength)
{
    struct Case {
        std::uint32_t rate;
        std::int32_t mode;
        std::uint32_t bitrate;
        int vbr;
        int quality;
    };
    const Case cases[] = {{44100, BE_MP3_MODE_JSTEREO, 128, 0, 5},
                          {48000, BE_MP3_MODE_STEREO, 320, 0, 5},
                          {44100, BE_MP3_MODE_JSTEREO, 128, 1, 2},
                          {32000, BE_MP3_MODE_MONO, 64, 1, 5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.rate) + " mode " + std::to_string(k.mode) + " vbr " + std::to_string(k.vbr));
        BE_CONFIG c = Config(k.rate, k.mode, k.bitrate);
        c.bEnableVBR = k.vbr;
        c.nVBRQuality = k.quality;
        // The 123 extra frames keep the length off a multiple of 1152. At 44100 Hz the last chunk
        // holds 1095 frames, so the decoded length is right only if the padding is dropped.
        const long frames = static_cast<long>(k.rate) * 3 + 123;
        const std::string path = TempPath("tone.mp3");
        ASSERT_EQ(EncodeTone(c, path, frames), BE_ERR_SUCCESSFUL);
        const std::string probe =
            Output("ffprobe -v error -show_entries stream=sample_rate,channels,codec_name -of csv=p=0 " + path);
        // ffprobe prints the fields in its own order, codec name first, not in the order asked
        // for.
        EXPECT_EQ(probe, "mp3," + std::to_string(k.rate) + "," + (k.mode == BE_MP3_MODE_MONO ? "1" : "2") + "\n");
        const std::string raw = Output("ffmpeg -v error -i " + path + " -f s16le -");
        const long channels = k.mode == BE_MP3_MODE_MONO ? 1 : 2;
        // Two bytes for each sample of each channel: 132423 stereo frames decode to 529692 bytes.
        EXPECT_EQ(static_cast<long>(raw.size()) / (2 * channels), frames);
        const std::vector<std::uint8_t> b = ReadAll(path);
        ASSERT_GT(b.size(), 200u);
        const std::string first(b.begin(), b.begin() + 200);
        // LAME writes "Info" for constant and "Xing" for variable bit rate. The mark follows the
        // frame header and side information, well inside the first 200 bytes.
        EXPECT_TRUE(first.find("Info") != std::string::npos || first.find("Xing") != std::string::npos);
        unlink(path.c_str());
    }
}

// The Info frame goes only into the file the stream wrote: another file, one that is not there,
// a folder, or a second call after it was used are refused and nothing is written.
TEST(LameEnc, InfoFrameGoesOnlyIntoItsOwnFile)
{
    BE_CONFIG c = Config();
    c.bWriteVBRHeader = 0;
    const std::string other = TempPath("other.bin");
    {
        FILE* f = fopen(other.c_str(), "wb");
        // Longer than the largest Info frame the library keeps (2880 bytes), so a refusal comes
        // from comparing headers and not from a short read.
        std::vector<std::uint8_t> junk(4096, 0x5A);
        fwrite(junk.data(), 1, junk.size(), f);
        fclose(f);
    }
    // With no frame kept, the library returns before it opens the file.
    EXPECT_EQ(Lib().vbr(other.c_str()), BE_ERR_INVALID_FORMAT_PARAMETERS) << "no stream closed yet";
    c.bWriteVBRHeader = 1;
    const std::string path = TempPath("own.mp3");
    ASSERT_EQ(EncodeTone(c, path, 44100), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(Lib().vbr(path.c_str()), BE_ERR_INVALID_FORMAT_PARAMETERS) << "the frame is used once";
    // A second stream's frame is refused by a file whose first frame is not its placeholder.
    std::uint32_t samples = 0, size = 0;
    HBE_STREAM h = 0;
    ASSERT_EQ(Lib().init(&c, &samples, &size, &h), BE_ERR_SUCCESSFUL);
    std::vector<std::uint8_t> out(size);
    std::uint32_t n = 0;
    // No audio is encoded. The flush alone lets the close that follows look for an Info frame to
    // keep.
    ASSERT_EQ(Lib().deinit(h, out.data(), &n), BE_ERR_SUCCESSFUL);
    ASSERT_EQ(Lib().close(h), BE_ERR_SUCCESSFUL);
    const std::vector<std::uint8_t> before = ReadAll(other);
    // A refused call does not use up the kept frame; only a successful write clears it, so the
    // calls below still get as far as opening their paths.
    EXPECT_EQ(Lib().vbr(other.c_str()), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(ReadAll(other), before);
    EXPECT_EQ(Lib().vbr(TempPath("missing.mp3").c_str()), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(access(TempPath("missing.mp3").c_str(), F_OK), -1) << "never created";
    const char* dir = std::getenv("TMPDIR");
    EXPECT_EQ(Lib().vbr(dir != nullptr ? dir : "/tmp"), BE_ERR_INVALID_FORMAT_PARAMETERS);
    unlink(other.c_str());
    unlink(path.c_str());
}

} // namespace
