/*
 * Provides 16-bit string handling where the platform's wchar_t is wider: UTF-8 and UTF-16
 * conversion, case mapping, C-style string functions, number parsing and the Win32 code page
 * calls. Conversions run through two checked loops that replace malformed input with U+FFFD and
 * report it, which the code page functions can turn into an error. Caseless comparisons rest on
 * ToLower, one unit at a time, and integer parsers share ParseInteger and differ only in how they
 * clamp. Comparison follows unit values, not a language's sorting rules.
 */
#include "win/strings.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <wctype.h>

#include "win/lasterror.h"

namespace win {

// Decodes one code point and moves pos past it. On failure pos and cp are left as they were, so
// the caller must step on by itself. E2 82 AC gives 2 from the lead byte, then 0x82, then 0x20AC,
// and pos moves by 3.
bool DecodeUtf8(std::string_view text, std::size_t& pos, char32_t& cp) noexcept
{
    if (pos >= text.size())
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char c = p[pos];
    std::size_t extra;
    char32_t value;
    if (c < 0x80) {
        cp = c;
        ++pos;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        value = c & 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        value = c & 0x0F;
        extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
        value = c & 0x07;
        extra = 3;
    } else {
        return false;
    }
    // The remaining size includes the lead byte, so it must be greater than the number of
    // continuation bytes. It cannot wrap, as pos is below the size here.
    if (text.size() - pos <= extra)
        return false;
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((p[pos + k] & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (p[pos + k] & 0x3F);
    }
    // The smallest value that needs each length, indexed by the number of continuation bytes. It
    // refuses overlong forms: C0 80 decodes to 0, below 0x80. Surrogates and values above 0x10FFFF
    // are refused by the same test.
    static constexpr char32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
    if (value < minimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    cp = value;
    pos += extra + 1;
    return true;
}

// Encodes without checking, so callers must replace surrogates first. U+00E9 takes two bytes: 0xE9
// >> 6 is 3, giving C3, and the low six bits are 0x29, giving A9.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

// Converts and reports whether anything was replaced.
std::u16string Utf8ToUtf16Checked(std::string_view in, bool& invalid)
{
    std::u16string out;
    // Enough for every input: no byte yields more than one unit, and a four-byte sequence yields
    // two.
    out.reserve(in.size());
    std::size_t i = 0;
    invalid = false;
    while (i < in.size()) {
        char32_t cp;
        // A failed decode does not move i, so the step below is what keeps the loop from running
        // forever. A sequence cut short after E2 82 yields two replacement characters, one for
        // each byte.
        if (!DecodeUtf8(in, i, cp)) {
            ++i; // a malformed sequence costs one byte
            invalid = true;
            out.push_back(u'\uFFFD');
        } else if (cp >= 0x10000) {
            // Splits the 20 bits above 0x10000 into a surrogate pair. U+1F600 leaves 0xF600; its
            // upper ten bits are 0x3D and its lower ten 0x200, giving D83D DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8Checked(std::u16string_view in, bool& invalid)
{
    std::string out;
    // Only a starting size, since one unit can need three bytes.
    out.reserve(in.size());
    invalid = false;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            // Rebuilds the code point from the pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra step of i skips the low half, which would otherwise be taken for
            // a lone surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD; // lone surrogate
            invalid = true;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view in)
{
    bool invalid;
    return Utf8ToUtf16Checked(in, invalid);
}

std::string Utf16ToUtf8(std::u16string_view in)
{
    bool invalid;
    return Utf16ToUtf8Checked(in, invalid);
}

// Stops at the first malformed sequence. Empty text is valid.
bool IsValidUtf8(std::string_view in) noexcept
{
    std::size_t i = 0;
    char32_t cp;
    while (i < in.size())
        if (!DecodeUtf8(in, i, cp))
            return false;
    return true;
}

// Counts 16-bit units up to the terminator, so a surrogate pair counts as two. Null has length 0.
std::size_t WideLength(const char16_t* s) noexcept
{
    if (!s)
        return 0;
    std::size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

namespace {

// The C library's simple case mapping of the built-in C.UTF-8 locale: every script,
// and the same on every machine whatever the process locale. Null when the locale is
// missing, in which case the tables below serve Latin, Greek and Cyrillic.
locale_t CaseLocale() noexcept
{
    // Created once and kept for the life of the process. If creation fails, the null is kept too,
    // so case mapping does not switch between library and tables while running.
    static const locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
}

char16_t LibraryCase(char16_t c, wint_t mapped) noexcept
{
    // Only one-unit results; surrogates and mappings outside the BMP stay as they are.
    return (c >= 0xD800 && c <= 0xDFFF) || mapped > 0xFFFF || (mapped >= 0xD800 && mapped <= 0xDFFF)
               ? c
               : static_cast<char16_t>(mapped);
}

char16_t TableLower(char16_t c) noexcept;
char16_t TableUpper(char16_t c) noexcept;

} // namespace

char16_t ToLower(char16_t c) noexcept
{
    // ASCII is settled without the locale, so its result is the same whichever mapping serves the
    // rest.
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    if (const locale_t l = CaseLocale())
        return LibraryCase(c, towlower_l(c, l));
    return TableLower(c);
}

char16_t ToUpper(char16_t c) noexcept
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    if (const locale_t l = CaseLocale())
        return LibraryCase(c, towupper_l(c, l));
    return TableUpper(c);
}

namespace {

char16_t TableLower(char16_t c) noexcept
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    // These blocks keep upper and lower case 32 apart: U+0416 becomes U+0436. The exceptions are
    // the multiplication sign U+00D7 and the unassigned U+03A2.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return static_cast<char16_t>(c + 32);
    // This Cyrillic run lies 80 below its lower case: U+0401 becomes U+0451.
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<char16_t>(c + 80);
    if (c == 0x130 || c == 0x131) // dotted and dotless i have no one-unit partner
        return c;
    // Latin Extended-A and the Cyrillic supplement pair upper (even) with lower (odd),
    // except the runs that pair odd with even.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) || (c >= 0x460 && c <= 0x481) ||
        (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return (c & 1) ? c : static_cast<char16_t>(c + 1);
    // Here the upper case letter is the odd one: U+0139 becomes U+013A, and U+013A stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) || (c >= 0x4C1 && c <= 0x4CE))
        return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    // The partner of U+0178 lies in Latin-1, outside the paired runs.
    if (c == 0x178)
        return 0xFF;
    return c;
}

// The reverse of TableLower, except that ASCII comes back unchanged because ToUpper handles it
// before calling here.
char16_t TableUpper(char16_t c) noexcept
{
    // Final sigma U+03C2 is left out because 32 below it lies the unassigned U+03A2. U+00F7 is the
    // division sign, not a letter.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) || (c >= 0x430 && c <= 0x44F))
        return static_cast<char16_t>(c - 32);
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<char16_t>(c - 80);
    if (c == 0x130 || c == 0x131)
        return c;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) || (c >= 0x460 && c <= 0x481) ||
        (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
        return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E) || (c >= 0x4C1 && c <= 0x4CE))
        return (c & 1) ? c : static_cast<char16_t>(c - 1);
    if (c == 0xFF)
        return 0x178;
    return c;
}

} // namespace

// Returns the difference of the first lowered units that differ; if there is none, the shorter
// string comes first. Lowering matters for the order: '_' (0x5F) sorts before 'A', which is
// compared as 'a' (0x61).
int CompareNoCase(std::u16string_view a, std::u16string_view b) noexcept
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const int x = ToLower(a[i]);
        const int y = ToLower(b[i]);
        if (x != y)
            return x - y;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace win

// ---- C-library shapes ---------------------------------------------------------------

std::size_t wcslen(const char16_t* s) noexcept { return win::WideLength(s); }

// Neither pointer may be null. The loop ends at the first difference or at a's terminator, so the
// final subtraction covers equal strings and prefixes alike.
int wcscmp(const char16_t* a, const char16_t* b) noexcept
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<int>(*a) - static_cast<int>(*b);
}

// Compares at most n units and stops early at a shared terminator. With n equal to 0 the strings
// are not read.
int wcsncmp(const char16_t* a, const char16_t* b, std::size_t n) noexcept
{
    for (; n; --n, ++a, ++b) {
        if (*a != *b)
            return static_cast<int>(*a) - static_cast<int>(*b);
        if (!*a)
            return 0;
    }
    return 0;
}

const char16_t* wcschr(const char16_t* s, char16_t c) noexcept
{
    for (;; ++s) {
        // Tested before the terminator, so searching for 0 returns a pointer to the terminator and
        // not null.
        if (*s == c)
            return s;
        if (!*s)
            return nullptr;
    }
}
char16_t* wcschr(char16_t* s, char16_t c) noexcept
{
    // The cast selects the const overload; without it this function would call itself without end.
    // The other non-const overloads do the same.
    return const_cast<char16_t*>(wcschr(static_cast<const char16_t*>(s), c));
}

const char16_t* wcsrchr(const char16_t* s, char16_t c) noexcept
{
    const char16_t* found = nullptr;
    for (;; ++s) {
        // The terminator is compared as well before the loop ends, so searching for 0 finds it.
        if (*s == c)
            found = s;
        if (!*s)
            return found;
    }
}
char16_t* wcsrchr(char16_t* s, char16_t c) noexcept
{
    return const_cast<char16_t*>(wcsrchr(static_cast<const char16_t*>(s), c));
}

const char16_t* wcsstr(const char16_t* s, const char16_t* sub) noexcept
{
    const std::u16string_view hay(s);
    // An empty sub is found at offset 0, which returns s itself.
    const std::size_t at = hay.find(std::u16string_view(sub));
    return at == std::u16string_view::npos ? nullptr : s + at;
}
char16_t* wcsstr(char16_t* s, const char16_t* sub) noexcept
{
    return const_cast<char16_t*>(wcsstr(static_cast<const char16_t*>(s), sub));
}

// Null arguments set errno and return _NLSCMPERROR, so a caller that may pass null must check for
// that value before using the sign.
int _wcsicmp(const char16_t* a, const char16_t* b) noexcept
{
    if (!a || !b) {
        errno = EINVAL;
        return _NLSCMPERROR;
    }
    return win::CompareNoCase(a, b);
}

// Lowers and compares unit by unit, reading no further than n units or the terminator, so
// unterminated buffers of at least n units are allowed.
int _wcsnicmp(const char16_t* a, const char16_t* b, std::size_t n) noexcept
{
    if (!a || !b) {
        errno = EINVAL;
        return _NLSCMPERROR;
    }
    for (; n; --n, ++a, ++b) {
        const int x = win::ToLower(*a);
        const int y = win::ToLower(*b);
        if (x != y)
            return x - y;
        if (!*a)
            return 0;
    }
    return 0;
}

int _wcsicoll(const char16_t* a, const char16_t* b) noexcept { return _wcsicmp(a, b); }

int lstrlenW(LPCWSTR s) noexcept { return static_cast<int>(win::WideLength(s)); }

int lstrcmpW(LPCWSTR a, LPCWSTR b) noexcept
{
    // Null sorts before every string, even an empty one, and two nulls are equal.
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    const int r = wcscmp(a, b);
    // Reduces the difference to -1, 0 or 1.
    return (r > 0) - (r < 0);
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) noexcept
{
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    const int r = win::CompareNoCase(a, b);
    return (r > 0) - (r < 0);
}

// Copies the whole string or nothing. When there is a usable destination, a failure leaves it
// empty, so it never holds a partial copy.
errno_t wcscpy_s(char16_t* dest, std::size_t size, const char16_t* src) noexcept
{
    if (!dest || size == 0)
        return EINVAL;
    if (!src) {
        dest[0] = 0;
        return EINVAL;
    }
    const std::size_t n = win::WideLength(src);
    // The terminator needs a place too: "abc" needs size 4, and size 3 gives ERANGE.
    if (n >= size) {
        dest[0] = 0;
        return ERANGE;
    }
    std::memmove(dest, src, (n + 1) * sizeof(char16_t));
    return 0;
}

errno_t wcscat_s(char16_t* dest, std::size_t size, const char16_t* src) noexcept
{
    if (!dest || size == 0)
        return EINVAL;
    // The scan is bounded by size, so a destination without a terminator is detected without
    // reading past its end.
    std::size_t have = 0;
    while (have < size && dest[have])
        ++have;
    if (have == size) { // destination not terminated
        dest[0] = 0;
        return EINVAL;
    }
    if (!src) {
        dest[0] = 0;
        return EINVAL;
    }
    const std::size_t n = win::WideLength(src);
    // With size 6 and "abc" in place, "de" fits because 5 is below 6, while "def" gives ERANGE and
    // empties the destination.
    if (have + n >= size) {
        dest[0] = 0;
        return ERANGE;
    }
    std::memmove(dest + have, src, (n + 1) * sizeof(char16_t));
    return 0;
}

// Copies at most count units and always terminates. With size 4 and "hello", count 3 stores "hel"
// and returns 0, count 5 empties the destination and returns ERANGE, and _TRUNCATE stores "hel"
// and returns STRUNCATE.
errno_t wcsncpy_s(char16_t* dest, std::size_t size, const char16_t* src, std::size_t count) noexcept
{
    if (!dest || size == 0)
        return EINVAL;
    if (!src) {
        dest[0] = 0;
        return count == 0 ? 0 : EINVAL;
    }
    std::size_t n = 0;
    // Counts the units to copy without reading past count, so a source at least that long needs no
    // terminator.
    while ((count == _TRUNCATE || n < count) && src[n])
        ++n;
    if (n >= size) {
        if (count == _TRUNCATE) {
            std::memmove(dest, src, (size - 1) * sizeof(char16_t));
            dest[size - 1] = 0;
            return STRUNCATE;
        }
        dest[0] = 0;
        return ERANGE;
    }
    std::memmove(dest, src, n * sizeof(char16_t));
    // Written separately, because the copy may have stopped before the source's own terminator.
    dest[n] = 0;
    return 0;
}

namespace {

bool IsAsciiSpace(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int DigitValue(char16_t c) noexcept
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    // Above the highest base, 36, so a character that is no digit ends the digit loop in every
    // base.
    return 99;
}

// Parses the magnitude; answers false when nothing was parsed (end then points to s).
// `overflow` is set when the magnitude exceeds 64 bits.
bool ParseInteger(const char16_t* s, char16_t** end, int base, bool& negative, ULONGLONG& value,
                  bool& overflow) noexcept
{
    // The outputs get their values before any check, so they are defined even when the arguments
    // are refused.
    negative = false;
    overflow = false;
    value = 0;
    if (end)
        *end = const_cast<char16_t*>(s);
    if (!s || base < 0 || base == 1 || base > 36)
        return false;
    const char16_t* p = s;
    while (IsAsciiSpace(*p))
        ++p;
    if (*p == u'+' || *p == u'-')
        negative = *p++ == u'-';
    // The prefix is taken only if a hex digit follows: "0xg" parses as 0 with end at the 'x'. The
    // tests run left to right, so nothing behind the terminator is read.
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        // The leading zero is not skipped, so a plain "0" still has a digit and counts as a
        // number.
        base = p[0] == u'0' ? 8 : 10;
    }
    const char16_t* digits = p;
    for (int d; (d = DigitValue(*p)) < base; ++p) {
        // Tests before multiplying, so value cannot wrap. In base 10, 1844674407370955161 accepts
        // a further 5, which reaches the 64-bit maximum, but not a 6. After an overflow the loop
        // goes on, so that end passes all the digits, but value no longer has a meaning.
        if (value > (~0ULL - static_cast<ULONGLONG>(d)) / static_cast<ULONGLONG>(base))
            overflow = true;
        else
            value = value * static_cast<ULONGLONG>(base) + static_cast<ULONGLONG>(d);
    }
    // A sign or blanks without digits are no number, and end still points to s.
    if (p == digits)
        return false;
    if (end)
        *end = const_cast<char16_t*>(p);
    return true;
}

// Clamps to lo or hi and sets errno to ERANGE when out of range. It does not clear errno on
// success, so callers that check it must reset it first.
LONGLONG ParseSigned(const char16_t* s, char16_t** end, int base, LONGLONG lo, LONGLONG hi) noexcept
{
    bool negative, overflow;
    ULONGLONG v;
    if (!ParseInteger(s, end, base, negative, v, overflow))
        return 0;
    if (!negative && (overflow || v > static_cast<ULONGLONG>(hi))) {
        errno = ERANGE;
        return hi;
    }
    // The negative side reaches one further. For 32 bits, "-2147483648" has the magnitude hi + 1
    // and is accepted.
    if (negative && (overflow || v > static_cast<ULONGLONG>(hi) + 1)) {
        errno = ERANGE;
        return lo;
    }
    // Negating in the unsigned type avoids signed overflow for the lowest value.
    return negative ? static_cast<LONGLONG>(0 - v) : static_cast<LONGLONG>(v);
}

// hi must have all its low bits set, since it serves both as limit and as mask. "-1" with a 32-bit
// hi gives 0xFFFFFFFF.
ULONGLONG ParseUnsigned(const char16_t* s, char16_t** end, int base, ULONGLONG hi) noexcept
{
    bool negative, overflow;
    ULONGLONG v;
    if (!ParseInteger(s, end, base, negative, v, overflow))
        return 0;
    if (overflow || v > hi) {
        errno = ERANGE;
        return hi;
    }
    // As in C, a minus sign negates in the unsigned type.
    return negative ? (0 - v) & hi : v;
}

// Keeps '.' as the decimal point for wcstod, whatever the process locale says.
locale_t CLocale() noexcept
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

} // namespace

// Results are clamped to 32 bits, although long is 64 bits wide on 64-bit Linux.
LONG wcstol(const char16_t* s, char16_t** end, int base) noexcept
{
    return static_cast<LONG>(ParseSigned(s, end, base, INT32_MIN, INT32_MAX));
}
ULONG wcstoul(const char16_t* s, char16_t** end, int base) noexcept
{
    return static_cast<ULONG>(ParseUnsigned(s, end, base, UINT32_MAX));
}
LONGLONG _wcstoi64(const char16_t* s, char16_t** end, int base) noexcept
{
    return ParseSigned(s, end, base, INT64_MIN, INT64_MAX);
}
ULONGLONG _wcstoui64(const char16_t* s, char16_t** end, int base) noexcept
{
    return ParseUnsigned(s, end, base, UINT64_MAX);
}

double wcstod(const char16_t* s, char16_t** end) noexcept
{
    if (end)
        *end = const_cast<char16_t*>(s);
    if (!s)
        return 0.0;
    // Only ASCII can belong to a number: copy the ASCII prefix, one byte per unit, so
    // the narrow end offset is also the wide one.
    std::string narrow;
    for (const char16_t* p = s; *p && *p < 0x80; ++p)
        narrow.push_back(static_cast<char>(*p));
    char* nend = nullptr;
    const double v = strtod_l(narrow.c_str(), &nend, CLocale());
    // If no number was found, nend is the start of the copy and end points back to s.
    if (end)
        *end = const_cast<char16_t*>(s + (nend - narrow.c_str()));
    return v;
}

// These shorthands cannot report a failure: null or text without a number gives 0, and integers
// out of range are clamped.
int _wtoi(const char16_t* s) noexcept { return static_cast<int>(wcstol(s, nullptr, 10)); }
LONG _wtol(const char16_t* s) noexcept { return wcstol(s, nullptr, 10); }
LONGLONG _wtoi64(const char16_t* s) noexcept { return _wcstoi64(s, nullptr, 10); }
double _wtof(const char16_t* s) noexcept { return wcstod(s, nullptr); }

int CompareStringW(LCID, DWORD flags, LPCWSTR a, int countA, LPCWSTR b, int countB) noexcept
{
    if (!a || !b || countA < -1 || countB < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A count of -1 means terminated text. Any other count is taken as given, so 0 is an empty
    // string and embedded zeros take part in the comparison.
    const std::u16string_view x(a, countA == -1 ? win::WideLength(a) : static_cast<std::size_t>(countA));
    const std::u16string_view y(b, countB == -1 ? win::WideLength(b) : static_cast<std::size_t>(countB));
    const int r = (flags & NORM_IGNORECASE) ? win::CompareNoCase(x, y) : x.compare(y);
    // Returning 0 is kept for errors, so even equality has a nonzero code.
    return r < 0 ? CSTR_LESS_THAN : r > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}

// ---- Code pages ---------------------------------------------------------------------

namespace {

// The ANSI, OEM and thread code pages all mean UTF-8 here; other code pages are refused by the two
// conversions below.
bool IsUtf8CodePage(UINT cp) noexcept { return cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_UTF8; }

} // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte, LPWSTR wide, int cchWide)
{
    if (!IsUtf8CodePage(codePage) || !multiByte || cbMultiByte == 0 || cbMultiByte < -1 || cchWide < 0 ||
        (cchWide > 0 && !wide) || (wide && static_cast<const void*>(wide) == static_cast<const void*>(multiByte))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // MB_PRECOMPOSED is accepted for the ANSI-style code pages but changes nothing; with CP_UTF8
    // it is an error.
    if (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS | (codePage == CP_UTF8 ? 0 : MB_PRECOMPOSED))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the terminator is converted and counted too: "abc" gives 4. An explicit count of 3
    // gives 3, and no terminator is added.
    const std::size_t n = cbMultiByte == -1 ? std::strlen(multiByte) + 1 : static_cast<std::size_t>(cbMultiByte);
    bool invalid;
    // The whole text is converted before the size is checked, so a buffer that is too small is
    // left untouched.
    const std::u16string out = win::Utf8ToUtf16Checked(std::string_view(multiByte, n), invalid);
    if (invalid && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (out.size() > static_cast<std::size_t>(INT_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A size of zero only asks for the number of units needed.
    if (cchWide == 0)
        return static_cast<int>(out.size());
    if (out.size() > static_cast<std::size_t>(cchWide)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(wide, out.data(), out.size() * sizeof(char16_t));
    return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWide, LPSTR multiByte, int cbMultiByte,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar)
{
    // For CP_UTF8 the default character arguments must both be null.
    if (!IsUtf8CodePage(codePage) || !wide || cchWide == 0 || cchWide < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !multiByte) || (codePage == CP_UTF8 && (defaultChar || usedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS | (codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // As in the other direction, -1 includes the terminator. A single U+20AC with count 1 needs
    // three bytes.
    const std::size_t n = cchWide == -1 ? win::WideLength(wide) + 1 : static_cast<std::size_t>(cchWide);
    bool invalid;
    const std::string out = win::Utf16ToUtf8Checked(std::u16string_view(wide, n), invalid);
    if (invalid && (flags & WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // Set before the size checks, so a size query also reports whether anything was replaced.
    if (usedDefaultChar)
        *usedDefaultChar = invalid ? TRUE : FALSE;
    if (out.size() > static_cast<std::size_t>(INT_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cbMultiByte == 0)
        return static_cast<int>(out.size());
    // The buffer gets the complete result or nothing, so no character is ever cut in the middle.
    if (out.size() > static_cast<std::size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(multiByte, out.data(), out.size());
    return static_cast<int>(out.size());
}
