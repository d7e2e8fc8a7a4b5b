// The wave view's run-time class for the template table, without the control library's
// headers (the application object declares its own shape of the library's global object).
#pragma once

#include "afx/afxwin.h"

const CRuntimeClass* WaveViewRuntimeClass();
