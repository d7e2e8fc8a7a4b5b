// The time ruler: labels for a range of frames in one of the time-string modes
// (beats and bars, SMPTE, samples, milliseconds ...), the markers of an anchor
// holder (labels, regions, sampler loops), and the selection, cursor and play
// position of the waveform it follows.
#include "HarmolithControls.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>

#include "ControlBase.h"
#include "gdi/qtbridge.h"
#include "shared/TimeString.h"

namespace controls {

namespace {

// Identifies the ruler's own timer, so Message leaves other timers alone.
constexpr UINT_PTR kFollowTimer = 0x3172;
constexpr int kLabelGap = 70; // pixels at least between two labels

struct Marker {
    int64_t position = 0, duration = 0;
    int kind = 0; // 0 label, 1 region, 2 loop
    std::u16string name;
};

} // namespace

// Draws and reports the same labels: Paint and GetLabels both go through Labels, which takes its
// spacing from LabelStep. The waveform is polled by a timer into follow_, and Paint draws from
// that copy. The anchors are read anew at each paint.
class CRuler : public CControl<CRuler, &CLSID_Ruler, nullptr>, public IDispatchImpl<IRulerControl> {
public:
    BEGIN_COM_MAP(CRuler)
    COM_INTERFACE_ENTRY(IRulerControl)
    COM_INTERFACE_ENTRY2(IDispatch, IRulerControl)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()

    STDMETHOD(SetRangeBegin)(LONGLONG v) override
    {
        // Begin and end are not checked against each other, so a host may set them in either
        // order. While end is not above begin, no labels, ticks or markers are drawn.
        return Store([&] { begin_ = std::max<LONGLONG>(0, v); });
    }
    STDMETHOD(SetRangeEnd)(LONGLONG v) override
    {
        return Store([&] { end_ = std::max<LONGLONG>(0, v); });
    }
    STDMETHOD(SetLeftMargin)(LONG v) override
    {
        return Store([&] { margin_ = std::clamp<LONG>(v, 0, 10000); });
    }
    STDMETHOD(SetSampleRate)(LONGLONG v) override
    {
        return Store([&] { rate_ = std::clamp<LONGLONG>(v, 1, 1LL << 31); });
    }
    STDMETHOD(SetBeatsPerBar)(SHORT v) override
    {
        // At least 1, like the samples for each beat, so a bar never has length zero when
        // LabelStep builds its steps.
        return Store([&] { beatsPerBar_ = std::max<SHORT>(1, v); });
    }
    STDMETHOD(SetSamplesPerBeat)(LONGLONG v) override
    {
        return Store([&] { samplesPerBeat_ = std::max<LONGLONG>(1, v); });
    }
    STDMETHOD(SetTimeFormat)(LONG v) override
    {
        // An unknown mode is refused, whereas the numeric settings around it are clamped.
        if (v < 0 || v > 5)
            return E_INVALIDARG;
        return Store([&] { mode_ = v; });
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
    // Null takes the anchors away, and ReadMarkers then finds no markers.
    STDMETHOD(SetAnchors)(IAnchorSupport* a) override
    {
        return Store([&] { anchors_ = a; });
    }
    STDMETHOD(SetWaveform)(IWaveformLink* link) override
    {
        Store([&] { link_ = link; });
        // The timer polls about 30 times a second and runs only while a waveform is linked.
        // Without a window nothing starts here, and WindowCreated starts it later.
        if (HWND w = Hwnd())
            link ? SetTimer(w, kFollowTimer, 33, nullptr) : KillTimer(w, kFollowTimer);
        return S_OK;
    }
    STDMETHOD(GetRange)(LONGLONG* b, LONGLONG* e) override
    {
        if (!b || !e)
            return E_POINTER;
        std::lock_guard g(lock_);
        *b = begin_;
        *e = end_;
        return S_OK;
    }
    // One line for each label: its pixel, a tab, its text and a newline. Without a window the
    // width stays 0 and the result has no lines.
    STDMETHOD(GetLabels)(BSTR* out) override
    {
        if (!out)
            return E_POINTER;
        std::u16string all;
        {
            std::lock_guard g(lock_);
            RECT rc{};
            if (HWND w = Hwnd())
                GetClientRect(w, &rc);
            for (const auto& [x, text] : Labels(rc.right))
                all += std::u16string(QString::number(x).toStdU16String()) + u"\t" + text + u"\n";
        }
        *out = AllocBstr(all);
        return S_OK;
    }

protected:
    const char* KindName() const override { return "time ruler"; }
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        if (SameName(name, u"TimeFormat"))
            return InitInt(value, 0, 5, mode_);
        if (SameName(name, u"SampleRate"))
            return InitInt(value, 1, 1LL << 31, rate_);
        if (SameName(name, u"ForeColor"))
            return InitColor(value, fore_);
        return ControlWindow::ApplyInit(name, value);
    }
    void WindowCreated() override
    {
        std::lock_guard g(lock_);
        // Covers a waveform that was linked before the window existed.
        if (link_)
            SetTimer(Hwnd(), kFollowTimer, 33, nullptr);
    }
    bool Message(UINT msg, WPARAM wp, LPARAM, LRESULT&) override
    {
        if (msg == WM_TIMER && wp == kFollowTimer) {
            // Repaint only when what we draw of the waveform moved.
            CComPtr<IWaveformLink> link;
            {
                std::lock_guard g(lock_);
                // The local reference keeps the waveform alive while it is asked without the lock,
                // even if SetWaveform replaces link_ meanwhile.
                link = link_;
            }
            Follow f;
            if (link) {
                link->GetSelection(&f.sb, &f.se);
                link->GetCursorPosition(&f.cursor);
                link->GetPlayPosition(&f.playing, &f.play);
            }
            bool changed;
            {
                std::lock_guard g(lock_);
                // With no waveform f stays at its defaults, so unlinking causes one repaint at
                // most if the timer still fires.
                changed = !(f == follow_);
                follow_ = f;
            }
            if (changed)
                RequestRepaint();
            return true;
        }
        return false;
    }

