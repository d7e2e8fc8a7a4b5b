// The level scale: a vertical or horizontal axis with labels, repeated for each
// channel. As a linear axis it labels the range [minimum, maximum] (shown as
// value x 10^exponent with a unit, or logarithmically spaced); as a decibel axis
// the range is per cent of full scale, labelled in dB from the centre line out.
//
// The view's unnamed properties: label offset (0, pixels between the axis line
// and the labels), top margin (37: the ruler above the waveform and its border),
// channel gap (2, pixels between channel bands), font size (8 points). The axis
// line runs along the edge next to the trace: the right edge when vertical, the
// top when horizontal.
#include "HarmolithControls.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>

#include "ControlBase.h"
#include "gdi/qtbridge.h"

namespace controls {

// Init values and interface calls end up in the same fields, and nothing derived from them is
// kept: Paint and GetLabels each run Labels afresh for the size at hand. Labels gets each
// channel's pixel span from Band and fills it with decibel, logarithmic or linear marks, tested in
// that order. InitDone repairs contradictory start values, while SetMinimum and SetMaximum store
// their bound unchecked, so Labels copes with an empty or reversed range itself.
class CScale : public CControl<CScale, &CLSID_Scale, nullptr>, public IDispatchImpl<IScaleControl> {
public:
    BEGIN_COM_MAP(CScale)
    COM_INTERFACE_ENTRY(IScaleControl)
    COM_INTERFACE_ENTRY2(IDispatch, IScaleControl)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()

    STDMETHOD(SetMinimum)(LONG v) override
    {
        // Not compared with max_, because the two bounds arrive in separate calls and may cross
        // for a moment; Labels yields nothing while max_ <= min_.
        return Store([&] { min_ = v; });
    }
    STDMETHOD(SetMaximum)(LONG v) override
    {
        return Store([&] { max_ = v; });
    }
    STDMETHOD(SetTopMargin)(LONG v) override
    {
        // A margin out of range is pulled to the nearest limit and not refused: 1500 is stored as
        // 1000. On a horizontal axis Band takes this value off the left end.
        return Store([&] { top_ = std::clamp<LONG>(v, 0, 1000); });
    }
    STDMETHOD(SetLabelOffset)(LONG v) override
    {
        return Store([&] { offset_ = std::clamp<LONG>(v, 0, 100); });
    }
    STDMETHOD(SetChannelGap)(LONG v) override
    {
        return Store([&] { gap_ = std::clamp<LONG>(v, 0, 100); });
    }
    STDMETHOD(SetBottomMargin)(LONG v) override
    {
        return Store([&] { bottom_ = std::clamp<LONG>(v, 0, 1000); });
    }
    STDMETHOD(SetChannelCount)(LONG v) override
    {
        // At least 1, since Band divides by the count; ApplyInit holds the same limits.
        return Store([&] { channels_ = std::clamp<LONG>(v, 1, 32); });
    }
    STDMETHOD(SetFontSize)(LONG v) override
    {
        return Store([&] { points_ = std::clamp<LONG>(v, 4, 48); });
    }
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
    STDMETHOD(SetDecibelAxis)(VARIANT_BOOL v) override
    {
        // Any non-zero value counts as true, not just VARIANT_TRUE (-1).
        return Store([&] { decibel_ = v != VARIANT_FALSE; });
    }
    STDMETHOD(SetCaption)(BSTR caption) override
    {
        std::u16string c = FromBstr(caption);
        if (c.size() > kMaxInitText)
            return E_INVALIDARG;
        return Store([&] { caption_ = c; });
    }
    STDMETHOD(GetLabels)(BSTR* out) override
    {
        if (!out)
            return E_POINTER;
        std::u16string all;
        {
            std::lock_guard g(lock_);
            // One line per label: zero-based channel, pixel along the axis and text, separated by
            // tabs. The text goes in with the last arg call, so a percent sign in it cannot be
            // taken for a place marker.
            for (const Label& l : Labels(ClientSize()))
                all += QString("%1\t%2\t%3\n").arg(l.channel).arg(l.pixel).arg(l.text).toStdU16String();
        }
        *out = AllocBstr(all);
        return S_OK;
    }

protected:
    const char* KindName() const override { return "level scale"; }
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        long long n = 0;
        bool b = false;
        // Each bound is checked alone here because Min and Max may come in either order; InitDone
        // compares them afterwards. The limits fit a 32-bit LONG.
        if (SameName(name, u"Min") || SameName(name, u"Max")) {
            if (!ParseInitInt(value, -2000000000, 2000000000, n))
                return InitResult::BadValue;
            (SameName(name, u"Min") ? min_ : max_) = static_cast<LONG>(n);
            return InitResult::Applied;
        }
        if (SameName(name, u"Exponent"))
            return InitInt(value, -9, 9, exponent_);
        if (SameName(name, u"Unit"))
            return ParseInitText(value, unit_) && unit_.size() <= 32 ? InitResult::Applied : InitResult::BadValue;
        if (SameName(name, u"Caption"))
            return InitText(value, caption_);
        if (SameName(name, u"Orientation"))
            return ParseInitOrientation(value, vertical_) ? InitResult::Applied : InitResult::BadValue;
        // Both flags may be on together; Labels looks at decibel_ first, so the logarithmic
        // setting then has no effect.
        if (SameName(name, u"Logarithmic") || SameName(name, u"Decibel")) {
            if (!ParseInitBool(value, b))
                return InitResult::BadValue;
            (SameName(name, u"Logarithmic") ? log_ : decibel_) = b;
            return InitResult::Applied;
        }
        if (SameName(name, u"Channels"))
            return InitInt(value, 1, 32, channels_);
        if (SameName(name, u"ForeColor"))
            return InitColor(value, fore_);
        return ControlWindow::ApplyInit(name, value);
    }
    void InitDone(std::vector<std::u16string>& problems) override
    {
        // Equal bounds pass and simply give no labels. This check has to come before the
        // logarithmic one: a reversed range is reset to 0 to 100, and the new minimum of 0 then
        // turns a logarithmic axis linear as well, reporting both problems.
        if (min_ > max_) {
            problems.push_back(u"Min above Max");
            min_ = 0;
            max_ = 100;
        }
        if (log_ && min_ <= 0) {
            problems.push_back(u"Logarithmic needs Min above 0");
            log_ = false;
        }
    }

