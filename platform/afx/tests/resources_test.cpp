// Bitmaps from BMP files and packed DIBs, module cursors, string tables, menus and message boxes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <tuple>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QTreeWidget>
#include <QThread>
#include <QWidget>

#include "afx/afxwin.h"
#include "afx/qtbridge.h"
#include "filedialog_impl.h"
#include "gdi/qtbridge.h"
#include "win/lasterror.h"

#include "AfxTestSupport.h"

using namespace afxtest;

namespace {

// A BMP file as the code would meet one: file header, info header, colour table, rows.
std::vector<BYTE> BmpFile(int w, int h, int bpp, const std::vector<RGBQUAD>& table, const std::vector<BYTE>& rows,
                          DWORD compression = BI_RGB)
{
    std::vector<BYTE> f;
    // Multi-byte fields go out low byte first, as BMP stores them, and u32 is two u16 calls with
    // the low half first. The signature relies on this: 'B' sits in the low byte, so the file
    // starts with "BM".
    auto u16 = [&](unsigned v) {
        f.push_back(BYTE(v));
        f.push_back(BYTE(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u16('B' | ('M' << 8));
    // The file header takes 14 bytes and the info header 40, and a colour entry takes 4. With
    // three colours and 8 bytes of rows the file is 74 bytes long and its rows start at byte 66,
    // the sum written again below without the rows.
    u32(static_cast<uint32_t>(14 + 40 + 4 * table.size() + rows.size()));
    u32(0);
    u32(static_cast<uint32_t>(14 + 40 + 4 * table.size()));
    // A negative height survives the cast as two's complement: -2 is written as 0xFFFFFFFE, which
    // a reader takes as two rows stored top-down. The rows must arrive in that order and already
    // padded to a multiple of 4 bytes, since nothing here reorders or pads them.
    u32(40), u32(static_cast<uint32_t>(w)), u32(static_cast<uint32_t>(h)), u16(1), u16(static_cast<unsigned>(bpp)),
        u32(compression);
    u32(static_cast<uint32_t>(rows.size())), u32(2835), u32(2835), u32(static_cast<uint32_t>(table.size())), u32(0);
    for (const RGBQUAD& c : table)
        f.insert(f.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed, 0});
    f.insert(f.end(), rows.begin(), rows.end());
    return f;
}

std::string WriteTemp(const std::string& name, const std::vector<BYTE>& bytes)
{
    // The process id keeps test processes running side by side off each other's files. Within one
    // process the same name is written over again, and the caller removes the file.
    std::string path = QDir::temp()
                           .filePath(QString::fromStdString("harmolith-" + std::to_string(getpid()) + "-" + name))
                           .toStdString();
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the path is handed to a loader or to another program.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Each pixel as "r,g,b;" in reading order, as ImageMagick or our decoder sees it.
std::string PixelsOf(const QImage& img)
{
    std::string out;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // Alpha is left out of the text, so two pictures that differ in alpha alone compare
            // equal here.
            QRgb c = img.pixel(x, y);
            out += std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," + std::to_string(qBlue(c)) + ";";
        }
    return out;
}
std::string PixelsByImageMagick(const std::string& path, int w, int h)
{
    // The format asks for one expression per channel. ImageMagick gives a channel as 0 to 1, so it
    // is scaled to 255 and 0.5 is added before the cut to an integer. The y loop is the outer one
    // and ";" follows blue, which makes the text comparable with that of PixelsOf.
    std::string format;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (char ch : std::string("rgb"))
                format += "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}." + ch + "+0.5)]" +
                          (ch == 'b' ? ";" : ",");
    // The format and the path both stand in single quotes in the shell, so neither may contain
    // one. Error output is dropped: a failing identify shows up as missing pixels in the
    // comparison.
    std::string cmd = "identify -format '" + format + "' '" + path + "' 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(Resources, LoadImageReadsBmpFilesAsImageMagickDoes)
{
    // 8-bit bottom-up with a short colour table and padded rows; 24-bit top-down.
    std::vector<RGBQUAD> table{{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    // The colour table is in blue, green, red order, so index 0 is red, 1 green and 2 blue. Seen
    // from the top the picture is blue, blue, green over red, green, blue.
    std::vector<BYTE> rows8{0, 1, 2, 0, 2, 2, 1, 0}; // bottom row first, 3 pixels + 1 pad
    std::vector<BYTE> bmp8 = BmpFile(3, 2, 8, table, rows8);
    // Three pixels take 9 bytes, so 3 zero bytes fill a row up to 12. The bytes run blue, green,
    // red: the first pixel, 10, 20, 30, is red 30, green 20, blue 10.
    std::vector<BYTE> rows24{10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    std::vector<BYTE> bmp24 = BmpFile(3, -2, 24, {}, rows24);
    // ImageMagick is a build requirement of the tests (the top-level CMakeLists.txt).
    ASSERT_EQ(std::system("identify -version >/dev/null 2>&1"), 0) << "ImageMagick's identify does not run";
    for (const auto& [name, bytes, bpp] : {std::tuple{"8bit.bmp", bmp8, 8}, std::tuple{"24bit.bmp", bmp24, 24}}) {
        std::string path = WriteTemp(name, bytes);
        std::u16string wpath = win::Utf8ToUtf16(path);
        auto bmp = static_cast<HBITMAP>(
            LoadImageW(nullptr, wpath.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
        ASSERT_NE(bmp, nullptr) << name;
        DIBSECTION ds{};
        // Getting the full DIBSECTION size back shows that LR_CREATEDIBSECTION was honoured, as a
        // plain bitmap would fill no more than the BITMAP part.
        ASSERT_EQ(GetObjectW(bmp, sizeof ds, &ds), static_cast<int>(sizeof ds));
        EXPECT_EQ(ds.dsBm.bmBitsPixel, bpp) << "the file's depth is kept";
        QImage img = gdi::BitmapToImage(bmp);
        ASSERT_EQ(img.size(), QSize(3, 2));
        EXPECT_EQ(PixelsOf(img), PixelsByImageMagick(path, 3, 2)) << name;
        DeleteObject(bmp);
        std::remove(path.c_str());
    }
}

TEST(Resources, LoadImageAnswersBadBmpFilesWithNullAndTheError)
{
    std::vector<RGBQUAD> table{{0, 0, 255, 0}, {0, 255, 0, 0}};
    // The base file has 14 + 40 + 8 = 62 bytes ahead of its 8 bytes of rows, 70 in all, and all
    // its pixels use index 1. The cases below are cut or patched copies of it.
    std::vector<BYTE> good = BmpFile(3, 2, 8, table, std::vector<BYTE>(8, 1));
    // Overwrites bytes in a copy and leaves the base file as it is. std::copy does not grow the
    // vector, so the offset plus the patch must stay within its 70 bytes.
    auto patched = [&](size_t at, std::vector<BYTE> bytes) {
        std::vector<BYTE> f = good;
        std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<long>(at));
        return f;
    };
    // The patch offsets follow the layout BmpFile writes: start of the rows at 10, info header
    // size at 14, width at 18, planes at 26, depth at 28, compression at 30, colours used at 46.
    // Values are little-endian, so {0x2C, 1, 0, 0} is 300 colours, more than the 256 of 8 bits.
    // 255 colours would fit the depth, but they need 1020 bytes in a 70-byte file.
    const std::vector<std::pair<const char*, std::vector<BYTE>>> cases{
        {"empty", {}},
        {"not a bitmap", patched(0, {'P', 'K'})},
        {"rows cut short", std::vector<BYTE>(good.begin(), good.end() - 1)},
        {"header cut short", std::vector<BYTE>(good.begin(), good.begin() + 30)},
        {"width 0", patched(18, {0, 0, 0, 0})},
        {"huge width", patched(18, {0, 0, 0, 0x40})},
        {"two planes", patched(26, {2, 0})},
        {"depth 7", patched(28, {7, 0})},
        {"run-length rows", patched(30, {1, 0, 0, 0})},
        {"colour table beyond the depth", patched(46, {0x2C, 1, 0, 0})},
        {"colour table beyond the file", patched(46, {0xFF, 0, 0, 0})},
        {"bits beyond the file", patched(10, {0xFF, 0xFF, 0, 0})},
        {"bits inside the headers", patched(10, {20, 0, 0, 0})},
        {"header size unknown", patched(14, {64, 0, 0, 0})},
    };
    for (const auto& [what, bytes] : cases) {
        std::string path = WriteTemp("bad.bmp", bytes);
        std::u16string wpath = win::Utf8ToUtf16(path);
        // Cleared so that the code left by the case before cannot satisfy the check below.
        SetLastError(0);
        EXPECT_EQ(LoadImageW(nullptr, wpath.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr) << what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA)) << what;
        std::remove(path.c_str());
    }
    // The counterpart to the cases: were the base file itself refused, the failures above would
    // say nothing about the patches.
    std::string path = WriteTemp("good.bmp", good);
    std::u16string wpath = win::Utf8ToUtf16(path);
    HANDLE ok = LoadImageW(nullptr, wpath.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
    EXPECT_NE(ok, nullptr) << "the unpatched file loads";
    DeleteObject(static_cast<HBITMAP>(ok));
    std::remove(path.c_str());
    EXPECT_EQ(LoadImageW(nullptr, u"/nonexistent/take.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A directory exists but cannot be read as a file, so it must be told apart both from a
    // missing path and from bad contents.
    std::u16string dir = win::Utf8ToUtf16(QDir::tempPath().toStdString());
    EXPECT_EQ(LoadImageW(nullptr, dir.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // A bitmap resource is checked the same way.
    HINSTANCE inst = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x7A00));
    // A resource holds a packed DIB, which has no file header, so the first 14 bytes are skipped.
    // The last byte is left off as well, which makes the rows one byte too short.
    afx::Resources(inst).AddBitmap(700, std::vector<BYTE>(good.begin() + 14, good.end() - 1));
    EXPECT_EQ(LoadBitmapW(inst, MAKEINTRESOURCE(700)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

TEST(Resources, ModuleCursorsFromPicturesAndSystemStandIns)
{
    // The handle is just a number that the resources are registered and looked up under; no module
    // is loaded for it.
    HINSTANCE inst = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x7B00));
    // A 4x4 cursor, top-down, opaque red with a transparent first row.
    std::vector<BYTE> rows;
    // Pixels are blue, green, red, alpha. The first four form the first stored row and get alpha
    // 0, and the height of -4 given below makes that row the top one.
    for (int i = 0; i < 16; ++i)
        rows.insert(rows.end(), {0, 0, 255, static_cast<BYTE>(i < 4 ? 0 : 255)});
    std::vector<BYTE> file = BmpFile(4, -4, 32, {}, rows);
    std::vector<BYTE> dib(file.begin() + 14, file.end());
    afx::Resources(inst).AddCursorImage(1010, dib, POINT{1, 2});
    afx::Resources(inst).AddCursor(1013, IDC_CROSS);
    // Without its last 4 bytes the picture lacks one pixel. The fault is expected to surface when
    // the cursor is loaded further down, not when it is registered.
    afx::Resources(inst).AddCursorImage(1014, std::vector<BYTE>(dib.begin(), dib.end() - 4), POINT{0, 0});

    HCURSOR own = LoadCursorW(inst, MAKEINTRESOURCE(1010));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(LoadCursorW(inst, MAKEINTRESOURCE(1010)), own) << "a module's cursor is made once and shared";
    EXPECT_EQ(static_cast<HCURSOR>(LoadImageW(inst, MAKEINTRESOURCE(1010), IMAGE_CURSOR, 0, 0, 0)), own);
    // Destroying a shared cursor reports success and yet leaves it in place, as the next load
    // shows by returning the same handle.
    EXPECT_TRUE(DestroyCursor(own));
    EXPECT_EQ(LoadCursorW(inst, MAKEINTRESOURCE(1010)), own) << "shared cursors outlive DestroyCursor";
    SetLastError(0);
    EXPECT_EQ(LoadCursorW(inst, MAKEINTRESOURCE(1011)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(LoadCursorW(inst, MAKEINTRESOURCE(1014)), nullptr) << "a picture shorter than its header says";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    // Copies and pictures take their ids from one sequence: a copy never replaces a
    // module's cursor (the picture is still shown below).
    HCURSOR copy = CopyCursor(LoadCursorW(nullptr, IDC_CROSS));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, own);
    EXPECT_TRUE(DestroyCursor(copy));

    CWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, u"cursor", WS_POPUP, CRect(0, 0, 50, 50), nullptr, 0));
    // With the capture on w, the cursors set from here on are the ones read back from w's widget.
    SetCapture(w.m_hWnd);
    SetCursor(own);
    QCursor shown = afx::WidgetOf(w.m_hWnd)->cursor();
    EXPECT_EQ(shown.shape(), Qt::BitmapCursor);
    EXPECT_EQ(shown.hotSpot(), QPoint(1, 2));
    // Converting to a known format lets a pixel be compared whole, alpha included. Pixel (0, 0)
    // lies in the transparent first row and (2, 3) in the opaque last one.
    QImage pic = shown.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(pic.size(), QSize(4, 4));
    EXPECT_EQ(qAlpha(pic.pixel(0, 0)), 0);
    EXPECT_EQ(pic.pixel(2, 3), qRgba(255, 0, 0, 255));
    // Id 1013 was registered as a name for IDC_CROSS and has no picture of its own, so the widget
    // gets Qt's stock shape and not a bitmap.
    SetCursor(LoadCursorW(inst, MAKEINTRESOURCE(1013)));
    EXPECT_EQ(afx::WidgetOf(w.m_hWnd)->cursor().shape(), Qt::CrossCursor);
    ReleaseCapture();
    w.DestroyWindow();
}

TEST(Resources, StringsMenusAndMessageBoxes)
{
    // Records the message boxes and gives them the answer set below. It stays in charge until
    // ModalService::Reset.
    Boxes boxes;
    CWinApp app(u"Harmolith Test");
    // LoadMenu and AfxLoadString are called below without a handle, so the string and the menu
    // have to be registered under the program's own resource handle.
    HINSTANCE inst = AfxGetResourceHandle();
    afx::ResourceModule& res = afx::Resources(inst);
    res.AddString(126, u"Unable to open the file %s.");
    // The menu has one popup of three entries. The empty braces between Cut and Paste make the
    // separator, which reads back with id 0.
    res.AddMenu({569,
                 {{0,
                   u"Context",
                   MF_POPUP,
                   {{32771, u"&Cut\tCtrl+X", MF_STRING, {}}, {}, {32772, u"&Paste\tCtrl+V", MF_GRAYED, {}}}}}});

    WCHAR buf[64];
    // The count leaves out the terminator. With room for 10 characters 9 are copied, "Unable to",
    // and the tenth place takes the zero.
    EXPECT_EQ(LoadStringW(inst, 126, buf, 64), 27);
    EXPECT_EQ(std::u16string(buf), u"Unable to open the file %s.");
    EXPECT_EQ(LoadStringW(inst, 126, buf, 10), 9) << "truncated to the buffer";
    // The buffer still holds text from the call before, so an unknown id must empty it as well as
    // return 0.
    EXPECT_EQ(LoadStringW(inst, 9999, buf, 64), 0);
    EXPECT_EQ(buf[0], 0);

    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(569));
    CMenu* popup = menu.GetSubMenu(0);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->GetMenuItemCount(), 3);
    EXPECT_EQ(popup->GetMenuItemID(0), 32771u);
    EXPECT_EQ(popup->GetMenuItemID(1), 0u) << "separator";
    CString text;
    popup->GetMenuString(32772, text, MF_BYCOMMAND);
    EXPECT_EQ(text, CString(u"&Paste\tCtrl+V"));
    EXPECT_TRUE(popup->GetMenuState(32772, MF_BYCOMMAND) & MF_GRAYED);

    // Plays the part of the user: whatever popup is shown, the Cut command is picked.
    afx::ModalService::SetPopupMenuHandler([](const afx::PopupMenuRequest&) { return 32771u; });
    CWnd owner; // the popup menu's commands go to it
    ASSERT_TRUE(owner.CreateEx(0, nullptr, u"owner", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
    // With TPM_RETURNCMD the result is the id picked. Without it the result just tells success,
    // and the command goes to the owner window.
    EXPECT_EQ(popup->TrackPopupMenu(TPM_RETURNCMD, 0, 0, &owner), 32771);
    EXPECT_TRUE(popup->TrackPopupMenu(0, 0, 0, &owner));

    boxes.answer = IDYES;
    CString msg;
    msg.Format(AfxLoadString(126), u"take.wav");
    EXPECT_EQ(AfxMessageBox(msg, MB_YESNO | MB_ICONQUESTION), IDYES);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, u"Unable to open the file take.wav.");
    EXPECT_EQ(boxes.seen[0].caption, u"Harmolith Test");
    EXPECT_EQ(boxes.seen[0].type, MB_YESNO | MB_ICONQUESTION);
    // From here the boxes no longer reach the recorder and nobody answers them. MB_DEFBUTTON2
    // makes the second button, No, the default of a yes/no box.
    afx::ModalService::Reset();
    EXPECT_EQ(MessageBoxW(nullptr, u"?", nullptr, MB_YESNO | MB_DEFBUTTON2), IDNO) << "unattended: the default button";
    EXPECT_EQ(MessageBoxW(nullptr, u"!", nullptr, MB_OK), IDOK);
    owner.DestroyWindow();
}

} // namespace
