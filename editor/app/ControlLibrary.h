// The outside control library's global object as the start-up calls it: the process-wide
// picture table the controls draw their faces from.
#pragma once

#include "com/automation.h"
#include "com/stream.h"

inline constexpr CLSID CLSID_ControlGlobals = {
    0xB17B0AB8, 0x4EAF, 0xABAB, {0x27, 0xB3, 0x80, 0xDF, 0x29, 0x85, 0x41, 0x2E}};
inline constexpr IID IID_IControlGlobals = {
    0x2F4B9B18, 0x3F38, 0xF0F6, {0xFF, 0x39, 0x4C, 0x37, 0x8E, 0xC9, 0xFD, 0x48}};

// The library's dual interface, in its slot order.
struct IControlGlobals : public IDispatch {
    STDMETHOD(SetPicture)(LONG index, LONG flag, IStream* stream) PURE;
    STDMETHOD(CopyPicture)(LONG destination, LONG flag, LONG source) PURE;
};
