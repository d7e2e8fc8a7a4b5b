// GDI over QPainter/QImage. Every handle is an id into one table; drawing goes
// through a painter that a DC opens on demand on its selected bitmap (memory
// DCs) or borrows from a widget's paint event (painter DCs).
#include "gdi/qtbridge.h"
#include "gdi/wingdi.h"
#include "testing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <QBuffer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

#include "win/idtable.h"
#include "win/strings.h"

namespace {

// The values are the OBJ_ constants themselves, which lets GetObjectType return the kind with a
// plain cast.
enum class Kind {
    Pen = OBJ_PEN,
    Brush = OBJ_BRUSH,
    Font = OBJ_FONT,
    Bitmap = OBJ_BITMAP,
    Region = OBJ_REGION,
    Palette = OBJ_PAL
};

// Pixel memory in DIB layout, with rows padded to four bytes. Painters draw straight into bits
// through a QImage wrapped around it, so the block must stay in place while a DC has a painter
// open on it. The colors table is filled for depths up to 8 bits and empty above that.
struct Bitmap {
    int width = 0;
    int height = 0; // always positive; bottomUp says how rows are stored
    bool bottomUp = false;
    int bpp = 32;
    bool dib = false; // a DIB section: alpha is meaningful for 32 bits
    int stride = 0;
    std::unique_ptr<uint8_t[]> bits;
    std::vector<RGBQUAD> colors;
};

// One record serves each kind of object, and kind says which fields mean something. Code reaches
// the fields through Obj(h, kind), so a pen handle passed where a brush is expected is treated
// like an unknown handle.
struct GdiObject {
    Kind kind = Kind::Pen;
    bool stock = false;
    // Counts the DC states, current and saved, that hold the object. DeleteObject refuses while it
    // is above zero. Stock objects start out in new DCs uncounted, which is why each decrement
    // stops at zero.
    int selected = 0;
    // pen / brush
    int style = 0;
    int width = 0;
    COLORREF color = 0;
    // font
    LOGFONTW lf{};
    // bitmap
    Bitmap bmp;
    // region (device units)
    QRegion region;
    // palette
    std::vector<PALETTEENTRY> entries;
};

// The part of a DC that SaveDC copies and RestoreDC brings back. The pen position cur is in
// logical units and clip is in device units. A clip without a value means no clipping, which
// differs from a clip holding an empty region.
struct DcState {
    HGDIOBJ pen, brush, font, bitmap, palette;
    COLORREF text, bk;
    int bkMode, stretch, mapMode;
    UINT align;
    POINT winOrg, vpOrg, cur;
    SIZE winExt, vpExt;
    std::optional<QRegion> clip;
};

// A DC is one of three sorts: memory (draws on its selected bitmap), screen (has nothing to draw
// on) or external (draws through a borrowed painter). The width and height fields are filled for
// external DCs.
struct DeviceContext {
    bool memory = false;
    bool screen = false;
    QPainter* external = nullptr;
    int width = 0;
    int height = 0;
    std::unique_ptr<QPainter> own;
    // Wraps the selected bitmap's memory for own. It is declared after own and would be destroyed
    // first, so EndPainter closes the painter before a DC is removed.
    QImage target;
    DcState s{};
    std::vector<DcState> saved;
};

std::unique_ptr<GdiObject> NewObject(Kind k)
{
    auto o = std::make_unique<GdiObject>();
    o->kind = k;
    return o;
}

// Guards the creation of stock objects, the deletion of objects and DCs, and the walk over open
// painters in BitmapToImage. The drawing calls do not take it.
std::recursive_mutex g_lock;
// Objects and DCs take their ids from one sequence, as GDI handles share one table: an HDC
// never has the value of a pen. Ids step by 4 from 0x1000 and fit in 32 bits, as GDI
// handles do; they are never reused, so a deleted handle stays invalid instead of naming
// whatever was created later.
win::IdSequence<uint32_t> g_ids(0x1000, 4);
// Both tables are built from g_ids, so g_ids has to be defined above them: statics in one file are
// constructed in order of definition.
win::IdTable<std::unique_ptr<GdiObject>, uint32_t> g_objects(g_ids);
win::IdTable<std::shared_ptr<DeviceContext>, uint32_t> g_dcs(g_ids);
HGDIOBJ g_stock[20] = {};

// Handles are numbers dressed as pointers and must not be dereferenced. Narrowing to 32 bits loses
// nothing for a handle that HandleOf made.
uint32_t IdOf(const void* h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
void* HandleOf(uint32_t id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }

// Null once every id is spent.
HGDIOBJ AddObject(std::unique_ptr<GdiObject> o) { return static_cast<HGDIOBJ>(HandleOf(g_objects.Add(std::move(o)))); }

// Looks the handle up and returns a bare pointer that the table still owns. Null means unknown or
// deleted. The pointer is good until the object is removed, so callers fetch it afresh in each
// call and do not store it.
GdiObject* Obj(HGDIOBJ h)
{
    GdiObject* o = nullptr;
    g_objects.With(IdOf(h), [&](std::unique_ptr<GdiObject>& held) { o = held.get(); });
    return o;
}

GdiObject* Obj(HGDIOBJ h, Kind k)
{
    GdiObject* o = Obj(h);
    return o && o->kind == k ? o : nullptr;
}

// Same contract as Obj, but for DCs. A handle to a pen or bitmap yields null here because the ids
// of the two tables do not overlap.
DeviceContext* Dc(HDC h)
{
    DeviceContext* dc = nullptr;
    g_dcs.With(IdOf(h), [&](std::shared_ptr<DeviceContext>& held) { dc = held.get(); });
    return dc;
}

// Bytes per row, rounded up to a multiple of four. One pixel at 1 bit takes 4 bytes, and 5 pixels
// at 24 bits take 16.
int StrideOf(int width, int bpp) { return ((width * bpp + 31) / 32) * 4; }

void InitStock();

// Gives a new DC its default state and enters it in the table. Origins, pen position and text
// alignment are not set here because DcState starts zeroed. The result is null if no id is left.
HDC AddDc(std::unique_ptr<DeviceContext> dc)
{
    // Has to come first, since the lines below copy handles out of g_stock.
    InitStock();
    dc->s.pen = g_stock[BLACK_PEN];
    dc->s.brush = g_stock[WHITE_BRUSH];
    dc->s.font = g_stock[SYSTEM_FONT];
    dc->s.bitmap = nullptr;
    dc->s.palette = g_stock[DEFAULT_PALETTE];
    dc->s.text = RGB(0, 0, 0);
    dc->s.bk = RGB(255, 255, 255);
    dc->s.bkMode = OPAQUE;
    dc->s.stretch = BLACKONWHITE;
    dc->s.mapMode = MM_TEXT;
    // The extents are divisors in the coordinate mapping, so they start at 1 and not at 0; 1 to 1
    // is also the MM_TEXT scale.
    dc->s.winExt = {1, 1};
    dc->s.vpExt = {1, 1};
    return static_cast<HDC>(HandleOf(g_dcs.Add(std::shared_ptr<DeviceContext>(std::move(dc)))));
}

// Fills g_stock on first use. Callers may run it as often as they like, because a filled white
// brush slot marks the work as done. The lock makes a second thread wait until the whole table is
// ready.
void InitStock()
{
    std::lock_guard lk(g_lock);
    if (g_stock[WHITE_BRUSH])
        return;
    auto brush = [](COLORREF c, int style) {
        auto o = NewObject(Kind::Brush);
        o->stock = true;
        o->style = style;
        o->color = c;
        return AddObject(std::move(o));
    };
    auto pen = [](COLORREF c, int style) {
        auto o = NewObject(Kind::Pen);
        o->stock = true;
        o->style = style;
        o->width = 0;
        o->color = c;
        return AddObject(std::move(o));
    };
    auto font = [](const char16_t* face, int height, BYTE pitch) {
        auto o = NewObject(Kind::Font);
        o->stock = true;
        o->lf.lfHeight = height;
        o->lf.lfWeight = FW_NORMAL;
        o->lf.lfPitchAndFamily = pitch;
        // Stops one short of the array, so the zeroed LOGFONTW keeps its terminator.
        for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i)
            o->lf.lfFaceName[i] = face[i];
        return AddObject(std::move(o));
    };
    g_stock[WHITE_BRUSH] = brush(RGB(255, 255, 255), BS_SOLID);
    g_stock[LTGRAY_BRUSH] = brush(RGB(192, 192, 192), BS_SOLID);
    g_stock[GRAY_BRUSH] = brush(RGB(128, 128, 128), BS_SOLID);
    g_stock[DKGRAY_BRUSH] = brush(RGB(64, 64, 64), BS_SOLID);
    g_stock[BLACK_BRUSH] = brush(RGB(0, 0, 0), BS_SOLID);
    g_stock[NULL_BRUSH] = brush(0, BS_NULL);
    g_stock[DC_BRUSH] = brush(RGB(255, 255, 255), BS_SOLID);
    g_stock[WHITE_PEN] = pen(RGB(255, 255, 255), PS_SOLID);
    g_stock[BLACK_PEN] = pen(RGB(0, 0, 0), PS_SOLID);
    g_stock[NULL_PEN] = pen(0, PS_NULL);
    g_stock[DC_PEN] = pen(RGB(0, 0, 0), PS_SOLID);
    g_stock[SYSTEM_FONT] = font(u"MS Sans Serif", -13, VARIABLE_PITCH | FF_SWISS);
    // Aliases share one handle. Selecting or inspecting either name reaches the same object.
    g_stock[DEVICE_DEFAULT_FONT] = g_stock[SYSTEM_FONT];
    g_stock[ANSI_VAR_FONT] = font(u"MS Sans Serif", -11, VARIABLE_PITCH | FF_SWISS);
    g_stock[DEFAULT_GUI_FONT] = font(u"MS Shell Dlg", -11, VARIABLE_PITCH | FF_SWISS);
    g_stock[ANSI_FIXED_FONT] = font(u"Courier New", -13, FIXED_PITCH | FF_MODERN);
    g_stock[OEM_FIXED_FONT] = g_stock[ANSI_FIXED_FONT];
    g_stock[SYSTEM_FIXED_FONT] = g_stock[ANSI_FIXED_FONT];
    auto pal = NewObject(Kind::Palette);
    pal->stock = true;
    g_stock[DEFAULT_PALETTE] = AddObject(std::move(pal));
}

int ScreenDpi()
{
    // Without a running GUI application there is no screen to ask, and the result falls back to
    // 96.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* s = app->primaryScreen())
            return std::max(1, static_cast<int>(std::lround(s->logicalDotsPerInchX())));
    return 96;
}

// ---- bitmaps as images ----

QImage::Format DrawFormat(const Bitmap& b)
{
    // Maps a depth to the Qt format with the same memory layout, so that a painter can work in
    // place. Depths of 1, 4 and 8 bits get no format: such bitmaps can be read through PictureOf,
    // but Painter returns null for them.
    switch (b.bpp) {
    case 32: return b.dib ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    case 24: return QImage::Format_BGR888;
    case 16: return QImage::Format_RGB555;
    default: return QImage::Format_Invalid;
    }
}

// Row r of the picture (0 = top) in the bitmap's memory.
uint8_t* Row(Bitmap& b, int r)
{
    // For a bottom-up bitmap of height 3, picture row 0 is memory row 2. Code that thinks in
    // picture rows goes through here and need not know the storage order.
    return b.bits.get() + static_cast<size_t>(b.bottomUp ? b.height - 1 - r : r) * b.stride;
}

// Decodes the bitmap into a new upright 32-bit image. The result is a separate copy, so a blit
// whose source and target are the same bitmap reads pixels that the drawing cannot change. End an
// open painter on the bitmap before calling this.
QImage PictureOf(Bitmap& b)
{
    QImage out(b.width, b.height, QImage::Format_ARGB32_Premultiplied);
    // Qt returns a null image when it cannot allocate; SourceImage turns that into a failed blit.
    if (out.isNull())
        return out;
    for (int y = 0; y < b.height; ++y) {
        const uint8_t* src = Row(b, y);
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < b.width; ++x) {
            switch (b.bpp) {
            case 32: {
                const uint8_t* p = src + x * 4;
                // The fourth byte counts as alpha in a DIB section and is passed through
                // unchanged, so the colours there are taken as already premultiplied. In other
                // 32-bit bitmaps it is ignored and the pixel is opaque.
                dst[x] = b.dib ? qRgba(p[2], p[1], p[0], p[3]) : qRgb(p[2], p[1], p[0]);
                if (b.dib && p[3] == 0 && (p[0] | p[1] | p[2]) == 0)
                    dst[x] = 0;
                break;
            }
            case 24: {
                const uint8_t* p = src + x * 3;
                dst[x] = qRgb(p[2], p[1], p[0]);
                break;
            }
            case 16: {
                uint16_t v = static_cast<uint16_t>(src[x * 2] | (src[x * 2 + 1] << 8));
                // Widens 5 bits to 8 so that both ends are exact: 31 becomes 255 and 0 stays 0,
                // while 16 becomes 131.
                dst[x] = qRgb(((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31);
                break;
            }
            default: {
                int idx;
                // The leftmost pixel sits in the highest bits. With a 4-bit byte of 0x2F, pixel 0
                // is index 2 and pixel 1 is index 15; with a 1-bit byte of 0x80, pixel 0 is index
                // 1.
                if (b.bpp == 8)
                    idx = src[x];
                else if (b.bpp == 4)
                    idx = (src[x / 2] >> ((x & 1) ? 0 : 4)) & 15;
                else
                    idx = (src[x / 8] >> (7 - (x & 7))) & 1;
                // An index beyond the table reads as black and does not run past the vector.
                RGBQUAD q = idx < static_cast<int>(b.colors.size()) ? b.colors[idx] : RGBQUAD{0, 0, 0, 0};
                dst[x] = qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
                break;
            }
            }
        }
    }
    return out;
}

// Creates a zero-filled bitmap that is not yet in the handle table; the caller adds it with
// AddObject. Null means a bad size, an unsupported depth or no memory. The height is given as a
// positive number and the row order separately.
std::unique_ptr<GdiObject> NewBitmap(int w, int h, int bpp, bool dib, bool bottomUp)
{
    // The limit keeps the int arithmetic in StrideOf in range: 32768 pixels at 32 bits are 1048576
    // bits per row.
    if (w <= 0 || h <= 0 || w > 32768 || h > 32768)
        return nullptr;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return nullptr;
    auto o = NewObject(Kind::Bitmap);
    Bitmap& b = o->bmp;
    b.width = w;
    b.height = h;
    b.bpp = bpp;
    b.dib = dib;
    b.bottomUp = bottomUp;
    b.stride = StrideOf(w, bpp);
    size_t bytes = static_cast<size_t>(b.stride) * h;
    // The nothrow form turns a failed allocation into a null result, which callers report as a
    // failed GDI call.
    b.bits.reset(new (std::nothrow) uint8_t[bytes]);
    if (!b.bits)
        return nullptr;
    std::memset(b.bits.get(), 0, bytes);
    // A full table of black entries, so each index that fits the depth has a colour until the
    // caller sets real ones.
    if (bpp <= 8)
        b.colors.assign(size_t(1) << bpp, RGBQUAD{0, 0, 0, 0});
    return o;
}

// ---- painting ----

void EndPainter(DeviceContext* dc)
{
    // Closes the DC's own painter, if one is open; a borrowed painter is left alone. The painter
    // goes before the image it paints on, since QPainter must not outlive its device. Run this
    // before reading the bitmap's pixels or selecting another bitmap.
    if (dc->own) {
        dc->own->end();
        dc->own.reset();
        dc->target = QImage();
    }
}

// Returns the painter for a DC, opening one on the selected bitmap if needed and keeping it for
// later calls. Pen, brush and font are left as the last call set them, so each drawing function
// applies its own. Null means nothing to draw on: no bitmap, or a depth DrawFormat does not cover.
QPainter* Painter(DeviceContext* dc)
{
    QPainter* p = dc->external;
    if (!p) {
        if (!dc->own) {
            GdiObject* bo = Obj(dc->s.bitmap, Kind::Bitmap);
            if (!bo)
                return nullptr;
            Bitmap& b = bo->bmp;
            QImage::Format f = DrawFormat(b);
            if (f == QImage::Format_Invalid)
                return nullptr;
            // The QImage uses the bitmap's memory and does not copy it, so drawing lands in the
            // bitmap directly. The selected count keeps DeleteObject from freeing that memory
            // while the DC holds the bitmap.
            dc->target = QImage(b.bits.get(), b.width, b.height, b.stride, f);
            dc->own = std::make_unique<QPainter>(&dc->target);
            if (b.bottomUp) {
                // Drawing the whole picture mirrored into bottom-up memory leaves
                // it upright when the rows are read bottom first.
                dc->own->translate(0, b.height);
                dc->own->scale(1, -1);
            }
        }
        p = dc->own.get();
    }
    // These settings are reset on each call because the painter is shared between drawing
    // functions and, for painter DCs, with code outside them.
    p->setRenderHint(QPainter::Antialiasing, false);
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    p->setOpacity(1.0);
    // The clip lives in the DC state and is applied here, so SelectClipRgn or RestoreDC take
    // effect at the next drawing call without touching the painter.
    if (dc->s.clip)
        p->setClipRegion(*dc->s.clip);
    else
        p->setClipping(false);
    return p;
}

QColor Q(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Logical to device: move by the window origin, scale by viewport over window extent, then add the
// viewport origin. With winOrg 10, extents 100 to 200 and vpOrg 5, x = 60 becomes 50 * 200 / 100 +
// 5 = 105. MulDiv uses a 64-bit product and rounds.
int ToDevX(const DcState& s, int x) { return MulDiv(x - s.winOrg.x, s.vpExt.cx, s.winExt.cx) + s.vpOrg.x; }
int ToDevY(const DcState& s, int y) { return MulDiv(y - s.winOrg.y, s.vpExt.cy, s.winExt.cy) + s.vpOrg.y; }
QPoint Dev(const DcState& s, int x, int y) { return QPoint(ToDevX(s, x), ToDevY(s, y)); }
// Maps a logical rectangle to device pixels, leaving out the right and bottom edges as GDI does.
QRect DevRect(const DcState& s, int l, int t, int r, int b)
{
    int x0 = ToDevX(s, l), x1 = ToDevX(s, r), y0 = ToDevY(s, t), y1 = ToDevY(s, b);
    // The edges can arrive reversed, either from the caller or from a mapping that runs y upward.
    if (x1 < x0)
        std::swap(x0, x1);
    if (y1 < y0)
        std::swap(y0, y1);
    // This QRect constructor takes the last pixel inclusively, hence the -1. Edges 0 and 10 give
    // pixels 0 to 9, width 10; equal edges give width 0, which QRect counts as empty.
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}
int DevLen(const DcState& s, int len) { return std::abs(MulDiv(len, s.vpExt.cx, s.winExt.cx == 0 ? 1 : s.winExt.cx)); }

// Loads the selected pen into the painter. False means nothing is to be stroked, for a null pen or
// a missing one; line functions then skip drawing, while shape functions go on with Qt::NoPen
// already set.
bool ApplyPen(const DcState& s, QPainter* p)
{
    GdiObject* o = Obj(s.pen, Kind::Pen);
    if (!o || o->style == PS_NULL) {
        p->setPen(Qt::NoPen);
        return false;
    }
    QPen pen(Q(o->color));
    int w = DevLen(s, o->width);
    // Qt takes width 0 as a one-pixel line, which is what GDI draws for widths 0 and 1.
    pen.setWidth(w <= 1 ? 0 : w);
    // The width is already in device pixels, so the painter's own transform must not scale it
    // again.
    pen.setCosmetic(true);
    switch (o->style) {
    case PS_DASH: pen.setStyle(Qt::DashLine); break;
    case PS_DOT: pen.setStyle(Qt::DotLine); break;
    case PS_DASHDOT: pen.setStyle(Qt::DashDotLine); break;
    case PS_DASHDOTDOT: pen.setStyle(Qt::DashDotDotLine); break;
    default: pen.setStyle(Qt::SolidLine); break;
    }
    p->setPen(pen);
    return true;
}

// Takes the handle and not the state, unlike ApplyPen. False means there is nothing to fill with,
// and Qt::NoBrush has been set.
bool ApplyBrush(HBRUSH h, QPainter* p)
{
    GdiObject* o = Obj(h, Kind::Brush);
    if (!o || o->style == BS_NULL) {
        p->setBrush(Qt::NoBrush);
        return false;
    }
    p->setBrush(Q(o->color));
    return true;
}

// The last pixel of a GDI line is not drawn.
void DrawGdiLine(QPainter* p, QPoint a, QPoint b)
{
    // A line that ends where it starts has no pixels once the last one is left out.
    if (a == b)
        return;
    int dx = b.x() - a.x(), dy = b.y() - a.y();
    QPoint end = b;
    // Steps back one pixel along the longer axis and recomputes the other coordinate on the line.
    // From (0,0) to (10,5) the end becomes x = 9, y = round(5 * 9 / 10) = 5.
    if (std::abs(dx) >= std::abs(dy))
        end.rx() -= dx > 0 ? 1 : -1,
            end.ry() = a.y() + static_cast<int>(std::lround(double(dy) * (end.x() - a.x()) / (dx ? dx : 1)));
    else
        end.ry() -= dy > 0 ? 1 : -1,
            end.rx() = a.x() + static_cast<int>(std::lround(double(dx) * (end.y() - a.y()) / (dy ? dy : 1)));
    // A line of two pixels shrinks to one, which is drawn as a point.
    if (end == a)
        p->drawPoint(a);
    else
        p->drawLine(a, end);
}

// Builds a Qt font from a LOGFONTW, with the height passed separately because CurrentFont has
// scaled it to device pixels. Both height branches set a pixel size, which GetTextMetricsW relies
// on when it reads pixelSize back.
QFont FontOf(const LOGFONTW& lf, int devHeight)
{
    QFont f;
    // The search is bounded by the array, so a name that fills it without a terminator is still
    // read correctly.
    std::u16string face(lf.lfFaceName, std::find(lf.lfFaceName, lf.lfFaceName + LF_FACESIZE, u'\0'));
    if (face.empty()) {
        // With no name given, the high four bits of the pitch and family byte choose a face;
        // anything other than roman or modern gets the sans serif one.
        int family = lf.lfPitchAndFamily & 0xF0;
        face = family == FF_ROMAN ? u"Times New Roman" : family == FF_MODERN ? u"Courier New" : u"MS Sans Serif";
    }
    f.setFamily(QString::fromStdU16String(face));
    int h = devHeight == 0 ? 12 : devHeight;
    // A negative height is the em size and can be used as the pixel size directly.
    if (h < 0) {
        f.setPixelSize(std::max(1, -h));
    } else {
        // A positive height is the cell height (ascent + descent).
        f.setPixelSize(std::max(1, h));
        QFontMetrics m(f);
        // Tries the wanted height as the pixel size, measures, and scales once. For h = 16 with a
        // measured height of 19, the size becomes 256 / 19 = 13. Integer division makes the result
        // approximate.
        if (m.height() > 0 && m.height() != h)
            f.setPixelSize(std::max(1, h * h / m.height()));
    }
    // Weight 0 means "don't care" in a LOGFONTW and becomes normal; the rest is kept within 100 to
    // 900.
    f.setWeight(lf.lfWeight == 0 ? QFont::Normal : static_cast<QFont::Weight>(std::clamp<int>(lf.lfWeight, 100, 900)));
    f.setItalic(lf.lfItalic != 0);
    f.setUnderline(lf.lfUnderline != 0);
    f.setStrikeOut(lf.lfStrikeOut != 0);
    f.setKerning(false);
    return f;
}

QFont CurrentFont(const DcState& s)
{
    GdiObject* o = Obj(s.font, Kind::Font);
    LOGFONTW lf = o ? o->lf : LOGFONTW{};
    // Absolute extents keep the sign of lfHeight, which says whether it is an em or a cell height.
    // In MM_LOENGLISH at 96 dpi a height of -100 becomes -96, although that mode's vertical extent
    // is negative.
    int devH = MulDiv(lf.lfHeight, std::abs(s.vpExt.cy), std::abs(s.winExt.cy == 0 ? 1 : s.winExt.cy));
    return FontOf(lf, devH);
}

} // namespace

// ===== device contexts =====

HDC GetDC(void* hwnd)
{
    // Supports the screen alone; a window handle gets null. The DC has no bitmap and no painter,
    // so it serves for device capabilities and text measuring, and drawing calls find no painter.
    if (hwnd)
        return nullptr;
    auto dc = std::make_unique<DeviceContext>();
    dc->screen = true;
    return AddDc(std::move(dc));
}

// GetDC makes a new DC for each call, so releasing one deletes it.
int ReleaseDC(void*, HDC hdc) { return DeleteDC(hdc) ? 1 : 0; }

// A null hdc is allowed and means compatible with the screen. Nothing is taken over from a valid
// hdc; it is merely checked.
HDC CreateCompatibleDC(HDC hdc)
{
    if (hdc && !Dc(hdc))
        return nullptr;
    auto dc = std::make_unique<DeviceContext>();
    dc->memory = true;
    HDC h = AddDc(std::move(dc));
    if (!h)
        return nullptr;
    // A memory DC starts with a 1x1 monochrome bitmap selected, as on Windows.
    auto mono = NewBitmap(1, 1, 1, false, false);
    // NewBitmap fills the table with black twice, so the black and white pair is set here.
    mono->bmp.colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    // Marked as stock so that DeleteObject reports success on it and leaves it in place, whatever
    // the caller does with the handle SelectObject returned.
    mono->stock = true;
    HGDIOBJ hm = AddObject(std::move(mono));
    if (!hm) {
        DeleteDC(h);
        return nullptr;
    }
    // Set by hand because SelectObject is bypassed. The count keeps other DCs from selecting this
    // bitmap while it is in use here.
    Obj(hm)->selected = 1;
    Dc(h)->s.bitmap = hm;
    return h;
}

// Closes the painter, gives back each count that the current and saved states hold, and then drops
// the DC. Bitmaps selected at that moment become deletable again.
BOOL DeleteDC(HDC hdc)
{
    std::lock_guard lk(g_lock);
    DeviceContext* dc = Dc(hdc);
    if (!dc)
        return FALSE;
    // Has to precede the release below: the painter works in the bitmap's memory, which may be
    // freed once its count is back at zero.
    EndPainter(dc);
    auto release = [](HGDIOBJ h) {
        if (GdiObject* o = Obj(h))
            o->selected = std::max(0, o->selected - 1);
    };
    for (HGDIOBJ h : {dc->s.pen, dc->s.brush, dc->s.font, dc->s.bitmap})
        release(h);
    // SaveDC took a count for each saved state, so those are returned as well.
    for (auto& st : dc->saved)
        for (HGDIOBJ h : {st.pen, st.brush, st.font, st.bitmap})
            release(h);
    g_dcs.Remove(IdOf(hdc));
    return TRUE;
}

// Pushes a copy of the state and returns the new depth, which is the number RestoreDC accepts for
// this level.
int SaveDC(HDC hdc)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc)
        return 0;
    // The copy refers to the same objects, so each gets one more count. Without it, an object
    // selected out after SaveDC could be deleted while the saved state still names it.
    for (HGDIOBJ h : {dc->s.pen, dc->s.brush, dc->s.font, dc->s.bitmap})
        if (GdiObject* o = Obj(h))
            ++o->selected;
    dc->saved.push_back(dc->s);
    return static_cast<int>(dc->saved.size());
}

