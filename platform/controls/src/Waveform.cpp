// The waveform display: draws an edited audio, keeps the visible range, the
// selection, the cursor and the channel mask, plays through the edited audio
// and drags selected audio out and in.
//
// Drawing: each column of the trace covers the frames whose offset into the
// visible range maps to it (frame f lies in column floor((f - begin) * W / R)).
// Long views take their minima and maxima from per-source summaries of the
// pool's 256-frame peaks (a peak belongs to the column of its first frame),
// built off the UI thread; views of under kPeakPathFrames frames a column read
// the samples. The UI thread never reads samples for a long view.
#include "HarmolithControls.h"
#include "HarmolithControls_events.h"

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include "ControlBase.h"
#include "WaveSummary.h"
#include "com/atl/sink.h"
#include "gdi/qtbridge.h"
#include "win/endian.h"

namespace controls {

namespace {

// Posted by OnContentChanged from whichever thread the engine calls on; Message answers it with
// Refresh(false) on the UI thread.
constexpr UINT kContentMessage = WM_APP + 0x319;
// Posted by a summary worker after its build ended, unless the build was cancelled. Its handler
// judges the finished builds and starts the next ones.
constexpr UINT kSummaryMessage = WM_APP + 0x31A;
// WM_TIMER is sorted by this id in Message, so it has to differ from kAutoScrollTimer.
constexpr UINT_PTR kPlayTimer = 0x3171;
// Dragging a selection past the trace's edge, or holding a drop near it, scrolls the
// view: every kAutoScrollMs by a twentieth of the range, more the further out.
constexpr UINT_PTR kAutoScrollTimer = 0x3172;
constexpr UINT kAutoScrollMs = 40;
constexpr int kDropScrollEdge = 16;
// Smallest visible range in frames. Audio shorter than this is shown whole, which is why the uses
// below take min(kMinView, length_).
constexpr int64_t kMinView = 10;
// 4 * 256 = 1024 frames a column. From there on a peak spans at most a quarter of a column, so
// giving it whole to the column of its first frame shifts little. For a trace of 800 columns the
// summaries take over at 819200 frames.
constexpr int64_t kPeakPathFrames = 4 * kFramesPerPeak;
constexpr int kMaxGridLines = 64;
// Format name of the drag data. MakeDragData writes it and DroppedAudio looks for it, so the two
// must agree on it and on the layout of its 20 bytes.
const char kMime[] = "application/x-harmolith-edited-audio";

// The events carry a 64-bit frame as two 32-bit halves. The value goes through an unsigned type
// first, so the shift brings in zeros: 0x100000005 gives High 1 and Low 5.
ULONG High(int64_t v) { return static_cast<ULONG>(static_cast<uint64_t>(v) >> 32); }
ULONG Low(int64_t v) { return static_cast<ULONG>(static_cast<uint64_t>(v) & 0xFFFFFFFFu); }

// a * b / c rounded towards minus infinity. c must not be zero.
int64_t MulDivFloor(int64_t a, int64_t b, int64_t c)
{
    // The product is formed in 128 bits, since a frame count times a width or a length can pass 64
    // bits.
    __int128 p = static_cast<__int128>(a) * b;
    __int128 q = p / c;
    // C++ division cuts towards zero, so a negative quotient with a remainder is one too high. For
    // -1 * 800 / 1000 the quotient is 0 and becomes -1, which keeps frames left of the view out of
    // column 0.
    if ((p % c != 0) && ((p < 0) != (c < 0)))
        --q;
    return static_cast<int64_t>(q);
}
// Rounding up is rounding down with the sign turned twice: 1 * 10 / 4 becomes -floor(-10 / 4) = 3.
int64_t MulDivCeil(int64_t a, int64_t b, int64_t c) { return -MulDivFloor(-a, b, c); }

// One stretch of a source as it lies in the edited audio. Frame f of the audio, inside the
// segment, is source frame f - position + begin.
struct Segment {
    CComPtr<IAudioReader> source;
    int64_t begin = 0, end = 0, position = 0; // source frames [begin, end) at `position` of the audio
    // Shared with the source's entry in builds_ and with its worker. It is null until
    // StartSummaries has run over the segment list.
    std::shared_ptr<WaveSummary> summary;
};

// One summary per source, built by its own worker. The worker holds the summary
// and the source; a cancelled build stops at its next chunk. The source's identity
// is held too, so its address (the key) names no other source while the entry lives.
struct SummaryBuild {
    CComPtr<IUnknown> identity;
    std::shared_ptr<WaveSummary> summary;
    // On the heap and shared, because the worker is detached and can outlive both this entry and
    // the control.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    // Set on starting a worker and cleared by the worker at its end. While it is set no second
    // build of the same source starts.
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
    int64_t requested = 0; // frames the last build was asked for
    int64_t coveredBefore = 0; // frames the summary covered when it started
    bool stalled = false; // it ended without a new peak: wait for the source to grow
    // Cleared when the source turns out to have no IPeakReader, so it is not asked again while the
    // entry exists.
    bool hasPeaks = true;
};

} // namespace

// The control keeps its state under lock_. Setters and user steps change it inside Change or
// Gesture, which compare the view and selection before and after and raise the events once their
// own lock scope has closed. Refresh takes the segment list from the engine and starts the summary
// workers; UpdateColumns turns the current view into column extents when Paint or a diagnostic
// call needs them. Engine calls for playback are made on a local reference, without the lock.
class CWaveform : public CControl<CWaveform, &CLSID_Waveform, &DIID__IWaveformEvents>,
                  public IDispatchImpl<IWaveformControl>,
                  public IDispatchImpl<IWaveformLink>,
                  public IDispatchImpl<IWaveformDiagnostics>,
                  public IConnectionPointContainerImpl<CWaveform>,
                  public CProxy_IWaveformEvents<CWaveform>,
                  public IDispEventImpl<1, CWaveform, &DIID__IEAUpdateEvents> {
public:
    // Several bases derive from IDispatch, so a query for IDispatch needs one branch named for it:
    // IWaveformControl.
    BEGIN_COM_MAP(CWaveform)
    COM_INTERFACE_ENTRY(IWaveformControl)
    COM_INTERFACE_ENTRY2(IDispatch, IWaveformControl)
    COM_INTERFACE_ENTRY(IWaveformLink)
    COM_INTERFACE_ENTRY(IWaveformDiagnostics)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    CONTROL_COM_ENTRIES()
    END_COM_MAP()
    BEGIN_CONNECTION_POINT_MAP(CWaveform)
    CONNECTION_POINT_ENTRY(DIID__IWaveformEvents)
    END_CONNECTION_POINT_MAP()
    BEGIN_SINK_MAP(CWaveform)
    SINK_ENTRY_EX(1, DIID__IEAUpdateEvents, 3, &CWaveform::OnContentChanged)
    END_SINK_MAP()

    CWaveform() { SetBack(RGB(16, 28, 44)); }
    // The workers are detached and are not waited for. They touch just the summary, the source and
    // the two flags they share, and with the cancel flag set they post no message to the window.
    ~CWaveform() override
    {
        for (auto& [k, b] : builds_)
            *b.cancel = true;
        if (audio_)
            DispEventUnadvise(audio_);
    }

    // ---- IWaveformControl ----
    STDMETHOD(GetSelectionBegin)(LONGLONG* v) override { return ReadValue(v, selBegin_); }
    STDMETHOD(GetSelectionEnd)(LONGLONG* v) override { return ReadValue(v, selEnd_); }
    STDMETHOD(GetViewBegin)(LONGLONG* v) override { return ReadValue(v, viewBegin_); }
    STDMETHOD(GetViewEnd)(LONGLONG* v) override { return ReadValue(v, viewEnd_); }
    STDMETHOD(GetCursor)(LONGLONG* v) override { return ReadValue(v, cursor_); }
    STDMETHOD(GetLength)(LONGLONG* v) override { return ReadValue(v, length_); }
    // Moving the begin past the end takes the end along: with 100 to 200 selected, a begin of 300
    // leaves the empty selection 300 to 300.
    STDMETHOD(SetSelectionBegin)(LONGLONG b) override
    {
        Change([&] {
            selBegin_ = Clamp(b);
            if (selEnd_ < selBegin_)
                selEnd_ = selBegin_;
        });
        return S_OK;
    }
    // The mirror of SetSelectionBegin: with 100 to 200 selected, an end of 50 leaves 50 to 50.
    STDMETHOD(SetSelectionEnd)(LONGLONG e) override
    {
        Change([&] {
            selEnd_ = Clamp(e);
            if (selEnd_ < selBegin_)
                selBegin_ = selEnd_;
        });
        return S_OK;
    }
    // The flag tells SetView that the begin was moved, so on a range that gets too short the end
    // gives way first.
    STDMETHOD(SetViewBegin)(LONGLONG b) override
    {
        Change([&] { SetView(Clamp(b), viewEnd_, true); });
        return S_OK;
    }
    STDMETHOD(SetViewEnd)(LONGLONG e) override
    {
        Change([&] { SetView(viewBegin_, Clamp(e), false); });
        return S_OK;
    }
    STDMETHOD(SetCursor)(LONGLONG c) override
    {
        Change([&] { cursor_ = Clamp(c); });
        return S_OK;
    }
    STDMETHOD(GetZoomMode)(VARIANT_BOOL* v) override { return ReadFlag(v, zoomMode_); }
    STDMETHOD(SetZoomMode)(VARIANT_BOOL v) override
    {
        Change([&] { zoomMode_ = v != VARIANT_FALSE; });
        return S_OK;
    }
    STDMETHOD(GetScrubMode)(VARIANT_BOOL* v) override { return ReadFlag(v, scrubMode_); }
    STDMETHOD(SetScrubMode)(VARIANT_BOOL v) override
    {
        Change([&] { scrubMode_ = v != VARIANT_FALSE; });
        return S_OK;
    }
    // Exchanges the audio in steps: stop listening to the old one, swap the state under the lock,
    // listen to the new one, then load it. Listening begins before the load, so a change that
    // comes during it posts a further refresh.
    STDMETHOD(SetAudio)(IEditedAudio* audio) override
    {
        CComPtr<IEditedAudio> old;
        {
            std::lock_guard g(lock_);
            old = audio_;
        }
        if (old)
            DispEventUnadvise(old);
        {
            std::lock_guard g(lock_);
            audio_ = audio;
            // The flags have to be set while the entries still exist; after clear() the workers
            // hold the last references to them.
            for (auto& [k, b] : builds_)
                *b.cancel = true;
            builds_.clear();
            selBegin_ = selEnd_ = cursor_ = 0;
            // With the view zeroed here, Refresh sees a change for any audio that is not empty and
            // raises the view event, even if the new audio is as long as the old one.
            viewBegin_ = 0;
            viewEnd_ = 0;
        }
        if (audio)
            DispEventAdvise(audio);
        Refresh(true);
        return S_OK;
    }
    // Picks the range by the two flags: from the cursor with loop and a selection, the selection;
    // from the cursor otherwise, cursor to end; else the whole audio. Answers S_FALSE without
    // audio or when the range is empty, as with the cursor at the end.
    STDMETHOD(Play)(LONG fromCursor, LONG loop) override
    {
        CComPtr<IEditedAudio> audio;
        int64_t b, e;
        ULONG mask;
        {
            std::lock_guard g(lock_);
            audio = audio_;
            mask = static_cast<ULONG>(MaskedChannels());
            b = 0;
            e = length_;
            if (fromCursor && loop && selEnd_ > selBegin_) {
                b = selBegin_;
                e = selEnd_;
            } else if (fromCursor)
                b = cursor_;
        }
        if (!audio || e <= b)
            return S_FALSE;
        HRESULT hr = audio->Play(b, e, mask, loop ? VARIANT_TRUE : VARIANT_FALSE);
        if (SUCCEEDED(hr)) {
            // The state changes after the engine has accepted the start, so a refused Play shows
            // no play line and starts no timer. The timer then drives PollPlayback about every 30
            // ms.
            std::lock_guard g(lock_);
            playing_ = true;
            playPos_ = b;
            if (HWND w = Hwnd())
                SetTimer(w, kPlayTimer, 30, nullptr);
        }
        return hr;
    }
    STDMETHOD(Stop)() override { return StopPlayback(false); }
    STDMETHOD(Pause)() override { return StopPlayback(true); }
    // Asks the engine itself. GetPlayPosition in contrast answers from playing_ and playPos_,
    // which are as old as the last timer tick.
    STDMETHOD(IsPlaying)(VARIANT_BOOL* v) override
    {
        if (!v)
            return E_POINTER;
        CComPtr<IEditedAudio> audio;
        {
            std::lock_guard g(lock_);
            audio = audio_;
        }
        VARIANT_BOOL playing = VARIANT_FALSE, locked = VARIANT_FALSE;
        LONGLONG pos = 0;
        if (audio)
            audio->GetPlayStatus(&playing, &locked, &pos);
        *v = playing ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHOD(GetChannelMask)(LONG* v) override { return ReadValue(v, mask_); }
    STDMETHOD(SetChannelMask)(LONG m) override
    {
        // A mask that hits none of the audio's channels turns into all channels. For stereo, where
        // all is 3, a mask of 4 becomes 3, while 5 is kept and MaskedChannels later cuts it to 1.
        Change([&] { mask_ = (m & AllChannels()) ? m : AllChannels(); });
        return S_OK;
    }
    // Halves the range about its middle: 1000 to 2000 becomes 1250 to 1750. It counts as a user's
    // step, so the range left is reported too.
    STDMETHOD(ZoomIn)() override
    {
        Gesture([&] {
            int64_t r = std::max<int64_t>(std::min(kMinView, length_), (viewEnd_ - viewBegin_) / 2);
            int64_t c = viewBegin_ + (viewEnd_ - viewBegin_) / 2;
            PlaceView(c - r / 2, r);
        });
        return S_OK;
    }
    // Doubles the range about its middle, up to the whole audio: 1000 to 2000 becomes 500 to 2500.
    // Near either end PlaceView shifts the result inward, so the middle is not kept there.
    STDMETHOD(ZoomOut)() override
    {
        Gesture([&] {
            int64_t r = std::min(length_, (viewEnd_ - viewBegin_) * 2);
            int64_t c = viewBegin_ + (viewEnd_ - viewBegin_) / 2;
            PlaceView(c - r / 2, r);
        });
        return S_OK;
    }
    STDMETHOD(GetVerticalZoom)(LONG* v) override { return ReadValue(v, vzoom_); }
    STDMETHOD(SetVerticalZoom)(LONG z) override
    {
        // In percent: Y divides by 100, so at 100 a full-scale sample reaches the edge of its
        // band. The lower limit of 1 keeps the trace from vanishing.
        Change([&] { vzoom_ = std::clamp<LONG>(z, 1, 100000); });
        return S_OK;
    }
    STDMETHOD(SetChannelSelection)(VARIANT_BOOL v) override
    {
        Change([&] { channelSelection_ = v != VARIANT_FALSE; });
        return S_OK;
    }
    // The flag governs dragging out and the checks in DragEvent; the widget must accept drops too
    // before Qt sends drag events. Without a widget yet, WindowCreated passes the flag on.
    STDMETHOD(SetDragAndDrop)(VARIANT_BOOL v) override
    {
        Change([&] { dragDrop_ = v != VARIANT_FALSE; });
        if (QWidget* w = Widget())
            w->setAcceptDrops(v != VARIANT_FALSE);
        return S_OK;
    }
    STDMETHOD(SetGridLines)(LONG n) override
    {
        Change([&] { grid_ = std::clamp<LONG>(n, 0, kMaxGridLines); });
        return S_OK;
    }
    STDMETHOD(SetPlayFromCursor)(VARIANT_BOOL v) override
    {
        Change([&] { playFromCursor_ = v != VARIANT_FALSE; });
        return S_OK;
    }
    STDMETHOD(SetScrollMode)(LONG m) override
    {
        if (m < 0 || m > 3)
            return E_INVALIDARG;
        Change([&] { scrollMode_ = m; });
        return S_OK;
    }

    // ---- IWaveformLink ----
    STDMETHOD(GetVisibleRange)(LONGLONG* b, LONGLONG* e) override { return Get2(b, e, viewBegin_, viewEnd_); }
    STDMETHOD(GetSelection)(LONGLONG* b, LONGLONG* e) override { return Get2(b, e, selBegin_, selEnd_); }
    STDMETHOD(GetCursorPosition)(LONGLONG* c) override { return ReadValue(c, cursor_); }
    STDMETHOD(GetPlayPosition)(VARIANT_BOOL* playing, LONGLONG* pos) override
    {
        if (!playing || !pos)
            return E_POINTER;
        std::lock_guard g(lock_);
        *playing = playing_ ? VARIANT_TRUE : VARIANT_FALSE;
        *pos = playPos_;
        return S_OK;
    }
    STDMETHOD(GetTraceGeometry)(LONG* left, LONG* width) override
    {
        if (!left || !width)
            return E_POINTER;
        *left = 0;
        *width = TraceRect().width();
        return S_OK;
    }

    // ---- IWaveformDiagnostics ----
    STDMETHOD(GetColumnExtent)(LONG column, LONG channel, SHORT* mn, SHORT* mx) override
    {
        if (!mn || !mx)
            return E_POINTER;
        std::lock_guard g(lock_);
        UpdateColumns(TraceRect().width());
        if (column < 0 || column >= cols_ || channel < 0 || channel >= drawnChannels_)
            return E_INVALIDARG;
        // The column arrays hold one channel after another: with 800 columns, column 5 of channel
        // 1 is entry 805. Paint and UpdateColumns use the same layout.
        const std::size_t i =
            static_cast<std::size_t>(channel) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(column);
        if (!known_[i])
            return colEmpty_[i] ? S_FALSE : E_PENDING;
        *mn = colMin_[i];
        *mx = colMax_[i];
        return S_OK;
    }
    STDMETHOD(GetTraceColumns)(LONG* n) override
    {
        if (!n)
            return E_POINTER;
        *n = TraceRect().width();
        return S_OK;
    }
    // Running totals kept by UpdateColumns: frames asked of the reader, and summary queries,
    // counted per column, segment and channel. They are not reset, so a caller compares two
    // readings.
    STDMETHOD(GetPaintReads)(LONGLONG* samples, LONGLONG* peaks) override
    {
        if (!samples || !peaks)
            return E_POINTER;
        std::lock_guard g(lock_);
        *samples = uiSampleFrames_;
        *peaks = uiPeakQueries_;
        return S_OK;
    }
    // Complete means that each column of each drawn channel is either known or has no frame. A
    // trace of zero width counts as complete just when the audio is empty.
    STDMETHOD(IsPictureComplete)(VARIANT_BOOL* done) override
    {
        if (!done)
            return E_POINTER;
        std::lock_guard g(lock_);
        UpdateColumns(TraceRect().width());
        bool all = cols_ > 0 || length_ == 0;
        for (std::size_t i = 0; i < known_.size(); ++i)
            all = all && (known_[i] || colEmpty_[i]);
        *done = all ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHOD(GetDrawPath)(LONG* path) override { return ReadValue(path, path_); }

    HRESULT OnContentChanged()
    {
        // The engine may raise this on any thread: the UI thread takes it up.
        if (HWND w = Hwnd())
            PostMessageW(w, kContentMessage, 0, 0);
        return S_OK;
    }

protected:
    const char* KindName() const override { return "waveform"; }
    // The limits for VerticalZoom and ScrollMode repeat those of SetVerticalZoom and
    // SetScrollMode, so a change belongs in both places. A name not known here goes to the base
    // class.
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        bool b = false;
        if (SameName(name, u"VerticalZoom"))
            return InitInt(value, 1, 100000, vzoom_);
        if (SameName(name, u"ScrollMode"))
            return InitInt(value, 0, 3, scrollMode_);
        if (SameName(name, u"DragAndDrop")) {
            if (!ParseInitBool(value, b))
                return InitResult::BadValue;
            dragDrop_ = b;
            return InitResult::Applied;
        }
        if (SameName(name, u"ForeColor"))
            return InitColor(value, trace_);
        return ControlWindow::ApplyInit(name, value);
    }
    void WindowCreated() override
    {
        QWidget* w = Widget();
        if (!w)
            return;
        // Passes on a setting made before there was a widget, from ApplyInit or SetDragAndDrop.
        w->setAcceptDrops(dragDrop_);
        // The control owns the filter; installEventFilter takes no ownership. WindowDestroying
        // removes it from the widget and frees it.
        filter_ = std::make_unique<DropFilter>(this);
        w->installEventFilter(filter_.get());
    }
    void WindowDestroying() override
    {
        if (QWidget* w = Widget())
            if (filter_)
                w->removeEventFilter(filter_.get());
        filter_.reset();
    }

    bool Message(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override
    {
        result = 0;
        switch (msg) {
        case kContentMessage: Refresh(false); return true;
        case kSummaryMessage: {
            // A build ended: the source may have grown while it ran (a recording), so
            // what is still missing is asked for now.
            std::lock_guard g(lock_);
            // A build that ended without covering more frames is marked before StartSummaries
            // runs. Without the mark, a source that yields no further peaks would be built again
            // at once, end, post this message and start over without end.
            for (auto& [k, b] : builds_)
                if (!b.busy->load() && b.summary)
                    b.stalled = b.summary->FramesCovered() <= b.coveredBefore;
            StartSummaries();
            // The view is the same, but the summaries now know more peaks, so the columns have to
            // be worked out again.
            colsValid_ = false;
            RequestRepaint();
            return true;
        }
        case WM_TIMER:
            if (wp == kPlayTimer) {
                PollPlayback();
                return true;
            }
            if (wp == kAutoScrollTimer) {
                AutoScroll();
                return true;
            }
            return false;
        // Inside a dialog the arrow keys would otherwise move the focus and not reach Key.
        case WM_GETDLGCODE: result = DLGC_WANTARROWS | DLGC_WANTCHARS; return true;
        case WM_LBUTTONDOWN: MouseDown(GET_X_LPARAM(lp), GET_Y_LPARAM(lp), wp); return true;
        case WM_MOUSEMOVE: MouseMove(GET_X_LPARAM(lp), GET_Y_LPARAM(lp), wp); return true;
        case WM_LBUTTONUP: MouseUp(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)); return true;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU: Fire_ContextMenu(); return true;
        // With Control held the wheel zooms, else it scrolls.
        case WM_MOUSEWHEEL: Wheel(GET_WHEEL_DELTA_WPARAM(wp), (LOWORD(wp) & MK_CONTROL) != 0); return true;
        case WM_KEYDOWN: return Key(static_cast<UINT>(wp));
        default: return false;
        }
    }

    // Draws from back to front: selection, traces, grid, cursor, play line, scroll bar. The lock
    // is held throughout, so the columns and the view they were made for belong together.
    void Paint(QPainter& p, const QRect& rc) override
    {
        std::lock_guard g(lock_);
        QRect tr = TraceRect();
        UpdateColumns(tr.width());
        const QColor traceColour = gdi::ToQColor(trace_);
        // At least 1, because xOf divides by it and the view of an empty audio has no frames.
        const int64_t r = std::max<int64_t>(1, viewEnd_ - viewBegin_);
        // The same rounding as the columns use, so a line at frame f stands on the column that
        // holds f. The view's end maps to the trace's width, one past the last column.
        auto xOf = [&](int64_t f) { return static_cast<int>(MulDivFloor(f - viewBegin_, tr.width(), r)); };
        // Selection behind the trace, on the channels it takes.
        if (selEnd_ > selBegin_ && length_ > 0) {
            int x0 = std::clamp(xOf(selBegin_), 0, tr.width()), x1 = std::clamp(xOf(selEnd_), 0, tr.width());
            // The highlight goes on channels whose bit is set in the mask, and is at least one
            // pixel wide, so a selection shorter than a column still shows.
            for (int c = 0; c < drawnChannels_; ++c)
                if (static_cast<ULONG>(mask_) & (1u << c))
                    p.fillRect(QRect(x0, Band(c, tr).top(), std::max(1, x1 - x0), Band(c, tr).height()),
                               QColor(70, 96, 140));
        }
        p.setRenderHint(QPainter::Antialiasing, false);
        for (int c = 0; c < drawnChannels_; ++c) {
            QRect band = Band(c, tr);
            p.setPen(QColor(60, 80, 110));
            p.drawLine(band.left(), band.center().y(), band.right(), band.center().y());
            if (c > 0) {
                p.setPen(QColor(90, 110, 140));
                p.drawLine(band.left(), band.top(), band.right(), band.top());
            }
            p.setPen(traceColour);
            // With fewer frames than pixels, columns would leave gaps between the samples, so the
            // samples themselves are joined by lines.
            if (path_ == 2 && r < tr.width() && !samples_.empty()) {
                // Sample level: a line through the samples, a dot on each.
                QPoint last;
                // The samples are interleaved over all channels of the audio, so the stride is
                // channels_ and not drawnChannels_.
                for (int64_t f = 0; f < static_cast<int64_t>(samples_.size()) / channels_; ++f) {
                    float v = samples_[static_cast<std::size_t>(f * channels_ + c)];
                    QPoint pt(xOf(sampleBase_ + f), Y(band, WaveSummary::ToSample16(v)));
                    if (f > 0)
                        p.drawLine(last, pt);
                    p.drawRect(pt.x() - 1, pt.y() - 1, 2, 2);
                    last = pt;
                }
                continue;
            }
            for (int x = 0; x < cols_; ++x) {
                std::size_t i =
                    static_cast<std::size_t>(c) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(x);
                // Columns without a known extent stay blank; those waiting for a summary are
                // filled once its build reports.
                if (!known_[i])
                    continue;
                // The maximum gives the upper end, since y grows downwards. Both ends are held
                // inside the band, or a vertical zoom above 100 would draw over the neighbouring
                // channel.
                int y1 = std::clamp(Y(band, colMax_[i]), band.top(), band.bottom());
                int y2 = std::clamp(Y(band, colMin_[i]), band.top(), band.bottom());
                p.drawLine(tr.left() + x, y1, tr.left() + x, y2);
            }
        }
        // Grid lines dividing the selection.
        if (grid_ > 0 && selEnd_ > selBegin_) {
            p.setPen(QPen(QColor(230, 230, 120, 160), 1, Qt::DotLine));
            for (LONG i = 1; i <= grid_; ++i) {
                // n lines cut the selection into n + 1 equal parts: 3 lines over frames 0 to 400
                // stand at 100, 200 and 300.
                int x = xOf(selBegin_ + (selEnd_ - selBegin_) * i / (grid_ + 1));
                p.drawLine(x, tr.top(), x, tr.bottom());
            }
        }
        if (cursor_ >= viewBegin_ && cursor_ <= viewEnd_) {
            p.setPen(QColor(255, 220, 0));
            // A cursor at the view's end maps one past the last column and would not be seen; it
            // is drawn on the last one, 799 for a width of 800.
            int x = std::min(xOf(cursor_), tr.width() - 1);
            p.drawLine(x, tr.top(), x, tr.bottom());
        }
        if (playing_ && playPos_ >= viewBegin_ && playPos_ <= viewEnd_) {
            p.setPen(QColor(255, 70, 70));
            int x = std::min(xOf(playPos_), tr.width() - 1);
            p.drawLine(x, tr.top(), x, tr.bottom());
        }
        // The scroll bar, when the view is not the whole audio.
        if (ShowsScrollBar()) {
            // The strip below the trace that TraceRect leaves free when the bar is shown.
            // MouseDown takes a press below the trace's bottom as one on this bar.
            QRect bar(rc.left(), tr.bottom() + 1, rc.width(), rc.bottom() - tr.bottom());
            p.fillRect(bar, QColor(200, 206, 220));
            p.fillRect(Thumb(bar), QColor(120, 134, 160));
        }
    }

private:
    // Hands the widget's events to DragEvent. The raw owner pointer holds because the control owns
    // the filter through filter_ and frees it first.
    class DropFilter : public QObject {
    public:
        explicit DropFilter(CWaveform* owner) : owner_(owner) {}
        bool eventFilter(QObject*, QEvent* e) override { return owner_->DragEvent(e); }

    private:
        CWaveform* owner_;
    };

    // ---- state helpers (lock held) ----
    HRESULT Get2(LONGLONG* a, LONGLONG* b, const int64_t& va, const int64_t& vb)
    {
        if (!a || !b)
            return E_POINTER;
        // va and vb are references to members, so their values are read here, under the lock, and
        // the two belong to the same state.
        std::lock_guard g(lock_);
        *a = va;
        *b = vb;
        return S_OK;
    }
    // The length itself is allowed: it is the end of a range that reaches the last frame, or a
    // cursor behind it.
    int64_t Clamp(int64_t v) const { return std::clamp<int64_t>(v, 0, length_); }
    // Every channel of the audio (all 32 bits from 32 channels on, as the engine reads them).
    LONG AllChannels() const
    {
        // A shift by 32 is undefined in C++, so 32 channels and more take this path, as does an
        // audio without a known format.
        if (channels_ <= 0 || channels_ >= 32)
            return -1;
        // One bit per channel from bit 0 up: 2 channels give 3.
        return static_cast<LONG>((1u << channels_) - 1);
    }
    LONG MaskedChannels() const { return mask_ & AllChannels(); }
    // The visible range is never empty: at least kMinView frames (or the whole audio).
    void SetView(int64_t b, int64_t e, bool beginMoved)
    {
        // The end that was not moved gives way first, then the moved one if the audio's edge is in
        // the way. In an audio of 1000 frames with 100 to 200 visible, a begin of 500 gives 500 to
        // 510; a begin of 995 first gives 995 to 1000, still too short, and ends as 990 to 1000.
        const int64_t minimum = std::min(kMinView, length_);
        if (e - b < minimum) {
            if (beginMoved)
                e = std::min(length_, b + minimum);
            else
                b = std::max<int64_t>(0, e - minimum);
            if (e - b < minimum) {
                if (beginMoved)
                    b = e - minimum;
                else
                    e = b + minimum;
            }
        }
        viewBegin_ = b;
        viewEnd_ = e;
    }
    void PlaceView(int64_t begin, int64_t range)
    {
        // The range is settled first: at most the length, so that the upper limit for begin in the
        // next step cannot be negative.
        range = std::clamp<int64_t>(range, std::min(kMinView, length_), length_);
        // Keeps the range and shifts the begin: begin 900 with range 200 in 1000 frames shows 800
        // to 1000. Callers can therefore pass a begin below zero or past the end.
        begin = std::clamp<int64_t>(begin, 0, length_ - range);
        viewBegin_ = begin;
        viewEnd_ = begin + range;
    }

    // What the events report on: view and selection. The cursor and the mask are not part of it,
    // so a change to those alone raises none of these events.
    struct Snapshot {
        int64_t vb, ve, sb, se;
    };
    Snapshot Take() const { return {viewBegin_, viewEnd_, selBegin_, selEnd_}; }

    // A change through the interface: event 3 when the view moved (the host's ruler
    // follows it), nothing else.
    template <class F> void Change(F f)
    {
        Snapshot before, after;
        {
            // f runs under the lock and both snapshots are taken in the same scope, so the
            // difference is that of f alone. f must therefore not raise events itself.
            std::lock_guard g(lock_);
            before = Take();
            f();
            after = Take();
            // The columns depend on the view, not on the selection, cursor or mask. They stay
            // valid when the view did not move, and such a change costs a repaint without new
            // reads.
            colsValid_ = colsValid_ && before.vb == after.vb && before.ve == after.ve;
        }
        RequestRepaint();
        if (before.vb != after.vb || before.ve != after.ve)
            Fire_ViewChanged(High(after.vb), Low(after.vb), High(after.ve), Low(after.ve));
    }
    // A user's step (the mouse, a key, a zoom command): the range and selection it
    // leaves are reported once, then the new ones.
    template <class F> void Gesture(F f)
    {
        Snapshot before, after;
        {
            // Locks and compares as Change does; the difference lies in Report, which also tells
            // what was left behind. Several calls between BeginGesture and EndGesture form one
            // step.
            std::lock_guard g(lock_);
            before = Take();
            f();
            after = Take();
            colsValid_ = colsValid_ && before.vb == after.vb && before.ve == after.ve;
        }
        RequestRepaint();
        Report(before, after);
    }
    // The two flags hold back a second Left event within one gesture. A drag with three moves that
    // alter the selection gives one SelectionLeft, with the selection from before the drag, and
    // three SelectionChanged. Outside a gesture the flags stay false, so each change reports both.
    void Report(const Snapshot& before, const Snapshot& after)
    {
        if (before.sb != after.sb || before.se != after.se) {
            if (!gestureSelectionLeft_)
                Fire_SelectionLeft(High(before.sb), Low(before.sb), High(before.se), Low(before.se));
            if (inGesture_)
                gestureSelectionLeft_ = true;
            Fire_SelectionChanged(High(after.sb), Low(after.sb), High(after.se), Low(after.se));
        }
        if (before.vb != after.vb || before.ve != after.ve) {
            if (!gestureViewLeft_)
                Fire_ViewLeft(High(before.vb), Low(before.vb), High(before.ve), Low(before.ve));
            if (inGesture_)
                gestureViewLeft_ = true;
            Fire_ViewChanged(High(after.vb), Low(after.vb), High(after.ve), Low(after.ve));
        }
    }

    // ---- the audio ----
    // Reads length, format and segments again; the first time (or after SetAudio)
    // shows everything.
    void Refresh(bool reset)
    {
        CComPtr<IEditedAudio> audio;
        {
            // The audio is walked without the lock, on a reference of its own; the results are put
            // in place together further down.
            std::lock_guard g(lock_);
            audio = audio_;
        }
        int64_t length = 0;
        LONG rate = 0;
        SHORT channels = 0;
        std::vector<Segment> segs;
        if (audio) {
            CComQIPtr<IAudioReader> reader(audio);
            if (reader) {
                LONGLONG n = 0;
                reader->GetSampleCount(&n);
                length = std::max<int64_t>(0, n);
                reader->GetFormat(&rate, &channels);
            }
            // The walk lends each source: the segment takes a reference of its own.
            IAudioReader* src = nullptr;
            LONGLONG b = 0, e = 0;
            LONG valid = 0;
            int64_t pos = 0;
            audio->GetFirstSegment(&src, &b, &e, &valid);
            // The count limits the walk, so an enumeration that does not come to an end cannot
            // hang the UI thread.
            for (int guard = 0; valid && guard < 1000000; ++guard) {
                // Empty stretches are left out. The position grows by the length of each segment
                // kept, so the segments adjoin without gaps.
                if (e > b && src) {
                    segs.push_back(Segment{CComPtr<IAudioReader>(src), b, e, pos, nullptr});
                    pos += e - b;
                }
                // Cleared before the call, so one that fails and writes nothing ends the loop and
                // does not repeat the last segment.
                src = nullptr;
                valid = 0;
                audio->GetNextSegment(&src, &b, &e, &valid);
            }
        }
        Snapshot before, after;
        {
            std::lock_guard g(lock_);
            before = Take();
            length_ = length;
            rate_ = rate;
            channels_ = std::max<int>(0, channels);
            drawnChannels_ = std::min(channels_, kMaxDrawnChannels);
            // A new audio is shown whole with all its channels; selection and cursor were already
            // set to zero by SetAudio.
            if (reset) {
                viewBegin_ = 0;
                viewEnd_ = length_;
                mask_ = AllChannels();
            } else {
                // The audio may have shrunk under the view.
                selEnd_ = Clamp(selEnd_);
                // The end is clamped first, then the begin against it, which keeps begin <= end
                // when the audio shrank into the selection.
                selBegin_ = std::min(Clamp(selBegin_), selEnd_);
                cursor_ = Clamp(cursor_);
                // The view keeps its place and range as far as the length allows: 0 to 1000 stays
                // so when the audio grows to 2000 frames.
                int64_t r = std::min(viewEnd_ - viewBegin_, length_);
                // An empty view means there was nothing to show before, so an audio that gets its
                // first frames is shown whole.
                if (viewEnd_ == viewBegin_ || before.ve == 0)
                    r = length_;
                PlaceView(viewBegin_, std::max(r, std::min(kMinView, length_)));
            }
            segments_ = std::move(segs);
            // Needs the new segments and channel count in place, and fills in the summary of each
            // segment that UpdateColumns reads.
            StartSummaries();
            colsValid_ = false;
            after = Take();
        }
        RequestRepaint();
        if (before.vb != after.vb || before.ve != after.ve)
            Fire_ViewChanged(High(after.vb), Low(after.vb), High(after.ve), Low(after.ve));
        if (!reset)
            Fire_ContentChanged();
    }

    // One build per source, started or extended as its length grows (lock held).
    // Sources no segment uses any more lose theirs.
    void StartSummaries()
    {
        // The frames needed per source. A source may stand in many segments but gets one entry,
        // keyed by its IUnknown, the pointer by which COM tells whether two interfaces belong to
        // one object.
        std::map<IUnknown*, int64_t> wanted;
        for (const Segment& s : segments_) {
            CComPtr<IUnknown> id;
            s.source->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id));
            LONGLONG n = 0;
            s.source->GetSampleCount(&n);
            // The larger of the source's present length and the furthest segment end. For a source
            // not met before, the map supplies 0.
            wanted[id.p] = std::max<int64_t>(wanted[id.p], std::max<int64_t>(n, s.end));
        }
        // The worker of a dropped entry keeps its own references and stops by the flag. erase()
        // hands back the next entry, so the loop goes on from there.
        for (auto it = builds_.begin(); it != builds_.end();)
            if (wanted.count(it->first) == 0) {
                *it->second.cancel = true;
                it = builds_.erase(it);
            } else
                ++it;
        for (Segment& s : segments_) {
            CComPtr<IUnknown> id;
            s.source->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id));
            SummaryBuild& b = builds_[id.p];
            if (!b.summary) {
                // Held for the life of the entry: if the source were freed, a new one could get
                // the same address and be taken for the old one.
                b.identity = id;
                b.summary = std::make_shared<WaveSummary>(channels_);
            }
            s.summary = b.summary;
            const int64_t frames = wanted[id.p];
            const int64_t covered = b.summary->FramesCovered();
            // Skips a source that is being built, has no peaks, is covered, or is stalled and has
            // not grown. After a stalled build for 10000 frames the next starts at 10001 or more.
            // A source can come up again in a later segment; busy then keeps it from starting
            // twice.
            if (b.busy->load() || !b.hasPeaks || frames <= covered || (b.stalled && frames <= b.requested))
                continue;
            CComQIPtr<IPeakReader> peaks(s.source);
            if (!peaks) {
                b.hasPeaks = false;
                continue;
            }
            b.requested = frames;
            // Compared with the covered frames when the build reports, to tell whether it made any
            // progress.
            b.coveredBefore = covered;
            b.stalled = false;
            // Set here and not in the worker, so there is no moment at which a started build looks
            // idle.
            b.busy->store(true);
            // The worker gets the window handle by value and no pointer to the control, so it does
            // not depend on the control's life.
            HWND target = Hwnd();
            std::shared_ptr<WaveSummary> summary = b.summary;
            auto cancel = b.cancel;
            auto busy = b.busy;
            try {
                // A thread that cannot start drops the lambda, and its reference, before the catch.
                std::thread([peaks = CComPtr<IPeakReader>(std::move(peaks)), summary, cancel, busy, frames,
                             target]() mutable {
                    summary->Extend(peaks, frames, *cancel);
                    // The reader goes before busy is cleared, so a build that looks finished no
                    // longer holds this reference to the source.
                    peaks.Release();
                    // Cleared before the message is posted. The handler passes over busy builds,
                    // so in the other order it could miss the very build that reports.
                    busy->store(false);
                    if (!*cancel && target)
                        PostMessageW(target, kSummaryMessage, 0, 0);
                }).detach();
            } catch (const std::system_error&) {
                // No worker will clear the flag in this case; left set, it would count the source
                // as being built from then on.
                busy->store(false);
            }
        }
    }

    // ---- drawing geometry (lock held) ----
    bool ShowsScrollBar() const { return length_ > 0 && (viewBegin_ > 0 || viewEnd_ < length_); }
    QRect ClientRect() const
    {
        RECT rc{};
        if (HWND w = Hwnd())
            GetClientRect(w, &rc);
        return QRect(0, 0, rc.right, rc.bottom);
    }
    // The trace is the client area less the scroll bar. The bar takes height and not width, so its
    // coming and going leaves the columns valid.
    QRect TraceRect() const
    {
        // Paint, FrameAt's callers and others already hold the lock when they get here, so lock_
        // has to be one that its owner can take again.
        std::lock_guard g(lock_);
        QRect rc = ClientRect();
        if (ShowsScrollBar())
            rc.setBottom(rc.bottom() - GetSystemMetrics(SM_CYHSCROLL));
        return rc;
    }
    QRect Band(int c, const QRect& tr) const
    {
        int n = std::max(1, drawnChannels_);
        // Both edges come from the same formula, so one band's bottom is the next one's top and
        // rounding leaves no gap: a height of 100 over 3 channels gives 0 to 33, 33 to 66 and 66
        // to 100.
        int top = tr.top() + tr.height() * c / n, bottom = tr.top() + tr.height() * (c + 1) / n;
        return QRect(tr.left(), top, tr.width(), bottom - top);
    }
    int Y(const QRect& band, int v) const
    {
        // Zero lies in the middle of the band. For a height of 100 at zoom 100, the value 16384 is
        // 25 pixels above it, at band.top() + 25. The result can lie outside the band at a higher
        // zoom; the column drawing clamps it.
        double half = band.height() / 2.0;
        double scale = half * vzoom_ / 100.0 / 32768.0;
        return band.top() + static_cast<int>(std::floor(half - v * scale));
    }
    QRect Thumb(const QRect& bar) const
    {
        if (length_ <= 0)
            return bar;
        int x0 = static_cast<int>(MulDivFloor(viewBegin_, bar.width(), length_));
        int x1 = static_cast<int>(MulDivFloor(viewEnd_, bar.width(), length_));
        // At least 6 pixels wide, so the thumb can still be seen when a long audio is zoomed in
        // far.
        return QRect(bar.left() + x0, bar.top() + 2, std::max(6, x1 - x0), bar.height() - 4);
    }
    // The way back from a pixel to a frame. With 1000 to 9000 visible on 800 pixels, x = 400 gives
    // 5000. A position outside the trace gives the nearer end of the view, which a captured mouse
    // can ask for.
    int64_t FrameAt(int x) const
    {
        QRect tr = TraceRect();
        if (tr.width() <= 0)
            return viewBegin_;
        return Clamp(viewBegin_ + MulDivFloor(std::clamp(x, 0, tr.width()), viewEnd_ - viewBegin_, tr.width()));
    }

    // The column extents of the current view (lock held).
    void UpdateColumns(int width)
    {
        width = std::max(0, width);
        // Paint and the diagnostics call this freely; the work is done again just when the columns
        // were marked invalid or the width changed.
        if (colsValid_ && width == cols_)
            return;
        cols_ = width;
        const std::size_t total = static_cast<std::size_t>(drawnChannels_) * static_cast<std::size_t>(cols_);
        colMin_.assign(total, 0);
        colMax_.assign(total, 0);
        known_.assign(total, false);
        colEmpty_.assign(total, false);
        samples_.clear();
        // Set before the work, so a read that fails below is not repeated at each repaint but
        // waits until the columns are invalidated again or the width changes.
        colsValid_ = true;
        const int64_t r = viewEnd_ - viewBegin_;
        if (cols_ == 0 || r <= 0 || drawnChannels_ == 0) {
            // Nothing to draw: the picture is complete as it is.
            colEmpty_.assign(total, true);
            path_ = 0;
            return;
        }
        // The first frame whose column is c or later; rounding up is the inverse of the floor in
        // the drawing rule. A range of 10 frames on 4 columns gives the begins 0, 3, 5, 8 and 10,
        // so each frame falls into exactly one column.
        auto colBegin = [&](int c) { return viewBegin_ + MulDivCeil(c, r, cols_); };
        if (r >= kPeakPathFrames * cols_) {
            path_ = 1;
            bool pending = false;
            for (int x = 0; x < cols_; ++x) {
                const int64_t fa = colBegin(x), fb = colBegin(x + 1);
                for (const Segment& s : segments_) {
                    // The part of the column that lies in this segment, in frames of the edited
                    // audio. A column over a cut meets two segments or more.
                    const int64_t sa = std::max(fa, s.position), sb = std::min(fb, s.position + (s.end - s.begin));
                    if (sa >= sb || !s.summary)
                        continue;
                    const int64_t srcA = sa - s.position + s.begin, srcB = sb - s.position + s.begin;
                    // Index of the first peak that begins at or after srcA. Source frames 300 to
                    // 1324 take peaks 2 to 5: (300 + 255) / 256 = 2 and (1324 + 255) / 256 = 6 as
                    // the open end. The next column starts from 6, so no peak counts for both.
                    const int64_t pa = (srcA + kFramesPerPeak - 1) / kFramesPerPeak;
                    const int64_t pb = (srcB + kFramesPerPeak - 1) / kFramesPerPeak;
                    for (int c = 0; c < drawnChannels_; ++c) {
                        int16_t mn, mx;
                        ++uiPeakQueries_;
                        if (!s.summary->Query(c, pa, pb, mn, mx)) {
                            pending = pending || s.summary->PeakCount() < pb;
                            continue;
                        }
                        std::size_t i =
                            static_cast<std::size_t>(c) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(x);
                        // The first segment to answer sets the extent; further ones in the same
                        // column widen it.
                        colMin_[i] = known_[i] ? std::min(colMin_[i], mn) : mn;
                        colMax_[i] = known_[i] ? std::max(colMax_[i], mx) : mx;
                        known_[i] = true;
                    }
                }
            }
            // Columns still waiting for a build are drawn when it reports.
            (void)pending;
            return;
        }
        path_ = 2;
        CComQIPtr<IAudioReader> reader(audio_);
        if (!reader)
            return;
        // The reader delivers interleaved frames of all channels, also those beyond the drawn
        // ones. The range is limited here by the peak path: under 1024 frames a column.
        const std::size_t count = static_cast<std::size_t>(r) * static_cast<std::size_t>(channels_);
        SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(count));
        if (!psa)
            return;
        ULONGLONG h = 0;
        bool ok = SUCCEEDED(reader->OpenDevice(&h)) && SUCCEEDED(reader->Seek(h, viewBegin_)) &&
                  SUCCEEDED(reader->ReadAudio(h, psa));
        reader->CloseDevice(h);
        uiSampleFrames_ += r;
        if (ok) {
            float* data = nullptr;
            SafeArrayAccessData(psa, reinterpret_cast<void**>(&data));
            // Copied out, since the array is destroyed below, while Paint still needs the samples
            // when it draws them as a line.
            samples_.assign(data, data + count);
            SafeArrayUnaccessData(psa);
            sampleBase_ = viewBegin_;
        }
        SafeArrayDestroy(psa);
        if (!ok)
            return;
        for (int x = 0; x < cols_; ++x) {
            // Taken relative to the view's begin, because samples_ starts at that frame.
            const int64_t fa = colBegin(x) - viewBegin_, fb = colBegin(x + 1) - viewBegin_;
            for (int c = 0; c < drawnChannels_; ++c) {
                std::size_t i =
                    static_cast<std::size_t>(c) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(x);
                // With fewer frames than columns some columns hold none: 4 frames on 8 columns
                // give the begins 0, 1, 1, 2, so column 1 is empty. It is marked as such, which
                // sets it apart from one still unknown.
                if (fa >= fb) {
                    colEmpty_[i] = true;
                    continue;
                }
                float mn = 2, mx = -2;
                for (int64_t f = fa; f < fb; ++f) {
                    float v = samples_[static_cast<std::size_t>(f * channels_ + c)];
                    mn = std::min(mn, v);
                    mx = std::max(mx, v);
                }
                colMin_[i] = WaveSummary::ToSample16(mn);
                colMax_[i] = WaveSummary::ToSample16(mx);
                known_[i] = true;
            }
        }
    }

    // ---- playback ----
    HRESULT StopPlayback(bool pause)
    {
        CComPtr<IEditedAudio> audio;
        {
            std::lock_guard g(lock_);
            audio = audio_;
        }
        if (!audio)
            return S_FALSE;
        VARIANT_BOOL playing = VARIANT_FALSE, locked = VARIANT_FALSE;
        LONGLONG pos = 0;
        // Asked before StopPlay, because a pause needs the position and the state from the time
        // when playback was still on.
        audio->GetPlayStatus(&playing, &locked, &pos);
        HRESULT hr = audio->StopPlay();
        {
            std::lock_guard g(lock_);
            // A pause leaves the cursor where playback was, so the next start goes on from there.
            if (pause && playing)
                cursor_ = Clamp(pos);
            playing_ = false;
            // The timer is stopped here at once; otherwise it would run until the next
            // PollPlayback finds playback ended.
            if (HWND w = Hwnd())
                KillTimer(w, kPlayTimer);
        }
        RequestRepaint();
        return hr;
    }
    void PollPlayback()
    {
        // Run by the play timer: takes the engine's state over into playing_ and playPos_, and
        // moves the view after the play position as scrollMode_ asks.
        CComPtr<IEditedAudio> audio;
        {
            std::lock_guard g(lock_);
            audio = audio_;
        }
        VARIANT_BOOL playing = VARIANT_FALSE, locked = VARIANT_FALSE;
        LONGLONG pos = 0;
        if (audio)
            audio->GetPlayStatus(&playing, &locked, &pos);
        Snapshot before, after;
        {
            std::lock_guard g(lock_);
            before = Take();
            playing_ = playing != VARIANT_FALSE;
            playPos_ = Clamp(pos);
            const int64_t r = viewEnd_ - viewBegin_;
            // Nothing scrolls when the whole audio is visible. Mode 0 leaves the view alone.
            if (playing_ && r > 0 && r < length_) {
                // Mode 1 puts the begin at a position that left the view. Mode 2 does so for one
                // before the view, while one past the end is shown nine tenths in: position 5000
                // with a range of 1000 shows 4100 to 5100. Mode 3 centres the position at each
                // tick, as far as the audio's ends allow.
                if (scrollMode_ == 1 && (playPos_ >= viewEnd_ || playPos_ < viewBegin_))
                    PlaceView(playPos_, r);
                else if (scrollMode_ == 2 && (playPos_ >= viewEnd_ || playPos_ < viewBegin_))
                    PlaceView(playPos_ >= viewEnd_ ? playPos_ - r * 9 / 10 : playPos_, r);
                else if (scrollMode_ == 3)
                    PlaceView(playPos_ - r / 2, r);
            }
            // Playback can end by itself at the end of its range; this is where that is noticed
            // and the timer stopped.
            if (!playing_)
                if (HWND w = Hwnd())
                    KillTimer(w, kPlayTimer);
            after = Take();
            colsValid_ = colsValid_ && before.vb == after.vb && before.ve == after.ve;
        }
        RequestRepaint();
        if (before.vb != after.vb || before.ve != after.ve)
            Fire_ViewChanged(High(after.vb), Low(after.vb), High(after.ve), Low(after.ve));
    }

    // ---- mouse and keys ----
    enum class Drag { None, Select, Zoom, Scrub, Bar, MaybeDragOut };

    // Opens a step made of several Gesture calls, with neither Left event sent yet. EndGesture
    // must follow, or later changes would count as part of the same step.
    void BeginGesture()
    {
        inGesture_ = true;
        gestureSelectionLeft_ = gestureViewLeft_ = false;
    }
    void EndGesture() { inGesture_ = gestureSelectionLeft_ = gestureViewLeft_ = false; }

    // Decides what the drag will be, in this order: scroll bar, scrub, zoom, dragging out,
    // selecting. MouseMove and MouseUp then act by drag_.
    void MouseDown(int x, int y, WPARAM keys)
    {
        HWND w = Hwnd();
        SetFocus(w);
        // With the capture, moves and the release arrive even when the mouse is outside the
        // window, which scrolling past the edge relies on.
        SetCapture(w);
        BeginGesture();
        int64_t f;
        bool inSelection, zoom, scrub, bar, drag;
        {
            std::lock_guard g(lock_);
            f = FrameAt(x);
            QRect tr = TraceRect();
            bar = ShowsScrollBar() && y > tr.bottom();
            inSelection = selEnd_ > selBegin_ && f >= selBegin_ && f < selEnd_;
            zoom = zoomMode_;
            scrub = scrubMode_;
            drag = dragDrop_;
            downX_ = x;
            downY_ = y;
            // Bar drags reckon from the view at the press, not from the last move, so rounding
            // errors do not add up.
            downView_ = viewBegin_;
        }
        if (bar) {
            drag_ = Drag::Bar;
            return;
        }
        if (scrub) {
            drag_ = Drag::Scrub;
            // Scrubbing is an interface the audio may lack; then the drag stays a scrub drag
            // without effect.
            if (CComPtr<IScrubSupport> s = AudioAs<IScrubSupport>()) {
                s->StartScrub();
                s->SetScrubPosition(f);
            }
            return;
        }
        if (zoom) {
            drag_ = Drag::Zoom;
            anchor_ = f;
            return;
        }
        // A press inside the selection may be the start of dragging it out, so the selection is
        // left as it is for now. With Shift held it is extended instead.
        if (drag && inSelection && !(keys & MK_SHIFT)) {
            drag_ = Drag::MaybeDragOut;
            anchor_ = f;
            return;
        }
        drag_ = Drag::Select;
        Gesture([&] {
            if (keys & MK_SHIFT) {
                // Shift keeps the end further from the click and moves the nearer one. With 100 to
                // 200 selected, a click at 120 anchors at 200 and gives 120 to 200; one at 190
                // anchors at 100 and gives 100 to 190.
                anchor_ = (f - selBegin_ < selEnd_ - f) ? selEnd_ : selBegin_;
            } else {
                // A plain press puts the cursor there and, with anchor and frame equal, leaves an
                // empty selection that the drag then opens.
                anchor_ = f;
                cursor_ = f;
            }
            selBegin_ = std::min(anchor_, f);
            selEnd_ = std::max(anchor_, f);
            // The height of the press picks the channels: the top quarter of the first band takes
            // that channel alone, the bottom quarter of the last band the last one, the rest all
            // of them. For two bands of 100 pixels from 0 that is y below 25 and y from 174.
            if (channelSelection_ && drawnChannels_ >= 2) {
                QRect tr = TraceRect();
                QRect first = Band(0, tr), last = Band(drawnChannels_ - 1, tr);
                if (y < first.top() + first.height() / 4)
                    mask_ = 1;
                else if (y >= last.bottom() - last.height() / 4)
                    mask_ = static_cast<LONG>(1u << (drawnChannels_ - 1));
                else
                    mask_ = AllChannels();
            }
        });
    }
    void MouseMove(int x, int, WPARAM keys)
    {
        // The button is checked as well, so moves that come without it held do nothing.
        if (drag_ == Drag::None || !(keys & MK_LBUTTON))
            return;
        int64_t f;
        {
            std::lock_guard g(lock_);
            f = FrameAt(x);
        }
        switch (drag_) {
        case Drag::Select:
            // Either end can be the moving one: dragging to the left of the anchor makes the
            // anchor the selection's end.
            Gesture([&] {
                selBegin_ = std::min(anchor_, f);
                selEnd_ = std::max(anchor_, f);
            });
            // Starts, adjusts or stops the scrolling timer, so the selection also grows while the
            // mouse rests outside the trace.
            FollowEdge(x, false);
            break;
        case Drag::Zoom: {
            std::lock_guard g(lock_);
            zoomTo_ = f;
        }
            RequestRepaint();
            break;
        case Drag::Scrub:
            if (CComPtr<IScrubSupport> s = AudioAs<IScrubSupport>())
                s->SetScrubPosition(f);
            break;
        case Drag::Bar:
            Gesture([&] {
                QRect cr = ClientRect();
                // Pixels on the bar stand for shares of the whole audio: on a bar of 500 pixels
                // over 10000 frames, 25 pixels move the view by 500 frames.
                int64_t delta = cr.width() > 0 ? MulDivFloor(x - downX_, length_, cr.width()) : 0;
                PlaceView(downView_ + delta, viewEnd_ - viewBegin_);
            });
            break;
        case Drag::MaybeDragOut:
            // Small movements still count as a click, which MouseUp turns into a new cursor.
            if (std::abs(x - downX_) >= QApplication::startDragDistance()) {
                // The drag state and the capture go first, since the Qt drag runs its own event
                // loop inside StartDragOut and follows the mouse itself. The call returns when the
                // drag is over.
                drag_ = Drag::None;
                if (GetCapture() == Hwnd())
                    ReleaseCapture();
                StartDragOut();
                EndGesture();
            }
            break;
        default: break;
        }
    }
    void MouseUp(int x, int)
    {
        StopAutoScroll();
        if (GetCapture() == Hwnd())
            ReleaseCapture();
        // Taken over into a local and cleared before the work below. A selection needs nothing
        // more here, as MouseDown and MouseMove have already applied it.
        Drag d = drag_;
        drag_ = Drag::None;
        int64_t f;
        {
            std::lock_guard g(lock_);
            f = FrameAt(x);
        }
        if (d == Drag::Scrub) {
            if (CComPtr<IScrubSupport> s = AudioAs<IScrubSupport>())
                s->StopScrub();
        } else if (d == Drag::Zoom) {
            Gesture([&] {
                int64_t a = std::min(anchor_, f), b = std::max(anchor_, f);
                // A range of at least kMinView frames is shown as dragged. Anything shorter counts
                // as a click and halves the range about the clicked frame.
                if (b - a >= kMinView)
                    PlaceView(a, b - a);
                else {
                    int64_t r = std::max<int64_t>(std::min(kMinView, length_), (viewEnd_ - viewBegin_) / 2);
                    PlaceView(f - r / 2, r);
                }
            });
        } else if (d == Drag::MaybeDragOut) {
            // A click inside the selection that did not drag: a new cursor.
            Gesture([&] {
                cursor_ = f;
                selBegin_ = selEnd_ = f;
            });
        }
        // After the last Gesture, so the change it makes still counts to the same step and sends
        // no second Left event.
        EndGesture();
    }
    void Wheel(int delta, bool zoom)
    {
        if (zoom) {
            if (delta > 0)
                ZoomIn();
            else if (delta < 0)
                ZoomOut();
            return;
        }
        BeginGesture();
        Gesture([&] {
            int64_t r = viewEnd_ - viewBegin_;
            // An eighth of the range for each wheel notch of 120, against the sign of delta. With
            // 8000 frames visible, -240 moves 2000 frames on. Smaller deltas still count as one
            // notch, and the step is at least one frame.
            int64_t step = std::max<int64_t>(1, r / 8) * (delta > 0 ? -1 : 1) * std::max(1, std::abs(delta) / 120);
            PlaceView(viewBegin_ + step, r);
        });
        EndGesture();
    }
    bool Key(UINT vk)
    {
        bool shift = (QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0;
        switch (vk) {
        case VK_LEFT:
        case VK_RIGHT:
        case VK_HOME:
        case VK_END:
            BeginGesture();
            Gesture([&] {
                // An arrow key moves by a hundredth of the visible range, so the step follows the
                // zoom; it is at least one frame.
                int64_t step = std::max<int64_t>(1, (viewEnd_ - viewBegin_) / 100);
                int64_t c = vk == VK_HOME  ? 0
                            : vk == VK_END ? length_
                                           : Clamp(cursor_ + (vk == VK_LEFT ? -step : step));
                if (shift) {
                    // The selection end that the cursor does not stand on stays. With 100 to 200
                    // selected and the cursor at 100, a step of 10 to the right gives 110 to 200.
                    int64_t a = cursor_ == selBegin_ ? selEnd_ : selBegin_;
                    selBegin_ = std::min(a, c);
                    selEnd_ = std::max(a, c);
                }
                cursor_ = c;
                // A cursor that left the view is brought to its middle with the range unchanged,
                // or nearer to an edge at the audio's ends.
                if (c < viewBegin_ || c > viewEnd_)
                    PlaceView(c - (viewEnd_ - viewBegin_) / 2, viewEnd_ - viewBegin_);
            });
            EndGesture();
            return true;
        case VK_SPACE: {
            bool playing;
            {
                std::lock_guard g(lock_);
                playing = playing_;
            }
            // Goes by the state of the last timer tick or command. Stop leaves the cursor where it
            // is; Pause would move it.
            if (playing)
                Stop();
            else
                Play(playFromCursor_ ? 1 : 0, 0);
            return true;
        }
        case VK_ESCAPE:
            if (drag_ != Drag::None) {
                StopAutoScroll();
                drag_ = Drag::None;
                if (GetCapture() == Hwnd())
                    ReleaseCapture();
                EndGesture();
            }
            Stop();
            return true;
        default: return false;
        }
    }

    // ---- scrolling while dragging ----
    // x is the mouse's position on the trace. A selection drag scrolls while the mouse is
    // past either edge; a drop while it is within kDropScrollEdge pixels of one.
    void FollowEdge(int x, bool drop)
    {
        int width;
        bool scrollable;
        {
            std::lock_guard g(lock_);
            width = TraceRect().width();
            scrollable = viewEnd_ - viewBegin_ < length_;
        }
        // A drop has to scroll inside the trace, as drag events end at the widget's border. On
        // narrow traces the zones shrink to a quarter of the width, so they cannot meet.
        const int edge = drop ? std::min(kDropScrollEdge, width / 4) : 0;
        int over = 0;
        // How far the mouse is out, with the sign as the direction. At a width of 800, a selection
        // drag at x = 800 gives 1; a drop at x = 790 gives 790 - 784 + 1 = 7.
        if (x < edge)
            over = x - edge - 1;
        else if (x >= width - edge)
            over = x - (width - edge) + 1;
        // Zero when the whole audio is visible, as there is nothing to scroll to.
        autoScrollOver_ = scrollable && width > 0 ? over : 0;
        autoScrollDrop_ = drop;
        HWND w = Hwnd();
        if (!w)
            return;
        // The timer is started once; later moves just change autoScrollOver_, and with it the
        // speed of the next tick.
        if (autoScrollOver_ != 0 && !autoScrolling_) {
            autoScrolling_ = true;
            // Hovering a drop at the edge is one step of the user's: the range it leaves is
            // reported once (a selection drag is a step already).
            if (drop)
                BeginGesture();
            SetTimer(w, kAutoScrollTimer, kAutoScrollMs, nullptr);
        } else if (autoScrollOver_ == 0)
            StopAutoScroll();
    }
    // May be called at any time, also when nothing scrolls. The early return matters: without it,
    // the gesture of a running selection drag could be affected by a stale drop flag.
    void StopAutoScroll()
    {
        autoScrollOver_ = 0;
        if (!autoScrolling_)
            return;
        autoScrolling_ = false;
        if (HWND w = Hwnd())
            KillTimer(w, kAutoScrollTimer);
        // FollowEdge opened the gesture for a drop, so it is closed here. For a selection drag
        // that is left to whoever ends the drag.
        if (autoScrollDrop_)
            EndGesture();
    }
    void AutoScroll()
    {
        // A tick can still arrive after the drag it belongs to has ended or the mouse has come
        // back; it stops the timer.
        if (autoScrollOver_ == 0 || (!autoScrollDrop_ && drag_ != Drag::Select)) {
            StopAutoScroll();
            return;
        }
        Gesture([&] {
            const int64_t r = viewEnd_ - viewBegin_;
            const int width = std::max(1, TraceRect().width());
            // A twentieth of the range a step at the edge, up to half the range a trace's width out.
            const int64_t far = std::min<int64_t>(std::abs(autoScrollOver_), width);
            // With 2000 frames visible on 1000 pixels, one pixel out moves 100 frames a tick, 501
            // pixels out 100 + 900 * 500 / 1000 = 550. The distance is cut at the width, so the
            // step stays below half the range beyond a single frame's minimum.
            const int64_t step = std::max<int64_t>(1, r / 20 + MulDivFloor(r / 2 - r / 20, far - 1, width));
            PlaceView(viewBegin_ + (autoScrollOver_ < 0 ? -step : step), r);
            if (!autoScrollDrop_) {
                // The selection's moving end follows the edge it is dragged past.
                const int64_t f = autoScrollOver_ < 0 ? viewBegin_ : viewEnd_;
                selBegin_ = std::min(anchor_, f);
                selEnd_ = std::max(anchor_, f);
            }
        });
        // At the end of the audio in the scrolling direction there is nothing left to do, so the
        // timer stops until FollowEdge starts it again.
        std::lock_guard g(lock_);
        if (viewBegin_ == 0 && autoScrollOver_ < 0)
            StopAutoScroll();
        else if (viewEnd_ == length_ && autoScrollOver_ > 0)
            StopAutoScroll();
    }

    template <class I> CComPtr<I> AudioAs()
    {
        // Null when there is no audio or it does not support the interface; callers test the
        // result before use. The reference returned is their own, so they can call it after the
        // lock is released.
        std::lock_guard g(lock_);
        CComPtr<I> p;
        if (audio_)
            audio_->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&p));
        return p;
    }

    // ---- drag and drop ----
    // The drag carries a new edited audio holding a copy of the selection, as
    // the object model's in-process token, and the channel mask.
    void StartDragOut()
    {
        CComPtr<IEditedAudio> audio;
        int64_t b, e;
        LONG mask;
        {
            std::lock_guard g(lock_);
            audio = audio_;
            b = selBegin_;
            e = selEnd_;
            mask = MaskedChannels();
        }
        QMimeData* mime = MakeDragData(audio, b, e, mask);
        if (!mime)
            return;
        // Copied before the drag starts: the QDrag takes ownership of the mime data, so it may be
        // gone once exec returns.
        QByteArray token = mime->data(kMime);
        QDrag* drag = new QDrag(Widget());
        drag->setMimeData(mime);
        drag->exec(Qt::CopyAction);
        // Whether it landed or not, the token's reference goes.
        CComPtr<IStream> s;
        CreateStreamOnHGlobal(nullptr, TRUE, &s);
        // Just the 16 bytes of the token; the channel mask behind it is no part of the marshalled
        // data.
        s->Write(token.constData(), 16, nullptr);
        // Writing left the stream at its end, and the release reads from the current place, so it
        // is wound back.
        LARGE_INTEGER zero{};
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        CoReleaseMarshalData(s);
    }

