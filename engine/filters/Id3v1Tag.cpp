#include "Id3v1Tag.h"

#include <algorithm>
#include <cstring>

#include "WavMetadata.h"
#include "win/strings.h"

namespace engine {
namespace {

void PutText(std::uint8_t* field, std::size_t width, const std::string& text)
{
    std::size_t n = std::min(width, text.size());
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), n);
}

} // namespace

int Id3v1GenreNumber(const std::string& genre)
{
    const std::u16string g = win::Utf8ToUtf16(genre);
    for (unsigned i = 0; i < 80; ++i)
        if (win::CompareNoCase(g, Id3v1Genre(i)) == 0)
            return static_cast<int>(i);
    return 12;
}

void BuildId3v1Tag(const std::string& title, const std::string& artist, const std::string& album,
                   const std::string& year, const std::string& genre, std::uint8_t (&out)[128])
{
    std::memset(out, 0, sizeof out);
    std::memcpy(out, "TAG", 3);
    PutText(out + 3, 30, title);
    PutText(out + 33, 30, artist);
    PutText(out + 63, 30, album);
    PutText(out + 93, 4, year);
    out[127] = static_cast<std::uint8_t>(Id3v1GenreNumber(genre));
}

} // namespace engine
