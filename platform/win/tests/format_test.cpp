// Wide formatting checked against the C library's snprintf for the numeric
// specifiers, and against the wide-printf conventions for strings and characters.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "win/strings.h"

namespace {

// Sends the same arguments through both formatters and compares the results as UTF-8, so the C
// library supplies the expected text and no number has to be written out by hand. The narrow
// format is printed on failure to tell the calls apart.
template <typename... A> void ExpectLikeSnprintf(const char16_t* wide, const char* narrow, A... args)
{
    // snprintf cuts at 511 characters plus the terminator, so an expected text longer than that
    // would no longer match the uncut wide result.
    char expected[512];
    std::snprintf(expected, sizeof expected, narrow, args...);
    EXPECT_EQ(win::Utf16ToUtf8(win::Format(wide, args...)), expected) << narrow;
}

} // namespace

// The same literal as wide and narrow format.
#define EXPECT_FORMAT(f, ...) ExpectLikeSnprintf(u"" f, f, __VA_ARGS__)

TEST(Format, NumbersMatchSnprintf)
{
    EXPECT_FORMAT("%d|%i|%5d|%-5d|%05d|%+d|% d", 42, -7, 42, 42, -42, 5, 5);
    EXPECT_FORMAT("%u|%x|%X|%08x|%#x|%o", 4000000000u, 0xbeefu, 0xbeefu, 0x1234u, 255u, 8u);
    EXPECT_FORMAT("%.2d:%.2d:%.2d:%.3d", 1, 2, 3, 4);
    // A precision of 0 makes the value 0 print no digits, so %1.0d gives only the one space of its
    // width.
    EXPECT_FORMAT("%dm %.2ds:%.3d|%1.0d|%1d", 3, 7, 50, 0, 9);
    // The unsigned value is above the signed 64-bit maximum, so reading it as signed would print a
    // negative number.
    EXPECT_FORMAT("%lld|%llu", -9000000000LL, 18000000000000000000ULL);
    // These values sit on or near rounding edges: 2.005 is stored slightly below itself and prints
    // 2.00, the tie 12.5 goes to the even 12, and 9.999 grows a digit to 10.00.
    EXPECT_FORMAT("%f|%.2f|%5.0f|%4.0f|%2.1f|%3.2f|%1.2f", 3.14159, 2.005, 12.5, -3.5, 0.25, 1.0 / 3, 9.999);
    EXPECT_FORMAT("%e|%E|%g|%G|%.3g|%10.4f|%-10.1f|", 12345.678, 0.000123, 1e20, 1e-5, 3.14159, 2.5, 2.5);
    // Each star takes an int ahead of the value it shapes: width 6 for 12, width 4 for 7, then
    // precision 3 for 1.23456, which gives 1.235.
    EXPECT_FORMAT("%*d|%-*d|%.*f", 6, 12, 4, 7, 3, 1.23456);
    EXPECT_FORMAT("%.1f%% done", 99.95);
    EXPECT_FORMAT("%f|%f", 1.0 / 0.0, -1.0 / 0.0);
}

TEST(Format, WindowsLengthModifiers)
{
    // I64 is the 64-bit modifier; l stays 32-bit as Windows long is.
    EXPECT_EQ(win::Format(u"%I64d", -1234567890123LL), u"-1234567890123");
    EXPECT_EQ(win::Format(u"%I64u|%I64x", 1ULL << 40, 0xFFFFFFFFFFULL), u"1099511627776|ffffffffff");
    EXPECT_EQ(win::Format(u"%ld|%lu|%lx", static_cast<LONG>(-5), static_cast<DWORD>(0xFFFFFFFFu), 0x10u),
              u"-5|4294967295|10");
    EXPECT_EQ(win::Format(u"%Iu|%zu", std::size_t{1} << 33, std::size_t{7}), u"8589934592|7");
    // h keeps the low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(win::Format(u"%hd", 70000), u"4464");
}