public:
    // Returns new mime data that the caller owns, or null without audio, on an empty range, or
    // when the copy or its marshalling fails. On success the token holds a reference to the copy,
    // which has to be given back with CoReleaseMarshalData, as StartDragOut does.
    static QMimeData* MakeDragData(IEditedAudio* audio, int64_t b, int64_t e, LONG mask)
    {
        if (!audio || e <= b)
            return nullptr;
        CComPtr<IEditedAudio> copy;
        if (FAILED(CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IEditedAudio,
                                    reinterpret_cast<void**>(&copy))) ||
            FAILED(audio->Copy(copy, b, e)))
            return nullptr;
        CComPtr<IStream> s;
        CreateStreamOnHGlobal(nullptr, TRUE, &s);
        // Table-strong, because the token is unmarshalled many times: DroppedAudio does so on each
        // drag move and again on the drop. Normal marshalling allows it once.
        if (FAILED(CoMarshalInterface(s, IID_IEditedAudio, copy, 0, nullptr, MSHLFLAGS_TABLESTRONG)))
            return nullptr;
        LARGE_INTEGER zero{};
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        char token[16];
        ULONG got = 0;
        s->Read(token, 16, &got);
        QByteArray bytes(token, 16);
        char m[4];
        // Bytes 16 to 19 hold the channel mask, low byte first; with the token this makes the 20
        // bytes DroppedAudio expects.
        win::WriteLE32(m, static_cast<uint32_t>(mask));
        bytes.append(m, 4);
        auto* mime = new QMimeData;
        mime->setData(kMime, bytes);
        return mime;
    }

