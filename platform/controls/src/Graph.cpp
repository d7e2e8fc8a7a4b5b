// The graph and curve editor: points in 0..1 on a plot, grid lines, and in
// editing mode (4) the user moves, inserts and deletes points. Point kinds: 0 a
// point of a curve the control draws itself through its neighbours of kind 0
// (shown only: never moved or deleted), 1 free, 3 moves horizontally only, 5
// vertically only (a curve's end points).
// Events: 1 moved (index, x, y), 2 deleted (index), 3 inserted (index, x, y),
// 4 selected (index), 5 draw (a device context over the control's painter,
// clipped to the plot, and the plot rectangle) after the control's own drawing.
// The user never takes the count outside the limits, and no event names an
// index outside the list.
#include "HarmolithControls.h"
#include "HarmolithControls_events.h"

#include <algorithm>
#include <cmath>

#include "ControlBase.h"
#include "gdi/qtbridge.h"

namespace controls {

namespace {

// Half the side of the square around a point, in pixels, that counts as a hit; it reaches past the
// 6-pixel marker, so a near miss still picks the point.
constexpr int kHit = 5;
// Bounds the list in both modes, which also keeps each index small enough for the SHORT that the
// events carry.
constexpr LONG kHardMaxPoints = 4096;
constexpr std::size_t kMaxGridLines = 256;

struct GraphPoint {
    float x, y;
    LONG kind;
};

// Must be tested before Unit: std::clamp hands a NaN back unchanged, and a NaN would then break
// the ordering tests and the pixel mapping.
bool Finite(float v) { return std::isfinite(v); }
float Unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

} // namespace

// Methods and mouse handlers work on the same list under lock_. The editing handlers change it
// inside an inner scope, keep the index and position in locals, and fire their event once that
// scope has ended, so host code doesn't run under the lock they took.
class CGraph : public CControl<CGraph, &CLSID_Graph, &DIID__IGraphEvents>,
               public IDispatchImpl<IGraphControl>,
               public IConnectionPointContainerImpl<CGraph>,
               public CProxy_IGraphEvents<CGraph> {
public:
    BEGIN_COM_MAP(CGraph)
    COM_INTERFACE_ENTRY(IGraphControl)
    COM_INTERFACE_ENTRY2(IDispatch, IGraphControl)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CGraph)
    CONNECTION_POINT_ENTRY(DIID__IGraphEvents)
    END_CONNECTION_POINT_MAP()

