// CCurve: an envelope of (sample position, value) points loaded from a client data block; the
// track reader asks it for gains with linear interpolation between points. Stored layout,
// little-endian: flag (1 byte), point count (signed 32-bit), then per point a signed 64-bit
// position and a 32-bit float value (5 + 12 n bytes).
//
// Thread: one thread at a time; a curve read by an audio thread is a copy never changed again.
#pragma once

#include <cstdint>
#include <iterator>
#include <list>

#include "MemoryStream.h"
#include "win/types.h"

namespace engine {

struct CCurvePoint {
    std::int64_t position = 0;
    float value = 0.0f;
};

// The value at p between the points of [begin, end), given the first point at or after p (`at`):
// the first point's value before it, the last one's after it, linear interpolation between.
template <class It> float CurveValueAt(It begin, It end, It at, std::int64_t p)
{
    if (begin == end)
        return 1.0f;
    if (at == end)
        return std::prev(end)->value;
    if (at == begin)
        return at->value;
    const auto q = std::prev(at);
    if (q->position == at->position)
        return at->value;
    // Positions come from session files and may lie anywhere in 64 bits: the differences are
    // taken in long double, which holds every 64-bit integer exactly, so they cannot overflow and
    // equal the integer differences wherever those exist.
    const long double t = (static_cast<long double>(p) - static_cast<long double>(q->position)) /
                          (static_cast<long double>(at->position) - static_cast<long double>(q->position));
    return static_cast<float>(static_cast<long double>(q->value) +
                              (static_cast<long double>(at->value) - static_cast<long double>(q->value)) * t);
}

class CCurve {
public:
    CCurve() = default;
    CCurve(const CCurve&) = delete;
    CCurve& operator=(const CCurve&) = delete;
    virtual ~CCurve() = default;

    virtual bool Store(IOutputStream& out) const;
    // Appends the stored points; a block whose count promises more points than it holds keeps
    // the whole points read and answers false. A negative count reads no points.
    virtual bool Load(IInputStream& in);

    float GetValueAt(std::int64_t position) const;
    const CCurvePoint* FindPoint(std::int64_t position);
    const CCurvePoint* GetNextPoint();
    void RemoveAll();

    void Append(std::int64_t position, float value) { m_points.push_back({position, value}); }
    const std::list<CCurvePoint>& Points() const { return m_points; }

    std::uint8_t flag = 1;
    GUID type{};

private:
    std::list<CCurvePoint> m_points;
    std::list<CCurvePoint>::iterator m_iterator = m_points.end();
};

} // namespace engine
