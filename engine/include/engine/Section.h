// CSection: a half-open range of frames [begin, end), used for selections, segments and
// clip bounds across the suite. Header-only so every deliverable can include it.
#pragma once

#include <cstdint>

class CSection {
public:
    CSection() = default;
    CSection(std::int64_t begin, std::int64_t end) : m_nBegin(begin), m_nEnd(end) {}
    CSection(const CSection&) = default;
    CSection& operator=(const CSection&) = default;
    virtual ~CSection() = default;

    std::int64_t GetLength() const { return m_nEnd - m_nBegin; }

    // The end frame is outside; an empty (or reversed) section contains nothing.
    bool Contains(std::int64_t position) const { return m_nBegin <= position && position < m_nEnd; }

    // Fits the section into [low, high] keeping its length where it fits at all.
    void ConstrainTo(std::int64_t low, std::int64_t high)
    {
        const std::int64_t length = GetLength();
        if (length >= high - low) {
            m_nBegin = low;
            m_nEnd = high;
        } else if (m_nEnd <= high) {
            if (m_nBegin < low) {
                m_nBegin = low;
                m_nEnd = low + length;
            }
        } else {
            m_nBegin = high - length;
            m_nEnd = high;
        }
    }

    // Maps a position across a change that scaled this section's length by ratio.
    std::int64_t MapPositionAfterChange(std::int64_t position, double ratio) const
    {
        if (position <= m_nBegin)
            return position;
        if (position <= m_nEnd)
            return m_nBegin + static_cast<std::int64_t>(ratio * static_cast<double>(position - m_nBegin));
        return position - m_nEnd + m_nBegin + static_cast<std::int64_t>(ratio * static_cast<double>(m_nEnd - m_nBegin));
    }

    bool operator==(const CSection& other) const { return m_nBegin == other.m_nBegin && m_nEnd == other.m_nEnd; }

    std::int64_t m_nBegin = 0;
    std::int64_t m_nEnd = 0;
};
