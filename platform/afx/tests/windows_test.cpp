// Window geometry, visibility, capture and notifications, sizing
// borders, and the list view's modes.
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

TEST(Windows, GeometryVisibilityCaptureAndNotifications)
{
    // Notes five kinds of message as they arrive, before the base class handles them, so the order
    // in the list is the order of arrival.
    struct Log : CWnd {
        std::vector<UINT> seen;
        LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override
        {
            if (msg == WM_SIZE || msg == WM_MOVE || msg == WM_SHOWWINDOW || msg == WM_ENABLE ||
                msg == WM_CAPTURECHANGED)
                seen.push_back(msg);
            return CWnd::WindowProc(msg, wp, lp);
        }
    } parent, child;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, u"p", WS_POPUP, CRect(0, 0, 200, 100), nullptr, 0));
    ASSERT_TRUE(child.CreateEx(0, nullptr, u"c", WS_CHILD, CRect(10, 10, 60, 40), &parent, 5));
    EXPECT_FALSE(child.IsWindowVisible());
    // Creating the window may already have sent some of these messages; the sequence checked below
    // starts at ShowWindow.
    child.seen.clear();
    child.ShowWindow(SW_SHOW);
    EXPECT_FALSE(child.IsWindowVisible()) << "its parent is still hidden";
    parent.ShowWindow(SW_SHOW);
    EXPECT_TRUE(child.IsWindowVisible());
    // The child was 50 by 30 at (10, 10), so both its place and its size change, and WM_MOVE is
    // expected ahead of WM_SIZE.
    child.MoveWindow(20, 15, 30, 30);
    CRect rc;
    child.GetClientRect(&rc);
    EXPECT_EQ(rc, CRect(0, 0, 30, 30));
    // SWP_NOSIZE makes the 30, 30 count for nothing. The child goes to (0, 0) of its parent, which
    // the coordinate check below relies on.
    child.SetWindowPos(nullptr, 0, 0, 30, 30, SWP_NOSIZE | SWP_NOZORDER); // moves only
    child.EnableWindow(FALSE);
    EXPECT_FALSE(child.IsWindowEnabled());
    // One WM_SHOWWINDOW stands for the child's own ShowWindow; showing the parent later adds none.
    // Then come move and size from MoveWindow, the single move from SetWindowPos, and the
    // disabling.
    EXPECT_EQ(child.seen, (std::vector<UINT>{WM_SHOWWINDOW, WM_MOVE, WM_SIZE, WM_MOVE, WM_ENABLE}));
    POINT p{0, 0};
    child.ClientToScreen(&p);
    // The child's origin goes to the screen and back into the parent. As the child now lies in the
    // parent's corner, the round trip must end at (0, 0).
    POINT q = p;
    parent.ScreenToClient(&q);
    EXPECT_EQ(q.x, 0);
    EXPECT_EQ(q.y, 0);

    // SetCapture returns the window that had the capture before, here none.
    EXPECT_EQ(SetCapture(child.m_hWnd), nullptr);
    EXPECT_EQ(GetCapture(), child.m_hWnd);
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(child.seen.back(), static_cast<UINT>(WM_CAPTURECHANGED));
    HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    EXPECT_NE(hand, nullptr);
    // The number 1 names no system cursor, and the answer is null rather than some default.
    EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCE(1)), nullptr);
    SetCursor(hand);
    EXPECT_EQ(GetCursor(), hand);
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    EXPECT_GT(GetSystemMetrics(SM_CXVSCROLL), 0);

    // Child enumeration in z-order.
    CWnd second;
    ASSERT_TRUE(second.CreateEx(0, nullptr, u"s", WS_CHILD, CRect(0, 0, 5, 5), &parent, 6));
    // The child created first is the first one found, and the one created later follows it.
    EXPECT_EQ(GetWindow(parent.m_hWnd, GW_CHILD), child.m_hWnd);
    EXPECT_EQ(GetWindow(child.m_hWnd, GW_HWNDNEXT), second.m_hWnd);
    EXPECT_EQ(GetParent(second.m_hWnd), parent.m_hWnd);
    // Destroying the parent takes its children along, so the child's object has to drop its handle
    // without a DestroyWindow call of its own.
    parent.DestroyWindow();
    EXPECT_EQ(child.m_hWnd, nullptr) << "the framework object lets go of a destroyed window";
}

