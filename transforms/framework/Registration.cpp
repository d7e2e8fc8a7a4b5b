/*
 * Applies the entry and key lists from ServerModule to HKEY_CLASSES_ROOT inside a write batch.
 * Registration stops at the first failure and does not undo the keys already written.
 * Unregistration carries on past failures, removes what it can and reports the first error. In
 * both, the result of ending the batch counts as well, because single calls can succeed while the
 * final write fails.
 */
#include "Registration.h"

#include "ServerModule.h"

#include "registry/registry.h"

// Each ends in one write of the hive rather than one per value.
HRESULT RegisterServerEntries(const std::u16string& modulePath)
{
    registry::WriteBatch batch;
    for (const RegistryEntry& entry : RegistrationEntries(modulePath)) {
        HKEY key = nullptr;
        LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, entry.key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(status));
        if (!entry.keyOnly) {
            // REG_SZ sizes are in bytes and include the terminator: three characters take (3 + 1)
            // * 2 = 8.
            const auto bytes = static_cast<DWORD>((entry.data.size() + 1) * sizeof(char16_t));
            // A null name addresses the key's default value.
            status = RegSetValueExW(key, entry.valueName.empty() ? nullptr : entry.valueName.c_str(), 0, REG_SZ,
                reinterpret_cast<const BYTE*>(entry.data.c_str()), bytes);
        }
        // Closed before the status is tested, so a failed write does not leak the handle.
        RegCloseKey(key);
        if (status != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(status));
    }
    const LSTATUS written = batch.End();
    return written == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<std::uint32_t>(written));
}

HRESULT UnregisterServerEntries()
{
    registry::WriteBatch batch;
    HRESULT result = S_OK;
    // The list is complete before the first delete, so removals cannot influence which keys are
    // chosen.
    for (const std::u16string& key : UnregistrationKeys()) {
        const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        // A key that is already gone is what unregistration wants.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && SUCCEEDED(result))
            result = HRESULT_FROM_WIN32(static_cast<std::uint32_t>(status));
    }
    const LSTATUS written = batch.End();
    // An earlier delete error takes precedence over the batch error.
    if (written != ERROR_SUCCESS && SUCCEEDED(result))
        result = HRESULT_FROM_WIN32(static_cast<std::uint32_t>(written));
    return result;
}