private:
    // The edited audio a drop names, when it is ours and of this process.
    static CComPtr<IEditedAudio> DroppedAudio(const QMimeData* mime, LONG* mask)
    {
        CComPtr<IEditedAudio> audio;
        if (!mime || !mime->hasFormat(kMime))
            return audio;
        QByteArray bytes = mime->data(kMime);
        // A 16-byte token and a 4-byte mask. Other sizes are turned away before anything is
        // unmarshalled.
        if (bytes.size() != 20)
            return audio;
        CComPtr<IStream> s;
        CreateStreamOnHGlobal(nullptr, TRUE, &s);
        s->Write(bytes.constData(), 16, nullptr);
        LARGE_INTEGER zero{};
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        if (FAILED(CoUnmarshalInterface(s, IID_IEditedAudio, reinterpret_cast<void**>(&audio))))
            audio.Release();
        if (mask)
            *mask = static_cast<LONG>(win::ReadLE32(bytes.constData() + 16));
        return audio;
    }

    bool DragEvent(QEvent* e)
    {
        switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // The enter and move events derive from QDropEvent in Qt, so one cast serves both.
            auto* d = static_cast<QDropEvent*>(e);
            bool allow;
            {
                std::lock_guard g(lock_);
                allow = dragDrop_ && audio_;
            }
            // The token is resolved on each move and not just on the drop, so the mouse pointer
            // shows acceptance just for data that can be taken.
            if (allow && DroppedAudio(d->mimeData(), nullptr)) {
                d->acceptProposedAction();
                FollowEdge(static_cast<int>(d->position().x()), true);
            } else {
                d->ignore();
                StopAutoScroll();
            }
            return true;
        }
        case QEvent::DragLeave: StopAutoScroll(); return false;
        case QEvent::Drop: {
            auto* d = static_cast<QDropEvent*>(e);
            // Comes before the position is used: it ends the scrolling, so the view holds still
            // while the drop is worked out.
            StopAutoScroll();
            LONG mask = 0;
            bool allow;
            {
                std::lock_guard g(lock_);
                allow = dragDrop_ && audio_;
            }
            CComPtr<IEditedAudio> dropped = allow ? DroppedAudio(d->mimeData(), &mask) : CComPtr<IEditedAudio>();
            if (!dropped) {
                d->ignore();
                return true;
            }
            d->acceptProposedAction();
            {
                std::lock_guard g(lock_);
                // The cursor is moved before the event is raised, so a host that asks for it in
                // its handler gets the frame of the drop. The control itself inserts nothing.
                cursor_ = FrameAt(static_cast<int>(d->position().x()));
            }
            RequestRepaint();
            const SHORT mode = (d->modifiers() & Qt::ControlModifier) ? 3 : 1;
            CComPtr<IUnknown> unk;
            dropped->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk));
            Fire_AudioDropped(0, unk, 0, 0, static_cast<ULONG>(mask), mode);
            return true;
        }
        default: return false;
        }
    }

    CComPtr<IEditedAudio> audio_;
    int64_t length_ = 0;
    LONG rate_ = 0;
    int channels_ = 0;
    // channels_ limited to kMaxDrawnChannels. It sizes the column arrays, while channels_ stays
    // the stride of samples_.
    int drawnChannels_ = 0;
    // In frames of the edited audio. Ranges are half open, with 0 <= begin <= end <= length_.
    int64_t selBegin_ = 0, selEnd_ = 0, viewBegin_ = 0, viewEnd_ = 0, cursor_ = 0;
    LONG mask_ = -1;
    bool zoomMode_ = false, scrubMode_ = false, channelSelection_ = true, dragDrop_ = false, playFromCursor_ = false;
    LONG vzoom_ = 100, grid_ = 0, scrollMode_ = 2;
    COLORREF trace_ = RGB(120, 230, 140);
    bool playing_ = false;
    int64_t playPos_ = 0;

    std::vector<Segment> segments_;
    // Keyed by the source's IUnknown. The key is a bare pointer; the entry's identity member keeps
    // it from being used for another object.
    std::map<IUnknown*, SummaryBuild> builds_;

    // Cleared when the view, the content or a summary changes; a new width is noticed through
    // cols_.
    bool colsValid_ = false;
    int cols_ = 0;
    // How the columns were last made: 0 nothing to draw, 1 from the summaries, 2 from the samples.
    LONG path_ = 0;
    std::vector<int16_t> colMin_, colMax_;
    // known_ means that the extent is filled in, colEmpty_ that no frame falls into the column.
    // With neither set the extent is missing.
    std::vector<bool> known_, colEmpty_;
    std::vector<float> samples_;
    // Frame of the edited audio that samples_ begins with.
    int64_t sampleBase_ = 0;
    int64_t uiSampleFrames_ = 0, uiPeakQueries_ = 0;

    Drag drag_ = Drag::None;
    // anchor_ is the end of a selection or zoom range that stays put while the mouse moves.
    int64_t anchor_ = 0, zoomTo_ = 0, downView_ = 0;
    int downX_ = 0, downY_ = 0;
    bool inGesture_ = false, gestureSelectionLeft_ = false, gestureViewLeft_ = false;
    int autoScrollOver_ = 0; // pixels past the edge (negative: left), 0 when not scrolling
    // autoScrolling_ tells whether the timer runs, autoScrollDrop_ whether it runs for a drop,
    // which has its own gesture to close.
    bool autoScrolling_ = false, autoScrollDrop_ = false;
    std::unique_ptr<DropFilter> filter_;
};

OBJECT_ENTRY_AUTO(CLSID_Waveform, CWaveform)

} // namespace controls