// Goes back to a saved level and discards it along with the levels above it. An n outside the
// stack changes nothing and returns FALSE.
BOOL RestoreDC(HDC hdc, int n)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc)
        return FALSE;
    int count = static_cast<int>(dc->saved.size());
    // Negative numbers count from the top. With 3 levels saved, -1 gives 3, the latest, and -3
    // gives 1, the oldest.
    int target = n < 0 ? count + n + 1 : n;
    if (target < 1 || target > count)
        return FALSE;
    auto release = [](const DcState& st) {
        for (HGDIOBJ h : {st.pen, st.brush, st.font, st.bitmap})
            if (GdiObject* o = Obj(h))
                o->selected = std::max(0, o->selected - 1);
    };
    HGDIOBJ oldBitmap = dc->s.bitmap;
    // Drops the counts of the state being left. The restored level's counts are not touched: they
    // pass from the saved copy to the current state.
    release(dc->s);
    while (static_cast<int>(dc->saved.size()) > target) {
        release(dc->saved.back());
        dc->saved.pop_back();
    }
    dc->s = dc->saved.back();
    dc->saved.pop_back();
    // An open painter can stay if the bitmap is the same; otherwise it would go on drawing into
    // the old one.
    if (dc->s.bitmap != oldBitmap)
        EndPainter(dc);
    return TRUE;
}

