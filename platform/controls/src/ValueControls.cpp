// The knob and the fader: a 32-bit value in [minimum, maximum], shown as
// value x 10^exponent with a unit. The user's new value raises event 1; a value
// set through the interface is only shown.
#include "HarmolithControls.h"
#include "HarmolithControls_events.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>

#include "ControlBase.h"
#include "gdi/qtbridge.h"

namespace controls {

// "-15.5 dB" for -155 with exponent -1.
QString FormatScaled(long long value, int exponent, std::u16string_view unit)
{
    // The value is scaled in integer arithmetic, so no floating-point noise reaches the text. A
    // 32-bit value times 10^9, the largest exponent the controls accept, still fits in a long
    // long.
    QString t;
    if (exponent >= 0) {
        long long v = value;
        for (int i = 0; i < exponent; ++i)
            v *= 10;
        t = QString::number(v);
    } else {
        // A negative exponent splits the magnitude into whole and fractional digits: 155 with
        // exponent -1 gives div 10, then 15 and 5.
        long long div = 1;
        for (int i = 0; i < -exponent; ++i)
            div *= 10;
        // The sign is taken off and written separately, because the whole part alone can lose it:
        // -5 with exponent -2 has whole part 0 but must read "-0.05". The fraction is padded with
        // zeros to -exponent digits, or that value would read "-0.5".
        long long a = value < 0 ? -value : value;
        t = QString("%1%2.%3").arg(value < 0 ? "-" : "").arg(a / div).arg(a % div, -exponent, 10, QChar('0'));
    }
    return unit.empty() ? t : t + QStringLiteral(" ") + ToQString(unit);
}

// Holds the value, its range and the input handling for both controls. T is the concrete control
// and supplies JumpsToClick, ValueAt and DragValue, reached by static_cast and not by virtual
// calls. Interface setters go through Store and raise no event; mouse and keyboard input ends in
// Commit, which does. The rule kept throughout is min_ <= value_ <= max_, and every setter that
// moves one of the three restores it.
template <class T, const CLSID* pclsid, class Itf>
class CValueControl : public CControl<T, pclsid, &DIID__IValueEvents>,
                      public IDispatchImpl<Itf>,
                      public IConnectionPointContainerImpl<T>,
                      public CProxy_IValueEvents<T> {
public:
    using Base = CControl<T, pclsid, &DIID__IValueEvents>;
    using Base::lock_;
    using Base::Store;

    STDMETHOD(SetUnit)(BSTR unit) override
    {
        // The text is converted and measured before Store, so a unit over 64 UTF-16 units is
        // refused and the old one stays.
        std::u16string u = FromBstr(unit);
        if (u.size() > 64)
            return E_INVALIDARG;
        return Store([&] { unit_ = u; });
    }
    STDMETHOD(SetMaximum)(LONG v) override
    {
        // The newest bound wins: the other bound is pushed along and not refused. With range 0 to
        // 100 and value 50, a maximum of -5 makes all three -5. min_ must be lowered before the
        // clamp, since std::clamp needs its low bound not above its high one.
        return Store([&] {
            max_ = v;
            min_ = std::min(min_, v);
            value_ = std::clamp(value_, min_, max_);
        });
    }
    STDMETHOD(SetMinimum)(LONG v) override
    {
        // Mirror of SetMaximum: a minimum above max_ raises max_ with it, again before the clamp.
        return Store([&] {
            min_ = v;
            max_ = std::max(max_, v);
            value_ = std::clamp(value_, min_, max_);
        });
    }
    STDMETHOD(SetExponent)(LONG e) override
    {
        // The limit keeps FormatScaled's powers of ten within a long long.
        if (e < -9 || e > 9)
            return E_INVALIDARG;
        return Store([&] { exponent_ = e; });
    }
    STDMETHOD(GetMaximum)(LONG* v) override { return Read(v, max_); }
    STDMETHOD(GetMinimum)(LONG* v) override { return Read(v, min_); }
    STDMETHOD(SetBackColor)(OLE_COLOR c) override
    {
        this->SetBack(c & 0xFFFFFF);
        this->RequestRepaint();
        return S_OK;
    }
    STDMETHOD(GetText)(BSTR* text) override
    {
        if (!text)
            return E_POINTER;
        std::lock_guard g(lock_);
        *text = AllocBstr(FormatScaled(value_, exponent_, unit_).toStdU16String());
        return S_OK;
    }
    STDMETHOD(GetValue)(LONG* v) override { return Read(v, value_); }
    STDMETHOD(SetValue)(LONG v) override
    {
        // A value out of range is clamped and not refused, so a caller that needs the value in
        // effect must read it back.
        return Store([&] { value_ = std::clamp(v, min_, max_); });
    }

protected:
    // The field comes in by reference so that it is read here, under lock_; passed by value, it
    // would be read at the call, before the lock is taken.
    HRESULT Read(LONG* out, const LONG& v)
    {
        if (!out)
            return E_POINTER;
        std::lock_guard g(lock_);
        *out = v;
        return S_OK;
    }
    // Takes one named start-up parameter; names not handled here go to ControlWindow. Parameters
    // may come in any order, so Min, Max and Value are not compared with each other until
    // InitDone.
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        long long n = 0;
        if (SameName(name, u"Min") || SameName(name, u"Max") || SameName(name, u"Value") || SameName(name, u"Step")) {
            // The limits lie inside the range of a 32-bit LONG, so the cast below cannot change
            // the number.
            if (!ParseInitInt(value, -2000000000, 2000000000, n))
                return InitResult::BadValue;
            (SameName(name, u"Min")     ? min_
             : SameName(name, u"Max")   ? max_
             : SameName(name, u"Value") ? value_
                                        : step_) = static_cast<LONG>(n);
            return InitResult::Applied;
        }
        if (SameName(name, u"Exponent"))
            return InitInt(value, -9, 9, exponent_);
        if (SameName(name, u"Unit"))
            return ParseInitText(value, unit_) && unit_.size() <= 64 ? InitResult::Applied : InitResult::BadValue;
        if (SameName(name, u"Caption"))
            return InitText(value, caption_);
        if (SameName(name, u"Orientation"))
            return ParseInitOrientation(value, vertical_) ? InitResult::Applied : InitResult::BadValue;
        if (SameName(name, u"ForeColor"))
            return InitColor(value, fore_);
        if (SameName(name, u"TrackColor"))
            return InitColor(value, track_);
        return ControlWindow::ApplyInit(name, value);
    }
    // Settles the parameters together once they are in. Min 200 with the default Max of 100 is
    // reported and the range returns to 0 to 100; a step of zero or less becomes 1. A Value out of
    // range is clamped without a report, and that comes last because it needs a valid range.
    void InitDone(std::vector<std::u16string>& problems) override
    {
        if (min_ > max_) {
            problems.push_back(u"Min above Max");
            min_ = 0;
            max_ = 100;
        }
        if (step_ <= 0) {
            problems.push_back(u"Step");
            step_ = 1;
        }
        value_ = std::clamp(value_, min_, max_);
    }
    // Turns input into a target value and hands it to Commit. Returning true means the message is
    // handled; false leaves it to the caller, as for keys without a meaning here.
    bool Message(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        // Starts as the current value, so a message that doesn't move it ends in a Commit that
        // changes nothing. The lock is held just for the copy, since Commit takes it again.
        LONG target;
        {
            std::lock_guard g(lock_);
            target = value_;
        }
        switch (msg) {
        // Without this a dialog would use the arrow keys to move the focus between controls.
        case WM_GETDLGCODE: result = DLGC_WANTARROWS; return true;
        case WM_LBUTTONDOWN:
            SetFocus(this->Hwnd());
            // Capture keeps the mouse messages coming when the pointer leaves the window during a
            // drag.
            SetCapture(this->Hwnd());
            dragging_ = true;
            downX_ = GET_X_LPARAM(lp);
            downY_ = GET_Y_LPARAM(lp);
            // Drags are measured from this press, not from the previous move, so rounding does not
            // add up over many small moves.
            downValue_ = target;
            if (static_cast<T*>(this)->JumpsToClick()) {
                std::lock_guard g(lock_);
                target = static_cast<T*>(this)->ValueAt(downX_, downY_);
            }
            break;
        case WM_MOUSEMOVE:
            if (!dragging_)
                return true;
            {
                std::lock_guard g(lock_);
                target =
                    static_cast<T*>(this)->DragValue(downValue_, GET_X_LPARAM(lp) - downX_, GET_Y_LPARAM(lp) - downY_,
                                                     GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            }
            break;
        case WM_LBUTTONUP:
            dragging_ = false;
            if (GetCapture() == this->Hwnd())
                ReleaseCapture();
            return true;
        case WM_MOUSEWHEEL: {
            int notches = GET_WHEEL_DELTA_WPARAM(wp) / 120;
            // Two notches with a step of 5 move the value by 10; turning the wheel the other way
            // gives negative notches.
            target = Add(target, static_cast<long long>(notches) * step_);
            break;
        }
        case WM_KEYDOWN:
            switch (wp) {
            case VK_UP:
            case VK_RIGHT: target = Add(target, step_); break;
            case VK_DOWN:
            case VK_LEFT: target = Add(target, -static_cast<long long>(step_)); break;
            case VK_PRIOR: target = Add(target, 10LL * step_); break;
            case VK_NEXT: target = Add(target, -10LL * step_); break;
            case VK_HOME: target = min_; break;
            case VK_END: target = max_; break;
            default: return false;
            }
            break;
        default: return false;
        }
        Commit(target);
        return true;
    }
    // The sum is formed in 64 bits and clamped before it is narrowed, so a step near the 32-bit
    // limits cannot wrap. With range 0 to 100, 95 plus 10 gives 100.
    LONG Add(LONG v, long long delta) const { return static_cast<LONG>(std::clamp<long long>(v + delta, min_, max_)); }
    // The user's value: clamped, shown, and reported when it changed.
    void Commit(LONG v)
    {
        bool changed;
        {
            std::lock_guard g(lock_);
            v = std::clamp(v, min_, max_);
            changed = v != value_;
            value_ = v;
        }
        // The event is raised after the lock scope has ended, because a handler may call back into
        // GetValue or SetValue, which take lock_. Pushing against a limit leaves the value
        // unchanged and raises nothing.
        if (changed) {
            this->RequestRepaint();
            this->Fire_ValueChanged(v);
        }
    }
    double Fraction() const
    {
        // An empty range gives 0 instead of a division by zero. The differences are taken as
        // doubles because max_ - min_ can exceed 32 bits.
        return max_ > min_ ? (static_cast<double>(value_) - min_) / (static_cast<double>(max_) - min_) : 0.0;
    }
    LONG FromFraction(double f) const
    {
        // Positions beyond either end count as that end. In a range of -50 to 50, 0.25 gives -25.
        f = std::clamp(f, 0.0, 1.0);
        return static_cast<LONG>(std::llround(min_ + f * (static_cast<double>(max_) - min_)));
    }

    LONG min_ = 0, max_ = 100, value_ = 0, exponent_ = 0, step_ = 1;
    bool vertical_ = true;
    COLORREF fore_ = RGB(255, 255, 255);
    // The fader's groove; a host on a dark background gives it a lighter one.
    COLORREF track_ = RGB(40, 50, 70);
    std::u16string unit_, caption_;
    bool dragging_ = false;
    int downX_ = 0, downY_ = 0;
    LONG downValue_ = 0;
};

class CKnob : public CValueControl<CKnob, &CLSID_Knob, IKnobControl> {
public:
    BEGIN_COM_MAP(CKnob)
    COM_INTERFACE_ENTRY(IKnobControl)
    COM_INTERFACE_ENTRY2(IDispatch, IKnobControl)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CKnob)
    CONNECTION_POINT_ENTRY(DIID__IValueEvents)
    END_CONNECTION_POINT_MAP()

