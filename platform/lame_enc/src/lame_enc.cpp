// The MP3 encoder library over libmp3lame: the published seven entry points and the packed
// configuration record, so the export bridge loads it by name as it would load any encoder
// of that interface. README.md beside this folder says how each field maps onto libmp3lame.
#include "lame_enc/lame_enc.h"

#include <fcntl.h>
#include <lame/lame.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Stream {
    lame_global_flags* flags = nullptr;
    int channels = 0;
    std::uint32_t samples = 0; // per chunk, all channels
    std::uint32_t bufferSize = 0;
    bool writeTag = false;
    bool flushed = false;
};

// Open streams by handle (index + 1). A handle is never an address, so a stale or made-up
// one is refused instead of followed.
constexpr std::size_t kMaxStreams = 64;
std::mutex g_lock;
std::array<std::unique_ptr<Stream>, kMaxStreams> g_streams;

// The Info frame of the stream this thread closed last, for beWriteVBRHeader.
thread_local std::vector<std::uint8_t> t_lastTag;

Stream* Find(HBE_STREAM h)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (h == 0 || h > kMaxStreams)
        return nullptr;
    return g_streams[h - 1].get();
}

constexpr std::uint32_t kMpeg1Rates[] = {32000, 44100, 48000};
constexpr std::uint32_t kMpeg2Rates[] = {16000, 22050, 24000};
constexpr std::uint32_t kMpeg1Bitrates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::uint32_t kMpeg2Bitrates[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

template <std::size_t N> bool In(const std::uint32_t (&list)[N], std::uint32_t v)
{
    return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// The output rate of a version for an input rate: the input's own when the version has it,
// else the version's next rate above it (its highest for inputs above all of them).
template <std::size_t N> std::uint32_t OutputRate(const std::uint32_t (&list)[N], std::uint32_t in)
{
    for (std::uint32_t r : list)
        if (r >= in)
            return r;
    return list[N - 1];
}

// What the record asks, checked against what an MPEG-1 or MPEG-2 Layer III stream can be.
// The answer is the stream's output rate, or 0 when a field is out of range.
std::uint32_t Validate(const BE_CONFIG& c)
{
    if (c.dwSampleRate == 0 || c.dwSampleRate > 192000)
        return 0;
    if (c.nMode < BE_MP3_MODE_STEREO || c.nMode > BE_MP3_MODE_MONO)
        return 0;
    if (c.dwMpegVersion != MPEG1 && c.dwMpegVersion != MPEG2)
        return 0;
    if (c.nPreset != -1 || c.dwPsyModel != 0)
        return 0;
    if (c.dwEmphasis != 0 && c.dwEmphasis != 1 && c.dwEmphasis != 3)
        return 0;
    const bool mpeg1 = c.dwMpegVersion == MPEG1;
    auto bitrateOk = [&](std::uint32_t b) { return mpeg1 ? In(kMpeg1Bitrates, b) : In(kMpeg2Bitrates, b); };
    if (!bitrateOk(c.dwBitrate))
        return 0;
    if (c.bEnableVBR != 0) {
        if (c.nVBRQuality < 0 || c.nVBRQuality > 9)
            return 0;
        if (!bitrateOk(c.dwMaxBitrate) || c.dwMaxBitrate < c.dwBitrate)
            return 0;
        if (c.nVbrMethod < VBR_METHOD_NONE || c.nVbrMethod > VBR_METHOD_ABR)
            return 0;
        if (c.nVbrMethod == VBR_METHOD_ABR && (c.dwVbrAbr_bps < 8000 || c.dwVbrAbr_bps > 320000))
            return 0;
    }
    if (c.dwReSampleRate != 0)
        return (mpeg1 ? In(kMpeg1Rates, c.dwReSampleRate) : In(kMpeg2Rates, c.dwReSampleRate)) ? c.dwReSampleRate : 0;
    return mpeg1 ? OutputRate(kMpeg1Rates, c.dwSampleRate) : OutputRate(kMpeg2Rates, c.dwSampleRate);
}

MPEG_mode Mode(std::int32_t m)
{
    switch (m) {
    case BE_MP3_MODE_JSTEREO: return JOINT_STEREO;
    case BE_MP3_MODE_DUALCHANNEL: return DUAL_CHANNEL;
    case BE_MP3_MODE_MONO: return MONO;
    default: return STEREO;
    }
}

vbr_mode VbrMode(std::int32_t method)
{
    switch (method) {
    case VBR_METHOD_OLD: return vbr_rh;
    case VBR_METHOD_ABR: return vbr_abr;
    default: return vbr_mtrh;
    }
}

BE_ERR Configure(lame_global_flags* f, const BE_CONFIG& c, std::uint32_t outRate)
{
    lame_set_in_samplerate(f, static_cast<int>(c.dwSampleRate));
    lame_set_out_samplerate(f, static_cast<int>(outRate));
    lame_set_num_channels(f, c.nMode == BE_MP3_MODE_MONO ? 1 : 2);
    lame_set_mode(f, Mode(c.nMode));
    if (c.bEnableVBR != 0) {
        lame_set_VBR(f, VbrMode(c.nVbrMethod));
        lame_set_VBR_quality(f, static_cast<float>(c.nVBRQuality));
        lame_set_VBR_min_bitrate_kbps(f, static_cast<int>(c.dwBitrate));
        lame_set_VBR_max_bitrate_kbps(f, static_cast<int>(c.dwMaxBitrate));
        if (c.nVbrMethod == VBR_METHOD_ABR)
            lame_set_VBR_mean_bitrate_kbps(f, static_cast<int>(c.dwVbrAbr_bps / 1000));
    } else {
        lame_set_VBR(f, vbr_off);
        lame_set_brate(f, static_cast<int>(c.dwBitrate));
    }
    lame_set_emphasis(f, static_cast<int>(c.dwEmphasis));
    lame_set_extension(f, c.bPrivate != 0);
    lame_set_error_protection(f, c.bCRC != 0);
    lame_set_copyright(f, c.bCopyright != 0);
    lame_set_original(f, c.bOriginal != 0);
    lame_set_bWriteVbrTag(f, c.bWriteVBRHeader != 0);
    lame_set_disable_reservoir(f, c.bNoRes != 0);
    lame_set_strict_ISO(f, c.bStrictIso != 0);
    // The tags are the caller's: the encoder writes audio frames only.
    lame_set_write_id3tag_automatic(f, 0);
    const unsigned quality = c.nQuality & 0xFFu, check = (c.nQuality >> 8) & 0xFFu;
    if (quality == (~check & 0xFFu) && quality <= 9)
        lame_set_quality(f, static_cast<int>(quality));
    return lame_init_params(f) < 0 ? BE_ERR_INVALID_FORMAT_PARAMETERS : BE_ERR_SUCCESSFUL;
}

BE_ERR EncodeError(int code) { return code == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS; }

// Reads exactly n bytes at offset; false on a short file or an error.
bool ReadAt(int fd, std::uint8_t* buf, std::size_t n, off_t offset)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, buf + got, n - got, offset + static_cast<off_t>(got));
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool WriteAt(int fd, const std::uint8_t* buf, std::size_t n, off_t offset)
{
    std::size_t put = 0;
    while (put < n) {
        const ssize_t w = pwrite(fd, buf + put, n - put, offset + static_cast<off_t>(put));
        if (w <= 0)
            return false;
        put += static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

extern "C" {

BE_ERR beInitStream(PBE_CONFIG pbeConfig, std::uint32_t* dwSamples, std::uint32_t* dwBufferSize, PHBE_STREAM phbeStream)
{
    if (pbeConfig == nullptr || dwSamples == nullptr || dwBufferSize == nullptr || phbeStream == nullptr)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    BE_CONFIG c;
    std::memcpy(&c, pbeConfig, sizeof c);
    if (c.dwConfig != BE_CONFIG_LAME)
        return BE_ERR_INVALID_FORMAT;
    if (c.dwStructVersion < 1 || c.dwStructSize != sizeof(BE_CONFIG))
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const std::uint32_t outRate = Validate(c);
    if (outRate == 0)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    auto s = std::make_unique<Stream>();
    s->flags = lame_init();
    if (s->flags == nullptr)
        return BE_ERR_NO_MORE_HANDLES;
    if (const BE_ERR e = Configure(s->flags, c, outRate); e != BE_ERR_SUCCESSFUL) {
        lame_close(s->flags);
        return e;
    }
    s->channels = c.nMode == BE_MP3_MODE_MONO ? 1 : 2;
    const int frame = lame_get_framesize(s->flags);
    s->samples = static_cast<std::uint32_t>(frame * s->channels);
    // libmp3lame's worst case for n samples a channel: 1.25 n + 7200 bytes.
    s->bufferSize = static_cast<std::uint32_t>(frame + frame / 4 + 7200);
    s->writeTag = c.bWriteVBRHeader != 0;
    std::lock_guard<std::mutex> lock(g_lock);
    for (std::size_t i = 0; i < kMaxStreams; ++i)
        if (!g_streams[i]) {
            *dwSamples = s->samples;
            *dwBufferSize = s->bufferSize;
            g_streams[i] = std::move(s);
            *phbeStream = static_cast<HBE_STREAM>(i + 1);
            return BE_ERR_SUCCESSFUL;
        }
    lame_close(s->flags);
    return BE_ERR_NO_MORE_HANDLES;
}

BE_ERR beEncodeChunk(HBE_STREAM hbeStream, std::uint32_t nSamples, std::int16_t* pSamples, std::uint8_t* pOutput,
                     std::uint32_t* pdwOutput)
{
    Stream* s = Find(hbeStream);
    if (s == nullptr)
        return BE_ERR_INVALID_HANDLE;
    if (pOutput == nullptr || pdwOutput == nullptr || (nSamples > 0 && pSamples == nullptr) || s->flushed)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    if (nSamples > s->samples || nSamples % static_cast<std::uint32_t>(s->channels) != 0)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const int frames = static_cast<int>(nSamples / static_cast<std::uint32_t>(s->channels));
    const int size = static_cast<int>(s->bufferSize);
    const int n = s->channels == 2 ? lame_encode_buffer_interleaved(s->flags, pSamples, frames, pOutput, size)
                                   : lame_encode_buffer(s->flags, pSamples, pSamples, frames, pOutput, size);
    if (n < 0)
        return EncodeError(n);
    *pdwOutput = static_cast<std::uint32_t>(n);
    return BE_ERR_SUCCESSFUL;
}

BE_ERR beDeinitStream(HBE_STREAM hbeStream, std::uint8_t* pOutput, std::uint32_t* pdwOutput)
{
    Stream* s = Find(hbeStream);
    if (s == nullptr)
        return BE_ERR_INVALID_HANDLE;
    if (pOutput == nullptr || pdwOutput == nullptr || s->flushed)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    const int n = lame_encode_flush(s->flags, pOutput, static_cast<int>(s->bufferSize));
    if (n < 0)
        return EncodeError(n);
    s->flushed = true;
    *pdwOutput = static_cast<std::uint32_t>(n);
    return BE_ERR_SUCCESSFUL;
}

BE_ERR beCloseStream(HBE_STREAM hbeStream)
{
    std::unique_ptr<Stream> s;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (hbeStream == 0 || hbeStream > kMaxStreams || !g_streams[hbeStream - 1])
            return BE_ERR_INVALID_HANDLE;
        s = std::move(g_streams[hbeStream - 1]);
    }
    t_lastTag.clear();
    // Only a flushed stream knows its final frame count, so only its Info frame is kept.
    if (s->writeTag && s->flushed) {
        std::vector<std::uint8_t> tag(2880);
        const std::size_t n = lame_get_lametag_frame(s->flags, tag.data(), tag.size());
        if (n > 0 && n <= tag.size()) {
            tag.resize(n);
            t_lastTag = std::move(tag);
        }
    }
    lame_close(s->flags);
    return BE_ERR_SUCCESSFUL;
}

void beVersion(PBE_VERSION pbeVersion)
{
    if (pbeVersion == nullptr)
        return;
    std::memset(pbeVersion, 0, sizeof *pbeVersion);
    pbeVersion->byDLLMajorVersion = 1;
    pbeVersion->byDLLMinorVersion = 32;
    int major = 3, minor = 100;
    if (const char* v = get_lame_short_version(); v != nullptr && std::sscanf(v, "%d.%d", &major, &minor) != 2) {
        major = 3;
        minor = 100;
    }
    pbeVersion->byMajorVersion = static_cast<std::uint8_t>(major);
    pbeVersion->byMinorVersion = static_cast<std::uint8_t>(minor);
    std::strncpy(pbeVersion->zHomepage, get_lame_url(), sizeof pbeVersion->zHomepage - 1);
}

BE_ERR beWriteVBRHeader(const char* lpszFileName)
{
    if (lpszFileName == nullptr || t_lastTag.empty())
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    // The file is opened, never created, and must be a regular file.
    const int fd = open(lpszFileName, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    struct stat st {};
    std::vector<std::uint8_t> first(t_lastTag.size());
    BE_ERR result = BE_ERR_INVALID_FORMAT_PARAMETERS;
    // The file's first frame is the placeholder this stream reserved: the same header (sync,
    // version, layer, protection, bit rate, rate, padding and channel mode; the mode extension
    // differs) and room for the whole frame. Any other file is left as it is.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(fd, first.data(), first.size(), 0) &&
        std::memcmp(first.data(), t_lastTag.data(), 3) == 0 && (first[3] & 0xC0) == (t_lastTag[3] & 0xC0) &&
        WriteAt(fd, t_lastTag.data(), t_lastTag.size(), 0))
        result = BE_ERR_SUCCESSFUL;
    close(fd);
    if (result == BE_ERR_SUCCESSFUL)
        t_lastTag.clear();
    return result;
}

BE_ERR beWriteInfoTag(HBE_STREAM hbeStream, const char* lpszFileName)
{
    const BE_ERR closed = beCloseStream(hbeStream);
    if (closed != BE_ERR_SUCCESSFUL)
        return closed;
    return beWriteVBRHeader(lpszFileName);
}

} // extern "C"
