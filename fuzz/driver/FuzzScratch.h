// A private folder for a fuzz target's scratch files: made once (mode 0700, a fresh name under
// the temporary folder) and removed with everything in it when the process ends, so a run of a
// target leaves nothing behind. Clear() empties it between inputs for targets whose code under
// test leaves files of its own (kept-aside damaged hives, pool files).
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzscratch {

inline const std::string& Folder()
{
    static const std::string* folder = [] {
        auto* made = new std::string((std::filesystem::temp_directory_path() / "harmolith-fuzz.XXXXXX").string());
        if (::mkdtemp(made->data()) == nullptr)
            std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Folder(), ec);
        });
        return made;
    }();
    return *folder;
}

inline std::string File(const std::string& name) { return Folder() + "/" + name; }

inline bool Write(const std::string& path, const void* data, std::size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

inline void Clear()
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Folder(), ec))
        std::filesystem::remove_all(e.path(), ec);
}

} // namespace fuzzscratch
