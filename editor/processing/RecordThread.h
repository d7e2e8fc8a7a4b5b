// The recording thread: while the recording window is open one worker captures the chosen
// recording device in 40 ms blocks, applies the input gain, measures the levels, feeds the
// two level displays, plays the input back for monitoring, waits for a start condition,
// writes the blocks into the document's pool while recording is on and ends recording on a
// stop condition. The window and the thread share one RecordParams.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "Quillon.h"
#include "framework/IIR2Filter.h"
#include "com/atl/base.h"

// Local time in milliseconds since 1970 as the clock on the wall shows it (the time zone's
// offset included), read by the thread for a timed start. Tests give one that follows
// the captured frames.
class CRecordClock {
public:
    virtual ~CRecordClock() = default;
    virtual std::int64_t NowLocalMilliseconds() = 0;
};

// The system's clock in local time.
std::shared_ptr<CRecordClock> SystemRecordClock();

// The shared block. What the window writes while the thread runs, and what the thread
// writes for the window to read, are atomics; the rest is set before the thread starts.
struct RecordParams {
    static constexpr std::int64_t kNoStartTime = std::numeric_limits<std::int64_t>::min();
    static constexpr int kMaxChannels = 8;

    // Set before the thread starts.
    CComPtr<IAudioWriter> writer; // the document's pool
    LONG deviceIndex = 0;
    CLSID driver = CLSID_NULL;
    LONG sampleRate = 44100;
    SHORT channels = 2;
    SHORT bitsPerSample = 16;
    CComPtr<IAnalyzer> display1, display2;
    std::shared_ptr<CRecordClock> clock;
    // One of each per channel, designed before the thread starts and used by it alone.
    CIIR2Filter dcFilters[kMaxChannels];
    CIIR2Filter phonoFilters[kMaxChannels];

    // Written by the thread.
    std::atomic<HRESULT> result{S_OK}; // the first failure ends the thread
    std::atomic<bool> finished{false};
    std::atomic<std::int64_t> recordedFrames{0}; // frames written since the thread started
    std::atomic<float> blockPeak{0.0f};
    // The device's own words for the failure, when it gave any.
    std::u16string Reason() const
    {
        std::lock_guard<std::mutex> lock(reasonLock);
        return reason;
    }
    void SetReason(std::u16string text)
    {
        std::lock_guard<std::mutex> lock(reasonLock);
        reason = std::move(text);
    }

    // Written by the window (some by the thread too).
    std::atomic<bool> stop{false};
    std::atomic<bool> recording{false};
    std::atomic<bool> monitor{false};
    std::atomic<std::int64_t> timerBase{0};
    std::atomic<float> maxLevel{0.0f};
    std::atomic<float> gain{1.0f};
    std::atomic<bool> correctDC{false}; // the 1 Hz high-pass
    std::atomic<bool> phono{false}; // the phono playback curve, before the DC removal
    std::atomic<int> startMode{0}; // 0 buttons, 1 on the threshold, 2 at the start time
    std::atomic<std::int64_t> startTime{kNoStartTime}; // local milliseconds
    std::atomic<int> stopMode{0}; // 0 buttons, 1 after silence, 2 after the length
    std::atomic<std::int64_t> length{0}; // frames, stop mode 2
    std::atomic<std::int64_t> silenceLength{0}; // frames, stop mode 1
    std::atomic<float> threshold{0.0f}; // linear

private:
    mutable std::mutex reasonLock;
    std::u16string reason;
};

// Frames in one block of the thread at a rate.
inline LONG RecordBlockFrames(LONG rate) { return rate / 25; }

// A document format the thread can record: 1 to 8 channels and a block of at least one frame.
bool IsRecordableFormat(LONG rate, SHORT channels);

// The thread body; returns 0. Sets finished as its last act on every path.
unsigned RecordThreadProc(RecordParams* params);

// Designs the filters for the rate: 1 Hz DC removal and the phono curve (3180, 318, 75 us).
void DesignRecordFilters(RecordParams& params);

// Gain, then the phono curve and the DC removal where they are on, on every sample in
// place; the block's peak and the running maximum.
void ProcessRecordBlock(float* samples, long count, RecordParams& params);
