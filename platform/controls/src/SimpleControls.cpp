// Small controls: the option control (option, check box or switch look; a click
// raises event 1 and leaves the state to the host), the self-toggling switch,
// the page title banner, the group frame and the toggle header.
#include "HarmolithControls.h"
#include "HarmolithControls_events.h"

#include <QFontMetrics>
#include <QPainterPath>
#include <QRegion>

#include "Buttons.h"
#include "ControlBase.h"
#include "gdi/qtbridge.h"

namespace controls {

namespace {

// Draws the mark for look 0 (option), 1 (check box) or any other value (switch) into a square box.
// The switch is twice as wide as the box, so callers must start their caption further right for
// it. Antialiasing, pen and brush stay changed on return, so callers set their own pen before
// drawing text.
void DrawCheck(QPainter& p, const QRect& box, int look, bool on)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 40, 60), 1.2));
    if (look == 0) { // option
        p.setBrush(Qt::white);
        p.drawEllipse(box);
        if (on) {
            p.setBrush(QColor(30, 60, 120));
            p.drawEllipse(box.adjusted(3, 3, -3, -3));
        }
    } else if (look == 1) { // check box
        p.setBrush(Qt::white);
        p.drawRect(box);
        if (on) {
            p.setPen(QPen(QColor(30, 60, 120), 2));
            p.drawLine(box.left() + 2, box.center().y(), box.center().x() - 1, box.bottom() - 2);
            p.drawLine(box.center().x() - 1, box.bottom() - 2, box.right() - 2, box.top() + 2);
        }
    } else { // switch
        QRect track(box.left(), box.top() + 1, box.width() * 2, box.height() - 2);
        p.setBrush(on ? QColor(60, 150, 80) : QColor(150, 155, 165));
        p.drawRoundedRect(track, track.height() / 2.0, track.height() / 2.0);
        p.setBrush(Qt::white);
        // The knob leaves one pixel of track around it. A 13 pixel box gives a track 26 wide and
        // 11 high and a knob of 9: it starts 1 pixel from the left edge when off and 16 when on.
        int d = track.height() - 2;
        p.drawEllipse(QRect(on ? track.right() - d : track.left() + 1, track.top() + 1, d, d));
    }
}

QFont SmallFont(QPainter& p, int px = 12, bool bold = false)
{
    // Works on a copy of the painter's font; the caller has to pass the result to setFont. Size
    // and weight are both overwritten, so nothing of an earlier call carries over.
    QFont f = p.font();
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

} // namespace

// ---- option control ----

