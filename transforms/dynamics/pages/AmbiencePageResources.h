// The modulator's and the multi-tap delay's dialog templates, registered once under
// their own resource handle.
#pragma once

#include "afx/resources.h"
#include "afx/winuser.h"

namespace ambience_pages {
HINSTANCE ResourceInstance();
} // namespace ambience_pages
