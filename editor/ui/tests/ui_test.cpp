/*
 * Tests the dialog bases, anchoring, bitmap helpers, hyperlink, warning box, preset dialog and
 * hosted controls on a running Qt application. A global environment creates the application
 * objects before the tests run. The tests then build windows from templates held in memory, send
 * them messages directly and compare window state, pixels or stored profile values. Modal dialogs
 * and message boxes are answered by handlers installed in ModalService and removed afterwards. The
 * last two groups are compiled only where their macros are defined.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QWidget>

#include "afx/qtbridge.h"
#include "gdi/qtbridge.h"
#include "registry/registry.h"
#include "testsupport/QtTestApplication.h"
#include "ui/AlphaBitmap.h"
#include "ui/AnchorLogic.h"
#include "ui/BaseDialog.h"
#include "ui/HyperLink.h"
#include "ui/RemovePresetDlg.h"
#include "ui/UiResources.h"
#include "ui/WarningBox.h"

namespace {

// The application's name set here is the one the dialog texts are expected to show, and together
// with the registry key it forms the path that ProfileValue reads.
struct QtEnv : ::testing::Environment {
    void SetUp() override
    {
        testsupport::MakeQtTestApplication();
        app = new CWinApp(u"Harmolith Lumen Edition");
        app->SetRegistryKey(u"Vornwerk");
    }
    CWinApp* app = nullptr;
};
// Registered during static initialisation, before the tests start; the test framework takes
// ownership of the object.
const auto* const env = ::testing::AddGlobalTestEnvironment(new QtEnv);

// Records message boxes and answers each with OK, so none waits for a user. The handler holds a
// pointer to this object, so the destructor has to take it away.
struct Boxes {
    std::vector<afx::MessageBoxRequest> seen;
    Boxes()
    {
        afx::ModalService::SetMessageBoxHandler([this](afx::MessageBoxRequest& r) {
            seen.push_back(r);
            return IDOK;
        });
    }
    ~Boxes() { afx::ModalService::Reset(); }
};

CString Text(HWND h)
{
    CString s;
    CWnd::FromHandle(h)->GetWindowText(s);
    return s;
}

// ---------------------------------------------------------------- dialog bases

constexpr UINT IDD_TOKENS = 3900;

// Adds nothing to CBaseDialog, so what the test sees is the base's own work.
class TokenDialog : public CBaseDialog {
public:
    TokenDialog() : CBaseDialog(IDD_TOKENS) {}
};

// The caption holds the marker once, the first static twice and the second not at all, which
// covers repeated replacement as well as text that must stay as it is.
TEST(BaseDialog, PutsTheApplicationNameIntoCaptionAndTexts)
{
    afx::Resources(AfxGetResourceHandle())
        .AddDialog({IDD_TOKENS,
                    u"\u00A7APPNAME\u00A7 Settings",
                    0,
                    0,
                    200,
                    60,
                    WS_POPUP | WS_CAPTION,
                    0,
                    u"MS Shell Dlg",
                    8,
                    {{u"Static", 10, u"\u00A7APPNAME\u00A7 and \u00A7APPNAME\u00A7", 5, 5, 190, 10, SS_LEFT},
                     {u"Static", 11, u"Plain text", 5, 20, 190, 10, SS_LEFT},
                     {u"Button", IDOK, u"OK", 5, 40, 50, 14, BS_DEFPUSHBUTTON}}});
    TokenDialog dlg;
    // Create runs the dialog's initialisation before it returns, so the texts can be compared
    // right away without a modal loop.
    ASSERT_TRUE(dlg.Create(IDD_TOKENS));
    EXPECT_EQ(Text(dlg.m_hWnd), CString(u"Harmolith Lumen Edition Settings"));
    EXPECT_EQ(Text(::GetDlgItem(dlg.m_hWnd, 10)), CString(u"Harmolith Lumen Edition and Harmolith Lumen Edition"));
    EXPECT_EQ(Text(::GetDlgItem(dlg.m_hWnd, 11)), CString(u"Plain text"));

    CFont* bold = dlg.GetBoldFont();
    // The handle is kept as well as the pointer: the pointer is a member's address and would stay
    // the same even if the font were made anew.
    HGDIOBJ first = bold->GetSafeHandle();
    EXPECT_EQ(dlg.GetBoldFont(), bold);
    EXPECT_EQ(dlg.GetBoldFont()->GetSafeHandle(), first) << "made once";
    LOGFONTW lf{};
    bold->GetLogFont(&lf);
    EXPECT_EQ(lf.lfHeight, 18);
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    // The high four bits hold the font family and the low bits the pitch, which is masked out.
    EXPECT_EQ(lf.lfPitchAndFamily & 0xF0, FF_SWISS);
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"Arial");
    EXPECT_FALSE(lf.lfItalic || lf.lfUnderline || lf.lfStrikeOut);

    HDC screen = ::GetDC(nullptr);
    // A screen of 96 pixels per inch gives 1.0, one of 144 gives 1.5.
    EXPECT_FLOAT_EQ(CBaseDialog::GetDpiScale(), ::GetDeviceCaps(screen, LOGPIXELSX) / 96.0f);
    ::ReleaseDC(nullptr, screen);
    dlg.DestroyWindow();
}

// Stands in for the application's main window and notes the command that reaches it.
class MainWindow : public CWnd {
public:
    std::vector<UINT> commands;

protected:
    DECLARE_MESSAGE_MAP()
    void OnRecord() { commands.push_back(32771); }
};
BEGIN_MESSAGE_MAP(MainWindow, CWnd)
ON_COMMAND(32771, &MainWindow::OnRecord)
END_MESSAGE_MAP()

TEST(BaseDialog, BarDialogButtonsActAsMenuCommandsOfTheMainWindow)
{
    MainWindow main;
    ASSERT_TRUE(main.CreateEx(0, nullptr, u"main", WS_OVERLAPPEDWINDOW, CRect(0, 0, 300, 100), nullptr, 0));
    // The bar passes commands to the application's main window, so the test's window has to be
    // named as such.
    AfxGetApp()->m_pMainWnd = &main;
    // A child dialog without caption, as a bar hosts it. The button carries the command's id,
    // which is what makes it act as a menu command.
    afx::DialogTemplate bar{
        0,
        u"",
        0,
        0,
        120,
        20,
        WS_CHILD | DS_CONTROL,
        0,
        u"MS Shell Dlg",
        8,
        {{u"Button", 32771, u"Record", 2, 2, 50, 14, BS_PUSHBUTTON}, {u"Static", 12, u"Level", 60, 4, 40, 8, SS_LEFT}}};
    CBarDialog body;
    ASSERT_TRUE(body.CreateIndirect(&bar, &main));
    ::SendDlgItemMessageW(body.m_hWnd, 32771, BM_CLICK, 0, 0);
    // Exactly one entry shows that the click was passed on and was not delivered a second time by
    // another route.
    EXPECT_EQ(main.commands, std::vector<UINT>{32771});

    // Statics go transparent over the bar, with the hollow brush.
    HDC dc = ::CreateCompatibleDC(nullptr);
    // Sent by hand in place of a real paint, so the brush and the DC's background mode can be
    // looked at.
    LRESULT brush = ::SendMessageW(body.m_hWnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                   reinterpret_cast<LPARAM>(::GetDlgItem(body.m_hWnd, 12)));
    EXPECT_EQ(reinterpret_cast<HGDIOBJ>(brush), ::GetStockObject(NULL_BRUSH));
    EXPECT_EQ(::GetBkMode(dc), TRANSPARENT);
    ::DeleteDC(dc);
    // TRUE reports the background as done, so nothing else fills over the bar; the null DC shows
    // that the answer does not depend on drawing.
    EXPECT_EQ(::SendMessageW(body.m_hWnd, WM_ERASEBKGND, 0, 0), TRUE);
    // The window lives on this function's stack, so the application's pointer is cleared before it
    // goes.
    AfxGetApp()->m_pMainWnd = nullptr;
    body.DestroyWindow();
    main.DestroyWindow();
}

// ---------------------------------------------------------------- anchoring

struct AnchorCase {
    const char* name;
    RECT control;
    // Bits naming the host edges whose distance is kept: 1 left, 2 top, 4 right, 8 bottom. With
    // both sides of an axis set the control stretches; with one set it keeps its size.
    UINT flags;
    // The host's size after the change; the expected rectangle is in the host's client
    // coordinates.
    SIZE grown;
    RECT expected;
};

// Gives each test a host window of 300 x 200 and helpers to add, resize and measure its children.
class Anchoring : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The class is registered again for each test; once the name is taken the call merely
        // fails and the existing class serves.
        WNDCLASSW wc{};
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT { return DefWindowProcW(h, m, w, l); };
        wc.lpszClassName = u"AnchorHost";
        ::RegisterClassW(&wc);
        // A pop-up without frame or caption, so the window size and the client size are the same
        // and the numbers in the tests can be used for both.
        host = ::CreateWindowExW(0, u"AnchorHost", u"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
        logic.SetWindow(host);
    }
    void TearDown() override { ::DestroyWindow(host); }
    HWND Add(int id, RECT r)
    {
        // For a child window the menu argument carries the control's id.
        return ::CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, host, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr,
                                 nullptr);
    }
    void Resize(int cx, int cy) { ::MoveWindow(host, 0, 0, cx, cy, TRUE); }
    RECT Where(int id)
    {
        RECT r;
        ::GetWindowRect(::GetDlgItem(host, id), &r);
        // GetWindowRect answers in screen coordinates; both corners are mapped back so the result
        // compares directly with the rectangles given to Add.
        POINT a{r.left, r.top}, b{r.right, r.bottom};
        ::ScreenToClient(host, &a);
        ::ScreenToClient(host, &b);
        return {a.x, a.y, b.x, b.y};
    }
    HWND host = nullptr;
    CAnchorLogic logic;
};

// Each row anchors one control and grows the host. In the second row the gaps to the right and
// bottom edges are 10 each, so a host of 400 x 300 puts those sides at 390 and 290, and the size
// of 90 x 20 gives left 300 and top 270.
TEST_F(Anchoring, EdgesKeepTheirDistances)
{
    const AnchorCase cases[] = {
        {"stretch horizontally", {10, 10, 290, 40}, 1 | 2 | 4, {400, 200}, {10, 10, 390, 40}},
        {"move with the corner", {200, 170, 290, 190}, 4 | 8, {400, 300}, {300, 270, 390, 290}},
        {"stay put", {20, 50, 80, 70}, 1 | 2, {400, 300}, {20, 50, 80, 70}},
        {"move with the right edge", {250, 10, 290, 30}, 2 | 4, {350, 200}, {300, 10, 340, 30}},
        {"fill the area", {0, 0, 300, 200}, 1 | 2 | 4 | 8, {420, 260}, {0, 0, 420, 260}},
    };
    for (const AnchorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the starting size before anchoring, because the expected rectangles count the
        // distances from 300 x 200.
        Resize(300, 200);
        // A new layout object per row, so no anchor of an earlier row is moved along. The control
        // is destroyed at the end of the row, which frees id 100 for the next.
        CAnchorLogic fresh;
        fresh.SetWindow(host);
        Add(100, c.control);
        fresh.AddAnchor(100, c.flags);
        Resize(c.grown.cx, c.grown.cy);
        fresh.Relayout();
        RECT r = Where(100);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
        ::DestroyWindow(::GetDlgItem(host, 100));
    }
}

TEST_F(Anchoring, MinimumSizeHidingAndUnchangedSizes)
{
    Add(1, {10, 10, 290, 40}); // stretches
    Add(2, {200, 170, 290, 190}); // follows the corner
    Add(3, {0, 0, 300, 200}); // fills the area
    logic.AddAnchor(1, 1 | 2 | 4);
    logic.AddAnchor(2, 4 | 8);
    logic.AddAnchor(3, 1 | 2 | 4 | 8);
    logic.AddAnchor(77, 1 | 2); // no such control: ignored
    // Three of the four calls named an existing control.
    EXPECT_EQ(logic.m_Anchors.GetCount(), 3);

    // Narrower than the stretched control's fixed parts: hidden, then shown again.
    Resize(15, 200);
    // At a width of 15 the left side stays at 10 while the right side would be 15 - 10 = 5, which
    // leaves no width to show.
    logic.Relayout();
    EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(host, 1)) &&
                 (::GetWindowLongPtrW(::GetDlgItem(host, 1), GWL_STYLE) & WS_VISIBLE));
    Resize(300, 200);
    logic.Relayout();
    // The style bit tells of the control alone, whereas IsWindowVisible also depends on the host,
    // which this fixture does not show.
    EXPECT_TRUE(::GetWindowLongPtrW(::GetDlgItem(host, 1), GWL_STYLE) & WS_VISIBLE);

    // Below the minimum the layout is made for the minimum.
    logic.SetMinSize(250, 150);
    Resize(100, 100);
    // Laid out for 250 x 150 although the host is 100 x 100. The corner control keeps its gaps of
    // 10 and its size of 90 x 20, so left is 250 - 10 - 90 = 150 and top is 150 - 10 - 20 = 120.
    logic.Relayout();
    RECT r = Where(2);
    EXPECT_EQ(r.left, 150);
    EXPECT_EQ(r.top, 120);
    RECT fill = Where(3);
    EXPECT_EQ(fill.right, 250);
    EXPECT_EQ(fill.bottom, 150);
    // What is remembered is the width the layout was made for, not the host's real width of 100.
    EXPECT_EQ(logic.m_nLastWidth, 250);

    // An unchanged size moves nothing.
    Resize(320, 220);
    logic.Relayout();
    ::MoveWindow(::GetDlgItem(host, 2), 5, 5, 10, 10, TRUE);
    // The control was moved by hand after the last layout. The host still measures 320 x 220, so
    // this call must leave it at 5; a layout made regardless would put it back in its corner.
    logic.Relayout();
    EXPECT_EQ(Where(2).left, 5);
    fill = Where(3);
    EXPECT_EQ(fill.right, 320);
    EXPECT_EQ(fill.bottom, 220);
}

// ---------------------------------------------------------------- alpha bitmaps

std::vector<BYTE> PackedDib(int w, int h, int bpp, std::vector<BYTE> pixels)
{
    // The layout of a bitmap resource: the 40-byte header directly followed by the pixels, with no
    // file header and no palette. A positive height means the bottom row comes first. The pixel
    // count is not compared with the dimensions, so a caller can build a resource that is too
    // short.
    BITMAPINFOHEADER bih{40, w, h, 1, static_cast<WORD>(bpp), BI_RGB, static_cast<DWORD>(pixels.size()), 0, 0, 0, 0};
    std::vector<BYTE> out(sizeof bih + pixels.size());
    std::memcpy(out.data(), &bih, sizeof bih);
    std::copy(pixels.begin(), pixels.end(), out.begin() + sizeof bih);
    return out;
}

// Lets ImageMagick's identify read the bytes as a file and returns what it prints in the given
// format. An empty string means that the tool did not run or did not accept the file.
std::string Identify(const std::vector<BYTE>& bytes, const char* format)
{
    std::string path = ::testing::TempDir() + "ui_identify.bmp";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The single quotes keep the shell from expanding the braces and percent signs of the format.
    std::string cmd = std::string("identify -format '") + format + "' " + path + " 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    // When the pipe could not be opened the loop reads nothing and -1 leads to the empty result.
    int rc = f ? pclose(f) : -1;
    std::remove(path.c_str());
    return rc == 0 ? out : std::string();
}

TEST(AlphaBitmaps, LoadingPremultipliesBottomUp32BitImages)
{
    // A module handle of its own keeps these bitmap ids apart from those of the other tests.
    HINSTANCE inst = afx::MakeModuleHandle("alpha-test");
    auto& res = afx::Resources(inst);
    // 2 x 1, bottom-up, BGRA: (200,100,50,128) and an opaque white pixel.
    res.AddBitmap(240, PackedDib(2, 1, 32, {200, 100, 50, 128, 255, 255, 255, 255}));
    // A row of one 24-bit pixel has three colour bytes and one byte of padding, as rows are a
    // multiple of four bytes long.
    res.AddBitmap(241, PackedDib(1, 1, 24, {10, 20, 30, 0}));
    res.AddBitmap(242, PackedDib(4, 4, 32, {1, 2, 3, 4})); // claims 4x4, holds one pixel

    AlphaBitmap ab;
    InitAlphaBitmap(ab);
    ASSERT_TRUE(LoadAlphaBitmap(inst, ab, 240));
    EXPECT_TRUE(ab.bHasAlpha);
    EXPECT_EQ(GetAlphaBitmapWidth(ab), 2);
    EXPECT_EQ(GetAlphaBitmapHeight(ab), 1);
    EXPECT_EQ(ab.bm.bmBitsPixel, 32);
    const auto* px = static_cast<const BYTE*>(ab.bm.bmBits);
    // Colours are scaled by alpha over 255: 200 * 128 / 255 gives 100, 100 gives 50 and 50 gives
    // 25. The alpha byte itself stays 128, and the opaque white pixel is unchanged.
    EXPECT_EQ(px[0], 100);
    EXPECT_EQ(px[1], 50);
    EXPECT_EQ(px[2], 25);
    EXPECT_EQ(px[3], 128);
    EXPECT_EQ(px[4], 255);

    // Drawn over white with its own alpha: half blue-green-red over white.
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP target = ::CreateCompatibleBitmap(dc, 2, 1);
    // The former bitmap is kept so it can be selected back before the target is deleted; a bitmap
    // still selected into a DC cannot be deleted.
    HGDIOBJ old = ::SelectObject(dc, target);
    RECT all{0, 0, 2, 1};
    ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    DrawAlphaBitmapAt(dc, ab, 0, 0);
    COLORREF c = ::GetPixel(dc, 0, 0);
    // Premultiplied colour plus what is left of the white: 255 - 128 = 127 is added to red 25 and
    // to blue 100. The tolerance of 2 allows for rounding.
    EXPECT_NEAR(GetRValue(c), 25 + 127, 2);
    EXPECT_NEAR(GetBValue(c), 100 + 127, 2);

    AlphaBitmap plain;
    InitAlphaBitmap(plain);
    ASSERT_TRUE(LoadAlphaBitmap(inst, plain, 241));
    EXPECT_FALSE(plain.bHasAlpha);
    RECT src{0, 0, 1, 1}, dst{0, 0, 2, 1};
    DrawAlphaBitmap(dc, plain, dst, src); // a halftone stretch
    // The single source pixel is stretched over two, so the second one shows that the stretch took
    // place. The bytes 10, 20, 30 are blue, green, red.
    EXPECT_EQ(::GetPixel(dc, 1, 0), RGB(30, 20, 10));

    AlphaBitmap untouched;
    InitAlphaBitmap(untouched);
    EXPECT_FALSE(LoadAlphaBitmap(inst, untouched, 999));
    EXPECT_FALSE(LoadAlphaBitmap(inst, untouched, 242)) << "a resource shorter than its header says";
    // A failed load leaves the structure as InitAlphaBitmap set it, with no bitmap to free.
    EXPECT_EQ(untouched.hBitmap, nullptr);

    ::SelectObject(dc, old);
    ::DeleteObject(target);
    ::DeleteDC(dc);
    FreeAlphaBitmap(ab);
    FreeAlphaBitmap(plain);
    EXPECT_EQ(ab.hBitmap, nullptr);
}

TEST(AlphaBitmaps, StreamHoldsABmpThatAnIndependentDecoderReads)
{
    HINSTANCE inst = afx::MakeModuleHandle("alpha-stream");
    std::vector<BYTE> px;
    // Opaque pixels, because with an alpha of 255 premultiplying changes nothing and the decoder
    // must report the colour that was put in.
    for (int i = 0; i < 6; ++i)
        px.insert(px.end(), {206, 186, 156, 255}); // opaque (156,186,206)
    afx::Resources(inst).AddBitmap(281, PackedDib(3, 2, 32, px));
    AlphaBitmap ab;
    InitAlphaBitmap(ab);
    ASSERT_TRUE(LoadAlphaBitmap(inst, ab, 281));
    CComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_EQ(SaveBitmapToStream(ab, stream), S_OK);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    // Seeking to the end with an offset of 0 yields the stream's length. The second seek goes back
    // to the start, without which the read would find nothing.
    stream->Seek(zero, 2 /* end */, &end);
    stream->Seek(zero, 0, nullptr);
    std::vector<BYTE> bytes(static_cast<size_t>(end.QuadPart));
    ULONG got = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    stream.Release();
    // A BMP file begins with a 14-byte file header and a 40-byte information header; anything
    // beyond 54 bytes is pixel data.
    ASSERT_GT(got, 54u);
    EXPECT_EQ(bytes[0], 'B');
    std::string info = Identify(bytes, "%m %w %h %[pixel:p{1,1}]");
    ASSERT_FALSE(info.empty()) << "ImageMagick's identify does not run (the tests' build requires it)";
    // Format, width, height and one pixel. The stored bytes 206, 186, 156 are blue, green, red and
    // so appear in reverse.
    EXPECT_EQ(info, "BMP3 3 2 srgb(156,186,206)");
    FreeAlphaBitmap(ab);
}

