// Explicit little- and big-endian field access for byte layouts (file formats,
// streams, registry blobs). Never cast a buffer to a struct: read each field.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "win/types.h"

namespace win {

// Reads byte by byte, so p needs no alignment and the result does not depend on the machine's byte
// order: bytes 34 12 give 0x1234. The caller must guarantee that the whole field is readable, here
// and in the other free functions.
inline std::uint16_t ReadLE16(const void* p) noexcept
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint32_t ReadLE32(const void* p) noexcept
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    // Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}
inline std::uint64_t ReadLE64(const void* p) noexcept
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    // The first four bytes are the low half; ReadBE64 takes them as the high half.
    return static_cast<std::uint64_t>(ReadLE32(b)) | (static_cast<std::uint64_t>(ReadLE32(b + 4)) << 32);
}
inline std::uint16_t ReadBE16(const void* p) noexcept
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}
inline std::uint32_t ReadBE32(const void* p) noexcept
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
}
inline std::uint64_t ReadBE64(const void* p) noexcept
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    return (static_cast<std::uint64_t>(ReadBE32(b)) << 32) | static_cast<std::uint64_t>(ReadBE32(b + 4));
}
// 24-bit fields (PCM samples) come back sign-extended.
inline std::int32_t ReadLE24(const void* p) noexcept
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    const std::uint32_t u = b[0] | (b[1] << 8) | (static_cast<std::uint32_t>(b[2]) << 16);
    // Shifting left by 8 puts the field's sign bit into bit 31, and the signed shift back copies
    // it down: FF FF FF becomes 0xFFFFFF00, then -1, and 00 00 80 becomes -8388608.
    return static_cast<std::int32_t>(u << 8) >> 8;
}
inline std::int32_t ReadBE24(const void* p) noexcept
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    const std::uint32_t u = (static_cast<std::uint32_t>(b[0]) << 16) | (b[1] << 8) | b[2];
    return static_cast<std::int32_t>(u << 8) >> 8;
}
// The bytes are assembled as an integer and the bit pattern is then reinterpreted, so NaN payloads
// and negative zero are not converted by value.
inline float ReadLEFloat(const void* p) noexcept { return std::bit_cast<float>(ReadLE32(p)); }
inline double ReadLEDouble(const void* p) noexcept { return std::bit_cast<double>(ReadLE64(p)); }
inline float ReadBEFloat(const void* p) noexcept { return std::bit_cast<float>(ReadBE32(p)); }
inline double ReadBEDouble(const void* p) noexcept { return std::bit_cast<double>(ReadBE64(p)); }

