// printf-style formatting into UTF-16 with the wide-printf conventions of the code
// this layer serves. Numbers go through snprintf under the "C" locale so the output
// does not change with the toolkit's setlocale().
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

#include "win/strings.h"

namespace {

// The static makes the locale once, on first use, and initialisation is thread-safe. If
// newlocale() fails the handle is null, and uselocale() with null changes nothing and returns the
// current locale, so formatting then runs under the locale the thread already had.
locale_t CLocale() noexcept
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Switches the calling thread to the "C" locale for its lifetime.
class CLocaleScope {
public:
    // uselocale() acts on the calling thread alone and returns the locale it replaces, which is
    // what the destructor puts back.
    CLocaleScope() : previous_(uselocale(CLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

// Sizes follow Windows, where long has 32 bits: integer conversions let Long32 fall to their
// default branch and read an int or unsigned int. For text, Short, Long32 and Wide choose between
// narrow and wide arguments.
enum class Length { None, Char, Short, Long32, Long64, Size, LongDouble, Wide };

// One parsed directive. The flags string goes to snprintf as written, while left and zero repeat
// the two flags AppendPadded needs, so a change to one form has to be made in the other.
struct Spec {
    std::string flags;
    int width = -1;
    // -1 means not given, which differs from 0: "%.0s" prints no text, "%s" prints the whole
    // string.
    int precision = -1;
    Length length = Length::None;
    bool left = false;
    bool zero = false;
};

// Rebuilds a narrow format from the parsed parts and lets snprintf produce the digits. T has to
// match cLength and conv, because value passes through varargs unconverted. Flags "-", width 8,
// precision 3, "ll" and 'd' make "%-8.3lld", which prints 42 as "042" and five spaces.
template <typename T> void AppendNumber(std::u16string& out, const Spec& spec, const char* cLength, char conv, T value)
{
    std::string f = "%" + spec.flags;
    if (spec.width >= 0)
        f += std::to_string(spec.width);
    if (spec.precision >= 0)
        f += "." + std::to_string(spec.precision);
    f += cLength;
    f += conv;
    char small[128];
    int n = std::snprintf(small, sizeof small, f.c_str(), value);
    if (n < 0)
        return;
    // n leaves out the terminating NUL, so up to 127 characters fit. A longer result, such as the
    // 200 of "%200d", was cut short in small, and the second call repeats it into n + 1 bytes.
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, small + n);
        return;
    }
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), f.c_str(), value);
    out.append(big.data(), big.data() + n);
}

// Precision cuts the text before width pads it, both counted in UTF-16 units: width 6 and
// precision 3 turn "abcdef" into three spaces and "abc". Text longer than the width is kept whole.
void AppendPadded(std::u16string& out, const Spec& spec, std::u16string_view text)
{
    if (spec.precision >= 0 && text.size() > static_cast<std::size_t>(spec.precision))
        text = text.substr(0, static_cast<std::size_t>(spec.precision));
    const std::size_t pad =
        spec.width > 0 && text.size() < static_cast<std::size_t>(spec.width) ? spec.width - text.size() : 0;
    // The zero flag counts only for padding on the left; left-justified text is filled with
    // spaces.
    if (!spec.left)
        out.append(pad, spec.zero ? u'0' : u' ');
    out.append(text);
    if (spec.left)
        out.append(pad, u' ');
}

} // namespace

