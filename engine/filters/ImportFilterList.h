// The editor's list of import filters under HKEY_LOCAL_MACHINE, as an installation writes it:
// one REG_SZ value per filter holding the CLSID string. Written from this one place by the
// build (into the build tree's registry) and by the installer.
#pragma once

#include <string>

namespace engine {

inline constexpr const char16_t* kImportFiltersKey = u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Import Filters";

// Writes the engine's import filters into the list under `key` (relative to
// HKEY_LOCAL_MACHINE); a Win32 error code, 0 on success.
long WriteImportFilterList(const std::u16string& key = kImportFiltersKey);

inline constexpr const char16_t* kExportFiltersKey = u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Export Filters";

// The same for the export filters, the list the editor's save chooses from.
long WriteExportFilterList(const std::u16string& key = kExportFiltersKey);

} // namespace engine
