// CAudioResampler: rate conversion and channel mapping of interleaved float audio, a polyphase
// windowed-sinc interpolator (4096 phases of 151 taps) behind a channel matrix. Fed and drained
// in blocks of any size; it keeps the last 151 input frames as the window for the next block.
#pragma once

#include <cstdint>
#include <vector>

#include "com/automation.h"
#include "shared/AudioQueue.h"

class CAudioResampler {
public:
    static constexpr int kPhases = 4096;
    static constexpr int kTaps = 151;
    static constexpr int kHalf = 76;
    static constexpr int kMaxChannels = 8;

    CAudioResampler() = default;
    virtual ~CAudioResampler() = default;

    // Rebuilds the table and adds a prefill of 76 zero frames, unless the formats are the
    // current ones, in which case queued input stays queued.
    bool Init(std::int32_t inputRate, std::int32_t outputRate, std::int16_t inputChannels, std::int16_t outputChannels);
    void PutInput(const float* samples, std::size_t count);
    // Every output frame the queued input allows, interleaved in the output format.
    void GetOutput(std::vector<float>& out);

    // SAFEARRAY forms: a one-dimensional VT_R4 input kept by the caller; a new output array
    // (lower bound 0) that the caller destroys.
    void PutInput(SAFEARRAY* psa);
    [[nodiscard]] SAFEARRAY* GetOutput();

    // Drains the window: queues 75 zero frames and returns what they release, so a stream
    // of L input frames ends with ceil(L x 4096 / step) output frames (L at equal rates)
    // instead of losing its last 75.
    void Flush(std::vector<float>& out);
    [[nodiscard]] SAFEARRAY* Flush();

    void SetDefaultMatrix();
    float m_matrix[kMaxChannels][kMaxChannels] = {};

    std::int32_t Step() const { return m_step; }
    const float* Table() const { return m_table.data(); }
    std::size_t QueuedFrames() const
    {
        return m_inputChannels
                   ? static_cast<std::size_t>(m_queue.GetCount()) / static_cast<std::size_t>(m_inputChannels)
                   : 0;
    }

private:
    CAudioQueue m_queue; // whole interleaved input frames
    std::vector<float> m_table; // phase-major, kPhases x kTaps
    std::int32_t m_tapCount = 0;
    std::int32_t m_halfLength = 0;
    std::int16_t m_inputChannels = 0;
    std::int16_t m_outputChannels = 0;
    std::int64_t m_outputPosition = 0;
    std::int64_t m_queueBase = 0;
    std::int32_t m_step = 0;
    std::int32_t m_inputRate = 0;
    std::int32_t m_outputRate = 0;
};
