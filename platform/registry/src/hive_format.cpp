// Text file format of one registry hive.
//
// The file is UTF-8, one item per line, lines ended by '\n' (the reader also takes
// "\r\n" and a leading byte-order mark, for files edited by hand):
//
//   HARMOLITH REGISTRY 1                 first line, exactly (the format version)
//   ; a comment                          comment and blank lines are ignored
//   [Software\Vornwerk\Common]           a key: its path below the hive root, parts
//                                        separated by '\'; "[]" is the root itself
//   @=sz:"C:/Temp"                       the key's unnamed value
//   "MP3Bitrate"=dword:00000080          a value: quoted name, '=', type, ':', data
//
// Every key has a line of its own, so empty keys persist; a key line creates missing
// parents, and a path that appears twice names the same key. Values belong to the last
// key line above them and keep their order (a name set twice keeps its first place).
//
// In key paths, '%' followed by four hex digits is one UTF-16 unit; the writer uses it
// for '%', ']', control characters and unpaired surrogates. Quoted strings (value names
// and text data) use \" \\ \n \r \t and \uXXXX (one UTF-16 unit, any value, including
// zero and unpaired surrogates); other characters stand as UTF-8.
//
// Data forms, each mapping to exact bytes:
//   sz:"text"  expand_sz:"text"     the UTF-16 units of the text plus one zero unit
//   multi_sz:"a","b"                each string with its zero unit, then one more zero
//                                   unit ("multi_sz:" alone is that single zero unit)
//   dword:0000002a  qword:...       4 or 8 bytes little-endian, written as 8 or 16 hex
//   binary:01 ff 20                 REG_BINARY bytes in hex, one space between bytes
//   hex(N):01 ff                    bytes of any type N (decimal), for data that no
//                                   form above reproduces exactly (odd lengths, no
//                                   terminator, a DWORD of 3 bytes ...)
//
// The reader checks every name, depth and size against the Win32 limits and rejects
// anything else as damage, with the line and the reason.
#include "registry/hive_format.h"

#include <algorithm>
#include <cstring>

#include "win/strings.h"

namespace registry {

// Folds a lower-case letter to its upper-case form by fixed ranges, so the result does not depend
// on the locale. A unit outside the ranges comes back unchanged, surrogates included. One unit
// always gives one unit, which lets NamesEqual compare lengths first.
char16_t FoldChar(char16_t c) noexcept
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    // Latin-1 lower case sits 0x20 above upper case: 0xE9 becomes 0xC9. 0xF7 is the division sign
    // in the middle of the letters and must stay as it is.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 0x20);
    // The upper-case form of 0xFF lies outside Latin-1, so the subtraction above cannot reach it.
    if (c == 0xFF)
        return 0x178;
    // In these blocks the upper-case letter has the even code and its lower-case partner the next
    // odd one, so clearing the low bit folds the pair: 0x101 becomes 0x100.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return static_cast<char16_t>(c & ~1u);
    // Here the parity is the other way round: upper case is odd, and lower case is the even code
    // after it, so 0x13A becomes 0x139.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1u) ? c : static_cast<char16_t>(c - 1);
    // 0x3C2 is the final form of sigma. It folds to the same capital 0x3A3 as the ordinary 0x3C3;
    // subtracting 0x20 would give 0x3A2, which is no letter.
    if (c >= 0x3B1 && c <= 0x3C9)
        return c == 0x3C2 ? char16_t(0x3A3) : static_cast<char16_t>(c - 0x20);
    if (c >= 0x430 && c <= 0x44F)
        return static_cast<char16_t>(c - 0x20);
    // This Cyrillic group lies 0x50 above its capitals, not 0x20: 0x451 becomes 0x401.
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<char16_t>(c - 0x50);
    if (c >= 0xFF41 && c <= 0xFF5A)
        return static_cast<char16_t>(c - 0x20);
    return c;
}

// Gives the form under which subkeys are stored and looked up. ParseHive inserts with it and
// FindSubkey searches with it, so a change to the folding must reach both. The spelling to show is
// kept apart in RegKey::name.
std::u16string FoldName(std::u16string_view name)
{
    std::u16string out(name);
    for (auto& c : out)
        c = FoldChar(c);
    return out;
}

// Compares without building folded copies. It must agree with FoldName: two names are equal here
// exactly when their folded strings are equal.
bool NamesEqual(std::u16string_view a, std::u16string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldChar(a[i]) != FoldChar(b[i]))
            return false;
    return true;
}

