/*
 * Tests the text and number helpers of the layer: UTF-8 and UTF-16 conversion, error codes and
 * their texts, wide string functions, code pages, byte order and the random generator. Conversions
 * are checked in both directions, and against iconv as a second opinion. Many cases sit in tables
 * run by one loop, with the last error or errno cleared first where an old value could pass for a
 * new one. The tests share no objects, apart from the global generator that the random test seeds
 * before use.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include "win/errors.h"
#include "win/errortext.h"
#include "win/lasterror.h"
#include "win/random.h"
#include "win/strings.h"

TEST(Utf, RoundTripsEveryPlane)
{
    // One character for each UTF-8 length from one to four bytes; the last also needs a surrogate
    // pair in UTF-16.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"; // a, e-acute, euro, musical note
    const std::u16string wide = win::Utf8ToUtf16(text);
    ASSERT_EQ(wide, std::u16string(u"a\u00E9\u20AC\U0001F3B5"));
    EXPECT_EQ(win::Utf16ToUtf8(wide), text);
}

TEST(Utf, AgreesWithTheCLibraryConverter)
{
    // glibc's iconv is an independent judge of the UTF-8 to UTF-16 conversion.
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    win::MsvcRandom random(7);
    for (int round = 0; round < 200; ++round) {
        std::u32string points;
        // Zero to 19 code points, so empty text is covered too.
        for (int i = 0, n = random.Next() % 20; i < n; ++i) {
            // Each draw has 15 bits. Shifting one by 6 spreads the result over 21 bits, enough for
            // every plane, and the remainder keeps it at or below 0x10FFFF.
            char32_t cp = static_cast<char32_t>((random.Next() << 6 ^ random.Next()) % 0x110000);
            // Surrogates have no valid UTF-8 form, and iconv would refuse them.
            if (cp >= 0xD800 && cp <= 0xDFFF)
                cp = 0xFFFD;
            points.push_back(cp);
        }
        std::string utf8;
        for (char32_t cp : points) { // encoded by hand, so the test does not trust our encoder
            if (cp < 0x80) {
                utf8 += static_cast<char>(cp);
            } else if (cp < 0x800) {
                // For U+00E9 the top bits give 0xC0 | 3 = 0xC3 and the low six give 0x80 | 0x29 =
                // 0xA9.
                utf8 += static_cast<char>(0xC0 | (cp >> 6));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                // Four, six and six bits: U+20AC becomes E2 82 AC.
                utf8 += static_cast<char>(0xE0 | (cp >> 12));
                utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                // Three bits and then three times six: U+1F3B5 becomes F0 9F 8E B5.
                utf8 += static_cast<char>(0xF0 | (cp >> 18));
                utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        // A UTF-8 byte yields at most two bytes of UTF-16, so this is ample; the extra 4 keeps the
        // buffer from being empty when the text is.
        std::string out(utf8.size() * 4 + 4, '\0');
        char* in = utf8.data();
        std::size_t inLeft = utf8.size();
        char* o = out.data();
        std::size_t outLeft = out.size();
        // iconv moves the pointers and lowers the counts it is given, which is why all four are
        // set up afresh in each round.
        ASSERT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<std::size_t>(-1));
        // What is missing from outLeft was written, at two bytes per unit.
        std::u16string expected((out.size() - outLeft) / 2, u'\0');
        // Units are put together low byte first, whatever the order of the machine. The unsigned
        // casts stop bytes from 0x80 up from spreading their sign into the high half.
        for (std::size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<char16_t>(static_cast<unsigned char>(out[2 * i]) |
                                                (static_cast<unsigned char>(out[2 * i + 1]) << 8));
        EXPECT_EQ(win::Utf8ToUtf16(utf8), expected);
        EXPECT_EQ(win::Utf16ToUtf8(expected), utf8);
    }
    iconv_close(cd);
}

TEST(Utf, BadInputBecomesReplacementCharacter)
{
    // Each byte that cannot be decoded yields one replacement character and decoding goes on at
    // the next byte, so the three bytes of an encoded surrogate give three.
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\xFF", u"\uFFFD"},
        {"\xC3", u"\uFFFD"}, // truncated
        {"\xC0\xAF", u"\uFFFD\uFFFD"}, // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"x\xE2\x82", u"x\uFFFD\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::Utf8ToUtf16(c.in), c.out) << c.in;
    // A high surrogate without its partner is replaced too; EF BF BD is U+FFFD in UTF-8.
    EXPECT_EQ(win::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// The one code-point decoder and encoder that the conversions and the registry's hive
// format share: a refused sequence leaves the position where it was.
TEST(Utf, OneCodePointAtATime)
{
    // The refused rows lie just outside the accepted ones where they can: F4 8F BF BF is the last
    // code point, F4 90 80 80 the one after it.
    struct Case {
        std::string bytes;
        bool ok;
        char32_t cp;
    } cases[] = {
        {"A", true, U'A'},
        {"\xC3\xA9", true, 0xE9},
        {"\xE2\x82\xAC", true, 0x20AC},
        {"\xF4\x8F\xBF\xBF", true, 0x10FFFF},
        {"\xC0\x80", false, 0}, // overlong
        {"\xED\xA0\x80", false, 0}, // encoded surrogate
        {"\xF4\x90\x80\x80", false, 0}, // past U+10FFFF
        {"\xE2\x82", false, 0}, // cut off
        {"\x80", false, 0}, // a continuation byte alone
        {"\xF8\x88\x80\x80\x80", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        std::size_t pos = 0;
        char32_t cp = 0;
        EXPECT_EQ(win::DecodeUtf8(c.bytes, pos, cp), c.ok);
        // Callers can rely on this to decide themselves how far to skip after a refusal. A success
        // moves past the whole sequence.
        EXPECT_EQ(pos, c.ok ? c.bytes.size() : 0u);
        if (c.ok) {
            EXPECT_EQ(cp, c.cp);
            std::string back;
            win::AppendUtf8(back, cp);
            EXPECT_EQ(back, c.bytes);
        }
    }
    // The position equals the length of the text, so this is the end and not a bad sequence.
    std::size_t end = 1;
    char32_t cp = 0;
    EXPECT_FALSE(win::DecodeUtf8("A", end, cp)) << "nothing left to read";
}

TEST(HResult, Win32ErrorsMapToFacility7)
{
    // The Win32 code lands in the low 16 bits below 0x8007: 38 is 0x26 and 112 is 0x70.
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)), 0x80070026u);
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_DISK_FULL)), 0x80070070u);
    // Zero must stay zero; with the facility bits added, success would turn into a failure code.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

// The system texts a save's message shows: by Win32 code or by the HRESULT made of it.
TEST(HResult, SystemTextsOfFileErrors)
{
    const DWORD system = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    char16_t text[256];
    struct Case {
        DWORD id;
        const char16_t* want;
    } cases[] = {
        {ERROR_DISK_FULL, u"There is not enough space on the disk.\r\n"},
        {static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_DISK_FULL)), u"There is not enough space on the disk.\r\n"},
        {0x800700DFu, u"The file is larger than the system allows a file to be.\r\n"},
    };
    for (const Case& c : cases) {
        // The returned length leaves out the terminator. It is 0 on failure, so the comparison
        // then sees an empty string instead of stale text.
        const DWORD n = FormatMessageW(system, nullptr, c.id, 0, text, 256, nullptr);
        EXPECT_EQ(std::u16string(text, n), c.want) << std::hex << c.id;
    }
    // No text: E_FAIL is no Win32 error, and 0x80040070 no HRESULT made of one.
    for (DWORD id : {static_cast<DWORD>(E_FAIL), 0x80040070u, 99999u}) {
        EXPECT_EQ(FormatMessageW(system, nullptr, id, 0, text, 256, nullptr), 0u) << std::hex << id;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    }
    // The text has 40 characters. One that does not fit is refused outright, not cut to the
    // buffer.
    EXPECT_EQ(FormatMessageW(system, nullptr, ERROR_DISK_FULL, 0, text, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, u"x", 0, 0, text, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

#include <cerrno>
#include <climits>
#include <cstring>

#include "win/endian.h"
#include "win/lasterror.h"
#include "win/random.h"

TEST(WideStrings, CompareAndCopyShapes)
{
    EXPECT_EQ(lstrlenW(u"abc"), 3);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_LT(lstrcmpW(u"abc", u"abd"), 0);
    // Null sorts before any text and equals only null.
    EXPECT_GT(lstrcmpW(u"abc", nullptr), 0);
    EXPECT_EQ(lstrcmpW(nullptr, nullptr), 0);
    EXPECT_EQ(lstrcmpiW(u"Fade In", u"fADE iN"), 0);
    EXPECT_EQ(_wcsicmp(u"\u00C9cho", u"\u00E9CHO"), 0);
    EXPECT_LT(_wcsicmp(u"a", u"B"), 0); // folded, so 'a' < 'b'
    EXPECT_EQ(_wcsnicmp(u"ReverbX", u"REVERBy", 6), 0);
    // Cleared so that the EINVAL checked below must come from this call.
    errno = 0;
    EXPECT_EQ(_wcsicmp(nullptr, u"x"), _NLSCMPERROR);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"Reverb", -1, u"REVERB", -1), CSTR_EQUAL);
    // The count of 3 limits the first string to "Rev", which sorts before "Rex"; -1 means up to
    // the terminator.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"Reverb", 3, u"Rex", -1), CSTR_LESS_THAN);
    // 0 is the failure value, which is distinct from all three comparison results.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, -1, u"x", -1), 0);
    EXPECT_EQ(wcscmp(u"a", u"a"), 0);
    EXPECT_EQ(wcschr(u"a/b", u'/') - u"a/b", 0 + 1);

    char16_t buf[4] = {u'#', u'#', u'#', u'#'};
    // The array form takes the size from the type: three characters and the terminator just fit in
    // four units.
    EXPECT_EQ(wcscpy_s(buf, u"abc"), 0);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(wcscpy_s(buf, u"abcd"), ERANGE);
    // Text that does not fit leaves an empty string, never a part of it.
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(wcscpy_s(buf, nullptr), EINVAL);
    EXPECT_EQ(wcscpy_s(nullptr, 4, u"a"), EINVAL);
    // The failed copies left the buffer empty, so it is filled again for the append tests.
    wcscpy_s(buf, u"ab");
    EXPECT_EQ(wcscat_s(buf, u"c"), 0);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(wcscat_s(buf, u"d"), ERANGE);
    // _TRUNCATE asks for as much as fits and reports the cut through its own return value; a plain
    // count that fits, as in the next copy, returns 0.
    EXPECT_EQ(wcsncpy_s(buf, u"abcdef", _TRUNCATE), STRUNCATE);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(wcsncpy_s(buf, u"abcdef", 2), 0);
    EXPECT_EQ(std::u16string(buf), u"ab");
}

TEST(WideStrings, NumberParsing)
{
    // consumed is how far the end pointer moved, and range tells whether errno became ERANGE. "0x"
    // without digits counts as the number 0 and stops before the x. Values out of range clamp to
    // the 32-bit limits, yet all their digits are consumed.
    struct Case {
        const char16_t* text;
        int base;
        LONG value;
        std::ptrdiff_t consumed;
        bool range;
    } cases[] = {
        {u"  42abc", 10, 42, 4, false},
        {u"-17", 10, -17, 3, false},
        {u"+8", 10, 8, 2, false},
        {u"0x1F", 0, 31, 4, false},
        {u"0x1F", 16, 31, 4, false},
        {u"017", 0, 15, 3, false},
        {u"ff", 16, 255, 2, false},
        {u"xyz", 10, 0, 0, false},
        {u"", 10, 0, 0, false},
        {u"0x", 0, 0, 1, false},
        {u"2147483647", 10, INT32_MAX, 10, false},
        {u"2147483648", 10, INT32_MAX, 10, true},
        {u"-2147483649", 10, INT32_MIN, 11, true},
        {u"99999999999999999999999", 10, INT32_MAX, 23, true},
    };
    for (const auto& c : cases) {
        char16_t* end = nullptr;
        // The parser sets errno only on failure, so a value left from an earlier row would
        // otherwise count for this one.
        errno = 0;
        EXPECT_EQ(wcstol(c.text, &end, c.base), c.value) << win::Utf16ToUtf8(c.text);
        EXPECT_EQ(end - c.text, c.consumed) << win::Utf16ToUtf8(c.text);
        EXPECT_EQ(errno == ERANGE, c.range) << win::Utf16ToUtf8(c.text);
    }
    // The minus sign is applied in unsigned arithmetic and wraps to the maximum. The next value
    // gives the same number for another reason: it is too large and clamps.
    EXPECT_EQ(wcstoul(u"-1", nullptr, 10), 0xFFFFFFFFu);
    EXPECT_EQ(wcstoul(u"4294967296", nullptr, 10), 0xFFFFFFFFu);
    // The magnitude is one above the largest positive value, so parsing it as positive before
    // negating would overflow.
    EXPECT_EQ(_wcstoi64(u"-9223372036854775808", nullptr, 10), INT64_MIN);
    EXPECT_EQ(_wtoi(u" 120 bpm"), 120);
    EXPECT_EQ(_wtoi(u"tempo"), 0);
    EXPECT_EQ(_wtoi(nullptr), 0);
    EXPECT_EQ(_wtoi64(u"5000000000"), 5000000000LL);

    char16_t* end = nullptr;
    // The exponent belongs to the number, -1.5 * 100, and parsing stops at the x.
    EXPECT_DOUBLE_EQ(wcstod(u" -1.5e2x", &end), -150.0);
    EXPECT_EQ(*end, u'x');
    EXPECT_DOUBLE_EQ(_wtof(u"120.25"), 120.25);
    EXPECT_DOUBLE_EQ(_wtof(u"fast"), 0.0);
    // The first character is not part of a number, so nothing is converted and end points back at
    // the start, although a digit follows.
    const char16_t* notNumber = u"\u00E91";
    EXPECT_EQ(wcstod(notNumber, &end), 0.0);
    EXPECT_EQ(end, notNumber);
}

TEST(CodePages, AnsiAndUtf8AreUtf8)
{
    const char* text = "Caf\xC3\xA9";
    for (UINT cp : {UINT(CP_ACP), UINT(CP_THREAD_ACP), UINT(CP_UTF8)}) {
        // A null buffer of size 0 asks only for the length needed: four characters and the
        // terminator.
        EXPECT_EQ(MultiByteToWideChar(cp, 0, text, -1, nullptr, 0), 5); // with the terminator
        WCHAR wide[8];
        ASSERT_EQ(MultiByteToWideChar(cp, 0, text, -1, wide, 8), 5);
        EXPECT_EQ(std::u16string(wide), u"Caf\u00E9");
        char back[8];
        // Six bytes, because the accented letter takes two in UTF-8.
        EXPECT_EQ(WideCharToMultiByte(cp, 0, wide, -1, nullptr, 0, nullptr, nullptr), 6);
        ASSERT_EQ(WideCharToMultiByte(cp, 0, wide, -1, back, 8, nullptr, nullptr), 6);
        EXPECT_STREQ(back, text);
    }
    WCHAR small[2];
    // An explicit count converts just those five bytes, with no terminator; the four units they
    // need do not fit in two.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 5, small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // One row for each way to be refused: null input, an empty count, an unsupported code page, a
    // flag UTF-8 does not take, and a bad byte under strict checking.
    struct Bad {
        UINT cp;
        DWORD flags;
        const char* in;
        int count;
        DWORD error;
    } bad[] = {
        {CP_UTF8, 0, nullptr, -1, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "x", 0, ERROR_INVALID_PARAMETER},
        {1252, 0, "x", -1, ERROR_INVALID_PARAMETER},
        {CP_UTF8, MB_PRECOMPOSED, "x", -1, ERROR_INVALID_FLAGS},
        {CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", -1, ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const auto& b : bad) {
        // Cleared so that the error of the row before cannot satisfy this one.
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(b.cp, b.flags, b.in, b.count, nullptr, 0), 0);
        EXPECT_EQ(GetLastError(), b.error);
    }
    BOOL used = FALSE;
    const WCHAR lone[] = {u'a', 0xD800, 0};
    // A default character is not accepted for CP_UTF8, and that is checked before the text is
    // looked at.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, nullptr, 0, "?", nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // Without the strict flag the lone surrogate becomes U+FFFD: one byte for the a, three for the
    // replacement and one terminator. used reports the substitution.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, -1, nullptr, 0, nullptr, &used), 5);
    EXPECT_TRUE(used);
}

TEST(Endian, FieldsRoundTripInBothOrders)
{
    std::uint8_t b[8];
    win::WriteLE32(b, 0x11223344u);
    EXPECT_EQ(b[0], 0x44);
    EXPECT_EQ(win::ReadLE32(b), 0x11223344u);
    // Reading the same bytes in the other order reverses them, which shows that the two readers
    // really differ.
    EXPECT_EQ(win::ReadBE32(b), 0x44332211u);
    win::WriteBE16(b, 0xABCD);
    EXPECT_EQ(b[0], 0xAB);
    EXPECT_EQ(win::ReadBE16(b), 0xABCD);
    win::WriteLE64(b, 0x0102030405060708ull);
    EXPECT_EQ(win::ReadLE64(b), 0x0102030405060708ull);
    EXPECT_EQ(win::ReadBE64(b), 0x0807060504030201ull);
    // -2 is stored as FE FF FF, so the reader must extend the sign from bit 23. 0x7FFFFF below is
    // the largest value that stays positive.
    win::WriteLE24(b, -2);
    EXPECT_EQ(win::ReadLE24(b), -2);
    win::WriteBE24(b, 0x7FFFFF);
    EXPECT_EQ(win::ReadBE24(b), 0x7FFFFF);
    win::WriteBEFloat(b, 1.0f);
    // 1.0f has the bits 0x3F800000, and big-endian order puts the top byte first.
    EXPECT_EQ(b[0], 0x3F);
    EXPECT_EQ(win::ReadBEFloat(b), 1.0f);
    win::WriteLEDouble(b, -0.5);
    EXPECT_EQ(win::ReadLEDouble(b), -0.5);

    // {00112233-4455-6677-8899-AABBCCDDEEFF} as Windows writes it.
    const GUID g{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    std::uint8_t gb[16];
    win::WriteGuid(gb, g);
    // The first three fields are stored low byte first, while the last eight bytes keep their
    // written order.
    const std::uint8_t expected[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(std::memcmp(gb, expected, 16), 0);
    EXPECT_EQ(win::ReadGuid(gb), g);

    // Seven bytes: a 16-bit 1, a 32-bit 2 and one byte left over, too few for another 32-bit read.
    const std::uint8_t data[] = {1, 0, 2, 0, 0, 0, 9};
    win::ByteReader r(data, sizeof data);
    std::uint16_t a = 0;
    std::uint32_t c = 0;
    std::uint32_t d = 0;
    EXPECT_TRUE(r.U16LE(a) && r.U32LE(c));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(c, 2u);
    EXPECT_FALSE(r.U32LE(d)); // only one byte left
    // The failed read consumed nothing, but it does show in Ok.
    EXPECT_EQ(r.Position(), 6u);
    EXPECT_FALSE(r.Ok());
    EXPECT_FALSE(r.Skip(2));
    // A null pointer counts as no data, whatever length comes with it.
    win::ByteReader none(nullptr, 100);
    EXPECT_EQ(none.Remaining(), 0u);
}

TEST(Random, MatchesTheWindowsRuntimeSequence)
{
    const int first[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    // A generator without a seed starts as if seeded with 1, which gives the same 41 and 18467 as
    // win_srand(1) below.
    win::MsvcRandom r;
    for (int v : first)
        EXPECT_EQ(r.Next(), v);
    // Two generators drawn from in turn stay in step only if each keeps its own state.
    win::MsvcRandom seeded(12345);
    win::MsvcRandom other(12345);
    for (int i = 0; i < 1000; ++i) {
        const int v = seeded.Next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, WIN_RAND_MAX);
        ASSERT_EQ(v, other.Next());
    }
    // The free functions share one global state, so it is seeded here to make the result
    // independent of earlier draws.
    win_srand(1);
    EXPECT_EQ(win_rand(), 41);
    EXPECT_EQ(win_rand(), 18467);
}
