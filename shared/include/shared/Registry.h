// CRegistry: one open registry key with typed reads that fall back to defaults,
// writes, deletion and enumeration. Objects are short-lived locals; the key is closed
// when the object goes.
#pragma once

#include <vector>

#include "com/stream.h"
#include "registry/registry.h"
#include "win/cstring.h"

class CRegistry {
public:
    CRegistry() = default;
    virtual ~CRegistry();
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // Opens the subkey below a root or an open key, creating missing keys in both modes;
    // read-only asks for KEY_READ, otherwise KEY_ALL_ACCESS. Closes a key already held.
    // After a failed open the object holds no key: reads answer their defaults and writes
    // store nothing, so a caller that only reads settings may leave the status unread.
    LONG Open(HKEY root, LPCWSTR subKey, bool readOnly);
    void Close();

    // The text of a REG_SZ value of at most 254 characters (510 bytes with its
    // terminator); the default for anything else.
    CString ReadString(LPCWSTR name, LPCWSTR defaultValue) const;
    void WriteString(LPCWSTR name, LPCWSTR value);

    // Up to 4 bytes of a value of any type; the default when the value is missing or
    // is not exactly 4 bytes long.
    DWORD ReadDword(LPCWSTR name, DWORD defaultValue) const;
    void WriteDword(LPCWSTR name, DWORD value);

    // ERROR_MORE_DATA when the value does not fit the buffer.
    [[nodiscard]] LONG ReadBinary(LPCWSTR name, void* buffer, DWORD size) const;
    [[nodiscard]] LONG WriteBinary(LPCWSTR name, const void* data, DWORD size);

    // Stores everything from the stream's position to its end as one REG_BINARY value;
    // -1 when memory runs out, ERROR_READ_FAULT when the stream fails (nothing stored).
    [[nodiscard]] LONG WriteBinaryFromStream(IStream* stream, LPCWSTR name);
    // Writes the whole value to the stream at its position; the registry's status, or
    // ERROR_WRITE_FAULT when the stream does not take all of it.
    [[nodiscard]] LONG ReadBinaryToStream(IStream* stream, LPCWSTR name) const;

    bool ValueExists(LPCWSTR name) const;
    // REG_NONE when the value cannot be queried.
    DWORD GetValueType(LPCWSTR name) const;
    void DeleteValue(LPCWSTR name);
    [[nodiscard]] bool DeleteSubKey(LPCWSTR name);

    // Enumerations append in registry order and stop at the first entry that does not
    // fit the 256-character name (and, for string values, 512-byte data) buffers.
    void EnumSubKeys(std::vector<CString>& names) const;
    void EnumValueNames(std::vector<CString>& names) const;
    void EnumStringValues(std::vector<CString>& names, std::vector<CString>& data) const;

private:
    HKEY m_hKey = nullptr;
};