// Searches in stored order and ignores case. An empty name finds the unnamed value, because
// ParseValueLine leaves the name empty for '@'.
RegValue* RegKey::FindValue(std::u16string_view valueName)
{
    for (auto& v : values)
        if (NamesEqual(v.name, valueName))
            return &v;
    return nullptr;
}

const RegValue* RegKey::FindValue(std::u16string_view valueName) const
{
    // The non-const overload changes nothing, so the cast only serves to share one loop between
    // the two.
    return const_cast<RegKey*>(this)->FindValue(valueName);
}

// Looks one level down only: the name is a single key name, and a path with '\' in it is not
// split. The returned key stays owned by this key's map.
RegKey* RegKey::FindSubkey(std::u16string_view keyName)
{
    auto it = subkeys.find(FoldName(keyName));
    return it == subkeys.end() ? nullptr : it->second.get();
}

const RegKey* RegKey::FindSubkey(std::u16string_view keyName) const
{
    return const_cast<RegKey*>(this)->FindSubkey(keyName);
}

namespace {

constexpr std::string_view kHeader = "HARMOLITH REGISTRY 1";
constexpr char kHexDigits[] = "0123456789abcdef";

// Takes both letter cases, although the writer produces lower case only. The -1 for any other
// character lets callers check for failure with a plain "< 0".
int HexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsSurrogate(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHigh(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUnitEscape(std::string& out, char prefix, char16_t unit)
{
    out.push_back(prefix);
    if (prefix == '\\')
        out.push_back('u');
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(kHexDigits[(unit >> shift) & 0xF]);
}

// Writes UTF-16 text as UTF-8. `special` sees each unit that is not part of a
// surrogate pair and answers 0 (write as is), 1 (write as a unit escape) or 2 (it wrote
// the unit itself); unpaired surrogates are always escaped. `prefix` is '%' in key
// paths and '\\' in quoted strings.
template <typename Special> void AppendText(std::string& out, std::u16string_view text, char prefix, Special special)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // A proper pair is joined into one code point and written as UTF-8. The length test comes
        // first, so a high surrogate at the very end falls through and is escaped. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            win::AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
            continue;
        }
        // A surrogate that gets here has no partner. Strict UTF-8 cannot hold it, so it is escaped
        // without asking `special`.
        int how = IsSurrogate(c) ? 1 : special(c);
        if (how == 1)
            AppendUnitEscape(out, prefix, c);
        else if (how == 0)
            win::AppendUtf8(out, c);
    }
}

void AppendQuoted(std::string& out, std::u16string_view text)
{
    out.push_back('"');
    // The short escapes are written here and answer 2, so AppendText adds nothing more for that
    // unit.
    AppendText(out, text, '\\', [&out](char16_t u) {
        switch (u) {
        case u'"': out += "\\\""; return 2;
        case u'\\': out += "\\\\"; return 2;
        case u'\n': out += "\\n"; return 2;
        case u'\r': out += "\\r"; return 2;
        case u'\t': out += "\\t"; return 2;
        default: return u < 0x20 || u == 0x7F ? 1 : 0;
        }
    });
    out.push_back('"');
}

void AppendKeyName(std::string& out, std::u16string_view name)
{
    // A raw '%' would be read back as the start of an escape, and KeyPath rejects raw control
    // characters, so these units cannot stand as they are.
    AppendText(out, name, '%', [](char16_t u) { return u < 0x20 || u == 0x7F || u == u'%' || u == u']' ? 1 : 0; });
}

// Reads little-endian pairs whatever the machine's own byte order. An odd last byte would be
// dropped, so AppendValue calls this only for data of even size.
std::vector<char16_t> Units(const std::vector<std::uint8_t>& data)
{
    std::vector<char16_t> units(data.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return units;
}

void AppendUnitsAsBytes(std::vector<std::uint8_t>& data, std::u16string_view units)
{
    for (char16_t u : units) {
        data.push_back(static_cast<std::uint8_t>(u & 0xFF));
        data.push_back(static_cast<std::uint8_t>(u >> 8));
    }
}

void AppendHexBytes(std::string& out, const std::vector<std::uint8_t>& data)
{
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i)
            out.push_back(' ');
        out.push_back(kHexDigits[data[i] >> 4]);
        out.push_back(kHexDigits[data[i] & 0xF]);
    }
}

