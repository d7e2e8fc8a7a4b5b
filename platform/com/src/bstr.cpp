// BSTR: [4-byte byte length][UTF-16 text][NUL]. The BSTR points at the text.
#include <cstdlib>
#include <cstring>

#include "com/automation.h"
#include "win/strings.h"

namespace {

// Byte lengths beyond this cannot be recorded in the prefix with room for the
// header and terminator.
constexpr UINT kMaxBytes = 0x7FFFFFF0u;

BSTR AllocBytes(const void* src, UINT bytes)
{
    if (bytes > kMaxBytes)
        return nullptr;
    // Two NUL bytes, plus one when the byte count is odd, keep the text terminated
    // as a wide string.
    const std::size_t total = sizeof(std::uint32_t) + bytes + 3;
    auto* block = static_cast<BYTE*>(std::malloc(total));
    if (block == nullptr)
        return nullptr;
    const std::uint32_t len = bytes;
    std::memcpy(block, &len, sizeof len);
    BYTE* text = block + sizeof len;
    if (src != nullptr)
        std::memcpy(text, src, bytes);
    else
        std::memset(text, 0, bytes);
    text[bytes] = 0;
    text[bytes + 1] = 0;
    text[bytes + 2] = 0;
    return reinterpret_cast<BSTR>(text);
}

BYTE* BlockOf(BSTR b) { return reinterpret_cast<BYTE*>(b) - sizeof(std::uint32_t); }

} // namespace

BSTR SysAllocString(const OLECHAR* psz)
{
    if (psz == nullptr)
        return nullptr;
    const std::size_t n = win::WideLength(psz);
    if (n > kMaxBytes / 2)
        return nullptr;
    return AllocBytes(psz, static_cast<UINT>(n * 2));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    if (ui > kMaxBytes / 2)
        return nullptr;
    return AllocBytes(strIn, ui * 2);
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (pbstr == nullptr)
        return FALSE;
    // The source may lie inside the old string: allocate before freeing.
    BSTR fresh = psz != nullptr ? SysAllocString(psz) : nullptr;
    if (psz != nullptr && fresh == nullptr)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len)
{
    if (pbstr == nullptr)
        return FALSE;
    BSTR fresh = SysAllocStringLen(psz, len);
    if (fresh == nullptr)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

void SysFreeString(BSTR bstrString)
{
    if (bstrString != nullptr)
        std::free(BlockOf(bstrString));
}

UINT SysStringByteLen(BSTR bstr)
{
    if (bstr == nullptr)
        return 0;
    std::uint32_t len;
    std::memcpy(&len, BlockOf(bstr), sizeof len);
    return len;
}

UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / 2; }
