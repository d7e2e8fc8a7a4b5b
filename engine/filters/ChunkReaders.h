// Chunk walkers over a caller's open file: RIFF/WAVE (4-character ids, 32-bit sizes, pad
// to even) and Wave64 (GUID ids, 64-bit sizes that count the header, pad to 8). They keep
// only the handle and the size of the header read last, and never parse chunk contents.
#pragma once

#include <cstdint>

#include "win/files.h"
#include "win/threads.h"

namespace engine {

// GUIDs of Wave64 chunks, in the usual GUID byte order in the file.
extern const GUID kWave64Riff;
extern const GUID kWave64Wave;
extern const GUID kWave64Fmt;
extern const GUID kWave64Data;
extern const GUID kWave64List;
extern const GUID kWave64Markers;

class CRiffReader {
public:
    explicit CRiffReader(HANDLE file) : m_file(file) {}

    // "RIFF" at 0 and "WAVE" followed by "fmt " at 8.
    bool IsWaveFile();
    void SeekFirstChunk();
    // The id and size at the current position; size -1 on a short or failed read.
    bool ReadChunkHeader(char id[4], std::int32_t& size);
    // Past the data of the chunk whose header was just read, and its pad byte.
    void SkipChunk();
    // The size of the first chunk with this id (the file at its data), or the negative
    // size that ended the search. Callers treat 0 or less as not found.
    std::int32_t FindChunk(const char id[4], bool fromStart);
    std::int32_t CurrentSize() const { return m_size; }

private:
    HANDLE m_file;
    std::int32_t m_size = 0;
};

class CWave64Reader {
public:
    explicit CWave64Reader(HANDLE file) : m_file(file) {}

    bool IsWave64File();
    void SeekFirstChunk();
    bool ReadChunkHeader(GUID& id, std::int64_t& size);
    void SkipChunk();
    // The data size (size - 24) of the first chunk with this GUID, the file at its data;
    // -1 when none is found.
    std::int64_t FindChunk(const GUID& id, bool fromStart);
    // Reads up to count bytes of the current chunk's data (never past it); a count of 0
    // or less reads all of it and answers whether all of it was read.
    bool ReadChunkData(void* buffer, std::int64_t count);
    std::int64_t CurrentSize() const { return m_size; }

private:
    HANDLE m_file;
    std::int64_t m_size = 0;
    std::int64_t m_chunkStart = 0; // offset of the header read last
    std::int64_t m_dataRead = 0; // bytes of its data read by ReadChunkData
};

// Small positioned-file helpers shared by the readers and the metadata parser.
bool SeekTo(HANDLE file, std::int64_t offset);
bool SeekBy(HANDLE file, std::int64_t delta);
std::int64_t Tell(HANDLE file);
std::int64_t FileSize(HANDLE file);
// True only when all `count` bytes were read.
bool ReadExact(HANDLE file, void* buffer, std::size_t count);
// Reads up to `count` bytes, fewer only at the end of the file or on a read error; the bytes read.
std::size_t ReadUpTo(HANDLE file, void* buffer, std::size_t count);

} // namespace engine
