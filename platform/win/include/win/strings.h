// UTF-16 text helpers: conversions to and from UTF-8 (file system, libraries,
// terminal) and the C-library shapes that char16_t lacks.
#pragma once

#include <string>
#include <string_view>

#include "win/types.h"

namespace win {

// Invalid sequences become U+FFFD; the conversions never throw on bad input.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Length of a NUL-terminated UTF-16 string; 0 for nullptr.
std::size_t WideLength(const char16_t* s) noexcept;

} // namespace win
