/*
 * Turns the raw bytes of a news feed into a list of checked items and filters such a list by build
 * number. A feed that is too large, not valid UTF-8 or without the expected first line comes back
 * with valid unset and no items. After that first line each line stands alone: it becomes an item
 * or is counted as dropped, so one bad line does not spoil the rest. The helpers work on views
 * into the caller's bytes, and the text is copied only when it is converted to UTF-16.
 */
#include "controls/NewsFeed.h"

#include "win/strings.h"

namespace controls {

namespace {

// Keeps empty pieces, so n separators always give n + 1 pieces and an empty field stays visible to
// the caller. The pieces are views into s and are valid only as long as its bytes are.
std::vector<std::string_view> Split(std::string_view s, char sep)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos)
            return out;
        start = p + 1;
    }
}

// Folds only A to Z, so the result does not depend on the locale.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool StartsNoCase(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// An empty field means build 0. Signs and blanks are refused, 2147483647 is accepted and
// 2147483648 is not, and out is left alone on failure.
bool ParseBuild(std::string_view s, long& out)
{
    if (s.empty()) {
        out = 0;
        return true;
    }
    // Ten digits always fit in a long long, so the sum below cannot overflow before the range
    // check.
    if (s.size() > 10)
        return false;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > 0x7FFFFFFF)
        return false;
    out = static_cast<long>(v);
    return true;
}

// An absolute http or https address with a host and nothing that could end or
// bend it (blanks, quotes, angle brackets, control characters).
bool GoodAddress(std::string_view a)
{
    std::size_t hostStart;
    if (StartsNoCase(a, "http://"))
        hostStart = 7;
    else if (StartsNoCase(a, "https://"))
        hostStart = 8;
    else
        return false;
    if (a.size() <= hostStart || a.size() > 1024)
        return false;
    // One of these right after the scheme means the host is empty.
    if (a[hostStart] == '/' || a[hostStart] == '?' || a[hostStart] == '#')
        return false;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative. They
    // are refused here, so an accepted address is pure ASCII.
    for (unsigned char c : a)
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '`')
            return false;
    return true;
}

} // namespace

NewsFeed ParseNewsFeed(std::string_view bytes)
{
    NewsFeed feed;
    if (bytes.size() > kMaxFeedBytes || !win::IsValidUtf8(bytes))
        return feed;
    // The byte order mark has to go before the first line is compared, or that comparison would
    // fail.
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
        bytes.remove_prefix(3);
    std::vector<std::string_view> lines = Split(bytes, '\n');
    for (std::string_view& l : lines)
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
    if (lines.empty() || lines[0] != "HARMOLITH-FEED 1")
        return feed;
    feed.valid = true;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // Blank lines and comments are not counted as dropped. The empty piece after a final
        // newline ends up here too.
        if (line.empty() || line[0] == '#')
            continue;
        if (line.size() > kMaxFeedLine) {
            ++feed.droppedLines;
            continue;
        }
        std::vector<std::string_view> f = Split(line, '\t');
        NewsItem item;
        // A line is exactly four tab-separated fields: kind, build, title and address. Only the
        // build may be empty.
        if (f.size() != 4 || f[0].empty() || !ParseBuild(f[1], item.build) || f[2].empty() || !GoodAddress(f[3])) {
            ++feed.droppedLines;
            continue;
        }
        // A kind is one word of letters; any such word but the two others reads as News.
        bool word = f[0].size() <= 32;
        for (char c : f[0])
            word = word && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
        if (!word) {
            ++feed.droppedLines;
            continue;
        }
        // Stored in one fixed spelling, so "UPDATE" becomes "Update" and later code can compare
        // exactly.
        item.kind = EqualsNoCase(f[0], "Update") ? u"Update" : EqualsNoCase(f[0], "Offer") ? u"Offer" : u"News";
        std::u16string title = win::Utf8ToUtf16(f[2]);
        std::u16string clean;
        for (char16_t c : title)
            if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0))
                clean.push_back(c);
        if (clean.size() > kMaxFeedTitle)
            clean.resize(kMaxFeedTitle);
        // A title made up only of control characters is empty by now, and the line is dropped.
        if (clean.empty()) {
            ++feed.droppedLines;
            continue;
        }
        item.title = clean;
        item.address = win::Utf8ToUtf16(f[3]);
        // Tested last, so good lines past the limit are counted as dropped as well.
        if (feed.items.size() >= kMaxFeedItems) {
            ++feed.droppedLines;
            continue;
        }
        feed.items.push_back(std::move(item));
    }
    return feed;
}

// Only Update items depend on the build, and one for the same build is hidden: at build 120, 120
// goes and 121 stays. The feed's order is kept.
std::vector<NewsItem> VisibleItems(const std::vector<NewsItem>& items, long build)
{
    std::vector<NewsItem> out;
    for (const NewsItem& i : items)
        if (i.kind != u"Update" || i.build > build)
            out.push_back(i);
    return out;
}

} // namespace controls
