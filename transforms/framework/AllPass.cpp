/*
 * Delays one channel in a ring buffer and feeds it forward and back with a single gain; the slot
 * follows from the stream position. SetSampleRate only stores the rate, so Configure must follow
 * it before the length in frames changes.
 */
#include "AllPass.h"

#include "StreamMath.h"

#include <algorithm>

void CAllPass::Configure(float seconds, float gain)
{
    ConfigureLength(streammath::TruncToInt(static_cast<float>(m_rate) * seconds), gain);
}

void CAllPass::ConfigureLength(std::int32_t frames, float gain)
{
    m_gain = gain;
    // A length of 0 would leave nothing to take the position modulo.
    const std::int32_t length = std::max(1, frames);
    // An unchanged length keeps the buffered history, so a new gain alone does not cut the tail.
    if (length != m_length) {
        m_buffer.assign(length, 0.0f);
        m_length = length;
    }
}

void CAllPass::Reset() { std::fill(m_buffer.begin(), m_buffer.end(), 0.0f); }

float CAllPass::Process(float x, std::int64_t position)
{
    if (m_length <= 0)
        return x;
    const std::int32_t i = streammath::Wrap(position, m_length);
    const float d = m_buffer[i];
    const float y = m_gain * x - d;
    m_buffer[i] = x - m_gain * y;
    return y;
}