// Starts at the last byte, the most significant one: 2a 00 00 00 gives 0x2a. The result holds
// eight bytes at most; the callers pass exactly four or eight.
std::uint64_t LittleEndian(const std::vector<std::uint8_t>& data)
{
    std::uint64_t v = 0;
    for (std::size_t i = data.size(); i-- > 0;)
        v = (v << 8) | data[i];
    return v;
}

void AppendFixedHex(std::string& out, std::uint64_t v, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(kHexDigits[(v >> shift) & 0xF]);
}

// Picks the readable form only when the reader would rebuild exactly the same bytes from it;
// otherwise the data goes out as hex with its type number. A type 4 value of three bytes 01 02 03
// is written as hex(4):01 02 03.
void AppendValue(std::string& out, const RegValue& v)
{
    if (v.name.empty())
        out.push_back('@');
    else
        AppendQuoted(out, v.name);
    out.push_back('=');
    const auto& d = v.data;
    // True when the data is whole units and the last unit is zero. Empty data fails the test, so
    // an sz value without bytes is written as "hex(1):" and stays empty when read back.
    const bool textual = d.size() >= 2 && d.size() % 2 == 0 && d[d.size() - 1] == 0 && d[d.size() - 2] == 0;
    if ((v.type == 1 || v.type == 2) && textual) {
        auto units = Units(d);
        out += v.type == 1 ? "sz:" : "expand_sz:";
        AppendQuoted(out, std::u16string_view(units.data(), units.size() - 1));
    } else if (v.type == 7 && textual && (d.size() == 2 || (d[d.size() - 3] == 0 && d[d.size() - 4] == 0))) {
        auto units = Units(d);
        out += "multi_sz:";
        std::size_t start = 0;
        bool first = true;
        // The last unit is the list's own terminator and is not visited. For the units a 0 b 0 0
        // the loop closes a string at index 1 and at index 3, giving "a","b". With a single zero
        // unit it does not run, which leaves "multi_sz:" alone.
        for (std::size_t i = 0; i + 1 < units.size(); ++i) {
            if (units[i] == 0) {
                if (!first)
                    out.push_back(',');
                first = false;
                AppendQuoted(out, std::u16string_view(units.data() + start, i - start));
                start = i + 1;
            }
        }
    } else if (v.type == 4 && d.size() == 4) {
        out += "dword:";
        AppendFixedHex(out, LittleEndian(d), 8);
    } else if (v.type == 11 && d.size() == 8) {
        out += "qword:";
        AppendFixedHex(out, LittleEndian(d), 16);
    } else if (v.type == 3) {
        out += "binary:";
        AppendHexBytes(out, d);
    } else {
        out += "hex(" + std::to_string(v.type) + "):";
        AppendHexBytes(out, d);
    }
    out.push_back('\n');
}

// `path` is already escaped and is written as it stands; escaping it again would turn each '%'
// into "%0025".
void AppendKey(std::string& out, const RegKey& key, const std::string& path)
{
    out.push_back('[');
    out += path;
    out += "]\n";
    // The values must come before the subkeys: once a child's key line is written, any value after
    // it would belong to that child.
    for (const auto& v : key.values)
        AppendValue(out, v);
    for (const auto& [folded, child] : key.subkeys) {
        std::string childPath = path;
        if (!childPath.empty())
            childPath.push_back('\\');
        AppendKeyName(childPath, child->name);
        AppendKey(out, *child, childPath);
    }
}

// Reader of one line; every method checks the bytes it has before it looks at them.
class LineReader {
public:
    // Only keeps a view of the line, so the line's text must outlive the reader.
    explicit LineReader(std::string_view line) : s_(line) {}

    bool AtEnd() const { return i_ >= s_.size(); }
    char Peek() const { return AtEnd() ? '\0' : s_[i_]; }
    bool Eat(char c)
    {
        // Peek gives '\0' both at the end and for a real zero byte; the AtEnd test tells them
        // apart.
        if (Peek() != c || AtEnd())
            return false;
        ++i_;
        return true;
    }
    bool EatWord(std::string_view w)
    {
        // substr shortens itself at the end of the line, so a rest shorter than the word just
        // compares unequal. On a mismatch the position stays put, which lets ParseValueLine try
        // one type word after another.
        if (s_.substr(i_, w.size()) != w)
            return false;
        i_ += w.size();
        return true;
    }

    // One code point of strict UTF-8 (no overlongs, no encoded surrogates).
    bool Utf8(char32_t& cp) { return win::DecodeUtf8(s_, i_, cp); }

