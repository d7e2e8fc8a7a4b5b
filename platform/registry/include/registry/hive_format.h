// In-memory form of one hive and its text file format (documented in
// src/hive_format.cpp). Used by the registry calls, the fuzz target and tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace registry {

// Win32 limits, also enforced on files read from disk.
inline constexpr std::size_t kMaxKeyNameChars = 255;
inline constexpr std::size_t kMaxValueNameChars = 16383;
inline constexpr std::size_t kMaxKeyDepth = 512;
inline constexpr std::size_t kMaxValueBytes = 16u << 20;
inline constexpr std::size_t kMaxHiveFileBytes = 256u << 20;

// Key and value names compare case-insensitively by this folding (upper case).
char16_t FoldChar(char16_t c) noexcept;
std::u16string FoldName(std::u16string_view name);
bool NamesEqual(std::u16string_view a, std::u16string_view b) noexcept;

struct RegValue {
    std::u16string name; // empty for the key's unnamed value
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

struct RegKey {
    std::u16string name; // as first created; lookups fold the case
    std::vector<RegValue> values; // in insertion order
    std::map<std::u16string, std::unique_ptr<RegKey>> subkeys; // by folded name, so sorted

    RegValue* FindValue(std::u16string_view valueName);
    const RegValue* FindValue(std::u16string_view valueName) const;
    RegKey* FindSubkey(std::u16string_view keyName);
    const RegKey* FindSubkey(std::u16string_view keyName) const;
};

struct HiveParseError {
    std::size_t line = 0; // 1-based line of the fault
    std::string reason;
};

// Parses a hive file; returns null and fills the error when the text is damaged.
std::unique_ptr<RegKey> ParseHive(std::string_view text, HiveParseError* error);
std::string SerializeHive(const RegKey& root);

} // namespace registry
