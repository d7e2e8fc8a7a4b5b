// The dialogs of the engine UI module, each run modally over the window `parent` (a window id)
// with the values handed in; true on OK, when the values hold the choice.
#pragma once

#include "EngineUi.h"

namespace engine {

// A value the dialog does not offer (20 bits) checks no button and stays as it is unless the
// user picks another.
bool RunWavSettingsDialog(ULONG parent, SHORT& bits, bool& isFloat);
bool RunFlacSettingsDialog(ULONG parent, SHORT& bits);
// The Ogg Vorbis encoder dialog (111): variable bit rate with a quality (track bar and edit
// follow each other) or one of eleven fixed bit rates.
bool RunOggSettingsDialog(ULONG parent, OggSettings& settings);
// The RAW import's options dialog (119), with no owner window.
bool RunRawOptionsDialog(RawSettings& settings);
// The AAC dialog (118) with the code; on OK the chosen code (-1 when none is selected).
bool RunAacSettingsDialog(ULONG parent, DWORD& code);
// The WMA (107) and MPEG layer 3 (113) dialogs; on OK the chosen rate in `kbps`. The MPEG list
// offers the seven rates up to the highest the encoder's output can take (`highest`, 0
// without one).
bool RunWmaSettingsDialog(ULONG parent, DWORD& kbps);
bool RunMpegSettingsDialog(ULONG parent, DWORD& kbps, int highest);
// The ASIO channel map (117), owned by the active window; OK stores the map.
bool RunAsioChannelMapDialog(const AsioChannelMapSettings& map);

} // namespace engine