// The size is that of the primary screen, or 1920 by 1080 without one; a painter DC reports the
// size it was created with. Unknown indexes give 0.
int GetDeviceCaps(HDC hdc, int index)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc)
        return 0;
    int dpi = ScreenDpi();
    int w = 1920, h = 1080;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* s = app->primaryScreen())
            w = s->geometry().width(), h = s->geometry().height();
    if (dc->external)
        w = dc->width, h = dc->height;
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return dpi;
    case BITSPIXEL: {
        // A memory DC has the depth of its bitmap, so a new one reports 1 until another bitmap is
        // selected.
        if (dc->memory)
            if (GdiObject* b = Obj(dc->s.bitmap, Kind::Bitmap))
                return b->bmp.bpp;
        return 32;
    }
    case PLANES: return 1;
    case HORZRES: return w;
    case VERTRES: return h;
    // Pixels to millimetres at 25.4 per inch, with numerator and denominator multiplied by ten to
    // stay in integers: 1920 * 254 / 960 = 508.
    case HORZSIZE: return w * 254 / (dpi * 10);
    case VERTSIZE: return h * 254 / (dpi * 10);
    case NUMCOLORS: return -1;
    case SIZEPALETTE: return 0;
    case RASTERCAPS: return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case PHYSICALWIDTH:
    case PHYSICALHEIGHT:
    case PHYSICALOFFSETX:
    case PHYSICALOFFSETY: return 0;
    default: return 0;
    }
}

BOOL GdiFlush() { return TRUE; }

// ===== objects =====

HGDIOBJ GetStockObject(int i)
{
    InitStock();
    // The range check protects the array; a number inside it that has no stock object yields null.
    if (i < 0 || i >= 20)
        return nullptr;
    return g_stock[i];
}

// Puts an object into the slot for its kind and returns the previous one, which callers select
// back before deleting theirs. Null means a bad handle or a refused bitmap. Regions and palettes
// take their own paths and do not touch the counts.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h)
{
    DeviceContext* dc = Dc(hdc);
    GdiObject* o = Obj(h);
    if (!dc || !o)
        return nullptr;
    HGDIOBJ* slot = nullptr;
    switch (o->kind) {
    case Kind::Pen: slot = &dc->s.pen; break;
    case Kind::Brush: slot = &dc->s.brush; break;
    case Kind::Font: slot = &dc->s.font; break;
    case Kind::Bitmap:
        if (!dc->memory)
            return nullptr;
        // Also refuses a bitmap that a saved state still holds, unless it is the current one here.
        if (o->selected > 0 && dc->s.bitmap != h)
            return nullptr; // a bitmap lives in one DC at a time
        slot = &dc->s.bitmap;
        // The painter writes to the bitmap being replaced, so it is closed first; Painter opens a
        // new one when drawing resumes.
        EndPainter(dc);
        break;
    case Kind::Region: {
        // For a region the result is its complexity code in the guise of a handle, not a previous
        // object.
        int r = SelectClipRgn(hdc, h);
        return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(r));
    }
    case Kind::Palette: return SelectPalette(hdc, h, FALSE);
    }
    HGDIOBJ old = *slot;
    // Selecting the current object again must not change its count.
    if (old == h)
        return old;
    if (GdiObject* oo = Obj(old))
        oo->selected = std::max(0, oo->selected - 1);
    ++o->selected;
    *slot = h;
    return old;
}

// Removes an object from the table, which frees it. Afterwards the handle finds nothing, since ids
// are not reused.
BOOL DeleteObject(HGDIOBJ h)
{
    std::lock_guard lk(g_lock);
    GdiObject* o = Obj(h);
    if (!o)
        return FALSE;
    // Stock objects are shared between DCs, so deleting one succeeds without doing anything.
    if (o->stock)
        return TRUE;
    // Refused while a DC state names the object; for a bitmap, a painter may be writing to its
    // memory. Select another object into the DC first.
    if (o->selected > 0)
        return FALSE;
    g_objects.Remove(IdOf(h));
    return TRUE;
}

DWORD GetObjectType(HGDIOBJ h)
{
    // Objects and DCs live in two tables with ids from one sequence, so the lookups can be tried
    // in turn without ambiguity.
    if (GdiObject* o = Obj(h))
        return static_cast<DWORD>(o->kind);
    std::lock_guard lk(g_lock);
    if (DeviceContext* dc = Dc(reinterpret_cast<HDC>(h)))
        return dc->memory ? OBJ_MEMDC : OBJ_DC;
    return 0;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc)
        return nullptr;
    switch (type) {
    case OBJ_PEN: return dc->s.pen;
    case OBJ_BRUSH: return dc->s.brush;
    case OBJ_FONT: return dc->s.font;
    case OBJ_BITMAP: return dc->s.bitmap;
    case OBJ_PAL: return dc->s.palette;
    default: return nullptr;
    }
}

// Copies the description of an object into pv and returns the byte count. With a null pv it
// returns the size needed, and for bitmaps, fonts, pens and brushes a buffer that is too small
// gives 0.
int GetObjectW(HGDIOBJ h, int c, LPVOID pv)
{
    GdiObject* o = Obj(h);
    if (!o)
        return 0;
    switch (o->kind) {
    case Kind::Bitmap: {
        Bitmap& b = o->bmp;
        // The pixel pointer is handed out for DIB sections alone; for other bitmaps the field is
        // null.
        BITMAP bm{0, b.width, b.height, b.stride, 1, static_cast<WORD>(b.bpp), b.dib ? b.bits.get() : nullptr};
        if (!pv)
            return b.dib ? sizeof(DIBSECTION) : sizeof(BITMAP);
        // The size of the buffer picks the answer: a DIB section fills a DIBSECTION if there is
        // room, and otherwise falls through to the plain BITMAP.
        if (c >= static_cast<int>(sizeof(DIBSECTION)) && b.dib) {
            DIBSECTION ds{};
            ds.dsBm = bm;
            ds.dsBmih = {40,
                         b.width,
                         b.bottomUp ? b.height : -b.height,
                         1,
                         static_cast<WORD>(b.bpp),
                         BI_RGB,
                         static_cast<DWORD>(b.stride * b.height),
                         0,
                         0,
                         b.bpp <= 8 ? static_cast<DWORD>(b.colors.size()) : 0u,
                         0};
            std::memcpy(pv, &ds, sizeof ds);
            return sizeof ds;
        }
        if (c < static_cast<int>(sizeof(BITMAP)))
            return 0;
        std::memcpy(pv, &bm, sizeof bm);
        return sizeof bm;
    }
    case Kind::Font:
        if (!pv)
            return sizeof(LOGFONTW);
        if (c < static_cast<int>(sizeof(LOGFONTW)))
            return 0;
        std::memcpy(pv, &o->lf, sizeof(LOGFONTW));
        return sizeof(LOGFONTW);
    case Kind::Pen: {
        LOGPEN lp{static_cast<UINT>(o->style), {o->width, 0}, o->color};
        if (!pv)
            return sizeof lp;
        if (c < static_cast<int>(sizeof lp))
            return 0;
        std::memcpy(pv, &lp, sizeof lp);
        return sizeof lp;
    }
    case Kind::Brush: {
        LOGBRUSH lb{static_cast<UINT>(o->style), o->color, 0};
        if (!pv)
            return sizeof lb;
        if (c < static_cast<int>(sizeof lb))
            return 0;
        std::memcpy(pv, &lb, sizeof lb);
        return sizeof lb;
    }
    case Kind::Palette: {
        if (!pv || c < static_cast<int>(sizeof(WORD)))
            return sizeof(WORD);
        // Reports the number of entries; the colours themselves come from GetPaletteEntries.
        WORD n = static_cast<WORD>(o->entries.size());
        std::memcpy(pv, &n, sizeof n);
        return sizeof n;
    }
    default: return 0;
    }
}

// The style must lie between PS_SOLID and PS_INSIDEFRAME. Widths are logical and are scaled when
// ApplyPen uses the pen, so one pen may come out differently in DCs with different mappings.
HPEN CreatePen(int style, int width, COLORREF color)
{
    if (style < PS_SOLID || style > PS_INSIDEFRAME)
        return nullptr;
    auto o = NewObject(Kind::Pen);
    o->style = style;
    o->width = std::max(0, width);
    // Keeps the three colour bytes and drops the top byte, where a COLORREF can carry palette
    // flags.
    o->color = color & 0xFFFFFF;
    return AddObject(std::move(o));
}

