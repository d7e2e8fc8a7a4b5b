// The parsers of outside data: initialisation texts and news feeds.
#include <gtest/gtest.h>

#include <limits>

#include <QString>

#include "controls/InitData.h"
#include "controls/NewsFeed.h"

namespace {

using namespace controls;

// Covers the parsers that turn one initialisation text into a typed value: each returns whether
// the text was accepted and writes the result through its last argument. The out variables are
// reused from check to check, so order matters where a value is compared after a parse.
TEST(InitData, NumbersColoursAndFlags)
{
    long long n = 0;
    EXPECT_TRUE(ParseInitInt(u" -300 ", -1000, 1000, n));
    EXPECT_EQ(n, -300);
    // Most of these fail on form, but "3000" is a well-formed number refused only because it lies
    // above the allowed 1000.
    for (const char16_t* bad : {u"", u"-", u"12a", u"1e3", u"99999999999999999999", u"0x10", u"3000"})
        EXPECT_FALSE(ParseInitInt(bad, -1000, 1000, n)) << QString::fromUtf16(bad).toStdString();
    // Past the 64-bit range, however wide the allowed one: refused, never wrapped.
    const long long widest = std::numeric_limits<long long>::max();
    // The first number would wrap modulo 2^64 to 430646658798245859, which is inside the allowed
    // range, so a range check made after wrapping would miss it. The other two are one past each
    // end of the 64-bit range.
    for (const char16_t* big : {u"111111111101055555555", u"9223372036854775808", u"-9223372036854775809"})
        EXPECT_FALSE(ParseInitInt(big, -widest, widest, n)) << QString::fromUtf16(big).toStdString();
    EXPECT_TRUE(ParseInitInt(u"9223372036854775807", -widest, widest, n));
    EXPECT_EQ(n, widest);
    COLORREF c = 0;
    EXPECT_TRUE(ParseInitColor(u"#243E5E", c));
    EXPECT_EQ(c, RGB(0x24, 0x3E, 0x5E));
    EXPECT_TRUE(ParseInitColor(u"RGB(232, 238, 255)", c));
    EXPECT_EQ(c, RGB(232, 238, 255));
    // A plain decimal is taken as a raw COLORREF, whose low byte is red, so 255 is pure red and
    // not blue.
    EXPECT_TRUE(ParseInitColor(u"255", c));
    EXPECT_EQ(c, RGB(255, 0, 0));
    // 16777216 is 0x1000000, one more than 24 bits of colour can hold; "#24E5E" is one hex digit
    // short, and 300 exceeds a colour byte.
    for (const char16_t* bad : {u"#24E5E", u"#GG0000", u"RGB(1,2)", u"RGB(1,2,300)", u"blue", u"16777216"})
        EXPECT_FALSE(ParseInitColor(bad, c));
    bool b = false, v = false;
    EXPECT_TRUE(ParseInitBool(u"Yes", b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(ParseInitBool(u"maybe", b));
    EXPECT_TRUE(ParseInitOrientation(u"Vertical", v));
    EXPECT_TRUE(v);
    // v is still true from the previous parse, so the false below shows that the parser really
    // wrote it.
    EXPECT_TRUE(ParseInitOrientation(u"horizontal", v));
    EXPECT_FALSE(v);
    std::u16string t;
    EXPECT_TRUE(ParseInitText(u"dB", t));
    EXPECT_FALSE(ParseInitText(std::u16string(kMaxInitText + 1, u'x'), t));
    EXPECT_FALSE(ParseInitText(u"a\nb", t));
    double d = 0;
    EXPECT_TRUE(ParseInitFloat(u"0.25", d));
    EXPECT_FALSE(ParseInitFloat(u"nan", d));
    // The exponent is beyond what a double can hold, so this must fail and not yield infinity.
    EXPECT_FALSE(ParseInitFloat(u"1e999", d));
}

TEST(NewsFeed, KeepsGoodItemsAndDropsTheRest)
{
    // Fields are separated by tabs: kind, build, title, address. The header ends in CRLF and the
    // other lines in LF, so both endings must be accepted.
    std::string feed = "HARMOLITH-FEED 1\r\n"
                       "# comment\n"
                       "Update\t2101\tVersion 2.1 is out\thttps://example.invalid/get\n"
                       "News\t\tA story\thttp://example.invalid/story\n"
                       "Offer\t0\tHalf price\thttps://example.invalid/offer\n"
                       "Gossip\t0\tOdd kind reads as news\thttps://example.invalid/g\n"
                       "News\t0\tNo scheme\tfile:///etc/passwd\n"
                       "News\t0\tScript\tjavascript:alert(1)\n"
                       "Update\tabc\tBad build\thttps://example.invalid/x\n"
                       "News\t0\t\thttps://example.invalid/empty-title\n"
                       "News\t0\ttoo\tmany\tfields\n"
                       "N3ws\t0\tBad kind\thttps://example.invalid/k\n"
                       "News\t0\tSpace in address\thttps://example.invalid/a b\n";
    NewsFeed f = ParseNewsFeed(feed);
    ASSERT_TRUE(f.valid);
    // ASSERT stops the test here on a mismatch, which keeps the indexing below within bounds.
    ASSERT_EQ(f.items.size(), 4u);
    EXPECT_EQ(f.items[0].kind, u"Update");
    EXPECT_EQ(f.items[0].build, 2101);
    EXPECT_EQ(f.items[1].build, 0);
    EXPECT_EQ(f.items[3].kind, u"News");
    // Seven lines are refused, from the file: address to the one with a space; the "#" comment is
    // skipped without being counted.
    EXPECT_EQ(f.droppedLines, 7);
    // An update to a build not above ours is left out.
    EXPECT_EQ(VisibleItems(f.items, 2101).size(), 3u);
    // Build 2101 is above 2100, so the update now joins the three items that are shown either way.
    EXPECT_EQ(VisibleItems(f.items, 2100).size(), 4u);
}

TEST(NewsFeed, RefusesWholeFeedsThatAreNotFeeds)
{
    EXPECT_FALSE(ParseNewsFeed("").valid);
    EXPECT_FALSE(ParseNewsFeed("HARMOLITH-FEED 2\n").valid);
    EXPECT_FALSE(ParseNewsFeed("<html>\n").valid);
    // 0xC3 opens a two-byte sequence and 0x28 cannot continue it. One such byte pair invalidates
    // the whole feed, not just its line.
    EXPECT_FALSE(ParseNewsFeed("HARMOLITH-FEED 1\nNews\t0\t\xC3\x28\thttps://a.invalid/\n").valid) << "not UTF-8";
    std::string big = "HARMOLITH-FEED 1\n" + std::string(kMaxFeedBytes, '#');
    EXPECT_FALSE(ParseNewsFeed(big).valid);
    std::string many = "HARMOLITH-FEED 1\n";
    for (int i = 0; i < 150; ++i)
        many += "News\t0\tItem " + std::to_string(i) + "\thttps://a.invalid/" + std::to_string(i) + "\n";
    // Surplus items are cut off at the limit, while the first ones are kept.
    EXPECT_EQ(ParseNewsFeed(many).items.size(), kMaxFeedItems);
    std::string longLine = "HARMOLITH-FEED 1\nNews\t0\t" + std::string(kMaxFeedLine, 'x') + "\thttps://a.invalid/\n";
    EXPECT_TRUE(ParseNewsFeed(longLine).items.empty());
    // Titles are plain text: control characters go, overlong ones are cut.
    NewsFeed t = ParseNewsFeed("HARMOLITH-FEED 1\nNews\t0\ta\x01"
                               "b" +
                               std::string(300, 'c') + "\thttps://a.invalid/\n");
    // The literal is split after \x01 because a hex escape also swallows a following "b", giving
    // the single character 0x1B.
    ASSERT_EQ(t.items.size(), 1u);
    EXPECT_EQ(t.items[0].title.substr(0, 3), u"abc");
    EXPECT_EQ(t.items[0].title.size(), kMaxFeedTitle);
}

} // namespace
