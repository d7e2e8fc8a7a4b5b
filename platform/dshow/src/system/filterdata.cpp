// The mapper's stored filter data: merit and pins with their media types, little-endian.
#include <cstring>

#include "dshow/system.h"

namespace dshow {
namespace {

void PutU32(std::vector<BYTE>& v, DWORD x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<BYTE>(x >> (8 * i)));
}
void PutGuid(std::vector<BYTE>& v, const GUID& g)
{
    PutU32(v, g.Data1);
    v.push_back(static_cast<BYTE>(g.Data2));
    v.push_back(static_cast<BYTE>(g.Data2 >> 8));
    v.push_back(static_cast<BYTE>(g.Data3));
    v.push_back(static_cast<BYTE>(g.Data3 >> 8));
    v.insert(v.end(), g.Data4, g.Data4 + 8);
}
// The top byte is widened to DWORD first, because shifting it as an int could reach the sign bit.
DWORD GetU32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
GUID GetGuid(const BYTE* p)
{
    GUID g{};
    g.Data1 = GetU32(p);
    g.Data2 = static_cast<WORD>(p[4] | (p[5] << 8));
    g.Data3 = static_cast<WORD>(p[6] | (p[7] << 8));
    std::memcpy(g.Data4, p + 8, 8);
    return g;
}

constexpr DWORD kFormatVersion = 2;

} // namespace

// Writes a 12-byte header (version, merit, pin count), then for each pin 8 bytes of flags and type
// count, then 32 bytes per type pair. One pin with one pair takes 12 + 8 + 32 = 52 bytes.
// DecodeFilterData depends on exactly this order.
std::vector<BYTE> EncodeFilterData(const StoredFilter& f)
{
    std::vector<BYTE> v;
    PutU32(v, kFormatVersion);
    PutU32(v, f.merit);
    PutU32(v, static_cast<DWORD>(f.pins.size()));
    for (const StoredPin& p : f.pins) {
        PutU32(v, p.flags);
        PutU32(v, static_cast<DWORD>(p.types.size()));
        for (const auto& t : p.types) {
            PutGuid(v, t.first);
            PutGuid(v, t.second);
        }
    }
    return v;
}

// On false, out may already hold the merit and some pins, so callers use it only on true.
bool DecodeFilterData(const BYTE* data, std::size_t size, StoredFilter& out)
{
    out = StoredFilter{};
    std::size_t pos = 0;
    // pos never passes size, so the unsigned subtraction can't wrap.
    auto need = [&](std::size_t n) { return size - pos >= n; };
    if (data == nullptr || !need(12) || GetU32(data) != kFormatVersion)
        return false;
    out.merit = GetU32(data + 4);
    const DWORD pins = GetU32(data + 8);
    pos = 12;
    // Every pin takes at least 8 bytes: a count past the data is refused before any allocation.
    if (pins > (size - pos) / 8)
        return false;
    for (DWORD i = 0; i < pins; ++i) {
        if (!need(8))
            return false;
        StoredPin p;
        p.flags = GetU32(data + pos);
        const DWORD types = GetU32(data + pos + 4);
        pos += 8;
        // Dividing the remaining size avoids the 32-bit overflow that types * 32 could cause with
        // a huge count.
        if (types > (size - pos) / 32)
            return false;
        for (DWORD t = 0; t < types; ++t) {
            p.types.emplace_back(GetGuid(data + pos), GetGuid(data + pos + 16));
            pos += 32;
        }
        out.pins.push_back(std::move(p));
    }
    // Bytes left over after the last pin make the data invalid too.
    return pos == size;
}

} // namespace dshow
