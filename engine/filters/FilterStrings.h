// The engine strings the file filters use, by their string-table ids.
#pragma once

#include <string>

#include "win/strings.h"

namespace engine {

inline std::u16string LoadEngineString(int id)
{
    switch (id) {
    case 101: return u"Loading %s";
    case 104:
        return u"Media Files (*.wav;*.aif;*.aiff;*.mp3;*.mpg;*.mpeg;*.wma;*.au;*.avi;*.wmv)|"
               u"*.wav;*.aif;*.aiff;*.mp3;*.mpg;*.mpeg;*.wma;*.au;*.avi;*.wmv|";
    case 311: return u"All Files (*.*)|*.*";
    case 313: return u"All Known Audio File Types (%s)|%s|";
    default: return {};
    }
}

// The string with every "%s" replaced by the argument.
inline std::u16string FormatEngineString(int id, const std::u16string& arg)
{
    std::u16string s = LoadEngineString(id), out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'%' && i + 1 < s.size() && s[i + 1] == u's') {
            out += arg;
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace engine
