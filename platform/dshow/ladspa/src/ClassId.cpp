// The plug-in classes' name-based identifiers (RFC 4122 version 5: SHA-1 over the
// namespace's bytes in network order and the name).
#include "dshow/ladspa_filters.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

// n has to stay within 1 to 31, since shifting a 32-bit value by 32 is undefined; the calls here
// use 1, 5 and 30.
std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Works on a padded copy of the message in 64-byte blocks, each one updating the five words of h,
// which are then written out high byte first.
std::array<std::uint8_t, 20> Sha1(const std::vector<std::uint8_t>& message)
{
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::vector<std::uint8_t> m = message;
    const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
    m.push_back(0x80);
    // Zeros fill up to 56 bytes past a block boundary, leaving 8 for the bit length. A 3-byte
    // message gets 0x80 and 52 zeros and ends at 64 bytes; one of 56 bytes has no room left and
    // grows to 128.
    while (m.size() % 64 != 56)
        m.push_back(0);
    for (int i = 7; i >= 0; --i)
        m.push_back(static_cast<std::uint8_t>(bits >> (i * 8)));
    for (std::size_t block = 0; block < m.size(); block += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<std::uint32_t>(m[block + 4 * i]) << 24 |
                   static_cast<std::uint32_t>(m[block + 4 * i + 1]) << 16 |
                   static_cast<std::uint32_t>(m[block + 4 * i + 2]) << 8 | m[block + 4 * i + 3];
        // Stretches the block's 16 words to 80, one for each round below.
        for (int i = 16; i < 80; ++i)
            w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = Rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> digest{};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
    return digest;
}

} // namespace

namespace ladspa {

// The byte order and the spelling of the name decide the result: any change to either gives every
// plug-in a new class and orphans existing registrations. The GUID's integer fields go in high
// byte first by shifts, so the host's byte order has no effect.
CLSID ClassOf(std::uint32_t uniqueId, const std::string& label)
{
    const GUID& ns = LADSPA_CLASS_NAMESPACE;
    std::vector<std::uint8_t> message;
    for (int i = 3; i >= 0; --i)
        message.push_back(static_cast<std::uint8_t>(ns.Data1 >> (i * 8)));
    for (int i = 1; i >= 0; --i)
        message.push_back(static_cast<std::uint8_t>(ns.Data2 >> (i * 8)));
    for (int i = 1; i >= 0; --i)
        message.push_back(static_cast<std::uint8_t>(ns.Data3 >> (i * 8)));
    message.insert(message.end(), ns.Data4, ns.Data4 + 8);
    const std::string name = "ladspa:" + std::to_string(uniqueId) + ":" + label;
    message.insert(message.end(), name.begin(), name.end());
    std::array<std::uint8_t, 20> d = Sha1(message);
    // Version 5 goes in the high nibble of byte 6 and the variant in the top two bits of byte 8; a
    // byte 6 of 0xA7 becomes 0x57. Only the first 16 of the 20 digest bytes are used.
    d[6] = static_cast<std::uint8_t>((d[6] & 0x0F) | 0x50);
    d[8] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);
    CLSID id{};
    id.Data1 = static_cast<std::uint32_t>(d[0]) << 24 | static_cast<std::uint32_t>(d[1]) << 16 |
               static_cast<std::uint32_t>(d[2]) << 8 | d[3];
    id.Data2 = static_cast<std::uint16_t>(d[4] << 8 | d[5]);
    id.Data3 = static_cast<std::uint16_t>(d[6] << 8 | d[7]);
    std::memcpy(id.Data4, d.data() + 8, 8);
    return id;
}

} // namespace ladspa
