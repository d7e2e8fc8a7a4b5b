// Summaries of one source's peaks, so a redraw of any range costs about the
// same whatever the length: the pool's 256-frame peaks as 16-bit minima and
// maxima, and levels above them that each fold 16 entries of the one below.
// A range of peaks is answered from whole entries of the coarsest level that
// fits and single peaks at its edges, so the answer is exactly the minimum and
// maximum of those peaks.
//
// Thread: Build and Extend run on a worker; Query on any thread. The data
// grows only at the end, under the summary's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Quillon.h"

namespace controls {

inline constexpr int kFramesPerPeak = 256;
inline constexpr int kSummaryFold = 16;
inline constexpr int kMaxDrawnChannels = 32;

class WaveSummary {
public:
    explicit WaveSummary(int channels) : channels_(channels) {}

    int Channels() const { return channels_; }
    // Peaks known so far (from the source's start), and the frames they cover.
    int64_t PeakCount() const;
    int64_t FramesCovered() const;
    // Reads the source's peaks from the first one not yet known up to `frames`
    // frames (whole peaks only, plus the last partial one when `final`). False
    // when the source gives no peaks. Stops early when `cancel` is set.
    bool Extend(IPeakReader* peaks, int64_t frames, const std::atomic<bool>& cancel, int64_t* peakReads = nullptr);
    // Minimum and maximum over peaks [first, last) of a channel, as 16-bit values;
    // false when none of them is known yet.
    bool Query(int channel, int64_t first, int64_t last, int16_t& mn, int16_t& mx) const;

    static int16_t ToSample16(float v);

private:
    void AppendPeaks(const std::vector<int16_t>& pairs, int64_t count);

    int channels_;
    mutable std::mutex lock_;
    // levels_[k][(i * channels + c) * 2 + {0,1}]: min and max of entry i at level k.
    std::vector<std::vector<int16_t>> levels_{1};
    std::vector<int64_t> counts_{0};
    int64_t framesCovered_ = 0;
};

} // namespace controls