HPEN CreatePenIndirect(const LOGPEN* lp)
{
    return lp ? CreatePen(static_cast<int>(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor) : nullptr;
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    auto o = NewObject(Kind::Brush);
    o->style = BS_SOLID;
    o->color = color & 0xFFFFFF;
    return AddObject(std::move(o));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb)
{
    if (!lb)
        return nullptr;
    auto o = NewObject(Kind::Brush);
    // Styles other than null are stored as solid, so a hatched LOGBRUSH paints a plain area of its
    // colour.
    o->style = lb->lbStyle == BS_NULL ? BS_NULL : BS_SOLID;
    o->color = lb->lbColor & 0xFFFFFF;
    return AddObject(std::move(o));
}

HFONT CreateFontIndirectW(const LOGFONTW* lf)
{
    if (!lf)
        return nullptr;
    auto o = NewObject(Kind::Font);
    o->lf = *lf;
    // Guarantees a terminator whatever the caller passed, so that GetTextFaceW can measure the
    // name without leaving the array.
    o->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return AddObject(std::move(o));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR face)
{
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic);
    lf.lfUnderline = static_cast<BYTE>(underline);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    // Copies at most LF_FACESIZE - 1 characters and leaves the zeroed last one as terminator. A
    // null face leaves the name empty, and FontOf then picks one by family.
    for (int i = 0; face && face[i] && i < LF_FACESIZE - 1; ++i)
        lf.lfFaceName[i] = face[i];
    return CreateFontIndirectW(&lf);
}

// ===== bitmaps =====

HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc)
        return nullptr;
    // The result has 32 bits whatever the DC's own depth, including a new memory DC that still
    // holds its 1-bit bitmap. The DC is needed just as a valid handle.
    auto o = NewBitmap(cx, cy, 32, false, false);
    return o ? AddObject(std::move(o)) : nullptr;
}

// Makes a top-down bitmap that is not a DIB section, so its alpha byte is ignored and its pixel
// pointer is not given out. With null bits the picture starts zeroed.
HBITMAP CreateBitmap(int cx, int cy, UINT planes, UINT bitCount, const void* bits)
{
    if (planes != 1)
        return nullptr;
    auto o = NewBitmap(cx, cy, static_cast<int>(bitCount), false, false);
    if (!o)
        return nullptr;
    if (bitCount == 1)
        o->bmp.colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    if (bits) {
        // Device-dependent bitmap rows are WORD aligned.
        int srcStride = ((cx * static_cast<int>(bitCount) + 15) / 16) * 2;
        // Rows are copied one by one because the paddings differ: 1 pixel at 8 bits takes 2 bytes
        // in the source and 4 here. The source row is never the longer one, so the copy stays
        // inside the target row.
        for (int y = 0; y < cy; ++y)
            std::memcpy(o->bmp.bits.get() + static_cast<size_t>(y) * o->bmp.stride,
                        static_cast<const uint8_t*>(bits) + static_cast<size_t>(y) * srcStride, srcStride);
    }
    return AddObject(std::move(o));
}

// Creates a bitmap whose memory the caller may write to through *bits. That pointer stays good
// until the bitmap is deleted. File-mapping sections and palette-index tables are refused.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* bmi, UINT usage, void** bits, HANDLE section, DWORD)
{
    // Cleared before the checks, so a rejected call does not leave an old pointer behind.
    if (bits)
        *bits = nullptr;
    if (!bmi || section || usage != DIB_RGB_COLORS || (hdc && !Dc(hdc)))
        return nullptr;
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 ||
        (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS))
        return nullptr;
    // This value has no positive counterpart in 32 bits, so it must be turned away before std::abs
    // below.
    if (h.biHeight == INT32_MIN)
        return nullptr;
    // A positive biHeight means bottom-up rows; the size itself is passed as a positive number.
    auto o = NewBitmap(h.biWidth, std::abs(h.biHeight), h.biBitCount, true, h.biHeight > 0);
    if (!o)
        return nullptr;
    if (h.biBitCount <= 8) {
        // Uses the stated colour count if it fits the depth, and the full table if it is zero or
        // too large. At 4 bits, a count of 5 copies 5 entries and leaves the other 11 black.
        size_t n = h.biClrUsed && h.biClrUsed <= (1u << h.biBitCount) ? h.biClrUsed : (size_t(1) << h.biBitCount);
        for (size_t i = 0; i < n; ++i)
            o->bmp.colors[i] = bmi->bmiColors[i];
    }
    // Taken before o is moved into the table. The pixel block has its own allocation, so its
    // address is unaffected by the move.
    void* p = o->bmp.bits.get();
    HBITMAP hb = AddObject(std::move(o));
    if (bits)
        *bits = p;
    return hb;
}

// Works on the bitmap selected into the DC, which must be a DIB section with a table, so 8 bits or
// fewer. Returns the number of entries copied, cut off at the table's end.
UINT GetDIBColorTable(HDC hdc, UINT start, UINT entries, RGBQUAD* colors)
{
    DeviceContext* dc = Dc(hdc);
    GdiObject* o = dc ? Obj(dc->s.bitmap, Kind::Bitmap) : nullptr;
    if (!o || !o->bmp.dib || o->bmp.colors.empty() || !colors || start >= o->bmp.colors.size())
        return 0;
    UINT n = std::min<UINT>(entries, static_cast<UINT>(o->bmp.colors.size()) - start);
    std::copy_n(o->bmp.colors.begin() + start, n, colors);
    return n;
}

// Changes the table and not the pixels, so the same indexes show new colours the next time
// PictureOf decodes the bitmap. The table keeps its size.
UINT SetDIBColorTable(HDC hdc, UINT start, UINT entries, const RGBQUAD* colors)
{
    DeviceContext* dc = Dc(hdc);
    GdiObject* o = dc ? Obj(dc->s.bitmap, Kind::Bitmap) : nullptr;
    if (!o || !o->bmp.dib || o->bmp.colors.empty() || !colors || start >= o->bmp.colors.size())
        return 0;
    UINT n = std::min<UINT>(entries, static_cast<UINT>(o->bmp.colors.size()) - start);
    std::copy_n(colors, n, o->bmp.colors.begin() + start);
    return n;
}

namespace {
// Copies rows of a packed DIB (format bmi) into or out of a bitmap of the same depth.
bool CheckDib(const BITMAPINFO* bmi, GdiObject* o)
{
    // Equal width and depth also mean equal strides, which lets SetDIBits and GetDIBits copy whole
    // rows without conversion. The sign of the height may differ, as the row order is handled
    // there.
    return bmi && o && bmi->bmiHeader.biWidth == o->bmp.width && bmi->bmiHeader.biBitCount == o->bmp.bpp &&
           std::abs(bmi->bmiHeader.biHeight) == o->bmp.height;
}
} // namespace

int SetDIBits(HDC, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* bmi, UINT usage)
{
    GdiObject* o = Obj(hbm, Kind::Bitmap);
    if (!CheckDib(bmi, o) || !bits || usage != DIB_RGB_COLORS)
        return 0;
    Bitmap& b = o->bmp;
    bool srcBottomUp = bmi->bmiHeader.biHeight > 0;
    // Limits the count to the lines that exist: height 10, start 8 and 5 lines give 2. A start at
    // or beyond the height gives 0.
    UINT n = std::min<UINT>(lines, start < UINT(b.height) ? b.height - start : 0);
    for (UINT i = 0; i < n; ++i) {
        // Scan line numbers count from the bottom for bottom-up data.
        int pictureRow = srcBottomUp ? b.height - 1 - int(start + i) : int(start + i);
        // Both orders meet in the picture row. With height 10, bottom-up data and start 2, the
        // first row copied is picture row 7, and Row then finds it in memory whichever way the
        // bitmap is stored.
        std::memcpy(Row(b, pictureRow), static_cast<const uint8_t*>(bits) + static_cast<size_t>(i) * b.stride,
                    b.stride);
    }
    return static_cast<int>(n);
}

// The reverse of SetDIBits, with the same line numbering, plus a query form. The caller's header
// chooses the row order of the output.
int GetDIBits(HDC, HBITMAP hbm, UINT start, UINT lines, void* bits, BITMAPINFO* bmi, UINT usage)
{
    GdiObject* o = Obj(hbm, Kind::Bitmap);
    if (!o || !bmi || usage != DIB_RGB_COLORS)
        return 0;
    Bitmap& b = o->bmp;
    // Without a buffer, the call just describes the bitmap in the header, and the caller can size
    // its buffer from biSizeImage.
    if (!bits) {
        bmi->bmiHeader.biWidth = b.width;
        bmi->bmiHeader.biHeight = b.bottomUp ? b.height : -b.height;
        bmi->bmiHeader.biPlanes = 1;
        bmi->bmiHeader.biBitCount = static_cast<WORD>(b.bpp);
        bmi->bmiHeader.biCompression = BI_RGB;
        bmi->bmiHeader.biSizeImage = static_cast<DWORD>(b.stride * b.height);
        return 1;
    }
    if (!CheckDib(bmi, o))
        return 0;
    bool dstBottomUp = bmi->bmiHeader.biHeight > 0;
    UINT n = std::min<UINT>(lines, start < UINT(b.height) ? b.height - start : 0);
    for (UINT i = 0; i < n; ++i) {
        int pictureRow = dstBottomUp ? b.height - 1 - int(start + i) : int(start + i);
        std::memcpy(static_cast<uint8_t*>(bits) + static_cast<size_t>(i) * b.stride, Row(b, pictureRow), b.stride);
    }
    // Writes the full table, so bmi must have room behind the header for 2, 16 or 256 entries
    // depending on the depth.
    if (b.bpp <= 8)
        std::copy(b.colors.begin(), b.colors.end(), bmi->bmiColors);
    return static_cast<int>(n);
}

// ===== colours and modes =====

#define DC_SETTER(fn, type, field, bad)                                                                                \
    type fn(HDC hdc, type v)                                                                                           \
    {                                                                                                                  \
        DeviceContext* dc = Dc(hdc);                                                                                   \
        if (!dc)                                                                                                       \
            return bad;                                                                                                \
        type old = static_cast<type>(dc->s.field);                                                                     \
        dc->s.field = v;                                                                                               \
        return old;                                                                                                    \
    }
// The cast lets a getter hand out a field whose stored type differs from the API's; bad is the
// value for an unknown DC.
#define DC_GETTER(fn, type, field, bad)                                                                                \
    type fn(HDC hdc)                                                                                                   \
    {                                                                                                                  \
        DeviceContext* dc = Dc(hdc);                                                                                   \
        return dc ? static_cast<type>(dc->s.field) : bad;                                                              \
    }
// The setters store the value unchecked and return the previous one, which callers use to restore
// it. Modes with a limited range have their own functions below.
DC_SETTER(SetTextColor, COLORREF, text, CLR_INVALID)
DC_GETTER(GetTextColor, COLORREF, text, CLR_INVALID)
DC_SETTER(SetBkColor, COLORREF, bk, CLR_INVALID)
DC_GETTER(GetBkColor, COLORREF, bk, CLR_INVALID)
DC_GETTER(GetBkMode, int, bkMode, 0)
DC_GETTER(GetStretchBltMode, int, stretch, 0)
DC_GETTER(GetMapMode, int, mapMode, 0)
DC_SETTER(SetTextAlign, UINT, align, GDI_ERROR)

int SetBkMode(HDC hdc, int mode)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    int old = dc->s.bkMode;
    dc->s.bkMode = mode;
    return old;
}

// The stored mode matters in Blit, where HALFTONE switches on smoothing for scaled copies; the
// other modes all copy without it.
int SetStretchBltMode(HDC hdc, int mode)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    int old = dc->s.stretch;
    dc->s.stretch = mode;
    return old;
}

