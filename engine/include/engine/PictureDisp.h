// The automation picture interface that the wave source's clip pictures are handed out as. Only
// its identity is needed here: the picture is a plain dispatch object to the engine.
#pragma once

#include "com/automation.h"

// {7BF80981-BF32-101A-8BBB-00AA00300CAB}
inline constexpr IID IID_IPictureDisp = {0x7BF80981, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

struct IPictureDisp : public IDispatch {};
HARMOLITH_DECLARE_IID(IPictureDisp, IID_IPictureDisp)
