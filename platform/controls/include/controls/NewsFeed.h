// The news feed: what the start dialog's news control shows.
//
// Format (UTF-8 text, at most kMaxFeedBytes):
//   HARMOLITH-FEED 1
//   # a comment
//   kind<TAB>build<TAB>title<TAB>address
// Kinds are "Update", "News" and "Offer"; any other word reads as "News". The build
// is a decimal number (empty for 0). Only http and https addresses are kept; titles
// are plain text. Lines that break a rule are dropped, the rest of the feed is kept;
// a feed without the first line, larger than the limit or not UTF-8 is dropped whole.
//
// Thread: any thread; the parser keeps no state. The news control parses on its fetching
// thread and hands the feed over under its job's lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace controls {

inline constexpr std::size_t kMaxFeedBytes = 64 * 1024;
inline constexpr std::size_t kMaxFeedLine = 2048;
inline constexpr std::size_t kMaxFeedItems = 100;
inline constexpr std::size_t kMaxFeedTitle = 200;

struct NewsItem {
    std::u16string kind; // "Update", "News" or "Offer"
    long build = 0;
    std::u16string title;
    std::u16string address;
};

struct NewsFeed {
    bool valid = false;
    std::vector<NewsItem> items;
    int droppedLines = 0;
};

NewsFeed ParseNewsFeed(std::string_view bytes);

// The items a client of `build` sees: updates to builds above it, and everything else.
std::vector<NewsItem> VisibleItems(const std::vector<NewsItem>& items, long build);

} // namespace controls
