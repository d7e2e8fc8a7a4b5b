// GDI-shaped drawing over QPainter and QImage: device contexts, pens, brushes,
// fonts, bitmaps and DIB sections, blits, regions, mapping modes and palettes.
// Handles are 32-bit ids looked up in a table; a stale or foreign handle is
// answered as GDI answers it (NULL, 0, FALSE, GDI_ERROR), never dereferenced.
#pragma once

#include "win/types.h"

// Declares a GDI-shaped drawing interface: handle types, constants, structures and functions, with
// MulDiv the one function defined here. Callers get or create a device context, create objects,
// select them into it, draw through it, then select the old objects back before deleting their
// own. Pens, fonts, bitmaps, colours, modes and clipping are state of the device context, so a
// drawing call depends on what was set before it. The structures keep the GDI field order because
// callers fill them directly and bitmap headers also arrive as raw bytes.
struct HDC__;
// Pens, brushes, fonts, bitmaps, regions and palettes all share this one type, so the compiler
// cannot catch a pen passed as a brush. Only HDC is distinct.
struct HGDIOBJ__;
using HDC = HDC__*;
using HGDIOBJ = HGDIOBJ__*;
using HPEN = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HFONT = HGDIOBJ;
using HBITMAP = HGDIOBJ;
using HRGN = HGDIOBJ;
using HPALETTE = HGDIOBJ;

#define CLR_INVALID 0xFFFFFFFFu
#define GDI_ERROR 0xFFFFFFFFu
// All bits set at pointer width, unlike the 32-bit GDI_ERROR, so the two are not interchangeable
// in comparisons.
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<LONG_PTR>(-1)))

// Object types (GetObjectType)
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

// Stock objects
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17
#define DC_BRUSH 18
#define DC_PEN 19

// Pen styles
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6

// Brush styles
#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL
#define BS_HATCHED 2

// Background modes
#define TRANSPARENT 1
// TRANSPARENT and OPAQUE are plain macros, so they replace those words in any code that follows
// this include, enumerators included.
#define OPAQUE 2

// Stretch modes
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define STRETCH_DELETESCANS COLORONCOLOR
#define STRETCH_HALFTONE HALFTONE

// Raster operations
#define SRCCOPY 0x00CC0020u
// The third byte is the result for pattern F0, source CC and destination AA. SRCPAINT is CC | AA =
// EE, SRCAND is CC & AA = 88 and SRCINVERT is CC ^ AA = 66. Codes without a source, such as
// PATCOPY, work with PatBlt.
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u
#define SRCINVERT 0x00660046u
#define PATCOPY 0x00F00021u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// Mapping modes
#define MM_TEXT 1
// In GDI the fixed-scale modes, from here to MM_TWIPS, have y growing upwards, while MM_TEXT has
// it growing downwards. Window and viewport extents can be set only in the two modes after them.
#define MM_LOMETRIC 2
#define MM_HIMETRIC 3
#define MM_LOENGLISH 4
#define MM_HIENGLISH 5
#define MM_TWIPS 6
#define MM_ISOTROPIC 7
#define MM_ANISOTROPIC 8

// Regions
#define ERROR 0
// Region calls return these as a result kind, so zero is failure and an empty region is still a
// success. As a macro, ERROR also replaces that word in later code.
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
// Uses only the first source region, so CombineRgn ignores the second.
#define RGN_COPY 5

// GetDeviceCaps
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113
#define RC_BITBLT 1
#define RC_BITMAP64 8
#define RC_DI_BITMAP 0x0080
#define RC_PALETTE 0x0100
#define RC_DIBTODEV 0x0200
#define RC_STRETCHBLT 0x0800
#define RC_STRETCHDIB 0x2000

