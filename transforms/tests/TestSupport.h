// Reference data from numpy/scipy (written at build time by make_reference.py) and a
// way to let python judge data a test produced.
#pragma once

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<double> LoadRef(const std::string& name)
{
    const std::string path = std::string(TRANSFORMS_REF_DIR) + "/" + name + ".f64";
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("missing reference " + path);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    std::vector<double> values(bytes / sizeof(double));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
    return values;
}

inline std::vector<float> LoadRefFloat(const std::string& name)
{
    const auto d = LoadRef(name);
    return std::vector<float>(d.begin(), d.end());
}

// Runs one of the test folder's python scripts and returns what it printed.
inline std::string RunPython(const std::string& script, const std::string& args)
{
    const std::string command = std::string(TRANSFORMS_PYTHON3) + " " + TRANSFORMS_TEST_DIR + "/" + script + " " + args;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    if (pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command + "\n" + output);
    return output;
}

} // namespace testsupport
