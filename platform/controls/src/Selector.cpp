// The selector and step bar: a row of items (the wizard's steps), one of them
// selected. A click on an item selects it and raises event 1 with its 16-bit
// index; SelectItem through the interface raises nothing.
#include "HarmolithControls.h"
#include "HarmolithControls_events.h"

#include <QFontMetrics>

#include "ControlBase.h"
#include "Pictures.h"
#include "gdi/qtbridge.h"

namespace controls {

// Holds the item texts and one selected index, all guarded by lock_. Clicks and arrow keys both go
// through Choose, which checks the index, stores it and raises the event; SelectItem writes the
// index directly and so stays silent. ItemRect is the one source of geometry for painting and hit
// testing, so a layout change there moves both together.
class CSelector : public CControl<CSelector, &CLSID_Selector, &DIID__ISelectorEvents>,
                  public IDispatchImpl<ISelectorControl>,
                  public IConnectionPointContainerImpl<CSelector>,
                  public CProxy_ISelectorEvents<CSelector> {
public:
    BEGIN_COM_MAP(CSelector)
    COM_INTERFACE_ENTRY(ISelectorControl)
    COM_INTERFACE_ENTRY2(IDispatch, ISelectorControl)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CSelector)
    CONNECTION_POINT_ENTRY(DIID__ISelectorEvents)
    END_CONNECTION_POINT_MAP()

    static constexpr std::size_t kMaxItems = 256;