    void Paint(QPainter& p, const QRect& rc) override
    {
        std::lock_guard g(lock_);
        const QColor fore = gdi::ToQColor(fore_);
        QFont f = p.font();
        f.setPixelSize(10);
        p.setFont(f);
        QFontMetrics fm(f);
        const int width = rc.width() - margin_;
        const int64_t r = end_ - begin_;
        p.setPen(fore);
        p.drawLine(rc.left(), rc.bottom(), rc.right(), rc.bottom());
        // Both values are divisors or scale factors below. With an empty range or no room right of
        // the margin, only the base line is drawn.
        if (r <= 0 || width <= 0)
            return;
        // Maps a frame to a pixel. With range 1000 to 3000, width 500 and margin 10, frame 1500
        // gives 10 + 500 * 500 / 2000 = 135. floor rounds positions before the range the same way
        // as those inside it. Labels uses the same formula, which keeps texts and ticks together.
        auto xOf = [&](int64_t pos) {
            return margin_ +
                   static_cast<int>(std::floor(static_cast<double>(pos - begin_) * width / static_cast<double>(r)));
        };
        // Markers along the top.
        for (const Marker& m : ReadMarkers()) {
            int x0 = xOf(m.position);
            QColor c = m.kind == 0 ? QColor(200, 60, 60) : m.kind == 1 ? QColor(60, 120, 200) : QColor(60, 160, 90);
            if (m.kind > 0) {
                int x1 = xOf(m.position + m.duration);
                // At least one pixel wide, so a short region or loop stays visible when zoomed far
                // out.
                p.fillRect(QRect(x0, 1, std::max(1, x1 - x0), 4), c);
            }
            p.setPen(c);
            p.drawLine(x0, 0, x0, rc.height() / 2);
            p.drawText(x0 + 2, fm.ascent() + 1, ToQString(m.name));
        }
        // Selection, cursor and play position of the waveform.
        if (link_) {
            // An empty selection draws nothing, while a very short one still gets one pixel.
            if (follow_.se > follow_.sb)
                p.fillRect(QRect(xOf(follow_.sb), rc.bottom() - 3, std::max(1, xOf(follow_.se) - xOf(follow_.sb)), 3),
                           QColor(70, 96, 140));
            p.setPen(QColor(200, 160, 0));
            p.drawLine(xOf(follow_.cursor), rc.height() / 2, xOf(follow_.cursor), rc.bottom());
            if (follow_.playing) {
                p.setPen(QColor(220, 50, 50));
                p.drawLine(xOf(follow_.play), rc.height() / 2, xOf(follow_.play), rc.bottom());
            }
        }
        p.setPen(fore);
        const int64_t step = LabelStep(width);
        const int64_t minor = MinorStep(step);
        for (int64_t t = FirstAtOrAfter(begin_, minor); t <= end_; t += minor) {
            int x = xOf(t);
            // step is a multiple of minor, so each labelled position is also visited here and gets
            // the longer tick.
            bool major = (t % step) == 0;
            p.drawLine(x, rc.bottom() - (major ? 8 : 4), x, rc.bottom());
        }
        // Takes the full width because Labels subtracts the margin itself. Its step is therefore
        // the same as the one used for the ticks.
        for (const auto& [x, text] : Labels(rc.width()))
            p.drawText(x + 2, rc.bottom() - 9, ToQString(text));
    }

private:
    struct Follow {
        LONGLONG sb = 0, se = 0, cursor = 0, play = 0;
        VARIANT_BOOL playing = VARIANT_FALSE;
        // Compares each field, and a field added to Follow must be added here too, or its changes
        // will not cause a repaint.
        bool operator==(const Follow& o) const
        {
            return sb == o.sb && se == o.se && cursor == o.cursor && play == o.play && playing == o.playing;
        }
    };

