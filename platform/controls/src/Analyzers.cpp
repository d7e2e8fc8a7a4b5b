// The analyzers devices feed while they play or record (IAnalyzer): level
// meter, big time, FFT analyzer and phase correlation.
//
// Thread: WriteAudio runs on the device's thread. It validates the block, folds
// it into the analysis under the control's lock (which the UI holds only to copy
// the numbers it draws, never while it draws) and asks for a repaint; it never
// waits for the UI thread.
#include "HarmolithControls.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include <QFontMetrics>

#include "ControlBase.h"
#include "gdi/qtbridge.h"
#include "kernels/kernels.h"
#include "shared/TimeString.h"

namespace controls {

namespace {

// SetFormat refuses more channels than this, which bounds the vectors sized from the channel
// count.
constexpr int kMaxAnalyzerChannels = 32;
// Stands in for the logarithm of zero: silence reads as -120 dB instead of minus infinity, and
// fainter levels are raised to it. An amplitude of 0.5 gives about -6.02 dB; 0.0000001 would give
// -140 and becomes -120.
constexpr double kFloorDb = -120.0;

double ToDb(double amplitude) { return amplitude > 0 ? std::max(kFloorDb, 20.0 * std::log10(amplitude)) : kFloorDb; }
// A single NaN or infinity would spoil the window sums until its block left, and the averaged
// spectrum until the next restart, so such samples count as silence.
float Clean(float v) { return std::isfinite(v) ? v : 0.0f; }

} // namespace

// What every analyzer shares: format, validation of blocks, readings, colours.
template <class T, const CLSID* pclsid>
class CAnalyzer : public CControl<T, pclsid, nullptr>,
                  public IDispatchImpl<IAnalyzer>,
                  public IDispatchImpl<IAnalyzerReadings> {
public:
    using Base = CControl<T, pclsid, nullptr>;
    using Base::lock_;
    using Base::ReadValue;

    CAnalyzer() { this->SetBack(RGB(12, 16, 24)); }

    // Takes interleaved 32-bit float samples. The derived class's Take runs with lock_ held, after
    // the format is known and the block holds whole frames, so it needs no checks of its own.
    // S_FALSE means the block was ignored for want of a format; only S_OK counts the block and
    // asks for a repaint.
    STDMETHOD(WriteAudio)(LONGLONG position, SAFEARRAY* psa) override
    {
        VARTYPE vt = VT_EMPTY;
        // The data is read as floats and counted from the first dimension alone, so other element
        // types and shapes are refused before the array is opened.
        if (!psa || FAILED(SafeArrayGetVartype(psa, &vt)) || vt != VT_R4 || SafeArrayGetDim(psa) != 1)
            return E_INVALIDARG;
        LONG lb = 0, ub = -1;
        SafeArrayGetLBound(psa, 1, &lb);
        SafeArrayGetUBound(psa, 1, &ub);
        // Both bounds are inclusive: 0 and 9599 make 9600 samples. Widening before the subtraction
        // keeps extreme bounds from overflowing, and an empty array gives 0, which is refused
        // below.
        const long long count = static_cast<long long>(ub) - lb + 1;
        float* data = nullptr;
        if (FAILED(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data))))
            return E_INVALIDARG;
        // From here on the checks set hr instead of returning, because the array must be released
        // by SafeArrayUnaccessData whatever the outcome.
        HRESULT hr = S_OK;
        {
            std::lock_guard g(lock_);
            if (rate_ <= 0 || channels_ <= 0)
                hr = S_FALSE; // no format yet: nothing to read it by
            else if (count <= 0 || count % channels_ != 0)
                hr = E_INVALIDARG;
            else {
                // The samples are copied so that cleaning them leaves the caller's array
                // unchanged. block_ is a member to reuse its memory from call to call.
                block_.resize(static_cast<std::size_t>(count));
                for (long long i = 0; i < count; ++i)
                    block_[static_cast<std::size_t>(i)] = Clean(data[i]);
                // The count changes from samples to frames here: 9600 samples of two channels are
                // 4800 frames.
                static_cast<T*>(this)->Take(position, block_.data(), count / channels_);
                ++blocks_;
            }
        }
        SafeArrayUnaccessData(psa);
        if (hr == S_OK)
            this->RequestRepaint();
        return hr;
    }
    // The new format and Restart share one locked section: Restart sizes the per-channel vectors,
    // and a block arriving in between would index them with the wrong channel count. The block
    // counter is left as it is.
    STDMETHOD(SetFormat)(LONG rate, SHORT channels) override
    {
        if (rate <= 0 || channels <= 0 || channels > kMaxAnalyzerChannels)
            return E_INVALIDARG;
        {
            std::lock_guard g(lock_);
            rate_ = rate;
            channels_ = channels;
            static_cast<T*>(this)->Restart();
        }
        this->RequestRepaint();
        return S_OK;
    }
    // Clears the analysis and the block counter but keeps the format, so blocks can follow without
    // another SetFormat.
    STDMETHOD(Reset)() override
    {
        {
            std::lock_guard g(lock_);
            blocks_ = 0;
            static_cast<T*>(this)->Restart();
        }
        this->RequestRepaint();
        return S_OK;
    }
    // Needs no lock, since each analyzer's MinSize returns constants.
    STDMETHOD(GetMinSize)(LONG* w, LONG* h) override
    {
        if (!w || !h)
            return E_POINTER;
        QSize s = static_cast<T*>(this)->MinSize();
        *w = s.width();
        *h = s.height();
        return S_OK;
    }
    STDMETHOD(get_BackColor)(OLE_COLOR* c) override
    {
        if (!c)
            return E_POINTER;
        *c = this->BackColor();
        return S_OK;
    }
    STDMETHOD(put_BackColor)(OLE_COLOR c) override
    {
        this->SetBack(c & 0xFFFFFF);
        this->RequestRepaint();
        return S_OK;
    }
    // The count depends on the analyzer and, for the level meter, on the format: four per channel,
    // so 8 for stereo and 0 before SetFormat. The FFT analyzer has 2049; the other two have 1.
    STDMETHOD(GetReadingCount)(LONG* n) override
    {
        if (!n)
            return E_POINTER;
        std::lock_guard g(lock_);
        *n = static_cast<LONG>(static_cast<T*>(this)->Readings().size());
        return S_OK;
    }
    // The list is built anew for each call, and the index is checked against that list. A caller
    // reading several values in turn gets no single snapshot, because a block may arrive between
    // two calls.
    STDMETHOD(GetReading)(LONG i, DOUBLE* v) override
    {
        if (!v)
            return E_POINTER;
        std::lock_guard g(lock_);
        std::vector<double> r = static_cast<T*>(this)->Readings();
        if (i < 0 || i >= static_cast<LONG>(r.size()))
            return E_INVALIDARG;
        *v = r[static_cast<std::size_t>(i)];
        return S_OK;
    }
    STDMETHOD(GetBlockCount)(LONGLONG* n) override { return ReadValue(n, blocks_); }

