/*
 * Loads 24- and 32-bit bitmap resources into DIB sections, draws them blended or opaque and
 * encodes them as BMP bytes; its second half copies caller-supplied pixels into a DIB section that
 * carries a palette. An AlphaBitmap record goes through InitAlphaBitmap, then LoadAlphaBitmap, and
 * must end in DeleteAlphaBitmap or FreeAlphaBitmap, because the struct does not release its handle
 * by itself. CDIBSectionLite does release its own: SetBitmap empties the object, creates the
 * section, copies the pixels and then derives the palette that Draw selects.
 */
#include "ui/AlphaBitmap.h"

#include <cstring>
#include <vector>

#include "gdi/qtbridge.h"

// Must run before any other call on a record: the struct gives hBitmap no default, and
// DeleteAlphaBitmap would pass whatever value it finds there to DeleteObject.
AlphaBitmap& InitAlphaBitmap(AlphaBitmap& ab)
{
    ab.hBitmap = nullptr;
    ab.bm = BITMAP{};
    ab.pStream = nullptr;
    ab.bHasAlpha = FALSE;
    return ab;
}

// A bitmap resource is a packed DIB without a file header, so the pixels are expected right after
// the 40-byte info header. A handle already in the record is overwritten, not deleted;
// ReloadAlphaBitmap is the call for a record in use.
BOOL LoadAlphaBitmap(HINSTANCE inst, AlphaBitmap& ab, UINT id)
{
    HRSRC res = ::FindResourceW(inst, MAKEINTRESOURCE(id), RT_BITMAP);
    HGLOBAL mem = res ? ::LoadResource(inst, res) : nullptr;
    const auto* data = static_cast<const BYTE*>(mem ? ::LockResource(mem) : nullptr);
    DWORD size = res ? ::SizeofResource(inst, res) : 0;
    if (!data || size < sizeof(BITMAPINFOHEADER))
        return FALSE;
    BITMAPINFOHEADER h;
    // Copied into a local so that the fields can be read whatever the alignment of the resource
    // data.
    std::memcpy(&h, data, sizeof h);
    // The image must be there in full: the header is outside data.
    if (h.biSize != sizeof h || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1 ||
        (h.biBitCount != 24 && h.biBitCount != 32) || h.biCompression != BI_RGB)
        return FALSE;
    size_t stride = static_cast<size_t>(CDIBSectionLite::GetBytesPerLine(h.biWidth, h.biBitCount));
    // A negative height marks a top-down image. Widening before the negation keeps the smallest
    // 32-bit value from overflowing.
    size_t rows = static_cast<size_t>(h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight);
    size_t image = h.biSizeImage ? h.biSizeImage : stride * rows;
    // The subtraction cannot wrap, because size was checked above to be at least one header.
    if (image < stride * rows || image > size - sizeof h)
        return FALSE;
    BITMAPINFO bi{};
    bi.bmiHeader = h;
    void* bits = nullptr;
    HBITMAP bmp = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bmp || !bits)
        return FALSE;
    // Copies just the rows, even when biSizeImage claims trailing bytes, since the section holds
    // no more than stride * rows.
    std::memcpy(bits, data + sizeof h, stride * rows);
    BOOL alpha = FALSE;
    if (h.biBitCount == 32) {
        alpha = TRUE;
        if (h.biHeight > 0) {
            auto* p = static_cast<BYTE*>(bits);
            // AlphaBlend expects colours already multiplied by their alpha. A channel of 200 with
            // alpha 128 becomes 200 * 128 / 255 = 100. Stepping by 4 across row ends works because
            // 32-bit rows have no padding.
            for (size_t i = 0; i < stride * rows; i += 4) {
                BYTE a = p[i + 3];
                p[i] = static_cast<BYTE>(p[i] * a / 255);
                p[i + 1] = static_cast<BYTE>(p[i + 1] * a / 255);
                p[i + 2] = static_cast<BYTE>(p[i + 2] * a / 255);
            }
        }
    }
    // The record is first written here, after the last check that can fail, which is what keeps it
    // untouched on a FALSE return.
    ab.hBitmap = bmp;
    ab.bHasAlpha = alpha;
    ::GetObjectW(bmp, sizeof ab.bm, &ab.bm);
    return TRUE;
}

BOOL ReloadAlphaBitmap(HINSTANCE inst, AlphaBitmap& ab, UINT id)
{
    FreeAlphaBitmap(ab);
    return LoadAlphaBitmap(inst, ab, id);
}

