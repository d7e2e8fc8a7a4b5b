// Resource ids of the effect dialog, its presets and the transform task.
#pragma once

#define IDD_APPLY_TRANSFORM 320
#define IDD_EDIT_TRANSFORM 403
#define IDC_PRESET_COMBO 1028
#define IDC_PRESET_MORE 1041
#define IDC_PAGE_TABS 1042
#define IDC_PAGE_AREA 1037
#define IDC_BYPASS 1039
#define IDC_PREVIEW 1014

#define IDR_PRESET_MENU 275
#define IDR_VST_PRESET_MENU 276
#define ID_ADD_PRESET 32959
#define ID_REMOVE_PRESET 32960
#define ID_SAVE_PROGRAM 32964
#define ID_LOAD_PROGRAM 32966

#define IDS_PLUGIN_INIT_FAILED 246
#define IDS_VST_PROGRAMS_FILTER 263
#define IDS_INIT_PROGRAM 264
#define IDS_LOAD_FILE_FAILED 266
#define IDS_SAVE_FILE_FAILED 267
#define IDS_PRESET_ROM 333
#define IDS_PRESET_USER 335
#define IDS_PRESET_EXISTS 339
#define IDS_TASK_PROCESSING_TEXT 224
#define IDS_PREVIEW 385
#define IDS_PREVIEW_STOP 386
// Ours: a task that failed in its work, named by the task; a preview the device did not play.
#define IDS_TASK_FAILED 9100
#define IDS_PREVIEW_FAILED 9101

namespace processing {
// Adds the effect dialog's templates, menus and strings to the program's resources once.
void EnsureEffectResources();
} // namespace processing
