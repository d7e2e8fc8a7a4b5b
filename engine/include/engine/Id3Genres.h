// The genre names and the text fields of an ID3v1 tag, which the WAVE metadata reader and the
// MP3 exports share. Thread: any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

// Index 0 "Blues" to 79 "Hard Rock"; null past the list.
const char16_t* Id3v1Genre(unsigned index);

// Fills a text field of `width` bytes from a UTF-8 text. The field is ISO-8859-1, which
// readers take it to be: a character with a code there is that byte, any other (and a byte
// that is not UTF-8) is "?". One byte a character, so the cut at the width falls between
// characters; the rest of the field is zeros.
void PutId3v1Text(std::uint8_t* field, std::size_t width, const std::string& utf8);

} // namespace engine
