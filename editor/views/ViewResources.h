// Resource ids of the wave window: its menu and accelerators, its commands, strings and
// dialogs.
#pragma once

#include "afx/resources.h"

#define IDR_WAVE_DOCUMENT 129
#define IDR_WAVE_CONTEXT 380

// Editing (57634 copy, 57635 cut, 57637 paste, 57643 undo, 57644 redo are the framework's).
#define ID_OVERWRITE_PASTE 1106
#define ID_MIX_PASTE 1107
#define ID_DELETE 1108
#define ID_CROP 1109
#define ID_MUTE 1300
#define ID_INSERT_SILENCE 32836
#define ID_INSERT_AUDIO_FILE 32954
// Edits that run as tasks (1407, the conversion, is the document's).
#define ID_REVERSE 1119
#define ID_NORMALIZE 1301
#define ID_REMOVE_DC_OFFSET 1606
// Repairs a short stretch in place, at once (no task).
#define ID_INTERPOLATE 1600
// Analysis.
#define ID_STATISTICS 32912
#define ID_NOISE_ANALYSIS 1602
#define ID_AUTO_NOISE_REDUCTION 32868
// The noise reduction with the document's profile (the document's command).
#define ID_NOISE_REDUCTION 1604
// Playback and winding.
#define ID_PLAY_FROM_CURSOR 1401
#define ID_PLAY_ALL 1403
#define ID_PLAY_LOOPED 1402
#define ID_STOP 1404
#define ID_PAUSE 275
#define ID_REWIND 252
#define ID_FAST_FORWARD 239
// Cursor.
#define ID_CURSOR_BEGIN 1203
#define ID_CURSOR_END 1204
#define ID_CURSOR_SEL_BEGIN 1209
#define ID_CURSOR_SEL_END 1206
#define ID_NEXT_LABEL 1207
#define ID_PREVIOUS_LABEL 1208
#define ID_SELECT_TO_NEXT 32889
#define ID_SELECT_TO_PREVIOUS 32890
#define ID_SET_SEL_BEGIN 32872
#define ID_SET_SEL_END 32873
// Selection.
#define ID_SELECT_ALL 1110
#define ID_SELECT_PREVIOUS 1111
#define ID_SELECT_VIEW 1112
#define ID_EXPAND_ZERO 1117
#define ID_DEFINE_SELECTION 1116
#define ID_CHANNEL_FIRST 32929
#define ID_CHANNEL_LAST 32936
#define ID_SELECT_ALL_CHANNELS_VIEW 512
// Mouse modes.
#define ID_MODE_SELECT 328
#define ID_MODE_ZOOM 324
#define ID_MODE_SCRUB 32856
#define ID_VIEW_OR_SELECT_ALL 304
#define ID_GOTO_PREVIOUS 257
// Zoom.
#define ID_VIEW_ALL 1200
#define ID_VIEW_SELECTION 1201
#define ID_VIEW_PREVIOUS 1202
#define ID_ZOOM_IN 158
#define ID_ZOOM_OUT 211
#define ID_ZOOM_COMBO 1098
// Markers.
#define ID_ADD_LABEL 32839
#define ID_ADD_NAMED_LABEL 33005
#define ID_ADD_REGION 32861
#define ID_ADD_NAMED_REGION 33006
#define ID_ADD_LOOP 33009
#define ID_CD_FROM_REGIONS 32918

// Strings.
#define IDS_OP_CUT 327
#define IDS_OP_PASTE 344
#define IDS_OP_OVERWRITE_PASTE 143
#define IDS_OP_DELETE 216
#define IDS_OP_CROP 319
#define IDS_OP_MUTE 500
#define IDS_OP_INSERT_SILENCE 509
#define IDS_OP_ADD_LABEL 510
#define IDS_OP_ADD_REGION 540
#define IDS_OP_ADD_LOOP 554
#define IDS_DELETE_ALL_CHANNELS 130
#define IDS_LABEL_N 182
#define IDS_REGION_N 183
#define IDS_UNDO_MENU 220
#define IDS_REDO_MENU 234
#define IDS_FORMAT_TEXT 502
#define IDS_MONO 144
#define IDS_STEREO 139
#define IDS_N_CHANNELS 148
#define IDS_SAMPLER_LOOP 561

// Dialogs.
#define IDD_SELECTION 223
#define IDC_SEL_BEGIN 1113
#define IDC_SEL_END 1082
#define IDD_INSERT_SILENCE 382
#define IDC_SILENCE_LENGTH 1081
#define IDD_ADD_ANCHOR 359
#define IDC_ANCHOR_NAME 1048
#define IDD_ADD_LOOP 360
#define IDC_LOOP_NOTE 1258
#define IDC_LOOP_TUNE_SPIN 1259
#define IDC_LOOP_TUNE 1260
#define IDC_LOOP_INFINITE 1261
#define IDC_LOOP_COUNTED 1262
#define IDC_LOOP_COUNT 1263
#define IDC_LOOP_COUNT_SPIN 1264
#define IDC_LOOP_CROSSFADE 1265
#define IDC_LOOP_CROSSFADE_PERCENT 1266
#define IDC_LOOP_CROSSFADE_SPIN 1267
#define IDC_LOOP_CONSTANT_AMPLITUDE 1270
#define IDC_LOOP_CONSTANT_POWER 1271
// Note names C to B.
#define IDS_NOTE_C 541

#define IDC_WAVEFORM_HOST 1027

// Channel icons (the view draws channel 0 of a mono document with the centre's).
#define IDB_CHANNEL_FRONT_RIGHT 329
#define IDB_CHANNEL_LFE 330
#define IDB_CHANNEL_AUX_LEFT 331
#define IDB_CHANNEL_AUX_RIGHT 332
#define IDB_CHANNEL_BACK_LEFT 333
#define IDB_CHANNEL_BACK_RIGHT 334
#define IDB_CHANNEL_CENTER 335
#define IDB_CHANNEL_FRONT_LEFT 336

namespace views {
void EnsureViewResources();
// The channel icon bitmaps, drawn once (they need the GUI's fonts).
void EnsureChannelIcons();
} // namespace views
