// The analysis windows come from shared/, one implementation for the editor and the effect
// library.
#pragma once

#include "shared/AnalysisWindows.h"