    STDMETHOD(SetText)(BSTR t) override
    {
        std::u16string s = FromBstr(t);
        if (s.size() > kMaxInitText)
            return E_INVALIDARG;
        return Store([&] { text_ = s; });
    }
    STDMETHOD(SetBackColor)(OLE_COLOR c) override
    {
        SetBack(c & 0xFFFFFF);
        RequestRepaint();
        return S_OK;
    }
    STDMETHOD(SetImage)(IStream* stream) override
    {
        // A null stream is a valid request: it removes the picture.
        if (!stream)
            return Store([&] { image_ = QImage(); });
        // Decoded into a local image first, so a stream that cannot be read leaves the current
        // picture in place.
        QImage img;
        if (!ReadBmpStream(stream, img))
            return E_FAIL;
        return Store([&] { image_ = img; });
    }
    STDMETHOD(AddItem)(BSTR item) override
    {
        std::u16string s = FromBstr(item);
        if (s.size() > kMaxInitText)
            return E_INVALIDARG;
        // The lock covers both the size check and the append, so calls from several threads cannot
        // push the list past kMaxItems.
        std::lock_guard g(lock_);
        if (items_.size() >= kMaxItems)
            return E_OUTOFMEMORY;
        items_.push_back(s);
        RequestRepaint();
        return S_OK;
    }
    STDMETHOD(SelectItem)(LONG index) override
    {
        std::lock_guard g(lock_);
        // -1 is accepted and clears the selection.
        if (index < -1 || index >= static_cast<LONG>(items_.size()))
            return E_INVALIDARG;
        selected_ = index;
        RequestRepaint();
        return S_OK;
    }
    STDMETHOD(GetItemCount)(LONG* n) override
    {
        if (!n)
            return E_POINTER;
        std::lock_guard g(lock_);
        *n = static_cast<LONG>(items_.size());
        return S_OK;
    }
    STDMETHOD(GetSelectedItem)(LONG* i) override { return ReadValue(i, selected_); }
    STDMETHOD(RemoveAllItems)() override
    {
        return Store([&] {
            items_.clear();
            // Reset together with the list, so the index never points at an item that is gone.
            selected_ = -1;
        });
    }

protected:
    const char* KindName() const override { return "selector"; }
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        std::u16string t;
        if (SameName(name, u"Items")) {
            // Items separated by '|'.
            if (!ParseInitText(value, t))
                return InitResult::BadValue;
            // Cleared only after the text has parsed, so a bad value keeps the old items.
            items_.clear();
            std::size_t start = 0;
            // The <= matters: after a trailing bar, start equals the size, and one more empty item
            // is added. "a|b|" gives "a", "b" and an empty item, and an empty text gives a single
            // empty item. Items past kMaxItems are dropped, and the value still counts as applied.
            while (start <= t.size() && items_.size() < kMaxItems) {
                std::size_t bar = t.find(u'|', start);
                items_.push_back(t.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start));
                if (bar == std::u16string::npos)
                    break;
                start = bar + 1;
            }
            return InitResult::Applied;
        }
        if (SameName(name, u"Text"))
            return InitText(value, text_);
        return ControlWindow::ApplyInit(name, value);
    }
    // Item rectangles: equal shares of the width, under the text line when there is one.
    QRect ItemRect(int i, const QRect& rc) const
    {
        // At least 1, so the divisions below hold for an empty list.
        const int n = std::max<int>(1, static_cast<int>(items_.size()));
        const int top = text_.empty() ? 0 : 18;
        // Left edges are computed from the full width, so rounding does not add up from item to
        // item. Width 100 with 3 items gives lefts 0, 33 and 66, each 33 wide; column 99 then
        // belongs to no item.
        return QRect(rc.left() + rc.width() * i / n, rc.top() + top, rc.width() / n, std::min(rc.height() - top, 26));
    }
    int ItemAt(int x, int y) const
    {
        // Expects lock_ to be held by the caller, as Message does. A point outside the items gives
        // -1, which Choose ignores.
        QRect rc(QPoint(0, 0), ClientSize());
        for (int i = 0; i < static_cast<int>(items_.size()); ++i)
            if (ItemRect(i, rc).contains(x, y))
                return i;
        return -1;
    }
    void Choose(int i)
    {
        {
            // The index is checked again here because the list may have changed since the caller
            // worked it out. The lock ends with this block, before the event, since the host's
            // handler may call back into this control.
            std::lock_guard g(lock_);
            if (i < 0 || i >= static_cast<int>(items_.size()))
                return;
            selected_ = i;
        }
        RequestRepaint();
        // The cast loses nothing: with at most kMaxItems entries the index stays below 256.
        Fire_ItemChosen(static_cast<SHORT>(i));
    }
    bool Message(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        switch (msg) {
        // Asks the dialog manager to pass the arrow keys here; otherwise it would use them to move
        // the focus between controls.
        case WM_GETDLGCODE: result = DLGC_WANTARROWS; return true;
        case WM_LBUTTONDOWN: {
            // Takes the focus so that the arrow keys work after a click.
            SetFocus(Hwnd());
            int i;
            {
                std::lock_guard g(lock_);
                i = ItemAt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            }
            Choose(i);
            return true;
        }
        case WM_KEYDOWN: {
            int i;
            {
                std::lock_guard g(lock_);
                i = selected_;
            }
            // With nothing selected, either arrow chooses item 0. Left on the first item chooses
            // it again and raises the event again, while right on the last item gives an index
            // past the end, which Choose drops without an event.
            if (wp == VK_LEFT)
                Choose(std::max(0, i - 1));
            else if (wp == VK_RIGHT)
                Choose(i + 1);
            else
                return false;
            return true;
        }
        default: return false;
        }
    }
    void Paint(QPainter& p, const QRect& rc) override
    {
        std::lock_guard g(lock_);
        // Drawn first and unscaled, so the text and the items lie on top of it.
        if (!image_.isNull())
            p.drawImage(rc.topLeft(), image_);
        QFont f = p.font();
        f.setPixelSize(12);
        p.setFont(f);
        QFontMetrics fm(f);
        if (!text_.empty()) {
            p.setPen(QColor(20, 40, 80));
            p.drawText(QRect(rc.left() + 4, rc.top(), rc.width() - 8, 18), Qt::AlignVCenter | Qt::AlignLeft,
                       ToQString(text_));
        }
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
            // The visible box is 2 pixels smaller on each side than the area ItemAt tests, so a
            // click in the narrow gap between two boxes still selects.
            QRect r = ItemRect(i, rc).adjusted(2, 2, -2, -2);
            bool sel = i == selected_;
            p.setPen(QColor(60, 80, 120));
            // Items that are not selected are filled with a translucent white, which lets the
            // picture show through.
            p.setBrush(sel ? QColor(36, 93, 157) : QColor(255, 255, 255, 90));
            p.drawRoundedRect(r, 4, 4);
            p.setPen(sel ? Qt::white : QColor(20, 40, 80));
            QString t = QString("%1. %2").arg(i + 1).arg(ToQString(items_[static_cast<std::size_t>(i)]));
            p.drawText(r, Qt::AlignCenter, fm.elidedText(t, Qt::ElideRight, r.width() - 6));
        }
    }

