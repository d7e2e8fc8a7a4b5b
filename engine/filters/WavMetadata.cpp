#include "WavMetadata.h"

#include <algorithm>
#include <cstring>

#include "ChunkReaders.h"
#include "win/strings.h"

namespace engine {
namespace {

// Longest text kept from one label, region or tag chunk; the rest of a longer one is passed over.
constexpr std::size_t kMaxText = 64 * 1024;

std::uint32_t Le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The bytes up to the first zero (or the end), from the ANSI code page (UTF-8 here).
std::u16string Text(const unsigned char* p, std::size_t n)
{
    // An empty sub-chunk has no bytes to point at (memchr of a null pointer is undefined).
    if (p == nullptr || n == 0)
        return {};
    const auto* end = static_cast<const unsigned char*>(std::memchr(p, 0, n));
    return win::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(p), end ? end - p : n));
}

struct Bounds {
    std::int64_t fileSize;
    // Bytes of a chunk at `offset` that lie inside the file.
    std::int64_t Clamp(std::int64_t offset, std::int64_t size) const
    {
        return std::max<std::int64_t>(0, std::min(size, fileSize - offset));
    }
};

// Searches from the current position (or offset 12) for a "LIST" of the given type and
// leaves the file behind its type; the list's size, or 0 when there is none. Lists of
// other types are entered, so their sub-chunks are passed over one by one.
std::int32_t FindList(CRiffReader& r, HANDLE file, const char type[4], bool fromStart)
{
    bool first = fromStart;
    for (;;) {
        const std::int32_t size = r.FindChunk("LIST", first);
        first = false;
        if (size < 0)
            return 0; // end of file, or a size past what the reader can take
        if (size < 4) {
            // Too short for a list type (an empty one included): passed over like any chunk.
            r.SkipChunk();
            continue;
        }
        char got[4];
        if (!ReadExact(file, got, 4))
            return 0;
        if (std::memcmp(got, type, 4) == 0)
            return size;
    }
}

void ReadSampler(CRiffReader& r, HANDLE file, const Bounds& b, WavMetadata& out)
{
    const std::int32_t size = r.FindChunk("smpl", true);
    if (size < 36)
        return;
    const std::int64_t start = Tell(file);
    const std::int64_t avail = b.Clamp(start, size);
    unsigned char head[36];
    if (avail < 36 || !ReadExact(file, head, sizeof(head)))
        return;
    out.unityNote = Le32(head + 12);
    out.pitchFraction = Le32(head + 16);
    // No more loop records than the chunk's bytes hold.
    const std::uint64_t count = std::min<std::uint64_t>(Le32(head + 28), static_cast<std::uint64_t>(avail - 36) / 24);
    for (std::uint64_t i = 0; i < count; ++i) {
        unsigned char rec[24];
        if (!ReadExact(file, rec, sizeof(rec)))
            return;
        WavMarker m;
        m.kind = WavMarker::Loop;
        const std::uint32_t from = Le32(rec + 8), to = Le32(rec + 12);
        m.position = from;
        m.duration = static_cast<std::int64_t>(static_cast<std::uint32_t>(to - from));
        m.loopCount = static_cast<std::int16_t>(Le32(rec + 20));
        out.markers.push_back(std::move(m));
    }
}

void ReadInfo(CRiffReader& r, HANDLE file, const Bounds& b, WavMetadata& out)
{
    const std::int32_t listSize = FindList(r, file, "INFO", true);
    if (listSize <= 4)
        return;
    const std::int64_t dataStart = Tell(file) - 4;
    const std::int64_t listEnd = dataStart + b.Clamp(dataStart, listSize);
    std::int64_t pos = dataStart + 4;
    while (pos + 8 <= listEnd) {
        unsigned char head[8];
        if (!SeekTo(file, pos) || !ReadExact(file, head, sizeof(head)))
            return;
        const std::int64_t size = Le32(head + 4);
        // A sub-chunk that runs past its list is read only up to the list's end.
        const std::int64_t inList = std::min(size, listEnd - (pos + 8));
        std::vector<unsigned char> data(static_cast<std::size_t>(std::min<std::int64_t>(inList, kMaxText)));
        if (!data.empty() && !ReadExact(file, data.data(), data.size()))
            return;
        std::u16string text = Text(data.data(), data.size());
        if (std::memcmp(head, "INAM", 4) == 0)
            out.title = text;
        else if (std::memcmp(head, "IART", 4) == 0)
            out.artist = text;
        else if (std::memcmp(head, "IPRD", 4) == 0)
            out.album = text;
        else if (std::memcmp(head, "ICRD", 4) == 0)
            out.year = text.substr(0, 4);
        else if (std::memcmp(head, "IGNR", 4) == 0)
            out.genre = text;
        pos += 8 + size + (size & 1);
    }
}

