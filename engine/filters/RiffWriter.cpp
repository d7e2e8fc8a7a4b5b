/*
 * Writes RIFF and Wave64 chunk structures to a file descriptor or a memory buffer, and builds the
 * format block and trailer chunks of a wave file. A chunk's size is unknown when it begins, so a
 * zero is written and the open chunk goes on a stack; EndChunk patches the real size in later.
 * Chunks therefore close in reverse order of opening. The first error sticks and makes later
 * writes fail, so callers may chain many calls and look at the outcome once. The trailer builders
 * use a memory writer of their own and return its bytes.
 */
#include "RiffWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ChunkReaders.h"
#include "win/errors.h"

namespace engine {

// Assigning a fresh writer first drops the position, open chunks and error of any earlier output.
void CRiffWriter::Attach(int fd)
{
    *this = CRiffWriter();
    m_fd = fd;
}

void CRiffWriter::AttachMemory()
{
    *this = CRiffWriter();
    m_toMemory = true;
}

// Keeps the first cause, as later failures usually just follow from it. It returns false so that
// callers can return its result directly.
bool CRiffWriter::Fail(DWORD error)
{
    if (m_error == 0)
        m_error = error;
    return false;
}

// Writes at a given offset without moving m_pos, which lets EndChunk patch a size field behind the
// current end.
bool CRiffWriter::WriteAt(std::uint64_t at, const void* data, std::size_t size)
{
    if (m_error != 0)
        return false;
    if (m_toMemory) {
        // The buffer only grows, so patching bytes inside it keeps what follows them.
        if (m_memory.size() < at + size)
            m_memory.resize(at + size);
        std::memcpy(m_memory.data() + at, data, size);
        return true;
    }
    if (m_fd < 0)
        return Fail(ERROR_INVALID_HANDLE);
    const auto* p = static_cast<const char*>(data);
    // pwrite may take fewer bytes than asked, so the loop advances by what was written. An
    // interrupted call is simply repeated.
    while (size > 0) {
        const ssize_t n = ::pwrite(m_fd, p, size, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(errno == ENOSPC || errno == EDQUOT ? ERROR_DISK_FULL
                        : errno == EFBIG                   ? ERROR_FILE_TOO_LARGE
                                                           : ERROR_WRITE_FAULT);
        // A write that makes no progress is treated as a full disk; otherwise the loop could spin
        // without end.
        if (n == 0)
            return Fail(ERROR_DISK_FULL);
        p += n;
        at += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CRiffWriter::Write(const void* data, std::size_t size)
{
    if (!WriteAt(m_pos, data, size))
        return false;
    // The position moves after the whole block is written, so a failed write leaves it where it
    // was.
    m_pos += size;
    return true;
}

bool CRiffWriter::WriteU16(std::uint32_t v)
{
    // Shifts put the low byte first whatever the host's byte order: 0x1234 is written as 34 12.
    // Bits above 16 are dropped.
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    return Write(b, 2);
}

bool CRiffWriter::WriteU32(std::uint32_t v)
{
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    return Write(b, 4);
}

bool CRiffWriter::WriteU64(std::uint64_t v)
{
    return WriteU32(static_cast<std::uint32_t>(v)) && WriteU32(static_cast<std::uint32_t>(v >> 32));
}

bool CRiffWriter::WriteGuid(const GUID& id)
{
    // The first three GUID fields are little-endian numbers, whereas the last eight bytes are
    // stored in their given order.
    return WriteU32(id.Data1) && WriteU16(id.Data2) && WriteU16(id.Data3) && Write(id.Data4, 8);
}

bool CRiffWriter::BeginChunk(const char id[4])
{
    if (!WriteId(id) || !WriteU32(0))
        return false;
    // The start is taken after the 8-byte header, because a RIFF size leaves the header out. The
    // size field thus sits at start - 4.
    m_open.push_back(Open{m_pos, std::memcmp(id, "data", 4) == 0, false});
    return true;
}

bool CRiffWriter::BeginChunk64(const GUID& id)
{
    // Wave64 sizes include the 24-byte header, so the start is taken before it. The size follows
    // the 16-byte GUID, at start + 16.
    const std::uint64_t start = m_pos;
    if (!WriteGuid(id) || !WriteU64(0))
        return false;
    m_open.push_back(Open{start, false, true});
    return true;
}

bool CRiffWriter::EndChunk(bool pad)
{
    if (m_open.empty())
        return Fail(ERROR_INVALID_FUNCTION);
    const Open c = m_open.back();
    m_open.pop_back();
    std::uint64_t size = m_pos - c.start;
    static const std::uint8_t zeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (c.wave64) {
        // Padding to 8 bytes isn't counted in the size: a 29-byte chunk gets 3 zeros and still
        // records 29.
        if (pad && size % 8 != 0 && !Write(zeros, 8 - size % 8))
            return false;
        std::uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = static_cast<std::uint8_t>(size >> (8 * i));
        return WriteAt(c.start + 16, b, 8);
    }
    // A data chunk of odd length gets one zero that its size leaves out, so 5 bytes record 5.
    // Other chunks are filled to a multiple of 4 and count the filling, so 5 bytes record 8.
    if (c.data) {
        if (size % 2 == 1 && !Write(zeros, 1))
            return false;
    } else if (size % 4 != 0) {
        const std::size_t pad = 4 - size % 4;
        if (!Write(zeros, pad))
            return false;
        size += pad;
    }
    // RIFF has a 32-bit size field. A larger chunk is an error here, since a truncated size would
    // mislead readers.
    if (size > 0xFFFFFFFFull)
        return Fail(ERROR_FILE_TOO_LARGE);
    const std::uint32_t s = static_cast<std::uint32_t>(size);
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8),
                               static_cast<std::uint8_t>(s >> 16), static_cast<std::uint8_t>(s >> 24)};
    return WriteAt(c.start - 4, b, 4);
}

bool CRiffWriter::EndAll()
{
    while (!m_open.empty())
        if (!EndChunk())
            return false;
    // Also reports an error from an earlier write whose result the caller ignored.
    return m_error == 0;
}

bool IsWritableWaveFormat(const WaveFormat& f)
{
    if (f.rate == 0 || f.channels == 0)
        return false;
    // Floating-point samples are taken at 32 bits only; integer ones at the four widths below.
    if (f.isFloat)
        return f.bits == 32;
    return f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32;
}

namespace {

void Put16(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// The terminating zero is written too and so counts towards the size of the enclosing chunk.
bool WriteText(CRiffWriter& w, const std::string& s) { return w.Write(s.data(), s.size()) && w.Write("", 1); }

} // namespace

std::vector<std::uint8_t> WaveFmtData(const WaveFormat& f, bool allowExtensible)
{
    std::vector<std::uint8_t> b;
    const bool extensible = allowExtensible && f.channels >= 3;
    // 0xFFFE marks the extensible layout, used from three channels up if the caller allows it.
    // Otherwise the tag is 3 for float or 1 for PCM.
    Put16(b, extensible ? 0xFFFE : (f.isFloat ? 3 : 1));
    Put16(b, f.channels);
    Put32(b, f.rate);
    // Average bytes per second, multiplied in 64 bits and then cut to the field's 32: 44100 Hz in
    // 16-bit stereo gives 176400.
    Put32(b, static_cast<std::uint32_t>(f.rate * static_cast<std::uint64_t>(f.BlockAlign())));
    Put16(b, f.BlockAlign());
    Put16(b, f.bits);
    if (extensible) {
        // Length of the extension that follows: 2 bytes of valid bits, 4 of speaker mask and 16 of
        // sub-format GUID.
        Put16(b, 22);
        Put16(b, f.bits);
        // Six or eight channels take the lowest six or eight speaker bits. For other counts 0
        // leaves the speakers unassigned.
        Put32(b, f.channels == 6 ? 0x3F : f.channels == 8 ? 0xFF : 0);
        // {0000000X-0000-0010-8000-00AA00389B71}, X = 1 (PCM) or 3 (IEEE float).
        Put32(b, f.isFloat ? 3 : 1);
        Put16(b, 0x0000);
        Put16(b, 0x0010);
        static const std::uint8_t tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), tail, tail + 8);
    }
    return b;
}

// Single write results aren't checked here, because the memory writer remembers its first error.
// Loops go to the sampler chunk and the other markers to the cue list.
std::vector<std::uint8_t> WavTrailerChunks(const WavTrailer& t, const WaveFormat& f)
{
    CRiffWriter w;
    w.AttachMemory();
    const auto n = static_cast<std::uint32_t>(t.markers.size());
    if (n > 0) {
        std::uint32_t loops = 0;
        for (const ExportMarker& m : t.markers)
            loops += m.loop ? 1 : 0;
        w.BeginChunk("cue ");
        // Must match the number of entries written below, which skip loops.
        w.WriteU32(n - loops);
        for (std::uint32_t i = 0; i < n; ++i) {
            const ExportMarker& m = t.markers[i];
            if (m.loop)
                continue;
            const auto pos = static_cast<std::uint32_t>(m.position);
            // The id is the marker's index in the full list, so skipped loops leave gaps: with a
            // loop at index 1 of three, the ids are 0 and 2. Labels and regions refer to the same
            // index.
            w.WriteU32(i);
            w.WriteU32(pos);
            w.WriteId("data");
            w.WriteU32(0);
            // Byte offset of the marker in the audio: frame 100 with 4-byte frames gives 400.
            w.WriteU32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(m.position) * f.BlockAlign()));
            w.WriteU32(pos);
        }
        w.EndChunk();
        w.BeginChunk("LIST");
        w.WriteId("adtl");
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!t.markers[i].label)
                continue;
            w.BeginChunk("labl");
            w.WriteU32(i);
            WriteText(w, t.markers[i].name);
            w.EndChunk();
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const ExportMarker& m = t.markers[i];
            // A region is a cue point plus this entry, which adds the length under the same id.
            if (!m.region || m.loop)
                continue;
            w.BeginChunk("ltxt");
            w.WriteU32(i);
            w.WriteU32(static_cast<std::uint32_t>(m.duration));
            w.WriteId("rgn ");
            for (int k = 0; k < 4; ++k)
                w.WriteU16(0);
            WriteText(w, m.name);
            w.EndChunk();
        }
        w.EndChunk();
        if (loops > 0) {
            w.BeginChunk("smpl");
            w.WriteU32(0);
            w.WriteU32(0);
            // Sample period in nanoseconds, 22675 at 44100 Hz. The test avoids dividing by zero.
            w.WriteU32(f.rate > 0 ? 1000000000u / f.rate : 0);
            w.WriteU32(t.unityNote);
            w.WriteU32(t.pitchFraction);
            w.WriteU32(0);
            w.WriteU32(0);
            w.WriteU32(loops);
            w.WriteU32(0);
            // Loop ids begin after the last marker index, so they can't collide with cue ids:
            // three markers use 0 to 2 and the first loop gets 3.
            std::uint32_t id = n;
            for (const ExportMarker& m : t.markers) {
                if (!m.loop)
                    continue;
                w.WriteU32(id++);
                w.WriteU32(0);
                w.WriteU32(static_cast<std::uint32_t>(m.position));
                w.WriteU32(static_cast<std::uint32_t>(m.position + m.duration));
                w.WriteU32(0);
                w.WriteU32(static_cast<std::uint32_t>(static_cast<std::int32_t>(m.loopCount)));
            }
            w.EndChunk();
        }
    }
    if (t.meta.present) {
        w.BeginChunk("LIST");
        w.WriteId("INFO");
        // The year is completed to a full date: 2004 becomes 2004-01-01, which with its terminator
        // is 11 bytes, so EndChunk records 12.
        const std::pair<const char*, std::string> tags[] = {{"INAM", t.meta.title},
                                                            {"IART", t.meta.artist},
                                                            {"IGNR", t.meta.genre},
                                                            {"IPRD", t.meta.album},
                                                            {"ICRD", t.meta.year + "-01-01"}};
        for (const auto& [id, text] : tags) {
            w.BeginChunk(id);
            WriteText(w, text);
            w.EndChunk();
        }
        w.EndChunk();
    }
    if (t.acid.present) {
        w.BeginChunk("acid");
        w.WriteU32(static_cast<std::uint32_t>(static_cast<std::int32_t>(t.acid.rootNote)));
        w.WriteU32(0);
        w.WriteU32(0);
        w.WriteU32(static_cast<std::uint32_t>(t.acid.beatCount));
        w.WriteU16(static_cast<std::uint16_t>(t.acid.meterBeats));
        w.WriteU16(static_cast<std::uint16_t>(t.acid.meterDelimiter));
        std::uint32_t tempo;
        // The tempo's bit pattern is copied unchanged; a cast to an integer would lose the
        // fraction.
        std::memcpy(&tempo, &t.acid.tempo, 4);
        w.WriteU32(tempo);
        w.EndChunk();
    }
    return w.Bytes();
}

