// Where the hive files live, and the read-only switch of a hive.
#pragma once

#include <string>

namespace registry {

enum class Hive { CurrentUser, LocalMachine };

// Folder of a hive as resolved now: VORNWERK_REGISTRY_DIR holds both hives when set;
// otherwise HKEY_CURRENT_USER lives in $XDG_CONFIG_HOME/vornwerk (or ~/.config/vornwerk)
// and HKEY_LOCAL_MACHINE in VORNWERK_MACHINE_REGISTRY_DIR, or else in the folder the
// build configured (the build tree's registry, or the installed one).
std::string HiveDirectory(Hive hive);
std::string HiveFilePath(Hive hive);

// A read-only hive refuses every change with ERROR_ACCESS_DENIED, as a machine hive
// does for a user without rights. The state is a flag file beside the hive, so it
// holds for every process. Returns false when the flag could not be set or cleared.
bool SetHiveReadOnly(Hive hive, bool readOnly);
bool IsHiveReadOnly(Hive hive);

} // namespace registry
