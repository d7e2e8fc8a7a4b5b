// Device-independent bitmaps from outside bytes: packed DIBs (bitmap resources,
// clipboard data) and BMP files. Every size and offset is checked against the
// bytes given; anything we cannot show answers null.
#pragma once

#include <cstddef>

#include "gdi/wingdi.h"

namespace gdi {

// A packed DIB (info header, colour table, bits) as a DIB section of its own
// depth. Uncompressed 1, 4, 8, 16, 24 and 32 bits, and the bit-field layouts
// our sections hold (5-5-5 and 8-8-8); the V4 and V5 headers are read as the
// plain one.
HBITMAP DibToBitmap(const BYTE* dib, std::size_t size);
// A BMP file: the file header ("BM", offset of the bits) and a packed DIB.
HBITMAP BmpFileToBitmap(const BYTE* data, std::size_t size);

} // namespace gdi