    // Moves on only after all four digits have proved good; on failure neither the position nor
    // `unit` changes.
    bool Hex4(char16_t& unit)
    {
        if (s_.size() - i_ < 4)
            return false;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            int h = HexValue(s_[i_ + k]);
            if (h < 0)
                return false;
            v = (v << 4) | unsigned(h);
        }
        i_ += 4;
        unit = static_cast<char16_t>(v);
        return true;
    }

    // The reverse of the joining in AppendText: 0x1F600 less 0x10000 is 0xF600, whose upper bits
    // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
    static void PushCodePoint(std::u16string& out, char32_t cp)
    {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }

    // A quoted string; the opening quote is the next character.
    bool Quoted(std::u16string& out, std::string& why)
    {
        if (!Eat('"')) {
            why = "expected '\"'";
            return false;
        }
        for (;;) {
            if (AtEnd()) {
                why = "unterminated string";
                return false;
            }
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c == '\\') {
                ++i_;
                char e = Peek();
                if (AtEnd()) {
                    why = "unterminated escape";
                    return false;
                }
                ++i_;
                char16_t unit;
                switch (e) {
                case '"': out.push_back(u'"'); break;
                case '\\': out.push_back(u'\\'); break;
                case 'n': out.push_back(u'\n'); break;
                case 'r': out.push_back(u'\r'); break;
                case 't': out.push_back(u'\t'); break;
                case 'u':
                    // Any unit is accepted here, zero and lone surrogates too. What a value name
                    // may not hold is checked by ParseValueLine.
                    if (!Hex4(unit)) {
                        why = "bad \\u escape";
                        return false;
                    }
                    out.push_back(unit);
                    break;
                default: why = "unknown escape"; return false;
                }
                continue;
            }
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                why = "control character in string";
                return false;
            }
            char32_t cp;
            if (!Utf8(cp)) {
                why = "invalid UTF-8";
                return false;
            }
            PushCodePoint(out, cp);
            // Counts units, not bytes, so this is just an early stop. ParseValueLine applies the
            // exact limits for data and for names.
            if (out.size() > kMaxValueBytes) {
                why = "string too long";
                return false;
            }
        }
    }

    // Key path up to the closing ']' that ends the line.
    bool KeyPath(std::vector<std::u16string>& parts, std::string& why)
    {
        if (s_.empty() || s_.back() != ']') {
            why = "key line does not end with ']'";
            return false;
        }
        // Only the last ']' closes the path; an earlier one is taken as part of a name.
        const std::size_t end = s_.size() - 1;
        if (i_ == end)
            return true; // the root
        std::u16string part;
        while (i_ <= end) {
            // The closing ']' is treated as one more separator, so the last name passes the same
            // checks as the others. For "[a\]" this finds an empty part at the end and rejects the
            // line.
            char c = i_ < end ? s_[i_] : '\\';
            if (c == '\\') {
                ++i_;
                if (part.empty()) {
                    why = "empty key name";
                    return false;
                }
                if (part.size() > kMaxKeyNameChars) {
                    why = "key name too long";
                    return false;
                }
                if (parts.size() >= kMaxKeyDepth) {
                    why = "keys nested too deep";
                    return false;
                }
                parts.push_back(std::move(part));
                // A moved-from string has no promised content, so it is cleared before the next
                // name is collected.
                part.clear();
                continue;
            }
            if (c == '%') {
                ++i_;
                char16_t unit;
                // Measures up to the closing ']' and not to the end of the line, so an escape cut
                // short cannot reach past the path.
                if (end - i_ < 4 || !Hex4(unit)) {
                    why = "bad % escape in key name";
                    return false;
                }
                // An escaped '\' would put a separator inside a name, and the key would split in
                // two when the hive is written and read again.
                if (unit == 0 || unit == u'\\') {
                    why = "key name holds NUL or '\\'";
                    return false;
                }
                part.push_back(unit);
            } else {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    why = "control character in key name";
                    return false;
                }
                char32_t cp;
                std::size_t before = i_;
                if (!Utf8(cp) || i_ > end) {
                    i_ = before;
                    why = "invalid UTF-8 in key name";
                    return false;
                }
                PushCodePoint(part, cp);
            }
            if (part.size() > kMaxKeyNameChars) {
                why = "key name too long";
                return false;
            }
        }
        return true;
    }

    bool HexBytes(std::vector<std::uint8_t>& out, std::string& why)
    {
        // Nothing after the colon is valid and means data of zero bytes.
        if (AtEnd())
            return true;
        for (;;) {
            if (s_.size() - i_ < 2 || HexValue(s_[i_]) < 0 || HexValue(s_[i_ + 1]) < 0) {
                why = "bad hex byte";
                return false;
            }
            out.push_back(static_cast<std::uint8_t>(HexValue(s_[i_]) << 4 | HexValue(s_[i_ + 1])));
            i_ += 2;
            if (out.size() > kMaxValueBytes) {
                why = "value too large";
                return false;
            }
            if (AtEnd())
                return true;
            // Another byte must follow the space, so a trailing space or a double one fails as a
            // bad hex byte on the next round.
            if (!Eat(' ')) {
                why = "expected ' ' between hex bytes";
                return false;
            }
        }
    }

    bool FixedHex(std::vector<std::uint8_t>& out, int bytes, std::string& why)
    {
        const std::size_t digits = std::size_t(bytes) * 2;
        // The digits must fill the rest of the line exactly; leading zeros cannot be left out and
        // nothing may follow.
        if (s_.size() - i_ != digits) {
            why = "wrong number of hex digits";
            return false;
        }
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < digits; ++k) {
            int h = HexValue(s_[i_ + k]);
            if (h < 0) {
                why = "bad hex digit";
                return false;
            }
            v = (v << 4) | std::uint64_t(h);
        }
        i_ += digits;
        // The digits are read highest first, but the bytes are stored lowest first: 0000002a
        // becomes 2a 00 00 00.
        for (int k = 0; k < bytes; ++k)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
        return true;
    }

    bool Decimal32(std::uint32_t& v)
    {
        std::uint64_t acc = 0;
        std::size_t start = i_;
        while (!AtEnd() && s_[i_] >= '0' && s_[i_] <= '9') {
            acc = acc * 10 + std::uint64_t(s_[i_] - '0');
            ++i_;
            // Tested after each digit, so the 64-bit sum stays far from overflowing however many
            // digits the line has.
            if (acc > 0xFFFFFFFFull)
                return false;
        }
        v = static_cast<std::uint32_t>(acc);
        // False when there was no digit at all, which rejects "hex():".
        return i_ > start;
    }

