/*
 * Checks the GDI layer through its Windows-style calls: drawing, clipping, blending, mapping
 * modes, fonts, handles, and images passed through files and streams. A global environment starts
 * Qt before the tests run, and most of them draw into a small in-memory bitmap held by MemDc, then
 * read back single pixels or the raw bits. Expected values sit on the edges where an off-by-one or
 * a swapped channel would show. The handle-range test runs in a child process because it uses up
 * state shared by the whole process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "com/atl/base.h"
#include "gdi/qtbridge.h"
#include "gdi/wingdi.h"
#include "testing.h"

namespace {

struct QtEnv : ::testing::Environment {
    void SetUp() override
    {
        // QGuiApplication keeps references to argc and argv for its whole life, so these are
        // static rather than locals of SetUp.
        static int argc = 1;
        static char name[] = "platform_gdi_tests";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
        gdi::InstallFontSubstitutes();
    }
    QGuiApplication* app = nullptr;
};
// Registered during static initialisation, ahead of the test run; googletest takes ownership of
// the environment object.
const auto* const env = ::testing::AddGlobalTestEnvironment(new QtEnv);

// A memory DC with its own DIB section selected. The picture is top-down unless bottomUp is set,
// and bits points at its pixels for as long as the bitmap exists.
struct MemDc {
    HDC dc;
    HBITMAP bmp;
    HGDIOBJ old;
    void* bits = nullptr;
    MemDc(int w, int h, int bpp = 32, bool bottomUp = false)
    {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO bi{};
        // The sign of the height picks the row order: negative puts the top row first in memory,
        // positive puts it last.
        bi.bmiHeader = {40, w, bottomUp ? h : -h, 1, static_cast<WORD>(bpp), BI_RGB, 0, 0, 0, 0, 0};
        bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        old = SelectObject(dc, bmp);
    }
    ~MemDc()
    {
        // The original bitmap goes back first, because an object that is still selected cannot be
        // deleted.
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
};

TEST(Gdi, FillRectExcludesRightAndBottomEdges)
{
    MemDc m(10, 10);
    HBRUSH br = CreateSolidBrush(RGB(36, 93, 157));
    // Left and top are inside, right and bottom are not: columns 2 to 4 and rows 3 to 6 are
    // filled, so (4, 6) is the last painted pixel.
    RECT rc{2, 3, 5, 7};
    EXPECT_EQ(FillRect(m.dc, &rc, br), 1);
    EXPECT_EQ(GetPixel(m.dc, 2, 3), RGB(36, 93, 157));
    EXPECT_EQ(GetPixel(m.dc, 4, 6), RGB(36, 93, 157));
    EXPECT_EQ(GetPixel(m.dc, 5, 6), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(m.dc, 4, 7), RGB(0, 0, 0));
    EXPECT_TRUE(DeleteObject(br));
}

TEST(Gdi, BottomUpDibStoresTheTopRowLast)
{
    MemDc m(4, 3, 32, true);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT top{0, 0, 4, 1};
    FillRect(m.dc, &top, red);
    // Drawing may be batched, so it is flushed before the bits are read directly from memory.
    GdiFlush();
    EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(255, 0, 0));
    // A row is 4 pixels of 4 bytes, 16 bytes in all, so 2 * 16 + 2 is the red byte of the first
    // pixel in the last stored row.
    const auto* px = static_cast<const uint8_t*>(m.bits);
    // Memory row 2 is the picture's top row; BGRA order.
    EXPECT_EQ(px[2 * 16 + 2], 255);
    EXPECT_EQ(px[2 * 16 + 0], 0);
    // The first stored row is the bottom of the picture, which the fill did not reach.
    EXPECT_EQ(px[0 * 16 + 2], 0);
    DeleteObject(red);
}

TEST(Gdi, LinesLeaveOutTheirLastPixel)
{
    MemDc m(10, 10);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(156, 188, 206));
    HGDIOBJ old = SelectObject(m.dc, pen);
    MoveToEx(m.dc, 3, 1, nullptr);
    // Runs from y 1 towards y 6 and paints y 1 to 5; the end point itself stays black.
    LineTo(m.dc, 3, 6);
    EXPECT_EQ(GetPixel(m.dc, 3, 1), RGB(156, 188, 206));
    EXPECT_EQ(GetPixel(m.dc, 3, 5), RGB(156, 188, 206));
    EXPECT_EQ(GetPixel(m.dc, 3, 6), RGB(0, 0, 0));
    EXPECT_FALSE(DeleteObject(pen)) << "a selected pen stays alive";
    // Putting the old pen back releases this one, so the same deletion now succeeds.
    SelectObject(m.dc, old);
    EXPECT_TRUE(DeleteObject(pen));
}

TEST(Gdi, SaveAndRestoreBringBackObjectsAndColours)
{
    MemDc m(4, 4);
    int saved = SaveDC(m.dc);
    HBRUSH br = CreateSolidBrush(RGB(1, 2, 3));
    // The brush is left selected on purpose; RestoreDC has to deselect it, or the deletion at the
    // end would be refused.
    SelectObject(m.dc, br);
    SetTextColor(m.dc, RGB(9, 9, 9));
    SetBkMode(m.dc, TRANSPARENT);
    EXPECT_TRUE(RestoreDC(m.dc, saved));
    // The values expected back are the defaults of a fresh DC: white brush, black text, opaque
    // background.
    EXPECT_EQ(GetCurrentObject(m.dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetTextColor(m.dc), RGB(0, 0, 0));
    EXPECT_EQ(GetBkMode(m.dc), OPAQUE);
    // A positive argument names a saved level, and level 5 was never reached.
    EXPECT_FALSE(RestoreDC(m.dc, 5));
    EXPECT_TRUE(DeleteObject(br));
}

TEST(Gdi, HimetricRunsUpwardInHundredthsOfAMillimetre)
{
    MemDc m(200, 200);
    int dpi = GetDeviceCaps(m.dc, LOGPIXELSX);
    SetMapMode(m.dc, MM_HIMETRIC);
    SetViewportOrgEx(m.dc, 0, 100, nullptr);
    // 2540 hundredths of a millimetre are 25.4 mm, one inch, so each distance becomes dpi pixels.
    // The second point lies an inch above the origin at device row 100 and lands on row 100 - dpi,
    // since device rows count downward.
    POINT p[2] = {{2540, 0}, {0, 2540}};
    ASSERT_TRUE(LPtoDP(m.dc, p, 2));
    EXPECT_EQ(p[0].x, dpi);
    EXPECT_EQ(p[0].y, 100);
    EXPECT_EQ(p[1].y, 100 - dpi);
    // Converts the same array back in place, so p[1] must regain its logical height of 2540.
    ASSERT_TRUE(DPtoLP(m.dc, p, 2));
    EXPECT_EQ(p[1].y, 2540);
}

TEST(Gdi, RegionsCombineAndClip)
{
    HRGN a = CreateRectRgn(0, 0, 10, 10);
    HRGN b = CreateEllipticRgn(2, 2, 8, 8);
    // CombineRgn overwrites an existing region, so the destination is created first, here empty.
    HRGN ring = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(ring, a, b, RGN_DIFF), COMPLEXREGION);
    // The corner lies outside the ellipse and survives the subtraction; the centre lies inside it
    // and is cut out.
    EXPECT_TRUE(PtInRegion(ring, 0, 0));
    EXPECT_FALSE(PtInRegion(ring, 5, 5));
    EXPECT_EQ(CombineRgn(ring, a, a, RGN_DIFF), NULLREGION);
    // RGN_AND needs two sources, so a null second region is an error.
    EXPECT_EQ(CombineRgn(ring, a, nullptr, RGN_AND), ERROR);

    MemDc m(10, 10);
    EXPECT_EQ(ExtSelectClipRgn(m.dc, b, RGN_COPY), COMPLEXREGION);
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RECT all{0, 0, 10, 10};
    FillRect(m.dc, &all, white);
    EXPECT_EQ(GetPixel(m.dc, 5, 5), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(0, 0, 0));
    // The ellipse is still the clip of a live DC here, yet it can be deleted, because the DC clips
    // with its own copy.
    for (HRGN h : {a, b, ring})
        EXPECT_TRUE(DeleteObject(h));
}

TEST(Gdi, AlphaBlendWithConstantAndPerPixelAlpha)
{
    MemDc dst(2, 1);
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    RECT all{0, 0, 2, 1};
    FillRect(dst.dc, &all, white);

    MemDc src(1, 1);
    auto* px = static_cast<uint8_t*>(src.bits);
    // Premultiplied black at half coverage.
    px[0] = px[1] = px[2] = 0;
    px[3] = 128;
    // The constant alpha of 255 changes nothing, so the pixel's own alpha decides: white keeps
    // (255 - 128) / 255 of its value, which is 127.
    BLENDFUNCTION perPixel{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 1, 1, perPixel));
    COLORREF c = GetPixel(dst.dc, 0, 0);
    EXPECT_NEAR(GetRValue(c), 127, 1);

    // Without AC_SRC_ALPHA the pixel's alpha byte is ignored and 192 applies alone: 255 - 192
    // leaves 63. Using both alphas would leave about 159.
    BLENDFUNCTION constant{AC_SRC_OVER, 0, 192, 0};
    ASSERT_TRUE(AlphaBlend(dst.dc, 1, 0, 1, 1, src.dc, 0, 0, 1, 1, constant));
    c = GetPixel(dst.dc, 1, 0);
    EXPECT_NEAR(GetRValue(c), 63, 1);
    EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 2, 2, perPixel)) << "source outside the bitmap";
    DeleteObject(white);
}

TEST(Gdi, GradientFillRunsFromTopColourToBottomColour)
{
    MemDc m(1, 4);
    // Vertex colours are 16 bits per channel, so 0xFF00 is full red. The rectangle names its two
    // corners by index into this array.
    TRIVERTEX v[2] = {{0, 0, 0, 0, 0, 0}, {1, 4, 0xFF00, 0, 0, 0}};
    GRADIENT_RECT r{0, 1};
    ASSERT_TRUE(GradientFill(m.dc, v, 2, &r, 1, GRADIENT_FILL_RECT_V));
    EXPECT_EQ(GetRValue(GetPixel(m.dc, 0, 0)), 0);
    EXPECT_GT(GetRValue(GetPixel(m.dc, 0, 3)), GetRValue(GetPixel(m.dc, 0, 1)));
    // Index 7 lies beyond the two vertices and must be refused rather than read.
    GRADIENT_RECT bad{0, 7};
    EXPECT_FALSE(GradientFill(m.dc, v, 2, &bad, 1, GRADIENT_FILL_RECT_V));
}

TEST(Gdi, StretchFromEightBitDibUsesItsColourTable)
{
    // BITMAPINFO declares room for one colour only, so a header with a full 256-entry table is
    // laid out here and cast below.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colors[256];
    } bi{};
    bi.h = {40, 2, 1, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    // RGBQUAD stores blue first, so {10, 20, 30} is RGB(30, 20, 10).
    bi.colors[1] = {10, 20, 30, 0};
    bi.colors[2] = {200, 100, 50, 0};
    // Two one-byte pixels, padded to the 4-byte boundary that DIB rows need.
    uint8_t pixels[4] = {1, 2, 0, 0};
    MemDc m(4, 1);
    // This mode drops or repeats pixels without blending, so each source pixel fills two whole
    // columns and exact colours can be expected.
    SetStretchBltMode(m.dc, COLORONCOLOR);
    EXPECT_EQ(StretchDIBits(m.dc, 0, 0, 4, 1, 0, 0, 2, 1, pixels, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS,
                            SRCCOPY),
              1);
    EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(30, 20, 10));
    EXPECT_EQ(GetPixel(m.dc, 1, 0), RGB(30, 20, 10));
    EXPECT_EQ(GetPixel(m.dc, 3, 0), RGB(50, 100, 200));
}

TEST(Gdi, TextExtentGrowsWithTheFontAndDrawTextCalculates)
{
    MemDc m(200, 50);
    // A negative height asks for a character height, without internal leading, whereas a positive
    // one sets the whole cell.
    HFONT small = CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, FF_SWISS, u"Verdana");
    HFONT big = CreateFont(18, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, FF_SWISS, u"Arial");
    SIZE s1{}, s2{};
    HGDIOBJ old = SelectObject(m.dc, small);
    ASSERT_TRUE(GetTextExtentPoint32(m.dc, u"Harmolith", 9, &s1));
    SelectObject(m.dc, big);
    ASSERT_TRUE(GetTextExtentPoint32(m.dc, u"Harmolith", 9, &s2));
    TEXTMETRIC tm{};
    ASSERT_TRUE(GetTextMetrics(m.dc, &tm));
    EXPECT_NEAR(tm.tmHeight, 18, 1) << "a positive height is the cell height";
    EXPECT_GT(s2.cx, s1.cx);
    RECT rc{0, 0, 100, 0};
    // DT_CALCRECT measures without drawing: the text wraps at the width of 100 and rc.bottom is
    // moved down to fit. As rc.top is 0, the bottom equals the returned height.
    int h = DrawText(m.dc, u"one two three four five six", -1, &rc, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_GE(h, 2 * tm.tmHeight);
    EXPECT_EQ(rc.bottom, h);
    SelectObject(m.dc, old);
    DeleteObject(small);
    DeleteObject(big);
}

TEST(Gdi, BadHandlesAnswerLikeTheSystem)
{
    HDC bogus = reinterpret_cast<HDC>(0x1234567);
    EXPECT_EQ(SelectObject(bogus, GetStockObject(BLACK_PEN)), nullptr);
    EXPECT_EQ(GetPixel(bogus, 0, 0), CLR_INVALID);
    EXPECT_FALSE(DeleteDC(bogus));
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(0x7654321)));
    EXPECT_EQ(GetObject(nullptr, 0, nullptr), 0);
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH))) << "stock objects ignore deletion";
    EXPECT_NE(GetObjectType(GetStockObject(WHITE_BRUSH)), 0u);
    BITMAPINFO bi{};
    bi.bmiHeader = {40, 0, 10, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    // Starts out non-null so that the check below proves the failed call cleared it.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    // The width is now valid, which leaves the depth of 7 bits as the reason for refusal.
    bi.bmiHeader.biWidth = 4;
    bi.bmiHeader.biBitCount = 7;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    // Palettes carry version 0x300; any other value is rejected even though the single entry is
    // well formed.
    LOGPALETTE lp{0x200, 1, {{0, 0, 0, 0}}};
    EXPECT_EQ(CreatePalette(&lp), nullptr);
}

// GDI objects and DCs share one id space: a DC is never taken for a pen of the same value.
TEST(GdiHandles, DcsAndObjectsNeverShareAValue)
{
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(dc)), static_cast<DWORD>(OBJ_MEMDC));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    ASSERT_NE(pen, nullptr);
    EXPECT_EQ(GetObjectType(pen), static_cast<DWORD>(OBJ_PEN));
    EXPECT_NE(reinterpret_cast<void*>(pen), reinterpret_cast<void*>(dc));
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(GetObjectType(pen), 0u) << "a deleted handle names nothing";
    EXPECT_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(dc)), 0u);
    // If freed ids were handed out again, one of these hundred brushes would soon receive the
    // pen's or the DC's.
    for (int i = 0; i < 100; ++i) {
        HBRUSH b = CreateSolidBrush(RGB(i, 0, 0));
        ASSERT_NE(reinterpret_cast<void*>(b), reinterpret_cast<void*>(pen)) << "a deleted pen's id came back";
        ASSERT_NE(reinterpret_cast<void*>(b), reinterpret_cast<void*>(dc)) << "a deleted DC's id came back";
        DeleteObject(b);
    }
}

// At the end of the 32-bit range creation fails instead of wrapping back onto ids in use
// (the stock objects live at the start of the range). Runs in a child process, since the
// range stays spent.
int SpendTheHandleRange()
{
    HDC first = CreateCompatibleDC(nullptr); // the stock objects are made with the first DC
    HPEN live = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    if (!first || !live || !DeleteDC(first))
        return 1;
    // Ids advance in steps of 4, so four remain from here: 0xFFFFFFF0, F4, F8 and FC. The other
    // four of the eight attempts below must return null.
    gdi::testing::SkipHandleIdsTo(0xFFFFFFF0u);
    std::vector<HGDIOBJ> last;
    for (int i = 0; i < 8; ++i)
        if (HPEN p = CreatePen(PS_SOLID, 1, RGB(i, 0, 0)))
            last.push_back(p);
    if (last.size() != 4 || reinterpret_cast<uintptr_t>(last.back()) != 0xFFFFFFFCu)
        return 2;
    if (CreateCompatibleDC(nullptr) != nullptr)
        return 3; // DCs take their ids from the same spent range
    // Deleting these handles must not make their ids available again, so the next creation still
    // fails.
    for (HGDIOBJ h : last)
        DeleteObject(h);
    if (CreateSolidBrush(RGB(9, 9, 9)) != nullptr)
        return 4;
    if (GetObjectType(live) != OBJ_PEN || GetObjectType(GetStockObject(WHITE_BRUSH)) != OBJ_BRUSH)
        return 5; // a wrapped id would have replaced a live or stock object
    // The type alone would not reveal another brush in the stock brush's place, so its colour is
    // read too.
    LOGBRUSH lb{};
    if (GetObject(GetStockObject(WHITE_BRUSH), sizeof(lb), &lb) != sizeof(lb) || lb.lbColor != RGB(255, 255, 255))
        return 6;
    return 0;
}

TEST(GdiHandles, TheRangeEndsInsteadOfWrappingOntoHandlesInUse)
{
    // In this style the child runs the test binary afresh instead of continuing from a fork of a
    // process where Qt may have threads. The non-zero results of SpendTheHandleRange become exit
    // codes that tell which step failed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(SpendTheHandleRange()), ::testing::ExitedWithCode(0), "");
}

TEST(Gdi, HlsConversionsOnTheZeroTo240Scale)
{
    // Hue, lightness and saturation run from 0 to 240: red, green and blue sit a third apart at 0,
    // 80 and 160, and yellow is halfway between the first two at 40.
    struct Case {
        WORD h, l, s;
        COLORREF rgb;
    } cases[] = {
        {0, 120, 240, RGB(255, 0, 0)},     {80, 120, 240, RGB(0, 255, 0)}, {160, 120, 240, RGB(0, 0, 255)},
        {160, 240, 0, RGB(255, 255, 255)}, {160, 0, 0, RGB(0, 0, 0)},      {40, 120, 240, RGB(255, 255, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColorHLSToRGB(c.h, c.l, c.s), c.rgb) << c.h << "," << c.l << "," << c.s;
        WORD h, l, s;
        ColorRGBToHLS(c.rgb, &h, &l, &s);
        EXPECT_EQ(l, c.l);
        EXPECT_EQ(s, c.s);
        // Greys have no hue, so it is compared only where there is saturation.
        if (c.s) {
            EXPECT_EQ(h, c.h);
        }
    }
    WORD h, l, s;
    ColorRGBToHLS(RGB(232, 238, 255), &h, &l, &s);
    EXPECT_EQ(ColorHLSToRGB(h, l, s), RGB(232, 238, 255)) << "palette colours survive a round trip";
}

TEST(Gdi, EncodedBmpIsReadByAnIndependentDecoder)
{
    MemDc m(3, 2);
    HBRUSH br = CreateSolidBrush(RGB(120, 150, 180));
    RECT all{0, 0, 3, 2};
    FillRect(m.dc, &all, br);
    std::vector<BYTE> bytes;
    ASSERT_TRUE(gdi::EncodeBitmap(m.bmp, "BMP", bytes));
    // A BMP starts with a 14-byte file header and a 40-byte info header, so anything beyond 54
    // bytes is pixel data.
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    HBITMAP back = gdi::DecodeImage(bytes.data(), bytes.size());
    ASSERT_NE(back, nullptr);
    // The mask drops alpha; 0x78, 0x96 and 0xB4 are 120, 150 and 180.
    EXPECT_EQ(gdi::BitmapToImage(back).pixel(2, 1) & 0xFFFFFF, 0x7896B4u);
    DeleteObject(back);
    EXPECT_EQ(gdi::DecodeImage(bytes.data(), 10), nullptr) << "a truncated file is refused";

    std::string path = ::testing::TempDir() + "gdi_roundtrip.bmp";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the other program opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Prints the width, the height and the colour at column 2, row 1, the last pixel of the 3 by 2
    // picture.
    std::string cmd = "identify -format '%w %h %[pixel:p{2,1}]' " + path + " 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char out[128] = {};
    // One byte is held back so that the zeroed buffer stays terminated.
    size_t n = fread(out, 1, sizeof out - 1, f);
    int rc = pclose(f);
    ASSERT_TRUE(rc == 0 && n > 0) << "ImageMagick's identify does not run (the tests' build requires it)";
    EXPECT_EQ(std::string(out), "3 2 srgb(120,150,180)");
    std::remove(path.c_str());
    DeleteObject(br);
}

} // namespace

#include "gdi/gdiplus.h"
#include "win/strings.h"

namespace {

TEST(GdiPlus, BitmapsSaveByEncoderAndDecodeFromStreams)
{
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput in;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &in, nullptr), Gdiplus::Ok);
    MemDc m(4, 3);
    HBRUSH br = CreateSolidBrush(RGB(52, 72, 106));
    RECT all{0, 0, 4, 3};
    FillRect(m.dc, &all, br);
    GdiFlush();
    Gdiplus::Bitmap from(m.bmp, nullptr);
    ASSERT_EQ(from.GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(from.GetWidth(), 4u);
    CLSID png{};
    ASSERT_TRUE(Gdiplus::GetEncoderClsid(u"image/png", &png));
    CLSID other{};
    EXPECT_FALSE(Gdiplus::GetEncoderClsid(u"image/x-unknown", &other));
    CComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_EQ(from.Save(stream, &Gdiplus::kPngEncoder), Gdiplus::Ok);
    CLSID bogus = Gdiplus::kPngEncoder;
    // With Data1 altered the id matches no encoder, and Save returns before writing, so the PNG
    // already in the stream is unharmed.
    bogus.Data1 ^= 0xFF;
    EXPECT_EQ(from.Save(stream, &bogus), Gdiplus::InvalidParameter);
    LARGE_INTEGER zero{};
    // Saving left the position at the end, and the Bitmap constructor reads from wherever the
    // stream stands.
    stream->Seek(zero, 0, nullptr);
    Gdiplus::Bitmap back(stream);
    // The picture was fully decoded during construction, so it outlives the stream.
    stream.Release();
    ASSERT_EQ(back.GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(back.GetHeight(), 3u);
    HBITMAP h = nullptr;
    ASSERT_EQ(back.GetHBITMAP(Gdiplus::Color(255, 255, 255), &h), Gdiplus::Ok);
    // The source is opaque, so the white background must not show: 0x34486A is 52, 72, 106 again.
    EXPECT_EQ(gdi::BitmapToImage(h).pixel(3, 2) & 0xFFFFFF, 0x34486Au);
    DeleteObject(h);

    CComPtr<IStream> junk;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &junk), S_OK);
    // Twelve bytes, the text without its terminator; they read back well but match no image
    // format.
    junk->Write("not an image", 12, nullptr);
    junk->Seek(zero, 0, nullptr);
    Gdiplus::Bitmap bad(junk);
    junk.Release();
    EXPECT_EQ(bad.GetLastStatus(), Gdiplus::UnknownImageFormat);
    std::u16string file = win::Utf8ToUtf16(::testing::TempDir() + "gdiplus_cover.png");
    ASSERT_EQ(from.Save(file.c_str(), &Gdiplus::kPngEncoder), Gdiplus::Ok);
    Gdiplus::Bitmap loaded(file.c_str());
    EXPECT_EQ(loaded.GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(loaded.GetWidth(), 4u);
    // The temporary file goes beside the target, so a missing folder already fails at open.
    EXPECT_EQ(from.Save(u"/nonexistent-folder/cover.png", &Gdiplus::kPngEncoder), Gdiplus::Win32Error);
    std::remove(win::Utf16ToUtf8(file).c_str());
    Gdiplus::Bitmap missing(u"/nonexistent/cover.png");
    // Existence is tested before decoding, which keeps a missing file distinct from an unreadable
    // one.
    EXPECT_EQ(missing.GetLastStatus(), Gdiplus::FileNotFound);
    DeleteObject(br);
    Gdiplus::GdiplusShutdown(token);
}

} // namespace