class COptionControl : public CControl<COptionControl, &CLSID_OptionControl, &DIID__IClickEvents>,
                       public IDispatchImpl<IButtonState>,
                       public IDispatchImpl<IToggleControl>,
                       public IConnectionPointContainerImpl<COptionControl>,
                       public CProxy_IClickEvents<COptionControl> {
public:
    // Both dual interfaces derive from IDispatch, so the map has to say which one answers for it.
    // Callers that come through IDispatch reach IButtonState; IToggleControl has to be asked for
    // by its own id.
    BEGIN_COM_MAP(COptionControl)
    COM_INTERFACE_ENTRY(IButtonState)
    COM_INTERFACE_ENTRY2(IDispatch, IButtonState)
    COM_INTERFACE_ENTRY(IToggleControl)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(COptionControl)
    CONNECTION_POINT_ENTRY(DIID__IClickEvents)
    END_CONNECTION_POINT_MAP()

    STDMETHOD(SetCaption)(BSTR c) override { return StoreText(c, caption_); }
    STDMETHOD(GetCaption)(BSTR* c) override { return ReadText(c, caption_); }
    STDMETHOD(GetState)(VARIANT_BOOL* s) override { return ReadFlag(s, on_); }
    STDMETHOD(SetState)(VARIANT_BOOL s) override
    {
        // Raises no event, so a host can set the state from its click handler without starting
        // another round.
        return Store([&] { on_ = s != VARIANT_FALSE; });
    }
    // The toggle interface is a second door to the same flag: a state set through one interface is
    // read back through the other.
    STDMETHOD(SetToggleState)(VARIANT_BOOL s) override { return SetState(s); }
    STDMETHOD(GetToggleState)(VARIANT_BOOL* s) override { return GetState(s); }

protected:
    const char* KindName() const override { return "option control"; }
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        if (SameName(name, u"Caption"))
            return InitText(value, caption_);
        if (SameName(name, u"Checked"))
            return InitFlag(value, on_);
        if (SameName(name, u"Style")) {
            // An unknown word falls out of the loop as a bad value and leaves look_ as it was.
            for (auto [word, look] : {std::pair{u"Option", 0}, {u"Check", 1}, {u"Switch", 2}})
                if (SameName(value, word)) {
                    look_ = look;
                    return InitResult::Applied;
                }
            return InitResult::BadValue;
        }
        if (SameName(name, u"ForeColor"))
            return InitColor(value, fore_);
        return ControlWindow::ApplyInit(name, value);
    }
    bool Message(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        if (msg == WM_GETDLGCODE) {
            // Asks the dialog manager to pass character input to this window.
            result = DLGC_WANTCHARS;
            return true;
        }
        bool handled = false;
        // The tracker sees every other message and reports through its result when a click is
        // complete, while handled tells whether this message was used up. on_ is not touched here:
        // the mark changes only once the host calls SetState or SetToggleState.
        if (clicks_.Feed(Hwnd(), msg, wp, lp, true, handled))
            Fire_Clicked(); // the host decides the new state
        return handled;
    }
    void Paint(QPainter& p, const QRect& rc) override
    {
        std::lock_guard g(lock_);
        // The mark is at most 13 pixels and shrinks with a low control, leaving a pixel above and
        // below.
        const int s = std::min(13, rc.height() - 2);
        QRect box(rc.left() + 1, rc.top() + (rc.height() - s) / 2, s, s);
        DrawCheck(p, box, look_, on_);
        p.setFont(SmallFont(p));
        p.setPen(gdi::ToQColor(fore_));
        // Clears the mark: with s = 13 and rc starting at 0, the box ends at 13 and the text
        // starts at 19. A switch track reaches to 26, so its text starts at 34.
        int x = box.right() + (look_ == 2 ? s + 8 : 6);
        p.drawText(QRect(x, rc.top(), rc.right() - x, rc.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   ToQString(caption_));
    }

private:
    std::u16string caption_;
    bool on_ = false;
    int look_ = 1;
    COLORREF fore_ = RGB(255, 255, 255);
    ClickTracker clicks_;
};

// ---- switch and toggle header: controls that toggle themselves ----

template <class T, const CLSID* pclsid>
class CSelfToggle : public CControl<T, pclsid, &DIID__IToggleEvents>,
                    public IDispatchImpl<IToggleControl>,
                    public IDispatchImpl<ICaptionControl>,
                    public IConnectionPointContainerImpl<T>,
                    public CProxy_IToggleEvents<T> {
public:
    using Base = CControl<T, pclsid, &DIID__IToggleEvents>;
    using Base::lock_;
    using Base::ReadFlag;
    using Base::ReadText;
    using Base::Store;
    using Base::StoreText;

    // Stores the state without raising the toggle event; only a click in Message does that.
    STDMETHOD(SetToggleState)(VARIANT_BOOL s) override
    {
        return Store([&] { on_ = s != VARIANT_FALSE; });
    }
    STDMETHOD(GetToggleState)(VARIANT_BOOL* s) override { return ReadFlag(s, on_); }
    STDMETHOD(SetCaption)(BSTR c) override { return StoreText(c, caption_); }
    STDMETHOD(GetCaption)(BSTR* c) override { return ReadText(c, caption_); }

protected:
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        if (SameName(name, u"Caption"))
            return InitText(value, caption_);
        // Two names for one flag, accepted by the switch and the toggle header alike.
        if (SameName(name, u"On") || SameName(name, u"Open"))
            return InitFlag(value, on_);
        if (SameName(name, u"ForeColor"))
            return InitColor(value, fore_);
        return ControlWindow::ApplyInit(name, value);
    }
    bool Message(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        if (msg == WM_GETDLGCODE) {
            result = DLGC_WANTCHARS;
            return true;
        }
        bool handled = false;
        // Members of the base need this-> or a using declaration, because the base depends on the
        // template parameter and plain names are not looked up in it.
        if (clicks_.Feed(this->Hwnd(), msg, wp, lp, true, handled)) {
            bool now;
            {
                std::lock_guard g(lock_);
                on_ = !on_;
                // The new state is copied under the lock, so the event reports the result of this
                // click even if another thread sets on_ right afterwards. The lock is gone before
                // the event, as the host's handler may call back into the control.
                now = on_;
            }
            this->RequestRepaint();
            this->Fire_Toggled(now ? VARIANT_TRUE : VARIANT_FALSE);
        }
        return handled;
    }

    // Protected, not private: the derived classes read these fields in Paint, and the toggle
    // header sets its own text colour in its constructor.
    std::u16string caption_;
    bool on_ = false;
    COLORREF fore_ = RGB(255, 255, 255);
    ClickTracker clicks_;
};