    STDMETHOD(GetPointCount)(LONG* n) override
    {
        if (!n)
            return E_POINTER;
        std::lock_guard g(lock_);
        *n = static_cast<LONG>(points_.size());
        return S_OK;
    }
    STDMETHOD(RemoveAllPoints)() override
    {
        return Store([&] {
            points_.clear();
            selected_ = -1;
            dragging_ = -1;
        });
    }
    STDMETHOD(AddPoint)(FLOAT x, FLOAT y, LONG kind) override
    {
        if (!Finite(x) || !Finite(y) || (kind != 0 && kind != 1 && kind != 3 && kind != 5))
            return E_INVALIDARG;
        std::lock_guard g(lock_);
        // The host is held to max_ only in editing mode. With the default limit of 128, the 129th
        // point is refused in mode 4 but accepted in mode 0, where only the hard cap applies.
        const LONG cap = mode_ == 4 ? std::min(max_, kHardMaxPoints) : kHardMaxPoints;
        if (static_cast<LONG>(points_.size()) >= cap)
            return E_FAIL;
        // Appended as given, with no sorting, so the order of the calls decides the indices and
        // whether the list counts as sorted later.
        points_.push_back({Unit(x), Unit(y), kind});
        RequestRepaint();
        return S_OK;
    }
    STDMETHOD(GetPoint)(LONG index, FLOAT* x, FLOAT* y, LONG* kind) override
    {
        if (!x || !y)
            return E_POINTER;
        std::lock_guard g(lock_);
        if (index < 0 || index >= static_cast<LONG>(points_.size()))
            return E_INVALIDARG;
        const GraphPoint& p = points_[static_cast<std::size_t>(index)];
        *x = p.x;
        *y = p.y;
        // The kind is optional: a null pointer skips it, while x and y are required.
        if (kind)
            *kind = p.kind;
        return S_OK;
    }
    STDMETHOD(SetPoint)(LONG index, FLOAT x, FLOAT y) override
    {
        if (!Finite(x) || !Finite(y))
            return E_INVALIDARG;
        std::lock_guard g(lock_);
        if (index < 0 || index >= static_cast<LONG>(points_.size()))
            return E_INVALIDARG;
        // A host's move ignores the point's kind and its neighbours and raises no event; it may
        // leave the list unsorted, which is why Sorted() is worked out anew at each use.
        points_[static_cast<std::size_t>(index)].x = Unit(x);
        points_[static_cast<std::size_t>(index)].y = Unit(y);
        RequestRepaint();
        return S_OK;
    }
    STDMETHOD(RemoveAllGridLines)() override
    {
        return Store([&] { grid_.clear(); });
    }
    STDMETHOD(AddGridLine)(FLOAT position, LONG horizontal) override
    {
        if (!Finite(position))
            return E_INVALIDARG;
        std::lock_guard g(lock_);
        if (grid_.size() >= kMaxGridLines)
            return E_FAIL;
        grid_.push_back({Unit(position), horizontal != 0});
        RequestRepaint();
        return S_OK;
    }
    STDMETHOD(SetMode)(LONG mode) override
    {
        if (mode != 0 && mode != 4)
            return E_INVALIDARG;
        return Store([&] {
            mode_ = mode;
            // Ends a drag in progress, so the next mouse move doesn't carry a point on under the
            // new mode.
            dragging_ = -1;
        });
    }
    STDMETHOD(GetMode)(LONG* mode) override { return ReadValue(mode, mode_); }
    STDMETHOD(SetPointLimits)(LONG mn, LONG mx) override
    {
        // Together these tests keep 0 <= min_ <= max_ <= kHardMaxPoints. Points already in the
        // list are not trimmed to a new maximum; the limits act on later additions and deletions.
        if (mn < 0 || mx < mn || mx > kHardMaxPoints)
            return E_INVALIDARG;
        return Store([&] {
            min_ = mn;
            max_ = mx;
        });
    }
    STDMETHOD(SetBackColor)(OLE_COLOR c) override
    {
        // The mask keeps the three colour bytes and drops the high byte. SetBack takes the lock
        // itself, so none is taken here.
        SetBack(c & 0xFFFFFF);
        RequestRepaint();
        return S_OK;
    }
    STDMETHOD(SetForeColor)(OLE_COLOR c) override
    {
        return Store([&] { fore_ = c & 0xFFFFFF; });
    }
    STDMETHOD(GetPlotRect)(LONG* l, LONG* t, LONG* r, LONG* b) override
    {
        if (!l || !t || !r || !b)
            return E_POINTER;
        // QRect's right() and bottom() are the last pixels inside, so one is added to give
        // exclusive edges in the manner of a Windows RECT. A client area of 200 by 100 gives 4, 4,
        // 196, 96.
        QRect pr = Plot();
        *l = pr.left();
        *t = pr.top();
        *r = pr.right() + 1;
        *b = pr.bottom() + 1;
        return S_OK;
    }

protected:
    const char* KindName() const override { return "graph"; }
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        long long n = 0;
        if (SameName(name, u"MinPoints") || SameName(name, u"MaxPoints")) {
            if (!ParseInitInt(value, 0, kHardMaxPoints, n))
                return InitResult::BadValue;
            (SameName(name, u"MinPoints") ? min_ : max_) = static_cast<LONG>(n);
            return InitResult::Applied;
        }
        if (SameName(name, u"Mode")) {
            // The range alone would let 1 to 3 through, so the two real modes are tested as well.
            if (!ParseInitInt(value, 0, 4, n) || (n != 0 && n != 4))
                return InitResult::BadValue;
            mode_ = static_cast<LONG>(n);
            return InitResult::Applied;
        }
        if (SameName(name, u"ForeColor"))
            return InitColor(value, fore_);
        return ControlWindow::ApplyInit(name, value);
    }
    void InitDone(std::vector<std::u16string>& problems) override
    {
        // The limits are compared only after the whole bag, since the names can come in any order:
        // a minimum of 200 read before a maximum of 300 would look wrong against the default 128.
        // A bad pair falls back to the defaults as a whole.
        if (min_ > max_) {
            problems.push_back(u"MinPoints above MaxPoints");
            min_ = 0;
            max_ = 128;
        }
    }

    QRect Plot() const
    {
        QSize s = ClientSize();
        // The 4-pixel margin leaves room for markers centred on the plot's edge. The floor of 1
        // keeps the rectangle valid in a window smaller than the margins.
        return QRect(4, 4, std::max(1, s.width() - 8), std::max(1, s.height() - 8));
    }
    QPointF ToPixel(const GraphPoint& p, const QRect& pr) const
    {
        // The y axis points up, so y is taken off the bottom. Scaling by width - 1 puts x = 1 on
        // the last pixel inside: with left 4 and width 192, that is 4 + 191 = 195.
        return QPointF(pr.left() + p.x * (pr.width() - 1), pr.bottom() - p.y * (pr.height() - 1));
    }
    void FromPixel(int x, int y, const QRect& pr, float& fx, float& fy) const
    {
        // Inverse of ToPixel. The divisor is at least 1 for a plot one pixel wide, and Unit pins a
        // mouse that was dragged outside the plot to its edge.
        fx = Unit(static_cast<float>(x - pr.left()) / std::max(1, pr.width() - 1));
        fy = Unit(static_cast<float>(pr.bottom() - y) / std::max(1, pr.height() - 1));
    }
    int HitTest(int x, int y) const
    {
        QRect pr = Plot();
        // Searched from the end because Paint draws later points over earlier ones, so the topmost
        // of overlapping markers is picked. Callers hold the lock.
        for (int i = static_cast<int>(points_.size()) - 1; i >= 0; --i) {
            QPointF p = ToPixel(points_[static_cast<std::size_t>(i)], pr);
            if (std::abs(p.x() - x) <= kHit && std::abs(p.y() - y) <= kHit)
                return i;
        }
        return -1;
    }
    bool Sorted() const
    {
        // Equal x values count as ordered, and so does a list of no points or one.
        for (std::size_t i = 1; i < points_.size(); ++i)
            if (points_[i].x < points_[i - 1].x)
                return false;
        return true;
    }

    bool Message(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        // These macros keep the sign, which matters while the mouse is captured: positions left of
        // or above the window are negative.
        const int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
        switch (msg) {
        case WM_GETDLGCODE: result = DLGC_WANTARROWS; return true;
        case WM_LBUTTONDOWN: return Press(x, y);
        // The first press of a double click on the empty plot has already inserted a point, so
        // this call normally finds that point under the mouse and does nothing.
        case WM_LBUTTONDBLCLK: return Insert(x, y);
        case WM_MOUSEMOVE: return Move(x, y, (wp & MK_LBUTTON) != 0);
        case WM_LBUTTONUP:
            dragging_ = -1;
            // Released only if this window holds the capture, so another window's capture is left
            // alone.
            if (GetCapture() == Hwnd())
                ReleaseCapture();
            return true;
        case WM_RBUTTONDOWN: {
            int i;
            {
                std::lock_guard g(lock_);
                i = HitTest(x, y);
            }
            // The lock was dropped after the hit test, so Delete checks the index again; -1 for a
            // miss is refused there too.
            return Delete(i);
        }
        case WM_KEYDOWN:
            if (wp == VK_DELETE) {
                int i;
                {
                    std::lock_guard g(lock_);
                    i = selected_;
                }
                return Delete(i);
            }
            return false;
        default: return false;
        }
    }
    // Picks the point under the mouse; on the empty plot, inserts one.
    bool Press(int x, int y)
    {
        // Takes the keyboard focus, without which the Delete key would not reach this window. This
        // happens in mode 0 as well, where the click has no other effect.
        SetFocus(Hwnd());
        int i;
        {
            std::lock_guard g(lock_);
            if (mode_ != 4)
                return true;
            i = HitTest(x, y);
            if (i >= 0) {
                // Any kind can be selected and start a drag; Move is where a kind-0 point is held
                // still.
                selected_ = dragging_ = i;
                // With the capture, moves and the button release still arrive when the mouse
                // leaves the window.
                SetCapture(Hwnd());
            }
        }
        if (i < 0)
            return Insert(x, y);
        RequestRepaint();
        Fire_PointSelected(static_cast<SHORT>(i));
        return true;
    }
    bool Insert(int x, int y)
    {
        int index;
        float fx, fy;
        {
            std::lock_guard g(lock_);
            // At the maximum, or over an existing point, the click is consumed without a change or
            // an event.
            if (mode_ != 4 || static_cast<LONG>(points_.size()) >= max_ || HitTest(x, y) >= 0)
                return true;
            FromPixel(x, y, Plot(), fx, fy);
            // Keep a curve's points in order along x; its end points stay the ends.
            index = static_cast<int>(points_.size());
            // Finds the first point strictly further right, so a new point goes after those with
            // the same x: with 0, 0.5 and 1, a click at 0.5 gets index 2. An unsorted list has no
            // such place and the point is appended.
            if (Sorted())
                for (std::size_t k = 0; k < points_.size(); ++k)
                    if (points_[k].x > fx) {
                        index = static_cast<int>(k);
                        break;
                    }
            // When both ends are of kind 5, nothing may be put outside them. With ends at 0.1 and
            // 0.9, a click at 0.95 yields index == size and is refused.
            if (Sorted() && !points_.empty() && (index == 0 || index == static_cast<int>(points_.size())) &&
                points_.front().kind == 5 && points_.back().kind == 5)
                return true;
            points_.insert(points_.begin() + index, GraphPoint{fx, fy, 1});
            // The new point is selected and being dragged at once, so the same press can go on to
            // position it.
            selected_ = dragging_ = index;
            SetCapture(Hwnd());
        }
        RequestRepaint();
        Fire_PointInserted(static_cast<SHORT>(index), fx, fy);
        return true;
    }
    bool Move(int x, int y, bool button)
    {
        int i;
        float fx, fy;
        {
            std::lock_guard g(lock_);
            // Needs the button still down, and an index that is still in the list.
            if (mode_ != 4 || dragging_ < 0 || !button || dragging_ >= static_cast<int>(points_.size()))
                return true;
            i = dragging_;
            GraphPoint& p = points_[static_cast<std::size_t>(i)];
            if (p.kind == 0)
                return true;
            FromPixel(x, y, Plot(), fx, fy);
            if (p.kind == 3)
                fy = p.y;
            if (p.kind == 5)
                fx = p.x;
            // A point of an ordered curve stays between its neighbours.
            if (Sorted()) {
                // With neighbours at 0.2 and 0.6, a mouse at 0.75 leaves the point at 0.6. The
                // order therefore survives every drag, and indices never change during one.
                if (i > 0)
                    fx = std::max(fx, points_[static_cast<std::size_t>(i - 1)].x);
                if (i + 1 < static_cast<int>(points_.size()))
                    fx = std::min(fx, points_[static_cast<std::size_t>(i + 1)].x);
            }
            // Skips the repaint and the event when clamping or a fixed axis leaves the point where
            // it was, as when a kind-5 point is pulled sideways.
            if (fx == p.x && fy == p.y)
                return true;
            p.x = fx;
            p.y = fy;
        }
        RequestRepaint();
        Fire_PointMoved(static_cast<SHORT>(i), fx, fy);
        return true;
    }
    bool Delete(int i)
    {
        {
            std::lock_guard g(lock_);
            // Deleting must leave at least min_ points: with a minimum of 2, the second last point
            // can't go. End points of kind 5 and shown points of kind 0 stay whatever the count.
            if (mode_ != 4 || i < 0 || i >= static_cast<int>(points_.size()) ||
                static_cast<LONG>(points_.size()) <= min_ || points_[static_cast<std::size_t>(i)].kind == 5 ||
                points_[static_cast<std::size_t>(i)].kind == 0)
                return true;
            points_.erase(points_.begin() + i);
            // Later points move down by one, so the stored indices would name the wrong point and
            // both are cleared.
            selected_ = -1;
            dragging_ = -1;
        }
        RequestRepaint();
        // The index is the one the point had before it was erased.
        Fire_PointDeleted(static_cast<SHORT>(i));
        return true;
    }

    void Paint(QPainter& p, const QRect&) override
    {
        QRect pr;
        {
            std::lock_guard g(lock_);
            // One rectangle serves the whole paint, so grid, curve, event and markers line up.
            pr = Plot();
            p.setPen(QPen(QColor(255, 255, 255, 60), 1, Qt::DotLine));
            for (const auto& [pos, horizontal] : grid_) {
                if (horizontal) {
                    int y = pr.bottom() - static_cast<int>(std::lround(pos * (pr.height() - 1)));
                    p.drawLine(pr.left(), y, pr.right(), y);
                } else {
                    int x = pr.left() + static_cast<int>(std::lround(pos * (pr.width() - 1)));
                    p.drawLine(x, pr.top(), x, pr.bottom());
                }
            }
            p.setPen(QColor(255, 255, 255, 120));
            p.setBrush(Qt::NoBrush);
            // A one-pixel pen draws a rectangle one pixel wider and higher than its size;
            // shrinking it keeps the frame inside the plot.
            p.drawRect(pr.adjusted(0, 0, -1, -1));
        }
        // The curve is drawn from a copy because the lock is not taken here across the draw event,
        // which runs host code. The markers below read points_ afresh and so show changes made by
        // the handler.
        std::vector<GraphPoint> shown;
        {
            std::lock_guard g(lock_);
            shown = points_;
        }
        // The page draws its curve over ours, inside the plot.
        p.save();
        p.setClipRect(pr);
        // Without a device context the curve and the draw event are skipped, but the markers are
        // still drawn.
        HDC dc = gdi::CreatePainterDC(&p, ClientSize().width(), ClientSize().height());
        if (dc) {
            IntersectClipRect(dc, pr.left(), pr.top(), pr.right() + 1, pr.bottom() + 1);
            DrawShownCurves(dc, shown, pr);
            Fire_Draw(static_cast<LONG>(reinterpret_cast<intptr_t>(dc)), static_cast<SHORT>(pr.left()),
                      static_cast<SHORT>(pr.top()), static_cast<SHORT>(pr.right() + 1),
                      static_cast<SHORT>(pr.bottom() + 1));
            // The context lives only as long as the event, so a handler can't keep it for later
            // drawing.
            DeleteDC(dc);
        }
        // Lifts the clip before the markers, which would otherwise be cut in half on the plot's
        // edge.
        p.restore();
        std::lock_guard g(lock_);
        if (mode_ == 4 || showPoints_) {
            p.setRenderHint(QPainter::Antialiasing);
            for (std::size_t i = 0; i < points_.size(); ++i) {
                QPointF c = ToPixel(points_[i], pr);
                p.setPen(QColor(20, 20, 20));
                p.setBrush(static_cast<int>(i) == selected_ ? QColor(255, 210, 60) : gdi::ToQColor(fore_));
                p.drawRect(QRectF(c.x() - 3, c.y() - 3, 6, 6));
            }
        }
    }

