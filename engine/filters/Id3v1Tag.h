// The 128-byte ID3v1 tag appended to an MP3 stream: texts in ISO-8859-1 cut to their fields
// and zero-padded, the comment empty, the genre's number in the 80-name list.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// The number of `genre` (UTF-8, compared without regard to case) in the 80-name list; 12
// ("Other") for a text not in it.
int Id3v1GenreNumber(const std::string& genre);

void BuildId3v1Tag(const std::string& title, const std::string& artist, const std::string& album,
                   const std::string& year, const std::string& genre, std::uint8_t (&out)[128]);

} // namespace engine