// Reads from memory DCs alone. Points outside the bitmap give CLR_INVALID. Since PictureOf does
// the decoding, palette and 16-bit bitmaps work too, although they differ in whether they can be
// drawn on.
COLORREF GetPixel(HDC hdc, int x, int y)
{
    DeviceContext* dc = Dc(hdc);
    GdiObject* o = dc ? Obj(dc->s.bitmap, Kind::Bitmap) : nullptr;
    if (!o || !dc->memory)
        return CLR_INVALID;
    // The painter is closed first so that pending drawing has reached the bitmap's memory; the
    // next drawing call opens a new one.
    if (dc->own)
        dc->own->end(), dc->own.reset(), dc->target = QImage();
    QPoint d = Dev(dc->s, x, y);
    if (d.x() < 0 || d.y() < 0 || d.x() >= o->bmp.width || d.y() >= o->bmp.height)
        return CLR_INVALID;
    QImage img = PictureOf(o->bmp).copy(d.x(), d.y(), 1, 1);
    QRgb p = img.pixel(0, 0);
    return RGB(qRed(p), qGreen(p), qBlue(p));
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c)
{
    DeviceContext* dc = Dc(hdc);
    QPainter* p = dc ? Painter(dc) : nullptr;
    if (!p)
        return CLR_INVALID;
    // Fills one device pixel whatever the mapping scale, and bypasses the pen and brush.
    p->fillRect(QRect(Dev(dc->s, x, y), QSize(1, 1)), Q(c));
    return c & 0xFFFFFF;
}

// ===== coordinates =====

int SetMapMode(HDC hdc, int mode)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || mode < MM_TEXT || mode > MM_ANISOTROPIC)
        return 0;
    int old = dc->s.mapMode;
    dc->s.mapMode = mode;
    int dpi = GetDeviceCaps(hdc, LOGPIXELSX);
    int perInch = 0;
    // Logical units per inch for the fixed-scale modes. MM_LOMETRIC counts tenths of a millimetre,
    // so 254 to the inch, and MM_TWIPS counts 1440.
    switch (mode) {
    case MM_LOMETRIC: perInch = 254; break;
    case MM_HIMETRIC: perInch = 2540; break;
    case MM_LOENGLISH: perInch = 100; break;
    case MM_HIENGLISH: perInch = 1000; break;
    case MM_TWIPS: perInch = 1440; break;
    default: break;
    }
    // MM_ISOTROPIC and MM_ANISOTROPIC match neither branch and keep the current extents until
    // SetWindowExtEx and SetViewportExtEx change them.
    if (mode == MM_TEXT) {
        dc->s.winExt = {1, 1};
        dc->s.vpExt = {1, 1};
    } else if (perInch) {
        // Metric and English modes run y upward.
        dc->s.winExt = {perInch, perInch};
        // One inch of units covers dpi pixels. In MM_LOMETRIC at 96 dpi, y = 254 maps to -96, so
        // pictures usually need a viewport origin that moves them back into view.
        dc->s.vpExt = {dpi, -dpi};
    }
    return old;
}

// Device units, added after scaling. The window origin further down is in logical units and is
// subtracted before scaling.
BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* old)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc)
        return FALSE;
    if (old)
        *old = dc->s.vpOrg;
    dc->s.vpOrg = {x, y};
    return TRUE;
}

BOOL GetViewportOrgEx(HDC hdc, POINT* pt)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || !pt)
        return FALSE;
    *pt = dc->s.vpOrg;
    return TRUE;
}

BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* old)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc)
        return FALSE;
    if (old)
        *old = dc->s.winOrg;
    dc->s.winOrg = {x, y};
    return TRUE;
}

BOOL GetWindowOrgEx(HDC hdc, POINT* pt)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || !pt)
        return FALSE;
    *pt = dc->s.winOrg;
    return TRUE;
}

// Zero is refused because DPtoLP divides by this extent.
BOOL SetViewportExtEx(HDC hdc, int x, int y, SIZE* old)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || x == 0 || y == 0)
        return FALSE;
    if (old)
        *old = dc->s.vpExt;
    // In the other modes the scale is fixed by SetMapMode: the call succeeds and reports the
    // current value, but changes nothing.
    if (dc->s.mapMode == MM_ISOTROPIC || dc->s.mapMode == MM_ANISOTROPIC)
        dc->s.vpExt = {x, y};
    return TRUE;
}

BOOL SetWindowExtEx(HDC hdc, int x, int y, SIZE* old)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || x == 0 || y == 0)
        return FALSE;
    if (old)
        *old = dc->s.winExt;
    // Same rule as for the viewport extent. The mode has to be set before the extents, or they are
    // ignored.
    if (dc->s.mapMode == MM_ISOTROPIC || dc->s.mapMode == MM_ANISOTROPIC)
        dc->s.winExt = {x, y};
    return TRUE;
}

// Converts the points in place with the mapping that the drawing functions use.
BOOL LPtoDP(HDC hdc, POINT* pts, int c)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || (!pts && c > 0))
        return FALSE;
    for (int i = 0; i < c; ++i)
        pts[i] = {ToDevX(dc->s, pts[i].x), ToDevY(dc->s, pts[i].y)};
    return TRUE;
}

BOOL DPtoLP(HDC hdc, POINT* pts, int c)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || (!pts && c > 0))
        return FALSE;
    const DcState& s = dc->s;
    // Inverts ToDevX and ToDevY step by step. Rounding can lose detail: in MM_LOMETRIC at 96 dpi a
    // logical 1 becomes pixel 0 and comes back as 0.
    for (int i = 0; i < c; ++i)
        pts[i] = {MulDiv(pts[i].x - s.vpOrg.x, s.winExt.cx, s.vpExt.cx) + s.winOrg.x,
                  MulDiv(pts[i].y - s.vpOrg.y, s.winExt.cy, s.vpExt.cy) + s.winOrg.y};
    return TRUE;
}

// ===== lines and shapes =====

BOOL MoveToEx(HDC hdc, int x, int y, POINT* old)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc)
        return FALSE;
    if (old)
        *old = dc->s.cur;
    // Kept in logical units, so a change of mapping between MoveToEx and LineTo moves the start
    // point with it.
    dc->s.cur = {x, y};
    return TRUE;
}

// Draws from the current position and moves it to the new point. The position moves even if there
// is no painter or the pen is null, so a chain of calls stays in step.
BOOL LineTo(HDC hdc, int x, int y)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc)
        return FALSE;
    if (QPainter* p = Painter(dc))
        if (ApplyPen(dc->s, p))
            DrawGdiLine(p, Dev(dc->s, dc->s.cur.x, dc->s.cur.y), Dev(dc->s, x, y));
    dc->s.cur = {x, y};
    return TRUE;
}

// Draws separate segments, each without its last pixel. A corner is still filled, as the next
// segment starts there; the last point of the chain stays unpainted. The current position is
// neither used nor changed.
BOOL Polyline(HDC hdc, const POINT* pts, int c)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || !pts || c < 2)
        return FALSE;
    if (QPainter* p = Painter(dc))
        if (ApplyPen(dc->s, p))
            for (int i = 1; i < c; ++i)
                DrawGdiLine(p, Dev(dc->s, pts[i - 1].x, pts[i - 1].y), Dev(dc->s, pts[i].x, pts[i].y));
    return TRUE;
}

// Converts the points and lets Qt close the outline, so the first point need not be repeated.
// Overlapping parts follow the odd-even rule and leave holes where the outline covers an area
// twice.
BOOL Polygon(HDC hdc, const POINT* pts, int c)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || !pts || c < 2)
        return FALSE;
    QPainter* p = Painter(dc);
    if (!p)
        return FALSE;
    QPolygon poly;
    for (int i = 0; i < c; ++i)
        poly << Dev(dc->s, pts[i].x, pts[i].y);
    ApplyPen(dc->s, p);
    ApplyBrush(dc->s.brush, p);
    p->drawPolygon(poly, Qt::OddEvenFill);
    return TRUE;
}

// Fills and frames in two steps with the DC's brush and pen. Either may be null, which leaves out
// that step.
BOOL Rectangle(HDC hdc, int l, int t, int r, int b)
{
    DeviceContext* dc = Dc(hdc);
    QPainter* p = dc ? Painter(dc) : nullptr;
    if (!p)
        return FALSE;
    QRect rc = DevRect(dc->s, l, t, r, b);
    if (ApplyBrush(dc->s.brush, p))
        p->fillRect(rc, p->brush());
    if (ApplyPen(dc->s, p)) {
        // ApplyBrush left the fill brush in the painter; without this, drawRect would fill the
        // inside a second time.
        p->setBrush(Qt::NoBrush);
        // Windows draws the frame inside the rectangle: right and bottom excluded.
        p->drawRect(rc.adjusted(0, 0, -1, -1));
    }
    return TRUE;
}

// The rectangle is one pixel smaller each way because Qt's outline extends a pixel beyond the
// given size, while GDI stays inside the box.
BOOL Ellipse(HDC hdc, int l, int t, int r, int b)
{
    DeviceContext* dc = Dc(hdc);
    QPainter* p = dc ? Painter(dc) : nullptr;
    if (!p)
        return FALSE;
    QRect rc = DevRect(dc->s, l, t, r, b);
    ApplyPen(dc->s, p);
    ApplyBrush(dc->s.brush, p);
    p->drawEllipse(rc.adjusted(0, 0, -1, -1));
    return TRUE;
}

BOOL RoundRect(HDC hdc, int l, int t, int r, int b, int w, int h)
{
    DeviceContext* dc = Dc(hdc);
    QPainter* p = dc ? Painter(dc) : nullptr;
    if (!p)
        return FALSE;
    QRect rc = DevRect(dc->s, l, t, r, b);
    ApplyPen(dc->s, p);
    ApplyBrush(dc->s.brush, p);
    // GDI gives the corner ellipse's full width and height, and Qt wants radii, hence the halves.
    p->drawRoundedRect(rc.adjusted(0, 0, -1, -1), DevLen(dc->s, w) / 2.0, DevLen(dc->s, h) / 2.0);
    return TRUE;
}

// Uses the brush passed in, not the one selected into the DC, and draws no outline. A null brush
// counts as success and paints nothing.
int FillRect(HDC hdc, const RECT* rc, HBRUSH br)
{
    DeviceContext* dc = Dc(hdc);
    GdiObject* o = Obj(br, Kind::Brush);
    if (!dc || !rc || !o)
        return 0;
    QPainter* p = Painter(dc);
    if (!p)
        return 0;
    if (o->style != BS_NULL)
        p->fillRect(DevRect(dc->s, rc->left, rc->top, rc->right, rc->bottom), Q(o->color));
    return 1;
}

// Paints a frame with the brush, one device pixel thick regardless of the mapping. The four strips
// overlap at the corners, which is harmless with an opaque colour.
int FrameRect(HDC hdc, const RECT* rc, HBRUSH br)
{
    DeviceContext* dc = Dc(hdc);
    GdiObject* o = Obj(br, Kind::Brush);
    if (!dc || !rc || !o)
        return 0;
    QPainter* p = Painter(dc);
    if (!p)
        return 0;
    QRect r = DevRect(dc->s, rc->left, rc->top, rc->right, rc->bottom);
    if (o->style != BS_NULL && r.width() > 0 && r.height() > 0) {
        QColor c = Q(o->color);
        p->fillRect(QRect(r.left(), r.top(), r.width(), 1), c);
        p->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c);
        p->fillRect(QRect(r.left(), r.top(), 1, r.height()), c);
        p->fillRect(QRect(r.right(), r.top(), 1, r.height()), c);
    }
    return 1;
}

// Handles the three operations that need no source; others give FALSE. A negative width or height
// is fine, since DevRect puts the edges in order.
BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop)
{
    DeviceContext* dc = Dc(hdc);
    QPainter* p = dc ? Painter(dc) : nullptr;
    if (!p)
        return FALSE;
    QRect rc = DevRect(dc->s, x, y, x + w, y + h);
    if (rop == BLACKNESS)
        p->fillRect(rc, Qt::black);
    else if (rop == WHITENESS)
        p->fillRect(rc, Qt::white);
    else if (rop == PATCOPY) {
        if (GdiObject* o = Obj(dc->s.brush, Kind::Brush); o && o->style != BS_NULL)
            p->fillRect(rc, Q(o->color));
    } else
        return FALSE;
    return TRUE;
}

// ===== text =====

