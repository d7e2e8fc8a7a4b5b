/*
 * Assembles the tag in a caller's 128-byte array, finding the genre's number by a linear search of
 * the shared name list.
 */
#include "Id3v1Tag.h"

#include <cstring>

#include "WavMetadata.h"
#include "engine/Id3Genres.h"
#include "win/strings.h"

namespace engine {

int Id3v1GenreNumber(const std::string& genre)
{
    const std::u16string g = win::Utf8ToUtf16(genre);
    // The bound must match the list's length, as Id3v1Genre returns null past it.
    for (unsigned i = 0; i < 80; ++i)
        if (win::CompareNoCase(g, Id3v1Genre(i)) == 0)
            return static_cast<int>(i);
    return 12;
}

void BuildId3v1Tag(const std::string& title, const std::string& artist, const std::string& album,
                   const std::string& year, const std::string& genre, std::uint8_t (&out)[128])
{
    // Clearing first leaves bytes 97 to 126, the comment, zero.
    std::memset(out, 0, sizeof out);
    std::memcpy(out, "TAG", 3);
    PutId3v1Text(out + 3, 30, title);
    PutId3v1Text(out + 33, 30, artist);
    PutId3v1Text(out + 63, 30, album);
    PutId3v1Text(out + 93, 4, year);
    out[127] = static_cast<std::uint8_t>(Id3v1GenreNumber(genre));
}

} // namespace engine