private:
    std::string_view s_;
    // Never goes beyond s_.size(). The checks of the form s_.size() - i_ rely on this, since the
    // unsigned difference would otherwise wrap to a huge number.
    std::size_t i_ = 0;
};

// Expects `v` to be fresh, because names and data are appended to what it holds. On failure `v`
// may be partly filled, and `why` gives the reason.
bool ParseValueLine(std::string_view line, RegValue& v, std::string& why)
{
    LineReader r(line);
    if (r.Peek() == '@') {
        r.Eat('@');
    } else {
        if (!r.Quoted(v.name, why))
            return false;
        // The unnamed value has one spelling only, '@'; a quoted empty name is refused.
        if (v.name.empty()) {
            why = "empty value name (use @)";
            return false;
        }
        if (v.name.size() > kMaxValueNameChars) {
            why = "value name too long";
            return false;
        }
        if (v.name.find(u'\0') != std::u16string::npos) {
            why = "value name holds NUL";
            return false;
        }
    }
    if (!r.Eat('=')) {
        why = "expected '='";
        return false;
    }
    auto text = [&](std::uint32_t type) {
        v.type = type;
        std::u16string s;
        if (!r.Quoted(s, why))
            return false;
        AppendUnitsAsBytes(v.data, s);
        // The length is given explicitly because a view built from the literal alone would stop at
        // the zero and be empty. So sz:"" yields the two bytes 00 00.
        AppendUnitsAsBytes(v.data, std::u16string_view(u"\0", 1));
        return true;
    };
    bool ok;
    if (r.EatWord("sz:")) {
        ok = text(1);
    } else if (r.EatWord("expand_sz:")) {
        ok = text(2);
    } else if (r.EatWord("multi_sz:")) {
        v.type = 7;
        ok = true;
        bool first = true;
        while (ok && !r.AtEnd()) {
            // A comma is required before every string but the first. After a trailing comma Quoted
            // finds no opening quote and the line fails.
            if (!first && !r.Eat(',')) {
                why = "expected ','";
                return false;
            }
            first = false;
            std::u16string s;
            ok = r.Quoted(s, why);
            AppendUnitsAsBytes(v.data, s);
            AppendUnitsAsBytes(v.data, std::u16string_view(u"\0", 1));
            // Checked inside the loop so that a long list stops growing soon after it passes the
            // limit.
            if (v.data.size() > kMaxValueBytes) {
                why = "value too large";
                return false;
            }
        }
        AppendUnitsAsBytes(v.data, std::u16string_view(u"\0", 1));
    } else if (r.EatWord("dword:")) {
        v.type = 4;
        ok = r.FixedHex(v.data, 4, why);
    } else if (r.EatWord("qword:")) {
        v.type = 11;
        ok = r.FixedHex(v.data, 8, why);
    } else if (r.EatWord("binary:")) {
        v.type = 3;
        ok = r.HexBytes(v.data, why);
    } else if (r.EatWord("hex(")) {
        // The number may also be a type that has a form of its own; this is how AppendValue stores
        // such types when their bytes do not fit that form.
        if (!r.Decimal32(v.type) || !r.EatWord("):")) {
            why = "bad hex(type)";
            return false;
        }
        ok = r.HexBytes(v.data, why);
    } else {
        why = "unknown value type";
        return false;
    }
    if (!ok)
        return false;
    if (!r.AtEnd()) {
        why = "text after the value";
        return false;
    }
    if (v.data.size() > kMaxValueBytes) {
        why = "value too large";
        return false;
    }
    return true;
}

} // namespace

