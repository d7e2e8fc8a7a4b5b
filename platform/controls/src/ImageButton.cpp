// The image button: a caption beside (or under) a BMP image on an optional
// colour; a click raises event 1. The pressed state is the host's to set.
#include "HarmolithControls.h"
#include "HarmolithControls_events.h"

#include <QFontMetrics>

#include "Buttons.h"
#include "ControlBase.h"
#include "Pictures.h"
#include "gdi/qtbridge.h"

namespace controls {

// Two separate things make the button look pressed: pressed_, set through the interface or init
// data, and a mouse or key press that clicks_ is following. A click raises the event but leaves
// pressed_ as it was.
class CImageButton : public CControl<CImageButton, &CLSID_ImageButton, &DIID__IClickEvents>,
                     public IDispatchImpl<IImageButton>,
                     public IDispatchImpl<IButtonState>,
                     public IConnectionPointContainerImpl<CImageButton>,
                     public CProxy_IClickEvents<CImageButton> {
public:
    BEGIN_COM_MAP(CImageButton)
    COM_INTERFACE_ENTRY(IImageButton)
    COM_INTERFACE_ENTRY2(IDispatch, IImageButton)
    COM_INTERFACE_ENTRY(IButtonState)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CImageButton)
    CONNECTION_POINT_ENTRY(DIID__IClickEvents)
    END_CONNECTION_POINT_MAP()