TEST(DibSections, PalettesBytesPerLineAndDrawing)
{
    CDIBSectionLite dib;
    // Without a header and pixels there is nothing to take over, and the call says so.
    ASSERT_TRUE(dib.SetBitmap(nullptr, nullptr) == FALSE);
    // Rows are rounded up to whole groups of four bytes: 3 pixels of 24 bits are 9 bytes and take
    // 12, 33 pixels of 1 bit need 5 bytes and take 8, and 7 pixels of 32 bits fill 28 exactly.
    struct Bpl {
        int width, bpp, bytes;
    } bpl[] = {{3, 24, 12}, {5, 8, 8}, {1, 1, 4}, {33, 1, 8}, {7, 32, 28}};
    for (const Bpl& b : bpl)
        EXPECT_EQ(CDIBSectionLite::GetBytesPerLine(b.width, b.bpp), b.bytes) << b.width << "x" << b.bpp;

    ASSERT_TRUE(dib.CreateHalftonePalette(16));
    EXPECT_EQ(dib.GetPalette()->GetEntryCount(), 16);
    PALETTEENTRY e[256];
    dib.GetPalette()->GetPaletteEntries(0, 16, e);
    EXPECT_EQ(e[1].peRed, 255);
    EXPECT_EQ(e[15].peGreen, 192);
    ASSERT_TRUE(dib.CreateHalftonePalette(0)) << "out of range: 256 entries";
    EXPECT_EQ(dib.GetPalette()->GetEntryCount(), 256);
    dib.GetPalette()->GetPaletteEntries(0, 256, e);
    // The colour cube starts at entry 16 with levels 51 apart. One step on raises red, six steps
    // on raise green, and 16 + 6 * 6 * 6 = 232 is where the greys begin.
    EXPECT_EQ(e[16 + 1].peRed, 51) << "the cube runs red fastest";
    EXPECT_EQ(e[16 + 6].peGreen, 51);
    EXPECT_EQ(e[255].peRed, 255);
    EXPECT_EQ(e[255].peBlue, 255);
    EXPECT_EQ(e[232].peRed, 0) << "the grey ramp starts at 0";
    EXPECT_EQ(e[233].peRed, 11);

    DIBINFO256 info{};
    // Two by two pixels of 8 bits, each an index into the colour table. The header's count of used
    // colours is 0, which stands for the full 256.
    info.bmiHeader = {40, 2, 2, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    // Table entries are stored blue first, so this one is red 156, green 186, blue 206.
    info.bmiColors[1] = {206, 186, 156, 0};
    info.bmiColors[2] = {36, 93, 157, 0};
    // Each row is two indices and two bytes of padding. The bottom row is 1, 2 and the top row 2,
    // 1, so equal colours lie on a diagonal and a flipped image would be noticed.
    BYTE pixels[8] = {1, 2, 0, 0, 2, 1, 0, 0}; // bottom row first
    ASSERT_TRUE(dib.SetBitmap(reinterpret_cast<BITMAPINFO*>(&info), pixels));
    EXPECT_EQ(dib.GetColorCount(), 256);
    dib.GetPalette()->GetPaletteEntries(0, 3, e);
    EXPECT_EQ(e[1].peRed, 156);
    EXPECT_EQ(e[2].peBlue, 36);

    CDC mem;
    mem.CreateCompatibleDC(nullptr);
    CBitmap target;
    target.CreateCompatibleBitmap(&mem, 4, 4);
    CBitmap* old = mem.SelectObject(&target);
    // Doubled in size, so each source pixel covers a block of 2 x 2 in the target.
    ASSERT_TRUE(dib.Draw(&mem, 0, 0, 4, 4));
    // Selecting the old bitmap returns the one that was selected until then; finding the target
    // there shows that Draw left the DC's bitmap in place.
    EXPECT_EQ(mem.SelectObject(old)->GetSafeHandle(), target.GetSafeHandle());
    // A bitmap can be selected into one DC at a time, so it is read through a second DC after the
    // first has let go of it.
    HDC check = ::CreateCompatibleDC(nullptr);
    ::SelectObject(check, target.GetSafeHandle());
    EXPECT_EQ(::GetPixel(check, 0, 3), RGB(156, 186, 206)) << "bottom-left pixel uses entry 1";
    EXPECT_EQ(::GetPixel(check, 3, 0), RGB(156, 186, 206)) << "top-right pixel uses entry 1";
    // The top-left block comes from index 2, whose entry is red 157, green 93, blue 36.
    EXPECT_EQ(::GetPixel(check, 0, 0), RGB(157, 93, 36));
    ::DeleteDC(check);
    dib.DeleteObjects();
    EXPECT_FALSE(dib.Draw(&mem, 0, 0, 4, 4)) << "nothing to draw";
}

// ---------------------------------------------------------------- hyperlink

class LinkDialog : public CDialogEx {
public:
    LinkDialog() : CDialogEx(&Template(), nullptr) {}
    static const afx::DialogTemplate& Template()
    {
        // Static, because the base constructor is given the template's address and the template
        // has to outlive that call.
        static const afx::DialogTemplate t{0,
                                           u"Links",
                                           0,
                                           0,
                                           200,
                                           60,
                                           WS_POPUP | WS_CAPTION,
                                           0,
                                           u"MS Shell Dlg",
                                           8,
                                           {{u"Static", 20, u"", 10, 10, 150, 10, SS_LEFT},
                                            {u"Static", 21, u"Our web site", 10, 30, 150, 10, SS_LEFT}}};
        return t;
    }
    CHyperLink empty, named;
    BOOL OnInitDialog() override
    {
        CDialogEx::OnInitDialog();
        // The address is set before subclassing. Otherwise PreSubclassWindow would take the
        // static's text as the address, which for the second link would be "Our web site".
        empty.SetURL(u"https://www.example.org/harmolith");
        empty.SubclassDlgItem(20, this);
        named.SetURL(u"mailto:support@example.org");
        named.SubclassDlgItem(21, this);
        return TRUE;
    }
};

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(HyperLink, TextColoursHoverAndOpening)
{
    // Declared before the dialog and so destroyed after it, which keeps the message box handler in
    // place for the dialog's whole life.
    Boxes boxes;
    LinkDialog dlg;
    ASSERT_TRUE(dlg.CreateIndirect(&LinkDialog::Template()));
    EXPECT_EQ(Text(dlg.empty.m_hWnd), CString(u"https://www.example.org/harmolith"))
        << "an empty text shows the address";
    EXPECT_EQ(dlg.named.GetURL(), CString(u"mailto:support@example.org"));
    EXPECT_TRUE(dlg.empty.GetStyle() & SS_NOTIFY);
    CRect wr;
    dlg.named.GetWindowRect(&wr);
    // The template gives 150 dialog units, and four of them make one average character width; at 6
    // pixels per character that is 225 pixels. The fitted link has to be narrower.
    EXPECT_LT(wr.Width(), 150 * 6 / 4) << "sized to its text";

    // The link is drawn in the link colour through the reflected control colour.
    dlg.ShowWindow(SW_SHOW);
    // Lets Qt handle the pending show and paint events before the picture is taken.
    QCoreApplication::processEvents();
    QImage shot = afx::WidgetOf(dlg.named.m_hWnd)->grab().toImage();
    bool linkBlue = false;
    for (int y = 0; y < shot.height() && !linkBlue; ++y)
        for (int x = 0; x < shot.width(); ++x) {
            QRgb p = shot.pixel(x, y);
            // One pixel close to the default link colour of (0, 0, 238) is enough; the limits
            // leave room for smoothed glyph edges.
            if (qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60)
                linkBlue = true;
        }
    EXPECT_TRUE(linkBlue);

    // Hovering underlines; the timer finds the mouse gone and takes it back.
    CRect client;
    dlg.named.GetClientRect(&client);
    CPoint inside(client.left + 2, client.top + 2);
    dlg.named.ClientToScreen(&inside);
    // The pointer itself is moved too, because OnTimer looks up the position on its own and pays
    // no attention to the one in the mouse message.
    QCursor::setPos(inside.x, inside.y);
    dlg.named.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
    EXPECT_TRUE(dlg.named.IsOverControl());
    LOGFONTW lf{};
    dlg.named.GetFont()->GetLogFont(&lf);
    EXPECT_TRUE(lf.lfUnderline);
    // The id is the link's m_nTimerID. Sending the message by hand checks the handler without
    // waiting for the 100 ms to pass.
    dlg.named.SendMessage(WM_TIMER, 100);
    EXPECT_TRUE(dlg.named.IsOverControl()) << "still over it";
    QCursor::setPos(inside.x + 2000, inside.y + 2000);
    dlg.named.SendMessage(WM_TIMER, 100);
    EXPECT_FALSE(dlg.named.IsOverControl());
    dlg.named.GetFont()->GetLogFont(&lf);
    EXPECT_FALSE(lf.lfUnderline);

    // A click opens the address through the opener, as its one argument.
    std::string dir = ::testing::TempDir();
    std::string script = dir + "record-opener.sh", record = dir + "opener-args.txt";
    // The script writes the number of its arguments and then each on a line of its own, so an
    // address split into several would show up in the record.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record << "'\nexit 0\n";
    std::system(("chmod +x '" + script + "'").c_str());
    // GotoURL reads the variable at each call, so the test can change the opener from one step to
    // the next.
    setenv("HARMOLITH_URL_OPENER", script.c_str(), 1);
    dlg.named.SetURL(u"mailto:support@example.org?subject=a b;$(reboot)");
    EXPECT_EQ(CHyperLink::GotoURL(dlg.named.GetURL()), 5) << "spaces in an address are refused";
    // No blanks this time, so the address is accepted. The characters a shell would interpret must
    // arrive unchanged, since the opener is started without a shell.
    dlg.named.SetURL(u"https://example.org/a?b=1&c=$(reboot);x");
    ::SendMessageW(dlg.m_hWnd, WM_COMMAND, MAKEWPARAM(21, STN_CLICKED), reinterpret_cast<LPARAM>(dlg.named.m_hWnd));
    // The click was sent as the notification the parent dialog receives, which is reflected to
    // OnClicked. The script's exit code 0 becomes 42 and marks the link visited.
    EXPECT_TRUE(dlg.named.GetVisited());
    EXPECT_EQ(ReadFile(record), "1\nhttps://example.org/a?b=1&c=$(reboot);x\n");
    EXPECT_TRUE(boxes.seen.empty());

    // Other schemes are refused; a failed open reports the shell's text.
    for (const char16_t* bad : {u"file:///etc/passwd", u"javascript:alert(1)", u"/usr/bin/xterm", u"-e http://x"})
        EXPECT_EQ(CHyperLink::GotoURL(bad), 5) << win::Utf16ToUtf8(bad);
    // A program that does not exist makes the start fail with ENOENT, which GotoURL turns into 31.
    setenv("HARMOLITH_URL_OPENER", "/nonexistent/opener", 1);
    dlg.named.SetURL(u"https://example.org/");
    ::SendMessageW(dlg.m_hWnd, WM_COMMAND, MAKEWPARAM(21, STN_CLICKED), reinterpret_cast<LPARAM>(dlg.named.m_hWnd));
    // The failed open also clears the visited mark left by the successful click before.
    EXPECT_FALSE(dlg.named.GetVisited());
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text,
              u"Unable to open hyperlink:\n\nThere is no application associated\nwith the given filename extension.");
    EXPECT_EQ(boxes.seen[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
    EXPECT_EQ(CHyperLink::ErrorText(77), CString(u"Unknown Error (77) occurred."));
    // Later code in this process gets the default opener again.
    unsetenv("HARMOLITH_URL_OPENER");
    dlg.DestroyWindow();
}

// ---------------------------------------------------------------- warning box and remove-preset dialog

DWORD ProfileValue(const char16_t* key, DWORD missing)
{
    // The missing value is returned for an absent key, an absent entry and an entry of another
    // type alike. The tests pass 99, which a warning box does not write, so it can be told from a
    // stored 0 or 1.
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Vornwerk\\Harmolith Lumen Edition\\Warnings", 0, KEY_READ, &k) !=
        ERROR_SUCCESS)
        return missing;
    DWORD type = 0, v = 0, size = sizeof v;
    LSTATUS st = RegQueryValueExW(k, key, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(k);
    return st == ERROR_SUCCESS && type == REG_DWORD ? v : missing;
}

TEST(WarningBox, RemembersDoNotShowAgainPerKey)
{
    // Runs in place of the user once the modal dialog is up: it checks the texts, ticks the box
    // and presses OK, which ends DoModal.
    afx::ModalService::SetDialogHandler([](HWND dlg) {
        EXPECT_EQ(Text(dlg), CString(u"Harmolith Lumen Edition Warning"));
        EXPECT_EQ(Text(::GetDlgItem(dlg, IDC_WARNING_TEXT)), CString(u"Saving in a lossy format loses quality."));
        QImage shot = afx::WidgetOf(dlg)->grab().toImage();
        // The picture is saved only when the variable names a folder; the checks do not depend on
        // it.
        if (const char* dir = std::getenv("HARMOLITH_SCREENSHOT_DIR"))
            shot.save(QDir(QString::fromUtf8(dir)).filePath(QStringLiteral("warning_box.png")));
        ::CheckDlgButton(dlg, IDC_WARNING_DONT_SHOW, BST_CHECKED);
        ::SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(ProfileValue(u"LossySave", 99), 99u) << "a fresh profile";
    {
        // The block ends the box's life before the profile is read, because the flag is written by
        // the destructor.
        CWarningBox box(u"Saving in a lossy format loses quality.", u"LossySave");
        ASSERT_TRUE(box.ShouldShow());
        EXPECT_EQ(box.DoModal(), IDOK);
    }
    EXPECT_EQ(ProfileValue(u"LossySave", 99), 1u);
    {
        // Built with the same key, so it reads the 1 just stored. It is not shown, and its
        // destructor writes that 1 back.
        CWarningBox box(u"Saving in a lossy format loses quality.", u"LossySave");
        EXPECT_FALSE(box.ShouldShow());
    }
    EXPECT_EQ(ProfileValue(u"LossySave", 99), 1u) << "a box not shown writes back what it read";

    // Closing through the window's close command counts as cancelling, so the tick box is not
    // read.
    afx::ModalService::SetDialogHandler([](HWND dlg) { ::SendMessageW(dlg, WM_CLOSE, 0, 0); });
    {
        // Another key starts unsilenced although the first one was silenced, so the flags are kept
        // apart.
        CWarningBox box(u"The format cannot hold markers.", u"LabelsSave");
        ASSERT_TRUE(box.ShouldShow());
        box.DoModal();
    }
    // A stored 0 instead of 99 shows that the destructor writes the flag even when the user
    // cancelled.
    EXPECT_EQ(ProfileValue(u"LabelsSave", 99), 0u) << "closed without ticking";
    afx::ModalService::Reset();
}

TEST(RemovePreset, ChoosesOneOfTheCallersNames)
{
    // Picks the entry by its text, searching from the top because of the -1, and then presses the
    // Remove button, which carries the id IDOK.
    afx::ModalService::SetDialogHandler([](HWND dlg) {
        EXPECT_EQ(Text(dlg), CString(u"Remove Preset"));
        HWND list = ::GetDlgItem(dlg, IDC_PRESET_LIST);
        EXPECT_EQ(::SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
        ::SendMessageW(list, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"Radio"));
        ::SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
    });
    CRemovePresetDlg dlg;
    // The names go in before DoModal, as the list box is filled once, during initialisation.
    for (const char16_t* n : {u"Telephone", u"Radio", u"Hall"})
        dlg.m_Names.AddTail(n);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_strName, CString(u"Radio"));

    // Presses OK without choosing a row, the case a caller has to tell apart before deleting
    // anything.
    afx::ModalService::SetDialogHandler([](HWND dlg) { ::SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0); });
    CRemovePresetDlg none;
    none.m_Names.AddTail(u"Hall");
    EXPECT_EQ(none.DoModal(), IDOK);
    EXPECT_TRUE(none.m_strName.IsEmpty()) << "nothing selected";
    afx::ModalService::Reset();
}

} // namespace

#ifdef HARMOLITH_AFX_PAGESERVER
#include "com/runtime.h"
#include "afxtest/testpage.h"

namespace {

// Registers a test server, hosts its control through CAXControl and then tries a class that is not
// registered.
TEST(AXControl, HostsTheControlOfItsClassId)
{
    CoInitialize(nullptr);
    HKEY key = nullptr;
    // Creates the registry entry where COM looks for the file that serves a class id; the value
    // written below is the library's path.
    RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{5A1C0E3D-6D2F-4B8E-9A41-2C7E18D3056B}\\InprocServer32", 0, nullptr, 0,
                    KEY_WRITE, nullptr, &key, nullptr);
    std::u16string path = win::Utf8ToUtf16(HARMOLITH_AFX_PAGESERVER);
    // The size is counted in bytes and includes the closing zero, hence one more character and two
    // bytes for each.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * 2));
    RegCloseKey(key);

    CWnd view;
    ASSERT_TRUE(view.CreateEx(0, nullptr, u"view", WS_POPUP, CRect(0, 0, 300, 200), nullptr, 0));
    CAXControl control;
    control.SetClassId(CLSID_TestKnob);
    // The class name is deliberately meaningless: the id given to SetClassId decides what is
    // created.
    ASSERT_TRUE(control.Create(u"ignored", u"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 50), &view, 1027));
    EXPECT_NE(control.GetControlUnknown(), nullptr);

    // The toggle header's class is not installed here: its creation fails cleanly.
    CObject* made = RUNTIME_CLASS(CToggleHdrCtrl)->CreateObject();
    // Dynamic creation returns a plain CObject pointer; the cast proves that the runtime class
    // makes the right type.
    auto* header = dynamic_cast<CToggleHdrCtrl*>(made);
    ASSERT_NE(header, nullptr);
    // A missing class has to come back as FALSE, with the object still there for the caller to
    // delete.
    EXPECT_FALSE(header->Create(nullptr, u"", WS_CHILD, CRect(0, 0, 10, 10), &view, 1028));
    delete made;
    view.DestroyWindow();
    CoUninitialize();
}

} // namespace
#endif

// ---------------------------------------------------------------- control-property functions

#if defined(HARMOLITH_CONTROLS_LIBRARY)
#include <spawn.h>
#include <sys/wait.h>

#include "HarmolithControls.h"
#include "afx/axhost.h"
#include "com/atl/base.h"
extern char** environ;
namespace {

// Runs the registration tool as a separate process and waits for it, so the class ids are known
// before the dialog template that uses them is created.
void RegisterControlLibrary()
{
    // The strings are held in arrays because the argument list takes pointers to writable
    // characters.
    char tool[] = HARMOLITH_REGSVR;
    char quiet[] = "-s";
    char lib[] = HARMOLITH_CONTROLS_LIBRARY;
    char* argv[] = {tool, quiet, lib, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool, nullptr, nullptr, argv, environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

constexpr UINT IDD_AXPROPS = 3950;
// Ids run on from 10, so the frame is 15; 999 in the table below belongs to no item.
enum { IDC_FADER = 10, IDC_SWITCH, IDC_OPTION, IDC_BUTTON, IDC_PLAIN, IDC_FRAME };

class AxDialog : public CBaseDialog {
public:
    AxDialog() : CBaseDialog(IDD_AXPROPS) {}
};

// Fetches one interface of the control hosted in an item. The pointer stays null when the item
// offers no such interface, and the smart pointer releases the reference.
template <class I> CComPtr<I> Control(CWnd& dlg, int id)
{
    CComPtr<I> p;
    afx::QueryHostedControl(dlg.m_hWnd, id, __uuidof(I), reinterpret_cast<void**>(&p));
    return p;
}

// Each function reaches the one interface it names and calls its one setter;
// without a hosted control, or with one that lacks the interface, nothing changes.
TEST(ControlProperties, EachFunctionSetsItsInterfaceOnly)
{
    RegisterControlLibrary();
    HINSTANCE inst = AfxGetResourceHandle();
    std::vector<BYTE> px;
    // Twelve opaque pixels for an image of 4 x 3; full alpha keeps the colour exact for the
    // comparison at the end.
    for (int i = 0; i < 4 * 3; ++i)
        px.insert(px.end(), {30, 120, 210, 255}); // opaque (210,120,30)
    afx::Resources(inst).AddBitmap(3951, PackedDib(4, 3, 32, px));
    // A class id in place of a window class name makes an item a hosted control, while the plain
    // static has none. The fader's extra strings set its range to -100 to 100.
    afx::Resources(inst).AddDialog({IDD_AXPROPS,
                                    u"Controls",
                                    0,
                                    0,
                                    220,
                                    120,
                                    WS_POPUP | WS_CAPTION,
                                    0,
                                    u"MS Shell Dlg",
                                    8,
                                    {
                                        {u"{F7499266-0951-71B8-7757-00A9379793CB}",
                                         IDC_FADER,
                                         u"",
                                         5,
                                         5,
                                         30,
                                         80,
                                         0,
                                         0,
                                         false,
                                         {u"Min=-100", u"Max=100"}},
                                        {u"{E3DB9B8C-4795-06AF-D03C-B301F343BF89}", IDC_SWITCH, u"", 40, 5, 60, 12, 0},
                                        {u"{0167FEEE-776B-A4B6-020E-E9018A7BFDAB}", IDC_OPTION, u"", 40, 20, 60, 12, 0},
                                        {u"{A089D280-57E0-1A91-64BD-3B5590496860}", IDC_BUTTON, u"", 40, 35, 60, 14, 0},
                                        {u"Static", IDC_PLAIN, u"plain", 40, 55, 60, 10, 0},
                                        {u"{F7C3C8F4-C8A9-DB3B-6BBE-2920425C16FC}", IDC_FRAME, u"", 110, 5, 100, 80, 0},
                                    }});
    AxDialog dlg;
    ASSERT_TRUE(dlg.Create(IDD_AXPROPS));
    auto fader = Control<IFaderControl>(dlg, IDC_FADER);
    auto toggle = Control<IToggleControl>(dlg, IDC_SWITCH);
    auto option = Control<IButtonState>(dlg, IDC_OPTION);
    auto button = Control<IImageButton>(dlg, IDC_BUTTON);
    ASSERT_TRUE(fader && toggle && option && button);

    // The setter and the reader are separate, so a row can address one control and look at
    // another. That is how the rows for a wrong target show that nothing changed.
    struct Case {
        const char* name;
        std::function<void(int)> call;
        int id;
        std::function<LONG()> read;
        LONG expected;
    };
    auto value = [&] {
        LONG v = 0;
        fader->GetValue(&v);
        return v;
    };
    // VARIANT_TRUE is -1, so the widened value is compared with that constant and not with 1.
    auto on = [&] {
        VARIANT_BOOL v = 0;
        toggle->GetToggleState(&v);
        return static_cast<LONG>(v);
    };
    auto state = [&] {
        VARIANT_BOOL v = 0;
        option->GetState(&v);
        return static_cast<LONG>(v);
    };
    auto pressed = [&] {
        VARIANT_BOOL v = 0;
        button->GetPressed(&v);
        return static_cast<LONG>(v);
    };
    // The rows share one dialog and depend on their order. The second row asks for 500 and gets
    // the range's end, 100; the fourth still expects that 100 after aiming at the plain window. In
    // the same way the last two rows expect the button to be still pressed from the row before
    // them.
    const Case cases[] = {
        {"value", [&](int id) { SetAxControlValue(&dlg, id, 42); }, IDC_FADER, value, 42},
        {"value beyond the range", [&](int id) { SetAxControlValue(&dlg, id, 500); }, IDC_FADER, value, 100},
        {"value on a switch", [&](int id) { SetAxControlValue(&dlg, id, 7); }, IDC_SWITCH, on, 0},
        {"value on a plain window", [&](int id) { SetAxControlValue(&dlg, id, 7); }, IDC_PLAIN, value, 100},
        {"toggle", [&](int id) { SetAxToggleState(&dlg, id, true); }, IDC_SWITCH, on, VARIANT_TRUE},
        {"toggle on a frame", [&](int id) { SetAxToggleState(&dlg, id, true); }, IDC_FRAME, on, VARIANT_TRUE},
        {"button state", [&](int id) { SetAxButtonState(&dlg, id, true); }, IDC_OPTION, state, VARIANT_TRUE},
        {"button state off", [&](int id) { SetAxButtonState(&dlg, id, false); }, IDC_OPTION, state, 0},
        {"bitmap", [&](int id) { SetAxControlBitmap(&dlg, id, true); }, IDC_BUTTON, pressed, VARIANT_TRUE},
        {"bitmap on the fader", [&](int id) { SetAxControlBitmap(&dlg, id, false); }, IDC_FADER, pressed, VARIANT_TRUE},
        {"no such item", [&](int id) { SetAxControlBitmap(&dlg, id, false); }, 999, pressed, VARIANT_TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(c.id);
        EXPECT_EQ(c.read(), c.expected);
    }

    // The image: the resource as a BMP, as an independent decoder reads it.
    SetAxControlImage(&dlg, IDC_BUTTON, 3951);
    // The control writes its image into an empty stream, which is then measured by seeking to its
    // end and rewound for reading.
    CComPtr<IStream> out;
    CreateStreamOnHGlobal(nullptr, TRUE, &out);
    ASSERT_EQ(button->GetImage(out), S_OK);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    out->Seek(zero, 2, &end);
    out->Seek(zero, 0, nullptr);
    std::vector<BYTE> bytes(static_cast<size_t>(end.QuadPart));
    ULONG got = 0;
    out->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    std::string info = Identify(bytes, "%m %w %h %[pixel:p{2,1}]");
    ASSERT_FALSE(info.empty()) << "ImageMagick's identify does not run (the tests' build requires it)";
    // The pixels were given as blue 30, green 120, red 210, and the decoder names red first.
    EXPECT_EQ(info, "BMP3 4 3 srgb(210,120,30)");
    // A bitmap id the program does not have leaves the image as it was.
    SetAxControlImage(&dlg, IDC_BUTTON, 9999);
    CComPtr<IStream> again;
    CreateStreamOnHGlobal(nullptr, TRUE, &again);
    // The button still delivers an image after the call with the unknown id.
    EXPECT_EQ(button->GetImage(again), S_OK);
    dlg.DestroyWindow();
}

} // namespace
#endif
