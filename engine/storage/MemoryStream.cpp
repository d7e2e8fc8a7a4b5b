/*
 * Copies bytes into and out of a vector through one position, which successful reads and writes
 * both advance. To read back what was just written, the position must first be set back. The size
 * marks the end of valid content, while the vector's length is the capacity and may be larger.
 */
#include "MemoryStream.h"

#include <cstring>
#include <limits>

namespace engine {

CMemoryStream::CMemoryStream(std::int32_t initialCapacity)
    : m_buffer(static_cast<std::size_t>(initialCapacity > 0 ? initialCapacity : 0), 0)
{}

bool CMemoryStream::Write(const void* source, std::int32_t n)
{
    if (n < 0 || (n > 0 && !source))
        return false;
    // Summed in 64 bits, so the limit check below sees the true end instead of an overflowed one.
    const std::int64_t needed = static_cast<std::int64_t>(m_position) + n;
    if (needed > std::numeric_limits<std::int32_t>::max())
        return false;
    if (needed > Capacity()) {
        // size + step + n while writing at or before the end; from a position past the end the
        // new block must reach position + n.
        const std::int64_t base = std::max<std::int64_t>(m_size, m_position);
        // With size, position and capacity 10, writing 5 bytes allocates 10 + 4096 + 5 = 4111.
        std::int64_t grown = base + kGrowthStep + n;
        if (grown > std::numeric_limits<std::int32_t>::max())
            grown = needed;
        std::vector<std::uint8_t> bigger(static_cast<std::size_t>(grown), 0);
        if (m_size > 0) // an empty buffer's data() may be null, which memcpy must never get
            std::memcpy(bigger.data(), m_buffer.data(), static_cast<std::size_t>(m_size));
        m_buffer.swap(bigger);
    } else if (m_position > m_size) {
        // Position 20 over size 12 clears bytes 12 to 19.
        std::memset(m_buffer.data() + m_size, 0, static_cast<std::size_t>(m_position - m_size));
    }
    if (n > 0)
        std::memcpy(m_buffer.data() + m_position, source, static_cast<std::size_t>(n));
    m_position += n;
    // Overwriting inside the content keeps the size; a zero-length write past the end extends it
    // to the position.
    m_size = std::max(m_size, m_position);
    return true;
}

bool CMemoryStream::Read(void* destination, std::int32_t n)
{
    if (n < 0 || (n > 0 && !destination))
        return false;
    // All or nothing: at position 8 of 10, asking for 4 bytes delivers four zeros, not the two
    // remaining bytes.
    if (static_cast<std::int64_t>(m_position) + n > m_size) {
        if (n > 0)
            std::memset(destination, 0, static_cast<std::size_t>(n));
        return false;
    }
    if (n > 0)
        std::memcpy(destination, m_buffer.data() + m_position, static_cast<std::size_t>(n));
    m_position += n;
    return true;
}

void CMemoryStream::Assign(const void* data, std::int32_t n)
{
    const std::size_t count = n > 0 && data ? static_cast<std::size_t>(n) : 0;
    m_buffer.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + count);
    m_size = static_cast<std::int32_t>(count);
    m_position = 0;
}

} // namespace engine
