// Success codes of the engine beyond S_OK and S_FALSE, for callers that tell the user more.
#pragma once

#include "win/errors.h"

// An import task ended with every frame that decodes in the pool, but the file was damaged:
// packets that do not decode were skipped, or the file ends inside its last frame.
#define QUILLON_S_DAMAGED_SOURCE _HRESULT_TYPEDEF_(0x00040A01L)
