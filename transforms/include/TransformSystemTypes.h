// System types the effect library's interfaces refer to. Their definitions belong to
// the object-model layer; until it declares them, the interfaces need only the names
// and the two interface identities. Switch this header to the layer's own once it
// has IStream, IPropertyPage and CAUUID.
#pragma once

#include "com/automation.h"

struct IStream;
struct IPropertyPage;
struct CAUUID;

inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IPropertyPage = {0xB196B28D, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