// Unlike the RIFF trailer, this keeps loops in the one marker list, and numbers start at 1.
std::vector<std::uint8_t> Wave64TrailerChunks(const WavTrailer& t)
{
    CRiffWriter w;
    w.AttachMemory();
    if (!t.markers.empty()) {
        w.BeginChunk64(kWave64Markers);
        w.WriteU32(static_cast<std::uint32_t>(t.markers.size()));
        std::uint32_t number = 1;
        for (const ExportMarker& m : t.markers) {
            w.WriteU32(number++);
            w.WriteU32(0);
            w.WriteU64(static_cast<std::uint64_t>(m.position));
            // A marker that is no region gets length 0, whatever its duration field holds.
            w.WriteU64(static_cast<std::uint64_t>(m.region ? m.duration : 0));
            // Size of the name in bytes with its 16-bit terminator: two UTF-16 units give 2 * 2 +
            // 2 = 6.
            w.WriteU32(static_cast<std::uint32_t>(2 * m.wideName.size() + 2));
            w.WriteU32(0);
            for (char16_t c : m.wideName)
                w.WriteU16(c);
            w.WriteU16(0);
        }
        w.EndChunk();
    }
    if (t.meta.present) {
        w.BeginChunk64(kWave64List);
        w.WriteId("INFO");
        const std::pair<const char*, std::string> tags[] = {{"INAM", t.meta.title},
                                                            {"IART", t.meta.artist},
                                                            {"IGNR", t.meta.genre},
                                                            {"IPRD", t.meta.album},
                                                            {"ICRD", t.meta.year + "-01-01"}};
        for (const auto& [id, text] : tags) {
            w.WriteId(id);
            // The text length is known in advance, so the size is written directly and needs no
            // patching. It counts the terminator: "Rock" gives 5.
            w.WriteU32(static_cast<std::uint32_t>(text.size() + 1));
            WriteText(w, text);
        }
        w.EndChunk();
    }
    return w.Bytes();
}

} // namespace engine
