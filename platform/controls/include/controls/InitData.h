// Parsing of the controls' initialisation data: "Name=Value" texts from dialog
// templates (Min=-300, Unit=dB, Orientation=Vertical, BackColor=#243E5E).
// Every parser refuses what it cannot read whole, so the control keeps its
// default and warns.
//
// Thread: any thread; the parsers keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "win/types.h"

namespace controls {

enum class InitResult { Applied, UnknownName, BadValue };

// Longest text value taken (captions, units, addresses).
inline constexpr std::size_t kMaxInitText = 1024;

// A decimal integer, optionally signed, with surrounding blanks, within [lo, hi].
bool ParseInitInt(std::u16string_view text, long long lo, long long hi, long long& out);
// A decimal number (fractions and exponents allowed), finite.
bool ParseInitFloat(std::u16string_view text, double& out);
// "#RRGGBB", "RGB(r,g,b)" or a decimal COLORREF (0x00BBGGRR) value.
bool ParseInitColor(std::u16string_view text, COLORREF& out);
// 1/0, true/false, yes/no, on/off (any case).
bool ParseInitBool(std::u16string_view text, bool& out);
// "Vertical" / "Horizontal" (any case), or 1 / 0. True for vertical.
bool ParseInitOrientation(std::u16string_view text, bool& vertical);
// Text of at most kMaxInitText characters without control characters.
bool ParseInitText(std::u16string_view text, std::u16string& out);
bool SameName(std::u16string_view a, std::u16string_view b);

} // namespace controls
