/*
 * Keeps a waveform as a pyramid of 16-bit minimum and maximum pairs, so the extremes of a long
 * range can be found without visiting each peak. Level 0 has one pair per channel for each peak,
 * and each entry above folds kSummaryFold entries of the level below. Extend reads new peaks in
 * chunks and passes them to AppendPeaks, which updates the levels; Query combines entries from
 * several levels. lock_ guards the levels and counts, but is free while the source is read, so
 * queries can run during a long Extend. Calls to Extend must not overlap, since each tracks its
 * position in a local variable.
 */
#include "WaveSummary.h"

#include <algorithm>
#include <cmath>

namespace controls {

// The engine reads 16-bit samples as s / 32767: this gives s back.
int16_t WaveSummary::ToSample16(float v)
{
    // NaN has no valid integer conversion and an infinity no useful one, so both become silence.
    // Finite values are rounded, not truncated, and clamped: 1.5 gives 32767.
    if (!std::isfinite(v))
        return 0;
    return static_cast<int16_t>(std::clamp(std::nearbyint(static_cast<double>(v) * 32767.0), -32768.0, 32767.0));
}

int64_t WaveSummary::PeakCount() const
{
    std::lock_guard g(lock_);
    return counts_[0];
}

int64_t WaveSummary::FramesCovered() const
{
    std::lock_guard g(lock_);
    return framesCovered_;
}

bool WaveSummary::Extend(IPeakReader* peaks, int64_t frames, const std::atomic<bool>& cancel, int64_t* peakReads)
{
    if (!peaks || channels_ <= 0)
        return false;
    // Rounds up so that a partial last peak is counted: with 256 frames per peak, 1000 frames
    // would need 4 peaks.
    const int64_t want = (frames + kFramesPerPeak - 1) / kFramesPerPeak;
    constexpr int64_t kChunk = 4096;
    std::vector<int16_t> pairs;
    bool ok = true;
    // The last peak may be partial and grow: it is read again next time.
    int64_t have;
    {
        std::lock_guard g(lock_);
        // Coverage that isn't a whole number of peaks marks the last one as partial. It is dropped
        // and the upper levels are shortened to match; AppendPeaks then refolds the last entry
        // that remains in each.
        if (framesCovered_ % kFramesPerPeak != 0 && counts_[0] > 0) {
            counts_[0] -= 1;
            levels_[0].resize(static_cast<std::size_t>(counts_[0] * channels_ * 2));
            for (std::size_t k = 1; k < levels_.size(); ++k) {
                counts_[k] = (counts_[k - 1] + kSummaryFold - 1) / kSummaryFold;
                levels_[k].resize(static_cast<std::size_t>(counts_[k] * channels_ * 2));
            }
        }
        have = counts_[0];
    }
    // Cancelling is noticed between chunks. Peaks already appended stay, and the result is still
    // true.
    while (have < want && !cancel) {
        // Exactly the peaks still wanted: a source refuses a read past its end.
        const int64_t n = std::min(kChunk, want - have);
        SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n * channels_ * 2));
        if (!psa) {
            ok = false;
            break;
        }
        const HRESULT hr = peaks->ReadPeaks(have, psa);
        if (peakReads)
            ++*peakReads;
        if (FAILED(hr)) {
            SafeArrayDestroy(psa);
            // A failed read counts as failure only when no peaks are held at all; otherwise what
            // is there stays usable.
            ok = have > 0;
            break;
        }
        float* data = nullptr;
        SafeArrayAccessData(psa, reinterpret_cast<void**>(&data));
        pairs.resize(static_cast<std::size_t>(n * channels_ * 2));
        for (int64_t i = 0; i < n * channels_; ++i) {
            pairs[static_cast<std::size_t>(i * 2)] = ToSample16(data[i * 2]);
            pairs[static_cast<std::size_t>(i * 2 + 1)] = ToSample16(data[i * 2 + 1]);
        }
        // Access must end before the array is destroyed, because SafeArrayDestroy fails on a
        // locked array.
        SafeArrayUnaccessData(psa);
        SafeArrayDestroy(psa);
        AppendPeaks(pairs, n);
        have += n;
    }
    {
        std::lock_guard g(lock_);
        // Capped at frames, so a partial last peak leaves a remainder that the next call
        // recognises.
        framesCovered_ = std::min(frames, counts_[0] * kFramesPerPeak);
    }
    return ok;
}