protected:
    // Rate and channel count stay 0 until SetFormat, which is how WriteAudio knows that it cannot
    // read a block yet. Both are guarded by lock_.
    LONG rate_ = 0;
    int channels_ = 0;
    // Blocks accepted since construction or the last Reset; refused and ignored ones don't count.
    long long blocks_ = 0;
    std::vector<float> block_;
};

// Each analyzer inherits IDispatch through more than one interface, so the map has to name the one
// that answers for it: IAnalyzer. `extra` takes further entries and may be empty.
#define ANALYZER_COM_MAP(cls, extra)                                                                                   \
    BEGIN_COM_MAP(cls)                                                                                                 \
    COM_INTERFACE_ENTRY(IAnalyzer)                                                                                     \
    COM_INTERFACE_ENTRY2(IDispatch, IAnalyzer)                                                                         \
    COM_INTERFACE_ENTRY(IAnalyzerReadings)                                                                             \
    extra CONTROL_COM_ENTRIES() END_COM_MAP()

// Sliding sums over the last `window` frames of each channel.
class WindowSums {
public:
    // Must run before Add whenever the channel count changes, as the blocks already held are sized
    // for the old one. The window is at least one frame, even with a rate of 0.
    void Reset(int channels, long long window)
    {
        channels_ = channels;
        window_ = std::max<long long>(1, window);
        blocks_.clear();
        sumSq_.assign(static_cast<std::size_t>(channels), 0.0);
        cross_ = 0;
        frames_ = 0;
    }
    // Reduces a block to its totals and drops the samples, so memory grows with the number of
    // blocks in the window, not with their length. `x` must be interleaved with the channel count
    // given to Reset.
    void Add(const float* x, long long frames)
    {
        Block b;
        b.frames = frames;
        b.peak.assign(static_cast<std::size_t>(channels_), 0.0f);
        b.sumSq.assign(static_cast<std::size_t>(channels_), 0.0);
        for (long long f = 0; f < frames; ++f)
            for (int c = 0; c < channels_; ++c) {
                float v = x[f * channels_ + c];
                b.peak[static_cast<std::size_t>(c)] = std::max(b.peak[static_cast<std::size_t>(c)], std::fabs(v));
                b.sumSq[static_cast<std::size_t>(c)] += static_cast<double>(v) * v;
            }
        // The sum of left times right is what Correlation needs beyond the squares; it exists only
        // with a second channel.
        if (channels_ >= 2)
            for (long long f = 0; f < frames; ++f)
                b.cross += static_cast<double>(x[f * channels_]) * x[f * channels_ + 1];
        blocks_.push_back(std::move(b));
        frames_ += frames;
        // Whole blocks leave once the rest still fills the window.
        while (blocks_.size() > 1 && frames_ - blocks_.front().frames >= window_) {
            // With a window of 14400 frames and blocks of 4800, the fourth block makes 19200;
            // taking the oldest away leaves 14400, so it goes. With blocks of 10000 the window
            // holds 20000, because 10000 alone would not fill it. The newest block stays even when
            // it is longer than the window.
            frames_ -= blocks_.front().frames;
            blocks_.pop_front();
        }
    }
    long long Frames() const { return frames_; }
    // Divides by the frames really held, so a window still filling up does not read low. Adding
    // the blocks afresh each time also avoids the rounding drift of a running total.
    double Rms(int c) const
    {
        double s = 0;
        for (const Block& b : blocks_)
            s += b.sumSq[static_cast<std::size_t>(c)];
        return frames_ > 0 ? std::sqrt(s / static_cast<double>(frames_)) : 0.0;
    }
    // A maximum cannot be undone when a block leaves, which is why each block keeps its own peak.
    double Peak(int c) const
    {
        float p = 0;
        for (const Block& b : blocks_)
            p = std::max(p, b.peak[static_cast<std::size_t>(c)]);
        return p;
    }
    // Sum of L*R divided by the root of (sum of L*L times sum of R*R). L = 0.5 with R = -0.25
    // throughout gives -0.125 / 0.125 = -1. A single channel is compared with itself and gives 1;
    // silence on either side, or no data, gives 0. The clamp removes rounding just beyond the
    // ends.
    double Correlation() const
    {
        double l = 0, r = 0, lr = 0;
        for (const Block& b : blocks_) {
            l += b.sumSq[0];
            r += b.sumSq.size() > 1 ? b.sumSq[1] : b.sumSq[0];
            lr += channels_ >= 2 ? b.cross : b.sumSq[0];
        }
        return (l > 0 && r > 0) ? std::clamp(lr / std::sqrt(l * r), -1.0, 1.0) : 0.0;
    }

private:
    struct Block {
        long long frames = 0;
        std::vector<float> peak;
        std::vector<double> sumSq;
        double cross = 0;
    };
    int channels_ = 0;
    long long window_ = 1;
    // Oldest block at the front, newest at the back.
    std::deque<Block> blocks_;
    std::vector<double> sumSq_;
    double cross_ = 0;
    long long frames_ = 0;
};