// Adds only the COM map and the look to CSelfToggle; clicks, state and init values are handled
// there.
class CSwitch : public CSelfToggle<CSwitch, &CLSID_Switch> {
public:
    // IDispatch leads to IToggleControl here, while the toggle header leads it to ICaptionControl,
    // so late-bound callers see different methods on the two controls.
    BEGIN_COM_MAP(CSwitch)
    COM_INTERFACE_ENTRY(IToggleControl)
    COM_INTERFACE_ENTRY2(IDispatch, IToggleControl)
    COM_INTERFACE_ENTRY(ICaptionControl)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CSwitch)
    CONNECTION_POINT_ENTRY(DIID__IToggleEvents)
    END_CONNECTION_POINT_MAP()

protected:
    const char* KindName() const override { return "switch"; }
    void Paint(QPainter& p, const QRect& rc) override
    {
        std::lock_guard g(lock_);
        const int s = std::min(14, rc.height() - 2);
        DrawCheck(p, QRect(rc.left() + 1, rc.top() + (rc.height() - s) / 2, s, s), 2, on_);
        p.setFont(SmallFont(p));
        p.setPen(gdi::ToQColor(fore_));
        // Starts past the track, which is two box widths long: with s = 14 the track covers 1 to
        // 28 and the caption begins at 36.
        int x = rc.left() + 2 * s + 8;
        p.drawText(QRect(x, rc.top(), rc.right() - x, rc.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   ToQString(caption_));
    }
};

// Shares all click and state handling with the switch and differs in look. The whole control
// reacts to the click, not just the triangle; showing or hiding what lies under the header is left
// to the host, which learns of the change from the toggle event.
class CToggleHeader : public CSelfToggle<CToggleHeader, &CLSID_ToggleHeader> {
public:
    BEGIN_COM_MAP(CToggleHeader)
    COM_INTERFACE_ENTRY(ICaptionControl)
    COM_INTERFACE_ENTRY2(IDispatch, ICaptionControl)
    COM_INTERFACE_ENTRY(IToggleControl)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CToggleHeader)
    CONNECTION_POINT_ENTRY(DIID__IToggleEvents)
    END_CONNECTION_POINT_MAP()
    CToggleHeader() { fore_ = RGB(20, 40, 80); }

