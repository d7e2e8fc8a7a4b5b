/*
 * Exercises CString, a UTF-16 string class, from extraction and searching to in-place edits,
 * printf-style formatting and UTF-8 conversion. Results are compared directly with char16_t
 * literals, so the comparison operators are under test as well. Where a test keeps editing one
 * object, each expectation starts from the text the lines before it left, so those lines depend on
 * their order.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "win/cstring.h"

namespace {
std::string U8(const CString& s) { return s.ToUtf8(); }
} // namespace

TEST(CString, ExtractionClampsLikeTheOriginal)
{
    const CString s(u"Harmolith");
    // Out-of-range arguments are clamped, not rejected. Mid(-2, 3) starts at 0 and still takes
    // three units, giving "Har"; Mid(7, 50) stops at the end with "th".
    struct Case {
        CString got;
        const char16_t* want;
    } cases[] = {
        {s.Mid(3), u"molith"},
        {s.Mid(3, 2), u"mo"},
        {s.Mid(-2, 3), u"Har"},
        {s.Mid(20), u""},
        {s.Mid(4, -1), u""},
        {s.Mid(7, 50), u"th"},
        {s.Left(4), u"Harm"},
        {s.Left(-1), u""},
        {s.Left(99), u"Harmolith"},
        {s.Right(3), u"ith"},
        {s.Right(0), u""},
        {s.Right(99), u"Harmolith"},
        {s.SpanIncluding(u"aHr"), u"Har"},
        {s.SpanExcluding(u"lo"), u"Harm"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << U8(CString(c.want));
}

TEST(CString, SearchAndReplace)
{
    CString s(u"a.b.c.wav");
    EXPECT_EQ(s.Find(u'.'), 1);
    // The second argument only moves the starting point; the result still counts from the
    // beginning of the string.
    EXPECT_EQ(s.Find(u'.', 2), 3);
    EXPECT_EQ(s.Find(u"c.w"), 4);
    EXPECT_EQ(s.Find(u"zz"), -1);
    EXPECT_EQ(s.Find(u'.', 99), -1);
    EXPECT_EQ(s.Find(static_cast<const WCHAR*>(nullptr)), -1);
    EXPECT_EQ(s.ReverseFind(u'.'), 5);
    EXPECT_EQ(s.ReverseFind(u'/'), -1);
    // The answer is the earliest position of any listed character: c at 4 comes before w at 6.
    EXPECT_EQ(s.FindOneOf(u"cw"), 4);
    EXPECT_EQ(s.Replace(u".", u"::"), 3);
    EXPECT_EQ(s, u"a::b::c::wav");
    EXPECT_EQ(s.Replace(u"::", u""), 3);
    EXPECT_EQ(s, u"abcwav");
    EXPECT_EQ(s.Replace(u"", u"x"), 0); // an empty pattern changes nothing
    EXPECT_EQ(s.Replace(u'a', u'A'), 2);
    EXPECT_EQ(s, u"AbcwAv");
    EXPECT_EQ(s.Remove(u'A'), 2);
    EXPECT_EQ(s, u"bcwv");
    CString overlap(u"aaa");
    // Matches are taken left to right without overlap. The first "aa" becomes "b", and the single
    // "a" left over no longer matches.
    EXPECT_EQ(overlap.Replace(u"aa", u"b"), 1);
    EXPECT_EQ(overlap, u"ba");
}

TEST(CString, EditingTrimmingAndCase)
{
    CString s(u" \t Mix Down \r\n");
    EXPECT_EQ(s.Trim(), u"Mix Down");
    EXPECT_EQ(CString(u"xxhixx").TrimLeft(u'x'), u"hixx");
    // The argument is a set of characters, not a suffix, so the trailing "yx" goes although the
    // set is written "xy".
    EXPECT_EQ(CString(u"xyhiyx").TrimRight(u"xy"), u"xyhi");
    EXPECT_EQ(CString(u"xyhiyx").Trim(u"xy"), u"hi");
    EXPECT_EQ(CString(u"   ").Trim(), u"");
    EXPECT_EQ(CString(u"\u00E9t\u00E9 Caf\u00C9").MakeUpper(), u"\u00C9T\u00C9 CAF\u00C9");
    EXPECT_EQ(CString(u"\u0416Ab").MakeLower(), u"\u0436ab");
    EXPECT_EQ(CString(u"\u0561\uFF41\u03C9").MakeUpper(), u"\u0531\uFF21\u03A9"); // Armenian, full-width, Greek
    EXPECT_EQ(CString(u"\U0001F3B5x").MakeUpper(), u"\U0001F3B5X"); // surrogates stay
    EXPECT_EQ(CString(u"abc").MakeReverse(), u"cba");

    CString e(u"Track");
    EXPECT_EQ(e.Insert(0, u"My "), 8);
    // An index past the end appends: "My Track" has 8 units, so the result is 9.
    EXPECT_EQ(e.Insert(99, u'!'), 9);
    EXPECT_EQ(e, u"My Track!");
    // Removes the six units " Track" and returns the new length, 3. A start past the end, as
    // below, removes nothing.
    EXPECT_EQ(e.Delete(2, 6), 3);
    EXPECT_EQ(e, u"My!");
    EXPECT_EQ(e.Delete(99), 3);
    e.Truncate(1);
    EXPECT_EQ(e, u"M");
}

TEST(CString, FormatBuffersAndAccess)
{
    CString s;
    s.Format(u"%s-01-01", u"2026");
    EXPECT_EQ(s, u"2026-01-01");
    s.AppendFormat(u" SOURCE%d", 2);
    EXPECT_EQ(s, u"2026-01-01 SOURCE2");
    // String objects go in as their text, as the code expects of CString.
    const CString name(u"take.wav");
    const std::u16string folder(u"/audio");
    s.Format(u"%s/%s (%S)", folder, name, std::string("utf-8"));
    EXPECT_EQ(s, u"/audio/take.wav (utf-8)");
    s.Format(u"%s", s); // its own text, read before it is replaced
    EXPECT_EQ(s, u"/audio/take.wav (utf-8)");
    EXPECT_EQ(win::Format(u"[%s]", name), u"[take.wav]");
    WCHAR buf[16];
    EXPECT_EQ(swprintf_s(buf, u"%s!", name), 9);
    EXPECT_EQ(std::u16string(buf), u"take.wav!");

    CString b;
    WCHAR* p = b.GetBuffer(16);
    // GetBuffer(16) leaves room for 16 units and a terminator, hence 17. ReleaseBuffer without a
    // count then takes the length from the terminator.
    wcscpy_s(p, 17, u"written");
    b.ReleaseBuffer();
    EXPECT_EQ(b.GetLength(), 7);
    EXPECT_EQ(b, u"written");
    p = b.GetBuffer();
    p[0] = u'W';
    b.ReleaseBuffer(3);
    EXPECT_EQ(b, u"Wri");

    EXPECT_EQ(b.GetAt(0), u'W');
    // The index equal to the length may be read, giving the terminator, but not written.
    EXPECT_EQ(b.GetAt(3), u'\0');
    EXPECT_THROW(b.GetAt(4), std::out_of_range);
    EXPECT_THROW(b.SetAt(3, u'x'), std::out_of_range);
    b.SetAt(1, u'R');
    EXPECT_EQ(b[1], u'R');
    b.Empty();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(CString(static_cast<const WCHAR*>(nullptr)), u"");
}

TEST(CString, ConcatenationComparisonAndConversion)
{
    const CString a(u"abc");
    EXPECT_EQ(a + u"/" + CString(u"x") + u'!', u"abc/x!");
    EXPECT_EQ(u"<" + a, u"<abc");
    EXPECT_TRUE(a == u"abc");
    EXPECT_TRUE(a != u"ABC");
    EXPECT_LT(a.Compare(u"abd"), 0);
    EXPECT_GT(a.Compare(u"ab"), 0);
    EXPECT_EQ(a.CompareNoCase(u"ABC"), 0);
    EXPECT_LT(a.CompareNoCase(u"ABD"), 0);
    EXPECT_TRUE(CString(u"a") < CString(u"b"));
    const LPCWSTR raw = a;
    EXPECT_EQ(std::u16string(raw), u"abc");

    const CString u = CString::FromUtf8("Gr\xC3\xBC\xC3\x9F \xF0\x9F\x8E\xB5");
    EXPECT_EQ(u.GetLength(), 7); // counts are UTF-16 units
    EXPECT_EQ(u.ToUtf8(), "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x8E\xB5");
    EXPECT_EQ(CString("plain"), u"plain");

    int pos = 0;
    const CString list(u";a;;bc;");
    std::u16string tokens;
    // Tokenize skips empty pieces and sets pos to -1 once none is left, so the loop tests pos and
    // not the token.
    for (CString t = list.Tokenize(u";", pos); pos != -1; t = list.Tokenize(u";", pos))
        tokens += t.str() + u"|";
    EXPECT_EQ(tokens, u"a|bc|");
}