    // Rounds up to a multiple of step: 1050 with step 500 gives 1500, and 1000 stays 1000. It
    // relies on v not being negative, which the clamp in SetRangeBegin ensures.
    static int64_t FirstAtOrAfter(int64_t v, int64_t step) { return ((v + step - 1) / step) * step; }

    // The smallest step of the mode's natural units that leaves room for a label.
    int64_t LabelStep(int width) const
    {
        // Room for the widest label of the range, or kLabelGap.
        CTimeString sample;
        sample.SetSettings(mode_, rate_, beatsPerBar_, samplesPerBeat_);
        // The end of the range stands in for the widest label.
        sample.FormatSamples(end_);
        QFont f;
        f.setPixelSize(10);
        const int labelWidth = QFontMetrics(f).horizontalAdvance(ToQString(std::u16string_view(sample.GetString())));
        const double framesPerPixel = static_cast<double>(end_ - begin_) / std::max(1, width);
        // The frames that one label needs. 441000 frames over 1000 pixels are 441 a pixel. With a
        // label 40 pixels wide the gap is max(70, 56) = 70, so need is 30870. At 44100 Hz half a
        // second is 22050 and too small, so one second is chosen.
        const double need = framesPerPixel * std::max(kLabelGap, labelWidth + 16);
        std::vector<int64_t> steps;
        if (mode_ == CTimeString::kBarsBeats) {
            const int64_t beat = samplesPerBeat_, bar = beat * beatsPerBar_;
            // Integer division can give 0 for very short beats. Such a step is left out because
            // the loops that add it would never advance.
            for (int64_t s : {beat / 4, beat / 2, beat})
                if (s > 0)
                    steps.push_back(s);
            // Above the beat the steps are one bar and its doublings.
            for (int64_t k = 1; k <= (1LL << 20); k *= 2)
                steps.push_back(bar * k);
        } else if (mode_ == CTimeString::kSampleIndex) {
            // Gives 1, 2, 5, 10, 20, 50 and so on, in rising order.
            for (int64_t k = 1; k <= (1LL << 50); k *= 10)
                for (int64_t m : {1, 2, 5})
                    steps.push_back(k * m);
        } else {
            const double seconds[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05,  0.1,   0.2,  0.5,
                                      1,     2,     5,     10,   15,   30,    60,    120,  300,
                                      600,   900,   1800,  3600, 7200, 18000, 36000, 86400};
            for (double s : seconds) {
                // One frame at 25 frames a second lasts 0.04 s, so shorter steps are left out in
                // this mode.
                if (mode_ == CTimeString::kSmpteEbu25 && s < 0.04)
                    continue;
                // At a low rate a short step rounds to 0 frames, so it is raised to 1.
                steps.push_back(std::max<int64_t>(1, std::llround(s * static_cast<double>(rate_))));
            }
        }
        // The steps were added in rising order, so the first that fits is the smallest. Keep that
        // order when adding new ones.
        for (int64_t s : steps)
            if (static_cast<double>(s) >= need)
                return s;
        // When even the largest step is too small it is used anyway, and labels may then stand
        // closer than the gap.
        return steps.empty() ? 1 : steps.back();
    }
    // Divides by the first of 5, 4 and 2 that leaves no remainder, so ticks fall on whole frames
    // and meet the labels. 44100 gives 8820, 8 gives 2, and 1 stays 1.
    static int64_t MinorStep(int64_t step)
    {
        for (int d : {5, 4, 2})
            if (step % d == 0 && step / d > 0)
                return step / d;
        return step;
    }