private:
    // Each run of consecutive kind-0 points as one line over the plot.
    static void DrawShownCurves(HDC dc, const std::vector<GraphPoint>& points, const QRect& pr)
    {
        // The bottom is exclusive here and reduced by one again below, so the curve lands on the
        // same pixels as ToPixel, rounded.
        const int left = pr.left(), bottom = pr.bottom() + 1;
        const int width = std::max(1, pr.width()), height = std::max(1, pr.height());
        HPEN pen = ::CreatePen(PS_SOLID, 2, RGB(248, 236, 156));
        // The old object is selected back at the end, because a pen can't be deleted properly
        // while a context still uses it.
        HGDIOBJ old = ::SelectObject(dc, pen);
        std::vector<POINT> line;
        auto flush = [&] {
            // A lone point makes no line and is dropped.
            if (line.size() >= 2)
                ::Polyline(dc, line.data(), static_cast<int>(line.size()));
            line.clear();
        };
        for (const GraphPoint& q : points) {
            // Any other kind splits the curve: kinds 0, 0, 1, 0, 0 give two lines that don't touch
            // the middle point.
            if (q.kind != 0) {
                flush();
                continue;
            }
            line.push_back({left + static_cast<LONG>(std::lround(q.x * static_cast<float>(width - 1))),
                            bottom - 1 - static_cast<LONG>(std::lround(q.y * static_cast<float>(height - 1)))});
        }
        // Draws the run that reaches the end of the list, which no other point has closed.
        flush();
        ::SelectObject(dc, old);
        ::DeleteObject(pen);
    }

    // The position in this vector is the index used by the methods and events.
    std::vector<GraphPoint> points_;
    // Position in 0..1 and whether the line is horizontal; horizontal positions count up from the
    // bottom.
    std::vector<std::pair<float, bool>> grid_;
    LONG mode_ = 0, min_ = 0, max_ = 128;
    // Indices into points_, -1 for none. They must be reset whenever points are removed.
    int selected_ = -1, dragging_ = -1;
    bool showPoints_ = false;
    COLORREF fore_ = RGB(240, 240, 240);
};

// Enters the class in ATL's object map, through which the module creates it by CLSID.
OBJECT_ENTRY_AUTO(CLSID_Graph, CGraph)

} // namespace controls