std::unique_ptr<RegKey> ParseHive(std::string_view text, HiveParseError* error)
{
    auto fail = [&](std::size_t line, std::string why) -> std::unique_ptr<RegKey> {
        if (error) {
            error->line = line;
            error->reason = std::move(why);
        }
        return nullptr;
    };
    if (text.size() > kMaxHiveFileBytes)
        return fail(0, "file too large");

    auto root = std::make_unique<RegKey>();
    // Stays null until the first key line, so a value above it is an error and does not land in
    // the root.
    RegKey* current = nullptr;
    std::size_t lineNo = 0;
    std::size_t pos = 0;
    bool sawHeader = false;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        // The writer ends every line, so a last line without '\n' may be a file cut short. It is
        // refused even if its text would parse.
        if (nl == std::string_view::npos)
            return fail(lineNo + 1, "last line has no line end");
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        // Files edited by hand may come with CR LF line ends or a byte-order mark.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (lineNo == 1 && line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3);
        if (!sawHeader) {
            if (line != kHeader)
                return fail(lineNo, "not a registry hive (bad first line)");
            sawHeader = true;
            continue;
        }
        if (line.empty() || line[0] == ';')
            continue;
        std::string why;
        if (line[0] == '[') {
            std::vector<std::u16string> parts;
            LineReader r(line);
            r.Eat('[');
            if (!r.KeyPath(parts, why))
                return fail(lineNo, why);
            // Each key line names its full path, so the walk starts again at the root and not at
            // the key before.
            current = root.get();
            for (auto& part : parts) {
                // The lookup creates an empty slot for a name not seen yet. When the key exists
                // already, the spelling from its first appearance is kept: [Soft] and then [SOFT]
                // are one key named "Soft".
                auto& slot = current->subkeys[FoldName(part)];
                if (!slot) {
                    slot = std::make_unique<RegKey>();
                    slot->name = std::move(part);
                }
                current = slot.get();
            }
            continue;
        }
        if (!current)
            return fail(lineNo, "value before the first key line");
        RegValue v;
        if (!ParseValueLine(line, v, why))
            return fail(lineNo, why);
        // Names match without regard to case, and the later line replaces type and data together.
        // The value keeps its place and its first spelling.
        if (RegValue* existing = current->FindValue(v.name)) {
            existing->type = v.type;
            existing->data = std::move(v.data);
        } else {
            current->values.push_back(std::move(v));
        }
    }
    // Reached only for a text of zero bytes, since any first line either is the header or has
    // already failed.
    if (!sawHeader)
        return fail(1, "empty file");
    return root;
}

// Produces text that ParseHive takes back. An empty tree gives the header line alone, which reads
// as an empty hive and not as damage.
std::string SerializeHive(const RegKey& root)
{
    std::string out(kHeader);
    out.push_back('\n');
    // The root gets a key line only when it has values to hold; ParseHive creates the root in any
    // case.
    if (!root.values.empty()) {
        out += "[]\n";
        for (const auto& v : root.values)
            AppendValue(out, v);
    }
    for (const auto& [folded, child] : root.subkeys) {
        std::string path;
        // Top-level names start the path without a leading '\', which KeyPath would read as an
        // empty key name.
        AppendKeyName(path, child->name);
        AppendKey(out, *child, path);
    }
    return out;
}

} // namespace registry
