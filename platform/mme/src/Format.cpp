/*
 * Validates wave formats, reads the layout of WAV files and sleeps until a given frame is due.
 * ReadWavInfo walks a file's chunks by absolute offset and rebuilds the format chunk as a
 * WAVEFORMATEXTENSIBLE, which it passes to ParseFormat, so a file has to meet the same rules as a
 * caller's format. The format chunk has to come before the data chunk, because the data length is
 * rounded down to the block size found there.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "Internal.h"
#include "win/endian.h"

namespace mme {

namespace {
// Together these limits keep later 32-bit arithmetic from wrapping: 1,536,000 frames of 64
// channels at 8 bytes are 786,432,000 bytes per second, which fits a DWORD.
constexpr DWORD kMaxRate = 1'536'000;
constexpr WORD kMaxChannels = 64;

// Loops because pread may return fewer bytes than asked. Reaching the end of the file before size
// bytes counts as failure, and the descriptor's own position does not move.
bool ReadAt(int fd, std::uint64_t offset, void* buffer, size_t size)
{
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}
} // namespace

// Works on a local copy and assigns out only at the end, so a refused format leaves the caller's
// value as it was.
MMRESULT ParseFormat(const WAVEFORMATEX* format, SampleFormat& out) noexcept
{
    if (!format)
        return MMSYSERR_INVALPARAM;
    SampleFormat f;
    f.channels = format->nChannels;
    f.rate = format->nSamplesPerSec;
    f.bits = format->wBitsPerSample;
    f.validBits = f.bits;
    f.blockAlign = format->nBlockAlign;
    switch (format->wFormatTag) {
    case WAVE_FORMAT_PCM: break;
    case WAVE_FORMAT_IEEE_FLOAT: f.isFloat = true; break;
    case WAVE_FORMAT_EXTENSIBLE: {
        // The size is checked before the cast because the fields read through x lie beyond a plain
        // WAVEFORMATEX.
        if (format->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
            return WAVERR_BADFORMAT;
        const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
        f.extensible = true;
        f.validBits = x->Samples.wValidBitsPerSample;
        f.channelMask = x->dwChannelMask;
        if (x->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
            f.isFloat = true;
        else if (x->SubFormat != KSDATAFORMAT_SUBTYPE_PCM)
            return WAVERR_BADFORMAT;
        // A 32-bit container with 24 valid bits passes; zero valid bits or more than the container
        // holds does not.
        if (f.validBits == 0 || f.validBits > f.bits)
            return WAVERR_BADFORMAT;
        break;
    }
    default: return WAVERR_BADFORMAT;
    }
    if (f.channels == 0 || f.channels > kMaxChannels || f.rate == 0 || f.rate > kMaxRate)
        return WAVERR_BADFORMAT;
    if (f.isFloat ? (f.bits != 32 && f.bits != 64) : (f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32))
        return WAVERR_BADFORMAT;
    if (f.isFloat && f.validBits != f.bits)
        return WAVERR_BADFORMAT;
    // The redundant fields must agree exactly: 2 channels of 16 bits at 44100 Hz need a block of 4
    // and 176400 bytes per second. The 64-bit product keeps the comparison from wrapping.
    if (f.blockAlign != f.channels * (f.bits / 8) ||
        format->nAvgBytesPerSec != static_cast<std::uint64_t>(f.rate) * f.blockAlign)
        return WAVERR_BADFORMAT;
    out = f;
    return MMSYSERR_NOERROR;
}

void FrameClock::WaitUntil(std::uint64_t frame) const
{
    // Frame 480 at 48000 Hz falls 10,000,000 ns after the start. The 128-bit product is needed
    // because frame times 1e9 would pass 64 bits after about 18.4 billion frames, some four days
    // at that rate.
    auto target = start_ + std::chrono::nanoseconds(
                               static_cast<std::int64_t>(static_cast<unsigned __int128>(frame) * 1000000000u / rate_));
    std::this_thread::sleep_until(target);
}

// On an error info may already hold the format, so its contents count only when the returned
// string is empty.
std::string ReadWavInfo(int fd, WavInfo& info)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "not a regular file";
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    BYTE riff[12];
    if (fileSize < 12 || !ReadAt(fd, 0, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return "not a RIFF WAVE file";
    // A RIFF size larger than the file (a file cut short) is read up to the file's end.
    std::uint64_t end = std::min<std::uint64_t>(fileSize, 8ull + win::ReadLE32(riff + 4));
    std::uint64_t pos = 12;
    bool haveFormat = false;
    // Fewer than 8 bytes left cannot hold a chunk header and end the walk. Each turn moves at
    // least 8 bytes on, so even empty chunks cannot stall it.
    while (pos + 8 <= end) {
        BYTE head[8];
        if (!ReadAt(fd, pos, head, 8))
            return "read error";
        const std::uint64_t size = win::ReadLE32(head + 4);
        const std::uint64_t body = pos + 8;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            // The upper bound keeps the read inside the 64-byte buffer below.
            if (size < 16 || size > 64 || body + size > end)
                return "bad format chunk";
            BYTE fmt[64] = {};
            if (!ReadAt(fd, body, fmt, static_cast<size_t>(size)))
                return "read error";
            WAVEFORMATEXTENSIBLE x{};
            x.Format.wFormatTag = win::ReadLE16(fmt);
            x.Format.nChannels = win::ReadLE16(fmt + 2);
            x.Format.nSamplesPerSec = win::ReadLE32(fmt + 4);
            x.Format.nAvgBytesPerSec = win::ReadLE32(fmt + 8);
            x.Format.nBlockAlign = win::ReadLE16(fmt + 12);
            x.Format.wBitsPerSample = win::ReadLE16(fmt + 14);
            // A 16-byte format chunk ends before the cbSize field, so that field is taken as zero.
            x.Format.cbSize = size >= 18 ? win::ReadLE16(fmt + 16) : 0;
            if (x.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
                // The extensible layout needs 18 bytes of base format plus 22 of extension.
                if (size < 40 || x.Format.cbSize < 22)
                    return "bad extensible format chunk";
                x.Samples.wValidBitsPerSample = win::ReadLE16(fmt + 18);
                x.dwChannelMask = win::ReadLE32(fmt + 20);
                x.SubFormat.Data1 = win::ReadLE32(fmt + 24);
                x.SubFormat.Data2 = win::ReadLE16(fmt + 28);
                x.SubFormat.Data3 = win::ReadLE16(fmt + 30);
                std::memcpy(x.SubFormat.Data4, fmt + 32, 8);
            } else {
                x.Format.cbSize = 0;
            }
            if (ParseFormat(&x.Format, info.format) != MMSYSERR_NOERROR)
                return "unsupported sample format";
            haveFormat = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!haveFormat)
                return "data chunk before format chunk";
            info.dataOffset = body;
            // The length is cut to what the file holds and then to whole blocks: 1000 bytes
            // claimed, 603 present and a block of 4 give 600. ParseFormat has ruled out a zero
            // block size.
            info.dataBytes = std::min<std::uint64_t>(size, end - body);
            info.dataBytes -= info.dataBytes % info.format.blockAlign;
            return {};
        }
        // Chunks start on even offsets: a body at 20 with 3 bytes is followed by a pad byte, and
        // the next header is at 24.
        pos = body + size + (size & 1);
    }
    return haveFormat ? "no data chunk" : "no format chunk";
}

} // namespace mme
