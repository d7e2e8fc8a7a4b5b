// Alpha bitmaps (32-bit resources with premultiplied alpha, drawn blended and
// handed to controls as BMP streams) and CDIBSectionLite, a DIB with its own
// colour table and palette that other code fills with computed pixels.
#pragma once

#include "afx/afxwin.h"
#include "com/atl/base.h"
#include "com/stream.h"

struct AlphaBitmap {
    HBITMAP hBitmap;
    BITMAP bm;
    CComPtr<IStream> pStream;
    BOOL bHasAlpha;
};

AlphaBitmap& InitAlphaBitmap(AlphaBitmap& ab);
// Loads bitmap resource `id` of the module into a new DIB section; false (and
// the record untouched) when the resource is missing or malformed.
[[nodiscard]] BOOL LoadAlphaBitmap(HINSTANCE inst, AlphaBitmap& ab, UINT id);
// The second form: clears the record's bitmap and stream first.
[[nodiscard]] BOOL ReloadAlphaBitmap(HINSTANCE inst, AlphaBitmap& ab, UINT id);
void DrawAlphaBitmap(HDC dc, const AlphaBitmap& ab, const RECT& dst, const RECT& src);
void DrawAlphaBitmapAt(HDC dc, const AlphaBitmap& ab, int x, int y);
// Writes the bitmap into the stream as a BMP image through the image codec.
[[nodiscard]] HRESULT SaveBitmapToStream(const AlphaBitmap& ab, IStream* stream);
void DeleteAlphaBitmap(AlphaBitmap& ab);
void FreeAlphaBitmap(AlphaBitmap& ab);
inline int GetAlphaBitmapWidth(const AlphaBitmap& ab) { return ab.bm.bmWidth; }
inline int GetAlphaBitmapHeight(const AlphaBitmap& ab) { return ab.bm.bmHeight; }

struct DIBINFO256 {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[256];
};

class CDIBSectionLite : public CObject {
public:
    CDIBSectionLite();
    ~CDIBSectionLite() override;
    CDIBSectionLite(const CDIBSectionLite&) = delete;
    CDIBSectionLite& operator=(const CDIBSectionLite&) = delete;

    // Replaces the image; raises the framework's resource exception when the
    // platform refuses the bitmap or the palette. `bits` holds the image size
    // of the header (or height x bytes per line when that is 0).
    [[nodiscard]] BOOL SetBitmap(const BITMAPINFO* info, const void* bits);
    BOOL Draw(CDC* dc, int x, int y, int cx, int cy);
    void DeleteObjects();
    [[nodiscard]] BOOL CreateHalftonePalette(int entries);
    [[nodiscard]] BOOL CreatePaletteFromDIB();
    static int GetBytesPerLine(int width, int bitsPerPixel) { return ((width * bitsPerPixel + 31) / 32) * 4; }

    HBITMAP GetSafeHandle() const { return m_hBitmap; }
    const DIBINFO256& GetInfo() const { return m_DIBinfo; }
    void* GetDIBits() const { return m_ppvBits; }
    int GetColorCount() const { return m_iColorTableSize; }
    CPalette* GetPalette() { return &m_Palette; }

protected:
    HBITMAP m_hBitmap = nullptr;
    DIBINFO256 m_DIBinfo{};
    void* m_ppvBits = nullptr;
    UINT m_iColorDataType = DIB_RGB_COLORS;
    int m_iColorTableSize = 0;
    CPalette m_Palette;
};