// DrawText
#define DT_TOP 0x00000000u
// DT_TOP and DT_LEFT are zero and cannot be tested with &; they hold when the other alignment bits
// are absent.
#define DT_LEFT 0x00000000u
#define DT_CENTER 0x00000001u
#define DT_RIGHT 0x00000002u
#define DT_VCENTER 0x00000004u
#define DT_BOTTOM 0x00000008u
#define DT_WORDBREAK 0x00000010u
#define DT_SINGLELINE 0x00000020u
#define DT_EXPANDTABS 0x00000040u
#define DT_NOCLIP 0x00000100u
// Measures instead of drawing: the rectangle passed in is resized to fit the text, which is why
// DrawTextW takes it non-const.
#define DT_CALCRECT 0x00000400u
#define DT_NOPREFIX 0x00000800u
#define DT_PATH_ELLIPSIS 0x00004000u
#define DT_END_ELLIPSIS 0x00008000u
#define DT_WORD_ELLIPSIS 0x00040000u

// Text alignment
#define TA_LEFT 0
#define TA_RIGHT 2
// Contains the TA_RIGHT bit (6 = 4 + 2), so mask with 6 and compare instead of testing one bit.
// TA_BASELINE (24) contains TA_BOTTOM (8) in the same way and needs a mask of 24.
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24

// Fonts
#define LF_FACESIZE 32
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE (0 << 4)
// Families sit in the high four bits so that they can be combined with a pitch in one byte:
// FF_MODERN | FIXED_PITCH is 0x31.
#define FF_ROMAN (1 << 4)
#define FF_SWISS (2 << 4)
#define FF_MODERN (3 << 4)
#define FF_SCRIPT (4 << 4)
#define FF_DECORATIVE (5 << 4)

struct LOGFONTW {
    // In GDI a negative height asks for the character height and a positive one for the cell
    // height, which includes internal leading. The sign therefore changes the size of the text.
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    // The terminator counts, so a face name has at most 31 characters.
    WCHAR lfFaceName[LF_FACESIZE];
};
using LOGFONT = LOGFONTW;

struct TEXTMETRICW {
    // Ascent plus descent; external leading is not included and must be added for line spacing.
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    WCHAR tmFirstChar;
    WCHAR tmLastChar;
    WCHAR tmDefaultChar;
    WCHAR tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};
using TEXTMETRIC = TEXTMETRICW;

struct LOGPEN {
    UINT lopnStyle;
    // A POINT although a pen has one width: GDI uses x and ignores y.
    POINT lopnWidth;
    COLORREF lopnColor;
};
struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
};

// Bitmaps
#define BI_RGB 0
#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1

struct RGBQUAD {
    // Blue comes first in memory, while a COLORREF keeps red in its lowest byte, so copying one
    // over the other swaps red and blue.
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
struct BITMAPINFOHEADER {
    DWORD biSize;
    // Rows in a DIB are padded to four bytes: 10 pixels at 24 bits need 30 bytes but take 32.
    LONG biWidth;
    // Positive means the bottom row is stored first, negative the top row first, so take the
    // absolute value before using it as a size.
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
// The header is read from and written to outside bytes, so it must be exactly 40 bytes. A LONG
// wider than 32 bits or unexpected padding would stop the build here.
static_assert(sizeof(BITMAPINFOHEADER) == 40);
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    // Stands for a table of varying length. A BITMAPINFO holds one entry, so an 8-bit bitmap with
    // 256 colours needs 40 + 256 * 4 = 1064 bytes allocated by the caller.
    RGBQUAD bmiColors[1];
};
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};
struct DIBSECTION {
    // Comes first so that a caller asking GetObject for just a BITMAP gets the leading part of
    // this structure.
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
};

// Alpha blending and gradients
#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01
struct BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    // With AC_SRC_ALPHA the source colours must already be multiplied by their alpha;
    // SourceConstantAlpha then scales the whole picture, 255 leaving it unchanged.
    BYTE AlphaFormat;
};
using COLOR16 = USHORT;
struct TRIVERTEX {
    LONG x;
    LONG y;
    // Channels are 16 bits wide with the usual 8-bit value in the high byte, so 0x80 is given as
    // 0x8000.
    COLOR16 Red;
    COLOR16 Green;
    COLOR16 Blue;
    COLOR16 Alpha;
};
struct GRADIENT_RECT {
    // Indexes into the TRIVERTEX array passed to GradientFill, not coordinates.
    ULONG UpperLeft;
    ULONG LowerRight;
};
#define GRADIENT_FILL_RECT_H 0x00
#define GRADIENT_FILL_RECT_V 0x01
#define GRADIENT_FILL_TRIANGLE 0x02

