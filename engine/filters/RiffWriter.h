// CRiffWriter: writes nested RIFF chunks into a file descriptor (the temporary file of a
// save) or into memory. Every chunk but "data" is padded with zero bytes to a multiple of
// 4 and its size counts them; "data" keeps its exact size and gets one uncounted pad byte
// when that is odd. A chunk whose size passes 32 bits is refused, never wrapped.
//
// The WAVE pieces the WAV export writes besides its samples are built here too, from plain
// records, so the layout can be checked without COM.
// Thread: one writer per file, used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace engine {

class CRiffWriter {
public:
    // Writes into `fd` from offset 0 on (the descriptor stays the caller's).
    void Attach(int fd);
    // Writes into memory: Bytes() holds everything written.
    void AttachMemory();
    bool BeginChunk(const char id[4]);
    // Wave64: a GUID and a 64-bit size that counts the 24-byte header; the chunk is padded
    // with zero bytes to a multiple of 8, which its size does not count.
    bool BeginChunk64(const GUID& id);
    // pad false: a Wave64 chunk that ends the file is not padded (readers that take the end of
    // the file for the end of the last chunk would count the pad as audio).
    bool EndChunk(bool pad = true);
    // Ends every open chunk, innermost first.
    bool EndAll();
    bool Write(const void* data, std::size_t size);
    bool WriteU16(std::uint32_t v);
    bool WriteU32(std::uint32_t v);
    bool WriteU64(std::uint64_t v);
    bool WriteGuid(const GUID& id);
    bool WriteId(const char id[4]) { return Write(id, 4); }
    std::uint64_t Position() const { return m_pos; }
    bool OpenChunks() const { return !m_open.empty(); }
    // The first failure as a Win32 error (0 for none).
    DWORD Error() const { return m_error; }
    const std::vector<std::uint8_t>& Bytes() const { return m_memory; }

private:
    bool WriteAt(std::uint64_t at, const void* data, std::size_t size);
    bool Fail(DWORD error);
    struct Open {
        std::uint64_t start; // behind the header (RIFF), at the header (Wave64)
        bool data;
        bool wave64;
    };
    int m_fd = -1;
    bool m_toMemory = false;
    std::vector<std::uint8_t> m_memory;
    std::uint64_t m_pos = 0;
    std::vector<Open> m_open;
    DWORD m_error = 0;
};

struct WaveFormat {
    std::uint32_t rate = 44100;
    std::uint16_t channels = 2;
    std::uint16_t bits = 16;
    bool isFloat = false;
    std::uint16_t BlockAlign() const { return static_cast<std::uint16_t>(channels * (bits / 8)); }
};

// Integer widths 8, 16, 24 and 32, float only at 32, at least one channel and a rate.
bool IsWritableWaveFormat(const WaveFormat& f);

// The "fmt " chunk's content: 16 bytes for 1 or 2 channels, the 40-byte extensible form for
// more (channel mask 0x3F for 6 channels, 0xFF for 8, else 0) unless allowExtensible is false.
std::vector<std::uint8_t> WaveFmtData(const WaveFormat& f, bool allowExtensible = true);

// One marker to be written, in the order of the caller's list.
struct ExportMarker {
    bool loop = false; // answers ILoopAnchor
    bool label = false; // is a label anchor
    bool region = false; // answers IRegionAnchor
    std::int64_t position = 0;
    std::int64_t duration = 0;
    std::int16_t loopCount = 0;
    std::string name; // UTF-8, the ANSI code page
    std::u16string wideName;
};

struct ExportMetadata {
    bool present = false;
    std::string title, artist, album, year, genre; // UTF-8
};

struct ExportAcid {
    bool present = false;
    std::int16_t rootNote = 0, meterBeats = 0, meterDelimiter = 0;
    std::int32_t beatCount = 0;
    float tempo = 0.0f;
};

struct WavTrailer {
    std::vector<ExportMarker> markers;
    std::uint32_t unityNote = 60, pitchFraction = 0;
    ExportMetadata meta;
    ExportAcid acid;
};

// The chunks after "data" ("cue ", "LIST" "adtl", "smpl", "LIST" "INFO", "acid"), as bytes.
std::vector<std::uint8_t> WavTrailerChunks(const WavTrailer& t, const WaveFormat& f);

// The Wave64 chunks after "data": the markers chunk (labels, regions and loops alike, names in
// UTF-16) and the INFO list, each only when there is something to write.
std::vector<std::uint8_t> Wave64TrailerChunks(const WavTrailer& t);

} // namespace engine
