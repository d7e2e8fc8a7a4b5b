// Dialog templates and ids of the dialogs in this folder.
#pragma once

#include "afx/resources.h"

#define IDD_WARNING_BOX 3301
#define IDC_WARNING_ICON 3302
#define IDC_WARNING_TEXT 3303
#define IDC_WARNING_DONT_SHOW 3304
#define IDD_REMOVE_PRESET 3311
#define IDC_PRESET_NAMES_LABEL 3312
#define IDC_PRESET_LIST 3313

namespace ui {

// Adds the templates to the module's tables once.
void EnsureUiResources(HINSTANCE module);

} // namespace ui
