// The editor's registry root, its filter lists turned into file-dialog filters and
// chosen by merit, the temporary folder and the user's special folders.
#pragma once

#include <vector>

#include "Quillon.h"
#include "win/cstring.h"

namespace harmolith {

inline constexpr const char16_t* kRegistryRoot = u"Software\\Vornwerk\\Harmolith Lumen Edition 6";
inline constexpr const char16_t* kCommonKey = u"Software\\Vornwerk\\Common";

// Joins a folder and a name with exactly one "/" between them.
CString JoinPath(const CString& folder, const CString& name);

CString BuildImportFilterString();
void BuildImportExtensionList(std::vector<CString>& out);
IImportFilter* CreateImportFilterForFile(LPCTSTR path);
CString BuildExportFilterString();
IExportFilter* CreateExportFilterForFile(LPCTSTR extension);

CString GetTemporaryFolder();
void SetTemporaryFolder(LPCTSTR folder);
// Creates the file exclusively (mode 0600) and returns its path; empty when no name
// could be taken.
CString MakeUniqueTempFileName(LPCTSTR folder = nullptr, LPCTSTR extension = nullptr);
CString GetAppDataFolder();
CString GetMyMusicFolder();
CString GetDocumentsFolder();

} // namespace harmolith
