// The two readings of fuzz input as wide text: UTF-8 (what seed files hold) and raw
// UTF-16 units, which reach lone surrogates and units no UTF-8 text gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "win/strings.h"

namespace fuzzcom {

inline std::u16string FromUtf8(const std::uint8_t* data, std::size_t size)
{
    return win::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
}

inline std::u16string FromUnits(const std::uint8_t* data, std::size_t size)
{
    std::u16string s(size / 2, u'\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return s;
}

} // namespace fuzzcom
