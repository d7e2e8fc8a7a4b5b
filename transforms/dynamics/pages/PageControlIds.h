// The class texts of the hosted controls the dynamics and ambience page templates
// place, and the style every one of those templates has.
#pragma once

#include "afx/commctrl.h"

namespace page_controls {

inline constexpr const char16_t* kFader = u"{F7499266-0951-71B8-7757-00A9379793CB}";
inline constexpr const char16_t* kTitle = u"{EFFEB3F1-BD95-E8EA-146D-CC9B7DAA2797}";
inline constexpr const char16_t* kOption = u"{0167FEEE-776B-A4B6-020E-E9018A7BFDAB}";
inline constexpr const char16_t* kFrame = u"{F7C3C8F4-C8A9-DB3B-6BBE-2920425C16FC}";
inline constexpr const char16_t* kKnob = u"{A0DA6CDD-D8AE-C13C-3C95-DD989B09D480}";
inline constexpr const char16_t* kGraph = u"{437380A3-1604-63D0-064F-B179B0D58430}";
inline constexpr const char16_t* kScale = u"{1BD689C5-A0FC-1A5C-9F42-6E4E5E32944C}";
inline constexpr const char16_t* kRuler = u"{480DB6B1-9691-EDB1-D401-1F3CD068AB2E}";
inline constexpr const char16_t* kGauge = u"{DF703BA5-F7C0-6393-B0E7-4147B6777C74}";
inline constexpr DWORD kPageStyle = WS_CHILD | DS_CONTROL | DS_SETFONT;

} // namespace page_controls