namespace {
// Removes mnemonic markers: "&&" is a literal ampersand, "&x" underlines x.
QString StripPrefix(const QString& s)
{
    QString out;
    for (int i = 0; i < s.size(); ++i) {
        // Skips the marker and keeps what follows: "&File" becomes "File" and "a&&b" becomes
        // "a&b". An ampersand at the very end has nothing to mark and stays.
        if (s[i] == u'&' && i + 1 < s.size()) {
            ++i;
        }
        out += s[i];
    }
    return out;
}

QString TextOf(LPCWSTR s, int c)
{
    if (!s)
        return {};
    // A negative count means that the text ends at its null character; otherwise c characters are
    // taken without looking for one.
    if (c < 0)
        c = static_cast<int>(win::WideLength(s));
    return QString::fromUtf16(s, c);
}

// Shared by TextOutW and DrawTextW. Takes the top left corner of the line in device pixels; the
// caller has already applied the alignment.
void DrawTextLine(DeviceContext* dc, QPainter* p, const QFont& f, QPoint topLeft, const QString& text)
{
    QFontMetrics m(f);
    p->setFont(f);
    // In opaque mode the line's cell is filled first, because the text is drawn over it.
    if (dc->s.bkMode == OPAQUE)
        p->fillRect(QRect(topLeft, QSize(m.horizontalAdvance(text), m.height())), Q(dc->s.bk));
    p->setPen(Q(dc->s.text));
    // Qt places text by its baseline, so the ascent is added to the top.
    p->drawText(topLeft.x(), topLeft.y() + m.ascent(), text);
}
} // namespace

// Draws one run of text at a reference point whose meaning depends on SetTextAlign. Font size,
// measurements and offsets are in device pixels.
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR s, int c)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || (!s && c > 0))
        return FALSE;
    QPainter* p = Painter(dc);
    if (!p)
        return FALSE;
    QFont f = CurrentFont(dc->s);
    QFontMetrics m(f);
    QString text = TextOf(s, c);
    QPoint at = Dev(dc->s, x, y);
    UINT a = dc->s.align;
    int w = m.horizontalAdvance(text);
    // TA_CENTER contains the TA_RIGHT bit, so it is compared in full and tested first; a plain bit
    // test would take centred text for right-aligned.
    if ((a & TA_CENTER) == TA_CENTER)
        at.rx() -= w / 2;
    else if (a & TA_RIGHT)
        at.rx() -= w;
    // The same holds here: TA_BASELINE includes the TA_BOTTOM bit.
    if ((a & TA_BASELINE) == TA_BASELINE)
        at.ry() -= m.ascent();
    else if (a & TA_BOTTOM)
        at.ry() -= m.height();
    GdiObject* fo = Obj(dc->s.font, Kind::Font);
    if (fo && fo->lf.lfEscapement != 0) {
        // The rotation is wrapped in save and restore because the painter is kept for later calls.
        // Moving the origin to the text position first makes the text turn around that point and
        // not around the corner of the bitmap.
        p->save();
        p->translate(at);
        // Escapement is in tenths of a degree counterclockwise, while Qt turns clockwise for
        // positive angles: 900 becomes -90.
        p->rotate(-fo->lf.lfEscapement / 10.0);
        DrawTextLine(dc, p, f, QPoint(0, 0), text);
        p->restore();
    } else {
        DrawTextLine(dc, p, f, at, text);
    }
    return TRUE;
}

// Splits the text into lines, then either measures or draws them. The layout works in device
// pixels, and the returned height is in device pixels too.
int DrawTextW(HDC hdc, LPCWSTR s, int c, RECT* rc, UINT format)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || !rc)
        return 0;
    QFont f = CurrentFont(dc->s);
    QFontMetrics m(f);
    QString text = TextOf(s, c);
    if (!(format & DT_NOPREFIX))
        text = StripPrefix(text);
    QRect box = DevRect(dc->s, rc->left, rc->top, rc->right, rc->bottom);
    if (!(format & DT_EXPANDTABS))
        text.replace(u'\t', u' ');
    QStringList lines;
    if (format & DT_SINGLELINE) {
        QString t = text;
        // On a single line, a carriage return disappears and a line feed becomes a space, so the
        // text cannot break.
        t.replace(u'\r', QString()).replace(u'\n', u' ');
        if (format & DT_END_ELLIPSIS)
            t = m.elidedText(t, Qt::ElideRight, box.width());
        else if (format & DT_PATH_ELLIPSIS)
            t = m.elidedText(t, Qt::ElideMiddle, box.width());
        lines << t;
    } else {
        for (const QString& raw : text.split(u'\n')) {
            QString line = raw;
            line.remove(u'\r');
            if ((format & DT_WORDBREAK) && box.width() > 0) {
                QString cur;
                for (const QString& word : line.split(u' ')) {
                    QString cand = cur.isEmpty() ? word : cur + u' ' + word;
                    // Greedy wrapping: words are added while the line still fits. A word that is
                    // wider than the box by itself stays whole on its own line, because an empty
                    // cur skips the test.
                    if (!cur.isEmpty() && m.horizontalAdvance(cand) > box.width()) {
                        lines << cur;
                        cur = word;
                    } else {
                        cur = cand;
                    }
                }
                lines << cur;
            } else {
                lines << line;
            }
        }
    }
    int lineH = m.height();
    int totalH = lineH * static_cast<int>(lines.size());
    int maxW = 0;
    for (const QString& l : lines)
        maxW = std::max(maxW, m.horizontalAdvance(l));
    // Measuring leaves the top left corner alone, converts the far corner to logical units and
    // returns before a painter is needed. It therefore works on a screen DC as well.
    if (format & DT_CALCRECT) {
        POINT br{box.left() + maxW, box.top() + totalH};
        DPtoLP(hdc, &br, 1);
        rc->right = br.x;
        rc->bottom = br.y;
        return totalH;
    }
    QPainter* p = Painter(dc);
    if (!p)
        return 0;
    int y = box.top();
    // Vertical centring and bottom alignment apply to single lines; wrapped text starts at the
    // top.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = box.top() + (box.height() - lineH) / 2;
        else if (format & DT_BOTTOM)
            y = box.top() + box.height() - lineH;
    }
    p->save();
    // Intersecting keeps the DC's own clip in force. With no clip set, the box becomes the clip,
    // and the restore below removes it again.
    if (!(format & DT_NOCLIP))
        p->setClipRect(box, dc->s.clip ? Qt::IntersectClip : Qt::ReplaceClip);
    for (const QString& l : lines) {
        int w = m.horizontalAdvance(l);
        int x = box.left();
        if (format & DT_CENTER)
            x = box.left() + (box.width() - w) / 2;
        else if (format & DT_RIGHT)
            x = box.left() + box.width() - w;
        DrawTextLine(dc, p, f, QPoint(x, y), l);
        y += lineH;
    }
    p->restore();
    return totalH;
}

// Measures in device pixels and returns logical units. Text is taken as one line, without the
// ampersand handling of DrawTextW.
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR s, int c, SIZE* sz)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || !sz || (!s && c > 0) || c < 0)
        return FALSE;
    QFontMetrics m(CurrentFont(dc->s));
    QString t = TextOf(s, c);
    // Two points are converted and subtracted so that the origins cancel out and just the scale
    // remains. The absolute value covers modes where y runs upward.
    POINT ext[2] = {{0, 0}, {m.horizontalAdvance(t), m.height()}};
    DPtoLP(hdc, ext, 2);
    sz->cx = std::abs(ext[1].x - ext[0].x);
    sz->cy = std::abs(ext[1].y - ext[0].y);
    return TRUE;
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW* tm)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || !tm)
        return FALSE;
    QFont f = CurrentFont(dc->s);
    QFontMetrics m(f);
    *tm = {};
    tm->tmHeight = m.height();
    tm->tmAscent = m.ascent();
    tm->tmDescent = m.descent();
    // The part of the line height beyond the em size: a height of 16 at pixel size 13 gives 3.
    // FontOf sets a pixel size, so pixelSize is not -1 here.
    tm->tmInternalLeading = std::max(0, m.height() - f.pixelSize());
    tm->tmExternalLeading = std::max(0, m.leading());
    tm->tmAveCharWidth = m.averageCharWidth();
    tm->tmMaxCharWidth = m.maxWidth();
    tm->tmWeight = f.weight();
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFFFC;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = f.italic();
    tm->tmUnderlined = f.underline();
    tm->tmStruckOut = f.strikeOut();
    tm->tmPitchAndFamily = 0x06; // vector, TrueType
    return TRUE;
}

// Returns the name stored in the font, not the face that Qt substituted for it. With a null buffer
// the result includes the terminator; after a copy it is the number of characters without it.
int GetTextFaceW(HDC hdc, int c, LPWSTR face)
{
    DeviceContext* dc = Dc(hdc);
    GdiObject* o = dc ? Obj(dc->s.font, Kind::Font) : nullptr;
    if (!o)
        return 0;
    int n = static_cast<int>(win::WideLength(o->lf.lfFaceName));
    if (!face)
        return n + 1;
    if (c <= 0)
        return 0;
    // Leaves room for the terminator: with c = 5 at most 4 characters are copied.
    int k = std::min(n, c - 1);
    std::copy_n(o->lf.lfFaceName, k, face);
    face[k] = 0;
    return k;
}

// ===== blits =====

namespace {
// Reads the picture of a source DC, which must be a memory DC. On request it also gives the
// source's state, so that the caller can map source coordinates; that pointer refers into the DC
// and is not to be kept.
bool SourceImage(HDC src, QImage& out, const DcState** state)
{
    DeviceContext* s = Dc(src);
    if (!s || !s->memory)
        return false;
    GdiObject* o = Obj(s->s.bitmap, Kind::Bitmap);
    if (!o)
        return false;
    // Ends pending drawing before the pixels are read. If the source is also the target, Blit
    // simply opens a new painter afterwards.
    if (s->own) {
        s->own->end();
        s->own.reset();
        s->target = QImage();
    }
    out = PictureOf(o->bmp);
    if (state)
        *state = &s->s;
    return !out.isNull();
}

// Common end of the copying functions. Here d is in device pixels and sr in image pixels. An empty
// rectangle on either side counts as success.
bool Blit(HDC dst, QRect d, const QImage& img, QRect sr, int stretchMode, qreal opacity, bool copy)
{
    DeviceContext* dc = Dc(dst);
    QPainter* p = dc ? Painter(dc) : nullptr;
    if (!p)
        return false;
    if (sr.isEmpty() || d.isEmpty())
        return true;
    // Smoothing is used for scaled copies in HALFTONE mode; at equal sizes pixels are copied one
    // to one.
    p->setRenderHint(QPainter::SmoothPixmapTransform, stretchMode == HALFTONE && d.size() != sr.size());
    // Source mode replaces the target pixels including their alpha, while source-over blends with
    // them.
    p->setCompositionMode(copy ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver);
    p->setOpacity(opacity);
    p->drawImage(d, img, sr);
    // Puts opacity and mode back, so that a painter handed out earlier by PainterOf is not left
    // with blit settings.
    p->setOpacity(1.0);
    p->setCompositionMode(QPainter::CompositionMode_SourceOver);
    return true;
}

// Going through a format without alpha sets each pixel to fully opaque. Plain copies need this
// because they write alpha into the target as well.
QImage Opaque(const QImage& img)
{
    QImage o = img.convertToFormat(QImage::Format_RGB32);
    return o.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
} // namespace

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop)
{
    // The operations without a source go to PatBlt, so src may be null for them. The rest is a
    // stretch with equal sizes.
    if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY)
        return PatBlt(dst, x, y, cx, cy, rop);
    return StretchBlt(dst, x, y, cx, cy, src, x1, y1, cx, cy, rop);
}

// Cuts the source part out, mirrors it if needed and scales it into the target. Of the operations
// that read a source, SRCCOPY is supported.
BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int xs, int ys, int cxs, int cys, DWORD rop)
{
    DeviceContext* dc = Dc(dst);
    if (!dc)
        return FALSE;
    if (rop != SRCCOPY)
        return rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY ? PatBlt(dst, x, y, cx, cy, rop) : FALSE;
    QImage img;
    const DcState* ss = nullptr;
    if (!SourceImage(src, img, &ss))
        return FALSE;
    QPoint s0(ToDevX(*ss, xs), ToDevY(*ss, ys));
    QPoint s1(ToDevX(*ss, xs + cxs), ToDevY(*ss, ys + cys));
    QRect sr = QRect(s0, s1).normalized();
    // A QRect made from two corners includes both, so corners 0 and 10 would give width 11;
    // setting the size makes it 10.
    sr.setSize(QSize(std::abs(s1.x() - s0.x()), std::abs(s1.y() - s0.y())));
    QRect d = DevRect(dc->s, x, y, x + cx, y + cy);
    // Mirrors when exactly one side has a negative extent; if both are negative, the two reversals
    // cancel out.
    bool mirrorX = (cx < 0) != (cxs < 0), mirrorY = (cy < 0) != (cys < 0);
    QImage part = img.copy(sr).mirrored(mirrorX, mirrorY);
    return Blit(dst, d, Opaque(part), part.rect(), dc->s.stretch, 1.0, true) ? TRUE : FALSE;
}