// ---- level meter ----

class CLevelMeter : public CAnalyzer<CLevelMeter, &CLSID_LevelMeter>, public IDispatchImpl<ILevelMeterSettings> {
public:
    ANALYZER_COM_MAP(CLevelMeter, COM_INTERFACE_ENTRY(ILevelMeterSettings))

    STDMETHOD(GetDisplayMode)(LONG* m) override { return ReadValue(m, mode_); }
    // The mode affects only the fourth reading and the 0 mark. The sums stay in dBFS, so a change
    // needs no Restart.
    STDMETHOD(SetDisplayMode)(LONG m) override
    {
        if (m < 0 || m > 3)
            return E_INVALIDARG;
        return Store([&] { mode_ = m; });
    }
    STDMETHOD(GetPeakHold)(LONG* ms) override { return ReadValue(ms, holdMs_); }
    // With 0 the held peak simply follows each block's own peak.
    STDMETHOD(SetPeakHold)(LONG ms) override
    {
        if (ms < 0 || ms > 60000)
            return E_INVALIDARG;
        return Store([&] { holdMs_ = ms; });
    }

    // The level 0 of each display mode stands at this many dBFS.
    static double Reference(LONG mode) { return mode == 1 ? -20.0 : mode == 2 ? -14.0 : mode == 3 ? -12.0 : 0.0; }

