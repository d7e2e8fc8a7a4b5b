// The genre names of an ID3v1 tag, which the WAVE metadata reader and the MP3 export share.
// Thread: any.
#pragma once

namespace engine {

// Index 0 "Blues" to 79 "Hard Rock"; null past the list.
const char16_t* Id3v1Genre(unsigned index);

} // namespace engine