int StretchDIBits(HDC hdc, int xd, int yd, int cxd, int cyd, int xs, int ys, int cxs, int cys, const void* bits,
                  const BITMAPINFO* bmi, UINT usage, DWORD rop)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || !bits || !bmi || usage != DIB_RGB_COLORS || rop != SRCCOPY)
        return 0;
    // A temporary DIB section interprets the header, so depth, row order and colour table are
    // handled by the same code as for ordinary bitmaps. It is deleted once the image has been
    // decoded.
    HBITMAP tmp = CreateDIBSection(nullptr, bmi, usage, nullptr, nullptr, 0);
    GdiObject* o = Obj(tmp, Kind::Bitmap);
    if (!o)
        return 0;
    std::memcpy(o->bmp.bits.get(), bits, static_cast<size_t>(o->bmp.stride) * o->bmp.height);
    QImage img = PictureOf(o->bmp);
    DeleteObject(tmp);
    // Source coordinates of a bottom-up DIB count from its bottom row.
    int h = img.height();
    QRect sr(xs, bmi->bmiHeader.biHeight > 0 ? h - ys - cys : ys, cxs, cys);
    QRect d = DevRect(dc->s, xd, yd, xd + cxd, yd + cyd);
    if (!Blit(hdc, d, Opaque(img), sr, dc->s.stretch, 1.0, true))
        return 0;
    return cys;
}

// Blends a source over the target with a constant alpha, and with the pixels' own alpha if
// AC_SRC_ALPHA is set. Negative sizes are refused, so there is no mirroring here.
BOOL AlphaBlend(HDC dst, int xd, int yd, int cxd, int cyd, HDC src, int xs, int ys, int cxs, int cys, BLENDFUNCTION bf)
{
    DeviceContext* dc = Dc(dst);
    if (!dc || bf.BlendOp != AC_SRC_OVER || cxd < 0 || cyd < 0 || cxs < 0 || cys < 0)
        return FALSE;
    QImage img;
    const DcState* ss = nullptr;
    if (!SourceImage(src, img, &ss))
        return FALSE;
    QRect sr(ToDevX(*ss, xs), ToDevY(*ss, ys), cxs, cys);
    if (!img.rect().contains(sr) && !sr.isEmpty())
        return FALSE; // the source rectangle must lie inside the source bitmap
    QRect d = DevRect(dc->s, xd, yd, xd + cxd, yd + cyd);
    // Without AC_SRC_ALPHA the source counts as opaque and the constant alpha acts alone.
    const QImage& use = (bf.AlphaFormat & AC_SRC_ALPHA) ? img : Opaque(img);
    // Qt's source-over on premultiplied pixels scaled by the opacity is the
    // blend the system documents: dst = src * k + dst * (1 - srcAlpha * k).
    return Blit(dst, d, use, sr, HALFTONE, bf.SourceConstantAlpha / 255.0, false) ? TRUE : FALSE;
}

// Fills rectangles with a colour running from one corner vertex to the other, strip by strip. An
// index outside the vertex array stops the call with FALSE, and rectangles already painted remain.
// Triangles are not supported.
BOOL GradientFill(HDC hdc, TRIVERTEX* v, ULONG nv, void* mesh, ULONG nm, ULONG mode)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || !v || !mesh || (mode != GRADIENT_FILL_RECT_H && mode != GRADIENT_FILL_RECT_V))
        return FALSE;
    QPainter* p = Painter(dc);
    if (!p)
        return FALSE;
    auto* rects = static_cast<GRADIENT_RECT*>(mesh);
    for (ULONG i = 0; i < nm; ++i) {
        if (rects[i].UpperLeft >= nv || rects[i].LowerRight >= nv)
            return FALSE;
        TRIVERTEX a = v[rects[i].UpperLeft], b = v[rects[i].LowerRight];
        QRect r = DevRect(dc->s, a.x, a.y, b.x, b.y);
        bool vertical = mode == GRADIENT_FILL_RECT_V;
        // The rectangle is already normalised, so the colours are swapped to match: a must belong
        // to the left or top edge.
        if ((vertical ? a.y > b.y : a.x > b.x))
            std::swap(a, b);
        int n = vertical ? r.height() : r.width();
        for (int k = 0; k < n; ++k) {
            auto mix = [&](COLOR16 c0, COLOR16 c1) {
                // Colour channels have 16 bits, of which the high byte is used. From 0 to 0xFF00
                // over 256 strips, strip 128 gets 0x7F80 >> 8 = 127. The last strip is k = n - 1,
                // so it stays just short of the end colour.
                return ((c0 + (int(c1) - int(c0)) * k / std::max(1, n)) >> 8) & 0xFF;
            };
            QColor c(mix(a.Red, b.Red), mix(a.Green, b.Green), mix(a.Blue, b.Blue));
            if (vertical)
                p->fillRect(QRect(r.left(), r.top() + k, r.width(), 1), c);
            else
                p->fillRect(QRect(r.left() + k, r.top(), 1, r.height()), c);
        }
    }
    return TRUE;
}

// ===== regions =====

namespace {
// Wraps a Qt region in a new handle that the caller must delete. Coordinates are taken as device
// units; no DC mapping is involved.
HRGN NewRegion(const QRegion& r)
{
    auto o = NewObject(Kind::Region);
    o->region = r;
    return AddObject(std::move(o));
}

// Translates a region into the code that the region and clipping functions return: empty, one
// rectangle, or several.
int Complexity(const QRegion& r)
{
    if (r.isEmpty())
        return NULLREGION;
    return r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Orders the edges and gives a rectangle without its right and bottom edges. Here the size is
// passed, so no -1 is needed as in DevRect.
QRect Norm(int l, int t, int r, int b)
{
    if (r < l)
        std::swap(l, r);
    if (b < t)
        std::swap(t, b);
    return QRect(l, t, r - l, b - t);
}
} // namespace

HRGN CreateRectRgn(int l, int t, int r, int b) { return NewRegion(QRegion(Norm(l, t, r, b))); }
HRGN CreateRectRgnIndirect(const RECT* rc)
{
    return rc ? CreateRectRgn(rc->left, rc->top, rc->right, rc->bottom) : nullptr;
}
HRGN CreateEllipticRgn(int l, int t, int r, int b) { return NewRegion(QRegion(Norm(l, t, r, b), QRegion::Ellipse)); }

HRGN CreateRoundRectRgn(int l, int t, int r, int b, int w, int h)
{
    QPainterPath path;
    // The corner ellipse's width and height are halved into radii, as in RoundRect.
    path.addRoundedRect(Norm(l, t, r, b), w / 2.0, h / 2.0);
    // The curve becomes a polygon with whole-number points, since a QRegion has pixel precision.
    return NewRegion(QRegion(path.toFillPolygon().toPolygon()));
}

// dst must already exist; its old content is replaced. RGN_COPY reads src1 alone, so src2 may be
// null there.
int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode)
{
    GdiObject* d = Obj(dst, Kind::Region);
    GdiObject* a = Obj(src1, Kind::Region);
    GdiObject* b = Obj(src2, Kind::Region);
    if (!d || !a || (mode != RGN_COPY && !b))
        return ERROR;
    // The result is built apart from dst, so dst may be one of the sources. An unknown mode leaves
    // it unchanged.
    QRegion r;
    switch (mode) {
    case RGN_AND: r = a->region.intersected(b->region); break;
    case RGN_OR: r = a->region.united(b->region); break;
    case RGN_XOR: r = a->region.xored(b->region); break;
    case RGN_DIFF: r = a->region.subtracted(b->region); break;
    case RGN_COPY: r = a->region; break;
    default: return ERROR;
    }
    d->region = r;
    return Complexity(r);
}

int OffsetRgn(HRGN h, int x, int y)
{
    GdiObject* o = Obj(h, Kind::Region);
    if (!o)
        return ERROR;
    o->region.translate(x, y);
    return Complexity(o->region);
}

int GetRgnBox(HRGN h, RECT* rc)
{
    GdiObject* o = Obj(h, Kind::Region);
    if (!o || !rc)
        return ERROR;
    QRect b = o->region.boundingRect();
    *rc = o->region.isEmpty() ? RECT{0, 0, 0, 0} : RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
    return Complexity(o->region);
}

BOOL PtInRegion(HRGN h, int x, int y)
{
    GdiObject* o = Obj(h, Kind::Region);
    return o && o->region.contains(QPoint(x, y)) ? TRUE : FALSE;
}

// Region coordinates are device units, so the rectangles are painted without the DC's mapping. The
// DC's clip still applies through the painter.
BOOL FillRgn(HDC hdc, HRGN h, HBRUSH br)
{
    DeviceContext* dc = Dc(hdc);
    GdiObject* o = Obj(h, Kind::Region);
    GdiObject* b = Obj(br, Kind::Brush);
    QPainter* p = dc && o && b ? Painter(dc) : nullptr;
    if (!p)
        return FALSE;
    if (b->style != BS_NULL)
        for (const QRect& r : o->region)
            p->fillRect(r, Q(b->color));
    return TRUE;
}

int SelectClipRgn(HDC hdc, HRGN h) { return ExtSelectClipRgn(hdc, h, RGN_COPY); }

// Combines a region with the DC's clip. The result is a copy, so the caller may change or delete
// the region afterwards. The painter picks it up at the next drawing call.
int ExtSelectClipRgn(HDC hdc, HRGN h, int mode)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc)
        return ERROR;
    GdiObject* o = Obj(h, Kind::Region);
    if (!o) {
        // A null handle with RGN_COPY removes the clip. A handle that is not null but unknown is
        // an error and leaves the clip as it was.
        if (h || mode != RGN_COPY)
            return ERROR;
        dc->s.clip.reset();
        return SIMPLEREGION;
    }
    // Stands for "no clip" in the set operations. It is far larger than a bitmap can be, yet its
    // edges stay well inside int.
    QRegion full(QRect(-0x3FFFFFF, -0x3FFFFFF, 0x7FFFFFE, 0x7FFFFFE));
    QRegion cur = dc->s.clip ? *dc->s.clip : full;
    QRegion r;
    switch (mode) {
    case RGN_AND: r = cur.intersected(o->region); break;
    case RGN_OR: r = cur.united(o->region); break;
    case RGN_XOR: r = cur.xored(o->region); break;
    case RGN_DIFF: r = cur.subtracted(o->region); break;
    case RGN_COPY: r = o->region; break;
    default: return ERROR;
    }
    dc->s.clip = r;
    return Complexity(r);
}

// Unlike the region functions, this takes logical coordinates and maps them first. Without a clip,
// the rectangle becomes the clip.
int IntersectClipRect(HDC hdc, int l, int t, int r, int b)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc)
        return ERROR;
    QRect rc = DevRect(dc->s, l, t, r, b);
    QRegion reg = dc->s.clip ? dc->s.clip->intersected(rc) : QRegion(rc);
    dc->s.clip = reg;
    return Complexity(reg);
}

int ExcludeClipRect(HDC hdc, int l, int t, int r, int b)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc)
        return ERROR;
    QRect rc = DevRect(dc->s, l, t, r, b);
    // Subtracting needs something to subtract from, so a DC without a clip starts from the same
    // huge rectangle as in ExtSelectClipRgn.
    QRegion full(QRect(-0x3FFFFFF, -0x3FFFFFF, 0x7FFFFFE, 0x7FFFFFE));
    QRegion reg = (dc->s.clip ? *dc->s.clip : full).subtracted(rc);
    dc->s.clip = reg;
    return Complexity(reg);
}

// Reports the bounding box of the clip within the drawable area, in logical units. The area is the
// painter DC's given size or the selected bitmap.
int GetClipBox(HDC hdc, RECT* rc)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || !rc)
        return ERROR;
    QRect area;
    if (dc->external)
        area = QRect(0, 0, dc->width, dc->height);
    else if (GdiObject* o = Obj(dc->s.bitmap, Kind::Bitmap))
        area = QRect(0, 0, o->bmp.width, o->bmp.height);
    QRegion r = dc->s.clip ? dc->s.clip->intersected(area) : QRegion(area);
    QRect b = r.boundingRect();
    POINT pts[2] = {{b.left(), b.top()}, {b.left() + b.width(), b.top() + b.height()}};
    DPtoLP(hdc, pts, 2);
    *rc = {std::min(pts[0].x, pts[1].x), std::min(pts[0].y, pts[1].y), std::max(pts[0].x, pts[1].x),
           std::max(pts[0].y, pts[1].y)};
    return Complexity(r);
}