TEST(Format, StringsAndCharactersFollowWidePrintf)
{
    // got is computed while the array is built. Plain s and c take UTF-16 arguments here, while S,
    // hs and C take narrow ones, with S read as UTF-8.
    struct Case {
        std::u16string got;
        std::u16string want;
    } cases[] = {
        {win::Format(u"%s[%d]", u"Track", 3), u"Track[3]"},
        {win::Format(u"%S|%hs", "na\xC3\xAFve", "x"), u"na\u00EFve|x"},
        {win::Format(u"%ls|%ws", u"a", u"b"), u"a|b"},
        {win::Format(u"[%8s][%-6s][%.2s]", u"abc", u"ab", u"abcdef"), u"[     abc][ab    ][ab]"},
        {win::Format(u"%c%C%lc", u'\u00E9', 'z', u'\u20AC'), u"\u00E9z\u20AC"},
        {win::Format(u"[%3c]", u'x'), u"[  x]"},
        {win::Format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
        {win::Format(u"%S", static_cast<const char*>(nullptr)), u"(null)"},
        {win::Format(u"%s\\harmolith_peaks_%x.tmp", u"/tmp", 0xabcu), u"/tmp\\harmolith_peaks_abc.tmp"},
        {win::Format(u"%d. %s", 2, u"\U0001F3B5"), u"2. \U0001F3B5"},
        {win::Format(u"100%%"), u"100%"},
        {win::Format(u"%y %d", 5), u"%y 5"}, // unknown conversion stays literal, consumes nothing
        {win::Format(u"trailing %"), u"trailing %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << win::Utf16ToUtf8(c.want);
}

TEST(Format, IgnoresTheProcessLocale)
{
    // Build a locale with a decimal comma into a private folder, as the toolkit's
    // setlocale(LC_ALL, "") would load one on a German desktop.
    char dir[] = "/tmp/platform-win-locale.XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why dir is a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string target = std::string(dir) + "/de_DE.UTF-8";
    const std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
    const int built = std::system(command.c_str());
    // Must be set before the setlocale call below, which looks in this folder for the locale.
    setenv("LOCPATH", dir, 1);
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = old ? old : "C";
    const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (switched) {
        char narrow[16];
        std::snprintf(narrow, sizeof narrow, "%.2f", 1.5);
        EXPECT_STREQ(narrow, "1,50"); // the C library now writes a comma...
        EXPECT_EQ(win::Format(u"%.2f", 1.5), u"1.50"); // ...this layer does not
        EXPECT_DOUBLE_EQ(wcstod(u"2.25", nullptr), 2.25);
        // The locale belongs to the whole process, so it is put back before later tests format
        // numbers.
        std::setlocale(LC_NUMERIC, saved.c_str());
    }
    unsetenv("LOCPATH");
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    // Skipping returns from the test, so it comes after the variable and the folder are cleaned
    // up.
    if (!switched)
        GTEST_SKIP() << "could not build a de_DE locale (localedef answered " << built << ")";
}

TEST(Format, BufferShapesNeverOverrun)
{
    char16_t buf[8];
    // Filled with a visible character so that a missing terminator cannot pass for one.
    for (auto& c : buf)
        c = u'#';
    // Seven digits and the terminator fill the eight units exactly; the eight digits of the next
    // call need nine.
    EXPECT_EQ(swprintf_s(buf, 8, u"%d", 1234567), 7);
    EXPECT_EQ(std::u16string(buf), u"1234567");
    EXPECT_EQ(swprintf_s(buf, u"%d", 12345678), -1); // does not fit: empty, not cut
    EXPECT_EQ(buf[0], u'\0');
    EXPECT_EQ(swprintf(buf, 4, u"%s", u"abcdef"), -1); // ISO shape: cut and terminated
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(_snwprintf_s(buf, 8, _TRUNCATE, u"%s", u"abcdefghij"), -1);
    EXPECT_EQ(std::u16string(buf), u"abcdefg");
    // A count of 3 below the buffer size cuts the text; the count of 9 in the next call would need
    // ten units, so that call fails and leaves an empty string.
    EXPECT_EQ(_snwprintf_s(buf, 8, 3, u"%s", u"abcdefghij"), -1);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(_snwprintf_s(buf, 8, 9, u"%s", u"abcdefghij"), -1);
    EXPECT_EQ(buf[0], u'\0');
    EXPECT_EQ(swprintf_s(nullptr, 8, u"x"), -1);
    EXPECT_EQ(swprintf_s(buf, 8, nullptr), -1);
    EXPECT_EQ(buf[7], u'\0');
}
