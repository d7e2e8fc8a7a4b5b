// Delay line with four taps; tap 0 is always the longest.
#pragma once

#include "AudioStreamOp.h"

#include <array>
#include <vector>

class CMultiDelay : public IAudioStreamOp {
public:
    virtual ~CMultiDelay() = default;

    void SetSampleRate(std::int32_t rate) override;
    void Reset() override;
    float Process(float x, std::int64_t position) override;

    // Times multiplied by scale are in seconds for a rate in Hz. Each call clears the line, so the
    // sound held in it is lost.
    void SetTaps(const float times[4], const float gains[4], float scale);

    // The tap index of the two getters below is not checked; it must be 0 to 3.
    std::int32_t GetLength() const { return m_length; }
    std::int32_t GetTapOffset(int tap) const { return m_offsets[tap]; }
    float GetTapGain(int tap) const { return m_gains[tap]; }

private:
    std::int32_t m_rate = 0;
    std::int32_t m_length = 0;
    std::int32_t m_tapCount = 0;
    // Slots ahead of the write position, length minus delay; 0 for the longest tap.
    std::array<std::int32_t, 4> m_offsets{};
    std::array<float, 4> m_gains{};
    // Empty until SetTaps, afterwards m_length samples.
    std::vector<float> m_buffer;
};