// ===== palettes =====

HPALETTE CreatePalette(const LOGPALETTE* lp)
{
    // The version must be 0x300, the value a LOGPALETTE is defined to carry, and an empty palette
    // is refused.
    if (!lp || lp->palVersion != 0x300 || lp->palNumEntries == 0)
        return nullptr;
    auto o = NewObject(Kind::Palette);
    o->entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
    return AddObject(std::move(o));
}

// With a null buffer it returns the total number of entries; otherwise it copies from start and
// returns how many fitted before the end.
UINT GetPaletteEntries(HPALETTE h, UINT start, UINT n, PALETTEENTRY* pe)
{
    GdiObject* o = Obj(h, Kind::Palette);
    if (!o)
        return 0;
    UINT size = static_cast<UINT>(o->entries.size());
    if (!pe)
        return size;
    if (start >= size)
        return 0;
    UINT k = std::min(n, size - start);
    std::copy_n(o->entries.begin() + start, k, pe);
    return k;
}

HPALETTE SelectPalette(HDC hdc, HPALETTE h, BOOL)
{
    DeviceContext* dc = Dc(hdc);
    if (!dc || !Obj(h, Kind::Palette))
        return nullptr;
    // Palettes stay out of the selected counts here, and the release steps in DeleteDC and
    // RestoreDC leave them out too. A change to one side needs the other as well.
    HPALETTE old = dc->s.palette;
    dc->s.palette = h;
    return old;
}

// True-colour devices only: nothing to realise.
UINT RealizePalette(HDC hdc) { return Dc(hdc) ? 0 : GDI_ERROR; }

// ===== HLS (0..240) =====

namespace {
constexpr int HLSMAX = 240;
constexpr int RGBMAX = 255;
// The hue reported for greys, which have none: 160. Their saturation is 0, and ColorHLSToRGB then
// ignores the hue.
constexpr int UNDEFINED_HUE = HLSMAX * 2 / 3;

// Gives one channel for a hue on a circle of 240 steps. The value climbs from n1 to n2 over the
// first 40 steps, holds until 120, falls back by 160 and stays at n1. Adding 20 before dividing by
// 40 rounds.
int HueToRgb(int n1, int n2, int hue)
{
    // The callers shift the hue by a third of the circle either way, so it is brought back into
    // range first.
    if (hue < 0)
        hue += HLSMAX;
    if (hue > HLSMAX)
        hue -= HLSMAX;
    if (hue < HLSMAX / 6)
        return n1 + (((n2 - n1) * hue + (HLSMAX / 12)) / (HLSMAX / 6));
    if (hue < HLSMAX / 2)
        return n2;
    if (hue < (HLSMAX * 2) / 3)
        return n1 + (((n2 - n1) * (((HLSMAX * 2) / 3) - hue) + (HLSMAX / 12)) / (HLSMAX / 6));
    return n1;
}
} // namespace

// Each argument runs from 0 to 240. Without saturation the result is a grey taken from the
// luminance: 120 gives 120 * 255 / 240 = 127.
COLORREF ColorHLSToRGB(WORD hue, WORD lum, WORD sat)
{
    int h = hue, l = lum, s = sat;
    int r, g, b;
    if (s == 0) {
        r = g = b = (l * RGBMAX) / HLSMAX;
    } else {
        int m2 =
            l <= HLSMAX / 2 ? (l * (HLSMAX + s) + (HLSMAX / 2)) / HLSMAX : l + s - ((l * s) + (HLSMAX / 2)) / HLSMAX;
        // m1 and m2 are the lowest and highest channel levels, placed evenly around l. Pure red
        // has l = 120 and s = 240, giving m2 = 240 and m1 = 0.
        int m1 = 2 * l - m2;
        // Red, green and blue read the same curve a third of the circle apart. For hue 0, red
        // looks at 80 and gets the top level, while green at 0 and blue at 160 get the bottom.
        r = (HueToRgb(m1, m2, h + (HLSMAX / 3)) * RGBMAX + (HLSMAX / 2)) / HLSMAX;
        g = (HueToRgb(m1, m2, h) * RGBMAX + (HLSMAX / 2)) / HLSMAX;
        b = (HueToRgb(m1, m2, h - (HLSMAX / 3)) * RGBMAX + (HLSMAX / 2)) / HLSMAX;
    }
    return RGB(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
}

// The inverse of ColorHLSToRGB, within rounding: grey 128 gives luminance 120, which converts back
// to 127. Each output pointer may be null if its value is not wanted.
void ColorRGBToHLS(COLORREF rgb, WORD* hue, WORD* lum, WORD* sat)
{
    int R = GetRValue(rgb), G = GetGValue(rgb), B = GetBValue(rgb);
    int cMax = std::max({R, G, B}), cMin = std::min({R, G, B});
    int L = (((cMax + cMin) * HLSMAX) + RGBMAX) / (2 * RGBMAX);
    int H, S;
    // Greys are split off because the formulas below divide by the difference between the largest
    // and smallest channel.
    if (cMax == cMin) {
        S = 0;
        H = UNDEFINED_HUE;
    } else {
        // Saturation is relative to the widest spread possible at this luminance, which shrinks
        // towards both black and white, hence two divisors.
        if (L <= HLSMAX / 2)
            S = (((cMax - cMin) * HLSMAX) + ((cMax + cMin) / 2)) / (cMax + cMin);
        else
            S = (((cMax - cMin) * HLSMAX) + ((2 * RGBMAX - cMax - cMin) / 2)) / (2 * RGBMAX - cMax - cMin);
        int Rd = (((cMax - R) * (HLSMAX / 6)) + ((cMax - cMin) / 2)) / (cMax - cMin);
        int Gd = (((cMax - G) * (HLSMAX / 6)) + ((cMax - cMin) / 2)) / (cMax - cMin);
        int Bd = (((cMax - B) * (HLSMAX / 6)) + ((cMax - cMin) / 2)) / (cMax - cMin);
        // The strongest channel fixes the base hue: red 0, green 80, blue 160. The other two shift
        // it by up to 40 either way.
        if (R == cMax)
            H = Bd - Gd;
        else if (G == cMax)
            H = (HLSMAX / 3) + Rd - Bd;
        else
            H = ((2 * HLSMAX) / 3) + Gd - Rd;
        // Reds leaning towards blue come out negative: RGB(255, 0, 128) gives 20 - 40 = -20, which
        // wraps to 220.
        if (H < 0)
            H += HLSMAX;
        if (H > HLSMAX)
            H -= HLSMAX;
    }
    if (hue)
        *hue = static_cast<WORD>(H);
    if (lum)
        *lum = static_cast<WORD>(L);
    if (sat)
        *sat = static_cast<WORD>(S);
}

// ===== Qt seam =====

namespace gdi {

// Moves the sequence that both tables draw from, so it affects the ids of later objects and DCs
// alike.
void testing::SkipHandleIdsTo(std::uint32_t next) noexcept { g_ids.SkipTo(next); }

// Wraps a painter that belongs to the caller. The DC does not end or delete it, so the painter
// must stay active while the DC is drawn on. No bitmap is selected, and SelectObject refuses one
// here.
HDC CreatePainterDC(QPainter* painter, int width, int height)
{
    if (!painter)
        return nullptr;
    auto dc = std::make_unique<DeviceContext>();
    dc->external = painter;
    dc->width = width;
    dc->height = height;
    return AddDc(std::move(dc));
}

// Gives Qt code the painter behind a DC, with the DC's clip applied. For a memory DC the pointer
// is good until the painter is closed, which selecting a bitmap, GetPixel, blitting from the DC or
// BitmapToImage will do.
QPainter* PainterOf(HDC h)
{
    DeviceContext* dc = Dc(h);
    return dc ? Painter(dc) : nullptr;
}

QImage BitmapToImage(HBITMAP bmp)
{
    GdiObject* o = Obj(bmp, Kind::Bitmap);
    if (!o)
        return {};
    // A bitmap being drawn into must be flushed first.
    {
        std::lock_guard lk(g_lock);
        // A bitmap knows how often it is selected but not where, so the DCs are searched for
        // painters that still work on it.
        for (const auto& [id, dc] : g_dcs.Snapshot())
            if (dc->s.bitmap == bmp)
                EndPainter(dc.get());
    }
    return PictureOf(o->bmp);
}

// Makes a top-down 32-bit DIB section from a Qt image, or null for a null image or one beyond
// NewBitmap's size limit. The pixels are stored premultiplied, as PictureOf expects them.
HBITMAP ImageToBitmap(const QImage& image)
{
    if (image.isNull())
        return nullptr;
    QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto o = NewBitmap(src.width(), src.height(), 32, true, false);
    if (!o)
        return nullptr;
    for (int y = 0; y < src.height(); ++y)
        std::memcpy(o->bmp.bits.get() + static_cast<size_t>(y) * o->bmp.stride, src.constScanLine(y), src.width() * 4);
    return AddObject(std::move(o));
}

QColor ToQColor(COLORREF c) { return Q(c); }
COLORREF FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// False means that there is nothing to paint with: a null brush or a handle that is not a brush.
// In that case *color is not written.
bool GetBrushColor(HBRUSH brush, COLORREF* color)
{
    GdiObject* o = Obj(brush, Kind::Brush);
    if (!o || o->style == BS_NULL)
        return false;
    if (color)
        *color = o->color;
    return true;
}

// Takes the height as device pixels, since no DC is involved. An unknown handle gives the default
// font at 12 pixels.
QFont ToQFont(HFONT font)
{
    GdiObject* o = Obj(font, Kind::Font);
    LOGFONTW lf = o ? o->lf : LOGFONTW{};
    return FontOf(lf, lf.lfHeight);
}

HFONT FromQFont(const QFont& f)
{
    LOGFONTW lf{};
    // A font sized in points reports a pixel size of -1, so the points are converted at 96 dpi: 9
    // points give 12. The minus sign marks an em height, which FontOf turns back into the same
    // pixel size.
    lf.lfHeight = f.pixelSize() > 0 ? -f.pixelSize() : -static_cast<LONG>(std::lround(f.pointSizeF() * 96 / 72));
    lf.lfWeight = f.weight();
    lf.lfItalic = f.italic();
    lf.lfUnderline = f.underline();
    lf.lfStrikeOut = f.strikeOut();
    std::u16string face = f.family().toStdU16String();
    for (size_t i = 0; i < face.size() && i < LF_FACESIZE - 1; ++i)
        lf.lfFaceName[i] = face[i];
    return CreateFontIndirectW(&lf);
}

void InstallFontSubstitutes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const QStringList sans{QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans")};
    for (const char* face : {"MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Microsoft Sans Serif", "Tahoma",
                             "Segoe UI", "Arial", "Helvetica"})
        QFont::insertSubstitutions(QString::fromLatin1(face), sans);
    QFont::insertSubstitutions(QStringLiteral("Verdana"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                               {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
    QFont::insertSubstitutions(QStringLiteral("Courier New"),
                               {QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
}

// Writes the bitmap in an image format that Qt knows by name. On failure out keeps its former
// content.
bool EncodeBitmap(HBITMAP bmp, const char* format, std::vector<BYTE>& out)
{
    GdiObject* o = Obj(bmp, Kind::Bitmap);
    if (!o || !format)
        return false;
    QImage img = BitmapToImage(bmp);
    // Alpha is kept for 32-bit DIB sections, the one kind where it has meaning; other bitmaps are
    // saved as opaque.
    if (!(o->bmp.dib && o->bmp.bpp == 32))
        img = img.convertToFormat(QImage::Format_RGB32);
    else
        img = img.convertToFormat(QImage::Format_ARGB32);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, format))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

// Lets Qt recognise the format from the data itself. The result is a 32-bit DIB section owned by
// the caller, or null if the data cannot be read.
HBITMAP DecodeImage(const BYTE* data, std::size_t size)
{
    // Qt is given the length as an int, so longer data is refused before the cast.
    if (!data || size == 0 || size > 0x7FFFFFFF)
        return nullptr;
    QImage img;
    if (!img.loadFromData(data, static_cast<int>(size)))
        return nullptr;
    return ImageToBitmap(img);
}

} // namespace gdi
