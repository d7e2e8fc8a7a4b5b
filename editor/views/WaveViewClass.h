// The wave view's run-time class for the template table, without the control library's
// headers (the application object declares its own shape of the library's global object).
#pragma once

#include "afx/afxwin.h"

const CRuntimeClass* WaveViewRuntimeClass();

namespace views {
// The wave window's answers for a test script: "vertical-zoom" (the active view's, in per cent).
void AddScriptQueries();
} // namespace views
