/*
 * Gives tests a scratch folder bound to a C++ scope, whole-file reads and writes of bytes, and
 * little-endian decoding of values in those bytes. A test makes a TempDir, lets code write below
 * its path, lists the results with Files, loads one with ReadAll and picks fields out by offset.
 * The folder lasts as long as the TempDir object.
 */
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A fresh folder under the system temporary folder, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "engine-test.XXXXXX").string();
        // mkdtemp replaces the X characters inside tmpl itself, so it needs a writable string.
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        // Owner rights come back first, so a folder a test made read-only can still be emptied;
        // the error code keeps the destructor from throwing.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    std::vector<std::string> Files(const std::string& prefix = "") const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

inline std::vector<unsigned char> ReadAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& file, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& file) { return std::filesystem::exists(file); }

// Little-endian fields decoded here on their own, independently of the pool's helpers.
inline long long LE64At(const std::vector<unsigned char>& b, std::size_t at)
{
    // Works from the highest byte down: 01 02 and six zeros give 0x0201, or 513. Reading past the
    // end throws from at().
    unsigned long long v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return static_cast<long long>(v);
}
inline float FloatAt(const std::vector<unsigned char>& b, std::size_t at)
{
    unsigned int v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
