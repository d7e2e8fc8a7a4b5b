/*
 * Serialises a curve's points to a byte stream and looks them up by position. Lookups walk the
 * list from the front to the first point not before the asked position, so they rely on ascending
 * order. FindPoint sets the cursor that GetNextPoint advances.
 */
#include "Curves.h"

#include <bit>
#include <iterator>

#include "win/endian.h"

namespace engine {

bool CCurve::Store(IOutputStream& out) const
{
    std::uint8_t head[5];
    head[0] = flag;
    const auto n = static_cast<std::uint32_t>(m_points.size());
    // Low byte first: 300 points give 2C 01 00 00 in head[1] to head[4].
    for (int i = 0; i < 4; ++i)
        head[1 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    if (!out.Write(head, sizeof head))
        return false;
    for (const auto& p : m_points) {
        std::uint8_t rec[12];
        const auto pos = static_cast<std::uint64_t>(p.position);
        const auto val = std::bit_cast<std::uint32_t>(p.value);
        for (int i = 0; i < 8; ++i)
            rec[i] = static_cast<std::uint8_t>(pos >> (8 * i));
        for (int i = 0; i < 4; ++i)
            rec[8 + i] = static_cast<std::uint8_t>(val >> (8 * i));
        if (!out.Write(rec, sizeof rec))
            return false;
    }
    return true;
}

bool CCurve::Load(IInputStream& in)
{
    std::uint8_t head[5];
    if (!in.Read(head, sizeof head))
        return false;
    flag = head[0];
    const auto count = static_cast<std::int32_t>(win::ReadLE32(head + 1));
    for (std::int32_t k = 0; k < count; ++k) {
        std::uint8_t rec[12];
        if (!in.Read(rec, sizeof rec))
            return false;
        m_points.push_back({static_cast<std::int64_t>(win::ReadLE64(rec)), win::ReadLEFloat(rec + 8)});
    }
    return count >= 0;
}

float CCurve::GetValueAt(std::int64_t p) const
{
    auto it = m_points.begin();
    while (it != m_points.end() && it->position < p)
        ++it;
    // With points (0, 0.0) and (100, 1.0), p = 25 stops at the second point and yields 0.25.
    return CurveValueAt(m_points.begin(), m_points.end(), it, p);
}

const CCurvePoint* CCurve::FindPoint(std::int64_t position)
{
    m_iterator = m_points.begin();
    while (m_iterator != m_points.end() && m_iterator->position < position)
        ++m_iterator;
    return m_iterator == m_points.end() ? nullptr : &*m_iterator;
}

const CCurvePoint* CCurve::GetNextPoint()
{
    // Incrementing an end iterator is undefined, so an exhausted cursor stays put and keeps
    // answering null.
    if (m_iterator == m_points.end())
        return nullptr;
    ++m_iterator;
    return m_iterator == m_points.end() ? nullptr : &*m_iterator;
}

void CCurve::RemoveAll()
{
    m_points.clear();
    // clear() invalidates iterators to the erased points, so the cursor must be reset.
    m_iterator = m_points.end();
}

} // namespace engine