void WaveSummary::AppendPeaks(const std::vector<int16_t>& pairs, int64_t count)
{
    std::lock_guard g(lock_);
    const std::size_t width = static_cast<std::size_t>(channels_) * 2;
    levels_[0].insert(levels_[0].end(), pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(count * width));
    counts_[0] += count;
    // Refold every level whose last entry the new peaks touched.
    for (std::size_t k = 0;; ++k) {
        const int64_t below = counts_[k];
        const int64_t full = (below + kSummaryFold - 1) / kSummaryFold;
        // A new top level is added once the current one has kSummaryFold entries. This happens
        // before the references below are taken, as growing levels_ could invalidate them.
        if (k + 1 == levels_.size()) {
            if (below < kSummaryFold)
                break;
            levels_.emplace_back();
            counts_.push_back(0);
        }
        std::vector<int16_t>& up = levels_[k + 1];
        const std::vector<int16_t>& down = levels_[k];
        // The last existing entry may have been folded from too few entries, so work restarts
        // there. With a fold of 4, going from 10 to 13 peaks recomputes entry 2 and adds entry 3.
        int64_t from = std::max<int64_t>(0, counts_[k + 1] - 1);
        up.resize(static_cast<std::size_t>(full) * width);
        for (int64_t i = from; i < full; ++i) {
            const int64_t a = i * kSummaryFold, b = std::min(below, a + kSummaryFold);
            for (int c = 0; c < channels_; ++c) {
                int16_t mn = 32767, mx = -32768;
                for (int64_t j = a; j < b; ++j) {
                    mn = std::min(mn, down[static_cast<std::size_t>((j * channels_ + c) * 2)]);
                    mx = std::max(mx, down[static_cast<std::size_t>((j * channels_ + c) * 2 + 1)]);
                }
                up[static_cast<std::size_t>((i * channels_ + c) * 2)] = mn;
                up[static_cast<std::size_t>((i * channels_ + c) * 2 + 1)] = mx;
            }
        }
        counts_[k + 1] = full;
    }
}

// Finds the extremes over peaks first up to but not including last, after limiting the range to
// the peaks held. An empty range or unknown channel returns false and leaves mn and mx untouched.
bool WaveSummary::Query(int channel, int64_t first, int64_t last, int16_t& mn, int16_t& mx) const
{
    if (channel < 0 || channel >= channels_)
        return false;
    std::lock_guard g(lock_);
    first = std::max<int64_t>(first, 0);
    last = std::min(last, counts_[0]);
    if (first >= last)
        return false;
    int16_t lo = 32767, hi = -32768;
    auto scan = [&](std::size_t k, int64_t a, int64_t b) {
        const std::vector<int16_t>& l = levels_[k];
        for (int64_t i = a; i < b; ++i) {
            lo = std::min(lo, l[static_cast<std::size_t>((i * channels_ + channel) * 2)]);
            hi = std::max(hi, l[static_cast<std::size_t>((i * channels_ + channel) * 2 + 1)]);
        }
    };
    std::size_t k = 0;
    int64_t a = first, b = last;
    for (;;) {
        // The start rounds up and the end down, so only whole entries are taken from the next
        // level and the edges are scanned here. With a fold of 4, the range 3 to 18 scans 3 and 16
        // to 17, then continues with entries 1 to 3 above.
        const int64_t a1 = (a + kSummaryFold - 1) / kSummaryFold, b1 = b / kSummaryFold;
        // Only fold up when whole entries of the next level lie inside, and that
        // level covers them (the last, partial entry of a growing level is exact too).
        if (k + 1 >= levels_.size() || a1 >= b1 || b1 > counts_[k + 1] || b - a < 2 * kSummaryFold) {
            scan(k, a, b);
            break;
        }
        scan(k, a, a1 * kSummaryFold);
        scan(k, b1 * kSummaryFold, b);
        a = a1;
        b = b1;
        ++k;
    }
    mn = lo;
    mx = hi;
    return true;
}

} // namespace controls