// Scales src to dst in one of three ways: blended when the bitmap has alpha, a plain copy when the
// sizes match, a halftone stretch otherwise. An empty record draws nothing. The old bitmap goes
// back into the memory DC before that DC is deleted, so the record's handle is free to be selected
// or deleted later.
void DrawAlphaBitmap(HDC dc, const AlphaBitmap& ab, const RECT& dst, const RECT& src)
{
    if (!ab.hBitmap)
        return;
    HDC mem = ::CreateCompatibleDC(dc);
    HGDIOBJ oldBitmap = ::SelectObject(mem, ab.hBitmap);
    HGDIOBJ oldBrush = ::SelectObject(dc, ::GetStockObject(WHITE_BRUSH));
    int dw = dst.right - dst.left, dh = dst.bottom - dst.top, sw = src.right - src.left, sh = src.bottom - src.top;
    if (ab.bHasAlpha) {
        // A constant alpha of 255 leaves the blending to the per-pixel alpha alone.
        BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        ::AlphaBlend(dc, dst.left, dst.top, dw, dh, mem, src.left, src.top, sw, sh, bf);
    } else if (dw == sw && dh == sh) {
        ::BitBlt(dc, dst.left, dst.top, dw, dh, mem, src.left, src.top, SRCCOPY);
    } else {
        int old = ::SetStretchBltMode(dc, HALFTONE);
        ::StretchBlt(dc, dst.left, dst.top, dw, dh, mem, src.left, src.top, sw, sh, SRCCOPY);
        ::SetStretchBltMode(dc, old);
    }
    ::SelectObject(dc, oldBrush);
    ::SelectObject(mem, oldBitmap);
    ::DeleteDC(mem);
}

// Draws at natural size, using the dimensions that loading stored in bm.
void DrawAlphaBitmapAt(HDC dc, const AlphaBitmap& ab, int x, int y)
{
    RECT src{0, 0, ab.bm.bmWidth, ab.bm.bmHeight};
    RECT dst{x, y, x + ab.bm.bmWidth, y + ab.bm.bmHeight};
    DrawAlphaBitmap(dc, ab, dst, src);
}

HRESULT SaveBitmapToStream(const AlphaBitmap& ab, IStream* stream)
{
    if (!ab.hBitmap || !stream)
        return E_POINTER;
    std::vector<BYTE> bytes;
    if (!gdi::EncodeBitmap(ab.hBitmap, "BMP", bytes))
        return E_FAIL;
    ULONG written = 0;
    HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    // Write may succeed after storing only part of the data; turning that into an error lets a
    // success code mean that the whole image was written.
    if (SUCCEEDED(hr) && written != bytes.size())
        hr = STG_E_MEDIUMFULL;
    return hr;
}

// Leaves pStream and bHasAlpha alone; FreeAlphaBitmap clears those too. Resetting the handle
// allows a repeated call.
void DeleteAlphaBitmap(AlphaBitmap& ab)
{
    if (ab.hBitmap)
        ::DeleteObject(ab.hBitmap);
    ab.hBitmap = nullptr;
    ab.bm = BITMAP{};
}

void FreeAlphaBitmap(AlphaBitmap& ab)
{
    DeleteAlphaBitmap(ab);
    ab.pStream.Release();
    ab.bHasAlpha = FALSE;
}

// ===== CDIBSectionLite =====

CDIBSectionLite::CDIBSectionLite() = default;

CDIBSectionLite::~CDIBSectionLite() { DeleteObjects(); }

// Returns the object to its empty state. The pixel pointer refers to memory owned by the section,
// so it has to go together with the handle.
void CDIBSectionLite::DeleteObjects()
{
    if (m_hBitmap)
        ::DeleteObject(m_hBitmap);
    m_hBitmap = nullptr;
    m_ppvBits = nullptr;
    m_Palette.DeleteObject();
    m_DIBinfo = DIBINFO256{};
    m_iColorTableSize = 0;
}

// Passing null for either argument just empties the object and returns FALSE. Otherwise info must
// be readable for a header plus 256 colour entries, whatever the bit depth, because the whole
// DIBINFO256 is copied.
BOOL CDIBSectionLite::SetBitmap(const BITMAPINFO* info, const void* bits)
{
    DeleteObjects();
    m_iColorDataType = DIB_RGB_COLORS;
    if (!info || !bits)
        return FALSE;
    m_iColorTableSize = 256;
    std::memcpy(&m_DIBinfo, info, sizeof m_DIBinfo);
    const BITMAPINFOHEADER& h = m_DIBinfo.bmiHeader;
    HDC screen = ::GetDC(nullptr);
    if (!screen) {
        // Each failure path empties the object before throwing, so a caller that catches the
        // exception holds no half-built image.
        DeleteObjects();
        AfxThrowResourceException();
    }
    void* dibBits = nullptr;
    m_hBitmap = ::CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&m_DIBinfo), m_iColorDataType, &dibBits,
                                   nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (!m_hBitmap || !dibBits) {
        DeleteObjects();
        AfxThrowResourceException();
    }
    m_ppvBits = dibBits;
    // Rows are padded to 4 bytes: 5 pixels at 24 bits need 15 bytes and take ((120 + 31) / 32) * 4
    // = 16.
    size_t stride = static_cast<size_t>(GetBytesPerLine(h.biWidth, h.biBitCount));
    size_t rows = static_cast<size_t>(h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight);
    size_t need = h.biSizeImage ? h.biSizeImage : rows * stride;
    // Never copy more than the section holds, whatever the header claims.
    size_t copy = std::min(need, rows * stride);
    ::GdiFlush();
    std::memcpy(m_ppvBits, bits, copy);
    if (!CreatePaletteFromDIB()) {
        DeleteObjects();
        AfxThrowResourceException();
    }
    return TRUE;
}