TEST(Windows, OnlyWindowsWithASizingBorderCanBeResizedByTheUser)
{
    CWnd fixed, sizable;
    // The style has a caption but no WS_THICKFRAME, while WS_OVERLAPPEDWINDOW below includes it.
    // The rectangle from (10, 10) to (210, 110) is the 200 by 100 checked on the widget.
    ASSERT_TRUE(fixed.CreateEx(0, nullptr, u"fixed", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                               CRect(10, 10, 210, 110), nullptr, 0));
    ASSERT_TRUE(sizable.CreateEx(0, nullptr, u"sizable", WS_OVERLAPPEDWINDOW, CRect(10, 10, 210, 110), nullptr, 0));
    QWidget* f = afx::WidgetOf(fixed.m_hWnd);
    QWidget* s = afx::WidgetOf(sizable.m_hWnd);
    // What the window manager is told: a fixed window's smallest and largest size are its size.
    EXPECT_EQ(f->minimumSize(), QSize(200, 100));
    EXPECT_EQ(f->maximumSize(), QSize(200, 100));
    // QWIDGETSIZE_MAX is Qt's value for a widget without an upper limit.
    EXPECT_EQ(s->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // The program still sizes it, and the new size is kept fixed.
    fixed.MoveWindow(10, 10, 300, 150);
    CRect rc;
    fixed.GetClientRect(&rc);
    EXPECT_EQ(rc.Width(), 300);
    EXPECT_EQ(f->maximumSize(), QSize(300, 150));
    // SWP_NOMOVE makes the 0, 0 count for nothing, so the size alone changes, this time through
    // the other sizing call.
    fixed.SetWindowPos(nullptr, 0, 0, 250, 120, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(f->minimumSize(), QSize(250, 120));
    // Gaining or losing the border changes what the user may do.
    fixed.ModifyStyle(0, WS_THICKFRAME);
    EXPECT_EQ(f->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // Without the border the window is pinned at whatever size it has now, not at some earlier
    // one.
    sizable.ModifyStyle(WS_THICKFRAME, 0);
    EXPECT_EQ(s->maximumSize(), s->size());
    fixed.DestroyWindow();
    sizable.DestroyWindow();
}

// What a DC hands back on a selection is the wrapper of the object's kind, so the
// CFont* of SelectObject(CFont*) is a font's wrapper; the handle stays the caller's.
TEST(Gdi, SelectedObjectsComeBackAsWrappersOfTheirKind)
{
    CDC dc;
    ASSERT_TRUE(dc.CreateCompatibleDC(nullptr));
    CFont font1, font2;
    // Sizes are given in tenths of a point, so 90 is 9 points and 120 is 12.
    ASSERT_TRUE(font1.CreatePointFont(90, u"Sans"));
    ASSERT_TRUE(font2.CreatePointFont(120, u"Sans"));
    CPen pen1(PS_SOLID, 1, RGB(1, 2, 3)), pen2(PS_SOLID, 2, RGB(4, 5, 6));
    CBrush brush1(RGB(1, 2, 3)), brush2(RGB(4, 5, 6));
    CBitmap bitmap1, bitmap2;
    ASSERT_TRUE(bitmap1.CreateCompatibleBitmap(&dc, 4, 4));
    ASSERT_TRUE(bitmap2.CreateCompatibleBitmap(&dc, 4, 4));

    // The first selection returns the font the DC started with, which belongs to none of the
    // objects above. It is kept so that it can be put back at the end.
    CFont* oldFont = dc.SelectObject(&font1);
    ASSERT_NE(oldFont, nullptr);
    // The pointer is first turned into a CGdiObject*, so the dynamic_cast has to look at the real
    // type of the object. Straight from a CFont* the cast would succeed whatever the wrapper was.
    EXPECT_NE(dynamic_cast<CFont*>(static_cast<CGdiObject*>(oldFont)), nullptr);
    CFont* back = dc.SelectObject(&font2);
    EXPECT_NE(dynamic_cast<CFont*>(static_cast<CGdiObject*>(back)), nullptr);
    // The handles are compared and not the pointers, as the wrapper handed back may be another
    // object than font1.
    EXPECT_EQ(back->m_hObject, font1.m_hObject);
    // The pen that comes back here is the DC's first one and is kept for later. The one returned
    // by the next selection is pen1, whose kind is checked on the spot.
    CPen* oldPen = dc.SelectObject(&pen1);
    EXPECT_NE(dynamic_cast<CPen*>(static_cast<CGdiObject*>(dc.SelectObject(&pen2))), nullptr);
    CBrush* oldBrush = dc.SelectObject(&brush1);
    EXPECT_NE(dynamic_cast<CBrush*>(static_cast<CGdiObject*>(dc.SelectObject(&brush2))), nullptr);
    CBitmap* oldBitmap = dc.SelectObject(&bitmap1);
    CBitmap* backBitmap = dc.SelectObject(&bitmap2);
    EXPECT_NE(dynamic_cast<CBitmap*>(static_cast<CGdiObject*>(backBitmap)), nullptr);
    EXPECT_EQ(backBitmap->m_hObject, bitmap1.m_hObject);
    EXPECT_NE(dynamic_cast<CFont*>(dc.SelectStockObject(SYSTEM_FONT)), nullptr);

    // Putting the first objects back; the wrappers never delete what they wrap.
    dc.SelectObject(oldFont);
    dc.SelectObject(oldPen);
    dc.SelectObject(oldBrush);
    dc.SelectObject(oldBitmap);
    // After all the selecting the handles must still name live objects of their kind, which shows
    // that no wrapper has deleted them.
    EXPECT_EQ(::GetObjectType(font2.m_hObject), static_cast<DWORD>(OBJ_FONT));
    EXPECT_EQ(::GetObjectType(bitmap2.m_hObject), static_cast<DWORD>(OBJ_BITMAP));
    dc.DeleteDC();
}

// Icon, small-icon and list modes: the items of the report view, drawn with the
// image list of the mode's size, and clicked by position.
TEST(Controls, ListViewModesShowTheImageListOfTheirSize)
{
    // Makes a square of one colour inside a 2-pixel edge in the mask colour. A 48-pixel image has
    // 44 by 44 coloured pixels and a 16-pixel one 12 by 12, the figures the counts below are built
    // on.
    auto solid = [](int w, int h, QRgb rgb) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(QColor(255, 0, 255)); // the mask colour
        // The painter is a temporary that finishes at the end of this statement, so the image is
        // complete before it is converted.
        QPainter(&img).fillRect(2, 2, w - 4, h - 4, QColor(rgb));
        return gdi::ImageToBitmap(img);
    };
    HIMAGELIST large = ImageList_Create(48, 48, ILC_COLOR24 | ILC_MASK, 1, 1);
    HIMAGELIST small = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 1);
    HBITMAP blue = solid(48, 48, qRgb(0, 0, 255)), red = solid(16, 16, qRgb(255, 0, 0));
    // The return value is the index of the image added. Being 0 in both lists, it suits the items
    // below, which all use image 0 whatever the mode.
    ASSERT_EQ(ImageList_AddMasked(large, blue, RGB(255, 0, 255)), 0);
    ASSERT_EQ(ImageList_AddMasked(small, red, RGB(255, 0, 255)), 0);
    int cx = 0, cy = 0;
    EXPECT_TRUE(ImageList_GetIconSize(large, &cx, &cy));
    EXPECT_EQ(cx, 48);

    struct Parent : CWnd {
        std::vector<int> clicked;
        // NMITEMACTIVATE begins with the NMHDR, but the longer type may be read only once the code
        // says NM_CLICK. Returning TRUE marks the notification as handled.
        BOOL OnNotify(WPARAM, LPARAM lp, LRESULT* r) override
        {
            auto* hdr = reinterpret_cast<NMHDR*>(lp);
            if (hdr->code == NM_CLICK)
                clicked.push_back(reinterpret_cast<NMITEMACTIVATE*>(lp)->iItem);
            *r = 0;
            return TRUE;
        }
    } frame;
    ASSERT_TRUE(frame.CreateEx(0, nullptr, u"icons", WS_POPUP | WS_VISIBLE, CRect(0, 0, 320, 200), nullptr, 0));
    CListCtrl list;
    ASSERT_TRUE(list.Create(WC_LISTVIEW, u"", WS_CHILD | WS_VISIBLE | LVS_ICON, CRect(0, 0, 320, 200), &frame, 9));
    // Both lists are attached at once. The blue image is in the large one and the red in the small
    // one, so the colour on screen tells which list a mode draws from.
    list.SendMessage(LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(large));
    list.SendMessage(LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(small));
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(list.SendMessage(LVM_GETIMAGELIST, LVSIL_NORMAL)), large);
    for (int i = 0; i < 3; ++i) {
        std::u16string text = u"Take " + std::u16string(1, static_cast<char16_t>(u'1' + i));
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = i;
        item.iImage = 0;
        // pszText points into the local string, which lives until the call below has returned.
        item.pszText = text.data();
        ASSERT_EQ(list.SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), i);
    }
    QWidget* box = afx::WidgetOf(list.m_hWnd);
    // Finds the view in use among those inside the control. A mode change can bring up a different
    // one, so it is asked again after each ModifyStyle that is checked.
    auto shown = [&] {
        for (auto* v : box->findChildren<QAbstractItemView*>())
            if (v->isVisibleTo(box))
                return v;
        return static_cast<QAbstractItemView*>(nullptr);
    };
    // Counts pixels of exactly the two pure colours in a picture of the control. Scaled or blended
    // icons would change the figures, so the counts also show that the icons are drawn at their
    // own size.
    auto colours = [&] {
        QImage shot = box->grab().toImage();
        int blues = 0, reds = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                QRgb c = shot.pixel(x, y);
                blues += c == qRgb(0, 0, 255);
                reds += c == qRgb(255, 0, 0);
            }
        return std::pair{blues, reds};
    };
    // Icon mode: three large icons in a row, no small ones.
    auto* view = qobject_cast<QListView*>(shown());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->viewMode(), QListView::IconMode);
    EXPECT_EQ(view->iconSize(), QSize(48, 48));
    auto [blues, reds] = colours();
    // 3 * 44 * 44 is 5808: all three icons are fully in view and none is tinted by a selection.
    EXPECT_EQ(blues, 3 * 44 * 44);
    EXPECT_EQ(reds, 0);
    QRect second = view->visualRect(view->model()->index(1, 0));
    QRect first = view->visualRect(view->model()->index(0, 0));
    EXPECT_GT(second.left(), first.left());
    EXPECT_EQ(second.top(), first.top());
    QPoint c = second.center();
    // The middle of the second item is hit, so the parent should be told of item 1. The click is
    // sent to the control's own handle, with a position taken from the view inside it.
    list.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(c.x(), c.y()));

    // List mode: small icons in a column.
    list.ModifyStyle(LVS_TYPEMASK, LVS_LIST);
    view = qobject_cast<QListView*>(shown());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->viewMode(), QListView::ListMode);
    EXPECT_EQ(view->flow(), QListView::TopToBottom);
    std::tie(blues, reds) = colours();
    EXPECT_EQ(blues, 0);
    // 3 * 12 * 12 is 432 red pixels, and no blue is left once the large list is out of use.
    EXPECT_EQ(reds, 3 * 12 * 12);
    second = view->visualRect(view->model()->index(1, 0));
    first = view->visualRect(view->model()->index(0, 0));
    EXPECT_GT(second.top(), first.top());
    // The third item is hit this time, so a click counted from the icon mode cannot be mistaken
    // for this one.
    c = view->visualRect(view->model()->index(2, 0)).center();
    list.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(c.x(), c.y()));

    // Small-icon mode fills rows; the report view is the tree again.
    list.ModifyStyle(LVS_TYPEMASK, LVS_SMALLICON);
    EXPECT_EQ(qobject_cast<QListView*>(shown())->flow(), QListView::LeftToRight);
    list.ModifyStyle(LVS_TYPEMASK, LVS_REPORT);
    EXPECT_NE(qobject_cast<QTreeWidget*>(shown()), nullptr);
    // One entry for each click, in order: item 1 from icon mode and item 2 from list mode.
    // Changing modes must not report clicks of its own.
    EXPECT_EQ(frame.clicked, (std::vector<int>{1, 2}));
    // The picture is saved for people to look at, and just when the variable names a directory;
    // nothing is checked on it.
    if (const char* dir = std::getenv("HARMOLITH_SCREENSHOT_DIR")) {
        list.ModifyStyle(LVS_TYPEMASK, LVS_ICON);
        box->grab().save(QDir(dir).filePath(QStringLiteral("list_view_icons.png")));
    }
    // The window goes first, because its list control still refers to the image lists destroyed
    // below.
    frame.DestroyWindow();
    DeleteObject(blue);
    DeleteObject(red);
    ImageList_Destroy(large);
    ImageList_Destroy(small);
}

} // namespace
