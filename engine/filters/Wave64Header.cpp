/*
 * Fills a Wave64Header from an open file through separate chunk searches, each starting again at
 * the first chunk, so the order of chunks in the file does not matter. The format comes first and
 * alone can fail the call; a missing data chunk, INFO list or marker chunk just leaves its fields
 * at their defaults. The chunk reader and the direct reads share one file position, so a payload
 * has to be read right after its search, before anything else moves the file.
 */
#include "Wave64Header.h"

#include <algorithm>
#include <cstring>

#include "ChunkReaders.h"
#include "win/strings.h"

namespace engine {
namespace {

std::uint32_t Le32(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::int64_t Le64(const std::uint8_t* p)
{
    // The low half is stored first; a value with its top bit set comes out negative.
    return static_cast<std::int64_t>(Le32(p) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32));
}

// The payload of the first chunk with this GUID, at most `limit` bytes; false when there is none
// or it cannot be read whole.
bool ReadPayload(CWave64Reader& r, HANDLE file, const GUID& id, std::int64_t limit, std::vector<std::uint8_t>& out)
{
    const std::int64_t size = r.FindChunk(id, true);
    if (size < 0)
        return false;
    // A size past the file is no size: what the file holds of it is read.
    const std::int64_t left = FileSize(file) - Tell(file);
    // A chunk longer than `limit` is cut without failing, so callers test the length they got, not
    // just the result.
    const std::int64_t n = std::min({size, left < 0 ? 0 : left, limit});
    out.resize(static_cast<std::size_t>(n));
    return n == 0 || ReadExact(file, out.data(), out.size());
}

std::u16string Text(const std::uint8_t* p, std::size_t n)
{
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(p, 0, n));
    return win::Utf8ToUtf16(std::string(reinterpret_cast<const char*>(p), end ? end - p : n));
}

void ReadInfo(CWave64Reader& r, HANDLE file, Wave64Header& out)
{
    // The first list of type "INFO", lists of other types passed over.
    r.SeekFirstChunk();
    for (;;) {
        std::int64_t size = r.FindChunk(kWave64List, false);
        if (size < 4)
            return;
        const std::int64_t start = Tell(file);
        std::uint8_t type[4];
        if (!ReadExact(file, type, 4))
            return;
        if (std::memcmp(type, "INFO", 4) != 0) {
            // Reading the type moved the file into the payload. Going back the 24 bytes of GUID
            // and size and reading the header again lets SkipChunk pass over the whole list.
            SeekTo(file, start - 24);
            GUID id{};
            std::int64_t s = 0;
            r.ReadChunkHeader(id, s);
            r.SkipChunk();
            continue;
        }
        const std::int64_t left = FileSize(file) - start;
        // Four bytes were just read from `start`, so `left` is at least 4 and `size - 4` below
        // cannot go negative. At most 1 MiB of the list is kept.
        size = std::min<std::int64_t>({size, left, 1 << 20});
        std::vector<std::uint8_t> d(static_cast<std::size_t>(size - 4));
        if (!d.empty() && !ReadExact(file, d.data(), d.size()))
            return;
        std::size_t at = 0;
        while (at + 8 <= d.size()) {
            const std::uint32_t n = Le32(&d[at + 4]);
            // The loop condition keeps this subtraction from wrapping. Texts stored before the bad
            // sub-chunk stay in `out`.
            if (n > d.size() - at - 8)
                return; // a sub-chunk past its list
            const std::u16string text = Text(&d[at + 8], n);
            if (std::memcmp(&d[at], "INAM", 4) == 0)
                out.title = text;
            else if (std::memcmp(&d[at], "IART", 4) == 0)
                out.artist = text;
            else if (std::memcmp(&d[at], "IPRD", 4) == 0)
                out.album = text;
            else if (std::memcmp(&d[at], "IGNR", 4) == 0)
                out.genre = text;
            else if (std::memcmp(&d[at], "ICRD", 4) == 0)
                out.year = text.substr(0, 4);
            at += 8 + n;
        }
        return;
    }
}

void ReadMarkers(CWave64Reader& r, HANDLE file, Wave64Header& out)
{
    std::vector<std::uint8_t> d;
    if (!ReadPayload(r, file, kWave64Markers, std::int64_t(1) << 26, d) || d.size() < 4)
        return;
    // Signed, so a count of 0x80000000 or more is negative and yields no markers.
    const auto count = static_cast<std::int32_t>(Le32(d.data()));
    std::size_t at = 4;
    // Every marker is checked against the bytes of its chunk: a count or name size that runs
    // past them ends the list there.
    for (std::int32_t i = 0; i < count && at + 32 <= d.size(); ++i) {
        // A record is 32 fixed bytes and then its name: with 42 bytes in the chunk, a first marker
        // at 4 may have a name of at most 42 - 4 - 32 = 6 bytes.
        Wave64Marker m;
        m.position = Le64(&d[at + 8]);
        m.length = Le64(&d[at + 16]);
        const std::uint32_t nameSize = Le32(&d[at + 24]);
        if (nameSize > d.size() - at - 32)
            break;
        if (nameSize > 0) {
            m.named = true;
            // Two bytes per character; the last byte of an odd size is ignored, so 5 bytes give at
            // most 2 characters.
            for (std::uint32_t k = 0; k + 1 < nameSize; k += 2) {
                const char16_t c = Le16(&d[at + 32 + k]);
                if (c == 0)
                    break;
                m.name.push_back(c);
            }
        }
        out.markers.push_back(std::move(m));
        // Advances by the stored name size, even when a zero ended the name early.
        at += 32 + nameSize;
    }
}

} // namespace

