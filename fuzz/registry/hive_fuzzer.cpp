// Parses arbitrary bytes as a hive file. A file that parses must serialise to a text
// that parses again to the same text, so nothing read can be lost on the next write.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "registry/hive_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    registry::HiveParseError error;
    auto root = registry::ParseHive(text, &error);
    if (!root)
        return 0;
    const std::string once = registry::SerializeHive(*root);
    auto again = registry::ParseHive(once, &error);
    if (!again || registry::SerializeHive(*again) != once)
        std::abort();
    return 0;
}