    // The window is 0.3 seconds: 14400 frames at 48000 Hz. Called with lock_ held; before a format
    // is set the vectors come out empty, and so do the readings.
    void Restart()
    {
        sums_.Reset(channels_, std::max<long long>(1, rate_ * 3 / 10));
        hold_.assign(static_cast<std::size_t>(std::max(channels_, 0)), 0.0);
        holdAge_.assign(hold_.size(), 0);
    }
    void Take(LONGLONG, const float* x, long long frames)
    {
        sums_.Add(x, frames);
        // Widened before multiplying: 48000 Hz times 60000 ms is 2880000000, more than a signed
        // 32-bit number holds.
        const long long holdFrames = static_cast<long long>(rate_) * holdMs_ / 1000;
        for (int c = 0; c < channels_; ++c) {
            float blockPeak = 0;
            for (long long f = 0; f < frames; ++f)
                blockPeak = std::max(blockPeak, std::fabs(x[f * channels_ + c]));
            auto& h = hold_[static_cast<std::size_t>(c)];
            auto& age = holdAge_[static_cast<std::size_t>(c)];
            age += frames;
            // An equal or higher peak renews the hold. Otherwise the peak falls to the current
            // block's level once it is older than the hold time: at 48000 Hz and 1500 ms that is
            // 72000 frames, so with blocks of 4800 the fifteenth quieter one still keeps it and
            // the sixteenth lets go.
            if (blockPeak >= h || age > holdFrames) {
                h = blockPeak;
                age = 0;
            }
        }
    }
    // Per channel: peak dBFS, RMS dBFS, held peak dBFS, RMS on the display scale.
    std::vector<double> Readings() const
    {
        std::vector<double> r;
        for (int c = 0; c < channels_; ++c) {
            double rms = ToDb(sums_.Rms(c));
            r.push_back(ToDb(sums_.Peak(c)));
            r.push_back(rms);
            r.push_back(ToDb(hold_[static_cast<std::size_t>(c)]));
            // An RMS of -18 dBFS in mode 1 reads -18 - (-20) = 2 on the display scale.
            r.push_back(rms - Reference(mode_));
        }
        return r;
    }
    QSize MinSize() const { return QSize(24, 100); }

protected:
    const char* KindName() const override { return "level meter"; }
    // LoadInitData calls this with lock_ held, so mode_ is written directly. Names not known here
    // go on to the base class, which handles BackColor.
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        if (SameName(name, u"DisplayMode"))
            return InitInt(value, 0, 3, mode_);
        return ControlWindow::ApplyInit(name, value);
    }
    void Paint(QPainter& p, const QRect& rc) override
    {
        // Peak, RMS and held peak in dBFS of each channel, taken under the lock.
        std::vector<double> levels;
        LONG mode;
        {
            std::lock_guard g(lock_);
            for (int c = 0; c < channels_; ++c) {
                levels.push_back(ToDb(sums_.Peak(c)));
                levels.push_back(ToDb(sums_.Rms(c)));
                levels.push_back(ToDb(hold_[static_cast<std::size_t>(c)]));
            }
            mode = mode_;
        }
        // Counted from the copy rather than from channels_, which may change as soon as the lock
        // is released.
        const int channels = static_cast<int>(levels.size() / 3);
        const int n = std::max(1, channels);
        const double bottom = -60.0;
        // Maps -60..0 dBFS to bottom..top and clamps what lies outside. In a height of 100 pixels,
        // -15 dB is 45/60 of the scale and stands 75 pixels above the bottom.
        auto yOf = [&](double db) {
            return rc.bottom() -
                   static_cast<int>(std::lround(std::clamp((db - bottom) / (0.0 - bottom), 0.0, 1.0) * rc.height()));
        };
        const int w = std::max(2, (rc.width() - 2) / n);
        for (int c = 0; c < channels; ++c) {
            QRect bar(rc.left() + 1 + c * w, rc.top(), w - 2, rc.height());
            const std::size_t i = static_cast<std::size_t>(c) * 3;
            int yp = yOf(levels[i]), yr = yOf(levels[i + 1]), yh = yOf(levels[i + 2]);
            // The order matters: RMS is not above the peak, so its brighter bar is painted over
            // the peak's and leaves the darker part visible on top. The held peak comes last, as a
            // thin line.
            p.fillRect(QRect(bar.left(), yp, bar.width(), bar.bottom() - yp), QColor(60, 140, 70));
            p.fillRect(QRect(bar.left(), yr, bar.width(), bar.bottom() - yr), QColor(90, 210, 100));
            p.fillRect(QRect(bar.left(), yh, bar.width(), 2), QColor(250, 80, 60));
        }
        // The display mode's 0 mark.
        p.setPen(QColor(240, 200, 60));
        int y0 = yOf(Reference(mode));
        p.drawLine(rc.left(), y0, rc.right(), y0);
    }