namespace win {

// Walks the format once, copying plain runs and handling each directive in the order flags, width,
// precision, length, conversion. Arguments are taken from a copy of args, so the caller's list
// does not move. Answers false for a null format and leaves out alone.
bool AppendFormatV(std::u16string& out, const char16_t* format, va_list args)
{
    if (!format)
        return false;
    va_list ap;
    va_copy(ap, args);
    CLocaleScope cLocale;
    // Work goes into a copy that is swapped in at the end, so an exception halfway leaves out
    // unchanged.
    std::u16string result = out;
    const char16_t* p = format;
    while (*p) {
        if (*p != u'%') {
            const char16_t* run = p;
            while (*p && *p != u'%')
                ++p;
            result.append(run, p);
            continue;
        }
        // start keeps the position of the '%', so a directive that cannot be carried out can be
        // copied as written.
        const char16_t* start = p++;
        if (*p == u'%') {
            result.push_back(u'%');
            ++p;
            continue;
        }
        Spec spec;
        // A leading '0' is taken here as a flag and never reaches the width: "%-08d" gives flags
        // "-0" and width 8.
        for (;; ++p) {
            if (*p == u'-')
                spec.left = true;
            else if (*p == u'0')
                spec.zero = true;
            else if (*p != u'+' && *p != u' ' && *p != u'#')
                break;
            spec.flags.push_back(static_cast<char>(*p));
        }
        if (*p == u'*') {
            spec.width = va_arg(ap, int);
            // A negative width from '*' means left-justify in its absolute value, so -5 acts like
            // "-5" in the format. INT32_MIN has no positive counterpart in an int; it becomes
            // INT32_MAX, which the limit below turns down.
            if (spec.width < 0) {
                spec.left = true;
                spec.flags.push_back('-');
                spec.width = spec.width == INT32_MIN ? INT32_MAX : -spec.width;
            }
            ++p;
        } else {
            for (; *p >= u'0' && *p <= u'9'; ++p)
                spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (*p - u'0');
        }
        if (*p == u'.') {
            ++p;
            // A '.' with no digits means precision 0, while a negative value from '*' counts as no
            // precision at all.
            spec.precision = 0;
            if (*p == u'*') {
                spec.precision = va_arg(ap, int);
                if (spec.precision < 0)
                    spec.precision = -1;
                ++p;
            } else {
                for (; *p >= u'0' && *p <= u'9'; ++p)
                    spec.precision = spec.precision * 10 + (*p - u'0');
            }
        }
        if (spec.width > 1 << 20 || spec.precision > 1 << 20) { // refuse absurd padding
            result.append(start, p);
            continue;
        }
        // Longer prefixes are tested before their first letter alone; otherwise "I64" would match
        // as 'I' and leave "64" to be read as the conversion. "I32" keeps Length::None, since an
        // int already has 32 bits.
        if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            spec.length = Length::Long64;
            p += 3;
        } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
            p += 3;
        } else if (p[0] == u'l' && p[1] == u'l') {
            spec.length = Length::Long64;
            p += 2;
        } else if (p[0] == u'h' && p[1] == u'h') {
            spec.length = Length::Char;
            p += 2;
        } else if (*p == u'h') {
            spec.length = Length::Short;
            ++p;
        } else if (*p == u'l') {
            spec.length = Length::Long32;
            ++p;
        } else if (*p == u'w') {
            spec.length = Length::Wide;
            ++p;
        } else if (*p == u'I' || *p == u'z' || *p == u't') {
            spec.length = Length::Size;
            ++p;
        } else if (*p == u'j') {
            spec.length = Length::Long64;
            ++p;
        } else if (*p == u'L') {
            spec.length = Length::LongDouble;
            ++p;
        }
        const char16_t conv = *p;
        // The format ended inside a directive, so the piece is kept as text: "50%" comes out as
        // "50%".
        if (!conv) {
            result.append(start, p);
            break;
        }
        ++p;
        switch (conv) {
        case u'd':
        case u'i':
            // Arguments shorter than int arrive promoted, so Short and Char read an int and leave
            // the narrowing to snprintf: 70000 under "%hd" prints 4464.
            switch (spec.length) {
            case Length::Long64: AppendNumber(result, spec, "ll", 'd', va_arg(ap, long long)); break;
            case Length::Size: AppendNumber(result, spec, "t", 'd', va_arg(ap, std::ptrdiff_t)); break;
            case Length::Short: AppendNumber(result, spec, "h", 'd', va_arg(ap, int)); break;
            case Length::Char: AppendNumber(result, spec, "hh", 'd', va_arg(ap, int)); break;
            default: AppendNumber(result, spec, "", 'd', va_arg(ap, int)); break;
            }
            break;
        case u'u':
        case u'o':
        case u'x':
        case u'X': {
            const char c = static_cast<char>(conv);
            switch (spec.length) {
            case Length::Long64: AppendNumber(result, spec, "ll", c, va_arg(ap, unsigned long long)); break;
            case Length::Size: AppendNumber(result, spec, "z", c, va_arg(ap, std::size_t)); break;
            case Length::Short: AppendNumber(result, spec, "h", c, va_arg(ap, unsigned int)); break;
            case Length::Char: AppendNumber(result, spec, "hh", c, va_arg(ap, unsigned int)); break;
            default: AppendNumber(result, spec, "", c, va_arg(ap, unsigned int)); break;
            }
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            // A float is promoted to double when passed, so only 'L' needs another type.
            if (spec.length == Length::LongDouble)
                AppendNumber(result, spec, "L", static_cast<char>(conv), va_arg(ap, long double));
            else
                AppendNumber(result, spec, "", static_cast<char>(conv), va_arg(ap, double));
            break;
        case u'p': {
            // Pointers print as 16 upper-case hex digits.
            Spec hex;
            hex.width = 16;
            hex.flags = "0";
            std::u16string digits;
            AppendNumber(digits, hex, "ll", 'X',
                         static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(va_arg(ap, void*))));
            // The digits are already complete, so the caller's precision and zero flag are dropped
            // and only width and left apply: "%20p" puts four spaces before the 16 digits.
            spec.precision = -1;
            spec.zero = false;
            AppendPadded(result, spec, digits);
            break;
        }
        case u'c':
        case u'C': {
            // 'c' is wide unless 'h' is given; 'C' is narrow unless 'l' or 'w' is given. The
            // string conversions below use the same rule.
            const bool narrow = (conv == u'c') ? spec.length == Length::Short
                                               : !(spec.length == Length::Long32 || spec.length == Length::Wide);
            const int v = va_arg(ap, int);
            const char16_t ch =
                narrow ? static_cast<char16_t>(static_cast<unsigned char>(v)) : static_cast<char16_t>(v);
            // Precision has no meaning for one character; left in place, "%.0c" would print
            // nothing.
            spec.precision = -1;
            AppendPadded(result, spec, std::u16string_view(&ch, 1));
            break;
        }
        case u's':
        case u'S':
        case u'Z': {
            const bool narrow = (conv == u's') ? spec.length == Length::Short
                                               : !(spec.length == Length::Long32 || spec.length == Length::Wide);
            if (narrow) {
                const char* s = va_arg(ap, const char*);
                if (!s) {
                    AppendPadded(result, spec, u"(null)");
                } else {
                    // Cut the bytes first so a precision never reads past a short buffer.
                    std::size_t n = 0;
                    while (s[n] && (spec.precision < 0 || n < static_cast<std::size_t>(spec.precision)))
                        ++n;
                    AppendPadded(result, spec, Utf8ToUtf16(std::string_view(s, n)));
                }
            } else {
                const char16_t* s = va_arg(ap, const char16_t*);
                if (!s) {
                    AppendPadded(result, spec, u"(null)");
                } else {
                    std::size_t n = 0;
                    while (s[n] && (spec.precision < 0 || n < static_cast<std::size_t>(spec.precision)))
                        ++n;
                    AppendPadded(result, spec, std::u16string_view(s, n));
                }
            }
            break;
        }
        // The pointer is still consumed, which keeps the later arguments in step.
        case u'n':
            // Writing through an argument is never wanted: skip it.
            (void)va_arg(ap, void*);
            break;
        default:
            // Unknown conversion: keep the text as written, consume nothing.
            result.append(start, p);
            break;
        }
    }
    va_end(ap);
    out.swap(result);
    return true;
}

