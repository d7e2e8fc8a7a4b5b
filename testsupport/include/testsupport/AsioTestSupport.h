// Fixtures of the ASIO tests: the JACK driver's settings, its registration into the test's
// registry, and jack_lsp and jack_connect as the judges of what a JACK server sees.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "registry/registry.h"

namespace asiotest {

// Sets DWORD and string values of the driver's settings (HKEY_CURRENT_USER).
inline void SetJackSetting(const char16_t* name, DWORD value)
{
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Common\\ASIO\\JACK", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

inline void SetJackSetting(const char16_t* name, const std::u16string& value)
{
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Common\\ASIO\\JACK", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
}

// Registers an in-process server library into the test's registry.
inline HRESULT RegisterServerLibrary(const char* path)
{
    void* h = dlopen(path, RTLD_NOW);
    if (!h)
        return E_FAIL;
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"));
    return fn ? fn() : E_FAIL;
}

// What a command prints on its standard output.
inline std::string Capture(const std::string& command)
{
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        std::array<char, 4096> buf{};
        std::size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        pclose(p);
    }
    return out;
}

// The ports of the test's JACK server (JACK_DEFAULT_SERVER) whose name starts with a prefix.
inline std::vector<std::string> JackPorts(const std::string& prefix)
{
    std::vector<std::string> ports;
    // The server always has its system ports: no output at all is jack_lsp that a loaded machine
    // kept from reaching the server in time, and it is asked again for a few seconds.
    std::string all = Capture("jack_lsp");
    for (int attempt = 0; all.empty() && attempt < 20; ++attempt) {
        usleep(250000);
        all = Capture("jack_lsp");
    }
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        const std::string line = all.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0)
            ports.push_back(line);
        at = end + 1;
    }
    return ports;
}

// Whether `from` is connected to `to`, as jack_lsp -c lists it (connections indented below
// their port).
inline bool JackConnected(const std::string& from, const std::string& to)
{
    const std::string all = Capture("jack_lsp -c " + from);
    return all.find("\n   " + to + "\n") != std::string::npos;
}

// A loaded machine can make a JACK client miss the server's answer in time: the connection is
// tried again until it stands, for a few seconds.
inline bool JackConnect(const std::string& from, const std::string& to)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (std::system(("jack_connect " + from + " " + to + " > /dev/null 2>&1").c_str()) == 0 ||
            JackConnected(from, to))
            return true;
        usleep(250000);
    }
    return false;
}

} // namespace asiotest