HRESULT ReadWave64Header(HANDLE file, Wave64Header& out)
{
    // Clears what an earlier call left; after E_FAIL, `out` may still hold part of the format.
    out = Wave64Header();
    CWave64Reader r(file);
    if (!r.IsWave64File())
        return E_FAIL;
    std::vector<std::uint8_t> fmt;
    if (!ReadPayload(r, file, kWave64Fmt, 4096, fmt) || fmt.size() < 16)
        return E_FAIL;
    std::uint16_t tag = Le16(&fmt[0]);
    out.channels = static_cast<std::int16_t>(Le16(&fmt[2]));
    out.rate = static_cast<std::int32_t>(Le32(&fmt[4]));
    out.bits = static_cast<std::int16_t>(Le16(&fmt[14]));
    // The extensible form names its sample form in the sub-format's first field.
    if (tag == 0xFFFE && fmt.size() >= 40)
        tag = static_cast<std::uint16_t>(Le32(&fmt[24]));
    if (tag != 1 && tag != 3)
        return E_FAIL;
    out.isFloat = tag == 3;
    // Tested unsigned, because 0x8000 channels would be negative in the signed field.
    const std::uint16_t channels = Le16(&fmt[2]);
    if (out.rate <= 0 || channels == 0 || channels > 0x7FFF)
        return E_FAIL;
    if (out.isFloat ? out.bits != 32 : (out.bits != 8 && out.bits != 16 && out.bits != 24 && out.bits != 32))
        return E_FAIL;
    const std::int64_t dataSize = r.FindChunk(kWave64Data, true);
    if (dataSize >= 0) {
        out.dataOffset = Tell(file);
        const std::int64_t present = std::min(dataSize, std::max<std::int64_t>(0, FileSize(file) - out.dataOffset));
        // Never 0, since the checks above leave at least 8 bits and one channel. For 16-bit stereo
        // a frame is 4 bytes, so 10 bytes present give 2 frames and set `cut`.
        const std::int64_t frame = static_cast<std::int64_t>(out.bits / 8) * channels;
        out.frames = present / frame;
        out.cut = present < dataSize || present % frame != 0;
    }
    ReadInfo(r, file, out);
    ReadMarkers(r, file, out);
    return S_OK;
}

} // namespace engine
