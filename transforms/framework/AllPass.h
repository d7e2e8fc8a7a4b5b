// Schroeder all-pass H(z) = (g - z^-L) / (1 - g z^-L), addressed by stream position.
#pragma once

#include "AudioStreamOp.h"

#include <vector>

class CAllPass : public IAudioStreamOp {
public:
    virtual ~CAllPass() = default;

    void SetSampleRate(std::int32_t rate) override { m_rate = rate; }
    void Reset() override;
    float Process(float x, std::int64_t position) override;

    void Configure(float seconds, float gain);
    // The same with the length in frames.
    void ConfigureLength(std::int32_t frames, float gain);
    std::int32_t GetLength() const { return m_length; }

private:
    std::int32_t m_rate = 44100;
    std::vector<float> m_buffer;
    float m_gain = 0.0f;
    std::int32_t m_length = 0;
};
