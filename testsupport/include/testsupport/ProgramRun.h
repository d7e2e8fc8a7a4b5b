// What the tests that drive a program from outside share: running a shell command, reading a
// file whole, taking what a command prints, and finding the processes a run left behind by a
// mark in their environment.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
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

} // namespace testsupport