    bool JumpsToClick() const { return false; }
    // Message calls this inside an ordinary if, so it must exist to compile even though
    // JumpsToClick returns false here.
    LONG ValueAt(int, int) const { return value_; }
    // Up raises the value: the whole range over 200 pixels.
    LONG DragValue(LONG start, int, int dy, int, int) const
    {
        // Screen y grows downward, hence the minus sign: from 30 in a range of 0 to 100, 50 pixels
        // up is dy -50 and gives 30 + 25 = 55.
        double range = static_cast<double>(max_) - min_;
        return static_cast<LONG>(std::clamp<double>(std::llround(start - dy * range / 200.0), min_, max_));
    }

protected:
    const char* KindName() const override { return "knob"; }
    void Paint(QPainter& p, const QRect& rc) override
    {
        std::lock_guard g(lock_);
        QFont f = p.font();
        f.setPixelSize(11);
        p.setFont(f);
        QFontMetrics fm(f);
        const int textH = fm.height();
        // The dial takes the smaller of the width and the height left above the text, but at least
        // 8 pixels so a tiny window still gets a valid circle.
        const int d = std::max(8, std::min(rc.width(), rc.height() - textH) - 4);
        QRectF dial(rc.center().x() - d / 2.0, 2, d, d);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(30, 40, 60), 1.5));
        p.setBrush(QColor(200, 210, 225));
        p.drawEllipse(dial);
        // 270 degrees of travel from lower left to lower right.
        const double angle = (225.0 - 270.0 * Fraction()) * M_PI / 180.0;
        QPointF c = dial.center();
        QPointF tip(c.x() + std::cos(angle) * d * 0.4, c.y() - std::sin(angle) * d * 0.4);
        p.setPen(QPen(QColor(200, 40, 40), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c, tip);
        p.setPen(gdi::ToQColor(fore_));
        p.drawText(QRect(rc.left(), rc.bottom() - textH, rc.width(), textH), Qt::AlignCenter,
                   FormatScaled(value_, exponent_, unit_));
    }
};

