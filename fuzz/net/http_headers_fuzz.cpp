// A server's header lines: whatever arrives, the parser stays in bounds, a length is
// only ever a number below 2^63, and a complete block has a status.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    net::detail::HeaderBlock block;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start + 1);
        block.Feed(line);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (block.Complete() && (block.Status() < 100 || block.Status() > 999))
        std::abort();
    if (auto n = block.ContentLength(); n && *n > static_cast<uint64_t>(INT64_MAX))
        std::abort();
    (void)block.Raw();
    return 0;
}