// A null format gives an empty string, the same as an empty format.
std::u16string FormatV(const char16_t* format, va_list args)
{
    std::u16string out;
    AppendFormatV(out, format, args);
    return out;
}

std::u16string FormatRaw(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string out = FormatV(format, args);
    va_end(args);
    return out;
}

} // namespace win

namespace {

// Writes text into a caller's buffer under the rules of the requested shape.
enum class Overflow { Fail, Terminate, Truncate };

// Formats everything before touching buffer, so an argument may point into it. Returns the length
// without the NUL, or -1 when the text does not fit. With size 4 and "hello", Fail leaves "",
// Terminate leaves "hel", and Truncate leaves "he" for count 2 or "hel" for _TRUNCATE.
int Emit(char16_t* buffer, std::size_t size, std::size_t count, const char16_t* format, va_list args, Overflow mode)
{
    if (!buffer || size == 0)
        return -1;
    std::u16string text;
    if (!win::AppendFormatV(text, format, args)) {
        buffer[0] = 0;
        return -1;
    }
    std::size_t limit = size - 1;
    if (mode == Overflow::Truncate && count != _TRUNCATE && count < limit)
        limit = count;
    if (text.size() > limit) {
        // A count of size or more does not ask for a cut that fits the buffer, so overflow then
        // empties it as Fail does.
        if (mode == Overflow::Fail || (mode == Overflow::Truncate && count != _TRUNCATE && count >= size)) {
            buffer[0] = 0;
            return -1;
        }
        std::memcpy(buffer, text.data(), limit * sizeof(char16_t));
        buffer[limit] = 0;
        return -1;
    }
    std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = 0;
    return static_cast<int>(text.size());
}

} // namespace

int vswprintf_s(char16_t* buffer, std::size_t size, const char16_t* format, va_list args)
{
    return Emit(buffer, size, 0, format, args, Overflow::Fail);
}

// Unlike vswprintf_s, overflow keeps the part that fits, terminated, and still returns -1.
int vswprintf(char16_t* buffer, std::size_t size, const char16_t* format, va_list args)
{
    return Emit(buffer, size, 0, format, args, Overflow::Terminate);
}

// count limits the characters kept, without the NUL; _TRUNCATE means as many as fit.
int _vsnwprintf_s(char16_t* buffer, std::size_t size, std::size_t count, const char16_t* format, va_list args)
{
    return Emit(buffer, size, count, format, args, Overflow::Truncate);
}

namespace win {

int SwprintfSRaw(char16_t* buffer, std::size_t size, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = Emit(buffer, size, 0, format, args, Overflow::Fail);
    va_end(args);
    return n;
}

int SwprintfRaw(char16_t* buffer, std::size_t size, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = Emit(buffer, size, 0, format, args, Overflow::Terminate);
    va_end(args);
    return n;
}

int SnwprintfSRaw(char16_t* buffer, std::size_t size, std::size_t count, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = Emit(buffer, size, count, format, args, Overflow::Truncate);
    va_end(args);
    return n;
}

} // namespace win
