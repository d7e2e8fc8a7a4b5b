// Input: a hive file of the current user's registry. Every key is walked through the value
// layer (RegEnumKeyEx, RegEnumValue, RegQueryValueEx with buffers too small, exact and large)
// and through CRegistry's typed readers, the way the programs read their settings. A read must
// stay inside its buffer and answer a value, a default or an error.
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../driver/FuzzScratch.h"
#include "registry/registry.h"
#include "shared/Registry.h"

namespace {

constexpr int kMaxDepth = 6;
constexpr DWORD kMaxEntries = 64;

void ReadThroughCRegistry(HKEY parent, const std::u16string& sub)
{
    CRegistry reg;
    if (reg.Open(parent, sub.c_str(), true) != ERROR_SUCCESS)
        return;
    std::vector<CString> names, data;
    reg.EnumValueNames(names);
    reg.EnumStringValues(names, data);
    std::vector<CString> keys;
    reg.EnumSubKeys(keys);
    for (const CString& n : names) {
        reg.ReadString(n, u"default");
        reg.ReadDword(n, 7);
        std::uint8_t small[3], big[600];
        // Only the reading matters here, not what it answers.
        (void)reg.ReadBinary(n, small, sizeof small);
        (void)reg.ReadBinary(n, big, sizeof big);
    }
}

void Walk(HKEY key, int depth)
{
    for (DWORD i = 0; i < kMaxEntries; ++i) {
        WCHAR name[256];
        DWORD nameLen = 256, type = 0;
        std::uint8_t data[300];
        DWORD size = sizeof data;
        LONG r = RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data, &size);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA)
            continue;
        // The same value asked with no buffer, a one-byte one and the size it said it needs.
        DWORD need = 0;
        RegQueryValueExW(key, name, nullptr, &type, nullptr, &need);
        std::uint8_t one[1];
        DWORD oneSize = 1;
        RegQueryValueExW(key, name, nullptr, &type, one, &oneSize);
        if (need > 0 && need <= (1u << 20)) {
            std::vector<std::uint8_t> exact(need);
            DWORD got = need;
            RegQueryValueExW(key, name, nullptr, &type, exact.data(), &got);
        }
    }
    if (depth >= kMaxDepth)
        return;
    for (DWORD i = 0; i < kMaxEntries; ++i) {
        WCHAR name[256];
        DWORD nameLen = 256;
        LONG r = RegEnumKeyExW(key, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS)
            continue;
        ReadThroughCRegistry(key, name);
        HKEY child = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &child) == ERROR_SUCCESS) {
            Walk(child, depth + 1);
            RegCloseKey(child);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        setenv("VORNWERK_REGISTRY_DIR", fuzzscratch::Folder().c_str(), 1);
        return true;
    }();
    (void)ready;
    // A new file each time (written aside and renamed), so the registry sees a changed hive.
    const std::string hive = fuzzscratch::File("HKEY_CURRENT_USER.hive");
    const std::string aside = fuzzscratch::File("next.hive");
    if (!fuzzscratch::Write(aside, data, size) || std::rename(aside.c_str(), hive.c_str()) != 0)
        return 0;
    Walk(HKEY_CURRENT_USER, 0);
    // A damaged hive is kept aside under a new name: those copies go between inputs.
    fuzzscratch::Clear();
    return 0;
}