// Palettes
struct PALETTEENTRY {
    // Red comes first here, the opposite of RGBQUAD, so palette entries and colour tables must be
    // converted field by field.
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};
struct LOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    // Another open-ended array: 256 entries need 4 + 256 * 4 = 1028 bytes, with palNumEntries
    // giving the real count.
    PALETTEENTRY palPalEntry[1];
};

// Device contexts
HDC GetDC(void* hwnd); // only NULL (the screen) here; windows' DCs come from platform/afx
// Pairs with GetDC, as DeleteDC pairs with CreateCompatibleDC.
int ReleaseDC(void* hwnd, HDC hdc);
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
int SaveDC(HDC hdc);
// In GDI a positive value is one returned by SaveDC, and a negative one counts back from the
// latest save, so -1 undoes the last.
BOOL RestoreDC(HDC hdc, int nSavedDC);
int GetDeviceCaps(HDC hdc, int index);
BOOL GdiFlush();

// Objects
HGDIOBJ GetStockObject(int i);
// Returns the object previously selected. Keep it and select it back before deleting the new one,
// since an object still in use by a device context must not be deleted.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
BOOL DeleteObject(HGDIOBJ h);
int GetObjectW(HGDIOBJ h, int c, LPVOID pv);
#define GetObject GetObjectW
DWORD GetObjectType(HGDIOBJ h);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);

HPEN CreatePen(int style, int width, COLORREF color);
HPEN CreatePenIndirect(const LOGPEN* lp);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateBrushIndirect(const LOGBRUSH* lb);
HFONT CreateFontIndirectW(const LOGFONTW* lf);
#define CreateFontIndirect CreateFontIndirectW
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR face);
#define CreateFont CreateFontW

// Bitmaps
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
HBITMAP CreateBitmap(int cx, int cy, UINT planes, UINT bitCount, const void* bits);
// The memory returned through bits belongs to the bitmap and goes with it. Call GdiFlush before
// touching it directly after drawing.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* bmi, UINT usage, void** bits, HANDLE section, DWORD offset);
UINT GetDIBColorTable(HDC hdc, UINT start, UINT entries, RGBQUAD* colors);
UINT SetDIBColorTable(HDC hdc, UINT start, UINT entries, const RGBQUAD* colors);
int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* bmi, UINT usage);
int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, void* bits, BITMAPINFO* bmi, UINT usage);

// Colours and modes
COLORREF SetTextColor(HDC hdc, COLORREF c);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF c);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
int SetStretchBltMode(HDC hdc, int mode);
int GetStretchBltMode(HDC hdc);
UINT SetTextAlign(HDC hdc, UINT align);
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c);

// Coordinates
int SetMapMode(HDC hdc, int mode);
int GetMapMode(HDC hdc);
BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL GetViewportOrgEx(HDC hdc, POINT* pt);
BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* old);
BOOL GetWindowOrgEx(HDC hdc, POINT* pt);
BOOL SetViewportExtEx(HDC hdc, int x, int y, SIZE* old);
BOOL SetWindowExtEx(HDC hdc, int x, int y, SIZE* old);
BOOL DPtoLP(HDC hdc, POINT* pts, int c);
BOOL LPtoDP(HDC hdc, POINT* pts, int c);

// Lines and shapes
BOOL MoveToEx(HDC hdc, int x, int y, POINT* old);
BOOL LineTo(HDC hdc, int x, int y);
BOOL Polyline(HDC hdc, const POINT* pts, int c);
BOOL Polygon(HDC hdc, const POINT* pts, int c);
BOOL Rectangle(HDC hdc, int l, int t, int r, int b);
BOOL Ellipse(HDC hdc, int l, int t, int r, int b);
BOOL RoundRect(HDC hdc, int l, int t, int r, int b, int w, int h);
int FillRect(HDC hdc, const RECT* rc, HBRUSH br);
int FrameRect(HDC hdc, const RECT* rc, HBRUSH br);
BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);

