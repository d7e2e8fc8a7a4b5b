// Resource ids of the audio document, its dialogs and the wave window's commands that
// the document handles.
#pragma once

#include "afx/resources.h"

#define IDS_CREATE_INSTANCE_FAILED 353
#define IDS_TEMP_FOLDER_FAILED 141
#define IDS_FORMAT_NOT_SUPPORTED 501
#define IDS_INSERT_AUDIO_FILE 187
#define IDS_NO_EXPORT_FORMAT 170
#define IDS_CANNOT_SAVE 242
#define IDS_LOSSY_WARNING 243
#define IDS_LABELS_WARNING 159
#define IDS_CLOSE_WIZARD 289
#define IDS_CLEANING_WIZARD 226
#define IDS_UNTITLED 61443
#define IDS_SAVE_CHANGES 61699
#define IDS_PROCESSING 224
#define IDS_EFFECT_CHAIN_FILES 229
#define IDS_CD_PROJECT_FILES 588
#define IDS_SESSION_FILES 579
#define IDS_INTERPOLATE 138
#define IDS_REPLACE_CLIP 580
#define IDS_CLIP_EDIT 581
#define IDS_PLAYBACK_DEVICE_FAILED 39501
#define IDS_PLAYBACK_DEVICE_STOPPED 39502
#define IDS_FILE_DAMAGED 9120
#define IDS_FILE_DAMAGED_NOTHING_READ 9121
#define IDS_REPLACE_FILE 9110
#define IDS_NO_SUCH_FOLDER 9111
#define IDS_FOLDER_NOT_WRITABLE 9112

#define IDD_SAVE_EXTENSION 384
#define IDC_SAVE_OPTIONS 1035
#define IDD_OPEN_EXTENSION 402
#define IDC_PREVIEW_PLAY 1163
#define IDC_PREVIEW_STOP 1211
#define IDC_FILE_NAME_BOX 1152

#define ID_CANCEL_TASK 32812
#define ID_CONVERT_SAMPLE_FORMAT 1407
// Posted to the playback window when the device stopped while playing.
#define ID_PLAYBACK_DEVICE_STOPPED 39503

namespace document {
void EnsureDocumentResources();
} // namespace document

class CObject;
class CSection;
namespace document {
// The section a hint-5 update carries, or null.
const CSection* SectionOfHint(CObject* hint);
} // namespace document
