// What the tests that drive a program from outside share: running a shell command, reading a
// file whole, taking what a command prints, finding the processes a run left behind by a mark
// in their environment, and reading the cue points of a WAVE file it saved.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

inline int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

inline std::string Read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Standard output of `cmd`, whole.
inline std::string Output(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), p))
        out.append(buf.data(), n);
    pclose(p);
    return out;
}

// The processes other than this one whose environment holds `mark` (NAME=VALUE).
inline std::vector<int> MarkedProcesses(const std::string& mark)
{
    std::vector<int> out;
    DIR* proc = opendir("/proc");
    if (!proc)
        return out;
    while (dirent* e = readdir(proc)) {
        int pid = std::atoi(e->d_name);
        if (pid <= 0 || pid == getpid())
            continue;
        std::string env = Read(std::filesystem::path("/proc") / e->d_name / "environ");
        if (env.find(mark) != std::string::npos)
            out.push_back(pid);
    }
    closedir(proc);
    return out;
}

// The sample offsets of the cue points of a RIFF WAVE file.
inline std::vector<uint32_t> CuePoints(const std::filesystem::path& wav)
{
    std::string b = Read(wav);
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    std::vector<uint32_t> out;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return out;
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = u32(at + 4);
        if (b.compare(at, 4, "cue ") == 0 && at + 12 <= b.size()) {
            uint32_t n = u32(at + 8);
            for (uint32_t i = 0; i < n && at + 12 + 24 * (i + 1) <= b.size(); ++i)
                out.push_back(u32(at + 12 + 24 * i + 20));
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

} // namespace testsupport
