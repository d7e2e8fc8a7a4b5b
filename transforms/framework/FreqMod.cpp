/*
 * Delays a signal by an amount that a slow oscillator sweeps around a centre, with linear
 * interpolation and feedback through a ring buffer. Configure turns milliseconds and hertz into
 * samples, so the rate must be set first; a later SetSampleRate does not redo that work. For each
 * sample Process steps the oscillator, reads the ring, then writes it, with the caller's position
 * as the ring's clock.
 */
#include "FreqMod.h"

#include "StreamMath.h"

#include <algorithm>
#include <cmath>
#include "win/random.h"

namespace {
constexpr double kTwoPi = 6.283185307179586;
// The slowest oscillator allowed; keeps the half period inside int32 at any rate.
constexpr float kMinFrequency = 0.001f;

float FiniteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }
} // namespace

void CFreqMod::SetSampleRate(std::int32_t rate)
{
    m_rate = rate;
    Reset();
}

void CFreqMod::Reset()
{
    m_x = 1.0f;
    m_y = 0.0f;
    std::fill(m_buffer.begin(), m_buffer.end(), 0.0f);
    // Returns to the configured speed, which the wandering sine may have changed.
    m_stepCos = std::cos(m_phaseStep);
    m_stepSin = std::sin(m_phaseStep);
    m_triangle = 1.0f;
    m_counter = 0;
    m_direction = true;
}

void CFreqMod::Configure(int waveform, float baseDelayMs, float feedback, float frequency, float depthMs)
{
    const float rate = static_cast<float>(std::max(m_rate, 1));
    // A frequency of 0, below 0 or above half the rate would divide by zero or alias;
    // hold it inside (0, rate / 2].
    float fm = frequency;
    // The negated test also sends NaN to the minimum.
    if (!(fm >= kMinFrequency))
        fm = kMinFrequency;
    fm = std::min(fm, rate / 2.0f);
    const float d = std::max(FiniteOrZero(depthMs), 0.0f);
    const float b = std::max(FiniteOrZero(baseDelayMs), 0.0f);

    m_feedback = feedback;
    m_fm = fm;
    m_waveform = waveform;
    m_depth = rate * d / 1000.0f;
    // Taking the larger of depth and base delay keeps the sweep from running past the write
    // position.
    const std::int32_t h = streammath::TruncToInt(rate * std::max(d, b) / 1000.0f);
    // At 48000 Hz with a base of 5 ms and a depth of 2 ms, h is 240 and the length 192 + 240 + 1 =
    // 433. The read offset is then 192, which is 241 samples back at rest.
    const std::int32_t length =
        streammath::TruncToInt(std::ceil(2.0f * rate * d / 1000.0f + static_cast<float>(h))) + 1;
    m_length = std::max(length, 1);
    m_readOffset = m_length - h - 1;

    m_phaseStep = static_cast<float>(kTwoPi * fm / rate);
    m_stepCos = std::cos(m_phaseStep);
    m_stepSin = std::sin(m_phaseStep);
    m_triangle = 1.0f;
    m_counter = 0;
    m_direction = true;
    m_slope = 4.0f * fm / rate;
    m_halfPeriod = std::max(1, streammath::TruncToInt(rate / (2.0f * fm)));

    if (static_cast<std::int32_t>(m_buffer.size()) < m_length)
        m_buffer.assign(m_length, 0.0f);
}

float CFreqMod::NextModulation(std::int64_t position)
{
    switch (m_waveform) {
    case Sine:
    case WanderingSine: {
        // Rotates the point (m_x, m_y) by one step. Rounding can let its radius creep past 1,
        // hence the clamp on return.
        const float x = m_x * m_stepCos - m_y * m_stepSin;
        const float y = m_y * m_stepCos + m_x * m_stepSin;
        m_x = x;
        m_y = y;
        if (m_waveform == WanderingSine && position % m_halfPeriod == 0) {
            const int r = m_random ? m_random->Next() : win_rand();
            // A draw of 0 gives half the configured step, 32767 the full step. The point itself is
            // kept, so the wave does not jump.
            const float angle = m_phaseStep * (0.5f + 0.5f * static_cast<float>(r) / 32767.0f);
            m_stepCos = std::cos(angle);
            m_stepSin = std::sin(angle);
        }
        return std::clamp(x, -1.0f, 1.0f);
    }
    case CurvedTriangle:
    case Triangle:
    case Square: {
        if (m_counter == 0) {
            m_counter = m_halfPeriod;
            m_direction = !m_direction;
        } else {
            --m_counter;
        }
        if (m_waveform == Square)
            return m_direction ? -1.0f : 0.0f;
        m_triangle += m_direction ? m_slope : -m_slope;
        const float v = m_triangle;
        if (m_waveform == Triangle)
            return v;
        // Bends the ramp into parabolas: 0.5 becomes 0.75 and -0.5 becomes -0.75.
        return v > 0.0f ? 1.0f - (1.0f - v) * (1.0f - v) : (1.0f + v) * (1.0f + v) - 1.0f;
    }
    default: return 0.0f;
    }
}

float CFreqMod::Process(float x, std::int64_t position)
{
    if (m_buffer.empty())
        return x;
    const float m = NextModulation(position);
    const float o = m * m_depth;
    const std::int32_t d = streammath::TruncToInt(o);
    const float frac = o - static_cast<float>(d);
    const std::int32_t i = streammath::Wrap(position + m_readOffset + d, m_length);
    const std::int32_t j = (i + 1 == m_length) ? 0 : i + 1;
    const float y = frac * m_buffer[j] + (1.0f - frac) * m_buffer[i];
    // Written after the read, so even a ring of one slot delays by one sample.
    m_buffer[streammath::Wrap(position, m_length)] = m_feedback * y + x;
    return y;
}
