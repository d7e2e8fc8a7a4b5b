// The seam between window handles and Qt widgets, for hosting Qt-made widgets
// in a window of ours and for tests that look at what a window draws.
#pragma once

#include "afx/winuser.h"

class QWidget;

namespace afx {

QWidget* WidgetOf(HWND hwnd);
HWND HandleOf(const QWidget* widget);

} // namespace afx