private:
    WindowSums sums_;
    std::vector<double> hold_;
    std::vector<long long> holdAge_;
    LONG mode_ = 0, holdMs_ = 1500;
};

// ---- big time: the position of the last block as a time ----

class CBigTime : public CAnalyzer<CBigTime, &CLSID_BigTime> {
public:
    ANALYZER_COM_MAP(CBigTime, )

    void Restart() { position_ = 0; }
    // A position before the start shows as 0.
    void Take(LONGLONG position, const float*, long long) { position_ = std::max<LONGLONG>(0, position); }
    std::vector<double> Readings() const { return {static_cast<double>(position_)}; }
    QSize MinSize() const { return QSize(160, 40); }

protected:
    const char* KindName() const override { return "big time"; }
    InitResult ApplyInit(std::u16string_view name, std::u16string_view value) override
    {
        if (SameName(name, u"TimeFormat"))
            return InitInt(value, 0, 5, mode_);
        return ControlWindow::ApplyInit(name, value);
    }
    void Paint(QPainter& p, const QRect& rc) override
    {
        CTimeString t;
        {
            std::lock_guard g(lock_);
            // rate_ is 0 until SetFormat, so both values made from it are kept at 1 or more. The
            // text is formatted under the lock and drawn after its release.
            t.SetSettings(mode_, std::max<LONG>(1, rate_), 4, std::max<LONG>(1, rate_ / 2));
            t.FormatSamples(position_);
        }
        QFont f = p.font();
        f.setPixelSize(std::max(10, rc.height() * 2 / 3));
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(120, 230, 140));
        p.drawText(rc, Qt::AlignCenter, ToQString(std::u16string_view(t.GetString())));
    }

private:
    LONGLONG position_ = 0;
    int mode_ = 0;
};

// ---- FFT analyzer: averaged power spectrum of the channels' mean ----

class CFftAnalyzer : public CAnalyzer<CFftAnalyzer, &CLSID_FftAnalyzer> {
public:
    ANALYZER_COM_MAP(CFftAnalyzer, )
    static constexpr int kOrder = 12;
    static constexpr int kSize = 1 << kOrder;