    // Each label's pixel and text (lock held).
    std::vector<std::pair<int, std::u16string>> Labels(int clientWidth) const
    {
        std::vector<std::pair<int, std::u16string>> out;
        const int width = clientWidth - margin_;
        const int64_t r = end_ - begin_;
        if (r <= 0 || width <= 0)
            return out;
        CTimeString ts;
        ts.SetSettings(mode_, rate_, beatsPerBar_, samplesPerBeat_);
        const int64_t step = LabelStep(width);
        // The limit of 1000 bounds the work and the text from GetLabels, however the step came
        // out.
        for (int64_t t = FirstAtOrAfter(begin_, step); t <= end_ && out.size() < 1000; t += step) {
            ts.FormatSamples(t);
            int x = margin_ +
                    static_cast<int>(std::floor(static_cast<double>(t - begin_) * width / static_cast<double>(r)));
            out.emplace_back(x, std::u16string(ts.GetString()));
        }
        return out;
    }

    // Walks the anchors by handle until the handle is 0, and keeps those that touch the visible
    // range. An anchor that cannot be fetched is skipped and the walk goes on.
    std::vector<Marker> ReadMarkers() const
    {
        std::vector<Marker> out;
        if (!anchors_)
            return out;
        ULONGLONG h = 0;
        anchors_->GetFirstAnchor(&h);
        // The guard ends the walk after 10000 handles, even if the holder's chain runs in a
        // circle.
        for (int guard = 0; h != 0 && guard < 10000; ++guard) {
            CComPtr<IBaseAnchor> a;
            if (SUCCEEDED(anchors_->GetAnchor(h, &a)) && a) {
                Marker m;
                a->GetPosition(&m.position);
                CComBSTR name;
                a->GetName(&name);
                m.name = FromBstr(name);
                // The loop interface is asked for first, so an object that offers both counts as a
                // loop. One that offers neither stays a label with duration 0.
                if (CComQIPtr<ILoopAnchor> loop{a}) {
                    m.kind = 2;
                    loop->GetDuration(&m.duration);
                } else if (CComQIPtr<IRegionAnchor> region{a}) {
                    m.kind = 1;
                    region->GetDuration(&m.duration);
                }
                // Keeps an anchor that starts before the range but reaches into it: position 500
                // with duration 800 ends at 1300 and is kept when the range begins at 1000.
                if (m.position + m.duration >= begin_ && m.position <= end_)
                    out.push_back(m);
            }
            // Replaces h with the next handle in place, and a failure ends the walk with the
            // markers found so far.
            if (FAILED(anchors_->GetNextHandle(&h)))
                break;
        }
        return out;
    }

    LONGLONG begin_ = 0, end_ = 0, rate_ = 44100, samplesPerBeat_ = 22050;
    SHORT beatsPerBar_ = 4;
    LONG mode_ = 0, margin_ = 0;
    COLORREF fore_ = RGB(60, 70, 90);
    CComPtr<IAnchorSupport> anchors_;
    CComPtr<IWaveformLink> link_;
    // The values from the last timer tick, kept both for comparison with the next tick and for
    // Paint.
    Follow follow_;
};

OBJECT_ENTRY_AUTO(CLSID_Ruler, CRuler)

} // namespace controls
