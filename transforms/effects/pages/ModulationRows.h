// The rows the chorus and flanger pages share: dry and wet level in tenths of a
// decibel (205 and the page's level fader), feedback in thousandths (257), depth in
// hundredths of a millisecond (254) and frequency in hundredths of a hertz (255).
// Both blocks start with the same five floats.
// Thread: the UI thread.
#pragma once

#include "BaseTransformPage.h"
#include "EffectPages.h"
#include "PageResources.h"

namespace pages {

inline float Thousandths(LONG p) { return static_cast<float>(static_cast<double>(p) / 1000.0); }
inline float Hundredths(LONG p) { return static_cast<float>(static_cast<double>(p) / 100.0); }

template <class Block> void ShowModulationRows(HWND dlg, const Block& b, int levelId)
{
    SetControlValue(dlg, levelId, LevelToPosition(b.level));
    SetControlValue(dlg, 205, LevelToPosition(b.dry));
    SetControlValue(dlg, 257, RoundPosition(static_cast<double>(b.feedback) * 1000.0));
    SetControlValue(dlg, 254, RoundPosition(static_cast<double>(b.depthMs) * 100.0));
    SetControlValue(dlg, 255, RoundPosition(static_cast<double>(b.frequency) * 100.0));
}

} // namespace pages