protected:
    const char* KindName() const override { return "toggle header"; }
    void Paint(QPainter& p, const QRect& rc) override
    {
        std::lock_guard g(lock_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(gdi::ToQColor(fore_));
        const double cy = rc.height() / 2.0;
        QPainterPath tri;
        // The closed form points right. Both triangles are centred on cy and end at x = 14 or
        // before, clear of the caption at 20.
        if (on_) { // open: pointing down
            tri.moveTo(4, cy - 3);
            tri.lineTo(14, cy - 3);
            tri.lineTo(9, cy + 3);
        } else {
            tri.moveTo(6, cy - 5);
            tri.lineTo(12, cy);
            tri.lineTo(6, cy + 5);
        }
        tri.closeSubpath();
        p.drawPath(tri);
        p.setFont(SmallFont(p, 12, true));
        p.setPen(gdi::ToQColor(fore_));
        p.drawText(QRect(20, 0, rc.width() - 20, rc.height()), Qt::AlignVCenter | Qt::AlignLeft, ToQString(caption_));
        p.setPen(QColor(150, 160, 180));
        p.drawLine(20, rc.bottom(), rc.right(), rc.bottom());
    }
};

// ---- page title and group frame ----

class CPageTitle : public CControl<CPageTitle, &CLSID_PageTitle, &DIID__IClickEvents>,
                   public IDispatchImpl<ITitleControl>,
                   public IDispatchImpl<ICaptionControl>,
                   public IConnectionPointContainerImpl<CPageTitle>,
                   public CProxy_IClickEvents<CPageTitle> {
public:
    // IDispatch is answered by ITitleControl; ICaptionControl has to be asked for by its own id.
    BEGIN_COM_MAP(CPageTitle)
    COM_INTERFACE_ENTRY(ITitleControl)
    COM_INTERFACE_ENTRY2(IDispatch, ITitleControl)
    COM_INTERFACE_ENTRY(ICaptionControl)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CPageTitle)
    CONNECTION_POINT_ENTRY(DIID__IClickEvents)
    END_CONNECTION_POINT_MAP()

    CPageTitle() { SetBack(RGB(24, 48, 88)); }

    // Title and caption are one text, title_, reached through two interfaces; ApplyInit likewise
    // accepts both names.
    STDMETHOD(SetTitle)(BSTR t) override { return SetCaption(t); }
    STDMETHOD(GetTitle)(BSTR* t) override { return GetCaption(t); }
    STDMETHOD(SetCaption)(BSTR c) override { return StoreText(c, title_); }
    STDMETHOD(GetCaption)(BSTR* c) override { return ReadText(c, title_); }
    STDMETHOD(SetBackColor)(OLE_COLOR c) override
    {
        SetBack(c & 0xFFFFFF);
        RequestRepaint();
        return S_OK;
    }
    STDMETHOD(SetForeColor)(OLE_COLOR c) override
    {
        return Store([&] { fore_ = c & 0xFFFFFF; });
    }

protected:
    const char* KindName() const override { return "page title"; }
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        if (SameName(name, u"Caption") || SameName(name, u"Title"))
            return InitText(value, title_);
        if (SameName(name, u"ForeColor"))
            return InitColor(value, fore_);
        return ControlWindow::ApplyInit(name, value);
    }
    // The help mark at the right end is what clicks.
    QRect HelpMark(const QRect& rc) const
    {
        // Message and Paint both use this rectangle, so the spot that clicks stays on the mark
        // that is drawn. In a control 400 wide and 30 high the mark is 18 pixels and covers 377 to
        // 394 across and 6 to 23 down.
        int s = std::min(rc.height() - 4, 18);
        return QRect(rc.right() - s - 4, rc.top() + (rc.height() - s) / 2, s, s);
    }
    bool Message(UINT msg, WPARAM wp, LPARAM lp, LRESULT&) override
    {
        if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP) {
            QSize s = ClientSize();
            QPoint pt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
            // A press or release off the mark ends a click in progress, so pressing on the mark
            // and letting go elsewhere raises nothing. This has to come before Feed, which is not
            // told where the mark is.
            if (!HelpMark(QRect(QPoint(0, 0), s)).contains(pt)) {
                clicks_.Cancel();
                // Gives the mouse back only if this window holds it, so another window's capture
                // is left alone.
                if (GetCapture() == Hwnd())
                    ReleaseCapture();
                return true;
            }
        }
        bool handled = false;
        if (clicks_.Feed(Hwnd(), msg, wp, lp, true, handled))
            Fire_Clicked();
        return handled;
    }
    void Paint(QPainter& p, const QRect& rc) override
    {
        std::lock_guard g(lock_);
        // Half the height, kept between 10 and 16 pixels: a 30 pixel banner gets 15, a 40 pixel
        // one gets 16.
        p.setFont(SmallFont(p, std::clamp(rc.height() / 2, 10, 16), true));
        p.setPen(gdi::ToQColor(fore_));
        // The 30 pixels on the right keep the title off the help mark, which takes up at most 18
        // plus its margin.
        p.drawText(rc.adjusted(8, 0, -30, 0), Qt::AlignVCenter | Qt::AlignLeft, ToQString(title_));
        QRect m = HelpMark(rc);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(gdi::ToQColor(fore_), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(m);
        p.setFont(SmallFont(p, m.height() - 4, true));
        p.drawText(m, Qt::AlignCenter, QStringLiteral("?"));
    }

private:
    std::u16string title_;
    COLORREF fore_ = RGB(255, 255, 255);
    ClickTracker clicks_;
};

