// The engine strings the file filters use, by their string-table ids.
#pragma once

#include <string>

#include "win/strings.h"

namespace engine {

// Texts come back raw, with "%s" or "%d" still in place for the caller or the two functions below
// to fill. Dialog entries are pairs of description and pattern split by "|", and most end in "|"
// so that they can be joined directly.
inline std::u16string LoadEngineString(int id)
{
    switch (id) {
    case 101: return u"Loading %s";
    case 102: return u"Wave Audio Files (*.wav)|*.wav|";
    case 103: return u"Saving %s";
    case 114: return u"Wave Export";
    case 115: return u"The file is too long to be saved as a wave file.";
    case 116:
        return u"The file is longer than 2GB and will not be readable in many applications. Do you want to proceed?";
    case 104:
        return u"Media Files (*.wav;*.aif;*.aiff;*.mp3;*.mpg;*.mpeg;*.wma;*.au;*.avi;*.wmv)|"
               u"*.wav;*.aif;*.aiff;*.mp3;*.mpg;*.mpeg;*.wma;*.au;*.avi;*.wmv|";
    case 105: return u"Windows Media Audio Files (*.wma)|*.wma|MPEG Layer 3 Audio Files (*.mp3)|*.mp3|";
    case 106: return u"Saving %s";
    case 109: return u"Ogg Vorbis Files (*.ogg)|*.ogg|";
    case 110: return u"%d kbit / s";
    case 111: return u"Sun Audio Files (*.au)|*.au|";
    case 112: return u"Codec Error";
    case 113:
        return u"The selected audio format does not support the current sample format. Supported sampling rates are "
               u"48 kHz, 44.1 kHz, 32 kHz, 24 kHz, 22.05 kHz, 16 kHz, 12 kHz, 11.025 kHz or 8 kHz.";
    case 123: return u"Free Lossless Audio Codec files (*.flac)|*.flac|";
    case 124: return u"Wave64 Audio Files (*.w64)|*.w64|";
    case 125: return u"Wave64 Export";
    case 129: return u"Advanced Audio Coding (AAC)";
    case 131: return u"Mono";
    case 132: return u"Stereo";
    case 133: return u"5.1 Surround";
    case 134: return u"7.1 Surround";
    case 135: return u"%d bit PCM";
    case 136: return u"32 bit floating point";
    case 137: return u"MPEG4 Audio Files (*.m4a;*.mp4;*.aac)|*.m4a;*.mp4;*.aac|";
    case 138: return u"Windows Media Foundation was not found. MP4 import and export requires Windows 7 or later.";
    // It has no closing "|" because GetImportFilterString puts it last, after every filter's own
    // entry.
    case 311: return u"All Files (*.*)|*.*";
    case 313: return u"All Known Audio File Types (%s)|%s|";
    case 315: return u"Raw Audio Files (*.raw)|*.raw|";
    case 316: return u"Media Foundation Decoder";
    case 317:
        return u"MPEG4 Files (*.m4a;*.mp4;*.aac;*.mov;*.3gp;*.adts)|*.m4a;*.mp4;*.aac;*.adts|MP3 Files (*.mp3)|*.mp3|";
    // An unknown id gives an empty string rather than an error, and the formatting functions then
    // return an empty string too.
    default: return {};
    }
}

// The string with every "%s" replaced by the argument.
inline std::u16string FormatEngineString(int id, const std::u16string& arg)
{
    std::u16string s = LoadEngineString(id), out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The length test comes before the look at the next character, so a "%" at the very end is
        // copied as plain text.
        if (s[i] == u'%' && i + 1 < s.size() && s[i + 1] == u's') {
            out += arg;
            // Steps over the "s"; the loop's own increment passes the "%".
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The string with its "%d" replaced by the number.
inline std::u16string FormatEngineNumber(int id, long n)
{
    std::u16string s = LoadEngineString(id);
    // Just the first "%d" is replaced: id 110 with 128 gives "128 kbit / s".
    const std::size_t at = s.find(u"%d");
    // A text without the mark is returned unchanged; replace() at npos would throw.
    if (at != std::u16string::npos)
        s.replace(at, 2, win::Utf8ToUtf16(std::to_string(n)));
    return s;
}

} // namespace engine
