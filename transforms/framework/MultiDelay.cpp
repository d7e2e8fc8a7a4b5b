/*
 * Sums four delayed copies of the input from one ring buffer. SetTaps sizes the ring to the
 * longest delay and turns the other delays into slot offsets; Process then reads the taps around
 * the slot given by the position and stores the new sample there. Positions must therefore advance
 * by one per sample for the delays to hold.
 */
#include "MultiDelay.h"

#include "StreamMath.h"

#include <algorithm>

// SetTaps uses m_rate, so the rate has to come first. Changing it later clears the line but leaves
// its length and offsets as they were until the next SetTaps.
void CMultiDelay::SetSampleRate(std::int32_t rate)
{
    m_rate = rate;
    Reset();
}

void CMultiDelay::Reset() { std::fill(m_buffer.begin(), m_buffer.end(), 0.0f); }

void CMultiDelay::SetTaps(const float times[4], const float gains[4], float scale)
{
    int m = 0;
    float longest = std::max(times[0], 0.0f);
    for (int i = 1; i < 4; ++i) {
        if (times[i] > longest) {
            longest = times[i];
            m = i;
        }
    }
    // At least one sample, so the ring always has a slot to read and write.
    const std::int32_t length = std::max(1, streammath::TruncToInt(static_cast<float>(m_rate) * longest * scale));
    m_buffer.assign(length, 0.0f);
    m_length = length;
    m_tapCount = 4;
    // The longest tap reads the slot about to be overwritten, which holds the sample from length
    // steps ago.
    m_offsets[0] = 0;
    m_gains[0] = gains[m];
    int slot = 1;
    for (int i = 0; i < 4; ++i) {
        if (i == m)
            continue;
        // A negative or oversized tap time is held inside the line.
        const std::int32_t delay =
            std::clamp(streammath::TruncToInt(scale * times[i] * static_cast<float>(m_rate)), 0, length);
        // Counts forward from the write slot. With length 100 and delay 30 the offset is 70: at
        // position 105 slot 75 is read, which was written at position 75.
        m_offsets[slot] = length - delay;
        m_gains[slot] = gains[i];
        ++slot;
    }
}

float CMultiDelay::Process(float x, std::int64_t position)
{
    // Before SetTaps there is no ring and m_length is 0, so the input passes through and the
    // modulo is not reached.
    if (m_buffer.empty())
        return x;
    const std::uint32_t p = static_cast<std::uint32_t>(position);
    const std::int32_t i = static_cast<std::int32_t>(p % static_cast<std::uint32_t>(m_length));
    float out = m_gains[0] * m_buffer[i];
    for (int t = 1; t < m_tapCount; ++t)
        out += m_buffer[(static_cast<std::uint64_t>(p) + static_cast<std::uint32_t>(m_offsets[t])) %
                        static_cast<std::uint64_t>(m_length)] *
               m_gains[t];
    // Stored only after the taps are read, since tap 0 still needs the old value.
    m_buffer[i] = x;
    return out;
}
