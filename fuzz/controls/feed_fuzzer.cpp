// The news feed parser over arbitrary bytes: whatever it keeps must obey the
// feed's rules (limits, kinds, addresses).
#include <cstddef>
#include <cstdint>
#include <string>

#include "controls/NewsFeed.h"

// Parses the input once and traps at the first kept item that breaks a rule, then runs the
// survivors through VisibleItems for crashes alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    controls::NewsFeed f = controls::ParseNewsFeed(std::string_view(reinterpret_cast<const char*>(data), size));
    if (f.items.size() > controls::kMaxFeedItems)
        __builtin_trap();
    for (const controls::NewsItem& i : f.items) {
        if (i.title.empty() || i.title.size() > controls::kMaxFeedTitle || i.build < 0)
            __builtin_trap();
        if (i.kind != u"Update" && i.kind != u"News" && i.kind != u"Offer")
            __builtin_trap();
        // With no colon, find gives npos and substr keeps the whole address, which then traps
        // unless it is exactly a scheme name.
        std::u16string scheme = i.address.substr(0, i.address.find(u':'));
        // Folds ASCII capitals only: 'H' is 72, plus 32 gives 104, 'h'.
        for (char16_t& ch : scheme)
            ch = ch >= u'A' && ch <= u'Z' ? static_cast<char16_t>(ch + 32) : ch;
        if (scheme != u"http" && scheme != u"https")
            __builtin_trap();
        for (char16_t ch : i.title)
            if (ch < 0x20)
                __builtin_trap();
    }
    (void)controls::VisibleItems(f.items, 100);
    return 0;
}
