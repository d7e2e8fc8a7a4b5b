// Every value below a key of HKEY_CURRENT_USER as one line "subkey|name=data" (subkey
// relative to the key, "" for the key itself; data as text), for tests that compare what a
// component wrote.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "win/strings.h"

namespace testsupport {

inline std::set<std::string> DumpValues(const std::u16string& key)
{
    std::set<std::string> out;
    std::vector<std::u16string> pending = {u""};
    while (!pending.empty()) {
        const std::u16string rel = pending.back();
        pending.pop_back();
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, (rel.empty() ? key : key + u"\\" + rel).c_str(), 0, KEY_READ, &k) !=
            ERROR_SUCCESS)
            continue;
        for (DWORD i = 0;; ++i) {
            char16_t name[16384];
            DWORD n = 16384;
            if (RegEnumKeyExW(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            pending.push_back(rel.empty() ? std::u16string(name) : rel + u"\\" + name);
        }
        for (DWORD i = 0;; ++i) {
            char16_t name[16384];
            BYTE data[8192];
            DWORD n = 16384, bytes = sizeof data, type = 0;
            if (RegEnumValueW(k, i, name, &n, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
                break;
            const std::u16string text(reinterpret_cast<const char16_t*>(data), bytes / 2 ? bytes / 2 - 1 : 0);
            out.insert(win::Utf16ToUtf8(rel) + "|" + win::Utf16ToUtf8(name) + "=" + win::Utf16ToUtf8(text));
        }
        RegCloseKey(k);
    }
    return out;
}

} // namespace testsupport
