// The dynamics and ambience pages' dialog templates, registered once under their own
// resource handle.
#pragma once

#include "afx/resources.h"
#include "afx/winuser.h"

namespace dynamics_pages {
HINSTANCE ResourceInstance();
} // namespace dynamics_pages
