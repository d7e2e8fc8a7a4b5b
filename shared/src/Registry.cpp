/*
 * Holds one open registry key and reads, writes, lists and deletes the values and subkeys under
 * it. Open must succeed first; without a key, reads give their defaults or ERROR_INVALID_HANDLE,
 * lists add nothing and writes do nothing or return an error. Binary values can also pass to and
 * from an IStream, in which case they are gathered in memory before being stored or written out.
 * The key is closed by Close, by the next Open and by the destructor.
 */
#include "shared/Registry.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace {

constexpr DWORD kNameChars = 256; // names of up to 255 characters
constexpr DWORD kStringBytes = 510; // ReadString: 254 characters and the terminator
constexpr DWORD kEnumDataBytes = 512;
constexpr ULONG kStreamChunk = 256;

// Ends at the first zero or at count, whichever comes first, since registry strings may be stored
// without a terminator.
CString TextOf(const WCHAR* units, std::size_t count)
{
    std::size_t n = 0;
    while (n < count && units[n] != 0)
        ++n;
    return CString(std::u16string_view(units, n));
}

} // namespace

CRegistry::~CRegistry() { Close(); }

LONG CRegistry::Open(HKEY root, LPCWSTR subKey, bool readOnly)
{
    Close();
    HKEY key = nullptr;
    // This creates the key when it is missing, also for readOnly, which narrows only the access
    // asked for. After a failure the object holds no key, because the old one is already closed.
    LONG status = RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  readOnly ? KEY_READ : KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS)
        m_hKey = key;
    return status;
}

void CRegistry::Close()
{
    if (m_hKey)
        RegCloseKey(m_hKey);
    m_hKey = nullptr;
}

