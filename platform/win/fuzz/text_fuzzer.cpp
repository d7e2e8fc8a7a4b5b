// Text from outside (names in files, tags, paths) goes through the UTF-8 and UTF-16
// converters and the number parsers: whatever the bytes, they must not crash, must
// stay in bounds, and must agree with each other.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win/endian.h"
#include "win/strings.h"

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // UTF-8 -> UTF-16 -> UTF-8: exact for valid input, stable after one pass otherwise.
    const std::u16string wide = win::Utf8ToUtf16(bytes);
    const std::string back = win::Utf16ToUtf8(wide);
    if (win::IsValidUtf8(bytes))
        Check(back == bytes);
    Check(win::Utf8ToUtf16(back) == wide);

    if (size > 0 && size < (1u << 20)) {
        const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(size), nullptr, 0);
        Check(n == static_cast<int>(wide.size()));
        const int strict =
            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(size), nullptr, 0);
        Check((strict != 0) == win::IsValidUtf8(bytes));
    }

    // The same bytes as UTF-16 units, terminated, through the parsers.
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(win::ReadLE16(data + 2 * i));
    const std::u16string text(units.c_str()); // up to the first 0
    char16_t* end = nullptr;
    (void)wcstol(text.c_str(), &end, 0);
    Check(end >= text.c_str() && end <= text.c_str() + text.size());
    (void)wcstod(text.c_str(), &end);
    Check(end >= text.c_str() && end <= text.c_str() + text.size());
    (void)_wtoi(text.c_str());
    Check(win::Utf8ToUtf16(win::Utf16ToUtf8(units)).size() >= units.size() / 2);

    // A reader driven by the bytes never leaves them.
    win::ByteReader r(data, size);
    std::uint32_t v32;
    std::uint16_t v16;
    std::uint8_t op;
    while (r.Remaining() > 0 && r.U8(op)) {
        const std::size_t before = r.Position();
        switch (op % 4) {
        case 0: r.U32LE(v32); break;
        case 1: r.U16BE(v16); break;
        case 2: r.Skip(op); break;
        default: r.Seek(op * 3u); break;
        }
        Check(r.Position() <= r.Size());
        if (r.Position() == before && op % 4 != 3)
            break;
        if (op % 4 == 3 && r.Position() <= before)
            break; // a seek backwards would loop
    }
    return 0;
}