    void Paint(QPainter& p, const QRect& rc) override
    {
        std::lock_guard g(lock_);
        QFont f = p.font();
        // Points to pixels at 96 per inch: 8 points give 8 * 96 / 72 = 10 after integer division,
        // 4 points give 5 and are raised to 6. Labels repeats this formula for its spacing, so
        // change both together.
        f.setPixelSize(std::max(6, points_ * 96 / 72));
        p.setFont(f);
        QFontMetrics fm(f);
        p.setPen(gdi::ToQColor(fore_));
        const int axis = vertical_ ? rc.width() - 1 : 0;
        for (int c = 0; c < channels_; ++c) {
            auto [a, b] = Band(c, rc.size());
            if (vertical_)
                p.drawLine(axis, a, axis, b);
            else
                p.drawLine(a, axis, b, axis);
        }
        for (const Label& l : Labels(rc.size())) {
            QString text = l.text;
            if (vertical_) {
                p.drawLine(axis - 3, l.pixel, axis, l.pixel);
                // Labels at the ends stay whole inside the control.
                QRect box(0, std::clamp(l.pixel - fm.height() / 2, 0, std::max(0, rc.height() - fm.height())),
                          axis - 4 - offset_, fm.height());
                p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, text);
            } else {
                p.drawLine(l.pixel, axis, l.pixel, axis + 3);
                int w = fm.horizontalAdvance(text);
                // The text is centred on its tick but kept inside the control: a 30 pixel wide
                // label at pixel 0 starts at 0, not at -15.
                p.drawText(std::clamp(l.pixel - w / 2, 0, std::max(0, rc.width() - w)),
                           axis + 4 + offset_ + fm.ascent(), text);
            }
        }
        if (!caption_.empty()) {
            if (vertical_) {
                p.save();
                // Moves the origin to mid-height near the left edge and turns it, so the caption
                // reads upwards and its centring offset runs along the height.
                p.translate(fm.ascent(), rc.height() / 2);
                p.rotate(-90);
                p.drawText(-fm.horizontalAdvance(ToQString(caption_)) / 2, 0, ToQString(caption_));
                p.restore();
            } else
                p.drawText(rc.width() / 2 - fm.horizontalAdvance(ToQString(caption_)) / 2, rc.bottom() - 1,
                           ToQString(caption_));
        }
    }

