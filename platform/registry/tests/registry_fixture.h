// Each test gets a registry folder of its own below the one the test runner gives.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "registry/hive.h"
#include "registry/registry.h"

// The folder is handed over through an environment variable, which forked children inherit. It
// applies to the whole process, so tests in one process must run one after another.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("VORNWERK_REGISTRY_DIR");
        // Copied at once, because the setenv below may invalidate the pointer from getenv.
        saved_ = base ? base : "";
        std::string tmpl = (base && *base ? std::string(base) : std::string("/tmp")) + "/case-XXXXXX";
        // mkdtemp replaces the X's in place, so it needs a writable buffer and tmpl then holds the
        // real path.
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir_ = tmpl;
        setenv("VORNWERK_REGISTRY_DIR", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir_);
        // An unset and an empty variable are both saved as "", and both end up unset.
        if (saved_.empty())
            unsetenv("VORNWERK_REGISTRY_DIR");
        else
            setenv("VORNWERK_REGISTRY_DIR", saved_.c_str(), 1);
    }

    // A file that is missing or cannot be opened reads as empty text.
    static std::string ReadText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void WriteText(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The caller
    // closes the handle.
    static HKEY Create(HKEY root, const char16_t* path, REGSAM access = KEY_ALL_ACCESS)
    {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        return k;
    }
    static LONG SetDword(HKEY k, const char16_t* name, DWORD v)
    {
        return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    }
    static LONG GetDword(HKEY k, const char16_t* name, DWORD& v)
    {
        DWORD size = sizeof v, type = 0;
        LONG s = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        // Turns a value of another type or size into an error, so success means a real dword.
        if (s == ERROR_SUCCESS && (type != REG_DWORD || size != 4))
            return ERROR_INVALID_DATA;
        return s;
    }

    // Widens byte by byte, so the prefix must be ASCII; Name("v", 7) gives u"v7".
    static std::u16string Name(const char* prefix, int i)
    {
        std::string s = prefix + std::to_string(i);
        return std::u16string(s.begin(), s.end());
    }
    // Exit status of a child, or 128 + the signal that ended it.
    static int WaitExit(pid_t pid)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string dir_;
    std::string saved_;
};
