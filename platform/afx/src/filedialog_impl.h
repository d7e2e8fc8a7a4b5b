// The extra controls of a file dialog inside our Qt file dialog.
#pragma once

#include "afx/modal.h"
#include "afx/winuser.h"

class QFileDialog;

namespace afx::detail {

// Puts the window `extra` below the dialog's own controls, at its own size.
bool EmbedExtraControls(QFileDialog& dialog, HWND extra);
// Takes it out again before the dialog goes, so the window stays ours to destroy.
void ReleaseExtraControls(HWND extra);
// Shows the request in our Qt file dialog, whoever else would answer it (a test script
// that lets a person's dialog show).
int RunQtFileDialog(FileDialogRequest& request);

} // namespace afx::detail
