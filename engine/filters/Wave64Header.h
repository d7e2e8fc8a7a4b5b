// What a Wave64 file holds besides its samples, read with every size checked against its
// chunk and the file: the sample format (integer PCM or IEEE float, the extensible form's
// sub-format included), where the whole frames of the data chunk are, the INFO texts and the
// markers. No COM: the import and the fuzz target share it.
#pragma once

#include <string>
#include <vector>

#include "win/files.h"
#include "win/threads.h"

namespace engine {

struct Wave64Marker {
    std::int64_t position = 0;
    std::int64_t length = 0; // 0 or less: a label
    bool named = false;
    std::u16string name;
};

struct Wave64Header {
    std::int32_t rate = 0;
    std::int16_t channels = 0;
    std::int16_t bits = 16;
    bool isFloat = false;
    std::int64_t dataOffset = 0; // of the first sample
    std::int64_t frames = 0; // whole frames present in the file
    bool cut = false; // the file ends before its data chunk does, or inside a frame
    std::u16string title, artist, album, year, genre;
    std::vector<Wave64Marker> markers;
};

// S_OK; E_FAIL for a file that is no Wave64 file or whose format cannot be read (no fmt,
// a rate of 0, no channels, widths other than 8, 16, 24 and 32 bits, float other than 32).
HRESULT ReadWave64Header(HANDLE file, Wave64Header& out);

} // namespace engine
