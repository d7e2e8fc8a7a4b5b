// The seam between GDI handles and Qt: window painting, widget colours and the
// image codecs use these; application code stays with the GDI calls.
#pragma once

#include <vector>

#include <QColor>
#include <QFont>
#include <QImage>

#include "gdi/wingdi.h"

class QPainter;

namespace gdi {

// A DC drawing through a painter that the caller owns (a widget's paint event).
// DeleteDC / ReleaseDC detaches it; the painter is left as it was found.
HDC CreatePainterDC(QPainter* painter, int width, int height);
// The painter a DC draws through (a window's paint, or its selected bitmap's),
// for widgets that draw with Qt directly; null for a bad handle.
QPainter* PainterOf(HDC dc);

// A copy of the bitmap's picture, top row first, ARGB32 premultiplied
// (bitmaps without alpha come out opaque). Null image for a bad handle.
QImage BitmapToImage(HBITMAP bmp);
// A new 32-bit top-down DIB section holding the picture, premultiplied.
HBITMAP ImageToBitmap(const QImage& image);

QColor ToQColor(COLORREF c);
COLORREF FromQColor(const QColor& c);
// The colour of a solid brush; false for a null, hollow or unknown brush.
bool GetBrushColor(HBRUSH brush, COLORREF* color);
// The Qt font of a font handle, sized in device pixels for a 1:1 mapping.
QFont ToQFont(HFONT font);
// The font handle that describes a Qt font (a new object; delete it).
HFONT FromQFont(const QFont& font);
// Faces the code names (Arial, Verdana, the dialog fonts) resolve to installed
// metric-compatible faces; called once by the framework at start.
void InstallFontSubstitutes();

// GDI+-shaped image codecs over QImage: "BMP", "PNG", "JPEG".
bool EncodeBitmap(HBITMAP bmp, const char* format, std::vector<BYTE>& out);
HBITMAP DecodeImage(const BYTE* data, std::size_t size);

} // namespace gdi