// Text
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR s, int c);
#define TextOut TextOutW
int DrawTextW(HDC hdc, LPCWSTR s, int c, RECT* rc, UINT format);
#define DrawText DrawTextW
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR s, int c, SIZE* sz);
#define GetTextExtentPoint32 GetTextExtentPoint32W
#define GetTextExtentPoint GetTextExtentPoint32W
BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm);
#define GetTextMetrics GetTextMetricsW
int GetTextFaceW(HDC hdc, int c, LPWSTR face);

// Blits
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int xs, int ys, int cxs, int cys, DWORD rop);
int StretchDIBits(HDC hdc, int xd, int yd, int cxd, int cyd, int xs, int ys, int cxs, int cys, const void* bits,
                  const BITMAPINFO* bmi, UINT usage, DWORD rop);
BOOL AlphaBlend(HDC dst, int xd, int yd, int cxd, int cyd, HDC src, int xs, int ys, int cxs, int cys, BLENDFUNCTION bf);
BOOL GradientFill(HDC hdc, TRIVERTEX* v, ULONG nv, void* mesh, ULONG nm, ULONG mode);

// Regions and clipping (regions are in device units)
HRGN CreateRectRgn(int l, int t, int r, int b);
HRGN CreateRectRgnIndirect(const RECT* rc);
HRGN CreateEllipticRgn(int l, int t, int r, int b);
HRGN CreateRoundRectRgn(int l, int t, int r, int b, int w, int h);
// The destination must be an existing region handle; its old contents are replaced.
int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode);
int OffsetRgn(HRGN h, int x, int y);
int GetRgnBox(HRGN h, RECT* rc);
BOOL PtInRegion(HRGN h, int x, int y);
BOOL FillRgn(HDC hdc, HRGN h, HBRUSH br);
// Clipping works on a copy of the region, so the caller still owns and deletes it. A null region
// removes the clipping.
int SelectClipRgn(HDC hdc, HRGN h);
int ExtSelectClipRgn(HDC hdc, HRGN h, int mode);
int IntersectClipRect(HDC hdc, int l, int t, int r, int b);
int ExcludeClipRect(HDC hdc, int l, int t, int r, int b);
int GetClipBox(HDC hdc, RECT* rc);

// Palettes
HPALETTE CreatePalette(const LOGPALETTE* lp);
UINT GetPaletteEntries(HPALETTE h, UINT start, UINT n, PALETTEENTRY* pe);
HPALETTE SelectPalette(HDC hdc, HPALETTE h, BOOL background);
UINT RealizePalette(HDC hdc);

// Colour space helpers of the shell's light-weight API (0..240 scale)
COLORREF ColorHLSToRGB(WORD hue, WORD luminance, WORD saturation);
// The order is hue, luminance, saturation. All three are WORD pointers, so a swap with the
// commoner hue, saturation order compiles silently.
void ColorRGBToHLS(COLORREF rgb, WORD* hue, WORD* luminance, WORD* saturation);

inline int MulDiv(int number, int numerator, int denominator)
{
    // -1 marks both a zero divisor and an overflow, but it can also be a real result, as in
    // MulDiv(1, -1, 1).
    if (denominator == 0)
        return -1;
    // Multiplying in 64 bits keeps a product beyond int exact, so scaling fails only when the
    // final result does not fit.
    long long v = static_cast<long long>(number) * numerator;
    // Rounds half away from zero as the system's MulDiv does.
    long long half = (denominator < 0 ? -denominator : denominator) / 2;
    // Division truncates towards zero, so half is added with the sign of the product: 5 * 3 / 2
    // becomes (15 + 1) / 2 = 8, and -5 * 3 / 2 becomes (-15 - 1) / 2 = -8.
    long long r = (v + (v >= 0 ? half : -half)) / denominator;
    if (r > 0x7FFFFFFFLL || r < -0x7FFFFFFFLL - 1)
        return -1;
    return static_cast<int>(r);
}
