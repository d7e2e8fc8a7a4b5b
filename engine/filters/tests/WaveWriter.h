// A small writer of RIFF/WAVE and Wave64 fixtures from the chunk layouts: chunks are
// appended as bytes, sizes and pads filled in as the layouts say.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "win/types.h"

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

inline void U16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void U32(Bytes& b, std::uint32_t v)
{
    U16(b, v & 0xFFFF);
    U16(b, v >> 16);
}
inline void U64(Bytes& b, std::uint64_t v)
{
    U32(b, static_cast<std::uint32_t>(v));
    U32(b, static_cast<std::uint32_t>(v >> 32));
}
inline void Str(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// id, size, data and the pad byte of an odd size; `size` overrides the true size.
inline Bytes Chunk(const std::string& id, const Bytes& data, std::int64_t size = -1)
{
    Bytes b;
    Str(b, id.substr(0, 4));
    U32(b, static_cast<std::uint32_t>(size >= 0 ? size : static_cast<std::int64_t>(data.size())));
    Append(b, data);
    if (data.size() % 2 == 1)
        b.push_back(0);
    return b;
}

inline Bytes List(const std::string& type, const std::vector<Bytes>& chunks)
{
    Bytes d;
    Str(d, type);
    for (const auto& c : chunks)
        Append(d, c);
    return Chunk("LIST", d);
}

inline Bytes Text(const std::string& s)
{
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

inline Bytes Fmt(int channels, int rate, int bits)
{
    Bytes f;
    U16(f, 1);
    U16(f, static_cast<std::uint32_t>(channels));
    U32(f, static_cast<std::uint32_t>(rate));
    // In 64 bits: a fixture's rate may be far past real audio, and the field keeps the low 32 bits.
    U32(f, static_cast<std::uint32_t>(std::int64_t{rate} * channels * bits / 8));
    U16(f, static_cast<std::uint32_t>(channels * bits / 8));
    U16(f, static_cast<std::uint32_t>(bits));
    return Chunk("fmt ", f);
}

// "RIFF" size "WAVE" and the chunks in order.
inline Bytes Wave(const std::vector<Bytes>& chunks)
{
    Bytes body;
    Str(body, "WAVE");
    for (const auto& c : chunks)
        Append(body, c);
    Bytes b;
    Str(b, "RIFF");
    U32(b, static_cast<std::uint32_t>(body.size()));
    Append(b, body);
    return b;
}

inline void Guid(Bytes& b, const GUID& g)
{
    U32(b, g.Data1);
    U16(b, g.Data2);
    U16(b, g.Data3);
    b.insert(b.end(), g.Data4, g.Data4 + 8);
}

// A Wave64 chunk: GUID, 64-bit size with the header, data, zeros to a multiple of 8.
inline Bytes Chunk64(const GUID& id, const Bytes& data, std::int64_t size = -1)
{
    Bytes b;
    Guid(b, id);
    U64(b, static_cast<std::uint64_t>(size >= 0 ? size : static_cast<std::int64_t>(data.size()) + 24));
    Append(b, data);
    while (b.size() % 8 != 0)
        b.push_back(0);
    return b;
}

inline void Save(const std::string& path, const Bytes& b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

} // namespace fixture
