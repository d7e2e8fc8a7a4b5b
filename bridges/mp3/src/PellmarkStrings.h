// The library's string table.
//
// Thread: any thread; the strings are constants.
#pragma once

#include <string>

namespace pellmark {

inline std::u16string LoadPellmarkString(int id)
{
    switch (id) {
    case 101: return u"MPEG Layer 3 Audio Files (*.mp3)|*.mp3|";
    case 102: return u"Saving %s";
    case 103:
        return u"32 kbits / sec.;40 kbits / sec.;48 kbits / sec.;56 kbits / sec.;64 kbits / sec.;80 kbits / sec.;"
               u"96 kbits / sec.;112 kbits / sec.;128 kbits / sec.;160 kbits / sec.;192 kbits / sec.;"
               u"224 kbits / sec.;256 kbits / sec.;320 kbits / sec.";
    case 104: return u"Stereo;Joint stereo;Dual channel";
    default: return {};
    }
}

} // namespace pellmark
