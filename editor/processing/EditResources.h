// Resource ids of the edit, conversion and merge tasks and their dialogs.
#pragma once

#include "afx/resources.h"

// Task names (also the undo steps' names).
#define IDS_TASK_CONVERT 132
#define IDS_TASK_OVERWRITE_PASTE 143
#define IDS_TASK_MIX_PASTE 147
#define IDS_TASK_PASTE 344
#define IDS_TASK_REVERSE 369
#define IDS_TASK_NORMALIZE 391
#define IDS_TASK_DC_OFFSET 395
#define IDS_TASK_MUTE 500

// The normalize dialog.
#define IDD_NORMALIZE 377
#define IDC_NORMALIZE_LEVEL 1079
#define IDC_NORMALIZE_PEAK 1277
#define IDC_NORMALIZE_RMS 1276
#define IDC_NORMALIZE_FRAME 1275

// The conversion dialog (on the sample-format dialog's controls).
#define IDD_CONVERT_FORMAT 317
#define IDC_CONVERT_DITHER 1082

namespace processing {
// Adds these strings and dialogs to the program's resources once.
void EnsureEditResources();
} // namespace processing
