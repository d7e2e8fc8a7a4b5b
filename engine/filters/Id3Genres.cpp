/*
 * Holds the numbered genre names and turns UTF-8 text into the fixed-width, one-byte-per-character
 * fields of an ID3v1 tag. A genre's number is its position in the table, and the text routine
 * decodes one character at a time straight into the caller's field.
 */
#include "engine/Id3Genres.h"

namespace engine {
namespace {

// The position is the number stored in a tag, from 0 for Blues to 79 for Hard Rock, so entries
// must keep their order and spelling.
const char16_t* const kGenres[80] = {
    u"Blues",
    u"Classic Rock",
    u"Country",
    u"Dance",
    u"Disco",
    u"Funk",
    u"Grunge",
    u"Hip-Hop",
    u"Jazz",
    u"Metal",
    u"New Age",
    u"Oldies",
    u"Other",
    u"Pop",
    u"R&B",
    u"Rap",
    u"Reggae",
    u"Rock",
    u"Techno",
    u"Industrial",
    u"Alternative",
    u"Ska",
    u"Death Metal",
    u"Pranks",
    u"Soundtrack",
    u"Euro-Techno",
    u"Ambient",
    u"Trip-Hop",
    u"Vocal",
    u"Jazz+Funk",
    u"Fusion",
    u"Trance",
    u"Classical",
    u"Instrumental",
    u"Acid",
    u"House",
    u"Game",
    u"Sound Clip",
    u"Gospel",
    u"Noise",
    u"AlternRock",
    u"Bass",
    u"Soul",
    u"Punk",
    u"Space",
    u"Meditative",
    u"Instrumental Pop",
    u"Instrumental Rock",
    u"Ethnic",
    u"Gothic",
    u"Darkwave",
    u"Techno-Industrial",
    u"Electronic",
    u"Pop-Folk",
    u"Eurodance",
    u"Dream",
    u"Southern Rock",
    u"Comedy",
    u"Cult",
    u"Gangsta",
    u"Top 40",
    u"Christian Rap",
    u"Pop/Funk",
    u"Jungle",
    u"Native American",
    u"Cabaret",
    u"New Wave",
    u"Psychadelic",
    u"Rave",
    u"Showtunes",
    u"Trailer",
    u"Lo-Fi",
    u"Tribal",
    u"Acid Punk",
    u"Acid Jazz",
    u"Polka",
    u"Retro",
    u"Musical",
    u"Rock & Roll",
    u"Hard Rock",
};

} // namespace

const char16_t* Id3v1Genre(unsigned index) { return index < 80 ? kGenres[index] : nullptr; }

// Fills exactly `width` bytes. A text that fills the field gets no terminating zero.
void PutId3v1Text(std::uint8_t* field, std::size_t width, const std::string& utf8)
{
    std::size_t out = 0, i = 0;
    const std::size_t size = utf8.size();
    while (out < width && i < size) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 0;
        // A sequence cut off by the end of the string is invalid, which also keeps the loop below
        // inside it.
        bool valid = length != 0 && i + length <= size;
        // The lead byte gives the top bits and each continuation byte adds six: C3 A9 gives 3,
        // then 3 << 6 | 0x29 = 0xE9.
        std::uint32_t code = length == 1   ? lead
                             : length == 2 ? lead & 0x1Fu
                             : length == 3 ? lead & 0x0Fu
                                           : lead & 0x07u;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3Fu);
        }
        // An overlong form is no character of its own.
        static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 80 decodes to 0, below the 0x80 a two-byte form must reach, so it is rejected.
        valid = valid && code >= kLeast[length];
        field[out++] = valid && code <= 0xFF ? static_cast<std::uint8_t>(code) : std::uint8_t{'?'};
        // A valid character beyond 0xFF becomes one '?' and is skipped whole; after a bad byte,
        // decoding resumes at the next one.
        i += valid ? length : 1;
    }
    while (out < width)
        field[out++] = 0;
}

} // namespace engine