inline void WriteLE16(void* p, std::uint16_t v) noexcept
{
    auto* b = static_cast<std::uint8_t*>(p);
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void WriteLE32(void* p, std::uint32_t v) noexcept
{
    auto* b = static_cast<std::uint8_t*>(p);
    // The lowest byte goes first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void WriteLE64(void* p, std::uint64_t v) noexcept
{
    auto* b = static_cast<std::uint8_t*>(p);
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void WriteBE16(void* p, std::uint16_t v) noexcept
{
    auto* b = static_cast<std::uint8_t*>(p);
    b[0] = static_cast<std::uint8_t>(v >> 8);
    b[1] = static_cast<std::uint8_t>(v);
}
inline void WriteBE32(void* p, std::uint32_t v) noexcept
{
    auto* b = static_cast<std::uint8_t*>(p);
    // The shifts run 24, 16, 8, 0, so the highest byte goes first.
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
inline void WriteBE64(void* p, std::uint64_t v) noexcept
{
    auto* b = static_cast<std::uint8_t*>(p);
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}
// Stores the low 24 bits and drops the top byte, so only values from -8388608 to 8388607 read back
// unchanged; -2 is stored as FE FF FF.
inline void WriteLE24(void* p, std::int32_t v) noexcept
{
    auto* b = static_cast<std::uint8_t*>(p);
    const auto u = static_cast<std::uint32_t>(v);
    b[0] = static_cast<std::uint8_t>(u);
    b[1] = static_cast<std::uint8_t>(u >> 8);
    b[2] = static_cast<std::uint8_t>(u >> 16);
}
inline void WriteBE24(void* p, std::int32_t v) noexcept
{
    auto* b = static_cast<std::uint8_t*>(p);
    const auto u = static_cast<std::uint32_t>(v);
    b[0] = static_cast<std::uint8_t>(u >> 16);
    b[1] = static_cast<std::uint8_t>(u >> 8);
    b[2] = static_cast<std::uint8_t>(u);
}
inline void WriteLEFloat(void* p, float v) noexcept { WriteLE32(p, std::bit_cast<std::uint32_t>(v)); }
inline void WriteLEDouble(void* p, double v) noexcept { WriteLE64(p, std::bit_cast<std::uint64_t>(v)); }
inline void WriteBEFloat(void* p, float v) noexcept { WriteBE32(p, std::bit_cast<std::uint32_t>(v)); }
inline void WriteBEDouble(void* p, double v) noexcept { WriteBE64(p, std::bit_cast<std::uint64_t>(v)); }

// GUIDs in files keep the Windows in-memory order: the first three fields
// little-endian, then the eight bytes as they are.
inline GUID ReadGuid(const void* p) noexcept
{
    const auto* b = static_cast<const std::uint8_t*>(p);
    // The fields lie at offsets 0, 4, 6 and 8, which makes 16 bytes in all; WriteGuid must use the
    // same offsets.
    GUID g{ReadLE32(b), ReadLE16(b + 4), ReadLE16(b + 6), {}};
    std::memcpy(g.Data4, b + 8, 8);
    return g;
}
inline void WriteGuid(void* p, const GUID& g) noexcept
{
    auto* b = static_cast<std::uint8_t*>(p);
    WriteLE32(b, g.Data1);
    WriteLE16(b + 4, g.Data2);
    WriteLE16(b + 6, g.Data3);
    std::memcpy(b + 8, g.Data4, 8);
}

// A bounds-checked cursor over bytes from outside. Every read checks the bytes left
// first; a failed read leaves the cursor where it was and marks the reader failed,
// so a parser can read a run of fields and test Ok() once.
class ByteReader {
public:
    // Keeps a pointer to the caller's bytes without copying them, so they must outlive the reader.
    // A null pointer counts as an empty buffer whatever size is given.
    ByteReader(const void* data, std::size_t size) noexcept
        : data_(static_cast<const std::uint8_t*>(data)),
          size_(data ? size : 0)
    {}

    std::size_t Size() const noexcept { return size_; }
    std::size_t Position() const noexcept { return pos_; }
    // Cannot wrap below zero, because every move of the cursor keeps pos_ at or below size_.
    std::size_t Remaining() const noexcept { return size_ - pos_; }
    bool Ok() const noexcept { return ok_; }
    // May be read through only while Remaining() is above zero; at the end it points just past the
    // data.
    const std::uint8_t* Current() const noexcept { return data_ + pos_; }

    // The end itself is a valid position. A target beyond it leaves the cursor in place and marks
    // the reader failed.
    bool Seek(std::size_t pos) noexcept { return pos <= size_ ? (pos_ = pos, true) : (ok_ = false); }
    // Compares n with the bytes left instead of adding it to pos_ first, so a huge n cannot
    // overflow past the check.
    bool Skip(std::size_t n) noexcept { return n <= Remaining() ? (pos_ += n, true) : (ok_ = false); }
    bool Read(void* out, std::size_t n) noexcept
    {
        if (n > Remaining())
            return ok_ = false;
        // A zero-length read succeeds without calling memcpy, which must not be given null
        // pointers even for zero bytes.
        if (n)
            std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }

    bool U8(std::uint8_t& v) noexcept
    {
        return Field(v, 1, [](const std::uint8_t* p) { return *p; });
    }
    bool U16LE(std::uint16_t& v) noexcept { return Field(v, 2, ReadLE16); }
    bool U32LE(std::uint32_t& v) noexcept { return Field(v, 4, ReadLE32); }
    bool U64LE(std::uint64_t& v) noexcept { return Field(v, 8, ReadLE64); }
    bool U16BE(std::uint16_t& v) noexcept { return Field(v, 2, ReadBE16); }
    bool U32BE(std::uint32_t& v) noexcept { return Field(v, 4, ReadBE32); }
    bool U64BE(std::uint64_t& v) noexcept { return Field(v, 8, ReadBE64); }
    bool FloatLE(float& v) noexcept { return Field(v, 4, ReadLEFloat); }
    bool DoubleLE(double& v) noexcept { return Field(v, 8, ReadLEDouble); }
    bool FloatBE(float& v) noexcept { return Field(v, 4, ReadBEFloat); }
    bool DoubleBE(double& v) noexcept { return Field(v, 8, ReadBEDouble); }
    bool Guid(GUID& v) noexcept { return Field(v, 16, ReadGuid); }

private:
    // Shared by the typed reads: checks n, decodes at the cursor, then advances. On failure v
    // keeps its old value, so callers must not use it before testing the result or Ok(). The n
    // passed must equal the number of bytes that read consumes.
    template <typename T, typename F> bool Field(T& v, std::size_t n, F read) noexcept
    {
        if (n > Remaining())
            return ok_ = false;
        v = static_cast<T>(read(data_ + pos_));
        pos_ += n;
        return true;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    // Nothing sets this back to true, not even a later success: with 3 bytes left, U32LE fails, a
    // following U16LE still succeeds, and Ok() stays false.
    bool ok_ = true;
};

} // namespace win
