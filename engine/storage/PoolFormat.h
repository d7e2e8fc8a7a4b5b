// Byte layout of the pool's temporary audio and peak files. Both begin with the pool GUID and a
// signed 64-bit open-stretch offset; the audio file then holds stretches (an 8-byte header and
// interleaved samples) back to back, the peak file one min/max float pair per channel for every
// 256 frames. All integers are little-endian.
//
// Thread: any thread; constants and pure encoding functions.
#pragma once

#include <cstdint>
#include <cstring>

#include "win/endian.h"

namespace engine::pool {

constexpr std::size_t kGuidSize = 16;
constexpr std::size_t kOpenOffsetPos = 16;
constexpr std::int64_t kFileHeaderSize = 24;
constexpr std::int64_t kStretchHeaderSize = 8;
constexpr std::int64_t kFramesPerPeak = 256;

// {B2A1BB8A-F2F8-48AA-BAF0-926F2EE33D69} in the in-memory GUID byte order.
inline constexpr std::uint8_t kPoolGuid[kGuidSize] = {0x8A, 0xBB, 0xA1, 0xB2, 0xF8, 0xF2, 0xAA, 0x48,
                                                      0xBA, 0xF0, 0x92, 0x6F, 0x2E, 0xE3, 0x3D, 0x69};

// Field access goes through the platform layer's endian helpers.
inline void PutLE16(std::uint8_t* p, std::uint16_t v) { win::WriteLE16(p, v); }
inline void PutLE32(std::uint8_t* p, std::uint32_t v) { win::WriteLE32(p, v); }
inline void PutLE64(std::uint8_t* p, std::uint64_t v) { win::WriteLE64(p, v); }
inline std::uint16_t GetLE16(const std::uint8_t* p) { return win::ReadLE16(p); }
inline std::uint32_t GetLE32(const std::uint8_t* p) { return win::ReadLE32(p); }
inline std::uint64_t GetLE64(const std::uint8_t* p) { return win::ReadLE64(p); }
inline void PutFloatLE(std::uint8_t* p, float f) { win::WriteLEFloat(p, f); }
inline float GetFloatLE(const std::uint8_t* p) { return win::ReadLEFloat(p); }

struct StretchHeader {
    std::int32_t sampleRate = 0;
    std::int16_t channels = 0;
    std::int16_t bitsPerSample = 0;
};

inline void EncodeStretchHeader(const StretchHeader& h, std::uint8_t out[kStretchHeaderSize])
{
    PutLE32(out, static_cast<std::uint32_t>(h.sampleRate));
    PutLE16(out + 4, static_cast<std::uint16_t>(h.channels));
    PutLE16(out + 6, static_cast<std::uint16_t>(h.bitsPerSample));
}
inline StretchHeader DecodeStretchHeader(const std::uint8_t in[kStretchHeaderSize])
{
    StretchHeader h;
    h.sampleRate = static_cast<std::int32_t>(GetLE32(in));
    h.channels = static_cast<std::int16_t>(GetLE16(in + 4));
    h.bitsPerSample = static_cast<std::int16_t>(GetLE16(in + 6));
    return h;
}

// The storage widths a stretch may declare; anything else in a header means damage.
inline bool IsStorageWidth(int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

} // namespace engine::pool