    // IImageButton and IButtonState
    STDMETHOD(SetCaption)(BSTR caption) override
    {
        std::u16string c = FromBstr(caption);
        // A caption that is too long is cut here rather than refused, so the call still succeeds.
        if (c.size() > kMaxInitText)
            c.resize(kMaxInitText);
        Store([&] { caption_ = c; });
        return S_OK;
    }
    STDMETHOD(GetCaption)(BSTR* caption) override
    {
        if (caption == nullptr)
            return E_POINTER;
        std::lock_guard g(lock_);
        *caption = AllocBstr(caption_);
        return S_OK;
    }
    STDMETHOD(SetImage)(IStream* stream) override
    {
        // A null stream removes the image.
        if (stream == nullptr) {
            Store([&] { image_ = QImage(); });
            return S_OK;
        }
        QImage img;
        // Decoded into a local outside the lock; on failure the current image stays.
        if (!ReadBmpStream(stream, img))
            return E_FAIL;
        Store([&] { image_ = img; });
        return S_OK;
    }
    STDMETHOD(GetImage)(IStream* stream) override
    {
        if (stream == nullptr)
            return E_POINTER;
        QImage img;
        {
            std::lock_guard g(lock_);
            // Copying a QImage only shares its pixels, so the lock is held briefly and the slower
            // writing to the stream is done without it.
            img = image_;
        }
        // With no image, nothing is written and S_FALSE tells the host so.
        return img.isNull() ? S_FALSE : WriteBmpStream(img, stream);
    }
    STDMETHOD(SetBackColor)(OLE_COLOR clr) override
    {
        SetBack(clr & 0xFFFFFF);
        RequestRepaint();
        return S_OK;
    }
    STDMETHOD(SetEnabled)(VARIANT_BOOL enabled) override
    {
        // Any nonzero value enables, and the getter gives the standard form: a host that sets 1
        // reads back VARIANT_TRUE, which is -1.
        Store([&] { enabled_ = enabled != VARIANT_FALSE; });
        return S_OK;
    }
    STDMETHOD(GetEnabled)(VARIANT_BOOL* enabled) override
    {
        if (enabled == nullptr)
            return E_POINTER;
        std::lock_guard g(lock_);
        *enabled = enabled_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHOD(SetPressed)(VARIANT_BOOL pressed) override
    {
        Store([&] { pressed_ = pressed != VARIANT_FALSE; });
        return S_OK;
    }
    STDMETHOD(GetPressed)(VARIANT_BOOL* pressed) override
    {
        if (pressed == nullptr)
            return E_POINTER;
        std::lock_guard g(lock_);
        *pressed = pressed_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // The generic state of IButtonState is the pressed state, so both interfaces see the same
    // value.
    STDMETHOD(GetState)(VARIANT_BOOL* state) override { return GetPressed(state); }
    STDMETHOD(SetState)(VARIANT_BOOL state) override { return SetPressed(state); }
    STDMETHOD(SetImagePlacement)(LONG placement) override
    {
        // 0 puts the image beside the caption, 1 above it.
        if (placement != 0 && placement != 1)
            return E_INVALIDARG;
        Store([&] { above_ = placement == 1; });
        return S_OK;
    }
    STDMETHOD(SetPadding)(LONG pixels) override
    {
        // The padding is added on every side to the fixed margins in Paint.
        if (pixels < 0 || pixels > 64)
            return E_INVALIDARG;
        Store([&] { padding_ = pixels; });
        return S_OK;
    }

protected:
    const char* KindName() const override { return "image button"; }
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        if (SameName(name, u"Caption"))
            return InitText(value, caption_);
        bool b = false;
        // Both flags share one parse, and the reference picked below decides which is written; a
        // bad value leaves both alone.
        if (SameName(name, u"Enabled") || SameName(name, u"Pressed")) {
            if (!ParseInitBool(value, b))
                return InitResult::BadValue;
            (SameName(name, u"Enabled") ? enabled_ : pressed_) = b;
            return InitResult::Applied;
        }
        long long n = 0;
        if (SameName(name, u"Picture")) {
            // The text is an index into the built-in pictures, checked before the lookup.
            if (!ParseInitInt(value, 0, kPictureCount - 1, n))
                return InitResult::BadValue;
            image_ = controls::Picture(static_cast<int>(n));
            return InitResult::Applied;
        }
        if (SameName(name, u"ImageAbove")) {
            if (!ParseInitBool(value, b))
                return InitResult::BadValue;
            above_ = b;
            return InitResult::Applied;
        }
        return ControlWindow::ApplyInit(name, value);
    }
    bool Message(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        if (msg == WM_GETDLGCODE) {
            // Asks a dialog to pass character messages on to the button.
            result = DLGC_WANTCHARS;
            return true;
        }
        bool enabled;
        {
            std::lock_guard g(lock_);
            // Copied so that neither the tracker nor the click event runs under this lock.
            enabled = enabled_;
        }
        bool handled = false;
        bool click = clicks_.Feed(Hwnd(), msg, wp, lp, enabled, handled);
        // A handled message may have changed Down(), which Paint shows. The repaint is requested
        // before the event, so it doesn't wait for the host's handler.
        if (handled)
            RequestRepaint();
        if (click)
            Fire_Clicked();
        return handled;
    }
    void Paint(QPainter& p, const QRect& rc) override
    {
        // Held for the whole paint; HasBackColor and BackColor lock again, which works because the
        // mutex is recursive.
        std::lock_guard g(lock_);
        p.setRenderHint(QPainter::Antialiasing, false);
        if (pressed_ || clicks_.Down()) {
            // darker(115) divides the colour's brightness by 1.15, so 230 becomes 200. With no
            // background colour, a translucent black darkens whatever lies behind.
            QColor shade = HasBackColor() ? gdi::ToQColor(BackColor()).darker(115) : QColor(0, 0, 0, 40);
            p.fillRect(rc.adjusted(1, 1, -1, -1), shade);
            p.setPen(QColor(0, 0, 0, 90));
            p.drawRect(rc.adjusted(0, 0, -1, -1));
        }
        QFont f = p.font();
        f.setPixelSize(12);
        p.setFont(f);
        QFontMetrics fm(f);
        // With no padding, a 100 by 30 button leaves 94 by 26 for the content.
        QRect inner = rc.adjusted(3 + padding_, 2 + padding_, -3 - padding_, -2 - padding_);
        QSize is = image_.isNull() ? QSize() : image_.size().scaled(inner.size(), Qt::KeepAspectRatio);
        // Images are shrunk to fit but not enlarged. In 94 by 26, a 48 by 52 image becomes 24 by
        // 26, while one of 16 by 16 keeps its size.
        if (!image_.isNull() && image_.width() <= inner.width() && image_.height() <= inner.height())
            is = image_.size();
        QString text = ToQString(caption_);
        // Zero also stands for "no caption" in the layout below.
        int tw = text.isEmpty() ? 0 : fm.horizontalAdvance(text);
        // Set after the pressed shade, so only the image and caption fade.
        if (!enabled_)
            p.setOpacity(0.45);
        if (above_) {
            // Image and caption are centred as one block, with 2 pixels between them.
            int total = is.height() + (tw ? fm.height() + 2 : 0);
            int y = inner.top() + (inner.height() - total) / 2;
            if (!image_.isNull())
                p.drawImage(QRect(QPoint(inner.left() + (inner.width() - is.width()) / 2, y), is), image_);
            p.setPen(QColor(0, 0, 0));
            if (tw)
                p.drawText(QRect(inner.left(), y + is.height() + 2, inner.width(), fm.height()), Qt::AlignHCenter,
                           text);
        } else {
            // The gap exists only when there is something on both sides of it.
            int gap = (!image_.isNull() && tw) ? 5 : 0;
            int total = is.width() + gap + tw;
            // With 94 pixels inside, an image of 16, the gap of 5 and a text of 60, the total is
            // 81 and the group starts 6 pixels in. Content that is too wide starts at the left
            // edge instead of outside it.
            int x = inner.left() + std::max(0, (inner.width() - total) / 2);
            if (!image_.isNull())
                p.drawImage(QRect(QPoint(x, inner.top() + (inner.height() - is.height()) / 2), is), image_);
            p.setPen(QColor(0, 0, 0));
            // The text's rectangle ends at the inner right edge; the added 1 is there because
            // right() is the last pixel inside.
            if (tw)
                p.drawText(QRect(x + is.width() + gap, inner.top(), inner.right() - (x + is.width() + gap) + 1,
                                 inner.height()),
                           Qt::AlignVCenter | Qt::AlignLeft, text);
        }
        // The painter belongs to the caller, so the fading is undone.
        p.setOpacity(1.0);
    }

private:
    std::u16string caption_;
    QImage image_;
    bool enabled_ = true;
    bool pressed_ = false;
    bool above_ = false;
    LONG padding_ = 0;
    // Follows a press across messages; used by Message and read by Paint.
    ClickTracker clicks_;
};

OBJECT_ENTRY_AUTO(CLSID_ImageButton, CImageButton)

} // namespace controls
