/*
 * Turns the text of initialisation values into integers, floating-point numbers, colours, flags
 * and checked strings, and compares names without regard to ASCII case. The parsers share no
 * state: each returns false for text it can't take in full and writes its result only on success,
 * so a caller's default survives a bad value. Number parsing trims blanks and goes through a short
 * ASCII copy, and the colour parser builds on the integer parser.
 */
#include "controls/InitData.h"

#include <cmath>
#include <limits>
#include <cstdlib>
#include <string>

namespace controls {

namespace {

// Folds A to Z only, so the result doesn't depend on the locale.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string_view Trim(std::u16string_view s)
{
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t'))
        s.remove_suffix(1);
    return s;
}

// Narrow ASCII copy for the number parsers; false for anything else or too long.
bool Ascii(std::u16string_view s, std::string& out, std::size_t max = 64)
{
    // The cap bounds the copy before any character is looked at.
    if (s.size() > max)
        return false;
    out.clear();
    for (char16_t c : s) {
        if (c < 0x20 || c > 0x7E)
            return false;
        out.push_back(static_cast<char>(c));
    }
    return true;
}

int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    c = Lower(c);
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

} // namespace

bool SameName(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool ParseInitInt(std::u16string_view text, long long lo, long long hi, long long& out)
{
    std::string s;
    if (!Ascii(Trim(text), s, 24) || s.empty())
        return false;
    std::size_t i = 0;
    bool neg = false;
    if (s[i] == '+' || s[i] == '-')
        neg = s[i++] == '-';
    // A sign alone is not a number.
    if (i == s.size())
        return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        // With v at 922337203685477580, a digit 7 still fits and an 8 is refused. Since v never
        // passes the positive maximum, negating it below can't overflow.
        const int digit = s[i] - '0';
        // Checked before it is computed: a value past the 64-bit range is refused, not wrapped.
        if (v > (std::numeric_limits<long long>::max() - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    v = neg ? -v : v;
    if (v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool ParseInitFloat(std::u16string_view text, double& out)
{
    std::string s;
    if (!Ascii(Trim(text), s, 40) || s.empty())
        return false;
    // strtod would also take "inf", "nan" and hexadecimal; this keeps them out.
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // Refuses leftovers such as the last sign of "1.5-", and values like 1e999 that overflow to
    // infinity.
    if (end != s.c_str() + s.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool ParseInitColor(std::u16string_view text, COLORREF& out)
{
    std::u16string_view s = Trim(text);
    if (s.size() == 7 && s[0] == u'#') {
        unsigned v[6];
        for (int i = 0; i < 6; ++i) {
            int d = HexDigit(s[1 + i]);
            if (d < 0)
                return false;
            v[i] = static_cast<unsigned>(d);
        }
        unsigned r = v[0] * 16 + v[1], g = v[2] * 16 + v[3], b = v[4] * 16 + v[5];
        // A COLORREF has red in the low byte, so #102030 becomes 0x302010.
        out = static_cast<COLORREF>(r | (g << 8) | (b << 16));
        return true;
    }
    if (s.size() > 5 && Lower(s[0]) == u'r' && Lower(s[1]) == u'g' && Lower(s[2]) == u'b' && s[3] == u'(' &&
        s.back() == u')') {
        // Drops the four characters of "rgb(" and the closing bracket.
        std::u16string_view inner = s.substr(4, s.size() - 5);
        long long parts[3];
        for (int i = 0; i < 3; ++i) {
            std::size_t comma = inner.find(u',');
            // The first two parts need a comma after them and the third must have none, so "1,2"
            // and "1,2,3,4" both fail.
            if ((i < 2) != (comma != std::u16string_view::npos))
                return false;
            if (!ParseInitInt(inner.substr(0, comma), 0, 255, parts[i]))
                return false;
            inner = i < 2 ? inner.substr(comma + 1) : std::u16string_view();
        }
        out = static_cast<COLORREF>(parts[0] | (parts[1] << 8) | (parts[2] << 16));
        return true;
    }
    long long v = 0;
    // A plain decimal is already in COLORREF order: 255 is pure red.
    if (!ParseInitInt(s, 0, 0xFFFFFF, v))
        return false;
    out = static_cast<COLORREF>(v);
    return true;
}

bool ParseInitBool(std::u16string_view text, bool& out)
{
    std::u16string_view s = Trim(text);
    // -1 is accepted as true because VARIANT_TRUE has that value.
    for (auto [word, value] : {std::pair{u"1", true},
                               {u"0", false},
                               {u"-1", true},
                               {u"true", true},
                               {u"false", false},
                               {u"yes", true},
                               {u"no", false},
                               {u"on", true},
                               {u"off", false}}) {
        if (SameName(s, word)) {
            out = value;
            return true;
        }
    }
    return false;
}

bool ParseInitOrientation(std::u16string_view text, bool& vertical)
{
    std::u16string_view s = Trim(text);
    if (SameName(s, u"vertical") || s == u"1") {
        vertical = true;
        return true;
    }
    if (SameName(s, u"horizontal") || s == u"0") {
        vertical = false;
        return true;
    }
    return false;
}

bool ParseInitText(std::u16string_view text, std::u16string& out)
{
    if (text.size() > kMaxInitText)
        return false;
    // Tabs and line breaks are refused too, and blanks at the ends are kept, unlike in the other
    // parsers.
    for (char16_t c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    out.assign(text);
    return true;
}

} // namespace controls