    // Restart gives ring_ and power_ their sizes, so a paint or a reading before the first block
    // finds them ready.
    CFftAnalyzer()
    {
        KernelLibraryInit();
        FftRealCreateSpec(&spec_, kOrder, FftScaleNone, AlgHintAccurate);
        window_.resize(kSize);
        // Hann window: 0 at the first sample, 0.5 at sample 1024 and 1 at sample 2048. Fading the
        // ends reduces the leakage of a tone into distant bins.
        for (int i = 0; i < kSize; ++i)
            window_[static_cast<std::size_t>(i)] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / kSize));
        Restart();
    }
    ~CFftAnalyzer() override
    {
        if (spec_)
            FftRealReleaseSpec(spec_);
    }

    // head_ may stay where it is: filled_ is 0 again, so the next kSize samples overwrite the
    // whole ring before it is analysed.
    void Restart()
    {
        ring_.assign(kSize, 0.0f);
        filled_ = 0;
        sinceLast_ = 0;
        power_.assign(kSize / 2 + 1, 0.0);
        frames_ = 0;
    }
    void Take(LONGLONG, const float* x, long long frames)
    {
        for (long long f = 0; f < frames; ++f) {
            float s = 0;
            for (int c = 0; c < channels_; ++c)
                s += x[f * channels_ + c];
            // The mean keeps the level independent of the channel count, but channels of opposite
            // phase cancel out. WriteAudio has already made sure that channels_ is not 0.
            ring_[static_cast<std::size_t>(head_)] = s / static_cast<float>(channels_);
            head_ = (head_ + 1) % kSize;
            filled_ = std::min<long long>(filled_ + 1, kSize);
            // A new analysis every half window once the window is full.
            if (filled_ == kSize && ++sinceLast_ >= kSize / 2) {
                // The count starts with the sample that fills the ring, so the first analysis
                // comes at frame 6143 and the following ones every 2048 frames, each sharing half
                // its samples with the one before.
                sinceLast_ = 0;
                Analyse();
            }
        }
    }
    // Power of each bin in dB (mean over the analyses since the last reset), full
    // scale sine = 0 dB in its bin.
    std::vector<double> Readings() const
    {
        // Expects lock_ to be held by the caller. Until the first analysis each bin reads the
        // floor.
        std::vector<double> r(power_.size(), kFloorDb);
        if (frames_ == 0)
            return r;
        // A Hann window's coherent gain is 1/2: a full-scale sine gives |X| = N/4.
        const double norm = static_cast<double>(kSize) / 4.0;
        // A full-scale sine centred on a bin has |X| = 4096 / 4 = 1024; its power divided by 1024
        // squared is 1, which is 0 dB. Powers are averaged before the logarithm, hence the factor
        // 10 instead of 20.
        for (std::size_t i = 0; i < power_.size(); ++i)
            r[i] =
                power_[i] > 0 ? std::max(kFloorDb, 10.0 * std::log10(power_[i] / frames_ / (norm * norm))) : kFloorDb;
        return r;
    }
    QSize MinSize() const { return QSize(200, 100); }

