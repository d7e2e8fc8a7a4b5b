/*
 * Walks the chunks of RIFF and Wave64 files on a Win32 file handle. The state is the handle's file
 * position together with what the reader remembers of the last header. Reading a header leaves the
 * position at the chunk's data, and skipping moves on to the next header. A RIFF skip counts from
 * the current position, so it must directly follow the header, while a Wave64 skip counts from the
 * remembered chunk start and also works after some data was read.
 */
#include "ChunkReaders.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "win/endian.h"

namespace engine {

const GUID kWave64Riff = {0x66666972, 0x912E, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
const GUID kWave64Wave = {0x65766177, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
const GUID kWave64Fmt = {0x20746D66, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
const GUID kWave64Data = {0x61746164, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
const GUID kWave64List = {0x7473696C, 0x912F, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
const GUID kWave64Markers = {0xABF76256, 0x392D, 0x11D2, {0x86, 0xC7, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};

namespace {

std::uint32_t Le32(const unsigned char* p)
{
    // The top byte is widened to unsigned first; as a plain int, a value of 0x80 or more shifted
    // by 24 would not fit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

GUID GuidFrom(const unsigned char* p)
{
    GUID g{};
    // The first three fields are stored in little-endian order and the last eight bytes as they
    // are.
    g.Data1 = Le32(p);
    g.Data2 = static_cast<WORD>(p[4] | (p[5] << 8));
    g.Data3 = static_cast<WORD>(p[6] | (p[7] << 8));
    std::memcpy(g.Data4, p + 8, 8);
    return g;
}

} // namespace

bool SeekTo(HANDLE file, std::int64_t offset)
{
    if (offset < 0)
        return false;
    LARGE_INTEGER d{};
    d.QuadPart = offset;
    // Windows lets the position go past the end of a file, so success doesn't mean that there is
    // data; the next read finds out.
    return SetFilePointerEx(file, d, nullptr, FILE_BEGIN) != FALSE;
}

bool SeekBy(HANDLE file, std::int64_t delta)
{
    const std::int64_t here = Tell(file);
    return here >= 0 && SeekTo(file, here + delta);
}

std::int64_t Tell(HANDLE file)
{
    LARGE_INTEGER zero{}, pos{};
    if (!SetFilePointerEx(file, zero, &pos, FILE_CURRENT))
        return -1;
    return pos.QuadPart;
}

std::int64_t FileSize(HANDLE file)
{
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

bool ReadExact(HANDLE file, void* buffer, std::size_t count)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        // ReadFile takes a 32-bit count, so larger requests go in steps of at most 1 GiB. Zero
        // bytes read means the end of the file. After a failure the buffer may be partly filled
        // and the position has moved.
        const DWORD step = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file, p, step, &got, nullptr) || got == 0)
            return false;
        p += got;
        count -= got;
    }
    return true;
}

std::size_t ReadUpTo(HANDLE file, void* buffer, std::size_t count)
{
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const DWORD step = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file, p + done, step, &got, nullptr) || got == 0)
            break;
        done += got;
    }
    // A read error and the end of the file look the same here: both give a count below the one
    // asked for.
    return done;
}

// ---- RIFF ----
bool CRiffReader::IsWaveFile()
{
    unsigned char head[16];
    if (!SeekTo(m_file, 0) || !ReadExact(m_file, head, sizeof(head)))
        return false;
    // The four size bytes in between are not checked. The format chunk must come first; a file
    // with another chunk before it is not recognised.
    return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVEfmt ", 8) == 0;
}

void CRiffReader::SeekFirstChunk() { SeekTo(m_file, 12); }

bool CRiffReader::ReadChunkHeader(char id[4], std::int32_t& size)
{
    unsigned char head[8];
    if (!ReadExact(m_file, head, sizeof(head))) {
        size = m_size = -1;
        return false;
    }
    std::memcpy(id, head, 4);
    // Sizes above 0x7FFFFFFF turn negative, so 0xFFFFFFFF becomes -1. The call still returns true,
    // but SkipChunk then stays put and FindChunk stops.
    size = m_size = static_cast<std::int32_t>(Le32(head + 4));
    return true;
}

void CRiffReader::SkipChunk()
{
    if (m_size < 0)
        return;
    // Chunks are padded to an even length: a size of 5 skips 6 bytes. The sum is done in 64 bits,
    // so the largest size can't overflow.
    SeekBy(m_file, static_cast<std::int64_t>(m_size) + (m_size & 1));
}

std::int32_t CRiffReader::FindChunk(const char id[4], bool fromStart)
{
    if (fromStart)
        SeekFirstChunk();
    char got[4];
    std::int32_t size = 0;
    // got stays unset when the read fails, which is why the loop tests the size first. A negative
    // result means not found; otherwise the position is at the chunk's data.
    ReadChunkHeader(got, size);
    // Every step moves forward by at least the 8-byte header, so the search ends at the
    // end of the file.
    while (size >= 0 && std::memcmp(got, id, 4) != 0) {
        SkipChunk();
        ReadChunkHeader(got, size);
    }
    return size;
}

// ---- Wave64 ----
bool CWave64Reader::IsWave64File()
{
    // 16 bytes of GUID, 8 of file size and 16 of the second GUID; the first chunk follows at 40.
    unsigned char head[40];
    if (!SeekTo(m_file, 0) || !ReadExact(m_file, head, sizeof(head)))
        return false;
    return GuidFrom(head) == kWave64Riff && GuidFrom(head + 24) == kWave64Wave;
}

void CWave64Reader::SeekFirstChunk() { SeekTo(m_file, 40); }

bool CWave64Reader::ReadChunkHeader(GUID& id, std::int64_t& size)
{
    unsigned char head[24];
    // Taken before the header is read, because Wave64 sizes and alignment count from there.
    m_chunkStart = Tell(m_file);
    m_dataRead = 0;
    if (m_chunkStart < 0 || !ReadExact(m_file, head, sizeof(head))) {
        size = m_size = -1;
        return false;
    }
    id = GuidFrom(head);
    std::uint64_t raw = Le32(head + 16) | (static_cast<std::uint64_t>(Le32(head + 20)) << 32);
    // A size that doesn't fit a signed 64-bit number becomes -1, which ends a search like any size
    // below 24.
    size = m_size = raw > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(raw);
    return true;
}

void CWave64Reader::SkipChunk()
{
    // The size includes the 24-byte header, so a smaller one is invalid and nothing is skipped.
    // Otherwise it is rounded up to a multiple of 8: a chunk at 40 with size 25 takes 32 bytes,
    // and the next header is at 72.
    if (m_size < 24)
        return;
    // Alignment counts from the chunk's start. A size that runs past what a file can hold
    // (or would overflow) ends the walk at the end of the file; the position must never stay
    // inside the chunk, where its data would be read as the next header.
    const std::int64_t aligned = m_size > INT64_MAX - 7 ? INT64_MAX : (m_size + 7) / 8 * 8;
    // Compared by subtraction, since the sum itself could overflow. If the file size is unknown,
    // -1 loses against the end of the header.
    if (aligned > INT64_MAX - m_chunkStart || !SeekTo(m_file, m_chunkStart + aligned))
        SeekTo(m_file, std::max<std::int64_t>(FileSize(m_file), m_chunkStart + 24));
}

std::int64_t CWave64Reader::FindChunk(const GUID& id, bool fromStart)
{
    if (fromStart)
        SeekFirstChunk();
    GUID got{};
    std::int64_t size = 0;
    ReadChunkHeader(got, size);
    while (size >= 24 && got != id) {
        SkipChunk();
        ReadChunkHeader(got, size);
    }
    // A chunk with the right id but a size below 24 also counts as not found. The result is the
    // size of the data alone, so 0 is a chunk that is present but empty.
    if (size < 24 || got != id)
        return -1;
    return size - 24;
}

bool CWave64Reader::ReadChunkData(void* buffer, std::int64_t count)
{
    // What is left of the data after earlier reads. With a size of 124 there are 100 bytes; after
    // 60 of them, a request for 60 more is cut to 40. A count of 0 or less asks for all the rest,
    // so the buffer must have room for it.
    const std::int64_t left = std::max<std::int64_t>(0, m_size - 24 - m_dataRead);
    const bool all = count <= 0;
    const std::int64_t n = all ? left : std::min(count, left);
    const bool ok = ReadExact(m_file, buffer, static_cast<std::size_t>(n));
    if (ok)
        m_dataRead += n;
    return all ? ok : true;
}

} // namespace engine
