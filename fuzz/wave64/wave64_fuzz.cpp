// The Wave64 import's header reader over outside bytes: format, data extent, INFO texts and
// markers, every size checked against its chunk and the file.
#include <cstdint>
#include <string>

#include "../driver/FuzzScratch.h"
#include "Wave64Header.h"
#include "win/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = fuzzscratch::File("input.w64");
    if (!fuzzscratch::Write(path, data, size))
        return 0;
    HANDLE h =
        CreateFileW(win::Utf8ToUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    engine::Wave64Header header;
    if (SUCCEEDED(engine::ReadWave64Header(h, header)) && header.frames < 0)
        std::abort();
    CloseHandle(h);
    return 0;
}
