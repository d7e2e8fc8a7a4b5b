/*
 * Keeps a circular buffer whose slots follow from the stream position instead of a running
 * pointer; until SetDelay has allocated it, Process passes its input straight through.
 */
#include "Delay.h"

#include "StreamMath.h"

#include <algorithm>

void CDelay::SetSampleRate(std::int32_t rate)
{
    m_rate = rate;
    Reset();
}

void CDelay::Reset()
{
    std::fill(m_buffer.begin(), m_buffer.end(), 0.0f);
    m_tapSample = 0.0f;
}

void CDelay::SetDelay(std::int32_t length, std::int32_t tapOffset)
{
    length = std::max(length, 1);
    if (length > m_length)
        m_buffer.assign(length, 0.0f);
    m_length = length;
    // The tap must stay inside the line; an offset outside [0, length) wraps into it.
    m_tapOffset = streammath::Wrap(tapOffset, length);
    m_tapIndex = std::min(m_tapIndex, length - 1);
}

float CDelay::Process(float x, std::int64_t position)
{
    if (m_buffer.empty())
        return x;
    const std::int32_t i = streammath::Wrap(position, m_length);
    // The slot is read before the new input is stored, so offset 0 delays by the full length; with
    // length 4 and offset 1, position 6 reads slot 2, filled at position 5.
    const float out = m_buffer[i];
    std::int32_t t = i + m_tapOffset;
    if (t >= m_length)
        t -= m_length;
    m_tapIndex = t;
    m_tapSample = m_buffer[t];
    m_buffer[t] = x;
    return out;
}

float CDelay::ReadTap() const { return m_buffer.empty() ? 0.0f : m_buffer[m_tapIndex]; }

void CDelay::WriteTap(float x)
{
    if (!m_buffer.empty())
        m_buffer[m_tapIndex] = x;
}