class CFader : public CValueControl<CFader, &CLSID_Fader, IFaderControl> {
public:
    BEGIN_COM_MAP(CFader)
    COM_INTERFACE_ENTRY(IFaderControl)
    COM_INTERFACE_ENTRY2(IDispatch, IFaderControl)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CFader)
    CONNECTION_POINT_ENTRY(DIID__IValueEvents)
    END_CONNECTION_POINT_MAP()

    // A press on the track moves the thumb there.
    bool JumpsToClick() const { return true; }
    LONG ValueAt(int x, int y) const
    {
        // Vertical tracks have the minimum at the bottom, horizontal ones at the left. For a track
        // from 6 to 180, y 93 gives 87 / 174 = 0.5, the middle of the range.
        auto [a, b] = Track();
        double f = vertical_ ? (b - static_cast<double>(y)) / std::max(1, b - a)
                             : (x - static_cast<double>(a)) / std::max(1, b - a);
        return FromFraction(f);
    }
    // The thumb follows the pointer itself, so the start value and the distances are not needed.
    LONG DragValue(LONG, int, int, int x, int y) const { return ValueAt(x, y); }

protected:
    const char* KindName() const override { return "fader"; }
    // The thumb's travel in pixels along the axis.
    std::pair<int, int> Track() const
    {
        QSize s = ClientSize();
        const int textH = 14;
        // The 6-pixel margin leaves room for half the thumb, which is 5 pixels, and the vertical
        // track also stops above the text. The lower limit of 7 keeps at least one pixel of
        // travel. A height of 200 gives 6 to 180.
        return vertical_ ? std::pair{6, std::max(7, s.height() - textH - 6)} : std::pair{6, std::max(7, s.width() - 6)};
    }
    void Paint(QPainter& p, const QRect& rc) override
    {
        std::lock_guard g(lock_);
        QFont f = p.font();
        f.setPixelSize(11);
        p.setFont(f);
        auto [a, b] = Track();
        p.setRenderHint(QPainter::Antialiasing);
        const QString text = FormatScaled(value_, exponent_, unit_);
        if (vertical_) {
            int x = rc.center().x();
            p.fillRect(QRect(x - 2, a, 4, b - a), gdi::ToQColor(track_));
            // The inverse of ValueAt, so the thumb is drawn where a press would choose the same
            // value, to within a pixel's rounding. Both must use the same Track.
            int y = b - static_cast<int>(std::lround(Fraction() * (b - a)));
            p.setPen(QColor(30, 40, 60));
            p.setBrush(QColor(210, 215, 225));
            p.drawRoundedRect(QRect(x - 10, y - 5, 20, 10), 2, 2);
            p.setPen(gdi::ToQColor(fore_));
            p.drawText(QRect(rc.left(), rc.bottom() - 14, rc.width(), 14), Qt::AlignCenter, text);
        } else {
            int y = rc.height() / 2 - 6;
            p.fillRect(QRect(a, y - 2, b - a, 4), gdi::ToQColor(track_));
            int x = a + static_cast<int>(std::lround(Fraction() * (b - a)));
            p.setPen(QColor(30, 40, 60));
            p.setBrush(QColor(210, 215, 225));
            p.drawRoundedRect(QRect(x - 5, y - 9, 10, 18), 2, 2);
            p.setPen(gdi::ToQColor(fore_));
            p.drawText(QRect(rc.left(), y + 10, rc.width(), 14), Qt::AlignCenter, text);
        }
    }
};

OBJECT_ENTRY_AUTO(CLSID_Knob, CKnob)
OBJECT_ENTRY_AUTO(CLSID_Fader, CFader)

} // namespace controls