CString CRegistry::ReadString(LPCWSTR name, LPCWSTR defaultValue) const
{
    // One unit more than the query may fill, so the text stays terminated. A string over 510 bytes
    // makes the query fail and gives the default, as does a value of a type other than REG_SZ.
    WCHAR buffer[kStringBytes / 2 + 1] = {};
    DWORD size = kStringBytes;
    DWORD type = REG_NONE;
    if (!m_hKey ||
        RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return CString(defaultValue);
    return TextOf(buffer, kStringBytes / 2);
}

void CRegistry::WriteString(LPCWSTR name, LPCWSTR value)
{
    if (!m_hKey)
        return;
    const std::size_t chars = win::WideLength(value);
    const std::u16string text(value ? value : u"", chars);
    // The size is in bytes and includes the terminator: three characters are stored as (3 + 1) * 2
    // = 8 bytes.
    RegSetValueExW(m_hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((chars + 1) * sizeof(WCHAR)));
}

// The type is not checked: a value of another type is accepted too if it is exactly four bytes
// long. A longer one fails the query and gives the default.
DWORD CRegistry::ReadDword(LPCWSTR name, DWORD defaultValue) const
{
    DWORD value = 0;
    DWORD size = sizeof value;
    if (!m_hKey ||
        RegQueryValueExW(m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        return defaultValue;
    // A shorter value would leave bytes of the result unset.
    return size == sizeof value ? value : defaultValue;
}

void CRegistry::WriteDword(LPCWSTR name, DWORD value)
{
    if (m_hKey)
        RegSetValueExW(m_hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// size is a copy, so the caller does not learn the stored length. A shorter value succeeds and
// leaves the rest of the buffer as it was; a longer one returns ERROR_MORE_DATA.
LONG CRegistry::ReadBinary(LPCWSTR name, void* buffer, DWORD size) const
{
    if (!m_hKey)
        return ERROR_INVALID_HANDLE;
    return RegQueryValueExW(m_hKey, name, nullptr, nullptr, static_cast<BYTE*>(buffer), &size);
}

LONG CRegistry::WriteBinary(LPCWSTR name, const void* data, DWORD size)
{
    if (!m_hKey)
        return ERROR_INVALID_HANDLE;
    return RegSetValueExW(m_hKey, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
}

// Reads from the stream's current position to its end and stores the bytes as one value; an empty
// stream stores an empty value. Returns -1 when memory runs out or the data is too long for a
// DWORD size.
LONG CRegistry::WriteBinaryFromStream(IStream* stream, LPCWSTR name)
{
    if (!stream)
        return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> bytes;
    try {
        std::size_t filled = 0;
        for (;;) {
            bytes.resize(filled + kStreamChunk);
            ULONG got = 0;
            if (FAILED(stream->Read(bytes.data() + filled, kStreamChunk, &got)))
                return ERROR_READ_FAULT; // a broken stream must not store a truncated value
            // A short read marks the end: 600 bytes arrive as 256, 256 and 88, while 512 bytes
            // need a third read that returns 0. The min keeps filled within the buffer whatever
            // count the stream reports.
            filled += std::min(got, kStreamChunk);
            if (got < kStreamChunk)
                break;
        }
        bytes.resize(filled);
    } catch (const std::bad_alloc&) {
        return -1;
    } catch (const std::length_error&) {
        return -1;
    }
    if (bytes.size() > 0xFFFFFFFFu)
        return -1;
    return WriteBinary(name, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LONG CRegistry::ReadBinaryToStream(IStream* stream, LPCWSTR name) const
{
    if (!stream)
        return ERROR_INVALID_PARAMETER;
    if (!m_hKey)
        return ERROR_INVALID_HANDLE;
    DWORD size = 0;
    LONG status = RegQueryValueExW(m_hKey, name, nullptr, nullptr, nullptr, &size);
    std::vector<BYTE> bytes;
    // Another process may grow the value between the two queries: ask again.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        try {
            bytes.resize(size);
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        // On ERROR_MORE_DATA the call puts the length now needed into size, and the next round
        // allocates that much. Any other error ends the loop and is returned.
        status = RegQueryValueExW(m_hKey, name, nullptr, nullptr, bytes.data(), &size);
        if (status == ERROR_SUCCESS)
            break;
    }
    if (status != ERROR_SUCCESS)
        return status;
    ULONG written = 0;
    // size is what the last query delivered; bytes may be longer if the value shrank in between.
    if (FAILED(stream->Write(bytes.data(), size, &written)) || written != size)
        return ERROR_WRITE_FAULT;
    return ERROR_SUCCESS;
}

bool CRegistry::ValueExists(LPCWSTR name) const
{
    return m_hKey && RegQueryValueExW(m_hKey, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// REG_NONE also stands for a missing value or no open key; ValueExists tells these apart from a
// stored REG_NONE.
DWORD CRegistry::GetValueType(LPCWSTR name) const
{
    DWORD type = REG_NONE;
    if (!m_hKey || RegQueryValueExW(m_hKey, name, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
        return REG_NONE;
    return type;
}

void CRegistry::DeleteValue(LPCWSTR name)
{
    if (m_hKey)
        RegDeleteValueW(m_hKey, name);
}

bool CRegistry::DeleteSubKey(LPCWSTR name)
{
    // An empty name names no subkey; passed on, it would delete the held key itself
    // with every value and key below it.
    return m_hKey && name && *name && SHDeleteKeyW(m_hKey, name) == ERROR_SUCCESS;
}

// Appends to names without clearing it, and stops at the first status other than success, normally
// the end of the list.
void CRegistry::EnumSubKeys(std::vector<CString>& names) const
{
    if (!m_hKey)
        return;
    for (DWORD index = 0;; ++index) {
        WCHAR name[kNameChars];
        // Set anew each round, because the call replaces the buffer size with the length of the
        // name, terminator not counted.
        DWORD chars = kNameChars;
        if (RegEnumKeyExW(m_hKey, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return;
        names.emplace_back(std::u16string_view(name, chars));
    }
}

void CRegistry::EnumValueNames(std::vector<CString>& names) const
{
    if (!m_hKey)
        return;
    for (DWORD index = 0;; ++index) {
        WCHAR name[kNameChars];
        DWORD chars = kNameChars;
        if (RegEnumValueW(m_hKey, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return;
        names.emplace_back(std::u16string_view(name, chars));
    }
}

// Appends each REG_SZ value's name and text together, so two vectors passed in at equal length
// stay matched by index.
void CRegistry::EnumStringValues(std::vector<CString>& names, std::vector<CString>& data) const
{
    if (!m_hKey)
        return;
    for (DWORD index = 0;; ++index) {
        WCHAR name[kNameChars];
        DWORD chars = kNameChars;
        WCHAR text[kEnumDataBytes / 2] = {};
        DWORD size = kEnumDataBytes;
        DWORD type = REG_NONE;
        const LONG status =
            RegEnumValueW(m_hKey, index, name, &chars, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        // Only a string's data has to fit: a long value of another type is skipped like
        // any other non-string, and the listing goes on.
        if (status == ERROR_MORE_DATA && chars < kNameChars && type != REG_SZ)
            continue;
        if (status != ERROR_SUCCESS)
            return;
        if (type != REG_SZ)
            continue;
        names.emplace_back(std::u16string_view(name, chars));
        // size now holds the bytes delivered, so an unterminated string filling all 512 is read as
        // 256 units and no further.
        data.push_back(TextOf(text, size / 2));
    }
}
