// The MP3 codec check: a professional MP3 codec file beside the editor that the audio
// compression manager does not name is offered for registration.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "afx/afxwin.h"

namespace harmolith {

// TRUE when the offer is to be shown: not silenced, not registered, and the codec file
// "l3codecp.acm" is a regular file in `folder` (never loaded to find out).
BOOL IsMp3CodecUnregistered(const CString& folder = CString());
// Writes the driver entry, or starts wendmoor -mp3reg from the editor's folder when the
// machine hive refuses.
void RegisterMp3Codec();
// Asks, registers on consent and stores "Don't show this warning again".
void RunMp3CheckDialog(CWnd* parent);
// The editor's own folder.
CString ProgramFolder();
// How wendmoor is started (tests replace it): argument vector, detached, not waited for.
extern std::function<bool(const std::vector<std::string>&)> g_launchRegistrar;

} // namespace harmolith
