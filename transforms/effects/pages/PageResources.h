// The effect pages' dialog templates, registered once as this library's resources.
#pragma once

#include "afx/resources.h"
#include "afx/winuser.h"

#include <cstdint>

namespace pages {
// The resource handle the pages' templates are found under.
HINSTANCE ResourceInstance();
// Half away from zero, then truncated (the pages' position rule).
std::int32_t RoundPosition(double v);
// Truncated toward zero, held to the 32-bit range (0 for NaN).
std::int32_t TruncatePosition(double v);
} // namespace pages
