// Resource ids of the editor shell: the application's and the frames' menus, tool bars,
// strings and messages.
#pragma once

#include "afx/resources.h"

#define IDR_MAINFRAME 128
#define IDR_TRANSPORT 214
#define IDR_VOLUME 318
#define IDR_EFFECTS 315
#define IDR_ENHANCEMENTS 320
#define IDR_CHANNELS 261
#define IDR_TOOLBAR_IMAGES 324

#define IDS_APP_CREDITS 131
#define IDS_NEED_DIRECTX 152
#define IDS_CREATE_INSTANCE_FAILED 353
#define IDS_NEED_16BIT 430
#define IDS_RECOVERED 604
#define IDS_RECOVER_PROMPT 605
#define IDS_TOO_MANY_CHANNELS 613
#define IDS_TB_STANDARD 230
#define IDS_TB_TRANSPORT 231
#define IDS_TB_ZOOM 232
#define IDS_CUSTOMIZE 240
#define IDS_TB_EFFECTS 408
#define IDS_TB_VOLUME 410
#define IDS_TB_ENHANCEMENTS 411
#define IDS_TB_CHANNELS 521
#define IDS_ALL_FILES 311
#define IDS_ALL_KNOWN 313

// Commands
#define ID_NEW_RECORDING 1000
#define ID_NEW_CD_PROJECT 142
#define ID_NEW_MULTITRACK 33014
#define ID_CLEANING_WIZARD 32917
#define ID_BATCH_WIZARD 33003
#define ID_IMPORT_CD 390
#define ID_PREFERENCES 332
#define ID_DEVICE_SETTINGS 1405
#define ID_REFRESH_PLUGINS 32949
#define ID_VST_DIRECTORIES 32955
#define ID_RECORD 1400
#define ID_CLOSE_ALL 503
#define ID_VIEW_FILE_BROWSER 33030
#define ID_VIEW_LABEL_LIST 32866
#define ID_VIEW_REGION_LIST 32867
#define ID_VIEW_EFFECT_CHAIN 32892
#define ID_VIEW_FULLSCREEN 32923
#define ID_ZOOM 32926
#define ID_VZOOM 32928
#define ID_CUSTOMIZE 32945
#define ID_VIEW_LEVEL_METER 32973
#define ID_VIEW_BIG_TIME 32972
#define ID_VIEW_PHASE 32971
#define ID_VIEW_FFT 32970
#define ID_VIEW_STANDARD_BAR 32980
#define ID_VIEW_TRANSPORT_BAR 32981
#define ID_VIEW_ZOOM_BAR 32982
#define ID_VIEW_VOLUME_BAR 32991
#define ID_VIEW_EFFECTS_BAR 32989
#define ID_VIEW_ENHANCE_BAR 32990
#define ID_VIEW_CHANNEL_BAR 32999
#define ID_VIEW_OUTPUT_VOLUME 33000
#define ID_TIME_HMSM 32907
#define ID_TIME_SAMPLES 32908
#define ID_TIME_SMPTE 32909
#define ID_TIME_BARS 32910
#define ID_PLUGIN_LIST 32950
#define ID_SELECT_ALL_CHANNELS 512

// Bar ids
#define ID_BAR_STANDARD 59392
#define ID_BAR_TRANSPORT 59393
#define ID_BAR_ZOOM 59394
#define ID_BAR_VOLUME 59395
#define ID_BAR_EFFECTS 59396
#define ID_BAR_ENHANCEMENTS 59397
#define ID_BAR_CHANNELS 59398
#define ID_MENUBAR 59398
#define ID_STATUSBAR 59393

namespace harmolith {
// Adds the editor's tables to the program's module once.
void EnsureAppResources();
// The menu items of the frame and the application that every menu bar offers, with or
// without a document: the View menu's bars, panes, full screen, customization and time
// formats, and the Tools menu.
std::vector<afx::MenuItemTemplate> FrameViewMenuItems();
std::vector<afx::MenuItemTemplate> ToolsMenuItems();
} // namespace harmolith
