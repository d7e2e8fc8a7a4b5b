/*
 * Keeps a count of COM initializations and the apartment model for each thread, hands out task
 * memory from the C heap, and creates, prints and parses GUIDs. CoInitializeEx raises the thread's
 * count and CoUninitialize lowers it; CallerIsApartment reads that state for other code. The
 * string functions share GuidToString and ParseGuid, so they agree on one braced form of 38
 * characters. Strings from StringFromCLSID and StringFromIID come from CoTaskMemAlloc, and the
 * caller releases them with CoTaskMemFree.
 */
#include <cstdlib>
#include <cstring>
#include <random>

#include "com/runtime.h"
#include "local_peer.h"

namespace {

// model means something only while count is above zero; the first initialization sets it again.
struct ThreadInit {
    ULONG count = 0;
    DWORD model = 0;
};
thread_local ThreadInit t_init;

// Only this bit separates the two models. Other flags are masked off, so they can't cause a mode
// conflict.
constexpr DWORD kModelMask = COINIT_APARTMENTTHREADED;

int HexValue(char16_t c) noexcept
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads exactly the given number of digits and moves p past them. A terminator isn't a hex digit,
// so a short string stops the loop at its end. "1A" gives 1, then 1 * 16 + 10 = 26.
bool ReadHex(const char16_t*& p, int digits, std::uint64_t& out) noexcept
{
    out = 0;
    for (int i = 0; i < digits; ++i, ++p) {
        int v = HexValue(*p);
        if (v < 0)
            return false;
        out = (out << 4) | static_cast<unsigned>(v);
    }
    return true;
}

} // namespace

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit)
{
    ThreadInit& t = t_init;
    const DWORD model = dwCoInit & kModelMask;
    if (t.count > 0) {
        if (t.model != model)
            return RPC_E_CHANGED_MODE;
        // S_FALSE is a success that counts, so it needs its own CoUninitialize. The refusal above
        // leaves the count alone.
        ++t.count;
        return S_FALSE;
    }
    t.model = model;
    t.count = 1;
    return S_OK;
}

void CoUninitialize()
{
    // A surplus call is ignored; otherwise the unsigned count would wrap and the thread would seem
    // initialized.
    if (t_init.count > 0)
        --t_init.count;
}

namespace com::local {
bool CallerIsApartment() { return t_init.count > 0 && t_init.model == COINIT_APARTMENTTHREADED; }
} // namespace com::local

// malloc(0) may return null, so one byte is requested and null always means out of memory.
LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb == 0 ? 1 : cb); }

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

INT StringFromGUID2(REFGUID g, LPOLESTR lpsz, INT cchMax)
{
    // 39 is the 38 characters of the text plus the terminator, and the return value counts both.
    if (lpsz == nullptr || cchMax < 39)
        return 0;
    std::u16string s = com::GuidToString(g);
    std::memcpy(lpsz, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    return 39;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz)
{
    if (lplpsz == nullptr)
        return E_INVALIDARG;
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (p == nullptr) {
        *lplpsz = nullptr;
        return E_OUTOFMEMORY;
    }
    StringFromGUID2(rclsid, p, 39);
    *lplpsz = p;
    return S_OK;
}

HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return StringFromCLSID(riid, lplpsz); }

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid)
{
    if (lpiid == nullptr)
        return E_INVALIDARG;
    if (lpsz == nullptr) {
        *lpiid = IID_NULL;
        return S_OK;
    }
    return com::ParseGuid(lpsz, lpiid) ? S_OK : E_INVALIDARG;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (pclsid == nullptr)
        return E_INVALIDARG;
    if (lpsz == nullptr) {
        *pclsid = CLSID_NULL;
        return S_OK;
    }
    if (com::ParseGuid(lpsz, pclsid))
        return S_OK;
    *pclsid = CLSID_NULL;
    // Text that doesn't open with a brace may be a ProgID. Text that does is a malformed GUID and
    // is not looked up.
    if (lpsz[0] != u'{' && SUCCEEDED(CLSIDFromProgID(lpsz, pclsid)))
        return S_OK;
    return CO_E_CLASSSTRING;
}

HRESULT CoCreateGuid(GUID* pguid)
{
    if (pguid == nullptr)
        return E_INVALIDARG;
    std::random_device rd;
    BYTE b[16];
    for (int i = 0; i < 16; i += 4) {
        unsigned v = rd();
        std::memcpy(b + i, &v, 4);
    }
    // On a little-endian machine b[7] is the high byte of Data3: 0xAB becomes 0x4B, so the third
    // group starts with 4.
    b[7] = static_cast<BYTE>((b[7] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<BYTE>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    std::memcpy(&pguid->Data1, b, 4);
    std::memcpy(&pguid->Data2, b + 4, 2);
    std::memcpy(&pguid->Data3, b + 6, 2);
    std::memcpy(pguid->Data4, b + 8, 8);
    return S_OK;
}

namespace com {

std::u16string GuidToString(REFGUID g)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string s;
    s.reserve(38);
    // Writes a fixed number of digits, highest first, keeping leading zeros: 0x20424 with 8 digits
    // gives 00020424.
    auto put = [&](std::uint64_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            s.push_back(kHex[(v >> (4 * i)) & 0xF]);
    };
    s.push_back(u'{');
    put(g.Data1, 8);
    s.push_back(u'-');
    put(g.Data2, 4);
    s.push_back(u'-');
    put(g.Data3, 4);
    s.push_back(u'-');
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    s.push_back(u'-');
    for (int i = 2; i < 8; ++i)
        put(g.Data4[i], 2);
    s.push_back(u'}');
    return s;
}

// Strict parser that fills a local GUID and stores it only at the end, so a failure leaves *out as
// it was. Each test stops at the first mismatch, which keeps p from running past the terminator.
bool ParseGuid(const char16_t* p, GUID* out) noexcept
{
    if (p == nullptr || out == nullptr || *p++ != u'{')
        return false;
    std::uint64_t v;
    GUID g{};
    if (!ReadHex(p, 8, v) || *p++ != u'-')
        return false;
    g.Data1 = static_cast<std::uint32_t>(v);
    if (!ReadHex(p, 4, v) || *p++ != u'-')
        return false;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!ReadHex(p, 4, v) || *p++ != u'-')
        return false;
    g.Data3 = static_cast<std::uint16_t>(v);
    for (int i = 0; i < 8; ++i) {
        // The last dash falls between the second and third byte of Data4.
        if (i == 2 && *p++ != u'-')
            return false;
        if (!ReadHex(p, 2, v))
            return false;
        g.Data4[i] = static_cast<BYTE>(v);
    }
    // Text after the closing brace is refused too.
    if (*p++ != u'}' || *p != 0)
        return false;
    *out = g;
    return true;
}

} // namespace com