// A frame without events or mouse handling of its own: it draws an outline with a caption set into
// the top edge and leaves the inside unfilled.
class CGroupFrame : public CControl<CGroupFrame, &CLSID_GroupFrame, nullptr>, public IDispatchImpl<ICaptionControl> {
public:
    BEGIN_COM_MAP(CGroupFrame)
    COM_INTERFACE_ENTRY(ICaptionControl)
    COM_INTERFACE_ENTRY2(IDispatch, ICaptionControl)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()

    STDMETHOD(SetCaption)(BSTR c) override { return StoreText(c, caption_); }
    STDMETHOD(GetCaption)(BSTR* c) override { return ReadText(c, caption_); }

protected:
    const char* KindName() const override { return "group frame"; }
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        if (SameName(name, u"Caption"))
            return InitText(value, caption_);
        if (SameName(name, u"ForeColor"))
            return InitColor(value, fore_);
        return ControlWindow::ApplyInit(name, value);
    }
    void Paint(QPainter& p, const QRect& rc) override
    {
        std::lock_guard g(lock_);
        QFont f = SmallFont(p, 12, true);
        p.setFont(f);
        QFontMetrics fm(f);
        // Puts the top edge at half the caption height, so the line would run through the middle
        // of the text.
        const int top = fm.height() / 2;
        const QString t = ToQString(caption_);
        // Without a caption the width is 0, so nothing is cut from the clip region and the frame
        // line stays closed.
        const QRect tr(10, 0, caption_.empty() ? 0 : fm.horizontalAdvance(t) + 8, fm.height());
        // The caption interrupts the frame line; nothing is filled.
        p.save();
        // Cuts the caption's rectangle out of the drawing area. It must be undone by restore
        // before the caption is drawn, or the text would be clipped away too.
        p.setClipRegion(QRegion(rc) - QRegion(tr));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 140), 1));
        p.setBrush(Qt::NoBrush);
        // The half pixel inset puts the one pixel line on pixel centres; on whole coordinates
        // antialiasing would smear it over two rows.
        p.drawRoundedRect(QRectF(rc.adjusted(0, top, -1, -1)).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.restore();
        if (!caption_.empty()) {
            p.setPen(gdi::ToQColor(fore_));
            p.drawText(tr, Qt::AlignCenter, t);
        }
    }

private:
    std::u16string caption_;
    COLORREF fore_ = RGB(255, 255, 255);
};

// Enters the concrete classes in the ATL object map. CSelfToggle is only a base and has no entry.
OBJECT_ENTRY_AUTO(CLSID_OptionControl, COptionControl)
OBJECT_ENTRY_AUTO(CLSID_Switch, CSwitch)
OBJECT_ENTRY_AUTO(CLSID_ToggleHeader, CToggleHeader)
OBJECT_ENTRY_AUTO(CLSID_PageTitle, CPageTitle)
OBJECT_ENTRY_AUTO(CLSID_GroupFrame, CGroupFrame)

} // namespace controls
