// Success codes of the engine beyond S_OK and S_FALSE, for callers that tell the user more.
#pragma once

#include "win/errors.h"

// An import task ended with every frame that decodes in the pool, but the file was damaged:
// packets that do not decode were skipped (the decoder picking up again at the next good one),
// or the file ends inside its audio.
#define QUILLON_S_DAMAGED_SOURCE _HRESULT_TYPEDEF_(0x00040A01L)

// The answer of an import whose file turned out damaged after `framesRead` frames reached the
// writer: those frames are kept and said to come from a damaged file; a damaged file of which
// nothing decodes is refused, never taken for an empty one.
inline HRESULT DamagedImportResult(long long framesRead)
{
    return framesRead > 0 ? QUILLON_S_DAMAGED_SOURCE : HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
}
