// The per-user folder that objects shared between this user's processes live in.
#pragma once

#include <string>

namespace win {

// "$XDG_RUNTIME_DIR/harmolith" or "/tmp/harmolith-<uid>", created 0700 on first use.
// False (errno EACCES) for a folder that is not this user's alone or is a link.
[[nodiscard]] bool UserGateFolder(std::string& out);

} // namespace win
