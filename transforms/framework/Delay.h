// Delay line with one tap, addressed by stream position.
#pragma once

#include "AudioStreamOp.h"

#include <vector>

class CDelay : public IAudioStreamOp {
public:
    virtual ~CDelay() = default;

    void SetSampleRate(std::int32_t rate) override;
    void Reset() override;
    // Returns the input of `length` positions earlier, or of `tap offset` positions
    // earlier when 0 < offset < length.
    float Process(float x, std::int64_t position) override;

    void SetDelay(std::int32_t length, std::int32_t tapOffset);
    float ReadTap() const;
    void WriteTap(float x);
    float GetTapSample() const { return m_tapSample; }
    std::int32_t GetLength() const { return m_length; }

private:
    std::int32_t m_tapIndex = 0;
    std::int32_t m_rate = 0;
    std::int32_t m_length = 0;
    std::int32_t m_tapOffset = 0;
    float m_tapSample = 0.0f;
    std::vector<float> m_buffer;
};