private:
    std::vector<std::u16string> items_;
    std::u16string text_;
    QImage image_;
    // Zero-based; -1 means that nothing is selected.
    LONG selected_ = -1;
};

// The bar gauge: two values on one bar (tenths of a decibel on the pages:
// the lower and upper end of a gain change), settable from any thread.
class CBarGauge : public CControl<CBarGauge, &CLSID_BarGauge, nullptr>, public IDispatchImpl<IBarGauge> {
public:
    BEGIN_COM_MAP(CBarGauge)
    COM_INTERFACE_ENTRY(IBarGauge)
    COM_INTERFACE_ENTRY2(IDispatch, IBarGauge)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()

    STDMETHOD(SetFirstValue)(LONG v) override
    {
        // Either value may be the larger one; they are kept as given, and Paint sorts them.
        return Store([&] { first_ = v; });
    }
    STDMETHOD(SetSecondValue)(LONG v) override
    {
        return Store([&] { second_ = v; });
    }
    STDMETHOD(SetRange)(LONG mn, LONG mx) override
    {
        // An empty range is refused because Paint divides by max_ - min_.
        if (mn >= mx)
            return E_INVALIDARG;
        return Store([&] {
            min_ = mn;
            max_ = mx;
        });
    }
    STDMETHOD(GetValues)(LONG* a, LONG* b) override
    {
        if (!a || !b)
            return E_POINTER;
        // Both values are read under one lock, so no setter can change one between the two reads.
        std::lock_guard g(lock_);
        *a = first_;
        *b = second_;
        return S_OK;
    }

protected:
    const char* KindName() const override { return "bar gauge"; }
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        long long n = 0;
        if (SameName(name, u"Min") || SameName(name, u"Max")) {
            if (!ParseInitInt(value, -2000000000, 2000000000, n))
                return InitResult::BadValue;
            (SameName(name, u"Min") ? min_ : max_) = static_cast<LONG>(n);
            return InitResult::Applied;
        }
        if (SameName(name, u"Orientation"))
            return ParseInitOrientation(value, vertical_) ? InitResult::Applied : InitResult::BadValue;
        return ControlWindow::ApplyInit(name, value);
    }
    void InitDone(std::vector<std::u16string>& problems) override
    {
        // Unlike the scale, equal bounds are rejected too, since Paint needs a range above zero.
        // The fallback is the same as the member defaults.
        if (min_ >= max_) {
            problems.push_back(u"Min not below Max");
            min_ = -300;
            max_ = 0;
        }
    }
    void Paint(QPainter& p, const QRect& rc) override
    {
        std::lock_guard g(lock_);
        auto frac = [&](LONG v) {
            // Widened to double before subtracting, because bounds near -2000000000 and 2000000000
            // would overflow a LONG. Values outside the range stop at its ends.
            return std::clamp((static_cast<double>(v) - min_) / (static_cast<double>(max_) - min_), 0.0, 1.0);
        };
        double a = frac(std::min(first_, second_)), b = frac(std::max(first_, second_));
        QRect track = rc.adjusted(1, 1, -1, -1);
        p.fillRect(track, QColor(20, 24, 32, 200));
        // A vertical bar grows upwards from the bottom. With the range -300 to 0, values -150 and
        // -75 give a = 0.5 and b = 0.75; on a 100 pixel track the bar starts 75 above the bottom
        // and is 25 high. Equal values still show as a one pixel line.
        QRect bar = vertical_ ? QRect(track.left(), track.bottom() - static_cast<int>(b * track.height()),
                                      track.width(), std::max(1, static_cast<int>((b - a) * track.height())))
                              : QRect(track.left() + static_cast<int>(a * track.width()), track.top(),
                                      std::max(1, static_cast<int>((b - a) * track.width())), track.height());
        p.fillRect(bar, QColor(230, 170, 40));
    }

private:
    LONG first_ = 0, second_ = 0, min_ = -300, max_ = 0;
    bool vertical_ = true;
};

// Enters both classes in the ATL object map, through which they can be created by class id.
OBJECT_ENTRY_AUTO(CLSID_Selector, CSelector)
OBJECT_ENTRY_AUTO(CLSID_BarGauge, CBarGauge)

} // namespace controls
