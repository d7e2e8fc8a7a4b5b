// What a recorder asks of a recording device beyond IAudioReader: how often the device
// had to drop audio because the reader fell too far behind.
//
// Thread: any thread; the count is an atomic that the device's reading thread increments.
#pragma once

#include "com/unknown.h"

// {D0E25EE2-5458-44DF-9D3E-7F34E6536AD2}
inline constexpr IID IID_IAudioGrabberStatus = {
    0xD0E25EE2, 0x5458, 0x44DF, {0x9D, 0x3E, 0x7F, 0x34, 0xE6, 0x53, 0x6A, 0xD2}};

struct IAudioGrabberStatus : public IUnknown {
    // Times recorded audio was dropped since the device was opened; each drop lost up to
    // the ten seconds the device holds.
    STDMETHOD(GetOverrunCount)(LONG* pnOverruns) PURE;
};

HARMOLITH_DECLARE_IID(IAudioGrabberStatus, IID_IAudioGrabberStatus)