private:
    struct Label {
        int channel;
        int pixel;
        QString text;
    };

    // The pixel span of channel c's band along the axis: top to bottom (vertical),
    // left to right (horizontal).
    std::pair<int, int> Band(int c, QSize size) const
    {
        const int length = vertical_ ? size.height() : size.width();
        // Integer division leaves the remainder unused at the far end. With height 200, no
        // margins, gap 2 and 3 channels, usable is 196 and each band gets 65 pixels: 0 to 64, 67
        // to 131, 134 to 198. The floor of 1 covers margins larger than the control; the bands are
        // then too short for labels and Labels skips them.
        const int usable = std::max(1, length - top_ - bottom_ - gap_ * (channels_ - 1));
        const int a = top_ + c * (usable / channels_ + gap_);
        return {a, a + usable / channels_ - 1};
    }

    QString Format(double value) const
    {
        double shown = value * std::pow(10.0, exponent_);
        // A negative exponent gives as many decimals as it shifts: 150 with exponent -2 becomes
        // 1.50, with exponent 2 it becomes 15000.
        int decimals = std::max(0, -exponent_);
        QString t = QString::number(shown, 'f', decimals);
        return unit_.empty() ? t : t + QStringLiteral(" ") + ToQString(unit_);
    }

    std::vector<Label> Labels(QSize size) const
    {
        // Takes no lock itself: both callers, Paint and GetLabels, already hold lock_.
        std::vector<Label> out;
        QFont f;
        f.setPixelSize(std::max(6, points_ * 96 / 72));
        const int spacing = QFontMetrics(f).height() + 2;
        for (int c = 0; c < channels_; ++c) {
            // Named copies, not a structured binding: the lambda below captures them.
            const auto [first, last] = Band(c, size);
            const int a = first, b = last;
            const int span = b - a;
            if (span <= 0 || max_ <= min_)
                continue;
            // Pixel of a value: the maximum at the band's start when vertical, the minimum when horizontal.
            auto pixel = [&](double t) { // t in [0, 1] from minimum to maximum
                return vertical_ ? b - static_cast<int>(std::lround(t * span))
                                 : a + static_cast<int>(std::lround(t * span));
            };
            if (decibel_) {
                // Per cent of full scale; 0 dB where the range reaches 100 %.
                const double dbs[] = {0,   -1,  -2,  -3,  -4,  -6,  -8,  -10, -12, -15,
                                      -18, -21, -24, -30, -36, -42, -48, -60, -72, -90};
                int lastHi = -100000, lastLo = 100000;
                const double centre = -static_cast<double>(min_) / (max_ - min_);
                for (double db : dbs) {
                    // Turns the level into a percentage: -6 dB is 100 * 10^(-0.3), about 50.1, and
                    // is marked at +50.1 and -50.1 where the range holds them.
                    double pct = 100.0 * std::pow(10.0, db / 20.0);
                    for (int sign : {1, -1}) {
                        double v = sign * pct;
                        if (v < min_ || v > max_)
                            continue;
                        int px = pixel((v - min_) / (max_ - min_));
                        int centrePx = pixel(centre);
                        bool upper = sign > 0;
                        int& last = upper ? lastHi : lastLo;
                        // The list runs from loud to quiet, so where space is short the quieter
                        // marks give way. The distance to the centre leaves room for the infinity
                        // label added after the loop.
                        if (std::abs(px - last) < spacing || std::abs(px - centrePx) < spacing)
                            continue;
                        last = px;
                        out.push_back({c, px, QString::number(db, 'f', 0)});
                    }
                }
                if (min_ < 0 && max_ > 0)
                    out.push_back({c, pixel(centre), QStringLiteral("-\u221E")});
                continue;
            }
            if (log_ && min_ > 0) {
                const double l0 = std::log10(static_cast<double>(min_)), l1 = std::log10(static_cast<double>(max_));
                int last = -100000;
                // Starts at the decade at or below the minimum and ends at the one at or above the
                // maximum. For 20 to 20000, k runs from 1 to 5; 10 and everything past 20000 fall
                // out in the range test.
                for (int k = static_cast<int>(std::floor(l0)); k <= static_cast<int>(std::ceil(l1)); ++k)
                    for (int m : {1, 2, 5}) {
                        double v = m * std::pow(10.0, k);
                        if (v < min_ || v > max_)
                            continue;
                        int px = pixel((std::log10(v) - l0) / (l1 - l0));
                        if (std::abs(px - last) < spacing * 2)
                            continue;
                        last = px;
                        out.push_back({c, px, Format(v)});
                    }
                continue;
            }
            // Linear: the finest 1-2-5 step that keeps labels apart.
            const double range = static_cast<double>(max_) - min_;
            // The smallest value step that keeps neighbours apart; a horizontal axis asks for
            // three times the distance because its labels lie side by side. For -100 to 100 on a
            // span of 199 with spacing 15, need is about 15.1: 1, 2 and 5 are too small, step
            // becomes 10, and its double, 20, is taken. Steps below 1 are not tried.
            const double need = range * spacing * (vertical_ ? 1.0 : 3.0) / span;
            double step = 1;
            while (step < need) {
                if (step * 2 >= need) {
                    step *= 2;
                    break;
                }
                if (step * 5 >= need) {
                    step *= 5;
                    break;
                }
                step *= 10;
            }
            // Begins at the first multiple of the step inside the range: a minimum of -95 with
            // step 20 gives ceil(-4.75) * 20 = -80.
            for (double v = std::ceil(min_ / step) * step; v <= max_ + 1e-9; v += step)
                out.push_back({c, pixel((v - min_) / range), Format(v)});
        }
        return out;
    }

    LONG min_ = -100, max_ = 100, top_ = 0, offset_ = 0, gap_ = 2, bottom_ = 0, channels_ = 1, points_ = 8;
    int exponent_ = 0;
    bool decibel_ = false, vertical_ = true, log_ = false;
    COLORREF fore_ = RGB(60, 70, 90);
    std::u16string caption_, unit_;
};

OBJECT_ENTRY_AUTO(CLSID_Scale, CScale)

} // namespace controls
