// Modulated delay line with its own low-frequency oscillator: the core of chorus,
// flanger and modulator. Process returns the delayed sample; the caller mixes it.
#pragma once

#include "AudioStreamOp.h"

#include <vector>

namespace win {
class MsvcRandom;
}

class CFreqMod : public IAudioStreamOp {
public:
    enum Waveform { Sine = 0, WanderingSine = 1, CurvedTriangle = 2, Triangle = 3, Square = 4 };

    virtual ~CFreqMod() = default;

    void SetSampleRate(std::int32_t rate) override;
    void Reset() override;
    float Process(float x, std::int64_t position) override;

    void Configure(int waveform, float baseDelayMs, float feedback, float frequency, float depthMs);

    // The oscillator on its own, one step per call (what Process uses).
    float NextModulation(std::int64_t position);
    // The generator the wandering sine draws its rate changes from; none: the thread's
    // C-runtime generator. An effect whose passes must repeat exactly gives its own.
    void SetRandomSource(win::MsvcRandom* random) { m_random = random; }

    std::int32_t GetLength() const { return m_length; }
    std::int32_t GetHalfPeriod() const { return m_halfPeriod; }
    float GetFrequency() const { return m_fm; }

private:
    std::int32_t m_rate = 0;
    float m_stepCos = 0.0f, m_stepSin = 0.0f;
    float m_x = 0.0f, m_y = 0.0f;
    std::int32_t m_halfPeriod = 0;
    std::int32_t m_readOffset = 0;
    std::int32_t m_length = 0;
    float m_phaseStep = 0.0f;
    std::vector<float> m_buffer;
    float m_depth = 0.0f;
    float m_feedback = 0.0f;
    float m_fm = 0.0f;
    int m_waveform = 0;
    std::int32_t m_counter = 0;
    bool m_direction = false;
    float m_slope = 0.0f;
    float m_triangle = 0.0f;
    win::MsvcRandom* m_random = nullptr;
};