protected:
    const char* KindName() const override { return "FFT analyzer"; }
    // Runs inside Take and therefore under lock_. The output is kSize / 2 + 1 complex values as
    // pairs of real and imaginary part, 4098 floats in all.
    void Analyse()
    {
        std::vector<float> in(kSize), out(kSize + 2);
        // In a full ring head_ points at the oldest sample, so reading from there puts the samples
        // in time order under the window.
        for (int i = 0; i < kSize; ++i)
            in[static_cast<std::size_t>(i)] =
                ring_[static_cast<std::size_t>((head_ + i) % kSize)] * window_[static_cast<std::size_t>(i)];
        // A failed transform adds neither power nor a count, so the average stays correct.
        if (!spec_ || FftRealForward(in.data(), out.data(), spec_, nullptr) != StatusOk)
            return;
        for (int k = 0; k <= kSize / 2; ++k) {
            double re = out[static_cast<std::size_t>(2 * k)], im = out[static_cast<std::size_t>(2 * k + 1)];
            power_[static_cast<std::size_t>(k)] += re * re + im * im;
        }
        ++frames_;
    }
    void Paint(QPainter& p, const QRect& rc) override
    {
        std::vector<double> db;
        LONG rate;
        {
            std::lock_guard g(lock_);
            db = Readings();
            rate = rate_;
        }
        if (rate <= 0)
            return;
        // Log frequency from 20 Hz to Nyquist, -100 .. 0 dB.
        const double f0 = 20.0, f1 = rate / 2.0;
        p.setPen(QColor(90, 180, 255));
        int lastX = -1, lastY = 0;
        for (std::size_t k = 1; k < db.size(); ++k) {
            // At 48000 Hz the bins are about 11.7 Hz apart: bin 1 lies below 20 Hz and is skipped,
            // and bin 2 at 23.4 Hz starts the curve.
            double hz = static_cast<double>(k) * rate / kSize;
            if (hz < f0)
                continue;
            // Equal frequency ratios take equal widths: at 48000 Hz the middle of the picture is
            // about 693 Hz, the geometric mean of 20 and 24000.
            int x = rc.left() + static_cast<int>(std::log(hz / f0) / std::log(f1 / f0) * rc.width());
            int y = rc.top() + static_cast<int>(std::clamp(-db[k] / 100.0, 0.0, 1.0) * rc.height());
            if (lastX >= 0)
                p.drawLine(lastX, lastY, x, y);
            lastX = x;
            lastY = y;
        }
    }

private:
    // Owned by this object: created in the constructor and released in the destructor.
    FftRealSpec* spec_ = nullptr;
    std::vector<float> window_, ring_;
    int head_ = 0;
    // filled_ stops at kSize and sinceLast_ counts samples since the last analysis; frames_ counts
    // analyses, not audio frames, and is the divisor of the average.
    long long filled_ = 0, sinceLast_ = 0, frames_ = 0;
    std::vector<double> power_;
};

// ---- phase correlation of the first two channels over the last second ----

class CPhaseCorrelation : public CAnalyzer<CPhaseCorrelation, &CLSID_PhaseCorrelation> {
public:
    ANALYZER_COM_MAP(CPhaseCorrelation, )

    void Restart() { sums_.Reset(channels_, std::max<long long>(1, rate_)); }
    void Take(LONGLONG, const float* x, long long frames) { sums_.Add(x, frames); }
    std::vector<double> Readings() const { return {sums_.Correlation()}; }
    QSize MinSize() const { return QSize(100, 24); }

protected:
    const char* KindName() const override { return "phase correlation"; }
    void Paint(QPainter& p, const QRect& rc) override
    {
        double r;
        {
            std::lock_guard g(lock_);
            r = sums_.Correlation();
        }
        p.setPen(QColor(120, 130, 150));
        p.drawLine(rc.center().x(), rc.top(), rc.center().x(), rc.bottom());
        // Maps -1..1 to the left..right edge. In a width of 101 pixels, 0.5 lands at pixel 75. The
        // bar runs from the centre to that point and is at least one pixel wide, so a correlation
        // of 0 still shows.
        int x = rc.left() + static_cast<int>(std::lround((r + 1.0) / 2.0 * (rc.width() - 1)));
        p.fillRect(
            QRect(std::min(x, rc.center().x()), rc.top() + 4, std::abs(x - rc.center().x()) + 1, rc.height() - 8),
            r >= 0 ? QColor(90, 210, 100) : QColor(230, 80, 60));
    }

private:
    WindowSums sums_;
};

// These entries put the classes into the module's object map, through which they can be created by
// CLSID.
OBJECT_ENTRY_AUTO(CLSID_LevelMeter, CLevelMeter)
OBJECT_ENTRY_AUTO(CLSID_BigTime, CBigTime)
OBJECT_ENTRY_AUTO(CLSID_FftAnalyzer, CFftAnalyzer)
OBJECT_ENTRY_AUTO(CLSID_PhaseCorrelation, CPhaseCorrelation)

} // namespace controls