// Fills the palette in order of importance and stops at n entries: 16 fixed colours, a 6 x 6 x 6
// colour cube (216), then 24 greys, together exactly 256. With n = 16 only the fixed colours
// remain. An n outside 1 to 256 counts as 256.
BOOL CDIBSectionLite::CreateHalftonePalette(int n)
{
    if (n < 1 || n > 256)
        n = 256;
    std::vector<BYTE> buf(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * 256);
    auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(n);
    PALETTEENTRY* e = lp->palPalEntry;
    int k = 0;
    auto put = [&](int r, int g, int b) {
        if (k < n)
            e[k++] = PALETTEENTRY{static_cast<BYTE>(r), static_cast<BYTE>(g), static_cast<BYTE>(b), 0};
    };
    static const BYTE fixed[16][3] = {{0, 0, 0},     {255, 255, 255}, {0, 0, 255},     {0, 255, 0},
                                      {0, 255, 255}, {255, 0, 0},     {255, 0, 255},   {255, 255, 0},
                                      {0, 0, 128},   {0, 128, 0},     {0, 128, 128},   {128, 0, 0},
                                      {128, 0, 128}, {128, 128, 0},   {128, 128, 128}, {192, 192, 192}};
    for (auto& c : fixed)
        put(c[0], c[1], c[2]);
    // Six levels in steps of 51 span 0 to 255 evenly.
    for (int b = 0; b < 6; ++b)
        for (int g = 0; g < 6; ++g)
            for (int r = 0; r < 6; ++r)
                put(r * 51, g * 51, b * 51);
    for (int i = 0; i < 24; ++i)
        put(i * 255 / 23, i * 255 / 23, i * 255 / 23);
    m_Palette.DeleteObject();
    return m_Palette.CreatePalette(lp);
}

BOOL CDIBSectionLite::CreatePaletteFromDIB()
{
    if (!m_hBitmap)
        return FALSE;
    if (m_iColorTableSize == 0)
        return CreateHalftonePalette(256);
    RGBQUAD colors[256] = {};
    HDC mem = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(mem, m_hBitmap);
    // Only images of up to 8 bits per pixel have a colour table; for deeper ones this yields 0 and
    // the halftone palette is used instead.
    UINT got = ::GetDIBColorTable(mem, 0, static_cast<UINT>(m_iColorTableSize), colors);
    ::SelectObject(mem, old);
    ::DeleteDC(mem);
    if (got == 0)
        return CreateHalftonePalette(m_iColorTableSize);
    std::vector<BYTE> buf(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * 256);
    auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(m_iColorTableSize);
    // Entries beyond those returned become black: a 4-bit image gives 16 colours, and entries 16
    // to 255 are filled with zeros.
    for (int i = 0; i < m_iColorTableSize; ++i)
        lp->palPalEntry[i] = i < static_cast<int>(got)
                                 ? PALETTEENTRY{colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue, 0}
                                 : PALETTEENTRY{0, 0, 0, 0};
    m_Palette.DeleteObject();
    return m_Palette.CreatePalette(lp);
}

// Stretches the whole image into the given rectangle and puts the previous stretch mode and
// palette back afterwards. The palette matters only on palette-based devices, hence the RC_PALETTE
// test.
BOOL CDIBSectionLite::Draw(CDC* dc, int x, int y, int cx, int cy)
{
    if (!m_hBitmap || !dc)
        return FALSE;
    CPalette* oldPalette = nullptr;
    if (m_Palette.GetSafeHandle() && (dc->GetDeviceCaps(RASTERCAPS) & RC_PALETTE)) {
        oldPalette = dc->SelectPalette(&m_Palette, FALSE);
        dc->RealizePalette();
    }
    int oldMode = dc->SetStretchBltMode(COLORONCOLOR);
    const BITMAPINFOHEADER& h = m_DIBinfo.bmiHeader;
    // The source extent must be positive; the sign in the header still tells StretchDIBits the row
    // order.
    int rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    BOOL ok = ::StretchDIBits(dc->m_hDC, x, y, cx, cy, 0, 0, h.biWidth, rows, m_ppvBits,
                              reinterpret_cast<const BITMAPINFO*>(&m_DIBinfo), m_iColorDataType, SRCCOPY) != 0;
    dc->SetStretchBltMode(oldMode);
    if (oldPalette)
        dc->SelectPalette(oldPalette, FALSE);
    return ok;
}