void ReadAcid(CRiffReader& r, HANDLE file, const Bounds& b, WavMetadata& out)
{
    const std::int32_t size = r.FindChunk("acid", true);
    unsigned char d[24];
    if (size < 24 || b.Clamp(Tell(file), size) < 24 || !ReadExact(file, d, sizeof(d)))
        return;
    out.acidRootNote = static_cast<std::int32_t>(Le32(d));
    out.acidBeatCount = static_cast<std::int32_t>(Le32(d + 12));
    out.acidMeterBeats = static_cast<std::int16_t>(Le16(d + 16));
    out.acidMeterDelimiter = static_cast<std::int16_t>(Le16(d + 18));
    const std::uint32_t bits = Le32(d + 20);
    std::memcpy(&out.acidTempo, &bits, 4);
    out.acid = true;
}

void ReadCues(CRiffReader& r, HANDLE file, const Bounds& b, WavMetadata& out)
{
    const std::int32_t size = r.FindChunk("cue ", true);
    if (size < 4)
        return;
    const std::int64_t start = Tell(file);
    const std::int64_t avail = b.Clamp(start, size);
    unsigned char countBytes[4];
    if (avail < 4 || !ReadExact(file, countBytes, 4))
        return;
    const std::uint64_t count = std::min<std::uint64_t>(Le32(countBytes), static_cast<std::uint64_t>(avail - 4) / 24);
    struct Cue {
        std::uint32_t id, offset;
    };
    std::vector<Cue> cues;
    cues.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        unsigned char rec[24];
        if (!ReadExact(file, rec, sizeof(rec)))
            return;
        cues.push_back({Le32(rec), Le32(rec + 20)});
    }
    // The associated texts come after the cue chunk.
    if (!SeekTo(file, start + size + (size & 1)))
        return;
    const std::int32_t listSize = FindList(r, file, "adtl", false);
    if (listSize <= 4)
        return;
    const std::int64_t dataStart = Tell(file) - 4;
    const std::int64_t listEnd = dataStart + b.Clamp(dataStart, listSize);
    std::int64_t pos = dataStart + 4;
    while (pos + 8 <= listEnd) {
        unsigned char head[8];
        if (!SeekTo(file, pos) || !ReadExact(file, head, sizeof(head)))
            return;
        const std::int64_t chunk = Le32(head + 4);
        const std::int64_t inList = std::min(chunk, listEnd - (pos + 8));
        const bool labl = std::memcmp(head, "labl", 4) == 0, ltxt = std::memcmp(head, "ltxt", 4) == 0;
        if ((labl && inList >= 4) || (ltxt && inList >= 20)) {
            std::vector<unsigned char> data(static_cast<std::size_t>(std::min<std::int64_t>(inList, kMaxText + 20)));
            if (!ReadExact(file, data.data(), data.size()))
                return;
            const std::uint32_t id = Le32(data.data());
            const std::size_t textAt = labl ? 4 : 20;
            const std::u16string text = Text(data.data() + textAt, data.size() - textAt);
            for (const Cue& c : cues) {
                if (c.id != id)
                    continue;
                WavMarker m;
                m.kind = labl ? WavMarker::Label : WavMarker::Region;
                m.position = c.offset;
                m.duration = labl ? 0 : static_cast<std::int64_t>(Le32(data.data() + 4));
                m.name = text;
                out.markers.push_back(std::move(m));
            }
        }
        pos += 8 + chunk + (chunk & 1);
    }
}

// An ID3v1 text: ISO-8859-1, each byte the character of its code, up to a zero, trailing
// spaces dropped.
std::u16string Latin1Trimmed(const unsigned char* p, std::size_t n)
{
    std::u16string s;
    for (std::size_t i = 0; i < n && p[i] != 0; ++i)
        s.push_back(static_cast<char16_t>(p[i]));
    while (!s.empty() && s.back() == u' ')
        s.pop_back();
    return s;
}

} // namespace

bool ReadWavMetadata(HANDLE file, WavMetadata& out)
{
    out.markers.clear();
    CRiffReader r(file);
    if (!r.IsWaveFile())
        return false;
    const Bounds b{FileSize(file)};
    ReadSampler(r, file, b, out);
    ReadInfo(r, file, b, out);
    ReadAcid(r, file, b, out);
    ReadCues(r, file, b, out);
    return true;
}

bool ReadId3v1(HANDLE file, WavMetadata& out)
{
    const std::int64_t size = FileSize(file);
    unsigned char tag[128];
    if (size < 128 || !SeekTo(file, size - 128) || !ReadExact(file, tag, sizeof(tag)) ||
        std::memcmp(tag, "TAG", 3) != 0)
        return false;
    out.title = Latin1Trimmed(tag + 3, 30);
    out.artist = Latin1Trimmed(tag + 33, 30);
    out.album = Latin1Trimmed(tag + 63, 30);
    out.year = Latin1Trimmed(tag + 93, 4);
    if (const char16_t* g = Id3v1Genre(tag[127]))
        out.genre = g;
    return true;
}

} // namespace engine
